// The Epi Info writer: the header and one descriptor per selected variable at open, then each
// record as its fields side by side in lines of 78 characters. Numbers are written as "%.12g"
// right-aligned, or as their shortest exact text where that fits the field and the 12-digit text
// does not; a number that fits neither leaves the field blank (the format has nowhere else to put
// it), and closing reports, per variable, how many did.
//
// Texts are in the output encoding, DOS code page 437 unless another is named, as Epi Info for
// DOS wrote them: a field's width then counts characters and bytes alike.
//
// Names, prompts and texts cannot hold line ends: a control character in them would start a new
// line of the file and move every later field, so it is written as a blank.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/output.h"
#include "core/utilities.h"
#include "formats/text/epi_info.h"
#include "formats/text/epi_layout.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr int32_t kLabelWidthMin = 12;
constexpr int32_t kNameMax = 10;
constexpr size_t kTextMax = 400;

struct EpiField {
    Variable *variable = nullptr;
    int32_t column = 0;
    int32_t width = 0;
    int64_t too_wide = 0;  // numbers left blank
    Variable date_view{};  // dates, times: the variable without its width, for the date text
};

struct EpiWriterState : ModuleState {
    std::vector<EpiField> fields;
    std::vector<char> record;
    std::string out;
    bool utf8_output = false;  // texts are cut between whole UTF-8 characters
};

EpiWriterState *state_of(Environment *env) { return state_as<EpiWriterState>(env->transfer.output_state); }

int32_t code_of(const Variable *v) {
    switch (v->type) {
        case kTypeByte:
        case kTypeInt: return 0;
        case kTypeLong: return 6;
        case kTypeFloat:
        case kTypeDouble: {
            const int d = v->decimals == kDecimalsNone ? 0 : v->decimals;
            return d > 0 ? 100 + std::min(d, 99) : 6;
        }
        case kTypeDate: return 2;
        case kTypeString:
        case kTypeTime:
        case kTypeDateTime: return 1;
        default: return -1;
    }
}

int32_t width_of(Environment *env, const Variable *v) {
    if (v->type == kTypeDate) return 10;
    if (v->type == kTypeTime || v->type == kTypeDateTime) return date_output_width(env, v->type);
    if (v->output_width > 0) return static_cast<int32_t>(std::min<uint32_t>(v->output_width, INT32_MAX));
    switch (v->type) {
        case kTypeFloat:
        case kTypeDouble: return 16;
        case kTypeByte: return 4;
        case kTypeInt: return 6;
        case kTypeLong: return 11;
        default: return std::max(v->print_width, 1);
    }
}

// A name or prompt on one line: control characters become blanks.
std::string one_line(const char *text, size_t n) {
    std::string s(text, n);
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return s;
}

void put_text(char *field, int32_t width, const char *text, size_t n) {
    const size_t k = std::min(n, static_cast<size_t>(width));
    for (size_t i = 0; i < k; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        field[i] = c < 32 ? ' ' : static_cast<char>(c);
    }
}

// A number's text for a field of `width` characters: twelve significant digits in the general
// form; when that is wider than the field, the shortest text that reads back as the same number
// (a 15-digit integer needs 15 characters, its 12-digit form 17). -1 when neither fits.
int32_t number_text(double value, int32_t width, char *text, size_t room) {
    auto r = std::to_chars(text, text + room, value, std::chars_format::general, 12);
    if (r.ec == std::errc() && r.ptr - text <= width) return static_cast<int32_t>(r.ptr - text);
    r = std::to_chars(text, text + room, value);
    if (r.ec == std::errc() && r.ptr - text <= width) return static_cast<int32_t>(r.ptr - text);
    return -1;
}

bool write_out(FileObject *f, const std::string &text) {
    fobj_write(f, text.data(), static_cast<int32_t>(text.size()));
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

}  // namespace

