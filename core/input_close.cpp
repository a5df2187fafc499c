// The reader's close and the reset of the transfer state.
#include <cstring>

#include "core/errors.h"
#include "core/input.h"
#include "formats/registry.h"

namespace kr {

void close_input(Environment *env) {
    TransferState &t = env->transfer;
    const FormatOps &ops = format_ops(t.input_format_id);
    // The worksheet reader closes every worksheet input (database and module rows do not apply
    // then); otherwise the module of the input id, database drivers included, frees its state.
    // A module's close runs whatever happened before: only it can free what it holds (extracted
    // members, temporary files).
    if (ops.reader.close != nullptr) {
        guarded(env, KR_ERR_GENERAL, [&] { return ops.reader.close(env); });
    }
    if (t.input_is_worksheet) t.input_is_worksheet = 0;
}

void ResetEnvironmentState(Environment *env, int mode) {
    TransferState &t = env->transfer;
    if (mode != 0) {
        release_transfer(env);
        return;
    }
    uint32_t counts[sizeof t.encoding_error_counts / sizeof t.encoding_error_counts[0]];
    std::memcpy(counts, t.encoding_error_counts, sizeof counts);
    int32_t last_module_error = t.last_module_error;
    // The encodings the caller named are settings, like the other options, and serve the next
    // transfer too; they point at the name tables' own texts, which the reset does not free.
    char *input_encoding = t.input_encoding_name;
    char *output_encoding = t.output_encoding_name;
    release_transfer(env);
    std::memcpy(t.encoding_error_counts, counts, sizeof counts);
    t.last_module_error = last_module_error;
    t.input_encoding_name = input_encoding;
    t.output_encoding_name = output_encoding;
}

}  // namespace kr
