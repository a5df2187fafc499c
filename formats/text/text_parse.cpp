#include "formats/text/text_parse.h"

#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "platform/date_names.h"
#include "platform/date_parse.h"
#include "platform/dates.h"
#include "platform/number_text.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// A number keeps at most this many characters; a date field is examined up to kDateWork - 1.
constexpr int kNumberWork = 255;
constexpr int kDateWork = 79;
// Numbers of at most this many digits and no exponent are read without the general reading.
constexpr int32_t kShortDigits = 15;

bool is_blank(char c) { return c == ' '; }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The missing tokens: "." alone, or "." and a letter or "_" (only the second character counts, so
// ".ab" is ".a"; ".5" is left to the number rules). Answers the missing code, or 0 for no token.
int32_t missing_token(const char *text, int32_t n) {
    int32_t start = 0, end = 0;
    while (end < n && text[end] != '\0') ++end;
    while (start < end && is_blank(text[start])) ++start;
    while (end > start && is_blank(text[end - 1])) --end;
    if (end - start < 1 || text[start] != '.') return 0;
    if (end - start == 1) return kMissingSystem;
    const char second = lower_ascii(text[start + 1]);
    if (second == '_') return kMissingUnderscore;
    if (second >= 'a' && second <= 'z') return kMissingLetterA + (second - 'a');
    return 0;
}

}  // namespace

double txt_parse_number_ex(Environment *env, const char *text, int32_t n, int32_t *missing, int32_t *decimals,
                           int32_t *digits, int32_t *status, bool convert) {
    const TextOptions &o = env->text_options;
    const bool want_tokens = *status == kNumberWantMissingTokens;
    *status = kNumberOk;
    *decimals = 0;
    *digits = 0;
    // A missing token starts with its point, after blanks.
    if (n > 0 && (text[0] == '.' || text[0] == ' ') && (want_tokens || extended_missing_input(env))) {
        if (int32_t code = missing_token(text, n)) {
            *missing = code;
            return 0.0;
        }
    }
    if (double value; txt_parse_short_number(o, text, n, &value, decimals, digits)) {
        *missing = kMissingNone;
        return convert ? value : 0.0;
    }

    char work[kNumberWork + 1];
    int32_t used = 0, digit_count = 0, point_at = -1;
    int32_t minuses = 0, dots = 0, points = 0, exponents = 0;
    uint64_t mantissa = 0;  // the first 15 digits, for the short reading below
    bool negative = false, failed = false;
    // A thousands separator stands between groups of digits: one to three before the first (not
    // a lone or leading 0), exactly three after each, all before the decimal point. Skipped
    // anywhere else, it would read a decimal comma's "1234,5" or "0,125" as 12345 or 125.
    const bool grouped = o.thousands_separator != ' ' && o.thousands_separator != o.decimal_point;
    int32_t separators = 0, group = 0;
    bool group_bad = false, leading_zero = false;
    for (int32_t i = 0; i < n && text[i] != '\0' && !failed; ++i) {
        const char c = text[i];
        if (used >= kNumberWork) {
            *status = kNumberBadChar;
            failed = true;
            break;
        }
        if (c == '.' && o.thousands_separator != '.') ++dots;
        if (is_digit(c)) {
            if (digit_count == 0) leading_zero = c == '0';
            if (point_at < 0 && exponents == 0) ++group;
            work[used++] = c;
            if (++digit_count <= kShortDigits) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        } else if (c == o.decimal_point) {
            // A second decimal point is as wrong as a second '.', whatever the point character.
            if (c != '.') ++points;
            if (separators > 0 && group != 3) group_bad = true;
            work[used++] = '.';
            point_at = digit_count;
        } else if (grouped && c == o.thousands_separator) {
            if (point_at >= 0 || exponents > 0 ||
                (separators == 0 ? group < 1 || group > 3 || leading_zero : group != 3))
                group_bad = true;
            ++separators;
            group = 0;
        } else if (c == o.currency_mark || c == o.thousands_separator || c == ' ' || c == '+') {
            continue;
        } else if (c == '-') {
            if (i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e')) {
                work[used++] = '-';
            } else {
                ++minuses;
                if (digit_count == 0) negative = true;
            }
        } else if (c == 'E' || c == 'e') {
            const char next = i + 1 < n ? text[i + 1] : '\0';
            if (digit_count == 0 || !(next == '+' || next == '-' || is_digit(next))) {
                *status = kNumberNot;
                failed = true;
            } else {
                if (separators > 0 && exponents == 0 && point_at < 0 && group != 3) group_bad = true;
                ++exponents;
                work[used++] = 'E';
            }
        } else {
            *status = kNumberBadChar;
            failed = true;
        }
    }
    if (!failed) {
        // A minus is allowed once and only in front of the digits ("12-" is no number).
        if (separators > 0 && point_at < 0 && exponents == 0 && group != 3) group_bad = true;
        const bool ok = digit_count > 0 && minuses <= 1 && (minuses == 0 || negative) && dots <= 1 && points <= 1 &&
                        exponents <= 1 && !group_bad;
        if (!ok) {
            *status = kNumberNot;
            failed = true;
        }
    }
    if (failed) {
        *missing = kMissingSystem;
        return 0.0;
    }
    *missing = kMissingNone;
    *digits = digit_count;
    *decimals = point_at >= 0 ? digit_count - point_at : 0;
    if (!convert) return 0.0;
    // Up to 15 digits without an exponent: the digits over a power of ten, both exact doubles,
    // in one correctly rounded division, as the general reading of the same text gives.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double value = exponents == 0 && digit_count <= kShortDigits
                       ? static_cast<double>(mantissa) / kPowers[*decimals]
                       : parse_double_n(work, static_cast<size_t>(used));
    return negative ? -value : value;
}

