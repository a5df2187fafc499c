// Minitab worksheets (.mwx) and projects (.mpx) of version 19 and later.
//
// The file is a zip archive of UTF-8 JSON documents; large columns may lie in data streams beside
// them. Entries are found by a part of their name (the first entry, in archive order, whose name
// contains the text):
//   "sheet_metadata"      worksheet files: {"Version": 19.2, "Worksheet": {"Name", "Uri",
//                         "Creator", "Date", "Comments"}}
//   "project_metadata"    project files: "Creator", "Date", "Comments" at the top level and
//                         {"Worksheets": {"Items": [{"Name", "Uri", "Id"}, ...]}}
//   Uri + ".json"         a worksheet's document:
//                           "Creator", "Date", "Comment", "MaxColumns_DEP", "MaxRows_DEP",
//                           "Data": {"WorksheetId_DEP", "Columns": [column, ...]}
// A column:
//   {"VarId": {"VarId": n}, "Id": uuid,
//    "WorksheetVarBody": {"Name", "Desc",
//      "Format": {"Value": {"ClassId": 17 numeric | 18 text | 19 date and time,
//                           "Subtype", "NumDecPlaces", "TimeFmt14_DEP": [a, b, c] ...}},
//      "VarData": {"VarDataBody": {"CellCt", "ColCt", "CharCt", "HasNumericData",
//                                  "HasTextData", "NumericData" | "TextData"}}}}
// "NumericData" and "TextData" are either arrays (element r is row r) or a reference
// "<stream>?size=<N>" to an entry holding the column: numbers as 8-byte little-endian doubles,
// texts after a byte-order mark as NUL-terminated UTF-16 values one after the other.
// A number equal bit for bit to 1.23456e30 is missing, as in every Minitab worksheet.
#pragma once

#include <cstdint>

namespace kr::mtw19 {

constexpr int32_t kVersion = 19;
constexpr int kFormatProject = 85;
constexpr int kFormatWorksheet = 86;

constexpr char kWorksheetMetadata[] = "sheet_metadata";
constexpr char kProjectMetadata[] = "project_metadata";
constexpr char kDocumentSuffix[] = ".json";
constexpr char kSizeMark[] = "?size=";

// ClassId of a column's format.
constexpr int64_t kClassNumeric = 17;
constexpr int64_t kClassText = 18;
constexpr int64_t kClassDateTime = 19;

// "TimeFmt14_DEP" [a, b, c]: all the bits of kDateBits in c mark a date; b with all the bits of
// one of the two clock masks adds the time of day. Without the date bits, the pair below marks an
// elapsed time, anything else a time of day.
constexpr uint64_t kDateBits = 0x2F;
constexpr uint64_t kClockBits1 = 0x2B1;
constexpr uint64_t kClockBits2 = 0x2B2;
constexpr int64_t kElapsedA = 46313891;  // 0x2C2B1A3
constexpr int64_t kElapsedC = 3801088;   // 0x3A0000

constexpr uint64_t kMissingBits = 0x462F2A2831AE5ED5ull;  // 1.23456e30
constexpr double kMissingValue = 1.23456e30;

// Deflate expands at most about 1,032 times; a declared size beyond that (and a margin for the
// smallest entries) or beyond the ceiling is refused before any memory is taken for it.
constexpr uint64_t kDeflateRatio = 1032;
constexpr uint64_t kEntryMargin = 4096;
constexpr uint64_t kEntryCeiling = uint64_t{1} << 30;

// A stream text slot holds up to 3 UTF-8 bytes per UTF-16 unit of the column's CharCt, for at
// most this many units.
constexpr uint32_t kStreamUnitsMax = 32767;
constexpr int32_t kTextSlotMax = 3 * 32767;

constexpr size_t kMemberNameMax = 128;

// Writer limits.
constexpr uint32_t kMaxColumns = 4000;
constexpr uint64_t kMaxRows = 10000000;
constexpr size_t kLabelMax = 400;

}  // namespace kr::mtw19
