// The Paradox table file (.db). Header integers are little-endian. Field values are big-endian:
// integers, dates and times with the first byte XOR 0x80; numbers with the top bit set when
// non-negative and all bytes inverted when negative; an all-zero field is empty (null).
//
// The header (at 0) holds the record size, the header size (offset of the first block), file type,
// block size in KB, record count, field count and file version; the field area (0x78, or 0x58
// before version 5) holds a type/size pair per field, then 4n + 4 skipped bytes, the table-name
// area (261 bytes from version 12, else 79), the NUL-terminated field names, the field numbers and
// the sort-order name. Blocks follow the header: next block, previous block and
// (records - 1) x record size, then the records.
#pragma once

#include <cstdint>

namespace kr::px {

constexpr int kNameMax = 25;
constexpr uint32_t kFieldMax = 255;
constexpr uint32_t kRecordSizeMax = 32750;
constexpr uint32_t kBlockMax = 65535;
constexpr uint32_t kBcdSize = 17;
constexpr uint32_t kBlockHeader = 6;
constexpr uint32_t kWorkArea = 10240;

// Header offsets.
constexpr int kRecordSizeAt = 0x00;
constexpr int kHeaderSizeAt = 0x02;
constexpr int kFileTypeAt = 0x04;
constexpr int kBlockKbAt = 0x05;
constexpr int kRecordsAt = 0x06;
constexpr int kBlocksA = 0x0A;
constexpr int kBlocksB = 0x0C;
constexpr int kBlockWrittenAt = 0x0E;
constexpr int kBlocksC = 0x10;
constexpr int kVersionMarkAt = 0x12;
constexpr int kFieldCountAt = 0x21;
constexpr int kPassword1At = 0x25;
constexpr int kSortOrderAt = 0x29;
constexpr int kMarkD4At = 0x2D;
constexpr int kVersionAt = 0x39;
constexpr int kBlocksD = 0x3A;
constexpr int kMark1FAt = 0x3E;
constexpr int kPassword2At = 0x40;
constexpr int kPassword3At = 0x44;
constexpr int kAutoincrementAt = 0x49;
constexpr int kUsedLengthAt = 0x51;
constexpr int kMark20At = 0x56;
constexpr int kVersionBytesAt = 0x58;
constexpr int kStampAt = 0x60;
constexpr int kFieldsPlusOneAt = 0x64;
constexpr int kNumberListAt = 0x66;
constexpr int kCodePageAt = 0x6A;
constexpr int kMark0101At = 0x6C;
constexpr int kSortNameAt = 0x6E;
constexpr int kFieldAreaNew = 0x78;
constexpr int kFieldAreaOld = 0x58;
constexpr int kAreaBase = 0x58;  // 0x66 and 0x6E count from here
constexpr uint32_t kNameAreaNew = 261;
constexpr uint32_t kNameAreaOld = 79;

// Field types.
enum : uint8_t {
    kAlpha = 0x01,
    kDate = 0x02,
    kShort = 0x03,
    kLong = 0x04,
    kCurrency = 0x05,
    kNumber = 0x06,
    kLogical = 0x09,
    kMemo = 0x0C,
    kBinaryMemo = 0x0D,
    kFormattedMemo = 0x0E,
    kOle = 0x0F,
    kGraphic = 0x10,
    kTime = 0x14,
    kTimestamp = 0x15,
    kAutoincrement = 0x16,
    kBcd = 0x17,
    kBytes = 0x18,
};

inline bool is_blob(uint8_t type) { return (type >= kMemo && type <= kGraphic) || type == kBytes; }

// Engine codes.
enum : int {
    kOk = 0,
    kNoMemory = 1,
    kEmptyFile = 11,
    kShortRead = 12,
    kSlotInUse = 27,
    kVersionTooOld = 28,
    kBadFieldCount = 29,
    kFieldZero = 30,
    kFieldBeyond = 31,
    kNameTooLong = 32,
    kTypeRefused = 33,
    kSecondAutoincrement = 34,
    kBadAlphaSize = 35,
    kRecordTooLarge = 36,
    kBadDate = 38,
    kNotInLayout = 39,
    kOffsetBeyond = 41,
    kTextTooLong = 42,
    kNoTable = 43,
    kBlocksTooLarge = 44,
    kBlockShort = 46,
    kHeaderShort = 47,
    kNoBlock = 48,
    kPositionInHeader = 51,
    kNoOutput = 52,
    kCreateShort = 56,
    kTableNameShort = 59,
    kFieldOutside = 62,
    kNoMoreRecords = 63,
    kBadFileType = 64,
};

}  // namespace kr::px