double txt_parse_number(Environment *env, const char *text, int32_t n, int32_t *missing, int32_t *decimals,
                        int32_t *digits, int32_t *status) {
    return txt_parse_number_ex(env, text, n, missing, decimals, digits, status, true);
}

bool txt_parse_infinity(const char *text, double *value) {
    const char *p = text;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (::strncasecmp(p, "inf", 3) != 0) return false;
    p += 3;
    if (::strncasecmp(p, "inity", 5) == 0) p += 5;
    while (*p == ' ') ++p;
    if (*p != '\0') return false;
    *value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
}

bool txt_is_nan_text(const char *text) {
    const char *p = text;
    while (*p == ' ') ++p;
    if (*p == '+' || *p == '-') ++p;
    if (::strncasecmp(p, "nan", 3) != 0) return false;
    p += 3;
    while (*p == ' ') ++p;
    return *p == '\0';
}

namespace {

// The number of n digits at p, or -1 when one of them is no digit.
int32_t fixed_digits(const char *p, int n) {
    int32_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

}  // namespace

const char *txt_parse_milliseconds(const char *p, int32_t *millisecond) {
    if (!is_digit(*p)) return nullptr;
    int32_t value = 0;
    int taken = 0;
    for (; is_digit(*p); ++p)
        if (taken < 3) value = value * 10 + (*p - '0'), ++taken;
    for (; taken < 3; ++taken) value *= 10;
    *millisecond = value;
    return p;
}

bool txt_parse_iso_datetime(const char *text, double *value) {
    const char *p = text;
    while (*p == ' ') ++p;
    // Each part is taken only once the bytes before it are known to be there: the text may end
    // (its NUL) anywhere, and a test of a later byte would read past it.
    const int32_t year = fixed_digits(p, 4);
    if (year < 0 || p[4] != '-') return false;
    const int32_t month = fixed_digits(p + 5, 2);
    if (month < 0 || p[7] != '-') return false;
    const int32_t day = fixed_digits(p + 8, 2);
    if (day < 0 || (p[10] != 'T' && p[10] != ' ')) return false;
    p += 11;
    const int32_t hour = fixed_digits(p, 2);
    if (hour < 0 || p[2] != ':') return false;
    const int32_t minute = fixed_digits(p + 3, 2);
    if (minute < 0) return false;
    p += 5;
    int32_t second = 0, millisecond = 0;
    if (*p == ':') {
        second = fixed_digits(p + 1, 2);
        if (second < 0) return false;
        p += 3;
        if (*p == '.' || *p == ',') {
            p = txt_parse_milliseconds(p + 1, &millisecond);
            if (p == nullptr) return false;
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > date_month_length(year, month - 1) || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    int32_t offset = 0;  // minutes east of UTC
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int sign = *p == '-' ? -1 : 1;
        const int32_t hours = fixed_digits(p + 1, 2);
        if (hours < 0 || hours > 23) return false;
        p += 3;
        int32_t minutes = 0;
        if (*p == ':') ++p;
        if (*p >= '0' && *p <= '9') {
            minutes = fixed_digits(p, 2);
            if (minutes < 0 || minutes > 59) return false;
            p += 2;
        }
        offset = sign * (hours * 60 + minutes);
    }
    while (*p == ' ') ++p;
    if (*p != '\0') return false;
    DateParts parts{};
    parts.year = year;
    parts.month = month - 1;
    parts.day = day;
    int32_t minutes = hour * 60 + minute - offset;
    if (offset != 0) {
        DayNumber number = date_parts_to_day(parts);
        if (number < 0) return false;
        number += minutes < 0 ? -1 : minutes >= 24 * 60 ? 1 : 0;
        minutes = (minutes + 24 * 60) % (24 * 60);
        if (number < kFirstDayNumber || number > kLastDayNumber || date_day_to_parts(number, &parts) != 0) return false;
    }
    parts.hour = minutes / 60;
    parts.minute = minutes % 60;
    parts.second = second;
    parts.millisecond = millisecond;
    parts.flags = kDatePresent | kTimePresent;
    return date_parts_to_exact_value(parts, value) == 0;
}

int32_t txt_parse_number_cstr(Environment *env, const char *text, double *value) {
    int32_t missing = 0, decimals = 0, digits = 0, status = 0;
    const size_t length = std::strlen(text);
    const int32_t n = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    double v = txt_parse_number(env, text, n, &missing, &decimals, &digits, &status);
    if (missing == 0) *value = v;
    return missing;
}

int32_t txt_parse_number_field(Environment *env, const char *text, int32_t n, int32_t implied_decimals,
                               double *value) {
    int32_t missing = 0, decimals = 0, digits = 0, status = 0;
    double v = txt_parse_number(env, text, n, &missing, &decimals, &digits, &status);
    if (missing != 0) return missing;
    if (implied_decimals >= 1 && implied_decimals <= 10 && decimals == 0) {
        static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
        v /= kPowers[implied_decimals];
    }
    *value = v;
    return missing;
}

// ---- Dates --------------------------------------------------------------------------------------

namespace {

// A non-negative integer of at most 9 digits at text (blanks in front skipped when asked);
// -1 when there is none.
int32_t read_small_integer(const char *text, bool skip_blanks) {
    const char *p = text;
    if (skip_blanks)
        while (is_blank(*p)) ++p;
    if (!is_digit(*p)) return -1;
    int32_t value = 0;
    for (int count = 0; is_digit(*p); ++p, ++count) {
        if (count >= 9) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// The start of the part that follows `separators` date separators, or null when the text has
// fewer.
const char *date_part(const char *text, char separator, int separators) {
    const char *p = text;
    for (int i = 0; i < separators; ++i) {
        p = std::strchr(p, separator);
        if (p == nullptr) return nullptr;
        ++p;
    }
    return p;
}

int32_t month_of(const char *part) {
    const char *p = part;
    for (int i = 0; i < 20 && is_blank(*p); ++i) ++p;
    if (is_digit(*p)) {
        int32_t m = read_small_integer(p, false);
        return m >= 1 && m <= 12 ? m - 1 : -1;
    }
    static constexpr char kMonths[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    char upper[3];
    for (int i = 0; i < 3; ++i) {
        char c = p[i];
        if (c == '\0') return -1;
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (int m = 0; m < 12; ++m)
        if (std::memcmp(kMonths + 3 * m, upper, 3) == 0) return m;
    return -1;
}

// Dates read by position after the date punctuation was set: the parts between separators hold
// day, month and year at the positions of the date order.
int parse_positional_date(Environment *env, double *value, const char *text, int32_t *kind) {
    const TextOptions &o = env->text_options;
    const char sep = o.date_separator;
    const char *year_part = date_part(text, sep, o.date_order[1]);
    const char *month_part = date_part(text, sep, o.date_order[2]);
    const char *day_part = date_part(text, sep, o.date_order[3]);
    if (year_part == nullptr || month_part == nullptr || day_part == nullptr) return -1;
    const int32_t day = read_small_integer(day_part, true);
    if (day < 1 || day > 31) return -1;
    const int32_t month = month_of(month_part);
    if (month < 0) return -1;
    int32_t year = read_small_integer(year_part, false);
    if (year < 0) return -1;
    if (year < 100) year += year >= o.century_cutoff ? 1900 : 2000;
    *kind = kTypeDate;
    if (date_from_mdy(month + 1, day, year - 1900, value) != 0) {
        *value = 0;
        return 1;
    }
    return 0;
}

const char *pattern_for_kind(const Environment *env, int32_t kind) {
    const char *const *p = env->date_patterns + kInputPatternSlot;
    switch (kind) {
        case kDateKindInfer: return p[3];  // the scan pattern; none: the library's default
        case kTypeDate: return p[0] != nullptr ? p[0] : "%m[/][.]%d[/][,]%y";
        case kTypeTime: return p[1] != nullptr ? p[1] : "%H:%M[:%S[.%N]][%p]";
        default: return p[2];
    }
}

// txt_parse_date; with guess set the text must also have a date's shape (date_text_guessable).
int parse_date(Environment *env, double *value, const char *text, int32_t n, int32_t *kind, const char *pattern,
               bool guess) {
    char copy[kDateWork];
    size_t length = 0;
    const size_t limit = n == kDateTextNulTerminated ? sizeof copy - 1
                                                     : (n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof copy - 1));
    unsigned high = 0;
    while (length < limit && text[length] != '\0') high |= static_cast<unsigned char>(text[length++]);
    // A short ASCII text ends at its NUL and is read where it lies; any other is cut at the
    // limit, on a whole character so that the pattern parser never sees half of one.
    const char *work = text;
    if (length == limit || high >= 0x80) {
        length = static_cast<size_t>(utf8_fit_bytes(text, static_cast<int32_t>(length)));
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        work = copy;
    }

    const char *chosen = pattern != nullptr ? pattern : pattern_for_kind(env, *kind);
    // The keyword of the date-fmt-read option for dates of eight digits.
    if (chosen != nullptr && (chosen[0] == 'y' || chosen[0] == 'Y') && ::strcasecmp(chosen, "yyyymmdd") == 0)
        chosen = "%4Y%2m%2d";
    const DateNames *names = env_date_names(env);
    if (env->text_options.date_separator_set) {
        if (guess && !date_words_fit(names, work)) {
            *value = 0;
            return 1;
        }
        return parse_positional_date(env, value, work, kind);
    }
    DateParts parts{};
    const int found = guess ? date_guess(names, chosen, work, &parts) : date_parse(names, chosen, work, &parts);
    if (found != 0 || date_parts_to_exact_value(parts, value) != 0) {
        *value = 0;
        return 1;
    }
    const bool has_date = (parts.flags & kDatePresent) != 0, has_time = (parts.flags & kTimePresent) != 0;
    bool ok;
    switch (*kind) {
        case kDateKindInfer:
            ok = has_date || has_time;
            if (ok) *kind = has_date && has_time ? kTypeDateTime : has_date ? kTypeDate : kTypeTime;
            break;
        case kTypeTime: ok = has_time; break;
        default: ok = has_date; break;
    }
    if (!ok) {
        *value = 0;
        return 1;
    }
    return 0;
}

}  // namespace

int txt_parse_date(Environment *env, double *value, const char *text, int32_t n, int32_t *kind, const char *pattern) {
    return parse_date(env, value, text, n, kind, pattern, false);
}

int txt_guess_date(Environment *env, double *value, const char *text, int32_t *kind, const char *pattern) {
    return parse_date(env, value, text, kDateTextNulTerminated, kind, pattern, true);
}

int txt_parse_date_field(Environment *env, double *value, const char *text, int32_t n, int32_t *kind) {
    return txt_parse_date(env, value, text, n, kind, nullptr);
}

bool txt_parse_duration(const char *text, double *value) {
    const char *p = text;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!is_digit(*p)) return false;
    int64_t hours = 0;
    for (int digits = 0; is_digit(*p); ++p) {
        if (++digits > 9) return false;
        hours = hours * 10 + (*p - '0');
    }
    if (*p != ':') return false;
    const int32_t minutes = fixed_digits(p + 1, 2);
    if (minutes < 0 || minutes > 59) return false;
    p += 3;
    int32_t seconds = 0, millisecond = 0;
    if (*p == ':') {
        seconds = fixed_digits(p + 1, 2);
        if (seconds < 0 || seconds > 59) return false;
        p += 3;
        if (*p == '.' || *p == ',') {
            p = txt_parse_milliseconds(p + 1, &millisecond);
            if (p == nullptr) return false;
        }
    }
    while (*p == ' ') ++p;
    if (*p != '\0') return false;
    if (!negative && hours < 24) return false;  // a time of day: the pattern reads it
    const int64_t ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + millisecond;
    const double magnitude = static_cast<double>(ms) / 86400000.0;
    *value = negative && ms != 0 ? -magnitude : magnitude;
    return true;
}

namespace {

// Whether a time pattern begins with the hours (a picture's 'h', a %-pattern's %H with or without
// a width), so that a duration's hours past 23 are what its first field means.
bool hours_first(const char *pattern) {
    if (pattern == nullptr) return true;
    while (*pattern == ' ') ++pattern;
    if (*pattern == 'h') return true;
    if (*pattern != '%') return false;
    ++pattern;
    while (is_digit(*pattern)) ++pattern;
    return *pattern == 'H';
}

}  // namespace

int txt_parse_var_date(Environment *env, const Variable *variable, const char *field, double *value) {
    // A time variable holds durations too: elapsed hours past a day or below zero, which no
    // pattern of a time of day reads (its hours stop at 23 and take two digits).
    if (variable->type == kTypeTime && hours_first(variable->date_pattern)) {
        if (txt_parse_duration(field, value)) return 0;
        // The pattern would pass over the minus and read a time of the other sign.
        const char *p = field;
        while (*p == ' ') ++p;
        if (*p == '-') {
            *value = 0;
            return 1;
        }
    }
    DateParts parts{};
    if (date_parse(env_date_names(env), variable->date_pattern, field, &parts) != 0 ||
        date_parts_to_exact_value(parts, value) != 0) {
        *value = 0;
        return 1;
    }
    return 0;
}

// ---- Fields -------------------------------------------------------------------------------------

namespace {

char g_empty_field[1] = {'\0'};

// Blanks (and tabs, unless the delimiter is a tab) in front of a field, unless the delimiter is a
// blank.
char *skip_leading(char *p, char d) {
    if (d == ' ') return p;
    while (*p == ' ' || (*p == '\t' && d != '\t')) ++p;
    return p;
}

// A quote that closes the field: followed (after blanks, unless D is a blank) by D or the end.
bool closes(const char *q, char d) {
    const char *p = q + 1;
    if (d != ' ')
        while (*p == ' ') ++p;
    return *p == d || *p == '\0';
}

// Collapses every doubled quote of [start, end) in place; answers the new end.
char *collapse_quotes(char *start, char *end, char q) {
    char *out = start;
    for (char *p = start; p < end; ++p) {
        *out++ = *p;
        if (*p == q && p + 1 < end && p[1] == q) ++p;
    }
    return out;
}

// The first byte from p on that is a or b (a field's end: its delimiter or quote, or the NUL).
// Whole 16-byte blocks before limit are tested at once; the rest byte by byte, as without a limit.
char *find_either(char *p, const char *limit, char a, char b) {
#if defined(__SSE2__)
    if (limit != nullptr) {
        const __m128i wa = _mm_set1_epi8(a), wb = _mm_set1_epi8(b);
        while (limit - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const auto hits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, wa), _mm_cmpeq_epi8(bytes, wb))));
            if (hits != 0) return p + __builtin_ctz(hits);
            p += 16;
        }
    }
#else
    (void)limit;
#endif
    while (*p != a && *p != b) ++p;
    return p;
}

// Passes over everything up to the next D and the D itself; *delimited says whether one was met.
char *after_delimiter(char *p, char d, bool *delimited) {
    while (*p != '\0' && *p != d) ++p;
    if (*p == d) {
        *delimited = true;
        *p++ = '\0';
        return skip_leading(p, d);
    }
    return p;
}

}  // namespace