int32_t epi_open_output(Environment *env) {
    TransferState &t = env->transfer;
    if (make_output_names_for_writer(env, kNameMax, "VA-Z", "0-9A-Z", "0-9A-Z", 1) != 0) return -1;
    EpiWriterState &s = make_state<EpiWriterState>(t.output_state);

    // The prompts go out in the records' code page: the reader takes them in it too.
    Encoder &encoder = t.output_encoders[0];
    const bool convert_labels = !enc_output_is_utf8(encoder);
    int32_t label_width = kLabelWidthMin;
    int64_t column = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (convert_labels && v->label != nullptr && v->label_length > 0) {
            char *converted = nullptr;
            int kind = 0;
            const int32_t n = enc_transcode(env, &encoder, reinterpret_cast<const unsigned char *>(v->label),
                                            static_cast<int32_t>(strnlen(v->label, v->label_length)), &converted, 0, 1,
                                            0, 0, 1, 0, &kind, "Error encoding output variable label, ", -1, -1,
                                            &t.encoding_error_counts[kCountOutputVarLabels]);
            if (converted != nullptr && n >= 0) {
                converted[n] = '\0';
                v->label = converted;
                v->label_length = static_cast<uint32_t>(n);
            }
        }
        const int32_t code = code_of(v);
        if (code < 0) raise_fatal_error(env, "Unsupported type", nullptr);
        EpiField f;
        f.variable = v;
        f.width = width_of(env, v);
        if (f.width > epi::kDescriptorNumberMax) {
            send_message(env, kMsgWarnings,
                         "Warning:The variable %s is %d characters wide; Epi Info fields hold at most %d, so its "
                         "texts are cut.",
                         static_cast<const char *>(v->name), f.width, epi::kDescriptorNumberMax);
            f.width = epi::kDescriptorNumberMax;
        }
        f.column = static_cast<int32_t>(column);
        column += f.width;
        if (v->type >= kTypeDate) {
            f.date_view = *v;
            f.date_view.output_width = 0;
            f.date_view.print_width = 0;
        }
        const int32_t label = static_cast<int32_t>(v->label != nullptr ? v->label_length : v->name_length);
        label_width = std::max(label_width, label);
        s.fields.push_back(f);
    }
    if (s.fields.size() > static_cast<size_t>(epi::kDescriptorNumberMax)) {
        set_message(env, "Error:\tAn Epi Info file holds at most 9999 fields.");
        return -1;
    }
    label_width = std::min(label_width, epi::kDescriptorNumberMax);

    std::string &out = s.out;
    char line[96];
    out.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%d 1\r\n", static_cast<int>(s.fields.size()))));
    int number = 0;
    for (const EpiField &f : s.fields) {
        const Variable *v = f.variable;
        ++number;
        const std::string name = one_line(v->name, v->name_length);
        const std::string label = v->label != nullptr ? one_line(v->label, v->label_length) : name;
        const int n = std::snprintf(line, sizeof line, "%c%-11s%4d%4d%4d%4d%4d%4d%4d%4d ", ' ', name.c_str(), 1, number,
                                    14, label_width, number, code_of(v), f.width, 15);
        out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
        out.append(label);
        out.append("\r\n");
    }
    s.record.assign(static_cast<size_t>(column), ' ');
    s.utf8_output = enc_output_is_utf8(t.output_encoders[0]);
    const bool ok = write_out(t.output_file, out);
    out.clear();
    if (!ok) {
        set_message(env, "Error:\tThe header of the Epi Info file could not be written.");
        return -1;
    }
    return 0;
}

int32_t epi_write_lines(Environment *env) {
    EpiWriterState *s = state_of(env);
    FileObject *f = env->transfer.output_file;
    if (s == nullptr || f == nullptr) return -1;
    std::string &out = s->out;
    out.clear();
    const size_t total = s->record.size();
    for (size_t at = 0; at < total; at += epi::kLineChars) {
        out.append(s->record.data() + at, std::min<size_t>(epi::kLineChars, total - at));
        out.append("!\r\n");
    }
    return write_out(f, out) ? 0 : -1;
}

int32_t epi_write_record(Environment *env) {
    EpiWriterState *s = state_of(env);
    if (s == nullptr) return -1;
    std::fill(s->record.begin(), s->record.end(), ' ');
    const unsigned char *buffer = env->transfer.record_buffer;
    for (EpiField &f : s->fields) {
        const Variable *v = f.variable;
        if (v->missing_now != 0) continue;
        char *field = s->record.data() + f.column;
        const unsigned char *slot = buffer + v->offset;
        if (v->type == kTypeString) {
            const char *text = reinterpret_cast<const char *>(slot);
            const auto length = static_cast<int32_t>(strnlen(text, v->storage_width));
            put_text(field, f.width, text, static_cast<size_t>(utf8_cut_length(text, length, f.width, s->utf8_output)));
            continue;
        }
        double value;
        std::memcpy(&value, slot, sizeof value);
        char text[kTextMax];
        if (v->type >= kTypeDate) {
            const int n = date_value_to_text_fmt(env, &f.date_view, value, text, sizeof text,
                                                 v->type == kTypeDate ? "%m/%d/%Y" : nullptr);
            if (n > 0) put_text(field, f.width, text, static_cast<size_t>(n));
            continue;
        }
        if (!std::isfinite(value)) continue;
        const int32_t n = number_text(value, f.width, text, sizeof text);
        if (n < 0) {
            ++f.too_wide;
            continue;
        }
        std::memcpy(field + (f.width - n), text, static_cast<size_t>(n));
    }
    return epi_write_lines(env);
}

int32_t epi_close_output(Environment *env) {
    EpiWriterState *s = state_of(env);
    if (s == nullptr) return 0;
    for (const EpiField &f : s->fields) {
        if (f.too_wide == 0) continue;
        send_message(env, kMsgWarnings,
                     "Warning:%lld values of the variable %s need more than its %d characters and are left blank "
                     "in the Epi Info file.",
                     static_cast<long long>(f.too_wide), static_cast<const char *>(f.variable->name), f.width);
    }
    return 0;
}

}  // namespace kr
