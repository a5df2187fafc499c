// The Feather version 1 reader.
//
// The metadata is read by seeking and reading small pieces (a table's soffset, its vtable, the
// fields it names), never loaded whole. Every position read from the file is checked to lie inside
// the file before it is used, and every buffer inside the file before it is loaded, so that a
// hostile file ends with an error code. All buffers load at dictionary time and are checked there
// (string offsets start at 0, never decrease and end within the characters; category codes are
// below the level count), so a record decodes from memory without a check that could fail.
//
// Column kinds: BOOL, INT8 -> byte; UINT8, INT16 -> int; UINT16, INT32 -> long; UINT32, the 64-bit
// integers and DOUBLE -> double; FLOAT -> float; UTF8 and categories -> string; timestamps, dates
// and times by their metadata. Columns of other types (BINARY, the large types, bare TIMESTAMP,
// DATE or TIME codes) are left out with a warning.
#include "formats/columnar_markup/feather_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "formats/columnar_markup/feather_layout.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

using namespace feather;

namespace {

// Counted in bytes; read_column cuts longer column names to this length.
constexpr size_t kNameMax = 254;

// A module error code travelling to the export's one report.
struct FeatherFailure {
    int32_t code;
};
// Throws to the handler in feather_read_dict, the one place that catches FeatherFailure. The
// record path has no such handler, so nothing reached from deliver may call this; whatever could
// fail has to be checked while the dictionary is read.
[[noreturn]] void fail(int32_t code) { throw FeatherFailure{code}; }

// One array's description. From offset on, the file holds the validity bitmap (when null_count is
// above 0), then for text the string offsets, then the values, each buffer padded before the next
// one begins.
struct Array {
    uint8_t type = 0;
    // offset is a position in the file, counted from its start. total_bytes is range-checked in
    // read_array, but buffer sizes are worked out from length and the value width.
    int64_t offset = 0, length = 0, null_count = 0, total_bytes = 0;
};

// What is known of one column: first its metadata, then its loaded buffers. Variables point at
// these objects through module_data, so the vector that holds them must not grow or move once
// build_variables has run.
struct FeatherColumnInfo {
    std::string name;
    Array values;
    uint8_t metadata_type = kNoMetadata;
    uint8_t unit = kSeconds;
    std::string zone;
    Array levels;
    bool used = false;  // has an engine type and a variable
    bool zero_reported = false;  // a text holding a zero byte (cut there) was reported
    uint32_t width = 0;  // fixed-width values: bytes a value (BOOL: 0, bit-packed)
    // Empty when the column states no nulls; otherwise a set bit means that the row has a value.
    std::vector<unsigned char> bitmap;
    std::vector<unsigned char> values_bytes;  // fixed-width values or category codes
    // One entry more than there are texts: text i runs from offsets[i] up to offsets[i + 1] in
    // chars.
    std::vector<int32_t> offsets;             // of the strings or of the levels
    std::vector<unsigned char> chars;
    double divisor = 1;  // timestamps and times: units a second
};

struct FeatherReaderState : ModuleState {
    FileObject *file = nullptr;
    int64_t file_length = 0;
    int64_t rows = 0;
    // remaining counts down while next_row counts up, so together they make up rows;
    // feather_read_record resets both at the end of the data.
    int64_t remaining = 0;
    int64_t next_row = 0;
    std::vector<FeatherColumnInfo> columns;
};

// May answer null when no state exists; feather_read_record tests for that.
FeatherReaderState *reader_state(Environment *env) { return state_as<FeatherReaderState>(env->transfer.input_state); }

// ---- Reading pieces ------------------------------------------------------------------------------

// Fails unless n bytes at position lie inside the file; called before a buffer is sized.
void check_inside(const FeatherReaderState &s, int64_t position, uint64_t n, int32_t code) {
    // The position is tested first, so the subtraction cannot go negative before its cast to
    // unsigned, and n is compared with what is left rather than added to position, which could
    // overflow. In a file of 100 bytes, position 96 with n = 4 passes and n = 5 fails; position
    // 100 with n = 0 passes.
    if (position < 0 || position > s.file_length || n > static_cast<uint64_t>(s.file_length - position)) fail(code);
}

void read_at(FeatherReaderState &s, int64_t position, void *destination, uint64_t n, int32_t code) {
    check_inside(s, position, n, code);
    // An empty vector's data() may be null, so nothing is read for zero bytes, yet the position
    // has been checked.
    if (n == 0) return;
    if (fobj_seek64(s.file, position, SEEK_SET) != position) fail(code);
    auto *p = static_cast<unsigned char *>(destination);
    while (n > 0) {
        // fobj_read counts in int32_t, so large buffers are read in steps of at most 1 GiB.
        const int32_t step = static_cast<int32_t>(std::min<uint64_t>(n, 1u << 30));
        // A short read counts as a failure, so callers never see a partly filled buffer.
        if (fobj_read(s.file, p, step) != step) fail(code);
        p += step;
        n -= static_cast<uint64_t>(step);
    }
}
uint32_t u32_at(FeatherReaderState &s, int64_t position, int32_t code) {
    unsigned char b[4];
    read_at(s, position, b, 4, code);
    return le32(b);
}
// The position a uoffset at `position` refers to.
int64_t follow(FeatherReaderState &s, int64_t position, int32_t code) { return position + u32_at(s, position, code); }

std::string string_at(FeatherReaderState &s, int64_t position, int32_t code) {
    const uint32_t n = u32_at(s, position, code);
    // The text is sized by the smaller of the stated length and the file's length, so a false
    // length cannot ask for gigabytes. With a file of 1000 bytes and a stated length of 5000, text
    // gets 1000 bytes and the comparison on the next line fails.
    std::string text(std::min<uint64_t>(n, static_cast<uint64_t>(std::max<int64_t>(s.file_length, 0))), '\0');
    if (text.size() != n) fail(code);
    read_at(s, position + 4, text.data(), n, code);
    return text;
}

// A table: where it lies and its vtable's field entries.
struct Table {
    int64_t position = 0;
    std::vector<uint16_t> entries;
    // A field is absent when its entry is 0 or when the vtable is too short to have the slot;
    // writers may drop trailing entries.
    bool has(uint16_t slot) const { return slot < entries.size() && entries[slot] != 0; }
    // Meaningful after has(slot) has answered true: for an entry of 0 it would give the table's
    // own start, and for a slot past the end it would read outside entries.
    int64_t field(uint16_t slot) const { return position + entries[slot]; }
};

// Reads a table's soffset and vtable. `limit`: the most its entries and the table may take
// together (root and Column tables), or 0 for the small tables, whose vtables may hold 2048 bytes.
Table read_table(FeatherReaderState &s, int64_t position, uint32_t limit, int32_t code) {
    Table t;
    t.position = position;
    // The soffset is signed and is subtracted, so the vtable may lie before or after its table. In
    // the files feather_write.cpp makes, the root table is at 20 with soffset 14, which puts its
    // vtable at 6. A result outside the file is refused by the read below.
    const auto soffset = static_cast<int32_t>(u32_at(s, position, code));
    const int64_t vtable = position - soffset;
    unsigned char sizes[4];
    read_at(s, vtable, sizes, 4, code);
    const uint16_t vtable_size = le16(sizes), table_size = le16(sizes + 2);
    // Must precede the subtraction below, which would wrap around for a size under 4.
    if (vtable_size < 4) fail(code);
    // The first 4 bytes are the two sizes, the rest are 2-byte entries, and an odd last byte is
    // dropped. A vtable of 14 bytes has 10 entry bytes, so 5 slots.
    const uint32_t entry_bytes = (vtable_size - 4u) & ~1u;
    // With limit 0, this test is what keeps the entries within the stack buffer below.
    if (limit != 0 ? entry_bytes + table_size > limit : entry_bytes > kSmallVtableLimit) fail(code);
    unsigned char buffer[kSmallVtableLimit];
    read_at(s, vtable + 4, buffer, entry_bytes, code);
    t.entries.resize(entry_bytes / 2);
    for (size_t i = 0; i < t.entries.size(); ++i) t.entries[i] = le16(buffer + 2 * i);
    return t;
}
// An absent field reads as 0 and is not an error, since FlatBuffers leaves out fields that hold
// their default. Callers that need the field to be there test has() themselves.
uint8_t u8_field(FeatherReaderState &s, const Table &t, uint16_t slot, int32_t code) {
    if (!t.has(slot)) return 0;
    unsigned char b;
    read_at(s, t.field(slot), &b, 1, code);
    return b;
}
int64_t i64_field(FeatherReaderState &s, const Table &t, uint16_t slot, int32_t code) {
    if (!t.has(slot)) return 0;
    unsigned char b[8];
    read_at(s, t.field(slot), b, 8, code);
    return static_cast<int64_t>(le64(b));
}

// Reads and range-checks the description alone. Whether the buffers it describes fit in the file
// is decided by check_inside when load_column gets to them.
Array read_array(FeatherReaderState &s, int64_t position, int32_t code) {
    const Table t = read_table(s, position, 0, code);
    Array a;
    a.type = u8_field(s, t, array::kType, code);
    a.offset = i64_field(s, t, array::kOffset, code);
    a.length = i64_field(s, t, array::kLength, code);
    a.null_count = i64_field(s, t, array::kNullCount, code);
    a.total_bytes = i64_field(s, t, array::kTotalBytes, code);
    // Every buffer lies inside the file, so no count can pass the file's size in bits.
    if (a.offset < 0 || a.offset > s.file_length || a.length < 0 || a.length > s.file_length * 8 || a.null_count < 0 ||
        a.null_count > a.length || a.total_bytes < 0 || a.total_bytes > s.file_length)
        fail(code);
    return a;
}

// ---- The metadata --------------------------------------------------------------------------------

const char *column_label(const FeatherColumnInfo &c, size_t index, std::string &scratch) {
    // The answer points into c.name or into scratch, so scratch must outlive the label and the
    // name must not change while it is in use. A nameless column at index 2 is shown as "3".
    if (!c.name.empty()) return c.name.c_str();
    scratch = std::to_string(index + 1);
    return scratch.c_str();
}

void read_column(Environment *env, FeatherReaderState &s, FeatherColumnInfo &c, int64_t position, size_t index) {
    // The vtable's slots are, in order, name, values, metadata type, metadata table and user
    // metadata. The size tests further down ask how many of these slots the vtable has at all.
    const Table t = read_table(s, position, kTableBufferSize, 206);
    if (!t.has(column::kName)) fail(307);
    c.name = string_at(s, follow(s, t.field(column::kName), 407), 440);
    // Cuts the name at its first zero byte, then at kNameMax. This comes before the label is made,
    // so messages show the name as it is kept.
    c.name.resize(std::min(strnlen(c.name.c_str(), c.name.size()), kNameMax));
    if (!t.has(column::kValues)) fail(308);
    c.values = read_array(s, follow(s, t.field(column::kValues), 408), 309);
    std::string number;
    const char *label = column_label(c, index, number);
    // Without a third slot there can be no metadata type and no user metadata either, so the
    // column stays plain and the rest is skipped.
    if (t.entries.size() < 3) {
        send_message(env, kMsgInfo, "%sVariable [%s] does not have metadata assigned", "Info:\t", label);
        return;
    }
    c.metadata_type = u8_field(s, t, column::kMetadataType, 309);
    if (t.entries.size() < 4) return;
    // Type and table belong together: if either is missing, the column is read by its storage type
    // alone.
    if (t.has(column::kMetadata) && c.metadata_type != kNoMetadata) {
        const int64_t meta = follow(s, t.field(column::kMetadata), 406);
        switch (c.metadata_type) {
            case kCategoryMetadata: {
                send_message(env, kMsgInfo, "%sParsing Category Metadata assigned to variable [%s]", "Info:\t", label);
                const Table m = read_table(s, meta, 0, 310);
                if (!m.has(0)) fail(310);
                c.levels = read_array(s, follow(s, m.field(0), 249), 311);
                // Category levels are loaded as texts by load_column, so no other level type can
                // be accepted.
                if (c.levels.type != kUtf8) fail(311);
                break;
            }
            case kTimestampMetadata: {
                send_message(env, kMsgInfo, "%sParsing Timestamp Metadata assigned to variable [%s]", "Info:\t", label);
                const Table m = read_table(s, meta, 0, 312);
                // A unit left out of the file reads as 0.
                c.unit = u8_field(s, m, 0, 312);
                // Must come before the message below, which uses the unit as an index into
                // kUnitNames; engine_type later turns it into a power of ten.
                if (c.unit > kNanoseconds) fail(312);
                send_message(env, kMsgInfo, "%s%s%s.", "Info:\t", "Timestamp metadata refers to ", kUnitNames[c.unit]);
                // The zone is optional; an empty one leads to no TIMEZONE attribute in
                // build_variables.
                if (m.has(1)) c.zone = string_at(s, follow(s, m.field(1), 312), 312);
                c.zone.resize(strnlen(c.zone.c_str(), c.zone.size()));
                break;
            }
            case kTimeMetadata: {
                send_message(env, kMsgInfo, "%sParsing Time Metadata assigned to variable [%s]", "Info:\t", label);
                const Table m = read_table(s, meta, 0, 313);
                c.unit = u8_field(s, m, 0, 313);
                if (c.unit > kNanoseconds) fail(313);
                send_message(env, kMsgInfo, "%s%s%s.", "Info:\t", "Time metadata refers to ", kUnitNames[c.unit]);
                break;
            }
            case kDateMetadata:
                // Nothing more is read for dates: they carry no unit, and engine_type gives them a
                // divisor of 1.
                send_message(env, kMsgInfo, "%sParsing Date Metadata assigned to variable [%s]", "Info:\t", label);
                break;
            default:
                send_message(env, kMsgErrors, "%sUnknow Metadata type [%d] assigned to variable [%s] could not be parsed",
                             "Info:\t", static_cast<int>(c.metadata_type), label);
                fail(333);
        }
    } else {
        // Clears a type that came without its table, so that later code can go by metadata_type
        // alone.
        c.metadata_type = kNoMetadata;
    }
    if (t.entries.size() < 5 || !t.has(column::kUserMetadata)) return;
    // The 32 bits at the start of a FlatBuffer string are its length, so an empty user metadata
    // string passes without a warning.
    if (u32_at(s, follow(s, t.field(column::kUserMetadata), 409), 409) != 0) {
        if (!c.name.empty())
            send_message(env, kMsgWarnings, "%sUser defined metadata assigned to variable [%s] will be ignored",
                         "Warning:", c.name.c_str());
        else
            send_message(env, kMsgWarnings, "%sUser defined metadata assigned to column %d will be ignored", "Warning:",
                         static_cast<int>(index + 1));
    }
}

// Works from the outside in: the head, the tail, the root table, then each column. Later steps
// rely on positions and counts checked by earlier ones, and the order also decides which error
// code a file with several faults ends with.
void read_metadata(Environment *env, FeatherReaderState &s) {
    TransferState &t = env->transfer;
    unsigned char head[8];
    read_at(s, 0, head, 8, 202);
    if (std::memcmp(head, kMagic, 4) != 0 || le32(head + 4) != 0) {
        // Feather version 2 files are Arrow IPC files, which begin with ARROW1 and two zero bytes;
        // they get a code of their own, apart from files of some other kind.
        if (std::memcmp(head, kArrowMagic, 6) == 0 && head[6] == 0 && head[7] == 0) fail(329);
        fail(301);
    }
    if (s.file_length < 0) fail(280);
    if (s.file_length >= kFileSizeLimit) fail(281);
    // The 8-byte head and the 8-byte tail together; with less, the two would overlap.
    if (s.file_length < 16) fail(203);
    unsigned char tail[8];
    read_at(s, s.file_length - 8, tail, 8, 203);
    if (std::memcmp(tail + 4, kMagic, 4) != 0) fail(302);
    // The tail holds the metadata's size and then the magic, and the metadata ends where the tail
    // begins. In a file of 1000 bytes with a metadata size of 200, it starts at 1000 - 8 - 200 =
    // 792.
    const int64_t metadata_start = s.file_length - 8 - le32(tail);
    // The metadata may not reach back into the 8-byte head; this also catches a size larger than
    // the file.
    if (metadata_start < 8) fail(246);

    const int64_t root_position = follow(s, metadata_start, 251);
    const Table root = read_table(s, root_position, kTableBufferSize, 205);
    if (root.has(ctable::kDescription)) {
        // The reference is read by itself instead of through follow(), so that a reference of 0
        // can be taken as no description.
        const uint32_t reference = u32_at(s, root.field(ctable::kDescription), 230);
        if (reference != 0) {
            std::string text = string_at(s, root.field(ctable::kDescription) + reference, 208);
            text.resize(strnlen(text.c_str(), text.size()));
            if (!text.empty()) {
                t.file_label = mem_strndup(env, text.data(), text.size());
                send_message(env, kMsgInfo, "%s%s.", "Info:\t", "Input Feather file contains file description");
            }
        }
    }
    // Taken as it stands here; its range is tested after the version, so a file of another version
    // is reported as such first.
    s.rows = i64_field(s, root, ctable::kNumRows, 251);
    if (!root.has(ctable::kColumns)) fail(304);
    const int64_t vector = follow(s, root.field(ctable::kColumns), 401);
    const uint32_t count = u32_at(s, vector, 401);
    if (count < 1) fail(305);
    // Each entry takes 4 bytes of the file, so a file of 1000 bytes can have at most 250 columns.
    // Testing this first keeps a false count from sizing the vector below.
    if (count > static_cast<uint64_t>(s.file_length) / 4) fail(402);
    std::vector<unsigned char> entries(static_cast<size_t>(count) * 4);
    read_at(s, vector + 4, entries.data(), entries.size(), 402);
    if (!root.has(ctable::kVersion)) fail(306);
    send_message(env, kMsgInfo, "%sReading Feather file v.1", "Info:\t");
    unsigned char version[4];
    read_at(s, root.field(ctable::kVersion), version, 4, 306);
    if (static_cast<int32_t>(le32(version)) != kVersion) fail(326);
    if (s.rows < 0 || s.rows > s.file_length * 8) fail(251);

    // Sized once, before any pointer to a column is taken.
    s.columns.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A uoffset counts from its own place, not from the start of the vector. With the vector
        // at 100, entry 1 lies at 108, and a stored 40 leads to a Column table at 148.
        const int64_t element = vector + 4 + 4 * static_cast<int64_t>(i);
        read_column(env, s, s.columns[i], element + le32(entries.data() + 4 * i), i);
    }
}

