// JMP data tables made at test time from a readable description: any magic and level, either byte
// order, narrow (levels 2-4) and wide (5-6) tables, level-7 files with their compatibility table,
// offset tables or none, every column type, level tables, custom properties, value labels,
// variable-length and compact string blocks, and gzip-compressed wide columns (zlib at test time).
//
//     JmpBuilder b(3);                       // level 3, magic 00 00 FF FF (big-endian)
//     b.table.rows = 2;
//     b.add({"x", 1, 8, 2, 8, {}, b.f64s({1.5, 2})});
//     std::string file = b.build();
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/packages/jmp_layout.h"

namespace kr::test {

struct JmpColumnSpec {
    std::string name;
    int8_t type = jmp::kColFloat;
    uint8_t width = 8;   // display width byte
    uint8_t format = 0;  // format byte
    uint32_t W = 8;      // cell width
    std::vector<std::pair<uint16_t, std::string>> props;  // column properties: id, data
    std::string data;    // the column's data (for gzip columns: the unpacked bytes)
    bool gzip = false;   // wide tables: store the data as a gzip block (types 9 and 10)
    uint8_t gzip_first = 0;  // first byte of the gzip head (3 for row states)
};

struct JmpTableSpec {
    uint32_t level = 3;  // working level: 2-4 narrow, 5 and above wide
    uint64_t rows = 0;
    std::vector<JmpColumnSpec> columns;
    std::vector<std::pair<int16_t, std::string>> props;       // first table property block
    std::vector<std::pair<int16_t, std::string>> wide_props;  // second block of wide tables
    bool offsets = true;
    int16_t extension = 0;  // X of the header; above 1 adds X - 2 bytes and the extended counts
    bool wide() const { return level >= jmp::kLevelWide; }
};

class JmpBuilder {
public:
    // The magic index (0-5, kMagics order) decides the byte order.
    explicit JmpBuilder(uint32_t level, int magic = 0) : level_(level), magic_(magic) {
        table.level = level == jmp::kLevelDouble ? 7 : level;
        compatibility.level = jmp::kLevelCompatibility;
    }

    JmpTableSpec table;          // the table (the real one of a level-7 file)
    JmpTableSpec compatibility;  // level 7 only: the narrow table read first and dropped
    uint32_t second_level = 7;

    bool big() const { return jmp::kMagics[magic_].big_endian; }
    void add(JmpColumnSpec c) { table.columns.push_back(std::move(c)); }

    // ---- Numbers in the file's byte order ----
    std::string u16(uint16_t v) const { return bytes(v, 2); }
    std::string u32(uint32_t v) const { return bytes(v, 4); }
    std::string u64(uint64_t v) const { return bytes(v, 8); }
    std::string f64(double d) const {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return bytes(v, 8);
    }
    std::string f64s(const std::vector<double> &values) const {
        std::string s;
        for (double d : values) s += f64(d);
        return s;
    }
    std::string i8s(const std::vector<int> &values) const {
        std::string s;
        for (int v : values) s.push_back(static_cast<char>(v));
        return s;
    }
    std::string i16s(const std::vector<int> &values) const {
        std::string s;
        for (int v : values) s += u16(static_cast<uint16_t>(v));
        return s;
    }
    std::string i32s(const std::vector<int64_t> &values) const {
        std::string s;
        for (int64_t v : values) s += u32(static_cast<uint32_t>(v));
        return s;
    }
    // Narrow fixed cells of W < 257: a length byte, the text, blanks up to W bytes.
    static std::string prefixed_cells(uint32_t W, const std::vector<std::string> &texts) {
        std::string s;
        for (const std::string &t : texts) {
            std::string cell(1, static_cast<char>(t.size()));
            cell += t;
            cell.resize(W, ' ');
            s += cell;
        }
        return s;
    }
    // Cells padded with NULs (wide tables, and narrow cells of 257 bytes or more).
    static std::string padded_cells(uint32_t W, const std::vector<std::string> &texts) {
        std::string s;
        for (std::string t : texts) {
            t.resize(W, '\0');
            s += t;
        }
        return s;
    }
    // A variable-length string block: u64 B, u8 v, u32 maximum, the lengths, the pool.
    std::string var_length_block(uint8_t v, const std::vector<std::string> &texts) const {
        std::string lengths, pool;
        uint32_t longest = 0;
        for (const std::string &t : texts) {
            lengths += width_field(t.size(), v);
            pool += t;
            longest = std::max<uint32_t>(longest, static_cast<uint32_t>(t.size()));
        }
        std::string body = std::string(1, static_cast<char>(v)) + u32(longest) + lengths + pool;
        return u64(body.size()) + body;
    }
    // A compact block: u64 length of the whole block, codes of width v for every row, levels 1 to
    // N - 1 with m-byte lengths.
    std::string compact_block(uint8_t v, const std::vector<uint32_t> &codes, uint8_t m,
                              const std::vector<std::string> &levels) const {
        std::string body = std::string(1, '\0') + u32(jmp::kCompactMarker) + u32(0) + u64(levels.size() + 1) +
                           std::string(1, static_cast<char>(v));
        for (uint32_t c : codes) body += width_field(c, v);
        body.push_back(static_cast<char>(m));
        for (const std::string &l : levels) body += width_field(l.size(), m) + l;
        return u64(body.size() + 8) + body;  // the length counts itself too
    }

