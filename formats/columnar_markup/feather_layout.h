// Feather version 1 files: the container, the column buffers and the part of the FlatBuffer
// schema that the reader and the writer use.
//
// The file is "FEA1", four zero bytes, the data area (every column's buffers, each padded to a
// multiple of 8 bytes), the metadata (one FlatBuffer whose root is a CTable), the metadata's
// length as a little-endian u32 and "FEA1" again. All numbers are little-endian.
//
// A column's buffers start at its PrimitiveArray's offset and follow each other without gaps: the
// validity bitmap (only when the null count is above 0; bit r of byte r / 8, least significant
// first, 1 = present), then for UTF8 the rows + 1 offsets (i32) and the characters, for other
// types the values (BOOL bit-packed like the bitmap), and for a category column the codes followed
// by the levels' offsets and characters.
//
// FlatBuffer rules: a uoffset (u32) points forward from its own position; a table starts with an
// soffset (i32) and its vtable lies at table - soffset; a vtable is its size in bytes (u16), the
// table's size (u16), then one u16 per field giving the field's place in the table (0 or beyond the
// vtable: absent). Strings and vectors are a u32 count followed by the bytes or elements.
#pragma once

#include <cstdint>
#include <cstring>

namespace kr::feather {

inline constexpr unsigned char kMagic[4] = {'F', 'E', 'A', '1'};
inline constexpr unsigned char kArrowMagic[6] = {'A', 'R', 'R', 'O', 'W', '1'};
// Positions inside the format are 32-bit quantities: files of this size or more are refused.
constexpr int64_t kFileSizeLimit = 2147483646;
// The buffer the root table and each Column table (vtable entries and table) must fit.
constexpr uint32_t kTableBufferSize = 260;
// The most a small table's vtable may hold.
constexpr uint32_t kSmallVtableLimit = 2048;
constexpr uint32_t kAlignment = 8;

// Type codes of PrimitiveArray.type.
enum TypeCode : uint8_t {
    kBool = 0, kInt8 = 1, kInt16 = 2, kInt32 = 3, kInt64 = 4, kUInt8 = 5, kUInt16 = 6, kUInt32 = 7,
    kUInt64 = 8, kFloat = 9, kDouble = 10, kUtf8 = 11, kBinary = 12, kCategory = 13, kTimestamp = 14,
    kDate = 15, kTime = 16, kLargeUtf8 = 17, kLargeBinary = 18,
};

// Bytes a value of the type takes in the file (BOOL: bit-packed, 0 here); 0 for variable widths.
constexpr uint32_t type_width(uint8_t type) {
    switch (type) {
        case kInt8: case kUInt8: return 1;
        case kInt16: case kUInt16: return 2;
        case kInt32: case kUInt32: case kFloat: case kDate: return 4;
        case kInt64: case kUInt64: case kDouble: case kTimestamp: case kTime: return 8;
        default: return 0;
    }
}

// Column.metadata_type, the union's type field.
enum MetadataType : uint8_t { kNoMetadata = 0, kCategoryMetadata = 1, kTimestampMetadata = 2, kDateMetadata = 3, kTimeMetadata = 4 };

// Time units of TimestampMetadata and TimeMetadata.
enum TimeUnit : uint8_t { kSeconds = 0, kMilliseconds = 1, kMicroseconds = 2, kNanoseconds = 3 };
inline constexpr const char *kUnitNames[4] = {"SECONDS", "MILLISECONDS", "MICROSECONDS", "NANOSECONDS"};

// Vtable slots.
namespace ctable { enum : uint16_t { kDescription = 0, kNumRows = 1, kColumns = 2, kVersion = 3, kMetadata = 4 }; }
namespace column { enum : uint16_t { kName = 0, kValues = 1, kMetadataType = 2, kMetadata = 3, kUserMetadata = 4 }; }
namespace array { enum : uint16_t { kType = 0, kEncoding = 1, kOffset = 2, kLength = 3, kNullCount = 4, kTotalBytes = 5 }; }

constexpr int32_t kVersion = 2;

// Days from 1899-12-30 (the engine's day 0) to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
constexpr uint64_t bitmap_bytes(uint64_t rows) { return round8((rows + 7) / 8); }

inline uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const unsigned char *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline void put16(unsigned char *p, uint16_t v) { p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8); }
inline void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace kr::feather
