// Statistica 7+ data files read: the header, a seek past the data, the dictionary (file label,
// case-name title, variable records, missing-data codes, the fifth section's character sets and
// date formats), then one case per call from the data area.
#include "formats/packages/sta_read.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/sta_layout.h"
#include "formats/packages/sta_read_internal.h"
#include "formats/packages/sta_rtf.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace sta;

constexpr int32_t kLocalTextMax = 8192;   // the case-name title and property names
constexpr int32_t kNameMax = 254;         // bytes of a converted name
constexpr uint16_t kNoFormat = 65535;     // a fifth-section record without a format name
// The fewest bytes the dictionary spends on one item: what a count read from the file may claim.
constexpr int64_t kMinVariableBytes = kVariablePrefixSize + 2 + kTypeBlockSize + kPropertyHeadSize + 4;
// An eight-byte value plus at least one byte for each of the two strings that read_value_label
// reads after it.
constexpr int64_t kMinLabelBytes = 8 + 2;
constexpr int64_t kMinSectionRecordBytes = kSectionRecordSize + 4 + 1 + 1;
// Variable::label_count is filled through a cast to uint16_t, so a larger count would be stored
// cut short.
constexpr uint32_t kMaxLabels = 65535;

// One record of the fifth section that was kept.
struct SectionEntry {
    // One of the three date and time types, 0 for a format name that no table lists, or kNoFormat.
    // Only the first group changes a variable's type.
    uint16_t format_type;
    // Zero-based index into Statistica7InputState::vars, and last is inclusive. Both are kept as
    // read, so they can be negative or out of range until apply_formats checks them.
    int32_t first;
    int32_t last;
    int32_t charset;
};

// Returns 0 when the position is unknown or past the end, so the size checks then refuse every
// count above zero. If the length of the file is unknown, file_length is the largest int64_t and
// these checks let the counts through; short reads must then catch the damage.
int64_t bytes_left(const Statistica7InputState &s) {
    const int64_t at = fobj_tell64(s.file);
    if (at < 0 || at > s.file_length) return 0;
    return s.file_length - at;
}

// The converter gets a pointer to the tally for this kind of text, so errors in names, labels and
// properties are counted apart.
uint32_t *counter(Environment *env, EncCounter which) { return &env->transfer.encoding_error_counts[which]; }

// A decoded text converted into a new arena text (at most max bytes when max > 0).
char *convert_new(Environment *env, const DecodedText &d, const char *prefix, EncCounter which, int32_t *out_length,
                  int32_t max = 0) {
    char *result = nullptr;
    int kind = kEncOk;
    int32_t n = 0;
    if (d.length > 0)
        n = enc_transcode(env, d.encoder, reinterpret_cast<const unsigned char *>(d.text), d.length, &result, 0, 1,
                          max, 0, 1, 0, &kind, prefix, -1, -1, counter(env, which));
    // Empty input, or a conversion that gave no buffer, still yields a terminated arena string, so
    // callers of this function get no null pointer.
    if (result == nullptr) {
        result = mem_strndup(env, "", 0);
        n = 0;
    }
    // The length is cut before it is used as the index of the terminator. A max of 0 means no
    // limit.
    if (max > 0 && n > max) n = max;
    result[n] = '\0';
    *out_length = n;
    return result;
}

// Reads a short string and converts it into a new arena text; an empty string gives "".
int32_t read_converted(Environment *env, Statistica7InputState &s, int32_t read_code, const char *prefix,
                       EncCounter which, char **out, int32_t *out_length, int32_t max = 0) {
    *out = nullptr;
    *out_length = 0;
    int32_t length = 0;
    // A nonzero read_code replaces whatever sta_read_string reported, so the caller can name the
    // item that failed. Zero lets the original code through, and decoding errors below are passed
    // on unchanged in both cases.
    if (int32_t c = sta_read_string(s, &length, false); c != 0) return read_code != 0 ? read_code : c;
    // For an empty string *out stays null with length 0, so callers must look at the length or
    // test the pointer before they use the text.
    if (length == 0) return 0;
    int32_t code = 0;
    const DecodedText d = sta_decode_string(env, s, length, &code);
    if (code != 0) return code;
    *out = convert_new(env, d, prefix, which, out_length, max);
    return 0;
}

// Compares without regard to case, and the first table with a match wins: date-time, then date,
// then time. An unknown name gives 0, which apply_formats takes as "leave the type alone".
uint16_t format_type_of(const char *name) {
    for (const char *f : kDateTimeFormats)
        if (::strcasecmp(f, name) == 0) return kTypeDateTime;
    for (const char *f : kDateFormats)
        if (::strcasecmp(f, name) == 0) return kTypeDate;
    for (const char *f : kTimeFormats)
        if (::strcasecmp(f, name) == 0) return kTypeTime;
    return 0;
}

