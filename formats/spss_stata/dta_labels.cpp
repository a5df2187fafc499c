// Variable labels, characteristics (notes, cut labels, extended attributes) and value-label
// tables of Stata datasets, for the classic and the tagged layout alike.
//
// A variable label longer than its field is cut there and, from release 113, kept whole as the
// variable's first note: Stata keeps notes as characteristics "note1", "note2" ... with their
// count in "note0". Value-label tables follow the data: one per label set, its entries sorted by
// value, the labels of .a-.z under the values that stand for those codes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/spss_stata/dta_write_internal.h"
#include "platform/encoder.h"
#include "platform/transcoder.h"

namespace kr {

using namespace dta;

namespace {

// Bytes of the whole valid UTF-8 characters at the start of text (length bytes), at most
// max_chars characters and max_bytes bytes; *cut tells whether anything was left out.
size_t utf8_prefix(const char *text, size_t length, int32_t max_chars, size_t max_bytes, bool *cut) {
    // Length and limits are tested before a character is taken, so n stays on a character
    // boundary. For "a" followed by a two-byte character and max_bytes 2, n ends at 1 and *cut is
    // true.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t n = 0;
    int32_t chars = 0;
    while (n < length && chars < max_chars) {
        // The decoder is shown no more than the bytes left, so a sequence broken off at the end of
        // text is not read past it. A length of 0 ends the prefix there, and the rest counts as
        // cut.
        const int len = utf8_valid_char_length(bytes + n, static_cast<int32_t>(std::min<size_t>(length - n, 4)));
        if (len == 0 || n + static_cast<size_t>(len) > max_bytes) break;
        n += static_cast<size_t>(len);
        ++chars;
    }
    if (cut != nullptr) *cut = n < length;
    return n;
}

// Bytes of the label without its NUL; 0 for a null label. A stored label_length is an upper bound,
// since an earlier NUL ends the label; with 0 stored, the label has to be NUL-terminated.
size_t label_length_of(const Variable *v) {
    if (v->label == nullptr) return 0;
    return v->label_length > 0 ? strnlen(v->label, v->label_length) : std::strlen(v->label);
}

// Release 117: the label in the output encoding, at most 80 bytes in its 81-byte field. A longer
// label is cut between characters and becomes the variable's label in full, encoded, for its
// note.
bool write_label_117(Environment *env, Variable *v, uint32_t number) {
    // Returns true when the label was cut, and then v->label no longer holds the original text but
    // its encoded form. The caller relies on this when it writes the label as a note.
    const size_t length = label_length_of(v);
    if (length == 0) {
        dta_put_zeros(env, 81);
        return false;
    }
    Encoder &e = env->transfer.output_encoders[0];
    // Encodes the first n bytes of the label; a null result or a negative count is reported as
    // length 0.
    auto encode = [&](size_t n, int32_t *out_length) {
        char *result = nullptr;
        int kind = kEncOk;
        const int32_t m = enc_transcode(env, &e, reinterpret_cast<const unsigned char *>(v->label),
                                        static_cast<int32_t>(n), &result, 0, 1, 0, 0, 1, 0, &kind,
                                        "Error encoding output variable label, ", static_cast<int>(number), -1,
                                        &env->transfer.encoding_error_counts[kCountOutputVarLabels]);
        *out_length = result != nullptr ? std::max(m, 0) : 0;
        return result;
    };
    int32_t full_length = 0;
    char *full = encode(length, &full_length);
    // The size that matters is the encoded one: a label may shrink or grow in the output encoding,
    // so the whole is encoded before deciding whether it fits.
    if (full_length <= kLabelChars) {
        dta_put_field(env, full, static_cast<size_t>(full_length), 81);
        return false;
    }
    // The longest prefix of whole characters whose encoding fits 80 bytes.
    size_t chars_bytes = utf8_prefix(v->label, length, kLabelChars, length, nullptr);
    int32_t cut_length = 0;
    char *cut = nullptr;
    // Starts from at most kLabelChars characters and drops one from the end per round until the
    // encoded bytes fit. Each round encodes again, as the encoded size of a prefix cannot be told
    // from its UTF-8 size.
    while (chars_bytes > 0) {
        cut = encode(chars_bytes, &cut_length);
        if (cut_length <= kLabelChars) break;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character. If
        // bytes 8 and 9 form one character and chars_bytes is 10, back goes from 9 to 8 and the
        // next prefix is 8 bytes.
        size_t back = chars_bytes - 1;
        while (back > 0 && (static_cast<unsigned char>(v->label[back]) & 0xC0) == 0x80) --back;
        chars_bytes = back;
        // Cleared so that a loop that runs out of characters leaves an empty field rather than the
        // length of the last prefix that was too long.
        cut_length = 0;
    }
    dta_put_field(env, cut_length > 0 ? cut : "", static_cast<size_t>(cut_length), 81);
    // Pointer and length change together, because label_length_of takes the length as its bound.
    if (full != nullptr) {
        v->label = full;
        v->label_length = static_cast<uint32_t>(full_length);
    }
    return true;
}

// One variable label field; true when the label did not fit.
bool write_variable_label(Environment *env, const DtaWriterState &s, Variable *v, uint32_t number) {
    // Three ways to fill the field: release 117 encodes, 118 and later limit both characters and
    // bytes, and the classic releases copy bytes as they are.
    const int r = s.release;
    if (r == kRelease117) return write_label_117(env, v, number);
    const int field = label_field(r);
    const size_t length = label_length_of(v);
    if (r >= kRelease118) {
        bool cut = false;
        dta_write_utf8_field(env, length > 0 ? v->label : "", kLabelChars, field, &cut);
        return cut;
    }
    // One byte of the field is kept for the closing NUL. With a field of 81, a label of 90 bytes
    // keeps 80 and true is returned; one of exactly 80 bytes fits.
    const size_t keep = static_cast<size_t>(field - 1);
    dta_put_field(env, length > 0 ? v->label : "", std::min(keep, length), static_cast<size_t>(field));
    return length > keep;
}

// An attribute needs both a name and a text to be written; write_owner passes over nodes lacking
// either.
bool has_text(const LabelNode *a) {
    return a->label != nullptr && a->label[0] != '\0' && a->value_text != nullptr && a->value_text[0] != '\0';
}

// An attribute's name or text (UTF-8) as a release before 118 holds it: in the output encoding.
const char *attribute_for_release(Environment *env, const char *text) {
    // From release 118 the file holds UTF-8, so the caller's own pointer comes back unchanged, as
    // it does when there is no writer state.
    const DtaWriterState *s = dta_writer_state(env);
    if (s == nullptr || s->release >= kRelease118) return text;
    char *result = nullptr;
    int kind = kEncOk;
    const int32_t m = enc_transcode(env, &env->transfer.output_encoders[0], reinterpret_cast<const unsigned char *>(text),
                                    static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX)), &result, 0, 1,
                                    0, 0, 1, 0, &kind, "Error encoding output attribute, ", -1, -1,
                                    &env->transfer.encoding_error_counts[kCountOutputVarLabels]);
    // An empty text instead of null, because the callers go on to measure the result with strlen.
    if (result == nullptr) return "";
    // Terminated at the encoded length for the same strlen; a negative count leaves an empty text.
    result[std::max(m, 0)] = '\0';
    return result;
}

