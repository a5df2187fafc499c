// The SAS transport reader over arbitrary bytes, both versions: the member list, then for each
// member its dictionary, every observation, a restore and the observations again. Whatever the
// bytes, the reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/registry.h"
#include "formats/sas_library/xpt_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.xpt");
    t.input_format_id = 12;
    std::strcpy(t.input_path, "fuzz.xpt");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int members = kr::guarded(env, -99, [&] { return kr::xpt_open_input(env); });
    for (int m = 0; m < members && m < 4; ++m) {
        char name[kr::kMemberNameSize];
        if (kr::xpt_get_member_name(env, m, name) != 0) break;
        kr::xpt_set_member(env, name);
        if (kr::guarded(env, -99, [&] { return kr::xpt_read_dict(env); }) != 0) continue;
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid < 0 || laid >= (1 << 26)) continue;
        record.assign(static_cast<size_t>(laid) + 8, 0);
        t.record_buffer = record.data();
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < 100000; ++n)
                if (kr::guarded(env, -99, [&] { return kr::xpt_read_record(env); }) != 0) break;
            kr::xpt_restore_position(env);
        }
        t.record_buffer = nullptr;
    }
    kr::xpt_close_input(env);
    kr::release_transfer(env);
    return 0;
}
