// Number text. Digits come from std::to_chars (correctly rounded to the requested precision) and
// values from std::from_chars (correctly rounded to the nearest double); both are locale-free, so
// a decimal-comma locale in the host process changes nothing.
#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace kr {

namespace {

constexpr int kSignificantDigits = 15;
// Digits of the shortest text that reads back as any double.
constexpr int kRoundTripDigits = 17;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of [p, end): sign, mantissa with at least one digit, and an
// exponent only when it has digits. 0 when there is no number.
size_t scan_number(const char *p, const char *end) {
    const char *q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    size_t digits = 0;
    while (q < end && is_digit(*q)) ++q, ++digits;
    if (q < end && *q == '.') {
        ++q;
        while (q < end && is_digit(*q)) ++q, ++digits;
    }
    if (digits == 0) return 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char *e = q + 1;
        if (e < end && (*e == '+' || *e == '-')) ++e;
        if (e < end && is_digit(*e)) {
            while (e < end && is_digit(*e)) ++e;
            q = e;
        }
    }
    return static_cast<size_t>(q - p);
}

// The decimal exponent of the scanned number as a saturating value: used only to tell overflow
// from underflow when from_chars reports a result out of range.
bool scanned_number_is_large(const char *p, const char *end) {
    if (p < end && (*p == '+' || *p == '-')) ++p;
    long position = 0;  // decimal exponent contributed by where the first non-zero digit lies
    bool seen_nonzero = false, after_point = false;
    for (; p < end && (is_digit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (!seen_nonzero) {
            if (*p != '0') {
                seen_nonzero = true;
                if (!after_point) ++position;
            } else if (after_point) {
                if (position > -100000) --position;
            }
        } else if (!after_point && position < 100000) {
            ++position;
        }
    }
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && is_digit(*p); ++p)
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

// The digits of the shortest text of a magnitude that is a short decimal, as most data values are
// (12345.67), without the general digit generation. Scaled by 10^K to 15 integer digits, the
// magnitude lies within 0.2 of an integer multiple of its shortest digits where those are at most
// 15 (a half spacing of the double is under a tenth of a unit there), so rounding gives them
// followed by zeros. Whether they read back as the magnitude is then checked with one exact
// operation: digits and powers of ten below 10^15 are exact doubles, and a product or quotient of
// two is correctly rounded as reading the text is. Answers false (to take the general path) when
// the check fails: the shortest text has more digits.
bool short_decimal_digits(double magnitude, char *digits, int *length, int *exponent) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    // kBounds[k] = 10^(k - 2): a magnitude at or above 10^(first + 1) has its first digit higher.
    static constexpr double kBounds[] = {1e-2, 1e-1, 1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,
                                         1e7,  1e8,  1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
    if (!(magnitude >= 1e-3 && magnitude < 1e15)) return false;
    // The power of ten of the first digit, -3 to 14.
    int first = -3;
    while (first < 14 && magnitude >= kBounds[first + 3]) ++first;
    const int scale = 14 - first;  // 0 to 17
    const double scaled = magnitude * kPowers[scale];
    const auto m = static_cast<uint64_t>(scaled + 0.5);  // exact below 10^15, rounded half up
    // Fewer than 15 digits cannot happen; 10^15 means it rounded up: not a short decimal.
    if (m < 100000000000000u || m >= 1000000000000000u) return false;
    uint64_t shortest = m;
    int n = kSignificantDigits;
    while (shortest % 10 == 0) {
        shortest /= 10;
        --n;
    }
    // The digits stand for shortest x 10^-k.
    const int k = n - 1 - first;
    const double value = static_cast<double>(shortest);
    if (k > 0 ? value / kPowers[k] != magnitude : value * kPowers[-k] != magnitude) return false;
    std::to_chars(digits, digits + kSignificantDigits, shortest);
    *length = n;
    *exponent = first + 1;
    return true;
}

// The value of a text of at most 15 digits with or without a point and without an exponent, as
// data values are: m / 10^k of two exact doubles, whose one division is correctly rounded as the
// general reading is. False (for the general reading) for every other text.
bool short_decimal_value(const char *p, const char *end, double *value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t m = 0;
    int digits = 0, after_point = -1;
    for (; p < end; ++p) {
        if (is_digit(*p)) {
            if (++digits > kSignificantDigits) return false;
            m = m * 10 + static_cast<uint64_t>(*p - '0');
            if (after_point >= 0) ++after_point;
        } else if (*p == '.' && after_point < 0) {
            after_point = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    *value = static_cast<double>(m) / kPowers[after_point > 0 ? after_point : 0];
    return true;
}

}  // namespace

double parse_double_n(const char *text, size_t length) {
    if (text == nullptr) return 0.0;
    const char *p = text;
    const char *end = text + length;
    while (p < end && *p == ' ') ++p;
    size_t n = scan_number(p, end);
    if (n == 0) return 0.0;
    const char *number_end = p + n;
    bool negative = *p == '-';
    // from_chars takes no leading '+' and reads the minus sign itself; give it the unsigned part
    // so that both signs are handled alike.
    if (*p == '+' || *p == '-') ++p;
    double value = 0.0;
    if (short_decimal_value(p, number_end, &value)) return negative ? -value : value;
    std::from_chars_result r = std::from_chars(p, number_end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        value = scanned_number_is_large(p, number_end) ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc()) value = 0.0;
    return negative ? -value : value;
}

double parse_double(const char *text) {
    if (text == nullptr) return 0.0;
    return parse_double_n(text, std::strlen(text));
}

namespace {

// The text of format_double_digits; with exact set, a value whose 15-digit text reads back as
// another double is written with the shortest digits that read back as itself (16 or 17).
int format_number(char *buffer, double value, int *decimals, bool exact) {
    char *out = buffer;
    if (std::signbit(value)) *out++ = '-';
    if (!std::isfinite(value)) {
        *out = '\0';
        if (decimals != nullptr) *decimals = 0;
        return static_cast<int>(out - buffer);
    }

    // Digit string D and exponent E with |value| = 0.D x 10^E.
    char digits[kRoundTripDigits + 1];
    int length = 1;
    int exponent = 1;
    if (value == 0.0) {
        digits[0] = '0';
    } else if (short_decimal_digits(std::fabs(value), digits, &length, &exponent)) {
    } else {
        // Scientific form "d.ddde-ddd". The shortest text that reads back as the value is
        // correct when it has at most 15 digits: a normal double's spacing is finer than the
        // 15-digit decimal grid, so a grid point within half a spacing of the value is the
        // nearest one. Otherwise (and for subnormals, whose spacing is coarser) round to 15.
        char sci[32];
        const double magnitude = std::fabs(value);
        std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
        const char *e = static_cast<const char *>(std::memchr(sci, 'e', static_cast<size_t>(r.ptr - sci)));
        const size_t shortest_digits = static_cast<size_t>(e - sci) - (e - sci > 1 ? 1 : 0);
        if (shortest_digits > kSignificantDigits || magnitude < std::numeric_limits<double>::min()) {
            char rounded[32];
            const std::to_chars_result q = std::to_chars(rounded, rounded + sizeof rounded, magnitude,
                                                         std::chars_format::scientific, kSignificantDigits - 1);
            // A subnormal's 15 digits may read back as it although its shortest text is shorter.
            double back = 0;
            std::from_chars(rounded, q.ptr, back);
            if (!exact || back == magnitude) {
                std::memcpy(sci, rounded, static_cast<size_t>(q.ptr - rounded));
                r.ptr = sci + (q.ptr - rounded);
                e = static_cast<const char *>(std::memchr(sci, 'e', static_cast<size_t>(r.ptr - sci)));
            }
        }
        digits[0] = sci[0];
        length = 1;
        for (const char *d = sci + 2; d < e; ++d) digits[length++] = *d;
        while (length > 1 && digits[length - 1] == '0') --length;
        int written_exponent = 0;
        std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, written_exponent);
        exponent = written_exponent + 1;
    }

    int count_after_point = 0;
    if (exponent < -3 || exponent > length + 9) {
        *out++ = digits[0];
        char *point = nullptr;
        if (length > 1) {
            point = out;
            *out++ = '.';
            std::memcpy(out, digits + 1, static_cast<size_t>(length - 1));
            out += length - 1;
        }
        *out++ = 'e';
        int shown = exponent - 1;
        *out++ = shown < 0 ? '-' : '+';
        if (shown < 0) shown = -shown;
        if (shown < 10) *out++ = '0';
        out = std::to_chars(out, out + 4, shown).ptr;
        if (point != nullptr) count_after_point = static_cast<int>(out - point - 1);
    } else if (exponent <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-exponent));
        out += -exponent;
        std::memcpy(out, digits, static_cast<size_t>(length));
        out += length;
        count_after_point = length - exponent;
    } else if (length > exponent) {
        std::memcpy(out, digits, static_cast<size_t>(exponent));
        out += exponent;
        *out++ = '.';
        std::memcpy(out, digits + exponent, static_cast<size_t>(length - exponent));
        out += length - exponent;
        count_after_point = length - exponent;
    } else {
        std::memcpy(out, digits, static_cast<size_t>(length));
        out += length;
        std::memset(out, '0', static_cast<size_t>(exponent - length));
        out += exponent - length;
    }
    *out = '\0';
    if (decimals != nullptr) *decimals = count_after_point;
    return static_cast<int>(out - buffer);
}

}  // namespace

