// JMP data tables: the whole file is read into memory once, parsed column by column, and every
// column's cells, codes, levels and text pools stay there (or in the column's inflated copy) so
// that a record only copies from memory.
//
// Strings go into the record as the file stores them; the core's per-record conversion brings
// them to UTF-8 once. Names, variable labels, value labels and attributes are converted here.
#include "formats/packages/jmp_read.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/jmp_layout.h"
#include "formats/sas/sas_formats.h"
#include "platform/byte_order.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/number_text.h"
#include "platform/transcoder.h"

namespace kr {
namespace jmp {
namespace {

// Module error codes of the reader.
enum ReadError : int32_t {
    // Zero means success. The parsing functions pass the first nonzero code up unchanged until
    // jmp_read_dict or jmp_read_record reports it.
    kErrState = 1,
    kErrMagic = 2,
    kErrLabelValuesEnd = 9,
    kErrLabelTextsEnd = 10,
    kErrNoteShort = 14,
    kErrCustomShort = 15,
    kErrLabelValuesShort = 16,
    kErrDataShort = 17,
    kErrLabelTextsShort = 18,
    kErrTextShort = 20,
    kErrLengthByte = 21,
    kErrPrefixedShort = 22,
    kErrEncoding = 23,
    kErrLevel = 25,
    kErrOffsetTable = 27,
    kErrProperties = 28,
    kErrLevelTable = 29,
    kErrStringBlock = 30,
    kErrCharValueShort = 31,
    kErrCharValueLongShort = 33,
    kErrCharNameShort = 34,
    kErrCharNameEmpty = 35,
    kErrScriptLongShort = 36,
    kErrScriptShort = 37,
    kErrNumNameShort = 38,
    kErrNumNameEmpty = 39,
    kErrNoColumns = 43,
    kErrInflateInit = 44,
    kErrMissingParen = 45,
    kErrMissingBrace = 46,
    kErrMissingOpenBrace = 50,
    kErrMissingCloseParen = 51,
    kErrNumericNoWidth = 52,
    kErrCompactWidth = 53,
    kErrCompactShort = 301,
    kErrCompactCutShort = 302,
    // The one negative code. Callers test for nonzero, not for a positive value, so it travels
    // like the others.
    kErrInflate = -5,
    // Records.
    kErrStringCode = 41,
    kErrNumberCode = 42,
    kErrVarLengthWidth = 54,
    kErrCompactCodeWidth = 55,
    kErrCompactCode = 401,
};

// The largest unpacked size a gzip header may declare. read_gzip_block checks it before the output
// buffer is allocated.
constexpr uint64_t kInflateCeiling = uint64_t{1} << 31;  // 2 GiB
constexpr uint32_t kLevelTextLimit = 32767;              // a compact level keeps this many bytes
// A labelled value this long or longer is cut to this many bytes, with a warning, before the
// 16-byte rule is applied.
constexpr uint32_t kLabelValueScan = 32768;
// The text of a value label is cut here without a message. The reader still steps over the full
// text to find the next one.
constexpr uint32_t kLabelTextLimit = 32769;
// Limits only the notes text shown in the message. The file label made from the same notes is cut
// separately by cut_long.
constexpr uint32_t kNotesShown = 33693;
constexpr int32_t kTagValueLabels = 4;

// Data modes of a column.
enum class Mode : uint8_t { cells, var_length, levels, compact };

// What read_column learns about one column and read_row needs for each record. Its pointers and
// views refer into JmpInputState::file or into this column's own inflated vector, so neither may
// be resized once they are set. The variable's module_data[0] points back here, so the object must
// not move either.
struct Column {
    // Set back to null when a row-state column is unlinked from a wide table; the Column itself
    // stays in the deque.
    Variable *v = nullptr;
    int16_t storage = 1;  // -1, -2, -4 integers; 1 doubles; 2 fixed strings; 9, 10 compressed
    // Bytes stored per row in the file. Zero means no fixed cells: a string column then takes its
    // data from a string block, and a compressed column with levels takes one-byte codes.
    uint32_t W = 0;
    Mode mode = Mode::cells;
    bool string = false;
    // Also permits a numeric column whose print width is zero, which read_column otherwise rejects
    // when it has no gzip block.
    bool row_state = false;  // a row-state column
    // Acted on only at the end of read_file and only for wide tables; in a narrow table the column
    // stays and is delivered as a number.
    bool remove = false;     // removed from a wide table
    // Nonzero makes read_column expect a gzip block after the properties. It is set only in wide
    // tables.
    uint8_t compressed = 0;  // type byte of a gzip-compressed wide column
    // Keeps a column whose levels are all empty, and whose print width is therefore zero, from
    // being taken for a string block.
    bool has_levels = false;
    bool length_prefixed = false;  // narrow cells of W below 257: a length byte, then the text
    // Cells (mode 0), codes (modes 2 and 3) or lengths (mode 1); none for a column without data.
    const uint8_t *data = nullptr;
    uint64_t data_size = 0;
    // Bytes of one length (mode 1) or one code (mode 3): 1, 2 or 4. Codes of mode 2 are one byte
    // and do not use it.
    uint8_t code_width = 1;
    // The texts of all rows laid end to end without separators; only the lengths in data tell
    // where one stops.
    const uint8_t *pool = nullptr;  // mode 1
    uint64_t pool_size = 0;
    // Start of the current row's text in the pool. Nothing stores the text positions, so this is a
    // running sum that holds only while rows are read in order from row 0.
    uint64_t pool_cursor = 0;
    std::vector<std::string_view> texts;  // levels (mode 2) or compact levels (mode 3, 0 empty)
    // Indexed by the row's code. Entries that are not finite in the file are held as NaN, which
    // read_row turns into a missing value.
    std::vector<double> numbers;          // numeric levels
    // Longest level or row text in bytes; it becomes the variable's print width.
    uint32_t longest = 0;
    uint32_t copy_width = 0;  // the most bytes a row's text may put into the record
    // User-missing codes in the file's own units. read_row compares them with the raw cell, so
    // they must not be converted to day values like the copies in the Variable.
    double missing[kMissingSlots] = {};
    int missing_count = 0;
    // Cells, codes, pool and compact levels may all point into this buffer, so it must keep its
    // contents until the input is closed.
    std::vector<uint8_t> inflated;  // the column's gzip block, unpacked
    std::string raw_note;           // jmp-cust-prop Y: the note and the custom-property texts
    std::string custom_text;
    // Tells an empty note from no note at all, which decides whether finish_label puts a semicolon
    // before the custom texts.
    bool has_note = false;
};

// State of one open input. jmp_read_dict fills it and the record routine then reads from it
// without going back to the file object.
struct JmpInputState : ModuleState {
    std::vector<uint8_t> file;
    int32_t swap = 0;
    uint32_t level = 0;    // as read
    // The level of the table being read, which decides between the narrow and wide layouts. It
    // differs from level in a double file: the first table is read at kLevelCompatibility, the
    // second at the level stored in front of it.
    uint32_t working = 0;  // L
    // This and build come from the table properties and stay 0 if the file does not state them.
    // read_custom_properties uses both to decide whether to read anything.
    int32_t major_version = 0;
    int32_t build = 0;
    uint32_t rows = 0;
    // A deque, because emplace_back leaves earlier elements where they are and each Variable keeps
    // a pointer to its Column.
    std::deque<Column> columns;
    uint32_t row = 0;  // the row the record routine builds next

    bool wide() const { return working >= kLevelWide; }
};

// A bounded reader over bytes in memory, numbers in the file's byte order.
struct Cursor {
    // The methods keep at no greater than size, and a call that returns false leaves both the
    // position and the output value as they were.
    const uint8_t *base = nullptr;
    uint64_t size = 0;
    uint64_t at = 0;
    int32_t swap = 0;