// ---- Buffers -------------------------------------------------------------------------------------

// Loads rows + 1 offsets at `position` and checks them: 0 first, never decreasing. Answers the
// padded size of the offsets buffer.
uint64_t load_offsets(FeatherReaderState &s, std::vector<int32_t> &offsets, int64_t position, int64_t n, int32_t code) {
    // n texts need n + 1 offsets, the last being the end of the characters: "ab", "" and "c" give
    // 0, 2, 2, 3. Even an empty array has one offset, so callers may use back().
    const uint64_t bytes = static_cast<uint64_t>(n + 1) * 4;
    // Checked before raw is sized, so a false count fails with its code instead of asking for the
    // memory.
    check_inside(s, position, bytes, code);
    std::vector<unsigned char> raw(bytes);
    read_at(s, position, raw.data(), bytes, code);
    offsets.resize(static_cast<size_t>(n + 1));
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Read as signed: a stored value of 2^31 or more turns negative and fails the order test.
        // Starting at 0 and never falling, all accepted offsets are therefore usable as sizes and
        // indexes.
        offsets[i] = static_cast<int32_t>(le32(raw.data() + 4 * i));
        if (i == 0 ? offsets[0] != 0 : offsets[i] < offsets[i - 1]) fail(code);
    }
    // Two texts have 3 offsets, 12 bytes, and the characters start 16 bytes on.
    return round8(bytes);
}

