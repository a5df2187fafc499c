// Builds LIMDEP/NLOGIT project files from a readable description, in either byte order. With
// its defaults the bytes equal the writer's layout (14 named scalars, four one-element matrices,
// empty blocks); the walk fields describe the header blocks LIMDEP's own projects hold: more
// matrices (with a negative first position), and non-zero counts k, r, s and w with the entries
// and bytes each implies.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

struct LimdepBuilder {
    bool big_endian = false;
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;

    int32_t marker = -61;
    int32_t scalars = 14;
    int32_t matrix_sign = -1;  // negative: doubles
    std::vector<std::array<int32_t, 3>> matrices = {{1, 1, 1}, {151, 1, 1}, {22651, 1, 1}, {26651, 1, 1}};
    int32_t k = 0, p = 1, q = 0;        // k != 0: p - 1 entries of 12 bytes; q < 0: a triangle of p
    std::vector<int32_t> r_entries;     // first integers of the r entries; the last one's bytes follow
    struct Group {
        std::vector<int32_t> further;   // first integers of the further entries
        int32_t first = -1;             // the first entry's first integer (-1: the number of further)
        int32_t values = 0;             // v: 8-byte values at the end
    };
    std::vector<Group> groups;
    std::vector<int32_t> w_entries;     // third integers: 4-byte words that follow each entry
    int64_t rows_in_description = -1;
    int64_t variables_in_description = -1;

    void i32(std::string &out, int32_t v) const {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(u >> (big_endian ? 8 * (3 - i) : 8 * i) & 0xFF));
    }
    void f64(std::string &out, double d) const {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(u >> (big_endian ? 8 * (7 - i) : 8 * i) & 0xFF));
    }
    static void name8(std::string &out, const std::string &name) {
        std::string n = name.substr(0, 8);
        n.resize(8, ' ');
        out += n;
    }
    void entry(std::string &out, int32_t a, int32_t b = 0, int32_t c = 0) const {
        i32(out, a);
        i32(out, b);
        i32(out, c);
    }

    std::string build() const {
        static const char *const kScalarNames[] = {"SSQRD", "RSQRD", "S",     "SUMSQDEV", "RHO",   "DEGFRDM", "SY",
                                                   "YBAR",  "KREG",  "NREG",  "LOGL",     "LMDA",  "THETA",   "EXITCODE"};
        const auto c = static_cast<int32_t>(names.size());
        const auto n = static_cast<int32_t>(rows.size());
        std::string out;
        i32(out, marker);
        for (int32_t v : {c > 0 ? (c + 1) * n / c : 0, c, (c + 1) * n, n}) i32(out, v);
        i32(out, scalars);
        f64(out, 12345678.0);
        for (int32_t i = 0; i < scalars; ++i) {
            name8(out, i < 14 ? kScalarNames[i] : "X");
            f64(out, 0.0);
        }
        const auto m = static_cast<int32_t>(matrices.size());
        i32(out, matrix_sign * m);
        for (const auto &d : matrices)
            for (int32_t v : d) i32(out, v);
        const int64_t element = matrix_sign * m < 1 ? 8 : 4;
        std::array<int32_t, 3> first[4] = {};
        for (int32_t i = 0; i < m && i < 4; ++i) first[i] = matrices[static_cast<size_t>(i)];
        for (int i = 0; i < 4; ++i) {
            int64_t elements = int64_t{first[i][1]} * first[i][2];
            if (i == 3 && m > 4) {
                const auto &last = matrices.back();
                const int64_t last_size = int64_t{last[1]} * last[2];
                elements = first[0][0] < 0 ? last[0] + last_size - first[3][0] : last_size;
            }
            if (elements < 0 || elements > 1000000) elements = 0;  // a damaged description: no body
            for (int64_t e = 0; e < elements; ++e) {
                if (element == 8) f64(out, 0.0);
                else i32(out, 0);
            }
        }
        std::string sigma;
        name8(sigma, "SIGMA");
        sigma.resize(784, '\0');
        out += sigma;
        i32(out, k);
        if (k != 0) {
            i32(out, 0);
            i32(out, p);
            if (p >= 1) out.append(static_cast<size_t>(p - 1) * 12, '\0');
            out.append(8, '\0');
            i32(out, q);
            if (q < 0 && p >= 1) out.append(static_cast<size_t>(((p + 1) * p / 2 + p) * 4), '\x11');
        }
        i32(out, static_cast<int32_t>(r_entries.size()));
        for (int32_t first_int : r_entries) entry(out, first_int);
        if (!r_entries.empty()) out.append(static_cast<size_t>(r_entries.back()), '\x22');
        out.append(84, '\0');
        i32(out, static_cast<int32_t>(groups.size()));
        for (const Group &g : groups) {
            const int32_t count = g.first >= 0 ? g.first : static_cast<int32_t>(g.further.size());
            entry(out, count);
            for (int32_t first_int : g.further) entry(out, first_int);
            const int32_t bytes = g.further.empty() ? count : g.further.back();
            out.append(static_cast<size_t>(bytes), '\x33');
            i32(out, g.values);
            out.append(static_cast<size_t>(g.values) * 8, '\x44');
        }
        i32(out, static_cast<int32_t>(w_entries.size()));
        for (int32_t third : w_entries) {
            entry(out, 0, 0, third);
            out.append(static_cast<size_t>(third) * 4, '\x55');
        }
        out.append(880, '\0');
        const auto rows_word = static_cast<int32_t>(rows_in_description >= 0 ? rows_in_description : n);
        const auto vars_word = static_cast<int32_t>(variables_in_description >= 0 ? variables_in_description : c);
        for (int32_t v : {rows_word, vars_word, rows_word, vars_word, vars_word, 0, 1}) i32(out, v);
        i32(out, 800);
        i32(out, 0);
        out.append(129, '\0');
        i32(out, 800);
        i32(out, 0);
        for (const std::string &name : names) name8(out, name);
        i32(out, 3500);
        for (int32_t i = 0; i < rows_word / 30 + 2; ++i) i32(out, 0x3FFFFFFF);
        for (const std::vector<double> &row : rows)
            for (double d : row) f64(out, d);
        return out;
    }
};

}  // namespace kr::test
