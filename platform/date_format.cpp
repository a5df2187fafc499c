/*
 * Turns date values, numbers counted in days, into text by a pattern of % directives.
 * date_format_output calls date_format, which splits the value into DateParts and hands them with
 * the pattern to date_format_parts; that one writes through an Output, which cuts the text at the
 * end of the buffer. Durations below zero or of a day and more take a path of their own, where
 * hours may pass 23, and date_format_fraction repeats that test so its milliseconds agree with the
 * text. Localized text for an encoder with a converter is built in a scratch buffer and then
 * transcoded.
 */
#include "platform/date_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/environment.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// Durations up to this many days (whole hours within 32 bits) are written as such.
constexpr double kDurationLimitDays = 80000000.0;

constexpr const char *kEnglishMonthAbbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The output of the pattern formatter: text beyond the room is cut.
struct Output {
    char *out;
    size_t room;
    int count = 0;

    // Clamping first keeps room, which is unsigned, from wrapping; count grows by the bytes
    // stored, not the bytes asked for.
    void put(const char *text, size_t length) {
        if (length > room) length = room;
        std::memcpy(out, text, length);
        out += length;
        room -= length;
        count += static_cast<int>(length);
    }
    // Null writes nothing, so a month or weekday that name_at finds outside its table simply
    // leaves a gap in the text.
    void put(const char *text) {
        if (text != nullptr) put(text, std::strlen(text));
    }
    // 24 bytes suffice: date_write_number caps the width at 20, and the longest int64_t, a sign
    // and 19 digits, takes 20 as well.
    void number(int64_t value, int width) {
        char digits[24];
        put(digits, date_write_number(digits, value, width, '0'));
    }
};

const char *name_at(const char *const *table, int index, int count) {
    return index >= 0 && index < count ? table[index] : nullptr;
}

}  // namespace

// Answers the length and writes no terminating zero. The sign counts towards the width: -5 at
// width 4 gives "-005" with pad '0', but two blanks and "-5" with a blank as pad. A number longer
// than the width is written whole. The width must not be negative, as it is compared as a size_t.
size_t date_write_number(char *out, int64_t value, int width, char pad) {
    char digits[24];
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t,
    // whose negation does not fit the signed type.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const size_t ndigits = static_cast<size_t>(end - digits);
    const size_t sign = value < 0 ? 1 : 0;
    if (width > 20) width = 20;
    const size_t fill = static_cast<size_t>(width) > ndigits + sign ? static_cast<size_t>(width) - ndigits - sign : 0;
    char *o = out;
    if (pad == '0') {
        if (sign) *o++ = '-';
        std::memset(o, '0', fill);
        o += fill;
    } else {
        std::memset(o, pad, fill);
        o += fill;
        if (sign) *o++ = '-';
    }
    std::memcpy(o, digits, ndigits);
    return static_cast<size_t>(o + ndigits - out);
}

int date_week_number(int first_day, int weekday, int yday) {
    // Days gone by since the latest first_day. Adding 7 keeps the dividend from going negative:
    // first_day 1 and weekday 0 give 6 % 7 = 6.
    const int d = (weekday + 7 - first_day) % 7;
    return (yday - d + 12) / 7 - 1;
}

