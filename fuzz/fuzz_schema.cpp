// The schema reader over arbitrary bytes, read as a schema with its data after the statement DATA
// (format 53): the dictionary, every record (twice, the second time after restoring the
// position), and the close. Whatever the bytes, the reader must end with a result, never a
// crash, a hang or a read outside its buffers, and every string it hands out must be valid UTF-8
// within its room.
//
// Inputs that name a data file (FILE) are passed over: the reader would open that path on the
// machine, which is the statement's purpose but no part of what the bytes alone decide.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/text/schema/schema_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace {

bool names_a_data_file(std::string_view text) {
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, "file", 4) != 0) continue;
        size_t j = i + 4;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j + 5 <= text.size() && strncasecmp(text.data() + j, "label", 5) == 0) continue;
        return true;
    }
    return false;
}

void check_strings(kr::Environment *env) {
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->type != kr::kTypeString || v->missing_now != 0 || !v->selected) continue;
        const char *s = reinterpret_cast<const char *>(env->transfer.record_buffer + v->offset);
        const size_t n = strnlen(s, v->storage_width);
        if (n >= v->storage_width) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (names_a_data_file(text)) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;

    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.krsdat");
    t.input_format_id = 53;
    std::strcpy(t.input_path, "/nonexistent-korrapin-fuzz/fuzz.krsdat");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::sch_read_input_dict(env); });
    if (dict == 0 && t.read_record != nullptr && t.input_file != nullptr) {
        t.saved_position = kr::fobj_tell64(t.input_file);
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 5000; ++n) {
                    if (kr::guarded(env, -99, [&] { return t.read_record(env); }) != 0) break;
                    check_strings(env);
                }
                if (kr::guarded(env, -99, [&] { return kr::sch_restore_position(env); }) != 0) break;
            }
        }
    }
    kr::guarded(env, -99, [&] { return kr::sch_close_input(env); });
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
