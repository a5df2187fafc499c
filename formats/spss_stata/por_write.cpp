// The SPSS portable file writer: header, dictionary records and the cases as base-30 text.
//
// Every character goes through one line buffer that is written out, with CR LF, as soon as the
// next character would be the 81st of its line; the last line is filled with 'Z' and ended with
// CR LF as well, which every reader of the format expects.
#include "formats/spss_stata/por_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/transcode_dictionary.h"
#include "core/transfer.h"
#include "core/value_labels.h"
#include "formats/spss_stata/por_layout.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_layout.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {
namespace por {

namespace {

// 30^(2^k) and 30^-(2^k) for k = 0..7, by repeated squaring (the number text depends on these
// exact doubles).
struct PowerTable {
    double up[8];
    double down[8];
};
constexpr PowerTable make_power_table() {
    PowerTable t{};
    t.up[0] = 30.0;
    for (int k = 1; k < 8; ++k) t.up[k] = t.up[k - 1] * t.up[k - 1];
    for (int k = 0; k < 8; ++k) t.down[k] = 1.0 / t.up[k];
    return t;
}
constexpr PowerTable kPowers = make_power_table();
constexpr double kHalfLastDigit = 15.0 / 590490000000000.0;  // half a unit of the tenth digit
constexpr int kDigits = kPrecisionWritten;

// x >= 30 scaled into [1, 30); the exponent found.
int scale_down(double &x) {
    int e = 0;
    x += 1e-15;
    for (int k = 7; k >= 0; --k) {
        if (x >= kPowers.up[k]) {
            x /= kPowers.up[k];
            e += 1 << k;
        }
    }
    return e;
}

// The digits of a mantissa x in [1, 30): each is the whole part of x, then x becomes the
// fraction times 30, rounded to a double as the arithmetic of doubles rounds it. The fraction is
// exact and the product carries at most four bits more than a double holds, so the same steps
// run on x as a 64-bit count of 2^-59 (x * 2^59 stays below 2^64) with the product rounded to 53
// significant bits, ties to even: the same digits, without the chain of conversions between
// integers and doubles that dominates the writing of every number.
constexpr int kFixedShift = 59;
inline void extract_digits(double x, int (&digits)[kDigits]) {
    if (!(x >= 0x1p-7 && x < 30)) {
        for (int &d : digits) {
            d = std::clamp(static_cast<int>(x), 0, 29);
            x = (x - d) * 30;
        }
        return;
    }
    // Exact: x is a multiple of 2^-59 from 2^-7 up (a double holds 53 significant bits).
    auto m = static_cast<uint64_t>(x * 0x1p59);
    for (int &d : digits) {
        const auto whole = static_cast<int>(m >> kFixedShift);
        d = whole < 29 ? whole : 29;
        m = (m - (static_cast<uint64_t>(d) << kFixedShift)) * 30;
        const int bits = 64 - std::countl_zero(m);
        if (bits > 53) {
            const int drop = bits - 53;
            const uint64_t low = m & ((uint64_t{1} << drop) - 1);
            const uint64_t half = uint64_t{1} << (drop - 1);
            m >>= drop;
            if (low > half || (low == half && (m & 1) != 0)) ++m;
            m <<= drop;
        }
    }
}

// One item of a case, in the order the record writer emits them.
struct PorItem {
    const Variable *variable;
    uint32_t offset;
    uint32_t room;   // bytes of the record behind offset that belong to the value
    uint32_t width;  // strings: the width written
    uint16_t type;
};

struct PorWriterState : ModuleState {
    FileObject *file = nullptr;
    char line[kLineWidth + 2] = {};
    int used = 0;  // characters in the current line
    std::vector<PorItem> items;
    bool closed = false;
    bool utf8 = true;  // texts go out as UTF-8: cuts fall between whole characters
};

inline void flush_line(PorWriterState &s) {
    s.line[s.used] = '\r';
    s.line[s.used + 1] = '\n';
    fobj_write(s.file, s.line, s.used + 2);
    s.used = 0;
}

inline void put(PorWriterState &s, char c) {
    if (s.used == kLineWidth) flush_line(s);
    s.line[s.used++] = c;
}

// Whole runs of the line at once: the per-record path writes every value through here.
inline void put_text(PorWriterState &s, const char *text, size_t n) {
    while (n > 0) {
        if (s.used == kLineWidth) flush_line(s);
        const size_t room = static_cast<size_t>(kLineWidth - s.used);
        const size_t k = n < room ? n : room;
        std::memcpy(s.line + s.used, text, k);
        s.used += static_cast<int>(k);
        text += k;
        n -= k;
    }
}

// Blanks up to a string's width.
inline void put_blanks(PorWriterState &s, size_t n) {
    static constexpr char kBlanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n > 0) {
        const size_t k = n < sizeof kBlanks ? n : sizeof kBlanks;
        put_text(s, kBlanks, k);
        n -= k;
    }
}

void put_integer(PorWriterState &s, int64_t value) {
    char text[kNumberTextSize];
    put_text(s, text, format_integer(value, text));
}

inline void put_number(PorWriterState &s, double value) {
    if (!std::isfinite(value)) {
        put(s, '*');
        put(s, '.');
        return;
    }
    char text[kNumberTextSize];
    put_text(s, text, format_number(value, text));
}

// A dictionary string: its length and its bytes.
void put_string(PorWriterState &s, const char *text, size_t n) {
    put_integer(s, static_cast<int64_t>(n));
    put_text(s, text, n);
}

// Names in upper case, as the format's readers look them up.
void put_name(PorWriterState &s, const Variable *v) {
    char name[kVarNameMax + 1];
    const size_t n = std::min<size_t>(v->name_length, kVarNameMax);
    for (size_t i = 0; i < n; ++i) {
        const char c = v->name[i];
        name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    put_string(s, name, n);
}

// A label of at most 255 bytes, cut between whole characters.
void put_label(PorWriterState &s, const char *text, int32_t length) {
    const int32_t n = utf8_cut_length(text, std::max(length, 0), kMaxWrittenWidth, s.utf8);
    put_string(s, text, static_cast<size_t>(n));
}

// A text of n bytes cut to a string's width, between whole characters.
size_t cut_to_width(const PorWriterState &s, const char *text, size_t n, uint32_t width) {
    if (n <= width) return n;
    return static_cast<size_t>(utf8_cut_length(text, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)),
                                               static_cast<int32_t>(width), s.utf8));
}

