// SAS datasets older than version 7, as the reader and the version 6 writer know them.
//
// Three layouts:
//  1. version 5 of VAX/VMS hosts: a 260-byte header, 136-byte variable descriptors, then flat
//     records of VAX D-floating numbers and blank-padded texts (little-endian words);
//  2. versions 6.03-6.06: "SAS" and the release at 0 and 8, the counts at 122, 106-byte
//     descriptors from 216, then flat records, each led by a 4-byte deletion word;
//  3. versions 6.07 and later: a file header (256 bytes on PC hosts, its length stated on Unix
//     and VMS hosts), then pages of one size. Page 1 ends with the member header ("XOEH"); one
//     "NAME" record per variable stands below it, each ending where the one before begins, and
//     continues from the end of the next page when the page runs out. Records stand on data pages
//     from the page header on, or after the index entries on the last page of NAME records.
//     Numbers are the leading bytes of IEEE doubles in the file's byte order.
//
// Offsets of layout 3 differ between the 32-bit and the 64-bit ("Alpha", DEC Unix) word size;
// each pair below is {32-bit, 64-bit}.
#pragma once

#include <cstdint>

// The address the damaged-file messages point users to; a build may set its own
// (-DKORRAPIN_SUPPORT_ADDRESS=\"...\").
#ifndef KORRAPIN_SUPPORT_ADDRESS
#define KORRAPIN_SUPPORT_ADDRESS "https://www.korrapin.org/support/help-form"
#endif

