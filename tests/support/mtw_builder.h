// Legacy Minitab worksheets (versions 10 and 11) built at test time from a readable description:
// the 80-byte header, one column record per column and the format records behind them, laid out
// from the format's tables (little-endian, the only byte order the format has).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

struct MtwBuilder {
    // A value of a numeric column: a number or the missing value.
    struct Number {
        double value = 0;
        bool missing = false;
        Number(double d) : value(d) {}
        static Number na() {
            Number n(0);
            n.missing = true;
            return n;
        }
    };
    struct Column {
        std::string name;      // the 8 name bytes (padded with blanks)
        int32_t width = 0;     // 0 numeric, else a text of this width
        std::vector<Number> numbers;
        std::vector<std::string> texts;  // each padded with blanks to its slot
        std::optional<int32_t> size;     // the size word, when it should lie
        int32_t number = 0;              // 0: the position in the worksheet
    };

    int version = 10;
    std::string date = "20261227";  // the eight characters of the header's date
    std::vector<Column> columns;
    std::string tail;  // records after the column records (format records, others)

    static constexpr uint64_t kMissingDouble = 0x462F2A2831AE5ED5ull;
    static constexpr uint32_t kMissingFloat = 0x71795142u;

    Column &numeric(const std::string &name, std::vector<Number> values) {
        Column c;
        c.name = name;
        c.numbers = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
    Column &text(const std::string &name, int32_t width, std::vector<std::string> values) {
        Column c;
        c.name = name;
        c.width = width;
        c.texts = std::move(values);
        columns.push_back(c);
        return columns.back();
    }

    static void put32(std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    static void put64(std::string &out, uint64_t v) {
        put32(out, static_cast<uint32_t>(v));
        put32(out, static_cast<uint32_t>(v >> 32));
    }
    static std::string padded(const std::string &s, size_t n) {
        std::string r = s.substr(0, std::min(s.size(), n));
        r.resize(n, ' ');
        return r;
    }
    static void head(std::string &out, int32_t type, int32_t column, int32_t size, int32_t kind,
                     const std::string &name) {
        put32(out, static_cast<uint32_t>(type));
        put32(out, static_cast<uint32_t>(column));
        put32(out, static_cast<uint32_t>(size));
        put32(out, static_cast<uint32_t>(kind));
        out += padded(name, 8);
    }

    // A name of two integers of four characters, each character's code minus 32 as a decimal pair.
    static std::string digit_pair_name(const std::string &eight) {
        std::string out;
        const std::string n = padded(eight, 8);
        for (int half = 0; half < 2; ++half) {
            uint32_t v = 0;
            for (int j = 0; j < 4; ++j) v = v * 100 + static_cast<uint32_t>(static_cast<unsigned char>(n[4 * half + j]) - 32);
            if (n.compare(4 * half, 4, "    ") == 0) v = 0;
            put32(out, v);
        }
        return out;
    }

    // The 60-byte format block of a column as the Minitab 6 writer fills it: kind 0 text,
    // 1 numeric, 3 dated ('d' date, 't' time, 'b' both).
    static std::string format_block(int32_t display, int32_t decimals, int32_t kind, char dated = 0) {
        std::string b;
        for (uint32_t v : {uint32_t(display), 0u, uint32_t(decimals), uint32_t(kind), 1u, kind == 1 ? 1u : 0u, 1u, 0u, 1u})
            put32(b, v);
        const unsigned char date[] = {0x4B, 0x91, 0x11, 0x04};
        const unsigned char both[] = {0x4D, 0x91, 0x11, 0xA4, 0xB1, 0x02, 0x00, 0x00};
        const unsigned char time[] = {0xAA, 0xB1, 0x02, 0x00};
        std::string pattern(8, '\0'), separators(4, '\0');
        if (dated == 'd') pattern.replace(0, 4, reinterpret_cast<const char *>(date), 4), separators[0] = '/';
        if (dated == 'b') pattern.replace(0, 8, reinterpret_cast<const char *>(both), 8), separators[0] = '/', separators[2] = ':';
        if (dated == 't') pattern.replace(0, 4, reinterpret_cast<const char *>(time), 4), separators[2] = ':';
        b += pattern + separators + std::string(12, '\0');
        return b;
    }
    // A format record (type 128, size 15) for a column.
    MtwBuilder &format(int32_t column, const std::string &block) {
        head(tail, 128, column, 15, 0, "");
        tail += block;
        return *this;
    }

    std::string header() const {
        std::string h = "WORKSHEET STORED BY MINITAB VERSION  6.1    " + date + " Release  11EA";
        h.resize(79, ' ');
        h.push_back(version == 10 ? ' ' : '1');
        return h;
    }

    // One text value in its slot: blanks up to ceil(w/4) words; in version 11 every four
    // characters taken as a single and widened to a double.
    std::string text_slot(const std::string &value, int32_t width) const {
        const size_t bytes = static_cast<size_t>((width + 3) / 4 * 4);
        const std::string raw = padded(value, bytes);
        if (version == 10) return raw;
        std::string out;
        for (size_t k = 0; k < bytes; k += 4) {
            float f;
            std::memcpy(&f, raw.data() + k, 4);
            put64(out, std::bit_cast<uint64_t>(static_cast<double>(f)));
        }
        return out;
    }

    std::string column_record(const Column &c, int32_t position) const {
        std::string data;
        if (c.width == 0) {
            for (const Number &n : c.numbers) {
                if (version == 10)
                    put32(data, n.missing ? kMissingFloat : std::bit_cast<uint32_t>(static_cast<float>(n.value)));
                else
                    put64(data, n.missing ? kMissingDouble : std::bit_cast<uint64_t>(n.value));
            }
        } else {
            for (const std::string &t : c.texts) data += text_slot(t, c.width);
        }
        std::string out;
        head(out, 3, c.number != 0 ? c.number : position, c.size.value_or(static_cast<int32_t>(data.size() / 4)),
             c.width == 0 ? 0 : -c.width, c.name);
        return out + data;
    }

    std::string build() const {
        std::string out = header();
        int32_t position = 0;
        for (const Column &c : columns) out += column_record(c, ++position);
        return out + tail;
    }
};

}  // namespace kr::test
