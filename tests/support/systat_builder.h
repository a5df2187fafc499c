// SYSTAT files built at test time from a readable description: framed old and v.8-11 files with
// comment lines and format items, v.12-13 content streams stored plainly or LZW-coded by a small
// encoder of the tests' own. Little-endian, the only byte order the format has.
#pragma once

#include <bit>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

namespace kr::test {

namespace systat {

inline void put16(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put64(std::string &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void putf64(std::string &out, double d) { put64(out, std::bit_cast<uint64_t>(d)); }
inline void putf32(std::string &out, float f) { put32(out, std::bit_cast<uint32_t>(f)); }

// A record of n bytes framed: n <= 128 by n; longer ones in 128-byte chunks framed by 129 and a
// last shorter chunk framed by its length.
inline std::string framed(const std::string &data) {
    std::string out;
    const size_t n = data.size();
    if (n <= 128) {
        out.push_back(static_cast<char>(n));
        out += data;
        out.push_back(static_cast<char>(n));
        return out;
    }
    size_t at = 0;
    for (; n - at >= 128; at += 128) {
        out.push_back(static_cast<char>(129));
        out += data.substr(at, 128);
        out.push_back(static_cast<char>(129));
    }
    if (at < n) {
        out.push_back(static_cast<char>(n - at));
        out += data.substr(at);
        out.push_back(static_cast<char>(n - at));
    }
    return out;
}

inline std::string short_record(int16_t a, int16_t b, int16_t c) {
    std::string r;
    put16(r, static_cast<uint16_t>(a));
    put16(r, static_cast<uint16_t>(b));
    put16(r, static_cast<uint16_t>(c));
    return framed(r);
}

constexpr uint64_t kMissingDouble = 0xC76812F9CF7920E3ull;
constexpr uint32_t kMissingSingle = 0xFB4097CEu;
constexpr uint64_t kMissingV12 = 0xFE37E43C8800759Cull;

// UTF-16LE bytes of a text.
inline std::string utf16(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) put16(out, static_cast<uint16_t>(c));
    return out;
}
// A field of n bytes holding a text, NUL-padded.
inline std::string field(const std::string &bytes, size_t n) {
    std::string out = bytes.substr(0, n);
    out.resize(n, '\0');
    return out;
}

// The coding of compressed files: LZW with codes packed most significant bit first, 256 the
// end, 257 one bit wider, 258 an empty table, entries from 259. reset_at: the entry count at
// which the encoder empties its table (the decoder's table holds 137 x 256).
inline std::string lzw_encode(const std::string &data, uint32_t reset_at = 137 * 256) {
    std::string out;
    uint32_t bits = 0;
    int nbits = 0;
    uint32_t width = 9;
    auto emit = [&](uint32_t code) {
        for (int b = static_cast<int>(width) - 1; b >= 0; --b) {
            bits = (bits << 1) | ((code >> b) & 1);
            if (++nbits == 8) {
                out.push_back(static_cast<char>(bits));
                bits = 0;
                nbits = 0;
            }
        }
    };
    auto code_out = [&](uint32_t code) {
        while (code >= (1u << width)) {
            emit(257);
            ++width;
        }
        emit(code);
    };
    // The table maps (code of a string, next byte) to the code of the longer string.
    std::unordered_map<uint64_t, uint32_t> table;
    uint32_t next = 259;
    int64_t w = -1;  // the code of the current string; -1 none
    for (char ch : data) {
        const auto byte = static_cast<unsigned char>(ch);
        if (w < 0) {
            w = byte;
            continue;
        }
        const uint64_t key = (static_cast<uint64_t>(w) << 8) | byte;
        if (auto it = table.find(key); it != table.end()) {
            w = it->second;
            continue;
        }
        code_out(static_cast<uint32_t>(w));
        table[key] = next++;
        w = byte;
        if (next >= reset_at) {
            code_out(static_cast<uint32_t>(w));
            emit(258);
            width = 9;
            table.clear();
            next = 259;
            w = -1;
        }
    }
    if (w >= 0) code_out(static_cast<uint32_t>(w));
    emit(256);
    if (nbits > 0) out.push_back(static_cast<char>(bits << (8 - nbits)));
    return out;
}

}  // namespace systat

// Old (c > 0) and v.8-11 (c = 0) files.
struct SystatV8Builder {
    int16_t c = 0;            // 0 v.8-11; above 0 an old file
    int16_t precision = 2;    // 2 doubles, anything else singles
    std::vector<std::string> names;  // the 12-byte name records (padded with blanks)
    std::vector<std::string> comments;  // comment lines (padded with blanks to 72)
    std::string format_run;             // the binary format items area (from its 8-byte head on)
    int closing_lines = 1;
    std::vector<std::string> records;  // data records, unframed
    bool end_byte = true;

