// Turning the characters of one text field into a number, a date or a field boundary, with the
// punctuation of the environment's text settings. Every text reader uses these, and so do the
// spreadsheet, DDI, Triple-S and XML readers, the program readers and the row filter.
#pragma once

#include <cstdint>

#include "core/environment.h"
#include "formats/text/text_options.h"

namespace kr {

struct Variable;

// Results of the number parser, in *status.
enum NumberStatus : int32_t {
    kNumberOk = 0,        // a number (or, with missing tokens recognised, a missing token)
    kNumberNot = 1,       // the characters do not make a number
    kNumberBadChar = 2,   // a character that cannot stand in a number, or more than 255 collected
};
// Passed in *status: recognise the missing tokens ".", ".a" to ".z" and "._" (the program
// readers); any other caller passes 0.
constexpr int32_t kNumberWantMissingTokens = 22;

// Date kinds: 0 to be inferred, else the Variable type codes 7 date, 8 time, 9 datetime.
constexpr int32_t kDateKindInfer = 0;
// txt_parse_date's length meaning "NUL-terminated".
constexpr int32_t kDateTextNulTerminated = 255;

// Parses at most n characters (stopping at a NUL). Returns the value; *missing receives the
// missing code (0 ordinary, 1 not a number or "."), *decimals the digits behind the decimal
// point, *digits the digits collected (exponent digits included). Missing tokens are recognised
// when *status holds kNumberWantMissingTokens on entry or extended missing values on read are on.
double txt_parse_number(Environment *env, const char *text, int32_t n, int32_t *missing, int32_t *decimals,
                        int32_t *digits, int32_t *status);
// The same with a switch: with convert off every check is made and the counts and status filled,
// but no value is produced (0 is returned). The delimited scan classifies fields with it.
double txt_parse_number_ex(Environment *env, const char *text, int32_t n, int32_t *missing, int32_t *decimals,
                           int32_t *digits, int32_t *status, bool convert);
// Most fields are an optional minus and at most 15 digits with at most one point among or after
// them. With '.' as the point and neither the minus nor the point a separator or the currency
// mark, txt_parse_number gives such a field exactly this value, digit count and decimals (and no
// missing code: no missing token starts with a digit or a minus). True with them for such a field
// of at most n characters (stopping at a NUL); false, with nothing stored, for any other.
inline bool txt_parse_short_number(const TextOptions &o, const char *text, int32_t n, double *value, int32_t *decimals,
                                   int32_t *digits) {
    if (o.decimal_point != '.' || o.thousands_separator == '.' || o.thousands_separator == '-' ||
        o.currency_mark == '-')
        return false;
    const bool minus = n > 0 && text[0] == '-';
    uint64_t mantissa = 0;
    int32_t count = 0, point_at = -1;
    for (int32_t i = minus ? 1 : 0; i < n; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit <= 9) {
            if (count == 15) return false;
            mantissa = mantissa * 10 + digit;
            ++count;
        } else if (text[i] == '.' && point_at < 0) {
            point_at = count;
        } else if (text[i] == '\0') {
            break;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    *digits = count;
    *decimals = point_at >= 0 ? count - point_at : 0;
    // A whole number needs no division (by 1, which changes nothing).
    const double whole = static_cast<double>(mantissa);
    const double magnitude = *decimals == 0 ? whole : whole / kPowers[*decimals];
    *value = minus ? -magnitude : magnitude;
    return true;
}

// Parses the whole NUL-terminated text; stores *value only for an ordinary number. Returns the
// missing code.
int32_t txt_parse_number_cstr(Environment *env, const char *text, double *value);
// Parses n characters; with implied decimals k from 1 to 10 and no digit behind a decimal point
// the value is divided by 10^k. Stores *value only for an ordinary number; returns the missing code.
int32_t txt_parse_number_field(Environment *env, const char *text, int32_t n, int32_t implied_decimals,
                               double *value);

// Whether the whole field (blanks around it aside) is an infinity as pandas, R and DuckDB write
// one: an optional sign and "inf" or "infinity" in any case. *value receives it.
bool txt_parse_infinity(const char *text, double *value);
// Whether the whole field (blanks around it aside) is "nan" in any case, with an optional sign, as
// numpy, Octave, MATLAB and C's printf write a value that is not a number: a missing value.
bool txt_is_nan_text(const char *text);

// The digits of a fraction of a second at p, the point (or comma) before them already passed: at
// least one digit, of which the first three are the milliseconds (a DateValue holds no finer
// time), the rest dropped; ".5" is 500. Answers the position after the last digit, or null when no
// digit stands at p.
const char *txt_parse_milliseconds(const char *p, int32_t *millisecond);

// Whether the whole field (blanks around it aside) is an ISO 8601 datetime as pandas, R, DuckDB
// and JavaScript write one: YYYY-MM-DD, 'T' or a blank, hh:mm with optional :ss and a fraction
// (milliseconds kept), then optionally 'Z' or an offset (+hh, +hhmm, +hh:mm), which moves the
// time to UTC. *value receives the DateValue.
bool txt_parse_iso_datetime(const char *text, double *value);

// Whether the whole field (blanks around it aside) is a duration that is no time of day, as time
// variables are written when they hold one: a sign or hours past 23 in any number of digits, then
// two-digit minutes, optionally two-digit seconds and a fraction ("25:15:00", "-0:30:00",
// "100:00:00.250"). *value receives the signed days (milliseconds kept).
bool txt_parse_duration(const char *text, double *value);

// Parses a date, time or datetime. n is a byte count, or kDateTextNulTerminated. *kind chooses the
// pattern when pattern is null and, for kDateKindInfer, receives the kind found. 0 on success
// (*value the DateValue); non-zero on failure (*value 0, except that a positional date whose parts
// are missing or out of range leaves *value untouched).
int txt_parse_date(Environment *env, double *value, const char *text, int32_t n, int32_t *kind, const char *pattern);
// txt_parse_date for a reader guessing a column's type: a text not of a date's shape
// (date_text_guessable: "a1", "-5.05e-4") is no date whatever the pattern would read.
int txt_guess_date(Environment *env, double *value, const char *text, int32_t *kind, const char *pattern);
// txt_parse_date without a pattern.
int txt_parse_date_field(Environment *env, double *value, const char *text, int32_t n, int32_t *kind);
// A date with the variable's own pattern (its date_pattern; none: the date library's default) and
// the environment's date names: 0, or 1 with *value 0.
int txt_parse_var_date(Environment *env, const Variable *variable, const char *field, double *value);

// The next field of a line split in place by the input delimiter D and quote Q of the text
// settings. On entry *cursor points where the field starts; on return it points to the field's
// text, NUL-terminated (quotes removed, doubled quotes collapsed), and *quoted says whether the
// field began with Q. Returns the position after the field's delimiter (or the end of the text).
char *txt_next_field(Environment *env, char **cursor, int32_t *quoted);
// txt_next_field that also says whether a delimiter ended the field (*delimited), so that a line
// ending in a delimiter can count the empty field behind it. With limit given, the bytes up to it
// may be read in blocks (the line's text and its NUL lie before it); the fields are the same.
char *txt_next_field_ex(Environment *env, char **cursor, int32_t *quoted, bool *delimited,
                        const char *limit = nullptr);

// Copies at most n - 1 bytes, stops after a NUL and always terminates (n >= 1). The copy ends on a
// whole UTF-8 character. Returns the bytes copied.
int32_t txt_copy_bounded(char *destination, const char *source, int32_t n);

}  // namespace kr