// The characteristics of one owner: a cut label first, then the attributes; "note0" last when
// notes were written.
void write_owner(Environment *env, const char *owner, const char *cut_label, const LabelNode *attributes,
                 bool is_dataset) {
    // Counts the notes of this owner; dta_write_note takes it by reference and raises it. A cut
    // label and two note attributes become note1, note2 and note3, followed by note0 with the text
    // "3".
    int32_t notes = 0;
    // Not passed through attribute_for_release: for release 117 the label was already encoded by
    // write_label_117, and a second pass would encode it twice.
    if (cut_label != nullptr) dta_write_note(env, owner, cut_label, notes);
    for (const LabelNode *a = attributes; a != nullptr; a = a->next) {
        if (!has_text(a)) continue;
        const char *text = attribute_for_release(env, a->value_text);
        // Any name that begins with "note" is taken as a note and numbered afresh in list order,
        // its own name dropped. An incoming "note0" or "note1" therefore cannot clash with the
        // count or with the note made from a cut label.
        if (std::strncmp(a->label, "note", 4) == 0) {
            dta_write_note(env, owner, text, notes);
            continue;
        }
        if (is_dataset)
            send_message(env, kMsgInfo, "Info:\tWriting extended attribute [%s] as Stata file characteristic",
                         static_cast<const char *>(a->label));
        else
            send_message(env, kMsgInfo,
                         "Info:\tWriting extended attribute [%s] for the variable [%s] as Stata var. characteristic",
                         static_cast<const char *>(a->label), owner);
        dta_write_characteristic(env, owner, attribute_for_release(env, a->label), text);
    }
    if (notes > 0) dta_write_characteristic(env, owner, "note0", std::to_string(notes).c_str());
}

