// Builds Excel BIFF2-BIFF8 record streams for tests, record by record, independently of the
// library's reader, and remembers where each record ends so that tests can cut the stream at
// every record boundary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kr::test {

struct BiffBuilder {
    int version = 8;  // 2, 3, 4, 5 or 8
    std::vector<uint8_t> bytes;
    std::vector<size_t> record_ends;

    explicit BiffBuilder(int v = 8) : version(v) {}

    size_t size() const { return bytes.size(); }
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
    BiffBuilder &dimensions(uint32_t rows, uint16_t columns);
    BiffBuilder &colinfo(uint16_t first, uint16_t last, uint16_t width);

    // Cells; xf is the XF index (BIFF2: the number-format index, kept in the attribute bytes).
    BiffBuilder &number(uint16_t row, uint16_t col, double value, uint16_t xf = 0);
    BiffBuilder &integer(uint16_t row, uint16_t col, uint16_t value, uint16_t xf = 0);  // BIFF2
    BiffBuilder &rk(uint16_t row, uint16_t col, uint32_t rk, uint16_t xf = 0);
    BiffBuilder &mulrk(uint16_t row, uint16_t first, const std::vector<std::pair<uint16_t, uint32_t>> &cells);
    BiffBuilder &mulblank(uint16_t row, uint16_t first, uint16_t count);
    BiffBuilder &blank(uint16_t row, uint16_t col, uint16_t xf = 0);
    // LABEL: bytes as given before BIFF8; BIFF8 Latin-1 of the UTF-8 text, or UTF-16 when wide.
    BiffBuilder &label(uint16_t row, uint16_t col, const std::string &text, uint16_t xf = 0, bool wide = false);
    BiffBuilder &boolerr(uint16_t row, uint16_t col, uint8_t value, bool error, uint16_t xf = 0);
    // FORMULA with a double result, or a special result (kind 0 text, 1 boolean, 2 error, 3 empty).
    BiffBuilder &formula(uint16_t row, uint16_t col, double value, uint16_t xf = 0);
    BiffBuilder &formula_special(uint16_t row, uint16_t col, uint8_t kind, uint8_t value, uint16_t xf = 0);
    BiffBuilder &string_result(const std::string &text);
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
    BiffBuilder body;  // cells and other worksheet records, without BOF and EOF
};
std::vector<uint8_t> build_workbook(int version, const BiffBuilder &globals, const std::vector<SheetSpec> &sheets,
                                    std::vector<size_t> *record_ends = nullptr);

// The stream wrapped into a compound file as the stream named `stream`.
std::vector<uint8_t> wrap_compound(const std::vector<uint8_t> &stream, const std::u16string &name = u"Workbook");

}  // namespace kr::test
