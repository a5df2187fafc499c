// SPSS system files: the extension records (record type 7) and what they change in the
// dictionary: version and encoding, the system-missing value, the display parameters (measure,
// column width, alignment), long names, very long strings, value labels of long strings and
// custom attributes.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_read_internal.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr::sav {

namespace {

constexpr int32_t kTagLongLabels = 2347;
constexpr int32_t kLongLabelMax = 8192;
constexpr int64_t kExtensionMaxUnknownLength = int64_t{1} << 28;

// Splits "KEY=value" entries separated by tabs; an entry also ends at a zero byte.
template <class Fn>
void for_each_entry(std::string_view text, Fn &&fn) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\t', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = text.substr(at, end - at);
        const size_t zero = entry.find('\0');
        if (zero != std::string_view::npos) entry = entry.substr(0, zero);
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos) fn(entry.substr(0, eq), entry.substr(eq + 1));
        at = end + 1;
    }
}

int32_t read_text(SavReaderState &s, int64_t total, std::string &out) {
    if (total > bytes_left(s)) return -1;
    out.assign(static_cast<size_t>(total), '\0');
    return read_bytes(s, out.data(), total) ? 0 : -1;
}

int32_t merge_segments(Environment *env, SavReaderState &s, size_t i, int64_t width) {
    SavVar &e = s.vars[i];
    Variable *v = e.variable;
    int64_t covered = kSegmentPayload;
    int32_t code = 0;
    size_t j = i + 1;
    for (;;) {
        if (j >= s.vars.size() || v->print_width != kSegmentWidth) {
            code = kErrSegmentsMissing;
            break;
        }
        SavVar &next = s.vars[j];
        Variable *n = next.variable;
        if (n == nullptr || n->type != kTypeString) {
            code = kErrSegmentsMissing;
            break;
        }
        e.units += next.units;
        const bool last = width - covered <= kSegmentPayload;
        if (!last && next.units != static_cast<uint32_t>(kSegmentUnits)) {
            code = kErrSegmentUnits;
            break;
        }
        if (last) {
            const int64_t slack = covered + n->print_width - width;
            if (slack < 0 || slack > kLastSegmentSlack) {
                code = kErrLastSegment;
                break;
            }
        } else {
            covered += n->print_width == kSegmentWidth ? kSegmentPayload : n->print_width;
        }
        // The segment leaves the dictionary; it follows the variable directly in the list.
        if (v->next == n) {
            v->next = n->next;
            n->next = nullptr;
            --env->transfer.variable_count;
        } else {
            var_list_unlink(env, n);
        }
        next.variable = nullptr;
        ++j;
        if (last) break;
    }
    v->print_width = static_cast<int32_t>(width);
    v->input_width = static_cast<uint32_t>(width);
    e.very_long = true;
    if (code == 0 && width <= kMaxStringWidth) code = kErrSegmentsMissing;
    return code;
}

int32_t apply_very_long_strings(Environment *env, SavReaderState &s, std::string_view text) {
    std::unordered_map<std::string_view, std::string_view> widths;
    for_each_entry(text, [&](std::string_view key, std::string_view value) { widths.emplace(key, value); });
    int32_t code = 0;
    for (size_t i = 0; i < s.vars.size() && code == 0; ++i) {
        SavVar &e = s.vars[i];
        if (e.variable == nullptr || e.variable->type != kTypeString || e.very_long) continue;
        const auto it = widths.find(e.short_name);
        if (it == widths.end()) continue;
        int64_t width = 0;
        const char *first = it->second.data(), *last = first + it->second.size();
        const auto [end, ec] = std::from_chars(first, last, width);
        if (ec != std::errc() || end == first) return kErrVeryLongEntry;
        // Strings are at most 32767 bytes wide.
        if (width < 1 || width > 32767) return kErrVeryLongWidth;
        code = merge_segments(env, s, i, width);
    }
    // Drop the merged segments from the decoder's list.
    s.vars.erase(std::remove_if(s.vars.begin(), s.vars.end(), [](const SavVar &e) { return e.variable == nullptr; }),
                 s.vars.end());
    var_list_changed(env);
    return code;
}

