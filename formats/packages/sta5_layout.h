// The layout of Statistica 5/6 data files, shared by the reader and the writer. A file is one
// little-endian stream: a header of 24 + 2w bytes (w 16-bit block sizes from byte 24 on), a
// 20-byte second block, an 80-byte file label, the dictionary blocks (names, display words,
// missing-data codes, value-label counts and offsets, the long-label offset table, variable
// labels, the value-label entry table and the long-label block), then the cases from the next
// multiple of 512 bytes. Every value of a case is an 8-byte double, led by the case name when the
// second block gives it a width.
#pragma once

#include <cstdint>

namespace kr::sta5 {

constexpr uint32_t kSignature = 0x20535343u;  // "CSS "
constexpr int32_t kVersionWritten = -9876;
constexpr int32_t kVersions[] = {-9876, -9877, -9869, -9858};

constexpr int64_t kHeaderReadSize = 40;
constexpr int64_t kSizeWordsAt = 24;  // w 16-bit sizes from here
constexpr int64_t kCaseCountAt = 8;
constexpr int64_t kVariableCountAt = 12;
constexpr int64_t kNameWidthAt = 16;
constexpr int64_t kSizeWordCountAt = 20;
constexpr uint32_t kNameWidth = 8;
constexpr uint16_t kSecondBlockSize = 20;
constexpr uint16_t kFileLabelSize = 80;
constexpr uint32_t kMinSizeWords = 5;
constexpr uint32_t kMaxSizeWords = 8;

// Indexes of the size words (byte 24 + 2 index).
enum SizeWord : int {
    kWordSecondBlock = 0,
    kWordFileLabel = 1,
    kWordNames = 2,
    kWordDisplay = 3,
    kWordMissing = 4,
    kWordLabelCounts = 5,   // w of 6 or more
    kWordLabelOffsets = 6,  // w of 7 or more
    kWordLongTable = 7,     // w of 8
};

// The second block.
constexpr int kVarLabelBlockAt = 0;
constexpr int kEntryTableAt = 4;
constexpr int kLongBlockAt = 8;
constexpr int kCaseNameWidthAt = 12;
constexpr int kFurtherBlockAt = 16;

constexpr int64_t kDataAlignment = 512;
constexpr int64_t kEntrySize = 14;       // f32 value, 8 bytes of text, u16 marker
constexpr int64_t kEntryTextSize = 8;
constexpr uint16_t kShortLabelMarker = 65535;
constexpr int64_t kLongRecordHead = 5;   // f32 value and a u8 length
constexpr int32_t kLongLabelMax = 40;
constexpr int32_t kVarLabelMax = 128;
constexpr double kMissingWritten = -9999.0;

// Display words.
constexpr uint16_t kWidthMask = 0x3F;
constexpr int kKindShift = 6;
constexpr int kDecimalsShift = 8;
constexpr uint16_t kDecimalsMask = 0x1F;
constexpr int kSubFormatShift = 13;
constexpr uint16_t kKindDate = 1;
constexpr uint16_t kKindTime = 2;  // sub-format 2 or more a time, else a date and time

// The writer's limits.
constexpr int32_t kMaxVariables = 4092;
constexpr int32_t kMaxCases = 65535;
constexpr int64_t kMaxShortLabels = 2200;
constexpr int64_t kMaxLongLabels = 720;

// The file name of the variable holding case names.
constexpr const char *kCaseNameVariable = "CaseName";

}  // namespace kr::sta5
