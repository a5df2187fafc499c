// What the SPSS readers and writers share: dates between SPSS seconds and the library's day
// count, the trimmed copy of fixed-width text fields and the code-page names of system files.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/spss_stata/sav_layout.h"
#include "platform/dates.h"

namespace kr {

struct Environment;

// SPSS dates and datetimes count seconds from 14 October 1582, times seconds from midnight; the
// library's date value counts days from 30 December 1899 with the time of day as fraction, which
// before that day counts forward from midnight with the sign of the value (platform/dates.h).
// Converts *value in place for the variable type (8 time, else date/datetime) and returns the
// whole days of the SPSS value (seconds / 86400 cut towards zero, before the origin shift).
// Inline: the case readers and writers call them for every date of every case.
inline int64_t spss_to_date_value(double *value, int type) {
    const double seconds = *value;
    const double days = seconds / sav::kSecondsPerDay;
    const double whole = std::trunc(days);
    if (type == 8) {
        *value = days;
    } else {
        // The calendar day and the seconds into it; a day value before 1899-12-30 carries its
        // time with the sign of the whole value (1899-12-29 12:00 is -1.5).
        *value = date_value_from_seconds(seconds, -sav::kDaysFrom1582To1899);
    }
    // A day count beyond 64 bits (a damaged value) reports as "not day 0".
    if (!(std::fabs(whole) < 9.2e18)) return whole != whole ? 0 : 1;
    return static_cast<int64_t>(whole);
}

// The way back, in place. A time keeps only its fraction of a day.
inline void date_value_to_spss(double *value, int type) {
    if (type == 8) {
        double whole = 0;
        *value = std::modf(*value, &whole) * sav::kSecondsPerDay;
        return;
    }
    *value = date_value_to_seconds(*value, -sav::kDaysFrom1582To1899);
}

// Copies n bytes and a terminating zero into destination (n + 1 bytes of room), then clears every
// trailing byte of value 32 or less (blanks, tabs, line ends, zeros). Returns the length kept.
// Inline: the case readers call it for every string of every case.
inline size_t copy_trimmed(char *destination, const void *source, size_t n) {
    const auto *from = static_cast<const unsigned char *>(source);
    size_t kept = n;
    // Eight bytes at a time while all of them are 32 or less: adding 95 sets a byte's top bit
    // exactly when it is 33 or more (a byte of 128 or more has it already, and its carry into the
    // next byte cannot clear the answer).
    while (kept >= 8) {
        uint64_t word;
        std::memcpy(&word, from + kept - 8, 8);
        if (((word + 0x5F5F5F5F5F5F5F5Full) | word) & 0x8080808080808080ull) break;
        kept -= 8;
    }
    while (kept > 0 && from[kept - 1] <= 32) --kept;
    if (kept > 0) std::memcpy(destination, from, kept);
    std::memset(destination + kept, 0, n - kept + 1);
    return kept;
}

struct Variable;

// The print and write format of a number whose input named a display the SPSS formats can show
// (Variable::display_style), within their limits (widths up to 40, 16 decimals, room for the
// decimals, signs and the four-digit year the input showed): true with the format's type code,
// width and decimals. False for a display without an SPSS form and for one that does not suit the
// variable's type; the writer then gives its default.
bool spss_format_of_display(const Variable *v, int *type, int *width, int *decimals);

// Fills a number's display fields (Variable::display_style and the rest) from the SPSS format
// (type code, width, decimals) that system and portable files store, so that writers of any format
// show it as the input did. F and the formats without a display style leave them empty.
void spss_display_of_format(Variable *v, int type, int width, int decimals);

// The encoding name of a Windows code page as system files store it in their machine record;
// "CHAR" (the system's own character set) for a number the table does not know.
const char *SpssCharsetName(Environment *env, int32_t code_page);

}  // namespace kr
