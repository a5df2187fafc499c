// The Stata dataset layout as the writer produces it: release numbers, field widths, storage type
// codes and missing-value patterns.
//
// Two families share one data model. Classic files (releases 104 to 115) start with the release
// byte and hold fixed-width fields: header, type list, names, sort list, display formats, label
// names, variable labels, expansion fields (characteristics), the records and the value-label
// tables. Tagged files (117 to 119) wrap the same sections in ASCII tags ("<stata_dta>",
// "<header>" ... "</stata_dta>") and add a map of section offsets, strLs (long strings stored once
// in GSO blocks after the data) and wider fields. All numbers are written little-endian.
#pragma once

#include <cstdint>

namespace kr::dta {

// ---- Releases ---------------------------------------------------------------------------------

constexpr int kRelease104 = 104;  // Stata 1-3: letter types, 7-byte formats, old value labels
constexpr int kRelease105 = 105;  // Stata 4-5: timestamp, expansion fields, 12-byte formats
constexpr int kRelease108 = 108;  // Stata 6: 81-byte labels, modern value-label tables
constexpr int kRelease110 = 110;  // Stata 7: 33-byte names, u32 expansion lengths (from 109)
constexpr int kRelease111 = 111;  // Stata 7 SE: numeric type codes
constexpr int kRelease113 = 113;  // Stata 8-9: extended missing values .a-.z
constexpr int kRelease114 = 114;  // Stata 10-11: 49-byte formats, %tc
constexpr int kRelease115 = 115;  // Stata 12
constexpr int kRelease117 = 117;  // Stata 13: tagged layout, strLs
constexpr int kRelease118 = 118;  // Stata 14-18: UTF-8, 129-byte names, 321-byte labels
constexpr int kRelease119 = 119;  // more than 32767 variables: u32 K and 3 + 5 byte strL references

// The most variables a file of the classic layout or of releases 117 and 118 describes.
constexpr int32_t kMaxVariablesShort = 32767;

constexpr bool is_tagged(int r) { return r >= kRelease117; }
constexpr int name_field(int r) { return r < kRelease110 ? 9 : r < kRelease118 ? 33 : 129; }
constexpr int format_field(int r) { return r < kRelease105 ? 7 : r < kRelease114 ? 12 : r < kRelease118 ? 49 : 57; }
constexpr int label_field(int r) { return r < kRelease108 ? 32 : r < kRelease118 ? 81 : 321; }
// Names keep 8 characters below release 110, 32 from it.
constexpr int name_chars(int r) { return r < kRelease110 ? 8 : 32; }

// ---- Storage types ----------------------------------------------------------------------------

// Classic codes: letters below release 111, numbers from it; strings 127 + w and w.
constexpr uint8_t kOldByte = 'b', kOldInt = 'i', kOldLong = 'l', kOldFloat = 'f', kOldDouble = 'd';
constexpr uint8_t kOldStringBase = 127;
constexpr uint8_t kByte = 251, kInt = 252, kLong = 253, kFloat = 254, kDouble = 255;
// Tagged codes.
constexpr uint16_t kTagByte = 65530, kTagInt = 65529, kTagLong = 65528, kTagFloat = 65527, kTagDouble = 65526;
constexpr uint16_t kTagStrL = 32768;
// The longest fixed string: tagged releases, and classic ones with the SE or version-9 layout
// or not.
constexpr uint32_t kTaggedStringMax = 2045;
constexpr uint32_t kTaggedFixedMax = 2044;  // wider strings become strLs
constexpr uint32_t kClassicStringMax = 244;
constexpr uint32_t kClassicSmallStringMax = 80;

// ---- Missing values ---------------------------------------------------------------------------

// First missing values of the integer types: from release 113 ".", then ".a" to ".z" follow.
constexpr int32_t kByteMissing = 101, kIntMissing = 32741, kLongMissing = 2147483621;
// Before 113 the type's largest value is the only missing value.
constexpr int32_t kOldByteMissing = 127, kOldIntMissing = 32767, kOldLongMissing = 2147483647;
// The smallest values every release holds.
constexpr int32_t kByteMin = -127, kIntMin = -32767, kLongMin = -2147483647;
// Float "." is 2^127 (bits 7F000000); ".a" + k adds k x 0x800.
constexpr uint32_t kFloatMissingBits = 0x7F000000u;
// Double "." is 2^1023 (bits 7FE0000000000000); ".a" + k adds k x 2^40 (byte 5 in little-endian
// order). Releases before 108 take everything from 2^333 up as missing.
constexpr uint64_t kDoubleMissingBits = 0x7FE0000000000000ull;

// ---- Dates ------------------------------------------------------------------------------------

constexpr double kStataEpoch = 21916.0;  // 1960-01-01 as a DateValue
constexpr double kMillisecondsPerDay = 86400000.0;

// ---- Tagged sections --------------------------------------------------------------------------

// Entries of the section map: the offset of each tag's "<".
enum MapEntry : int {
    kMapStart = 0,
    kMapMap = 1,
    kMapTypes = 2,
    kMapNames = 3,
    kMapSortList = 4,
    kMapFormats = 5,
    kMapLabelNames = 6,
    kMapVariableLabels = 7,
    kMapCharacteristics = 8,
    kMapData = 9,
    kMapStrls = 10,
    kMapValueLabels = 11,
    kMapEnd = 12,
    kMapFileEnd = 13,
    kMapEntries = 14,
};

constexpr uint8_t kGsoText = 130;  // a GSO block holding a NUL-terminated text

// ---- Labels and characteristics --------------------------------------------------------------

constexpr int32_t kCharacteristicMax = 65263;  // bytes of one characteristic's text
constexpr int32_t kLabelChars = 80;            // characters of a variable or data label
constexpr int32_t kLabelTextTagged = 32000;    // bytes of a value-label text, tagged or version 9
constexpr int32_t kLabelTextClassic = 244;
constexpr int32_t kOldLabelEntries = 500;      // entries of an old-form value-label table
constexpr int32_t kOldLabelText = 8;

}  // namespace kr::dta
