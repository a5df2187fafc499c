// Builds Stata datasets byte by byte for tests: classic releases 102-115 and tagged releases
// 117-119, little- or big-endian, with value-label tables, characteristics and strLs. Records are
// given as the bytes of each observation, made with the value encoders below.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

enum class DtaType { byte, int16, int32, float32, float64, str, strl };

struct DtaVarSpec {
    DtaType type = DtaType::float64;
    int width = 0;  // strings
    std::string name;
    std::string format = "%9.0g";
    std::string label_name;
    std::string label;
};

struct DtaBuilder {
    int release = 118;
    bool big = false;
    std::string data_label;
    std::vector<DtaVarSpec> vars;
    std::vector<std::string> records;
    int64_t stated_n = -1;  // the N of the header; -1: the number of records
    int stated_k = -1;

    struct Table {
        std::string name;
        std::vector<std::pair<int32_t, std::string>> entries;
    };
    std::vector<Table> tables;
    struct Gso {
        uint32_t v;
        uint64_t o;
        uint8_t kind;
        std::string bytes;  // text strLs: with their NUL
    };
    std::vector<Gso> strls;
    struct Characteristic {
        std::string owner, name, text;
    };
    std::vector<Characteristic> characteristics;
    int file_type = 1;
    bool reference_2_6 = false;  // release 119 references as haven writes them

    DtaBuilder &var(DtaType type, const std::string &name, const std::string &format = "%9.0g", int width = 0,
                    const std::string &label_name = "", const std::string &label = "") {
        vars.push_back({type, width, name, format, label_name, label});
        return *this;
    }
    DtaBuilder &record(std::initializer_list<std::string> values) {
        std::string r;
        for (const std::string &v : values) r += v;
        records.push_back(r);
        return *this;
    }

    // ---- Values in the file's byte order ----
    std::string uint(uint64_t v, int n) const {
        std::string out(static_cast<size_t>(n), '\0');
        for (int i = 0; i < n; ++i) out[static_cast<size_t>(big ? n - 1 - i : i)] = static_cast<char>(v >> (8 * i));
        return out;
    }
    std::string i8(int v) const { return std::string(1, static_cast<char>(v)); }
    std::string i16(int v) const { return uint(static_cast<uint16_t>(v), 2); }
    std::string i32(int64_t v) const { return uint(static_cast<uint32_t>(v), 4); }
    std::string f32(float v) const { return uint(std::bit_cast<uint32_t>(v), 4); }
    std::string f32_bits(uint32_t bits) const { return uint(bits, 4); }
    std::string f64(double v) const { return uint(std::bit_cast<uint64_t>(v), 8); }
    std::string f64_bits(uint64_t bits) const { return uint(bits, 8); }
    static std::string str(const std::string &s, int width) {
        std::string out = s.substr(0, static_cast<size_t>(width));
        out.resize(static_cast<size_t>(width), '\0');
        return out;
    }
    // A strL reference (v, o) laid out for the release.
    std::string ref(uint64_t v, uint64_t o) const {
        if (release == 117) return uint(v, 4) + uint(o, 4);
        const int vb = release == 119 && !reference_2_6 ? 3 : 2;
        // v first, then o, each in the file's order.
        return uint(v, vb) + uint(o, 8 - vb);
    }

    bool tagged() const { return release >= 117; }
    int name_width() const { return release < 110 ? 9 : release < 118 ? 33 : 129; }
    int format_width() const { return release < 105 ? 7 : release < 114 ? 12 : release < 118 ? 49 : 57; }
    int label_width() const { return release < 108 ? 32 : release < 118 ? 81 : 321; }

    int classic_code(const DtaVarSpec &v) const {
        const bool letters = release < 111;
        switch (v.type) {
            case DtaType::byte: return letters ? 'b' : 251;
            case DtaType::int16: return letters ? 'i' : 252;
            case DtaType::int32: return letters ? 'l' : 253;
            case DtaType::float32: return letters ? 'f' : 254;
            case DtaType::float64: return letters ? 'd' : 255;
            case DtaType::str: return letters ? 127 + v.width : v.width;
            case DtaType::strl: return 0;
        }
        return 0;
    }
    int tagged_code(const DtaVarSpec &v) const {
        switch (v.type) {
            case DtaType::byte: return 65530;
            case DtaType::int16: return 65529;
            case DtaType::int32: return 65528;
            case DtaType::float32: return 65527;
            case DtaType::float64: return 65526;
            case DtaType::str: return v.width;
            case DtaType::strl: return 32768;
        }
        return 0;
    }

    std::string table_bytes(const Table &t) const {
        std::string texts, offsets, values;
        for (const auto &[value, label] : t.entries) {
            offsets += i32(static_cast<int64_t>(texts.size()));
            values += i32(value);
            texts += label;
            texts.push_back('\0');
        }
        const int64_t n = static_cast<int64_t>(t.entries.size());
        std::string body = i32(n) + i32(static_cast<int64_t>(texts.size())) + offsets + values + texts;
        return i32(static_cast<int64_t>(body.size())) + str(t.name, name_width()) + std::string(3, '\0') + body;
    }

    std::string old_table_bytes(const Table &t) const {
        std::string out = uint(t.entries.size(), 2) + str(t.name, 9) + std::string(1, '\0');
        for (const auto &e : t.entries) out += i16(e.first);
        for (const auto &e : t.entries) out += str(e.second, 8);
        return out;
    }

