// The GenStat book writer. Opening prepares one store per selected variable; every record
// appends its values; closing writes the book, little-endian, in the order of the layout, with
// the column table filled in as each column starts and the book length patched in last.
//
// A store is a chain of 1 KB blocks, freed block by block as it is written. Numbers keep one
// double per row (the missing pattern for a missing value, dates below 60 one lower); strings
// keep their bytes and a 32-bit length per row (-1 for missing). A labelled number becomes a
// factor: its levels are the labelled values plus every other value met, kept in an ordered map
// so that a new value costs a logarithmic insertion, and the codes are given at close.
#include "formats/econometric/gwb_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/gwb_layout.h"
#include "formats/sheets_db/db_driver.h"
#include "platform/byte_order.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/number_text.h"
#include "platform/string_util.h"

namespace kr {

namespace {

using namespace gwb;

// The small codes cover absent state, exhausted memory and size limits; those from 103 up belong
// to closing and tell which step of the book stopped. They leave this file as return values or in
// messages, so a number must keep its meaning.
enum WriteError : int32_t {
    kErrNoMemory = 2,
    kErrNoWorkArea = 3,
    kErrNoContext = 5,
    kErrNoStringStores = 6,
    kErrSlotInUse = 12,
    kErrHeader = 103,
    kErrBookRecord = 104,
    kErrSheetRecord = 105,
    kErrEnd = 116,
    kErrColumnOffset = 117,
    kErrColumnRecord = 119,
    kErrCodes = 120,
    kErrLevels = 121,
    kErrLabels = 122,
    kErrColumnEnd = 123,
};

constexpr size_t kBlockBytes = 1024;
constexpr size_t kLabelBytes = 60;
// 255 is the largest length a one-byte prefix can hold. Sheet names, column names, variable labels
// and short-text cells are all cut to it before their length is written.
constexpr size_t kTextBytes = 255;
// The largest record body allowed. head() narrows lengths to 32 bits without checking, so every
// body that grows with rows or levels is tested against this limit first.
constexpr uint64_t kBodyLimit = INT32_MAX;

// Carries an error code out of nested record and closing steps. gwb_write_record and
// gwb_close_output catch it; gwb_open_output catches only std::bad_alloc, so nothing on the
// opening path may throw this.
struct GwbFailure {
    int32_t code;
};

[[noreturn]] void fail(int32_t code) { throw GwbFailure{code}; }

// A chain of blocks of 1024 data bytes, read back in order once; each block is freed when read.
class ByteChain {
  public:
    ByteChain() = default;
    ByteChain(const ByteChain &) = delete;
    ByteChain &operator=(const ByteChain &) = delete;
    ~ByteChain() { clear(); }

    // A value may straddle two blocks. A block is added only when a byte is waiting for it, and a
    // failed allocation leaves the chain linked as it was.
    void append(const void *bytes, size_t n) {
        auto *p = static_cast<const unsigned char *>(bytes);
        while (n > 0) {
            if (tail_ == nullptr || tail_->used == kBlockBytes) add_block();
            const size_t k = std::min(n, kBlockBytes - tail_->used);
            std::memcpy(tail_->data + tail_->used, p, k);
            tail_->used += k;
            p += k;
            n -= k;
        }
    }

    // The next n bytes into out.
    void take(void *out, size_t n) {
        auto *p = static_cast<unsigned char *>(out);
        // Stops early when the chain runs out, leaving the rest of out untouched and reporting
        // nothing, so the caller must keep its own tally of the bytes appended.
        while (n > 0 && head_ != nullptr) {
            const size_t k = std::min(n, head_->used - read_);
            std::memcpy(p, head_->data + read_, k);
            p += k;
            n -= k;
            read_ += k;
            if (read_ == head_->used) pop();
        }
    }

