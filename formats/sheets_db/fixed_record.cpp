// The fixed-width record writer (see fixed_record.h).
#include "formats/sheets_db/fixed_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/utilities.h"
#include "formats/text/delimited.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr char kBlank = ' ';
// dBASE text fields hold at most 254 characters.
constexpr int32_t kDbfStringMax = 254;
// The digits of an integer kind's text stop here whatever the field's width.
constexpr int kIntegerDigitsMax = 59;
// Output ids whose data files take the program writers' conventions for lettered missing values.
constexpr int32_t kSasProgramOutput = 40;   // capital letters, as SAS writes .A to .Z
constexpr int32_t kStataProgramOutput = 41;  // no "._" in Stata: the "." alone
constexpr int32_t kSpssProgramOutput = 39;   // SPSS has no lettered missing values
constexpr int32_t kTripleSOutput = 89;

// A date field of fixed-column text holds "%m/%d/%Y" (8 digits for the one output that writes
// dates as yyyymmdd), a time "%H:%M:%S" and a datetime both.
constexpr int32_t kDateFieldWidth = 10;
constexpr int32_t kDateFieldWidthCompact = 8;
constexpr int32_t kCompactDateOutput = 6;
constexpr int32_t kTimeFieldWidth = 8;
constexpr int32_t kDateTimeFieldWidth = 19;

bool is_integer_kind(int type) { return type >= kTypeByte && type <= kTypeLong; }
bool is_floating_kind(int type) { return type == kTypeFloat || type == kTypeDouble; }
bool is_number(int type) { return type >= kTypeByte && type <= kTypeDouble; }
bool is_date_kind(int type) { return type >= kTypeDate && type <= kTypeDateTime; }

const unsigned char *slot_of(Environment *env, const Variable *v) { return env->transfer.record_buffer + v->offset; }
double number_of(Environment *env, const Variable *v) {
    double value;
    std::memcpy(&value, slot_of(env, v), sizeof value);
    return value;
}

// The field of a variable inside the record, or null when the layout puts it (even partly)
// outside: the record is never written past its length, whoever laid it out.
char *field_of(FixedRecordArea &area, const Variable *v, uint32_t *width) {
    const uint64_t end = uint64_t{v->output_position} + v->output_width;
    if (v->output_width == 0 || end > area.record_length || area.record.size() < area.record_length) return nullptr;
    *width = v->output_width;
    return area.record.data() + v->output_position;
}

// Right-aligns text in the field, or leaves the field blank when the text does not fit: a
// number cut short would be another number.
void place_right(char *field, uint32_t width, const char *text, size_t length) {
    if (length > width) return;
    std::memcpy(field + (width - length), text, length);
}

void place_left(char *field, uint32_t width, const char *text, size_t length) {
    std::memcpy(field, text, std::min<size_t>(length, width));
}

// The text of an integer kind: its shortest digits with the decimal character where the
// exponent puts it (1200, .05, 12.5). Answers the length, or 0 when the digits go past the
// field (the field is then left blank).
size_t integer_text(double value, char decimal, uint32_t width, char *out, size_t out_size) {
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, value < 0 ? -value : value, std::chars_format::scientific);
    if (r.ec != std::errc()) return 0;
    *r.ptr = '\0';
    // "d.ddde+XX": the digits and the exponent of 0.ddd x 10^E.
    char digits[32];
    int n = 0;
    const char *p = sci;
    for (; *p != 'e' && *p != '\0'; ++p)
        if (*p >= '0' && *p <= '9' && n < static_cast<int>(sizeof digits)) digits[n++] = *p;
    int exponent = 0;
    if (*p == 'e') {
        std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    }
    exponent += 1;
    std::string_view dv(digits, static_cast<size_t>(n));
    while (dv.size() > 1 && dv.back() == '0') dv.remove_suffix(1);
    if (dv == "0") exponent = 1;

    size_t length = 0;
    auto put = [&](char c) {
        if (length + 1 < out_size) out[length++] = c;
    };
    if (value < 0) put('-');
    if (exponent <= 0) {
        put(decimal);
        for (int i = 0; i < -exponent; ++i) put('0');
    }
    int written = 0;
    const int total = std::max(static_cast<int>(dv.size()), exponent);
    for (int i = 0; i < total && written < kIntegerDigitsMax; ++i, ++written) {
        if (exponent > 0 && i == exponent) put(decimal);
        put(i < static_cast<int>(dv.size()) ? dv[static_cast<size_t>(i)] : '0');
    }
    out[length] = '\0';
    return length <= width ? length : 0;
}

