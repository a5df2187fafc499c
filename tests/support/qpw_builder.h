// Builds Quattro Pro 9 workbooks for tests: the "NativeContent_MAIN" record stream (style and
// string tables, the sheet directory, each sheet's header and column directory, each column's
// header, block directory and cell blocks), wrapped in a compound file. Streams are written in
// that order and the directories point forward into them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/compound_builder.h"

namespace kr::test {

// A test describes a workbook with the plain structs, from QpwBook down to QpwEntry, and
// qpw_stream() turns it into bytes that qpw_compound() wraps. Each record body is first built in a
// QpwBytes of its own, because qpw_record() writes the length ahead of it. Directories go out with
// zero offsets, and qpw_patch() fills each offset just before the record it points to is appended,
// so that order must be kept. Row bounds and column numbers are written as given, not derived from
// the cells, so a description may contradict itself. QpwBytes appends integers low byte first on
// any host.
struct QpwBytes {
    std::vector<uint8_t> b;
    QpwBytes &u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    QpwBytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
    QpwBytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
    QpwBytes &f64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        return u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
    }
    QpwBytes &raw(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
};

// One cell entry: the flag byte (kind, plus 0x80 with a style, 0x40 with a repeat count, 0x20
// for a series), the style and repeat words, then the value bytes.
struct QpwEntry {
    uint32_t kind = 1;
    int style = -1;    // -1: none
    int repeat = -1;   // -1: none
    bool series = false;
    QpwBytes value;
    // A repeat of 0 counts as no cells, while an entry without a repeat word counts as one.
    uint32_t counts() const { return repeat < 0 ? 1u : static_cast<uint32_t>(repeat); }
};

// With repeat 10 this becomes the bytes 41 0A 00 and adds 10 to the block's count.
inline QpwEntry qpw_blank(int repeat = -1) { QpwEntry e; e.kind = 1; e.repeat = repeat; return e; }
inline QpwEntry qpw_int(uint16_t v, int style = -1) { QpwEntry e; e.kind = 2; e.style = style; e.value.u16(v); return e; }
inline QpwEntry qpw_series(uint32_t kind, int repeat, uint32_t v, uint32_t step) {
    QpwEntry e;
    e.kind = kind;
    e.repeat = repeat;
    e.series = true;
    // Kind 7 takes a 32-bit start and step, the other kinds 16-bit ones, so v and step are cut to
    // their low words there. Without the series flag, kind 7 holds a string number instead, as in
    // qpw_string().
    if (kind == 7) e.value.u32(v).u32(step);
    else e.value.u16(v).u16(step);
    return e;
}
inline QpwEntry qpw_rk(uint32_t rk, int style = -1) { QpwEntry e; e.kind = 4; e.style = style; e.value.u32(rk); return e; }
inline QpwEntry qpw_double(double d, int style = -1, uint32_t kind = 5) {
    QpwEntry e;
    e.kind = kind;
    e.style = style;
    e.value.f64(d);
    // Kind 8 carries six more bytes after the double, zero here, which makes its value 14 bytes
    // long.
    if (kind == 8) e.value.u16(0).u32(0);
    return e;
}
inline QpwEntry qpw_string(uint32_t number, int style = -1) {
    QpwEntry e;
    e.kind = 7;
    e.style = style;
    e.value.u32(number);
    return e;
}

struct QpwBlock {
    std::vector<QpwEntry> entries;
    // An explicit count changes only the number in the block's header; the entries are still all
    // written.
    int count = -1;  // -1: the sum of the entries' counts
};

struct QpwColumn {
    uint16_t number = 0;
    uint32_t first_row = 0, last_row = 0;
    std::vector<QpwBlock> blocks;
};

struct QpwSheet {
    uint16_t number = 0;
    std::string name;
    uint16_t last_column = 0, last_row = 0;
    // When false, qpw_stream() writes only the sheet's header and leaves out its columns, even if
    // some are given.
    bool column_directory = true;
    std::vector<QpwColumn> columns;
};

struct QpwString {
    std::string text;
    bool flag1 = false;  // an entry that is no string: 3 header bytes and the text, no terminator
};

struct QpwBook {
    std::vector<uint16_t> styles;  // format codes
    uint32_t style_entry_size = 8;
    int style_count = -1;  // -1: styles.size()
    std::vector<QpwString> strings;
    std::vector<QpwSheet> sheets;
};

// The length word has 16 bits, so a body must stay below 65536 bytes for the record to be read
// back whole.
inline void qpw_record(QpwBytes &out, uint16_t type, const QpwBytes &body) {
    out.u16(type).u16(static_cast<uint32_t>(body.b.size()));
    out.b.insert(out.b.end(), body.b.begin(), body.b.end());
}

// A directory record with n offsets; the place of the first offset in out.
inline size_t qpw_directory(QpwBytes &out, size_t n) {
    QpwBytes body;
    body.u16(0).u16(0).u16(0);
    for (size_t k = 0; k < n; ++k) body.u32(0);
    qpw_record(out, 0x0101, body);
    // The offsets are the last 4 * n bytes just written. On an empty stream with n = 2 the record
    // takes 4 + 6 + 8 = 18 bytes and the result is 10. It is an index, not a pointer, so it stays
    // valid when later records make the vector reallocate.
    return out.b.size() - 4 * n;
}

// Overwrites four bytes in place, low byte first, and never grows the stream; they must exist
// already.
inline void qpw_patch(std::vector<uint8_t> &out, size_t at, size_t value) {
    for (int k = 0; k < 4; ++k) out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

inline QpwBytes qpw_block_body(const QpwBlock &block) {
    QpwBytes body;
    uint32_t count = 0;
    for (const QpwEntry &e : block.entries) count += e.counts();
    body.u32(0).u32(block.count < 0 ? count : static_cast<uint32_t>(block.count));
    for (const QpwEntry &e : block.entries) {
        // The kind shares its byte with the three flag bits, so it must stay below 0x20. An
        // integer 5 with style 3 becomes 82 03 00 05 00: flag, style, value.
        uint32_t flag = e.kind;
        if (e.style >= 0) flag |= 0x80;
        if (e.repeat >= 0) flag |= 0x40;
        if (e.series) flag |= 0x20;
        body.u8(flag);
        if (e.style >= 0) body.u16(static_cast<uint32_t>(e.style));
        if (e.repeat >= 0) body.u16(static_cast<uint32_t>(e.repeat));
        body.b.insert(body.b.end(), e.value.b.begin(), e.value.b.end());
    }
    return body;
}

inline std::vector<uint8_t> qpw_stream(const QpwBook &book) {
    QpwBytes out;
    QpwBytes styles;
    styles.u32(book.style_count < 0 ? static_cast<uint32_t>(book.styles.size()) : static_cast<uint32_t>(book.style_count));
    for (uint16_t code : book.styles) {
        const uint8_t entry[4] = {0, 0, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
        // The format code sits in bytes 2 and 3 of an entry; a larger entry size adds zeros, one
        // below 4 cuts the code off.
        for (uint32_t k = 0; k < book.style_entry_size; ++k) styles.u8(k < 4 ? entry[k] : 0);
    }
    qpw_record(out, 0x000A, styles);
    QpwBytes strings;
    uint32_t kept = 0;
    // Only real strings are counted, although the flagged entries are written among them.
    for (const QpwString &s : book.strings) kept += s.flag1 ? 0 : 1;
    strings.u32(kept).u32(0).u32(0);
    for (const QpwString &s : book.strings) {
        if (s.flag1) {
            // This length includes the three header bytes, while an ordinary string's length
            // leaves out its header and terminator: "ab" gives 5 here and 2 there.
            strings.u16(static_cast<uint32_t>(s.text.size() + 3)).u8(1).raw(s.text);
        } else {
            strings.u16(static_cast<uint32_t>(s.text.size())).u8(0).raw(s.text).u8(0);
        }
    }
    qpw_record(out, 0x0407, strings);
    const size_t sheet_dir = qpw_directory(out, book.sheets.size());
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const QpwSheet &sh = book.sheets[i];
        // The stream's present size is where the sheet's header will start, so the patch must come
        // before the record is appended. Columns and blocks follow the same rule.
        qpw_patch(out.b, sheet_dir + 4 * i, out.b.size());
        QpwBytes header;
        header.u16(sh.number).u16(0).u16(sh.last_column).u16(0).u16(0).u16(sh.last_row).u16(0).u16(0).u16(0);
        header.u16(static_cast<uint32_t>(sh.name.size())).u8(0).raw(sh.name);
        qpw_record(out, 0x0601, header);
        if (!sh.column_directory) continue;
        const size_t col_dir = qpw_directory(out, sh.columns.size());
        for (size_t j = 0; j < sh.columns.size(); ++j) {
            const QpwColumn &col = sh.columns[j];
            qpw_patch(out.b, col_dir + 4 * j, out.b.size());
            QpwBytes ch;
            ch.u16(col.number).u32(col.first_row).u32(col.last_row);
            qpw_record(out, 0x0A01, ch);
            // Written even for a column without blocks, as a directory with no offsets, right
            // after the column's header.
            const size_t block_dir = qpw_directory(out, col.blocks.size());
            for (size_t k = 0; k < col.blocks.size(); ++k) {
                qpw_patch(out.b, block_dir + 4 * k, out.b.size());
                qpw_record(out, 0x0C01, qpw_block_body(col.blocks[k]));
            }
        }
    }
    return out.b;
}

// Takes the stream as plain bytes, so a test can alter the result of qpw_stream() before wrapping
// it.
inline std::vector<uint8_t> qpw_compound(const std::vector<uint8_t> &stream) {
    return build_compound({cfb_stream(u"NativeContent_MAIN", stream)}).bytes;
}

}  // namespace kr::test
