// Date values written as text through %-patterns.
//
// A pattern is ordinary text with directives: %Y %y %m %d %j %w %U %W %H %I %h %M %S %N %B %b %A
// %a %3 %p %x %n %%. "%0" before a directive writes its number with at least two digits,
// zero-padded, and "%0<digit>N" gives the number of digits of the fraction of a second. %I and %h
// (the 12-hour clock) set the afternoon mark that a later %p reads. %U counts weeks from Monday
// and %W from Sunday, and the first partial week is -1 or 0 as the formula gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dates.h"

namespace kr {

struct DateNames;
struct Encoder;
struct Environment;

// Kinds of date_format: the pattern used when none is given.
enum DateKind : int {
    kDateKindDate = 0,      // "%x"
    kDateKindTime = 1,      // "%0H:%0M:%0S"
    kDateKindDateTime = 2,  // "%0m/%0d/%Y %0H:%0M:%0S"
    // A time variable's value: elapsed time, written with its sign and whole hours ("-1:00:00",
    // "100:00:00") when it is negative or a day or more; within a day it is written as a time.
    kDateKindDuration = 3,  // "%0H:%0M:%0S"
};

// Writes value in decimal with at least width characters, padded in front with pad ('0' pads
// after the sign, as printf's "%0*d" does). out must hold 21 characters; no NUL is written.
// Returns the number of characters.
size_t date_write_number(char *out, int64_t value, int width, char pad);

// The week of the year that %U (first_day 1) and %W (first_day 0) write.
int date_week_number(int first_day, int weekday, int yday);

// The pattern formatter: writes parts by pattern into buffer, at most size characters, and
// returns their number. A NUL follows when room is left; a text that fills the whole room is not
// terminated. names may be null for patterns without %A %a %B %b %p (they then write nothing).
int date_format_parts(char *buffer, size_t size, const char *pattern, const DateNames *names, DateParts *parts);

// Formats *value (kDateValueNow for the current local time) with pattern, or with the default of
// kind when pattern is null. The number of characters written, or -1 when the value has no
// calendar date (buffer then holds the empty text, when size allows).
int date_format(const double *value, const char *pattern, const DateNames *names, int kind, char *buffer,
                size_t size);

// The fraction of a second that date_format's %S leaves out of *value, as ".25": a point and
// the milliseconds with their trailing zeros dropped, kept to at least min_digits digits (at most
// three). Whole seconds, and values with no date, give nothing. out must hold 5 characters; a NUL
// follows. Returns the number of characters.
int date_format_fraction(const double *value, int kind, int min_digits, char *out);

// date_format for the text writers: while the names come from the system locale
// (use-localized-dates) and encoder converts, the text is formatted in UTF-8 and transcoded with
// encoder into buffer under the environment's error policy; otherwise it is formatted directly.
// buffer holds size bytes and is terminated after a transcoded text. The length, or -1 (no date,
// or an empty text to transcode).
int date_format_output(Environment *env, const double *value, const char *pattern, const DateNames *names, int kind,
                       char *buffer, size_t size, Encoder *encoder);

}  // namespace kr