bool output_failed(const PorWriterState &s) {
    return s.file == nullptr || (s.file->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0;
}

int32_t fail(Environment *env, const char *what) {
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tSPSS portable file (%s)\nWriting the file was stopped: %s.",
                   static_cast<const char *>(t.output_path), what);
    t.message = t.message_buffer;
    t.last_module_error = 1;
    mark_output_incomplete(env);
    return -1;
}

bool is_date_kind(uint16_t type) { return type == kTypeDate || type == kTypeTime || type == kTypeDateTime; }

// A date, time or datetime in the file's seconds. Times are durations: whole days stay.
double to_file_units(double value, uint16_t type) {
    if (type == kTypeTime) return duration_to_seconds(value);
    if (type == kTypeDate || type == kTypeDateTime) date_value_to_spss(&value, type);
    return value;
}

uint32_t string_width(const Variable *v) {
    const uint32_t w = v->output_width != 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0));
    return std::clamp<uint32_t>(w, 1, kMaxWrittenWidth);
}

// ---- Header and dictionary ----------------------------------------------------------------------

void write_header(PorWriterState &s) {
    char splash[kSplashLength];
    std::memset(splash, ' ', sizeof splash);
    std::memcpy(splash, kSplashText, sizeof kSplashText - 1);
    for (int i = 0; i < 5; ++i) put_text(s, splash, sizeof splash);
    put_text(s, kCharTable.bytes, kCharTableLength);
    put_text(s, kSignature, kSignatureLength);
    put(s, kVersionLetter);

    // The local date and time, as "YYYYMMDD" and "HHMMSS".
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    const int year = std::clamp(local.tm_year + 1900, 0, 9999);
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", year, (local.tm_mon % 12) + 1, local.tm_mday % 100);
    put_string(s, stamp, 8);
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    put_string(s, stamp, 6);
}

// The print and write format of a number: the nearest to the display the input's format named,
// else its own F format when it makes a valid one, else F9.2; DATE11, TIME5 and DATETIME20 for
// the date kinds, with the codes of system files.
void put_formats(PorWriterState &s, const Variable *v) {
    int type = kFormatNumber, width = 9, decimals = 2;
    if (!spss_format_of_display(v, &type, &width, &decimals)) {
        switch (v->type) {
            case kTypeDate: type = kFormatDate, width = 11, decimals = 0; break;
            case kTypeTime: type = kFormatTime, width = 5, decimals = 0; break;
            case kTypeDateTime: type = kFormatDateTime, width = 20, decimals = 0; break;
            default:
                if (v->print_width >= 1 && v->print_width <= 40 && v->decimals <= 16 && v->decimals < v->print_width) {
                    width = v->print_width;
                    decimals = v->decimals;
                }
                break;
        }
    }
    for (int i = 0; i < 2; ++i) {
        put_integer(s, type);
        put_integer(s, width);
        put_integer(s, decimals);
    }
}

