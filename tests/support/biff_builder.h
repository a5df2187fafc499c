// Builds Excel BIFF2-BIFF8 record streams for tests, record by record, independently of the
// library's reader, and remembers where each record ends so that tests can cut the stream at
// every record boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kr::test {

// Appending methods go through record(), which keeps bytes and record_ends in step, and they
// return the builder so that calls can be chained. boundsheet() returns an offset instead. The
// version is fixed before the first record, since it selects the layout of each one and nothing
// converts records already written.
struct BiffBuilder {
    int version = 8;  // 2, 3, 4, 5 or 8
    std::vector<uint8_t> bytes;
    // Offsets into bytes just past each record, in ascending order. A string table split into
    // CONTINUE records adds one offset for each of them.
    std::vector<size_t> record_ends;

    explicit BiffBuilder(int v = 8) : version(v) {}

    size_t size() const { return bytes.size(); }
    // Appends a record with any type and body, also one that the other methods would not produce.
    BiffBuilder &record(uint16_t type, const std::vector<uint8_t> &body);
    void patch_u32(size_t at, uint32_t value);

    // BOF of the version's form; substream 0x0005 globals, 0x0010 worksheet, 0x0020 chart.
    BiffBuilder &bof(uint16_t substream = 0x0010);
    BiffBuilder &eof();
    BiffBuilder &codepage(uint16_t page);
    BiffBuilder &date1904();
    BiffBuilder &filepass();
    // FORMAT: BIFF2/3 by position, BIFF4 on with its index; BIFF8 text 8-bit when Latin-1 fits.
    BiffBuilder &format(uint16_t index, const std::string &text);
    // XF naming a number-format index (BIFF3 on).
    BiffBuilder &xf(uint16_t format_index);
    // BOUNDSHEET of a worksheet; the position of its BOF is patched later at the returned offset.
    size_t boundsheet(const std::string &name, uint8_t type = 0);
    // rows and columns are counts: the ranges are written as starting at 0 and ending before them.
    BiffBuilder &dimensions(uint32_t rows, uint16_t columns);
    BiffBuilder &colinfo(uint16_t first, uint16_t last, uint16_t width);

    // Cells; xf is the XF index (BIFF2: the number-format index, kept in the attribute bytes).
    BiffBuilder &number(uint16_t row, uint16_t col, double value, uint16_t xf = 0);
    BiffBuilder &integer(uint16_t row, uint16_t col, uint16_t value, uint16_t xf = 0);  // BIFF2
    // rk is the encoded value and not the number itself; rk_int() makes one from an integer.
    BiffBuilder &rk(uint16_t row, uint16_t col, uint32_t rk, uint16_t xf = 0);
    // Each pair is an XF index and an RK value, for consecutive columns from first on.
    BiffBuilder &mulrk(uint16_t row, uint16_t first, const std::vector<std::pair<uint16_t, uint32_t>> &cells);
    BiffBuilder &mulblank(uint16_t row, uint16_t first, uint16_t count);
    BiffBuilder &blank(uint16_t row, uint16_t col, uint16_t xf = 0);
    // LABEL: bytes as given before BIFF8; BIFF8 Latin-1 of the UTF-8 text, or UTF-16 when wide.
    BiffBuilder &label(uint16_t row, uint16_t col, const std::string &text, uint16_t xf = 0, bool wide = false);
    // value is 0 or 1 for a boolean and the error code when error is set.
    BiffBuilder &boolerr(uint16_t row, uint16_t col, uint8_t value, bool error, uint16_t xf = 0);
    // FORMULA with a double result, or a special result (kind 0 text, 1 boolean, 2 error, 3 empty).
    BiffBuilder &formula(uint16_t row, uint16_t col, double value, uint16_t xf = 0);
    BiffBuilder &formula_special(uint16_t row, uint16_t col, uint8_t kind, uint8_t value, uint16_t xf = 0);
    // The text of a formula's result, to be added right after a formula_special() of kind 0.
    BiffBuilder &string_result(const std::string &text);
    // index counts from 0 in the order of the texts given to sst().
    BiffBuilder &labelsst(uint16_t row, uint16_t col, uint32_t index, uint16_t xf = 0);
    // SST of the texts, 16-bit when wide; split into CONTINUE records of at most piece bytes of
    // body (each continued piece of characters starts with its flags byte). unique: the count
    // written (default: the number of texts).
    BiffBuilder &sst(const std::vector<std::string> &texts, bool wide = false, size_t piece = 8224,
                     int64_t unique = -1);
    // A user NAME whose formula is a 3-D area (BIFF8: EXTERNSHEET entry sheet_entry).
    BiffBuilder &externsheet(const std::vector<uint16_t> &first_sheets);
    BiffBuilder &name_area3d(const std::string &name, uint16_t entry, uint16_t r0, uint16_t r1, uint16_t c0,
                             uint16_t c1);
};

