// S-PLUS data object files: one S object as a header and a tree of object records. Every object
// has a mode (its storage kind), a length (elements or components) and a body; a container lists
// the names, classes, modes, lengths and absolute file offsets of its components, whose bodies
// lie elsewhere in the file.
//
// Version 3: the magic "\0S data\1", then the root's mode and length words and its body. Words
// are 4 or 8 bytes in either byte order; the first word, read little-endian, lies in 0..155 in a
// little-endian file, and is 0 in a file of 8-byte words (whose low half comes first).
// Version 4: the magic "\0S V4-M" and a byte whose flag 0x40 marks 8-byte words, a 32-bit byte
// count and the root's class name padded to the word size, then mode, length and body. Vector
// bodies are aligned in version 4 only (see kAlign*).
//
// A container body holds, for k components: (version 4 only) a byte count and the k class
// names, zero-terminated; a byte count and the k names (version 4: possibly empty); then k mode
// words, k length words and k offset words. Version 3 writes nothing for k = 0.
// Of an 8-byte word only the low 32 bits count, as a signed integer.
#pragma once

#include <cstdint>

namespace kr::splus {

constexpr unsigned char kMagic3[8] = {0x00, 'S', ' ', 'd', 'a', 't', 'a', 0x01};
constexpr unsigned char kMagic4[8] = {0x00, 'S', ' ', 'V', '4', '-', 'M', 0x03};
constexpr int kMagicCompared = 7;
constexpr unsigned char kWide4 = 0x40;  // eighth byte of a version-4 magic: 8-byte words

// Version 3: the first word read little-endian lies in this range in a little-endian file.
constexpr int32_t kLittleModeLimit = 155;
// Version 4: a class-name byte count read little-endian at or above this is byte-swapped.
constexpr int32_t kSwappedCountLimit = 65354;

// Modes.
constexpr int32_t kModeNull = 0;
constexpr int32_t kModeLogical = 1;
constexpr int32_t kModeInteger = 2;
constexpr int32_t kModeSingle = 3;
constexpr int32_t kModeDouble = 4;
constexpr int32_t kModeCharacter = 5;
constexpr int32_t kModeList = 6;
constexpr int32_t kModeComplex = 7;
constexpr int32_t kModeStructure = 21;
constexpr int32_t kModeRaw = 257;
constexpr int32_t kModeEmpty = 1280;
constexpr int32_t kModeLimit = 1280;

// Byte counts of text and raw blocks: at least 1 and below this.
constexpr int32_t kBlockLimit = 2097151;

// Element sizes of the vectors whose bodies stay in the file (modes 1 and 2 take a word).
constexpr int32_t kSingleSize = 4;
constexpr int32_t kDoubleSize = 8;
constexpr int32_t kComplexSize = 16;
// Version-4 alignment before a body: words for modes 1 and 2, then modes 3, 4 and 7.
constexpr int32_t kAlignSingle = 4;
constexpr int32_t kAlignDouble = 8;
constexpr int32_t kAlignComplex = 16;

// Missing values. Integers and logicals: one pattern, read and written.
constexpr uint32_t kIntegerNA = 0x7FF00001u;
// Doubles: written as this NaN; read as missing, as every other NaN is. Infinities are values.
constexpr uint64_t kDoubleNA = 0x7FF0000100000001ull;
// Singles (mode 3), read as S-PLUS stores them: the bits of the single NA of the integer pattern.
constexpr uint32_t kSingleNA = 0x7F800001u;

// The day number of 1960-01-01, the origin of a timeDate, on the engine's date scale.
constexpr int32_t kTimeDateOrigin = 21916;
constexpr double kMillisecondsPerDay = 86400000.0;

// The written data frame (version 3, 4-byte words): the root's three components.
constexpr char kRootNames[] = ".Data\0row.names\0class";  // 22 bytes with the last terminator
constexpr int32_t kRootNamesSize = 22;
constexpr int64_t kRootOffsetsAt = 66;  // the three component offsets, back-patched
constexpr char kDataFrameClass[] = "data.frame";  // 11 bytes with its terminator

}  // namespace kr::splus
