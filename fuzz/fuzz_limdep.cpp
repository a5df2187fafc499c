// The LIMDEP/NLOGIT reader over arbitrary bytes: the header walk, every row, a rewind and a second
// reading must end with a result, never a crash, a hang or a read outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/limdep_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.lpj");
    t.input_format_id = 33;
    std::strcpy(t.input_path, "fuzz.lpj");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::lpj_read_dict(env); }) == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            const int64_t start = kr::fobj_tell64(t.input_file);
            kr::lpj_save_position(env);
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::lpj_read_record(env); }) != 0) break;
                kr::lpj_restore_position(env);
                kr::fobj_seek64(t.input_file, start, SEEK_SET);
            }
        }
    }
    kr::lpj_close_input(env);
    kr::fobj_close(t.input_file);
    t.input_file = nullptr;
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
