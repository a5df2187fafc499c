// EViews workfiles: the bytes shared by the reader and the writer. Everything is little-endian;
// positions are absolute u32 offsets from the start of the file; text is NUL-ended and the sizes
// stored for it count the NUL.
#pragma once

#include <cstdint>
#include <cstring>

namespace kr::wf1 {

// ---- Header ----------------------------------------------------------------------------------
inline constexpr char kSignature[] = "New MicroTSP Workfile";  // with its NUL: 22 bytes
inline constexpr char kSignatureAlt[] = "EViews File V01";     // with its NUL: 16 bytes
inline constexpr int kHeaderReadSize = 180;
inline constexpr int kHeaderWriteSize = 148;
inline constexpr int kOffByteOrder = 32;
inline constexpr int kOffMajor = 34;        // i16; version = major x 100000 + minor
inline constexpr int kOffMinor = 36;        // i16
inline constexpr int kOffDirectoryRef = 70;  // reference of kind 1 to the directory
inline constexpr int kOffDirectoryPosition = 80;
inline constexpr int kOffObjectCount = 114;
inline constexpr int kOffCreated = 118;
inline constexpr int kOffFrequencyBlock = 122;
inline constexpr int kOffObservationsLow = 140;
inline constexpr int kOffDateBlock = 148;  // from kVersionDateBlocks

// Version gates.
inline constexpr int32_t kVersionFirst = 800256;  // "v.6"
inline constexpr int32_t kVersion7 = 800512;
inline constexpr int32_t kVersion8 = 800768;
inline constexpr int32_t kVersionLast = 801023;
inline constexpr int32_t kVersionPageRange = 800450;    // page name, sample pairs, range object
inline constexpr int32_t kVersionExtensions = 800461;   // extension records read above this
inline constexpr int32_t kVersionStructure = 800468;    // range structure flag
inline constexpr int32_t kVersionSamplePair = 800470;
inline constexpr int32_t kVersionRangeReals = 800475;
inline constexpr int32_t kVersionUndated = 800480;
inline constexpr int32_t kVersionRangeStart2 = 800600;
inline constexpr int32_t kVersionDateBlocks = 800601;
inline constexpr int32_t kVersionUndated2 = 800605;
inline constexpr int32_t kVersionLongExtension = 800992;  // 42 more bytes behind each extension
inline constexpr int32_t kVersionWritten = 800484;

inline constexpr int kFrequencyBlockSize = 18;  // i16 old code, i16, i16, u32, u32, u32
inline constexpr int kDateBlockSize = 32;       // f64 start, i16 unit, i16 multiple, u32, u32, u32 custom week, u32, u32

// ---- Object reference (18 bytes) -------------------------------------------------------------
inline constexpr int kRefSize = 18;
inline constexpr int kRefKind = 0;      // i16
inline constexpr int kRefSizeOff = 2;   // u32
inline constexpr int kRefUsed = 6;      // u32
inline constexpr int kRefPosition = 10;  // u32

// Object kinds.
inline constexpr int16_t kKindNone = 0;
inline constexpr int16_t kKindDirectory = 1;
inline constexpr int16_t kKindText = 3;
inline constexpr int16_t kKindPage = 4;
inline constexpr int16_t kKindSample = 5;
inline constexpr int16_t kKindText2 = 8;
inline constexpr int16_t kKindSingles = 10;
inline constexpr int16_t kKindDoubles = 11;
inline constexpr int16_t kKindCoefficients = 12;
inline constexpr int16_t kKindAttributes = 55;
inline constexpr int16_t kKindValueMap = 58;
inline constexpr int16_t kKindPacked = 60;
inline constexpr int16_t kKindRange = 61;
inline constexpr int16_t kKindSamplePair = 65;
inline constexpr int16_t kKindAlpha = 66;
inline constexpr int16_t kKindPackedAlpha = 74;

// ---- Directory -------------------------------------------------------------------------------
inline constexpr int kDirectoryHeaderSize = 30;  // u32 1, u32 entries, i16 bytes per object, i16, 18 zero
inline constexpr int kEntrySize = 70;
inline constexpr int kEntryName = 18;  // 32 bytes, NUL-padded
inline constexpr int kEntryNameSize = 32;
inline constexpr int kEntryLabel = 50;  // u32 position of the label's text reference
inline constexpr int kExtensionSize = 12;       // u32, u32, u32 attribute reference position
inline constexpr int kExtensionTail = 42;       // from kVersionLongExtension
inline constexpr int kMinBytesPerObject = 71;
inline constexpr int kBytesPerObjectWritten = 82;

// ---- Series ----------------------------------------------------------------------------------
inline constexpr int kSeriesHeaderSize = 22;  // u32 obs, u32, u32, u32, u32 obs, i16 width
inline constexpr int kSeriesWidth = 20;

// Packed block: u32 control, u32 base or word count, codes, table.
inline constexpr int kPackedHeaderSize = 8;
inline constexpr uint32_t kPackedMissingFlag = 1u << 31;
inline constexpr uint32_t kPackedTableFlag = 1u << 30;
inline constexpr int kPackedRunShift = 22;    // 6 bits: run-count width in codes
inline constexpr int kPackedWidthShift = 16;  // 6 bits: code width in bits
inline constexpr uint32_t kPackedFieldMask = 0x3F;
inline constexpr uint32_t kPackedMaxWidth = 32;

// ---- Attribute object and value maps ---------------------------------------------------------
inline constexpr int kDisplayBlockSize = 16;
inline constexpr int kAttributeSizeWithMap = 53;
inline constexpr uint8_t kDisplayDateFirst = 113, kDisplayDateLast = 138;
inline constexpr uint8_t kDisplayDateTimeFirst = 144, kDisplayDateTimeLast = 154;
inline constexpr uint8_t kDisplayTimeFirst = 160, kDisplayTimeLast = 170;
inline constexpr uint8_t kDisplayDouble = 25;
inline constexpr uint8_t kDisplayString = 128;

inline constexpr int kMapEntrySize = 36;  // text reference, f64 low, f64 high, i16 kind
inline constexpr int kMapLow = 18;
inline constexpr int kMapHigh = 26;
inline constexpr int kMapKind = 34;
inline constexpr int16_t kMapKindValue = 8;
inline constexpr int16_t kMapKindRange = 6;
inline constexpr int16_t kMapKindNoValue = 80;
inline constexpr int16_t kMapKindPlaceholder = 128;
inline constexpr char kMapSeparator[] = "\",\"";  // value "," label
inline constexpr char kMapNaText[] = "XXXXXXXX\",\"NA";
inline constexpr uint64_t kMapPlaceholderBits = 0x2B66FA286BC9DFF2ull;  // 1.31313131e-99

// ---- Page record -----------------------------------------------------------------------------
inline constexpr uint32_t kPageMinSize = 62;
inline constexpr int kTextCapacity = 32768;

// ---- Missing values --------------------------------------------------------------------------
inline constexpr uint64_t kNaWritten = 0x3841039D428A8B8Full;  // 1e-37
inline constexpr uint64_t kNaPatterns[] = {
    0x3841039D428A8B8Full, 0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000000ull,
    0xFFC3333333333333ull, 0x7FB999999999999Aull, 0x7FE1CCF385EBC8A5ull,
};
inline constexpr uint64_t kNaSingleWidened = 0x3841039D40000000ull;

// Day numbers of the file count from 0001-01-01 = 0.
inline constexpr double kFileDayOfEpoch = 693593.0;  // 1899-12-30
inline constexpr double kFileDayLast = 3652058.0;    // 9999-12-31

inline uint16_t get_u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const unsigned char *p) { return static_cast<int16_t>(get_u16(p)); }
inline uint32_t get_u32(const unsigned char *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t get_u64(const unsigned char *p) { return uint64_t{get_u32(p)} | (uint64_t{get_u32(p + 4)} << 32); }
inline double get_f64(const unsigned char *p) {
    const uint64_t bits = get_u64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline float get_f32(const unsigned char *p) {
    const uint32_t bits = get_u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// ---- What the writer adds -------------------------------------------------------------------
// Display codes of the series it writes (the block's first byte).
inline constexpr uint8_t kDisplayByte = 35;
inline constexpr uint8_t kDisplayInteger = 42;
inline constexpr uint8_t kDisplayDateTimeWritten = 145;
inline constexpr uint8_t kDisplayTimeWritten = 161;
inline constexpr int kDisplayAlphaFlag = 13;
// The coefficient vector "C" of every workfile: 751 zeros.
inline constexpr uint32_t kCoefficientObservations = 751;
inline constexpr int16_t kOldCodeUndated = 6;
// Entry bytes 54-69 behind the label position: creation time, then four i16 and a u32.
inline constexpr int kEntryCreated = 54;
inline constexpr int16_t kEntryConstants[4] = {44, 608, 16, 1};
inline constexpr uint32_t kEntryLastWord = 2;
// The undated range: start and end days just below 0, then the observations and two markers.
inline constexpr uint64_t kRangeStartBits = 0xBFEFFFFFF9C94579ull;  // -0.999999988425926
inline constexpr uint64_t kRangeEndBits = 0xBFEFFFFFCE4A2BC5ull;    // -0.9999999074074074
inline constexpr int kSampleObjectFixed = 60;  // text reference, six u32, frequency block
inline constexpr int kSamplePairSize = 40;
inline constexpr int kRangeSize = 24;
inline constexpr int kAttributeTail = kRefSize + 1;  // map-name reference and a zero byte
inline constexpr char kLabelPrefix[] = "[Display Name] ";
inline constexpr char kAllText[] = "@ALL";
// Workfile positions are u32, but the file object's seek is signed 32-bit: 2 GB at most.
inline constexpr uint64_t kLargestWorkfile = 0x7FFFFFFFull;

inline void put_u16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_i16(unsigned char *p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
inline void put_u32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_u64(unsigned char *p, uint64_t v) {
    put_u32(p, static_cast<uint32_t>(v));
    put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void put_f64(unsigned char *p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put_u64(p, bits);
}

}  // namespace kr::wf1