    // Hands every byte left to sink, block by block, freeing each block after it.
    template <class Sink>
    void drain(Sink &&sink) {
        while (head_ != nullptr) {
            // Starts at read_, so bytes already taken from the first block are not handed over
            // twice.
            sink(head_->data + read_, head_->used - read_);
            pop();
        }
    }

    void clear() {
        while (head_ != nullptr) pop();
    }

  private:
    struct Block {
        Block *next = nullptr;
        size_t used = 0;
        unsigned char data[kBlockBytes];
    };
    void add_block() {
        auto *b = new Block;
        if (tail_ != nullptr) tail_->next = b;
        else head_ = b;
        tail_ = b;
    }
    // Requires a non-empty chain. tail_ is cleared along with the last block so that a later
    // append starts a new block instead of writing into freed memory, and read_ restarts because
    // it is an offset into the head block only.
    void pop() {
        Block *b = head_;
        head_ = b->next;
        if (head_ == nullptr) tail_ = nullptr;
        delete b;
        read_ = 0;
    }
    Block *head_ = nullptr;
    Block *tail_ = nullptr;
    size_t read_ = 0;
};

// The bytes of text, at most `bytes` of them, ending on a character boundary.
std::string_view cut_bytes(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx). With a limit of 255 and a two-byte
    // character at positions 254 and 255, byte 255 is a continuation, so the cut moves to 254 and
    // the whole character is dropped. Reading text[bytes] is valid because the text is longer than
    // the limit here.
    size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

// Fixed at opening, and it decides which stores are in use: lengths belongs to the two text kinds,
// levels and texts to factors.
enum class Kind : uint8_t { number, factor, short_text, long_text };

// Holds one selected variable's data from opening to close. No row number is stored: the nth entry
// in the chains is row n, so a record must add exactly one entry to each column, missing or not.
// For text that entry is in lengths; for the other kinds it is in values.
struct Column {
    Variable *variable = nullptr;
    Kind kind = Kind::number;
    ByteChain values;
    ByteChain lengths;
    uint64_t total = 0;  // string bytes stored
    bool date_shift = false;
    // Factors: value -> index of its label text in `texts` (-1 for a value met in the data) and
    // its code, given at close.
    struct Level {
        int32_t text = -1;
        uint32_t code = 0;
    };
    // NaN must never become a key: it compares false with everything and would break the ordering
    // that lookups and codes depend on. Both places that insert filter it out first.
    std::pmr::map<double, Level> levels;
    std::vector<std::string> texts;
    uint32_t added = 0;

