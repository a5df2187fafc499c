// SAS CPORT libraries (PROC CPORT, ".stc" / ".cpt"): the bytes the reader and the test builder
// agree on.
//
// A library is a stream of 80-byte records. The first 80 bytes of the file are always plain: the
// library header, or the compression banner, after which every byte of the file is run-length
// coded with the escape byte 0xBC (0xBC 0x00 is one 0xBC; 0xBC c, c 1-128, is c + 2 zero bytes;
// 0xBC c, c 129-255, is c - 126 blanks) and the library header follows in decoded form.
//
// Members follow the library header, each starting with an 80-byte member header: "D" datasets
// (a 320-byte header, variable descriptions, observations, an "End of Data" record) and "C"
// catalogs (format entries). Sections are announced by control records ("SPAN CONTROL ", a kind
// and three numbers in fixed decimal fields, "L"), whose third number counts the section's 80-byte
// records. Binary integers are big-endian; numbers are IBM System/370 hexadecimal doubles, possibly
// cut to their leading bytes; a missing number is a marker byte ('.', 'A'-'Z', '_') and zero bytes.
//
// Two layouts of the NAME and format records exist: the long one (releases 9 and later and the
// "V." releases) and the short one (releases 7 and 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kr::cport {

constexpr size_t kRecord = 80;
constexpr uint8_t kEscape = 0xBC;
constexpr size_t kDecodeBufferSize = 8192;
constexpr size_t kWorkBufferSize = 1400;

constexpr char kBanner[] =
    "**COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED********";
static_assert(sizeof kBanner - 1 == kRecord);
constexpr char kLibraryControl[] = "LIB CONTROL";
constexpr char kTransportStart[] = "HEADER RECORD*******LIBRARY HEADER RECORD";
constexpr char kSpanControl[] = "SPAN CONTROL ";  // 13 characters
constexpr char kObjectControl[] = "OBJECT CONTROL ";  // 15 characters
constexpr char kEndOfData[] = "End of Data";

// Library header: the release text.
constexpr size_t kLibReleaseAt = 32, kLibReleaseWidth = 10;

// Control record: "SPAN CONTROL ", then the fields below, then "L".
constexpr size_t kCtlKindAt = 13, kCtlKindWidth = 6;
constexpr size_t kCtlSecondAt = 19, kCtlSecondWidth = 9;
constexpr size_t kCtlThirdAt = 28, kCtlThirdWidth = 9;
constexpr size_t kCtlFourthAt = 37, kCtlFourthWidth = 14;
constexpr size_t kCtlLAt = 51;
constexpr int kKindVariables = -7, kKindName = -1, kKindOther = -2, kKindObservations = -3, kKindObservation = 0;

// Member header (first 80 decoded bytes of a member).
constexpr size_t kMemReleaseAt = 1, kMemReleaseWidth = 3;
constexpr size_t kMemNameAt = 12, kMemNameWidth = 32;
constexpr size_t kMemHeadRead = 44;
// Catalog header continued.
constexpr size_t kCatOcAt = 44, kCatZeroAt = 46, kCatZeroWidth = 3, kCatEntriesAt = 49, kCatEntriesWidth = 10;
constexpr size_t kCatLreclTextAt = 59, kCatLreclAt = 70, kCatLreclWidth = 10;
constexpr char kMaxLrecl[] = "MAX LRECL =";

// Dataset header (320 decoded bytes).
constexpr size_t kDataHeaderSize = 320;
constexpr size_t kDsVcAt = 44, kDsVarsAt = 46, kDsVarsWidth = 5;
constexpr size_t kDsCcAt = 51, kDsObsAt = 53, kDsObsWidth = 12;
constexpr size_t kDsRlAt = 65, kDsLengthAt = 67, kDsLengthWidth = 12;
constexpr size_t kDsDescriptionAt = 97, kDsDescriptionWidth = 3;
constexpr size_t kDsEncodingAt = 144, kDsEncodingWidth = 4;

// NAME record (the section after a kind -1 control record).
constexpr size_t kNamePositionAt = 40, kNameLengthAt = 46, kNameNameLengthAt = 52, kNameLabelLengthAt = 54;
constexpr size_t kNameLongFlagsAt = 56, kNameLongNameAt = 72;
constexpr size_t kNameShortFormatAt = 56, kNameShortInformatAt = 64, kNameShortFlagsAt = 72, kNameShortNameAt = 88;
constexpr uint16_t kFlagCharacter = 0x200, kFlagNumeric = 0x100;
constexpr size_t kNameAfterLabelLong = 4 + 2 + 26;  // bytes between the label and the format length

// Catalog entry: object header, format header, range records, label records, 80 bytes.
constexpr size_t kObjectHeaderSize = 240;
constexpr size_t kObjNameAt = 15, kObjNameWidth = 32, kObjTypeAt = 48, kObjTypeCharAt = 54;
constexpr size_t kFormatHeaderLong = 240, kFormatHeaderShort = 160;
constexpr size_t kFmtNameAt = 80, kFmtRangesAt = 108, kFmtLabelsAt = 112;
constexpr size_t kRangeSize = 160;
constexpr size_t kRangeKindAt = 80, kRangeFlagsAt = 82;
constexpr size_t kRange1LabelAt = 84, kRange1StartAt = 88, kRange1EndAt = 96;
constexpr size_t kRange10LabelAt = 84, kRange10ValueAt = 86;
constexpr size_t kRange11LabelAt = 86, kRange11StartAt = 88, kRange11EndAt = 104;
constexpr size_t kRangeTextWidth = 16;
constexpr size_t kLabelHeadSize = 84, kLabelNumberAt = 80, kLabelLengthAt = 82;
constexpr size_t kLabelKept = 255;

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A decimal field: leading blanks skipped, an optional minus sign, digits up to the first other
// character; an empty field reads 0. Never overflows (digits past 18 are dropped).
inline int64_t field_number(const uint8_t *p, size_t n, bool *had_digits = nullptr) {
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits)
        if (digits < 18) value = value * 10 + (p[i] - '0');
    if (had_digits != nullptr) *had_digits = digits > 0;
    return negative ? -value : value;
}

// The length of a fixed field without its trailing blanks (and zero bytes).
inline size_t trimmed_length(const uint8_t *p, size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// The bytes of one run after the escape byte: how many and which.
inline size_t run_length(uint8_t c) { return c <= 128 ? size_t{c} + 2 : size_t{c} - 126u; }
inline uint8_t run_byte(uint8_t c) { return c <= 128 ? 0 : ' '; }

}  // namespace kr::cport
