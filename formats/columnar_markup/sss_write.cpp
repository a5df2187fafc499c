// Triple-S surveys written (see sss_write.h).
//
// The whole metadata document is written when the output opens: a `variable` per selected
// variable with its name, label, position and codes. Id 57 numbers the fields of the
// comma-separated data (`start` is the field number); id 89 gives each variable its columns, and
// the shared fixed-width record writer fills them. The data file, survey.asc beside the document,
// goes with the document when a failed transfer deletes the output.
#include "formats/columnar_markup/sss_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/output.h"
#include "core/transcode_dictionary.h"
#include "formats/sheets_db/fixed_record.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {
namespace {

// Lays down two files side by side: the XML document, built as one string and written when the
// output opens, and the data file, which then receives one record per call. Opening creates the
// context that owns the data file, runs through the selected variables to fix names, positions and
// widths, and installs one of two record writers. Those writers must walk the variables in the
// same order, since the document already states where each value lies. Errors found while opening
// travel as a thrown Failure and become a reported code; the record writers report theirs directly
// and return -2. Closing restores the borrowed date patterns and closes the data file.
constexpr int32_t kCsvId = 57;
constexpr int32_t kFixedId = 89;
constexpr int32_t kErrNoValueLabels = 3;
constexpr int32_t kErrContextExists = 103;
constexpr int32_t kErrNoContext = 112;
constexpr int32_t kErrNames = 114;
constexpr int32_t kErrNoFixedWidth = 115;
constexpr int32_t kErrFieldTooLong = 117;  // id 89: a number longer than its field
constexpr int kDataFileBuffer = 8192;
constexpr const char *kDtdAddress = "http://www.triple-s.org/dtd/sss-2.0.dtd";

// Lives in the transfer's output state from open onwards and owns the data file. While
// patterns_replaced is set the environment points into this object, so the object must not move or
// go away before restore_patterns has run.
struct SssWriterContext : ModuleState {
    Environment *env = nullptr;
    std::string survey_name;
    std::string data_path;
    FileObject *data_file = nullptr;
    std::string line;  // one comma-separated record
    // Id 89: the caller's output date and time patterns, put back at close.
    bool patterns_replaced = false;
    // The environment's own pointers, kept as they were and not copied, so restoring is a plain
    // assignment.
    char *saved_patterns[2] = {};
    // Member arrays rather than locals, because the environment keeps pointing at them for each
    // record after open_output has returned.
    char date_pattern[16] = "%Y%0m%0d";
    char time_pattern[16] = "%0H%0M%0S";
    bool durations_warned = false;  // a time beyond a day or below zero was left empty