// A double as "%.*g" of precision digits: the same text as printf's, without the locale.
size_t general_text(double value, int precision, char *out, size_t out_size) {
    auto r = std::to_chars(out, out + out_size - 1, value, std::chars_format::general, precision);
    if (r.ec != std::errc()) return 0;
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
}

// A dBASE number field's text: fixed-point, never an exponent, with at most the field's decimals.
// The shortest text that reads back as the value when it fits; else the value rounded to the
// field's decimals. Answers the length, or 0 when not even that fits (the field stays blank);
// *rounded tells that the text is not the value's own.
size_t dbf_number_text(double value, char decimal, uint32_t width, int decimals, char *out, size_t out_size,
                       bool *rounded) {
    *rounded = false;
    if (!std::isfinite(value)) return 0;
    auto r = std::to_chars(out, out + out_size, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return 0;
    auto n = static_cast<size_t>(r.ptr - out);
    const char *point = static_cast<const char *>(std::memchr(out, '.', n));
    const size_t after = point != nullptr ? n - static_cast<size_t>(point - out) - 1 : 0;
    if (after > static_cast<size_t>(decimals) || n > width) {
        r = std::to_chars(out, out + out_size, value, std::chars_format::fixed, decimals);
        if (r.ec != std::errc()) return 0;
        n = static_cast<size_t>(r.ptr - out);
        *rounded = after > static_cast<size_t>(decimals);
    }
    if (n > width) return 0;
    if (decimal != '.')
        if (char *p = static_cast<char *>(std::memchr(out, '.', n))) *p = decimal;
    return n;
}

// The warnings of a dBASE field, once per variable and kind.
void dbf_warn_once(Environment *env, FixedRecordArea &area, size_t index, const Variable *v, uint8_t kind) {
    if (index >= area.warned.size() || (area.warned[index] & kind) != 0) return;
    area.warned[index] |= kind;
    const char *name = v->name;
    if (kind == kFieldWarnedRounded)
        send_message(env, kMsgWarnings,
                     "%sThe variable %s has values with more decimals than its dBASE field keeps (%d); they are "
                     "rounded.",
                     "Warning:", name, static_cast<int>(v->decimals));
    else if (kind == kFieldWarnedTooWide)
        send_message(env, kMsgWarnings,
                     "%sThe variable %s has values too large for its dBASE field of %u characters; they are left "
                     "blank.",
                     "Warning:", name, v->output_width);
    else
        send_message(env, kMsgWarnings,
                     "%sThe variable %s has texts longer than its dBASE field of %u bytes; they are cut.", "Warning:",
                     name, v->output_width);
}

// The text of a date, time or datetime of a fixed-column field, whole: true when it fits the
// field's width. A value without text (a year past 9999) or with one longer than the field (a
// duration of 100 hours in eight columns) leaves the field blank, as a number too wide does, and
// is said once per variable: a text cut short would be another value.
bool date_fits(Environment *env, const Variable *v, double value, uint32_t width, size_t index, char *text,
               size_t size) {
    const int n = date_value_to_whole_text(env, v->type, value, text, size);
    if (n >= 0 && static_cast<uint32_t>(n) <= width) return true;
    if (n >= 0 || std::isfinite(value))
        txt_warn_unwritten_date(env, v, static_cast<int32_t>(index), env->transfer.records_read, "blank fields");
    return false;
}

int finish_record(Environment *env, FileObject *out, bool line_end, bool native_line_end) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    if (out == nullptr) return -1;
    fobj_write(out, area.record.data(), static_cast<int32_t>(area.record_length));
    if (line_end) {
        if (native_line_end) {
            fobj_put_newlines(out, env, 1);
        } else {
            fobj_putc('\r', out);
            fobj_putc('\n', out);
        }
    }
    if ((out->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) {
        t.message = t.message_buffer;
        return -1;
    }
    return 0;
}

void blank_record(FixedRecordArea &area) {
    if (area.record.size() < area.record_length) area.record.resize(area.record_length + 4);
    std::memset(area.record.data(), kBlank, area.record_length);
}

}  // namespace

