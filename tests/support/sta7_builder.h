// Statistica 7+ data files built at test time from a readable description: the header, the data
// area of cases (case names, texts, bytes, 32-bit integers, doubles), and the dictionary with its
// file label, case-name title, variable records (labels, value labels, properties, type blocks
// with their extra bytes), the missing-data record, the 12-byte block of kind 0 or 1 and the five
// sections. Little-endian, the only byte order of the format. Any text may be given as rich text
// (it is stored as written) and in the short form with the 255 escape.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kr::test {

struct Sta7Builder {
    // A stored text: its bytes, in the one-byte or the escaped (255 + 16-bit) length form, or raw
    // bytes standing for the whole string.
    struct Text {
        std::string text;
        bool escaped = false;
        std::optional<std::string> raw;
        Text() = default;
        Text(const char *t) : text(t) {}
        Text(std::string t) : text(std::move(t)) {}
        static Text escape(std::string t) {
            Text x(std::move(t));
            x.escaped = true;
            return x;
        }
        static Text bytes(std::string b) {
            Text x;
            x.raw = std::move(b);
            return x;
        }
    };
    struct Label {
        double value;
        Text label;
        Text description;
    };
    struct Property {
        Text name;
        std::string utf16le;  // the value's bytes
        uint32_t skipped_words = 0;
    };
    enum FileType : uint32_t { kDouble = 0, kText = 1, kInt32 = 2, kByte = 3 };
    struct Var {
        Text name;
        Text label;
        uint32_t type = kDouble;
        int32_t width = 8;  // a text's width; numbers declare the width of their field
        std::vector<Label> labels;
        std::optional<double> mark;      // X: the last label's value by default, else the no-label mark
        std::optional<uint32_t> count;   // L: the number of labels by default
        std::string extra;               // k bytes before X and L
        std::vector<Property> properties;
        std::string tail = std::string("\x04\0\0\0\0\0\0\0", 8);
        double missing = -999999998.0;   // the missing-data code of a numeric variable
        uint32_t field_width() const {
            return type == kText ? static_cast<uint32_t>(width < 0 ? 0 : width) : type == kByte ? 1 : type == kInt32 ? 4 : 8;
        }
    };
    struct SectionRecord {
        int32_t first = 0;
        int32_t last = -1;
        uint8_t charset = 0;
        Text font = "Arial";
        Text format = "General";
    };
    // A value of a case: a number for numeric variables, a text (its raw field bytes) for texts.
    using Value = std::variant<double, std::string>;

    std::string signature = std::string("\x80\x06", 2);
    Text file_label;
    Text title1, title2;
    uint32_t case_name_length = 0;
    std::vector<Var> vars;
    std::vector<std::string> case_names;      // one per case when case_name_length > 0
    std::vector<std::vector<Value>> cases;
    std::optional<uint32_t> case_count;       // the header's, when it should lie
    std::optional<uint32_t> variable_count;
    std::optional<uint32_t> record_length;
    uint32_t kind = 0;
    std::string kind1_bytes = "ab";           // the n bytes of a kind-1 block
    std::vector<std::vector<SectionRecord>> sections = {{{}}, {{}}, {{}}, {{}}, {{}}};
    std::string closing = std::string(1043, '\0');

    Var &number(Text name, uint32_t type = kDouble) {
        Var v;
        v.name = std::move(name);
        v.type = type;
        vars.push_back(v);
        return vars.back();
    }
    Var &text(Text name, int32_t width) {
        Var v;
        v.name = std::move(name);
        v.type = kText;
        v.width = width;
        vars.push_back(v);
        return vars.back();
    }
    // The fifth section naming a display format for the variable at index i.
    void format(int32_t i, Text format_name, uint8_t charset = 0) {
        SectionRecord r;
        r.first = r.last = i;
        r.charset = charset;
        r.format = std::move(format_name);
        sections[4].push_back(r);
    }

    static void u8(std::string &o, uint8_t v) { o.push_back(static_cast<char>(v)); }
    static void u16(std::string &o, uint16_t v) {
        u8(o, static_cast<uint8_t>(v));
        u8(o, static_cast<uint8_t>(v >> 8));
    }
    static void u32(std::string &o, uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(o, static_cast<uint8_t>(v >> (8 * i)));
    }
    static void f64(std::string &o, double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        u32(o, static_cast<uint32_t>(b));
        u32(o, static_cast<uint32_t>(b >> 32));
    }
    static std::string short_string(const Text &t) {
        if (t.raw) return *t.raw;
        std::string o;
        if (t.escaped || t.text.size() >= 255) {
            u8(o, 255);
            u16(o, static_cast<uint16_t>(t.text.size()));
        } else {
            u8(o, static_cast<uint8_t>(t.text.size()));
        }
        return o + t.text;
    }
    static std::string long_string(const Text &t) {
        if (t.raw) return *t.raw;
        std::string o;
        u32(o, static_cast<uint32_t>(t.text.size()));
        return o + t.text + std::string(1, '\0');
    }
    static std::string wide_string(const std::string &utf16le) {
        std::string o;
        u32(o, static_cast<uint32_t>(utf16le.size()));
        return o + utf16le;
    }
    static std::string utf16le(const std::string &ascii) {
        std::string o;
        for (char c : ascii) {
            o.push_back(c);
            o.push_back('\0');
        }
        return o;
    }

