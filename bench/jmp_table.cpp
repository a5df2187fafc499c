// Writes a JMP table of ROWS x 20 columns with the tests' builder for bench/jmp.sh: twelve double
// columns, four integer columns, two fixed-width and two variable-length string columns, as a
// wide (level 6) big-endian table.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/jmp_builder.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const uint64_t rows = std::strtoull(argv[2], nullptr, 10);
    namespace jmp = kr::jmp;
    kr::test::JmpBuilder b(6);
    b.table.rows = rows;
    for (int c = 0; c < 12; ++c) {
        std::vector<double> v(rows);
        for (uint64_t r = 0; r < rows; ++r) v[r] = static_cast<double>((r * 7919 + c * 104729) % 1000003) / 7.0;
        b.add({"d" + std::to_string(c), jmp::kColFloat, 12, 4, 8, {}, b.f64s(v)});
    }
    for (int c = 0; c < 4; ++c) {
        std::vector<int64_t> v(rows);
        for (uint64_t r = 0; r < rows; ++r) v[r] = static_cast<int64_t>((r * 31 + c) % 100000);
        b.add({"i" + std::to_string(c), jmp::kColInt4, 8, 0, 4, {}, b.i32s(v)});
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<std::string> t(rows);
        for (uint64_t r = 0; r < rows; ++r) t[r] = "row " + std::to_string(r % 9973);
        b.add({"s" + std::to_string(c), jmp::kColCharacter, 16, 16, 16, {}, kr::test::JmpBuilder::padded_cells(16, t)});
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<std::string> t(rows);
        for (uint64_t r = 0; r < rows; ++r) t[r] = std::string(r % 13, static_cast<char>('a' + (r + c) % 26));
        b.add({"v" + std::to_string(c), jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(1, t)});
    }
    std::ofstream(argv[1], std::ios::binary) << b.build();
    return 0;
}
