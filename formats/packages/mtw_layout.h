// Minitab worksheets of versions 10 and 11 (the "legacy" worksheet that Minitab 6 to 11 wrote).
//
// All integers are 32-bit little-endian (the format has no other byte order); nothing is padded.
//
//   header   80 bytes of text opening with "WORKSHEET"; byte 79 below '1' means version 10
//            (numbers stored as IEEE singles), anything else version 11 (IEEE doubles)
//   records  each a 24-byte head and `size` 4-byte words of data:
//              0 type     3 a column, 128 the display format of a column, others are skipped
//              4 column   the column number, 1 for the first
//              8 size     words of data behind the head
//             12 kind     0 or more numeric; below 0 text of -kind characters (0 in format records)
//             16 name     8 bytes padded with blanks
//
// The column records come first, in column order, then their format records. A numeric column
// holds one single (version 10) or one double (11) per row; a text column one slot per row of
// ceil(w / 4) words in version 10 and twice that in 11, padded with blanks.
//
// Two codings of text occur. Version-10 names may be stored as two integers of four characters
// each, every character as its code minus 32 in a pair of decimal digits, the first character in
// the most significant pair (0 stands for four blanks). Version-11 texts may be stored four
// characters at a time as the bytes of a single that was widened to a double.
#pragma once

#include <cstdint>

namespace kr::mtw {

constexpr int kHeaderSize = 80;
constexpr int kVersionByte = 79;
constexpr char kHeaderMagic[] = "WORKSHEE";
constexpr unsigned char kCompoundMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr int kHeadSize = 24;
constexpr int kNameSize = 8;
constexpr int32_t kRecordColumn = 3;
constexpr int32_t kRecordFormat = 128;
constexpr int kFormatBlockSize = 60;  // the data of a format record: 15 words
constexpr int32_t kFormatWords = 15;

// The widest text column the reader takes; a wider kind is damage (and the most negative kind
// could not be negated).
constexpr int32_t kMaxTextWidth = 32767;

// The missing value: 1.23456e30 as a double and as the single the version-10 files hold.
constexpr uint64_t kMissingDoubleBits = 0x462F2A2831AE5ED5ull;
constexpr uint32_t kMissingFloatBits = 0x71795142u;

// Format block: offsets of the fields within the 60 bytes.
constexpr int kFmtWidth = 0;
constexpr int kFmtDecimals = 8;
constexpr int kFmtKind = 12;
constexpr int kFmtOne1 = 16;
constexpr int kFmtNumeric = 20;
constexpr int kFmtOne2 = 24;
constexpr int kFmtOne3 = 32;
constexpr int kFmtPattern = 36;
constexpr int kFmtPattern2 = 40;
constexpr int kFmtDateSeparator = 44;
constexpr int kFmtTimeSeparator = 46;

constexpr int32_t kFormatKindText = 0;
constexpr int32_t kFormatKindNumeric = 1;
constexpr int32_t kFormatKindDateTime = 3;

// Pattern codes as the writer stores them (little-endian words).
constexpr uint32_t kPatternDate = 0x0411914Bu;      // bytes 4B 91 11 04
constexpr uint32_t kPatternDateTime = 0xA411914Du;  // bytes 4D 91 11 A4
constexpr uint32_t kPatternDateTime2 = 0x000002B1u;  // bytes B1 02 00 00
constexpr uint32_t kPatternTime = 0x0002B1AAu;      // bytes AA B1 02 00

// The writer: the widest text it writes, and the header line it fills with the date.
constexpr int32_t kMaxWrittenText = 80;
constexpr char kHeaderFormat[] = "WORKSHEET STORED BY MINITAB VERSION  6.1    %4d%2d%2d Release  11EA";

// Words per value of a text column of width w (version 10; version 11 doubles it).
constexpr uint32_t text_words(uint32_t w) { return (w + 3) / 4; }

}  // namespace kr::mtw
