// The delimited writer: one line per record, fields separated by the output delimiter, strings
// between output quotes with every quote inside doubled, numbers in their shortest form of at most
// 15 significant digits where that text reads back as the value and in the shortest one that does
// otherwise (or with the precision asked for), infinities as Inf and -Inf, dates, times and
// datetimes in the output patterns. The names line comes first; every line ends with CR LF, or LF
// under the line-end option unix.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/option_slots.h"
#include "core/utilities.h"
#include "core/value_labels.h"
#include "core/errors.h"
#include "core/messages.h"
#include "formats/text/delim_parallel.h"
#include "formats/text/delimited.h"
#include "formats/text/layout_file.h"
#include "platform/date_format.h"
#include "platform/encoder.h"
#include "platform/date_names.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr int32_t kSchemaDelimitedId = 55;
constexpr int32_t kDelimitedId = 18;
constexpr int32_t kDdiId = 66;
constexpr int32_t kDdiCodebookId = 76;
constexpr int32_t kLineEndUnix = 2;
// The write precision KR_SetOutputOptions sets for delimited text, and the digits that bring
// back any double.
constexpr int kOwnPrecision = 15;
constexpr int kRoundTripDigits = 17;

bool writes_names_line(int32_t id) { return id != kSchemaDelimitedId && id != kDdiId && id != kDdiCodebookId; }

const unsigned char *slot_of(const Environment *env, const Variable *v) { return env->transfer.record_buffer + v->offset; }

double value_of(const Environment *env, const Variable *v) {
    double d;
    std::memcpy(&d, slot_of(env, v), sizeof d);
    return d;
}

double value_at(const unsigned char *slot) {
    double d;
    std::memcpy(&d, slot, sizeof d);
    return d;
}

void append_quoted(std::string &out, const char *text, size_t length, char quote) {
    if (quote == '\0') {
        out.append(text, length);
        return;
    }
    out.push_back(quote);
    // Runs between quote characters go out whole; each quote inside is doubled.
    const char *p = text, *end = text + length;
    while (const void *found = std::memchr(p, quote, static_cast<size_t>(end - p))) {
        const char *q = static_cast<const char *>(found);
        out.append(p, static_cast<size_t>(q - p) + 1);
        out.push_back(quote);
        p = q + 1;
    }
    out.append(p, static_cast<size_t>(end - p));
    out.push_back(quote);
}

void append_number(Environment *env, std::string &out, const Variable *v, double value) {
    if (!std::isfinite(value)) [[unlikely]] {
        // An infinity is a value: pandas, R and DuckDB read these words back as one. A NaN is
        // no value and goes out as a missing one.
        if (std::isinf(value)) out.append(value < 0 ? "-Inf" : "Inf");
        return;
    }
    char buffer[400];
    const int precision = env->text_options.write_precision;
    const int decimals = v->decimals == kDecimalsNone ? -1 : static_cast<int8_t>(v->decimals);
    std::to_chars_result r;
    if (precision > 0) {
        if (const int n = format_general_short(buffer, value, precision); n >= 0) {
            out.append(buffer, static_cast<size_t>(n));
            return;
        }
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
        // Fifteen digits, the precision the library's own output settings choose, are widened to
        // the 16 or 17 a value needs to read back as itself; other precisions round as asked.
        for (int more = precision + 1; precision == kOwnPrecision && more <= kRoundTripDigits; ++more) {
            double back = 0;
            if (std::from_chars(buffer, r.ptr, back).ec == std::errc() && back == value) break;
            r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, more);
        }
    } else if (decimals >= 1 && option_flag(env, kOptUseInputDecimals)) {
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    } else {
        // Every bit of the value comes back from its text, as pandas and DuckDB write numbers.
        out.append(buffer, static_cast<size_t>(format_double_exact(buffer, value)));
        return;
    }
    if (r.ec == std::errc()) out.append(buffer, r.ptr);
}