// ---- Variable records ---------------------------------------------------------------------------

int32_t read_value_label(Environment *env, Statistica7InputState &s, ValueLabel &entry) {
    unsigned char b[8];
    if (!read_exact(s, b, 8)) return kErrLabelValue;
    entry.value = get_f64_le(b);
    entry.value_length = 0;
    // The option decides both whether the description is added to the label and which of the two
    // sets of error codes is reported.
    const bool joined = option_flag(env, kOptStat7VlabDescription);
    char *label = nullptr;
    int32_t label_length = 0;
    if (int32_t c = read_converted(env, s, joined ? kErrLabelTextY : kErrLabelTextN,
                                   "Error encoding input value label, ", kCountInputValueLabels, &label, &label_length);
        c != 0)
        return c;
    // The description is read even when it is not wanted, because the next label starts right
    // behind it.
    char *description = nullptr;
    int32_t description_length = 0;
    if (int32_t c = read_converted(env, s, joined ? kErrLabelDescriptionY : kErrLabelDescriptionN,
                                   "Error encoding input value label, ", kCountInputValueLabels, &description,
                                   &description_length);
        c != 0)
        return c;
    // Label "Yes" with description "Agreed" becomes "Yes/Agreed"; with an empty label the result
    // is just "Agreed", without the slash.
    if (joined && description_length > 0) {
        std::string both(label != nullptr ? label : "", static_cast<size_t>(label_length));
        if (!both.empty()) both += '/';
        both.append(description, static_cast<size_t>(description_length));
        label = mem_strndup(env, both.data(), both.size());
        label_length = static_cast<int32_t>(both.size());
    }
    // With no text at all, the label fields keep what the caller's allocation put there.
    if (label_length > 0) {
        entry.label = label;
        entry.label_length = label_length;
    }
    return 0;
}

// Walks the same layout as read_value_label, eight bytes and two strings. The two functions must
// stay in step, or everything after the labels is read from the wrong place.
int32_t skip_value_label(Statistica7InputState &s) {
    if (!skip_exact(s, 8)) return kErrSkipLabelValue;
    if (int32_t c = sta_skip_string(s, false); c != 0) return c;
    return sta_skip_string(s, false);
}

// Adds the variable's properties to its extended_attributes list, one node for each name and
// value. The name must already be set, since the message prints it. On an error the nodes added so
// far stay on the list.
int32_t read_properties(Environment *env, Statistica7InputState &s, Variable *v) {
    unsigned char head[kPropertyHeadSize];
    if (!read_exact(s, head, kPropertyHeadSize)) return kErrPropertyHead;
    const uint32_t count = get_u32_le(head + 4);
    // The count is unsigned in the file but printed with %d, so it is capped at INT32_MAX for the
    // message only. The loop uses the full count and stops at the first short read.
    if (count > 0)
        send_message(env, kMsgInfo, "%s%s[%s]%s%d%s.", "Info:\t", "Variable", static_cast<const char *>(v->name),
                     " contains ", static_cast<int>(std::min<uint32_t>(count, INT32_MAX)),
                     count == 1 ? " property" : " properties");
    TransferState &t = env->transfer;
    std::string value;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char b[4];
        if (!read_exact(s, b, 4)) return kErrPropertyPrefix;
        // The factor is widened to 64 bits before multiplying: a stored 0x40000000 skips 4 GiB,
        // where a 32-bit product would wrap to 0 and lose the position.
        if (!skip_exact(s, int64_t{get_u32_le(b)} * 4)) return kErrPropertySkip;
        char *name = nullptr;
        int32_t name_length = 0;
        // kErrAuxEncoder is handed on as it is, while any other failure is reported as a bad
        // property name.
        if (int32_t c = read_converted(env, s, kErrPropertyName, "Error encoding input file label, ", kCountInputRecords,
                                       &name, &name_length, kLocalTextMax);
            c != 0)
            return c == kErrAuxEncoder ? c : kErrPropertyName;
        if (!skip_exact(s, 2)) return kErrPropertyField;
        // A result of -1 has no module code of its own and is turned into kErrPropertyValue; other
        // codes pass through.
        if (int32_t c = sta_read_wide_string(env, s, value); c != 0) return c == -1 ? kErrPropertyValue : c;
        // Must be noted before the append fills the list. It makes variable_attribute_count a
        // count of variables that have properties: one variable with three properties adds 1, not
        // 3.
        const bool first = v->extended_attributes == nullptr;
        LabelNode *node = nullptr;
        if (label_node_append(env, &v->extended_attributes, &node, nullptr) != 0 || node == nullptr)
            return kErrPropertyNode;
        if (label_node_set(env, node, 0.0, value.c_str(), name != nullptr ? name : "", 1) != 0) return kErrPropertyFill;
        if (first) ++t.variable_attribute_count;
    }
    return 0;
}

