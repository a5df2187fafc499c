// Calendar arithmetic and the library's one representation of dates and times.
//
// A DayNumber counts the days of the proleptic Gregorian calendar from 0001-01-01 = 1 to
// 9999-12-31 = 3652059 (the same count as Python's date.toordinal()); its weekday is the number
// mod 7 with 0 = Sunday. A DateValue is a double that counts days from 1899-12-30 (the epoch of
// spreadsheet serial numbers) with the time of day as the fraction; before the epoch the integer
// part is negative and the fraction still counts forward from that day's midnight, written with
// the sign of the whole value (-1.25 is 1899-12-29 06:00). DateParts is the broken-down form.
#pragma once

#include <cmath>
#include <cstdint>

namespace kr {

using DayNumber = int32_t;
using DateValue = double;

inline constexpr DayNumber kFirstDayNumber = 1;          // 0001-01-01
inline constexpr DayNumber kLastDayNumber = 3652059;     // 9999-12-31
inline constexpr DayNumber kEpochDayNumber = 693594;     // 1899-12-30, DateValue 0.0
inline constexpr double kFirstDateValue = -693593.0;     // 0001-01-01
inline constexpr double kLastDateValue = 2958465.0;      // 9999-12-31
// Where the formatter takes a DateValue, this one stands for the current local time.
inline constexpr double kDateValueNow = -1000000.0;
// A value made with a time lies this far (about 0.43 ms) beyond the exact instant, away from
// zero, so that splitting it again never falls one millisecond short.
inline constexpr double kTimeBias = 5e-9;

// Bits of DateParts::flags.
inline constexpr int32_t kDatePresent = 1;
inline constexpr int32_t kTimePresent = 2;
// A duration of a day or more, or a negative one: hour holds the whole hours and the formatter
// writes them unpadded.
inline constexpr int32_t kDurationHours = 4;

struct DateParts {
    int32_t leap = 0;         // 1 in a leap year
    int32_t year = 0;         // 0 to 9999
    int32_t month = 0;        // 0 = January
    int32_t day = 0;          // 1 to 31; 0 means "use yday"
    int32_t yday = 0;         // 0-based day of the year
    int32_t weekday = 0;      // 0 = Sunday
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    int32_t pm = 0;           // set by the 12-hour directives of the formatter, read by %p
    int32_t flags = 0;        // kDatePresent, kTimePresent
    int32_t spare = 0;
};

bool date_is_leap_year(int32_t year);
// Days of the years before year (year 0 counts as having none before it).
int32_t date_days_before_year(int32_t year);
// Days of the months before month (1 = January) of year.
int32_t date_days_before_month(int32_t year, int32_t month);
// Length of month (0 = January) of year; 0 for a month outside 0 to 11.
int32_t date_month_length(int32_t year, int32_t month);

// The day of year/month/day (or of yday when day is 0); -1 when the fields name no day.
// Year 0 is accepted and shares the day numbers of year 1.
DayNumber date_parts_to_day(const DateParts &parts);
// Fills leap, year, month, day, yday and weekday; the other fields stay. 0, or -1 outside
// 1 to 3652059.
int date_day_to_parts(DayNumber day, DateParts *parts);
// The latest day before day on weekday (one to seven days earlier); -1 when there is none.
DayNumber date_prev_weekday(DayNumber day, int32_t weekday);
DayNumber date_month_start(DayNumber day);
DayNumber date_month_end(DayNumber day);
// Calendar arithmetic: months move the month (carrying into years), a day beyond the end of the
// target month becomes its last day (2019-01-31 plus one month is 2019-02-28), then weeks and
// days are added. -1 when the result has no calendar date.
DayNumber date_add_to_day(DayNumber day, int32_t years, int32_t months, int32_t weeks, int32_t days);

// The DateValue of parts (the date when kDatePresent is set, the time when kTimePresent is set).
// 0, or -1 when the date is invalid; an invalid date stores 0.0 in value.
int date_parts_to_value(const DateParts &parts, double *value);
// The same without kTimeBias: the time is the hours, minutes, seconds and milliseconds exactly,
// so that a time read from text and written as seconds again is the text's own count (09:30 is
// 34200 seconds, not 34200.000432).
int date_parts_to_exact_value(const DateParts &parts, double *value);
// Splits value into parts (flags and pm stay 0). 0, or -1 when the value has no calendar date
// (NaN and infinities included); parts are cleared either way.
int date_value_to_parts(double value, DateParts *parts);
// The current local date and time.
void date_now_parts(DateParts *parts);
// A date from month 1-12, day and year counted from 1900. 0, or -1 (an invalid date stores 0.0).
int date_from_mdy(int32_t month, int32_t day, int32_t year_since_1900, double *value);
// Month 1-12, day and year counted from 1900 of value; each out-pointer may be null. 0 or -1.
int date_to_mdy(double value, int32_t *month, int32_t *day, int32_t *year_since_1900);
// date_add_to_day on the integer part of a DateValue; the new integer DateValue, or -1.
// -1 is also 1899-12-29: a caller that may reach days before 1899-12-30 uses date_add_to_day.
double date_add(double value, int32_t years, int32_t months, int32_t weeks, int32_t days);

// ---- Format units and the DateValue --------------------------------------------------------------
// Formats count an instant as a number of seconds (or milliseconds, days...) from their own epoch,
// linearly on both sides of it. The DateValue is not linear before 1899-12-30 (-1.25 is
// 1899-12-29 06:00: the day counts back, the time of day forward), so every conversion between a
// format's unit and the DateValue goes through the functions below, never through a "* 86400".
// A duration (a time variable: elapsed time, possibly negative or longer than a day) is linear in
// days with one sign: -1 h is -1/24, 36 h is 1.5.
// Inline: the readers and writers call them for every value.

inline constexpr double kDateSecondsPerDay = 86400.0;

// The DateValue of a calendar day (a whole DateValue) and the time since its midnight in units
// of which per_day make a day (86400 seconds, 86400000 milliseconds); a time outside 0 to
// per_day moves the day.
inline double date_value_from_day_time(double day, double into, double per_day) {
    if (!(into >= 0 && into < per_day)) {
        const double whole = std::floor(into / per_day);
        day += whole;
        into -= whole * per_day;
        if (into < 0) into = 0;  // rounding of a huge count
        if (into >= per_day) day += 1, into = 0;
    }
    const double time = into / per_day;
    return day >= 0 ? day + time : day - time;
}

// The calendar day (a whole DateValue) of value and the time since its midnight in units of
// which per_day make a day; a value that is not finite gives itself as day and no time.
inline void date_value_to_day_time(double value, double per_day, double *day, double *into) {
    const double whole = std::trunc(value);
    *day = whole;
    const double t = std::fabs(value - whole) * per_day;
    *into = t == t ? t : 0;
}

// An instant counted linearly in units (per_day of them to a day) from the midnight that starts
// day epoch (a whole DateValue: 0 for 1899-12-30, 21916 for 1960-01-01, 25569 for 1970-01-01).
inline double date_value_from_count(double count, double per_day, double epoch) {
    if (!std::isfinite(count)) return count;
    return date_value_from_day_time(epoch, count, per_day);
}

// The way back: the units since epoch's midnight of value (not rounded).
inline double date_value_to_count(double value, double per_day, double epoch) {
    double day = 0, into = 0;
    date_value_to_day_time(value, per_day, &day, &into);
    return (day - epoch) * per_day + into;
}

inline double date_value_from_seconds(double seconds, double epoch) {
    return date_value_from_count(seconds, kDateSecondsPerDay, epoch);
}
inline double date_value_to_seconds(double value, double epoch) {
    return date_value_to_count(value, kDateSecondsPerDay, epoch);
}

// Durations: signed elapsed seconds and the DateValue of a time variable.
inline double duration_from_seconds(double seconds) { return seconds / kDateSecondsPerDay; }
// A day fraction seldom times 86400 to the seconds it stands for (25 h 15 min is 1.0520833... days
// and 90899.99999999997 seconds), and programs that show a time cut it, so a time comes back one
// second short: the seconds are rounded to the microsecond, which the day value cannot tell apart,
// while the product holds microseconds exactly (below 2^53 of them).
inline double duration_to_seconds(double value) {
    const double seconds = value * kDateSecondsPerDay;
    constexpr double kMicrosecondLimit = 9.0e9;  // 2^53 microseconds, rounded down
    if (!(std::fabs(seconds) < kMicrosecondLimit)) return seconds;
    return std::round(seconds * 1e6) / 1e6;
}

}  // namespace kr
