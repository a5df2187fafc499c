// Statistica 5/6 data files read. The dictionary blocks are sized from the variable count and the
// second block; every size is measured against the file before anything is allocated for it, so
// a damaged or hostile file ends with its module code and never with an allocation the file
// cannot back. The cases are read one whole case per call.
#include "formats/packages/sta5_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/sta5_layout.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace sta5;

// Module codes of the reader.
enum ReadError : int32_t {
    // Zero means success throughout; read_dictionary and its helpers return one of these, and
    // sta5_read_dict reports it.
    kErrHeaderShort = -4,
    kErrSignature = -5,
    kErrVersion = -6,
    kErrFixedSizes = -7,
    kErrBlockSizes = -8,
    kErrNoEntryTable = -9,
    kErrNoLongBlock = -10,
    kErrCaseNameType = -11,
    kErrSeekSecond = -14,
    kErrSeek = -15,
    kErrSecondShort = -16,
    kErrLabelShort = -17,
    kErrLongValue = -18,
    kErrLength = -19,
    kErrVarNumber = -20,
    kErrCountsShort = -21,
    kErrMissingShort = -22,
    kErrDisplayShort = -23,
    kErrNameShort = -24,
    kErrEntriesShort = -25,
    kErrBadNumber = -26,   // dictionary: a variable number out of range
    // Shares -26 with kErrBadNumber; the two stay apart because this one is reported with
    // kModuleErrorData and the other with kModuleErrorDictionary.
    kErrCaseNameShort = -26,
    kErrValueShort = -27,
    kErrEmptyLabel = -28,
    kErrEmptyName = -29,
    kErrSeekOffsets = -30,
    kErrSeekFurther = -31,
};

// Filled by read_dictionary and then used by the record and rewind routines. The file pointer is
// borrowed from the transfer state, so destroying this state does not close the file.
struct Sta5InputState : ModuleState {
    FileObject *file = nullptr;
    int64_t file_length = 0;
    // A multiple of 512; in a file without cases it may lie past file_length, so seeks to it are
    // capped at the file's end.
    int64_t data_offset = 0;
    uint32_t case_count = 0;
    uint32_t cases_read = 0;
    uint32_t case_name_width = 0;
    // case_name_width + 8 bytes per file variable: a 10-byte name and 3 variables make 34.
    uint32_t record_size = 0;
    // The case-name variable is left out, so vars[k] belongs to entry k of every dictionary block.
    std::vector<Variable *> vars;     // the file variables, in file order
    std::vector<unsigned char> case_bytes;  // one whole case
};

int64_t position(const Sta5InputState &s) { return fobj_tell64(s.file); }

// Gives 0 when the position is unknown or past the end, so the size checks built on it fail
// instead of seeing a negative rest.
int64_t bytes_left(const Sta5InputState &s) {
    const int64_t at = position(s);
    if (at < 0 || at > s.file_length) return 0;
    return s.file_length - at;
}

// All or nothing: a request larger than the rest of the file is refused before a byte is read. A
// short read in the loop fails too, which is the check that counts when the file length is
// unknown.
bool read_exact(Sta5InputState &s, void *destination, int64_t n) {
    if (n < 0 || n > bytes_left(s)) return false;
    auto *out = static_cast<unsigned char *>(destination);
    while (n > 0) {
        // The read call takes a 32-bit count, so larger requests go in steps of at most 1 GiB.
        const auto step = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
        if (fobj_read(s.file, out, step) != step) return false;
        out += step;
        n -= step;
    }
    return true;
}

// Moves to an absolute position inside the file (a seek past the end succeeds on plain files).
bool seek_to(Sta5InputState &s, int64_t at) {
    return at >= 0 && at <= s.file_length && fobj_seek64(s.file, at, SEEK_SET) == at;
}

// Relative form of seek_to; a size of 0 succeeds and stays in place, which lets absent blocks be
// skipped without a test.
bool skip(Sta5InputState &s, int64_t n) { return n >= 0 && n <= bytes_left(s) && seek_to(s, position(s) + n); }