// ---- Value labels -------------------------------------------------------------------------------

struct TableEntry {
    int64_t value;
    // Borrowed from the variable's labels, or an empty literal. After a cut, length is smaller
    // than the text up to its NUL, so code that writes the entry has to go by length.
    const char *text;
    size_t length;
};

// A label's value in the file's units: dates and times are stored as Stata counts them.
bool stata_label_value(const DtaColumn &c, double x, int64_t *out) {
    switch (c.storage) {
        // The time of day is dropped before the shift: 21917.75 becomes day 1, counted from
        // 1960-01-01 (21916).
        case DtaStorage::date_days: x = std::trunc(x) - kStataEpoch; break;
        case DtaStorage::time_ms:
        // Only the fraction of the day counts: 0.5 gives 43200000. Rounding is needed because most
        // clock times have no exact binary fraction, and truncation could lose a millisecond.
        case DtaStorage::time_ms_wide: x = std::round((x - std::trunc(x)) * kMillisecondsPerDay); break;
        // Milliseconds since 1960 outgrow the 4-byte range below after about 24.8 days, so labels
        // on datetimes further from the epoch are refused there.
        case DtaStorage::datetime_ms: x = std::round((x - kStataEpoch) * kMillisecondsPerDay); break;
        case DtaStorage::datetime_days: x -= kStataEpoch; break;
        default: break;
    }
    x = std::trunc(x);
    // Written as a negated range test so that NaN fails as well. -2147483648 is outside the range
    // too; *out is left untouched on failure.
    if (!(x >= -2147483647.0 && x <= 2147483647.0)) return false;
    *out = static_cast<int64_t>(x);
    return true;
}

