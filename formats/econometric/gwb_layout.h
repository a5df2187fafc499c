// GenStat books (format 68): a book holds one or more spreadsheets, each a table of columns of
// equal length.
//
// Layout: a 12-byte header (the 8-byte signature, a 16-bit byte-order word holding 1 in the book's
// order and a 16-bit version, 1), then tagged records, each a 6-byte head (u16 tag, i32 body
// length) and its body. Every integer and double after the first 10 bytes is in the book's byte
// order, except the 16- and 32-bit factor codes, which are little-endian always. Offsets held in
// records are positions in the uncompressed stream; a book may be stored gzip-compressed.
//
// Order as written: the header; records 1 (book), 3 (sheet table), 4 (creation time), 5, 6
// (reserved), which together end at byte 74 where the only sheet record (16) starts; 18 (column
// table); 29 (modification time); 19 (sheet name); per column 64, its data records, 113 when it has
// a label, 117 and 65; then 24 (book label), 25, 17 and 2 (end of book).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::gwb {

constexpr unsigned char kSignature[8] = {0x47, 0x57, 0x42, 0x01, 0x44, 0x42, 0x42, 0x00};
constexpr size_t kHeaderSize = 12;
constexpr size_t kRecordHeadSize = 6;
constexpr uint16_t kVersion = 1;

enum Tag : uint16_t {
    kTagBook = 1,
    kTagEnd = 2,
    kTagSheetTable = 3,
    kTagCreated = 4,
    kTagReserved5 = 5,
    kTagReserved6 = 6,
    kTagSheet = 16,
    kTagReserved17 = 17,
    kTagColumnTable = 18,
    kTagSheetName = 19,
    kTagBookLabel = 24,
    kTagReserved25 = 25,
    kTagModified = 29,
    kTagColumn = 64,
    kTagColumnEnd = 65,
    kTagNumbers = 81,
    kTagShortTexts = 82,
    kTagLongTexts = 83,
    kTagFactorCodes = 96,
    kTagFactorLevels = 97,
    kTagFactorLabels = 98,
    kTagColumnLabel = 113,
    kTagColumnTime = 117,
    kTagAny = 239,  // search wildcard, never stored
};

// Column types. The writer writes factors, short and long texts and numbers; the reader takes the
// other kinds like these.
enum ColumnType : uint8_t {
    kColumnFactor = 2,
    kColumnShortText = 3,
    kColumnNumbers = 4,
    kColumnShifted = 7,  // numbers read with a row shift by the column's position
    kColumnLongText = 33,
};

// Format kinds of the column record.
enum FormatKind : uint8_t {
    kFormatGeneral = 1,
    kFormatScientific = 2,
    kFormatFixed = 3,
    kFormatText = 4,
    kFormatDate = 5,
};

// Date subtypes: 0-32 dates, 33-35 date-times, 36-38 times, 39 and above custom formats.
constexpr uint8_t kSubtypeDate = 24;
constexpr uint8_t kSubtypeDateTime = 33;
constexpr uint8_t kSubtypeTime = 36;
constexpr uint8_t kSubtypeCustom = 39;
constexpr uint8_t kSubtypeNone = 1;

// Names of the date subtypes, for messages only.
constexpr const char *kDateFormatNames[39] = {
    "dd/mm/yhy",   "dd/mm/yyyy",  "d/m/yy",       "d/m/yyyy",   "ddmmyy",     "ddmmyyyy",   "ddmmmyyddmmmyyyy",
    "dd-mmm-yy",   "dd-mmm-yyyy", "dmmmyy",       "dmmmyyyy",   "d-mmm-yy",   "d-mmm-yyyy", "d-mmmm-yy",
    "d-mmmm-yyyy", "yymmdd",      "yyyymmdd",     "yy/mm/dd",   "yyyy/mm/dd", "mmddyy",     "mmddyyyy",
    "mm/dd/yy",    "mm/dd/yyyy",  "mmm-dd-yy",    "mmm-dd-yyyy", "yyyy-mm-dd", "Weekday, d mmmm yyyy",
    "Weekday",     "mmm-yy",      "yy",           "yyyy",       "dd-mmm-yyyy time24", "yyyy-mm-dd time24",
    "dd-mmm-yyyy time12", "Time24", "Time12",     "Hours",      "Seconds",    "Custom date format",
};

// Date bases: Excel-based day values are the DateValue, one lower below 60; Gregorian-based
// values are the DateValue plus 109512 (day 0 is 1600-02-29).
constexpr uint8_t kBaseExcel = 0;
constexpr uint8_t kBaseGregorian = 1;
constexpr double kGregorianOffset = 109512.0;
constexpr double kExcelLeapDay = 60.0;

// The writer's missing-value pattern: -1e307 (33 74 AC 3C 1F 7B AC FF little-endian).
constexpr double kMissingValue = -1e307;

// Factor code widths by the number of levels L: class 1 two bits (L below 4), 2 four bits (below
// 16), 3 one byte (below 256), 4 two bytes (below 65536), 5 four bytes.
inline int32_t code_width_class(uint32_t levels) {
    if (levels < 4) return 1;
    if (levels < 16) return 2;
    if (levels < 256) return 3;
    if (levels < 65536) return 4;
    return 5;
}

// Bytes of rows packed codes of a width class (1-5).
inline uint64_t packed_size(uint64_t rows, int32_t width_class) {
    switch (width_class) {
        case 1: return (rows + 3) / 4;
        case 2: return (rows + 1) / 2;
        case 3: return rows;
        case 4: return 2 * rows;
        default: return 4 * rows;
    }
}

// The sheet record sits right behind records 1, 3, 4, 5 and 6.
constexpr uint32_t kSheetRecordOffset = 74;

}  // namespace kr::gwb
