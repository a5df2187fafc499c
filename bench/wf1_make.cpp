// Writes an undated EViews workfile of ROWS observations x 20 double series with the tests' byte
// builder, for bench/wf1_to_csv.sh.   wf1_make OUT.wf1 ROWS
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "support/wf1_builder.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const uint32_t rows = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> value(0, 1000);
    kr::test::Wf1Spec spec;
    for (int k = 0; k < 20; ++k) {
        kr::test::Wf1Series s;
        s.name = "V" + std::to_string(k);
        s.observations = rows;
        std::vector<double> v(rows);
        for (double &x : v) x = value(random);
        s.data = kr::test::wf1_doubles(v);
        spec.series.push_back(std::move(s));
    }
    std::ofstream(argv[1], std::ios::binary) << kr::test::build_wf1(spec);
    return 0;
}