uint32_t longest(const std::vector<int32_t> &offsets) {
    int64_t most = 0;
    // Lengths are in bytes, not characters. Offsets 0, 2, 2, 3 answer 2, and a single offset
    // answers 0. The checks in load_offsets keep the subtraction from overflowing.
    for (size_t i = 1; i < offsets.size(); ++i) most = std::max<int64_t>(most, offsets[i] - offsets[i - 1]);
    return static_cast<uint32_t>(most);
}

bool bit(const std::vector<unsigned char> &bits, int64_t row) {
    // Bits are numbered from the lowest of each byte: row 10 is bit 2 of byte 1. The writer sets
    // its bitmap by the same rule.
    return (bits[static_cast<size_t>(row >> 3)] >> (row & 7) & 1) != 0;
}

int64_t code_at(const FeatherColumnInfo &c, int64_t row) {
    const unsigned char *p = c.values_bytes.data() + row * c.width;
    switch (c.width) {
        case 1: return *p;  // 8-bit codes are unsigned
        // A stored 0xFFFF reads as -1 here, which load_column refuses for a row that is not null.
        case 2: return static_cast<int16_t>(le16(p));
        default: return static_cast<int32_t>(le32(p));
    }
}

// Loads a used column's buffers; answers the variable's string width (0 for numbers).
uint32_t load_column(FeatherReaderState &s, FeatherColumnInfo &c) {
    const Array &a = c.values;
    // The array may be longer than the table, and the surplus is not delivered; a shorter one
    // would let decoding run past its end.
    if (a.length < s.rows) fail(239);
    int64_t position = a.offset;
    if (a.null_count > 0) {
        const uint64_t size = bitmap_bytes(static_cast<uint64_t>(a.length));
        // The bytes that hold bits must lie in the file, while position moves on by the padded
        // size, where the next buffer starts.
        check_inside(s, position, (static_cast<uint64_t>(a.length) + 7) / 8, 209);
        c.bitmap.resize((static_cast<size_t>(a.length) + 7) / 8);
        read_at(s, position, c.bitmap.data(), c.bitmap.size(), 209);
        position += static_cast<int64_t>(size);
    }
    // Tested ahead of the storage type, because the values here are codes and the texts come from
    // the levels array.
    if (c.metadata_type == kCategoryMetadata) {
        const uint64_t codes = static_cast<uint64_t>(a.length) * c.width;
        check_inside(s, position, codes, 212);
        c.values_bytes.resize(codes);
        read_at(s, position, c.values_bytes.data(), codes, 212);
        const Array &l = c.levels;
        // The levels are an array of their own with their own offset. If they have a bitmap it is
        // stepped over unread, so a level marked null keeps whatever text its offsets give.
        int64_t level_position = l.offset + (l.null_count > 0 ? static_cast<int64_t>(bitmap_bytes(static_cast<uint64_t>(l.length))) : 0);
        level_position += static_cast<int64_t>(load_offsets(s, c.offsets, level_position, l.length, 211));
        check_inside(s, level_position, static_cast<uint64_t>(c.offsets.back()), 210);
        c.chars.resize(static_cast<size_t>(c.offsets.back()));
        read_at(s, level_position, c.chars.data(), c.chars.size(), 210);
        // Codes under null rows may hold anything, so they are not tested; deliver looks at the
        // bitmap first and does not use them either.
        for (int64_t r = 0; r < s.rows; ++r)
            if (c.bitmap.empty() || bit(c.bitmap, r)) {
                const int64_t k = code_at(c, r);
                if (k < 0 || k >= l.length) fail(212);
            }
        // The longest of all levels, whether or not a row uses it.
        return longest(c.offsets);
    }
    if (a.type == kUtf8) {
        const uint64_t offsets_size = load_offsets(s, c.offsets, position, a.length, 219);
        position += static_cast<int64_t>(offsets_size);
        check_inside(s, position, static_cast<uint64_t>(c.offsets.back()), 218);
        c.chars.resize(static_cast<size_t>(c.offsets.back()));
        read_at(s, position, c.chars.data(), c.chars.size(), 218);
        return longest(c.offsets);
    }
    // With nothing but nulls, or no values at all, the values are not read; decode_number takes
    // the empty values_bytes as null.
    if (a.null_count < a.length) {
        // Width 0 means bits: 10 BOOL values take 2 bytes, 10 INT16 values take 20.
        const uint64_t bytes = c.width == 0 ? (static_cast<uint64_t>(a.length) + 7) / 8 : static_cast<uint64_t>(a.length) * c.width;
        check_inside(s, position, bytes, 269);
        c.values_bytes.resize(bytes);
        read_at(s, position, c.values_bytes.data(), bytes, 269);
    }
    return 0;
}

