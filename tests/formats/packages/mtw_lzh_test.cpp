// The LZH decoder: round trips through the test encoder (sizes around the window, random bytes and
// runs, matches across window and block boundaries), the window deliveries, the input limit, and
// the tables a hostile stream can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "formats/packages/mtw_lzh.h"
#include "support/lzh_encoder.h"

namespace kr::test {
namespace {

// Feeds bytes to the decoder and keeps what it delivers.
struct LzhRun {
    std::vector<uint8_t> input;
    size_t at = 0;
    std::vector<uint8_t> output;
    std::vector<int32_t> asks;        // counts the decoder asked for
    std::vector<int32_t> deliveries;  // lengths of the output calls (final call: -1)
    int32_t refuse_after = -1;        // output calls taken before the output refuses
    int32_t result = 99;

    static int32_t in(unsigned char *buffer, int32_t count, void *context) {
        auto *r = static_cast<LzhRun *>(context);
        r->asks.push_back(count);
        const size_t n = std::min<size_t>(static_cast<size_t>(count), r->input.size() - r->at);
        if (n > 0) std::memcpy(buffer, r->input.data() + r->at, n);
        r->at += n;
        return static_cast<int32_t>(n);
    }
    static int32_t out(const unsigned char *data, int32_t length, void *context, int32_t final_flag) {
        auto *r = static_cast<LzhRun *>(context);
        r->deliveries.push_back(final_flag ? -1 : length);
        if (final_flag) return 0;
        if (r->refuse_after >= 0 && static_cast<int32_t>(r->deliveries.size()) > r->refuse_after) return 0;
        r->output.insert(r->output.end(), data, data + length);
        return length;
    }
    void decode(const LzhParameters &p = {}, int32_t limit = 32000) {
        LzhDecoderState s;
        ASSERT_EQ(lzh_init_with(&s, limit, p), 0);
        s.input_fn = in;
        s.output = out;
        s.context = this;
        result = lzh_decode(&s);
        lzh_free(&s);
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(g());
    return v;
}

// Runs of a few bytes with random lengths: matches of every length, overlapping their output.
std::vector<uint8_t> run_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const auto b = static_cast<uint8_t>(g() % 4);
        const size_t len = 1 + g() % 600;
        for (size_t i = 0; i < len && v.size() < n; ++i) v.push_back(b);
    }
    return v;
}

TEST(LzhDecoder, RoundTripsAroundTheWindowSize) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{1} << 20}) {
        for (int kind = 0; kind < 2; ++kind) {
            const auto data = kind == 0 ? random_bytes(n, static_cast<uint32_t>(n)) : run_bytes(n, static_cast<uint32_t>(n));
            LzhEncodeOptions o;
            o.block_symbols = n > 100000 ? 5000 : 16384;  // many blocks for the large inputs
            LzhRun r;
            r.input = lzh_encode(data, o);
            r.decode();
            EXPECT_EQ(r.result, 0) << n << " " << kind;
            ASSERT_EQ(r.output.size(), data.size()) << n << " " << kind;
            EXPECT_TRUE(r.output == data) << n << " " << kind;
            // Whole windows, then one rest, then the final call.
            ASSERT_FALSE(r.deliveries.empty());
            EXPECT_EQ(r.deliveries.back(), -1);
            const size_t full = n / 16384, rest = n % 16384;
            ASSERT_EQ(r.deliveries.size(), full + (rest != 0) + 1) << n;
            for (size_t i = 0; i < full; ++i) EXPECT_EQ(r.deliveries[i], 16384);
            if (rest != 0) {
                EXPECT_EQ(r.deliveries[full], static_cast<int32_t>(rest));
            }
        }
    }
}

TEST(LzhDecoder, EverySmallerWindowAndOneSymbolBlocks) {
    const auto data = run_bytes(50000, 7);
    for (int bits = 10; bits <= 14; ++bits) {
        LzhEncodeOptions o;
        o.window_bits = bits;
        o.block_symbols = 97;  // blocks end inside matches' reach: matches reach back across them
        LzhRun r;
        r.input = lzh_encode(data, o);
        LzhParameters p;
        p.window_bits = static_cast<uint8_t>(bits);
        r.decode(p);
        EXPECT_EQ(r.result, 0) << bits;
        EXPECT_TRUE(r.output == data) << bits;
    }
    // One byte value repeated: a literal table of two symbols and a one-code position table.
    const std::vector<uint8_t> zeros(100000, 0);
    LzhRun r;
    r.input = lzh_encode(zeros);
    r.decode();
    EXPECT_TRUE(r.output == zeros);
    EXPECT_LT(r.input.size(), 100u);
}

TEST(LzhDecoder, EndSymbolAloneDeliversOnlyTheFinalCall) {
    LzhRun r;
    r.input = lzh_encode({});
    r.decode();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.deliveries, std::vector<int32_t>{-1});
}

TEST(LzhDecoder, MatchAtOffsetOneMakesARun) {
    std::vector<uint8_t> data(1000, 'a');
    data[0] = 'b';
    LzhRun r;
    r.input = lzh_encode(data);
    r.decode();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.output == data);
}

