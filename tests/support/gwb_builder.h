// GenStat books made byte by byte for the reader's tests, in either byte order: sheets of columns,
// each column a list of records (data records made by the helpers below, or any tag), with the
// offsets of the sheet and column tables filled in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kr::test {

struct GwbColumn {
    uint8_t type = 4;
    std::string name;
    uint8_t format_kind = 1;
    uint8_t width = 8;
    uint8_t subtype = 1;
    uint8_t base = 0;
    std::vector<std::pair<uint16_t, std::string>> records;  // between record 64 and record 65
};

struct GwbSheet {
    std::string name;
    uint32_t rows = 0;
    uint8_t kind = 1;
    std::string pattern;  // 8 bytes; empty: the writer's -1e307 in the book's order
    std::vector<GwbColumn> columns;
};

class GwbBuilder {
  public:
    explicit GwbBuilder(bool big_endian = false) : big_(big_endian) {}

    bool big_endian() const { return big_; }

    // ---- Values in the book's order ----
    std::string u16(uint16_t v) const { return ordered(&v, 2); }
    std::string u32(uint32_t v) const { return ordered(&v, 4); }
    std::string f64(double v) const { return ordered(&v, 8); }
    static std::string u8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
    static std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
    static std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }
    std::string missing() const { return f64(-1e307); }

    std::string record(uint16_t tag, const std::string &body) const {
        return u16(tag) + u32(static_cast<uint32_t>(body.size())) + body;
    }

    // ---- Data records (bodies) ----
    // Record 81; a value given as the missing pattern's bytes goes through `raw`.
    std::string numbers(const std::vector<double> &values) const {
        std::string b = u32(static_cast<uint32_t>(values.size()));
        for (double v : values) b += f64(v);
        return b;
    }
    // Records 82 (wide = false) and 83; an empty text is a missing value.
    std::string texts(const std::vector<std::string> &values, uint32_t max_width, bool wide = false) const {
        std::string b = u32(static_cast<uint32_t>(values.size())) + (wide ? u32(max_width) : u8(static_cast<uint8_t>(max_width)));
        for (const std::string &v : values) b += (wide ? u32(static_cast<uint32_t>(v.size())) : u8(static_cast<uint8_t>(v.size()))) + v;
        return b;
    }
    // Record 96 with the codes packed for `levels`.
    std::string codes(uint32_t levels, const std::vector<uint32_t> &codes) const {
        std::string packed;
        const size_t n = codes.size();
        if (levels < 4) {
            packed.assign((n + 3) / 4, '\0');
            for (size_t r = 0; r < n; ++r) packed[r / 4] = static_cast<char>(packed[r / 4] | (codes[r] << (2 * (r % 4))));
        } else if (levels < 16) {
            packed.assign((n + 1) / 2, '\0');
            for (size_t r = 0; r < n; ++r) packed[r / 2] = static_cast<char>(packed[r / 2] | (codes[r] << (4 * (r % 2))));
        } else {
            for (uint32_t c : codes) packed += levels < 256 ? u8(static_cast<uint8_t>(c)) : levels < 65536 ? le16(static_cast<uint16_t>(c)) : le32(c);
        }
        return u32(static_cast<uint32_t>(n)) + u32(levels) + u8(2) + packed;
    }
    std::string levels(const std::vector<double> &values) const {
        std::string b = u32(static_cast<uint32_t>(values.size())) + u8(1);
        for (double v : values) b += f64(v);
        return b;
    }
    std::string labels(const std::vector<std::string> &texts) const {
        size_t longest = 0;
        for (const std::string &t : texts) longest = std::max(longest, t.size());
        std::string b = u32(static_cast<uint32_t>(texts.size())) + u8(static_cast<uint8_t>(longest));
        for (const std::string &t : texts) b += u8(static_cast<uint8_t>(t.size())) + t;
        return b;
    }
    static std::string label(const std::string &text) { return u8(static_cast<uint8_t>(text.size())) + text; }

    // ---- Whole books ----
    // The header, records 1 and 3 (with an unknown record between them when `unknown` is set),
    // every sheet (16, 18, 19, then its columns), record 24 for a book label and record 2. The
    // length in record 1 is patched last.
    std::string book(const std::vector<GwbSheet> &sheets, const std::string &book_label = "",
                     bool unknown = true) const {
        std::string out(reinterpret_cast<const char *>(kSignature), 8);
        out += (big_ ? std::string("\0\1", 2) : std::string("\1\0", 2)) + u16(1);
        out += record(1, u32(1) + u32(0));
        if (unknown) out += record(4000, "skip me");
        const size_t table_at = out.size() + 6;
        out += record(3, std::string(4 * sheets.size(), '\0'));
        for (size_t s = 0; s < sheets.size(); ++s) {
            const GwbSheet &sh = sheets[s];
            patch(out, table_at + 4 * s, static_cast<uint32_t>(out.size()));
            const std::string pattern = sh.pattern.empty() ? missing() : sh.pattern;
            out += record(16, u8(sh.kind) + u32(static_cast<uint32_t>(sh.columns.size())) + u32(sh.rows) + pattern +
                                  std::string("\0\0\1\0", 4) + u8(static_cast<uint8_t>(sh.name.size())) + sh.name);
            const size_t columns_at = out.size() + 6;
            out += record(18, std::string(4 * sh.columns.size(), '\0'));
            out += record(19, u8(static_cast<uint8_t>(sh.name.size())) + sh.name + u8(0));
            for (size_t c = 0; c < sh.columns.size(); ++c) {
                const GwbColumn &col = sh.columns[c];
                patch(out, columns_at + 4 * c, static_cast<uint32_t>(out.size()));
                out += record(64, u8(col.type) + u32(sh.rows) + u8(static_cast<uint8_t>(col.name.size())) + col.name +
                                      u8(col.format_kind) + u8(col.width) + u8(0) + u8(col.subtype) + u8(col.base) +
                                      u8(0) + u8(0));
                if (unknown) out += record(4001, "");
                for (const auto &[tag, body] : col.records) out += record(tag, body);
                out += record(65, "");
            }
        }
        if (!book_label.empty()) out += record(24, u32(1) + u32(static_cast<uint32_t>(book_label.size())) + book_label);
        out += record(2, "");
        patch(out, 12 + 6 + 4, static_cast<uint32_t>(out.size()));
        return out;
    }

    // Writes v at `at` in the book's order.
    void patch(std::string &out, size_t at, uint32_t v) const { out.replace(at, 4, u32(v)); }

    static constexpr unsigned char kSignature[8] = {0x47, 0x57, 0x42, 0x01, 0x44, 0x42, 0x42, 0x00};

  private:
    std::string ordered(const void *p, size_t n) const {
        std::string s(static_cast<const char *>(p), n);
        if (big_) std::string(s.rbegin(), s.rend()).swap(s);
        return s;
    }
    bool big_;
};

}  // namespace kr::test