    // Cannot wrap below zero, because take, skip and seek never move at past size.
    uint64_t left() const { return size - at; }
    bool take(uint64_t n, const uint8_t *&out) {
        // Compares with the bytes left instead of computing at + n, which could wrap for a huge
        // 64-bit length. With at = 10 and n = 2^64 - 4 the sum would be 6 and look valid.
        if (n > left()) return false;
        out = base + at;
        at += n;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > left()) return false;
        at += n;
        return true;
    }
    bool seek(uint64_t position) {
        // A position equal to size is accepted: the cursor then stands at the end, and the next
        // read of one byte or more fails.
        if (position > size) return false;
        at = position;
        return true;
    }
    bool u8(uint8_t &v) {
        const uint8_t *p;
        if (!take(1, p)) return false;
        v = *p;
        return true;
    }
    bool u16(uint16_t &v) {
        const uint8_t *p;
        if (!take(2, p)) return false;
        v = static_cast<uint16_t>(get_i16(p, swap));
        return true;
    }
    bool i16(int16_t &v) {
        const uint8_t *p;
        if (!take(2, p)) return false;
        v = get_i16(p, swap);
        return true;
    }
    bool u32(uint32_t &v) {
        const uint8_t *p;
        if (!take(4, p)) return false;
        v = static_cast<uint32_t>(get_i32(p, swap));
        return true;
    }
    bool u64(uint64_t &v) {
        const uint8_t *p;
        if (!take(8, p)) return false;
        v = static_cast<uint64_t>(get_i64(p, swap));
        return true;
    }
    // A length of the narrow (u32) or wide (u64) form; only its low 32 bits count.
    bool length(bool wide, uint64_t &v) {
        if (wide) {
            if (!u64(v)) return false;
            // For example, a stored 0x0000000100000010 is read as 16.
            v &= 0xFFFFFFFFu;
            return true;
        }
        uint32_t n;
        if (!u32(n)) return false;
        v = n;
        return true;
    }
    bool f64(double &v) {
        const uint8_t *p;
        if (!take(8, p)) return false;
        v = get_f64(p, swap);
        return true;
    }
    // A sub-cursor over the next n bytes, which this one passes over.
    bool sub(uint64_t n, Cursor &out) {
        // The sub-cursor starts at offset 0 and ends after n bytes, so wrong counts inside an item
        // cannot lead reads into its neighbours. This cursor is already past the item, whatever
        // the item's reader consumes.
        const uint8_t *p;
        if (!take(n, p)) return false;
        out = Cursor{p, n, 0, swap};
        return true;
    }
};

// Nothing is copied, so the view is valid only as long as the bytes behind it.
std::string_view view(const uint8_t *p, uint64_t n) { return {reinterpret_cast<const char *>(p), static_cast<size_t>(n)}; }

// A text up to its first NUL.
std::string_view until_nul(std::string_view s) {
    const size_t end = s.find('\0');
    return end == std::string_view::npos ? s : s.substr(0, end);
}

// Texts longer than 32766 bytes are cut, with the warning.
std::string_view cut_long(Environment *env, std::string_view s) {
    // The result is a view of the same bytes, not a copy, so it can be used where the caller keeps
    // pointers into the file.
    if (s.size() <= kTextLimit) return s;
    send_message(env, kMsgWarnings, "%s<%s>", "Warning:", "Data was truncated as it is longer 32K.");
    return s.substr(0, kTextLimit);
}

// The encoder is opened by enc_open_input in read_table, after the table properties and before the
// first column. Conversions must not run earlier than that.
Encoder *input_encoder(Environment *env) { return &env->transfer.input_encoders[0]; }

// A text converted to UTF-8 into the general arena, NUL-terminated; its length through *length.
char *convert(Environment *env, std::string_view s, const char *prefix, int counter, int32_t *length = nullptr,
              int variable_number = -1) {
    char *out = nullptr;
    int kind = 0;
    const int32_t n = enc_transcode(env, input_encoder(env), reinterpret_cast<const unsigned char *>(s.data()),
                                    static_cast<int32_t>(s.size()), &out, 0, 1, 0, 0, 4, 0, &kind, prefix,
                                    variable_number, -1, &env->transfer.encoding_error_counts[counter]);
    // Callers get a writable, terminated string even when the conversion yields nothing: a null
    // result is replaced by an empty one, and a negative length counts as 0.
    if (out == nullptr) out = mem_strndup(env, "", 0);
    const int32_t kept = std::max(n, 0);
    out[kept] = '\0';
    if (length != nullptr) *length = kept;
    return out;
}

// Applied to values and texts of value labels before conversion, while they are still in the
// file's encoding.
std::string with_apostrophes(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '"', '\'');
    return out;
}

// ---- Table properties ----------------------------------------------------------------------

const char *mac_converter_name(std::string_view name) {
    // Translates the Mac encoding names found in files to the converter's names. Null means the
    // name is not in the list, and the caller then uses the file's name as it stands.
    struct Row {
        const char *file;
        const char *converter;
    };
    static constexpr Row kRows[] = {
        {"x-mac-roman", "MACROMAN"},     {"x-mac-croatian", "MACCROATIAN"}, {"x-mac-cyrillic", "MACCYRILLIC"},
        {"x-mac-hebrew", "MACHEBREW"},   {"x-mac-arabic", "MACARABIC"},     {"x-mac-romanian", "MACROMANIA"},
        {"x-mac-greek", "MACGREEK"},     {"x-mac-ukrainian", "MACUKRAINE"}, {"x-mac-turkish", "MACTURKISH"},
        {"x-mac-thai", "MACTHAI"},       {"x-mac-icelandic", "MACICELAND"},
    };
    for (const Row &r : kRows)
        if (name == r.file) return r.converter;
    return nullptr;
}

// Properties whose length field is 64 bits wide in narrow and wide tables alike.
bool is_long_always(int16_t id) {
    for (int16_t v : kTablePropAlwaysLong)
        if (v == id) return true;
    return false;
}
// Properties whose length field is 64 bits wide only in wide tables. Choosing the wrong width
// would misplace every property that follows.
bool is_long_wide(int16_t id) {
    for (int16_t v : kTablePropWideLong)
        if (v == id) return true;
    return false;
}

void append_collected(Environment *env, std::string &collection, std::string_view item) {
    // An item that would overflow the collection is left out.
    if (collection.size() + item.size() + 1 >= kCollectionSize) {
        send_message(env, kMsgInfo, "%s%s", "Info:\t", "Input table script is too long to be displyed");
        return;
    }
    // Items are joined as "a;b;". The extra byte in the test above is the semicolon, and an item
    // that does not fit is dropped whole, so a shorter one after it may still get in.
    collection.append(item);
    collection.push_back(';');
}

int32_t read_table_variables(Environment *env, Cursor c) {
    std::string collection;
    int16_t count = 0;
    // An item too short to hold the count is treated as having no variables, not as an error.
    if (!c.i16(count)) return 0;
    // Ends at the count or at the end of the property, whichever comes first. A negative count
    // reads nothing.
    for (int32_t i = 0; i < count && c.left() > 0; ++i) {
        uint8_t kind = 0;
        // Cannot fail, because the loop condition guarantees at least one byte.
        c.u8(kind);
        if (kind == kTableVarNumeric || kind == kTableVarCharacter) {
            uint8_t n = 0;
            if (!c.u8(n)) return kind == kTableVarNumeric ? kErrNumNameShort : kErrCharNameShort;
            if (n == 0) return kind == kTableVarNumeric ? kErrNumNameEmpty : kErrCharNameEmpty;
            const uint8_t *name;
            if (!c.take(n, name)) return kind == kTableVarNumeric ? kErrNumNameShort : kErrCharNameShort;
            std::string item(view(name, n));
            if (kind == kTableVarNumeric) {
                double value = 0;
                if (!c.f64(value)) return kErrNumNameShort;
                char number[64];
                // The buffer bounds the text: a value such as 1e100 prints more than 100
                // characters with %f and is cut to 63.
                if (std::isfinite(value)) std::snprintf(number, sizeof number, "- %f", value);
                else std::snprintf(number, sizeof number, "- missing");
                item += number;
                send_message(env, kMsgInfo, "%s%s: [%s]", "Info:\t", "Input table numeric variable:", item.c_str());
                append_collected(env, collection, item);
                continue;
            }
            uint8_t v = 0;
            if (!c.u8(v)) return kErrCharValueShort;
            // The first byte is the length itself, unless it equals kTableVarLongValue, which
            // announces a 32-bit length after it.
            uint64_t length = v;
            if (v == kTableVarLongValue) {
                uint32_t n32 = 0;
                if (!c.u32(n32)) return kErrCharNameShort;
                length = n32;
            }
            const uint8_t *value;
            if (!c.take(length, value)) return v == kTableVarLongValue ? kErrCharValueLongShort : kErrCharValueShort;
            if (v != kTableVarLongValue) continue;  // short values are read and not collected
            item += cut_long(env, until_nul(view(value, length)));
            send_message(env, kMsgInfo, "%s%s: [%s]", "Info:\t", "Input table character variable:", item.c_str());
            append_collected(env, collection, item);
        } else if (kind == kTableScript || kind == kTableScriptLong) {
            uint32_t n = 0;
            const uint8_t *text;
            if (!c.u32(n) || !c.take(n, text)) return kind == kTableScript ? kErrScriptShort : kErrScriptLongShort;
            const std::string item(cut_long(env, until_nul(view(text, n))));
            if (kind == kTableScript && item.size() >= 4) {
                send_message(env, kMsgInfo, "%s%s", "Info:\t", "Input table script is too long to be displyed");
                continue;
            }
            if (kind == kTableScriptLong)
                send_message(env, kMsgInfo, "%s%s: [%s]", "Info:\t", "Input table script", item.c_str());
            append_collected(env, collection, item);
        }
        // Any other kind ends the item with nothing more read.
    }
    return 0;
}

// One table property block; `label` receives the notes when given.
int32_t read_table_properties(Environment *env, JmpInputState &s, Cursor &c, bool long_total, std::string *label,
                              bool *has_label) {
    uint16_t count = 0;
    uint64_t total = 0;
    // The total is read for its zero test only. How far the cursor moves depends on the count and
    // on each property's own length.
    if (!c.u16(count) || !c.length(long_total, total)) return kErrTextShort;
    // A zero total ends the block here even if the count is not zero.
    if (total == 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t id = 0;
        uint64_t length = 0;
        if (!c.i16(id)) return kErrTextShort;
        const bool long_length = is_long_always(id) || (s.wide() && is_long_wide(id));
        if (!c.length(long_length, length)) return kErrTextShort;
        Cursor item;
        // Taking the item as a sub-cursor moves c to the next property at once, so the cases below
        // may read as little of it as they like.
        if (!c.sub(length, item)) return id == kTablePropNotes ? kErrNoteShort : kErrTextShort;
        const std::string_view bytes = view(item.base, item.size);
        switch (id) {
            case kTablePropNotes: {
                const std::string_view note = until_nul(bytes);
                std::string shown = "Notes(";
                // Drops the last byte of the property, where the terminator stands, before the
                // closing parenthesis is added.
                shown += bytes.empty() ? std::string_view{} : bytes.substr(0, bytes.size() - 1);
                shown += ')';
                if (shown.size() > kNotesShown) shown.resize(kNotesShown);
                send_message(env, kMsgInfo, "%s%s: [%s]", "Info:\t", "Input file notes", shown.c_str());
                const size_t marker = note.find(kWriterMarker);
                if (marker != std::string_view::npos) {
                    // Up to three characters after the marker form the build number, and all of
                    // them must be digits: "460" gives 460, while "46." leaves s.build unchanged.
                    const std::string_view digits = note.substr(marker + sizeof kWriterMarker - 1, 3);
                    int build = 0;
                    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), build);
                    if (r.ec == std::errc{} && r.ptr == digits.data() + digits.size()) s.build = build;
                }
                // Callers that pass no label still need this case, because the build number above
                // is taken from the notes in any event.
                if (label != nullptr) {
                    *label = std::string(cut_long(env, note));
                    *has_label = true;
                }
                break;
            }
            case kTablePropVariables: {
                const int32_t code = read_table_variables(env, item);
                if (code != 0) return code;
                break;
            }
            case kTablePropEncoding: {
                // Takes at most 63 bytes of the encoding name, ending at the first NUL.
                const std::string name(until_nul(bytes.substr(0, std::min<size_t>(bytes.size(), 63))));
                const char *converter = mac_converter_name(name);
                // Stored in the transfer state because enc_open_input, called by read_table after
                // the properties, picks it up from there. The copy is needed since name is a local
                // string.
                env->transfer.file_input_encoding = mem_strdup(env, converter != nullptr ? converter : name.c_str());
                break;
            }
            case kTablePropVersion: {
                const std::string text(cut_long(env, until_nul(bytes)));
                send_message(env, kMsgInfo, "%s%s: [%s]", "Info:\t",
                             "Input file was written by the following version of JMP", text.c_str());
                const size_t at = text.find(kVersionWord);
                if (at != std::string::npos) {
                    // from_chars skips no blanks, so the digits must follow the word directly.
                    // "12.0" and "12" both give 12; "12b" is ignored. Reading *r.ptr is valid at
                    // the end of the text because c_str is terminated.
                    const char *p = text.c_str() + at + sizeof kVersionWord - 1;
                    int major = 0;
                    const auto r = std::from_chars(p, text.c_str() + text.size(), major);
                    if (r.ec == std::errc{} && (*r.ptr == '.' || *r.ptr == '\0')) s.major_version = major;
                }
                break;
            }
            default: break;  // skipped by its length
        }
    }
    return 0;
}