void append_missing(Environment *env, std::string &out, const Variable *v, unsigned code, int32_t format_id) {
    if (v->type == kTypeString) return;
    if (env->output_na_text[0] != '\0') {
        out.append(env->output_na_text);
        return;
    }
    if (!extended_missing_output(env)) return;
    const bool coded_type = (v->type >= kTypeByte && v->type <= kTypeDouble) ||
                            (format_id == kSchemaDelimitedId && v->type >= kTypeDate &&
                             v->type <= kTypeDateTime);
    if (!coded_type || code <= kMissingSystem) return;
    if (code <= kMissingLetterZ) {
        out.push_back('.');
        out.push_back(static_cast<char>('a' + (code - kMissingLetterA)));
    } else if (code >= kMissingUnderscore) {
        out.append("._");
    }
}

// Whether the output pattern of kind (2 times, 3 datetimes) is one the library sets itself (the
// option defaults or, without them, the built-in ones), all ending in the seconds.
bool builtin_pattern(const Environment *env, int kind) {
    return date_output_pattern_is_builtin(env, static_cast<int>(kTypeDate) + kind - 1);
}

// Appends the date, time or datetime; false when a value had no text (no calendar date: a year
// past 9999 or before 1, or a duration beyond the formatter's range), which leaves the field empty.
bool append_date(Environment *env, std::string &out, const Variable *v, double value) {
    static constexpr int kKinds[] = {kDateKindDate, kDateKindDuration, kDateKindDateTime};
    const int kind = v->type - 6;
    char buffer[256];
    const int n = date_format_output(env, &value, txt_output_date_pattern(env, kind), env_date_names(env),
                                     kKinds[kind - 1], buffer, sizeof buffer - 1, &env->transfer.output_encoders[0]);
    // A NaN is no value, written as a missing one.
    if (n < 0) return !std::isfinite(value);
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n < static_cast<int>(sizeof buffer) ? n : sizeof buffer - 1));
    // The DDI outputs' ISO 8601 times keep a fraction of a second that their value holds
    // (xs:time and xs:dateTime allow one), and so do the library's own patterns, which end in
    // the seconds; whole seconds are written without. Any other pattern is written as it is.
    const int32_t id = env->transfer.output_format_id;
    if ((id == kDdiId || id == kDdiCodebookId || builtin_pattern(env, kind)) && kind != kOutputDate) {
        char fraction[8];
        const int f = date_format_fraction(&value, kKinds[kind - 1], v->decimals == kDecimalsNone ? 0 : v->decimals,
                                           fraction);
        out.append(fraction, static_cast<size_t>(f));
    }
    return true;
}

void append_string(const Environment *env, std::string &out, const Variable *v, const unsigned char *slot) {
    const char *text = reinterpret_cast<const char *>(slot);
    append_quoted(out, text, strnlen(text, v->storage_width), env->text_options.output_quote);
}

// The label columns of the schema format's delimited data: the label of every labelled value, or
// the value itself when it has none.
void append_labels(Environment *env, std::string &out) {
    const TextOptions &o = env->text_options;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label_count + v->missing_label_count == 0) continue;
        out.push_back(o.output_delimiter);
        int found = 0;
        const char *label = LookupValueLabelForValue(env, v, slot_of(env, v), &found);
        char number[kNumberTextSize];
        if (!found) {
            if (v->type == kTypeString) {
                label = reinterpret_cast<const char *>(slot_of(env, v));
            } else {
                number[format_double(number, value_of(env, v))] = '\0';
                label = number;
            }
        }
        append_quoted(out, label, std::strlen(label), o.output_quote);
    }
}

bool write_out(FileObject *f, const std::string &line) {
    fobj_write(f, line.data(), static_cast<int32_t>(line.size()));
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

}  // namespace

const char *txt_iso_date_pattern(Environment *env, int kind) {
    switch (kind) {
        case kOutputDate: return "%Y-%0m-%0d";
        case kOutputTime: return "%0H:%0M:%0S";
        case kOutputDateTime: return "%Y-%0m-%0dT%0H:%0M:%0S";
        default: return env->transfer.output_format_id == kDdiId ? "%Y-%0m-%0dT%0H:%0M:%0S" : nullptr;
    }
}