    explicit Column(std::pmr::memory_resource *pool) : levels(pool) {}
};

struct GwbWriterContext : ModuleState {
    int32_t swap = 0;
    std::string sheet;
    uint32_t sheet_at = kSheetRecordOffset;
    // One count shared by all columns; closing reads exactly this many entries from each.
    uint32_t rows = 0;
    uint8_t date_base = kBaseExcel;
    // Must stay declared before columns. Members are destroyed in reverse order, so the columns'
    // maps give their nodes back while the pool still exists.
    std::pmr::unsynchronized_pool_resource pool;
    std::vector<std::unique_ptr<Column>> columns;  // selected variables in list order
};

GwbWriterContext *context_of(Environment *env) { return state_as<GwbWriterContext>(env->transfer.output_state); }

// A zero output_width falls back to print_width, and a negative result becomes 0. Opening uses
// this to choose between short and long text, and write_strings calls it again for the width it
// writes, so both see the same rule.
uint32_t text_width(const Variable *v) {
    const int64_t w = v->output_width != 0 ? v->output_width : v->print_width;
    return static_cast<uint32_t>(std::clamp<int64_t>(w, 0, INT32_MAX));
}

// ---- Opening ---------------------------------------------------------------------------------

void prepare_sheet(Environment *env, GwbWriterContext &c) {
    const char *table = db_get_parameter(env, 2, 5, 0);
    std::string name;
    // An explicit table name wins; without one the sheet is named after the output path.
    if (table != nullptr && table[0] != '\0') {
        name = table;
    } else {
        char base[kPathMax];
        path_base_name(env->transfer.output_path, base, sizeof base);
        name = base;
    }
    if (name.size() > kTextBytes) {
        name = std::string(cut_bytes(name, kTextBytes));
        send_message(env, kMsgWarnings,
                     "%sThe name of spreadsheet will be truncated because it cannot be longer than 255 bytes",
                     "Warning:");
    }
    c.sheet = name;
}

// Seeds the factor's levels before any record arrives, so a labelled value appears in the book
// even if no row uses it.
void prepare_labels(Environment *env, Column &col) {
    Variable *v = col.variable;
    col.texts.reserve(v->label_count);
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &l = v->labels[i];
        std::string_view text;
        if (l.label != nullptr)
            text = std::string_view(l.label, l.label_length > 0 ? strnlen(l.label, static_cast<size_t>(l.label_length))
                                                                 : std::strlen(l.label));
        // Cutting comes before the blanks are removed, so a blank that the cut leaves at the end
        // is stripped too.
        if (text.size() > kLabelBytes) {
            text = cut_bytes(text, kLabelBytes);
            send_message(env, kMsgWarnings,
                         "%s<Variable[%s]: Value label [%%s] cannot be longer 60 characters and will be truncated>",
                         "Warning:", static_cast<const char *>(v->name));
        }
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        if (std::isnan(l.value)) continue;
        // When two labels share a value, emplace refuses the second and its text is not kept, so
        // the first label wins. The index is taken before the text is added, which makes it the
        // position the text is about to get.
        if (col.levels.emplace(l.value, Column::Level{static_cast<int32_t>(col.texts.size()), 0}).second)
            col.texts.emplace_back(text);
    }
}

void open_output(Environment *env, GwbWriterContext &c) {
    prepare_sheet(env, c);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        // Columns are held by pointer because the chains cannot be copied, which also makes Column
        // itself immovable inside a growing vector.
        auto col = std::make_unique<Column>(&c.pool);
        col->variable = v;
        if (v->type == kTypeString) {
            // Decided by declared width, not by the data: a width of 255 gives short text and 256
            // gives long text.
            col->kind = text_width(v) <= kTextBytes ? Kind::short_text : Kind::long_text;
        } else if (v->label_count > 0 && v->labels != nullptr) {
            col->kind = Kind::factor;
            prepare_labels(env, *col);
        } else {
            col->kind = Kind::number;
            // Pure times are left out: they have no day number to correct.
            col->date_shift = v->type == kTypeDate || v->type == kTypeDateTime;
        }
        c.columns.push_back(std::move(col));
    }
}

// ---- Records ---------------------------------------------------------------------------------

