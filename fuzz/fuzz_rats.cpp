// The RATS reader over arbitrary bytes: the directory, then every record of the daily calendar
// (twice, the second time after a rewind), with the series selected or, when the first byte is
// odd, every other one left out. Whatever the bytes, the reader must end with a result, never a
// crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/rats.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.rat");
    t.input_format_id = 63;
    std::strcpy(t.input_path, "fuzz.rat");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::rats_read_dict(env); }) == 0) {
        int k = 0;
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++k)
            v->selected = size > 0 && (data[0] & 1) != 0 ? static_cast<uint16_t>(k % 2 == 0) : 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 20000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::rats_read_record(env); }) != 0) break;
                kr::rats_restore_position(env);
            }
        }
    }
    kr::rats_close_input(env);
    kr::release_transfer(env);
    return 0;
}
