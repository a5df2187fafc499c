// Moves the first member of a version-5 SAS transport file into a compressed CPORT library with
// the tests' byte builder, streaming the observations, for bench/cport.sh (no program we can
// install writes CPORT libraries).
//
//   c++ -O2 -std=c++20 -I tests -I . bench/cport_from_xpt.cpp platform/foreign_float.cpp
//   ./a.out in.xpt out.stc
#include <cstdio>
#include <fstream>
#include <string>

#include "support/cport_builder.h"

using kr::test::CportBuilder;

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const size_t count = static_cast<size_t>(std::atoi(head.substr(560 + 54, 4).c_str()));
    const size_t data = (560 + 80 + count * 140 + 79) / 80 * 80 + 80;
    if (data > head.size()) return 1;
    kr::test::CportDataset d = CportBuilder::from_xpt(head.substr(0, data));
    size_t length = 0;
    for (const auto &v : d.vars) length += v.length;
    in.clear();
    in.seekg(0, std::ios::end);
    const size_t rows = (static_cast<size_t>(in.tellg()) - data) / length;
    d.stated_observations = static_cast<int64_t>(rows);
    d.end_of_data = false;
    CportBuilder b("9.4", true);
    b.dataset(d);
    const std::string built = b.build();
    std::ofstream out(argv[2], std::ios::binary);
    out << built;
    in.seekg(static_cast<std::streamoff>(data));
    std::string observation(length, '\0'), chunk;
    for (size_t i = 0; i < rows; ++i) {
        in.read(observation.data(), static_cast<std::streamsize>(length));
        const std::string padded = CportBuilder::pad80(observation);
        chunk += CportBuilder::control(0, static_cast<int64_t>(padded.size() / 80)) + padded;
        if (chunk.size() > (1 << 20)) {
            out << CportBuilder::compress(chunk);
            chunk.clear();
        }
    }
    out << CportBuilder::compress(chunk + CportBuilder::text("End of Data", 80));
    return out ? 0 : 1;
}