void write_record(Environment *env, GwbWriterContext &c) {
    const unsigned char *record = env->transfer.record_buffer;
    // Stops before the 32-bit row count could wrap.
    if (c.rows == UINT32_MAX - 1) fail(kErrNoMemory);
    ++c.rows;
    for (auto &p : c.columns) {
        Column &col = *p;
        const Variable *v = col.variable;
        const bool missing = v->missing_now != kMissingNone;
        if (col.kind == Kind::short_text || col.kind == Kind::long_text) {
            // -1 stays in place for a missing value, for an absent record and for an empty string
            // alike; write_strings turns it into length 0.
            int32_t length = -1;
            if (!missing && record != nullptr) {
                const char *text = reinterpret_cast<const char *>(record + v->offset);
                std::string_view value(text, strnlen(text, record_string_room(env, v)));
                // A short-text column holds one-byte lengths.
                if (col.kind == Kind::short_text) value = cut_bytes(value, kTextBytes);
                if (!value.empty()) {
                    col.values.append(value.data(), value.size());
                    length = static_cast<int32_t>(value.size());
                    col.total += value.size();
                }
            }
            unsigned char bytes[4];
            put_i32_le(length, bytes);
            col.lengths.append(bytes, 4);
            const uint64_t per_row = col.kind == Kind::short_text ? 1 : 4;
            // Tests the size the finished record would have, so an oversized column fails at the
            // row that causes it, not at close. The fixed 8 bytes are exact for long text and 3
            // more than short text needs.
            if (col.total + per_row * c.rows + 8 > kBodyLimit) fail(kErrNoMemory);
            continue;
        }
        // A missing value still takes a slot in the chain; skipping it would shift all later rows
        // of this column up by one.
        double value = kMissingValue;
        if (!missing && record != nullptr) {
            std::memcpy(&value, record + v->offset, sizeof value);
            if (col.kind == Kind::factor) {
                // NaN is replaced before the lookup, both to keep it out of the map and because
                // write_factor recognises missing values by this exact bit pattern.
                if (std::isnan(value)) value = kMissingValue;
                else if (col.levels.find(value) == col.levels.end()) {
                    col.levels.emplace(value, Column::Level{});
                    ++col.added;
                }
            } else if (col.date_shift && value < kExcelLeapDay) {
                // Day 59 is stored as 58 while 60 stays 60. A NaN fails the comparison and passes
                // through unchanged.
                value -= 1;
            }
        }
        unsigned char bytes[8];
        put_f64_le(value, bytes);
        col.values.append(bytes, 8);
        // Number and factor columns both keep 8 bytes per row here, so either one limits the book
        // to 268,435,455 rows: 8 × 268,435,455 + 4 is 2,147,483,644, and one more row passes the
        // limit.
        if (8ull * c.rows + 4 > kBodyLimit) fail(kErrNoMemory);
    }
}

// ---- Closing ---------------------------------------------------------------------------------

class BookOutput {
  public:
    explicit BookOutput(FileObject *f) : f_(f) {}
    void bytes(const void *p, size_t n) {
        auto *b = static_cast<const unsigned char *>(p);
        while (n > 0) {
            const int32_t k = static_cast<int32_t>(std::min<size_t>(n, 1 << 30));
            // The byte count is a 32-bit signed value, hence pieces of at most 1 GB. A short write
            // only sets an error bit and the loop carries on; check() turns the bit into a failure
            // later.
            if (fobj_write(f_, b, k) != k) f_->error_bits |= kFileErrorWrite;
            b += k;
            n -= static_cast<size_t>(k);
        }
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        unsigned char b[2];
        put_u16_le(v, b);
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        unsigned char b[4];
        put_u32_le(v, b);
        bytes(b, 4);
    }
    void f64(double v) {
        unsigned char b[8];
        put_f64_le(v, b);
        bytes(b, 8);
    }
    // Starts a record: a 2-byte tag, then the length of the body without these 6 bytes. The length
    // goes out before the body, so callers must compute it exactly; a wrong sum would misplace
    // whatever follows.
    void head(uint16_t tag, uint64_t length) {
        u16(tag);
        u32(static_cast<uint32_t>(length));
    }
    void text(std::string_view t) { bytes(t.data(), t.size()); }
    int64_t tell() { return fobj_tell64(f_); }
    void seek(int64_t at) {
        if (fobj_seek64(f_, at, SEEK_SET) < 0) f_->error_bits |= kFileErrorSeek;
    }
    // Ends a step: an error the file reports by now is the step's code.
    void check(int32_t code) {
        // The bits are not cleared, so an error surfaces at the first check after it, under that
        // step's code. Steps without a check of their own are reported by the next one.
        if ((f_->error_bits & (kFileErrorWrite | kFileErrorPutc | kFileErrorSeek)) != 0) fail(code);
    }

  private:
    FileObject *f_;
};

