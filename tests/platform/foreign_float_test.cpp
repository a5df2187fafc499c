/*
 * Checks conversion of 8-byte floating values between IEEE, IBM hexadecimal and VAX D formats
 * against bytes laid out by hand. The helpers move a double in and out of an Eight, and from_ibm
 * and to_ibm run it through fp_convert_double between the native and the IBM kind, so most tests
 * compare a value with its bytes in one step. A native source may be clamped and rewritten on the
 * way to IBM, so some tests look at the input after the call too. Native bytes are expected low
 * byte first, which ties these tests to a little-endian host.
 */
#include "platform/foreign_float.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/byte_order.h"

namespace kr {
namespace {

using Eight = std::array<uint8_t, 8>;

double native_of(const Eight &b) {
    double v;
    std::memcpy(&v, b.data(), 8);
    return v;
}

// Copying the bytes keeps the bit pattern as it is, so NaN payloads can be compared, which
// comparing doubles could not do.
Eight bytes_of(double v) {
    Eight b;
    std::memcpy(b.data(), &v, 8);
    return b;
}

// The last argument of 1 puts the high byte first; the missing-value test relies on that when it
// expects FF FF at the front.
Eight ieee_be_of(double v) {
    Eight b;
    put_f64(v, b.data(), 1);
    return b;
}

// Towards native the source must not change, so the conversion runs on a copy that is then
// compared with the original.
double from_ibm(const Eight &ibm) {
    Eight in = ibm, out{};
    EXPECT_EQ(fp_convert_double(in.data(), kFloatIbm, out.data(), kFloatNative), 0);
    EXPECT_EQ(in, ibm) << "the source must stay as it was";
    return native_of(out);
}

// When written_back is given it receives the source as it stands after the call, which differs
// from value if the conversion clamped it. The array in is a local copy, so the caller's value is
// not touched.
Eight to_ibm(double value, double *written_back = nullptr) {
    Eight in = bytes_of(value), out{};
    EXPECT_EQ(fp_convert_double(in.data(), kFloatNative, out.data(), kFloatIbm), 0);
    if (written_back != nullptr) *written_back = native_of(in);
    return out;
}

const double kInf = std::numeric_limits<double>::infinity();
// Exponent byte 00 means 16^-64 and a first hex digit of 1 means 1/16, so 00 10 00 ... is 16^-65 =
// 2^-260, the lowest normalised magnitude.
const double kSmallest = std::ldexp(1.0, -260);                      // 16^-65
// The bytes 7F FF FF FF FF FF F8 00 hold a fraction of 45 one bits scaled by 16^63 = 2^252, hence
// 2^252 x (1 - 2^-45) = 2^252 - 2^207. Native values above this are clamped to it.
const double kLargest = std::ldexp(1.0, 252) - std::ldexp(1.0, 207);  // largest IBM double

// Values whose IBM form is exact in both directions.
struct IbmCase {
    double value;
    Eight ibm;
};
// The first byte is the sign bit and a power of 16 in excess 64; the other seven are a fraction
// below 1. For C2 76 A0: sign set, 0x42 - 0x40 = 2, and 0.76A hex x 16^2 = 76.A hex = 118.625.
const IbmCase kExact[] = {
    {1.0, {0x41, 0x10, 0, 0, 0, 0, 0, 0}},
    {-118.625, {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 0}},
    {0.5, {0x40, 0x80, 0, 0, 0, 0, 0, 0}},
    {0.1, {0x40, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
    {-2.0, {0xC1, 0x20, 0, 0, 0, 0, 0, 0}},
    {16.0, {0x42, 0x10, 0, 0, 0, 0, 0, 0}},
    {kSmallest, {0x00, 0x10, 0, 0, 0, 0, 0, 0}},
    {-kSmallest, {0x80, 0x10, 0, 0, 0, 0, 0, 0}},
    {kLargest, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}},
    {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(IbmFloat, ConvertsBothWays) {
    for (const IbmCase &c : kExact) {
        EXPECT_EQ(from_ibm(c.ibm), c.value) << c.value;
        EXPECT_EQ(to_ibm(c.value), c.ibm) << c.value;
    }
    // The big-endian IEEE bytes of -118.625 through the explicit kinds.
    Eight ibm = {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 0}, be{};
    ASSERT_EQ(fp_convert_double(ibm.data(), kFloatIbm, be.data(), kFloatIeeeBig), 0);
    // The same number in IEEE form: C0 5D A8 has exponent 0x405 - 1023 = 6 and significand
    // 1.853515625, and 64 x 1.853515625 = 118.625.
    EXPECT_EQ(be, (Eight{0xC0, 0x5D, 0xA8, 0, 0, 0, 0, 0}));
    Eight back{};
    ASSERT_EQ(fp_convert_double(be.data(), kFloatIeeeBig, back.data(), kFloatIbm), 0);
    EXPECT_EQ(back, ibm);
    EXPECT_EQ(to_ibm(-0.0), (Eight{}));  // negative zero has no IBM sign
}

TEST(IbmFloat, MissingValuesTravelAsTheirNaN) {
    // "." converts to the NaN whose native bytes are 00 00 00 00 00 D1 FF FF.
    const Eight dot = {0x2E, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes_of(from_ibm(dot)), (Eight{0, 0, 0, 0, 0, 0xD1, 0xFF, 0xFF}));
    // The 28 codes are the period, the underscore and the letters A to Z, each as the first byte
    // of an otherwise zero IBM field.
    std::vector<uint8_t> codes = {0x2E, 0x5F};
    for (uint8_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
    for (uint8_t code : codes) {
        const Eight ibm = {code, 0, 0, 0, 0, 0, 0, 0};
        const double nan = from_ibm(ibm);
        EXPECT_TRUE(std::isnan(nan));
        // The third byte is the inverted code, so 'A' (41) becomes BE. The cast is needed because
        // ~ works on int and the braces refuse a narrowing conversion.
        EXPECT_EQ(ieee_be_of(nan), (Eight{0xFF, 0xFF, static_cast<uint8_t>(~code), 0, 0, 0, 0, 0}));
        EXPECT_EQ(to_ibm(nan), ibm) << "code " << int(code);
    }
}

TEST(IbmFloat, SasDatasetUnderscoreTagBecomesTheTransportUnderscore) {
    // SAS datasets tag "._" as FF FF D2 (one above "."'s D1), not as the inverted code.
    EXPECT_EQ(to_ibm(std::bit_cast<double>(uint64_t{0xFFFFD20000000000})), (Eight{0x5F, 0, 0, 0, 0, 0, 0, 0}));
}

// The range is checked for magnitude and the sign is kept: too small becomes 16^-65, not zero, and
// too large or infinite becomes kLargest. The limits themselves and 0.0 pass unchanged, which the
// last three rows pin down.
TEST(IbmFloat, NativeValuesOutsideTheRangeAreClampedAndWrittenBack) {
    struct ClampCase {
        double value;
        Eight ibm;
        double written_back;
    };
    const ClampCase cases[] = {
        {1e-300, {0x00, 0x10, 0, 0, 0, 0, 0, 0}, kSmallest},
        {-1e-300, {0x80, 0x10, 0, 0, 0, 0, 0, 0}, -kSmallest},
        {std::numeric_limits<double>::denorm_min(), {0x00, 0x10, 0, 0, 0, 0, 0, 0}, kSmallest},
        {1e300, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, kLargest},
        {kInf, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, kLargest},
        {-kInf, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, -kLargest},
        {-1e76, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, -kLargest},
        {kLargest, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, kLargest},
        {kSmallest, {0x00, 0x10, 0, 0, 0, 0, 0, 0}, kSmallest},
        {0.0, {}, 0.0},
    };
    for (const ClampCase &c : cases) {
        double back = 0;
        EXPECT_EQ(to_ibm(c.value, &back), c.ibm) << c.value;
        EXPECT_EQ(back, c.written_back) << c.value;
    }
    // Source and destination may be the same double, as in the transport writer's record.
    Eight field = bytes_of(1e300);
    // With one buffer for both sides the clamped native value and the IBM result land on the same
    // bytes, so the IBM bytes must be stored last.
    ASSERT_EQ(fp_convert_double(field.data(), kFloatNative, field.data(), kFloatIbm), 0);
    EXPECT_EQ(field, (Eight{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}));
}

// With an explicit IEEE kind a large value fills the whole 56-bit fraction with ones, beyond
// kLargest. A NaN without a missing-value tag gives the positive maximum whatever its sign.
TEST(IbmFloat, ExplicitIeeeKindsAreNotClampedButSaturate) {
    struct Case {
        double value;
        Eight ibm;
    };
    const Case cases[] = {
        {1e300, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-1e300, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {1e-300, {0x00, 0x10, 0, 0, 0, 0, 0, 0}},
        {-1e-300, {0x80, 0x10, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::quiet_NaN(), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-std::numeric_limits<double>::quiet_NaN(), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        Eight in = bytes_of(c.value), out{};
        ASSERT_EQ(fp_convert_double(in.data(), kFloatIeeeLittle, out.data(), kFloatIbm), 0);
        EXPECT_EQ(out, c.ibm) << c.value;
        // Compared as bytes because two of the rows are NaNs, which never equal themselves as
        // doubles.
        EXPECT_EQ(in, bytes_of(c.value)) << "kind 3 is never written back";
    }
}

TEST(IbmFloat, LeadingZeroBitsOfTheFirstHexDigitCostLowBits) {
    // With 1, 2 or 3 leading zero bits (first digit 4-7, 2-3, 1) the 56-bit fraction keeps 55,
    // 54 or 53 significant bits; the IEEE significand holds 53, so 2, 1 or 0 bits are cut.
    struct Case {
        Eight ibm;
        double value;
    };
    // With exponent byte 41 the last fraction bit is worth 2^-52. A first digit of 8 uses all 56
    // bits, so the low three go: a last byte of 07 vanishes, while 08 survives as 8 x 2^-52 =
    // 2^-49. In the last row rounding would have given -16.
    const Case cases[] = {
        {{0x41, 0x10, 0, 0, 0, 0, 0, 0x01}, 1.0 + std::ldexp(1.0, -52)},        // nothing lost
        {{0x41, 0x20, 0, 0, 0, 0, 0, 0x01}, 2.0},                               // 1 bit lost
        {{0x41, 0x20, 0, 0, 0, 0, 0, 0x02}, 2.0 + std::ldexp(1.0, -51)},
        {{0x41, 0x40, 0, 0, 0, 0, 0, 0x03}, 4.0},                               // 2 bits lost
        {{0x41, 0x80, 0, 0, 0, 0, 0, 0x07}, 8.0},                               // 3 bits lost
        {{0x41, 0x80, 0, 0, 0, 0, 0, 0x08}, 8.0 + std::ldexp(1.0, -49)},
        {{0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -std::nextafter(16.0, 0.0)},  // truncated, not rounded
    };
    for (const Case &c : cases) EXPECT_EQ(from_ibm(c.ibm), c.value) << c.value;
}

TEST(IbmFloat, UnnormalisedFractionsAreRenormalised) {
    // 0.01 x 16^1 (first hex digit 0) is 1/16.
    EXPECT_EQ(from_ibm({0x41, 0x01, 0, 0, 0, 0, 0, 0}), 0.0625);
    // A lone last bit is worth 2^-56 of the fraction. Exponent byte 40 scales it by 1, and 00 by
    // 16^-64 = 2^-256, giving 2^-312, below kSmallest but still an ordinary IEEE number.
    EXPECT_EQ(from_ibm({0x40, 0x00, 0, 0, 0, 0, 0, 0x01}), std::ldexp(1.0, -56));
    EXPECT_EQ(from_ibm({0x00, 0x00, 0, 0, 0, 0, 0, 0x01}), std::ldexp(1.0, -312));
}

TEST(IbmFloat, RandomDoublesInRangeRoundTrip) {
    std::mt19937_64 random(1);
    // These bounds keep each magnitude at 2^-255 or more and below 2^249, inside the IBM range, so
    // no clamp can disturb the round trip.
    std::uniform_real_distribution<double> exponent(-255, 248);
    for (int i = 0; i < 100000; ++i) {
        // The shift leaves 52 random bits and the divisor is 2^52, so the sum is an exact
        // significand from 1 up to but not including 2.
        double v = std::ldexp(1.0 + static_cast<double>(random() >> 12) / 4503599627370496.0,
                              static_cast<int>(exponent(random)));
        if (random() & 1) v = -v;
        Eight ibm = to_ibm(v);
        ASSERT_EQ(from_ibm(ibm), v) << v;  // IEEE to IBM is exact; the way back only drops zeros
    }
}

TEST(FloatKinds, BadKindsWriteNothing) {
    // 1e300 would be clamped and written back by a valid native to IBM call, so an unchanged input
    // shows that the kinds are checked before anything is converted.
    Eight in = bytes_of(1e300), out = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(fp_convert_double(in.data(), 4, out.data(), kFloatIbm), -1);
    EXPECT_EQ(fp_convert_double(in.data(), -1, out.data(), kFloatIbm), -1);
    EXPECT_EQ(fp_convert_double(in.data(), kFloatNative, out.data(), 4), -2);
    EXPECT_EQ(fp_convert_double(in.data(), kFloatNative, out.data(), -3), -2);
    // With both kinds bad the answer is that of the source, which is therefore checked first.
    EXPECT_EQ(fp_convert_double(in.data(), 9, out.data(), 9), -1);
    EXPECT_EQ(out, (Eight{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(in, bytes_of(1e300));
}

TEST(FloatKinds, IeeeKindsSwapOrCopy) {
    const double v = -118.625;
    struct Case {
        int from, to;
        Eight in, out;
    };
    // In the IBM to IBM row the last byte 01 matters: a detour through a double would cut the two
    // lowest of its 55 significant bits, so the row holds only for a plain copy.
    const Case cases[] = {
        {kFloatNative, kFloatIeeeBig, bytes_of(v), ieee_be_of(v)},
        {kFloatIeeeLittle, kFloatIeeeBig, bytes_of(v), ieee_be_of(v)},
        {kFloatIeeeBig, kFloatIeeeLittle, ieee_be_of(v), bytes_of(v)},
        {kFloatIeeeBig, kFloatNative, ieee_be_of(v), bytes_of(v)},
        {kFloatIeeeBig, kFloatIeeeBig, ieee_be_of(v), ieee_be_of(v)},
        {kFloatNative, kFloatNative, bytes_of(1e300), bytes_of(1e300)},  // no clamp but towards IBM
        {kFloatIbm, kFloatIbm, {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 1}, {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 1}},
        {kFloatIbm, kFloatIeeeBig, {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 0}, ieee_be_of(v)},
    };
    for (const Case &c : cases) {
        Eight in = c.in, out{};
        ASSERT_EQ(fp_convert_double(in.data(), c.from, out.data(), c.to), 0);
        EXPECT_EQ(out, c.out) << c.from << " -> " << c.to;
    }
}

TEST(VaxFloat, ConvertsDFloatingToIeee) {
    struct Case {
        Eight vax;
        double value;
    };
    // The bytes are 16-bit words, low byte first, with the sign and an excess-128 exponent in the
    // first word. 80 40 is 0x4080: exponent 129, hidden bit worth 1/2, so 2^1 x 0.5 = 1.0. The 56
    // significant bits exceed IEEE's 53, so a last word of 0007 is cut while 0008 gives 2^-52.
    const Case cases[] = {
        {{0x80, 0x40, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0xED, 0xC3, 0x00, 0x40, 0, 0, 0, 0}, -118.625},
        {{0xCC, 0x3E, 0xCC, 0xCC, 0xCC, 0xCC, 0xD0, 0xCC}, 0.1},
        {{0x49, 0x41, 0xDA, 0x0F, 0x21, 0xA2, 0xC0, 0x68}, 3.141592653589793},
        {{0xFF, 0x7F, 0x9E, 0xC9, 0x66, 0x3C, 0x68, 0xFD}, 1.7e38},
        {{0x80, 0x00, 0, 0, 0, 0, 0, 0}, 2.938735877055719e-39},  // smallest VAX magnitude
        {{0x80, 0x40, 0, 0, 0, 0, 0x07, 0x00}, 1.0},              // three low bits dropped
        {{0x80, 0x40, 0, 0, 0, 0, 0x08, 0x00}, 1.0 + std::ldexp(1.0, -52)},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0},  // exponent 0: zero whatever the fraction
        {{0x00, 0x80, 0, 0, 0, 0, 0, 0}, 0.0},                    // reserved operand
        {{0x7F, 0x80, 0x12, 0x34, 0, 0, 0, 0}, 0.0},
    };
    // The 0xEE filler makes a value that was skipped show up as a wrong result.
    std::vector<uint8_t> in, out(8 * std::size(cases), 0xEE);
    for (const Case &c : cases) in.insert(in.end(), c.vax.begin(), c.vax.end());
    fp_vax_d_to_ieee(in.data(), out.data(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const double got = get_f64_le(out.data() + 8 * i);
        EXPECT_EQ(got, cases[i].value) << i;
        if (cases[i].value == 0.0) {
            // Zero and negative zero compare equal, so the sign needs its own check; the reserved
            // operand has its sign bit set and must still give plain zero.
            EXPECT_FALSE(std::signbit(got)) << i;
        }
    }
    // In place, and a count of 0 writes nothing.
    fp_vax_d_to_ieee(in.data(), in.data(), 2);
    EXPECT_EQ(get_f64_le(in.data()), 1.0);
    EXPECT_EQ(get_f64_le(in.data() + 8), -118.625);
    uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    fp_vax_d_to_ieee(in.data(), untouched, 0);
    EXPECT_EQ(untouched[0], 1);
}

}  // namespace
}  // namespace kr
