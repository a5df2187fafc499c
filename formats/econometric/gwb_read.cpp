// The GenStat book reader. Opening reads the header and, for every spreadsheet, its sheet record
// and column table; the dictionary read takes the selected sheet's columns one by one, copying
// each column's data record, and the record calls decode one row of those copies.
//
// The book is read through a stream that inflates gzip books on the fly (several members in a
// row included); offsets in the book are positions in the expanded bytes. A backward seek in a
// compressed book inflates again from the start, so sheets and columns are visited in offset
// order. Everything a book states is checked before it is used: record bodies are read as their
// bytes arrive (a lying length costs at most the stream), sheets and columns may not overlap (so
// every byte is read at most once per open and per dictionary), counts must fit the records that
// carry them, and no row count exceeds what the columns hold.
#include "formats/econometric/gwb_read.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/gwb_layout.h"
#include "formats/registry.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace gwb;

// Values below 100 answer calls made without an open book or, for the dictionary and kind calls,
// without sheets. The others describe what was wrong in the book or the request. gwb_open_input
// returns these values as they are, while the dictionary and record calls put them into the
// message and return -1 or -2.
enum ReadError : int32_t {
    kErrNoBookRecord = 3,
    kErrNoBookName = 7,
    kErrNoBookDict = 8,
    kErrNoBookSelect = 9,
    kErrNoBookIndex = 10,
    kErrNoBookKind = 11,
    kErrShortHeader = 103,
    kErrShortHead = 104,
    kErrShortBody = 106,
    kErrVersion = 201,
    kErrVersionZero = 202,
    kErrSignature = 203,
    kErrFormatKind = 204,
    kErrNoSheets = 205,
    kErrLevelCount = 206,
    kErrLevelFlag = 207,
    kErrLabelLength = 208,
    kErrValueCount = 210,
    kErrCodeWidth = 211,
    kErrCodeAbove = 212,
    kErrVariableType = 213,
    kErrSelectNoSheets = 214,
    kErrOverlap = 215,
    kErrNameIndex = 301,
    kErrNameBuffer = 302,
    kErrEmptyName = 303,
    kErrSheetIndex = 304,
};

// Marks the value label array for mem_alloc. Despite the prefix it is not a record tag of the
// book.
constexpr int32_t kTagValueLabels = 7836;

// Thrown from any depth of the parsing helpers and caught in gwb_open_input, gwb_read_dict and
// gwb_read_record, which turn it into a message and a return code. The helpers therefore need no
// error results of their own.
struct GwbFailure {
    int32_t code;
};

// Being noreturn, it may end a function that must give a value, as in the default case of
// unpack_code.
[[noreturn]] void fail(int32_t code) { throw GwbFailure{code}; }

// The book's bytes, plain or inflated. Reads past the end answer short counts; a damaged
// compressed stream ends where it breaks.
class BookStream {
  public:
    // The stream borrows the file and does not close it. The 64 KB buffer holds compressed input
    // and stays unused for a plain book.
    explicit BookStream(FileObject *file) : file_(file), in_(1 << 16) {}
    ~BookStream() {
        if (inflating_) inflateEnd(&z_);
    }
    // zlib's internal state refers back to its z_stream and next_in points into in_, so a copy
    // would share one inflater and end it twice.
    BookStream(const BookStream &) = delete;
    BookStream &operator=(const BookStream &) = delete;

    // Decides between plain and gzip; false when the file cannot be read.
    bool start() {
        if (file_ == nullptr || fobj_seek64(file_, 0, SEEK_SET) < 0) return false;
        unsigned char magic[2] = {};
        // A file shorter than two bytes counts as plain here. It fails later, when the 12-byte
        // header is read.
        const int32_t n = fobj_read(file_, magic, 2);
        if (fobj_seek64(file_, 0, SEEK_SET) < 0) return false;
        gzip_ = n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
        if (gzip_) {
            // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of a zlib one.
            // The file was moved back to its start because the inflater has to see the magic bytes
            // itself.
            if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return false;
            inflating_ = true;
        }
        return true;
    }

    // Counted in expanded bytes. After a seek beyond the end this is the requested position, not
    // the real end.
    int64_t position() const { return position_; }

    // Returns the number of bytes delivered, and a count below n means the data ended or broke.
    // Callers compare the count with what they need, since nothing is thrown here.
    size_t read(void *out, size_t n) {
        if (past_end_ || n == 0) return 0;
        size_t got = 0;
        if (!gzip_) {
            auto *dst = static_cast<unsigned char *>(out);
            while (got < n) {
                // fobj_read takes a 32-bit length, so larger requests are split into pieces of at
                // most 1 GiB.
                const int32_t want = static_cast<int32_t>(std::min<size_t>(n - got, 1 << 30));
                const int32_t r = fobj_read(file_, dst + got, want);
                if (r <= 0) break;
                got += static_cast<size_t>(r);
                if (r < want) break;
            }
        } else {
            got = inflate_into(static_cast<unsigned char *>(out), n);
        }
        position_ += static_cast<int64_t>(got);
        return got;
    }