// One attribute at `at`: "name('value'\n)" or, with several values, "name('a'\n'b'\n)". Moves `at`
// behind it; a code when the text does not follow that form.
int32_t parse_one_attribute(std::string_view text, size_t &at, SavAttribute &a) {
    const size_t open = text.find("('", at);
    if (open == std::string_view::npos) return kErrAttrName;
    a.name.assign(text.substr(at, open - at));
    if (!a.name.empty() && a.name[0] == '$') a.flags |= kAttrSystem;
    const size_t value_start = open + 2;
    const size_t value_end = text.find("'\n", value_start);
    if (value_end == std::string_view::npos) return kErrAttrValue;
    a.value.assign(text.substr(value_start, value_end - value_start));
    if (text.compare(value_end, 3, "'\n)") == 0) {
        at = value_end + 3;
        return 0;
    }
    a.flags |= kAttrArray;
    if (text.compare(value_end, 3, "'\n'") != 0) return kErrAttrArrayNext;
    const size_t close = text.find("'\n)", value_end + 2);
    if (close == std::string_view::npos) return kErrAttrArrayEnd;
    at = close + 3;
    return 0;
}

// One "name:attr('value'\n)attr2('a'\n'b'\n)" entry (the "/" behind it already cut or kept).
int32_t parse_attributes(Environment *env, SavReaderState &s, std::string_view entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return kErrAttrColon;
    std::string owner(entry.substr(0, std::min<size_t>(colon, kVarNameMax)));
    size_t at = colon + 1;
    bool first = true;
    while (at < entry.size() && entry[at] != '/') {
        SavAttribute a;
        if (first) a.owner = owner;
        first = false;
        if (const int32_t code = parse_one_attribute(entry, at, a); code != 0) {
            if (code == kErrAttrName) ++env->transfer.variable_attribute_count;
            return code;
        }
        s.attributes.push_back(std::move(a));
    }
    ++env->transfer.variable_attribute_count;
    return 0;
}

// Subtype 17: the attributes of the whole file, one after the other without an owner or "/"
// (SPSS's DATAFILE ATTRIBUTE). Names that start with "$" are the program's own (SPSS keeps the
// columns of its variable view there); attributes with several values have no single text to
// keep. A record that does not parse is passed over whole: its attributes are lost, the file
// stays readable.
void read_file_attributes(Environment *env, std::string_view text) {
    std::vector<SavAttribute> parsed;
    for (size_t at = 0; at < text.size();) {
        // A zero byte or line end between attributes is padding some writers leave.
        if (text[at] == '\0' || text[at] == '\n' || text[at] == '/') {
            ++at;
            continue;
        }
        SavAttribute a;
        if (parse_one_attribute(text, at, a) != 0) {
            send_message(env, kMsgWarnings, "%s%s", "Warning:",
                         "The data file attributes of the SPSS file are ignored because their record cannot be read.");
            return;
        }
        parsed.push_back(std::move(a));
    }
    LabelNode **tail = &env->transfer.dataset_attributes;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (const SavAttribute &a : parsed) {
        if ((a.flags & kAttrSystem) != 0 || a.name.empty()) continue;
        if (a.flags & kAttrArray) {
            send_message(env, kMsgWarnings,
                         "%sSPSS data file attribute [%s] will be ignored because arrays of attribute values are not "
                         "supported.",
                         "Warning:", a.name.c_str());
            continue;
        }
        send_message(env, kMsgInfo, "%sReading SPSS data file attribute [%s] as extended attribute", "Info:\t",
                     a.name.c_str());
        LabelNode *node = attr_link_text(env, tail, a.name.c_str(), a.value.c_str(), kAttrDatasetKind);
        if (node == nullptr) return;
        node->flags |= kLabelNodeInputText;  // the file's encoding may be named only further on
        tail = &node->next;
    }
}

int32_t read_attributes(Environment *env, SavReaderState &s, std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\n)/", at);
        std::string_view entry;
        if (end != std::string_view::npos) {
            entry = text.substr(at, end + 3 - at);
            at = end + 3;
        } else {
            entry = text.substr(at);
            if (entry.find("\n)") == std::string_view::npos) return kErrAttrRecord;
            at = text.size();
        }
        if (const int32_t code = parse_attributes(env, s, entry); code != 0) return code;
    }
    return 0;
}

