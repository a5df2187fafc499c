// Builds SAS 7-9 datasets in memory from a readable description, for the reader's tests and the
// fuzz seeds: any of the ten platforms (or the header of other writers), either byte order, the
// 32-bit and 64-bit layouts, IBM doubles and EBCDIC texts on MVS, rows plain, RLE or RDC
// compressed, on data pages or on a mix page, with deleted rows.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kr::test {

// A cell: a number, a text, or a missing code (1 ".", 2-27 .A-.Z, 29 "._").
struct Sas7Missing {
    int code;
};
using Sas7Value = std::variant<double, std::string, Sas7Missing>;

struct Sas7Builder {
    // 1-10: the platforms of the table (1 WINDOWS_32, 3 big-endian 64-bit, 6 MVS_32, 7 Linux 64,
    // 9 WINDOWS_64); 0: the header R haven and ReadStat write (64-bit little-endian unless w = 4).
    int platform = 7;
    int unlisted_width = 8;  // platform 0: 4 or 8
    bool unlisted_big_endian = false;
    int compression = 0;  // 0 none, 1 RLE, 2 RDC
    uint32_t page_size = 4096;
    uint32_t mix_rows = 0;       // uncompressed: rows on a mix page 1 (with the subheaders)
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
    Sas7Builder &row(std::vector<Sas7Value> values) {
        rows.push_back(std::move(values));
        return *this;
    }

    std::string build() const;
};

// Compressors of the two methods (the reader's tests decode their output).
std::string sas7_rle_compress(const std::string &row);
std::string sas7_rdc_compress(const std::string &row);

}  // namespace kr::test