// The engine type of a column, 0 when it has none.
uint16_t engine_type(FeatherColumnInfo &c) {
    // Sets width and divisor besides giving the type, and must run before load_column, which sizes
    // its buffers by width. build_variables calls it twice for a used column, with the same
    // result.
    const uint8_t v = c.values.type;
    switch (c.metadata_type) {
        case kCategoryMetadata:
            if (v == kInt8 || v == kUInt8 || v == kInt16 || v == kUInt16 || v == kInt32 || v == kUInt32) {
                c.width = type_width(v);
                return kTypeString;
            }
            // Codes of 64 bits get an error code of their own; code_at handles widths up to 4
            // bytes.
            if (v == kInt64 || v == kUInt64) fail(331);
            fail(330);
        case kTimestampMetadata:
        case kDateMetadata:
        case kTimeMetadata:
            // The values are integers of the metadata's unit (DATE, TIME and TIMESTAMP codes are
            // taken as the signed integers they are stored as).
            if (v == kBool || v == kFloat || v == kDouble || v == kUtf8 || v > kTime || v == kBinary || v == kCategory) fail(316);
            c.width = type_width(v);
            // Units to a second as a power of 1000: unit 1 gives 1000, unit 3 gives 1000000000.
            // Dates count whole days and are not divided.
            c.divisor = c.metadata_type == kDateMetadata ? 1 : std::pow(10.0, 3 * c.unit);
            return c.metadata_type == kDateMetadata ? kTypeDate : c.metadata_type == kTimeMetadata ? kTypeTime : kTypeDateTime;
        default: break;
    }
    c.width = type_width(v);
    switch (v) {
        case kBool:
        case kInt8: return kTypeByte;
        case kUInt8:
        case kInt16: return kTypeInt;
        case kUInt16:
        case kInt32: return kTypeLong;
        case kFloat: return kTypeFloat;
        case kUInt32:
        case kInt64:
        case kUInt64:
        case kDouble: return kTypeDouble;
        case kUtf8: return kTypeString;
        default: return 0;
    }
}