void dbf_field_size(Environment *env, int type, int32_t *width, int32_t *decimals) {
    const bool old_version = env->transfer.fixed_output.old_version != 0;
    switch (type) {
        case kTypeString:
            if (*width >= 255) *width = kDbfStringMax;
            *decimals = 0;
            return;
        case kTypeByte: *width = 4; *decimals = 0; return;
        case kTypeInt: *width = 6; *decimals = 0; return;
        case kTypeLong: *width = 11; *decimals = 0; return;
        case kTypeFloat:
        case kTypeDouble:
            *width = old_version ? 19 : 20;
            if (old_version && *decimals == 0) *decimals = 4;
            return;
        case kTypeDate:
        case kTypeTime:
        case kTypeDateTime:
            if (*width < 8) *width = 8;
            *decimals = 0;
            return;
        default:
            if (*decimals < 0) *decimals = 0;
            return;
    }
}

void fixed_reserve_record(Environment *env) {
    FixedRecordArea &area = env->transfer.fixed_output;
    area.record.assign(size_t{area.record_length} + 4, kBlank);
}

int fixed_set_widths(Environment *env) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    uint64_t total = 0;
    if (caller_kind(env) == 1) {
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            v->output_position = static_cast<uint32_t>(total);
            v->output_width = static_cast<uint32_t>(std::max(v->print_width, 0));
            total += v->output_width;
        }
        area.record_length = static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max() - 4));
    } else if (area.record_length == 0) {
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            int32_t width = v->print_width;
            int32_t decimals = v->decimals == kDecimalsNone ? -1 : v->decimals;
            dbf_field_size(env, v->type, &width, &decimals);
            switch (v->type) {
                case kTypeDate:
                    width = t.output_format_id == kCompactDateOutput ? kDateFieldWidthCompact : kDateFieldWidth;
                    break;
                case kTypeTime: width = kTimeFieldWidth; break;
                case kTypeDateTime: width = kDateTimeFieldWidth; break;
                default: break;
            }
            v->output_position = static_cast<uint32_t>(total);
            v->output_width = static_cast<uint32_t>(std::max(width, 0));
            v->decimals = decimals < 0 ? kDecimalsNone : static_cast<uint8_t>(std::min(decimals, 254));
            total += v->output_width;
        }
        area.record_length = static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max() - 4));
    }
    fixed_reserve_record(env);
    return 0;
}