// Reads one variable record from prefix to tail and leaves the file at the start of the next one.
// entry.variable must be set beforehand. Besides the Variable it fills entry.file_type and
// entry.field_width, which later tell how to step through and decode a case.
int32_t read_variable(Environment *env, Statistica7InputState &s, Statistica7VarEntry &entry) {
    Variable *v = entry.variable;
    unsigned char prefix[kVariablePrefixSize];
    if (!read_exact(s, prefix, kVariablePrefixSize)) return kErrVariablePrefix;

    // The name, at most 254 bytes once converted.
    int32_t length = 0;
    // The name does not go through read_converted, because it is converted into a fixed buffer on
    // the stack and not into an arena text.
    if (int32_t c = sta_read_string(s, &length, false); c != 0) return c;
    int32_t code = 0;
    const DecodedText d = sta_decode_string(env, s, length, &code);
    if (code != 0) return code;
    char name[kVarNameMax + 1] = {};
    int32_t name_length = 0;
    if (d.length > 0) {
        int kind = kEncOk;
        name_length = enc_transcode(env, d.encoder, reinterpret_cast<const unsigned char *>(d.text), d.length, name, 0,
                                    0, kNameMax, 0, 1, 0, &kind, "Error encoding input variable name, ", -1, -1,
                                    counter(env, kCountInputNames));
        // Whatever the converter returns, the index of the terminator below stays within 0 to 254.
        name_length = std::clamp(name_length, 0, kNameMax);
    }
    name[name_length] = '\0';
    // A name that was empty in the file, or that converts to nothing, ends the read of the
    // dictionary.
    if (name_length == 0 || name[0] == '\0') return kErrEmptyName;
    var_set_name(env, v, name, static_cast<size_t>(name_length));

    char *label = nullptr;
    int32_t label_length = 0;
    if (int32_t c = read_converted(env, s, 0, "Error encoding input variable label, ", kCountInputVarLabels, &label,
                                   &label_length);
        c != 0)
        return c;
    if (label_length > 0) {
        v->label = label;
        v->label_length = static_cast<uint32_t>(label_length);
    }

    // The type block; with k above 0 the label mark and count lie k bytes further on.
    unsigned char block[kTypeBlockSize];
    // The block is read in two parts because the extra bytes sit between them. They are skipped
    // and not stored, so the fixed offsets into block hold for any value of extra.
    if (!read_exact(s, block, kTypeBlockHeadSize)) return kErrTypeBlock;
    const uint32_t extra = get_u32_le(block + kExtraOffset);
    if (extra > 0 && !skip_exact(s, extra)) return kErrTypeBlock;
    if (!read_exact(s, block + kTypeBlockHeadSize, kTypeBlockSize - kTypeBlockHeadSize)) return kErrTypeBlock;
    const uint32_t file_type = get_u32_le(block + kTypeCodeOffset);
    // Only the low 16 bits count, taken as signed: 0x0000FFFF gives -1. A negative width is
    // refused for text below, and for numbers it is replaced by 8.
    const int32_t width = static_cast<int16_t>(get_u32_le(block + kWidthOffset) & 0xFFFF);
    switch (file_type) {
        case kFileDouble: v->type = kTypeDouble; entry.field_width = 8; break;
        case kFileText: v->type = kTypeString; break;
        // 32-bit integers need the four-byte kind, and bytes of 0 to 255 the two-byte kind: the
        // one-byte kind's writers keep -127..100.
        case kFileInt32: v->type = kTypeLong; entry.field_width = 4; break;
        case kFileByte: v->type = kTypeInt; entry.field_width = 1; break;
        default: return kErrTypeCode;
    }
    entry.file_type = file_type;
    v->native_type = static_cast<uint16_t>(file_type);
    if (file_type == kFileText) {
        if (width < 0) return kErrFieldsTooWide;
        // For text the width is also the size of the field in each case. For numbers the size
        // follows from the type set above, and the width in the file only affects printing.
        entry.field_width = static_cast<uint32_t>(width);
        v->print_width = width;
        v->input_width = static_cast<uint32_t>(width);
    } else {
        v->print_width = width > 0 ? width : 8;
        v->input_width = entry.field_width;
    }
    v->decimals = kDecimalsNone;

    // Value labels: the labels of string variables are read past and dropped.
    const double mark = get_f64_le(block + kLabelMarkOffset);
    const uint32_t count = get_u32_le(block + kLabelCountOffset);
    // Either sign is enough for "no labels": the special mark or a count of zero.
    if (mark != kNoLabelsMark && count > 0) {
        if (count > kMaxLabels) return kErrTooManyLabels;
        // Checked before the array is allocated, so a damaged count cannot ask for memory the file
        // could never fill. At ten bytes a label, 1000 labels need 10000 bytes left. The code
        // returned is the one that the loop below would give for this type.
        if (int64_t{count} * kMinLabelBytes > bytes_left(s)) return file_type == kFileText ? kErrSkipLabelValue : kErrLabelValue;
        if (file_type == kFileText) {
            for (uint32_t i = 0; i < count; ++i)
                if (int32_t c = skip_value_label(s); c != 0) return c;
        } else {
            auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * count, 1, 0));
            v->labels = labels;
            v->label_count = static_cast<uint16_t>(count);
            env->transfer.value_labels_present = 1;
            for (uint32_t i = 0; i < count; ++i)
                if (int32_t c = read_value_label(env, s, labels[i]); c != 0) return c;
        }
    }

    if (int32_t c = read_properties(env, s, v); c != 0) return c;

    unsigned char tail[4];
    // The record ends with a length and that many bytes, which are passed over so that the next
    // variable starts in the right place.
    if (!read_exact(s, tail, 4) || !skip_exact(s, get_u32_le(tail))) return kErrVariableTail;
    return 0;
}