    // Moves to an absolute position of the expanded stream. A position beyond the end leaves the
    // stream at its end: every later read answers nothing.
    void seek(int64_t to) {
        if (to < 0) to = 0;
        if (!gzip_) {
            past_end_ = false;
            // A seek to exactly the file length is allowed, and the next read then gives 0.
            // Anything larger sets past_end_, which a later seek back into the file clears again.
            if (fobj_seek64(file_, to, SEEK_SET) < 0 || to > fobj_length64(file_)) past_end_ = true;
            position_ = to;
            return;
        }
        // The inflater can only go forward. Moving from 5000 to 3000 starts over and expands 3000
        // bytes again, while moving from 3000 to 5000 expands and drops 2000.
        if (to < position_) restart();
        unsigned char scratch[4096];
        while (position_ < to) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(to - position_, sizeof scratch));
            if (read(scratch, want) < want) {
                past_end_ = true;
                // Recording the target although it was not reached makes any later seek to a lower
                // position restart the inflater, which also clears past_end_.
                position_ = to;
                return;
            }
        }
    }

  private:
    void restart() {
        inflateReset(&z_);
        // Buffered input belongs to the old file position and must be dropped before the file is
        // rewound. inflateReset keeps the inflater's memory, so no new inflateInit2 is needed.
        z_.avail_in = 0;
        ended_ = false;
        past_end_ = false;
        position_ = 0;
        if (fobj_seek64(file_, 0, SEEK_SET) < 0) ended_ = true;
    }

    // At least `want` bytes of compressed input ready, when the file has them.
    void fill(size_t want) {
        // When input runs low, the unread rest moves to the front of in_ and new bytes are
        // appended behind it. The request is for all the free space, so the file is read well
        // ahead of what has been expanded. Callers find fewer than `want` bytes when the file has
        // no more.
        if (z_.avail_in >= want) return;
        if (z_.avail_in > 0) std::memmove(in_.data(), z_.next_in, z_.avail_in);
        z_.next_in = in_.data();
        while (z_.avail_in < want) {
            const int32_t r = fobj_read(file_, in_.data() + z_.avail_in, static_cast<int32_t>(in_.size() - z_.avail_in));
            if (r <= 0) return;
            z_.avail_in += static_cast<uInt>(r);
        }
    }

    size_t inflate_into(unsigned char *out, size_t n) {
        size_t got = 0;
        while (got < n && !ended_) {
            fill(1);
            if (z_.avail_in == 0) {  // the file ends inside a member
                ended_ = true;
                break;
            }
            z_.next_out = out + got;
            z_.avail_out = static_cast<uInt>(std::min<size_t>(n - got, 1u << 30));
            const uInt before = z_.avail_out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            got += before - z_.avail_out;
            if (rc == Z_STREAM_END) {
                // Another member may follow; anything else behind the last member is ignored.
                fill(2);
                if (z_.avail_in >= 2 && z_.next_in[0] == 0x1f && z_.next_in[1] == 0x8b)
                    inflateReset(&z_);
                else
                    ended_ = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0)) {
                ended_ = true;
            }
        }
        return got;
    }

    FileObject *file_;
    bool gzip_ = false;
    // Set once inflateInit2 has succeeded, so the destructor never ends an inflater that was not
    // started.
    bool inflating_ = false;
    // The compressed data is used up or damaged. This differs from past_end_, which records that a
    // seek went beyond the end; restart clears both.
    bool ended_ = false;
    bool past_end_ = false;
    // Zeroed because inflateInit2 reads the allocator and input fields, and null allocators select
    // zlib's own.
    z_stream z_{};
    std::vector<unsigned char> in_;
    int64_t position_ = 0;
};

// What opening learns about one sheet. read_directory fills it, and it stays valid for every later
// selection and dictionary read.
struct SheetEntry {
    uint8_t kind = 0;
    uint32_t columns = 0;
    // The row count as the book states it. read_dict lowers it to what the columns hold.
    uint32_t rows = 0;
    // The sheet's missing-value pattern, kept as raw bytes in the book's order so that read_row
    // can compare it with stored numbers before decoding them.
    unsigned char pattern[8] = {};
    unsigned char flags[4] = {};
    std::string name;
    std::vector<uint32_t> column_offsets;  // record 18
};

// One column of the selected sheet with its own copy of the data record. Once the dictionary is
// read, rows are decoded from these copies and the stream is not needed.
struct ColumnData {
    // Points into the variable list held by the environment and is not owned here.
    Variable *variable = nullptr;
    uint32_t k = 0;  // position in the sheet
    uint8_t column_type = 0;
    uint8_t format_kind = 0;
    uint8_t width = 0;
    uint8_t subtype = 0;
    uint8_t base = 0;
    uint16_t tag = 0;  // the data record: 81, 82, 83, 96, or 0 for none
    std::vector<unsigned char> body;
    size_t data_at = 0;   // where the values start in body
    // This cursor and at_row describe one place and must change together. Texts have varying
    // lengths, so a row can be found only by walking from a known one.
    size_t position = 0;  // texts: the length field of row `at_row`
    uint32_t at_row = 0;
    uint32_t count = 0;   // values (factors: rows of codes)
    // The width the record states, while longest is the width measured over the values. set_format
    // uses the larger.
    uint32_t max_width = 0;
    uint32_t longest = 0;
    // Factors.
    uint32_t levels = 0;
    int32_t width_class = 0;
    // Separates a column without record 97, whose codes are themselves the values, from one whose
    // level record is there but empty.
    bool has_levels = false;
    std::vector<double> level_values;
    std::vector<unsigned char> labels;  // the body of record 98
};

// A head as returned by read_head, with a length that is zero or more. The stream then stands on
// the first byte of the body.
struct Head {
    uint16_t tag = 0;
    int32_t length = 0;
};

struct GwbReaderState : ModuleState {
    explicit GwbReaderState(FileObject *file) : stream(file) {}
    BookStream stream;
    // 0 when the book is little-endian, otherwise 1. Passed to every getter that follows the
    // book's byte order.
    int32_t swap = 0;
    int16_t version = 0;
    std::vector<uint32_t> sheet_offsets;  // record 3
    std::vector<SheetEntry> sheets;
    // Index into sheets. It starts at 0, so the first sheet is used when the caller selects none.
    int32_t selected = 0;
    std::vector<ColumnData> columns;
    // Scratch space shared by the record readers. Each read_body into it replaces the contents, so
    // fields must be copied out before the next record is read.
    std::vector<unsigned char> buffer;
    uint32_t rows = 0;
    uint32_t row = 0;
};

