// Row filters over arbitrary text: the input is the filter. Whatever compiles must stay within the
// code limit, keep its constants aligned, and evaluate without fault over records with ordinary,
// missing, empty and full-width values; whatever is refused must leave an error message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/where.h"
#include "korrapin.h"

namespace {

using namespace kr;

// Writes one of four records into the buffer and sets each variable's missing flag. The variant
// indexes both value tables, so it must lie in 0 to 3, and the layout must already have supplied
// the offsets and the buffer size. Zeroing first clears the longer strings of the variant before:
// once variant 2 has filled 40 bytes of a field, variant 3 writes only 5.
void fill(Environment *env, int variant) {
    TransferState &t = env->transfer;
    std::memset(t.record_buffer, 0, static_cast<size_t>(t.record_buffer_size));
    const double numbers[] = {0.0, -7.5, 1e300, where_missing_value()};
    const char *texts[] = {"", "  Smith", "abc*?def", "\xC3\xA9t\xC3\xA9"};
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        v->missing_now = variant == 3 ? kMissingSystem : 0;
        if (var_is_string(v)) {
            const char *s = texts[variant];
            if (variant == 2) {
                // Fills the field to its full width, 40 or 255 bytes, and writes no terminator
                // after it.
                std::memset(t.record_buffer + v->offset, 'w', static_cast<size_t>(v->print_width));
            } else {
                std::memcpy(t.record_buffer + v->offset, s, std::strlen(s));
            }
        } else {
            std::memcpy(t.record_buffer + v->offset, &numbers[variant], sizeof(double));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // A new environment for each input, closed at the end, keeps the variables and compiled filter
    // of one text away from the next.
    const int handle = KR_OpenEnvironmentEx(0);
    if (handle < 0) std::abort();
    Environment *env = env_lookup(handle);
    if (mem_general_arena_create(env) != 0) std::abort();
    Variable *last = nullptr;
    const struct {
        uint16_t type;
        const char *name;
        int32_t width;
    } vars[] = {{kTypeDouble, "x", 8}, {kTypeDouble, "y", 8}, {kTypeString, "name", 40},
                {kTypeString, "s", 255}, {kTypeDate, "d", 10}, {kTypeDouble, "NA", 8}};
    for (const auto &spec : vars) {
        last = var_list_append(env, last);
        last->type = spec.type;
        last->type_class = var_type_class_of(spec.type);
        last->print_width = spec.width;
        last->selected = 1;
        var_set_name(env, last, spec.name);
    }
    const int32_t record_size = lay_out_record(env);
    env->transfer.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(record_size), 1, 0));
    env->transfer.record_buffer_size = record_size;

    const int rc = KR_ParseWhere(handle, text.c_str(), 1);
    if (rc == 0 && env->transfer.where_code != nullptr) {
        const WhereCode *code = env->transfer.where_code;
        // The length is tested before it is used as an index, so a length of 0 never reaches the
        // element before the code. The last element must be 0.
        if (code->length < 1 || code->length > kWhereCodeMax || code->code[code->length - 1] != 0) std::abort();
        if (reinterpret_cast<uintptr_t>(code->code) % 8 != 0) std::abort();
        for (int variant = 0; variant < 4; ++variant) {
            fill(env, variant);
            env->transfer.records_read = variant;
            // The lambda yields only 0 or 1, so -1 can only mean that the evaluation raised an
            // error; a stack overflow is the one error accepted.
            const int r = guarded(env, -1, [&] { return where_evaluate(env) ? 1 : 0; });
            if (r == -1 && std::strcmp(KR_GetErrorMsg(handle), "Operand Stack overflow") != 0) std::abort();
        }
    } else if (rc == -1) {
        // Compares just the 21 characters of the prefix; the text after it may vary.
        if (std::strncmp(KR_GetErrorMsg(handle), "Error in Expression: ", 21) != 0) std::abort();
    } else if (rc != 0) {
        std::abort();
    }
    KR_CloseEnvironment(handle);
    return 0;
}
