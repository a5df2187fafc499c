// SPSS system files: the header and the dictionary records.
#include "formats/spss_stata/sav_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/value_labels.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_read_internal.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {
namespace sav {

// Allocation tags of the reader's arena memory.
constexpr int32_t kTagValueLabels = 2346;

// Only an initialised inflate stream may be ended, so stream_open has to be true exactly as long
// as the stream holds zlib's memory.
SavReaderState::~SavReaderState() {
    if (stream_open) inflateEnd(&stream);
}

// The dictionary readers hold counts and lengths from the file against this before they allocate
// or skip. When the length is unknown the answer is the largest int64, so such checks pass and the
// end of the file shows only as a failed read. A failed position query or a position behind the
// end counts as nothing left.
int64_t bytes_left(SavReaderState &s) {
    if (!s.has_length()) return std::numeric_limits<int64_t>::max();
    const int64_t at = fobj_tell64(s.file);
    if (at < 0 || at > s.file_length) return 0;
    return s.file_length - at;
}

bool read_bytes(SavReaderState &s, void *destination, int64_t n) {
    auto *out = static_cast<unsigned char *>(destination);
    while (n > 0) {
        // The count given to fobj_read is 32-bit, so larger requests go in steps of at most 1 GiB.
        // An n of zero or less reads nothing and succeeds.
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
        // A short count fails the whole call without a retry; destination may then be partly
        // filled and the file position has moved.
        if (fobj_read(s.file, out, step) != step) return false;
        out += step;
        n -= step;
    }
    return true;
}

bool read_i32(SavReaderState &s, int32_t &value) {
    unsigned char b[4];
    if (!read_bytes(s, b, 4)) return false;
    value = get_i32(b, s.swap);
    return true;
}

bool skip_bytes(SavReaderState &s, int64_t n) {
    // The length check comes first because a seek beyond the end can succeed where a read would
    // not; a negative n from a damaged file must not move backwards either.
    if (n < 0 || n > bytes_left(s)) return false;
    if (n == 0) return true;
    // Short skips read through the window; long ones seek.
    if (n <= 4096) {
        unsigned char scratch[4096];
        return read_bytes(s, scratch, n);
    }
    const int64_t at = fobj_tell64(s.file);
    return at >= 0 && fobj_seek64(s.file, at + n, SEEK_SET) == at + n;
}

namespace {

// Spreadsheet column letters of a 0-based index: A ... Z, AA, AB ...
void column_letters(uint32_t index, char *out) {
    // The letters come out last one first and are turned round at the end. There is no zero digit,
    // hence the 1-based i and the i - 1 in each step: index 25 gives i = 26, r = 25, "Z"; index 26
    // gives i = 27, r = 0, then i = 1, r = 0, "AA". A 32-bit index needs at most 7 letters.
    char reversed[16];
    int n = 0;
    // In 32 bits the largest index plus one would wrap to 0 and give an empty name.
    uint64_t i = uint64_t{index} + 1;
    while (i > 0 && n < 15) {
        const uint64_t r = (i - 1) % 26;
        reversed[n++] = static_cast<char>('A' + r);
        i = (i - 1) / 26;
    }
    for (int k = 0; k < n; ++k) out[k] = reversed[n - 1 - k];
    out[n] = '\0';
}

// Reads the 176 bytes in three pieces of 64, 20 and 92, so that success leaves the file at the
// first dictionary record. It settles s.swap, which every later number depends on. Returns 0 or an
// error code.
int32_t read_header(Environment *env, SavReaderState &s) {
    unsigned char prefix[kHeaderPrefixSize];
    if (fobj_read(s.file, prefix, kHeaderPrefixSize) != kHeaderPrefixSize) return kErrHeaderShort;
    // Without the magic the file is refused in any case; the tests below only choose the most
    // telling error, so the seek to the SPSS/PC+ mark need not be undone.
    if (std::memcmp(prefix, kMagicPrefix, 3) != 0) {
        if (prefix[0] == kEncryptedFirstByte) return kErrEncrypted;
        unsigned char mark[6];
        if (fobj_seek64(s.file, kPcSpssOffset, SEEK_SET) == kPcSpssOffset && read_bytes(s, mark, 6) &&
            std::memcmp(mark, kPcSpssMark, 6) == 0)
            return kErrPcSpss;
        return kErrNotSystemFile;
    }
    if (prefix[3] == kMagicZlib) {
        s.zlib_file = true;
        send_message(env, kMsgInfo, "%sThe input SPSS needs to be decompressed before it can be read.", "Info:\t");
    } else if (prefix[3] == kMagicPlain) {
        char product[kProductSize + 1];
        if (copy_trimmed(product, prefix + kProductOffset, kProductSize) > 0)
            send_message(env, kMsgInfo, "%sThe input SPSS file identification string: \"%s\"", "Info:\t", product);
    } else {
        return kErrNotSystemFile;
    }

    unsigned char fields[20];
    if (!read_bytes(s, fields, sizeof fields)) return kErrHeaderShort;
    const int32_t layout = get_i32_le(fields);
    // Written in the other byte order, a 2 reads here as 33554432, which selects swapping for the
    // rest of the file.
    s.swap = (layout == kLayoutCodeA || layout == kLayoutCodeB) ? 0 : 1;
    s.compression = get_i32(fields + 8, s.swap);
    int32_t cases = get_i32(fields + 16, s.swap);
    // The flag tells a file that states 0 cases from one that states none, since input_case_count
    // is 0 for both.
    env->transfer.input_case_count_stated = cases >= 0 ? 1 : 0;
    if (cases < 0) {
        cases = 0;
        send_message(env, kMsgWarnings,
                     "%sThe input file does not contain the number of the records available for transfer.",
                     "Warning:");
    }
    env->transfer.input_case_count = cases;

    unsigned char rest[kHeaderSize - kHeaderPrefixSize - 20];
    if (!read_bytes(s, rest, sizeof rest)) return kErrHeaderShort;
    char label[kFileLabelSize + 1];
    // rest begins at header offset 84, so the label at offset 109 is found at rest + 25. A label
    // of blanks only is not stored.
    if (copy_trimmed(label, rest + (kFileLabelOffset - kHeaderPrefixSize - 20), kFileLabelSize) > 0) {
        env->transfer.file_label = mem_strdup(env, label);
        send_message(env, kMsgInfo, "%sThe SPSS file label: \"%s\"", "Info:\t", label);
    }
    return 0;
}

// Needs v->type set to string or number beforehand, and may turn a number into a date, time or
// datetime. That type later decides how the variable's missing values are converted.
void set_display(Variable *v, uint32_t print_format) {
    if (v->type == kTypeString) return;
    v->print_width = format_width(print_format);
    v->decimals = static_cast<uint8_t>(format_decimals(print_format));
    const int kind = format_type(print_format);
    spss_display_of_format(v, kind, format_width(print_format), format_decimals(print_format));
    // Without this return the default branch below would make dates of plain numeric formats such
    // as F.
    if (!format_is_date_kind(kind)) return;
    switch (kind) {
        case kFormatDateTime: case kFormatYmdhms: v->type = kTypeDateTime; break;
        // DTIME and MTIME hold a duration in seconds like TIME.
        case kFormatTime: case 25: case kFormatMtime: v->type = kTypeTime; break;
        // WKDAY and MONTH hold a weekday or month number, not seconds: they stay numbers.
        case 26: case 27: break;
        default: v->type = kTypeDate; break;
    }
}

// Reads one variable record: fixed part, optional label, missing values. Continuation records go
// through the same steps with v left null, so that whatever they carry is consumed and the next
// record type is read from the right place.
int32_t read_variable(Environment *env, SavReaderState &s) {
    int32_t type = 0;
    if (!read_i32(s, type)) return kErrVariableRecord;
    unsigned char fixed[kVariableFixedSize - 4];
    if (!read_bytes(s, fixed, sizeof fixed)) return kErrVariableRecord;
    const int32_t has_label = get_i32(fixed, s.swap);
    const int32_t missing_count = get_i32(fixed + 4, s.swap);
    const uint32_t print_format = static_cast<uint32_t>(get_i32(fixed + 8, s.swap));
    const unsigned char *name = fixed + 16;

    Variable *v = nullptr;
    if (type == kVarTypeContinuation) {
        // A continuation unit of the string before it; one before any variable has nothing to extend.
        if (s.vars.empty()) return kErrVariableRecord;
        // A string of width 20 fills three 8-byte units: its own record and two continuations, so
        // units ends at 3.
        ++s.vars.back().units;
    } else {
        if (type < 0 || type > kMaxStringWidth) return kErrVariableRecord;
        Variable *last = s.vars.empty() ? nullptr : s.vars.back().variable;
        v = var_list_append(env, last);
        v->selected = 1;  // every variable takes part until the caller's selection says otherwise
        SavVar entry;
        entry.variable = v;
        // Units are numbered from 1, continuations included, and value label records refer to
        // variables by this number. A number, a string of width 20 and another number get
        // first_unit 1, 2 and 5.
        entry.first_unit = s.total_units + 1;
        entry.units = 1;
        copy_trimmed(entry.short_name, name, kShortNameSize);
        var_set_name(env, v, entry.short_name);
        if (type == kVarTypeNumeric) {
            // Only a starting point: set_display below replaces it when the print format is one of
            // a date or time.
            v->type = kTypeFloat;
        } else {
            v->type = kTypeString;
            v->input_width = static_cast<uint32_t>(type);
            v->print_width = type;
        }
        set_display(v, print_format);
        s.vars.push_back(entry);
    }
    if (s.total_units == UINT32_MAX) return kErrVariableRecord;
    ++s.total_units;

    if (has_label == 1) {
        int32_t length = 0;
        if (!read_i32(s, length) || length < 0) return kErrVariableRecord;
        // The label is padded to a multiple of 4, so length 5 occupies 8 bytes. The sum is taken
        // in 64 bits because a length near the int32 limit would overflow.
        const int64_t padded = (int64_t{length} + 3) / 4 * 4;
        if (padded > bytes_left(s)) return kErrVariableRecord;
        // Labels are kept up to 32767 bytes; the rest of a longer one is passed over.
        const int32_t kept = std::min<int32_t>(length, 32767);
        char *label = static_cast<char *>(mem_alloc(env, static_cast<uint64_t>(kept) + 1, 0, 0));
        if (!read_bytes(s, label, kept) || !skip_bytes(s, padded - kept)) return kErrVariableRecord;
        label[kept] = '\0';
        if (v != nullptr && kept > 0) {
            v->label = label;
            v->label_length = static_cast<uint32_t>(kept);
        }
    } else if (has_label != 0) {
        return kErrVariableRecord;
    }

    // Limits count to 3, which is what raw has room for. A negative code announces a range: -2 is
    // followed by two values, -3 by the two bounds and one single value.
    if (missing_count < kMissingRangePlusOne || missing_count > kMissingMax) return kErrVariableRecord;
    const int count = missing_count < 0 ? -missing_count : missing_count;
    unsigned char raw[3][8];
    if (!read_bytes(s, raw, 8 * count)) return kErrVariableRecord;
    if (v == nullptr || count == 0) return 0;

    const bool numeric = v->type != kTypeString;
    auto value_of = [&](int i) {
        double d = 0;
        if (numeric) d = get_f64(raw[i], s.swap);
        else std::memcpy(&d, raw[i], 8);  // strings keep their 8 bytes of text
        return d;
    };
    if (missing_count > 0) {
        for (int i = 0; i < count; ++i) {
            v->missing_kind[i] = kMissingDiscrete;
            v->missing_value[i] = value_of(i);
        }
    } else {
        const double low = value_of(0), high = value_of(1);
        // next is the first free slot behind the range: 1 when one end is open and a single bound
        // is kept, 2 when both bounds are kept. The extra value of code -3 goes there.
        int next = 0;
        if (numeric && low < -kOpenRangeBound) {
            v->missing_kind[0] = kMissingAtOrBelow;
            v->missing_value[0] = high;
            next = 1;
        } else if (numeric && high > kOpenRangeBound) {
            v->missing_kind[0] = kMissingAtOrAbove;
            v->missing_value[0] = low;
            next = 1;
        } else {
            v->missing_kind[0] = v->missing_kind[1] = kMissingRangeLow;
            v->missing_value[0] = low;
            v->missing_value[1] = high;
            next = 2;
        }
        if (missing_count == kMissingRangePlusOne) {
            v->missing_kind[next] = kMissingDiscrete;
            v->missing_value[next] = value_of(2);
        }
    }
    // The cases are compared with the values as the file states them; the dictionary holds those
    // of dates and times as day values, like every value of theirs.
    SavVar &entry = s.vars.back();
    std::copy(std::begin(v->missing_value), std::end(v->missing_value), std::begin(entry.file_missing));
    if (v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime) {
        for (int i = 0; i < kMissingSlots; ++i)
            if (v->missing_kind[i] != kMissingUnused) spss_to_date_value(&v->missing_value[i], v->type);
    }
    return 0;
}

// The search by halving relies on s.vars being in ascending order of first_unit, as read_variable
// appends them. Only the first unit of a variable matches: with first units 1, 2 and 5, asking for
// 3 lands on 5 and gives nullptr.
const SavVar *var_at_unit(const SavReaderState &s, int32_t unit) {
    if (unit < 1) return nullptr;
    const auto it = std::lower_bound(s.vars.begin(), s.vars.end(), static_cast<uint32_t>(unit),
                                     [](const SavVar &v, uint32_t u) { return v.first_unit < u; });
    if (it == s.vars.end() || it->first_unit != static_cast<uint32_t>(unit) || it->variable == nullptr)
        return nullptr;
    return &*it;
}

// Reads a value label record together with the variable list that must follow it. The type of the
// values is known only once a variable of that list is found, so their 8 bytes wait in raw until
// then.
int32_t read_value_labels(Environment *env, SavReaderState &s) {
    int32_t n = 0;
    // Every label takes at least 16 bytes (value, length byte, padding).
    if (!read_i32(s, n) || n < 0 || n > bytes_left(s) / 16 || n > UINT16_MAX) return kErrValueLabels;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * std::max(n, 1), 1, kTagValueLabels));
    env->transfer.value_labels_present = 1;
    std::vector<std::array<unsigned char, 8>> raw(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        unsigned char length = 0;
        if (!read_bytes(s, raw[static_cast<size_t>(i)].data(), 8) || !read_bytes(s, &length, 1)) return kErrValueLabels;
        char *label = static_cast<char *>(mem_alloc(env, uint64_t{length} + 1, 0, 0));
        if (!read_bytes(s, label, length)) return kErrValueLabels;
        label[length] = '\0';
        labels[i].label = label;
        labels[i].label_length = length;
        // The length byte counts towards the multiple of 8: a label of 10 bytes takes 11, so 5
        // follow; one of 7 takes 8, and the outer remainder turns the 8 into 0.
        const int padding = (8 - (1 + length) % 8) % 8;
        if (!skip_bytes(s, padding)) return kErrValueLabels;
    }

