// The GenStat book reader over arbitrary bytes, plain or gzip-compressed: the open, the member
// list, then for each of the first sheets its dictionary and every row twice. Whatever the bytes,
// the reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/gwb_read.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.gwb");
    t.input_format_id = 68;
    std::strcpy(t.input_path, "fuzz.gwb");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::gwb_open_input(env); }) == 0) {
        const int32_t members = kr::gwb_member_count(env);
        char name[kr::kMemberNameSize];
        for (int32_t m = 0; m < members && m < 4; ++m) {
            if (kr::gwb_get_member_name(env, m, name) == 0) kr::gwb_select_member(env, name);
            kr::gwb_select_member_index(env, m);
            if (kr::guarded(env, -99, [&] { return kr::gwb_read_dict(env); }) != 0) continue;
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid < 0 || laid >= (1 << 26)) continue;
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass)
                for (int n = 0; n < 1000000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::gwb_read_record(env); }) != 0) break;
            t.record_buffer = nullptr;
        }
        kr::gwb_select_member(env, "");
        kr::gwb_select_member(env, "none");
    }
    kr::gwb_close_input(env);
    kr::release_transfer(env);
    return 0;
}