// A text of the file converted through the main input encoder into a new arena text.
char *converted(Environment *env, const unsigned char *text, int32_t length, const char *prefix, uint32_t *counter,
                int32_t *out_length) {
    char *result = nullptr;
    int kind = kEncOk;
    int32_t n = 0;
    if (length > 0)
        n = enc_transcode(env, &env->transfer.input_encoders[0], text, length, &result, 0, 1, 0, 1, 4, 0, &kind, prefix,
                          -1, -1, counter);
    // An empty text and a failed conversion both end here with null and length 0, and the callers
    // then leave the label as it was.
    if (result == nullptr || n <= 0) {
        *out_length = 0;
        return nullptr;
    }
    result[n] = '\0';
    *out_length = n;
    return result;
}

// Unpacks a display word: bits 0-5 width, 6-7 kind, 8-12 decimals, 13-15 sub-format. 0x0208 gives
// width 8, kind 0 and 2 decimals, a plain number. 0x4088 gives width 8, kind 2 and sub-format 2, a
// time; 0x2088 has sub-format 1 and so becomes a date and time.
void type_variable(Variable *v, uint16_t word) {
    const uint16_t kind = (word >> kKindShift) & 3;
    const uint16_t sub_format = word >> kSubFormatShift;
    v->print_width = word & kWidthMask;
    v->decimals = 0;
    v->native_type = word;
    if (kind == kKindDate) {
        v->type = kTypeDate;
    } else if (kind == kKindTime) {
        v->type = sub_format >= 2 ? kTypeTime : kTypeDateTime;
    } else {
        // Every value is an 8-byte double: the double kind, so that no writer narrows it.
        v->type = kTypeDouble;
        v->decimals = static_cast<uint8_t>((word >> kDecimalsShift) & kDecimalsMask);
    }
    v->input_width = 8;
}