int fixed_build_record(Environment *env, int dbase_flag) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    blank_record(area);
    const char decimal = env->text_options.decimal_point != 0 ? env->text_options.decimal_point : '.';
    char text[400];
    size_t index = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        if (!v->selected || v->missing_now != 0) continue;
        uint32_t width = 0;
        char *field = field_of(area, v, &width);
        if (field == nullptr) continue;
        if (dbase_flag != 0 && is_number(v->type)) {
            bool rounded = false;
            const int decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
            const size_t n = dbf_number_text(number_of(env, v), decimal, width, decimals, text, sizeof text, &rounded);
            if (n == 0) {
                if (std::isfinite(number_of(env, v))) dbf_warn_once(env, area, index, v, kFieldWarnedTooWide);
                continue;
            }
            if (rounded) dbf_warn_once(env, area, index, v, kFieldWarnedRounded);
            place_right(field, width, text, n);
        } else if (is_integer_kind(v->type)) {
            const size_t n = integer_text(number_of(env, v), decimal, width, text, sizeof text);
            place_right(field, width, text, n);
        } else if (is_floating_kind(v->type)) {
            const double value = number_of(env, v);
            if (!std::isfinite(value)) continue;  // blank, as in fixed_write_record
            const int precision = value >= 0 ? 14 : 13;
            const size_t n = general_text(value, precision, text, sizeof text);
            place_right(field, width, text, n);
        } else if (v->type == kTypeString) {
            const char *s = reinterpret_cast<const char *>(slot_of(env, v));
            const size_t length = strnlen(s, v->storage_width);
            if (dbase_flag != 0 && length > width) dbf_warn_once(env, area, index, v, kFieldWarnedCut);
            place_left(field, width, s, enc_output_prefix(env, s, length, width));
        } else if (is_date_kind(v->type)) {
            const double value = number_of(env, v);
            if (dbase_flag != 0 && v->type == kTypeDate) {
                date_to_yyyymmdd(value, text);
            } else if (dbase_flag != 0 ? date_value_to_whole_text(env, v->type, value, text, sizeof text) < 0
                                       : !date_fits(env, v, value, width, index, text, sizeof text)) {
                continue;
            }
            const size_t length = std::strlen(text);
            if (dbase_flag != 0 && length > width) dbf_warn_once(env, area, index, v, kFieldWarnedCut);
            place_left(field, width, text, std::min<size_t>(length, width));
        }
    }
    return finish_record(env, t.output_file, dbase_flag == 0, false);
}

int32_t fixed_write_record(Environment *env) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    // The Triple-S writer keeps its data file of its own; until it exists every id writes to the
    // output file.
    FileObject *out = t.output_file;
    if (option_flag(env, kOptProgPreserveWidths)) return fixed_build_record(env, 0);

    blank_record(area);
    const int32_t id = t.output_format_id;
    const bool letters = extended_missing_output(env) && id != kSpssProgramOutput && id != kTripleSOutput;
    const bool use_decimals = option_flag(env, kOptUseInputDecimals);
    // "%.*f" of the largest double runs to more than 300 characters.
    char text[400];
    size_t index = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        if (!v->selected) continue;
        uint32_t width = 0;
        char *field = field_of(area, v, &width);
        if (field == nullptr) continue;
        if (v->missing_now != 0) {
            const unsigned code = v->missing_now;
            if (!letters || v->type == kTypeString || code <= kMissingSystem) continue;
            if (code >= kMissingLetterA && code <= kMissingLetterZ) {
                field[0] = '.';
                if (width > 1)
                    field[1] = static_cast<char>((id == kSasProgramOutput ? 'A' : 'a') + (code - kMissingLetterA));
            } else if (code >= kMissingUnderscore) {
                field[0] = '.';
                if (id != kStataProgramOutput && width > 1) field[1] = '_';
            }
            continue;
        }
        if (is_number(v->type)) {
            const double value = number_of(env, v);
            // No reader of these columns knows an infinity: the field stays blank, a missing value
            // (the number text of -inf is a lone "-", which SPSS and Stata refuse).
            if (!std::isfinite(value)) continue;
            size_t n;
            if (use_decimals && v->decimals != kDecimalsNone) {
                auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, v->decimals);
                n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : sizeof text;
            } else {
                n = static_cast<size_t>(format_double(text, value));
            }
            place_right(field, width, text, n);
        } else if (v->type == kTypeString) {
            const char *s = reinterpret_cast<const char *>(slot_of(env, v));
            place_left(field, width, s, strnlen(s, width));
        } else if (is_date_kind(v->type)) {
            if (date_fits(env, v, number_of(env, v), width, index, text, sizeof text))
                place_left(field, width, text, std::strlen(text));
        }
    }
    return finish_record(env, out, true, true);
}

int dbf_parse_number(const char *text, int32_t width, double *value) {
    char field[256];
    const size_t n = static_cast<size_t>(std::clamp(width, 0, 255));
    size_t copied = 0;
    while (copied < n && text[copied] != '\0') {
        field[copied] = text[copied];
        ++copied;
    }
    field[copied] = '\0';
    const double v = parse_double(field);
    if (v == 0 && std::memchr(field, '0', copied) == nullptr) return 1;
    *value = v;
    return 0;
}

}  // namespace kr
