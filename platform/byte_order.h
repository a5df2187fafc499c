// Binary values in byte buffers: every reader and writer of a binary format takes its integers
// and IEEE numbers out of byte buffers and puts them back through these operations, and nowhere
// else handles byte order (apart from the swapped reads and writes of file objects, which use
// reverse_bytes).
//
// All operations work on plain byte pointers with no alignment requirement. None of them checks
// the room behind the pointer: the caller makes sure that the width's bytes are there.
//
// The swap flag: 0 means the stored bytes are little-endian, any other value big-endian. A reader
// or writer derives it once per file from the format's byte-order mark and passes it to every
// call. The _le forms always use little-endian order.
//
// Floating-point values move bit for bit: signs, infinities and NaN payloads are unchanged.
// Stores return the destination they were given, not the pointer behind the written bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kr {

namespace byte_order_detail {

// Whether a value with the given swap flag has to be reversed on this host.
inline bool needs_reversal(int32_t swap) {
    constexpr bool host_big = std::endian::native == std::endian::big;
    return (swap != 0) != host_big;
}

inline uint16_t reverse(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t reverse(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t reverse(uint64_t v) { return __builtin_bswap64(v); }

// Reads the Bits-sized unsigned value at p in the order that swap selects.
template <typename Bits>
inline Bits load(const void *p, int32_t swap) {
    Bits v;
    std::memcpy(&v, p, sizeof v);
    return needs_reversal(swap) ? reverse(v) : v;
}

template <typename Bits>
inline void store(Bits v, void *p, int32_t swap) {
    if (needs_reversal(swap)) v = reverse(v);
    std::memcpy(p, &v, sizeof v);
}

template <typename Bits>
inline Bits load_le(const void *p) {
    return load<Bits>(p, 0);
}

}  // namespace byte_order_detail

// ---- Reads ----------------------------------------------------------------------------------

inline uint8_t get_u8(const void *p) { return *static_cast<const uint8_t *>(p); }
inline uint8_t get_byte(const void *p) { return get_u8(p); }

// The only member that accepts a null pointer: it yields 0.
inline int16_t get_i16(const void *p, int32_t swap) {
    if (p == nullptr) return 0;
    return static_cast<int16_t>(byte_order_detail::load<uint16_t>(p, swap));
}
inline int32_t get_i32(const void *p, int32_t swap) {
    return static_cast<int32_t>(byte_order_detail::load<uint32_t>(p, swap));
}
inline int64_t get_i64(const void *p, int32_t swap) {
    return static_cast<int64_t>(byte_order_detail::load<uint64_t>(p, swap));
}
inline float get_f32(const void *p, int32_t swap) {
    return std::bit_cast<float>(byte_order_detail::load<uint32_t>(p, swap));
}
inline double get_f64(const void *p, int32_t swap) {
    return std::bit_cast<double>(byte_order_detail::load<uint64_t>(p, swap));
}

inline uint16_t get_u16_le(const void *p) { return byte_order_detail::load_le<uint16_t>(p); }
// The little-endian reading computed from the two bytes, whatever the host order.
inline uint16_t u16_from_le_bytes(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint16_t>(b[0] + 256 * b[1]);
}
inline int32_t get_i32_le(const void *p) { return static_cast<int32_t>(byte_order_detail::load_le<uint32_t>(p)); }
inline uint32_t get_u32_le(const void *p) { return byte_order_detail::load_le<uint32_t>(p); }
// Also reads stored pointer-sized values.
inline uint64_t get_u64_le(const void *p) { return byte_order_detail::load_le<uint64_t>(p); }
inline double get_f64_le(const void *p) { return std::bit_cast<double>(byte_order_detail::load_le<uint64_t>(p)); }

// ---- Stores: (value, destination[, swap]), returning the destination ------------------------

inline void *put_u8(uint8_t value, void *dst) {
    *static_cast<uint8_t *>(dst) = value;
    return dst;
}
inline void *put_byte(uint8_t value, void *dst) { return put_u8(value, dst); }

inline void *put_i16(int16_t value, void *dst, int32_t swap) {
    byte_order_detail::store(static_cast<uint16_t>(value), dst, swap);
    return dst;
}
inline void *put_u16_le(uint16_t value, void *dst) {
    byte_order_detail::store(value, dst, 0);
    return dst;
}
inline void *put_u32(uint32_t value, void *dst, int32_t swap) {
    byte_order_detail::store(value, dst, swap);
    return dst;
}
inline void *put_u32_le(uint32_t value, void *dst) { return put_u32(value, dst, 0); }
inline void *put_i32_le(int32_t value, void *dst) { return put_u32(static_cast<uint32_t>(value), dst, 0); }
inline void *put_i64(int64_t value, void *dst, int32_t swap) {
    byte_order_detail::store(static_cast<uint64_t>(value), dst, swap);
    return dst;
}
inline void *put_u64_le(uint64_t value, void *dst) {
    byte_order_detail::store(value, dst, 0);
    return dst;
}
inline void *put_f32(float value, void *dst, int32_t swap) {
    byte_order_detail::store(std::bit_cast<uint32_t>(value), dst, swap);
    return dst;
}
inline void *put_f64(double value, void *dst, int32_t swap) {
    byte_order_detail::store(std::bit_cast<uint64_t>(value), dst, swap);
    return dst;
}
inline void *put_f64_le(double value, void *dst) { return put_f64(value, dst, 0); }

// ---- Byte-level operations ------------------------------------------------------------------

// Reverses n bytes in place (one value of any width inside a buffer).
inline void reverse_bytes(void *p, size_t n) {
    uint8_t *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n / 2; ++i) {
        uint8_t t = b[i];
        b[i] = b[n - 1 - i];
        b[n - 1 - i] = t;
    }
}

// dst[i] = src[n-1-i]; the two ranges must not overlap.
inline void copy_reversed(void *dst, const void *src, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[n - 1 - i];
}

// ---- Value tests ----------------------------------------------------------------------------

// 1 when the little-endian double at p is finite (zeros and subnormals included), 0 for
// infinities and NaNs: the exponent bits of its top two bytes are not all ones.
inline int is_finite_f64(const void *p) {
    return (u16_from_le_bytes(static_cast<const uint8_t *>(p) + 6) & 0x7FF0) != 0x7FF0;
}

// Locale-free class tests: every code outside the ASCII ranges (UTF-8 bytes, negative values)
// gives 0.
inline int is_digit_ascii(int32_t c) { return c >= '0' && c <= '9'; }
inline int is_alnum_ascii(int32_t c) {
    return is_digit_ascii(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace kr