// ---- Sections -----------------------------------------------------------------------------------

int32_t read_section(Environment *env, Statistica7InputState &s, uint32_t count, std::vector<SectionEntry> *kept) {
    // Without a kept list the records are parsed only to get past them, since their strings make
    // their size vary.
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char r[kSectionRecordSize];
        if (!read_exact(s, r, kSectionRecordSize)) return kErrShort;
        const int32_t first = get_i32_le(r + kSectionFirstOffset);
        const int32_t last = get_i32_le(r + kSectionLastOffset);
        const int32_t charset = r[kSectionCharsetOffset];
        // Refuses a negative first with a last below it, such as -1 and -2. A range such as 5 to 3
        // passes here and is ignored later by apply_formats.
        if (first < 0 && first > last) return kErrSectionRange;
        int32_t length = 0;
        if (int32_t c = sta_read_string(s, &length, true); c != 0) return c;  // the font name
        // This overwrites length, so from here on it belongs to the format name, and the text of
        // the font name is not used.
        if (int32_t c = sta_read_string(s, &length, false); c != 0) return c;  // the format name
        if (kept == nullptr) continue;
        if (length == 0) {
            // Kept although it has no format, because apply_charsets still needs its character
            // set.
            kept->push_back({kNoFormat, first, last, charset});
            continue;
        }
        int32_t code = 0;
        const DecodedText d = sta_decode_string(env, s, length, &code);
        if (code != 0) return code;
        // The decoded text comes with a length; the copy gives format_type_of the terminated
        // string that strcasecmp needs.
        const std::string format(d.text, static_cast<size_t>(d.length));
        // A record with a format name and the range 0 to -1 or 0 to 1 is dropped whole, so its
        // character set is not applied either.
        if (first == 0 && (last == -1 || last == 1)) continue;
        kept->push_back({format_type_of(format.c_str()), first, last, charset});
    }
    return 0;
}

// The flags of the main encoder that say this reader converted names and the file label; a
// reopened encoder loses them, and the names would be converted a second time.
void keep_marks(Environment *env, uint32_t marks) { env->transfer.input_encoders[0].flags |= marks; }

// Changes the encoding of the main input encoder. enc_open_input gets no name as an argument, so
// file_input_encoding has to be set first. The marks are saved before the call and put back even
// if it fails.
int32_t reopen_main_encoder(Environment *env, const char *name, uint32_t flags) {
    TransferState &t = env->transfer;
    const uint32_t marks = t.input_encoders[0].flags & (ENC_KEEP_INPUT_NAMES | ENC_LABEL_IS_UTF8);
    t.file_input_encoding = mem_strdup(env, name);
    const int r = enc_open_input(env, flags);
    keep_marks(env, marks);
    return r;
}

