// The reader of SAS version 5 and 6 datasets over arbitrary bytes: recognition (the 7-9 hand-off
// included), the dictionary of whichever layout the bytes name, every record, a rewind and the
// records again. The first byte chooses the file name (and so whether the host tests run).
// Whatever the bytes, the reader must end with a result, never a crash, a hang or a read
// outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sas/sas56_read.h"
#include "formats/sas/sas7bdat_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static int handle = KR_OpenEnvironmentEx(0);
    static const char *const kNames[] = {"fuzz.sd2", "fuzz.ssd01", "fuzz.ssd04", "fuzz.ssd"};
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const int choice = data[0] % 4;
    const char *name = kNames[choice];
    ++data, --size;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), name);
    t.input_format_id = choice == 3 ? 52 : 20;
    std::snprintf(t.input_path, sizeof t.input_path, "%s", name);
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::sas6_read_dict(env); });
    if (dict == 0 && t.read_record != nullptr) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            const bool sas7 = t.input_format_id == 38;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return t.read_record(env); }) != 0) break;
                const int rc = kr::guarded(env, -1, [&] {
                    return sas7 ? kr::sas7_restore_position(env) : kr::sas6_restore_position(env);
                });
                if (rc != 0) break;
            }
        }
        if (t.input_format_id == 38) kr::sas7_close_input(env);
        else kr::sas6_close_input(env);
    }
    kr::release_transfer(env);
    return 0;
}