// Whether every value of an INT64 or UINT64 column arrives as a double without rounding (nulls
// aside): integers beyond 2^53 need not.
bool doubles_hold_all(const FeatherColumnInfo &c) {
    // Runs over the values that were loaded, so it needs load_column first; an all-null column has
    // none and answers true.
    const int64_t rows = c.width > 0 ? static_cast<int64_t>(c.values_bytes.size() / c.width) : 0;
    for (int64_t row = 0; row < rows; ++row) {
        // The bytes under a null are arbitrary and must not cause the warning.
        if (!c.bitmap.empty() && !bit(c.bitmap, row)) continue;
        const uint64_t bits = le64(c.values_bytes.data() + row * c.width);
        if (c.values.type == kUInt64) {
            const double d = static_cast<double>(bits);
            // Converts there and back: 2^53 + 1 becomes 2^53 and no longer matches. The largest
            // values round up to 2^64 itself, whose cast back would be undefined, so that case is
            // tested first.
            if (d >= 0x1p64 || static_cast<uint64_t>(d) != bits) return false;
        } else {
            const auto n = static_cast<int64_t>(bits);
            const double d = static_cast<double>(n);
            // The same for signed values, where the largest round up to 2^63; -2^63 is exact and
            // passes.
            if (d >= 0x1p63 || static_cast<int64_t>(d) != n) return false;
        }
    }
    return true;
}

