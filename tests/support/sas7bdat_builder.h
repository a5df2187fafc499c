// Builds SAS 7-9 datasets in memory from a readable description, for the reader's tests and the
// fuzz seeds: any of the ten platforms (or the header of other writers), either byte order, the
// 32-bit and 64-bit layouts, IBM doubles and EBCDIC texts on MVS, rows plain, RLE or RDC
// compressed, on data pages or on a mix page, with deleted rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "formats/econometric/ebcdic_table.h"
#include "platform/foreign_float.h"

namespace kr::test {

// A cell: a number, a text, or a missing code (1 ".", 2-27 .A-.Z, 29 "._").
struct Sas7Missing {
    int code;
};
using Sas7Value = std::variant<double, std::string, Sas7Missing>;

// The setters only collect settings and cells; build() does the work, and it throws
// std::runtime_error when the subheaders, the mix rows or a single row do not fit the page size.
struct Sas7Builder {
    // 1-10: the platforms of the table (1 WINDOWS_32, 3 big-endian 64-bit, 6 MVS_32, 7 Linux 64,
    // 9 WINDOWS_64); 0: the header R haven and ReadStat write (64-bit little-endian unless w = 4).
    int platform = 7;
    int unlisted_width = 8;  // platform 0: 4 or 8
    bool unlisted_big_endian = false;
    int compression = 0;  // 0 none, 1 RLE, 2 RDC
    uint32_t page_size = 4096;
    // Ignored for placing rows when compression is set, since every row then becomes a subheader.
    // With fewer rows than this, the mix page takes what there is and no data page follows.
    uint32_t mix_rows = 0;       // uncompressed: rows on a mix page 1 (with the subheaders)
    // Moves the start of the rows on a mix page: set, they follow the pointer array directly;
    // clear, they start at the next multiple of 8.
    bool row_flag_bit0 = false;  // the row size flags' bit 0 (set by itself with deleted rows)
    bool password = false;
    bool first_page_zero = false;  // the row size subheader names no first data page (as ReadStat)
    std::string dataset_label;
    std::string compression_name;  // overrides "SASYZCRL" / "SASYZCR2" in the text subheader
    std::string file_type = "DATA    ";
    int64_t stated_page_count = -1;  // -1: the real count
    std::string trailing_bytes;      // appended after the last page

    struct Column {
        std::string name;
        bool numeric = true;
        uint32_t width = 8;
        std::string format;
        uint16_t format_width = 0, format_decimals = 0;
        std::string label;
    };
    std::vector<Column> columns;
    std::vector<std::vector<Sas7Value>> rows;
    // With compression a deleted row is marked in its subheader pointer; without it, in a bitmap
    // on the page that holds the row.
    std::vector<bool> deleted;  // per row; missing entries: not deleted

    Sas7Builder &column(std::string name, bool numeric, uint32_t width = 8, std::string format = "",
                        std::string label = "") {
        Column c;
        c.name = std::move(name);
        c.numeric = numeric;
        c.width = width;
        c.format = std::move(format);
        c.label = std::move(label);
        columns.push_back(c);
        return *this;
    }
    // Values match the columns by position. A short row leaves its remaining cells as zero bytes,
    // and surplus values are dropped.
    Sas7Builder &row(std::vector<Sas7Value> values) {
        rows.push_back(std::move(values));
        return *this;
    }

