// Minitab worksheets of versions 12 to 18: OLE2 compound files.
//
// Versions 12 and 13 keep a record stream in the stream "Worksheet" (it also occurs as a plain
// file). Every record opens with a 12-byte head of 32-bit little-endian words: type, length of the
// whole record (head included) and data offset (where a column record's values begin; 12 for the
// others). Types: 1 header (body: i32 0, "MTB12   " or "MTB13   ", "WIN     ", 4 zero bytes),
// 3 column, 5 counts, 6 description, 7 display settings; others are skipped by their length.
//
// Column record, offsets from its start:
//   12 column number   16 kind (1 numeric, 2 text)   20 value size   24 rows   28 s (28)
//   32 statistics block of s bytes (20: count of extra texts, 24: 2 when they follow the values)
//   32+s name length n, the name; then label length m, the label; then the format class (1
//   numeric, 2 date and/or time, 3 text) and a format block of k bytes behind its size
//   data offset: rows values of value-size bytes: doubles (1.23456e30 missing), or texts as a
//   4-byte prefix and a slot padded with NUL bytes or blanks; then, with flag 2, the extra texts
//   (each an i32 length and its bytes).
//
// Versions 14 to 18 name their version by the stream "WorksheetData" (14), "WorksheetData15" to
// "WorksheetData17" and "WorksheetDataPresent" (18). From byte 24 of that stream four blocks
// follow one another, each opening with its 64-bit length (counting those 8 bytes); one byte
// after the fourth the column count follows as an i32. The storage "Compressed" holds the stream
// "Data": 8 bytes, then the LZH-coded image of a second compound file whose storage "Shared"
// holds the stream "Key" and one object stream per column, "Object2", "Object4", ...
//
// Column object, from its start (integers little-endian, texts UTF-16LE counted in units):
//   24 bytes, i32 n, n units of name, 12 bytes, i32 m, m units of label, i32 data
//   type (1 numeric, 2 date, 3 text), a block skipped by its 64-bit length (which counts itself,
//   two i32 follow it), 20 bytes, u64 text data size, 4 bytes, i32 rows, 4 bytes, i32 text width
//   w, one byte for text columns, one byte, i32 count c of doubles, then the data: c doubles, or
//   one entry per row: i32 entry length E, 12 bytes, E - 16 bytes of text (a first unit of 0 is
//   an empty value).
#pragma once

#include <cstdint>

namespace kr::mtw12 {

constexpr int kHeadSize = 12;
constexpr int32_t kRecordHeader = 1;
constexpr int32_t kRecordColumn = 3;
constexpr int32_t kRecordCounts = 5;
constexpr int kTagOffset = 4;  // in the header's body
constexpr int kTagSize = 10;
constexpr char kTag12[] = "MTB12   WI";
constexpr char kTag13[] = "MTB13   WI";

constexpr int32_t kKindNumeric = 1;
constexpr int32_t kKindText = 2;
constexpr int32_t kFormatDateTime = 2;
constexpr int kStatsExtraCount = 20;  // offsets in the statistics block
constexpr int kStatsExtraFlag = 24;
constexpr int32_t kExtraTextsFollow = 2;
constexpr int kTextPrefix = 4;
// The widest text slot read; a wider one is damage.
constexpr int32_t kMaxTextSlot = 32767;

// Versions 14 to 18.
constexpr int kBlocksStart = 24;
constexpr int kBlockCount = 4;
constexpr int kCompressedSkip = 8;  // the field before the LZH data of "Data"
constexpr int kWindowBits = 14;
constexpr int kChunkSize = 32000;
constexpr int kEntryHead = 16;      // entry length and 12 bytes
constexpr int kObjectHeadSkip = 8 + 4 + 8 + 4;
constexpr int kObjectAfterName = 8 + 4;
constexpr int kObjectAfterBlock = 8 + 4 + 4 + 4;
constexpr int32_t kLabelUnitsKept = 256;
constexpr int32_t kDataNumeric = 1;
constexpr int32_t kDataDate = 2;
constexpr int32_t kDataText = 3;

struct WorksheetStream {
    const char *name;
    int32_t version;  // 12 for the record stream (its header tells 12 or 13)
};
constexpr WorksheetStream kStreams[] = {
    {"Worksheet", 12},       {"WorksheetData", 14},   {"WorksheetData15", 15},
    {"WorksheetData16", 16}, {"WorksheetData17", 17}, {"WorksheetDataPresent", 18},
};

}  // namespace kr::mtw12
