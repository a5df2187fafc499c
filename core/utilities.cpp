/*
 * Text lines, dates and C strings are converted here by small routines that keep no state of their
 * own; settings come from the Environment, and the one-time warning about durations is remembered
 * in the Variable. Dates take one of two paths: the fixed forms split a value into DateParts and
 * write the numbers themselves, while the pattern forms get pattern and kind from
 * output_pattern_of and leave the writing to date_format. The width functions format sample values
 * along the second path, so a column width follows the same pattern as the text later written into
 * it. String copies are allocated with malloc and belong to the slot or caller that receives them.
 */
#include "core/utilities.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/optimize.h"
#include "platform/date_names.h"
#include "platform/string_util.h"
#include "platform/date_format.h"
#include "platform/dates.h"

namespace kr {

namespace {

// Reads a decimal number from the first length characters of text as atoi would: leading blanks,
// an optional sign, then digits up to the first other character.
int32_t number_in_field(const char *text, int length) {
    // The length bound matters because the fields of a date text touch: the month of "20030517" is
    // read from offset 4 with length 2 and gives 5, where atoi would run on and give 517.
    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    bool negative = false;
    // The sign is consumed even when it is a plus; only a minus sets negative.
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int32_t v = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

}  // namespace

// On -1 and -2 *length is left as it was, so a caller may use it only after 0 or -3. After -3 the
// rest of the long line is still in the stream, and the next call continues in the middle of it.
int read_text_line(char *buffer, int n, std::FILE *stream, int *length) {
    if (n < 0) n = 0;
    int stored = 0;
    for (;;) {
        // Tested before the next byte is read, so n + 1 stored characters plus the terminator
        // exactly fill the n + 2 bytes. With n = 3, "abc" and a line end return 0, while "abcd"
        // returns -3 without looking at what follows.
        if (stored == n + 1) {
            buffer[stored] = 0;
            if (length != nullptr) *length = stored;
            return -3;
        }
        const int c = std::getc(stream);
        if (c == EOF) {
            if (std::ferror(stream)) {
                buffer[stored] = 0;
                return -2;
            }
            if (stored == 0) {
                buffer[0] = 0;
                return -1;
            }
            // A last line without a line end is still delivered with 0; the next call then reports
            // the end with -1.
            break;
        }
        if (c == '\n') break;
        if (c == '\r') {
            const int next = std::getc(stream);
            // The high bit is masked off, so byte 0x8A after a CR is swallowed like a LF. Any
            // other byte belongs to the next line and goes back to the stream.
            if (next != EOF && (next & 0x7F) != '\n') std::ungetc(next, stream);
            break;
        }
        if (c == 26) {  // Ctrl-Z marks the end of old DOS text files; it stays for the next call
            // Since the byte goes back each time, every later call on the stream stops here again
            // and returns -1.
            std::ungetc(c, stream);
            if (stored == 0) {
                buffer[0] = 0;
                return -1;
            }
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = 0;
    if (length != nullptr) *length = stored;
    return 0;
}

// The tm fields already count months from 0 and years from 1900: May 2003 arrives as 4 and 103 and
// leaves as month 4, year 3.
void today_mdy(int *month, int *day, int *year) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    *month = local.tm_mon;
    *day = local.tm_mday;
    *year = local.tm_year % 100;
}

void date_to_mdy_text(const Environment *env, double value, char *out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    DateParts p;
    // Ten characters such as "12/31/2003" and the terminator need 11 bytes; a smaller buffer gets
    // the empty text even for the two-digit year, so the writes below need no checks of their own.
    if (date_value_to_parts(value, &p) != 0 || size < 11) return;
    const bool four_digits = env != nullptr && env->transfer.four_digit_year != 0;
    char *o = out;
    // DateParts counts months from 0, hence the + 1. The month is padded with a blank and the day
    // with a zero, as in " 5/07/03".
    o += date_write_number(o, p.month + 1, 2, ' ');
    *o++ = '/';
    o += date_write_number(o, p.day, 2, '0');
    *o++ = '/';
    o += date_write_number(o, four_digits ? p.year : p.year % 100, four_digits ? 4 : 2, '0');
    *o = 0;
}

void date_to_yyyymmdd(double value, char *out) {
    out[0] = 0;
    DateParts p;
    if (date_value_to_parts(value, &p) != 0) return;
    char *o = out;
    // Eight digits: a year before 1000 gets its leading zero, as a dBASE date has no blanks.
    o += date_write_number(o, p.year, 4, '0');
    // The month in DateParts is 0-11, so May is stored as 4 and written as "05".
    o += date_write_number(o, p.month + 1, 2, '0');
    o += date_write_number(o, p.day, 2, '0');
    *o = 0;
}

int yyyymmdd_to_date(const char *text, double *value) {
    if (text == nullptr || std::strlen(text) < 8) return -1;
    const int32_t year = number_in_field(text, 4);
    const int32_t month = number_in_field(text + 4, 2);
    const int32_t day = number_in_field(text + 6, 2);
    // date_from_mdy gets the month as written, 1-12, and the year counted from 1900: "20030517" is
    // passed on as 5, 17, 103.
    return date_from_mdy(month, day, year - 1900, value);
}

namespace {

// The output pattern slot and formatter kind of a variable type.
void output_pattern_of(const Environment *env, int type, const char **pattern, int *kind) {
    // The three patterns lie in consecutive slots: date, time, datetime. Any type other than time
    // and datetime is treated as a date, and the pattern handed back may be null.
    switch (type) {
        case kTypeTime:
            *kind = kDateKindDuration;
            *pattern = env->date_patterns[kOutputPatternSlot + 1];
            break;
        case kTypeDateTime:
            *kind = kDateKindDateTime;
            *pattern = env->date_patterns[kOutputPatternSlot + 2];
            break;
        default:
            *kind = kDateKindDate;
            *pattern = env->date_patterns[kOutputPatternSlot];
            break;
    }
}

}  // namespace

int date_value_to_text_fmt(Environment *env, const Variable *v, double value, char *out, size_t out_size,
                           const char *pattern) {
    if (out_size == 0) return -1;
    const char *own_pattern = nullptr;
    int kind = kDateKindDate;
    // Without a variable the value is formatted as a date and only the buffer limits its length.
    output_pattern_of(env, v != nullptr ? static_cast<int>(v->type) : static_cast<int>(kTypeDate), &own_pattern, &kind);
    if (pattern == nullptr) pattern = own_pattern;
    size_t room = out_size - 1;
    if (v != nullptr) {
        const int64_t width = v->output_width != 0 ? v->output_width : v->print_width;
        // The positive test comes first because a negative width would turn into a huge unsigned
        // number. With out_size 80, no output width and a print width of 8, room is 8.
        if (width > 0 && static_cast<uint64_t>(width) < room) room = static_cast<size_t>(width);
    }
    const int n = date_format(&value, pattern, env_date_names(env), kind, out, room);
    if (n < 0) {
        out[0] = 0;
        return -1;
    }
    // date_format was given room, which leaves out the last byte, so there is a place for the
    // terminator at n.
    out[n] = 0;
    return n;
}

int date_value_to_whole_text(Environment *env, int type, double value, char *out, size_t out_size) {
    if (out_size == 0) return -1;
    const char *pattern = nullptr;
    int kind = kDateKindDate;
    output_pattern_of(env, type, &pattern, &kind);
    const int n = date_format(&value, pattern, env_date_names(env), kind, out, out_size - 1);
    // A failure still leaves a terminated, empty text, but n itself is returned so the caller can
    // tell the two apart.
    out[n < 0 ? 0 : n] = 0;
    return n;
}

int date_value_to_text(Environment *env, const Variable *v, double value, char *out, size_t out_size) {
    return date_value_to_text_fmt(env, v, value, out, out_size, nullptr);
}

bool date_output_pattern_is_builtin(const Environment *env, int type) {
    const char *own = env->date_patterns[kOutputPatternSlot + (type == kTypeTime ? 1 : type == kTypeDateTime ? 2 : 0)];
    if (own == nullptr) return true;
    if (type == kTypeTime) return std::strcmp(own, "%0H:%0M:%0S") == 0;
    // Dates and datetimes accept the same two spellings. The comparison is by exact text, so a
    // pattern that merely produces the same output counts as the caller's own.
    return std::strcmp(own, "%m/%d/%Y %0H:%0M:%0S") == 0 || std::strcmp(own, "%m/%02d/%Y %0H:%0M:%0S") == 0;
}

int date_output_width(Environment *env, int type) {
    DateParts sample;
    // Month 11 is December. Month, day, hour, minute and second all have two digits, so a pattern
    // without padding is measured at its full length.
    sample.year = 1998;
    sample.month = 11;
    sample.day = 31;
    sample.hour = 11;
    sample.minute = 55;
    sample.second = 55;
    // A time variable holds elapsed time: the sample is a time of day.
    sample.flags = type == kTypeTime ? kTimePresent : kDatePresent | kTimePresent;
    double value = 0;
    date_parts_to_value(sample, &value);
    const char *pattern = nullptr;
    int kind = kDateKindDate;
    output_pattern_of(env, type, &pattern, &kind);
    char text[400];
    const int n = date_format(&value, pattern, env_date_names(env), kind, text, sizeof text - 1);
    // A sample that cannot be formatted gives width 1, so the result is never zero or negative.
    return n < 0 ? 1 : n + 1;
}

int time_output_width(Environment *env, int32_t position) {
    int width = date_output_width(env, kTypeTime);
    double low = 0, high = 0;
    // Values count days, so a range within 0 up to but not including 1 is a time of day, which
    // date_output_width has already measured.
    if (!optimize_value_range(env, position, &low, &high) || (low >= 0 && high < 1)) return width;
    // The longest text of a duration is that of one of the extremes: the most negative has the
    // sign and the longest hours below zero, the largest the longest hours above.
    const char *pattern = nullptr;
    int kind = kDateKindDuration;
    output_pattern_of(env, kTypeTime, &pattern, &kind);
    char text[400];
    for (double value : {low, high}) {
        const int n = date_format(&value, pattern, env_date_names(env), kind, text, sizeof text - 1);
        // A high value of 4.5 is 108 hours; "108:00:00" has 9 characters and needs width 10 where
        // "11:55:55" needed 9. A failed format gives n + 1 of at most 0 and changes nothing.
        if (n + 1 > width) width = n + 1;
    }
    return width;
}

bool output_time_of_day(Environment *env, Variable *v, double value, const char *field_kind) {
    // Exactly 1 is a full day and is refused. NaN fails both comparisons and is refused as well.
    if (value >= 0 && value < 1) return true;
    // The flag stays on the variable, so a column with thousands of such values produces one
    // warning.
    if (!(v->flags & kVarDurationWarned)) {
        v->flags |= kVarDurationWarned;
        send_message(env, kMsgWarnings,
                     "%sThe time variable %s holds durations of a day or more or negative ones; a %s cannot hold "
                     "them and they are written as missing values.",
                     "Warning:", static_cast<const char *>(v->name), field_kind);
    }
    return false;
}

int DictionaryChecksum(Environment *env, uint32_t *out) {
    static constexpr char kTypeLetters[] = "xsBiLfD/:-";
    uint16_t crc = 0;
    // The CRC depends on order: the same variables in another sequence give another checksum.
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        // The size bound covers a name that fills its array without a terminator.
        for (size_t i = 0; i < sizeof v->name && v->name[i] != 0; ++i)
            crc16_add_printable(static_cast<unsigned char>(v->name[i]), &crc);
        if (v->type <= kTypeLast) crc16_add_printable(kTypeLetters[v->type], &crc);
        if (v->label != nullptr)
            for (const char *p = v->label; *p != 0; ++p) crc16_add_printable(static_cast<unsigned char>(*p), &crc);
    }
    *out = crc;
    return 0;
}

void prefix_char_if_missing(char *text, char c) {
    if (text[0] == c) return;
    // One new character, 253 kept ones and the terminator make 255 bytes; the last character of a
    // 254-character text is dropped.
    const size_t keep = std::min<size_t>(std::strlen(text), 253);
    // Source and destination overlap by all but one byte, which memcpy does not allow.
    std::memmove(text + 1, text, keep);
    text[0] = c;
    text[keep + 1] = 0;
}

int char_in_class(int ch, const char *char_class) {
    // Bytes from 0x80 up become negative here, so they lie below the letters and outside a range
    // such as "a-z".
    const auto c = static_cast<signed char>(ch);
    for (const char *p = char_class; *p != 0;) {
        // A hyphen is a range sign only with a character on both sides: "a-z" is a range, but in
        // "az-" the final hyphen stands for itself.
        if (p[1] == '-' && p[2] != 0) {
            if (c >= static_cast<signed char>(p[0]) && c <= static_cast<signed char>(p[2])) return 1;
            p += 3;
        } else {
            if (c == static_cast<signed char>(p[0])) return 1;
            ++p;
        }
    }
    return 0;
}

void replace_invalid_chars(char *text, int n, const char *char_class) {
    int i = 0;
    for (; i < n && text[i] != 0; ++i)
        if (!char_in_class(text[i], char_class)) text[i] = '_';
    // Reached with i equal to n only when no terminator came earlier, so text must have room for n
    // + 1 bytes in that case.
    if (i == n) text[n] = 0;
}

void trim_at_len(char *text, int n) {
    if (n < 0) n = 0;
    size_t len = strnlen(text, static_cast<size_t>(n));
    // When no terminator is found in the first n bytes this writes at index n, so the buffer must
    // hold n + 1 bytes.
    text[len] = 0;
    while (len > 0 && text[len - 1] == ' ') text[--len] = 0;
}

void str_copy_bounded(char *destination, const char *source, size_t n) {
    if (n == 0) return;
    // At most n - 1 bytes of source are examined, so a source that long needs no terminator.
    const size_t len = strnlen(source, n - 1);
    std::memcpy(destination, source, len);
    destination[len] = 0;
    destination[n - 1] = 0;
}

void set_string_copy(char **slot, const char *text) { *slot = dup_string(text); }

void replace_owned_string(char **slot, const char *text, int owned) {
    if (text == nullptr) text = "";
    if (*slot != nullptr && std::strcmp(*slot, text) == 0) return;
    // A null slot already stands for the empty text, so nothing is stored.
    if (*slot == nullptr && text[0] == 0) return;
    // The old text is freed before the new one is copied, so text must not point into the middle
    // of it. A text that is not owned is left to its owner.
    if (owned) std::free(*slot);
    set_string_copy(slot, text);
}

char *dup_string(const char *text) {
    if (text == nullptr || text[0] == 0) return nullptr;
    const size_t len = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(len));
    if (copy != nullptr) std::memcpy(copy, text, len);
    return copy;
}

void double_to_float(float *out, double value) {
    // Beyond the float range the narrowing is undefined in C++; an infinity shows that the value
    // does not survive it.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        *out = value > 0 ? HUGE_VALF : -HUGE_VALF;
    else
        *out = static_cast<float>(value);
}

}  // namespace kr
