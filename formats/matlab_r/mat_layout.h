// The MAT-file layout (Level 5) as the reader walks it: data types, array classes, tags and the
// bounded views over element bytes that every step of the reader uses.
//
// A Level 5 file is a 128-byte header followed by data elements. An element is a tag (type and
// byte count) and its data, padded to 8 bytes. The small form packs type and count into one
// 32-bit word (count in the upper half, which is the count in both byte orders) with at most 4
// data bytes after it. Arrays (miMATRIX) hold subelements: the array flags, the dimensions, the
// name and the class's content. Compressed elements (miCOMPRESSED) are one zlib stream whose
// inflated bytes are one element, tag included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_order.h"

namespace kr::mat {

// Data types.
constexpr uint32_t miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miSINGLE = 7,
                   miDOUBLE = 9, miINT64 = 12, miUINT64 = 13, miMATRIX = 14, miCOMPRESSED = 15, miUTF8 = 16,
                   miUTF16 = 17, miUTF32 = 18;

// Array classes.
constexpr uint32_t mxCELL = 1, mxSTRUCT = 2, mxOBJECT = 3, mxCHAR = 4, mxSPARSE = 5, mxDOUBLE = 6, mxSINGLE = 7,
                   mxINT8 = 8, mxUINT8 = 9, mxINT16 = 10, mxUINT16 = 11, mxINT32 = 12, mxUINT32 = 13, mxINT64 = 14,
                   mxUINT64 = 15, mxFUNCTION = 16, mxOPAQUE = 17;

constexpr uint32_t kFlagLogical = 0x0200, kFlagComplex = 0x0800;

inline const char *class_name(uint32_t c) {
    static const char *const kNames[] = {
        "mxNOT_ASSIGNED", "mxCELL_CLASS",   "mxSTRUCT_CLASS", "mxOBJECT_CLASS", "mxCHAR_CLASS",   "mxSPARSE_CLASS",
        "mxDOUBLE_CLASS", "mxSINGLE_CLASS", "mxINT8_CLASS",   "mxUINT8_CLASS",  "mxINT16_CLASS",  "mxUINT16_CLASS",
        "mxINT32_CLASS",  "mxUINT32_CLASS", "mxINT64_CLASS",  "mxUINT64_CLASS", "mxFUNCTION_CLASS", "mxOPAQUE_CLASS",
        "mxEMPTY_CLASS"};
    return c < sizeof kNames / sizeof kNames[0] ? kNames[c] : "mxNOT_ASSIGNED";
}

// Bytes per element of a numeric or text data type; 0 for the others.
inline uint32_t type_width(uint32_t type) {
    switch (type) {
        case miINT8: case miUINT8: case miUTF8: return 1;
        case miINT16: case miUINT16: case miUTF16: return 2;
        case miINT32: case miUINT32: case miSINGLE: case miUTF32: return 4;
        case miDOUBLE: case miINT64: case miUINT64: return 8;
        default: return 0;
    }
}

inline bool is_numeric_class(uint32_t c) { return c == mxDOUBLE || c == mxSINGLE || (c >= mxINT8 && c <= mxUINT64); }

// A run of element bytes read in the file's byte order. Every read is checked against the size by
// the caller through `fits`.
struct View {
    const uint8_t *data = nullptr;
    size_t size = 0;
    int32_t swap = 0;

    bool fits(size_t pos, size_t n) const { return pos <= size && n <= size - pos; }
    uint16_t u16(size_t pos) const { return static_cast<uint16_t>(get_i16(data + pos, swap)); }
    uint32_t u32(size_t pos) const { return static_cast<uint32_t>(get_i32(data + pos, swap)); }
    int32_t i32(size_t pos) const { return get_i32(data + pos, swap); }
    uint64_t u64(size_t pos) const { return static_cast<uint64_t>(get_i64(data + pos, swap)); }
};

// One tag: the data lie at [data, data + count); `next` is where the following element starts
// (padding included, never past the parent's end).
struct Tag {
    uint32_t type = 0;
    uint32_t count = 0;
    size_t start = 0;
    size_t data = 0;
    size_t next = 0;
    bool small = false;
    size_t end() const { return data + count; }
};

// Reads the tag at pos inside [.., limit). False when the tag or its data leave the parent.
inline bool read_tag(const View &v, size_t pos, size_t limit, Tag &tag) {
    if (limit > v.size || !v.fits(pos, 4) || pos + 4 > limit) return false;
    const uint32_t first = v.u32(pos);
    tag.start = pos;
    if ((first >> 16) != 0) {
        tag.small = true;
        tag.type = first & 0xFFFFu;
        tag.count = first >> 16;
        tag.data = pos + 4;
        if (tag.count > 4 || pos + 8 > limit) return false;
        tag.next = pos + 8;
        return true;
    }
    if (pos + 8 > limit) return false;
    tag.small = false;
    tag.type = first;
    tag.count = v.u32(pos + 4);
    tag.data = pos + 8;
    if (tag.count > limit - tag.data) return false;
    const size_t padded = (static_cast<size_t>(tag.count) + 7u) & ~static_cast<size_t>(7u);
    tag.next = padded <= limit - tag.data ? tag.data + padded : limit;
    return true;
}

}  // namespace kr::mat
