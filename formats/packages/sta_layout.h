// Statistica data files of version 7 and later (".sta", the "80 06" signature).
//
// All numbers are little-endian; integers two's complement, reals IEEE doubles. A file has three
// areas, in this order:
//
//   header      256 bytes: the signature, the counts and the record length (offsets below)
//   data area   (case count) x (record length) bytes, one fixed-length record per case: the case
//               name (case-name length bytes, when there are case names), then one field per
//               variable in order: text (its width, padded with zero bytes), an unsigned byte, a
//               signed 32-bit integer or a double. Bytes after the last field are not used.
//   dictionary  file label, the two parts of the case-name title, one variable record per
//               variable, the missing-data record (laid out like a case record: each numeric
//               field holds its variable's missing-data code), a 12-byte block, five sections of
//               display records, and a closing block the readers do not look at.
//
// The header holds the sizes needed to step over the data, so a reader reads the header, seeks
// past the data, reads the dictionary and seeks back.
//
// Strings come in three forms:
//   short   one length byte; 255 means a signed 16-bit length follows and replaces it
//   long    a u32 length of which the low 16 bits count (signed), then length + 1 bytes: the
//           text and a terminating zero byte
//   wide    a u32 byte count (low 16 bits, signed), then that many bytes of UTF-16LE, no end mark
// Trailing blanks of short and long strings carry nothing. Negative lengths are damage.
//
// Most texts may be "rich text": "!~\FT", an optional version and two counts, a list of entries,
// then the body, whose control words may name the Windows character set of the text that follows
// (so one file can mix code pages). The parser is in sta_rtf.h.
//
// Dates, times and datetimes are doubles counting days from 1899-12-30 (the fraction the time of
// day), except that the file counts the day 1900-02-29 that never was: below day 60 a file value
// is one less than the library's value of the same day. Times of day lie below 1, so only dates
// and datetimes are moved (a time would otherwise gain or lose a whole day).
#pragma once

#include <cstdint>