TEST(LzhDecoder, OneCodeTablesTakeNoBits) {
    // Pre-code count 0 with its symbol; literal count 0 naming 'x'; position count 0: every
    // symbol of the block is 'x' and takes no bits, so 7 bytes give 65,535 bytes.
    LzhBitWriter w;
    w.put(0xFFFF, 16);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 9);
    w.put('x', 9);
    w.put(0, 5);
    w.put(0, 5);
    LzhRun r;
    r.input = w.finish();
    EXPECT_EQ(r.input.size(), 7u);
    r.decode();
    // No end symbol follows: the input runs dry and the result says the data are incomplete.
    EXPECT_EQ(r.result, -1);
    ASSERT_GE(r.output.size(), 65535u);
    EXPECT_TRUE(std::all_of(r.output.begin(), r.output.begin() + 65535, [](uint8_t b) { return b == 'x'; }));
}

TEST(LzhDecoder, BadTablesStopBeforeTheNextSymbol) {
    struct Case {
        const char *name;
        std::function<void(LzhBitWriter &)> tables;
    } cases[] = {
        // A one-code literal table naming 511, past the alphabet.
        {"one-code literal 511", [](LzhBitWriter &w) { w.put(0, 5); w.put(0, 5); w.put(0, 9); w.put(511, 9); }},
        // A one-code pre-code naming 19.
        {"one-code pre-code 19", [](LzhBitWriter &w) { w.put(0, 5); w.put(19, 5); }},
        // A pre-code count of 20 lengths, past the 19.
        {"pre-code count 20", [](LzhBitWriter &w) { w.put(20, 5); }},
        // Two pre-code lengths of 1 and a third of 1: over-full.
        {"over-full pre-code", [](LzhBitWriter &w) { w.put(3, 5); for (int i = 0; i < 3; ++i) w.put(1, 3); w.put(0, 2); }},
        // A single length of 2: incomplete.
        {"incomplete pre-code", [](LzhBitWriter &w) { w.put(1, 5); w.put(2, 3); }},
        // A length whose run of ones reaches 20: 17 bits asked.
        {"length 20", [](LzhBitWriter &w) { w.put(1, 5); w.put(7, 3); for (int i = 0; i < 13; ++i) w.put(1, 1); }},
        // A zero run after the third length reaching past a count of 4... of the 15 positions:
        // position count 16 is past 15.
        {"position count 16", [](LzhBitWriter &w) {
             w.put(0, 5); w.put(0, 5); w.put(0, 9); w.put('a', 9); w.put(16, 5); }},
        // Literal lengths by a one-code pre-code of symbol 2 (runs of 20 + 9 bits): a run of 531
        // zeros passes 511.
        {"zero run past 511", [](LzhBitWriter &w) { w.put(0, 5); w.put(2, 5); w.put(1, 9); w.put(511, 9); }},
    };
    for (const Case &c : cases) {
        LzhBitWriter w;
        w.put(100, 16);
        c.tables(w);
        for (int i = 0; i < 64; ++i) w.put(0x5A, 8);
        LzhRun r;
        r.input = w.finish();
        r.decode();
        EXPECT_EQ(r.result, -1) << c.name;
        EXPECT_TRUE(r.output.empty()) << c.name;
        // The stop comes at once, not after the input ran dry.
        EXPECT_EQ(r.asks.size(), 1u) << c.name;
    }
}

TEST(LzhDecoder, InputLimitAsksExactlyThenNothing) {
    const auto data = random_bytes(3000, 3);
    const auto packed = lzh_encode(data);
    {
        LzhRun r;
        r.input = packed;
        r.decode({}, 100);
        ASSERT_GE(r.asks.size(), 2u);
        EXPECT_EQ(r.asks[0], 100);
        for (size_t i = 1; i < r.asks.size(); ++i) EXPECT_EQ(r.asks[i], 0) << i;
        EXPECT_EQ(r.result, -1);  // 100 bytes are not the whole stream
    }
    {
        LzhRun r;
        r.input = packed;
        r.decode({}, 32000);
        for (int32_t a : r.asks) EXPECT_EQ(a, 512);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.output == data);
    }
}

TEST(LzhDecoder, CutStreamsAndRefusedWindowsFail) {
    const auto data = random_bytes(40000, 5);
    const auto packed = lzh_encode(data);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, packed.size() / 2, packed.size() - 1}) {
        LzhRun r;
        r.input.assign(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
        r.decode();
        EXPECT_EQ(r.result, -1) << cut;
    }
    // The output refusing the second window ends decoding at once: no rest follows.
    LzhRun r;
    r.input = packed;
    r.refuse_after = 1;
    r.decode();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.deliveries, (std::vector<int32_t>{16384, 16384, -1}));
}

TEST(LzhDecoder, WindowBitsOutOfRange) {
    for (int bits : {9, 15, -1}) {
        LzhDecoderState s;
        EXPECT_EQ(lzh_init(&s, 0, bits), -1) << bits;
        EXPECT_EQ(s.window_size, 2);
        EXPECT_EQ(lzh_decode(&s), -1);
        lzh_free(&s);
    }
}

TEST(LzhDecoder, Lh5ParametersDecodeTheArchiverMethod) {
    const auto data = run_bytes(200000, 11);
    LzhParameters p;
    p.literal_count = 510;
    p.position_count = 14;
    p.position_count_bits = 4;
    p.window_bits = 13;
    p.end_symbol = false;
    p.output_limit = data.size();
    LzhRun r;
    r.input = lzh_encode(data, lh5_options());
    r.decode(p);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.output == data);
}

}  // namespace
}  // namespace kr::test