// ---- Column properties -----------------------------------------------------------------------

int32_t read_level_table(Environment *env, JmpInputState &s, Column &col, Cursor c) {
    // Reads the list of distinct values of a column whose cells are one-byte codes into that list.
    // The position in texts or numbers is the code, so entries must be kept in file order.
    uint16_t k = 0;
    if (!c.u16(k)) return kErrLevelTable;
    if (k > kMaxLevels) return kErrLevelTable;
    col.has_levels = true;
    col.mode = Mode::levels;
    // The type is already known here, because read_column handles the descriptor before the
    // properties.
    if (col.string) {
        send_message(env, kMsgInfo, "%s%s[%s] is a compressed character variable.", "Info:\t", "Variable ",
                     col.v->name);
        col.texts.reserve(k);
        // Counts accepted levels, not entries. With k = 2 the narrow bytes 1 'A' 0 1 'B' give "A"
        // code 0 and "B" code 1; the zero between them is passed over. Each turn consumes at least
        // one byte or fails, so the loop ends.
        while (col.texts.size() < k) {
            std::string_view text;
            if (!s.wide()) {
                uint8_t n = 0;
                if (!c.u8(n)) return kErrLevelTable;
                if (n == 0) continue;  // an empty entry that is not a level
                const uint8_t *p;
                if (!c.take(n, p)) return kErrLevelTable;
                text = view(p, n);
            } else {
                // Wide tables store levels as terminated strings without lengths. Here an empty
                // string does count as a level and takes up a code.
                const std::string_view rest = view(c.base + c.at, c.left());
                const size_t end = rest.find('\0');
                if (end == std::string_view::npos) return kErrLevelTable;
                text = rest.substr(0, end);
                c.skip(end + 1);
            }
            // A view into the file's bytes, not a copy.
            col.texts.push_back(text);
            col.longest = std::max<uint32_t>(col.longest, static_cast<uint32_t>(text.size()));
        }
        // Replaces the width from the descriptor, since that describes the column and not the
        // longest text it can now deliver.
        col.v->print_width = static_cast<int32_t>(col.longest);
    } else {
        send_message(env, kMsgInfo, "%s%s[%s] is a compressed numerical variable.", "Info:\t", "Variable ",
                     col.v->name);
        col.numbers.reserve(k);
        for (uint32_t i = 0; i < k; ++i) {
            double d = 0;
            if (!c.f64(d)) return kErrLevelTable;
            // Infinities and NaN become one form of NaN, which read_row recognises as missing.
            col.numbers.push_back(std::isfinite(d) ? d : std::numeric_limits<double>::quiet_NaN());
        }
        col.v->print_width = 8;
    }
    return 0;
}

int32_t read_value_labels(Environment *env, JmpInputState &s, Column &col, Cursor c) {
    Variable *v = col.v;
    TransferState &t = env->transfer;
    uint32_t count = 0, bytes = 0;
    const bool wide = s.wide();
    // The order of the two header numbers depends on the column: count then bytes for numbers and
    // for wide tables, bytes then count for narrow strings. Swapping them would turn a size into a
    // count.
    if (!col.string) {
        if (!c.u32(count) || !c.u32(bytes)) return kErrLabelValuesShort;
    } else if (!wide) {
        if (!c.u32(bytes) || !c.u32(count)) return kErrLabelValuesShort;
    } else {
        if (!c.u32(count) || !c.u32(bytes)) return kErrLabelValuesShort;
    }
    // Every value takes at least one byte (eight for numbers) of the property.
    if (count > UINT16_MAX || count > c.left() / (col.string ? 1 : 8)) return kErrLabelValuesEnd;
    // The count was checked before anything is allocated: it must fit label_count's 16 bits and
    // the bytes that remain.
    Cursor values;
    // For numbers the size comes from the count, eight bytes each, and not from the stored byte
    // total.
    if (!c.sub(col.string ? bytes : uint64_t{count} * 8, values)) return kErrLabelValuesShort;
    t.value_labels_present = 1;
    // Room for at least one entry, so a property with no labels still gives a valid array.
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * std::max<uint32_t>(count, 1), 1, kTagValueLabels));
    const bool full_values = option_flag(env, kOptFullWidthLabelValues);
    for (uint32_t i = 0; i < count; ++i) {
        if (!col.string) {
            // Cannot fail, as the sub-cursor was made exactly count times eight bytes long.
            values.f64(labels[i].value);
            labels[i].value_length = 0;
            continue;
        }
        const std::string_view rest = view(values.base + values.at, values.left());
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return kErrLabelValuesEnd;
        std::string_view value = rest.substr(0, end);
        if (value.size() >= kLabelValueScan) {
            send_message(env, kMsgWarnings, "%s Length of the submitted variable value will be limited to 32768 bytes",
                         "Warning:");
            value = value.substr(0, kLabelValueScan);
        }
        // Unless the option asks for full values, only the first 16 bytes of a string value are
        // kept, counted in the file's encoding.
        if (!full_values && value.size() > 16) value = value.substr(0, 16);
        const std::string fixed = with_apostrophes(value);
        char *out = nullptr;
        const int32_t n = enc_transcode_value_string(env, input_encoder(env),
                                                     reinterpret_cast<const unsigned char *>(fixed.data()),
                                                     static_cast<int32_t>(fixed.size()), &out, 0, 1, 0, 4);
        if (out == nullptr) out = mem_strndup(env, "", 0);
        out[std::max(n, 0)] = '\0';
        labels[i].value_text = out;
        labels[i].value_length = std::max(n, 0);
        // Steps by the position of the terminator, not by the size of value, which may have been
        // cut twice above.
        values.skip(end + 1);
    }
    // Bytes left over mean that the count and the byte total disagree, so the values could be
    // paired with the wrong labels.
    if (values.left() != 0) return kErrLabelValuesEnd;

    uint32_t text_count = 0, text_bytes = 0;
    if (!wide) {
        // The texts have their own header. Here the order depends only on the table form, for
        // numeric and string columns alike.
        if (!c.u32(text_bytes) || !c.u32(text_count)) return kErrLabelTextsShort;
    } else {
        if (!c.u32(text_count) || !c.u32(text_bytes)) return kErrLabelTextsShort;
    }
    // Text i belongs to value i, so both lists must have the same number of entries.
    if (text_count != count) return kErrLabelTextsEnd;
    Cursor texts;
    if (!c.sub(text_bytes, texts)) return kErrLabelTextsShort;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view rest = view(texts.base + texts.at, texts.left());
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return kErrLabelTextsEnd;
        // The limit applies to what is kept; the skip below still uses the full length to reach
        // the next text.
        std::string fixed = with_apostrophes(rest.substr(0, std::min<size_t>(end, kLabelTextLimit)));
        char *out = nullptr;
        const int32_t n = enc_transcode_var_label(env, input_encoder(env),
                                                  reinterpret_cast<const unsigned char *>(fixed.data()),
                                                  static_cast<int32_t>(fixed.size()), &out, 0, 1, 0, 0, 4);
        if (out == nullptr) out = mem_strndup(env, "", 0);
        out[std::max(n, 0)] = '\0';
        labels[i].label = out;
        labels[i].label_length = std::max(n, 0);
        texts.skip(end + 1);
    }
    if (texts.left() != 0) return kErrLabelTextsEnd;
    // The variable gets its labels only after both lists were read to the last byte, so an earlier
    // error leaves it without a half-filled set.
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(count);
    v->missing_label_count = 0;
    // The set is named after the variable, which requires that read_column has set the name before
    // it reads the properties.
    v->label_set_name = intern_name(env, v->name);
    return 0;
}

