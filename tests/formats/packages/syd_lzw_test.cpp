// The LZW decoder of compressed SYSTAT files: the control codes, strings not yet in the table,
// stops in the middle of a string, broken streams, and the block size rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/environment.h"
#include "formats/packages/syd_layout.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/systat_builder.h"

namespace kr::test {
namespace {

using syd::LzwDecoder;
using syd::LzwStatus;

// Codes packed most significant bit first, each with its own width.
std::string pack(const std::vector<std::pair<uint32_t, int>> &codes) {
    // Collects bits in a 32-bit word and puts out a byte after every eighth, so codes run across
    // byte borders. Code 65 in nine bits is 001000001: the byte 0x20 comes out and a single 1
    // stays behind.
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (auto [code, width] : codes)
        for (int b = width - 1; b >= 0; --b) {
            bits = (bits << 1) | ((code >> b) & 1);
            if (++n == 8) {
                out.push_back(static_cast<char>(bits));
                bits = n = 0;
            }
        }
    // The last bits move to the top of their byte and zeros fill the rest; the leftover 1 of the
    // example becomes 0x80.
    if (n > 0) out.push_back(static_cast<char>(bits << (8 - n)));
    return out;
}

// The decoder is handed the file at each call and does not own it, so the fixture keeps both the
// file and the bytes under it.
struct LzwTest : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    FileObject *file = nullptr;
    std::string coded;
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
    }
    void TearDown() override {
        if (file != nullptr) fobj_close(file);
        KR_CloseEnvironment(handle);
    }
    // The bytes are copied into the member so that the memory file has storage that outlives the
    // argument, which is often a temporary.
    LzwDecoder open(const std::string &bytes) {
        coded = bytes;
        if (file != nullptr) fobj_close(file);
        file = fobj_open_memory(env, coded.data(), static_cast<int64_t>(coded.size()), "coded");
        return LzwDecoder(static_cast<int64_t>(coded.size()));
    }
    // Decodes in pieces of `step` bytes until a piece comes out short.
    std::string decode_all(LzwDecoder &d, uint32_t step) {
        std::string out;
        std::vector<unsigned char> piece(step);
        for (;;) {
            // A stream that ends exactly at a piece border needs one more call, which returns 0
            // and ends the loop.
            const uint32_t n = d.decode(file, piece.data(), step);
            out.append(reinterpret_cast<const char *>(piece.data()), n);
            if (n < step) return out;
        }
    }
};

TEST_F(LzwTest, ControlCodesAndUnknownStrings) {
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, int>> codes;
        std::string expected;
    };
    // The first free string code is 259. After A and B it stands for AB, which gives ABAB. When it
    // comes straight after A it is not yet complete and means A plus its own first letter, so the
    // output is AAA. After the reset by 258 it is given out again, here as CC.
    const std::vector<Case> cases = {
        {"end first", {{256, 9}}, ""},
        {"an entry made after B", {{65, 9}, {66, 9}, {259, 9}, {256, 9}}, "ABAB"},
        {"the string not yet in the table", {{65, 9}, {259, 9}, {256, 9}}, "AAA"},
        {"257 widens the next code", {{65, 9}, {257, 9}, {66, 10}, {259, 10}, {256, 10}}, "ABAB"},
        {"258 resets width and table", {{65, 9}, {257, 9}, {66, 10}, {258, 10}, {67, 9}, {259, 9}, {256, 9}},
         "ABCCC"},
    };
    for (const Case &c : cases) {
        // Steps of one and two bytes make the decoder stop inside strings and resume there.
        for (uint32_t step : {1u, 2u, 64u}) {
            LzwDecoder d = open(pack(c.codes));
            EXPECT_EQ(decode_all(d, step), c.expected) << c.what << " step " << step;
            EXPECT_EQ(d.status, LzwStatus::ok) << c.what;
            EXPECT_TRUE(d.ended) << c.what;
        }
    }
}

TEST_F(LzwTest, BrokenStreamsStopWithTheirStatus) {
    struct Case {
        const char *what;
        std::string bytes;
        LzwStatus status;
    };
    // Each 257 adds one bit to the width. Sent at every width from 9 to 32, the last one asks for
    // 33 bits.
    std::vector<std::pair<uint32_t, int>> wide = {{65, 9}};
    for (int w = 9; w <= 32; ++w) wide.push_back({257, w});
    const std::vector<Case> cases = {
        {"runs dry without the end code", pack({{65, 9}, {66, 9}}), LzwStatus::dry},
        {"a code above the next code", pack({{65, 9}, {300, 9}}), LzwStatus::bad_code},
        {"a string code first", pack({{259, 9}}), LzwStatus::bad_code},
        {"a width past 32 bits", pack(wide), LzwStatus::too_wide},
        {"empty", "", LzwStatus::dry},
    };
    for (const Case &c : cases) {
        LzwDecoder d = open(c.bytes);
        // Runs the decoder into its error first; the status must then hold for the further call
        // below.
        decode_all(d, 16);
        EXPECT_EQ(d.status, c.status) << c.what;
        // A broken decoder gives nothing more.
        unsigned char b[4];
        EXPECT_EQ(d.decode(file, b, 4), 0u) << c.what;
    }
}

TEST_F(LzwTest, RoundTripsAcrossBlocksResetsAndCopies) {
    std::string data;
    // A pattern of twelve letters, raised by 0, 1 or 2 every 5000 bytes, so that strings repeat
    // but the table also has to take in new ones.
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>("abcabcabdxyz"[i % 12] + (i / 5000) % 3));
    for (uint32_t reset_at : {300u, 137u * 256u}) {
        LzwDecoder d = open(systat::lzw_encode(data, reset_at));
        // 4096-byte pieces stop in the middle of strings; a copy made there goes on alike.
        std::vector<unsigned char> piece(4096);
        std::string out;
        out.append(reinterpret_cast<const char *>(piece.data()), d.decode(file, piece.data(), 4096));
        // Decoder and copy read the same file object. Its position is noted here and restored
        // before the copy goes on, because d has moved it to the end meanwhile.
        LzwDecoder copy = d;
        const int64_t at = fobj_tell64(file);
        const std::string rest = decode_all(d, 4096);
        EXPECT_EQ(out + rest, data) << reset_at;
        fobj_seek64(file, at, SEEK_SET);
        // Another piece size must not change the output.
        EXPECT_EQ(decode_all(copy, 777), rest) << reset_at;
    }
}

TEST_F(LzwTest, BlockSizeIsThePowerOfTwoNotAboveTheLength) {
    // Lengths below 32 still give 32, 100 gives 64, and from 131072, which is 2 to the power 17,
    // the size grows no further.
    const std::vector<std::pair<int64_t, uint32_t>> cases = {
        {0, 32}, {10, 32}, {40, 32}, {64, 64}, {100, 64}, {131072, 131072}, {131073, 131072}, {int64_t{1} << 40, 131072}};
    for (auto [length, size] : cases) EXPECT_EQ(syd::lzw_block_size(length), size) << length;
}

}  // namespace
}  // namespace kr::test
