// RATS 4 databases (format 63, ".rat"): named time series, each with its own frequency, start and
// length, in a file of 256-byte blocks numbered from 1. Block 1 is the header; every series has a
// directory block followed by its data blocks of 31 values each, chained both ways. Everything is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::rats {

constexpr size_t kBlock = 256;
constexpr int32_t kValuesPerBlock = 31;
constexpr size_t kValuesAt = 8;  // in a data block, after the back and forward links

// The header block.
constexpr size_t kMagicAt = 0;          // "RAT4"
constexpr size_t kSeriesCountAt = 6;    // i32
constexpr size_t kNextFreeAt = 22;      // i32: blocks in the file + 1
constexpr size_t kFirstDirectoryAt = 30;  // i32
constexpr size_t kLastDirectoryAt = 38;   // i32

// A directory block.
constexpr size_t kBackLinkAt = 0;       // i32, also in data blocks
constexpr size_t kForwardLinkAt = 4;    // i32, also in data blocks
constexpr size_t kFirstDataAt = 12;     // i32
constexpr size_t kNameAt = 16;          // 16 bytes, blank-padded
constexpr size_t kNameSize = 16;
constexpr size_t kStartDayNumberAt = 32;  // i32: day number (0001-01-01 = 1) of daily, weekly, monthly starts
constexpr size_t kStructureAt = 36;     // i16: 0 linear, 1 panel, 2 intraday
constexpr size_t kSchemeAt = 42;        // i16
constexpr size_t kPeriodsAt = 44;       // i32, low 16 bits used
constexpr size_t kStartYearAt = 50;     // i16
constexpr size_t kStartMonthAt = 52;    // i16: month 1-12; the quarter 1-4 of quarterly series; 1 annual
constexpr size_t kStartDayAt = 54;      // i16: day of month (business daily and weekly series)
constexpr size_t kObservationsAt = 56;  // i32
constexpr size_t kCommentCountAt = 68;  // i16
constexpr size_t kCommentAt = 86;       // 80 bytes, blank-padded; a second line follows
constexpr size_t kCommentSize = 80;

// Date schemes and their periods per year (or per week).
constexpr int32_t kSchemeUndated = 0;   // observations numbered, no dates
constexpr int32_t kSchemePerYear = 2;   // periods 12 monthly, 4 quarterly, 1 annual
constexpr int32_t kSchemePerWeek = 3;   // periods 5: business days
constexpr int32_t kSchemeDaily = 4;     // periods 7: weekly steps of 7 days

// The writer's code for a missing value inside a series (about 9.22309056187807e18).
constexpr uint64_t kNaBits = 0x43DFFFC000000002ull;

}  // namespace kr::rats
