// The SPSS portable file writer (output format 13).
//
// por_open_output writes the header and the dictionary, por_write_record one case per call and
// por_close_output the end mark, filling the last line with 'Z'. Lines are 80 characters, each
// ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the message set (the output file failed, or the names could not be made).
int32_t por_open_output(Environment *env);
// 0, or -1 with the message set when the output file failed.
int32_t por_write_record(Environment *env);
// 0, or -1 with the message set when the end of the file could not be written.
int32_t por_close_output(Environment *env);

namespace por {

// Room for the longest number text: sign, ten digits, point, exponent and '/'.
constexpr size_t kNumberTextSize = 32;

// The base-30 text of a finite number with ten significant digits, ended by '/' (not terminated);
// the number of characters.
size_t format_number(double value, char *out);
// The same text by scaling every number into a base-30 mantissa: what format_number gives for
// numbers that are not whole (kept apart so that its short cut for whole numbers can be checked
// against it).
size_t format_number_scaled(double value, char *out);
// The base-30 text of an integer, ended by '/'; the number of characters.
size_t format_integer(int64_t value, char *out);

}  // namespace por
}  // namespace kr