void write_strings(BookOutput &out, Column &col, uint32_t rows) {
    const bool wide = col.kind == Kind::long_text;
    const uint32_t width = text_width(col.variable);
    // Long text has 4 bytes for rows, 4 for width and a 4-byte length per row; short text has 4, 1
    // and 1. With 3 rows holding 10 bytes in all, that is 30 bytes against 18.
    const uint64_t length = (wide ? 8 + 4ull * rows : 5 + uint64_t{rows}) + col.total;
    out.head(wide ? kTagLongTexts : kTagShortTexts, length);
    out.u32(rows);
    if (wide) out.u32(width);
    else out.u8(static_cast<uint8_t>(std::min<uint32_t>(width, kTextBytes)));
    std::vector<unsigned char> value;
    for (uint32_t r = 0; r < rows; ++r) {
        unsigned char b[4];
        // lengths and values are consumed in step: each length says how many bytes of values
        // belong to this row, so neither chain may be read out of turn.
        col.lengths.take(b, 4);
        const int32_t n = get_i32_le(b);
        const uint32_t stored = n < 0 ? 0 : static_cast<uint32_t>(n);
        if (wide) out.u32(stored);
        else out.u8(static_cast<uint8_t>(stored));
        if (stored == 0) continue;
        value.resize(stored);
        col.values.take(value.data(), stored);
        out.bytes(value.data(), stored);
    }
}

void write_factor(BookOutput &out, Column &col, uint32_t rows) {
    // Codes by position in the ordered levels.
    const uint32_t levels = static_cast<uint32_t>(col.levels.size());
    uint32_t code = 0;
    // The map iterates in ascending order, so codes follow value order and start at 1; 0 is kept
    // for missing. With labels on 1 and 3 and a 2 met in the data, the values 1, 2, 3 get codes 1,
    // 2, 3. This must run before the rows are packed, since new values could shift codes until
    // now.
    for (auto &entry : col.levels) entry.second.code = ++code;
    const int32_t width_class = code_width_class(levels);
    std::vector<unsigned char> packed;
    if (packed_size(rows, width_class) + 9 > kBodyLimit || 8ull * levels + 5 > kBodyLimit) fail(kErrNoContext);
    try {
        // Filled with zeros because the narrow codes are ORed into shared bytes, and because zero
        // already means missing.
        packed.assign(packed_size(rows, width_class), 0);
    } catch (const std::bad_alloc &) {
        fail(kErrNoContext);
    }
    for (uint32_t r = 0; r < rows; ++r) {
        unsigned char b[8];
        col.values.take(b, 8);
        const double value = get_f64_le(b);
        uint32_t k = 0;
        // Compares bits, not numbers, so the test works even for a pattern that does not equal
        // itself as a double.
        if (get_u64_le(b) != std::bit_cast<uint64_t>(kMissingValue)) {
            const auto it = col.levels.find(value);
            if (it != col.levels.end()) k = it->second.code;
        }
        switch (width_class) {
            // Four codes per byte, the first row in the lowest bits. Rows with codes 1, 2, 3, 0
            // give 1 + (2 << 2) + (3 << 4) + 0 = 57.
            case 1: packed[r / 4] |= static_cast<unsigned char>(k << (2 * (r % 4))); break;
            case 2: packed[r / 2] |= static_cast<unsigned char>(k << (4 * (r % 2))); break;
            case 3: packed[r] = static_cast<unsigned char>(k); break;
            case 4: put_u16_le(static_cast<uint16_t>(k), packed.data() + 2 * static_cast<size_t>(r)); break;
            default: put_u32_le(k, packed.data() + 4 * static_cast<size_t>(r)); break;
        }
    }
    out.head(kTagFactorCodes, packed.size() + 9);
    out.u32(rows);
    out.u32(levels);
    out.u8(2);
    out.bytes(packed.data(), packed.size());
    out.check(kErrCodes);
    packed = {};

    out.head(kTagFactorLevels, 8ull * levels + 5);
    out.u32(levels);
    out.u8(1);
    // Written in the same map order that gave the codes, so the nth level here is the one coded n.
    // The labels below follow that order too.
    for (const auto &entry : col.levels) out.f64(entry.first);
    out.check(kErrLevels);

    // Labels: the kept texts, and for each value met in the data its own shortest text.
    std::vector<std::string> texts;
    texts.reserve(levels);
    uint64_t sum = 0;
    size_t longest = 0;
    // A first pass collects the texts, because the record's length and its longest label must be
    // written ahead of the labels themselves.
    for (const auto &[value, level] : col.levels) {
        if (level.text >= 0) {
            texts.push_back(col.texts[static_cast<size_t>(level.text)]);
        } else {
            char number[kNumberTextSize];
            texts.emplace_back(number, static_cast<size_t>(format_double(number, value)));
        }
        sum += texts.back().size();
        longest = std::max(longest, texts.back().size());
    }
    // Each label costs its bytes plus one for its length; the remaining 5 are the level count and
    // the longest length.
    if (levels + sum + 5 > kBodyLimit) fail(kErrLabels);
    out.head(kTagFactorLabels, levels + sum + 5);
    out.u32(levels);
    out.u8(static_cast<uint8_t>(longest));
    for (const std::string &t : texts) {
        out.u8(static_cast<uint8_t>(t.size()));
        out.text(t);
    }
    out.check(kErrLabels);
}

