// Builds Statistica 5/6 data files from a readable description: the header and its size words,
// the second block, the file label, names, display words, missing-data codes, value-label counts,
// offsets and the long-label table, variable labels, the entry table and long records, a further
// block, and the cases from the next multiple of 512 bytes. A label longer than 8 bytes gets a
// long record. The fields marked "override" let a test describe a damaged file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

struct Sta5Builder {
    struct Label {
        double value;
        std::string text;
    };
    struct Var {
        std::string name;
        uint16_t display = 8;  // a number of width 8
        double missing = -9999.0;
        std::string label;
        std::vector<Label> labels;
    };

    int32_t version = -9876;
    uint32_t w = 0;  // 0: 5 without labels, 7 with labels, 8 with long labels
    std::string file_label;
    uint16_t case_name_width = 0;
    std::vector<Var> vars;
    std::vector<std::string> case_names;
    std::vector<std::vector<double>> cases;
    std::string further;  // the bytes of the further block

    // Overrides for damaged files (-1: what the description gives).
    int64_t case_count = -1;
    int64_t entry_table_size = -1;
    int64_t long_block_size = -1;
    std::string raw_var_labels;  // used instead of the records when not empty
    bool with_var_label_block = true;

    Var &number(const std::string &name, uint16_t display = 8) {
        vars.push_back(Var{name, display, -9999.0, {}, {}});
        return vars.back();
    }

    static uint16_t display_word(unsigned width, unsigned kind, unsigned decimals, unsigned sub_format) {
        return static_cast<uint16_t>((width & 0x3F) | (kind & 3) << 6 | (decimals & 0x1F) << 8 | (sub_format & 7) << 13);
    }

    bool has_labels() const {
        for (const Var &v : vars)
            if (!v.labels.empty()) return true;
        return false;
    }
    bool has_long_labels() const {
        for (const Var &v : vars)
            for (const Label &l : v.labels)
                if (l.text.size() > 8) return true;
        return false;
    }
    uint32_t words() const { return w != 0 ? w : has_long_labels() ? 8 : has_labels() ? 7 : 5; }
    // Where the second block starts, and where the cases start in the built file.
    int64_t second_block_at() const { return 24 + 2 * int64_t{words()}; }

    static void u16(std::string &out, uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8 & 0xFF));
    }
    static void u32(std::string &out, uint32_t v) {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    }
    static void f32(std::string &out, double d) {
        const float f = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(out, bits);
    }
    static void f64(std::string &out, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        u32(out, static_cast<uint32_t>(bits));
        u32(out, static_cast<uint32_t>(bits >> 32));
    }
    static std::string padded(const std::string &s, size_t n) {
        std::string r = s.substr(0, n);
        r.resize(n, ' ');
        return r;
    }

    std::string build() const {
        const auto n = static_cast<uint32_t>(vars.size());
        const uint32_t sizes = words();
        std::string var_labels = raw_var_labels;
        if (var_labels.empty())
            for (size_t k = 0; k < vars.size(); ++k) {
                if (vars[k].label.empty()) continue;
                u16(var_labels, static_cast<uint32_t>(k + 1));
                var_labels.push_back(static_cast<char>(vars[k].label.size()));
                var_labels += vars[k].label;
            }
        std::string counts, offsets, table, entries, longs;
        u32(table, 0);
        for (const Var &v : vars) {
            u16(counts, static_cast<uint32_t>(v.labels.size()));
            u32(offsets, static_cast<uint32_t>(entries.size()));
            for (const Label &l : v.labels) {
                f32(entries, l.value);
                entries += padded(l.text, 8);
                if (l.text.size() > 8) {
                    u16(entries, static_cast<uint32_t>(longs.size()));
                    f32(longs, l.value);
                    longs.push_back(static_cast<char>(l.text.size()));
                    longs += l.text;
                } else {
                    u16(entries, 65535);
                }
            }
            u32(table, static_cast<uint32_t>(longs.size()));
        }

        std::string f = "CSS ";
        u32(f, static_cast<uint32_t>(version));
        u16(f, static_cast<uint32_t>(case_count >= 0 ? case_count : static_cast<int64_t>(cases.size())));
        u16(f, 0);
        u16(f, n);
        u16(f, 0);
        u32(f, 8);
        u32(f, sizes);
        const uint32_t all[] = {20, 80, 8 * n, 2 * n, 8 * n, 2 * n, 4 * n, 4 * n + 4};
        for (uint32_t k = 0; k < sizes && k < 8; ++k) u16(f, all[k]);
        u32(f, with_var_label_block ? static_cast<uint32_t>(var_labels.size()) : 0);
        u32(f, static_cast<uint32_t>(entry_table_size >= 0 ? entry_table_size : static_cast<int64_t>(entries.size())));
        u32(f, static_cast<uint32_t>(long_block_size >= 0 ? long_block_size : static_cast<int64_t>(longs.size())));
        u16(f, case_name_width);
        u16(f, 0);
        u16(f, static_cast<uint32_t>(further.size()));
        u16(f, 0);
        f += padded(file_label, 80);
        for (const Var &v : vars) f += padded(v.name, 8);
        for (const Var &v : vars) u16(f, v.display);
        for (const Var &v : vars) f64(f, v.missing);
        if (sizes >= 6) f += counts;
        if (sizes >= 7) f += offsets;
        if (sizes >= 8) f += table;
        if (with_var_label_block) f += var_labels;
        if (sizes >= 6) f += entries + longs;
        f += further;
        f.resize((f.size() + 511) / 512 * 512, '\0');
        for (size_t r = 0; r < cases.size(); ++r) {
            if (case_name_width > 0) f += padded(r < case_names.size() ? case_names[r] : "", case_name_width);
            for (double d : cases[r]) f64(f, d);
        }
        return f;
    }
};

}  // namespace kr::test
