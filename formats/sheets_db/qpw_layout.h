// Quattro Pro 9 and later workbooks (.qpw): an OLE2 compound file whose stream
// "NativeContent_MAIN" holds the workbook as records. Each record is a 4-byte header (u16 type,
// u16 body length, little-endian) and its body; every integer of a body is little-endian.
//
// The records read here:
//   style table   u32 count N, then N entries of equal size; bytes 2-3 of an entry hold its
//                 number-format code. Cells name a style by its 1-based number.
//   string table  u32 count N, two u32, then entries: u16 length L, a flag byte, and (flag not
//                 1) L text bytes and one byte more. A flag-1 entry spans L bytes with its
//                 header and is no string. Cells name a string by its 1-based number.
//   directory     6 bytes, then u32 stream offsets: of the sheets (the first directory), of a
//                 sheet's columns (the directory after its header), of a column's cell blocks.
//   sheet header  u16 sheet number, u16, u16 last column, u16, u16, u16 last row, three u16,
//                 u16 name length L, one byte, L name bytes.
//   column header u16 column number, u32 first row, u32 last row.
//   cell block    u32, u32 cell count C, then cell entries: a flag byte F (kind F mod 32; bit 7:
//                 a u16 style number follows; bit 6: a u16 repeat count R follows; bits 6 and 5:
//                 a series), then the value bytes of the kind. C drops by R per entry.
#pragma once

#include <cstdint>

namespace kr {

inline constexpr char kQpwStreamName[] = "NativeContent_MAIN";

constexpr uint16_t kQpwStyleTable = 0x000A;
constexpr uint16_t kQpwStringTable = 0x0407;
constexpr uint16_t kQpwDirectory = 0x0101;
constexpr uint16_t kQpwSheetHeader = 0x0601;
constexpr uint16_t kQpwColumnHeader = 0x0A01;
constexpr uint16_t kQpwCellBlock = 0x0C01;

constexpr uint8_t kQpwHasStyle = 0x80;
constexpr uint8_t kQpwHasRepeat = 0x40;
constexpr uint8_t kQpwSeries = 0x20;

// Cell kinds (flag byte mod 32).
constexpr uint8_t kQpwBlank = 1;
constexpr uint8_t kQpwSmallInt = 2;      // u16
constexpr uint8_t kQpwNegSmallInt = 3;   // u16, negated
constexpr uint8_t kQpwRk = 4;            // 4-byte RK number
constexpr uint8_t kQpwDouble = 5;        // 8-byte double
constexpr uint8_t kQpwFormulaA = 6;      // 8-byte double (a formula's value)
constexpr uint8_t kQpwString = 7;        // u32 string number
constexpr uint8_t kQpwFormulaB = 8;      // 8-byte double, u16, u32
constexpr uint8_t kQpwFormulaC = 30;     // 8-byte double
constexpr uint8_t kQpwFormulaD = 31;     // 8-byte double

// Sheet header field offsets.
constexpr uint32_t kQpwSheetNumberAt = 0, kQpwLastColumnAt = 4, kQpwLastRowAt = 10, kQpwNameLengthAt = 18,
                   kQpwNameAt = 21;
// Directory: offsets start after 6 bytes.
constexpr uint32_t kQpwDirectoryOffsetsAt = 6;
// String table: entries start after the count and two u32.
constexpr uint32_t kQpwStringsAt = 12;

// At most this many sheets are read from a workbook.
constexpr int32_t kQpwSheetLimit = 255;
// A sheet wider than the store's table of column widths is refused.
constexpr int32_t kQpwColumnLimit = 1024;

}  // namespace kr