// Writes a column as a run of records: description, data, optional label, time and end mark. The
// data chains are used up on the way, so a column can be written only once.
void write_column(Environment *env, BookOutput &out, GwbWriterContext &c, Column &col, int64_t slot, double stamp) {
    Variable *v = col.variable;
    // The column's offset into its slot of the column table.
    const int64_t here = out.tell();
    out.check(kErrColumnEnd);
    // Jumps back to fill in this column's table entry, then returns to the same place. Without the
    // second seek the column would overwrite the table and what follows it.
    out.seek(slot);
    out.u32(static_cast<uint32_t>(here));
    out.seek(here);
    out.check(kErrColumnOffset);

    uint8_t type = kColumnNumbers, format = kFormatGeneral, width = 8;
    switch (col.kind) {
        case Kind::short_text:
        case Kind::long_text:
            type = col.kind == Kind::short_text ? kColumnShortText : kColumnLongText;
            format = kFormatText;
            // The display width is capped at 10 whatever the string's real length; the other kinds
            // keep 8.
            width = static_cast<uint8_t>(std::clamp<int32_t>(v->print_width, 0, 10));
            break;
        case Kind::factor:
            type = kColumnFactor;
            format = kFormatText;
            break;
        case Kind::number:
            if (v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime) format = kFormatDate;
            break;
    }
    const uint8_t subtype = v->type == kTypeDate       ? kSubtypeDate
                            : v->type == kTypeDateTime ? kSubtypeDateTime
                            : v->type == kTypeTime     ? kSubtypeTime
                                                       : kSubtypeNone;
    const std::string_view name = cut_bytes(std::string_view(v->name, v->name_length), kTextBytes);
    // The 13 fixed bytes are type (1), rows (4), name length (1) and the 7-byte tail.
    out.head(kTagColumn, name.size() + 13);
    out.u8(type);
    out.u32(c.rows);
    out.u8(static_cast<uint8_t>(name.size()));
    out.text(name);
    const unsigned char tail[7] = {format, width, 0, subtype, c.date_base, 0, 0};
    out.bytes(tail, sizeof tail);
    out.check(kErrColumnRecord);

    switch (col.kind) {
        case Kind::short_text:
        case Kind::long_text: write_strings(out, col, c.rows); break;
        case Kind::factor: write_factor(out, col, c.rows); break;
        case Kind::number:
            out.head(kTagNumbers, 8ull * c.rows + 4);
            out.u32(c.rows);
            // The doubles were stored little-endian, so blocks go out unchanged and each is freed
            // once written.
            col.values.drain([&](const unsigned char *p, size_t n) { out.bytes(p, n); });
            break;
    }
    // Drops anything still held before the next column is written.
    col.values.clear();
    col.lengths.clear();

    if (v->label != nullptr && v->label[0] != '\0') {
        std::string_view label(v->label, strnlen(v->label, v->label_length != 0 ? v->label_length : SIZE_MAX));
        if (label.size() > kTextBytes) {
            label = cut_bytes(label, kTextBytes);
            send_message(env, kMsgWarnings,
                         "%s<Variable[%s]: variable label [%%s] cannot be longer 255 bytes and will be truncated>",
                         "Warning:", static_cast<const char *>(v->name));
        }
        out.head(kTagColumnLabel, label.size() + 1);
        out.u8(static_cast<uint8_t>(label.size()));
        out.text(label);
    }
    out.head(kTagColumnTime, 8);
    out.f64(stamp);
    out.head(kTagColumnEnd, 0);
    out.check(kErrColumnEnd);
}

