// The layout of SAS format catalogs (.sas7bcat) as this library reads them.
//
// A catalog is a header of its own stated length (1024 in written files) followed by pages of one
// fixed size (4096). Page p (from 1) starts at header length + (p - 1) x page size. Page 1 is the
// directory: one 52-byte item per catalog entry (type, name, and where the entry's location
// record lies), or, for large catalogs, an index naming the directory pages. Each entry has a
// location record (an "XLSR" record) naming the first block of the entry's data; the data is a
// chain of blocks, each a header and a payload, whose payloads joined make the entry: a header
// item, the range items, then the label items. Every item starts with a 16-bit tag and a 16-bit
// length of what follows its 6-byte prefix.
//
// Integers are little-endian (big-endian catalogs are refused). Numeric range ends are 8-byte
// "sortable" doubles stored most significant byte first: a value of 0 or more as its negation
// (so 0 is stored as -0.0), a negative value with all 64 bits inverted.
//
// Three layouts share the structure: narrow (every 32-bit class and ALPHA_VMS_64), Windows 64-bit
// (narrow pages and blocks, but wider location records and entry headers) and wide (LINUX 64 /
// ALPHA_OSF_64: everything wider). Offsets below are given per layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::sas7bcat {

// The five header bytes that name the platform class, and the bit each value stands for.
constexpr size_t kOffClassWidth = 32;  // 0x22 -> 0x1, 0x33 -> 0x2 (0x33: 64-bit page count)
constexpr size_t kOffClassAlign = 35;  // '1' -> 0x4, '2' -> 0x8, '3' -> 0x10
constexpr size_t kOffClassPlatform = 36;  // 0x20 -> 0x20, 0x22 -> 0x40, 0x33 -> 0x80
constexpr size_t kOffClassOrder = 37;  // 0 big-endian -> 0x100, 1 little-endian -> 0x200
constexpr size_t kOffClassPair = 39;   // 16-bit: 305 -> 0x400, 545 -> 0x800, 1074 -> 0x1000, 2098 -> 0x2000

// Catalogs of another writer (ReadStat) hold 0x22, 0 and 49 in bytes 35, 36 and 39-40, which name no
// SAS platform class; they are 32-bit little-endian catalogs in the narrow layout, whose directory
// page is left empty (see kOtherWriter* below).
constexpr uint8_t kOtherWriterAlign = 0x22;
constexpr uint8_t kOtherWriterPlatform = 0x00;
constexpr uint16_t kOtherWriterPair = 49;

constexpr int kClassWindows64 = 9;   // index in SasPlatformTable
constexpr int kClassLinux64 = 7;     // the wide layout

// Header fields: narrow offsets; the header shift (4 for WINDOWS_64 and LINUX 64) moves them,
// and for the release and host the release shift (4 when byte 32 is 0x33) as well.
constexpr size_t kOffHeaderLength = 196;
constexpr size_t kOffPageSize = 200;
constexpr size_t kOffPageCount = 204;  // 32-bit, or 64-bit when byte 32 is 0x33
constexpr size_t kOffRelease = 216;    // 8 characters
constexpr size_t kOffHost = 224;       // the first 8 of 32 characters
// The least header length: the fields up to the creation time copy at 328 (narrow offsets).
constexpr uint32_t kHeaderFieldsEnd = 336;

// Catalogs are read whole; nothing a format catalog holds comes near this size.
constexpr uint64_t kMaxFileSize = uint64_t{256} << 20;

// Host texts of the systems whose catalogs are read (case ignored, anywhere in the 8 characters).
constexpr const char *kKnownHosts[] = {"WIN",      "XP",       "ASRV", "X64",  "W32_7PRO", "W32_ES08",
                                       "W32_VSPR", "W32_S08R", "9.04", "9.02", "Linux",    "W32"};

