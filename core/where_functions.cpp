// The row filter's built-in functions: 40 rows that the compiler uses to check calls (name, result
// type, argument codes, keywords) and the machine uses to run them. The row index is what a call in
// the code carries, so rows keep their places (val appears twice; lookup by name finds the first).
//
// Texts are byte strings: positions and lengths count bytes. A text result is cut at 271 bytes,
// the size of the result area, whatever the arguments ask for (repeat("ab", 1000000) included).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/sampling.h"
#include "core/where.h"
#include "core/where_internal.h"
#include "platform/dates.h"
#include "platform/number_text.h"
#include "platform/string_util.h"

namespace kr {

namespace {

constexpr size_t kTextMax = kWhereResultArea - 1;
constexpr size_t kParseInputMax = 255;


// Writes a text result into the result area, silently cut at its last byte.
class TextOut {
public:
    explicit TextOut(WhereResult *r) : out_(r->text) { out_[0] = '\0'; }
    ~TextOut() { out_[used_] = '\0'; }
    bool full() const { return used_ >= kTextMax; }
    void put(char c) {
        if (!full()) out_[used_++] = c;
    }
    void put(const char *s, size_t n) {
        const size_t take = std::min(n, kTextMax - used_);
        std::memcpy(out_ + used_, s, take);
        used_ += take;
    }
    void put(const char *s) { put(s, std::strlen(s)); }

private:
    char *out_;
    size_t used_ = 0;
};

// A count argument as the functions read it: truncated to 32 bits.
int64_t count_of(double x) { return trunc_to_i32(x); }
size_t length_of(const char *s) { return std::strlen(s); }

void fn_abs(const WhereValue *a, WhereResult *r) { r->number = std::fabs(a[0].number); }

void fn_sqrt(const WhereValue *a, WhereResult *r) { r->number = a[0].number < 0 ? 0.0 : std::sqrt(a[0].number); }

void fn_concat(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    out.put(a[0].text);
    out.put(a[1].text);
}

// The mask: '9' copies the next character of the text, '$' skips one, anything else is written
// as it is; the walk ends with the mask or with the text.
void fn_edit(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char *s = a[0].text;
    for (const char *m = a[1].text; *m != '\0' && *s != '\0'; ++m) {
        if (*m == '9') out.put(*s++);
        else if (*m == '$') ++s;
        else out.put(*m);
    }
}

void fn_ascii(const WhereValue *a, WhereResult *r) { r->number = static_cast<signed char>(a[0].text[0]); }

void fn_insert(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char *s = a[0].text;
    const int64_t p = count_of(a[1].number), n = count_of(a[2].number);
    if (p < 0) return;
    const int64_t length = static_cast<int64_t>(length_of(s));
    const int64_t head = std::min(p, length);
    out.put(s, static_cast<size_t>(head));
    out.put(a[3].text);
    if (n < 0) return;
    const int64_t tail = head + n;
    if (tail < length) out.put(s + tail, static_cast<size_t>(length - tail));
}

void fn_left(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const int64_t n = count_of(a[1].number);
    if (n < 1) return;
    out.put(a[0].text, std::min<size_t>(static_cast<size_t>(n), length_of(a[0].text)));
}

void fn_ltrim(const WhereValue *a, WhereResult *r) {
    const char *s = a[0].text;
    while (where_is_space(*s)) ++s;
    TextOut(r).put(s);
}

void fn_length(const WhereValue *a, WhereResult *r) { r->number = static_cast<double>(length_of(a[0].text)); }

void fn_locate(const WhereValue *a, WhereResult *r) {
    const char *s = a[0].text;
    const int64_t length = static_cast<int64_t>(length_of(s));
    int64_t start = std::max<int64_t>(count_of(a[2].number), 1);
    r->number = 0;
    if (start > length) return;
    if (const char *found = std::strstr(s + start - 1, a[1].text)) r->number = static_cast<double>(found - s + 1);
}

void fn_lcase(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    for (const char *s = a[0].text; *s != '\0' && !out.full(); ++s) out.put(where_lower(*s));
}

void fn_repeat(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char *s = a[0].text;
    if (*s == '\0') return;
    const size_t length = length_of(s);
    for (int64_t i = count_of(a[1].number); i > 0 && !out.full(); --i) out.put(s, length);
}

void fn_right(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const int64_t n = count_of(a[1].number);
    if (n < 1) return;
    const size_t length = length_of(a[0].text);
    const size_t take = std::min<size_t>(static_cast<size_t>(n), length);
    out.put(a[0].text + (length - take), take);
}

// Trailing blanks go, but the first character stays even when it is one.
void fn_rtrim(const WhereValue *a, WhereResult *r) {
    const char *s = a[0].text;
    size_t length = length_of(s);
    while (length > 1 && s[length - 1] == ' ') --length;
    TextOut(r).put(s, length);
}

void fn_substring(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char *s = a[0].text;
    const int64_t n = count_of(a[2].number);
    if (n < 1) return;
    const int64_t start = std::max<int64_t>(count_of(a[1].number), 1);
    const int64_t length = static_cast<int64_t>(length_of(s));
    if (start > length) return;
    out.put(s + start - 1, static_cast<size_t>(std::min(n, length - start + 1)));
}

void fn_rand(const WhereValue *, WhereResult *r) { r->number = sampling_uniform(); }

void fn_ucase(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    for (const char *s = a[0].text; *s != '\0' && !out.full(); ++s) out.put(where_upper(*s));
}

// Today's date (no time of day) as a date value.
void fn_curdate(const WhereValue *, WhereResult *r) {
    DateParts now;
    date_now_parts(&now);
    DateParts day{};
    day.year = now.year;
    day.month = now.month;
    day.day = now.day;
    day.flags = kDatePresent;
    if (date_parts_to_value(day, &r->number) != 0) r->number = where_missing_value();
}

// The functions that need a weekday or a day of the year answer only for the dates from
// 1970-01-01 to 3000-12-31, and 0 for the others, as the local-time conversion they were defined
// by does; the answer is pure calendar arithmetic, independent of the time zone.
bool calendar_parts(double value, DateParts *parts) {
    constexpr double kFirst = 25569.0;   // 1970-01-01
    constexpr double kLast = 402133.0;   // 3000-12-31
    int32_t month, day, year;
    if (date_to_mdy(value, &month, &day, &year) != 0) return false;
    double midnight = 0;
    if (date_from_mdy(month, day, year, &midnight) != 0) return false;
    if (midnight < kFirst || midnight > kLast) return false;
    return date_value_to_parts(midnight, parts) == 0;
}

void fn_dayofmonth(const WhereValue *a, WhereResult *r) {
    int32_t day = 0;
    r->number = date_to_mdy(a[0].number, nullptr, &day, nullptr) == 0 ? day : 0;
}

void fn_dayofweek(const WhereValue *a, WhereResult *r) {
    DateParts p;
    r->number = calendar_parts(a[0].number, &p) ? p.weekday + 1 : 0;
}

void fn_dayofyear(const WhereValue *a, WhereResult *r) {
    DateParts p;
    r->number = calendar_parts(a[0].number, &p) ? p.yday + 1 : 0;
}

void fn_month(const WhereValue *a, WhereResult *r) {
    int32_t month = 0;
    r->number = date_to_mdy(a[0].number, &month, nullptr, nullptr) == 0 ? month : 0;
}

void fn_quarter(const WhereValue *a, WhereResult *r) {
    DateParts p;
    r->number = calendar_parts(a[0].number, &p) ? p.month / 3 + 1 : 0;
}

void fn_week(const WhereValue *a, WhereResult *r) {
    DateParts p;
    r->number = calendar_parts(a[0].number, &p) ? p.yday / 7 + 1 : 0;
}

void fn_year(const WhereValue *a, WhereResult *r) {
    int32_t year = 0;
    r->number = date_to_mdy(a[0].number, nullptr, nullptr, &year) == 0 ? year : 0;
}

// A date that cannot be built (a month or a day out of range) is the missing value.
void fn_date(const WhereValue *a, WhereResult *r) {
    double value = 0;
    if (date_from_mdy(trunc_to_i32(a[1].number), trunc_to_i32(a[2].number), trunc_to_i32(a[0].number), &value) != 0)
        value = where_missing_value();
    r->number = value;
}

// The n-th field of the text split at any of the delimiters; runs of delimiters count as one,
// and delimiters in front of the first field are passed over.
void fn_parse(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char *s = a[0].text;
    const size_t length = std::min(length_of(s), kParseInputMax);
    const char *delimiters = a[2].text;
    auto is_delimiter = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    const int64_t wanted = std::max<int64_t>(count_of(a[1].number), 1);
    size_t i = 0;
    for (int64_t field = 1;; ++field) {
        while (i < length && is_delimiter(s[i])) ++i;
        if (i >= length) return;
        const size_t start = i;
        while (i < length && !is_delimiter(s[i])) ++i;
        if (field == wanted) {
            out.put(s + start, i - start);
            return;
        }
    }
}

// The parts of the input file's name are not kept where the filter can see them.
void fn_input_file(const WhereValue *, WhereResult *r) { r->text[0] = '\0'; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void fn_fnumb(const WhereValue *a, WhereResult *r) {
    r->text[0] = '\0';
    // Only a format that holds one floating-point conversion reaches the C library.
    if (!where_fnumb_format_ok(a[0].text)) return;
    const int n = std::snprintf(r->text, sizeof r->text, a[0].text, a[1].number);
    if (n < 0) r->text[0] = '\0';
}
#pragma GCC diagnostic pop

void fn_pcase(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    char previous = ' ';
    for (const char *s = a[0].text; *s != '\0' && !out.full(); ++s) {
        out.put(previous == ' ' ? where_upper(*s) : where_lower(*s));
        previous = *s;
    }
}

void fn_power(const WhereValue *a, WhereResult *r) { r->number = std::pow(a[0].number, a[1].number); }

void fn_concatn(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const int64_t n = count_of(a[1].number);
    if (n < 1) return;
    const char *s = a[0].text;
    const size_t length = length_of(s);
    const size_t width = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(kTextMax)));
    out.put(s, std::min(length, width));
    for (size_t i = length; i < width; ++i) out.put(' ');
    out.put(a[2].text);
}

void fn_replace(const WhereValue *a, WhereResult *r) {
    TextOut out(r);
    const char from = a[1].text[0], to = a[2].text[0];
    for (const char *s = a[0].text; *s != '\0' && !out.full(); ++s) {
        if (from != '\0' && *s == from) {
            if (to == '\0') return;
            out.put(to);
        } else {
            out.put(*s);
        }
    }
}

// The number at the start of the text after white space; 0 when there is none.
void fn_val(const WhereValue *a, WhereResult *r) {
    const char *s = a[0].text;
    while (where_is_space(*s)) ++s;
    r->number = parse_double(s);
}

void fn_str(const WhereValue *a, WhereResult *r) {
    char *end = std::to_chars(r->text, r->text + kTextMax, trunc_to_i32(a[0].number)).ptr;
    *end = '\0';
}

void fn_samp_rand(const WhereValue *a, WhereResult *r) { r->number = sampling_random(a[0].number); }
void fn_samp_fixed(const WhereValue *a, WhereResult *r) { r->number = sampling_fixed(a[0].number, a[1].number); }
void fn_samp_syst(const WhereValue *a, WhereResult *r) { r->number = sampling_systematic(a[0].number); }

constexpr uint8_t T = kWhereArgText, N = kWhereArgNumber, K = kWhereArgKeyword, V = kWhereArgVariable;
constexpr uint8_t RN = kWhereTypeNumber, RT = kWhereTypeText;

}  // namespace