    // ---- Column properties ----
    static std::pair<uint16_t, std::string> note(const std::string &text) { return {jmp::kColPropNote, text + '\0'}; }
    std::pair<uint16_t, std::string> text_levels(const std::vector<std::string> &levels, bool wide) const {
        std::string s = u16(static_cast<uint16_t>(levels.size()));
        for (const std::string &l : levels) s += wide ? l + '\0' : std::string(1, static_cast<char>(l.size())) + l;
        return {jmp::kColPropLevels, s};
    }
    std::pair<uint16_t, std::string> number_levels(const std::vector<double> &levels) const {
        return {jmp::kColPropLevels, u16(static_cast<uint16_t>(levels.size())) + f64s(levels)};
    }
    std::pair<uint16_t, std::string> custom(const std::vector<std::string> &items) const {
        std::string s;
        for (const std::string &i : items) s += u32(static_cast<uint32_t>(i.size())) + i;
        return {jmp::kColPropCustom, s + u32(jmp::kCustomTerminator)};
    }
    std::pair<uint16_t, std::string> number_labels(const std::vector<std::pair<double, std::string>> &labels,
                                                   bool wide) const {
        std::string s = u32(static_cast<uint32_t>(labels.size())) + u32(static_cast<uint32_t>(8 * labels.size()));
        for (const auto &l : labels) s += f64(l.first);
        return {jmp::kColPropValueLabels, s + label_texts(labels, wide)};
    }
    std::pair<uint16_t, std::string> text_labels(const std::vector<std::pair<std::string, std::string>> &labels,
                                                 bool wide) const {
        std::string values;
        for (const auto &l : labels) values += l.first + '\0';
        const auto c = static_cast<uint32_t>(labels.size()), n = static_cast<uint32_t>(values.size());
        std::string s = wide ? u32(c) + u32(n) : u32(n) + u32(c);
        return {jmp::kColPropValueLabels, s + values + label_texts(labels, wide)};
    }

    std::string build() const {
        std::string out(reinterpret_cast<const char *>(jmp::kMagics[magic_].bytes), 4);
        out += u32(level_);
        if (level_ == jmp::kLevelDouble) {
            body(out, compatibility);
            out += u32(second_level);
        }
        body(out, table);
        return out;
    }

    // Deflates with a gzip wrapper.
    static std::string gzip(const std::string &data) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, data.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:
    uint32_t level_;
    int magic_;

