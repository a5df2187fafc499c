#include "platform/foreign_float.h"

#include <bit>
#include <cstring>

#include "platform/byte_order.h"

namespace kr {

namespace {

// The IBM range as doubles: 16^-65 = 2^-260 and 2^252 - 2^207, the largest IBM value whose 56-bit
// fraction fits a double's 53 bits (IBM 7F FF FF FF FF FF F8 00).
const double kIbmSmallest = std::bit_cast<double>(uint64_t{0x2FB0000000000000});
const double kIbmLargest = std::bit_cast<double>(uint64_t{0x4FAFFFFFFFFFFF00});

// SAS datasets keep "._" as the NaN tag byte 0xD2 (the byte of "." plus one) rather than the
// inverted code; in a transport file it is the ASCII "_" that other readers recognise.
constexpr uint8_t kSasUnderscoreTag = 0xD2;
constexpr uint8_t kTransportUnderscore = 0x5F;

uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(get_i32(p, 1)); }
void put_be32(uint32_t v, uint8_t *p) { put_u32(v, p, 1); }

bool is_ibm_missing(const uint8_t *b) {
    if (b[0] == 0) return false;
    for (int i = 1; i < 8; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Clamps a native double into the IBM range; returns whether it changed.
bool clamp_to_ibm_range(double &v) {
    double clamped = v;
    if (v > 0 && v < kIbmSmallest) clamped = kIbmSmallest;
    else if (v < 0 && v > -kIbmSmallest) clamped = -kIbmSmallest;
    else if (v >= kIbmLargest) clamped = kIbmLargest;
    else if (v <= -kIbmLargest) clamped = -kIbmLargest;
    if (clamped == v) return false;
    v = clamped;
    return true;
}

}  // namespace

uint64_t ibm_to_ieee_bits(const uint8_t source[8]) {
    if (is_ibm_missing(source)) return uint64_t{0xFFFF} << 48 | uint64_t{static_cast<uint8_t>(~source[0])} << 40;
    uint64_t fraction = (uint64_t{be32(source) & 0x00FFFFFFu} << 32) | be32(source + 4);
    if (fraction == 0) return 0;
    int exponent = source[0] & 0x7F;
    // A well-formed value has a non-zero first hex digit; renormalise the others so that their
    // leading 1 lies in the first digit as well.
    while ((fraction & 0x00F0000000000000u) == 0) {
        fraction <<= 4;
        --exponent;
    }
    // Where the leading 1 lies in the first hex digit: bit 52 + shift of the fraction.
    int shift = (fraction & (uint64_t{1} << 55)) ? 3
                : (fraction & (uint64_t{1} << 54)) ? 2
                : (fraction & (uint64_t{1} << 53)) ? 1
                                                    : 0;
    // Truncate to the 53 bits of the IEEE significand; the leading 1 becomes the hidden bit.
    // 0.F x 16^(e-64) = 1.f x 2^(4e - 260 + shift), biased by 1023.
    uint64_t significand = (fraction >> shift) & ((uint64_t{1} << 52) - 1);
    uint64_t biased = static_cast<uint64_t>(4 * exponent + 763 + shift);
    return (uint64_t{source[0] & 0x80u} << 56) | (biased << 52) | significand;
}

void ibm_to_ieee_be(const uint8_t source[8], uint8_t destination[8]) {
    put_i64(static_cast<int64_t>(ibm_to_ieee_bits(source)), destination, 1);
}

void ieee_be_to_ibm(const uint8_t source[8], uint8_t destination[8]) {
    uint8_t out[8] = {};
    if (source[0] == 0xFF && source[1] == 0xFF) {
        out[0] = source[2] == kSasUnderscoreTag ? kTransportUnderscore : static_cast<uint8_t>(~source[2]);
        std::memcpy(destination, out, 8);
        return;
    }
    const uint32_t high = be32(source);
    const uint32_t low = be32(source + 4);
    if ((high & 0x7FFFFFFFu) == 0 && low == 0) {  // either zero
        std::memcpy(destination, out, 8);
        return;
    }
    const uint32_t sign = high & 0x80000000u;
    const int e = static_cast<int>((high >> 20) & 0x7FF) - 1023;
    if (e > 251 || e < -260) {
        // Outside the IBM range (NaNs have e = 1024, subnormals lie below): saturate with the
        // value's sign; a NaN that is not a missing value gives the largest positive value.
        const bool is_nan = e == 1024 && ((high & 0xFFFFFu) != 0 || low != 0);
        if (e > 251) put_be32((is_nan ? 0u : sign) | 0x7FFFFFFFu, out), put_be32(0xFFFFFFFFu, out + 4);
        else put_be32(sign | 0x00100000u, out);
        std::memcpy(destination, out, 8);
        return;
    }
    // 53-bit significand with its leading 1, shifted by e mod 4 into the 56-bit fraction; the
    // exponent of 16 is floor(e / 4) + 1, biased by 64. The conversion is exact.
    uint64_t significand = (uint64_t{(high & 0xFFFFFu) | 0x100000u} << 32) | low;
    significand <<= (e & 3);
    const uint32_t exponent = static_cast<uint32_t>((e >> 2) + 65);
    const uint32_t top = sign | (exponent << 24) | static_cast<uint32_t>(significand >> 32);
    put_be32(top, out);
    put_be32(static_cast<uint32_t>(significand), out + 4);
    std::memcpy(destination, out, 8);
}

int fp_convert_double(void *source, int source_kind, void *destination, int destination_kind) {
    if (source_kind < 0 || source_kind > 3) return -1;
    if (destination_kind < 0 || destination_kind > 3) return -2;
    if (destination_kind == kFloatNative) destination_kind = kFloatIeeeLittle;

    if (source_kind == kFloatNative) {
        source_kind = kFloatIeeeLittle;
        if (destination_kind == kFloatIbm) {
            double value;
            std::memcpy(&value, source, sizeof value);
            if (clamp_to_ibm_range(value)) std::memcpy(source, &value, sizeof value);
        }
    }

    uint8_t in[8];
    if (source_kind == kFloatIeeeLittle && destination_kind != kFloatIeeeLittle) {
        copy_reversed(in, source, 8);
        source_kind = kFloatIeeeBig;
    } else {
        std::memcpy(in, source, 8);
    }

    uint8_t out[8];
    if (source_kind == destination_kind) {
        std::memcpy(out, in, 8);
    } else if (source_kind == kFloatIbm) {
        ibm_to_ieee_be(in, out);
        if (destination_kind == kFloatIeeeLittle) reverse_bytes(out, 8);
    } else if (destination_kind == kFloatIbm) {  // big-endian IEEE to IBM
        ieee_be_to_ibm(in, out);
    } else {  // big-endian IEEE to little-endian
        copy_reversed(out, in, 8);
    }
    std::memcpy(destination, out, 8);
    return 0;
}

void fp_vax_d_to_ieee(const void *source, void *destination, size_t count) {
    const uint8_t *in = static_cast<const uint8_t *>(source);
    uint8_t *out = static_cast<uint8_t *>(destination);
    for (size_t i = 0; i < count; ++i, in += 8, out += 8) {
        const uint32_t upper = (uint32_t{get_u16_le(in)} << 16) | get_u16_le(in + 2);
        const uint32_t lower = (uint32_t{get_u16_le(in + 4)} << 16) | get_u16_le(in + 6);
        uint32_t ieee_low = 0, ieee_high = 0;
        if ((upper & 0x7F800000u) != 0) {
            // Exponent biased by 128 with the point before the hidden 1 becomes IEEE's 1023
            // with the point after it: IEEE exponent = VAX exponent + 894.
            ieee_low = (upper << 29) | (lower >> 3);
            ieee_high = ((upper & 0x80000000u) | ((upper & 0x7FFFFFFFu) >> 3)) + (894u << 20);
        }
        put_u32_le(ieee_low, out);
        put_u32_le(ieee_high, out + 4);
    }
}

}  // namespace kr
