// Number text: the one conversion between doubles and decimal text that every text-like format
// uses, so that every writer prints the same text for a double and every reader gets the same
// double back for a text. Neither direction looks at the process locale.
#pragma once

#include <cstddef>

namespace kr {

// The smallest buffer format_double accepts: a sign, 24 digits of plain notation and the NUL.
inline constexpr size_t kNumberTextSize = 26;

// Reads the number at the start of text: leading blanks (the blank character only) are skipped,
// then an optional sign, digits with an optional '.', and an optional exponent ("e" or "E", an
// optional sign, digits; an "e" without digits is not read). The result is correctly rounded to
// the nearest double; what follows the number is ignored, and a text that does not begin with a
// number gives 0. No infinity or NaN words, no hexadecimal forms. Overflow gives an infinity,
// underflow zero. A null text gives 0.
double parse_double(const char *text);
// The same over the first length bytes of text; the text need not be NUL-terminated.
double parse_double_n(const char *text, size_t length);

// Writes value correctly rounded to at most 15 significant digits with trailing zeros dropped
// into buffer (at least kNumberTextSize bytes) and returns the length of the text. A set sign bit
// always writes "-" ("-0"); infinities and NaNs write nothing more (so "" or "-"). Exponent
// notation ("1e+10", "1.25e-07") is used when the decimal exponent E of 0.D x 10^E is below -3 or
// above the digit count plus 9; otherwise plain notation.
int format_double(char *buffer, double value);

// The longest text of format_double_exact and its NUL: a sign, 26 digits of plain notation and a
// decimal point to spare.
inline constexpr size_t kExactNumberTextSize = 32;

// format_double's text where it reads back as value; otherwise the shortest digits that do (16
// or 17), laid out by the same notation rule. Data writers use it, so that a value comes back
// from their text with all its bits. buffer holds at least kExactNumberTextSize bytes.
int format_double_exact(char *buffer, double value);

// format_double, and when decimals is not null it receives the number of characters behind the
// decimal point up to the end of the text (0 without a point; in exponent notation the "e", the
// exponent's sign and digits count too: "1.5e+20" gives 5).
int format_double_digits(char *buffer, double value, int *decimals);

// The text of std::to_chars(value, std::chars_format::general, precision) for the values whose
// shortest text has at most precision (1 to 15) significant digits and needs no exponent: most
// data values, written here without the general digit generation. Answers the length, or -1 with
// nothing written for every other value (the caller then asks std::to_chars). buffer holds at
// least kNumberTextSize bytes.
int format_general_short(char *buffer, double value, int precision);

}  // namespace kr