const char *txt_output_date_pattern(Environment *env, int kind) {
    const int32_t id = env->transfer.output_format_id;
    if (id == kDdiId || id == kDdiCodebookId) return txt_iso_date_pattern(env, kind);
    if (kind >= kOutputDate && kind <= kOutputDateTime) {
        if (const char *own = env->date_patterns[kOutputPatternSlot + kind - 1]) return own;
    }
    switch (kind) {
        case kOutputDate: return env->text_options.write_century ? "%m/%02d/%Y" : "%m/%02d/%y";
        case kOutputTime: return "%0H:%0M:%0S";
        default: return "%m/%02d/%Y %0H:%0M:%0S";
    }
}

int txt_write_names_line(Environment *env) {
    TransferState &t = env->transfer;
    const TextOptions &o = env->text_options;
    std::string &line = t.text_io.out_line;
    line.clear();
    bool first = true;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!first) line.push_back(o.output_delimiter);
        first = false;
        // A quote inside a name (a heading pandas, R or a spreadsheet kept) is doubled as in
        // the texts, or the line's fields would run together for every reader.
        append_quoted(line, v->name, v->name_length, o.output_quote);
    }
    // The names line ends as the records do: DuckDB refuses a file whose first line alone ends
    // with CR LF.
    line.append(txt_delimited_line_end(env));
    t.text_io.names_written = true;
    return write_out(t.output_file, line) ? 0 : 1;
}

int32_t txt_write_delimited_record(Environment *env) {
    TransferState &t = env->transfer;
    const TextOptions &o = env->text_options;
    FileObject *f = t.output_file;
    if (f == nullptr) return -1;
    if (t.records_written == 0 && o.write_names && writes_names_line(t.output_format_id) && !t.text_io.names_written &&
        txt_write_names_line(env) != 0)
        return -1;

    TextIoState &r = t.text_io;
    if (r.behind) return delim_stage_record(env);
    if (r.prepared_line != nullptr && r.prepared_record == t.records_read) {
        fobj_write(f, r.prepared_line, static_cast<int32_t>(r.prepared_length));
        r.prepared_line = nullptr;
        return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0 ? 0 : -1;
    }
    std::string &line = r.out_line;
    line.clear();
    const RecordView view{t.variables, t.output_format_id, t.record_buffer, nullptr};
    if (txt_format_delimited_fields(env, view, line)) [[unlikely]]
        txt_report_unwritten_dates(env, view, t.records_read);
    if (txt_writes_labels_columns(env)) append_labels(env, line);
    line.append(txt_delimited_line_end(env));
    return write_out(f, line) ? 0 : -1;
}

bool txt_format_delimited_fields(Environment *env, const RecordView &view, std::string &line) {
    const TextOptions &o = env->text_options;
    const char delimiter = o.output_delimiter;
    // Numbers of delimited text take the decimal point of the text settings, as R's write.csv2
    // and European spreadsheets write a semicolon-separated file with decimal commas; never a
    // point that is the delimiter or the quote, which would shift the columns.
    const char point = view.format_id == kDelimitedId && o.decimal_point != '.' && o.decimal_point != '\0' &&
                               o.decimal_point != delimiter && o.decimal_point != o.output_quote &&
                               o.decimal_point != '\r' && o.decimal_point != '\n'
                           ? o.decimal_point
                           : '.';
    bool first = true;
    bool unwritten = false;
    int32_t number = -1;
    for (const Variable *v = view.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected) continue;
        if (!first) line.push_back(delimiter);
        first = false;
        const unsigned missing = view.missing != nullptr ? view.missing[number] : v->missing_now;
        const unsigned char *slot = view.buffer + v->offset;
        if (missing != 0) {
            append_missing(env, line, v, missing, view.format_id);
        } else if (v->type == kTypeString) {
            append_string(env, line, v, slot);
        } else if (v->type >= kTypeDate && v->type <= kTypeDateTime) {
            if (!append_date(env, line, v, value_at(slot))) [[unlikely]]
                unwritten = true;
        } else {
            const size_t start = line.size();
            append_number(env, line, v, value_at(slot));
            if (point != '.') std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '.', point);
        }
    }
    return unwritten;
}