    std::string build() const;
};

// Compressors of the two methods (the reader's tests decode their output).
std::string sas7_rle_compress(const std::string &row);
std::string sas7_rdc_compress(const std::string &row);

// ---- The builder (header-only, so that the oracle tests can use it too) ------------------

namespace sas7_builder_detail {

// The bytes that build() writes at header offsets 32, 35, 36 and 37; `pair` goes to offsets 39 and
// 40, low byte first whatever the platform's byte order. A b32 of 0x33 selects the 64-bit layout,
// a b35 of '3' shifts the later header fields by 4, and a b37 of 0 means big-endian.
struct PlatformBytes {
    uint8_t b32, b35, b36, b37;
    uint16_t pair;
};
inline constexpr PlatformBytes kPlatforms[11] = {
    {0x33, 0x22, 0x00, 1, 0x0031},  // other writers
    {0x22, '2', 0x22, 1, 1074}, {0x22, '3', 0x22, 0, 305}, {0x33, '3', 0x33, 0, 305}, {0x22, '2', 0x22, 1, 305},
    {0x22, '2', 0x22, 1, 2098}, {0x22, '3', 0x22, 0, 545}, {0x33, '3', 0x33, 1, 305}, {0x22, '3', 0x33, 1, 305},
    {0x22, '3', 0x33, 1, 1074}, {0x22, '3', 0x22, 1, 305},
};
// Chooses how put_number encodes missing values: 1 is the EBCDIC form, 0 and 3 share one set of
// codes, 2 has the other. Entries run parallel to kPlatforms, so both tables must change together.
inline constexpr int kFamilies[11] = {3, 0, 2, 2, 2, 0, 1, 2, 2, 0, 2};

// Inverts the EBCDIC-to-ASCII table by searching it for c; the lowest matching index wins, and a
// byte the table does not contain comes back unchanged.
inline uint8_t ascii_to_ebcdic(uint8_t c) {
    for (int i = 0; i < 256; ++i)
        if (EbcdicAsciiTable[i] == c) return static_cast<uint8_t>(i);
    return c;
}

// Word size and byte order of the target file. a1 and a2 are the extra bytes that push header
// fields back: a1 follows b35, a2 is the 4 bytes by which a 64-bit page count outgrows a 32-bit
// one.
struct Layout {
    uint32_t w = 4, a1 = 0, a2 = 0;
    bool big = false, ibm = false, ebcdic = false;
    int family = 2;

    size_t L() const { return w == 8 ? 1 : 0; }
    void put16(std::string &b, size_t at, uint32_t v) const {
        uint8_t x[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        if (big) std::swap(x[0], x[1]);
        std::memcpy(&b[at], x, 2);
    }
    void put32(std::string &b, size_t at, uint32_t v) const {
        for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
    }
    // Fills a field of w bytes from a 32-bit value. On big-endian 64-bit the low half comes last:
    // 5 at offset 100 puts its bytes at 104 to 107. The upper half is not written, so the buffer
    // must already be zero there.
    void wide(std::string &b, size_t at, uint32_t v) const { put32(b, at + (w == 8 && big ? 4 : 0), v); }
    // On 64-bit layouts the upper half depends on the signature: zero for the row size and column
    // size ones, all ones for the rest, so 0xFFFFFFFD becomes 0xFFFFFFFFFFFFFFFD.
    void signature(std::string &b, size_t at, uint32_t sig) const {
        wide(b, at, sig);
        if (w == 8) put32(b, at + (big ? 0 : 4), sig == 0xF7F7F7F7 || sig == 0xF6F6F6F6 ? 0 : 0xFFFFFFFF);
    }
    void f64(std::string &b, size_t at, double d) const {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) b[at + (big ? 7 - i : i)] = static_cast<char>(bits >> (8 * i));
    }
};

// A numeric cell as the row holds it: the value's first `width` bytes in significance order.
inline void put_number(const Layout &l, std::string &row, size_t at, uint32_t width, const Sas7Value &value) {
    uint8_t be[8] = {};  // most significant byte first
    if (const auto *m = std::get_if<Sas7Missing>(&value)) {
        const int code = m->code;
        if (l.family == 1) {
            // Letters are stored as their EBCDIC character, the other codes as 0x4B, the EBCDIC
            // period. The bytes after it stay zero.
            be[0] = code >= 2 && code <= 27 ? ascii_to_ebcdic(static_cast<uint8_t>('A' + code - 2)) : 0x4B;
        } else {
            uint8_t t = 0;
            const bool windows = l.family == 0 || l.family == 3;
            // .A is 190 on the Windows families and 253 elsewhere, and the values fall by one per
            // letter down to .Z. This byte is the third of the cell, so a numeric column needs a
            // width of at least 3 to keep the missing code.
            if (code >= 2 && code <= 27) t = static_cast<uint8_t>(windows ? 192 - code : 255 - code);
            else if (code == 29) t = windows ? 210 : 255;
            else t = windows ? 0 : 0xD1;
            be[0] = 0xFF;
            be[1] = 0xFF;
            be[2] = t;
        }
    } else {
        double d = std::get<double>(value);
        uint8_t native[8];
        std::memcpy(native, &d, 8);
        if (l.ibm) {
            uint8_t ibm[8];
            if (fp_convert_double(native, kFloatNative, ibm, kFloatIbm) != 0) throw std::runtime_error("ibm");
            std::memcpy(be, ibm, 8);
        } else {
            // Reversing gives the most significant byte first, which relies on a host that stores
            // doubles low byte first.
            for (int i = 0; i < 8; ++i) be[i] = native[7 - i];
        }
    }
    // Narrow columns lose the least significant bytes. 1.0 is 3F F0 00 ..., so at width 3 it is
    // stored as 3F F0 00 in big-endian files and as 00 F0 3F in little-endian ones.
    for (uint32_t i = 0; i < width && i < 8; ++i) row[at + (l.big ? i : width - 1 - i)] = static_cast<char>(be[i]);
}

inline std::string text_of(const Layout &l, std::string s) {
    if (l.ebcdic)
        for (char &c : s) c = static_cast<char>(ascii_to_ebcdic(static_cast<uint8_t>(c)));
    return s;
}

// A subheader before it has a place on a page. The compression and type bytes are copied into its
// pointer entry, not into its own bytes.
struct Sub {
    std::string bytes;
    uint8_t compression = 0, type = 0;
};

}  // namespace sas7_builder_detail

inline std::string sas7_rle_compress(const std::string &row) {
    std::string out;
    size_t i = 0;
    std::string literal;
    // Writes the pending literals in chunks of up to 64 bytes, each after a control byte of 0x80
    // plus length minus 1, so 0x80 to 0xBF. It must run before any run code is written, or the
    // bytes would decode out of order.
    auto flush = [&] {
        for (size_t k = 0; k < literal.size(); k += 64) {
            const size_t n = std::min<size_t>(64, literal.size() - k);
            out += static_cast<char>(0x80 + n - 1);
            out += literal.substr(k, n);
        }
        literal.clear();
    };
    while (i < row.size()) {
        // Runs stop at 18 because the length has to fit in the low four bits of the control byte:
        // 18 - 3 = 15.
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 18) ++run;
        const uint8_t c = static_cast<uint8_t>(row[i]);
        // Zeros, blanks and EBCDIC blanks (0x40) need one byte for 2 to 17 repeats: five blanks
        // give E3. A run of 18 takes the two-byte form below, so 20 blanks become CF 20 E0.
        if ((c == 0 || c == ' ' || c == 0x40) && run >= 2 && run <= 17) {
            flush();
            out += static_cast<char>((c == 0 ? 0xF0 : c == ' ' ? 0xE0 : 0xD0) + run - 2);
        } else if (run >= 3) {
            flush();
            out += static_cast<char>(0xC0 + run - 3);
            out += static_cast<char>(c);
        } else {
            // One or two equal bytes gain nothing as a run and join the pending literals.
            literal.append(row, i, run);
        }
        i += run;
    }
    flush();
    return out;
}