// Names are 8-byte fields without a guaranteed terminator. Leading blanks and trailing blanks or
// NULs are dropped, so two blanks, AGE and three NULs give AGE. The block must hold 8n bytes, and
// s.vars must already be filled.
int32_t read_names(Environment *env, Sta5InputState &s, uint32_t n, std::vector<unsigned char> &block) {
    TransferState &t = env->transfer;
    if (!read_exact(s, block.data(), int64_t{8} * n)) return kErrNameShort;
    for (uint32_t k = 0; k < n; ++k) {
        const unsigned char *raw = block.data() + size_t{8} * k;
        int32_t first = 0, end = kNameWidth;
        while (first < end && raw[first] == ' ') ++first;
        while (end > first && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
        char name[kVarNameMax + 1] = {};
        int32_t length = 0;
        if (end > first) {
            int kind = kEncOk;
            length = enc_transcode(env, &t.input_encoders[0], raw + first, end - first, name, 0, 0, kVarNameMax, 1, 4, 0,
                                   &kind, "Error encoding input variable name, ", -1, -1,
                                   &t.encoding_error_counts[kCountInputNames]);
            // The clamp keeps the terminator below inside name, which has kVarNameMax + 1 bytes.
            length = std::clamp(length, 0, kVarNameMax);
        }
        name[length] = '\0';
        // A name that is blank, or empty after conversion, stops the dictionary; no substitute
        // name is made up.
        if (length == 0 || name[0] == '\0') return kErrEmptyName;
        var_set_name(env, s.vars[k], name, static_cast<size_t>(length));
    }
    return 0;
}

// The block is a run of records: a 16-bit variable number counted from 1, a length byte and the
// text. The bytes 03 00 05 and five characters label vars[2] and take 8 bytes. Variables without a
// record keep no label, and a second record for the same variable replaces the first.
int32_t read_var_labels(Environment *env, Sta5InputState &s, uint32_t n, int64_t size) {
    // Each field is measured against this end as well as the file's, so a record cannot run on
    // into the block that follows.
    const int64_t end = position(s) + size;
    // A length byte is at most 255, so each text fits.
    unsigned char text[256];
    while (position(s) < end) {
        unsigned char b[3];
        if (end - position(s) < 2 || !read_exact(s, b, 2)) return kErrVarNumber;
        const uint16_t number = get_u16_le(b);
        if (number == 0 || number > n) return kErrBadNumber;
        if (end - position(s) < 1 || !read_exact(s, b + 2, 1)) return kErrLength;
        const int32_t length = b[2];
        if (length == 0) return kErrEmptyLabel;
        if (end - position(s) < length || !read_exact(s, text, length)) return kErrLength;
        Variable *v = s.vars[number - 1u];
        int32_t out = 0;
        char *label = converted(env, text, length, "Error encoding input variable label, ",
                                &env->transfer.encoding_error_counts[kCountInputVarLabels], &out);
        if (label != nullptr) {
            v->label = label;
            v->label_length = static_cast<uint32_t>(out);
        }
    }
    return 0;
}

// The entry table and the long records of every labelled variable, in entry order. The table and
// the block lie where their sizes say, whatever the entries use of them.
int32_t read_value_labels(Environment *env, Sta5InputState &s, const std::vector<uint16_t> &counts, int64_t table_size,
                          int64_t long_size) {
    TransferState &t = env->transfer;
    int64_t total = 0;
    for (uint16_t c : counts) total += c;
    if (table_size == 0) return kErrNoEntryTable;
    // Only the entries in use must fit: counts of 2, 0 and 1 need 3 x 14 = 42 bytes, and a larger
    // table is accepted. Checking before the vector is made keeps its size within what the file
    // holds.
    if (total * kEntrySize > table_size || table_size > bytes_left(s)) return kErrEntriesShort;
    std::vector<unsigned char> entries(static_cast<size_t>(total * kEntrySize));
    const int64_t table_at = position(s);
    if (!read_exact(s, entries.data(), static_cast<int64_t>(entries.size()))) return kErrEntriesShort;
    // The long block is found from the table's declared size, not from the entries read, so unused
    // room at the end of the table is passed over.
    const int64_t long_at = table_at + table_size;
    const int64_t long_end = long_at + long_size;
    // Long records are then read one after another from here, so the stream must stay in step with
    // the entries.
    if (long_size > 0 && (long_end > s.file_length || !seek_to(s, long_at))) return kErrLongValue;
    const unsigned char *entry = entries.data();
    for (size_t k = 0; k < counts.size(); ++k) {
        const uint16_t count = counts[k];
        if (count == 0) continue;
        Variable *v = s.vars[k];
        auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * count, 1, 0));
        v->labels = labels;
        v->label_count = count;
        // The entry pointer is advanced across variables and never reset: the table holds the
        // entries of all labelled variables back to back.
        for (uint16_t i = 0; i < count; ++i, entry += kEntrySize) {
            ValueLabel &l = labels[i];
            l.value = get_f32(entry, 0);
            const unsigned char *text = entry + 4;
            int32_t length = kEntryTextSize;
            unsigned char long_text[256];
            // With the marker 65535 the text is the entry's own 8 bytes. Any other marker takes
            // the next long record; the marker's value is not used to find it.
            if (get_u16_le(entry + 12) != kShortLabelMarker) {
                unsigned char head[kLongRecordHead];
                // Value and length are read apart so that each has its own error code. The label
                // keeps the value of the entry; the one repeated in the long record is passed
                // over.
                if (long_end - position(s) < 4 || !read_exact(s, head, 4)) return kErrLongValue;
                if (long_end - position(s) < 1 || !read_exact(s, head + 4, 1)) return kErrLength;
                length = head[4];
                if (long_end - position(s) < length || !read_exact(s, long_text, length)) return kErrLength;
                text = long_text;
            }
            while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
            char *label = nullptr;
            int32_t n = 0;
            if (length > 0)
                n = enc_transcode_value_label(env, &t.input_encoders[0], text, length, &label, 0, 1, 0, 4);
            if (label != nullptr && n > 0) {
                label[n] = '\0';
                l.label = label;
                l.label_length = n;
            } else {
                // A blank or unconvertible text still gets an empty arena text, so the value keeps
                // its entry in the list.
                l.label = mem_strndup(env, "", 0);
            }
        }
    }
    // Leaves the stream at the end of both blocks, even if the entries used less, because the
    // further block and the data offset are counted from here.
    if (!seek_to(s, long_end)) return kErrSeek;
    return 0;
}