// UTF-8 to UTF-16LE bytes and to Latin-1 bytes (characters above U+00FF become '?').
std::vector<uint8_t> utf16le(const std::string &utf8);
std::vector<uint8_t> latin1(const std::string &utf8);
// An RK value of an integer (bit 1 set).
inline uint32_t rk_int(int32_t v) { return (static_cast<uint32_t>(v) << 2) | 2u; }

// A BIFF8 (or BIFF5) workbook: globals with the given extra records, one BOUNDSHEET per sheet,
// then each sheet's records between its BOF and EOF. Sheets are (name, builder of the body).
struct SheetSpec {
    std::string name;
    // Must have been built with the version given to build_workbook(), which copies these bytes
    // unchanged.
    BiffBuilder body;  // cells and other worksheet records, without BOF and EOF
};
// record_ends, when not null, is replaced by the offsets of the whole stream's record ends.
std::vector<uint8_t> build_workbook(int version, const BiffBuilder &globals, const std::vector<SheetSpec> &sheets,
                                    std::vector<size_t> *record_ends = nullptr);

// ---- Definitions (header-only, so that every test program can use the builder) ----


namespace biff_detail {

// Writes the low 16 bits in little-endian order and silently drops the rest, so callers must keep
// counts and lengths in range.
inline void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies the bits into an integer first, so the low half comes first in the output whatever the
// byte order of the host.
inline void put_f64(std::vector<uint8_t> &b, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put32(b, static_cast<uint32_t>(bits));
    put32(b, static_cast<uint32_t>(bits >> 32));
}

// Decodes UTF-8 without validating it; the tests are expected to pass well-formed text. For C3 9F
// the lead byte gives 3, and (3 << 6) | 0x1F is U+00DF.
inline std::u32string code_points(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        uint32_t cp;
        int n;
        if (c < 0x80) cp = c, n = 1;
        else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
        else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        // The bound on i + k keeps a sequence cut off at the end of the string from reading past
        // it.
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

// Decides between 8-bit and 16-bit storage of BIFF8 text; empty text fits.
inline bool fits_latin1(const std::string &s) {
    for (char32_t c : code_points(s))
        if (c > 0xFF) return false;
    return true;
}

// A BIFF8 text: count, flags byte and the characters (count_bytes 1 or 2).
inline void put_text8(std::vector<uint8_t> &b, const std::string &text, int count_bytes, bool wide) {
    const std::u32string cps = code_points(text);
    const std::vector<uint8_t> chars = wide ? utf16le(text) : latin1(text);
    // The count is in stored units and not in code points: a character above U+FFFF counts as two
    // when wide. latin1() gives one byte per code point, so there the number of bytes is the
    // count.
    const size_t count = wide ? chars.size() / 2 : chars.size();
    // A one-byte count limits the text to 255 units.
    if (count_bytes == 1) b.push_back(static_cast<uint8_t>(count));
    else put16(b, static_cast<uint32_t>(count));
    b.push_back(wide ? 1 : 0);
    b.insert(b.end(), chars.begin(), chars.end());
    (void)cps;
}

}  // namespace biff_detail
using namespace biff_detail;

inline std::vector<uint8_t> utf16le(const std::string &utf8) {
    std::vector<uint8_t> out;
    for (char32_t c : code_points(utf8)) {
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. For U+1F600, v is 0xF600, which
            // gives D83D and DE00.
            const uint32_t v = c - 0x10000;
            put16(out, 0xD800 + (v >> 10));
            put16(out, 0xDC00 + (v & 0x3FF));
        } else {
            put16(out, c);
        }
    }
    return out;
}