char *txt_next_field_ex(Environment *env, char **cursor, int32_t *quoted, bool *delimited, const char *limit) {
    const char d = env->text_options.input_delimiter;
    const char q = env->text_options.input_quote;
    *quoted = 0;
    *delimited = false;
    char *p = skip_leading(*cursor, d);

    if (*p == d && d != '\0') {
        *cursor = g_empty_field;
        *delimited = true;
        return skip_leading(p + 1, d);
    }

    if (q != '\0' && *p == q) {
        *quoted = 1;
        ++p;
        char *start = p;
        bool doubled = false;
        if (*p == q) {
            if (closes(p, d)) {
                // An empty quoted field.
                *p = '\0';
                *cursor = p;
                return after_delimiter(p + 1, d, delimited);
            }
            if (p[1] == q) {
                // Three quotes: the text starts with a quote character (the third), written
                // doubled together with the second.
                start = p + 1;
                p += 2;
            } else {
                start = ++p;
            }
        }
        char *end = nullptr;
        for (;;) {
            p = find_either(p, limit, q, '\0');
            if (*p == '\0') break;
            if (p[1] == q && !closes(p, d)) {
                doubled = true;
                p += 2;
                continue;
            }
            if (closes(p, d)) {
                end = p;
                break;
            }
            ++p;
        }
        char *resume;
        if (end == nullptr) {
            // No closing quote: the field runs to the end of the line.
            end = p;
            resume = p;
        } else {
            resume = end + 1;
        }
        char *text_end = doubled ? collapse_quotes(start, end, q) : end;
        char *next = after_delimiter(resume, d, delimited);
        *text_end = '\0';
        *cursor = start;
        return next;
    }

    char *start = p;
    p = find_either(p, limit, d, '\0');
    char *end = p;
    char *next;
    if (*p == d) {
        *delimited = true;
        next = skip_leading(p + 1, d);
    } else {
        next = p;
    }
    while (end > start && end[-1] == ' ') --end;
    *end = '\0';
    *cursor = start;
    return next;
}

char *txt_next_field(Environment *env, char **cursor, int32_t *quoted) {
    bool delimited = false;
    return txt_next_field_ex(env, cursor, quoted, &delimited);
}

int32_t txt_copy_bounded(char *destination, const char *source, int32_t n) {
    if (n < 1) return 0;
    int32_t length = 0;
    while (length < n - 1 && source[length] != '\0') ++length;
    if (source[length] != '\0') length = utf8_fit_bytes(source, length);
    std::memcpy(destination, source, static_cast<size_t>(length));
    destination[length] = '\0';
    return length;
}

}  // namespace kr