GwbReaderState *state_of(Environment *env) {
    // The format id is tested before the cast, so the state of another format is never taken for a
    // book.
    if (env->transfer.input_format_id != 68) return nullptr;
    return state_as<GwbReaderState>(env->transfer.input_state);
}

uint16_t u16_at(const GwbReaderState &s, const unsigned char *p) { return static_cast<uint16_t>(get_i16(p, s.swap)); }
uint32_t u32_at(const GwbReaderState &s, const unsigned char *p) { return static_cast<uint32_t>(get_i32(p, s.swap)); }

// The next record head; false at the clean end of the stream.
bool read_head(GwbReaderState &s, Head &h) {
    unsigned char b[kRecordHeadSize];
    const size_t n = s.stream.read(b, sizeof b);
    // A position beyond the end also gives 0 bytes, so a record whose length passes the end of the
    // book shows up here as a clean end. One to five bytes are a broken head and fail.
    if (n == 0) return false;
    if (n < sizeof b) fail(kErrShortHead);
    h.tag = u16_at(s, b);
    h.length = get_i32(b + 2, s.swap);
    if (h.length < 0) fail(kErrShortBody);
    return true;
}

// Call it straight after read_head or find, while the stream still stands on the first body byte.
// The sum is 64-bit and does not overflow.
void skip(GwbReaderState &s, const Head &h) { s.stream.seek(s.stream.position() + h.length); }

// The next record of `tag` (any tag for kTagAny), passing the others over by their lengths. A
// stream that ends first is a book cut short.
Head find(GwbReaderState &s, uint16_t tag) {
    Head h;
    for (;;) {
        if (!read_head(s, h)) fail(kErrShortHead);
        // The body is still unread on return, so the caller has to read or skip it before looking
        // for the next head. Each turn uses up at least six bytes, so the search ends with the
        // stream at the latest.
        if (h.tag == tag || tag == kTagAny) return h;
        skip(s, h);
    }
}

// The whole body into out; the buffer grows only as the bytes arrive.
void read_body(GwbReaderState &s, const Head &h, std::vector<unsigned char> &out) {
    const size_t want = static_cast<size_t>(h.length);
    out.clear();
    while (out.size() < want) {
        // A head claiming 2,000,000,000 bytes in a book of 100 bytes costs one buffer of 1 MiB
        // before the short read fails.
        const size_t chunk = std::min<size_t>(want - out.size(), size_t{1} << 20);
        const size_t at = out.size();
        out.resize(at + chunk);
        if (s.stream.read(out.data() + at, chunk) < chunk) fail(kErrShortBody);
    }
}

// The indexes 0..n-1 in the order of their offsets.
std::vector<size_t> offset_order(const std::vector<uint32_t> &offsets, size_t n) {
    // n may be smaller than the number of offsets but not larger. Offsets 500, 74, 300 give the
    // order 1, 2, 0. Equal offsets keep their index order, and the caller's overlap check then
    // rejects the second.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
    return order;
}

// The module's own sentence (the format has none in the common table), then the common lines.
void report(Environment *env, int32_t code, uint32_t phase) {
    TransferState &t = env->transfer;
    const char *path = t.input_path;
    if (phase == kModuleErrorDictionary)
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tReading GenStat book %s (dictionary error) was stopped because of the error (%d).",
                       path, static_cast<int>(code));
    else
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tReading GenStat book %s (data error) was stopped because of the error (%d).", path,
                       static_cast<int>(code));
    report_module_error(env, kModuleErrorInput, code, phase, 0);
}

// ---- Opening ---------------------------------------------------------------------------------

void read_directory(Environment *env, GwbReaderState &s) {
    unsigned char header[kHeaderSize];
    if (s.stream.read(header, sizeof header) < sizeof header) fail(kErrShortHeader);
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) fail(kErrSignature);
    // The word is read as little-endian first. Bytes 01 00 give 1 and no swapping, while 00 01
    // give 256 and turn swapping on. The version and everything after it depend on this.
    s.swap = get_u16_le(header + 8) == 1 ? 0 : 1;
    s.version = get_i16(header + 10, s.swap);
    if (s.version == 0) fail(kErrVersionZero);
    if (s.version != kVersion) fail(kErrVersion);

    // The book record has to exist, but its contents are not used.
    skip(s, find(s, kTagBook));
    const Head table = find(s, kTagSheetTable);
    read_body(s, table, s.buffer);
    // The count comes from the bytes that really arrived, so the vectors sized by it stay in
    // proportion to the book. A remainder of one to three bytes is ignored.
    const size_t count = s.buffer.size() / 4;
    if (count == 0) fail(kErrNoSheets);
    s.sheet_offsets.resize(count);
    for (size_t i = 0; i < count; ++i) s.sheet_offsets[i] = u32_at(s, s.buffer.data() + 4 * i);

    s.sheets.assign(count, SheetEntry{});
    // The end of the last column table read. A sheet that starts before it would reread bytes, so
    // overlapping or repeated offsets fail. In a compressed book this also avoids a restart for
    // each sheet.
    int64_t reached = 0;
    for (const size_t i : offset_order(s.sheet_offsets, count)) {
        if (s.sheet_offsets[i] < reached) fail(kErrOverlap);
        s.stream.seek(s.sheet_offsets[i]);
        SheetEntry &e = s.sheets[i];
        read_body(s, find(s, kTagSheet), s.buffer);
        const unsigned char *b = s.buffer.data();
        // The fixed part is 22 bytes: kind 1, columns 4, rows 4, pattern 8, flags 4 and name
        // length 1. The name follows and is checked separately.
        if (s.buffer.size() < 22) fail(kErrShortBody);
        e.kind = b[0];
        e.columns = u32_at(s, b + 1);
        e.rows = u32_at(s, b + 5);
        std::memcpy(e.pattern, b + 9, 8);
        std::memcpy(e.flags, b + 17, 4);
        const size_t n = b[21];
        if (22 + n > s.buffer.size()) fail(kErrShortBody);
        e.name.assign(reinterpret_cast<const char *>(b + 22), n);
        read_body(s, find(s, kTagColumnTable), s.buffer);
        // This may differ from the column count in the sheet record. read_dict compares the two
        // before it uses the offsets.
        e.column_offsets.resize(s.buffer.size() / 4);
        for (size_t c = 0; c < e.column_offsets.size(); ++c) e.column_offsets[c] = u32_at(s, s.buffer.data() + 4 * c);
        reached = s.stream.position();
    }
    send_message(env, kMsgInfo, "%sThe workbook [%s] contains %d spreadsheets", "Info:\t",
                 static_cast<const char *>(env->transfer.input_path), static_cast<int>(count));
}