namespace kr::sta {

// ---- Header -------------------------------------------------------------------------------------
constexpr int kHeaderSize = 256;
constexpr unsigned char kSignatureByte0 = 0x80;
constexpr unsigned char kSignatureWritten = 0x06;  // 80 06 written; 80 07 and 80 08 read as well
constexpr unsigned char kSignatureLast = 0x08;
constexpr int kHeaderWord216 = 216;  // written 4
constexpr int kHeaderWord220 = 220;  // written 0
constexpr int kHeaderWord224 = 224;  // written 0
constexpr int kHeaderWord228 = 228;  // written 1
constexpr int kHeaderWord232 = 232;  // written 2
constexpr int kVariableCountOffset = 236;  // the case-name column not counted
constexpr int kCaseCountOffset = 240;
constexpr int kCaseNameLengthOffset = 244;  // 0: no case names
constexpr int kHeaderWord248 = 248;         // written 4
constexpr int kRecordLengthOffset = 252;

// ---- Variable records ---------------------------------------------------------------------------
constexpr int kVariablePrefixSize = 5;  // written u32 1 and the byte 2
constexpr int kTypeBlockSize = 31;
// Type block offsets.
constexpr int kTypeCodeOffset = 0;
constexpr int kWidthOffset = 4;       // low 16 bits, signed
constexpr int kExtraOffset = 15;      // u32 k: X and L lie k bytes further on
constexpr int kLabelMarkOffset = 19;  // double X
constexpr int kLabelCountOffset = 27; // u32 L
constexpr int kTypeBlockHeadSize = kLabelMarkOffset;  // the bytes before X

// Type codes of the file.
constexpr uint32_t kFileDouble = 0;
constexpr uint32_t kFileText = 1;
constexpr uint32_t kFileInt32 = 2;
constexpr uint32_t kFileByte = 3;

// X: this value means the variable has no value labels.
constexpr double kNoLabelsMark = 2147483648.0;
constexpr int kPropertyHeadSize = 8;   // u32 (written 1), u32 P
constexpr uint32_t kVariableTailSize = 8;  // written: u32 8, then u32 4, u32 0

// ---- Blocks after the missing-data record ---------------------------------------------------------
constexpr int kKindBlockSize = 12;  // u32 0, u32 1, u32 kind
constexpr int kKindBlockKindOffset = 8;
constexpr int kSectionCount = 5;
constexpr int kSectionRecordSize = 38;
// Section record offsets.
constexpr int kSectionFirstOffset = 4;
constexpr int kSectionCOffset = 8;
constexpr int kSectionLastOffset = 12;
constexpr int kSectionFixedOffset = 16;  // 21 bytes written: u32 5, 0, 0xFFFFFF, 0xC800, 0, one zero byte
constexpr int kSectionCharsetOffset = 37;
constexpr int kClosingBlockSize = 1043;
// Within the closing block, patched at close: the case count and the variable count.
constexpr int kClosingCaseCountOffset = 132;
constexpr int kClosingVariableCountOffset = 136;

// ---- Missing-data codes the writer uses ---------------------------------------------------------
constexpr int32_t kMissingInt32 = -999999998;
constexpr double kMissingDouble = -999999998.0;
constexpr unsigned char kMissingByte = 255;

// ---- Strings --------------------------------------------------------------------------------------
constexpr unsigned char kShortLengthEscape = 255;  // a signed 16-bit length follows
constexpr int32_t kMaxTextLength = 32767;          // what a signed 16-bit length holds

// ---- Dates ------------------------------------------------------------------------------------------
// The reader adds 1 below kReadShiftBelow; the writer subtracts 1 below kWriteShiftBelow.
constexpr double kReadShiftBelow = 60.0;
constexpr double kWriteShiftBelow = 61.0;

// Display-format names: a section record's format name makes its variables dates, times or
// datetimes when it equals one of these, ignoring case. Searched datetime first, then date, time.
inline constexpr const char *kDateTimeFormats[] = {
    "d/m/yy h:m AM/PM", "yy/m/d h:m", "m/d/yy h:mm", "m/d/yy h:mm Am/Pm", "mm/dd/yyyy hh:mm:ss.000",
    "[WINDOW DATETIME FORMAT]"};
inline constexpr const char *kDateFormats[] = {
    "d-mmm-yy", "d-mmm", "d/m/yy", "dd/mm/yy", "dd/mm/yyyy", "mmm-yyyy", "m/d/yy", "mm/dd/yyyy", "M/d/yyyy",
    "yyyy,mm,dd", "[WINDOW DATE FORMAT]", "yyyy/mm/dd"};
inline constexpr const char *kTimeFormats[] = {
    "hh:mm AM/PM", "h:mm AM/PM", "h:m", "h:mm", "h:mm:ss.000", "h:mm:ss Am/Pm", "hh:mm:ss AM/PM", "h:m:s",
    "h:mm:ss", "[WINDOW TIME FORMAT]"};

// What the writer names: the first of each list.
constexpr const char kWrittenDateTimeFormat[] = "d/m/yy h:m AM/PM";
constexpr const char kWrittenDateFormat[] = "dd/mm/yyyy";
constexpr const char kWrittenTimeFormat[] = "h:mm";
constexpr const char kGeneralFormat[] = "General";
constexpr const char kFontName[] = "Arial";

// Windows character-set numbers (of section records and rich text) and their encodings. The
// encodings apply exactly as listed, also where they differ from the code page Windows uses
// for the set (Turkish ISO8859-3, East Europe ISO8859-1).
struct Charset {
    int32_t number;
    const char *name;
    const char *encoding;
};
inline constexpr Charset kCharsets[] = {
    {0, "ANSI_CHARSET", "CP1252"},         {1, "DEFAULT_CHARSET", "CP1252"},
    {2, "SYMBOL_CHARSET", "US-ASCII"},     {77, "MAC_CHARSET", "MACROMAN"},
    {128, "SHIFTJIS_CHARSET", "SHIFT-JIS"}, {129, "HANGUL_CHARSET", "CP949"},
    {130, "JOHAB_CHARSET", "JOHAB"},       {134, "GB2312_CHARSET", "GB2312"},
    {136, "CHINESEBIG5_CHARSET", "CN-BIG5"}, {161, "GREEK_CHARSET", "ISO8859-7"},
    {162, "TURKISH_CHARSET", "ISO8859-3"}, {163, "VIETNAMESE_CHARSET", "VISCII"},
    {177, "HEBREW_CHARSET", "ISO8859-8"},  {178, "ARABIC_CHARSET", "ISO8859-6"},
    {186, "BALTIC_CHARSET", "CP1257"},     {204, "RUSSIAN_CHARSET", "CP1251"},
    {222, "THAI_CHARSET", "ISO8859-11"},   {238, "EASTEUROPE_CHARSET", "ISO8859-1"},
    {254, "UTF-8", "UTF-8"},               {255, "OEM_CHARSET", "US-ASCII"},
};

}  // namespace kr::sta