// Walks the blocks in file order; each step leaves the stream where the next begins, so the order
// cannot be changed. Any non-zero code ends the reading at once.
int32_t read_dictionary(Environment *env, Sta5InputState &s) {
    TransferState &t = env->transfer;
    unsigned char h[kHeaderReadSize];
    // 40 bytes cover the longest header, 24 + 2 x 8. With fewer size words the read has already
    // run into the second block, hence the absolute seek further down.
    if (!read_exact(s, h, kHeaderReadSize)) return kErrHeaderShort;
    if (get_u32_le(h) != kSignature) return kErrSignature;
    const int32_t version = get_i32_le(h + 4);
    if (std::find(std::begin(kVersions), std::end(kVersions), version) == std::end(kVersions)) return kErrVersion;
    const uint32_t w = get_u32_le(h + kSizeWordCountAt);
    // A size word the file does not have counts as 0. This also keeps the index within the 40
    // bytes when w is absurdly large.
    auto word = [&](int k) -> uint16_t { return static_cast<uint32_t>(k) < w ? get_u16_le(h + kSizeWordsAt + 2 * k) : 0; };
    if (get_u32_le(h + kNameWidthAt) != kNameWidth) return kErrFixedSizes;
    // The two sizes are judged only when w is at least 5, so a smaller w is reported as
    // kErrBlockSizes below.
    if (w >= kMinSizeWords && (word(kWordSecondBlock) != kSecondBlockSize || word(kWordFileLabel) != kFileLabelSize))
        return kErrFixedSizes;
    const uint32_t n = get_u16_le(h + kVariableCountAt);
    if (w < kMinSizeWords || w > kMaxSizeWords || word(kWordNames) == 0 || word(kWordDisplay) < 2 || n == 0)
        return kErrBlockSizes;
    s.case_count = get_u16_le(h + kCaseCountAt);
    // The file names no code page: Statistica for Windows wrote the Windows one.
    if (enc_open_input_code_page(env, "CP1252", 0) != 0)
        raise_fatal_error(env, "Error:\tThe input encoder for the Statistica file could not be opened.", nullptr);

    unsigned char second[kSecondBlockSize];
    // With w = 5 the second block starts at byte 34, with w = 8 at byte 40.
    if (!seek_to(s, kSizeWordsAt + 2 * int64_t{w})) return kErrSeekSecond;
    if (!read_exact(s, second, kSecondBlockSize)) return kErrSecondShort;
    const uint32_t var_label_size = get_u32_le(second + kVarLabelBlockAt);
    const uint32_t table_size = get_u32_le(second + kEntryTableAt);
    const uint32_t long_size = get_u32_le(second + kLongBlockAt);
    s.case_name_width = get_u16_le(second + kCaseNameWidthAt);
    const uint16_t further = get_u16_le(second + kFurtherBlockAt);

    unsigned char label[kFileLabelSize];
    if (!read_exact(s, label, kFileLabelSize)) return kErrLabelShort;
    // A leading NUL means no file label, whatever bytes follow it.
    if (label[0] != '\0') {
        int32_t length = kFileLabelSize;
        while (length > 0 && (label[length - 1] == ' ' || label[length - 1] == '\0')) --length;
        int32_t out = 0;
        char *text = converted(env, label, length, "Error encoding input file label, ",
                               &t.encoding_error_counts[kCountInputFileLabel], &out);
        if (text != nullptr) t.file_label = text;
        t.input_encoders[0].flags |= ENC_LABEL_IS_UTF8;
    }

    // Names, display words and missing-data codes: 18 bytes a variable, all in the file.
    const int64_t left = bytes_left(s);
    // Runs before the variable list is allocated, so the count cannot ask for more than the file
    // backs. The code names the first block that does not fit: 10 variables need 180 bytes, and
    // with 90 left the names (80) fit but the display words (up to 100) do not.
    if (int64_t{18} * n > left) return int64_t{8} * n > left ? kErrNameShort : int64_t{10} * n > left ? kErrDisplayShort : kErrMissingShort;
    const bool case_names = s.case_name_width > 0;
    var_list_alloc(env, static_cast<int32_t>(n + (case_names ? 1 : 0)));
    t.input_case_count = static_cast<int32_t>(s.case_count);
    t.input_encoders[0].flags |= ENC_KEEP_INPUT_NAMES;
    Variable *v = t.variables;
    // The case name takes the head of the list, and sta5_read_record relies on finding it there.
    if (case_names) {
        var_set_name(env, v, kCaseNameVariable);
        v->type = kTypeString;
        v->print_width = static_cast<int32_t>(s.case_name_width);
        v->input_width = s.case_name_width;
        // The width counts the code page's bytes; converted to UTF-8 a character takes up to three.
        if (t.input_encoders[0].has_converter()) v->print_width = static_cast<int32_t>(s.case_name_width) * 3;
        v->decimals = kDecimalsNone;
        v = v->next;
    }
    s.vars.reserve(n);
    for (; v != nullptr; v = v->next) s.vars.push_back(v);
    for (Variable *each = t.variables; each != nullptr; each = each->next) each->selected = 1;

    // Sized for the widest block, 8 bytes a variable, and reused for the 2-byte ones.
    std::vector<unsigned char> block(size_t{8} * n);
    if (int32_t c = read_names(env, s, n, block); c != 0) return c;
    if (!read_exact(s, block.data(), int64_t{2} * n)) return kErrDisplayShort;
    for (uint32_t k = 0; k < n; ++k) type_variable(s.vars[k], get_u16_le(block.data() + 2 * k));
    if (!read_exact(s, block.data(), int64_t{8} * n)) return kErrMissingShort;
    for (uint32_t k = 0; k < n; ++k) {
        Variable *each = s.vars[k];
        // One code per variable, later compared exactly with each value of a case.
        each->missing_value[0] = get_f64_le(block.data() + size_t{8} * k);
        each->missing_kind[0] = kMissingDiscrete;
    }

    std::vector<uint16_t> counts;
    const bool labelled = w >= 6;
    if (labelled) {
        t.value_labels_present = 1;
        if (!read_exact(s, block.data(), int64_t{2} * n)) return kErrCountsShort;
        counts.resize(n);
        for (uint32_t k = 0; k < n; ++k) counts[k] = get_u16_le(block.data() + 2 * k);
        // The offsets are not needed, since the entries are read in order by the counts. With w =
        // 6 the size word is absent and nothing is skipped.
        if (!skip(s, word(kWordLabelOffsets))) return kErrSeekOffsets;
        // A file with the long-label offset table must have a long block too.
        if (w == kMaxSizeWords) {
            if (long_size == 0) return kErrNoLongBlock;
            if (!skip(s, word(kWordLongTable))) return kErrSeek;
        }
    }
    if (var_label_size > 0) {
        if (var_label_size > bytes_left(s)) return kErrVarNumber;
        if (int32_t c = read_var_labels(env, s, n, var_label_size); c != 0) return c;
    }
    if (labelled)
        if (int32_t c = read_value_labels(env, s, counts, table_size, long_size); c != 0) return c;
    if (further > 0 && !skip(s, further)) return kErrSeekFurther;

    // Rounds up to the next multiple of 512: position 1300 gives 1536, and 1536 stays as it is.
    s.data_offset = (position(s) + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
    if (!seek_to(s, std::min(s.data_offset, s.file_length))) return kErrSeek;
    s.record_size = s.case_name_width + 8 * n;
    s.case_bytes.assign(s.record_size, 0);
    return 0;
}

}  // namespace