// The character sets of the kept records: the first set above 1 becomes the input file's
// encoding (CP1252 for set 0 while none was chosen); other sets can only be reported.
int32_t apply_charsets(Environment *env, const std::vector<SectionEntry> &entries) {
    // -1 means nothing chosen, 0 means CP1252 taken from set 0, and 2 or more is the set whose
    // encoding is in use. For sets 0, 5, 5, 7, where 5 has a known encoding: CP1252 is opened, 5
    // replaces it, the second 5 changes nothing, and 7 is reported.
    int32_t current = -1;
    const char *chosen = nullptr;
    for (const SectionEntry &e : entries) {
        if (e.charset <= 1) {
            // chosen stays null and current stays below 2 here, so a later set above 1 can still
            // replace CP1252. Once such a set is chosen, set 0 is ignored. Set 1 never has an
            // effect.
            if (e.charset == 0 && chosen == nullptr) {
                current = 0;
                if (reopen_main_encoder(env, "CP1252", ENC_NO_INFO | ENC_FROM_MODULE) != 0) return kErrReopenCp1252;
            }
        } else if (current < 2) {
            // A set without a known encoding is passed over in silence, and the choice stays open
            // for the records that follow.
            if (const char *name = sta_charset_encoding(e.charset)) {
                chosen = name;
                current = e.charset;
                if (reopen_main_encoder(env, name, ENC_FROM_MODULE) != 0) return kErrReopenCharset;
            }
        } else if (e.charset != current) {
            if (const char *name = sta_charset_encoding(e.charset))
                send_message(env, kMsgErrors, "%s%s (%s/%s) %s", "Error:\t", "There is more than one encoding in the file ",
                             chosen != nullptr ? chosen : "", name,
                             ", some strings may be corrupted due to invalid character encoding.");
            else
                send_message(env, kMsgErrors, "%s%s", "Error:\t",
                             "There is more than one encoding in the file, some strings may be corrupted due to invalid "
                             "character encoding.");
        }
    }
    return 0;
}

// Works in two passes. The first marks the variables covered by each record, and the second
// changes types once, from the final mark. Where ranges overlap the later record wins: date on 2
// to 4, then time on 3 to 3, makes variable 3 a time. A later record without a known format
// cancels the mark in the same way.
void apply_formats(Environment *env, Statistica7InputState &s, const std::vector<SectionEntry> &entries) {
    const auto count = static_cast<int64_t>(s.vars.size());
    for (const SectionEntry &e : entries) {
        // A range that does not fit is skipped whole, not trimmed: with ten variables, 8 to 10 has
        // no effect, because the last index is 9.
        if (e.last < 0 || e.first < 0 || e.first > e.last || e.last >= count) continue;
        for (int64_t i = e.first; i <= e.last; ++i) s.vars[static_cast<size_t>(i)].format_type = e.format_type;
    }
    for (Statistica7VarEntry &entry : s.vars) {
        Variable *v = entry.variable;
        const uint32_t f = entry.format_type;
        // String variables keep their type whatever format covers them.
        if (v->type == kTypeString || f == v->type || f == 0 || f == kNoFormat) continue;
        v->type = static_cast<uint16_t>(f);
        // Clears the declared missing value in the first slot along with the change of type. The
        // code from the file stays in entry.missing_code, and sta_read_record goes on testing
        // against that.
        v->missing_value[0] = 0;
        v->missing_kind[0] = kMissingUnused;
        v->missing_code[0] = 0;
        const char *what = f == kTypeDate ? "The data type [T_DATE] was assigned to input variable ["
                           : f == kTypeTime ? "The data type [T_TIME] was assigned to input variable ["
                                            : "The data type [T_DATETIME] was assigned to input variable [";
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", what, static_cast<const char *>(v->name), "]");
    }
}

// ---- The dictionary -----------------------------------------------------------------------------

int32_t read_header(Environment *env, Statistica7InputState &s) {
    TransferState &t = env->transfer;
    unsigned char h[kHeaderSize];
    if (!read_exact(s, h, kHeaderSize)) return kErrShort;
    // The first byte must match exactly, while the second may lie anywhere in the accepted range.
    if (h[0] != kSignatureByte0 || h[1] < kSignatureWritten || h[1] > kSignatureLast) return kErrNotStatistica;
    s.variable_count = get_u32_le(h + kVariableCountOffset);
    s.case_count = get_u32_le(h + kCaseCountOffset);
    s.case_name_length = get_u32_le(h + kCaseNameLengthOffset);
    s.record_length = get_u32_le(h + kRecordLengthOffset);
    // The upper limit is there because input_case_count is a signed 32-bit number.
    if (s.case_count == 0 || s.case_count > static_cast<uint32_t>(INT32_MAX)) return kErrNoCases;
    if (s.variable_count == 0) return kErrNoVariables;
    if (s.record_length == 0) return kErrNoRecordLength;
    s.data_start = kHeaderSize;
    // Multiplied in 64 bits: 5,000,000 cases of 1,000 bytes are 5,000,000,000 bytes, too much for
    // 32 bits.
    s.data_size = int64_t{s.record_length} * s.case_count;
    // A seek past the end succeeds on plain files, so the data area is measured against the file.
    if (s.data_size > s.file_length - s.data_start) return kErrDataArea;
    // Leaves the file at the first byte behind the data, which is where read_labels starts
    // reading.
    if (fobj_seek64(s.file, s.data_start + s.data_size, SEEK_SET) != s.data_start + s.data_size) return kErrDataArea;
    // Sized once here and filled again for each case by sta_read_record.
    s.record.assign(s.record_length, 0);
    t.input_case_count = static_cast<int32_t>(s.case_count);
    return 0;
}

