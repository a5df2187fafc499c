// The Stata dataset (.dta) on disk, for the reader and the writer alike.
//
// Two families share one model. Classic files (releases 102 to 115) begin with the release
// number as their first byte and lay out header, type list, names, sort list, display formats,
// value-label names, variable labels, expansion fields, the records and the value-label tables
// one after another. Tagged files (releases 117 to 119) begin with "<stata_dta>" and enclose every
// section in ASCII tags; a map near the start gives the offset of each section. Numbers are binary
// in the file's byte order (classic: the byte after the release, 2 little-endian; tagged: "LSF" or
// "MSF"); text is NUL-padded. Release 118 and later store text as UTF-8.
//
// The field widths grow with the release:
//   names and value-label names  9 bytes below 110, 33 below 118, then 129;
//   display formats              7 below 105, 12 below 114, 49 below 118, then 57;
//   variable labels, data label  32 below 108, 81 below 118, then 321 (tagged data labels carry
//                                 a length: u8 in 117, u16 from 118).
// Type codes are letters below 111 ('b' 'i' 'l' 'f' 'd', 127 + w for a string of width w), the
// numbers 251-255 (0-244 strings) from 111, and 16-bit codes in tagged files (65526-65530,
// 1-2045 strings, 32768 strL).
//
// Missing values sit at the top of each numeric type. From release 113 there are 27 of them per
// type: "." and ".a" to ".z"; before, only "." (and, for doubles before 108, everything at or above
// 2^333 rather than 2^1023).
#pragma once

#include <cstdint>