// The offsets that differ between the layouts. Offsets of directory pages and items are from the
// page and item start, of blocks from the block start, of location records from the record start,
// of entry header fields from the payload start, of range-item fields from the item start.
struct Layout {
    // Directory page header.
    size_t dir_count, dir_base, dir_level, dir_first;  // first item (and the index offset table) at dir_first + base
    size_t item_stride, item_xlsr_page, item_xlsr_offset, item_name_length;
    // Location record.
    size_t loc_data_page, loc_data_offset, loc_first_time, loc_second_time, loc_description_length,
        loc_description;
    // Block header: next page (32-bit), next offset (16-bit), payload length (16-bit); payload.
    size_t block_next_page, block_next_offset, block_payload_length, block_header;
    // Entry header item.
    size_t entry_created, entry_kind, entry_widths, entry_range_count, entry_label_count, entry_fuzz,
        entry_other, entry_option_a, entry_option_b, entry_slot;
    // Range items: the label number (or the count of several labels) and the value fields.
    size_t num_label, num_start, num_end, num_labels;
    size_t c3_label, c3_flags, c3_text;
    size_t c4_end_length, c4_label, c4_text;
    size_t c10_label, c10_value, c10_labels;
    size_t c11_label, c11_start, c11_end, c11_labels;
};

constexpr Layout kNarrow{
    20, 22, 24, 28,                  // directory page
    52, 40, 44, 47,                  // directory item
    4, 8, 12, 20, 170, 172,          // location record
    0, 4, 6, 16,                     // block
    18, 26, 28, 38, 42, 46, 62, 88, 98, 102,  // entry header
    10, 14, 22, 46,                  // numeric
    10, 14, 15,                      // character kind 3
    10, 14, 18,                      // kind 4
    10, 14, 30,                      // kind 10
    10, 14, 30, 46,                  // kind 11
};

// Windows 64-bit: narrow pages, directory items and blocks; location records move by 4 from their
// offset 12 on, entry headers and range items as tabled.
constexpr Layout kWindows64{
    20, 22, 24, 28,
    52, 40, 44, 47,
    4, 8, 16, 24, 174, 176,
    0, 4, 6, 16,
    22, 30, 32, 42, 46, 54, 70, 96, 106, 110,
    14, 22, 30, 54,
    14, 22, 23,
    14, 22, 26,
    14, 22, 38,
    14, 22, 38, 54,
};

constexpr Layout kWide{
    36, 38, 40, 48,
    56, 40, 48, 51,
    8, 16, 28, 36, 246, 248,
    0, 8, 10, 32,
    22, 30, 32, 46, 54, 62, 78, 124, 134, 138,
    14, 22, 30, 54,
    14, 22, 23,
    14, 22, 26,
    14, 22, 38,
    14, 22, 38, 54,
};

// Entry kinds: 1 numeric format (FORMAT), 11 character format (FORMATC); 3, 20 and 30 are other
// kinds of format (pictures and the like) that are not taken.
constexpr uint16_t kKindNumeric = 1;
constexpr uint16_t kKindCharacter = 11;

// Range flags: bits 0x1-0x8 mark special range ends (LOW, HIGH and the like), 0x10 several
// labels for one range; 0x20 marks the OTHER range in fetched records.
constexpr uint8_t kFlagSeveralLabels = 0x10;
constexpr uint8_t kFlagOther = 0x20;
// Option word B: several labels per range are allowed.
constexpr uint32_t kOptionSeveralLabels = 0x10000;

// Catalogs of the other writer: page 1 (the directory) is all zeros and the location records name
// wrong offsets for every entry after the first, so the entries are found by walking the blocks of
// each page from its 16-byte page header on, one block right after the other. An entry's header
// item is 100 bytes after its prefix, 132 when bit 0x80 of its byte 2 says a 32-character name
// follows the header at payload offset 106; it states no length and no kind. Range items are 30
// bytes: the label number at 10 and either a 16-character value at 14 (character formats) or 8
// zero bytes at 14 and the one number at 22, stored negated whatever its sign (numeric formats:
// single values only).
// Label items state no length: the 16-bit label length at 8, the text at 10 and a zero byte.
constexpr size_t kOtherPageHeader = 16;
constexpr size_t kOtherEntryHeader = 100;
constexpr size_t kOtherLongName = 32;
constexpr uint8_t kOtherLongNameFlag = 0x80;
constexpr size_t kOtherRangeItem = 30;
constexpr size_t kOtherNumberAt = 22;

constexpr size_t kItemPrefix = 6;  // tag (16-bit), length L of what follows (16-bit), 2 bytes
constexpr size_t kLabelText = 10;  // label items: the 16-bit label length at 8, the text at 10

}  // namespace kr::sas7bcat
