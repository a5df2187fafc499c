// The SPSS system file (.sav, and the zlib-compressed .zsav) on disk.
//
// A file is a 176-byte header, a run of dictionary records each opened by a 32-bit record type,
// the end record 999 and then the case data. All integers, doubles and the 4-byte format words of
// one file share one byte order: the layout code at offset 64 reads 2 or 3 in the file's own
// order, so a value that does not read that way on a little-endian host means every number of the
// file is byte-reversed. Text is never reversed.
//
// Case data counts in 8-byte units: a number takes one, a string of width w ceil(w / 8). Strings
// wider than 255 bytes ("very long strings") are stored as several string variables of their own,
// segments of 255 bytes (32 units each, one padding byte), named in extension subtype 14.
#pragma once

#include <cstdint>

namespace kr::sav {

// Header.
constexpr int kHeaderSize = 176;
constexpr int kHeaderPrefixSize = 64;  // magic + product text: read first, to tell foreign files apart
constexpr char kMagicPrefix[3] = {'$', 'F', 'L'};
constexpr char kMagicPlain = '2';
constexpr char kMagicZlib = '3';  // zlib blocks of bytecode follow the dictionary
constexpr int kProductOffset = 4;
constexpr int kProductSize = 60;
constexpr int kCaseSizeOffset = 68;    // nominal case size: units per case
constexpr int kCaseCountOffset = 80;
constexpr int kCreationOffset = 92;    // "dd Mmm yy" and "hh:mm:ss", 17 bytes
constexpr int kCreationSize = 17;
constexpr int kFileLabelOffset = 109;  // offset inside the header
constexpr int kFileLabelSize = 64;
// Foreign files that are recognised only to be refused.
constexpr unsigned char kEncryptedFirstByte = 0x1C;
constexpr int kPcSpssOffset = 258;  // "PCSPSS" of an SPSS/PC+ system file
constexpr char kPcSpssMark[6] = {'P', 'C', 'S', 'P', 'S', 'S'};

// Header fields behind the product text, in order: layout code, nominal case size,
// compression, weight index, case count (i32 each), bias (f64), creation date (9), time (8),
// file label (64), padding (3).
constexpr int32_t kLayoutCodeA = 2;
constexpr int32_t kLayoutCodeB = 3;
constexpr int32_t kCompressionNone = 0;
constexpr int32_t kCompressionBytecode = 1;
constexpr int32_t kCompressionZlib = 2;
constexpr int32_t kCaseCountUnknown = -1;

// Dictionary record types.
constexpr int32_t kRecVariable = 2;
constexpr int32_t kRecValueLabels = 3;
constexpr int32_t kRecLabelVariables = 4;  // must follow record 3
constexpr int32_t kRecDocuments = 6;
constexpr int32_t kRecExtension = 7;
constexpr int32_t kRecEnd = 999;

constexpr int kDocumentLineSize = 80;

// Variable record: type, has label, missing count, print format, write format (i32 each), then
// the 8-byte short name.
constexpr int kVariableFixedSize = 28;  // after the record type
constexpr int32_t kVarTypeNumeric = 0;
constexpr int32_t kVarTypeContinuation = -1;
constexpr int32_t kMaxStringWidth = 255;
// The widest string of a file from version 13 (made of segments), as SPSS and PSPP allow it.
constexpr uint32_t kMaxVeryLongStringWidth = 32767;
constexpr int kShortNameSize = 8;
constexpr int32_t kMissingRange = -2;
constexpr int32_t kMissingRangePlusOne = -3;
constexpr int32_t kMissingMax = 3;
// Open ends of a missing range: bounds beyond the largest single-precision value.
constexpr double kOpenRangeBound = 3.4028234663852886e38;

// Format word (an i32 in the file's order): bits 0-7 decimals, 8-15 width, 16-23 type.
constexpr int format_decimals(uint32_t word) { return static_cast<int>(word & 0xFF); }
constexpr int format_width(uint32_t word) { return static_cast<int>((word >> 8) & 0xFF); }
constexpr int format_type(uint32_t word) { return static_cast<int>((word >> 16) & 0xFF); }
constexpr int kFormatString = 1;    // A
constexpr int kFormatNumber = 5;    // F
constexpr int kFormatDate = 20;     // DATE
constexpr int kFormatTime = 21;     // TIME
constexpr int kFormatDateTime = 22; // DATETIME
// ADATE .. DTIME (23-30), EDATE and SDATE (38, 39), MTIME (40, a duration like TIME) and YMDHMS
// (41, a datetime) carry dates as well.
constexpr int kFormatMtime = 40;
constexpr int kFormatYmdhms = 41;
// The other display formats the writers give numbers whose input named such a display.
constexpr int kFormatComma = 3, kFormatDollar = 4, kFormatLeadingZeros = 16 /* N */, kFormatScientific = 17 /* E */,
              kFormatAdate = 23, kFormatJdate = 24, kFormatMoyr = 28, kFormatQyr = 29, kFormatDot = 32,
              kFormatEdate = 38, kFormatSdate = 39, kFormatPct = 31, kFormatDtime = 25, kFormatZoned = 15 /* Z */,
              kFormatWkday = 26, kFormatMonth = 27, kFormatWkyr = 30, kFormatCca = 33, kFormatCce = 37;
constexpr bool format_is_date_kind(int type) { return (type >= 20 && type <= 30) || (type >= 38 && type <= 41); }

// Value labels: 8-byte value, 1 length byte, label, padding to a multiple of 8 with the length
// byte counted.
constexpr int kLabelValueSize = 8;
constexpr int kMaxValueLabelLength = 255;

// Extension record: subtype, element size, element count (i32 each), then size x count bytes.
constexpr int32_t kExtMachineIntegers = 3;  // 4 x 8: version major, minor, revision, machine,
                                            // float format, compression, endianness, code page
constexpr int32_t kExtMachineFloats = 4;    // 8 x 3: system missing, highest, lowest
constexpr int32_t kExtDisplay = 11;
constexpr int32_t kExtLongNames = 13;       // "SHORT=Long name" entries separated by tabs
constexpr int32_t kExtVeryLongStrings = 14; // "SHORT=00600\0" entries separated by tabs
constexpr int32_t kExtFileAttributes = 17;
constexpr int32_t kExtVariableAttributes = 18;  // "name:attr('value'\n)attr2('v'\n)/..."
constexpr int32_t kExtEncoding = 20;        // the encoding name, no terminator
constexpr int32_t kExtLongStringLabels = 21;
// Per string wider than 8 bytes with missing values: i32 name length, the long name, one byte
// count (1-3), then the values, each i32 length and its bytes (PSPP), or one i32 length before
// all of them (SPSS and ReadStat).
constexpr int32_t kExtLongStringMissing = 22;
constexpr int kVersionWithCodePage = 16;    // from this major version the code page names the encoding
// Character codes of the machine-integer record that name no code page: 7-bit and 8-bit ASCII, what
// releases before 14 wrote whatever their texts were.
constexpr int32_t kCharacterCodeAscii7 = 2;
constexpr int32_t kCharacterCodeAscii8 = 3;

// Very long strings.
constexpr int32_t kSegmentWidth = 255;
constexpr int32_t kSegmentPayload = 252;  // value bytes one full segment stands for in the width
constexpr int32_t kSegmentUnits = 32;     // 256 bytes: 255 of value, one padding byte
constexpr int32_t kSegmentBytes = 256;
constexpr int32_t kLastSegmentSlack = 8;  // the reader accepts a last segment up to 8 bytes wider

// Bytecode compression: command blocks of 8 codes, each followed by the raw units of its 253s.
constexpr int kCommandBlockSize = 8;
constexpr unsigned char kCodePadding = 0;
constexpr unsigned char kCodeEnd = 252;
constexpr unsigned char kCodeRaw = 253;
constexpr unsigned char kCodeBlanks = 254;
constexpr unsigned char kCodeSysmis = 255;
constexpr double kCompressionBias = 100.0;  // the header's bias is never consulted

// zlib files: right behind the 999 record the zheader (zheader offset, ztrailer offset,
// ztrailer length: i64 each); at the ztrailer offset: bias (i64), zero (i64), block size (i32),
// block count (i32), then 24-byte descriptors: uncompressed offset (i64), compressed offset (i64),
// uncompressed size (i32), compressed size (i32).
constexpr int kZHeaderSize = 24;
constexpr int kZTrailerFixedSize = 24;
constexpr int kZDescriptorSize = 24;

// Dates: seconds from 14 October 1582 00:00 (dates, datetimes) or from midnight (times).
constexpr double kSecondsPerDay = 86400.0;
constexpr double kDaysFrom1582To1899 = 115859.0;  // 1582-10-14 is day -115859 of 1899-12-30

}  // namespace kr::sav