    // Safe to call twice: the flag makes the second call a no-op. Both the close step and the
    // destructor call it, so a run that ends without a close still gets its patterns back.
    void restore_patterns() {
        if (!patterns_replaced) return;
        env->date_patterns[kOutputPatternSlot] = saved_patterns[0];
        env->date_patterns[kOutputPatternSlot + 1] = saved_patterns[1];
        patterns_replaced = false;
    }
    // Covers a transfer that was never closed. The close step sets data_file to null, which keeps
    // the file from being closed a second time here.
    ~SssWriterContext() override {
        restore_patterns();
        if (data_file != nullptr) fobj_close(data_file);
    }
};

// Carries an error code out of open_output and its helpers. The one catch for it is in
// sss_open_output, so fail() must not be called from the record writers or the close step.
struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

// Null while no output is open; each entry point tests for that before using the context.
SssWriterContext *context_of(Environment *env) { return state_as<SssWriterContext>(env->transfer.output_state); }

// The document's type word, or null for a type with no counterpart, which makes the open step
// fail. A date-time goes out as "character", which is why it also gets a size element like a
// string.
const char *type_word(int type) {
    switch (type) {
        case kTypeString: return "character";
        case kTypeByte:
        case kTypeInt:
        case kTypeLong: return "single";
        case kTypeFloat:
        case kTypeDouble: return "quantity";
        case kTypeDate: return "date";
        case kTypeTime: return "time";
        case kTypeDateTime: return "character";
        default: return nullptr;
    }
}

// Relies on the numeric type constants lying in one unbroken run from byte to double, with
// strings, dates and times outside it.
bool is_numeric(int type) { return type >= kTypeByte && type <= kTypeDouble; }

const unsigned char *slot_of(Environment *env, const Variable *v) { return env->transfer.record_buffer + v->offset; }
// Numbers, dates and times are all read as a double, whatever the declared type. The memcpy makes
// the read valid at an offset that is not aligned for a double. Not for string slots.
double number_of(Environment *env, const Variable *v) {
    double value = 0;
    std::memcpy(&value, slot_of(env, v), sizeof value);
    return value;
}

void append_int(std::string &out, int64_t n) { out += std::to_string(n); }

// Today as "%d-%B-%Y" with English month names, and the time as "%H:%M:%S".
void append_now(std::string &out) {
    static constexpr const char *kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    DateParts p{};
    date_now_parts(&p);
    char text[64];
    std::snprintf(text, sizeof text, "<date>%02d-%s-%04d</date>\n<time>%02d:%02d:%02d</time>\n", p.day,
                  kMonths[std::clamp(p.month, 0, 11)], p.year, p.hour, p.minute, p.second);
    out += text;
}

// The length of the UTF-8 sequence starting at s (at most n bytes), or 0 when it is not valid.
size_t utf8_sequence(const unsigned char *s, size_t n, uint32_t *cp) {
    const unsigned char c = s[0];
    // The lead byte's high bits give the length: 0xE2 is 1110 0010, so three bytes. A continuation
    // byte in first place, such as 0x82, matches no case and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    // Keeps the payload bits of the lead byte; each following byte adds six. E2 82 AC: 0x2, then
    // 0x82, then 0x20AC, the euro sign.
    uint32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Smallest code point allowed per length, indexed by len, so overlong forms are refused: C0 80
    // decodes to 0, below the 0x80 a two-byte sequence must reach. Surrogates and values above
    // 0x10FFFF are refused too.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// A text cut to at most n bytes, at a whole UTF-8 character.
size_t whole_character_cut(const char *s, size_t n) {
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // s[n] is the first byte dropped, so it must be readable. If it continues a character, the cut
    // moves back to that character's lead byte and the whole character goes.
    return n;
}

// A short write counts as a failure, not just an error return.
void write_text(Environment *env, FileObject *f, const std::string &text) {
    if (fobj_write(f, text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        raise_fatal_error(env, "The Triple-S metadata could not be written to %s", env->transfer.output_path);
}

// The caller checks that labels exist and that the type is numeric. Only the entries of v->labels
// are written here.
void write_values(const Variable *v, std::string &out) {
    if (v->labels == nullptr) fail(kErrNoValueLabels);
    out += "<values>\n";
    char number[64];
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &l = v->labels[i];
        // An entry without label text is left out, code included.
        if (l.label == nullptr || l.label_length <= 0) continue;
        out += "<value code=\"";
        // The stored text of the code is preferred; the number is formatted only when there is
        // none.
        if (l.value_length > 0) {
            XmlEscape(l.value_text, static_cast<size_t>(l.value_length), out);
        } else {
            const int n = format_double(number, l.value);
            out.append(number, static_cast<size_t>(std::max(n, 0)));
        }
        out += "\">";
        const std::string_view label(l.label, static_cast<size_t>(l.label_length));
        // A label of nothing but spaces becomes "_", so the element still has visible content:
        // code 3 with a label of two spaces gives a value element holding "_".
        if (label.find_first_not_of(' ') == std::string_view::npos) out += "_";
        else XmlEscape(label.data(), label.size(), out);
        out += "</value>\n";
    }
    out += "</values>\n";
}

void open_output(Environment *env, SssWriterContext &c) {
    TransferState &t = env->transfer;
    const bool fixed = t.output_format_id == kFixedId;
    const std::string path(t.output_path);
    const size_t slash = path.find_last_of('/');
    // The directory keeps its slash, so joining needs no separator: "/a/my.data.xml" gives "/a/",
    // "my.data" and ".xml", hence data file "/a/my.data.asc". Without a slash the directory is
    // empty and the data path stays relative.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = path.substr(dir.size());
    const size_t dot = base.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    if (dot != std::string::npos) base.resize(dot);
    c.survey_name = base.substr(0, 256);
    c.data_path = dir + base + ".asc";
    // The data file would overwrite the document.
    if (strcasecmp(extension.c_str(), ".asc") == 0) raise_fatal_error(env, "Cannot open data file: %s", c.data_path.c_str());
    if (fixed) {
        // Saved before being replaced, and the flag is set only after both steps, so a restore
        // never puts back unsaved pointers.
        c.saved_patterns[0] = env->date_patterns[kOutputPatternSlot];
        c.saved_patterns[1] = env->date_patterns[kOutputPatternSlot + 1];
        env->date_patterns[kOutputPatternSlot] = c.date_pattern;
        env->date_patterns[kOutputPatternSlot + 1] = c.time_pattern;
        c.patterns_replaced = true;
        t.fixed_output.record_length = 0;
    }
    c.data_file = fobj_open(env, c.data_path.c_str(), "wb", kDataFileBuffer);
    if (c.data_file == nullptr) raise_fatal_error(env, "Cannot open data file: %s", c.data_path.c_str());
    // Registered only once the file is open, which ties its deletion to that of the document.
    register_side_file(env, c.data_path.c_str());

    std::string out;
    // The XML declaration has to be the very first thing in the document. The DOCTYPE after it
    // sits inside an XML comment, so a parser sees no document type; the text between the comment
    // marks must therefore not contain a double hyphen.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!--DOCTYPE sss PUBLIC \"-//triple-s//DTD Survey Interchange v2.0//EN\" \"";
    out += kDtdAddress;
    out += "\"-->\n<sss version=\"2.0\">\n";
    append_now(out);
    out += "<origin>Korrapin Triple-S v2.0</origin>\n<survey>\n";
    if (!c.survey_name.empty()) {
        out += "<name>";
        XmlEscape(c.survey_name.data(), c.survey_name.size(), out);
        out += "</name>\n";
    }
    out += fixed ? "<record ident=\"A\" format=\"fixed\">\n" : "<record ident=\"A\" format=\"csv\">\n";

    // Must come before the loop, which takes each name element from v->name. On failure nothing of
    // the document has been written yet, as the text is still in memory, but the data file already
    // exists.
    if (make_output_field_names(env, 64, kNameCaseOption, nullptr, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.", "0-9", 0,
                                kNamesModeLegalize, 0) != 0)
        fail(kErrNames);

    uint64_t length = 0;
    int32_t k = 0;
    bool warned_strings = false;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // Unselected variables take no number, no columns and no field; both record writers skip
        // them in the same way.
        if (!v->selected) continue;
        const char *word = type_word(v->type);
        if (word == nullptr) fail(kErrNoFixedWidth);
        ++k;
        out += "<variable ident=\"";
        append_int(out, k);
        out += "\" type=\"";
        out += word;
        out += "\">\n<name>";
        XmlEscape(v->name, strnlen(v->name, kVarNameMax), out);
        out += "</name>\n";
        // The DTD requires a label: a variable without one gets an empty label.
        out += "<label>";
        if (v->label != nullptr && v->label_length > 0) XmlEscape(v->label, v->label_length, out);
        out += "</label>\n";
        // 19 is the length of month/day/year and time as the comma-separated writer prints them:
        // "03/07/2024 14:05:09" is 10 + 1 + 8 characters.
        if (v->type == kTypeDateTime) {
            v->print_width = 19;
            v->output_width = 19;
        }
        if (fixed) {
            uint32_t w = 0;
            // The date and time widths match the patterns installed above: "20240307" takes 8
            // columns, "140509" takes 6. Other types keep a width already set, and otherwise take
            // the print width, at least 1.
            switch (v->type) {
                case kTypeDate: w = 8; break;
                case kTypeTime: w = 6; break;
                case kTypeDateTime: w = 19; break;
                default:
                    if (v->output_width == 0) v->output_width = static_cast<uint32_t>(std::max(v->print_width, 1));
                    w = v->output_width;
                    break;
            }
            v->output_width = w;
            // Offsets in the record count from 0, columns in the document from 1 with both ends
            // included. A date followed by a number of width 5 gets offsets 0 and 8, columns 1 to
            // 8 and 9 to 13, and the record length becomes 13.
            v->output_position = static_cast<uint32_t>(length);
            // The sum is made in 64 bits, so it cannot wrap before the test; past it, offset and
            // length fit their 32-bit fields.
            if (length + w > UINT32_MAX - 8) fail(kErrNoFixedWidth);
            out += "<position start=\"";
            append_int(out, static_cast<int64_t>(length + 1));
            out += "\" finish=\"";
            append_int(out, static_cast<int64_t>(length + w));
            out += "\" />\n";
            length += w;
        } else {
            out += "<position start=\"";
            append_int(out, k);
            out += "\" />\n";
        }
        if (v->type == kTypeString || v->type == kTypeDateTime) {
            out += "<size>";
            // Fixed data: the field's width, which a reader takes as the field.
            append_int(out, v->type == kTypeDateTime ? 19
                            : fixed                  ? static_cast<int64_t>(v->output_width)
                                                     : std::max(v->print_width, 1));
            out += "</size>\n";
        }
        if (t.value_labels_present && v->label_count + v->missing_label_count > 0) {
            if (is_numeric(v->type)) {
                // Integer and floating types alike get their labels. For strings a single warning
                // is sent, naming the first such variable; labels on dates and times are passed
                // over silently.
                write_values(v, out);
            } else if (v->type == kTypeString && !warned_strings) {
                warned_strings = true;
                send_message(env, kMsgWarnings, "%s%s\"%s\"%s.", "Warning:",
                             "Value labels assigned to the output character variable", v->name,
                             " were excluded from transfer because this type of value labels is not supported by Triple-S");
            }
        }
        out += "</variable>\n";
    }
    if (fixed) {
        // The length is known only after the last variable, so the record is reserved here, before
        // any record can be written.
        t.fixed_output.record_length = static_cast<uint32_t>(length);
        fixed_reserve_record(env);
    }
    out += "</record>\n</survey>\n</sss>\n";
    write_text(env, t.output_file, out);
}

void data_error(Environment *env, int32_t code) { report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0); }

}  // namespace

