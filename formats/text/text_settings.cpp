/*
 * Fills and changes the text-format settings held in the environment's TextOptions, which outlive
 * a single transfer. Defaults go in once, and the setters then overwrite single fields, so the
 * defaults have to come first: run later, they would either undo a setter's work or, if a line
 * width is already stored, do nothing. Input and output have separate delimiters and quotes,
 * chosen by a direction argument. Delimiters can also be parked and put back around a reader that
 * imposes its own.
 */
#include "formats/text/text_settings.h"

#include <strings.h>

#include <cstdlib>

#include "core/errors.h"

#include "platform/date_names.h"

namespace kr {

void txt_set_defaults(Environment *env) {
    TextOptions &o = env->text_options;
    // The line width doubles as the "already set" mark; storing 4096 below turns later calls into
    // no-ops.
    if (o.line_width != 0) return;
    o.input_delimiter = ',';
    o.input_quote = '"';
    o.output_delimiter = ',';
    o.output_quote = '"';
    o.detect_delimiter = 0;
    const uint8_t mdy[4] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) o.date_order[i] = mdy[i];
    o.date_separator = '/';
    o.currency_mark = '$';
    o.decimal_point = '.';
    o.thousands_separator = ',';
    o.write_century = 1;
    o.century_cutoff = 20;
    o.century_cutoff_full = 20;
    o.max_columns = 255;
    o.detect_names_line = 1;
    o.lines_examined = 16;
    o.line_width = 4096;
    o.write_names = 1;
    o.mode = 5;
}

void txt_free_formats(Environment *env) {
    date_free_names(env);
    for (char *&pattern : env->date_patterns) {
        std::free(pattern);
        // Nulling the slot lets this loop run again, since free accepts null.
        pattern = nullptr;
    }
}

}  // namespace kr

namespace kr {

void txt_set_delimiter_dir(TextOptions &options, int32_t delimiter, int direction) {
    if (direction != 0) {
        if (delimiter >= 1) {
            options.input_delimiter = static_cast<char>(delimiter);
            options.detect_delimiter = 0;
        } else {
            // The previous input delimiter stays stored while detection is on.
            options.detect_delimiter = 1;
        }
    } else {
        options.output_delimiter = static_cast<char>(delimiter);
    }
}

void txt_set_quote_char_dir(TextOptions &options, int32_t quote, int direction) {
    char q = static_cast<char>(quote);
    if (q == ' ') q = 0;
    if (direction != 0) options.input_quote = q;
    else options.output_quote = q;
}

void txt_set_max_cols(TextOptions &options, int32_t n) {
    // Added as unsigned because signed overflow is undefined; -1 gives 0.
    options.max_columns = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
}

void txt_set_century_cutoff(TextOptions &options, int32_t year) {
    uint8_t low = static_cast<uint8_t>(year);
    // Works modulo 256: 1950 has low byte 158, and 158 - 1900 masked to a byte is 50. A plain 20
    // is kept as it is.
    if (low > 99) low = static_cast<uint8_t>((low - 1900) & 0xFF);
    options.century_cutoff = low;
    options.century_cutoff_full = year;
}

void txt_set_date_order(Environment *env, int32_t order) {
    // Each row is the order code, then the positions of year, month and day: for day-month-year,
    // 2, 1, 0.
    static constexpr uint8_t kOrders[3][4] = {{1, 2, 0, 1}, {2, 2, 1, 0}, {3, 0, 1, 2}};
    if (order < 1 || order > 3) return;
    for (int i = 0; i < 4; ++i) env->text_options.date_order[i] = kOrders[order - 1][i];
}

void txt_set_max_line_width(Environment *env, int32_t width) {
    if (width > 128) env->text_options.line_width = width;
}

void txt_set_read_vnames(Environment *env, int32_t line) {
    TextOptions &o = env->text_options;
    if (line == -1) {
        o.detect_names_line = 1;
        return;
    }
    o.names_line = line;
    o.detect_names_line = 0;
}

}  // namespace kr

namespace kr {

void txt_set_date_order_by_name(Environment *env, const char *order) {
    static constexpr const char *kNames[] = {"MDY", "DMY", "YMD"};
    for (int i = 0; i < 3; ++i) {
        if (order != nullptr && ::strcasecmp(order, kNames[i]) == 0) {
            txt_set_date_order(env, i + 1);
            return;
        }
    }
    // A null order also ends here, shown as empty text.
    raise_fatal_error(env, "Invalid date order %s", order != nullptr ? order : "");
}

void txt_save_delimiter(Environment *env, int direction) {
    TextOptions &o = env->text_options;
    // There is one slot per direction, so a second save before the restore replaces the first.
    if (direction == 1) o.saved_input_delimiter = o.input_delimiter;
    else o.saved_output_delimiter = o.output_delimiter;
}

void txt_restore_delimiter(Environment *env, int direction) {
    TextOptions &o = env->text_options;
    if (direction == 1) o.input_delimiter = o.saved_input_delimiter;
    else o.output_delimiter = o.saved_output_delimiter;
}

}  // namespace kr
