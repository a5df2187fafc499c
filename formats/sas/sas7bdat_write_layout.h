// What the SAS 7-9 dataset writer puts into a file: the platform styles it can claim, the fixed
// sizes of its pages and subheaders and the constants of its own choosing.
//
// A style names the platform a file claims to come from: its byte order, its word width (4 or 8
// bytes for every size and offset of the page layout) and a handful of header bytes. Readers take
// the platform from bytes 32-40 and 50-75 of the 1024-byte header, and the lettered missing values
// from the byte under the two 0xFF bytes of a missing number, which Windows-family platforms spell
// differently.
#pragma once

#include <cstdint>

namespace kr::sas7w {

struct SasStyle {
    const char *platform;
    bool big_endian;
    bool wide;          // 8-byte words
    uint8_t pad;        // header pad A1: 4 moves the header fields from 164 on
    uint8_t byte32, byte35, byte36;
    uint8_t bytes39[2], bytes50[2], bytes65[4], bytes72[4];
    bool windows;       // missing-value bytes of the Windows family
    uint8_t counts_word;  // third word of the subheader counts subheader
};

// Indexed by style - 1.
constexpr SasStyle kStyles[9] = {
    {"Windows, 32-bit", false, false, 0, 0x22, 0x32, 0x22, {0x32, 0x04}, {0x03, 0x01}, {0x32, 0x01, 0x22, 0x22}, {0x00, 0x10, 0x03, 0x01}, true, 4},
    {"Unix, 32-bit, big-endian", true, false, 4, 0x22, 0x33, 0x22, {0x31, 0x01}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x22}, {0x00, 0x00, 0x03, 0x01}, false, 3},
    {"Unix, 64-bit, big-endian", true, true, 4, 0x33, 0x33, 0x33, {0x31, 0x01}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x33}, {0x00, 0x21, 0x03, 0x01}, false, 3},
    {"Intel ABI and Linux, 32-bit", false, false, 0, 0x22, 0x32, 0x22, {0x31, 0x01}, {0x02, 0x01}, {0x32, 0x01, 0x22, 0x22}, {0x00, 0x20, 0x02, 0x01}, false, 4},
    {"Windows, 64-bit", false, false, 4, 0x22, 0x33, 0x33, {0x32, 0x04}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x33}, {0x00, 0x10, 0x03, 0x01}, true, 3},
    {"OS/2", false, false, 0, 0x22, 0x32, 0x22, {0x32, 0x08}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x33}, {0x00, 0x00, 0x03, 0x01}, true, 4},
    {"Alpha Tru64", false, true, 4, 0x33, 0x33, 0x33, {0x31, 0x01}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x33}, {0x00, 0x20, 0x03, 0x01}, false, 3},
    {"Alpha VMS, 64-bit", false, false, 4, 0x22, 0x33, 0x33, {0x31, 0x01}, {0x03, 0x01}, {0x33, 0x01, 0x23, 0x33}, {0x00, 0x20, 0x03, 0x01}, false, 4},
    {"Alpha VMS, 32-bit", false, false, 4, 0x22, 0x33, 0x22, {0x31, 0x01}, {0x03, 0x01}, {0x32, 0x01, 0x22, 0x22}, {0x00, 0x00, 0x03, 0x01}, false, 4},
};

// The byte under FF FF of a missing number: "." and ".A" (each further letter one less), and "._".
// The Windows family stores the complement of the character ('.' 0xD1, 'A' 0xBE, '_' 0xA0), as
// SAS, ReadStat and haven read it; the others count down from 0xFE with "._" at 0xFF.
constexpr uint8_t kMissingDotWindows = 0xD1, kMissingDotOther = 0xFE;
constexpr uint8_t kMissingAWindows = 0xBE, kMissingAOther = 0xFD;
constexpr uint8_t kMissingUnderscoreWindows = 0xA0, kMissingUnderscoreOther = 0xFF;

// Sizes by word width (index 0: 4-byte words, 1: 8-byte words).
struct Sizes {
    uint32_t word, signature, pointer, page_header, closing, first_text_head, text_head, name_entry, attribute_entry,
        format_label, row_size, column_size, counts, counts_head, counts_entry;
    // Page header fields.
    uint32_t off_free, off_type, off_blocks, off_subheaders;
};
constexpr Sizes kSizes[2] = {
    {4, 4, 12, 24, 8, 16, 12, 8, 12, 52, 480, 12, 304, 64, 20, 12, 16, 18, 20},
    {8, 8, 24, 40, 12, 20, 16, 8, 16, 64, 808, 24, 600, 120, 40, 28, 32, 34, 36},
};

// No column text, name or attribute subheader is longer than this.
constexpr uint32_t kLongestSubheader = 32752;
// Subheaders a page may hold.
constexpr uint32_t kMostSubheaders = 65533;

constexpr uint16_t kPageNew = 4095;
constexpr uint16_t kPageMeta = 0;
constexpr uint16_t kPageData = 256;
constexpr uint16_t kPageMix = 512;

// Pointer kinds, stored little-endian: compression byte, then subheader type byte.
constexpr uint32_t kKindFixed = 0;
constexpr uint32_t kKindColumn = 256;
constexpr uint32_t kKindFiller = 1;

constexpr uint32_t kSigRowSize = 0xF7F7F7F7;
constexpr uint32_t kSigColumnSize = 0xF6F6F6F6;
constexpr uint32_t kSigCounts = 0xFFFFFC00;
constexpr uint32_t kSigColumnText = 0xFFFFFFFD;
constexpr uint32_t kSigColumnName = 0xFFFFFFFF;
constexpr uint32_t kSigColumnAttributes = 0xFFFFFFFC;
constexpr uint32_t kSigFormatLabel = 0xFFFFFBFE;
constexpr uint32_t kSigColumnList = 0xFFFFFFFE;
constexpr uint32_t kSigCountsOnly[3] = {0xFFFFFFFB, 0xFFFFFFFA, 0xFFFFFFF9};

// The library's own constants: the page-signature bases (plain datasets, attribute datasets) and
// the mask of the header's creation stamps. Any fixed values do; a test pins them.
constexpr uint32_t kPageBasePlain = 0x4B52A5C1;
constexpr uint32_t kPageBaseAttributes = 0x4B52A6C3;
constexpr uint32_t kStampMask = 0x5A3C96E1;

constexpr uint8_t kMagic[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                0,    0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92,
                                0x08, 0x00, 0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};
constexpr uint32_t kHeaderSize = 1024;
// SAS datetimes count seconds from 1960; the clock from 1970.
constexpr double kEpochShift = 315619200.0;
constexpr uint32_t kMostVariablesRelease8 = 32767;
constexpr uint64_t kPageLimitRelease8 = 1048576;
constexpr uint32_t kWidestString = 32767;

}  // namespace kr::sas7w
