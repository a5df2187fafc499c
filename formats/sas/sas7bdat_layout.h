// The layout of SAS 7-9 datasets (.sas7bdat, .sd7) as this library reads it.
//
// A file is a header of its own stated length (1024 in written files) followed by pages of one
// fixed size. Pages hold subheaders (the dictionary: row geometry, column names, attributes,
// formats, labels and the texts they refer to) and rows. Header bytes 32, 35 and 37 choose the
// variant: integers of width w (4, or 8 in the 64-bit layout, read by their low 32 bits, which in
// a big-endian 64-bit file are the second four bytes), two alignment shifts a1 (4 when byte 35 is
// "3") and a2 (4 in the 64-bit layout), and the byte order. The platform pair at 39-40 and the
// subheader pointers' flag word are always little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::sas7 {

constexpr size_t kHeaderRead = 1024;
constexpr uint8_t kMagic[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                0,    0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92,
                                0x08, 0x00, 0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};

// Header offsets with a1 = a2 = 0: from 164 on they move by a1, from 208 on by a1 + a2.
constexpr size_t kOffLayout = 32;      // 0x22 32-bit, 0x33 64-bit
constexpr size_t kOffAlign1 = 35;      // "3": a1 = 4
constexpr size_t kOffPlatform = 36;
constexpr size_t kOffByteOrder = 37;   // 1 little-endian, 0 big-endian
constexpr size_t kOffPlatformPair = 39;
constexpr size_t kOffEncodingOld = 46;
constexpr size_t kOffEncoding = 70;
constexpr size_t kOffDatasetName = 92;
constexpr size_t kOffFileType = 156;   // "DATA    " or "EXTATTR ", EBCDIC on mainframes
constexpr size_t kOffHeaderLength = 196;  // + a1
constexpr size_t kOffPageSize = 200;      // + a1
constexpr size_t kOffPageCount = 204;     // + a1, w wide
constexpr size_t kOffPassword = 312;      // + a1 + a2: a double, 0.0 unless protected

// Platforms: index 1-10, the code formed from five header bytes, and the missing-value family.
struct SasPlatform {
    uint16_t code;
    const char *name;
    uint8_t family;  // 0 Windows and OS/2, 1 MVS (EBCDIC letters), 2 Unix, Linux and Alpha
};
constexpr SasPlatform SasPlatformTable[] = {
    {0x1249, "WINDOWS_32", 0},
    {0x0551, "HP_32 / MIPS_32 / RS600_32 / SOLARIS_32", 2},
    {0x0592, "HP_64 / HP_IA64 / RS600_64 / SOLARIS_64", 2},
    {0x0649, "INTEL_ABI_32 / LINUX_32", 2},
    {0x2249, "OS2_32", 0},
    {0x0951, "MVS_32", 1},
    {0x0692, "ALPHA_OSF_64 / LINUX 64", 2},
    {0x0691, "ALPHA_VMS_64", 2},
    {0x1291, "WINDOWS_64", 0},
    {0x0651, "ALPHA_VMS", 2},
};
constexpr int kPlatformWindows32 = 1;
constexpr int kPlatformMvs32 = 6;
constexpr int kPlatformWindows64 = 9;
// Files of other writers (R haven, ReadStat) name no listed platform; their missing values are
// read with the tags of both the Windows and the Unix family, which do not overlap.
constexpr uint8_t kFamilyUnlisted = 3;

// Page types; a type with bit 15 set carries nothing for a reader.
constexpr uint16_t kPageMeta = 0;
constexpr uint16_t kPageData = 0x100;
constexpr uint16_t kPageMix = 0x200;
constexpr uint16_t kPageNothing = 0x8000;

// Subheader signatures (the low half of a w-wide field).
constexpr uint32_t kSigRowSize = 0xF7F7F7F7;
constexpr uint32_t kSigColumnSize = 0xF6F6F6F6;
constexpr uint32_t kSigCounts = 0xFFFFFC00;
constexpr uint32_t kSigColumnText = 0xFFFFFFFD;
constexpr uint32_t kSigColumnName = 0xFFFFFFFF;
constexpr uint32_t kSigColumnAttributes = 0xFFFFFFFC;
constexpr uint32_t kSigFormatLabel = 0xFFFFFBFE;
constexpr uint32_t kSigColumnList = 0xFFFFFFFE;

// Compression byte of a subheader pointer: only its low three bits count.
inline bool pointer_is_filler(uint8_t c) { return (c & 1) != 0 && (c & 4) == 0 && (c & 3) != 3; }
inline bool pointer_is_compressed_row(uint8_t c) { return (c & 4) != 0; }
inline bool pointer_is_deleted_row(uint8_t c) { return (c & 5) == 5; }

// Bytes of each kind of subheader a reader keeps (32-bit / 64-bit layout); the others are kept
// whole.
constexpr uint32_t kKeepRowSize[2] = {64, 128};
constexpr uint32_t kKeepColumnSize[2] = {12, 24};
constexpr uint32_t kKeepFormatLabel[2] = {52, 64};

// Offsets in the subheaders, by layout (index 0 the 32-bit, 1 the 64-bit layout).
struct Offsets {
    size_t page_block_count, page_subheader_count, page_pointers, pointer_size;
    size_t row_flags, row_length, row_total, row_deleted, row_compressed, row_bitmap_locator, row_mix_rows,
        row_first_page, row_first_pointer, row_label_offset, row_label_length, row_mix_offset, row_compression_ref;
    size_t counts_head, counts_entry;
    size_t text_first, fmt_width, fmt_decimals, fmt_informat, fmt_format, fmt_label;
};
constexpr Offsets kOffsets[2] = {
    {18, 20, 24, 12, 16, 20, 24, 28, 32, 52, 60, 280, 284, 352, 354, 467, 362, 64, 20, 12, 12, 14, 28, 34, 40},
    {34, 36, 40, 24, 32, 40, 48, 56, 64, 104, 120, 544, 552, 680, 682, 795, 690, 120, 40, 16, 24, 26, 40, 46, 52},
};

constexpr char kRleName[] = "SASYZCRL";
constexpr char kRdcName[] = "SASYZCR2";
constexpr int kCompressionNone = 0;
constexpr int kCompressionRle = 1;
constexpr int kCompressionRdc = 2;

}  // namespace kr::sas7
