// The SYSTAT reader over arbitrary bytes: every layout's dictionary, every record, a restore and
// a second pass; then the same bytes as a coded stream through the LZW decoder alone. Whatever
// the bytes, the reader must end with a result, never a crash, a hang or a read outside its
// buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/syd_layout.h"
#include "formats/packages/syd_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.syd");
    t.input_format_id = 16;
    std::strcpy(t.input_path, "fuzz.syd");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::syd_read_dict(env); });
    if (dict == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::syd_read_record(env) != 0) break;
                kr::syd_restore_position(env);
            }
        }
    }
    kr::syd_close_input(env);
    kr::fobj_close(t.input_file);
    t.input_file = nullptr;
    t.record_buffer = nullptr;
    kr::release_transfer(env);

    // The decoder alone, in output pieces that stop inside strings.
    kr::FileObject *coded = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.lzw");
    kr::syd::LzwDecoder decoder(static_cast<int64_t>(size));
    unsigned char out[977];
    for (int i = 0; i < 4096; ++i)
        if (decoder.decode(coded, out, sizeof out) < sizeof out) break;
    kr::fobj_close(coded);
    return 0;
}