// "Missing Value Codes({1, 2, 3})": up to three user-missing values.
int32_t read_missing_codes(Environment *env, Column &col, std::string_view text) {
    Variable *v = col.v;
    send_message(env, kMsgInfo, "%sFound JMP custom property for [%s] that stores Missing Value Codes", "Info:\t",
                 v->name);
    // In "Missing Value Codes({1, 2, 3})" the opening parenthesis is at 19 and the closing one at
    // 29. The braces must be at 20 and 28, and the list is the 7 bytes from 21: "1, 2, 3".
    const size_t open = text.find('(');
    if (open == std::string_view::npos) return kErrMissingParen;
    const size_t close = text.find(')', open + 1);
    if (close == std::string_view::npos) return kErrMissingCloseParen;
    if (close == 0 || text[close - 1] != '}') return kErrMissingBrace;
    if (open + 1 >= text.size() || text[open + 1] != '{') return kErrMissingOpenBrace;
    // Keeps the subtraction below from wrapping. An empty list "({})" passes it and simply yields
    // no codes.
    if (close - 1 < open + 2) return 0;
    std::string_view list = text.substr(open + 2, close - 1 - (open + 2));
    int kept = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string number(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (kept < kMissingSlots) {
            const double d = parse_double(number.c_str());
            // The value is stored twice. read_column later converts the copy in the Variable for
            // dates and times, while col.missing keeps the file's units for comparison with raw
            // cells.
            col.missing[kept] = d;
            v->missing_kind[kept] = kMissingDiscrete;
            v->missing_value[kept] = d;
            ++kept;
        } else {
            send_message(env, kMsgWarnings,
                         "%sOnly 3 missing value codes were parsed for  [%s], the rest will be ignored", "Warning:",
                         v->name);
        }
    }
    col.missing_count = kept;
    return 0;
}

// name(value) or name("value") as an extended attribute.
int32_t read_attribute(Environment *env, Column &col, std::string_view text) {
    Variable *v = col.v;
    send_message(env, kMsgInfo, "%sReading JMP custom properties for [%s] as extended attributes", "Info:\t",
                 v->name);
    // For Units("cm") the name ends at 5 and the value runs from 7 up to the closing quote at 9,
    // giving "cm". For Scale(2) the value is the single byte at 6.
    size_t name_end = text.find("(\"");
    size_t value_start;
    bool quoted = name_end != std::string_view::npos;
    if (quoted) {
        value_start = name_end + 2;
    } else {
        name_end = text.find('(');
        if (name_end == std::string_view::npos) return kErrMissingParen;
        value_start = name_end + 1;
    }
    size_t value_end = quoted ? text.find("\")", value_start) : std::string_view::npos;
    // A quoted value without a closing quote and parenthesis together falls back to the first
    // parenthesis, as for unquoted values.
    if (value_end == std::string_view::npos) value_end = text.find(')', value_start);
    if (value_end == std::string_view::npos) return kErrMissingBrace;
    char *name = convert(env, text.substr(0, name_end), "Error encoding input variable label, ", kCountInputVarLabels);
    char *value = convert(env, text.substr(value_start, value_end - value_start), "Error encoding input variable label, ",
                          kCountInputVarLabels);
    // Counts variables that have attributes, not attributes, so the test must come before the
    // first one is added.
    if (v->extended_attributes == nullptr) ++env->transfer.variable_attribute_count;
    attr_add_text(env, &v->extended_attributes, name, value, kAttrVariableKind);
    send_message(env, kMsgInfo, "%sParsing extended attribute <%s>:[%s]", "Info:\t", name, value);
    return 0;
}

int32_t read_custom_properties(Environment *env, JmpInputState &s, Column &col, Cursor c) {
    const bool joined = option_flag(env, kOptJmpCustomProperties);
    // Custom properties are read if the file states version 9 or later or build 460 or later, or
    // if the option joins them to the label. A file that states neither has both at 0 and is
    // skipped, which does not count as an error.
    if (!joined && s.major_version < 9 && s.build < 460) return 0;
    const bool as_missing = option_flag(env, kOptJmpCustPropAsMissing);
    // Items of u32 length and text, while more than the terminator remains.
    while (c.left() > 4) {
        uint32_t n = 0;
        c.u32(n);
        // A length below 4 ends the list quietly instead of being treated as an item.
        if (n < 4) break;
        const uint8_t *p;
        if (!c.take(n, p)) return kErrCustomShort;
        const std::string_view text = cut_long(env, until_nul(view(p, n)));
        // With this option the text goes into the label through finish_label, and neither missing
        // codes nor attributes are made from it.
        if (joined) {
            col.custom_text.append(text);
            col.custom_text.push_back(';');
            continue;
        }
        int32_t code = 0;
        if (as_missing && text.find("Missing Value Codes") != std::string_view::npos)
            code = read_missing_codes(env, col, text);
        else
            code = read_attribute(env, col, text);
        if (code != 0) return code;
    }
    return 0;
}

int32_t read_column_properties(Environment *env, JmpInputState &s, Column &col, Cursor &c, uint16_t count) {
    const bool wide = s.wide();
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = 0;
        uint64_t length = 0;
        if (!c.u16(id)) return kErrProperties;
        if (!c.length(wide, length)) return kErrProperties;
        Cursor item;
        // Also moves c to the next property, so a handler that stops early, or an id without a
        // handler, does not disturb the ones that follow.
        if (!c.sub(length, item)) return id == kColPropNote ? kErrNoteShort : kErrProperties;
        int32_t code = 0;
        switch (id) {
            case kColPropNote: {
                const std::string_view note = cut_long(env, until_nul(view(item.base, item.size)));
                // With the option the note stays in the file's encoding until finish_label can
                // append the custom texts, which may come in a later property. Otherwise it is
                // converted to the label at once.
                if (option_flag(env, kOptJmpCustomProperties)) {
                    col.raw_note = note;
                    col.has_note = true;
                } else if (!note.empty()) {
                    int32_t n = 0;
                    char *label = nullptr;
                    n = enc_transcode_var_label(env, input_encoder(env),
                                                reinterpret_cast<const unsigned char *>(note.data()),
                                                static_cast<int32_t>(note.size()), &label, 0, 1, 0, 0, 4);
                    if (label != nullptr) {
                        // The converter returns the length separately; the terminator is set here,
                        // with a negative length taken as 0.
                        label[std::max(n, 0)] = '\0';
                        col.v->label = label;
                        col.v->label_length = static_cast<uint32_t>(std::max(n, 0));
                    }
                }
                break;
            }
            case kColPropLevels: code = read_level_table(env, s, col, item); break;
            case kColPropCustom: code = read_custom_properties(env, s, col, item); break;
            case kColPropValueLabels: code = read_value_labels(env, s, col, item); break;
            // Ranges of missing values are reported and dropped; they do not make the column fail.
            case kColPropMissingRanges:
                send_message(env, kMsgWarnings,
                             "%sOne or more ranges of missing values assigned to the variable [%s] were ignored due "
                             "to unsupported specification.",
                             "Warning:", col.v->name);
                break;
            default: break;
        }
        if (code != 0) return code;
    }
    return 0;
}

// ---- String blocks ---------------------------------------------------------------------------

bool valid_width(uint8_t w) { return w == 1 || w == 2 || w == 4; }

// Expects a width that passed valid_width: anything other than 1 or 2 is read as four bytes. The
// result is unsigned, so a byte 0xFF is 255 and not -1.
uint32_t read_width(const uint8_t *p, uint8_t width, int32_t swap) {
    switch (width) {
        case 1: return *p;
        case 2: return static_cast<uint16_t>(get_i16(p, swap));
        default: return static_cast<uint32_t>(get_i32(p, swap));
    }
}

// A variable-length block after its u64 length, u8 width and u32 maximum; `c` holds the rest.
int32_t load_var_length(Environment *env, JmpInputState &s, Column &col, Cursor c, uint8_t width) {
    // The rest holds one length per row, followed by the texts end to end. Rows get their texts
    // from these lengths alone.
    if (!col.string) return kErrStringBlock;
    send_message(env, kMsgInfo, "%s%s[%s] is a compressed character variable.", "Info:\t", "Variable ", col.v->name);
    if (!valid_width(width)) return kErrStringBlock;
    // Done in 64 bits: four bytes times the largest accepted row count does not fit 32 bits.
    const uint64_t lengths = uint64_t{width} * s.rows;
    const uint8_t *p;
    if (!c.take(lengths, p)) return kErrStringBlock;
    // The lengths must fit the pool; the longest becomes the print width.
    uint64_t total = 0;
    uint32_t longest = 0;
    for (uint32_t r = 0; r < s.rows; ++r) {
        const uint32_t n = read_width(p + uint64_t{r} * width, width, c.swap);
        // With three rows and lengths 5, 0 and 3 the total is 8 and the longest 5. The total is 64
        // bits wide, so the sum cannot overflow for the row counts read_table accepts.
        total += n;
        longest = std::max(longest, n);
    }
    if (total > c.left()) return kErrStringBlock;
    col.mode = Mode::var_length;
    col.data = p;
    col.data_size = lengths;
    col.code_width = width;
    // The texts begin directly after the lengths, where the cursor now stands.
    col.pool = c.base + c.at;
    col.pool_size = total;
    col.longest = longest;
    // The longest length is a full 32-bit number and is limited here so that the signed print
    // width cannot turn negative.
    col.v->print_width = static_cast<int32_t>(std::min<uint32_t>(longest, INT32_MAX));
    return 0;
}