// Releases before 108: n ordinary labels of at most 8 bytes, 2-byte values.
void write_old_table(Environment *env, const DtaColumn &c) {
    const Variable *v = c.variable;
    std::vector<TableEntry> entries;
    bool out_of_range = false;
    // Stops at label_count, so the labels counted in missing_label_count are not visited.
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &l = v->labels[i];
        if (l.missing_code != 0) continue;
        int64_t value = 0;
        // The range test reads value only after a successful conversion. Both failures, no 4-byte
        // value and no 2-byte value, lead to the same warning.
        if (!stata_label_value(c, l.value, &value) || value < -32767 || value > 32767) {
            out_of_range = true;
            continue;
        }
        entries.push_back({value, l.label != nullptr ? l.label : "", l.label != nullptr ? std::strlen(l.label) : 0});
    }
    if (out_of_range)
        send_message(env, kMsgWarnings,
                     "Warning:Value labels of the variable %s for values beyond -32767..32767 were left out: the "
                     "Stata release holds 2-byte label values only.",
                     v->name);
    if (entries.size() > static_cast<size_t>(kOldLabelEntries)) {
        send_message(env, kMsgWarnings,
                     "Warning:The variable %s has %d value labels; the Stata release holds %d, the rest were left out.",
                     v->name, static_cast<int>(entries.size()), kOldLabelEntries);
        // Keeps the first entries in the dictionary's order; this table is not sorted by value.
        entries.resize(kOldLabelEntries);
    }
    // Without entries nothing is written, not even a count of 0.
    if (entries.empty()) return;
    // Fixed-size layout with no length in front: count, name, padding, then the values together
    // and the texts together. Three labels take 2 + 9 + 1 + 3 x 2 + 3 x 8 = 42 bytes.
    dta_put_u16(env, static_cast<uint16_t>(entries.size()));
    // Named after the variable itself, in line with dta_label_name, which ignores label sets
    // before release 108.
    dta_put_field(env, v->name, 8, 9);
    dta_put_zeros(env, 1);
    for (const TableEntry &e : entries) dta_put_u16(env, static_cast<uint16_t>(static_cast<int16_t>(e.value)));
    // The text may use the full width of its field, with no byte set aside for a NUL.
    for (const TableEntry &e : entries) dta_put_field(env, e.text, kOldLabelText, kOldLabelText);
}

