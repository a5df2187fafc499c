// What the SPSS readers and writers share: dates between SPSS seconds and the library's day
// count, the trimmed copy of fixed-width text fields and the code-page names of system files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kr {

struct Environment;

// SPSS dates and datetimes count seconds from 14 October 1582, times seconds from midnight; the
// library's date value counts days from 30 December 1899 with the time of day as fraction, which
// before that day counts forward from midnight with the sign of the value (platform/dates.h).
// Converts *value in place for the variable type (8 time, else date/datetime) and returns the
// whole days of the SPSS value (seconds / 86400 cut towards zero, before the origin shift).
int64_t spss_to_date_value(double *value, int type);
// The way back, in place. A time keeps only its fraction of a day.
void date_value_to_spss(double *value, int type);

// Copies n bytes and a terminating zero into destination (n + 1 bytes of room), then clears every
// trailing byte of value 32 or less (blanks, tabs, line ends, zeros). Returns the length kept.
// Inline: the case readers call it for every string of every case.
inline size_t copy_trimmed(char *destination, const void *source, size_t n) {
    const auto *from = static_cast<const unsigned char *>(source);
    size_t kept = n;
    while (kept > 0 && from[kept - 1] <= 32) --kept;
    if (kept > 0) std::memcpy(destination, from, kept);
    std::memset(destination + kept, 0, n - kept + 1);
    return kept;
}

// The encoding name of a Windows code page as system files store it in their machine record;
// "CHAR" (the system's own character set) for a number the table does not know.
const char *SpssCharsetName(Environment *env, int32_t code_page);

}  // namespace kr
