// Dates and times recognised in text.
//
// Two pattern languages. A %-pattern (any pattern containing '%') reads the formatter's
// directive letters with field widths ("%4Y", "%:/m" up to the next '/', "%$d" to the end) and
// optional groups in brackets ("%Y[-%m[-%d]]"); blanks of the text are always optional, and only
// blanks may follow the matched part. A picture (a pattern without '%') is a short string of
// field letters such as "MDY", "M#Y" or "19YMD" for texts whose separators vary: D day, M month
// (number or name), Y year (a count above 10 is a century: "19Y" reads 99 as 1999, other counts
// are widths), h m s the time, '#' a field that is read and ignored, H S y letters that store
// nothing.
#pragma once

#include <cstdint>

#include "platform/dates.h"

namespace kr {

struct DateNames;

// The pattern used when none is given: month/day/year and a time, each optional.
inline constexpr char kDefaultDatePattern[] = "[%m[/][.]%d[/][,]%y] [%H:%M[:%S[.%N]][%p][[(]%3c[)]]]";

// The working record of one parse. A field not read keeps its starting value.
struct DateParseState {
    int32_t month = 1;  // 1-12
    int32_t day = 1;
    int32_t year = 1960;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    int32_t time_found = 0;
    int32_t time_errors = 0;
    int32_t date_found = 0;
    int32_t date_errors = 0;
};

// Error codes of the picture parser.
enum PictureError : int {
    kPictureOk = 0,
    kPictureMonthNameMisplaced = 1,  // a month name where no date field stands
    kPictureAmPmMisplaced = 2,       // an AM/PM text on a day or month field
    kPictureBadCharacter = 4,        // a character that is no picture letter
    kPictureBadCount = 5,            // a count with no letter after it
    kPictureCountTooLong = 6,        // a count of more than two digits
    kPictureNullArgument = 7,
    kPictureBlankText = 8,
    kPictureUnknownToken = 9,
    kPictureTooLong = 10,  // 31 or more characters besides blanks
};

// Reads text with pattern (null: kDefaultDatePattern) and names (null: the built-in English
// names) into parts: 0 when a date or a time was recognised, else -1. On success year, month
// (0-based), day, hour, minute, second and millisecond are filled, and flags says which of date
// (kDatePresent) and time (kTimePresent) were found without errors.
int date_parse(const DateNames *names, const char *pattern, const char *text, DateParts *parts);

// date_parse for a reader that guesses a column's type: only texts of a date's shape are dates.
// date_parse is lenient with a pattern the caller names: a picture reads "a1" or "-5.05e-4" as
// dates. Here every run of letters must be a whole month or day name, an AM/PM text or the 'T'
// of an ISO datetime (date_words_fit), and, for a picture, each of its fields one run of digits in
// range (a month 1-12, a day 1-31, a year of 2 or 4 digits, hours to 23, minutes and seconds to
// 59) or the month's name where the month stands, parted by the same '/', '-', '.' or blanks
// between date fields and ':' between time fields, only the seconds left out, an AM/PM text at
// the end. What it takes it reads as date_parse reads it with the same pattern.
int date_guess(const DateNames *names, const char *pattern, const char *text, DateParts *parts);
// The part of the shape every pattern shares: true when every run of letters of text is a whole
// month or day name or abbreviation, an AM/PM text or the 'T' between a date and its time, and
// the text begins with a digit or a letter.
bool date_words_fit(const DateNames *names, const char *text);

// The two parsers, for callers that need the counters: the %-parser answers whether the whole
// text matched; the picture parser answers an error code.
bool date_parse_percent(const DateNames &names, const char *pattern, const char *text, DateParseState *state);
int date_parse_picture(const DateNames &names, const char *picture, const char *text, DateParseState *state);

}  // namespace kr