int32_t sta5_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<Sta5InputState>(t.input_state);
    s.file = t.input_file;
    int32_t code = kErrHeaderShort;
    if (s.file != nullptr) {
        const int64_t length = fobj_length64(s.file);
        // If the length cannot be found, the limit becomes the largest integer; the size checks
        // then hardly bind and short reads reveal the end.
        s.file_length = length >= 0 ? length : std::numeric_limits<int64_t>::max();
        code = read_dictionary(env, s);
    }
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 1);
    return -1;
}

// Returns 0 for a case, -1 after the last one and -2 on an error or without a state. The stream
// must stand at the start of a case, as read_dictionary, sta5_restore_position and the previous
// call leave it.
int32_t sta5_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<Sta5InputState>(t.input_state);
    if (s == nullptr) return -2;
    if (s->cases_read >= s->case_count) {
        // Only the counter goes back to zero here; sta5_restore_position also moves the file to
        // the first case.
        s->cases_read = 0;
        return -1;
    }
    ++s->cases_read;
    const int32_t got = s->record_size > 0 ? fobj_read(s->file, s->case_bytes.data(), static_cast<int32_t>(s->record_size)) : 0;
    if (got != static_cast<int32_t>(s->record_size)) {
        // Tells which part was cut: with a 10-byte name and 34-byte cases, 6 bytes read is a short
        // name, 20 a short value.
        const int32_t code = got < static_cast<int32_t>(s->case_name_width) ? kErrCaseNameShort : kErrValueShort;
        report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 1);
        return -2;
    }
    unsigned char *record = t.record_buffer;
    const unsigned char *field = s->case_bytes.data();
    if (s->case_name_width > 0) {
        Variable *v = t.variables;
        if (v == nullptr || v->type != kTypeString) {
            report_module_error(env, kModuleErrorInput, kErrCaseNameType, kModuleErrorData, 1);
            return -2;
        }
        if (v->selected) {
            // The field has a fixed width and may fill it without a NUL, so the search is bounded.
            // An empty name is delivered as an empty text, not as missing.
            size_t length = strnlen(reinterpret_cast<const char *>(field), s->case_name_width);
            while (length > 0 && field[length - 1] == ' ') --length;
            std::memcpy(record + v->offset, field, length);
            record[v->offset + length] = '\0';
            v->missing_now = kMissingNone;
        }
        field += s->case_name_width;
    }
    for (Variable *v : s->vars) {
        if (v->selected) {
            const double value = get_f64_le(field);
            if (v->missing_kind[0] == kMissingDiscrete && value == v->missing_value[0]) {
                // The record buffer is not written for a missing value, so missing_now must be
                // consulted before the bytes.
                v->missing_now = kMissingSystem;
            } else {
                v->missing_now = kMissingNone;
                std::memcpy(record + v->offset, field, 8);
            }
        }
        // Unselected variables are stepped over as well, or the following values would be read
        // from the wrong place.
        field += 8;
    }
    return 0;
}

// Returns 0 at the first case, -1 when the seek fails and -2 without a state.
int32_t sta5_restore_position(Environment *env) {
    auto *s = state_as<Sta5InputState>(env->transfer.input_state);
    if (s == nullptr) return -2;
    s->cases_read = 0;
    // A file without cases may end before the data offset: its end is the first case.
    const int64_t at = std::min(s->data_offset, s->file_length);
    return fobj_seek64(s->file, at, SEEK_SET) == at ? 0 : -1;
}

// Returns -3 when no state of this reader is open, so a second close does nothing.
int32_t sta5_close_input(Environment *env) {
    if (state_as<Sta5InputState>(env->transfer.input_state) == nullptr) return -3;
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