    void variable(const std::string &record) {
        std::string r = record;
        r.resize(12, ' ');
        names.push_back(r);
    }
    // A format item: tag, then (for tags other than 36) its length, variable index and data.
    static std::string item(int32_t tag, int32_t index, const std::string &data) {
        std::string out;
        systat::put32(out, static_cast<uint32_t>(tag));
        systat::put32(out, static_cast<uint32_t>(data.size() + 4));
        systat::put32(out, static_cast<uint32_t>(index));
        return out + data;
    }
    static std::string int_item(int32_t tag, int32_t index, int32_t value) {
        std::string d;
        systat::put32(d, static_cast<uint32_t>(value));
        return item(tag, index, d);
    }
    // The format block of the items: 4 bytes, L, the items and the end tag 36.
    void formats(const std::string &items) {
        std::string run(4, '\0');
        std::string body = items;
        systat::put32(body, 36);
        systat::put32(run, static_cast<uint32_t>(body.size()));
        run += body;
        // The block's lines must hold a NUL in bytes 1 to 71 to count as binary.
        run.resize(((run.size() + 71) / 72) * 72, '\0');
        format_run = run;
    }
    std::string build() const {
        std::string out = "K";
        const int16_t vars = static_cast<int16_t>(names.size());
        if (c > 0) {
            out += systat::short_record(vars, 1, c);
        } else {
            out += systat::short_record(30, 0, 0);
            for (std::string line : comments) {
                line.resize(72, ' ');
                out += systat::framed(line);
            }
            for (size_t at = 0; at < format_run.size(); at += 72) out += systat::framed(format_run.substr(at, 72));
            for (int i = 0; i < closing_lines; ++i) out += systat::framed(std::string(72, '$'));
            out += systat::short_record(vars, 1, precision);
        }
        for (const std::string &n : names) out += systat::framed(n);
        for (const std::string &r : records) out += systat::framed(r);
        if (end_byte) out.push_back(static_cast<char>(130));
        return out;
    }
};

// v.12-13 files.
struct SystatV12Builder {
    struct Var {
        std::u16string name, comment, label, format;
        int kind = 1;  // 1 numeric, 2 string
    };
    struct Label {
        std::vector<double> values;  // numeric sets: the values (the first is labelled)
        std::u16string value_text;   // string sets: the labelled string
        std::u16string label;
        int32_t label_units = -1;    // the label length to write; -1: the label's
        uint8_t flag = 0;
    };
    struct Set {
        int32_t index = 0;
        bool numeric = true;
        std::vector<Label> labels;
    };
    int16_t c = -4;
    uint16_t file_kind = 1;
    uint8_t string_units = 10;  // string width 2n + 2 (c -4, -104)
    std::u16string comment;
    std::vector<Var> vars;
    std::vector<std::string> records;  // raw data records
    std::vector<Set> sets;
    int64_t count_again = -1;  // the variable count after the entries; -1: the true count
    int64_t header_again = -1;  // the count at 3118; -1: the true count
    int64_t cases = -1;         // -1: the number of records
    int64_t declared_length = -1;  // compressed: the length at offset 9; -1: the true length
    uint32_t reset_at = 137 * 256;