int format_double_digits(char *buffer, double value, int *decimals) {
    return format_number(buffer, value, decimals, false);
}

int format_double(char *buffer, double value) { return format_number(buffer, value, nullptr, false); }

int format_double_exact(char *buffer, double value) { return format_number(buffer, value, nullptr, true); }

int format_general_short(char *buffer, double value, int precision) {
    if (precision < 1 || precision > kSignificantDigits || !std::isfinite(value) || value == 0.0) return -1;
    // Rounding the value to precision >= n digits gives its shortest n digits back: they lie
    // within half a spacing of the double, and a grid of at most 15 digits is coarser than four
    // such spacings, so no other point of the grid is as near.
    char digits[kSignificantDigits + 1];
    int length = 0, exponent = 0;
    if (!short_decimal_digits(std::fabs(value), digits, &length, &exponent)) return -1;
    // The general format's plain notation covers decimal exponents -4 to precision - 1 of the
    // first digit (exponent - 1 here).
    const int first = exponent - 1;
    if (length > precision || first < -4 || first >= precision) return -1;
    char *out = buffer;
    if (std::signbit(value)) *out++ = '-';
    if (exponent <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-exponent));
        out += -exponent;
        std::memcpy(out, digits, static_cast<size_t>(length));
        out += length;
    } else if (length > exponent) {
        std::memcpy(out, digits, static_cast<size_t>(exponent));
        out += exponent;
        *out++ = '.';
        std::memcpy(out, digits + exponent, static_cast<size_t>(length - exponent));
        out += length - exponent;
    } else {
        std::memcpy(out, digits, static_cast<size_t>(length));
        out += length;
        std::memset(out, '0', static_cast<size_t>(exponent - length));
        out += exponent - length;
    }
    *out = '\0';
    return static_cast<int>(out - buffer);
}

}  // namespace kr