// A compact block after its u64 length, u8, marker and u32; `c` holds the rest.
int32_t load_compact(Environment *env, JmpInputState &s, Column &col, Cursor c) {
    if (!col.string) return kErrStringBlock;
    // The block holds the level count, the code width, one code per row, the width of the length
    // fields, and then the levels from number 1 on.
    uint64_t levels = 0;
    uint8_t width = 0, length_width = 0;
    if (!c.u64(levels) || !c.u8(width)) return kErrCompactShort;
    if (!valid_width(width)) return kErrCompactCodeWidth;
    const uint8_t *codes;
    if (!c.take(uint64_t{width} * s.rows, codes) || !c.u8(length_width)) return kErrCompactShort;
    if (!valid_width(length_width)) return kErrCompactWidth;
    send_message(env, kMsgInfo, "%s%s[%s] is a compressed compact character variable.", "Info:\t", "Variable ",
                 col.v->name);
    // Levels 1 to N - 1 each take at least their length field.
    if (levels > 0 && levels - 1 > c.left() / length_width) return kErrCompactShort;
    // There is at least one entry even for a count of zero, because code 0 stands for the empty
    // text and is not stored in the block.
    col.texts.assign(levels > 0 ? static_cast<size_t>(levels) : 1, std::string_view{});
    bool cut = false;
    for (uint64_t i = 1; i < levels; ++i) {
        const uint8_t *lp, *text;
        if (!c.take(length_width, lp)) return kErrCompactShort;
        const uint32_t n = read_width(lp, length_width, c.swap);
        const uint32_t kept = std::min(n, kLevelTextLimit);
        if (!c.take(kept, text)) return kErrCompactShort;
        // The cut part must still be passed over, or the next length would be read from the middle
        // of this text. A level of 40000 bytes keeps 32767 and skips 7233.
        if (!c.skip(n - kept)) return kErrCompactCutShort;
        cut = cut || kept < n;
        col.texts[static_cast<size_t>(i)] = view(text, kept);
        col.longest = std::max(col.longest, kept);
    }
    if (cut)
        send_message(env, kMsgInfo, "%sOne or more strings belonging to variable[%s] were truncated to %d bytes.",
                     "Info:\t", col.v->name, static_cast<int32_t>(kLevelTextLimit));
    col.mode = Mode::compact;
    col.data = codes;
    col.data_size = uint64_t{width} * s.rows;
    col.code_width = width;
    // The width follows the longest kept level, so the record field is sized for cut texts and not
    // for the stored ones.
    col.v->print_width = static_cast<int32_t>(col.longest);
    return 0;
}

// A string block (variable-length or compact) at the cursor, from the file or inflated memory.
int32_t load_string_block(Environment *env, JmpInputState &s, Column &col, Cursor &c, bool exact) {
    uint64_t block = 0;
    uint8_t width = 0;
    uint32_t maximum = 0;
    if (!c.u64(block) || !c.u8(width) || !c.u32(maximum)) return kErrStringBlock;
    // Both kinds of block start with the same fields; the marker in place of the maximum length is
    // what tells them apart.
    if (maximum == kCompactMarker) {
        uint32_t unused = 0;
        if (!c.u32(unused)) return kErrCompactShort;
        // Unlike a variable-length block's, this length counts the whole block, its own eight
        // bytes included (JMP 18 writes it so).
        if (block < 17 || block - 17 > c.left()) return kErrCompactShort;
        // The 17 bytes already read are the length itself (8), the width (1), the marker (4) and
        // the extra number (4). A stored length of 100 leaves 83 bytes for the levels and codes.
        Cursor rest;
        c.sub(block - 17, rest);
        if (exact && c.left() != 0) return kErrInflate;
        return load_compact(env, s, col, rest);
    }
    // Here the length does not count its own field, so only the width byte and the 32-bit maximum
    // are taken off: a stored 105 leaves 100 bytes.
    if (block < 5 || block - 5 > c.left()) return kErrStringBlock;
    Cursor rest;
    // Cannot fail after the check above. In the file, c now stands behind the block, where the
    // next column may begin.
    c.sub(block - 5, rest);
    if (exact) {
        // An inflated block must be the string block and nothing else.
        if (c.left() != 0) return kErrInflate;
    }
    return load_var_length(env, s, col, rest, width);
}

// ---- Gzip blocks -----------------------------------------------------------------------------

// Inflates exactly `unpacked` bytes from a gzip stream; false unless the stream ends there.
bool inflate_exact(const uint8_t *packed, uint64_t packed_size, std::vector<uint8_t> &out, uint64_t unpacked,
                   int32_t &init_error) {
    z_stream z{};
    init_error = 0;
    // 31 is zlib's largest window of 15 bits plus 16, which makes it accept a gzip header and
    // trailer and nothing else.
    if (inflateInit2(&z, 31) != Z_OK) {
        init_error = 1;
        return false;
    }
    out.resize(static_cast<size_t>(unpacked) + 1);  // one spare byte shows a stream that runs longer
    // zlib declares the input pointer without const but does not write through it.
    z.next_in = const_cast<Bytef *>(packed);
    z.next_out = out.data();
    uint64_t in_left = packed_size, out_left = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        // zlib counts its input and output in 32-bit numbers, so large blocks are handed over in
        // pieces of at most 1 GiB. next_in and next_out move along by themselves between turns.
        const uInt in_step = static_cast<uInt>(std::min<uint64_t>(in_left, 1u << 30));
        const uInt out_step = static_cast<uInt>(std::min<uint64_t>(out_left, 1u << 30));
        z.avail_in = in_step;
        z.avail_out = out_step;
        rc = inflate(&z, Z_NO_FLUSH);
        in_left -= in_step - z.avail_in;
        out_left -= out_step - z.avail_out;
        // Without input or output used, another call would do the same again, so the loop gives
        // up. This is one way a stream that breaks off early ends; the result is then false
        // because Z_STREAM_END was not reached.
        if (rc == Z_OK && z.avail_in == in_step && z.avail_out == out_step) break;  // no progress
    }
    const uint64_t produced = out.size() - out_left;
    inflateEnd(&z);
    // Removes the spare byte, so that callers can compare the size of the buffer with the size
    // they expect.
    out.resize(static_cast<size_t>(std::min<uint64_t>(produced, unpacked)));
    // Both conditions matter: a stream that ends early produces too little, and one that runs on
    // fills the spare byte.
    return rc == Z_STREAM_END && produced == unpacked;
}

int32_t read_gzip_block(Environment *env, JmpInputState &s, Column &col, Cursor &c, int32_t index) {
    const uint8_t *head;
    if (!c.take(kGzipHeadSize, head)) return kErrDataShort;
    // The fixed head carries a mark in its first byte, the packed size at offset 8 and the
    // unpacked size at offset 16.
    const uint64_t packed = static_cast<uint64_t>(get_i64(head + 8, s.swap));
    const uint64_t unpacked = static_cast<uint64_t>(get_i64(head + 16, s.swap));
    // Only the block itself reveals such a row-state column, so the type set from the descriptor
    // is replaced here with a two-byte integer and the column is marked for removal.
    if (head[0] == kGzipRowStateMark) {
        col.v->type = kTypeLong;
        col.storage = -2;
        col.string = false;
        col.row_state = col.remove = true;
        send_message(env, kMsgInfo, "%s%s[%d][%s], redefining type to: INT2", "Info:\t", "Processing var.", index,
                     col.v->name);
    }
    const uint8_t *bytes;
    if (!c.take(packed, bytes)) return kErrDataShort;
    // The unpacked size must fit the ceiling, what deflate can produce from the packed bytes and
    // the column: a code per row, W bytes per row, or (string blocks) anything the block holds.
    if (unpacked > kInflateCeiling || unpacked / 1032 > packed + 1) return kErrInflate;
    // The size that fixed cells must have, W bytes for each row.
    uint64_t cells = 0;
    if (__builtin_mul_overflow(uint64_t{col.W}, uint64_t{s.rows}, &cells)) return kErrInflate;
    // With levels the block holds one code byte per row, whatever W says. This is why the
    // properties have to be read before the block.
    if (col.mode == Mode::levels && unpacked != s.rows) return kErrInflate;
    // W of zero is let through without a size check, because the block then holds a string block
    // that load_string_block measures itself.
    if (col.mode != Mode::levels && col.W > 0 && unpacked != cells) return kErrInflate;
    int32_t init_error = 0;
    if (!inflate_exact(bytes, packed, col.inflated, unpacked, init_error)) return init_error ? kErrInflateInit : kErrInflate;
    return 0;
}

// ---- Columns ---------------------------------------------------------------------------------

uint32_t cell_size(const Column &col) {
    // The bytes read_row takes for each row, which follow from the storage and not from W.
    // take_data uses this to make sure the cells reach to the last row.
    switch (col.storage) {
        case -1: return 1;
        case -2: return 2;
        case -4: return 4;
        case 2: case 9: return col.W;
        default: return 8;
    }
}

void set_numeric_kind(Environment *env, Column &col, int8_t t, uint8_t f, bool wide, int32_t index) {
    Variable *v = col.v;
    const char *name = v->name;
    const FormatKind kind = format_kind(f);
    if (kind == FormatKind::unsupported)
        send_message(env, kMsgWarnings, "%s The format(%d) assigned to the variable[%s] is not supported and will be ignored.",
                     "Warning:", static_cast<int32_t>(f), name);
    const bool dated = kind == FormatKind::date || kind == FormatKind::time || kind == FormatKind::datetime;
    // Tested first, so the format byte has no influence on the type of a compressed string.
    if (t == kColCompressedChar) {
        v->type = kTypeString;
        col.string = true;
        col.storage = 9;
        v->print_width = static_cast<int32_t>(col.W & 0xFFFF);
        if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: Compressed string", "Info:\t", "Processing var.", index, name);
        return;
    }
    // A date or time format overrides the stored number type: the cells are then read as
    // eight-byte doubles, and take_data rejects the column if W is too small for that.
    if (dated && t != kColRowState) {
        v->type = kind == FormatKind::date ? kTypeDate : kind == FormatKind::time ? kTypeTime : kTypeDateTime;
        col.storage = t == kColCompressedNumeric ? 10 : 1;
        if (wide)
            send_message(env, kMsgInfo, "%s%s[%d][%s], original type: Compressed numerical (DATE or DATE/TIME or TIME)",
                         "Info:\t", "Processing var.", index, name);
        return;
    }
    switch (t) {
        case kColByte:
            v->type = kr::kTypeByte;
            col.storage = -1;
            if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: BYTE", "Info:\t", "Processing var.", index, name);
            break;
        case kColInt2:
            v->type = kTypeInt;
            col.storage = -2;
            if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: INT2", "Info:\t", "Processing var.", index, name);
            break;
        case kColInt4:
            v->type = kTypeLong;
            col.storage = -4;
            if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: INT4", "Info:\t", "Processing var.", index, name);
            break;
        case kColRowState:
            v->type = kTypeLong;
            col.storage = -2;
            col.row_state = col.remove = true;
            break;
        case kColCompressedNumeric:
            // A compressed numeric column does not name its number type, so the width decides; any
            // width other than 1, 2 or 4 is read as doubles.
            switch (col.W) {
                case 1: v->type = kTypeByte; col.storage = -1; break;
                case 2: v->type = kTypeInt; col.storage = -2; break;
                case 4: v->type = kTypeLong; col.storage = -4; break;
                default: v->type = kTypeDouble; col.storage = 1; break;
            }
            if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: Compressed numerical", "Info:\t", "Processing var.", index, name);
            break;
        default:
            v->type = kTypeDouble;
            col.storage = 1;
            if (wide) send_message(env, kMsgInfo, "%s%s[%d][%s], original type: FLOAT", "Info:\t", "Processing var.", index, name);
            break;
    }
}

