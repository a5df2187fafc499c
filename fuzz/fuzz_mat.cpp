// The MAT-file reader over arbitrary bytes: the open (header, elements, inflation, the
// class-system subsystem data), the member exports and the class query. Whatever the bytes, the
// reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/matlab_r/mat_container.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.mat");
    t.input_format_id = 29;
    std::strcpy(t.input_path, "fuzz.mat");
    kr::mem_general_arena_create(env);

    if (kr::guarded(env, -99, [&] { return kr::mat_open_input(env); }) == 0) {
        const int32_t members = kr::mat_member_count(env);
        for (int32_t m = 0; m < members && m < 16; ++m) {
            char name[kr::kMemberNameSize];
            if (kr::mat_get_member_name(env, m, name) != 0) continue;
            kr::mat_set_member(env, name);
            char cls[kr::kMemberNameSize] = {};
            kr::mat_get_object_class(env, -1, cls);
        }
        kr::mat_close_input(env);
    }
    kr::release_transfer(env);
    return 0;
}