int date_format_parts(char *buffer, size_t size, const char *pattern, const DateNames *names, DateParts *parts) {
    Output o{buffer, size};
    const char *p = pattern;
    while (*p != 0 && o.room != 0) {
        if (*p != '%') {
            o.put(p, 1);
            ++p;
            continue;
        }
        ++p;
        int width = 0;  // minimum digits of numbers: "%0" asks for two
        int fraction_digits = 0;
        if (*p == '0') {
            width = 2;
            ++p;
            // A digit right after "%0" is taken as the precision of %N and not as a directive:
            // "%02N" asks for hundredths, while "%3" without the zero is the English month.
            if (*p >= '0' && *p <= '9') fraction_digits = *p++ - '0';
        }
        const char directive = *p;
        if (directive == 0) break;  // a '%' at the very end writes nothing
        ++p;
        switch (directive) {
            case '%':
                o.put("%", 1);
                break;
            case 'Y':
                o.number(parts->year, 4);
                break;
            case 'y':
                o.number(parts->year % 100, 2);
                break;
            case 'm':
                o.number(parts->month + 1, width);
                break;
            case 'd':
                o.number(parts->day, width);
                break;
            case 'j':
                o.number(parts->yday + 1, 3);
                break;
            case 'w':
                o.number(parts->weekday, 0);
                break;
            case 'U':
                o.number(date_week_number(1, parts->weekday, parts->yday), 2);
                break;
            case 'W':
                o.number(date_week_number(0, parts->weekday, parts->yday), 2);
                break;
            case 'H':
                // Hours of a duration drop the padding even for "%0H", so one hour comes out as
                // "1" and a hundred as "100".
                o.number(parts->hour, (parts->flags & kDurationHours) ? 0 : width);
                break;
            case 'I':
            case 'h': {
                // 0 and 12 both print as 12, and 13 prints as 1. The pm stored here is what a
                // later %p reads; a %p placed earlier in the pattern uses the pm the parts came
                // with. Duration hours above 23 are printed as they are and leave pm alone.
                int hour = parts->hour;
                if (hour >= 12 && hour <= 23) {
                    parts->pm = 1;
                    hour -= 12;
                } else if (hour >= 0 && hour <= 11) {
                    parts->pm = 0;
                }
                o.number(hour == 0 ? 12 : hour, width);
                break;
            }
            case 'M':
                o.number(parts->minute, width);
                break;
            case 'S':
                o.number(parts->second, width);
                break;
            case 'N':
                // Shorter fractions are truncated, not rounded: 987 ms gives "9" for one digit,
                // "98" for two and "987" otherwise.
                if (fraction_digits == 1)
                    o.number(parts->millisecond / 100, 1);
                else if (fraction_digits == 2)
                    o.number(parts->millisecond / 10, 2);
                else
                    o.number(parts->millisecond, 3);
                break;
            case 'B':
                if (names != nullptr) o.put(name_at(names->month_names, parts->month, 12));
                break;
            case 'b':
                if (names != nullptr) o.put(name_at(names->month_abbrevs, parts->month, 12));
                break;
            case 'A':
                if (names != nullptr) o.put(name_at(names->day_names, parts->weekday, 7));
                break;
            case 'a':
                if (names != nullptr) o.put(name_at(names->day_abbrevs, parts->weekday, 7));
                break;
            case '3':
                o.put(name_at(kEnglishMonthAbbrevs, parts->month, 12));
                break;
            case 'p':
                if (names != nullptr) o.put(names->am_pm[parts->pm ? 1 : 0]);
                break;
            case 'x': {
                char text[24];
                char *t = text;
                t += date_write_number(t, parts->month + 1, 2, '0');
                *t++ = '/';
                t += date_write_number(t, parts->day, 2, '0');
                *t++ = '/';
                t += date_write_number(t, parts->year, 4, '0');
                o.put(text, static_cast<size_t>(t - text));
                break;
            }
            case 'n': {
                // Works on a copy, as the flags are replaced to mark both date and time as present
                // and later directives still need the original ones, kDurationHours among them.
                DateParts both = *parts;
                both.flags = kDatePresent | kTimePresent;
                double value = 0;
                date_parts_to_value(both, &value);
                char text[48];
                const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
                o.put(text, static_cast<size_t>(r.ptr - text));
                break;
            }
            default:
                break;  // an unknown directive writes nothing
        }
    }
    if (o.room != 0) *o.out = 0;
    return o.count;
}