// Goes over the columns twice: the first pass counts the usable ones, because the variable list is
// allocated in one go, and the second fills the variables in the same order and loads the buffers.
int32_t build_variables(Environment *env, FeatherReaderState &s) {
    TransferState &t = env->transfer;
    int32_t n = 0;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        FeatherColumnInfo &c = s.columns[i];
        if (engine_type(c) != 0) {
            c.used = true;
            ++n;
        } else {
            std::string number;
            send_message(env, kMsgWarnings, "%sColumn [%s] of Feather type %d has no matching variable type and is left out",
                         "Warning:", column_label(c, i, number), static_cast<int>(c.values.type));
        }
    }
    if (n == 0) fail(305);
    var_list_alloc(env, n);
    // The stated count is capped to fit its field; remaining keeps the full number, so the records
    // themselves are not cut short.
    t.input_case_count = static_cast<int32_t>(std::min<int64_t>(s.rows, INT32_MAX));
    t.input_case_count_stated = 1;
    Variable *v = t.variables;
    size_t number = 0;
    for (FeatherColumnInfo &c : s.columns) {
        // Counts left-out columns as well, so a made-up name such as Col3 gives the column's place
        // in the file, not in the variable list.
        ++number;
        if (!c.used) continue;
        v->type = engine_type(c);
        v->native_type = c.values.type;
        if (!c.name.empty()) {
            var_set_name(env, v, c.name.data(), c.name.size());
        } else {
            // pandas writes a column named "" as it stands; no output takes an empty name, so the
            // column is named by its number, as a delimited file's column without a heading.
            const std::string made_up = "Col" + std::to_string(number);
            var_set_name(env, v, made_up.data(), made_up.size());
            v->flags |= kVarNameMadeUp;
        }
        const uint32_t string_width = load_column(s, c);
        if (v->type == kTypeString) {
            v->input_width = string_width;
            // A column with only empty texts still gets a print width of 1.
            v->print_width = static_cast<int32_t>(std::max<uint32_t>(string_width, 1));
        } else {
            const uint32_t w = v->type == kTypeByte ? 1 : v->type <= kTypeFloat ? 4 : 8;
            v->input_width = w;
            v->print_width = static_cast<int32_t>(w);
            // A floating column states no decimals (0 would show 1.5 as 2 in a fixed format).
            if (c.metadata_type == kNoMetadata && (c.values.type == kFloat || c.values.type == kDouble)) {
                v->print_width = 8;
                v->decimals = kDecimalsNone;
            }
        }
        // Comes after load_column, as the values themselves are looked at. Timestamps and times
        // are not included, since their 64-bit counts are converted on delivery.
        if (c.metadata_type == kNoMetadata && (c.values.type == kInt64 || c.values.type == kUInt64) &&
            !doubles_hold_all(c))
            send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", v->name,
                         "] holds 64-bit integers that are rounded to the nearest double");
        // The writer looks for this attribute name when extended attributes are to be written,
        // which lets the zone pass from one Feather file to another.
        if (v->type == kTypeDateTime && !c.zone.empty()) {
            send_message(env, kMsgInfo, "%sReading extended attribute [%s][%s] for variable [%s]", "Info:\t", "TIMEZONE",
                         c.zone.c_str(), c.name.c_str());
            attr_add_text(env, &v->extended_attributes, "TIMEZONE", c.zone.c_str(), kAttrVariableKind);
            ++t.variable_attribute_count;
        }
        // The link deliver uses to get from a variable to its buffers; left-out columns have no
        // variable, so positions in the two lists need not agree.
        v->module_data[0] = &c;
        v = v->next;
    }
    s.remaining = s.rows;
    s.next_row = 0;
    return 0;
}