// The label: the note, then the custom-property texts when they join it; or the name.
void finish_label(Environment *env, Column &col) {
    Variable *v = col.v;
    // These fields are filled only under kOptJmpCustomProperties. Otherwise the note has already
    // become the label in read_column_properties.
    if (col.has_note || !col.custom_text.empty()) {
        std::string text = col.raw_note;
        // A note "A" and the custom text "x;" give "A;x;". Without a note no leading semicolon is
        // written.
        if (col.has_note && !col.custom_text.empty()) text.push_back(';');
        text += col.custom_text;
        // Quotes become apostrophes and line breaks become blanks, so the label stays on one line.
        for (char &ch : text) {
            if (ch == '"') ch = '\'';
            else if (ch == '\r' || ch == '\n') ch = ' ';
        }
        if (!text.empty()) {
            char *label = nullptr;
            const int32_t n = enc_transcode_var_label(env, input_encoder(env),
                                                      reinterpret_cast<const unsigned char *>(text.data()),
                                                      static_cast<int32_t>(text.size()), &label, 0, 1, 0, 0, 4);
            if (label != nullptr) {
                label[std::max(n, 0)] = '\0';
                v->label = label;
                v->label_length = static_cast<uint32_t>(std::max(n, 0));
            }
        }
    }
    if (v->label == nullptr &&
        (option_flag(env, kOptNumericNames) || (std::strchr(v->name, ' ') != nullptr && v->name_length >= 9))) {
        // The name serves as label only if no note gave one, and then under the option or when the
        // name has a blank and at least nine bytes. "Body Mass" qualifies, "My Var" does not.
        v->label = mem_strdup(env, v->name);
        v->label_length = v->name_length;
    }
}

// Takes the column's data: W x rows bytes from `source`, or the inflated block.
int32_t take_data(JmpInputState &s, Column &col, Cursor &c) {
    // Makes data point at the column's cells or codes and checks once that they cover all rows, so
    // that read_row can index by row without testing the end.
    uint64_t size = 0;
    if (__builtin_mul_overflow(uint64_t{col.W}, uint64_t{s.rows}, &size)) return kErrDataShort;
    const uint8_t *p = nullptr;
    if (col.compressed) {
        // The inflated buffer must have exactly the expected size: one byte per row with levels, W
        // bytes per row otherwise.
        const uint64_t expected = col.mode == Mode::levels ? s.rows : size;
        if (col.inflated.size() != expected) return kErrInflate;
        p = col.inflated.data();
        size = expected;
    } else if (!c.take(size, p)) {
        return kErrDataShort;
    }
    col.data = p;
    col.data_size = size;
    // Codes are read one byte per row from the start of the data, so at least as many bytes as
    // rows are needed.
    if (col.mode == Mode::levels) return size >= s.rows ? 0 : kErrDataShort;
    // The cell size comes from the storage, so a W smaller than it, such as 4 for doubles, fails
    // here.
    const uint64_t need = uint64_t{cell_size(col)} * s.rows;
    return need <= size ? 0 : kErrDataShort;
}

int32_t read_column(Environment *env, JmpInputState &s, Column &col, Cursor &c, int32_t index) {
    // The parts of a column stand in a fixed order: name, descriptor, W, properties, gzip block,
    // string block, cells. Each step relies on the ones before it, above all on the type and the
    // level mode.
    const bool wide = s.wide();
    Variable *v = col.v;
    v->selected = 1;
    // Name.
    std::string_view name;
    if (!wide) {
        uint8_t n = 0;
        if (!c.u8(n)) return kErrLengthByte;
        const uint8_t *p;
        // The narrow name sits in a field of fixed size that grows only for a longer name. Taking
        // just n bytes would leave the cursor inside the padding of a short name.
        if (!c.take(std::max<uint32_t>(n, kNarrowNameField), p)) return kErrPrefixedShort;
        name = view(p, n);
    } else {
        uint16_t n = 0;
        if (!c.u16(n)) return kErrLengthByte;
        const uint8_t *p;
        if (!c.take(n, p)) return kErrPrefixedShort;
        name = view(p, n);
    }
    // Declared outside the if because name may point into it until the conversion below is done.
    char cut[kVarNameMax + 1];
    if (name.size() > kVarNameMax) {
        copy_field_trim(cut, name.data(), kVarNameMax);
        name = cut;
    }
    int32_t name_length = 0;
    const char *converted = convert(env, name, "Error encoding input variable name, ", kCountInputNames, &name_length, index);
    // Trailing blanks go; a name cut inside a character keeps whole characters only.
    std::string_view final_name(converted, static_cast<size_t>(name_length));
    while (!final_name.empty() && final_name.back() == ' ') final_name.remove_suffix(1);
    // The converted name can be longer in bytes than the one in the file, so the limit is applied
    // a second time.
    if (final_name.size() > kVarNameMax) final_name = final_name.substr(0, kVarNameMax);
    // Must come before the type and property steps, whose messages, label set name and label
    // fallback use v->name.
    var_set_name(env, v, final_name.data(), final_name.size());

    // Descriptor and cell width.
    const uint8_t *d;
    if (!c.take(kDescriptorSize, d)) return kErrTextShort;
    const auto t = static_cast<int8_t>(d[0]);
    const uint8_t w = d[2], f = d[3];
    // Wide float and compressed numeric columns have one byte more here; leaving it would shift W
    // and everything after it.
    if (wide && (t == kColFloat || t == kColCompressedNumeric) && !c.skip(1)) return kErrTextShort;
    v->print_width = w;
    // The format byte doubles as the number of decimals up to 16 and from 128 on; values between
    // are formats without decimals. A byte of 2 gives 2, a byte of 100 gives 0.
    v->decimals = (f <= 16 || f >= 128) ? f : 0;
    if (!wide) {
        uint16_t W = 0;
        if (!c.u16(W)) return kErrTextShort;
        col.W = W;
    } else if (!c.u32(col.W)) {
        return kErrTextShort;
    }
    // The type kColCharOrFloat means characters in little-endian files; in big-endian ones it goes
    // to set_numeric_kind.
    const bool character = t == kColCharacter || (t == kColCharOrFloat && s.swap == 0);
    if (character) {
        v->type = kTypeString;
        col.string = true;
        col.storage = 2;
        // Only the low 16 bits of W count, so the print width can be zero although W is not.
        v->print_width = static_cast<int32_t>(col.W & 0xFFFF);
        if (wide && v->print_width < 1)
            send_message(env, kMsgInfo, "%s%s[%d][%s], original type: STRING:LIST_CHECK", "Info:\t", "Processing var.",
                         index, v->name);
        else if (wide)
            send_message(env, kMsgInfo, "%s%s[%d][%s], original type: STRING", "Info:\t", "Processing var.", index,
                         v->name);
    } else {
        // Only wide tables pack these two types with gzip; in narrow ones the cells follow as they
        // are.
        if ((t == kColCompressedChar || t == kColCompressedNumeric) && wide) col.compressed = static_cast<uint8_t>(t);
        set_numeric_kind(env, col, t, f, wide, index);
    }

    // Properties.
    uint16_t unused = 0, count = 0;
    if (!c.u16(unused) || !c.u16(count)) return kErrProperties;
    // With no properties a wide column still has its 64-bit length field, while a narrow one has
    // nothing here.
    if (count == 0) {
        uint64_t skip = 0;
        if (wide && !c.u64(skip)) return kErrProperties;
    } else {
        uint64_t block = 0;
        if (!c.length(wide, block)) return kErrProperties;
        // The properties may switch the column to levels and change its print width, so the data
        // steps below must wait for them.
        const int32_t code = read_column_properties(env, s, col, c, count);
        if (code != 0) return code;
    }
    if (wide) {
        uint16_t u = 0;
        uint32_t n = 0;
        if (!c.u16(u) || !c.u32(n) || !c.skip(n)) return kErrTextShort;
    }
    bool gzip_read = false;
    if (col.compressed) {
        // Unpacks into col.inflated only. What the bytes mean is settled by load_string_block or
        // take_data below.
        const int32_t code = read_gzip_block(env, s, col, c, index);
        if (code != 0) return code;
        gzip_read = true;
    }

    // String blocks.
    if (v->print_width == 0 && !col.has_levels) {
        // A number with cells but no print width is accepted if it came from a gzip block or holds
        // row states; the latter get W as their width.
        if (!col.string && col.W > 0) {
            if (!gzip_read) {
                if (!col.row_state) return kErrNumericNoWidth;
                v->print_width = static_cast<int32_t>(col.W);
            }
        } else if (col.string && col.W == 0) {
            int32_t code = 0;
            if (gzip_read) {
                // The block lies in the inflated buffer, and the cursor over it must end exactly
                // with the block. In the branch below it lies in the file, and c moves past it.
                Cursor mem{col.inflated.data(), col.inflated.size(), 0, s.swap};
                code = load_string_block(env, s, col, mem, true);
            } else {
                code = load_string_block(env, s, col, c, false);
            }
            if (code != 0) return code;
        } else if (!col.string && col.W == 0 && !gzip_read) {
            return kErrStringBlock;  // a string block for a number
        }
    }
    finish_label(env, col);

    // Data.
    if (col.W > 0 || (col.compressed && col.mode == Mode::levels)) {
        const int32_t code = take_data(s, col, c);
        if (code != 0) return code;
        if (col.string && col.mode == Mode::cells) {
            // Only narrow cells of limited width carry a length byte; other cells are read up to
            // their first NUL.
            col.length_prefixed = !wide && static_cast<uint32_t>(v->print_width) < kLengthPrefixLimit;
        }
    } else if (col.mode == Mode::levels) {
        // Without W there are no codes in the file, unless they came in a gzip block.
        return kErrDataShort;  // codes are needed for every row
    }
    // The most text bytes put_text copies for this column; it writes a NUL after them. For cells
    // the limit is also what a cell can hold, so a length-prefixed cell with W = 9 allows 8.
    if (col.string) col.copy_width = static_cast<uint32_t>(std::max(v->print_width, 0));
    if (col.string && col.mode == Mode::cells && col.W > 0)
        col.copy_width = std::min<uint32_t>(col.copy_width, col.length_prefixed ? col.W - 1 : col.W);
    // Numbers of any storage leave read_row as eight-byte doubles.
    if (!col.string) v->input_width = 8;
    else v->input_width = col.copy_width;
    // User-missing values of dates are held as day values, like the cells.
    for (int i = 0; i < col.missing_count; ++i) {
        // Only the copy in the Variable is converted, since read_row compares col.missing with the
        // raw cell. A time code of 43200 seconds becomes 0.5 of a day.
        if (v->type == kTypeDate || v->type == kTypeDateTime) v->missing_value[i] = date_value_from_seconds(col.missing[i], kEpochDays);
        else if (v->type == kTypeTime) v->missing_value[i] = col.missing[i] / kSecondsPerDay;
    }
    return 0;
}