// The file label and the case-name title ("first / second").
int32_t read_labels(Environment *env, Statistica7InputState &s, std::string &title) {
    TransferState &t = env->transfer;
    char *label = nullptr;
    int32_t length = 0;
    if (int32_t c = read_converted(env, s, 0, "Error encoding input file label, ", kCountInputFileLabel, &label, &length);
        c != 0)
        return c;
    if (length > 0) {
        t.file_label = label;
        t.input_encoders[0].flags |= ENC_LABEL_IS_UTF8;
        send_message(env, kMsgInfo, "%s%s.", "Info:\t", "Input Statistica 7+ file contains file comments");
    }
    // "Survey" and "2nd wave" give "Survey / 2nd wave". If only the second is present it stands
    // alone, and if only the first is, the title is "Survey / ".
    for (int part = 0; part < 2; ++part) {
        char *text = nullptr;
        if (int32_t c = read_converted(env, s, 0, "Error encoding input variable label, ", kCountInputVarLabels, &text,
                                       &length, kLocalTextMax);
            c != 0)
            return c;
        if (part == 0 && length > 0) title.assign(text, static_cast<size_t>(length)).append(" / ");
        if (part == 1 && length > 0) title.append(text, static_cast<size_t>(length));
    }
    return 0;
}

// The parts follow each other in the file without an index, so each step has to consume exactly
// its own bytes before the next can start. read_header must come first, as it supplies the counts
// and widths and moves past the data. On success the file stands at the first case.
int32_t read_dictionary(Environment *env, Statistica7InputState &s) {
    TransferState &t = env->transfer;
    t.input_encoders[0].flags |= ENC_KEEP_INPUT_NAMES;
    if (int32_t c = read_header(env, s); c != 0) return c;
    std::string title;
    if (int32_t c = read_labels(env, s, title); c != 0) return c;

    // Every variable takes some bytes of the dictionary: a count the file cannot hold is damage.
    if (int64_t{s.variable_count} * kMinVariableBytes > bytes_left(s)) return kErrVariablePrefix;
    // Case names become an additional string variable at the head of the list, ahead of those
    // described in the file.
    const bool case_names = s.case_name_length > 0;
    const auto total = static_cast<int32_t>(s.variable_count + (case_names ? 1u : 0u));
    var_list_alloc(env, total);
    for (Variable *each = t.variables; each != nullptr; each = each->next) each->selected = 1;
    Variable *v = t.variables;
    if (case_names) {
        // The same signed 16-bit reading as for variable widths: a length of 40000 turns into
        // -25536 and is refused.
        const int32_t width = static_cast<int16_t>(s.case_name_length & 0xFFFF);
        if (width < 0 || s.case_name_length > s.record_length) return kErrFieldsTooWide;
        var_set_name(env, v, "CaseName");
        v->type = kTypeString;
        v->native_type = kFileText;
        v->print_width = width;
        v->input_width = static_cast<uint32_t>(width);
        v->decimals = kDecimalsNone;
        if (!title.empty()) {
            v->label = mem_strndup(env, title.data(), title.size());
            v->label_length = static_cast<uint32_t>(title.size());
        }
        v = v->next;
    }
    // Has no entry for CaseName, so index 0 is the first variable of the file. The ranges in the
    // section records rely on this.
    s.vars.assign(s.variable_count, Statistica7VarEntry{});
    // Summed in 64 bits so that many wide fields cannot wrap around and slip under the record
    // length.
    uint64_t widths = s.case_name_length;
    for (Statistica7VarEntry &entry : s.vars) {
        entry.variable = v;
        if (int32_t c = read_variable(env, s, entry); c != 0) return c;
        widths += entry.field_width;
        v = v->next;
    }
    // Must hold before any record is decoded: the loop below and sta_read_record step through a
    // buffer of record_length bytes by these widths, with no further check.
    if (widths > s.record_length) return kErrFieldsTooWide;
    // The plain text of a field is never longer than the field: the cases allocate nothing.
    uint32_t widest = s.case_name_length;
    for (const Statistica7VarEntry &entry : s.vars)
        if (entry.file_type == kFileText) widest = std::max(widest, entry.field_width);
    s.field.reserve(widest);

    // The missing-data record: each numeric field holds its variable's code.
    std::vector<unsigned char> codes(s.record_length);
    if (!read_exact(s, codes.data(), s.record_length)) return kErrMissingRecord;
    // The record is laid out like a case, so the codes begin behind the case name. With a 10-byte
    // case name, a double and then a byte, the codes are at 10 and 18, and the next field starts
    // at 19.
    size_t at = s.case_name_length;
    for (Statistica7VarEntry &entry : s.vars) {
        const unsigned char *field = codes.data() + at;
        switch (entry.file_type) {
            case kFileText: break;
            // Read as unsigned, 0 to 255, just as sta_read_record reads the field, so that the two
            // compare equal.
            case kFileByte: entry.missing_code = field[0]; break;
            case kFileInt32: entry.missing_code = get_i32_le(field); break;
            case kFileDouble: entry.missing_code = get_f64_le(field); break;
            default: return kErrMissingType;
        }
        at += entry.field_width;
    }

    unsigned char block[kKindBlockSize];
    if (!read_exact(s, block, kKindBlockSize)) return kErrKindBlock;
    // The kind decides how many bytes lie before the sections: 8 for kind 0; for kind 1, 12, then
    // a length byte with up to 255 bytes, then 8. With any other kind the start of the sections is
    // unknown, so the read stops.
    switch (get_u32_le(block + kKindBlockKindOffset)) {
        case 0:
            if (!skip_exact(s, 8)) return kErrKind0Skip;
            break;
        case 1: {
            if (!skip_exact(s, 12)) return kErrKind1Skip1;
            unsigned char n = 0;
            if (!read_exact(s, &n, 1)) return kErrKind1Length;
            if (n > 0 && !skip_exact(s, n)) return kErrKind1Skip2;
            if (!skip_exact(s, 8)) return kErrKind1Skip3;
            break;
        }
        default:
            return kErrKind;
    }

    std::vector<SectionEntry> entries;
    for (int section = 1; section <= kSectionCount; ++section) {
        unsigned char b[4];
        if (!read_exact(s, b, 4)) return kErrShort;
        const uint32_t count = get_u32_le(b);
        // Comes before the reserve, so that a damaged count cannot claim memory for billions of
        // records.
        if (int64_t{count} * kMinSectionRecordBytes > bytes_left(s)) return kErrShort;
        if (section == kSectionCount) entries.reserve(count);
        if (int32_t c = read_section(env, s, count, section == kSectionCount ? &entries : nullptr); c != 0) return c;
    }
    if (!entries.empty()) {
        if (int32_t c = apply_charsets(env, entries); c != 0) return c;
        apply_formats(env, s, entries);
    }

    // Cases are numbered from 1, and current_case is the next one to read.
    s.current_case = 1;
    s.saved_case = 1;
    // sta_read_record reads on from the current position without a seek, so the file has to be at
    // the first case when the dictionary is done.
    if (fobj_seek64(s.file, s.data_start, SEEK_SET) != s.data_start) return kErrSeekBack;
    return 0;
}

