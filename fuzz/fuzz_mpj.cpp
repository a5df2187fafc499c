// The Minitab project reader over arbitrary bytes read from memory: the open (attributes,
// worksheet list and column references), the member names, the dictionary of up to four
// worksheets in turn (the object store expanded once, under a small ceiling here) and every
// record of each, with a rewind. Whatever the bytes, the reader must end with a result or a clear
// failure, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/mpj_read.h"
#include "formats/packages/mtw14_read.h"
#include "formats/packages/mtw_state.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::mtw_set_expansion_ceiling_for_testing(1 << 22);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.mpj");
    t.input_format_id = 78;
    std::strcpy(t.input_path, "fuzz.mpj");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int opened = kr::guarded(env, -99, [&] { return kr::mtw_project_open(env); });
    const int count = opened == 0 ? kr::mtw_project_member_count(env) : 0;
    std::vector<std::string> names;
    for (int i = 0; i < count && i < 64; ++i) {
        char name[KR_MEMBER_NAME_SIZE] = {};
        if (kr::mtw_project_get_member_name(env, i, name) == 0) names.emplace_back(name);
    }
    // The last worksheets first, so that a later dictionary step reuses the expanded store.
    for (size_t k = 0; k < names.size() && k < 4; ++k) {
        kr::mtw_project_set_member(env, names[names.size() - 1 - k].c_str());
        const int dict = kr::guarded(env, -99, [&] { return kr::mtw_project_read_dict(env); });
        if (dict != 0) continue;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid < 0 || laid >= (1 << 26)) continue;
        record.assign(static_cast<size_t>(laid) + 8, 0);
        t.record_buffer = record.data();
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < 100000; ++n)
                if (kr::guarded(env, -99, [&] { return kr::mtw_read_record(env); }) != 0) break;
            kr::mtw_restore_position(env);
        }
        t.record_buffer = nullptr;
    }
    kr::mtw_close_input(env);
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