void write_table(Environment *env, const DtaWriterState &s, const DtaColumn &c, const char *name) {
    const Variable *v = c.variable;
    // Ordinary and missing-value labels lie in the same array, so one loop over the sum of both
    // counts reaches them.
    const uint32_t total = static_cast<uint32_t>(v->label_count) + v->missing_label_count;
    const bool tagged = is_tagged(s.release);
    const size_t limit = tagged || s.version9 ? kLabelTextTagged : kLabelTextClassic;
    std::vector<TableEntry> entries;
    entries.reserve(total);
    bool cut = false;
    bool coded_dropped = false;
    bool missing_range = false;
    for (uint32_t i = 0; i < total; ++i) {
        const ValueLabel &l = v->labels[i];
        int64_t value = 0;
        // Before release 113 every missing code is the one value ".", which no label can name.
        if (l.missing_code != 0 && s.release < kRelease113) {
            coded_dropped = true;
            continue;
        }
        // Missing codes are placed directly at the top of the long range and skip the date
        // conversion, which applies to real values.
        if (l.missing_code != 0) {
            uint32_t code = l.missing_code;
            if (code == kMissingUnderscore) {
                send_message(env, kMsgWarnings,
                             "Warning:Extended missing value '._' was mapped to system missing '.' for var:[%s]",
                             v->name);
                code = kMissingSystem;
            }
            // Codes past .z have no place of their own in the file and fall back to the system
            // missing value.
            if (code > kMissingLetterZ) code = kMissingSystem;
            // Code 1 is the first missing long itself. With long_missing 2147483621, code 2 (.a)
            // gives 2147483622 and code 27 (.z) gives 2147483647, the last value that fits.
            value = int64_t{s.long_missing} + code - 1;
        } else if (!stata_label_value(c, l.value, &value)) {
            // No 4-byte value exists for this label, so it gets no entry.
            continue;
        } else if (value >= s.long_missing) {
            // Values from the first missing long up are the missing values of the release: a
            // label there would name ".", or ".a" to ".z", in place of the number.
            missing_range = true;
            continue;
        }
        const char *text = l.label != nullptr ? l.label : "";
        size_t length = std::strlen(text);
        // UTF-8 releases keep whole characters only, also of a text that is not valid UTF-8.
        if (s.release >= kRelease118) {
            bool left_out = false;
            // The character limit is switched off with INT32_MAX; the byte limit alone decides
            // here.
            length = utf8_prefix(text, length, INT32_MAX, limit, &left_out);
            cut = cut || left_out;
        } else if (length > limit) {
            length = limit;
            cut = true;
        }
        entries.push_back({value, text, length});
    }
    if (coded_dropped)
        send_message(env, kMsgWarnings,
                     "Warning:The value labels of the extended missing values of the variable %s were left out: Stata "
                     "release %d has no extended missing values.",
                     v->name, s.release);
    if (missing_range)
        send_message(env, kMsgWarnings,
                     "Warning:Value labels of the variable %s for values from %d up were left out: Stata release %d "
                     "keeps those values for its missing values.",
                     v->name, static_cast<int>(s.long_missing), s.release);
    if (cut)
        send_message(env, kMsgWarnings,
                     "Warning:Value labels of the variable %s were cut to %d bytes, the longest Stata release %d holds.",
                     v->name, static_cast<int>(limit), s.release);
    // Stability matters for the step after it: among equal values the label that came first in the
    // dictionary stays first and is the one kept. Equal values arise when fractions are truncated
    // or when several missing codes become ".".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TableEntry &a, const TableEntry &b) { return a.value < b.value; });
    // One text per value: Stata keeps a value once in a table.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TableEntry &a, const TableEntry &b) { return a.value == b.value; }),
                  entries.end());
    // Has to come before the opening tag, or an empty table would leave a tag with no content.
    if (entries.empty()) return;

    uint64_t text_total = 0;
    for (const TableEntry &e : entries) text_total += e.length + 1;
    const auto n = static_cast<uint32_t>(entries.size());
    const int width = name_field(s.release);
    if (tagged) dta_put_tag(env, "lbl");
    // Counts what follows the name and its padding: 8 bytes for n and the text length, 8 per entry
    // for offset and value, and the texts with their NULs. For "No" and "Yes" the texts take 3 + 4
    // = 7, so the length is 7 + 16 + 8 = 31.
    dta_put_u32(env, static_cast<uint32_t>(text_total + 8ull * n + 8));
    dta_put_field(env, name, static_cast<size_t>(width - 1), static_cast<size_t>(width));
    dta_put_zeros(env, 3);
    dta_put_u32(env, n);
    dta_put_u32(env, static_cast<uint32_t>(text_total));
    uint64_t offset = 0;
    for (const TableEntry &e : entries) {
        // Offsets run from the start of the text block, and each step includes the NUL: 0 and 3
        // for "No" and "Yes".
        dta_put_u32(env, static_cast<uint32_t>(offset));
        offset += e.length + 1;
    }
    // Same order as the offsets, since a reader pairs them by position. Negative values go out in
    // two's complement: -1 is written as FFFFFFFF.
    for (const TableEntry &e : entries) dta_put_u32(env, static_cast<uint32_t>(static_cast<int32_t>(e.value)));
    for (const TableEntry &e : entries) {
        dta_put(env, e.text, e.length);
        dta_put_u8(env, 0);
    }
    if (tagged) dta_put_tag(env, "lbl", true);
}

// Decides which columns get a value-label table. Strings and dates written as text are excluded
// because a table maps numbers; a label count of 0, ordinary and missing together, excludes a
// column too.
bool labelled_number(const DtaColumn &c) {
    const Variable *v = c.variable;
    return v->type != kTypeString && c.storage != DtaStorage::date_text && v->labels != nullptr &&
           v->label_mark < 2 && static_cast<uint32_t>(v->label_count) + v->missing_label_count > 0;
}

}  // namespace

// The variable's own name, unless label sets are to be preserved, the release is at least 108 and
// the variable names a set. Then the name recorded for that set in set_names is used, or the set's
// name as it stands if none is recorded. The pointer belongs to the variable or the writer state,
// so the caller must not free it.
const char *dta_label_name(Environment *env, const Variable *v) {
    const DtaWriterState *s = dta_writer_state(env);
    const bool sets = option_flag(env, kOptPreserveLabelSets) && s != nullptr && s->release >= kRelease108;
    if (!sets || v->label_set_name == nullptr || v->label_set_name[0] == '\0') return v->name;
    const auto found = s->set_names.find(std::string(v->label_set_name, strnlen(v->label_set_name, kVarNameMax)));
    return found != s->set_names.end() ? found->second.c_str() : v->label_set_name;
}