    int32_t type = 0, m = 0;
    // The list's record type is consumed here, so read_dictionary has no case for it and rejects
    // one that stands alone.
    if (!read_i32(s, type) || type != kRecLabelVariables) return kErrValueLabels;
    if (!read_i32(s, m) || m < 0 || m > bytes_left(s) / 4) return kErrValueLabels;

    char set_name[24] = {};
    // A generated name (LABA, LABB ...) is given only to a set listed for two or more variables;
    // otherwise each variable's short name serves as the set's name.
    if (option_flag(env, kOptPreserveLabelSets) && m >= 2) {
        char letters[16];
        column_letters(s.label_set_counter++, letters);
        std::snprintf(set_name, sizeof set_name, "LAB%s", letters);
    }
    char *shared_name = set_name[0] != '\0' ? intern_name(env, set_name) : nullptr;

    Variable *first = nullptr, *previous = nullptr;
    for (int32_t i = 0; i < m; ++i) {
        int32_t index = 0;
        if (!read_i32(s, index)) return kErrValueLabels;
        const SavVar *entry = var_at_unit(s, index);
        // An index that is no variable's first unit is passed over, and the remaining ones are
        // still read.
        if (entry == nullptr) continue;
        Variable *v = entry->variable;
        if (first == nullptr) {
            first = v;
            // The values are converted once, for the kind of the first labelled variable.
            for (int32_t k = 0; k < n; ++k) {
                const unsigned char *bytes = raw[static_cast<size_t>(k)].data();
                if (v->type == kTypeString) {
                    // Trailing blanks and zeros are cut but one byte is always kept, so an
                    // all-blank value stays a single blank and does not become empty.
                    int32_t length = 8;
                    while (length > 1 && (bytes[length - 1] == ' ' || bytes[length - 1] == '\0')) --length;
                    char *text = static_cast<char *>(mem_alloc(env, static_cast<uint64_t>(length) + 1, 0, 0));
                    std::memcpy(text, bytes, static_cast<size_t>(length));
                    text[length] = '\0';
                    labels[k].value_text = text;
                    labels[k].value_length = length;
                } else {
                    labels[k].value = get_f64(bytes, s.swap);
                    labels[k].value_length = 0;
                }
            }
        } else if ((v->type == kTypeString) != (first->type == kTypeString)) {
            continue;  // one label set cannot serve a string and a number
        }
        // The variables share one array, so a change to a label through one of them shows in all.
        v->labels = labels;
        v->label_count = static_cast<uint16_t>(n);
        v->missing_label_count = 0;
        v->label_set_name = shared_name != nullptr ? shared_name : intern_name(env, entry->short_name);
        // Links the variables of the set in list order. An index repeated directly must not link a
        // variable to itself, which would make the chain endless.
        if (previous != nullptr && previous != v) previous->label_sharers = v;
        previous = v;
    }
    return 0;
}

