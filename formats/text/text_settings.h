// Text-format settings kept in the environment across transfers.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Stores the text defaults unless the settings were already made (line width not 0).
void txt_set_defaults(Environment *env);
// Releases the date-name tables and the ten owned date patterns.
void txt_free_formats(Environment *env);

// direction non-zero (input): a delimiter of 1 or more is used and switches detection off, a
// value below 1 switches detection on; direction 0 (output): the value is the output delimiter.
void txt_set_delimiter_dir(TextOptions &options, int32_t delimiter, int direction);
// A space means no quoting (0); stored as the input (direction non-zero) or output quote.
void txt_set_quote_char_dir(TextOptions &options, int32_t quote, int direction);
// Stores n + 1 as the maximum number of columns.
void txt_set_max_cols(TextOptions &options, int32_t n);
// Two-digit-year cut-off: a one-byte form (less 1900 when the low byte is above 99) and the
// whole value for the date parser.
void txt_set_century_cutoff(TextOptions &options, int32_t year);
// 1 month-day-year, 2 day-month-year, 3 year-month-day, with the positions of year, month and
// day; other values change nothing.
void txt_set_date_order(Environment *env, int32_t order);
// Line width of the text reader; values of 128 and below are ignored.
void txt_set_max_line_width(Environment *env, int32_t width);
// The line holding the variable names (0 none), detection off; 0xFFFFFFFF (-1) switches the
// automatic detection back on.
void txt_set_read_vnames(Environment *env, int32_t line);

// "MDY", "DMY" or "YMD" (any case) as txt_set_date_order 1, 2, 3; any other text is fatal.
void txt_set_date_order_by_name(Environment *env, const char *order);
// Readers that impose their own delimiter keep the caller's first and give it back when the files
// close: direction 1 the input delimiter, otherwise the output delimiter.
void txt_save_delimiter(Environment *env, int direction);
void txt_restore_delimiter(Environment *env, int direction);

}  // namespace kr