namespace kr::dta {

// ---- Releases ----------------------------------------------------------------------------------
constexpr int kReleaseFirst = 102;
constexpr int kReleaseLastClassic = 115;
constexpr int kReleaseTagged = 117;
constexpr int kReleaseLast = 119;
constexpr int kReleaseNoByteOrder = 102;   // no byte-order byte, u16 N, little-endian
constexpr int kReleaseTimestamp = 105;     // classic headers carry an 18-byte timestamp from here
constexpr int kReleaseExpansion = 105;     // expansion fields follow the variable labels
constexpr int kReleaseModernLabels = 108;  // value-label tables of the long form
constexpr int kReleaseLongNames = 110;     // 33-byte names, u32 expansion lengths
constexpr int kReleaseNumericTypes = 111;  // type codes 251-255 instead of letters
constexpr int kReleaseExtendedMissing = 113;
constexpr int kReleaseUtf8 = 118;          // UTF-8 text, 129-byte names, u64 N
constexpr int kReleaseBigK = 119;          // u32 K and sort entries

constexpr unsigned char kTaggedFirstByte = '<';
constexpr int kByteOrderLittle = 2;  // classic byte-order byte; any other value is big-endian
constexpr int kFileTypeDataset = 1;
constexpr int kTimestampSize = 18;   // classic timestamp field
constexpr int kTaggedTimestampSize = 17;

inline int name_field_width(int release) { return release < kReleaseLongNames ? 9 : release < kReleaseUtf8 ? 33 : 129; }
inline int format_field_width(int release) {
    return release < 105 ? 7 : release < 114 ? 12 : release < kReleaseUtf8 ? 49 : 57;
}
inline int label_field_width(int release) { return release < kReleaseModernLabels ? 32 : release < kReleaseUtf8 ? 81 : 321; }

// ---- Storage types -----------------------------------------------------------------------------
// Classic letters (below release 111).
constexpr unsigned char kLetterByte = 'b';
constexpr unsigned char kLetterInt = 'i';
constexpr unsigned char kLetterLong = 'l';
constexpr unsigned char kLetterFloat = 'f';
constexpr unsigned char kLetterDouble = 'd';
constexpr int kLetterStringBase = 127;  // 127 + w: a string of width w
// Classic codes from release 111.
constexpr unsigned char kCodeByte = 251;
constexpr unsigned char kCodeInt = 252;
constexpr unsigned char kCodeLong = 253;
constexpr unsigned char kCodeFloat = 254;
constexpr unsigned char kCodeDouble = 255;
constexpr int kClassicStringMax = 244;
// Tagged codes.
constexpr uint16_t kTaggedByte = 65530;
constexpr uint16_t kTaggedInt = 65529;
constexpr uint16_t kTaggedLong = 65528;
constexpr uint16_t kTaggedFloat = 65527;
constexpr uint16_t kTaggedDouble = 65526;
constexpr uint16_t kTaggedStrL = 32768;
constexpr int kTaggedStringMax = 2045;

// The reader's type letters: the storage of a value in a record. 's' fixed string, 'v' strL
// reference.
constexpr char kStoreByte = 'b';
constexpr char kStoreInt = 'i';
constexpr char kStoreLong = 'l';
constexpr char kStoreFloat = 'f';
constexpr char kStoreDouble = 'd';
constexpr char kStoreString = 's';
constexpr char kStoreStrL = 'v';
constexpr int kStrLReferenceSize = 8;

// ---- Missing values ----------------------------------------------------------------------------
// First missing value of each integer type; the code of a stored value v at or above it is
// v + 1 - first (1 ".", 2 ".a" ... 27 ".z").
constexpr int32_t kByteMissingOld = 127;
constexpr int32_t kIntMissingOld = 32767;
constexpr int32_t kLongMissingOld = 2147483647;
constexpr int32_t kByteMissing = 101;
constexpr int32_t kIntMissing = 32741;
constexpr int32_t kLongMissing = 2147483621;
// Floats: "." is 2^127 (bits 7F000000); code c has bits 7F000000 + (c - 1) x 0x800.
constexpr uint32_t kFloatMissingBits = 0x7F000000u;
constexpr uint32_t kFloatMissingStep = 0x800u;
// Doubles: "." is 2^1023 (bits 7FE0000000000000); code c adds (c - 1) x 2^40. Before release
// 108 everything at or above 2^333 (bits 54C0000000000000) is missing.
constexpr uint64_t kDoubleMissingBits = 0x7FE0000000000000ull;
constexpr uint64_t kDoubleMissingStep = uint64_t{1} << 40;
constexpr uint64_t kDoubleMissingOldBits = 0x54C0000000000000ull;
constexpr int kExtendedMissingCount = 27;  // ".", ".a" ... ".z"

// ---- Dates -------------------------------------------------------------------------------------
// Stata counts from 1960-01-01, DateValue 21916.
constexpr double kStataEpoch = 21916.0;
constexpr double kMillisecondsPerDay = 86400000.0;

// Date unit codes of a variable (from its display format).
enum DateUnit : uint8_t {
    kUnitNone = 0,
    kUnitMilliseconds = 1,      // %tc
    kUnitLeapMilliseconds = 2,  // %tC: the count includes the leap seconds
    kUnitDays = 3,              // %td, %d
    kUnitWeeks = 4,             // %tw: 52 weeks to a year
    kUnitMonths = 5,
    kUnitQuarters = 6,
    kUnitHalfYears = 7,
    kUnitYears = 8,
};

// ---- Classic layout ----------------------------------------------------------------------------
// Header: release, byte order, file type, unused, u16 K, u32 N, data label, timestamp.
// Release 102: release, file type, unused, u16 K, u16 N, 32-byte label.
// Value-label tables from release 108: i32 length, name (name width) + 3 padding, i32 n,
// i32 text length, n i32 offsets, n i32 values, the texts. Before 108: u16 n, 9-byte name,
// 1 padding byte, n i16 values, n 8-byte labels.
constexpr int kOldLabelNameSize = 9;
constexpr int kOldLabelTextSize = 8;
constexpr int kLabelNamePadding = 3;
constexpr int32_t kLabelEntriesLimit = 65540;  // entries of one table, exclusive bound

// ---- Tagged layout -----------------------------------------------------------------------------
constexpr int kMapEntries = 14;
constexpr int kMapStrls = 10;
constexpr int kMapValueLabels = 11;
constexpr char kGsoMark[3] = {'G', 'S', 'O'};
constexpr unsigned char kGsoBinary = 129;
constexpr unsigned char kGsoText = 130;
constexpr int kCharacteristicBudget = 6;  // bytes looked at after "<characteristics>"

// Tag texts: releases, byte orders and the section names.
constexpr const char *kTagFile = "stata_dta";
constexpr const char *kTagHeader = "header";
constexpr const char *kTagRelease = "release";
constexpr const char *kTagByteOrder = "byteorder";
constexpr const char *kTagK = "K";
constexpr const char *kTagN = "N";
constexpr const char *kTagLabel = "label";
constexpr const char *kTagTimestamp = "timestamp";
constexpr const char *kTagMap = "map";
constexpr const char *kTagTypes = "variable_types";
constexpr const char *kTagNames = "varnames";
constexpr const char *kTagSortList = "sortlist";
constexpr const char *kTagFormats = "formats";
constexpr const char *kTagLabelNames = "value_label_names";
constexpr const char *kTagVariableLabels = "variable_labels";
constexpr const char *kTagCharacteristics = "characteristics";
constexpr const char *kTagCharacteristic = "ch";
constexpr const char *kTagData = "data";
constexpr const char *kTagStrls = "strls";
constexpr const char *kTagValueLabels = "value_labels";
constexpr const char *kTagLabelTable = "lbl";
constexpr const char *kByteOrderMsf = "MSF";
constexpr const char *kByteOrderLsf = "LSF";
constexpr int kByteOrderCodeMsf = 1;
constexpr int kByteOrderCodeLsf = 2;

constexpr int kReleaseTextBudget = 512;
constexpr int kLabelTextBudget = 320;

// Frameset members: "<name>~<four digits>.dta".
constexpr const char *kMemberSuffix = ".dta";
constexpr int kFrameSuffixSize = 9;

}  // namespace kr::dta
