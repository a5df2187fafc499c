/*
 * Checks the fixed-width load and store functions of the byte order header, along with its helpers
 * for reversing bytes, testing a double for finiteness and classing ASCII characters. Fixed byte
 * arrays pin down loads and stores separately, so the round trips over many bit patterns cannot
 * pass merely because a load and its store share one mistake. Where a function takes an order
 * flag, 0 means little-endian and non-zero big-endian; the forms with le in their names take none.
 * The tests share no state and can run in any order.
 */
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kr {
namespace {

using Bytes = std::vector<uint8_t>;

// Every read of a width over the bytes 01 02 .. n, little-endian and big-endian, at an odd offset
// of the buffer so that no read may rely on alignment.
TEST(ByteOrder, ReadsEachWidthInBothOrders) {
    // The alignment guarantees that buffer + 1 is misaligned for the wider types; without it the
    // array could start at an odd address and p be aligned by chance. The 17 bytes are one skipped
    // byte plus the values 1 to 16.
    alignas(8) uint8_t buffer[17];
    for (int i = 0; i < 16; ++i) buffer[1 + i] = static_cast<uint8_t>(i + 1);
    const uint8_t *p = buffer + 1;

    EXPECT_EQ(get_u8(p), 0x01);
    EXPECT_EQ(get_byte(p + 1), 0x02);
    EXPECT_EQ(get_i16(p, 0), 0x0201);
    EXPECT_EQ(get_i16(p, 1), 0x0102);
    EXPECT_EQ(get_i32(p, 0), 0x04030201);
    EXPECT_EQ(get_i32(p, 1), 0x01020304);
    EXPECT_EQ(get_i32(p, -7), 0x01020304);  // any non-zero flag means big-endian
    EXPECT_EQ(get_i64(p, 0), 0x0807060504030201);
    EXPECT_EQ(get_i64(p, 1), 0x0102030405060708);
    EXPECT_EQ(get_u16_le(p), 0x0201);
    EXPECT_EQ(u16_from_le_bytes(p), 0x0201);
    EXPECT_EQ(get_i32_le(p), 0x04030201);
    EXPECT_EQ(get_u32_le(p), 0x04030201u);
    EXPECT_EQ(get_u64_le(p), 0x0807060504030201u);
    // Floating-point results are compared as bits, which shows the place of each byte and does not
    // depend on how floats compare.
    EXPECT_EQ(std::bit_cast<uint32_t>(get_f32(p, 0)), 0x04030201u);
    EXPECT_EQ(std::bit_cast<uint32_t>(get_f32(p, 1)), 0x01020304u);
    EXPECT_EQ(std::bit_cast<uint64_t>(get_f64(p, 0)), 0x0807060504030201u);
    EXPECT_EQ(std::bit_cast<uint64_t>(get_f64(p, 1)), 0x0102030405060708u);
    EXPECT_EQ(std::bit_cast<uint64_t>(get_f64_le(p)), 0x0807060504030201u);
}

// With all bits set, signed reads must give -1 and unsigned ones their maximum, so a sign that is
// lost or wrongly extended while the bytes are joined shows up.
TEST(ByteOrder, ReadsRawBitsOfEachWidth) {
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_i16(ff, 0), -1);
    // Without the cast, -1 would be promoted to int and differ from 65535.
    EXPECT_EQ(static_cast<uint16_t>(get_i16(ff, 1)), 0xFFFF);
    EXPECT_EQ(get_i32(ff, 1), -1);
    EXPECT_EQ(get_u32_le(ff), 0xFFFFFFFFu);
    EXPECT_EQ(get_i64(ff, 0), -1);
    EXPECT_EQ(get_u16_le(ff), 0xFFFF);
    // A null source must read as 0 in both orders; only this function is held to that here.
    EXPECT_EQ(get_i16(nullptr, 0), 0);
    EXPECT_EQ(get_i16(nullptr, 1), 0);
}

// Stores write the documented bytes and return the pointer they were given.
TEST(ByteOrder, StoresLayOutBytesAndReturnTheDestination) {
    // The lambdas capture nothing and so convert to a plain function pointer, each fixing one
    // value and one order. The length of expected doubles as the width of the store.
    struct StoreCase {
        const char *name;
        void *(*store)(uint8_t *);
        Bytes expected;
    };
    // The doubles can be checked by hand: 118.625 is 1.110110101 in binary times 2^6, so the
    // exponent field is 1023 + 6 = 0x405, or 0xC05 with the sign bit, and the fraction starts with
    // DA8. That gives C0 5D A8 followed by zeros.
    const StoreCase cases[] = {
        {"put_u8", [](uint8_t *d) { return put_u8(0xAB, d); }, {0xAB}},
        {"put_byte", [](uint8_t *d) { return put_byte(0xCD, d); }, {0xCD}},
        {"put_i16 le", [](uint8_t *d) { return put_i16(0x0102, d, 0); }, {0x02, 0x01}},
        {"put_i16 be", [](uint8_t *d) { return put_i16(-2, d, 1); }, {0xFF, 0xFE}},
        {"put_u16_le", [](uint8_t *d) { return put_u16_le(0xBEEF, d); }, {0xEF, 0xBE}},
        {"put_u32 le", [](uint8_t *d) { return put_u32(0x01020304, d, 0); }, {4, 3, 2, 1}},
        {"put_u32 be", [](uint8_t *d) { return put_u32(0x01020304, d, 1); }, {1, 2, 3, 4}},
        {"put_u32_le", [](uint8_t *d) { return put_u32_le(0xA1B2C3D4, d); }, {0xD4, 0xC3, 0xB2, 0xA1}},
        {"put_i32_le", [](uint8_t *d) { return put_i32_le(-1, d); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"put_i64 le", [](uint8_t *d) { return put_i64(0x0102030405060708, d, 0); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"put_i64 be", [](uint8_t *d) { return put_i64(0x0102030405060708, d, 1); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"put_u64_le", [](uint8_t *d) { return put_u64_le(0x1122334455667788u, d); },
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"put_f32 le", [](uint8_t *d) { return put_f32(1.0f, d, 0); }, {0, 0, 0x80, 0x3F}},
        {"put_f32 be", [](uint8_t *d) { return put_f32(1.0f, d, 1); }, {0x3F, 0x80, 0, 0}},
        {"put_f64 le", [](uint8_t *d) { return put_f64(-118.625, d, 0); }, {0, 0, 0, 0, 0, 0xA8, 0x5D, 0xC0}},
        {"put_f64 be", [](uint8_t *d) { return put_f64(-118.625, d, 1); }, {0xC0, 0x5D, 0xA8, 0, 0, 0, 0, 0}},
        {"put_f64_le", [](uint8_t *d) { return put_f64_le(1.0, d); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const StoreCase &c : cases) {
        uint8_t buffer[12];
        // The filler marks bytes no store may touch. The widest store covers buffer[1] to
        // buffer[8], so the guards at index 0 and at 1 + width lie inside the 12 bytes.
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(c.store(buffer + 1), buffer + 1) << c.name;
        EXPECT_EQ(Bytes(buffer + 1, buffer + 1 + c.expected.size()), c.expected) << c.name;
        EXPECT_EQ(buffer[0], 0x5A) << c.name;
        EXPECT_EQ(buffer[1 + c.expected.size()], 0x5A) << c.name << " wrote past its width";
    }
}

// Every width stored and read back in both orders gives the same bits, including NaNs with
// payloads (quiet and signalling), both zeros, infinities and subnormals.
TEST(ByteOrder, EveryWidthRoundTripsBitExactly) {
    const uint64_t patterns[] = {0,
                                 0x8000000000000000u,  // -0.0
                                 0x7FF0000000000000u,  // +inf
                                 0xFFF0000000000000u,  // -inf
                                 0x7FF8000000000001u,  // quiet NaN with payload
                                 0x7FF0000000000001u,  // signalling NaN
                                 0xFFF7DEADBEEF1234u,  // negative signalling NaN with payload
                                 0x0000000000000001u,  // smallest subnormal
                                 0x0102030405060708u, 0xFFFFFFFFFFFFFFFFu};
    // The fixed seed gives the same 1000 values on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    std::vector<uint64_t> values(std::begin(patterns), std::end(patterns));
    for (int i = 0; i < 1000; ++i) values.push_back(random());

    for (uint64_t bits : values) {
        for (int32_t swap : {0, 1}) {
            uint8_t b[9];
            uint8_t *d = b + 1;
            put_f64(std::bit_cast<double>(bits), d, swap);
            // Comparing doubles would not do here: a NaN differs from itself, and -0.0 equals 0.0
            // although their bits differ.
            EXPECT_EQ(std::bit_cast<uint64_t>(get_f64(d, swap)), bits);
            if (swap) {  // the big-endian bytes are the value's bytes most significant first
                // For k = 0 the shift is 56, which leaves the top byte; for k = 7 it is 0, which
                // leaves the lowest.
                for (int k = 0; k < 8; ++k) EXPECT_EQ(d[k], static_cast<uint8_t>(bits >> (56 - 8 * k)));
            }
            put_i64(static_cast<int64_t>(bits), d, swap);
            EXPECT_EQ(static_cast<uint64_t>(get_i64(d, swap)), bits);

            // The narrower values come from the middle of the pattern: 0x0102030405060708 gives
            // 0x03040506 here and 0x0405 for the 16-bit case below.
            const uint32_t b32 = static_cast<uint32_t>(bits >> 16);
            put_f32(std::bit_cast<float>(b32), d, swap);
            EXPECT_EQ(std::bit_cast<uint32_t>(get_f32(d, swap)), b32);
            put_u32(b32, d, swap);
            EXPECT_EQ(static_cast<uint32_t>(get_i32(d, swap)), b32);

            const uint16_t b16 = static_cast<uint16_t>(bits >> 24);
            put_i16(static_cast<int16_t>(b16), d, swap);
            EXPECT_EQ(static_cast<uint16_t>(get_i16(d, swap)), b16);
        }
        // These forms have no order flag, so they run once per value, outside the loop over both
        // orders.
        uint8_t d[8];
        put_f64_le(std::bit_cast<double>(bits), d);
        EXPECT_EQ(std::bit_cast<uint64_t>(get_f64_le(d)), bits);
        // Reading the same bytes through the flagged form ties flag 0 to the little-endian layout
        // of put_f64_le.
        EXPECT_EQ(std::bit_cast<uint64_t>(get_f64(d, 0)), bits);
        put_u64_le(bits, d);
        EXPECT_EQ(get_u64_le(d), bits);
        put_u32_le(static_cast<uint32_t>(bits), d);
        EXPECT_EQ(get_u32_le(d), static_cast<uint32_t>(bits));
        put_i32_le(static_cast<int32_t>(bits), d);
        EXPECT_EQ(get_i32_le(d), static_cast<int32_t>(bits));
        put_u16_le(static_cast<uint16_t>(bits), d);
        EXPECT_EQ(get_u16_le(d), static_cast<uint16_t>(bits));
        EXPECT_EQ(u16_from_le_bytes(d), static_cast<uint16_t>(bits));
    }
}

TEST(ByteOrder, ReverseAndCopyReversed) {
    struct Case {
        Bytes in, out;
    };
    const Case cases[] = {
        {{}, {}}, {{7}, {7}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        Bytes b = c.in;
        // The cases include length 0, where data() may be null, and odd lengths, where the middle
        // byte keeps its place.
        reverse_bytes(b.data(), b.size());
        EXPECT_EQ(b, c.out);
        // The extra byte at the end shows whether the copy writes past the given length.
        Bytes d(c.in.size() + 1, 0xEE);
        copy_reversed(d.data(), c.in.data(), c.in.size());
        EXPECT_EQ(Bytes(d.begin(), d.end() - 1), c.out);
        EXPECT_EQ(d.back(), 0xEE);
    }
}

// Infinities and NaNs share an exponent field of all ones, whatever their sign and fraction. The
// largest and the smallest non-zero magnitudes mark the ends of what must still count as finite.
TEST(ByteOrder, FiniteTest) {
    const struct {
        double value;
        int finite;
    } cases[] = {
        {0.0, 1},
        {-0.0, 1},
        {std::numeric_limits<double>::max(), 1},
        {-std::numeric_limits<double>::max(), 1},
        {std::numeric_limits<double>::denorm_min(), 1},
        {1.0, 1},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::bit_cast<double>(uint64_t{0xFFF0000000000001u}), 0},
        {std::bit_cast<double>(uint64_t{0xFFFFD10000000000u}), 0},  // SAS missing "."
    };
    for (const auto &c : cases) {
        uint8_t b[9];
        // The value is tested in its stored little-endian form, one byte into the buffer, so
        // is_finite_f64 gets a byte pointer and not a double.
        put_f64_le(c.value, b + 1);
        EXPECT_EQ(is_finite_f64(b + 1), c.finite) << c.value;
    }
}

// Negative inputs catch a test that first cuts its argument down to a byte: -208 would then turn
// into 48, the code of '0', and pass as a digit.
TEST(ByteOrder, AsciiClassTestsIgnoreEverythingOutsideTheirRanges) {
    for (int32_t c = -300; c < 300; ++c) {
        const bool digit = c >= '0' && c <= '9';
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(is_digit_ascii(c), digit ? 1 : 0) << c;
        EXPECT_EQ(is_alnum_ascii(c), digit || alpha ? 1 : 0) << c;
    }
    EXPECT_EQ(is_alnum_ascii(0xC3), 0);  // a UTF-8 lead byte
    // This is the bit pattern of the lowest 32-bit integer, where a range test done by subtraction
    // is most likely to wrap.
    EXPECT_EQ(is_digit_ascii(0x80000000), 0);
}

}  // namespace
}  // namespace kr
