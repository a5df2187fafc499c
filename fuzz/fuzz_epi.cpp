// The Epi Info reader over arbitrary bytes: the header, the descriptors, then every record (twice,
// the second time after going back to the first record). Whatever the bytes, the reader must end
// with a result, never a crash, a hang or a read outside its buffers, and every text it hands out
// must lie within its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/text/epi_info.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

void check_strings(kr::Environment *env) {
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->type != kr::kTypeString || v->missing_now != 0 || !v->selected) continue;
        const char *s = reinterpret_cast<const char *>(env->transfer.record_buffer + v->offset);
        if (strnlen(s, v->storage_width) >= v->storage_width) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.rec");
    t.input_format_id = 32;
    std::strcpy(t.input_path, "fuzz.rec");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::epi_read_dict(env); });
    if (dict == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        const int64_t start = kr::fobj_tell64(t.input_file);
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n) {
                    if (kr::guarded(env, -99, [&] { return kr::epi_read_record(env); }) != 0) break;
                    check_strings(env);
                }
                if (kr::fobj_seek64(t.input_file, start, SEEK_SET) < 0) break;
            }
        }
    }
    kr::guarded(env, -99, [&] { return kr::epi_close_input(env); });
    kr::release_transfer(env);
    return 0;
}
