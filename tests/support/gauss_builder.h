// Builds Gauss data sets from a readable description: the version 89 pair (".dht" header and
// ".dat" data), version 96 and the older single-file layout, little- or big-endian, with elements
// of 2, 4 or 8 bytes, character columns and the missing patterns. The overrides describe damaged
// files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

struct GaussBuilder {
    enum Layout { kV89, kV96, kOld };

    struct Cell {
        double number = 0;
        std::string text;
        bool missing = false;
        Cell(double d) : number(d) {}
        Cell(const char *s) : text(s) {}
        static Cell na() {
            Cell c(0.0);
            c.missing = true;
            return c;
        }
    };
    struct Column {
        std::string name;
        bool character = false;
    };

    Layout layout = kV96;
    bool big_endian = false;  // single-file layouts only; version 89 is always little-endian
    uint32_t element_size = 8;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;

    // Overrides (-1: what the description gives).
    int64_t row_count = -1;
    int64_t v96_type = -1;   // the element type word at 44
    int64_t v96_order = -1;  // the storage order at 64
    int64_t magic = -1;

    GaussBuilder &number(const std::string &name) {
        columns.push_back({name, false});
        return *this;
    }
    GaussBuilder &text(const std::string &name) {
        columns.push_back({name, true});
        return *this;
    }

    void u16(std::string &out, uint32_t v, bool big) const {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
        if (big) out.append({b[1], b[0]});
        else out.append(b, 2);
    }
    void u32(std::string &out, uint32_t v, bool big) const {
        if (big) {
            u16(out, v >> 16, true);
            u16(out, v & 0xFFFF, true);
        } else {
            u16(out, v & 0xFFFF, false);
            u16(out, v >> 16, false);
        }
    }
    void u64(std::string &out, uint64_t v, bool big) const {
        if (big) {
            u32(out, static_cast<uint32_t>(v >> 32), true);
            u32(out, static_cast<uint32_t>(v), true);
        } else {
            u32(out, static_cast<uint32_t>(v), false);
            u32(out, static_cast<uint32_t>(v >> 32), false);
        }
    }
    static void set32(std::string &h, size_t at, uint32_t v, bool big) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big ? 8 * (3 - i) : 8 * i;
            h[at + static_cast<size_t>(i)] = static_cast<char>(v >> shift & 0xFF);
        }
    }

    uint32_t rows_announced() const {
        return row_count >= 0 ? static_cast<uint32_t>(row_count) : static_cast<uint32_t>(rows.size());
    }
    bool big() const { return layout != kV89 && big_endian; }

    std::string names(size_t size) const {
        std::string out;
        for (const Column &c : columns) {
            std::string n = c.name;
            n.resize(size, '\0');
            out += n;
        }
        return out;
    }
    std::string type_bytes() const {
        std::string out;
        for (const Column &c : columns) out.push_back(c.character ? '\0' : '\1');
        out.resize((out.size() + 7) / 8 * 8, '\0');
        return out;
    }

    // The ".dht" of a version 89 pair.
    std::string dht() const {
        std::string h(128, '\0');
        h[0] = h[1] = static_cast<char>(0xDA);
        set32(h, 2, rows_announced(), false);
        const auto n = static_cast<uint32_t>(columns.size());
        h[6] = static_cast<char>(n & 0xFF), h[7] = static_cast<char>(n >> 8);
        const uint32_t row = n * element_size, length = n * 8 + 128;
        h[8] = static_cast<char>(row & 0xFF), h[9] = static_cast<char>(row >> 8 & 0xFF);
        h[10] = static_cast<char>(length & 0xFF), h[11] = static_cast<char>(length >> 8 & 0xFF);
        h[12] = static_cast<char>(element_size);
        return h + names(8);
    }

    std::string header() const {
        const bool b = big();
        const auto n = static_cast<uint32_t>(columns.size());
        std::string h(128, '\0');
        if (layout == kV96) {
            for (size_t at : {size_t{0}, size_t{8}, size_t{16}}) set32(h, at, 0xFFFFFFFFu, false);
            set32(h, 20, b ? 1 : 0, false);
            set32(h, 28, magic >= 0 ? static_cast<uint32_t>(magic) : 0xABCDEF02u, b);
            set32(h, 32, 1, b);
            set32(h, 40, 1, b);
            const uint32_t type = element_size == 4 ? 1004 : element_size == 2 ? 12 : 1008;
            set32(h, 44, v96_type >= 0 ? static_cast<uint32_t>(v96_type) : type, b);
            set32(h, 48, element_size, b);
            set32(h, 60, 2, b);
            set32(h, 64, v96_order >= 0 ? static_cast<uint32_t>(v96_order) : 1, b);
            set32(h, 72, (128 + 33 * n + 7) / 8 * 8, b);
            set32(h, 80, rows_announced(), b);
            set32(h, 84, n, b);
            return h + names(32) + type_bytes();
        }
        set32(h, 4, magic >= 0 ? static_cast<uint32_t>(magic) : 0xEECACACAu, b);
        set32(h, 20, rows_announced(), b);
        set32(h, 24, n, b);
        set32(h, 32, element_size, b);
        return h + names(8) + type_bytes();
    }

    std::string data() const {
        const bool b = big();
        std::string out;
        for (const std::vector<Cell> &row : rows) {
            for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
                const Cell &c = row[i];
                if (columns[i].character && element_size == 8) {
                    if (c.missing) {
                        u64(out, 0x7FFFFFFF00000000ull, false);  // character elements are never swapped
                    } else {
                        std::string t = c.text;
                        t.resize(8, '\0');
                        out += t;
                    }
                } else if (element_size == 8) {
                    uint64_t bits;
                    std::memcpy(&bits, &c.number, 8);
                    u64(out, c.missing ? 0x7FFFFFFF00000000ull : bits, b);
                } else if (element_size == 4) {
                    const float f = static_cast<float>(c.number);
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    u32(out, c.missing ? 0x7FFFFFF8u : bits, b);
                } else {
                    u16(out, c.missing ? 0x8000u : static_cast<uint16_t>(static_cast<int16_t>(c.number)), b);
                }
            }
        }
        return out;
    }

    // The ".dat": the data alone (version 89) or the header and the data.
    std::string dat() const { return layout == kV89 ? data() : header() + data(); }
};

}  // namespace kr::test
