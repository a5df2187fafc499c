// Extension records (record type 7) of the SPSS system file writer: long names (13), very long
// strings (14), display parameters (11), custom attributes (17, 18) and the value labels of long
// strings (21).
//
// Each record is a head of four i32 (7, subtype, element size, element count) and its elements.
// The text records have element size 1, so their count is the byte length of the text; the text is
// assembled in memory first, which gives the count before anything is written and needs no seek
// on the output (which may be a stream).
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "formats/spss_stata/sav_write_internal.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

using namespace sav;

namespace {

constexpr int32_t kErrExtensionWrite = 95;
constexpr int32_t kErrAttributesWrite = 101;
constexpr int32_t kErrVarAttributesWrite = 103;

bool output_failed(Environment *env) {
    const FileObject *f = env->transfer.output_file;
    return f == nullptr || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0;
}

void write_text_record(Environment *env, int32_t subtype, const std::string &text) {
    sav_put_i32(env, kRecExtension);
    sav_put_i32(env, subtype);
    sav_put_i32(env, 1);
    sav_put_i32(env, static_cast<int32_t>(text.size()));
    sav_put_bytes(env, text.data(), text.size());
}

void append_i32(std::string &out, int32_t value, int32_t swap) {
    unsigned char bytes[4];
    put_u32(static_cast<uint32_t>(value), bytes, swap);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

// The entries of the long-name list, in order: one length byte and the name.
struct LongNameCursor {
    const std::string &list;
    size_t at = 0;
    bool next(std::string_view *name) {
        if (at >= list.size()) return false;
        const size_t n = static_cast<unsigned char>(list[at]);
        const size_t begin = std::min(at + 1, list.size());
        *name = std::string_view(list).substr(begin, n);
        at = begin + n;
        return true;
    }
};

std::string_view var_name(const Variable *v) { return std::string_view(v->name, strnlen(v->name, v->name_length)); }

// Attribute texts are written as name('value'\n): a line end in a value, or a name that holds one
// of the record's own marks, would change what the record says.
bool attribute_fits(const LabelNode *a) {
    if (a->label == nullptr || a->label_length <= 0) return false;
    const std::string_view name(a->label, static_cast<size_t>(a->label_length));
    if (name.find_first_of("()'/:\n\r\t ") != std::string_view::npos) return false;
    if (a->value_text == nullptr) return true;
    const std::string_view text(a->value_text, static_cast<size_t>(a->value_length));
    return text.find('\n') == std::string_view::npos;
}

std::string_view attribute_name(const LabelNode *a) { return {a->label, static_cast<size_t>(a->label_length)}; }
std::string_view attribute_text(const LabelNode *a) {
    if (a->value_text == nullptr) return {};
    return {a->value_text, static_cast<size_t>(a->value_length)};
}

}  // namespace

bool sav_has_long_string_labels(Environment *env) {
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected && v->type == kTypeString && sav_string_width(v) > 8 && v->label_count > 0 && v->labels != nullptr)
            return true;
    return false;
}

