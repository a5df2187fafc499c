// The MAT-file reader over arbitrary bytes: the open (header, elements, inflation, the
// class-system subsystem data), the member exports and the class query, then every member's
// dictionary (Level 4 included) and up to 1,000 of its records, twice. Whatever the bytes, the
// reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/matlab_r/mat_container.h"
#include "formats/matlab_r/mat_read.h"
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

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::mat_open_input(env); }) == 0) {
        kr::caller_kind(env) = 2;  // a failed dictionary keeps the reader for the next member
        const int32_t members = kr::mat_member_count(env);
        for (int32_t m = 0; m < members && m < 16 && kr::mat_state(env) != nullptr; ++m) {
            char name[kr::kMemberNameSize];
            if (kr::mat_get_member_name(env, m, name) != 0) continue;
            kr::mat_set_member(env, name);
            char cls[kr::kMemberNameSize] = {};
            kr::mat_get_object_class(env, -1, cls);
            if (kr::guarded(env, -99, [&] { return kr::mat_read_dict(env); }) != 0) continue;
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid < 0 || laid >= (1 << 24)) continue;
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2 && kr::mat_state(env) != nullptr; ++pass) {
                for (int n = 0; n < 1000; ++n)
                    if (kr::guarded(env, -99, [&] { return t.read_record(env); }) != 0) break;
                if (kr::mat_state(env) != nullptr) kr::mat_restore_position(env);
            }
            t.record_buffer = nullptr;
        }
        kr::mat_close_input(env);
    }
    kr::release_transfer(env);
    return 0;
}
