// On-disk structures of OLE2 compound files (structured storage).
//
// A compound file is a small FAT file system inside one file. The file is cut into sectors of
// 512 bytes (major version 3) or 4096 bytes (major version 4); the first sector holds the
// 512-byte header (padded to the sector size), and sector number i starts at byte (i + 1) x the
// sector size. Every multi-byte field is little-endian.
//
// - The FAT holds one 32-bit entry per sector: the number of the next sector of the same chain,
//   or one of the markers below. The FAT's own sectors are listed by the DIFAT: 109 entries in the
//   header, then a chain of DIFAT sectors, each holding (sector size / 4 - 1) entries and, in its
//   last entry, the number of the next DIFAT sector.
// - The directory is a chain of 128-byte entries. Entry 0 is the root storage. The children of a
//   storage form a red-black tree (left and right sibling links) whose top node is the storage's
//   child link; names order by length first, then by upper-cased UTF-16 units.
// - Streams shorter than the mini-stream cutoff (4096 bytes) live in the mini stream, which is the
//   root entry's own chain, cut into 64-byte mini sectors; their chains are kept in the mini FAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kr::cfb_layout {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr uint16_t kMinorVersion = 0x003E;

// Sector-number markers.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
// Directory links: no sibling or child.
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Directory entry object types.
constexpr uint8_t kTypeUnused = 0;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

constexpr uint8_t kColorRed = 0;
constexpr uint8_t kColorBlack = 1;

// Names are at most 31 UTF-16 units; the 64-byte field keeps a terminating zero unit.
constexpr uint32_t kMaxNameUnits = 31;

// Header field offsets.
namespace header {
constexpr size_t kSignature = 0;
constexpr size_t kClsid = 8;
constexpr size_t kMinorVersion = 24;
constexpr size_t kMajorVersion = 26;
constexpr size_t kByteOrder = 28;
constexpr size_t kSectorShift = 30;
constexpr size_t kMiniSectorShift = 32;
constexpr size_t kDirectorySectorCount = 40;  // version 4 only; 0 in version 3
constexpr size_t kFatSectorCount = 44;
constexpr size_t kFirstDirectorySector = 48;
constexpr size_t kTransactionSignature = 52;
constexpr size_t kMiniStreamCutoff = 56;
constexpr size_t kFirstMiniFatSector = 60;
constexpr size_t kMiniFatSectorCount = 64;
constexpr size_t kFirstDifatSector = 68;
constexpr size_t kDifatSectorCount = 72;
constexpr size_t kDifat = 76;  // 109 sector numbers
}  // namespace header

// Directory entry field offsets.
namespace dirent {
constexpr size_t kName = 0;  // 32 UTF-16 units
constexpr size_t kNameLength = 64;  // bytes, terminating zero unit included
constexpr size_t kType = 66;
constexpr size_t kColor = 67;
constexpr size_t kLeftSibling = 68;
constexpr size_t kRightSibling = 72;
constexpr size_t kChild = 76;
constexpr size_t kClsid = 80;
constexpr size_t kStateBits = 96;
constexpr size_t kCreationTime = 100;
constexpr size_t kModifiedTime = 108;
constexpr size_t kStartSector = 116;
constexpr size_t kSize = 120;  // 64 bits; version 3 files use only the low 32 bits
}  // namespace dirent

inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get64(const uint8_t *p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace kr::cfb_layout