    uint32_t computed_record_length() const {
        uint32_t n = case_name_length + 4;
        for (const Var &v : vars) n += v.field_width();
        return n;
    }

    std::string header() const {
        std::string h = signature;
        h.resize(256, '\0');
        auto put = [&](size_t at, uint32_t v) {
            std::string b;
            u32(b, v);
            h.replace(at, 4, b);
        };
        put(216, 4);
        put(228, 1);
        put(232, 2);
        put(236, variable_count.value_or(static_cast<uint32_t>(vars.size())));
        put(240, case_count.value_or(static_cast<uint32_t>(cases.size())));
        put(244, case_name_length);
        put(248, 4);
        put(252, stated_record_length());
        return h;
    }

    // The header's record length: what the data area and the missing-data record are laid out in.
    uint32_t stated_record_length() const { return record_length.value_or(computed_record_length()); }

    std::string data() const {
        std::string o;
        const uint32_t length = stated_record_length();
        for (size_t c = 0; c < cases.size(); ++c) {
            std::string r;
            if (case_name_length > 0) {
                std::string n = c < case_names.size() ? case_names[c] : "";
                n.resize(case_name_length, '\0');
                r += n;
            }
            for (size_t i = 0; i < vars.size(); ++i) {
                const Var &v = vars[i];
                const Value value = i < cases[c].size() ? cases[c][i] : Value{v.missing};
                if (v.type == kText) {
                    std::string t = std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
                    t.resize(v.field_width(), '\0');
                    r += t;
                    continue;
                }
                const double d = std::holds_alternative<double>(value) ? std::get<double>(value) : v.missing;
                if (v.type == kByte) u8(r, static_cast<uint8_t>(d));
                else if (v.type == kInt32) u32(r, static_cast<uint32_t>(static_cast<int32_t>(d)));
                else f64(r, d);
            }
            r.resize(length, '\0');
            o += r;
        }
        return o;
    }

    std::string variable_record(const Var &v) const {
        std::string o;
        u32(o, 1);
        u8(o, 2);
        o += short_string(v.name);
        o += short_string(v.label);
        u32(o, v.type);
        u32(o, v.type == kText ? static_cast<uint32_t>(v.width) : v.field_width());
        u8(o, 0);
        u32(o, 1);
        u8(o, 0);
        u8(o, 0);
        u32(o, static_cast<uint32_t>(v.extra.size()));
        o += v.extra;
        f64(o, v.mark.value_or(v.labels.empty() ? 2147483648.0 : v.labels.back().value));
        u32(o, v.count.value_or(static_cast<uint32_t>(v.labels.size())));
        for (const Label &l : v.labels) {
            f64(o, l.value);
            o += short_string(l.label);
            o += short_string(l.description);
        }
        u32(o, 1);
        u32(o, static_cast<uint32_t>(v.properties.size()));
        for (const Property &p : v.properties) {
            u32(o, p.skipped_words);
            o += std::string(p.skipped_words * 4, 'w');
            o += short_string(p.name);
            u16(o, 0);
            o += wide_string(p.utf16le);
        }
        u32(o, static_cast<uint32_t>(v.tail.size()));
        o += v.tail;
        return o;
    }

    std::string missing_record() const {
        std::string o(case_name_length, '\0');
        for (const Var &v : vars) {
            if (v.type == kText) o += std::string(v.field_width(), '\0');
            else if (v.type == kByte) u8(o, static_cast<uint8_t>(v.missing));
            else if (v.type == kInt32) u32(o, static_cast<uint32_t>(static_cast<int32_t>(v.missing)));
            else f64(o, v.missing);
        }
        o.resize(stated_record_length(), '\0');
        return o;
    }

    static std::string section_record(const SectionRecord &r) {
        std::string o;
        u32(o, 0);
        u32(o, static_cast<uint32_t>(r.first));
        u32(o, 0xFFFFFFFFu);
        u32(o, static_cast<uint32_t>(r.last));
        for (uint32_t w : {5u, 0u, 0xFFFFFFu, 0xC800u, 0u}) u32(o, w);
        u8(o, 0);
        u8(o, r.charset);
        o += long_string(r.font);
        o += short_string(r.format);
        return o;
    }

    std::string dictionary() const {
        std::string o = short_string(file_label) + short_string(title1) + short_string(title2);
        for (const Var &v : vars) o += variable_record(v);
        o += missing_record();
        u32(o, 0);
        u32(o, 1);
        u32(o, kind);
        if (kind == 1) {
            o += std::string(12, 'k');
            u8(o, static_cast<uint8_t>(kind1_bytes.size()));
            o += kind1_bytes;
        }
        u32(o, 0);
        u32(o, 9);
        for (const auto &section : sections) {
            u32(o, static_cast<uint32_t>(section.size()));
            for (const SectionRecord &r : section) o += section_record(r);
        }
        return o + closing;
    }

    std::string build() const { return header() + data() + dictionary(); }
    // Where the dictionary starts in build().
    size_t dictionary_offset() const { return header().size() + data().size(); }
};

}  // namespace kr::test