// Fills exactly width bytes and returns how many of them are text. One byte is held back for the
// NUL: with width 129 and max_chars 32, a text of 40 two-byte characters gives 64 bytes, 65 zeros
// and *cut true. A null text counts as empty.
int32_t dta_write_utf8_field(Environment *env, const char *text, int32_t max_chars, int32_t width, bool *cut) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    bool left_out = false;
    const size_t n = utf8_prefix(text, length, max_chars, static_cast<size_t>(std::max(width - 1, 0)), &left_out);
    dta_put(env, text, n);
    dta_put_zeros(env, static_cast<size_t>(width) - n);
    if (cut != nullptr) *cut = left_out;
    return static_cast<int32_t>(n);
}

// Writes one characteristic record and needs the writer state to exist. The text must already be
// in the file's encoding, since it is only cut here, not converted.
void dta_write_characteristic(Environment *env, const char *variable_name, const char *name, const char *text) {
    const DtaWriterState &s = *dta_writer_state(env);
    size_t length = std::strlen(text);
    bool cut = length > static_cast<size_t>(kCharacteristicMax);
    if (s.release >= kRelease118) {
        bool left_out = false;
        // Run even for texts below the limit, because it also ends the text at the first invalid
        // UTF-8 byte; that is why cut can be set here as well.
        length = utf8_prefix(text, length, INT32_MAX, kCharacteristicMax, &left_out);
        cut = cut || left_out;
    } else if (cut) {
        length = static_cast<size_t>(kCharacteristicMax);
    }
    if (cut) {
        send_message(env, kMsgWarnings,
                     "Warning:The characteristic %s of %s was cut to %d bytes (Stata holds 65263).", name,
                     variable_name, static_cast<int>(length));
    }
    // A record opens with a "ch" tag in tagged files and with a type byte of 1 in classic ones,
    // where a type byte of 0 ends the list instead.
    const bool tagged = is_tagged(s.release);
    if (tagged)
        dta_put_tag(env, "ch");
    else
        dta_put_u8(env, 1);
    if (s.release >= kRelease118) {
        // 259 is two name fields of 129 bytes plus the closing NUL, so a text of 10 bytes gives
        // 269. Changing a field width below means changing this number.
        dta_put_u32(env, static_cast<uint32_t>(length + 259));
        dta_write_utf8_field(env, variable_name, 32, 129, nullptr);
        dta_write_utf8_field(env, name, 32, 129, nullptr);
    } else {
        // The same sum with 33-byte names: 33 + 33 + 1 = 67.
        dta_put_u32(env, static_cast<uint32_t>(length + 67));
        dta_put_field(env, variable_name, 32, 33);
        dta_put_field(env, name, 32, 33);
    }
    dta_put(env, text, length);
    dta_put_u8(env, 0);
    if (tagged) dta_put_tag(env, "ch", true);
}

// Writes the text under the next free number, so a counter of 0 gives "note1", and then raises the
// counter. The caller starts it at 0 for each owner and writes the total as "note0" afterwards.
void dta_write_note(Environment *env, const char *variable_name, const char *text, int32_t &counter) {
    const std::string name = "note" + std::to_string(counter + 1);
    // In Stata a back quote opens a macro reference. The text is copied only when it holds one,
    // leaving the caller's string unchanged.
    if (std::strchr(text, '`') != nullptr) {
        std::string copy = text;
        std::replace(copy.begin(), copy.end(), '`', '\'');
        send_message(env, kMsgWarnings,
                     "Warning:One or more back quotes were replaced by single quotes in the notes assigned to the "
                     "variable [%s]",
                     variable_name);
        dta_write_characteristic(env, variable_name, name.c_str(), copy.c_str());
    } else {
        dta_write_characteristic(env, variable_name, name.c_str(), text);
    }
    ++counter;
}