// ---- The dictionary --------------------------------------------------------------------------

// Checks a data record's values against its body and keeps the body.
void take_data(GwbReaderState &s, ColumnData &c, const Head &h) {
    // A later data record of the same column replaces an earlier one completely, including its
    // cursor and widths.
    std::vector<unsigned char> body;
    read_body(s, h, body);
    const size_t size = body.size();
    const unsigned char *b = body.data();
    c.max_width = 0;
    c.longest = 0;
    switch (h.tag) {
        case kTagNumbers: {
            if (size < 4) fail(kErrShortBody);
            c.count = u32_at(s, b);
            // The product is formed in 64 bits. In 32 bits a count of 536870912 times 8 would wrap
            // to 0 and match an empty body.
            if (static_cast<uint64_t>(c.count) * 8 != size - 4) fail(kErrValueCount);
            c.data_at = 4;
            break;
        }
        case kTagShortTexts:
        case kTagLongTexts: {
            const bool wide = h.tag == kTagLongTexts;
            const size_t fixed = wide ? 8 : 5;
            if (size < fixed) fail(kErrShortBody);
            c.count = u32_at(s, b);
            // The long form has a 4-byte maximum and 4-byte lengths, the short form one byte for
            // each. The short texts "ab" and "" are stored as 02 61 62 00.
            c.max_width = wide ? u32_at(s, b + 4) : b[4];
            // Every length and its bytes inside the body.
            size_t at = fixed;
            for (uint32_t r = 0; r < c.count; ++r) {
                // `at` never passes size, so the subtractions cannot wrap. read_row walks the
                // texts without checking bounds and relies on this loop having checked each
                // length.
                if (size - at < (wide ? 4u : 1u)) fail(kErrValueCount);
                const uint32_t n = wide ? u32_at(s, b + at) : b[at];
                at += wide ? 4 : 1;
                if (size - at < n) fail(kErrValueCount);
                at += n;
                c.longest = std::max(c.longest, n);
            }
            c.data_at = fixed;
            break;
        }
        case kTagFactorCodes: {
            if (size < 9) fail(kErrShortBody);
            c.count = u32_at(s, b);
            c.levels = u32_at(s, b + 4);
            c.width_class = code_width_class(c.levels);
            // Bytes behind the codes are accepted, missing ones are not. Ten rows with 5 levels
            // use four bits each, so they need 5 bytes after the 9 fixed ones. The code width is
            // derived from the level count.
            if (packed_size(c.count, c.width_class) > size - 9) fail(kErrValueCount);
            c.data_at = 9;
            // Levels and labels belong to the codes they follow, so a new code record discards
            // those of an earlier one.
            c.has_levels = false;
            c.level_values.clear();
            c.labels.clear();
            break;
        }
        default: return;
    }
    c.tag = h.tag;
    c.body = std::move(body);
    c.position = c.data_at;
    c.at_row = 0;
}

void take_levels(GwbReaderState &s, ColumnData &c, const Head &h) {
    read_body(s, h, s.buffer);
    const unsigned char *b = s.buffer.data();
    if (s.buffer.size() < 5) fail(kErrShortBody);
    const uint32_t count = u32_at(s, b);
    if (b[4] != 1) fail(kErrLevelFlag);
    // The count must match the body, but it is not compared with the level count of the codes.
    // read_row therefore checks each code against both.
    if (static_cast<uint64_t>(count) * 8 != s.buffer.size() - 5) fail(kErrLevelCount);
    c.level_values.resize(count);
    for (uint32_t i = 0; i < count; ++i) c.level_values[i] = get_f64(b + 5 + 8 * static_cast<size_t>(i), s.swap);
    c.has_levels = true;
}

void set_value_labels(Environment *env, ColumnData &c) {
    const std::vector<unsigned char> &body = c.labels;
    if (body.size() < 5) fail(kErrShortBody);
    const uint32_t count = get_u32_le(body.data());  // already in host order, see take_labels
    const uint32_t longest = body[4];
    if (count == 0) return;
    Variable *v = c.variable;
    // label_count is a 16-bit field, so at most 65535 labels can be kept. The lengths of the
    // dropped ones are still checked below.
    const uint32_t kept = std::min<uint32_t>(count, UINT16_MAX);
    if (kept < count)
        send_message(env, kMsgWarnings, "%sThe variable [%s] has %u value labels, only the first %u are kept",
                     "Warning:", static_cast<const char *>(v->name), count, kept);
    // Every length within the record's maximum and the body, before anything is kept.
    size_t at = 5;
    for (uint32_t i = 0; i < count; ++i) {
        // The order matters: first the length byte must lie inside the body, then its text must
        // fit in what remains. That keeps `at` at or below the body size for the next turn.
        if (at >= body.size()) fail(kErrLabelLength);
        const uint32_t n = body[at];
        if (n > longest || body.size() - at - 1 < n) fail(kErrLabelLength);
        at += 1 + n;
    }
    // Allocated after all the lengths have been checked, so a damaged record cannot leave a
    // half-filled array on the variable.
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * kept, 1, kTagValueLabels));
    at = 5;
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t n = body[at];
        ValueLabel &l = labels[i];
        // A label takes the level value at its position, or its number counted from 1 when there
        // is none. Three labels with levels 10 and 20 get the values 10, 20 and 3.
        l.value = i < c.level_values.size() ? c.level_values[i] : static_cast<double>(i) + 1;
        l.label = mem_strndup(env, reinterpret_cast<const char *>(body.data() + at + 1), n);
        l.label_length = static_cast<int32_t>(n);
        at += 1 + n;
    }
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(kept);
    env->transfer.value_labels_present = 1;
}