    std::string bytes(uint64_t v, int n) const {
        std::string s(static_cast<size_t>(n), '\0');
        for (int i = 0; i < n; ++i) {
            const int shift = big() ? 8 * (n - 1 - i) : 8 * i;
            s[static_cast<size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
        }
        return s;
    }
    std::string width_field(uint64_t v, uint8_t width) const {
        return width == 1 ? std::string(1, static_cast<char>(v)) : width == 2 ? u16(static_cast<uint16_t>(v)) : u32(static_cast<uint32_t>(v));
    }
    template <typename Labels>
    std::string label_texts(const Labels &labels, bool wide) const {
        std::string texts;
        for (const auto &l : labels) texts += l.second + '\0';
        const auto c = static_cast<uint32_t>(labels.size()), n = static_cast<uint32_t>(texts.size());
        return (wide ? u32(c) + u32(n) : u32(n) + u32(c)) + texts;
    }
    static bool long_table_prop(int16_t id, bool wide) {
        for (int16_t v : jmp::kTablePropAlwaysLong)
            if (v == id) return true;
        if (wide)
            for (int16_t v : jmp::kTablePropWideLong)
                if (v == id) return true;
        return false;
    }
    std::string table_block(const std::vector<std::pair<int16_t, std::string>> &props, bool long_total, bool wide) const {
        std::string items;
        for (const auto &p : props) {
            items += u16(static_cast<uint16_t>(p.first));
            items += long_table_prop(p.first, wide) ? u64(p.second.size()) : u32(static_cast<uint32_t>(p.second.size()));
            items += p.second;
        }
        const uint64_t total = items.size();
        return u16(static_cast<uint16_t>(props.size())) + (long_total ? u64(total) : u32(static_cast<uint32_t>(total))) + items;
    }
    void body(std::string &out, const JmpTableSpec &t) const {
        const bool wide = t.wide();
        const auto n = static_cast<uint32_t>(t.columns.size());
        if (!wide) {
            out += u32(static_cast<uint32_t>(t.rows)) + u16(static_cast<uint16_t>(n)) + u16(static_cast<uint16_t>(t.extension));
            if (t.extension > 1) out += std::string(static_cast<size_t>(t.extension - 2), '\0') + u32(0);
            else out += table_block(t.props, false, false);
        } else {
            out += u64(t.rows) + u32(n) + u16(static_cast<uint16_t>(t.extension));
            if (t.extension > 1) out += std::string(static_cast<size_t>(t.extension - 2), '\0') + u32(0) + u64(t.rows) + u32(n) + u16(0);
            out += table_block(t.props, false, true) + table_block(t.wide_props, true, true);
        }
        size_t table_at = 0;
        if (!wide) {
            out += u16(t.offsets ? static_cast<uint16_t>(4 * n) : 0);
            table_at = out.size();
            if (t.offsets) out += std::string(4 * n, '\0');
        } else {
            out += u32(n);
            table_at = out.size();
            out += std::string(8 * n, '\0');
        }
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = out.size();
            if (wide) patch(out, table_at + 8 * i, at, 8);
            else if (t.offsets) patch(out, table_at + 4 * i, at, 4);
            column(out, t.columns[i], wide);
        }
    }
    void patch(std::string &out, size_t at, uint64_t v, int n) const {
        const std::string b = bytes(v, n);
        out.replace(at, static_cast<size_t>(n), b);
    }
    void column(std::string &out, const JmpColumnSpec &c, bool wide) const {
        if (!wide) {
            out.push_back(static_cast<char>(c.name.size()));
            std::string field = c.name;
            if (field.size() < 31) field.resize(31, '\0');
            out += field;
        } else {
            out += u16(static_cast<uint16_t>(c.name.size())) + c.name;
        }
        out.push_back(static_cast<char>(c.type));
        out.push_back('\0');
        out.push_back(static_cast<char>(c.width));
        out.push_back(static_cast<char>(c.format));
        if (wide && (c.type == jmp::kColFloat || c.type == jmp::kColCompressedNumeric)) out.push_back('\0');
        out += wide ? u32(c.W) : u16(static_cast<uint16_t>(c.W));
        out += u16(0);
        out += u16(static_cast<uint16_t>(c.props.size()));
        if (c.props.empty()) {
            if (wide) out += u64(0);
        } else {
            std::string items;
            for (const auto &p : c.props) items += u16(p.first) + (wide ? u64(p.second.size()) : u32(static_cast<uint32_t>(p.second.size()))) + p.second;
            out += (wide ? u64(items.size() + 6) : u32(static_cast<uint32_t>(items.size() + 6))) + items;
        }
        if (wide) out += u16(0) + u32(0);
        if (wide && (c.gzip || c.type == jmp::kColCompressedChar || c.type == jmp::kColCompressedNumeric)) {
            const std::string packed = gzip(c.data);
            out += std::string(1, static_cast<char>(c.gzip_first)) + std::string(3, '\0') + u32(0) + u64(packed.size()) +
                   u64(c.data.size()) + packed;
        } else {
            out += c.data;
        }
    }
};

}  // namespace kr::test