// The current local record of date and time as a single number; both flags are set so that the
// conversion counts the day and the clock time.
double time_stamp() {
    DateParts now;
    date_now_parts(&now);
    now.flags = kDatePresent | kTimePresent;
    double value = 0;
    date_parts_to_value(now, &value);
    return value + kGregorianOffset;
}

void close_output(Environment *env, GwbWriterContext &c) {
    TransferState &t = env->transfer;
    if (t.output_file == nullptr) fail(kErrNoContext);
    BookOutput out(t.output_file);
    // Taken once, so the created, modified and per-column times in a book are identical.
    const double stamp = time_stamp();

    out.seek(0);
    out.bytes(kSignature, sizeof kSignature);
    out.u16(1);
    out.u16(kVersion);
    out.check(kErrHeader);

    out.head(kTagBook, 8);
    out.u32(1);
    const int64_t total_at = out.tell();
    // Placeholder for the book length, which is known only at the end; total_at remembers where to
    // patch it.
    out.u32(0);
    out.check(kErrBookRecord);

    out.head(kTagSheetTable, 4);
    // The sheet record's position is written as a constant before that record exists. This holds
    // only while everything ahead of it has a fixed size, so adding or resizing a record before it
    // means changing kSheetRecordOffset too.
    out.u32(c.sheet_at);
    out.head(kTagCreated, 8);
    out.f64(stamp);
    out.head(kTagReserved5, 8);
    for (int i = 0; i < 4; ++i) out.u16(0);
    out.head(kTagReserved6, 4);
    out.u32(0);

    const uint32_t columns = static_cast<uint32_t>(c.columns.size());
    out.head(kTagSheet, c.sheet.size() + 22);
    out.u8(1);
    out.u32(columns);
    out.u32(c.rows);
    out.f64(kMissingValue);
    const unsigned char flags[4] = {0, 0, 1, 0};
    out.bytes(flags, sizeof flags);
    out.u8(static_cast<uint8_t>(c.sheet.size()));
    out.text(c.sheet);
    out.check(kErrSheetRecord);

    out.head(kTagColumnTable, 4ull * columns);
    const int64_t table_at = out.tell();
    out.check(kErrSheetRecord);
    // Leaves a gap of 4 bytes per column without writing it; write_column fills the entries. The
    // third column (i = 2) writes at table_at + 8. The output must therefore be seekable.
    out.seek(table_at + 4 * static_cast<int64_t>(columns));
    out.check(kErrSheetRecord);

    out.head(kTagModified, 8);
    out.f64(stamp);
    out.head(kTagSheetName, c.sheet.size() + 2);
    out.u8(static_cast<uint8_t>(c.sheet.size()));
    out.text(c.sheet);
    out.u8(0);
    out.check(kErrSheetRecord);

    for (size_t i = 0; i < c.columns.size(); ++i) {
        Column &col = *c.columns[i];
        // Opening gives the text kinds only to string variables, so this fires only if a
        // variable's type changed between opening and closing.
        if ((col.kind == Kind::short_text || col.kind == Kind::long_text) && col.variable->type != kTypeString)
            fail(kErrNoStringStores);
        write_column(env, out, c, col, table_at + 4 * static_cast<int64_t>(i), stamp);
    }

    if (t.file_label != nullptr && t.file_label[0] != '\0') {
        std::string label = t.file_label;
        trim_trailing_blanks(label.data());
        // Trimming works on the characters in place, so the string's own size is brought back to
        // the terminator before it is used as the record length.
        label.resize(std::strlen(label.c_str()));
        out.head(kTagBookLabel, label.size() + 8);
        out.u32(1);
        out.u32(static_cast<uint32_t>(label.size()));
        out.text(label);
    }
    out.head(kTagReserved25, 8);
    out.u32(0);
    out.u32(0);
    out.head(kTagReserved17, 0);
    out.head(kTagEnd, 0);

    const int64_t length = out.tell();
    out.check(kErrEnd);
    // Offsets and the total are 32-bit fields. Column offsets were narrowed without a test as they
    // were written, but an offset past the range implies a total past it, so this one check
    // rejects those books as well.
    if (length < 0 || length > UINT32_MAX) fail(kErrEnd);
    out.seek(total_at);
    out.u32(static_cast<uint32_t>(length));
    out.seek(length);
    // Buffered data may fail only now, so the flush comes before the last check; otherwise a book
    // could be reported as written while its tail was lost.
    if (fobj_flush(t.output_file) != 0) fail(kErrEnd);
    out.check(kErrEnd);
}

}  // namespace