void set_format(Environment *env, ColumnData &c) {
    Variable *v = c.variable;
    const char *name = v->name;
    // A factor becomes a numeric variable whatever format its record states, because its rows
    // yield level values or codes.
    const uint8_t kind = c.column_type == kColumnFactor ? uint8_t{kFormatGeneral} : c.format_kind;
    switch (kind) {
        case kFormatGeneral:
        case kFormatScientific:
        case kFormatFixed:
            v->type = kTypeDouble;
            v->input_width = 8;
            v->print_width = 8;
            v->decimals = kDecimalsNone;
            if (kind == kFormatGeneral)
                send_message(env, kMsgInfo, "%sThe variable [%s] uses GenStat General numeric format", "Info:\t", name);
            else if (kind == kFormatScientific)
                send_message(env, kMsgInfo, "%sThe variable [%s] uses Scientific GenStat numeric format", "Info:\t",
                             name);
            else
                send_message(env, kMsgInfo, "%sThe variable [%s] uses Fixed GenStat numeric format", "Info:\t", name);
            break;
        case kFormatText: {
            // The record's maximum, or the longest value when that is longer: no value is cut.
            const uint32_t width = std::clamp<uint32_t>(std::max(c.max_width, c.longest), 1, 32767);
            // The width stays within 1 to 32767. A stated maximum of 8 with a longest text of 12
            // gives 12, and a column of empty texts gets 1.
            v->type = kTypeString;
            v->input_width = width;
            v->print_width = static_cast<int32_t>(width);
            break;
        }
        case kFormatDate: {
            v->input_width = 8;
            v->print_width = 8;
            // The tests run upward through the subtype ranges, so their order matters: 24 is a
            // date, 33 a date-time, 36 a time, and 39 or more a custom format.
            if (c.subtype < kSubtypeDateTime) {
                v->type = kTypeDate;
            } else if (c.subtype < kSubtypeTime) {
                v->type = kTypeDateTime;
            } else if (c.subtype < kSubtypeCustom) {
                v->type = kTypeTime;
            } else {
                v->type = kTypeDateTime;
                send_message(env, kMsgWarnings,
                             "%sThe variable [%s] uses custom date format and will be mapped to DATE/TIME data type",
                             "Warning:", name);
            }
            // Custom subtypes have no names of their own and share the last table entry, index 38.
            const char *format = kDateFormatNames[std::min<size_t>(c.subtype, std::size(kDateFormatNames) - 1)];
            if (c.base == kBaseExcel)
                send_message(env, kMsgInfo, "%sThe variable [%s] uses %s GenStat date format, Excel start date offset",
                             "Info:\t", name, format);
            else
                send_message(env, kMsgInfo,
                             "%sThe variable [%s] uses %s GenStat date format, Gregorian start date offset", "Info:\t",
                             name, format);
            break;
        }
        // An unknown kind stops the whole dictionary, not just this column.
        default: fail(kErrFormatKind);
    }
}

// The records of one column, from its record 64 to its record 65.
void read_column(Environment *env, GwbReaderState &s, ColumnData &c) {
    read_body(s, find(s, kTagColumn), s.buffer);
    const unsigned char *b = s.buffer.data();
    const size_t size = s.buffer.size();
    if (size < 6) fail(kErrShortBody);
    c.column_type = b[0];
    const size_t n = b[5];
    // Five bytes follow the name, so a record with an empty name needs at least 11. The test above
    // had to come first, because it is what allows b[5] to be read.
    if (6 + n + 5 > size) fail(kErrShortBody);
    Variable *v = c.variable;
    var_set_name(env, v, reinterpret_cast<const char *>(b + 6), n);
    v->native_type = c.column_type;
    v->selected = 1;
    // These fields are copied before the loop below, which reuses the shared buffer and makes b
    // unusable.
    c.format_kind = b[6 + n];
    c.width = b[7 + n];
    c.subtype = b[9 + n];
    c.base = b[10 + n];

    const bool factor = c.column_type == kColumnFactor;
    // The types whose values are taken from records 81, 82 and 83. For any type that is neither
    // one of these nor a factor, the data records are skipped and every row reads as missing.
    const bool plain = c.column_type == 1 || (c.column_type >= 3 && c.column_type <= 8) ||
                       c.column_type == kColumnLongText || c.column_type == 252 || c.column_type == 253;
    // Each branch has to use up the body by reading or skipping it. Otherwise the next head would
    // be taken from the middle of a record.
    for (;;) {
        const Head h = find(s, kTagAny);
        // Skipping the body leaves the stream just behind the column, which is the position
        // read_dict uses for its overlap check.
        if (h.tag == kTagColumnEnd) {
            skip(s, h);
            break;
        }
        if (factor && h.tag == kTagFactorCodes) {
            take_data(s, c, h);
        } else if (factor && c.tag == kTagFactorCodes && h.tag == kTagFactorLevels) {
            take_levels(s, c, h);
        } else if (factor && c.tag == kTagFactorCodes && h.tag == kTagFactorLabels) {
            read_body(s, h, c.labels);
            // The label count is rewritten in a fixed byte order, so set_value_labels can decode
            // the body without knowing the book's order. Labels are applied after the loop because
            // their values come from the levels, which may arrive later.
            if (c.labels.size() >= 4) put_u32_le(u32_at(s, c.labels.data()), c.labels.data());
        } else if (plain && (h.tag == kTagNumbers || h.tag == kTagShortTexts || h.tag == kTagLongTexts)) {
            take_data(s, c, h);
        } else if (h.tag == kTagColumnLabel) {
            read_body(s, h, s.buffer);
            if (s.buffer.empty() || static_cast<size_t>(s.buffer[0]) + 1 > s.buffer.size()) fail(kErrShortBody);
            if (s.buffer[0] != 0)
                enc_set_var_label(env, v, reinterpret_cast<const char *>(s.buffer.data() + 1), s.buffer[0]);
        } else {
            skip(s, h);
        }
    }
    // Has to wait for the end of the column, because the text width depends on the longest value
    // found in the data.
    set_format(env, c);
    if (!c.labels.empty()) set_value_labels(env, c);
    c.labels.clear();
    c.labels.shrink_to_fit();
}