int32_t read_documents(SavReaderState &s) {
    int32_t lines = 0;
    if (!read_i32(s, lines)) return kErrExtensionShort;
    if (lines <= 0) return 0;
    // Document texts are not kept. The product is formed in 64 bits, as a damaged line count times
    // 80 can exceed 32.
    if (!skip_bytes(s, int64_t{lines} * kDocumentLineSize)) return kErrExtensionShort;
    return 0;
}

// Expects the file right behind the end record. It notes where the compressed blocks begin
// (data_start), jumps to the trailer and leaves the file at the first block descriptor, whose
// place goes to trailer_position.
int32_t read_zsav_header(SavReaderState &s) {
    unsigned char header[kZHeaderSize];
    const int64_t here = fobj_tell64(s.file);
    if (!read_bytes(s, header, sizeof header)) return kErrZlibTrailer;
    const int64_t zheader = get_i64(header, s.swap);
    const int64_t ztrailer = get_i64(header + 8, s.swap);
    const int64_t ztrailer_length = get_i64(header + 16, s.swap);
    s.data_start = here + kZHeaderSize;
    if (zheader != here || ztrailer < s.data_start || ztrailer_length < kZTrailerFixedSize) return kErrZlibTrailer;
    // Written as a subtraction because ztrailer + ztrailer_length could overflow with damaged
    // values.
    if (s.has_length() && (ztrailer > s.file_length || ztrailer_length > s.file_length - ztrailer))
        return kErrZlibTrailer;
    const int64_t seek = fobj_seek64(s.file, ztrailer, SEEK_SET);
    if (seek != ztrailer) return kErrZlibTrailer;
    unsigned char trailer[kZTrailerFixedSize];
    if (!read_bytes(s, trailer, sizeof trailer)) return kErrZlibTrailer;
    const int32_t block_size = get_i32(trailer + 16, s.swap);
    const int32_t block_count = get_i32(trailer + 20, s.swap);
    if (block_size <= 0 || block_count < 0) return kErrZlibTrailer;
    if (int64_t{block_count} * kZDescriptorSize > ztrailer_length - kZTrailerFixedSize) return kErrZlibTrailer;
    s.ztrailer_offset = ztrailer;
    s.block_size = static_cast<uint32_t>(block_size);
    s.block_count = static_cast<uint32_t>(block_count);
    s.trailer_position = fobj_tell64(s.file);
    return 0;
}