// Subtypes 17 and 18. Subtype 17 holds the attributes of the whole file (SPSS's DATAFILE
// ATTRIBUTE) and, when variables have custom attributes, the columns of SPSS's variable view, which
// list them ("@name"); subtype 18 gives each variable its attributes and its role.
int32_t sav_write_attributes(Environment *env, const std::string &long_names) {
    TransferState &t = env->transfer;
    bool any = false;
    for (const Variable *v = t.variables; v != nullptr && !any; v = v->next)
        any = v->selected && v->extended_attributes != nullptr;

    std::string file_attributes;
    for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next) {
        const std::string name(a->label != nullptr ? attribute_name(a) : std::string_view());
        // "$" names are the program's own: a reader would not take them as the user's.
        if (!attribute_fits(a) || name[0] == '$') {
            send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "The data file attribute (", name.c_str(),
                         ") was not written: its name or value cannot be stored in an SPSS data file attribute.");
            continue;
        }
        send_message(env, kMsgInfo, "%sStoring extended attribute (%s) as data file attribute", "Info:\t",
                     name.c_str());
        file_attributes.append(name).append("('").append(attribute_text(a)).append("'\n)");
    }
    if (!any) {
        if (file_attributes.empty()) return 0;
        write_text_record(env, kExtFileAttributes, file_attributes);
        return output_failed(env) ? kErrAttributesWrite : 0;
    }

    std::string view =
        "$VariableView2('name'\n'type'\n'width'\n'decimals'\n'label'\n'values'\n'missing'\n'columns'\n'alignment'\n"
        "'measure'\n'role'\n";
    std::string per_variable;
    std::unordered_set<std::string> seen;
    // Variables are named by their long names: readers apply subtype 13 first and look the
    // attributes up under the names it gave.
    LongNameCursor cursor{long_names};
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::string_view long_name;
        per_variable.append(cursor.next(&long_name) ? long_name : var_name(v));
        per_variable.push_back(':');
        for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next) {
            if (!attribute_fits(a)) {
                const std::string name(a->label != nullptr ? attribute_name(a) : std::string_view());
                send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:", "The extended attribute (", name.c_str(),
                             ") of the variable [", v->name,
                             "] was not written: its name or value cannot be stored in an SPSS custom attribute.");
                continue;
            }
            const std::string name(attribute_name(a));
            if (seen.insert(name).second) {
                view.append("'@").append(name).append("'\n");
            }
            send_message(env, kMsgInfo, "%sStoring extended attribute (%s) for variable [%s] as custom attribute",
                         "Info:\t", name.c_str(), v->name);
            per_variable.append(name).append("('").append(attribute_text(a)).append("'\n)");
        }
        per_variable.append("$@Role('0'\n)/");
    }
    view.push_back(')');
    view.append(file_attributes);
    write_text_record(env, kExtFileAttributes, view);
    if (output_failed(env)) return kErrAttributesWrite;
    write_text_record(env, kExtVariableAttributes, per_variable);
    if (output_failed(env)) return kErrVarAttributesWrite;
    return 0;
}

// Subtype 13: "SHORT=Long name" per selected variable, a tab after every entry whose variable is
// not the last of the dictionary.
int32_t sav_write_long_names(Environment *env, const std::string &long_names) {
    std::string text;
    LongNameCursor cursor{long_names};
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::string_view name;
        if (!cursor.next(&name)) break;
        text.append(var_name(v)).push_back('=');
        text.append(name);
        if (v->next != nullptr) text.push_back('\t');
    }
    write_text_record(env, kExtLongNames, text);
    return output_failed(env) ? kErrExtensionWrite : 0;
}

// Subtype 11: measure, display width and alignment per named variable record (every segment of a
// very long string counts). What the input stated goes out again; otherwise, as SPSS and PSPP
// give new variables, strings are nominal and left-aligned, numbers scale and right-aligned (a
// measure of 0 reads as unknown in both).
int32_t sav_write_display(Environment *env) {
    const SavWriterState *s = sav_writer_state(env);
    sav_put_i32(env, kRecExtension);
    sav_put_i32(env, kExtDisplay);
    sav_put_i32(env, 4);
    sav_put_i32(env, 3 * s->named_records);
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        int32_t width = 8;
        int32_t alignment = 1;
        int32_t records = 1;
        if (v->type == kTypeString) {
            const auto w = static_cast<int32_t>(sav_string_width(v));
            const auto l = static_cast<int32_t>(strnlen(v->name, v->name_length));
            width = w <= 32 && l <= 32 ? std::max(w, l) : w > 32 ? 32 : w;
            alignment = 0;
            if (v->segments != nullptr) {
                records = 0;
                for (const Variable *seg = v->segments; seg != nullptr; seg = seg->next_segment) ++records;
            }
        } else if (v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime) {
            width = 20;
        }
        int32_t measure = v->type == kTypeString ? kMeasureNominal : kMeasureScale;
        if (v->measure != kMeasureNone) measure = v->measure;
        if (v->display_columns != 0) width = v->display_columns;
        if (v->alignment != kAlignedNone) alignment = v->alignment - kAlignedLeft;
        for (int32_t i = 0; i < records; ++i) {
            sav_put_i32(env, measure);
            sav_put_i32(env, width);
            sav_put_i32(env, alignment);
        }
    }
    return 0;
}