// Works in groups of up to 16 items, each group led by a 16-bit control word stored high byte
// first. A set bit marks a run of 3 to 18 equal bytes, a clear bit a single literal byte, starting
// from the top bit. "AAAAAB" becomes 80 00 02 41 42.
inline std::string sas7_rdc_compress(const std::string &row) {
    std::string out;
    size_t i = 0;
    while (i < row.size()) {
        // Kept as an index because `out` may reallocate while the group grows; the two bytes are
        // filled in once all its bits are known.
        const size_t control_at = out.size();
        out += std::string(2, '\0');
        uint16_t control = 0;
        for (int bit = 15; bit >= 0 && i < row.size(); --bit) {
            size_t run = 1;
            while (i + run < row.size() && row[i + run] == row[i] && run < 18) ++run;
            if (run >= 3) {
                control = static_cast<uint16_t>(control | (1u << bit));
                out += static_cast<char>(run - 3);
                out += row[i];
                i += run;
            } else {
                out += row[i++];
            }
        }
        out[control_at] = static_cast<char>(control >> 8);
        out[control_at + 1] = static_cast<char>(control & 0xFF);
    }
    return out;
}

inline std::string Sas7Builder::build() const {
    using namespace sas7_builder_detail;
    Layout l;
    const PlatformBytes pb = kPlatforms[platform];
    l.family = kFamilies[platform];
    uint8_t b32 = pb.b32, b37 = pb.b37;
    // For platform 0 the word size and byte order come from the two unlisted_ settings and replace
    // the table's values.
    if (platform == 0) {
        b32 = unlisted_width == 8 ? 0x33 : 0x22;
        b37 = unlisted_big_endian ? 0 : 1;
    }
    l.w = b32 == 0x33 ? 8 : 4;
    l.a2 = b32 == 0x33 ? 4 : 0;
    l.a1 = pb.b35 == '3' ? 4 : 0;
    l.big = b37 == 0;
    l.ibm = platform == 6;
    l.ebcdic = platform == 6;
    const size_t L = l.L(), w = l.w;
    const size_t ptr_size = L ? 24 : 12, ptr_start = L ? 40 : 24;

    // The row layout: columns in order, numbers and strings at their widths.
    uint32_t row_length = 0;
    std::vector<uint32_t> offsets;
    for (const Column &c : columns) {
        offsets.push_back(row_length);
        row_length += c.width;
    }
    // Without columns a row still takes one byte, because the row length is a divisor when the
    // data pages are laid out.
    if (row_length == 0) row_length = 1;
    std::vector<std::string> row_bytes;
    for (const auto &values : rows) {
        std::string r(row_length, '\0');
        for (size_t k = 0; k < columns.size() && k < values.size(); ++k) {
            const Column &c = columns[k];
            if (c.numeric) {
                put_number(l, r, offsets[k], c.width, values[k]);
            } else {
                // Anything but a text in a text column is written as blanks.
                std::string s = std::holds_alternative<std::string>(values[k]) ? std::get<std::string>(values[k]) : "";
                // Padded or cut before the conversion, so the padding also becomes EBCDIC on MVS.
                s.resize(c.width, ' ');
                std::memcpy(&r[offsets[k]], text_of(l, s).data(), c.width);
            }
        }
        row_bytes.push_back(r);
    }
    const uint32_t deleted_count =
        static_cast<uint32_t>(std::count(deleted.begin(), deleted.end(), true));
    const bool bit0 = row_flag_bit0 || (deleted_count > 0 && compression == 0);

    // The text block: 12 bytes, the compression name, then names, formats and labels.
    std::string text(20, '\0');
    const std::string method = !compression_name.empty() ? compression_name
                               : compression == 1     ? "SASYZCRL"
                               : compression == 2     ? "SASYZCR2"
                                                      : "";
    if (!method.empty()) std::memcpy(&text[12], method.data(), std::min<size_t>(8, method.size()));
    // Appends a text and returns its offset within the block. Zero padding keeps each start a
    // multiple of 4: a 3-letter name placed at 20 puts the next text at 24. Offsets are 16-bit, so
    // the whole block must stay below 64 KB.
    auto add_text = [&](const std::string &s) {
        const size_t at = text.size();
        text += text_of(l, s);
        while (text.size() % 4 != 0) text += '\0';
        return static_cast<uint16_t>(at);
    };
    // Offsets into the text block. The first text is at 20, which leaves 0 free to mean that there
    // is no format or label.
    struct Refs {
        uint16_t name, format, label;
    };
    std::vector<Refs> refs;
    for (const Column &c : columns)
        refs.push_back({add_text(c.name), c.format.empty() ? uint16_t{0} : add_text(c.format),
                        c.label.empty() ? uint16_t{0} : add_text(c.label)});
    const uint16_t label_at = dataset_label.empty() ? 0 : add_text(dataset_label);

    // The order matters at the front: the row size subheader must stay first, because its page
    // fields are patched at the end from the place the first one gets.
    std::vector<Sub> subs;
    // Row size.
    {
        Sub s;
        s.bytes.assign(L ? 808 : 480, '\0');
        l.signature(s.bytes, 0, 0xF7F7F7F7);
        l.wide(s.bytes, L ? 32 : 16, bit0 ? 1 : 0);
        l.wide(s.bytes, L ? 40 : 20, row_length);
        // Counts every row, the deleted ones included; the next field says how many of them are
        // deleted.
        l.wide(s.bytes, L ? 48 : 24, static_cast<uint32_t>(rows.size()));
        l.wide(s.bytes, L ? 56 : 28, deleted_count);
        l.wide(s.bytes, L ? 64 : 32, compression != 0 ? 1 : 0);
        l.wide(s.bytes, L ? 104 : 52, page_size);
        l.wide(s.bytes, L ? 120 : 60, mix_rows);
        l.put16(s.bytes, L ? 680 : 352, label_at);
        l.put16(s.bytes, L ? 682 : 354, static_cast<uint32_t>(dataset_label.size()));
        s.bytes[L ? 795 : 467] = 1;
        subs.push_back(s);
    }
    // Column size.
    {
        Sub s;
        s.bytes.assign(3 * w, '\0');
        l.signature(s.bytes, 0, 0xF6F6F6F6);
        l.wide(s.bytes, w, static_cast<uint32_t>(columns.size()));
        subs.push_back(s);
    }
    // Column text.
    {
        Sub s;
        // Reserves the signature's bytes ahead of the text. The size written at w below lands in
        // the block's first 12 bytes, which were left empty for it, so text offsets count from
        // just after the signature.
        s.bytes.assign(w, '\0');
        s.bytes += text;
        l.signature(s.bytes, 0, 0xFFFFFFFD);
        l.put16(s.bytes, w, static_cast<uint32_t>(text.size()));
        s.type = 1;
        subs.push_back(s);
    }
    // Entries begin after the signature and an 8-byte field that starts with the length. That
    // length is 8 plus the entries, so three columns give 32 in the names subheader.
    const size_t first = L ? 16 : 12;
    // Column names and attributes.
    {
        Sub names, attrs;
        names.bytes.assign(first + 8 * columns.size() + 12, '\0');
        l.signature(names.bytes, 0, 0xFFFFFFFF);
        l.put16(names.bytes, w, static_cast<uint32_t>(8 + 8 * columns.size()));
        attrs.bytes.assign(first + (w + 8) * columns.size() + 12, '\0');
        l.signature(attrs.bytes, 0, 0xFFFFFFFC);
        l.put16(attrs.bytes, w, static_cast<uint32_t>(8 + (w + 8) * columns.size()));
        for (size_t k = 0; k < columns.size(); ++k) {
            const size_t n = first + 8 * k;
            l.put16(names.bytes, n, 0);
            l.put16(names.bytes, n + 2, static_cast<uint32_t>(refs[k].name - 0));
            l.put16(names.bytes, n + 4, static_cast<uint32_t>(columns[k].name.size()));
            const size_t a = first + (w + 8) * k;
            l.wide(attrs.bytes, a, offsets[k]);
            l.put32(attrs.bytes, a + w, columns[k].width);
            attrs.bytes[a + w + 6] = columns[k].numeric ? 1 : 2;
        }
        names.type = attrs.type = 1;
        subs.push_back(names);
        subs.push_back(attrs);
    }
    // Format and label, one per column.
    for (size_t k = 0; k < columns.size(); ++k) {
        Sub s;
        s.bytes.assign(L ? 64 : 52, '\0');
        l.signature(s.bytes, 0, 0xFFFFFBFE);
        l.put16(s.bytes, L ? 24 : 12, columns[k].format_width);
        l.put16(s.bytes, L ? 26 : 14, columns[k].format_decimals);
        // f and lab each start a group of three 16-bit values, of which the second is the text
        // offset and the third its length; all stay zero when the text is empty.
        const size_t f = L ? 46 : 34, lab = L ? 52 : 40;
        if (!columns[k].format.empty()) {
            l.put16(s.bytes, f + 2, refs[k].format);
            l.put16(s.bytes, f + 4, static_cast<uint32_t>(columns[k].format.size()));
        }
        if (!columns[k].label.empty()) {
            l.put16(s.bytes, lab + 2, refs[k].label);
            l.put16(s.bytes, lab + 4, static_cast<uint32_t>(columns[k].label.size()));
        }
        subs.push_back(s);
    }

    std::vector<std::string> pages;
    auto new_page = [&](uint16_t type) {
        std::string p(page_size, '\0');
        l.put16(p, L ? 32 : 16, type);
        return p;
    };
    // Places subheaders (and, compressed, row subheaders) on pages from the end backwards.
    struct Placed {
        std::string page;
        size_t pointers = 0, low = 0;
    };
    // Returns false and leaves the page untouched when the subheader does not fit, so the caller
    // can retry on a new page. The 8 spare bytes in the check cover the rounding down of `low`,
    // which can cost up to 7.
    auto place = [&](Placed &pg, const Sub &s) {
        const size_t need = s.bytes.size();
        const size_t ptr_end = ptr_start + (pg.pointers + 1) * ptr_size;
        if (pg.low < need || pg.low - need < ptr_end + 8) return false;
        pg.low -= need;
        // Starts every subheader on a multiple of 8. The first on a 4096-byte page goes to 3616
        // when it has 480 bytes and to 3288 when it has 808.
        pg.low -= pg.low % 8;
        std::memcpy(&pg.page[pg.low], s.bytes.data(), need);
        const size_t p = ptr_start + pg.pointers * ptr_size;
        l.wide(pg.page, p, static_cast<uint32_t>(pg.low));
        l.wide(pg.page, p + w, static_cast<uint32_t>(need));
        pg.page[p + 2 * w] = static_cast<char>(s.compression);
        pg.page[p + 2 * w + 1] = static_cast<char>(s.type);
        ++pg.pointers;
        return true;
    };
    // Stores the block count (pointers plus rows kept outside subheaders) and the pointer count,
    // then copies the page into `pages`. Later changes to pg do not reach the file.
    auto finish = [&](Placed &pg, uint32_t extra_blocks) {
        l.put16(pg.page, L ? 34 : 18, static_cast<uint32_t>(pg.pointers + extra_blocks));
        l.put16(pg.page, L ? 36 : 20, static_cast<uint32_t>(pg.pointers));
        pages.push_back(pg.page);
    };

    Placed meta{new_page(compression == 0 && mix_rows > 0 ? 0x200 : 0), 0, page_size};
    for (const Sub &s : subs)
        if (!place(meta, s)) throw std::runtime_error("subheaders do not fit page 1");

    uint32_t first_data_page = 0, first_pointer = 0;
    if (compression != 0) {
        // Rows as subheaders, from page 2 on.
        finish(meta, 0);
        Placed pg{new_page(0), 0, page_size};
        first_data_page = 2;
        first_pointer = 1;
        for (size_t r = 0; r < row_bytes.size(); ++r) {
            Sub s;
            const bool del = r < deleted.size() && deleted[r];
            const std::string packed = compression == 1 ? sas7_rle_compress(row_bytes[r]) : sas7_rdc_compress(row_bytes[r]);
            // A packed row is used when it is strictly shorter. Deleted rows get 5 either way, so
            // their length is what tells a packed one from a raw one.
            if (packed.size() < row_bytes[r].size()) {
                s.bytes = packed;
                s.compression = del ? 5 : 4;
            } else {
                s.bytes = row_bytes[r];
                s.compression = del ? 5 : 0;
            }
            s.type = 1;
            // The page is full: close it and start the next with the same row. A row that does not
            // fit an empty page can never be placed.
            if (!place(pg, s)) {
                finish(pg, 0);
                pg = Placed{new_page(0), 0, page_size};
                if (!place(pg, s)) throw std::runtime_error("row does not fit a page");
            }
        }
        finish(pg, 0);
    } else {
        size_t r = 0;
        // A mix page 1 holds the first rows after its pointer array.
        const uint32_t on_mix = std::min<uint32_t>(mix_rows, static_cast<uint32_t>(row_bytes.size()));
        if (on_mix > 0) {
            size_t end = ptr_start + meta.pointers * ptr_size;
            // On 32-bit layouts the array ends on a multiple of 4, so adding the remainder reaches
            // the next multiple of 8: seven pointers end at 24 + 84 = 108 and the rows start at
            // 112.
            size_t data = bit0 ? end + 1 - 1 : (end % 8 ? end + end % 8 : end);
            // Sized from mix_rows, the number stored in the row size subheader, and not from the
            // rows actually present.
            const size_t bitmap_bytes = (mix_rows + 7) / 8;
            if (data + on_mix * row_length + bitmap_bytes > meta.low) throw std::runtime_error("mix rows do not fit");
            for (; r < on_mix; ++r) std::memcpy(&meta.page[data + r * row_length], row_bytes[r].data(), row_length);
            if (deleted_count > 0) {
                // The bitmap ends right where the lowest subheader begins. The top bit of its
                // first byte is row 0, so row 9 is 0x40 in the second byte.
                const size_t at = meta.low - bitmap_bytes;
                for (uint32_t k = 0; k < on_mix; ++k)
                    if (k < deleted.size() && deleted[k]) meta.page[at + k / 8] |= static_cast<char>(0x80 >> (k % 8));
            }
            first_data_page = 1;
        }
        finish(meta, on_mix);
        // Data pages: rows after the page header, the deletion bitmap at its computed start.
        const int64_t d = page_size, rl = row_length, t = d - rl;
        // Eight rows and their bitmap byte take 8 * rl + 1 bytes. With 4096-byte pages and 16-byte
        // rows, t = 4080, q = 31 and m = 81, which is above 16, so the bitmap starts at 4096 - 31
        // - 1 = 4064.
        const int64_t q = t / (8 * rl + 1), m = t - q * (8 * rl + 1);
        const size_t s = static_cast<size_t>(m == 0 || m > rl ? d - q - 1 : t);
        const size_t data = ptr_start % 8 ? ptr_start + ptr_start % 8 : ptr_start;
        size_t per_page = (page_size - data) / row_length;
        // With deletions both the space before the bitmap and its number of bits limit the page.
        // In the 32-bit layout the example gives min(252, 256) = 252 rows, against 254 without a
        // bitmap.
        if (deleted_count > 0) per_page = std::min<size_t>((s - data) / row_length, (page_size - s) * 8);
        // With zero rows per page the loop below would never advance.
        if (per_page == 0) throw std::runtime_error("no room for rows");
        while (r < row_bytes.size()) {
            std::string p = new_page(0x100);
            const size_t n = std::min(per_page, row_bytes.size() - r);
            for (size_t k = 0; k < n; ++k) {
                std::memcpy(&p[data + k * row_length], row_bytes[r + k].data(), row_length);
                if (r + k < deleted.size() && deleted[r + k]) p[s + k / 8] |= static_cast<char>(0x80 >> (k % 8));
            }
            l.put16(p, L ? 34 : 18, static_cast<uint32_t>(n));
            l.put16(p, L ? 36 : 20, 0);
            // Page numbers start at 1 and this page is not in the list yet, hence the + 1. A mix
            // page that holds rows has already claimed the field.
            if (first_data_page == 0) first_data_page = static_cast<uint32_t>(pages.size() + 1);
            pages.push_back(p);
            r += n;
        }
    }
    if (first_page_zero) first_data_page = first_pointer = 0;
    // The row size subheader is the first on page 1: patch its page fields there.
    {
        std::string &p1 = pages.front();
        // Repeats the arithmetic of place() for the first subheader. The patch has to wait until
        // here because the first data page is not known when page 1 is filled.
        const size_t at = (page_size - subs.front().bytes.size()) / 8 * 8;  // placed first
        l.wide(p1, at + (L ? 544 : 280), first_data_page);
        l.put16(p1, at + (L ? 552 : 284), first_pointer);
    }

    // The header.
    std::string h(1024, '\0');
    const uint8_t magic[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                               0,    0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92,
                               0x08, 0x00, 0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};
    std::memcpy(h.data(), magic, 32);
    h[32] = static_cast<char>(b32);
    h[33] = 0x22;
    h[35] = static_cast<char>(pb.b35);
    h[36] = static_cast<char>(pb.b36);
    h[37] = static_cast<char>(b37);
    h[38] = 2;
    h[39] = static_cast<char>(pb.pair & 0xFF);
    h[40] = static_cast<char>(pb.pair >> 8);
    h[70] = 20;  // UTF-8
    // This marker stays ASCII on every platform, while the dataset name and file type below are
    // converted for MVS.
    std::memcpy(&h[84], "SAS FILE", 8);
    std::memcpy(&h[92], text_of(l, "TEST").data(), 4);
    std::memcpy(&h[156], text_of(l, file_type).data(), std::min<size_t>(8, file_type.size()));
    l.put32(h, 196 + l.a1, 1024);
    l.put32(h, 200 + l.a1, page_size);
    // This field is w bytes wide, which is why the fields after it are shifted by a2 as well as
    // a1.
    l.wide(h, 204 + l.a1,
           static_cast<uint32_t>(stated_page_count >= 0 ? stated_page_count : static_cast<int64_t>(pages.size())));
    std::memcpy(&h[216 + l.a1 + l.a2], "9.0401M6", 8);
    if (password) l.f64(h, 312 + l.a1 + l.a2, 1.0);

    std::string file = h;
    for (const std::string &p : pages) file += p;
    return file + trailing_bytes;
}

}  // namespace kr::test