int date_format(const double *value, const char *pattern, const DateNames *names, int kind, char *buffer,
                size_t size) {
    if (size != 0) buffer[0] = 0;
    DateParts parts;
    const double x = *value;
    // Durations from 0 up to but not including 1 fall through to the time-of-day path below. The
    // limit keeps the hours within int32_t: 80000000 days are 1920000000 hours.
    if (kind == kDateKindDuration && (x < 0 || x >= 1) && std::fabs(x) < kDurationLimitDays) {
        // A duration is no time of day: its sign and whole hours, as "-1:00:00" or "100:00:00".
        const int64_t ms = std::llround(std::fabs(x) * 86400000.0);
        parts.hour = static_cast<int32_t>(ms / 3600000);
        parts.minute = static_cast<int32_t>(ms / 60000 % 60);
        parts.second = static_cast<int32_t>(ms / 1000 % 60);
        parts.millisecond = static_cast<int32_t>(ms % 1000);
        parts.flags = kDurationHours;
        if (pattern == nullptr) pattern = "%0H:%0M:%0S";
        if (x >= 0) return date_format_parts(buffer, size, pattern, names, &parts);
        // The sign needs a byte of its own, and the check also keeps size - 1 from wrapping when
        // size is 0.
        if (size < 2) return -1;
        buffer[0] = '-';
        const int n = date_format_parts(buffer + 1, size - 1, pattern, names, &parts);
        return n + 1;
    }
    if (*value == kDateValueNow) {
        date_now_parts(&parts);
    } else if (date_value_to_parts(*value, &parts) != 0) {
        return -1;
    }
    if (pattern == nullptr) {
        pattern = kind == kDateKindDate   ? "%x"
                  : kind == kDateKindTime || kind == kDateKindDuration ? "%0H:%0M:%0S"
                                          : "%0m/%0d/%Y %0H:%0M:%0S";
    }
    return date_format_parts(buffer, size, pattern, names, &parts);
}

// Writes "." and up to three digits, or an empty string with result 0 when there are no
// milliseconds, whatever min_digits says. The room needed is 5 bytes, the terminating zero
// included.
int date_format_fraction(const double *value, int kind, int min_digits, char *out) {
    out[0] = 0;
    const double x = *value;
    int32_t ms = 0;
    if (kind == kDateKindDuration && (x < 0 || x >= 1) && std::fabs(x) < kDurationLimitDays) {
        ms = static_cast<int32_t>(std::llround(std::fabs(x) * 86400000.0) % 1000);
    } else {
        DateParts parts;
        if (x == kDateValueNow || date_value_to_parts(x, &parts) != 0) return 0;
        ms = parts.millisecond;
    }
    if (ms == 0) return 0;
    int digits = 3;
    // Drops trailing zeros down to min_digits: 120 becomes 12 with two digits left, or stays 120
    // when min_digits is 3. The loop relies on ms being non-zero here.
    while (digits > std::clamp(min_digits, 1, 3) && ms % 10 == 0) {
        ms /= 10;
        --digits;
    }
    out[0] = '.';
    // Filling from the right restores leading zeros: 50 ms was cut to 5 with two digits, which
    // gives ".05".
    for (int i = digits; i > 0; --i, ms /= 10) out[i] = static_cast<char>('0' + ms % 10);
    out[digits + 1] = 0;
    return digits + 1;
}

int date_format_output(Environment *env, const double *value, const char *pattern, const DateNames *names, int kind,
                       char *buffer, size_t size, Encoder *encoder) {
    const bool converts = encoder != nullptr && encoder->has_converter() && !(encoder->flags & ENC_NO_CONVERTER);
    // Without localized names or an active converter the text goes straight into the caller's
    // buffer, under date_format's own rules for result and termination.
    if (!date_use_localized_names(env) || !converts) return date_format(value, pattern, names, kind, buffer, size);
    if (size == 0) return -1;
    char scratch[400];
    const int n = date_format(value, pattern, names, kind, scratch, sizeof scratch);
    // Empty text counts as failure on this path, so both 0 and -1 from date_format end as -1.
    if (n <= 0) {
        buffer[0] = 0;
        return -1;
    }
    int error_kind = kEncOk;
    // One byte is held back for the terminating zero, and the cap keeps a huge size within
    // int32_t.
    const int32_t room = static_cast<int32_t>(size - 1 < INT32_MAX ? size - 1 : INT32_MAX);
    int32_t length = enc_transcode(env, encoder, reinterpret_cast<const unsigned char *>(scratch), n, buffer, 0, 0,
                                   room, 0, 1, 0, &error_kind, "Error encoding output datetime variable, ", 0, 0,
                                   &env->transfer.encoding_error_counts[kCountOutputRecords]);
    // Forcing the result into 0 to room keeps the terminating zero inside the buffer whatever
    // length comes back.
    if (length < 0) length = 0;
    if (length > room) length = room;
    buffer[length] = 0;
    return length;
}

}  // namespace kr