void txt_report_unwritten_dates(Environment *env, const RecordView &view, double record) {
    std::vector<uint8_t> &reported = env->transfer.text_io.dates_reported;
    int32_t number = -1;
    for (const Variable *v = view.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected || v->type < kTypeDate || v->type > kTypeDateTime) continue;
        const unsigned missing = view.missing != nullptr ? view.missing[number] : v->missing_now;
        if (missing != 0) continue;
        const auto k = static_cast<size_t>(number);
        if (k < reported.size() && reported[k] != 0) continue;
        std::string probe;
        if (append_date(env, probe, v, value_at(view.buffer + v->offset))) continue;
        txt_warn_unwritten_date(env, v, number, record, "empty fields");
    }
}

void txt_warn_unwritten_date(Environment *env, const Variable *v, int32_t number, double record,
                             const char *written_as) {
    std::vector<uint8_t> &reported = env->transfer.text_io.dates_reported;
    if (number < 0) return;
    const auto k = static_cast<size_t>(number);
    if (k < reported.size() && reported[k] != 0) return;
    if (k >= reported.size()) reported.resize(k + 1, 0);
    reported[k] = 1;
    send_message(env, kMsgWarnings,
                 "Warning:Values of the variable %s lie outside the years 1 to 9999 (or, for a time, beyond "
                 "the hours that can be written) and are written as %s (the first in record %.0f).",
                 static_cast<const char *>(v->name), written_as, record);
}

uint32_t txt_date_text_length(Environment *env, const Variable *v, double value, std::string &scratch) {
    scratch.clear();
    append_date(env, scratch, v, value);
    return static_cast<uint32_t>(scratch.size());
}

const char *txt_delimited_line_end(const Environment *env) {
    return option_number(env, kOptLineEnd) == kLineEndUnix ? "\n" : "\r\n";
}

bool txt_writes_labels_columns(Environment *env) {
    const TransferState &t = env->transfer;
    return t.value_labels_present && option_flag(env, kOptSchemaWriteLabels) && t.output_format_id == kSchemaDelimitedId;
}

int32_t delim_open_output(Environment *env) {
    TransferState &t = env->transfer;
    t.text_io.names_written = false;
    // The delimiters, quotes, digits and line ends go out as single bytes beside the texts, each
    // converted on its own: in UTF-16 or UTF-32 that would make a file no reader can take (every
    // text with a byte order mark of its own between one-byte commas).
    if (const char *to = t.output_encoders[0].to_name;
        to != nullptr && ((t.output_encoders[0].flags & ENC_UTF16_TARGET) || ::strncasecmp(to, "utf-32", 6) == 0 ||
                          ::strncasecmp(to, "utf32", 5) == 0 || ::strncasecmp(to, "ucs-", 4) == 0 ||
                          ::strncasecmp(to, "ucs2", 4) == 0 || ::strncasecmp(to, "ucs4", 4) == 0 ||
                          ::strncasecmp(to, "utf16", 5) == 0)) {
        char text[kMessageBufferSize];
        std::snprintf(text, sizeof text,
                      "Error:\tDelimited text cannot be written in %s: its delimiters and digits are single bytes. "
                      "Name an encoding such as UTF-8 or windows-1252 with out-encoding.",
                      to);
        set_message(env, text);
        return -1;
    }
    // The layout file beside the data, when asked for, tells readers the separator, the quote
    // and the types of the columns.
    if (t.output_format_id == 18 && txt_write_schema(env, t.output_path, 18) != 0) {
        set_message(env, "Error:\tThe layout file beside the delimited output could not be written.");
        return -1;
    }
    return 0;
}

int32_t delim_close_output(Environment *env) {
    TransferState &t = env->transfer;
    // A dataset without records still gets its names line, so that its variables survive.
    if (t.output_file != nullptr && t.records_written == 0 && env->text_options.write_names &&
        writes_names_line(t.output_format_id) && !t.text_io.names_written &&
        (t.output_file->error_bits & kFileIncompleteOutput) == 0)
        txt_write_names_line(env);
    return 0;
}

}  // namespace kr