// The user-missing values a number declares, as system files declare them: up to three values,
// or one range ('9' LO THRU x, 'A' x THRU HI, 'B' x THRU y) and one value, in the file's units.
void put_missing_values(PorWriterState &s, const Variable *v) {
    double discrete[kMissingSlots];
    int discrete_count = 0;
    char range_tag = 0;
    double low = 0, high = 0;
    for (int i = 0; i < kMissingSlots; ++i) {
        const double x = to_file_units(v->missing_value[i], v->type);
        switch (v->missing_kind[i]) {
            case kMissingDiscrete: discrete[discrete_count++] = x; break;
            case kMissingAtOrAbove: range_tag = kTagMissingThruHigh, low = x; break;
            case kMissingAtOrBelow: range_tag = kTagMissingLowThru, high = x; break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots) {
                    range_tag = kTagMissingRange, low = x, high = to_file_units(v->missing_value[i + 1], v->type);
                    ++i;
                }
                break;
            default: break;
        }
    }
    if (range_tag != 0) {
        put(s, range_tag);
        if (range_tag != kTagMissingLowThru) put_number(s, low);
        if (range_tag != kTagMissingThruHigh) put_number(s, high);
        discrete_count = std::min(discrete_count, 1);
    }
    for (int i = 0; i < discrete_count; ++i) {
        put(s, kTagMissingValue);
        put_number(s, discrete[i]);
    }
}

// The user-missing values a string declares: each its slot's 8 bytes up to the first zero byte
// and the string's width, blank-padded to the shorter of the two, as PSPP writes them.
void put_string_missing_values(PorWriterState &s, const Variable *v, uint32_t width) {
    const size_t room = std::min<size_t>(width, 8);
    for (int i = 0; i < kMissingSlots; ++i) {
        if (v->missing_kind[i] != kMissingDiscrete) continue;
        char text[8];
        std::memcpy(text, &v->missing_value[i], sizeof text);
        const size_t n = strnlen(text, room);
        put(s, kTagMissingValue);
        put_integer(s, static_cast<int64_t>(room));
        put_text(s, text, n);
        for (size_t k = n; k < room; ++k) put(s, ' ');
    }
}

void put_value_labels(PorWriterState &s, const Variable *v) {
    const bool strings = v->type == kTypeString;
    const uint32_t width = strings ? string_width(v) : 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < v->label_count; ++i)
        if (v->labels[i].missing_code == 0 && (strings || std::isfinite(v->labels[i].value))) ++count;
    if (count == 0) return;
    put(s, kTagValueLabels);
    put_integer(s, 1);
    put_name(s, v);
    put_integer(s, count);
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &label = v->labels[i];
        if (label.missing_code != 0 || (!strings && !std::isfinite(label.value))) continue;
        if (strings) {
            // The value as the data hold it: blank-padded to the variable's width (readers that
            // keep the width read a shorter value with stray bytes).
            const char *text = label.value_text != nullptr ? label.value_text : "";
            const size_t n = cut_to_width(s, text, strnlen(text, static_cast<size_t>(std::max(label.value_length, 0))), width);
            put_integer(s, width);
            put_text(s, text, n);
            for (size_t k = n; k < width; ++k) put(s, ' ');
        } else {
            put_number(s, to_file_units(label.value, v->type));
        }
        put_label(s, label.label != nullptr ? label.label : "", label.label != nullptr ? label.label_length : 0);
    }
}

int32_t make_names(Environment *env) {
    // Names are upper case in these files; taken up before the converter runs, the case alone
    // is no change worth a warning (and names equal but for case are still told apart). Each
    // variable keeps the name it was read with.
    std::vector<std::string> read_names;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        read_names.emplace_back(v->name, std::min<size_t>(v->name_length, kVarNameMax));
        char name[kVarNameMax + 1];
        const size_t n = std::min<size_t>(v->name_length, kVarNameMax);
        for (size_t i = 0; i < n; ++i) {
            const char c = v->name[i];
            name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        name[n] = '\0';
        var_set_name(env, v, name, n);
    }
    NameRuleSet rules;
    name_rules_for_output(env, 13, &rules);
    const int32_t rc = make_output_field_names(env, rules.max_length, rules.case_mode, nullptr, rules.first,
                                               rules.other, rules.last, rules.alphabet, 0, kNamesModeLegalize,
                                               rules.ascii_only);
    size_t i = 0;
    for (Variable *v = env->transfer.variables; v != nullptr && i < read_names.size(); v = v->next) {
        if (!v->selected) continue;
        const std::string &name = read_names[i++];
        v->input_name = mem_strndup(env, name.data(), name.size());
        v->input_name_length = static_cast<uint16_t>(name.size());
    }
    return rc;
}

