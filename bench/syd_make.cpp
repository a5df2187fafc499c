// Writes a compressed v.12-13 SYSTAT file of ROWS cases like the benchmarks' sample data (15
// numbers, one datetime, 4 strings of width 22) with the tests' builder, for bench/systat.sh.
//
//   syd_make OUT ROWS
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/systat_builder.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    using kr::test::SystatV12Builder;
    SystatV12Builder b;
    b.c = -104;
    b.numeric(u"ID");
    for (int i = 1; i <= 14; ++i) {
        std::u16string name = u"N";
        for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
        b.numeric(name);
    }
    b.numeric(u"N15", u"dd-MMM-yyyy hh:mm:ss tt");
    for (const char16_t *s : {u"S1$", u"S2$", u"S3$", u"S4$"}) b.string(s);
    const long rows = std::atol(argv[2]);
    using V = SystatV12Builder::Value;
    for (long i = 1; i <= rows; ++i) {
        const double d = static_cast<double>(i);
        const std::u16string row = u"row";
        b.record({V(d), V(i % 97), V(d / 7), V(i % 5 - 2), V(d * 1.25), V(i % 1000 / 10.0), V(i % 3), V(std::sqrt(d)),
                  V(i % 151), V(d / 3), V(i % 2), V(std::log(d)), V(i % 60), V(d * 100), V(i % 11 * 0.5),
                  V(45000 + d / 1440), V(u"text"), V(row.c_str()), V(u"constant text"), V(u"a longer value")});
    }
    std::ofstream(argv[1], std::ios::binary) << b.build();
    return 0;
}