// Turns arbitrary bytes into text that XML 1.0 accepts. A byte that starts no valid sequence
// becomes U+FFFD and scanning resumes at the next byte, so one bad byte does not swallow good text
// after it. A valid character that XML forbids, such as 0x0B, is replaced whole.
void XmlEscape(const char *text, size_t length, std::string &out) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        const size_t n = utf8_sequence(s + i, length - i, &cp);
        if (n == 0 || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
            out += "\xEF\xBF\xBD";
            i += n == 0 ? 1 : n;
            continue;
        }
        switch (cp) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            // Both quote marks are escaped, so the result can stand in an attribute, as value
            // codes do, as well as in element text.
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out.append(text + i, n); break;
        }
        i += n;
    }
}

int32_t sss_open_output(Environment *env) {
    TransferState &t = env->transfer;
    // One output at a time: an existing context is refused and left untouched.
    if (context_of(env) != nullptr) {
        report_module_error(env, kModuleErrorOutput, kErrContextExists, kModuleErrorDictionary, 0);
        return -1;
    }
    auto &c = make_state<SssWriterContext>(t.output_state);
    // Set before open_output, since restoring the patterns goes through this pointer.
    c.env = env;
    try {
        open_output(env, c);
    } catch (const Failure &f) {
        // The context stays in the output state after a failure, so its destructor or a close
        // still restores the patterns and closes the data file.
        report_module_error(env, kModuleErrorOutput, f.code, kModuleErrorDictionary, 0);
        return -1;
    }
    t.write_record = t.output_format_id == kCsvId ? sss_write_record : sss_write_fixed_record;
    return 0;
}