// Runs once the end record is reached, when the texts collected from extension records are
// complete. The encoding is settled before any of them is applied, and long names come before the
// labels and missing values of long strings.
int32_t finish_dictionary(Environment *env, SavReaderState &s) {
    int32_t code = 0;
    sav_settle_encoding(env, s);
    if (s.has_long_names && (code = sav_apply_long_names(env, s)) != 0) return code;
    if (s.has_long_labels && (code = sav_read_long_string_labels(env, s)) != 0) return code;
    if (s.has_long_missing) sav_read_long_string_missing(env, s);
    s.long_names_text.clear();
    s.long_labels_text.clear();
    s.long_missing_text.clear();
    int32_t filler = 0;
    // The end record carries one more 32-bit word. It must be consumed, or read_zsav_header would
    // find itself 4 bytes before the offset the file states.
    if (!read_i32(s, filler)) return kErrExtensionShort;
    if (s.zlib_file && (code = read_zsav_header(s)) != 0) return code;
    // Without a machine float record the system-missing value is the lowest double, kept as bytes
    // in the file's own order.
    if (!s.float_info_read) put_f64(-std::numeric_limits<double>::max(), s.sysmis, s.swap);
    if (option_flag(env, kOptMapUserMissing)) vlab_assign_missing_codes(env);
    // One past the last index of a command block: no code is pending before the first block is
    // read.
    s.command_index = kCommandBlockSize;

    // The case decoder's work buffer holds the units of the widest variable.
    uint32_t widest = 1;
    for (const SavVar &e : s.vars) widest = std::max(widest, e.units);
    s.work.assign(size_t{widest} * 8, 0);
    return 0;
}

