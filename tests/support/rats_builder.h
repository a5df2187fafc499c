// Builds RATS files byte by byte for the reader tests: a header block, then per series a directory
// block and its data blocks of 31 values, linked as RATS links them. Fields can be set to any
// value, so that damaged files are made the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

// A RatsFileSpec lists the series, and build_rats() appends 256-byte blocks for them to one vector
// in order. Blocks are linked by numbers that count from 1, the header being block 1, so the block
// with number b starts at byte (b - 1) * 256. Directories form one doubly linked chain, and the
// data blocks of each series form another. Links forward are computed ahead from the block counts,
// while two header fields wait until the loop has ended.
struct RatsSeriesSpec {
    std::string name;
    int16_t scheme = 2;
    int32_t periods = 12;
    int16_t year = 2011, month = 1, day = 1;
    std::vector<double> values;
    int16_t structure = 0;
    std::string label;
};

struct RatsFileSpec {
    std::string magic = "RAT4";
    std::vector<RatsSeriesSpec> series;
    int32_t count = -1;  // the header's series count; -1: the number of series
};

inline void rats_put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    // The cast to unsigned keeps the two's complement bytes of a negative value: -1 gives four FF
    // bytes.
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
inline void rats_put16(std::vector<uint8_t> &b, size_t at, int16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}
// The inverse of rats_put32(), built from the high byte down; with it a test can follow a link in
// a finished file.
inline int32_t rats_get32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return static_cast<int32_t>(v);
}

inline std::vector<uint8_t> build_rats(const RatsFileSpec &spec) {
    std::vector<uint8_t> out(256, 0);
    // A shorter magic leaves zeros behind it, and a longer one is cut, so the fields after it are
    // not touched.
    std::memcpy(out.data(), spec.magic.data(), std::min<size_t>(4, spec.magic.size()));
    rats_put32(out, 6, spec.count >= 0 ? spec.count : static_cast<int32_t>(spec.series.size()));
    rats_put32(out, 30, 2);
    int32_t previous = 0;
    for (size_t i = 0; i < spec.series.size(); ++i) {
        const RatsSeriesSpec &s = spec.series[i];
        // The vector always holds whole blocks here, so the next number is the count so far plus
        // 1; the first series gets 2.
        const int32_t directory = static_cast<int32_t>(out.size() / 256) + 1;
        const int32_t n = static_cast<int32_t>(s.values.size());
        // Rounds up to whole blocks: 31 values take one, 32 take two. A series without values
        // still gets one zero-filled data block, so the directory's link to it stays valid.
        const int32_t blocks = n == 0 ? 1 : (n + 30) / 31;
        std::vector<uint8_t> d(256, 0);
        rats_put32(d, 0, previous);
        // The next directory follows this one and its data blocks. With 40 values in the first
        // series, directory 2 owns blocks 3 and 4 and points to 5.
        rats_put32(d, 4, i + 1 < spec.series.size() ? directory + 1 + blocks : 0);
        rats_put32(d, 12, directory + 1);
        // Blanks first, then at most 16 characters of the name, which therefore has no terminator.
        std::memset(d.data() + 16, ' ', 16);
        std::memcpy(d.data() + 16, s.name.data(), std::min<size_t>(16, s.name.size()));
        rats_put16(d, 36, s.structure);
        rats_put16(d, 42, s.scheme);
        rats_put32(d, 44, s.periods);
        rats_put16(d, 50, s.year);
        rats_put16(d, 52, s.month);
        rats_put16(d, 54, s.day);
        rats_put32(d, 56, n);
        std::memset(d.data() + 86, ' ', 160);
        if (!s.label.empty()) {
            rats_put16(d, 68, 1);
            std::memcpy(d.data() + 86, s.label.data(), std::min<size_t>(80, s.label.size()));
        }
        out.insert(out.end(), d.begin(), d.end());
        for (int32_t k = 0; k < blocks; ++k) {
            std::vector<uint8_t> b(256, 0);
            const int32_t number = directory + 1 + k;
            rats_put32(b, 0, k == 0 ? 0 : number - 1);
            rats_put32(b, 4, k + 1 < blocks ? number + 1 : 0);
            // 31 doubles after the two links fill the block exactly: 8 + 31 * 8 = 256. The second
            // condition stops at the last value, and the rest stays zero.
            for (int32_t j = 0; j < 31 && k * 31 + j < n; ++j) {
                const double v = s.values[static_cast<size_t>(k * 31 + j)];
                std::memcpy(b.data() + 8 + 8 * static_cast<size_t>(j), &v, 8);
            }
            out.insert(out.end(), b.begin(), b.end());
        }
        previous = directory;
    }
    // Known only now that all blocks are in place: the number the next block would get, and the
    // last directory, which is 0 without series.
    rats_put32(out, 22, static_cast<int32_t>(out.size() / 256) + 1);
    rats_put32(out, 38, previous);
    return out;
}

}  // namespace kr::test