// The book label (record 24), which follows the sheets: searched from where the columns ended up
// to the end of the book.
void read_book_label(Environment *env, GwbReaderState &s) {
    Head h;
    // A book without a label is not an error, and the search then stops at the end record or at
    // the end of the stream. Records of sheets stored further on are passed over by their lengths.
    while (read_head(s, h) && h.tag != kTagEnd) {
        if (h.tag != kTagBookLabel) {
            skip(s, h);
            continue;
        }
        read_body(s, h, s.buffer);
        if (s.buffer.size() < 8) fail(kErrShortBody);
        // The label length is in the second four bytes and the text starts at byte 8. The size
        // test before it keeps the subtraction below from wrapping.
        const uint32_t n = u32_at(s, s.buffer.data() + 4);
        if (n > s.buffer.size() - 8) fail(kErrShortBody);
        if (n > 0) env->transfer.file_label = mem_strndup(env, reinterpret_cast<const char *>(s.buffer.data() + 8), n);
        return;
    }
}

// The stream reads ahead and to the end of the file; the core must not take that for damage in
// the records that follow, which come from memory.
void forget_short_reads(Environment *env) {
    // Clears just the two read flags and leaves any other error bit set.
    if (FileObject *f = env->transfer.input_file) f->error_bits &= ~(kFileErrorRead | kFileErrorGetc);
}

void read_dict(Environment *env, GwbReaderState &s) {
    // The dictionary can be read again after another sheet is selected, so columns, row position
    // and file label all start afresh.
    s.columns.clear();
    s.row = 0;
    s.rows = 0;
    env->transfer.file_label = nullptr;
    const SheetEntry &e = s.sheets[static_cast<size_t>(s.selected)];
    // The offsets were counted from bytes really read, so this also limits how many variables a
    // false column count can create.
    if (e.columns > e.column_offsets.size()) fail(kErrShortBody);
    var_list_alloc(env, static_cast<int32_t>(e.columns));
    // Sized once here. read_column then works on references into this vector, so it must not grow
    // during the loop.
    s.columns.resize(e.columns);
    Variable *v = env->transfer.variables;
    for (uint32_t k = 0; k < e.columns; ++k, v = v->next) {
        s.columns[k].variable = v;
        s.columns[k].k = k;
    }
    int64_t reached = 0;
    // Columns are read in file order but stored under their position k, so the variables keep the
    // order of the sheet.
    for (const size_t k : offset_order(e.column_offsets, e.columns)) {
        if (e.column_offsets[k] < reached) fail(kErrOverlap);
        s.stream.seek(e.column_offsets[k]);
        read_column(env, s, s.columns[k]);
        reached = s.stream.position();
    }
    // No more rows than the columns hold.
    uint32_t held = 0;
    // With 1000 rows stated and columns holding 40 and 50 values, 50 rows are read, and the
    // shorter column is missing in the last ten. Columns without a data record count as 0.
    for (const ColumnData &c : s.columns) held = std::max(held, c.tag != 0 ? c.count : 0);
    s.rows = std::min(e.rows, held);
    env->transfer.input_case_count = static_cast<int32_t>(std::min<uint32_t>(s.rows, INT32_MAX));
    if (s.stream.position() < reached) s.stream.seek(reached);
    read_book_label(env, s);
    forget_short_reads(env);
}

// ---- Records ---------------------------------------------------------------------------------

uint32_t unpack_code(const ColumnData &c, uint32_t r) {
    // The caller must have checked r against the count, because take_data made sure that many
    // codes lie in the body.
    const unsigned char *p = c.body.data() + c.data_at;
    switch (c.width_class) {
        // The first row sits in the lowest bits. The byte E4 holds the codes 0, 1, 2 and 3 for
        // four successive rows.
        case 1: return (p[r / 4] >> (2 * (r % 4))) & 3u;
        // The lower half comes first, so the byte 21 gives 1 and then 2.
        case 2: return (p[r / 2] >> (4 * (r % 2))) & 15u;
        case 3: return p[r];
        case 4: return get_u16_le(p + 2 * static_cast<size_t>(r));
        case 5: return get_u32_le(p + 4 * static_cast<size_t>(r));
        default: fail(kErrCodeWidth);
    }
}

// Sets the row counter and every text cursor back together.
void reset_rows(GwbReaderState &s) {
    s.row = 0;
    for (ColumnData &c : s.columns) {
        c.position = c.data_at;
        c.at_row = 0;
    }
}