int32_t read_table(Environment *env, JmpInputState &s, Cursor &c) {
    // Reads one whole table from the cursor: header, properties, encoding, offsets and columns. A
    // double file has two, and the second call replaces the rows, label and columns of the first.
    TransferState &t = env->transfer;
    const bool wide = s.wide();
    uint64_t rows = 0;
    uint32_t columns = 0;
    int16_t extension = 0;
    std::string label;
    bool has_label = false;
    if (!wide) {
        uint32_t r = 0;
        uint16_t n = 0;
        if (!c.u32(r) || !c.u16(n) || !c.i16(extension)) return kErrTextShort;
        rows = r;
        columns = n;
        // The extension size includes its own two bytes, hence the 2 taken off. With an extension
        // of more than one byte a narrow table has no property block to read.
        if (extension > 1) {
            uint32_t skip = 0;
            if (!c.skip(static_cast<uint64_t>(extension - 2)) || !c.u32(skip)) return kErrTextShort;
        } else {
            const int32_t code = read_table_properties(env, s, c, false, &label, &has_label);
            if (code != 0) return code;
        }
    } else {
        if (!c.u64(rows) || !c.u32(columns) || !c.i16(extension)) return kErrTextShort;
        if (extension > 1) {
            uint32_t skip = 0;
            uint16_t u = 0;
            if (!c.skip(static_cast<uint64_t>(extension - 2)) || !c.u32(skip)) return kErrTextShort;
            // The row and column counts stand again behind the extension, and these second values
            // are the ones used.
            if (!c.u64(rows) || !c.u32(columns) || !c.u16(u)) return kErrTextShort;
            // A wide table has two property blocks, the first with a 32-bit total and the second
            // with a 64-bit one. No label is taken in this form, but the version, build and
            // encoding still are.
            int32_t code = read_table_properties(env, s, c, false, nullptr, nullptr);
            if (code != 0) return code;
            code = read_table_properties(env, s, c, true, nullptr, nullptr);
            if (code != 0) return code;
        } else {
            // Notes of the first block go into these two and are not used further; the file label
            // comes from the second block.
            std::string first;
            bool has_first = false;
            int32_t code = read_table_properties(env, s, c, false, &first, &has_first);
            if (code != 0) return code;
            code = read_table_properties(env, s, c, true, &label, &has_label);
            if (code != 0) return code;
        }
    }
    // Only the low 32 bits count as rows, and the result must also fit the signed case count.
    rows &= 0xFFFFFFFFu;
    if (rows > static_cast<uint64_t>(INT32_MAX)) return kErrDataShort;
    s.rows = static_cast<uint32_t>(rows);
    t.input_case_count = static_cast<int32_t>(rows);
    t.file_label = has_label && !label.empty() ? mem_strndup(env, label.data(), label.size()) : nullptr;

    // Encoding.
    char *declared = t.file_input_encoding;
    // Must stand between the table properties, which may name the encoding, and the columns, whose
    // names and labels need the open encoder.
    if (enc_open_input(env, ENC_NO_INFO | ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES) == -1) {
        t.file_input_encoding = declared;
        return kErrEncoding;
    }
    // If opening left no encoding name, the one the file declared is put back.
    if (t.file_input_encoding == nullptr) t.file_input_encoding = declared;

    // Offsets.
    std::vector<uint64_t> offsets;
    if (!wide) {
        uint16_t n = 0;
        if (!c.u16(n)) return kErrOffsetTable;
        // The narrow number is the table's size in bytes, four per column, so 40 bytes serve up to
        // 10 columns. Zero means there is no table and the columns follow one another.
        if (n != 0) {
            if (n / 4 < columns) return kErrOffsetTable;
            offsets.resize(columns);
            for (uint32_t i = 0; i < columns; ++i) {
                uint32_t at = 0;
                if (!c.u32(at)) return kErrOffsetTable;
                offsets[i] = at;
            }
        }
    } else {
        uint32_t n = 0;
        if (!c.u32(n) || n != columns) return kErrOffsetTable;
        // Checked before the vector is sized, so a false column count cannot demand more memory
        // than the file could fill. It also means the reads below cannot fail.
        if (uint64_t{n} * 8 > c.left()) return kErrOffsetTable;
        offsets.resize(columns);
        for (uint32_t i = 0; i < columns; ++i) c.u64(offsets[i]);
    }
    // Every column header takes more than ten bytes.
    if (columns > c.size / 10) return kErrTextShort;

    // Drops the columns of a double file's first table before the second one is read.
    s.columns.clear();
    var_list_alloc(env, static_cast<int32_t>(columns));
    // Columns may stand in any order, but not on top of one another: the bytes all columns take
    // together fit the file, which also keeps the work of a hostile offset table linear.
    uint64_t used = 0;
    Variable *v = t.variables;
    for (uint32_t i = 0; i < columns; ++i, v = v->next) {
        // Without an offset table the column starts where the one before it ended.
        if (!offsets.empty() && !c.seek(offsets[i])) return kErrTextShort;
        const uint64_t start = c.at;
        Column &col = s.columns.emplace_back();
        col.v = v;
        // Links both ways: read_row walks the variables and reaches the column through this slot.
        v->module_data[0] = &col;
        const int32_t code = read_column(env, s, col, c, static_cast<int32_t>(i + 1));
        if (code != 0) return code;
        used += c.at - start;
        if (used > c.size) return kErrOffsetTable;
    }
    s.row = 0;
    return 0;
}

// Loads the file, finds byte order and level from its first eight bytes, and reads the one or two
// tables in it.
int32_t read_file(Environment *env, JmpInputState &s) {
    FileObject *f = env->transfer.input_file;
    if (f == nullptr) return kErrState;
    // The whole file, in blocks.
    const int64_t length = fobj_length64(f);
    if (length > 0) s.file.reserve(static_cast<size_t>(length));
    unsigned char block[65536];
    if (length >= 0) {
        // Exactly the bytes the file holds: a read past its end would mark the file as failed.
        for (int64_t left = length; left > 0;) {
            const auto step = static_cast<int32_t>(std::min<int64_t>(left, sizeof block));
            const int32_t n = fobj_read(f, block, step);
            // A read that yields less than asked for ends the loop without an error of its own.
            // The cursor bounds then catch whatever a shortened file lacks.
            if (n <= 0) break;
            s.file.insert(s.file.end(), block, block + n);
            left -= n;
            if (n < step) break;
        }
    } else {
        for (;;) {
            const int32_t n = fobj_read(f, block, sizeof block);
            if (n <= 0) break;
            s.file.insert(s.file.end(), block, block + n);
            if (n < static_cast<int32_t>(sizeof block)) break;
        }
        f->error_bits &= ~kFileErrorRead;  // the end of a stream of unknown length
    }
    // Created only now that the vector has its final size, since growing it would move the bytes
    // that the cursor and the columns point to.
    Cursor c{s.file.data(), s.file.size(), 0, 0};
    const uint8_t *magic;
    if (!c.take(4, magic)) return kErrMagic;
    int found = -1;
    for (int i = 0; i < kMagicCount && found < 0; ++i)
        if (std::memcmp(magic, kMagics[i].bytes, 4) == 0) found = i;
    if (found < 0) return kErrMagic;
    // Kept in the state as well as in the cursor, because read_row decodes cells long after the
    // cursor is gone.
    s.swap = kMagics[found].big_endian ? 1 : 0;
    c.swap = s.swap;
    if (!c.u32(s.level)) return kErrLevel;
    if (s.level < kLevelFirst || s.level > kLevelDouble) return kErrLevel;
    s.working = s.level == kLevelDouble ? kLevelCompatibility : s.level;
    send_message(env, kMsgInfo, "%s%s", "Info:\t", s.level == kLevelDouble ? "Reading JMP v.8-11 file" : "Reading JMP v.5-7 file");
    int32_t code = read_table(env, s, c);
    if (code != 0) return code;
    if (s.level == kLevelDouble) {
        uint32_t second = 0;
        // The first call leaves the cursor behind the last column it read, and the second table's
        // level is expected right there. It may not be lower than the double level.
        if (!c.u32(second) || second < kLevelDouble) return kErrLevel;
        s.working = second;
        code = read_table(env, s, c);
        if (code != 0) return code;
    }
    // Row-state columns leave wide tables.
    if (s.wide()) {
        for (Column &col : s.columns) {
            if (!col.remove) continue;
            send_message(env, kMsgWarnings, "%s%s[%s] will be excluded from the transfer since Korrapin does not support row state columns",
                         "Warning:", "Var.", col.v->name);
            // The Column remains in the deque without its variable. read_row follows the variable
            // list, so it no longer comes across the column.
            var_list_unlink(env, col.v);
            col.v = nullptr;
        }
        // A table made up of row states only has nothing left to transfer and is refused.
        if (env->transfer.variables == nullptr) return kErrNoColumns;
    }
    return 0;
}

