// Files for the Minitab and LZH benchmark scripts, made with the tests' builders (no program on
// Debian writes them), and the library's LZH decoder run over an LHA archive:
//   make_mtw_files lh5 ARCHIVE MEGABYTES   a level-0 LHA archive of one -lh5- member
//   make_mtw_files unlh5 ARCHIVE           decodes its member with the library's decoder
//   make_mtw_files ws16 FILE ROWS COLUMNS  a Minitab 16 worksheet of random numbers
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/packages/mtw_lzh.h"
#include "support/lzh_encoder.h"
#include "support/mtw12_builder.h"

using namespace kr::test;

namespace {

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Text-like data: lines of a CSV with random numbers, as worksheets compress.
std::vector<uint8_t> csv_like(size_t n) {
    // The seed is fixed, so repeated runs of the program write the same bytes.
    std::mt19937 g(1);
    std::vector<uint8_t> v;
    // The loop stops once n bytes are reached and a line is at most 22 bytes long, so 64 spare
    // bytes rule out a reallocation.
    v.reserve(n + 64);
    char line[64];
    while (v.size() < n) {
        const int k = std::snprintf(line, sizeof line, "%u,%u.%02u,label %u\n", g() % 100000, g() % 1000, g() % 100,
                                    g() % 50);
        v.insert(v.end(), line, line + k);
    }
    // Cuts the last line so that the result is exactly n bytes.
    v.resize(n);
    return v;
}

// State shared by the two decoder callbacks: a read position in the packed bytes and totals of the
// output. It does not own `in`; the archive vector has to outlive the decoding.
struct Sink {
    const uint8_t *in;
    size_t size, at;
    uint64_t out;
    uint32_t check;
};

// Returns 0 when the member decodes to its stated size, 1 when it does not, and 2 when the archive
// cannot be used.
int unlh5(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> a((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The minimum of 24 bytes covers every header field read below, the last of which ends at byte
    // 15.
    if (a.size() < 24 || std::memcmp(a.data() + 2, "-lh5-", 5) != 0) return 2;
    // The size byte counts neither itself nor the checksum byte after it: a value of 30 puts the
    // packed data at offset 32.
    const size_t header = size_t{a[0]} + 2;
    uint32_t packed = 0, original = 0;
    std::memcpy(&packed, a.data() + 7, 4);
    std::memcpy(&original, a.data() + 11, 4);
    // Rejects a truncated archive before the sink is given `packed` bytes to read.
    if (header + packed > a.size()) return 2;
    Sink sink{a.data() + header, packed, 0, 0, 0};
    kr::LzhParameters p;
    // These parameters describe the -lh5- method: 14 position codes fit in 4 bits, and 13 window
    // bits make a window of 8,192 bytes. As the stream has no end symbol, the original size bounds
    // the output.
    p.literal_count = 510;
    p.position_count = 14;
    p.position_count_bits = 4;
    p.window_bits = 13;
    p.end_symbol = false;
    p.output_limit = original;
    kr::LzhDecoderState s;
    if (kr::lzh_init_with(&s, -1, p) != 0) return 2;
    s.context = &sink;
    // The lambdas capture nothing, as they become plain function pointers, so the sink travels
    // through `context`. With 10 bytes left a request for 4,096 returns 10, and the next one
    // returns 0.
    s.input_fn = [](unsigned char *b, int32_t n, void *c) {
        auto *k = static_cast<Sink *>(c);
        const size_t take = std::min<size_t>(static_cast<size_t>(n), k->size - k->at);
        std::memcpy(b, k->in + k->at, take);
        k->at += take;
        return static_cast<int32_t>(take);
    };
    // Counts the bytes and adds up the last one of each chunk without storing anything, so the
    // time holds no output cost. Returning n reports the whole chunk as taken.
    s.output = [](const unsigned char *d, int32_t n, void *c, int32_t) {
        auto *k = static_cast<Sink *>(c);
        if (n > 0) {
            k->out += static_cast<uint64_t>(n);
            k->check += d[n - 1];
        }
        return n;
    };
    const auto start = std::chrono::steady_clock::now();
    const int rc = kr::lzh_decode(&s);
    kr::lzh_free(&s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("decoded %llu bytes in %.3f s (%.0f MB/s)\n", static_cast<unsigned long long>(sink.out), seconds,
                static_cast<double>(sink.out) / 1e6 / seconds);
    return rc == 0 && sink.out == original ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lh5" && argc == 4) {
        // The shift makes units of 1,048,576 bytes, so 3 gives 3,145,728, whereas the speed unlh5
        // prints uses units of 1,000,000.
        const auto data = csv_like(static_cast<size_t>(std::atol(argv[3])) << 20);
        LzhEncodeOptions o = lh5_options();
        o.block_symbols = 16384;
        write_file(argv[2], lha_level0_archive("data.csv", "-lh5-", data, lzh_encode(data, o)));
        return 0;
    }
    if (mode == "unlh5" && argc == 3) return unlh5(argv[2]);
    if (mode == "ws16" && argc == 5) {
        const long rows = std::atol(argv[3]), columns = std::atol(argv[4]);
        std::mt19937_64 g(7);
        Mtw14Builder b;
        for (long c = 0; c < columns; ++c) {
            std::vector<double> values(static_cast<size_t>(rows));
            // Values run from 0.00 to 999.99; a draw of 12345 becomes 123.45. One generator feeds
            // the columns in turn, so another row count changes every column after the first.
            for (auto &v : values) v = static_cast<double>(g() % 100000) / 100.0;
            b.numeric("v" + std::to_string(c), std::move(values));
        }
        write_file(argv[2], b.build());
        return 0;
    }
    // Reached for an unknown mode or a wrong number of arguments, including none.
    std::fprintf(stderr, "usage: make_mtw_files lh5 ARCHIVE MB | unlh5 ARCHIVE | ws16 FILE ROWS COLUMNS\n");
    return 2;
}
