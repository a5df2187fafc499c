// The JMP data table (.jmp) on disk, as the reader understands it and the writer produces it.
//
// A table is stored column by column: a 4-byte magic that fixes the byte order of every later
// number, a u32 format level, the file header, one or two table property blocks, an optional
// table of column offsets, and then for every column its header, its property list and the data
// of all its rows.
//
// Levels 2 to 4 are "narrow" tables (u16 column count and cell width, names in 31-byte fields,
// u32 property lengths); levels 5 and 6 are "wide" tables (u64 row count, u32 counts, u64
// lengths, gzip-compressed columns). A level-7 file holds a complete narrow table (read at
// working level 4) for older programs, then a u32 second level and the real, wide table.
//
// Texts are stored in the table's encoding (table property 6); nothing in a text is reversed.
#pragma once

#include <cstdint>

namespace kr::jmp {

// ---- Magic and levels ----
constexpr int kMagicCount = 6;
// In the order they are compared; the flag says whether the numbers after them are big-endian.
struct Magic {
    unsigned char bytes[4];
    bool big_endian;
};
constexpr Magic kMagics[kMagicCount] = {
    {{0x00, 0x00, 0xFF, 0xFF}, true},  {{0x00, 0x00, 0xEF, 0xFF}, true},  {{0xFF, 0xFF, 0x00, 0x00}, false},
    {{0x00, 0x00, 0x0F, 0xFF}, true},  {{0xFF, 0x0F, 0x00, 0x00}, false}, {{0xFF, 0xEF, 0x00, 0x00}, false},
};
constexpr uint32_t kLevelFirst = 2;
constexpr uint32_t kLevelLastSingle = 6;  // levels 2-6 hold one table
constexpr uint32_t kLevelDouble = 7;      // compatibility table, then the real one
constexpr uint32_t kLevelCompatibility = 4;  // working level of a level-7 file's first table
constexpr uint32_t kLevelWide = 5;        // working levels from here on are wide tables

// ---- Table property blocks ----
// u16 count, total length (u32 or u64 form), then count items of i16 id, length, data.
constexpr int16_t kTablePropNotes = 1;
constexpr int16_t kTablePropVariables = 3;  // table variables and scripts
constexpr int16_t kTablePropEncoding = 6;
constexpr int16_t kTablePropVersion = 18;
constexpr int16_t kTablePropColumnLayout = -1;
// Ids whose item length is always a u64, and those whose length is a u64 in wide tables.
constexpr int16_t kTablePropAlwaysLong[] = {-3, -2, 20, 22};
constexpr int16_t kTablePropWideLong[] = {-1, 3, 16};
// Kinds of the items of table property 3.
constexpr uint8_t kTableVarNumeric = 1;
constexpr uint8_t kTableVarCharacter = 2;
constexpr uint8_t kTableScript = 3;
constexpr uint8_t kTableScriptLong = 255;
constexpr uint8_t kTableVarLongValue = 255;  // character value length byte: a u32 length follows
// A note holding this text was written by an earlier version of this library; the three digits
// after it are that writer's build number.
constexpr char kWriterMarker[] = " Table written by Korrapin Ver.13.1.";
constexpr char kVersionWord[] = "Version ";

// ---- Column headers ----
constexpr int kNarrowNameField = 31;  // a short name stands in a field of this many bytes
constexpr int kDescriptorSize = 4;    // type byte, reserved byte, width byte, format byte

// Type bytes.
constexpr int8_t kColFloat = 1;
constexpr int8_t kColCharacter = 2;
constexpr int8_t kColRowState = 3;
constexpr int8_t kColCharOrFloat = 4;  // character in little-endian files, f64 in big-endian ones
constexpr int8_t kColCompressedChar = 9;
constexpr int8_t kColCompressedNumeric = 10;
constexpr int8_t kColByte = -1;
constexpr int8_t kColInt2 = -2;
constexpr int8_t kColInt4 = -4;

// Column property ids.
constexpr uint16_t kColPropNote = 1;
constexpr uint16_t kColPropLevels = 4;
constexpr uint16_t kColPropCustom = 7;
constexpr uint16_t kColPropValueLabelsOn = 11;  // the i16 4, written with value labels
constexpr uint16_t kColPropValueLabels = 14;
constexpr uint16_t kColPropMissingRanges = 17;
constexpr uint32_t kCustomTerminator = 0xFFFFFFFFu;

// ---- Column data ----
constexpr uint32_t kCompactMarker = 0xFF9876BBu;  // in place of a variable-length block's maximum length
constexpr int kGzipHeadSize = 24;  // 4 bytes (first: 3 for row states), u32, u64 packed, u64 unpacked
constexpr uint8_t kGzipRowStateMark = 3;
constexpr uint8_t kMissingCode = 255;  // a coded column's missing row
constexpr int kMaxLevels = 255;        // codes are bytes, so at most 255 levels
constexpr uint8_t kMissingByte = 0x81;
constexpr uint16_t kMissingInt2 = 0x8001;
constexpr uint32_t kMissingInt4 = 0x80000001u;
// The NaN the writer stores for a missing double, as file bytes (big-endian).
constexpr unsigned char kMissingDoubleBytes[8] = {0xFF, 0xFF, 0xD1, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint32_t kLengthPrefixLimit = 257;  // narrow cells narrower than this carry a length byte

// ---- Dates ----
// Date and datetime cells count seconds since 1904-01-01; time cells seconds since midnight.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kEpochDays = 1462.0;  // 1904-01-01 as a day value counted from 1899-12-30

enum class FormatKind : uint8_t { none, date, time, datetime, unsupported };

// The kind of a display format byte: 101-139 are JMP's date, time and datetime formats.
constexpr FormatKind format_kind(unsigned code) {
    switch (code) {
        case 101: case 102: case 103: case 104: case 110: case 111: case 112: case 113: case 114:
        case 117: case 118: case 122: case 127: case 136:
            return FormatKind::date;
        case 105: case 106: case 107: case 115: case 116: case 119: case 120: case 123: case 124:
        case 125: case 126: case 128: case 129: case 134: case 135: case 137: case 138:
            return FormatKind::datetime;
        case 108: case 109: case 121: case 130:
            return FormatKind::time;
        case 131: case 132: case 133: case 139:
            return FormatKind::unsupported;
        default:
            return FormatKind::none;
    }
}
// What the writer uses.
constexpr uint8_t kWriterDateFormat = 101;
constexpr uint8_t kWriterDateTimeFormat = 106;
constexpr uint8_t kWriterTimeFormat = 108;

// ---- What the writer writes ----
// Narrow tables of level 3 behind the first (big-endian) magic; table property 0 (empty), the
// encoding (format 60 only), the note and the column layout; column properties in the order
// custom properties, note, value-labels switch, value labels.
constexpr uint32_t kWriterLevel = 3;
constexpr int16_t kTablePropEmpty = 0;
constexpr char kWriterEncoding[] = "utf-8";
constexpr char kNoteFromJmp[] = "Written by JMP";          // for callers of kind 0
constexpr char kNoteFromLibrary[] = " Table written by Korrapin Ver.";  // then the library's version
constexpr int16_t kLayoutColumnCode = 57;                  // one per column in the layout property
constexpr int16_t kValueLabelsOnValue = 4;                 // the data of column property 11
constexpr uint32_t kOffsetTableLimit = 32768;              // 4n at or above this: no offset table
constexpr uint32_t kMaxColumns = 65535;                    // the u16 column count
constexpr uint32_t kMaxTextWidth = 255;                    // bytes of a fixed text cell after its length byte
constexpr uint32_t kMaxColumnNote = 253;
constexpr uint32_t kShortLabelValue = 16;                  // string value-label values, unless long ones are asked for
constexpr uint32_t kMaxCustomItem = 32767;                 // bytes of one custom-property text
constexpr uint32_t kCustomNameCut = 16383;                 // a name too long for any item is cut to this

// Texts longer than this are cut when they are read.
constexpr uint32_t kTextLimit = 32766;
constexpr uint32_t kCollectionSize = 32767;  // table variables and scripts, with its NUL

}  // namespace kr::jmp