// With 100-byte records, case 3 starts 200 bytes into the data. The number must be at least 1,
// because 0 would wrap in the unsigned subtraction.
bool seek_case(Statistica7InputState &s, uint32_t case_number) {
    const int64_t at = s.data_start + int64_t{case_number - 1} * s.record_length;
    return fobj_seek64(s.file, at, SEEK_SET) == at;
}

// A text field as plain text into the record buffer at the variable's slot (print-width bytes
// at most); an empty text is missing.
void put_text(Statistica7InputState &s, Variable *v, const unsigned char *field, uint32_t width, unsigned char *record) {
    const auto *raw = reinterpret_cast<const char *>(field);
    // A text that fills its field has no terminator, so the search stops at the field width.
    const size_t raw_length = strnlen(raw, width);
    int32_t charset = -1, parts = -1;
    const char *text = raw;
    size_t length = raw_length;
    // Clearing keeps the capacity reserved by read_dictionary, so the buffer is reused from case
    // to case.
    s.field.clear();
    // If the field does not parse as rich text, its raw bytes are taken as they are. The character
    // set and part count are not used here.
    if (sta_parse_rich_text(raw, raw_length, s.field, &charset, &parts)) {
        text = s.field.data();
        length = s.field.size();
    }
    // The cut to print width comes before the trailing blanks are removed. A negative width counts
    // as 0, as it would otherwise become a huge size_t.
    length = std::min(length, static_cast<size_t>(std::max(v->print_width, 0)));
    while (length > 0 && text[length - 1] == ' ') --length;
    char *slot = reinterpret_cast<char *>(record + v->offset);
    std::memcpy(slot, text, length);
    // The slot needs room for the print width plus this terminator.
    slot[length] = '\0';
    v->missing_now = length == 0 ? kMissingSystem : kMissingNone;
}

}  // namespace

