// Builds Lotus 1-2-3 and Quattro worksheet files for tests, record by record and independently of
// the library: WKS/WK1 and Quattro WQ1 (one layout), WK3/WK4, and Quattro Pro for Windows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

struct LotusBuilder {
    enum Dialect { kWk1, kWq1, kWk3, kQpw };
    Dialect dialect = kWk1;
    std::vector<uint8_t> bytes;

    explicit LotusBuilder(Dialect d = kWk1) : dialect(d) {}

    static void put16(std::vector<uint8_t> &b, uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void put_double(std::vector<uint8_t> &b, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    // The x87 extended form of d (exact: a double's significand fits in 64 bits).
    static std::vector<uint8_t> extended(double d) {
        std::vector<uint8_t> b(10, 0);
        if (d == 0) return b;
        int e = 0;
        const double m = std::frexp(std::fabs(d), &e);  // m in [0.5, 1)
        const uint64_t significand = static_cast<uint64_t>(std::ldexp(m, 64));
        for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(significand >> (8 * i));
        const uint32_t top = static_cast<uint32_t>(e - 1 + 16383) | (d < 0 ? 0x8000u : 0u);
        b[8] = static_cast<uint8_t>(top);
        b[9] = static_cast<uint8_t>(top >> 8);
        return b;
    }

    LotusBuilder &record(uint16_t type, const std::vector<uint8_t> &body) {
        put16(bytes, type);
        put16(bytes, static_cast<uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }

    // BOF: WK1 0x0404, WQ1 0x5120, Quattro Pro for Windows 0x1001 or 0x1007 (2 bytes); WK3 0x1000
    // or WK4 0x1002 with the active area {row, sheet, column} from A1 to the last cell.
    LotusBuilder &bof(uint16_t version) {
        std::vector<uint8_t> b;
        put16(b, version);
        return record(0, b);
    }
    LotusBuilder &wk3_bof(uint16_t version, uint16_t last_row, uint8_t last_sheet, uint8_t last_column) {
        std::vector<uint8_t> b;
        put16(b, version);
        put16(b, 0);  // the fourth byte is 0
        put16(b, 0);
        b.push_back(0);
        b.push_back(0);
        put16(b, last_row);
        b.push_back(last_sheet);
        b.push_back(last_column);
        b.resize(26, 0);
        return record(0, b);
    }
    LotusBuilder &eof() { return record(1, {}); }
    // WK1/WQ1 RANGE; Quattro Pro for Windows dimensions.
    LotusBuilder &range(uint16_t last_column, uint16_t last_row, uint8_t last_page = 0) {
        std::vector<uint8_t> b;
        if (dialect == kQpw) {
            b = {0, 0, 0, 0, static_cast<uint8_t>(last_column), last_page};
        } else {
            put16(b, 0);
            put16(b, 0);
            put16(b, last_column);
        }
        put16(b, last_row);
        return record(6, b);
    }
    LotusBuilder &colw(uint16_t column, uint8_t width) {
        std::vector<uint8_t> b;
        put16(b, column);
        b.push_back(width);
        return record(8, b);
    }
    LotusBuilder &qpw_format(uint8_t code) { return record(206, {code, 0, 0, 0}); }
    LotusBuilder &qpw_page() { return record(202, {}); }

    // The cell header of the WK1 family and of Quattro Pro for Windows (format: the format byte, or
    // for Quattro Pro for Windows the 1-based format index).
    std::vector<uint8_t> head(uint16_t row, uint16_t column, uint16_t format) const {
        std::vector<uint8_t> b;
        if (dialect == kQpw) {
            b = {static_cast<uint8_t>(column), 0};
            put16(b, row);
            put16(b, static_cast<uint32_t>(format) << 3);
        } else if (dialect == kWk3) {
            put16(b, row);
            b.push_back(static_cast<uint8_t>(format));  // the sheet
            b.push_back(static_cast<uint8_t>(column));
        } else {
            b.push_back(static_cast<uint8_t>(format));
            put16(b, column);
            put16(b, row);
        }
        return b;
    }
    LotusBuilder &integer(uint16_t row, uint16_t column, int16_t value, uint16_t format = 0xFF) {
        auto b = head(row, column, format);
        put16(b, static_cast<uint16_t>(value));
        return record(13, b);
    }
    LotusBuilder &number(uint16_t row, uint16_t column, double value, uint16_t format = 0xFF) {
        auto b = head(row, column, format);
        put_double(b, value);
        return record(14, b);
    }
    // A formula with its cached result given as the 8 bytes of the double.
    LotusBuilder &formula(uint16_t row, uint16_t column, const std::vector<uint8_t> &cached, uint16_t format = 0xFF) {
        auto b = head(row, column, format);
        b.insert(b.end(), cached.begin(), cached.end());
        put16(b, 2);
        b.push_back(0x1F);
        b.push_back(0x03);
        return record(16, b);
    }
    // A WK1 formula that is the constant value (opcode 0 and its double, then the end opcode 3),
    // with the same value cached: a program that computes the formula gets what one that takes
    // the cache gets.
    LotusBuilder &constant_formula(uint16_t row, uint16_t column, double value, uint16_t format = 0xFF) {
        auto b = head(row, column, format);
        put_double(b, value);
        put16(b, 10);
        b.push_back(0x00);
        put_double(b, value);
        b.push_back(0x03);
        return record(16, b);
    }
    // A WK1 formula that is a text constant (opcode 6), its text result in the STRING record
    // that follows it.
    LotusBuilder &text_formula(uint16_t row, uint16_t column, const std::string &text) {
        auto b = head(row, column, 0xFF);
        b.insert(b.end(), 8, 0xFF);
        put16(b, static_cast<uint32_t>(text.size() + 3));
        b.push_back(0x06);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        b.push_back(0x03);
        record(16, b);
        auto s = head(row, column, 0xFF);
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
        return record(51, s);
    }
    LotusBuilder &label(uint16_t row, uint16_t column, const std::string &text, uint16_t format = 0xFF) {
        auto b = head(row, column, format);
        b.push_back('\'');
        if (dialect == kWq1) b.push_back(static_cast<uint8_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        if (dialect != kWq1) b.push_back(0);
        return record(15, b);
    }

    // WK3/WK4 cells on a sheet.
    LotusBuilder &wk3_number(uint16_t row, uint8_t sheet, uint8_t column, double value) {
        auto b = head(row, column, sheet);
        auto x = extended(value);
        b.insert(b.end(), x.begin(), x.end());
        return record(23, b);
    }
    LotusBuilder &wk3_small(uint16_t row, uint8_t sheet, uint8_t column, uint16_t word) {
        auto b = head(row, column, sheet);
        put16(b, word);
        return record(24, b);
    }
    LotusBuilder &wk3_formula(uint16_t row, uint8_t sheet, uint8_t column, const std::vector<uint8_t> &cached) {
        auto b = head(row, column, sheet);
        b.insert(b.end(), cached.begin(), cached.end());
        b.insert(b.end(), {0, 0});
        return record(25, b);
    }
    LotusBuilder &wk3_label(uint16_t row, uint8_t sheet, uint8_t column, const std::string &text) {
        auto b = head(row, column, sheet);
        b.push_back('\'');
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return record(22, b);
    }
    LotusBuilder &wk3_sheet_name(uint16_t sheet, const std::string &name) {
        std::vector<uint8_t> b;
        put16(b, 14000);
        put16(b, sheet);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        return record(27, b);
    }
};

}  // namespace kr::test
