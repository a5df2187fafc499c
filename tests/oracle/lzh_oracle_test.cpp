// The test LZH encoder against lhasa: its -lh5- output, wrapped in a level-0 LHA archive, tests
// clean (`lhasa t`, which checks the CRC) and unpacks (`lhasa p`) to the same bytes; the library's
// decoder, given the -lh5- parameters, decodes the same packed bytes, and the -lh5- archives that
// jlha (an independent Java archiver) writes. Both packages provide `lha` through Debian's
// alternatives, and jlha's `p` prints a header before the data: each program is called by its own
// name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/packages/mtw_lzh.h"
#include "support/lzh_encoder.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

struct Sink {
    const std::vector<uint8_t> *input;
    size_t at = 0;
    std::vector<uint8_t> output;
};

std::vector<uint8_t> decode_lh5(const std::vector<uint8_t> &packed, size_t original) {
    Sink sink{&packed, 0, {}};
    LzhParameters p;
    p.literal_count = 510;
    p.position_count = 14;
    p.position_count_bits = 4;
    p.window_bits = 13;
    p.end_symbol = false;
    p.output_limit = original;
    LzhDecoderState s;
    EXPECT_EQ(lzh_init_with(&s, -1, p), 0);
    s.context = &sink;
    s.input_fn = [](unsigned char *b, int32_t n, void *c) {
        auto *k = static_cast<Sink *>(c);
        const size_t take = std::min<size_t>(static_cast<size_t>(n), k->input->size() - k->at);
        if (take > 0) std::memcpy(b, k->input->data() + k->at, take);
        k->at += take;
        return static_cast<int32_t>(take);
    };
    s.output = [](const unsigned char *d, int32_t n, void *c, int32_t) {
        auto *k = static_cast<Sink *>(c);
        if (n > 0) k->output.insert(k->output.end(), d, d + n);
        return n;
    };
    EXPECT_EQ(lzh_decode(&s), 0);
    lzh_free(&s);
    return sink.output;
}

TEST(LzhOracle, LhasaUnpacksTheEncodersLh5Archives) {
    ASSERT_EQ(std::system("command -v lhasa > /dev/null 2>&1"), 0) << "lhasa is required";
    std::mt19937 g(42);
    std::vector<uint8_t> random(70000), runs, text;
    for (auto &b : random) b = static_cast<uint8_t>(g());
    while (runs.size() < 300000) runs.insert(runs.end(), 1 + g() % 700, static_cast<uint8_t>(g() % 3));
    const std::string line = "x,y,label\n1.5,2,\"alpha beta\"\n";
    while (text.size() < 100000) text.insert(text.end(), line.begin(), line.end());
    TempDir dir;
    int n = 0;
    for (const auto *data : {&random, &runs, &text}) {
        LzhEncodeOptions o = lh5_options();
        o.block_symbols = 4000;
        const auto packed = lzh_encode(*data, o);
        const std::string archive = dir.file("t" + std::to_string(n) + ".lzh");
        const std::string member = "m" + std::to_string(n) + ".bin";
        const auto bytes = lha_level0_archive(member, "-lh5-", *data, packed);
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(run_logged("lhasa t '" + archive + "'", dir.file("t.log")), 0) << text_of(dir.file("t.log"));
        const std::string unpacked = dir.file("p" + std::to_string(n) + ".bin");
        EXPECT_EQ(std::system(("lhasa pq '" + archive + "' > '" + unpacked + "' 2>/dev/null").c_str()), 0);
        const std::string got = text_of(unpacked);
        EXPECT_EQ(got.size(), data->size()) << n;
        EXPECT_TRUE(got == std::string(data->begin(), data->end())) << n;
        EXPECT_TRUE(decode_lh5(packed, data->size()) == *data) << n;
        ++n;
    }
}

TEST(LzhOracle, DecoderReadsJlhaArchives) {
    ASSERT_EQ(std::system("command -v jlha > /dev/null 2>&1"), 0) << "jlha-utils is required";
    TempDir dir;
    std::mt19937 g(9);
    std::string data;
    while (data.size() < 300000)
        data += std::to_string(g() % 100000) + "," + std::to_string(g() % 1000) + ".5,label " +
                std::to_string(g() % 40) + "\n";
    std::ofstream(dir.file("d.txt"), std::ios::binary) << data;
    const std::string archive = dir.file("j.lzh");
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && jlha a j.lzh d.txt", dir.file("j.log")), 0)
        << text_of(dir.file("j.log"));
    const std::string a = text_of(archive);
    ASSERT_GT(a.size(), 24u);
    ASSERT_EQ(a.substr(2, 5), "-lh5-") << "jlha wrote another method";
    // Levels 0 and 2 put the packed size at byte 7 and the level at byte 20; the data follow the
    // header (level 0: its size byte plus 2; level 2: its 16-bit total size).
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(a[i]); };
    const uint32_t packed = byte(7) | byte(8) << 8 | byte(9) << 16 | uint32_t{byte(10)} << 24;
    const uint32_t original = byte(11) | byte(12) << 8 | byte(13) << 16 | uint32_t{byte(14)} << 24;
    const int level = byte(20);
    size_t start = 0;
    if (level == 0) start = size_t{byte(0)} + 2;
    else if (level == 2) start = size_t{byte(0)} | size_t{byte(1)} << 8;
    else GTEST_SKIP() << "header level " << level;
    ASSERT_EQ(original, data.size());
    ASSERT_LE(start + packed, a.size());
    const std::vector<uint8_t> bytes(a.begin() + static_cast<ptrdiff_t>(start),
                                     a.begin() + static_cast<ptrdiff_t>(start + packed));
    const auto decoded = decode_lh5(bytes, original);
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == data);
}

}  // namespace
}  // namespace kr::test