int32_t open_output(Environment *env) {
    TransferState &t = env->transfer;
    if (make_names(env) != 0) return fail(env, "the variable names could not be made");
    PorWriterState &s = make_state<PorWriterState>(t.output_state);
    s.file = t.output_file;
    if (s.file == nullptr) return fail(env, "no output file is open");
    s.utf8 = enc_output_is_utf8(t.output_encoders[0]);

    const uint32_t record_size = static_cast<uint32_t>(std::max(t.record_buffer_size, 0));
    int64_t selected = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++selected;
        PorItem item{v, v->offset, 0, 0, v->type};
        if (v->type == kTypeString) {
            const uint32_t declared = v->output_width != 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0));
            if (declared > static_cast<uint32_t>(kMaxWrittenWidth))
                send_message(env, kMsgWarnings,
                             "%sThe width of the variable %s was truncated to 255 bytes, since this is the max. "
                             "string length of SPSS portable files.",
                             "Warning:", static_cast<const char *>(v->name));
            item.width = string_width(v);
            item.room = v->offset < record_size ? std::min(record_string_room(env, v), record_size - v->offset) : 0;
        } else {
            item.room = v->offset + 8 <= record_size ? 8 : 0;
        }
        s.items.push_back(item);
    }

    write_header(s);
    put(s, kTagProduct);
    put_string(s, "KORRAPIN", 8);
    put(s, kTagVariableCount);
    put_integer(s, selected);
    put(s, kTagPrecision);
    put_integer(s, kPrecisionWritten);
    for (const PorItem &item : s.items) {
        const Variable *v = item.variable;
        put(s, kTagVariable);
        if (v->type == kTypeString) {
            put_integer(s, item.width);
            put_name(s, v);
            for (int i = 0; i < 2; ++i) {
                put_integer(s, kFormatString);
                put_integer(s, item.width);
                put_integer(s, 0);
            }
            put_string_missing_values(s, v, item.width);
        } else {
            put_integer(s, 0);
            put_name(s, v);
            put_formats(s, v);
            put_missing_values(s, v);
        }
        if (v->label != nullptr && v->label_length > 0) {
            put(s, kTagVariableLabel);
            put_label(s, v->label, static_cast<int32_t>(v->label_length));
        }
    }
    for (const PorItem &item : s.items) {
        const Variable *v = item.variable;
        if (v->label_count > 0 && v->labels != nullptr) put_value_labels(s, v);
    }
    put(s, kTagData);
    if (output_failed(s)) return fail(env, "the dictionary could not be written");
    return 0;
}

}  // namespace

size_t format_integer(int64_t value, char *out) {
    char *p = out;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) *p++ = '-';
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = digit_char(static_cast<int>(magnitude % 30));
        magnitude /= 30;
    } while (magnitude > 0);
    while (n > 0) *p++ = reversed[--n];
    *p++ = '/';
    return static_cast<size_t>(p - out);
}

namespace {

// The text of a mantissa's digits (the first the whole part, trailing zeros dropped) at exponent
// e: the point goes where the exponent puts it when that is within the ten digits, else an
// exponent follows. Below 1/30 the digits are written whole with the exponent lowered by their
// count ("1-2/" for 1/900, as PSPP writes it): ReadStat, and with it haven, refuse a fraction
// followed by a negative exponent (".1-1/").
size_t put_mantissa(char *p, const int (&digits)[kDigits], int e) {
    char *const start = p;
    int n = kDigits;
    while (n > 1 && digits[n - 1] == 0) --n;
    if (e >= 0 && e <= 8) {
        *p++ = digit_char(digits[0]);
        bool point = false;
        for (int i = 1; i < n; ++i) {
            if (!point && e == 0) {
                *p++ = '.';
                point = true;
            }
            *p++ = digit_char(digits[i]);
            if (!point) --e;
        }
    } else if (e > 8) {
        *p++ = digit_char(digits[0]);
        if (n > 1) *p++ = '.';
        for (int i = 1; i < n; ++i) *p++ = digit_char(digits[i]);
    } else if (e == -1) {
        *p++ = '.';
        for (int i = 0; i < n; ++i) *p++ = digit_char(digits[i]);
        e = 0;
    } else {
        for (int i = 0; i < n; ++i) *p++ = digit_char(digits[i]);
        e += 1 - n;
    }
    if (e == 0) {
        *p++ = '/';
    } else {
        if (e > 0) *p++ = '+';
        p += format_integer(e, p);
    }
    return static_cast<size_t>(p - start);
}

// 30^10: whole numbers below it have at most ten base-30 digits.
constexpr double kTenDigitLimit = 590490000000000.0;

}  // namespace