// Handles records in file order until the end record or the first error. A file that stops before
// the end record fails at the next record type.
int32_t read_dictionary(Environment *env, SavReaderState &s) {
    int32_t code = read_header(env, s);
    if (code != 0) return code;
    for (;;) {
        int32_t type = 0;
        if (!read_i32(s, type)) return kErrRecordType;
        switch (type) {
            case kRecVariable: code = read_variable(env, s); break;
            case kRecValueLabels: code = read_value_labels(env, s); break;
            case kRecDocuments: code = read_documents(s); break;
            case kRecExtension: code = sav_read_extension(env, s); break;
            case kRecEnd:
                code = finish_dictionary(env, s);
                // Attributes wait until finish_dictionary has succeeded, and so has applied the
                // long names.
                if (code == 0) code = sav_attach_attributes(env, s);
                return code;
            default: return kErrRecordType;
        }
        if (code != 0) return code;
    }
}

}  // namespace
}  // namespace sav

int32_t sav_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<sav::SavReaderState>(t.input_state);
    s.file = t.input_file;
    // Stays in place when there is no input file, so that case is reported as a short header.
    int32_t code = sav::kErrHeaderShort;
    if (s.file != nullptr) {
        s.file_length = fobj_length64(s.file);
        code = sav::read_dictionary(env, s);
    }
    if (code == 0) {
        // The case reader is installed only after the whole dictionary was read; on failure the
        // error is reported and -1 returned.
        t.read_record = sav_read_record;
        return 0;
    }
    s.long_name_table.clear();
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -1;
}

int32_t sav_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