// Subtype 21: the value labels of strings wider than 8 bytes, by long name. Values are written
// at the variable's width: shorter ones padded with blanks, longer ones cut at a character
// boundary (and padded back to the width).
int32_t sav_write_long_string_labels(Environment *env, const std::string &long_names) {
    const SavWriterState *s = sav_writer_state(env);
    const int32_t swap = s->swap;
    std::string body;
    LongNameCursor cursor{long_names};
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::string_view name;
        if (!cursor.next(&name)) break;
        const uint32_t width = sav_string_width(v);
        if (v->type != kTypeString || width <= 8 || v->label_count == 0 || v->labels == nullptr) continue;
        append_i32(body, static_cast<int32_t>(name.size()), swap);
        body.append(name);
        append_i32(body, static_cast<int32_t>(width), swap);
        append_i32(body, v->label_count, swap);
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &label = v->labels[i];
            std::string value;
            if (label.value_text != nullptr) value.assign(label.value_text, static_cast<size_t>(std::max(label.value_length, 0)));
            if (value.size() > width) {
                send_message(env, kMsgWarnings, "%s%s[%s]%s%d%s", "Warning:",
                             "The length of value of the value label, assigned to the variable ", v->name,
                             "will be truncated because it exceedes the width of the column (", static_cast<int>(width),
                             ") bytes.");
                value.resize(static_cast<size_t>(std::max(utf8_fit_bytes(value.c_str(), static_cast<int32_t>(width)), 0)));
            }
            value.resize(width, ' ');
            append_i32(body, static_cast<int32_t>(width), swap);
            body.append(value);
            const int32_t n = label.label != nullptr ? std::max(label.label_length, 0) : 0;
            append_i32(body, n, swap);
            body.append(label.label != nullptr ? label.label : "", static_cast<size_t>(n));
        }
    }
    write_text_record(env, kExtLongStringLabels, body);
    return 0;
}

// Subtype 22: the missing values of strings wider than 8 bytes, by long name. Each value is its
// slot's 8 bytes of text, blank-padded, all behind one length, as SPSS writes them (PSPP puts a
// length before every value; with one value, as most strings have, the two agree).
void sav_write_long_string_missing(Environment *env, const std::string &long_names) {
    const int32_t swap = sav_writer_state(env)->swap;
    std::string body;
    LongNameCursor cursor{long_names};
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::string_view name;
        if (!cursor.next(&name)) break;
        if (v->type != kTypeString || sav_string_width(v) <= 8) continue;
        std::string values;
        int count = 0;
        for (int i = 0; i < kMissingSlots; ++i) {
            if (v->missing_kind[i] != kMissingDiscrete) continue;
            char text[8];
            std::memcpy(text, &v->missing_value[i], sizeof text);
            std::string value(text, strnlen(text, sizeof text));
            value.resize(sizeof text, ' ');
            values += value;
            ++count;
        }
        if (count == 0) continue;
        append_i32(body, static_cast<int32_t>(name.size()), swap);
        body.append(name);
        body.push_back(static_cast<char>(count));
        append_i32(body, 8, swap);
        body += values;
    }
    if (!body.empty()) write_text_record(env, kExtLongStringMissing, body);
}

// Subtype 14: "SHORT=00600\0" and a tab per string wider than 255 bytes, under the name of its
// first segment; of several entries the last loses its tab.
int32_t sav_write_very_long_strings(Environment *env) {
    std::string text;
    int entries = 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->type != kTypeString) continue;
        const uint32_t width = sav_string_width(v);
        if (width <= static_cast<uint32_t>(kSegmentWidth)) continue;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(width));
        text.append(var_name(v)).push_back('=');
        text.append(digits);
        text.push_back('\0');
        text.push_back('\t');
        ++entries;
    }
    if (entries > 1) text.pop_back();
    write_text_record(env, kExtVeryLongStrings, text);
    return output_failed(env) ? kErrExtensionWrite : 0;
}

}  // namespace kr
