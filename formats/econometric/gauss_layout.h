// Gauss data sets (format 9, ".dat"): a matrix of fixed-size elements, one row per case, stored row
// by row. Three header layouts:
//
//   - version 89: the ".dat" holds only the data; a ".dht" file beside it (same path, extension
//     replaced) holds a 128-byte little-endian header and 8-byte column names. A name that starts
//     with an upper-case letter is a numeric column, any other a character column.
//   - version 96: one ".dat" with a 128-byte header in the file's own byte order (magic
//     0xABCDEF02), 32-byte names, one type byte per column padded to a multiple of 8, then the data.
//   - an older single-file layout (magic 0xEECACACA), read only: 8-byte names and the same type
//     bytes; its byte order shows in the element size, which is above 8 when read the wrong way.
//
// Numeric elements are IEEE doubles (8 bytes), singles (4) or signed 16-bit integers (2); a
// character element holds up to 8 bytes, zero-padded. The missing values are the NaN patterns
// 0x7FFFFFFF00000000 and 0x7FFFFFF8 and the integer -32768.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::gauss {

constexpr size_t kHeaderSize = 128;

// Version 89 ".dht".
constexpr uint8_t kDhtMark = 0xDA;        // bytes 0 and 1
constexpr size_t kDhtRowsAt = 2;          // u32
constexpr size_t kDhtColumnsAt = 6;       // u16
constexpr size_t kDhtRowLengthAt = 8;     // u16: columns x element size
constexpr size_t kDhtHeaderLengthAt = 10;  // u16: columns x 8 + 128
constexpr size_t kDhtElementSizeAt = 12;  // u16
constexpr size_t kDhtNameSize = 8;
// The u16 fields bound what a version 89 header can describe.
constexpr uint32_t kDhtMaxColumns = (0xFFFF - kHeaderSize) / kDhtNameSize;

// Version 96.
constexpr size_t kV96ByteOrderAt = 20;    // 0 little-endian (read little-endian)
constexpr size_t kV96MagicAt = 28;
constexpr uint32_t kV96Magic = 0xABCDEF02u;
constexpr size_t kV96TypeAt = 44;         // 1004 single, 1008 double, 12 16-bit integer
constexpr size_t kV96ElementSizeAt = 48;
constexpr size_t kV96OrderAt = 64;        // 1 row by row, the only order read
constexpr size_t kV96HeaderLengthAt = 72;  // 128 + 33 x columns, rounded up to 8
constexpr size_t kV96RowsAt = 80;
constexpr size_t kV96ColumnsAt = 84;
constexpr size_t kV96NameSize = 32;
constexpr uint32_t kV96TypeSingle = 1004;
constexpr uint32_t kV96TypeDouble = 1008;
constexpr uint32_t kV96TypeInt16 = 12;

// The older single-file layout.
constexpr size_t kOldMagicAt = 4;
constexpr uint32_t kOldMagic = 0xEECACACAu;
constexpr size_t kOldRowsAt = 20;
constexpr size_t kOldColumnsAt = 24;
constexpr size_t kOldElementSizeAt = 32;
constexpr size_t kOldNameSize = 8;

// Element kinds.
enum ElementKind : uint32_t { kKindSingle = 1, kKindDouble = 2, kKindInt16 = 3 };

constexpr uint64_t kMissingDoubleBits = 0x7FFFFFFF00000000ull;
constexpr uint32_t kMissingSingleBits = 0x7FFFFFF8u;
constexpr int16_t kMissingInt16 = -32768;

constexpr size_t kCharElementSize = 8;

}  // namespace kr::gauss