inline std::vector<uint8_t> latin1(const std::string &utf8) {
    std::vector<uint8_t> out;
    for (char32_t c : code_points(utf8)) out.push_back(c <= 0xFF ? static_cast<uint8_t>(c) : '?');
    return out;
}

// Writes the type, the length of the body and the body, then notes the end. The length has 16
// bits, so a body must stay below 65536 bytes; longer content has to be split by the caller, as
// sst() does.
inline BiffBuilder &BiffBuilder::record(uint16_t type, const std::vector<uint8_t> &body) {
    put16(bytes, type);
    put16(bytes, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    record_ends.push_back(bytes.size());
    return *this;
}

// Overwrites four bytes in little-endian order. They must already exist, and since the size does
// not change, record_ends stays valid.
inline void BiffBuilder::patch_u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// BIFF3 and BIFF4 are told apart by the record type, while BIFF5 and BIFF8 share 0x0809 and differ
// in the first field of the body, 0x0500 or 0x0600.
inline BiffBuilder &BiffBuilder::bof(uint16_t substream) {
    std::vector<uint8_t> b;
    switch (version) {
        case 2: put16(b, 2); put16(b, substream); return record(0x0009, b);
        case 3: put16(b, 0); put16(b, substream); put16(b, 0); return record(0x0209, b);
        case 4: put16(b, 0); put16(b, substream); put16(b, 0); return record(0x0409, b);
        case 5: put16(b, 0x0500); put16(b, substream); put16(b, 0x0DBB); put16(b, 0x07CC); return record(0x0809, b);
        // Also taken for a version outside the listed ones.
        default:
            put16(b, 0x0600);
            put16(b, substream);
            put16(b, 0x0DBB);
            put16(b, 0x07CC);
            put32(b, 0);
            put32(b, 0x0006);
            return record(0x0809, b);
    }
}

inline BiffBuilder &BiffBuilder::eof() { return record(0x000A, {}); }

inline BiffBuilder &BiffBuilder::codepage(uint16_t page) {
    std::vector<uint8_t> b;
    put16(b, page);
    return record(0x0042, b);
}

inline BiffBuilder &BiffBuilder::date1904() {
    std::vector<uint8_t> b;
    put16(b, 1);
    return record(0x0022, b);
}

// Announces encryption without applying it: records added afterwards are still written in plain
// form.
inline BiffBuilder &BiffBuilder::filepass() { return record(0x002F, {0, 0, 0, 0}); }

inline BiffBuilder &BiffBuilder::format(uint16_t index, const std::string &text) {
    std::vector<uint8_t> b;
    // These versions store no index, so the argument is unused and a format's number is its place
    // among the FORMAT records. Add them in order. The length byte allows 255 bytes of text.
    if (version <= 3) {
        b.push_back(static_cast<uint8_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        return record(0x001E, b);
    }
    put16(b, index);
    if (version < 8) {
        b.push_back(static_cast<uint8_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    } else {
        put_text8(b, text, 2, !fits_latin1(text));
    }
    return record(0x041E, b);
}

inline BiffBuilder &BiffBuilder::xf(uint16_t format_index) {
    std::vector<uint8_t> b;
    // The format index has a single byte here, so it must be below 256.
    if (version == 3 || version == 4) {
        b = {0, static_cast<uint8_t>(format_index), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return record(version == 3 ? 0x0243 : 0x0443, b);
    }
    put16(b, 0);
    put16(b, format_index);
    // Pads the body to its fixed size with zeros: 20 bytes for BIFF8 and 16 before it. The format
    // index sits at offset 2 in both.
    b.resize(version >= 8 ? 20 : 16, 0);
    return record(0x00E0, b);
}

inline size_t BiffBuilder::boundsheet(const std::string &name, uint8_t type) {
    std::vector<uint8_t> b;
    // Placeholder for the stream position of the sheet's BOF, which is not known until the sheets
    // before it are written.
    put32(b, 0);
    b.push_back(0);
    b.push_back(type);
    if (version >= 8) put_text8(b, name, 1, !fits_latin1(name));
    else {
        b.push_back(static_cast<uint8_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
    }
    // Must be taken before record() appends. The 4 skips the type and length: with 20 bytes
    // already in the stream, the header takes 20 to 23 and the position field starts at 24.
    const size_t at = bytes.size() + 4;
    record(0x0085, b);
    return at;
}

inline BiffBuilder &BiffBuilder::dimensions(uint32_t rows, uint16_t columns) {
    std::vector<uint8_t> b;
    if (version >= 8) {
        put32(b, 0);
        put32(b, rows);
        put16(b, 0);
        put16(b, columns);
        put16(b, 0);
    } else {
        put16(b, 0);
        // Row numbers have 16 bits before BIFF8, so rows must not exceed 65535.
        put16(b, rows);
        put16(b, 0);
        put16(b, columns);
        if (version >= 3) put16(b, 0);
    }
    return record(version == 2 ? 0x0000 : 0x0200, b);
}

inline BiffBuilder &BiffBuilder::colinfo(uint16_t first, uint16_t last, uint16_t width) {
    std::vector<uint8_t> b;
    put16(b, first);
    put16(b, last);
    put16(b, width);
    put16(b, 15);
    put16(b, 0);
    put16(b, 0);
    return record(0x007D, b);
}

namespace biff_detail {
// The start shared by the single-cell records: 7 bytes in BIFF2, with three attribute bytes, and 6
// bytes later, with a 16-bit XF index.
inline std::vector<uint8_t> cell_head(int version, uint16_t row, uint16_t col, uint16_t xf) {
    std::vector<uint8_t> b;
    put16(b, row);
    put16(b, col);
    if (version == 2) {
        b.push_back(0);
        // Six bits hold the format index, so 0 to 63 can be written and 64 would come out as 0.
        b.push_back(static_cast<uint8_t>(xf & 0x3F));
        b.push_back(0);
    } else {
        put16(b, xf);
    }
    return b;
}
// Record types that gained a high byte after BIFF2: 0x03 stays 0x0003 for version 2 and becomes
// 0x0203 for the others.
inline uint16_t t2(int version, uint16_t type) { return version == 2 ? type : static_cast<uint16_t>(0x0200 | type); }
}  // namespace biff_detail
using namespace biff_detail;

inline BiffBuilder &BiffBuilder::number(uint16_t row, uint16_t col, double value, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    put_f64(b, value);
    return record(t2(version, 0x03), b);
}

inline BiffBuilder &BiffBuilder::integer(uint16_t row, uint16_t col, uint16_t value, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    put16(b, value);
    return record(0x0002, b);
}

inline BiffBuilder &BiffBuilder::rk(uint16_t row, uint16_t col, uint32_t v, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    put32(b, v);
    return record(0x027E, b);
}

// The row and the first column are stored once, and the last column follows the values, so a
// reader can work out the number of cells from either the columns or the record length.
inline BiffBuilder &BiffBuilder::mulrk(uint16_t row, uint16_t first, const std::vector<std::pair<uint16_t, uint32_t>> &cells) {
    std::vector<uint8_t> b;
    put16(b, row);
    put16(b, first);
    for (const auto &[xf, v] : cells) {
        put16(b, xf);
        put32(b, v);
    }
    // Three cells from column 2 end at column 4. At least one cell is needed, or the last column
    // would lie before the first.
    put16(b, static_cast<uint32_t>(first + cells.size() - 1));
    return record(0x00BD, b);
}

// Writes count cells that all have XF 0; as in mulrk(), count must be at least 1.
inline BiffBuilder &BiffBuilder::mulblank(uint16_t row, uint16_t first, uint16_t count) {
    std::vector<uint8_t> b;
    put16(b, row);
    put16(b, first);
    for (uint16_t i = 0; i < count; ++i) put16(b, 0);
    put16(b, static_cast<uint32_t>(first + count - 1));
    return record(0x00BE, b);
}

inline BiffBuilder &BiffBuilder::blank(uint16_t row, uint16_t col, uint16_t xf) {
    return record(t2(version, 0x01), cell_head(version, row, col, xf));
}

inline BiffBuilder &BiffBuilder::label(uint16_t row, uint16_t col, const std::string &text, uint16_t xf, bool wide) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    if (version == 2) {
        // BIFF2 has a one-byte length, so the text is limited to 255 bytes; the later versions use
        // two bytes.
        b.push_back(static_cast<uint8_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    } else if (version < 8) {
        put16(b, static_cast<uint32_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    } else {
        put_text8(b, text, 2, wide || !fits_latin1(text));
    }
    return record(t2(version, 0x04), b);
}

inline BiffBuilder &BiffBuilder::boolerr(uint16_t row, uint16_t col, uint8_t value, bool error, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    b.push_back(value);
    b.push_back(error ? 1 : 0);
    return record(t2(version, 0x05), b);
}

// The stored result and the formula are independent: the tokens are the constant 1 whatever value
// is, so a test sees whether the reader takes the stored result.
inline BiffBuilder &BiffBuilder::formula(uint16_t row, uint16_t col, double value, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    put_f64(b, value);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 3, 0, 0x1E, 1, 0});  // flags, chn, cce = 3: ptgInt 1
    // t2() does not fit here, because FORMULA has a type of its own in BIFF3 and BIFF4 and goes
    // back to 0x0006 from BIFF5 on.
    return record(version == 3 ? 0x0206 : version == 4 ? 0x0406 : 0x0006, b);
}

inline BiffBuilder &BiffBuilder::formula_special(uint16_t row, uint16_t col, uint8_t kind, uint8_t value, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    // These eight bytes take the place of the double. FF FF at the end are its top 16 bits, a
    // pattern no ordinary number has, and mark the result as special. A true boolean is 01 00 01
    // 00 00 00 FF FF.
    b.insert(b.end(), {kind, 0, value, 0, 0, 0, 0xFF, 0xFF});
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 3, 0, 0x1E, 1, 0});
    return record(version == 3 ? 0x0206 : version == 4 ? 0x0406 : 0x0006, b);
}

inline BiffBuilder &BiffBuilder::string_result(const std::string &text) {
    std::vector<uint8_t> b;
    if (version == 2) {
        b.push_back(static_cast<uint8_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    } else if (version < 8) {
        put16(b, static_cast<uint32_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    } else {
        put_text8(b, text, 2, !fits_latin1(text));
    }
    return record(t2(version, 0x07), b);
}

inline BiffBuilder &BiffBuilder::labelsst(uint16_t row, uint16_t col, uint32_t index, uint16_t xf) {
    std::vector<uint8_t> b = cell_head(version, row, col, xf);
    put32(b, index);
    return record(0x00FD, b);
}

// Collects the bodies first and writes them as records at the end, since a record's length must be
// known when it is written. bodies[0] becomes the SST record and the others its CONTINUE records.
// piece must leave room for a flags byte and one character, 3 bytes when wide, or the loop over
// the characters would not end.
inline BiffBuilder &BiffBuilder::sst(const std::vector<std::string> &texts, bool wide, size_t piece, int64_t unique) {
    std::vector<std::vector<uint8_t>> bodies(1);
    put32(bodies[0], static_cast<uint32_t>(texts.size()));
    // A count given by the caller is written as it is, so a test can make it disagree with the
    // texts that follow.
    put32(bodies[0], static_cast<uint32_t>(unique < 0 ? static_cast<int64_t>(texts.size()) : unique));
    for (const std::string &text : texts) {
        const std::vector<uint8_t> chars = wide ? utf16le(text) : latin1(text);
        const size_t width = wide ? 2 : 1;
        // The count and flags of a text stay together: if their 3 bytes do not fit, the text
        // starts in a new body. That body gets no extra flags byte, because it does not continue a
        // run of characters.
        if (bodies.back().size() + 3 > piece) bodies.emplace_back();
        put16(bodies.back(), static_cast<uint32_t>(chars.size() / width));
        bodies.back().push_back(wide ? 1 : 0);
        size_t at = 0;
        while (at < chars.size()) {
            size_t room = piece > bodies.back().size() ? piece - bodies.back().size() : 0;
            // Keeps a 16-bit unit from being split. With piece 20, the first wide text starts
            // after 8 + 3 = 11 bytes; the 9 left are cut to 8, which holds four units.
            room -= room % width;
            if (room == 0) {
                // The characters go on in a new body, which has to repeat the flags byte. This
                // happens only while characters remain, so a text that ends exactly at the limit
                // leaves no empty continuation.
                bodies.emplace_back();
                bodies.back().push_back(wide ? 1 : 0);
                continue;
            }
            const size_t n = std::min(room, chars.size() - at);
            bodies.back().insert(bodies.back().end(), chars.begin() + static_cast<ptrdiff_t>(at),
                                 chars.begin() + static_cast<ptrdiff_t>(at + n));
            at += n;
        }
    }
    record(0x00FC, bodies[0]);
    for (size_t i = 1; i < bodies.size(); ++i) record(0x003C, bodies[i]);
    return *this;
}

inline BiffBuilder &BiffBuilder::externsheet(const std::vector<uint16_t> &first_sheets) {
    std::vector<uint8_t> b;
    put16(b, static_cast<uint32_t>(first_sheets.size()));
    for (uint16_t s : first_sheets) {
        put16(b, 0);
        put16(b, s);
        // The same sheet is written as first and last, so an entry covers a single sheet.
        put16(b, s);
    }
    return record(0x0017, b);
}

// The name is copied byte for byte and should be plain 8-bit text of at most 255 bytes. Rows come
// before columns in the stored area.
inline BiffBuilder &BiffBuilder::name_area3d(const std::string &name, uint16_t entry, uint16_t r0, uint16_t r1, uint16_t c0,
                                      uint16_t c1) {
    std::vector<uint8_t> b;
    put16(b, 0);                                     // option flags
    b.push_back(0);                                  // shortcut
    b.push_back(static_cast<uint8_t>(name.size()));  // name length
    // One token byte and five 16-bit fields, 1 + 5 * 2; it must match what is written from the
    // 0x3B on.
    put16(b, 11);                                    // formula size
    put16(b, 0);
    put16(b, 0);
    b.insert(b.end(), {0, 0, 0, 0});
    b.push_back(0);  // flags of the name: 8-bit
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0x3B);
    put16(b, entry);
    put16(b, r0);
    put16(b, r1);
    put16(b, c0);
    put16(b, c1);
    return record(0x0018, b);
}

// Writes the globals first and then the sheets, filling in each BOUNDSHEET once the place of its
// sheet is known. version sets the form of the BOF and BOUNDSHEET records written here; globals
// and bodies are copied as built, without their own BOF or EOF.
inline std::vector<uint8_t> build_workbook(int version, const BiffBuilder &globals, const std::vector<SheetSpec> &sheets,
                                    std::vector<size_t> *record_ends) {
    BiffBuilder w(version);
    w.bof(0x0005);
    w.bytes.insert(w.bytes.end(), globals.bytes.begin(), globals.bytes.end());
    // Shifts the offsets by the size of the BOF, which front() gives; back() would change as the
    // loop appends. With a 20-byte BIFF8 BOF, a record ending at 10 ends at 30.
    for (size_t e : globals.record_ends) w.record_ends.push_back(e + w.record_ends.front());
    std::vector<size_t> positions;
    for (const SheetSpec &s : sheets) positions.push_back(w.boundsheet(s.name));
    w.eof();
    for (size_t i = 0; i < sheets.size(); ++i) {
        // Has to come before bof(), while the size of the stream is still the position where that
        // BOF starts.
        w.patch_u32(positions[i], static_cast<uint32_t>(w.size()));
        w.bof(0x0010);
        // Taken after the BOF, because the body's offsets count from its own first byte.
        const size_t base = w.size();
        w.bytes.insert(w.bytes.end(), sheets[i].body.bytes.begin(), sheets[i].body.bytes.end());
        for (size_t e : sheets[i].body.record_ends) w.record_ends.push_back(base + e);
        w.eof();
    }
    if (record_ends != nullptr) *record_ends = w.record_ends;
    return w.bytes;
}

}  // namespace kr::test