int32_t gwb_open_output(Environment *env) {
    TransferState &t = env->transfer;
    int32_t code = 0;
    if (t.output_state != nullptr) {
        // The state in the slot belongs to an output already open, so it is neither replaced here
        // nor reset below.
        code = kErrSlotInUse;
    } else {
        try {
            auto &c = make_state<GwbWriterContext>(t.output_state);
            open_output(env, c);
        } catch (const std::bad_alloc &) {
            code = kErrNoWorkArea;
        }
    }
    if (code == 0) {
        // Records are routed here only once every column is ready.
        t.write_record = gwb_write_record;
        return 0;
    }
    if (code != kErrSlotInUse) t.output_state.reset();
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    return -1;
}

// Turns exceptions into codes so that none reaches the caller. The state is kept after an error
// and is released by gwb_close_output.
int32_t gwb_write_record(Environment *env) {
    GwbWriterContext *c = context_of(env);
    int32_t code = 0;
    if (c == nullptr) {
        code = kErrNoContext;
    } else {
        try {
            write_record(env, *c);
        } catch (const GwbFailure &f) {
            code = f.code;
        } catch (const std::bad_alloc &) {
            code = kErrNoMemory;
        }
    }
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    return -2;
}

int32_t gwb_close_output(Environment *env) {
    TransferState &t = env->transfer;
    GwbWriterContext *c = context_of(env);
    int32_t code = 0;
    if (c == nullptr) {
        code = kErrNoContext;
    } else {
        try {
            close_output(env, *c);
        } catch (const GwbFailure &f) {
            code = f.code;
        } catch (const std::bad_alloc &) {
            code = kErrNoContext;
        }
    }
    if (code != 0) {
        // Marks both the file and the transfer as incomplete, so the failure stays visible after
        // this returns.
        if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
        t.output_incomplete = 1;
        send_message(env, kMsgErrors, "%sWriting the output file failed, error code: %d", "Error:\t",
                     static_cast<int>(code));
    }
    // Runs on success and failure alike, freeing every column and leaving the slot empty for
    // another open. Unlike the other entry points, this one returns the code itself, not a
    // negative status.
    t.output_state.reset();
    return code;
}

}  // namespace kr
