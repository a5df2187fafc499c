// The Minitab worksheet reader over arbitrary bytes (legacy worksheets, record streams of versions
// 12 and 13, and compound files of versions 12 to 18 read from memory): the dictionary, every
// record, a rewind and a second reading. The expanded object store of versions 14 to 18 has a
// small ceiling here, so that a few bytes asking for gigabytes end quickly. Whatever the bytes, the reader must end with a result (a dictionary and rows,
// or a fatal error with its message), never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/mtw14_read.h"
#include "formats/packages/mtw_read.h"
#include "formats/packages/mtw_state.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::mtw_set_expansion_ceiling_for_testing(1 << 22);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    // The first byte chooses the caller kind, which switches the decoding of version-10 names.
    kr::caller_kind(env) = size > 0 && (data[0] & 1) ? 1 : 0;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.mtw");
    t.input_format_id = 37;
    std::strcpy(t.input_path, "fuzz.mtw");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::mtw_read_dict(env); });
    if (dict == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::mtw_read_record(env); }) != 0) break;
                kr::mtw_restore_position(env);
            }
        }
    }
    kr::mtw_close_input(env);
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