int32_t read_row(Environment *env, GwbReaderState &s) {
    TransferState &t = env->transfer;
    if (s.row >= s.rows) {
        // Rewinding at the end means that the call after the -1 delivers the first row again.
        reset_rows(s);
        return -1;
    }
    const uint32_t r = s.row;
    const unsigned char *pattern = s.sheets[static_cast<size_t>(s.selected)].pattern;
    unsigned char *record = t.record_buffer;
    for (ColumnData &c : s.columns) {
        Variable *v = c.variable;
        v->missing_now = kMissingNone;
        // Variables that are not selected, or a call without a record buffer, still go through the
        // type check but nothing is stored for them.
        const bool wanted = v->selected && record != nullptr;
        unsigned char *slot = wanted ? record + v->offset : nullptr;
        if (v->type == kTypeString) {
            // A string variable whose column holds numbers or no data at all keeps a length of 0
            // and so becomes missing.
            const bool text = c.tag == kTagShortTexts || c.tag == kTagLongTexts;
            uint32_t n = 0;
            const unsigned char *bytes = nullptr;
            if (text && r < c.count) {
                // The cursor follows the rows; after a failed or repeated row it is found again.
                const bool wide = c.tag == kTagLongTexts;
                // at_row lies ahead of r when an earlier attempt at this row moved the cursor and
                // a later column then failed.
                if (c.at_row > r) {
                    c.position = c.data_at;
                    c.at_row = 0;
                }
                for (;;) {
                    n = wide ? u32_at(s, c.body.data() + c.position) : c.body[c.position];
                    c.position += wide ? 4 : 1;
                    bytes = c.body.data() + c.position;
                    c.position += n;
                    // Usually ends after one turn with at_row at r + 1 and the cursor on the next
                    // length field.
                    if (c.at_row++ == r) break;
                }
            }
            if (!wanted) continue;
            const uint32_t room = record_string_room(env, v);
            if (room == 0) continue;
            // An empty text is reported as missing, and so is a row beyond the column's last
            // value.
            if (n == 0) {
                slot[0] = 0;
                v->missing_now = kMissingSystem;
                continue;
            }
            // One byte of the slot is reserved for the terminating zero, so a longer text is cut.
            const size_t kept = std::min<size_t>(n, room - 1);
            std::memcpy(slot, bytes, kept);
            slot[kept] = 0;
            continue;
        }
        if (v->type < kTypeByte || v->type > kTypeDateTime) fail(kErrVariableType);
        if (!wanted) continue;
        double value = 0;
        bool missing = true;
        if (c.tag == kTagFactorCodes) {
            if (r < c.count) {
                const uint32_t code = unpack_code(c, r);
                // Code 0 means missing. Real codes count from 1, hence the index code - 1 below.
                if (code != 0) {
                    // The packed width can hold more than the stated levels: with 5 levels a
                    // four-bit code can still be 9, which fails here.
                    if (code > c.levels) fail(kErrCodeAbove);
                    if (!c.has_levels) {
                        value = code;
                    } else {
                        if (code > c.level_values.size()) fail(kErrCodeAbove);
                        value = c.level_values[code - 1];
                    }
                    missing = false;
                }
            }
        } else if (c.tag == kTagNumbers) {
            const bool dated = v->type >= kTypeDate;
            // Column type 7 reads its values shifted by the column's position; positions before
            // its first value and past its last are missing.
            int64_t index = r;
            // For k = 2, row 0 gives index -1 and is missing, and row 1 gives index 0. For k = 0,
            // row 0 already reads index 1. The sum is signed and 64-bit so that it can go below
            // zero.
            if (!dated && c.column_type == kColumnShifted) index = static_cast<int64_t>(r) + 1 - c.k;
            if (index >= 0 && index < c.count) {
                const unsigned char *p = c.body.data() + c.data_at + 8 * static_cast<size_t>(index);
                // The raw bytes are compared before any swapping, as both sides are in the book's
                // order.
                if (std::memcmp(p, pattern, 8) != 0) {
                    value = get_f64(p, s.swap);
                    missing = false;
                    if (dated) {
                        // Gregorian 109513 becomes 1. Excel day 59 becomes 60, while values from
                        // 60 up stay as they are. An Excel-based time is left alone, because
                        // adding a day would spoil it.
                        if (c.base == kBaseGregorian)
                            value -= kGregorianOffset;
                        else if (c.base == kBaseExcel && v->type != kTypeTime && value < kExcelLeapDay)
                            value += 1;
                    }
                }
            }
        }
        // Also reached by a numeric variable whose column holds texts or has no data record.
        if (missing) {
            value = 0;
            v->missing_now = kMissingSystem;
        }
        // memcpy puts no alignment demand on the slot. The 8 bytes match the input_width given by
        // set_format.
        std::memcpy(slot, &value, sizeof value);
    }
    // Advanced only after every column has succeeded, so a row that failed is tried again by the
    // next call.
    ++s.row;
    return 0;
}

// The name of a sheet for messages and member lists: whole, at most `room` - 1 bytes ending on a
// character boundary, trailing blanks removed.
std::string listed_name(const std::string &name, size_t room) {
    size_t n = name.size();
    // With room 4, "abéd" in UTF-8 would be cut at byte 3, inside the é, so the cut moves back and
    // gives "ab". room must be at least 1.
    if (n > room - 1) {
        n = room - 1;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    while (n > 0 && name[n - 1] == ' ') --n;
    return name.substr(0, n);
}

// Needs at least one sheet, which the callers check first. The pointer is valid as long as the
// sheet list is unchanged.
const char *selected_name(const GwbReaderState &s) { return s.sheets[static_cast<size_t>(s.selected)].name.c_str(); }

void not_found_message(Environment *env, const GwbReaderState &s, const char *wanted) {
    TransferState &t = env->transfer;
    send_message(env, kMsgErrors,
                 "%sThe requested spreadsheet [%s] was not found, the currently selected spreadsheet is [%s]",
                 "Error:\t", wanted, selected_name(s));
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tThe requested spreadsheet [%s] was not found, the currently selected spreadsheet is [%s]",
                   wanted, selected_name(s));
    t.message = t.message_buffer;
}