// Creates the state that the other entry points work on, so it has to run before them. Returns 0,
// or -2 after reporting the error; a missing input file is reported as kErrShort.
int32_t sta_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<Statistica7InputState>(t.input_state);
    s.file = t.input_file;
    int32_t code = kErrShort;
    if (s.file != nullptr) {
        const int64_t length = fobj_length64(s.file);
        // An unknown length counts as unlimited, since 0 would make the size checks refuse every
        // file.
        s.file_length = length >= 0 ? length : std::numeric_limits<int64_t>::max();
        code = read_dictionary(env, s);
    }
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 1);
    return -2;
}

// Returns 0 with one case in the record buffer, -1 at the end of the data or without a state, and
// -2 after a reported error.
int32_t sta_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<Statistica7InputState>(t.input_state);
    if (s == nullptr) return -1;
    int32_t code = 0;
    // An earlier seek failed, so the file position does not match current_case. The seek is tried
    // again before anything is read.
    if (s->rewind_pending) {
        if (!seek_case(*s, s->current_case)) code = kErrSeekBack;
        else s->rewind_pending = false;
    }
    // At the end the reader goes back to the first case: with 100 cases, call 101 returns -1 and
    // call 102 delivers case 1 again.
    if (code == 0 && s->current_case > s->case_count) {
        s->current_case = 1;
        if (!seek_case(*s, 1)) {
            s->rewind_pending = true;
            send_message(env, kMsgErrors, "%sThe input Statistica 7+ could not be read, the file might be truncated",
                         "Error:\t");
        }
        return -1;
    }
    if (code == 0 && !read_exact(*s, s->record.data(), s->record_length)) code = kErrCaseShort;
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 1);
        return -2;
    }
    unsigned char *record = t.record_buffer;
    const unsigned char *field = s->record.data();
    Variable *v = t.variables;
    // CaseName has no entry in vars, so it is handled apart, and its bytes are stepped over even
    // when it is not selected.
    if (s->case_name_length > 0) {
        if (v->selected) put_text(*s, v, field, s->case_name_length, record);
        field += s->case_name_length;
        v = v->next;
    }
    for (const Statistica7VarEntry &entry : s->vars) {
        v = entry.variable;
        if (v->selected) {
            double value = 0;
            switch (entry.file_type) {
                case kFileText: put_text(*s, v, field, entry.field_width, record); break;
                case kFileByte: value = field[0]; break;
                case kFileInt32: value = get_i32_le(field); break;
                case kFileDouble: value = get_f64_le(field); break;
                default:
                    report_module_error(env, kModuleErrorInput, kErrCaseType, kModuleErrorData, 1);
                    return -2;
            }
            if (entry.file_type != kFileText) {
                // Compared before the date shift below, because the code in the file is unshifted
                // too.
                const bool missing = value == entry.missing_code;
                v->missing_now = missing ? kMissingSystem : kMissingNone;
                if (!missing && (v->type == kTypeDate || v->type == kTypeDateTime) && value < kReadShiftBelow) value += 1.0;
                // Numbers go out as eight-byte doubles whatever the variable's type, and a missing
                // one still stores its code, with missing_now telling it apart.
                std::memcpy(record + v->offset, &value, 8);
            }
        }
        // Outside the test for selection: an unselected variable still takes up its bytes in the
        // record.
        field += entry.field_width;
    }
    // Reached only when the whole case was decoded; after an error current_case still names the
    // case that failed.
    ++s->current_case;
    return 0;
}

// Remembers a case number and not a file offset. There is one slot, so a second save replaces the
// first.
int32_t sta_save_position(Environment *env) {
    if (auto *s = state_as<Statistica7InputState>(env->transfer.input_state)) s->saved_case = s->current_case;
    return 0;
}

int32_t sta_restore_position(Environment *env) {
    auto *s = state_as<Statistica7InputState>(env->transfer.input_state);
    if (s == nullptr) return 0;
    s->current_case = s->saved_case;
    // Cleared before the seek that makes it obsolete, and set again if that seek fails, so that
    // the next sta_read_record tries once more from the restored case.
    s->rewind_pending = false;
    if (seek_case(*s, s->saved_case)) return 0;
    s->rewind_pending = true;
    send_message(env, kMsgErrors, "%sThe input Statistica 7+ could not be read, the file might be truncated", "Error:\t");
    return -1;
}

// Drops the reader's state with its buffers. The file object is not closed here, and
// sta_read_record returns -1 from now on until a dictionary is read again.
int32_t sta_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