size_t format_number_scaled(double value, char *out) {
    char *p = out;
    if (value == 0) {
        *p++ = '0';
        *p++ = '/';
        return 2;
    }
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    // The mantissa x in [1, 30) and the exponent e with value = x * 30^e.
    double x = value;
    int e = 0;
    if (x >= 30) {
        e = scale_down(x);
    } else if (x < 0.99999999999999) {
        for (int k = 7; k >= 0; --k) {
            if (x < kPowers.down[k]) {
                x *= kPowers.up[k];
                e -= 1 << k;
            }
        }
        x *= 30;
        e -= 1;
    }
    // Rounded at the tenth digit; a mantissa that reaches 30 moves to the next exponent.
    x += kHalfLastDigit;
    if (x >= 30) e += scale_down(x);
    int digits[kDigits];
    extract_digits(x, digits);
    return static_cast<size_t>(p - out) + put_mantissa(p, digits, e);
}

size_t format_number(double value, char *out) {
    // A whole number of at most ten base-30 digits: the scaled arithmetic's error stays well
    // inside the half digit it rounds by, so it finds the number's own digits; they come
    // straight from the integer here, without the chain of divisions. Most data are whole.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1 && magnitude < kTenDigitLimit &&
        magnitude == static_cast<double>(static_cast<uint64_t>(magnitude))) {
        char *p = out;
        if (value < 0) *p++ = '-';
        uint64_t whole = static_cast<uint64_t>(magnitude);
        int reversed[kDigits];
        int count = 0;
        while (whole != 0) {
            reversed[count++] = static_cast<int>(whole % 30);
            whole /= 30;
        }
        int digits[kDigits] = {};
        for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
        return static_cast<size_t>(p - out) + put_mantissa(p, digits, count - 1);
    }
    return format_number_scaled(value, out);
}

}  // namespace por

int32_t por_open_output(Environment *env) { return por::open_output(env); }

int32_t por_write_record(Environment *env) {
    using namespace por;
    auto *s = state_as<PorWriterState>(env->transfer.output_state);
    const unsigned char *record = env->transfer.record_buffer;
    if (s == nullptr || record == nullptr) return fail(env, "the writer is not open");
    for (const PorItem &item : s->items) {
        const Variable *v = item.variable;
        if (item.type == kTypeString) {
            // Blank-padded to the variable's width.
            const char *text = reinterpret_cast<const char *>(record + item.offset);
            const size_t n = cut_to_width(*s, text, strnlen(text, item.room), item.width);
            put_integer(*s, item.width);
            put_text(*s, text, n);
            put_blanks(*s, item.width - n);
            continue;
        }
        // The dictionary declares the user-missing values, so a value its reader kept beside the
        // missing code goes out as it came in and stays missing for every reader of the file.
        double value;
        if (item.room < 8 || (v->missing_now != kMissingNone &&
                              !kept_user_missing_value(env, v, record + item.offset, &value))) {
            put(*s, '*');
            put(*s, '.');
            continue;
        }
        std::memcpy(&value, record + item.offset, sizeof value);
        if (is_date_kind(item.type)) value = to_file_units(value, item.type);
        put_number(*s, value);
    }
    if (output_failed(*s)) return fail(env, "the data could not be written");
    return 0;
}

int32_t por_close_output(Environment *env) {
    using namespace por;
    auto *s = state_as<PorWriterState>(env->transfer.output_state);
    if (s == nullptr) return fail(env, "the writer is not open");
    if (!s->closed) {
        s->closed = true;
        put(*s, kEndOfData);
        while (s->used < kLineWidth) put(*s, kEndOfData);
        flush_line(*s);
    }
    if (fobj_flush(s->file) != 0 || output_failed(*s)) return fail(env, "the end of the data could not be written");
    return 0;
}

}  // namespace kr