void index_not_found_message(Environment *env, const GwbReaderState &s, int32_t index) {
    send_message(env, kMsgErrors,
                 "%sThe requested spreadsheet number [%d] was not found, the currently selected spreadsheet is [%s]",
                 "Error:\t", static_cast<int>(index), selected_name(s));
}

}  // namespace

int32_t gwb_open_input(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<GwbReaderState>(t.input_state, t.input_file);
    try {
        if (!s.stream.start()) fail(kErrShortHeader);
        read_directory(env, s);
        forget_short_reads(env);
    } catch (const GwbFailure &f) {
        // The state stays in place after a failed open, but without sheets. Member count then
        // gives 0, and the other calls answer with their error codes.
        s.sheets.clear();
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tThe input GenStat book %s could not be opened, the error code %d.",
                       static_cast<const char *>(t.input_path), static_cast<int>(f.code));
        t.message = t.message_buffer;
        t.last_module_error = f.code;
        return f.code;
    }
    return 0;
}

int32_t gwb_member_count(Environment *env) {
    GwbReaderState *s = state_of(env);
    // -1 means that no book is open, 0 that the open failed before any sheet was listed.
    return s == nullptr ? -1 : static_cast<int32_t>(s->sheets.size());
}

int32_t gwb_get_member_name(Environment *env, int32_t index, char *buffer) {
    GwbReaderState *s = state_of(env);
    if (s == nullptr) return kErrNoBookName;
    int32_t code = 0;
    if (index < 0 || static_cast<size_t>(index) >= s->sheets.size()) code = kErrNameIndex;
    else if (buffer == nullptr) code = kErrNameBuffer;
    if (code != 0) {
        if (!s->sheets.empty()) index_not_found_message(env, *s, index);
        return code;
    }
    // The caller's buffer must hold kMemberNameSize bytes, including the terminating zero.
    const std::string name = listed_name(s->sheets[static_cast<size_t>(index)].name, kMemberNameSize);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

int32_t gwb_select_member(Environment *env, const char *name) {
    GwbReaderState *s = state_of(env);
    if (s == nullptr) return kErrNoBookSelect;
    if (name == nullptr || name[0] == '\0') {
        if (!s->sheets.empty()) not_found_message(env, *s, "<empty>");
        return kErrEmptyName;
    }
    if (s->sheets.empty()) return kErrSelectNoSheets;
    // The exact name first; then the name as listed (trailing blanks cut, a long name shortened),
    // so that every listed name selects its sheet.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < s->sheets.size(); ++i) {
            const std::string &sheet = s->sheets[i].name;
            // When several long names shorten to the same listed name, the first sheet wins. An
            // exact match on a later sheet still goes before a shortened match on an earlier one.
            if (pass == 0 ? sheet != name : listed_name(sheet, kMemberNameSize) != name) continue;
            // Selecting does not load anything. gwb_read_dict must run before records are read,
            // because read_row takes the missing pattern from the selected sheet and the values
            // from the columns already loaded.
            s->selected = static_cast<int32_t>(i);
            send_message(env, kMsgInfo, "%sThe spreadsheet [%s] has been selected", "Info:\t", selected_name(*s));
            return 0;
        }
    }
    not_found_message(env, *s, name);
    return -1;
}

int32_t gwb_select_member_index(Environment *env, int32_t index) {
    GwbReaderState *s = state_of(env);
    if (s == nullptr) return kErrNoBookIndex;
    if (index < 0 || static_cast<size_t>(index) >= s->sheets.size()) {
        if (!s->sheets.empty()) index_not_found_message(env, *s, index);
        return kErrSheetIndex;
    }
    s->selected = index;
    send_message(env, kMsgInfo, "%sThe spreadsheet [%s] has been selected", "Info:\t", selected_name(*s));
    return 0;
}

int32_t gwb_set_first_member(Environment *env) { return gwb_select_member_index(env, 0); }

int32_t gwb_get_sheet_kind(Environment *env, int32_t *kind) {
    GwbReaderState *s = state_of(env);
    if (s == nullptr || s->sheets.empty()) return kErrNoBookKind;
    if (kind != nullptr) *kind = s->sheets[static_cast<size_t>(s->selected)].kind;
    return 0;
}

int32_t gwb_read_dict(Environment *env) {
    GwbReaderState *s = state_of(env);
    try {
        if (s == nullptr || s->sheets.empty()) fail(kErrNoBookDict);
        read_dict(env, *s);
    } catch (const GwbFailure &f) {
        // Drops the columns read before the failure, so no partly filled dictionary stays in the
        // state.
        if (s != nullptr) s->columns.clear();
        report(env, f.code, kModuleErrorDictionary);
        return -1;
    }
    // Set only after success, so a failed dictionary read does not install the record reader.
    env->transfer.read_record = gwb_read_record;
    return 0;
}

int32_t gwb_read_record(Environment *env) {
    GwbReaderState *s = state_of(env);
    try {
        if (s == nullptr) fail(kErrNoBookRecord);
        // Gives 0 for a row and -1 at the end of the data. Damaged data is kept apart from the end
        // by the -2 below.
        return read_row(env, *s);
    } catch (const GwbFailure &f) {
        report(env, f.code, kModuleErrorData);
        return -2;
    }
}

int32_t gwb_restore_position(Environment *env) {
    // Works on the copies in memory and does not touch the stream, so it costs little even in a
    // compressed book.
    if (GwbReaderState *s = state_of(env)) reset_rows(*s);
    return 0;
}

int32_t gwb_close_input(Environment *env) {
    // Destroying the state frees the columns and ends the inflater. The file itself is not closed
    // here.
    if (state_of(env) != nullptr) env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
