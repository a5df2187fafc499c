// The Mineset reader over arbitrary bytes: the bytes up to the first NUL are the schema, the rest
// the data file beside it. The schema is read into variables, the delimited reader reads every
// record of the data (twice, the second time after a rewind), and the input closes, giving back
// the settings it changed. Whatever the bytes, the reader must end with a result, never a crash,
// a hang or a read outside its buffers.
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
#include "formats/text/delimited.h"
#include "formats/text/mineset.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t schema_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const size_t data_at = nul != nullptr ? schema_size + 1 : size;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(schema_size), "fuzz.schema");
    t.input_format_id = 34;
    std::strcpy(t.input_path, "fuzz.schema");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int fields = kr::guarded(env, -99, [&] { return kr::mineset_read_schema(env); });
    if (fields > 0) {
        kr::fobj_close(t.input_file);
        t.input_file = kr::fobj_open_memory(env, data + data_at, static_cast<int64_t>(size - data_at), "fuzz.data");
        const int ready = kr::guarded(env, -99, [&] { return kr::mineset_begin_data(env); });
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = ready == 0 ? kr::guarded(env, -1, [&] { return kr::lay_out_record(env); }) : -1;
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 20000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::txt_read_delimited_record(env); }) != 0) break;
                if (kr::guarded(env, -99, [&] { return kr::delim_restore_position(env); }) != 0) break;
            }
        }
    }
    kr::guarded(env, -99, [&] { return kr::mineset_close_input(env); });
    kr::release_transfer(env);
    // The settings the reader changed are back: the next input starts as the first did.
    static const kr::TextOptions before = env->text_options;
    static char missing_texts[sizeof env->na_strings];
    static const bool kept = (std::memcpy(missing_texts, env->na_strings, sizeof missing_texts), true);
    (void)kept;
    if (env->text_options.input_delimiter != before.input_delimiter ||
        env->text_options.names_line != before.names_line ||
        std::memcmp(missing_texts, env->na_strings, sizeof missing_texts) != 0)
        std::abort();
    return 0;
}