const WhereFunction kWhereFunctions[kWhereFunctionCount] = {
    {"abs", RN, 1, {N}, nullptr, fn_abs},
    {"sqrt", RN, 1, {N}, nullptr, fn_sqrt},
    {"concat", RT, 2, {T, T}, nullptr, fn_concat},
    {"edit", RT, 2, {T, T}, nullptr, fn_edit},
    {"prior", kWhereTypeOfVariable, 1, {V}, nullptr, nullptr},
    {"ascii", RN, 1, {T}, nullptr, fn_ascii},
    {"insert", RT, 4, {T, N, N, T}, nullptr, fn_insert},
    {"left", RT, 2, {T, N}, nullptr, fn_left},
    {"ltrim", RT, 1, {T}, nullptr, fn_ltrim},
    {"length", RN, 1, {T}, nullptr, fn_length},
    {"locate", RN, 3, {T, T, N}, nullptr, fn_locate},
    {"lcase", RT, 1, {T}, nullptr, fn_lcase},
    {"repeat", RT, 2, {T, N}, nullptr, fn_repeat},
    {"right", RT, 2, {T, N}, nullptr, fn_right},
    {"rtrim", RT, 1, {T}, nullptr, fn_rtrim},
    {"substring", RT, 3, {T, N, N}, nullptr, fn_substring},
    {"rand", RN, 0, {}, nullptr, fn_rand},
    {"ucase", RT, 1, {T}, nullptr, fn_ucase},
    {"curdate", RN, 0, {}, nullptr, fn_curdate},
    {"dayofmonth", RN, 1, {N}, nullptr, fn_dayofmonth},
    {"dayofweek", RN, 1, {N}, nullptr, fn_dayofweek},
    {"dayofyear", RN, 1, {N}, nullptr, fn_dayofyear},
    {"month", RN, 1, {N}, nullptr, fn_month},
    {"quarter", RN, 1, {N}, nullptr, fn_quarter},
    {"week", RN, 1, {N}, nullptr, fn_week},
    {"year", RN, 1, {N}, nullptr, fn_year},
    {"date", RN, 3, {N, N, N}, nullptr, fn_date},
    {"parse", RT, 3, {T, N, T}, nullptr, fn_parse},
    {"input_file", RT, 1, {K}, "full_spec,drive,dir,name,ext,lowest_dir", fn_input_file},
    {"fnumb", RT, 2, {T, N}, nullptr, fn_fnumb},
    {"pcase", RT, 1, {T}, nullptr, fn_pcase},
    {"power", RN, 2, {N, N}, nullptr, fn_power},
    {"concatn", RT, 3, {T, N, T}, nullptr, fn_concatn},
    {"replace", RT, 3, {T, T, T}, nullptr, fn_replace},
    {"val", RN, 1, {T}, nullptr, fn_val},
    {"str", RT, 1, {N}, nullptr, fn_str},
    {"val", RN, 1, {T}, nullptr, fn_val},
    {"samp_rand", RN, 1, {N}, nullptr, fn_samp_rand},
    {"samp_fixed", RN, 2, {N, N}, nullptr, fn_samp_fixed},
    {"samp_syst", RN, 1, {N}, nullptr, fn_samp_syst},
};

bool where_fnumb_format_ok(const char *format) {
    int conversions = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits > 2) return false;
        if (*p == '.') {
            ++p;
            for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 2) return false;
        }
        if (*p == 'l') ++p;
        if (std::strchr("eEfFgGaA", *p) == nullptr || *p == '\0') return false;
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace kr