    uint32_t string_width() const { return c == -3 || c == -103 ? 512u : 2u * string_units + 2u; }

    Var &numeric(const std::u16string &name, const std::u16string &format = u"") {
        vars.push_back({name, u"", u"", format, 1});
        return vars.back();
    }
    Var &string(const std::u16string &name) {
        vars.push_back({name, u"", u"", u"", 2});
        return vars.back();
    }
    // A record from per-variable values: numbers as doubles (NaN marks the missing pattern),
    // strings as UTF-16 padded to the string width.
    struct Value {
        double number = 0;
        std::u16string text;
        bool missing = false;
        Value(double d) : number(d) {}
        Value(const char16_t *s) : text(s) {}
        static Value na() {
            Value v(0.0);
            v.missing = true;
            return v;
        }
    };
    void record(const std::vector<Value> &values) {
        std::string r;
        for (size_t i = 0; i < vars.size() && i < values.size(); ++i) {
            if (vars[i].kind == 2) {
                r += systat::field(values[i].missing ? std::string() : systat::utf16(values[i].text), string_width());
            } else if (values[i].missing) {
                systat::put64(r, systat::kMissingV12);
            } else {
                systat::putf64(r, values[i].number);
            }
        }
        records.push_back(r);
    }

    std::string content() const {
        using namespace systat;
        std::string h(3126, '\0');
        std::string k;
        put16(k, file_kind);
        h.replace(0, 2, k);
        std::string n;
        put64(n, static_cast<uint64_t>(cases >= 0 ? cases : static_cast<int64_t>(records.size())));
        h.replace(4, 8, n);
        std::string v;
        put64(v, vars.size());
        h.replace(12, 8, v);
        h.replace(20, 2048, field(utf16(comment), 2048));
        h[2069] = static_cast<char>(string_units);
        std::string again;
        put64(again, static_cast<uint64_t>(header_again >= 0 ? header_again : static_cast<int64_t>(vars.size())));
        h.replace(3118, 8, again);
        std::string out = h;
        for (const Var &var : vars) {
            std::string e(4646, '\0');
            e.replace(30, 512, field(utf16(var.name), 512));
            e.replace(542, 1024, field(utf16(var.comment), 1024));
            e.replace(1566, 1024, field(utf16(var.label), 1024));
            e[4638] = static_cast<char>(var.kind);
            out += e;
            out += var.kind == 1 ? field(utf16(var.format), 133) : std::string(130, '\0');
        }
        put64(out, static_cast<uint64_t>(count_again >= 0 ? count_again : static_cast<int64_t>(vars.size())));
        out += std::string(8 * vars.size(), '\0');
        for (const std::string &r : records) out += r;
        put64(out, sets.size());
        for (const Set &s : sets) {
            put32(out, static_cast<uint32_t>(s.index));
            out.push_back(s.numeric ? 1 : 2);
            put64(out, s.labels.size());
            for (const Label &l : s.labels) {
                if (s.numeric) {
                    put64(out, l.values.size());
                    for (double d : l.values) putf64(out, d);
                } else {
                    put64(out, 0);
                }
                put32(out, static_cast<uint32_t>(l.value_text.size()));
                out += utf16(l.value_text);
                const int32_t units = l.label_units >= 0 ? l.label_units : static_cast<int32_t>(l.label.size());
                put32(out, static_cast<uint32_t>(units));
                if (units <= 0) continue;
                out += utf16(l.label);
                out.push_back(static_cast<char>(l.flag));
            }
        }
        return out;
    }

    std::string build() const {
        using namespace systat;
        std::string out = "K";
        out.push_back(6);
        put16(out, 30);
        put16(out, 0);
        put16(out, static_cast<uint16_t>(c));
        out.push_back(6);
        const std::string body = content();
        if (c == -103 || c == -104) {
            put64(out, static_cast<uint64_t>(declared_length >= 0 ? declared_length : static_cast<int64_t>(body.size())));
            out += lzw_encode(body, reset_at);
        } else {
            out += body;
        }
        return out;
    }
};

}  // namespace kr::test