// ---- Records -------------------------------------------------------------------------------------

// The row's value as a double; false for a null.
bool decode_number(const FeatherColumnInfo &c, int64_t row, double *out) {
    // Either the bitmap marks the row as null or the column was all nulls and has no bytes; both
    // must be settled before p is used.
    if ((!c.bitmap.empty() && !bit(c.bitmap, row)) || c.values_bytes.empty()) return false;
    // For BOOL the width is 0 and p stays at the start; that case goes by bit() instead.
    const unsigned char *p = c.values_bytes.data() + row * c.width;
    switch (c.values.type) {
        case kBool: *out = bit(c.values_bytes, row) ? 1 : 0; break;
        case kInt8: *out = static_cast<int8_t>(*p); break;
        case kUInt8: *out = *p; break;
        case kInt16: *out = static_cast<int16_t>(le16(p)); break;
        case kUInt16: *out = le16(p); break;
        case kUInt32: *out = le32(p); break;
        case kUInt64: *out = static_cast<double>(le64(p)); break;
        case kFloat: {
            float f;
            // le32 puts the bits together from little-endian bytes, and memcpy reads them as a
            // float without breaking the aliasing rules.
            const uint32_t bits = le32(p);
            std::memcpy(&f, &bits, 4);
            *out = f;
            break;
        }
        case kDouble: {
            const uint64_t bits = le64(p);
            std::memcpy(out, &bits, 8);
            break;
        }
        default:  // signed integers, and the DATE, TIME and TIMESTAMP codes by their width
            *out = c.width == 4 ? static_cast<double>(static_cast<int32_t>(le32(p))) : static_cast<double>(static_cast<int64_t>(le64(p)));
            break;
    }
    return true;
}

