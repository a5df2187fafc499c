// The Paradox reader over arbitrary bytes: the dictionary, then every record. Whatever the bytes,
// the reader must end with a result (a dictionary and records, a header refused, a read error),
// never a crash, a hang or a read outside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sheets_db/px.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.db");
    t.input_format_id = 10;
    std::strcpy(t.input_path, "fuzz.db");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::pdx_read_dict(env); });
    if (dict == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::pdx_read_record(env); }) != 0) break;
                kr::guarded(env, -99, [&] { return kr::pdx_restore_position(env); });
            }
        }
    }
    kr::release_transfer(env);
    return 0;
}
