/*
 * Converts between calendar fields, serial day numbers and floating-point date values, and does
 * calendar arithmetic on them. Day numbers count 1 January of year 1 as day 1; a date value is the
 * day number less kEpochDayNumber, with the time of day as its fraction. The conversions meet in
 * date_parts_to_day and date_day_to_parts, which the month, weekday and add functions also build
 * on. Failure is reported as -1, and the only shared data are constant tables. The KR_ functions
 * at the end are C entry points that check the value pointer and then delegate.
 */
#include "platform/dates.h"

#include <cmath>
#include <ctime>

#include "korrapin.h"

namespace kr {

namespace {

// Both tables describe a common year; the functions that read them add the leap day.
constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int64_t kMillisecondsPerDay = 86400000;

// Takes 64 bits so that a sum can be tested before it is narrowed to DayNumber.
bool day_in_range(int64_t day) { return day >= kFirstDayNumber && day <= kLastDayNumber; }

// Clamps a 64-bit intermediate into int32_t, keeping out-of-range values out of range.
int32_t clamp_to_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

bool date_is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Counts the days of the p full years before this one, with the Gregorian leap rule. For 2000, p
// is 1999 and the sum is 729635 + 499 - 19 + 4 = 730119, so 1 January 2000 is day 730120. Year 0
// yields 0, as year 1 does, instead of going negative.
int32_t date_days_before_year(int32_t year) {
    const int32_t p = year == 0 ? 0 : year - 1;
    return 365 * p + p / 4 - p / 100 + p / 400;
}

// The month is 1-based here but 0-based in date_month_length and DateParts, hence the + 1 in
// date_parts_to_day.
int32_t date_days_before_month(int32_t year, int32_t month) {
    if (month < 1 || month > 12) return 0;
    return kDaysBeforeMonth[month - 1] + (month > 2 && date_is_leap_year(year) ? 1 : 0);
}

int32_t date_month_length(int32_t year, int32_t month) {
    if (month < 0 || month > 11) return 0;
    return kMonthLength[month] + (month == 1 && date_is_leap_year(year) ? 1 : 0);
}

// A day of 1 or more is read with the month; day 0 selects yday instead, though the month must
// still be in range. A negative day fails.
DayNumber date_parts_to_day(const DateParts &parts) {
    if (parts.year < 0 || parts.year > 9999 || parts.month < 0 || parts.month > 11) return -1;
    const int32_t before = date_days_before_year(parts.year);
    if (parts.day >= 1) {
        if (parts.day > date_month_length(parts.year, parts.month)) return -1;
        return before + date_days_before_month(parts.year, parts.month + 1) + parts.day;
    }
    if (parts.day == 0) {
        // yday is 0-based, so 365 is 31 December of a leap year.
        const int32_t last = date_is_leap_year(parts.year) ? 365 : 364;
        if (parts.yday < 0 || parts.yday > last) return -1;
        return before + parts.yday + 1;
    }
    return -1;
}

// Estimates the year, corrects it, then peels off whole months. Day 730120 estimates 1999; 730119
// days precede 2000, which is less than 730120, so the year moves up to 2000 with 1 day remaining.
// Time fields and flags are left alone, and a failed call writes nothing.
int date_day_to_parts(DayNumber n, DateParts *parts) {
    if (!day_in_range(n)) return -1;
    // 146097 days make 400 years; the estimate is never more than one year short.
    int32_t year = static_cast<int32_t>(static_cast<int64_t>(n) * 400 / 146097);
    while (date_days_before_year(year + 1) < n) ++year;
    while (year > 1 && date_days_before_year(year) >= n) --year;
    const int32_t leap = date_is_leap_year(year) ? 1 : 0;
    int32_t remaining = n - date_days_before_year(year);  // 1-based day of the year
    parts->leap = leap;
    parts->year = year;
    parts->yday = remaining - 1;
    int32_t month = 0;
    while (month < 11 && remaining > date_month_length(year, month)) {
        remaining -= date_month_length(year, month);
        ++month;
    }
    parts->month = month;
    parts->day = remaining;
    // 0 is Sunday: 730120 % 7 is 6, and 1 January 2000 was a Saturday.
    parts->weekday = n % 7;
    return 0;
}

// The result lies strictly before day: when day already falls on the wanted weekday, d is 0 and
// becomes -7, a full week back.
DayNumber date_prev_weekday(DayNumber day, int32_t weekday) {
    if (weekday < 0 || weekday > 6 || !day_in_range(day)) return -1;
    int32_t d = weekday - day % 7;
    if (d >= 0) d -= 7;
    const DayNumber result = day + d;
    return result < kFirstDayNumber ? -1 : result;
}

DayNumber date_month_start(DayNumber day) {
    DateParts p;
    if (date_day_to_parts(day, &p) != 0) return -1;
    return day + 1 - p.day;
}

DayNumber date_month_end(DayNumber day) {
    DateParts p;
    if (date_day_to_parts(day, &p) != 0) return -1;
    return day + (date_month_length(p.year, p.month) - p.day);
}

// Years and months move first, then the day is cut to the new month's length, and weeks and days
// are added last. 31 January 2001 plus one month and one day goes through 28 February to 1 March.
DayNumber date_add_to_day(DayNumber day, int32_t years, int32_t months, int32_t weeks, int32_t days) {
    DateParts p;
    if (date_day_to_parts(day, &p) != 0) return -1;
    const int64_t offset = static_cast<int64_t>(weeks) * 7 + days;
    int64_t year = p.year;
    int64_t month = p.month;
    if (months != 0) {
        int64_t m = months;
        if (m > 11 || m < -11) {
            // For -14 months from January 2001 this takes off one year and leaves -2; month -2
            // then wraps to 10 and takes off another, giving November 1999.
            year += m / 12;  // whole years, truncating; the remainder keeps the sign of months
            m %= 12;
        }
        month += m;
        if (month < 0) {
            month += 12;
            --year;
        } else if (month > 11) {
            month -= 12;
            ++year;
        }
    }
    year += years;
    if (year < 0 || year > 9999) return -1;
    p.year = static_cast<int32_t>(year);
    p.month = static_cast<int32_t>(month);
    const int32_t length = date_month_length(p.year, p.month);
    if (p.day > length) p.day = length;
    // p.yday is stale by now, but p.day is at least 1, so date_parts_to_day does not read it.
    const DayNumber moved = date_parts_to_day(p);
    if (moved < 0) return -1;
    const int64_t result = moved + offset;
    return day_in_range(result) ? static_cast<DayNumber>(result) : -1;
}

namespace {

// Without kDatePresent the day part is 0 and the value is a bare time; with neither flag it is 0.
int parts_to_value(const DateParts &parts, double bias, double *value) {
    double day_part = 0.0;
    if (parts.flags & kDatePresent) {
        const DayNumber n = date_parts_to_day(parts);
        if (n < 0) {
            // An invalid date never becomes a value, whether it was given by day of the month
            // or by day of the year.
            *value = 0.0;
            return -1;
        }
        day_part = static_cast<double>(n - kEpochDayNumber);
    }
    if (!(parts.flags & kTimePresent)) {
        *value = day_part;
        return 0;
    }
    // The fields are not range-checked, so hour 25 runs into the next day; 64-bit products keep
    // large hours and minutes from overflowing.
    double seconds = static_cast<double>(static_cast<int64_t>(parts.hour) * 3600 +
                                         static_cast<int64_t>(parts.minute) * 60 + parts.second);
    if (parts.millisecond != 0) seconds += parts.millisecond / 1000.0;
    // Before the epoch the time is subtracted, so the fraction's size is still the time: day -2 at
    // 06:00 is -2.25 before bias. date_value_to_parts undoes this by truncating toward zero and
    // dropping the fraction's sign.
    const double t = seconds / 86400.0;
    *value = day_part >= 0 ? day_part + (t + bias) : day_part - (t + bias);
    return 0;
}

}  // namespace

int date_parts_to_value(const DateParts &parts, double *value) { return parts_to_value(parts, kTimeBias, value); }

int date_parts_to_exact_value(const DateParts &parts, double *value) { return parts_to_value(parts, 0.0, value); }

// Does not set flags, so a caller that feeds the parts back to date_parts_to_value must set them
// first.
int date_value_to_parts(double value, DateParts *parts) {
    *parts = DateParts{};
    // Range-check before any conversion: NaN, infinities and corrupt fields have no date.
    if (!(value > kFirstDateValue - 1.0 && value < kLastDateValue + 1.0)) return -1;
    const double whole = std::trunc(value);
    double fraction = value - whole;
    if (fraction < 0) fraction = -fraction;
    if (date_day_to_parts(static_cast<int32_t>(whole) + kEpochDayNumber, parts) != 0) return -1;
    if (fraction != 0) {
        // The bias goes in before the floor, so that a fraction stored slightly low does not fall
        // back to the previous millisecond.
        fraction += kTimeBias;
        int64_t ms = static_cast<int64_t>(std::floor(fraction * static_cast<double>(kMillisecondsPerDay)));
        // A fraction within the bias of the next midnight stays on its own day.
        if (ms >= kMillisecondsPerDay) ms = kMillisecondsPerDay - 1;
        parts->hour = static_cast<int32_t>(ms / 3600000);
        parts->minute = static_cast<int32_t>(ms / 60000 % 60);
        parts->second = static_cast<int32_t>(ms / 1000 % 60);
        parts->millisecond = static_cast<int32_t>(ms % 1000);
    }
    return 0;
}

void date_now_parts(DateParts *parts) {
    *parts = DateParts{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // On failure the caller keeps the default parts.
    if (localtime_r(&now, &local) == nullptr) return;
    parts->year = local.tm_year + 1900;
    parts->month = local.tm_mon;
    parts->day = local.tm_mday;
    parts->hour = local.tm_hour;
    parts->minute = local.tm_min;
    // The C library allows a leap second (60); the day has none.
    parts->second = local.tm_sec > 59 ? 59 : local.tm_sec;
    parts->weekday = local.tm_wday;
    parts->yday = local.tm_yday;
    parts->leap = date_is_leap_year(parts->year) ? 1 : 0;
}

// The month is 1-based and the year counts from 1900, so 100 means 2000. Day 0 must be refused
// here because date_parts_to_day would take it as a request to use yday.
int date_from_mdy(int32_t month, int32_t day, int32_t year_since_1900, double *value) {
    if (day < 1 || day > 32) return -1;
    DateParts p;
    // Clamping keeps an extreme month or year out of range, where wrapping could turn it into a
    // valid one.
    p.month = clamp_to_i32(static_cast<int64_t>(month) - 1);
    p.day = day;
    p.year = clamp_to_i32(static_cast<int64_t>(year_since_1900) + 1900);
    p.flags = kDatePresent;
    return date_parts_to_value(p, value);
}

// Inverse of date_from_mdy. Null outputs are skipped, and none is written on failure.
int date_to_mdy(double value, int32_t *month, int32_t *day, int32_t *year_since_1900) {
    DateParts p;
    if (date_value_to_parts(value, &p) != 0) return -1;
    if (month != nullptr) *month = p.month + 1;
    if (day != nullptr) *day = p.day;
    if (year_since_1900 != nullptr) *year_since_1900 = p.year - 1900;
    return 0;
}

// The time of day is dropped: the result is a whole day.
double date_add(double value, int32_t years, int32_t months, int32_t weeks, int32_t days) {
    if (!(value > kFirstDateValue - 1.0 && value < kLastDateValue + 1.0)) return -1;
    const DayNumber start = static_cast<int32_t>(std::trunc(value)) + kEpochDayNumber;
    const DayNumber moved = date_add_to_day(start, years, months, weeks, days);
    if (moved < 0) return -1;
    return static_cast<double>(moved - kEpochDayNumber);
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_MdyToIdate(int month, int day, int year_since_1900, double *value) {
    if (value == nullptr) return -1;
    return date_from_mdy(month, day, year_since_1900, value);
}

extern "C" KR_API int KR_IdateToMdy(const double *value, int *month, int *day, int *year_since_1900) {
    if (value == nullptr) return -1;
    return date_to_mdy(*value, month, day, year_since_1900);
}

// Unlike KR_MdyToIdate, this takes a 0-based month and the full year.
extern "C" KR_API int KR_ToIDate(int month, int day, int year, int hour, int minute, int second,
                                 double *value) {
    if (value == nullptr) return -1;
    DateParts p;
    p.month = month;
    p.day = day;
    p.year = year;
    p.hour = hour;
    p.minute = minute;
    p.second = second;
    // Day 0 means no date, so month and year are ignored and the value is just the time.
    if (day != 0) p.flags |= kDatePresent;
    // Midnight counts as no time, which leaves a whole number without the bias.
    if (hour != 0 || minute != 0 || second != 0) p.flags |= kTimePresent;
    return date_parts_to_value(p, value);
}

// Uses the conventions of KR_ToIDate, a 0-based month and full year; milliseconds are not
// reported.
extern "C" KR_API int KR_FromIDate(const double *value, int *month, int *day, int *year, int *hour,
                                   int *minute, int *second) {
    if (value == nullptr) return -1;
    DateParts p;
    if (date_value_to_parts(*value, &p) != 0) return -1;
    if (month != nullptr) *month = p.month;
    if (day != nullptr) *day = p.day;
    if (year != nullptr) *year = p.year;
    if (hour != nullptr) *hour = p.hour;
    if (minute != nullptr) *minute = p.minute;
    if (second != nullptr) *second = p.second;
    return 0;
}