// ---- Records ---------------------------------------------------------------------------------

bool in_missing_list(const Column &col, double d) {
    // Exact comparison in the file's units, so it has to be made before to_date_value changes the
    // number.
    for (int i = 0; i < col.missing_count; ++i)
        if (col.missing[i] == d) return true;
    return false;
}

// The file counts dates and times in seconds. Dates become day values relative to kEpochDays,
// times a fraction of a day; other types pass unchanged.
double to_date_value(const Variable *v, double d) {
    switch (v->type) {
        case kTypeDate: case kTypeDateTime: return date_value_from_seconds(d, kEpochDays);
        case kTypeTime: return d / kSecondsPerDay;
        default: return d;
    }
}

void put_text(Column &col, unsigned char *out, const uint8_t *text, uint64_t n) {
    // The smaller of the two widths applies, so a print width lowered after the dictionary was
    // read also shortens the text.
    n = std::min<uint64_t>(n, std::min<uint64_t>(col.copy_width, static_cast<uint64_t>(std::max(col.v->print_width, 0))));
    if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
    // Also written for an empty text, so no text of the previous row stays in the buffer. The
    // field therefore needs one byte more than copy_width.
    out[n] = '\0';
}

// Returns the error it is given, so that callers can report and leave in one statement. The
// message counts records from 1.
[[nodiscard]] int32_t code_error(Environment *env, const Column &col, int32_t error, uint32_t row, uint32_t code) {
    send_message(env, kMsgErrors, "%sVariable[%s] record [%d]: the code %d has no level.", "Error:\t", col.v->name,
                 static_cast<int32_t>(row + 1), static_cast<int32_t>(code));
    return error;
}

int32_t read_row(Environment *env, JmpInputState &s) {
    TransferState &t = env->transfer;
    // Builds row r in the record buffer, each variable at its own offset. If a code has no level,
    // it stops there with the variables before it already written.
    const uint32_t r = s.row;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // A variable-length column moves its pool position only when it is visited, so the
        // selection must stay the same from the first row of a pass to the last.
        if (!v->selected) continue;
        auto *col = static_cast<Column *>(v->module_data[0]);
        unsigned char *out = t.record_buffer + v->offset;
        uint8_t missing = kMissingNone;
        if (col == nullptr || (col->data == nullptr && col->mode != Mode::var_length)) {
            // A column without cells or string block is missing in every row.
            if (v->type == kTypeString) out[0] = '\0';
            // Such a variable gets no number written to the buffer; the missing mark alone tells
            // the core to ignore it.
            v->missing_now = kMissingSystem;
            continue;
        }
        if (col->string) {
            switch (col->mode) {
                case Mode::cells: {
                    const uint8_t *cell = col->data + uint64_t{r} * col->W;
                    if (col->length_prefixed) {
                        // A length byte larger than the cell is limited to the W - 1 bytes behind
                        // it, which keeps the copy within the cell.
                        const uint64_t n = std::min<uint64_t>(cell[0], col->W - 1);
                        if (n == 0) missing = kMissingSystem;
                        put_text(*col, out, cell + 1, n);
                    } else {
                        // A text that fills its cell has no NUL, so the search must stop at W.
                        const uint64_t n = strnlen(reinterpret_cast<const char *>(cell), col->W);
                        if (n == 0) missing = kMissingSystem;
                        put_text(*col, out, cell, n);
                    }
                    break;
                }
                case Mode::var_length: {
                    // Starting again at row 0 restarts the pool, which is why rewinding only has
                    // to reset the row number.
                    if (r == 0) col->pool_cursor = 0;
                    const uint32_t n = read_width(col->data + uint64_t{r} * col->code_width, col->code_width, s.swap);
                    const uint64_t take = std::min<uint64_t>(n, col->pool_size - col->pool_cursor);
                    if (n == 0) missing = kMissingSystem;
                    put_text(*col, out, col->pool + col->pool_cursor, take);
                    // Advances by the stored length and not by what put_text copied. With lengths
                    // 5, 0 and 3, row 2 starts at 5 even if row 0 was cut to a narrower field.
                    col->pool_cursor += take;
                    break;
                }
                case Mode::levels: {
                    const uint8_t code = col->data[r];
                    // Tested before the range check, because the missing code need not lie within
                    // the list of levels.
                    if (code == kMissingCode) {
                        missing = kMissingSystem;
                        out[0] = '\0';
                    } else if (code >= col->texts.size()) {
                        return code_error(env, *col, kErrStringCode, r, code);
                    } else {
                        const std::string_view level = col->texts[code];
                        if (level.empty()) missing = kMissingSystem;
                        put_text(*col, out, reinterpret_cast<const uint8_t *>(level.data()), level.size());
                    }
                    break;
                }
                case Mode::compact: {
                    const uint32_t code = read_width(col->data + uint64_t{r} * col->code_width, col->code_width, s.swap);
                    if (code >= col->texts.size()) return code_error(env, *col, kErrCompactCode, r, code);
                    const std::string_view level = col->texts[code];
                    // Code 0 is the empty text that load_compact puts first in the list.
                    if (code == 0 || level.empty()) missing = kMissingSystem;
                    put_text(*col, out, reinterpret_cast<const uint8_t *>(level.data()), level.size());
                    break;
                }
            }
            v->missing_now = missing;
            continue;
        }
        double d = 0;
        if (col->mode == Mode::levels) {
            const uint8_t code = col->data[r];
            if (code == kMissingCode) {
                missing = kMissingSystem;
            } else if (code >= col->numbers.size()) {
                return code_error(env, *col, kErrNumberCode, r, code);
            } else {
                d = col->numbers[code];
                // The user-missing test comes first because both the level and the codes are still
                // in the file's units.
                if (!std::isfinite(d) || in_missing_list(*col, d)) missing = kMissingSystem;
                else d = to_date_value(v, d);
            }
        } else {
            switch (col->storage) {
                case -1: {
                    const uint8_t b = col->data[r];
                    if (b == kMissingByte) missing = kMissingSystem;
                    // The missing mark is compared as an unsigned byte, the value itself is
                    // signed: 0xFE gives -2.
                    d = static_cast<int8_t>(b);
                    break;
                }
                case -2: {
                    const int16_t i = get_i16(col->data + uint64_t{r} * 2, s.swap);
                    if (static_cast<uint16_t>(i) == kMissingInt2) missing = kMissingSystem;
                    d = i;
                    break;
                }
                case -4: {
                    const int32_t i = get_i32(col->data + uint64_t{r} * 4, s.swap);
                    if (static_cast<uint32_t>(i) == kMissingInt4) missing = kMissingSystem;
                    d = i;
                    break;
                }
                // Takes storage 1 and 10, plain and compressed doubles alike, as the latter were
                // unpacked by read_gzip_block.
                default: {
                    d = get_f64(col->data + uint64_t{r} * 8, s.swap);
                    if (!std::isfinite(d)) missing = kMissingSystem;
                    break;
                }
            }
            // Skips cells that already hold the system-missing mark; only real values are compared
            // with the codes, again before the date conversion.
            if (missing == kMissingNone && in_missing_list(*col, d)) missing = kMissingSystem;
            if (missing == kMissingNone) d = to_date_value(v, d);
        }
        // The buffer holds NaN for any missing number, so the mark in the file never appears as a
        // value.
        if (missing != kMissingNone) d = std::numeric_limits<double>::quiet_NaN();
        // Copied as bytes, since the offset of a variable in the record need not be aligned for a
        // double.
        std::memcpy(out, &d, 8);
        v->missing_now = missing;
    }
    return 0;
}

}  // namespace
}  // namespace jmp

// The record routine is installed only after the whole dictionary was read, so a failed read
// leaves no way into half-built columns through it. Returns 0, or -1 after reporting the error.
int32_t jmp_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<jmp::JmpInputState>(t.input_state);
    const int32_t code = jmp::read_file(env, s);
    if (code == 0) {
        t.read_record = jmp_read_record;
        return 0;
    }
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -1;
}

// Returns 0 with a record in the buffer, -1 at the end of the data or without state or buffer, and
// -2 after reporting a bad record. The row number moves on only after a complete record.
int32_t jmp_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<jmp::JmpInputState>(t.input_state);
    if (s == nullptr || t.record_buffer == nullptr) return -1;
    if (s->row >= s->rows) {
        // The call that reports the end also rewinds, so the next one delivers the first record
        // again.
        s->row = 0;
        return -1;
    }
    const int32_t code = jmp::read_row(env, *s);
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
        return -2;
    }
    ++s->row;
    return 0;
}

int32_t jmp_restore_position(Environment *env) {
    // The row number is the only position kept here; read_row resets the pool positions itself
    // when it builds row 0.
    if (auto *s = state_as<jmp::JmpInputState>(env->transfer.input_state)) s->row = 0;
    return 0;
}

int32_t jmp_close_input(Environment *env) {
    // Releases the file's bytes together with the columns that the variables' module_data slots
    // point to, so those slots must not be used afterwards.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
