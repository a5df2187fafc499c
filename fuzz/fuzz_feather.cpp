// The Feather version 1 reader over arbitrary bytes: the dictionary, every row, then the rows
// again after the reader's own rewind. Whatever the bytes, the reader must end with a result,
// never a crash, a hang or a read outside the file or its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/feather_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.feather");
    t.input_format_id = 80;
    std::strcpy(t.input_path, "fuzz.feather");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::feather_read_dict(env); });
    if (dict >= 0) {
        int i = 0;
        // Every other variable, so that deselected columns are skipped too.
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = (i++ % 3) != 1 ? 1 : 0;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass)
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::feather_read_record(env); }) != 0) break;
        }
    }
    kr::feather_close_input(env);
    kr::release_transfer(env);
    return 0;
}