namespace {

// A Triple-S time is a time of day (hhmmss): a duration beyond it is written as missing, with one
// warning.
void warn_durations(Environment *env, SssWriterContext &c, const Variable *v) {
    // One flag serves the whole output, so the message names the first variable met and later ones
    // are not mentioned.
    if (c.durations_warned) return;
    c.durations_warned = true;
    send_message(env, kMsgWarnings,
                 "%sThe time variable %s holds durations of a day or more or negative ones; a Triple-S time cannot "
                 "hold them and they are written as missing values.",
                 "Warning:", static_cast<const char *>(v->name));
}

}  // namespace

// One line per record, fields in variable order. Number 12, text a "b", a missing number and a
// date give: 12,"a ""b""",,20240307. A missing string is an empty pair of quotes, any other
// missing value nothing at all; the comma comes first either way, so field numbers stay in step
// with the document.
int32_t sss_write_record(Environment *env) {
    TransferState &t = env->transfer;
    SssWriterContext *c = context_of(env);
    if (c == nullptr || c->data_file == nullptr) {
        data_error(env, kErrNoContext);
        return -2;
    }
    std::string &line = c->line;
    line.clear();
    char text[128];
    bool first = true;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!first) line += ',';
        first = false;
        if (v->type == kTypeString) {
            line += '"';
            if (v->missing_now == 0) {
                const char *s = reinterpret_cast<const char *>(slot_of(env, v));
                // A string that fills its slot has no terminator, so the width bounds the search.
                const size_t n = strnlen(s, v->storage_width);
                for (size_t i = 0; i < n; ++i) {
                    if (s[i] == '"') line += '"';
                    line += s[i];
                }
            }
            line += '"';
            continue;
        }
        if (v->missing_now != 0) continue;
        const double value = number_of(env, v);
        if (v->type >= kTypeByte && v->type <= kTypeLong) {
            // Integer kinds: the value truncated toward zero, whatever its size.
            const int n = format_double(text, std::trunc(value));
            line.append(text, static_cast<size_t>(std::max(n, 0)));
        } else if (v->type == kTypeFloat || v->type == kTypeDouble) {
            const int n = format_double(text, value);
            line.append(text, static_cast<size_t>(std::max(n, 0)));
        } else if (v->type == kTypeTime && !(value >= 0 && value < 1)) {
            warn_durations(env, *c, v);
        } else {
            const char *pattern = v->type == kTypeDate ? "%Y%0m%0d" : v->type == kTypeTime ? "%0H%0M%0S"
                                                                                            : "%0m/%0d/%Y %0H:%0M:%0S";
            const int kind = v->type == kTypeDate ? kDateKindDate : v->type == kTypeTime ? kDateKindTime : kDateKindDateTime;
            const int n = date_format(&value, pattern, nullptr, kind, text, sizeof text);
            if (n > 0) line.append(text, static_cast<size_t>(std::min<int>(n, sizeof text - 1)));
        }
    }
    line += "\r\n";
    if (fobj_write(c->data_file, line.data(), static_cast<int32_t>(line.size())) != static_cast<int32_t>(line.size())) {
        set_message(env, "The Triple-S data file could not be written.");
        data_error(env, 100);
        return -2;
    }
    return 0;
}