namespace kr::sas56 {

constexpr char kSupportAddress[] = KORRAPIN_SUPPORT_ADDRESS;

constexpr uint32_t kProbeSize = 256;  // the header bytes recognition looks at

// ---- Layout 1: version 5, VAX/VMS ----
constexpr uint32_t kV5HeaderSize = 260;
constexpr uint32_t kV5DescriptorSize = 136;
constexpr uint32_t kV5OffWord0 = 0;         // 100
constexpr uint32_t kV5OffWord4 = 4;         // 160
constexpr uint32_t kV5OffDescLength = 20;   // 136
constexpr uint32_t kV5OffVariables = 24;
constexpr uint32_t kV5OffFirstRecord = 52;
constexpr uint32_t kV5OffRecordLength = 56;
constexpr uint32_t kV5OffRecords = 60;
constexpr uint32_t kV5OffDisk = 64;         // "DISK"
constexpr uint32_t kV5OffSas = 100;         // "SAS     "
constexpr uint32_t kV5OffData = 116;        // "DATA    "
constexpr uint32_t kV5OffRelease = 124;     // "5.16", "5.18", "SASIOV5..."
constexpr uint32_t kV5OffVms = 132;         // "VMS     "
constexpr uint32_t kV5OffKind1 = 196;       // "DATA    ", "COPY    " or a zero byte
constexpr uint32_t kV5OffKind2 = 204;

// Descriptor fields, shared by layouts 1 and 2.
constexpr uint32_t kDescType = 0;  // 1 numeric, 2 character
constexpr uint32_t kDescWidth = 4;
constexpr uint32_t kDescNumber = 6;  // logical number, from 1
constexpr uint32_t kDescName = 8;
constexpr uint32_t kDescLabel = 16;
constexpr uint32_t kDescFormat = 56;

// ---- Layout 2: versions 6.03-6.06 ----
constexpr uint32_t kV603OffCounts = 122;  // variables (2), record length (2), records (4)
constexpr uint32_t kV603CountsBlock = 94;
constexpr uint32_t kV603OffDescriptors = 216;
constexpr uint32_t kV603DescriptorSize = 106;
constexpr uint32_t kV603DeletionWord = 4;

// ---- Layout 3: versions 6.07 and later ----
constexpr uint32_t kOffRelease = 8;
constexpr uint32_t kOffPcHost = 16;
constexpr uint32_t kOffPcHost2 = 24;  // "DOS     " beside "IBMPC   "
constexpr uint32_t kOffUnixHost = 32;
constexpr uint32_t kOffVmsHost = 40;
constexpr uint32_t kOffAlpha = 64;
constexpr uint32_t kOffPcPageSize = 92;
constexpr uint32_t kOffByteOrder = 110;  // Unix and Macintosh hosts: 0 big-endian
constexpr uint32_t kOffUnixPageSize = 112;
constexpr uint32_t kOffPageCountPc = 116;  // the writer's page count (32-bit words)
constexpr uint32_t kOffPageCount64 = 120;
constexpr uint32_t kOffVmsPageSize = 120;
constexpr uint32_t kOffHeaderLength32 = 128;
constexpr uint32_t kOffHeaderLength64 = 144;
constexpr uint32_t kPcHeaderLength = 256;
constexpr uint32_t kUnixHeaderLength = 8192;
constexpr uint32_t kVmsHeaderLength = 512;

// The page-size range of little-endian headers (the size read as a little-endian number).
constexpr uint32_t kLittlePageMin = 1025;
constexpr uint32_t kLittlePageMax = 1048576;

struct Offsets {
    uint32_t page_count;      // 16-bit record (block) count of a page
    uint32_t page_data;       // first record of a data page
    uint32_t member_pointer;  // page 1: offset of the member header
    uint32_t name_size;       // one NAME record (the writer's descriptor)
    uint32_t member_size;     // the member header
    uint32_t pointer_size;    // one descriptor pointer (full form)
    uint32_t first_pointer;   // page 1: the first descriptor pointer
    // Member header fields.
    uint32_t m_variables, m_variables2, m_record_length, m_records, m_page_size, m_first_rows;
    uint32_t m_last_name_page, m_name_count, m_first_data_page, m_first_entry, m_last_page, m_last_blocks;
    uint32_t m_platform, m_compression, m_indexed, m_alignment;
    // NAME record fields.
    uint32_t n_offset, n_width, n_number, n_format, n_format_width, n_format_decimals, n_informat;
    // Index entries on a page with NAME records and records.
    uint32_t entries_start, entry_size, entry_flag, entry_records;
};

constexpr Offsets kOffsets[2] = {
    {8, 16, 28, 112, 280, 12, 32,
     8, 128, 140, 144, 152, 156, 168, 172, 176, 180, 184, 188,
     200, 232, 241, 251,
     64, 68, 70, 72, 80, 82, 84,
     20, 12, 4, 8},
    {16, 24, 48, 144, 416, 24, 56,
     16, 168, 192, 200, 216, 224, 248, 256, 264, 272, 280, 288,
     314, 368, 377, 387,
     72, 80, 82, 84, 92, 94, 96,
     56, 24, 8, 16},
};

// NAME record fields that do not move with the word size.
constexpr uint32_t kNameName = 4;
constexpr uint32_t kNameType = 12;
constexpr uint32_t kNameLabel = 20;

// The page-type byte: 11 under a PC-shape header, 10 in the 32-bit Unix shape, 19 in the 64-bit.
constexpr uint32_t kPageTypePc = 11;
constexpr uint32_t kPageTypeUnix = 10;
constexpr uint32_t kPageType64 = 19;
constexpr uint8_t kPageNamesOnly = 0;
constexpr uint8_t kPageRecords = 1;
constexpr uint8_t kPageBoth = 2;  // NAME records and, after the index entries, records

// Indexed arrangement: 12-byte entries from offset 16 of a data page.
constexpr uint32_t kIndexStart = 16;
constexpr uint32_t kIndexEntry = 12;
constexpr uint32_t kIndexDeletion = 8;
constexpr uint32_t kIndexPageOverhead = 28;

// Missing values of the version 6 writer: the high bytes of the 8-byte pattern; byte 5 is the tag.
constexpr uint8_t kTagDotPc = 0xD1;
constexpr uint8_t kTagDotUnix = 0xFE;

}  // namespace kr::sas56