    std::string build() const { return tagged() ? build_tagged() : build_classic(); }

    std::string build_classic() const {
        const int64_t n = stated_n >= 0 ? stated_n : static_cast<int64_t>(records.size());
        const int k = stated_k >= 0 ? stated_k : static_cast<int>(vars.size());
        std::string out;
        out.push_back(static_cast<char>(release));
        if (release == 102) {
            out.push_back(static_cast<char>(file_type));
            out.push_back('\0');
            out += uint(static_cast<uint64_t>(k), 2) + uint(static_cast<uint64_t>(n), 2);
        } else {
            out.push_back(big ? 1 : 2);
            out.push_back(static_cast<char>(file_type));
            out.push_back('\0');
            out += uint(static_cast<uint64_t>(k), 2) + uint(static_cast<uint64_t>(n), 4);
        }
        out += str(data_label, release >= 108 ? 81 : 32);
        if (release >= 105) out += str("01 Jan 2020 10:00", 18);
        for (const auto &v : vars) out.push_back(static_cast<char>(classic_code(v)));
        for (const auto &v : vars) out += str(v.name, name_width());
        out += std::string(2 * vars.size() + 2, '\0');
        for (const auto &v : vars) out += str(v.format, format_width());
        for (const auto &v : vars) out += str(v.label_name, name_width());
        for (const auto &v : vars) out += str(v.label, label_width());
        if (release >= 105) {
            const int ls = release >= 110 ? 4 : 2;
            for (const auto &c : characteristics) {
                std::string body = str(c.owner, 33) + str(c.name, 33) + c.text + std::string(1, '\0');
                out.push_back(1);
                out += uint(body.size(), ls) + body;
            }
            out.push_back('\0');
            out += uint(0, ls);
        }
        for (const auto &r : records) out += r;
        for (const auto &t : tables) out += release >= 108 ? table_bytes(t) : old_table_bytes(t);
        return out;
    }

    static std::string open(const std::string &tag) { return "<" + tag + ">"; }
    static std::string close(const std::string &tag) { return "</" + tag + ">"; }

    std::string build_tagged() const {
        const int64_t n = stated_n >= 0 ? stated_n : static_cast<int64_t>(records.size());
        const int64_t k = stated_k >= 0 ? stated_k : static_cast<int64_t>(vars.size());
        std::string out = open("stata_dta") + open("header");
        out += open("release") + std::to_string(release) + close("release");
        out += open("byteorder") + (big ? "MSF" : "LSF") + close("byteorder");
        out += open("K") + uint(static_cast<uint64_t>(k), release == 119 ? 4 : 2) + close("K");
        out += open("N") + uint(static_cast<uint64_t>(n), release == 117 ? 4 : 8) + close("N");
        out += open("label") + uint(data_label.size(), release == 117 ? 1 : 2) + data_label + close("label");
        out += open("timestamp") + std::string(1, 17) + "01 Jan 2020 10:00" + close("timestamp");
        out += close("header");
        uint64_t map[14] = {};
        const size_t map_at = out.size();
        out += open("map") + std::string(14 * 8, '\0') + close("map");
        map[1] = map_at;
        map[2] = out.size();
        out += open("variable_types");
        for (const auto &v : vars) out += uint(static_cast<uint64_t>(tagged_code(v)), 2);
        out += close("variable_types");
        map[3] = out.size();
        out += open("varnames");
        for (const auto &v : vars) out += str(v.name, name_width());
        out += close("varnames");
        map[4] = out.size();
        out += open("sortlist") + std::string((release == 119 ? 4 : 2) * (vars.size() + 1), '\0') + close("sortlist");
        map[5] = out.size();
        out += open("formats");
        for (const auto &v : vars) out += str(v.format, format_width());
        out += close("formats");
        map[6] = out.size();
        out += open("value_label_names");
        for (const auto &v : vars) out += str(v.label_name, name_width());
        out += close("value_label_names");
        map[7] = out.size();
        out += open("variable_labels");
        for (const auto &v : vars) out += str(v.label, label_width());
        out += close("variable_labels");
        map[8] = out.size();
        out += open("characteristics");
        for (const auto &c : characteristics) {
            std::string body = str(c.owner, name_width()) + str(c.name, name_width()) + c.text + std::string(1, '\0');
            out += open("ch") + uint(body.size(), 4) + body + close("ch");
        }
        out += close("characteristics");
        map[9] = out.size();
        out += open("data");
        for (const auto &r : records) out += r;
        out += close("data");
        map[10] = out.size();
        out += open("strls");
        for (const auto &g : strls) {
            out += "GSO" + uint(g.v, 4) + uint(g.o, release == 117 ? 4 : 8) + std::string(1, static_cast<char>(g.kind)) +
                   uint(g.bytes.size(), 4) + g.bytes;
        }
        out += close("strls");
        map[11] = out.size();
        out += open("value_labels");
        for (const auto &t : tables) out += open("lbl") + table_bytes(t) + close("lbl");
        out += close("value_labels");
        map[12] = out.size();
        out += close("stata_dta");
        map[13] = out.size();
        std::string map_bytes;
        for (uint64_t m : map) map_bytes += uint(m, 8);
        out.replace(map_at + 5, map_bytes.size(), map_bytes);
        return out;
    }
};

}  // namespace kr::test