void deliver(Environment *env, FeatherReaderState &s) {
    TransferState &t = env->transfer;
    const int64_t row = s.next_row;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // The slot of an unselected variable is left untouched.
        if (!v->selected && !v->force_selected) continue;
        auto *c = static_cast<FeatherColumnInfo *>(v->module_data[0]);
        unsigned char *slot = t.record_buffer + v->offset;
        // Reset for each row, since an earlier one may have left it marked missing. A null text
        // keeps this state and is delivered as an empty string; only numbers are marked missing.
        v->missing_now = kMissingNone;
        if (v->type == kTypeString) {
            size_t n = 0;
            if (c->bitmap.empty() || bit(c->bitmap, row)) {
                // A category row goes through its code to a level's offsets, a plain text uses its
                // row number directly. Both indexes were checked while loading.
                const int64_t index = c->metadata_type == kCategoryMetadata ? code_at(*c, row) : row;
                const auto begin = static_cast<size_t>(c->offsets[static_cast<size_t>(index)]);
                // storage_width includes the closing zero byte: with a width of 5, a text of 7
                // bytes is cut to 4.
                n = std::min<size_t>(static_cast<size_t>(c->offsets[static_cast<size_t>(index) + 1]) - begin,
                                     v->storage_width > 0 ? v->storage_width - 1 : 0);
                if (n > 0) std::memcpy(slot, c->chars.data() + begin, n);
                // Variables hold texts up to their first zero byte: one that holds one is cut there.
                if (n > 0 && !c->zero_reported && std::memchr(slot, 0, n) != nullptr) {
                    // Set once per column and not cleared when the reader rewinds, so a second
                    // pass over the data does not repeat the warning.
                    c->zero_reported = true;
                    send_message(env, kMsgWarnings,
                                 "%sThe text of the variable %s in record %lld holds a zero byte; it is cut there, "
                                 "and so are later texts of the variable that hold one.",
                                 "Warning:", static_cast<const char *>(v->name), static_cast<long long>(row) + 1);
                }
            }
            if (v->storage_width > 0) slot[n] = 0;
            continue;
        }
        double x = 0;
        if (!decode_number(*c, row, &x)) {
            v->missing_now = kMissingSystem;
            x = 0;
        } else if (v->type == kTypeDate) {
            // The file counts days from 1970, the engine from its own day zero; kUnixEpochDays is
            // the distance between them.
            x += kUnixEpochDays;
        } else if (v->type == kTypeDateTime) {
            // The second argument is the number of units in a day: milliseconds have a divisor of
            // 1000, which makes 86400000, the figure the writer uses as well.
            x = date_value_from_count(x, c->divisor * kSecondsPerDay, kUnixEpochDays);
        } else if (v->type == kTypeTime) {
            x = duration_from_seconds(x / c->divisor);
        }
        // Numbers of all types are stored as an 8-byte double, whatever input_width says; a
        // missing one is stored as 0 with missing_now set.
        std::memcpy(slot, &x, sizeof x);
    }
    ++s.next_row;
    --s.remaining;
}

}  // namespace

int32_t feather_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    FeatherReaderState &s = make_state<FeatherReaderState>(t.input_state);
    s.file = t.input_file;
    int32_t code = 0;
    try {
        if (s.file == nullptr) fail(202);
        // Has to be set before the first read, as check_inside measures everything against it.
        s.file_length = fobj_length64(s.file);
        read_metadata(env, s);
        build_variables(env, s);
        // Texts are UTF-8.
        t.file_input_encoding = mem_strdup(env, "utf-8");
        enc_open_input(env, ENC_FROM_MODULE);
    } catch (const FeatherFailure &f) {
        code = f.code;
    } catch (const std::bad_alloc &) {
        raise_fatal_error(env, "Memory allocation error, the thansfer will be cancelled.", "");
    }
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -1;
}

int32_t feather_read_record(Environment *env) {
    FeatherReaderState *s = reader_state(env);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, 110, kModuleErrorData, 0);
        return -2;
    }
    // Restoring the counters here lets the next call start a new pass without reading the file
    // again. A table of 0 rows answers -1 on every call.
    if (s->remaining <= 0) {
        s->remaining = s->rows;
        s->next_row = 0;
        return -1;
    }
    deliver(env, *s);
    return 0;
}

int32_t feather_close_input(Environment *env) {
    // Frees the columns and their buffers, so the module_data pointers set in build_variables must
    // not be used after this.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