// Subtype 11: per named variable record (each segment of a very long string counts, the record
// coming before subtype 14 joins them) the measure (1 nominal, 2 ordinal, 3 scale), the column
// width of a data view and, in all but the oldest files, the alignment (0 left, 1 right, 2
// centre). A record of another shape, or one written after the segments were joined, is passed
// over; a value outside its range is taken as not stated.
int32_t read_display(SavReaderState &s, int32_t size, int32_t count, int64_t total) {
    const size_t records = s.vars.size();
    const size_t per = records == 0 || size != 4 ? 0
                       : static_cast<size_t>(count) == 3 * records ? 3
                       : static_cast<size_t>(count) == 2 * records ? 2
                                                                   : 0;
    if (per == 0) return skip_bytes(s, total) ? 0 : kErrExtensionSeek;
    std::string body;
    if (read_text(s, total, body) != 0) return kErrExtensionShort;
    for (size_t i = 0; i < records; ++i) {
        Variable *v = s.vars[i].variable;
        if (v == nullptr) continue;
        const char *at = body.data() + i * per * 4;
        const int32_t measure = get_i32(at, s.swap), columns = get_i32(at + 4, s.swap);
        v->measure = static_cast<uint8_t>(measure >= kMeasureNominal && measure <= kMeasureScale ? measure : 0);
        v->display_columns = columns > 0 && columns <= UINT16_MAX ? static_cast<uint16_t>(columns) : 0;
        v->alignment = kAlignedNone;
        if (per == 3) {
            const int32_t alignment = get_i32(at + 8, s.swap);
            if (alignment >= 0 && alignment <= 2) v->alignment = static_cast<uint8_t>(alignment + kAlignedLeft);
        }
    }
    return 0;
}

}  // namespace