// Prepares the values in place, then hands the record to the shared writer. The loop comes first
// so that an overlong number is refused before that writer is called. It changes the record buffer
// and missing_now, so neither holds the original values afterwards.
int32_t sss_write_fixed_record(Environment *env) {
    TransferState &t = env->transfer;
    SssWriterContext *c = context_of(env);
    if (c == nullptr || c->data_file == nullptr) {
        data_error(env, kErrNoContext);
        return -2;
    }
    // A number longer than its field fails the record (the shared writer would leave it blank,
    // which reads back as missing); a string longer than its field is cut at a whole character.
    char text[64];
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->missing_now != 0) continue;
        if (v->type == kTypeTime) {
            const double value = number_of(env, v);
            if (!(value >= 0 && value < 1)) {
                warn_durations(env, *c, v);
                v->missing_now = kMissingSystem;  // the record's own state: the field stays blank
            }
        } else if (is_numeric(v->type)) {
            const int n = format_double(text, number_of(env, v));
            // A number formatted to 7 characters in a field of 5 stops the record here; shorter
            // text passes.
            if (n > 0 && static_cast<uint32_t>(n) > v->output_width) {
                data_error(env, kErrFieldTooLong);
                return -2;
            }
        } else if (v->type == kTypeString) {
            char *s = reinterpret_cast<char *>(t.record_buffer + v->offset);
            const size_t n = strnlen(s, v->storage_width);
            // Width 4 and the bytes a b c C3 A9: byte 4 continues a character, so the cut moves
            // back to 3 and "abc" remains. The terminator lands inside the slot because the cut is
            // at most output_width, which is below storage_width.
            if (n > v->output_width && v->output_width < v->storage_width) s[whole_character_cut(s, v->output_width)] = '\0';
        }
    }
    // The transfer's output file is the XML document, so the data file takes its place for this
    // one call. It is put back before the result is examined, which covers the failing path as
    // well.
    FileObject *document = t.output_file;
    t.output_file = c->data_file;
    const int32_t r = fixed_write_record(env);
    t.output_file = document;
    if (r != 0) {
        data_error(env, 100);
        return -2;
    }
    return 0;
}

// Does not remove the context. A second call finds the patterns restored and data_file null, and
// returns 0; a record written after closing is refused for the same reason.
int32_t sss_close_output(Environment *env) {
    SssWriterContext *c = context_of(env);
    if (c == nullptr) return kErrNoContext;
    c->restore_patterns();
    int32_t r = 0;
    if (c->data_file != nullptr) {
        // A failed close is reported as -1, since buffered data may only reach the disk at this
        // point.
        if (fobj_close(c->data_file) != 0) r = -1;
        c->data_file = nullptr;
    }
    env->transfer.fixed_output.record.clear();
    return r;
}

}  // namespace kr
