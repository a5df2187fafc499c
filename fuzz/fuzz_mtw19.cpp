// The Minitab 19 reader over arbitrary bytes read from memory, as a worksheet and as a project:
// the open (archive, metadata, worksheet list), the member names, the dictionary of up to four
// worksheets in turn and every record of each, with a rewind. Whatever the bytes, the reader must
// end with a result or a clear failure, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/mtw19_read.h"
#include "formats/packages/mtw_state.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

void read_as(int handle, int id, const uint8_t *data, size_t size) {
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.mwx");
    t.input_format_id = id;
    std::strcpy(t.input_path, id == 85 ? "fuzz.mpx" : "fuzz.mwx");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int opened = kr::guarded(env, -99, [&] { return kr::mtw19_open_input(env); });
    const int count = opened == 0 ? kr::mtw19_member_count(env) : 0;
    std::vector<std::string> names;
    for (int i = 0; i < count && i < 64; ++i) {
        char name[KR_MEMBER_NAME_SIZE] = {};
        if (kr::mtw19_get_member_name(env, i, name) == 0) names.emplace_back(name);
    }
    for (size_t k = 0; k < names.size() && k < 4; ++k) {
        kr::mtw19_set_member(env, names[names.size() - 1 - k].c_str());
        const int dict = kr::guarded(env, -99, [&] { return kr::mtw19_read_dict(env); });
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
    kr::mtw19_close_input(env);
    t.record_buffer = nullptr;
    kr::release_transfer(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::mtw19_set_entry_ceiling_for_testing(1 << 24);
    read_as(handle, 86, data, size);
    read_as(handle, 85, data, size);
    return 0;
}