std::string upper_ascii(const char *text, size_t length) {
    std::string out(text, length);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void sav_set_encoding_name(Environment *env, const char *name) {
    TransferState &t = env->transfer;
    if (t.file_input_encoding != nullptr) return;
    t.file_input_encoding = mem_strdup(env, std::strcmp(name, "windows-31j") == 0 ? "shift-jis" : name);
}

// Releases before 16 name their encoding in the encoding record only, but 14 and 15 wrote no such
// record and put their Windows code page into the machine-integer record: its code page is then
// the file's (PSPP and ReadStat read it so at any release). Earlier releases wrote 2 or 3 there
// (ASCII) over texts in the ANSI code page of SPSS for Windows, Windows-1252, which ReadStat takes
// too. An input encoding the caller named wins over both: they are guesses from a weaker claim.
void sav_settle_encoding(Environment *env, const SavReaderState &s) {
    if (env->transfer.file_input_encoding != nullptr || enc_input_named_by_caller(env)) return;
    if (s.character_code == kCharacterCodeAscii7 || s.character_code == kCharacterCodeAscii8) {
        sav_set_encoding_name(env, "windows-1252");
        return;
    }
    if (s.version_major >= kVersionWithCodePage) return;  // its code page, if any, was taken
    const char *name = SpssCharsetName(env, s.character_code);
    if (std::strcmp(name, "CHAR") != 0) sav_set_encoding_name(env, name);
}

int32_t sav_read_extension(Environment *env, SavReaderState &s) {
    int32_t subtype = 0, size = 0, count = 0;
    if (!read_i32(s, subtype) || !read_i32(s, size) || !read_i32(s, count)) return kErrExtensionShort;
    if (size < 0 || count < 0) return kErrExtensionShort;
    const int64_t total = int64_t{size} * count;
    // Records beyond the file, or (for a file of unknown length) beyond any real dictionary.
    if (total > bytes_left(s) || (!s.has_length() && total > kExtensionMaxUnknownLength)) return kErrExtensionShort;

    std::string text;
    switch (subtype) {
        case kExtMachineIntegers: {
            if (count != 8 || size != 4) return kErrMachineIntegers;
            unsigned char b[32];
            if (!read_bytes(s, b, 32)) return kErrExtensionShort;
            s.version_major = get_i32(b, s.swap);
            const int32_t minor = get_i32(b + 4, s.swap), revision = get_i32(b + 8, s.swap);
            s.character_code = get_i32(b + 28, s.swap);
            send_message(env, kMsgInfo, "%sReading SPSS file ver. %d.%d.%d", "Info:\t", s.version_major, minor,
                         revision);
            if (s.version_major >= kVersionWithCodePage) {
                // A code page the table does not know leaves the choice to the encoding record.
                const char *name = SpssCharsetName(env, s.character_code);
                if (std::strcmp(name, "CHAR") != 0) sav_set_encoding_name(env, name);
            }
            return 0;
        }
        case kExtMachineFloats:
            if (size != 8 || count != 3) return skip_bytes(s, total) ? 0 : kErrExtensionShort;
            if (!read_bytes(s, s.sysmis, 8) || !read_bytes(s, s.highest, 8) || !read_bytes(s, s.lowest, 8))
                return kErrExtensionShort;
            s.float_info_read = true;
            return 0;
        case kExtDisplay:
            return read_display(s, size, count, total);
        case kExtLongNames:
            if (count < 1) return kErrLongNamesCount;
            if (read_text(s, total, s.long_names_text) != 0) return kErrLongNamesShort;
            s.has_long_names = true;
            return 0;
        case kExtVeryLongStrings:
            if (read_text(s, total, text) != 0) return kErrVeryLongShort;
            return apply_very_long_strings(env, s, text);
        case kExtFileAttributes:
            if (size != 1) return skip_bytes(s, total) ? 0 : kErrExtensionSeek;
            if (read_text(s, total, text) != 0) return kErrExtensionShort;
            read_file_attributes(env, text);
            return 0;
        case kExtVariableAttributes:
            if (size != 1) return kErrAttrRecord;
            if (read_text(s, total, text) != 0) return kErrExtensionShort;
            return read_attributes(env, s, text);
        case kExtEncoding:
            if (count < 1) return kErrEncodingCount;
            if (read_text(s, total, text) != 0) return kErrExtensionShort;
            sav_set_encoding_name(env, text.c_str());
            return 0;
        case kExtLongStringLabels:
            if (count < 1) return kErrLongLabelsCount;
            if (read_text(s, total, s.long_labels_text) != 0) return kErrLongLabelsShort;
            s.has_long_labels = true;
            return 0;
        case kExtLongStringMissing:
            if (read_text(s, total, s.long_missing_text) != 0) return kErrExtensionShort;
            s.has_long_missing = true;
            return 0;
        default:
            return skip_bytes(s, total) ? 0 : kErrExtensionSeek;
    }
}

int32_t sav_apply_long_names(Environment *env, SavReaderState &s) {
    std::unordered_map<std::string_view, std::string_view> long_names;
    for_each_entry(s.long_names_text,
                   [&](std::string_view key, std::string_view value) { long_names.emplace(key, value); });
    for (SavVar &e : s.vars) {
        Variable *v = e.variable;
        const auto it = long_names.find(e.short_name);
        if (it != long_names.end() && !it->second.empty()) {
            var_set_name(env, v, it->second.data(), it->second.size());
        } else {
            // Without an entry the short name is shown in lower case, as SPSS does.
            std::string lower(e.short_name);
            for (char &c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            var_set_name(env, v, lower.c_str());
        }
    }
    return 0;
}

namespace {

// Names of the final dictionary, and the short names, to their variables.
void make_long_name_table(SavReaderState &s) {
    if (!s.long_name_table.empty()) return;
    for (const SavVar &e : s.vars) {
        s.long_name_table.emplace(upper_ascii(e.variable->name, e.variable->name_length), e.variable);
        s.long_name_table.emplace(upper_ascii(e.short_name, std::strlen(e.short_name)), e.variable);
    }
}

struct LongMissing {
    std::string_view name;
    int count = 0;
    std::string_view values[kMissingSlots];
};

// The entries of a subtype-22 text read with a length before every value, or with one length
// before all values of an entry; false when the text does not divide into such entries.
bool parse_long_missing(std::string_view text, int32_t swap, bool length_per_value, std::vector<LongMissing> &out) {
    out.clear();
    size_t at = 0;
    auto take_length = [&](size_t &n) {
        if (text.size() - at < 4) return false;
        const int32_t v = get_i32(text.data() + at, swap);
        at += 4;
        if (v < 1 || static_cast<size_t>(v) > text.size() - at) return false;
        n = static_cast<size_t>(v);
        return true;
    };
    while (at < text.size()) {
        LongMissing m;
        size_t n = 0;
        if (!take_length(n)) return false;
        m.name = text.substr(at, n);
        at += n;
        if (at == text.size()) return false;
        m.count = static_cast<unsigned char>(text[at++]);
        if (m.count < 1 || m.count > kMissingSlots) return false;
        size_t width = 0;
        for (int k = 0; k < m.count; ++k) {
            if ((k == 0 || length_per_value) && !take_length(width)) return false;
            if (width > text.size() - at) return false;
            m.values[k] = text.substr(at, width);
            at += width;
        }
        out.push_back(m);
    }
    return true;
}

}  // namespace

// Subtype 22: the missing values of strings wider than 8 bytes. Like those of narrower strings
// each keeps its first 8 bytes, blank-padded. A record that reads in neither form is passed over.
void sav_read_long_string_missing(Environment *env, SavReaderState &s) {
    std::vector<LongMissing> entries;
    if (!parse_long_missing(s.long_missing_text, s.swap, true, entries) &&
        !parse_long_missing(s.long_missing_text, s.swap, false, entries)) {
        send_message(env, kMsgWarnings, "%sThe missing values of strings wider than 8 bytes could not be read.",
                     "Warning:");
        return;
    }
    make_long_name_table(s);
    for (const LongMissing &m : entries) {
        const auto it = s.long_name_table.find(upper_ascii(m.name.data(), m.name.size()));
        if (it == s.long_name_table.end()) continue;
        Variable *v = it->second;
        if (v->type != kTypeString || v->missing_kind[0] != kMissingUnused) continue;
        for (int k = 0; k < m.count; ++k) {
            char text[8];
            std::memset(text, ' ', sizeof text);
            std::memcpy(text, m.values[k].data(), std::min<size_t>(m.values[k].size(), sizeof text));
            v->missing_kind[k] = kMissingDiscrete;
            std::memcpy(&v->missing_value[k], text, sizeof text);
        }
    }
}

int32_t sav_read_long_string_labels(Environment *env, SavReaderState &s) {
    make_long_name_table(s);
    const std::string &text = s.long_labels_text;
    size_t at = 0;
    auto take_i32 = [&](int32_t &out) {
        if (text.size() - at < 4) return false;
        out = get_i32(text.data() + at, s.swap);
        at += 4;
        return true;
    };
    auto take_text = [&](std::string_view &out) {
        int32_t length = 0;
        if (!take_i32(length) || length < 0 || static_cast<size_t>(length) > text.size() - at) return false;
        out = std::string_view(text).substr(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        return true;
    };
    // A value is blank-padded to its variable's width (PSPP writes 32,767 bytes for a label of ""
    // on an A32767): the padding goes before the cut, which only a longer text needs.
    auto keep = [&](std::string_view in, bool trim_value) {
        if (trim_value)
            while (in.size() > 1 && in.back() == ' ') in.remove_suffix(1);
        if (in.size() > static_cast<size_t>(kLongLabelMax)) {
            send_message(env, kMsgWarnings, "%sThe long value label was truncated, the new length is %d", "Warning:",
                         kLongLabelMax);
            in = in.substr(0, kLongLabelMax);
            if (trim_value)
                while (in.size() > 1 && in.back() == ' ') in.remove_suffix(1);
        }
        return in;
    };
    while (at < text.size()) {
        std::string_view name;
        int32_t width = 0, count = 0;
        if (!take_text(name) || !take_i32(width) || !take_i32(count) || count < 0) return kErrLongLabelsShort;
        // Every label takes at least 8 bytes of lengths.
        if (static_cast<size_t>(count) > (text.size() - at) / 8 || count > UINT16_MAX) return kErrLongLabelsShort;
        auto *labels =
            static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * std::max(count, 1), 1, kTagLongLabels));
        env->transfer.value_labels_present = 1;
        for (int32_t k = 0; k < count; ++k) {
            std::string_view value, label;
            if (!take_text(value) || !take_text(label)) return kErrLongLabelsShort;
            value = keep(value, true);
            label = keep(label, false);
            labels[k].value_text = mem_strndup(env, value.data(), value.size());
            labels[k].value_length = static_cast<int32_t>(value.size());
            labels[k].label = mem_strndup(env, label.data(), label.size());
            labels[k].label_length = static_cast<int32_t>(label.size());
        }
        const std::string key = upper_ascii(name.data(), name.size());
        const auto it = s.long_name_table.find(key);
        if (it == s.long_name_table.end()) {
            const std::string shown(name);
            send_message(env, kMsgWarnings,
                         "%sThe long value label, assigned to [%s] was lost, because the variable was not found.",
                         "Warning:", shown.c_str());
            continue;
        }
        Variable *v = it->second;
        if (v->labels != nullptr) return kErrLongLabelsTwice;
        v->labels = labels;
        v->label_count = static_cast<uint16_t>(count);
        v->label_set_name = intern_name(env, v->name);
    }
    return 0;
}

int32_t sav_attach_attributes(Environment *env, SavReaderState &s) {
    TransferState &t = env->transfer;
    if (t.variable_attribute_count <= 0) return 0;
    t.variable_attribute_count = 0;
    // Entries by the name they were written under: SPSS writes the short name, PSPP and
    // others the long one, so a variable is looked up under both.
    std::unordered_map<std::string, std::vector<size_t>> entries;
    for (size_t k = 0; k < s.attributes.size(); ++k)
        if (!s.attributes[k].owner.empty())
            entries[upper_ascii(s.attributes[k].owner.data(), s.attributes[k].owner.size())].push_back(k);
    auto take = [&](const std::string &key) -> int64_t {
        const auto it = entries.find(key);
        if (it == entries.end()) return -1;
        for (size_t k : it->second)
            if (!s.attributes[k].used) return static_cast<int64_t>(k);
        return -1;
    };
    for (const SavVar &e : s.vars) {
        Variable *v = e.variable;
        int64_t start = take(upper_ascii(v->name, v->name_length));
        if (start < 0) start = take(upper_ascii(e.short_name, std::strlen(e.short_name)));
        if (start < 0) continue;
        send_message(env, kMsgInfo, "%sReading SPSS custom attribute [%s] for variable [%s] as extended attribute",
                     "Info:\t", s.attributes[static_cast<size_t>(start)].name.c_str(), v->name);
        LabelNode **tail = &v->extended_attributes;
        while (*tail != nullptr) tail = &(*tail)->next;
        for (size_t k = static_cast<size_t>(start); k < s.attributes.size(); ++k) {
            SavAttribute &a = s.attributes[k];
            if (k != static_cast<size_t>(start) && !a.owner.empty()) break;
            a.used = true;
            if (a.flags & kAttrArray) {
                send_message(env, kMsgWarnings,
                             "%sSPSS custom attribute [%s] for variable [%s] will be ignored because arrays of "
                             "customer attr. values are not supported.",
                             "Warning:", a.name.c_str(), v->name);
                continue;
            }
            if (a.flags & kAttrSystem) {
                send_message(env, kMsgInfo,
                             "%sSPSS custom attribute [%s] for variable [%s] will be ignored because it isn't a user "
                             "defined custom attribute.",
                             "Info:\t", a.name.c_str(), v->name);
                continue;
            }
            if (v->extended_attributes == nullptr) ++t.variable_attribute_count;
            LabelNode *node = attr_link_text(env, tail, a.name.c_str(), a.value.c_str(), kAttrVariableKind);
            if (node == nullptr) return 0;
            node->flags |= kLabelNodeInputText;
            tail = &node->next;
        }
    }
    return 0;
}

}  // namespace kr::sav