// Writes the variable labels first and the characteristics second. The order matters beyond the
// file layout: the first loop fills label_cut and long_label and may replace v->label, and the
// second part reads these to turn cut labels into notes. label_cut needs one element per column
// beforehand.
void dta_write_labels_and_characteristics(Environment *env) {
    DtaWriterState &s = *dta_writer_state(env);
    TransferState &t = env->transfer;
    const int r = s.release;
    const bool tagged = is_tagged(r);
    if (tagged) dta_put_tag(env, "variable_labels");
    for (size_t i = 0; i < s.columns.size(); ++i) {
        Variable *v = s.columns[i].variable;
        const bool cut = write_variable_label(env, s, v, s.columns[i].number);
        s.label_cut[i] = cut;
        if (!cut) continue;
        s.long_label = true;
        // From release 113 no warning is sent, because the whole label survives as a note.
        if (r < kRelease113)
            send_message(env, kMsgWarnings,
                         "Warning:The label of the variable %s was cut to %d bytes, the longest Stata release %d holds.",
                         v->name, label_field(r) - 1, r);
    }
    if (tagged) dta_put_tag(env, "variable_labels", true);

    // Expansion fields begin with release 105, so older files go straight on to the data.
    if (r <= kRelease104) return;
    if (r < kRelease113) {
        // An empty list is just its terminator, a zero type byte and a zero length: 3 bytes before
        // release 109, 5 from there on.
        dta_put_zeros(env, r < 109 ? 3 : 5);
        return;
    }
    bool any_attributes = t.dataset_attributes != nullptr || t.variable_attribute_count != 0;
    if (!any_attributes)
        for (const DtaColumn &c : s.columns)
            if (c.variable->extended_attributes != nullptr) any_attributes = true;
    if (tagged) dta_put_tag(env, "characteristics", false, kMapCharacteristics);
    // With nothing to store the section stays empty, but its tags or terminator are still written
    // below.
    if (s.long_label || any_attributes) {
        // "_dta" is the owner name Stata uses for the dataset itself; it has no label to pass on.
        write_owner(env, "_dta", nullptr, t.dataset_attributes, true);
        for (size_t i = 0; i < s.columns.size(); ++i) {
            const Variable *v = s.columns[i].variable;
            if (!s.label_cut[i] && v->extended_attributes == nullptr) continue;
            // v->label is the full label here, in its encoded form for release 117.
            write_owner(env, v->name, s.label_cut[i] ? v->label : nullptr, v->extended_attributes, false);
        }
    }
    // The classic terminator is a zero type byte and a zero 4-byte length.
    if (tagged)
        dta_put_tag(env, "characteristics", true);
    else
        dta_put_zeros(env, 5);
}

// Below release 108 each labelled column gets a table of its own; later releases write one table
// per distinct name. The return value is 0 on both paths.
int32_t dta_write_value_labels(Environment *env) {
    DtaWriterState &s = *dta_writer_state(env);
    const bool tagged = is_tagged(s.release);
    if (s.release < kRelease108) {
        for (const DtaColumn &c : s.columns)
            if (labelled_number(c)) write_old_table(env, c);
        return 0;
    }
    if (tagged) dta_put_tag(env, "value_labels", false, kMapValueLabels);
    // A set shared by several variables is written once, by the first selected one naming it.
    std::unordered_set<std::string> written;
    for (const DtaColumn &c : s.columns) {
        if (!labelled_number(c)) continue;
        const char *name = dta_label_name(env, c.variable);
        // Compares names as they will stand in the file, cut to the field less its NUL. With a
        // 33-byte field, two names that differ only from byte 33 on are the same table, and the
        // first column's labels are written.
        const std::string key(name, strnlen(name, static_cast<size_t>(name_field(s.release) - 1)));
        if (!written.insert(key).second) continue;
        write_table(env, s, c, name);
    }
    if (tagged) dta_put_tag(env, "value_labels", true);
    return 0;
}

}  // namespace kr
