/*
 * Walks the environment's variable list once and turns types and print widths into byte positions.
 * Two sums run side by side: the byte position, which becomes the buffer size, and a text width,
 * which adds kept characters for strings and slot bytes for numbers. The second function rewrites
 * the three counters that the first one fills, so it has to run after it; it then also sees the
 * selection marks that the first one forced on.
 */
#include "core/record_layout.h"

#include <algorithm>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/option_slots.h"
#include "platform/encoder.h"

namespace kr {

namespace {

constexpr int64_t round_up_8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Readers fill print widths from files: a negative width counts as 0, and the position is kept
// in 64 bits so that a hostile width ends in the size check instead of wrapping around.
int64_t sane_print_width(const Variable *v) { return v->print_width < 0 ? 0 : v->print_width; }

[[noreturn]] void record_too_large(Environment *env, const Variable *v) {
    raise_fatal_errorf(env, "Record too large: the selected variables need more than %lld bytes (at variable %.255s)",
                       static_cast<long long>(kRecordSizeLimit), v->name);
}

}  // namespace

int32_t lay_out_record(Environment *env) {
    TransferState &t = env->transfer;
    t.laid_out_count = 0;
    t.numeric_count = 0;
    t.string_count = 0;

    const bool worksheet = t.input_is_worksheet != 0;
    const bool every_variable = t.transfer_mode == 2;  // a caller-built dictionary lays out all
    const bool optimizing = t.optimize_state != nullptr && opt_recs_to_optimize(env) >= 1;
    const int32_t max_string = opt_max_string_length(env);
    // A limit of 0 or less means 255 characters. It bounds the kept characters, not the room
    // reserved for the print width.
    const int64_t char_cap = max_string > 0 ? max_string : 255;
    const uint32_t number_slot = worksheet ? 32 : t.complex_data ? 16 : 8;
    const int64_t bytes_per_char = enc_output_char_factor(env);

    int64_t p = 0;
    int64_t w = 0;
    int32_t labelled = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (v->force_selected) v->selected = 1;
        if (!v->selected && !every_variable) continue;
        v->name_length = static_cast<uint16_t>(strnlen(v->name, sizeof v->name - 1));

        if (v->type == kTypeString) {
            ++t.string_count;
            v->offset = static_cast<uint32_t>(p);
            int64_t width = sane_print_width(v);
            // With a print width of 8, n is 9 and then 10. At 4 bytes per character the string
            // takes 10 + 40 = 50 bytes, so an 8-byte number after a string at offset 0 goes to 56
            // and the record ends at 64.
            int64_t n = width + 1;
            if (v->output_width == 0 && !optimizing) v->output_width = static_cast<uint32_t>(width);
            if (n & 1) ++n;
            p += n;
            n = std::min(n, char_cap);
            if (n < 32 && worksheet) n = 32;
            v->char_width = static_cast<uint32_t>(n);
            v->storage_width = static_cast<uint32_t>(n * bytes_per_char);
            w += v->char_width;
        } else if (v->type > kTypeLast) {
            raise_fatal_errorf(env, "Internal Error -- Unsupported Type %d - variable: %.255s", v->type, v->name);
        } else {
            ++t.numeric_count;
            p = round_up_8(p);
            v->offset = static_cast<uint32_t>(p);
            v->storage_width = number_slot;
            w += v->storage_width;
        }
        p += v->storage_width;
        // Checked after each variable, so that p still fits when the next offset is cast to 32
        // bits.
        if (p > kRecordSizeLimit) record_too_large(env, v);
        ++t.laid_out_count;
        if (v->label != nullptr && v->label[0] != '\0') ++labelled;
    }

    // The limit, 2147483640, is itself a multiple of 8, so this rounding cannot pass it and the
    // cast below loses nothing.
    p = round_up_8(p);
    if (t.string_count > 0) w = round_up_8(w);
    t.record_buffer_size = static_cast<int32_t>(p);
    t.record_text_width = static_cast<int32_t>(w);  // w never passes p
    t.has_variable_labels = labelled > 0 ? 1 : 0;
    return t.record_buffer_size;
}

void count_selected_by_kind(Environment *env) {
    TransferState &t = env->transfer;
    t.laid_out_count = 0;
    t.numeric_count = 0;
    t.string_count = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++t.laid_out_count;
        if (v->type == kTypeUndefined) raise_fatal_error(env, "Internal Error - Unsupported type\n", nullptr);
        if (v->type >= kTypeByte && v->type <= kTypeDouble)
            ++t.numeric_count;
        else
            ++t.string_count;
    }
}

}  // namespace kr
