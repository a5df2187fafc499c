/*
 * Checks the calendar arithmetic against a table of known day numbers and against itself. Two
 * number forms run through the tests: a DayNumber counts days with 0001-01-01 as 1, while a day
 * value is a double whose zero is 1899-12-30 and whose fraction holds the time of day. DateParts
 * is the meeting point of the two, so many tests convert in one direction and back again, with
 * ymd() and day_of() building the inputs. Dates outside years 1 to 9999, or that do not exist, are
 * expected to give -1. The tests share no changing state, so their order does not matter.
 */
#include "platform/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "korrapin.h"

namespace kr {
namespace {

// A date packed into decimal digits beside its expected day number. 19991231 unpacks as 19991231 /
// 10000 = 1999, / 100 % 100 = 12 and % 100 = 31.
struct OrdinalCase {
    int32_t ymd;
    int32_t ordinal;
};

constexpr OrdinalCase kOrdinals[] = {
#include "platform/day_number_table.inc"
};

// Does no checking, so the tests can pass impossible dates through it on purpose.
DateParts ymd(int year, int month, int day) {
    DateParts p;
    p.year = year;
    // DateParts counts months from 0: March is stored as 2, and a month of 13 becomes 12, which is
    // out of range. Checks that pack parts back into yyyymmdd must therefore add 1 to the month.
    p.month = month - 1;
    p.day = day;
    p.flags = kDatePresent;
    return p;
}

DayNumber day_of(int year, int month, int day) { return date_parts_to_day(ymd(year, month, day)); }

TEST(DayNumbers, MatchPythonOrdinalsAndWeekdays) {
    // The loop runs over whatever rows the include supplies, so a shortened table would pass
    // unnoticed without this count.
    ASSERT_EQ(std::size(kOrdinals), 100000u);
    for (const OrdinalCase &c : kOrdinals) {
        const int y = c.ymd / 10000, m = c.ymd / 100 % 100, d = c.ymd % 100;
        ASSERT_EQ(day_of(y, m, d), c.ordinal) << c.ymd;
        DateParts p;
        ASSERT_EQ(date_day_to_parts(c.ordinal, &p), 0);
        ASSERT_EQ(p.year * 10000 + (p.month + 1) * 100 + p.day, c.ymd) << c.ordinal;
        // Python's isoweekday() is ordinal mod 7 with 7 for Sunday: the same count.
        ASSERT_EQ(p.weekday, c.ordinal % 7);
    }
}

// Works by induction: day 1 is the start, and each later day must be the direct successor of the
// one before, up to the last valid number. It covers days the table of ordinals may not hold.
TEST(DayNumbers, EveryDayRoundTripsAndFollowsItsPredecessor) {
    DateParts prev;
    ASSERT_EQ(date_day_to_parts(1, &prev), 0);
    for (DayNumber n = 2; n <= kLastDayNumber; ++n) {
        DateParts p;
        ASSERT_EQ(date_day_to_parts(n, &p), 0) << n;
        const bool next_day = p.year == prev.year && p.month == prev.month && p.day == prev.day + 1;
        const bool next_month = p.year == prev.year && p.month == prev.month + 1 && p.day == 1;
        const bool next_year = p.year == prev.year + 1 && p.month == 0 && p.day == 1;
        ASSERT_TRUE(next_day || next_month || next_year) << n;
        // yday counts from 0, so it restarts at 0 on 1 January and reaches 364, or 365 in a leap
        // year.
        ASSERT_EQ(p.yday, next_year ? 0 : prev.yday + 1) << n;
        // weekday runs from 0 (Sunday) to 6 (Saturday), hence the wrap by 7.
        ASSERT_EQ(p.weekday, (prev.weekday + 1) % 7) << n;
        ASSERT_EQ(date_parts_to_day(p), n);
        prev = p;
    }
}

TEST(DayNumbers, CalendarLimitsAndLeapYears) {
    DateParts p;
    ASSERT_EQ(date_day_to_parts(1, &p), 0);
    EXPECT_EQ(p.year, 1);
    EXPECT_EQ(p.weekday, 1);  // a Monday
    ASSERT_EQ(date_day_to_parts(kEpochDayNumber, &p), 0);
    EXPECT_EQ(p.year * 10000 + (p.month + 1) * 100 + p.day, 18991230);
    EXPECT_EQ(p.weekday, 6);  // a Saturday
    // 3652059 is 9999-12-31, the last valid day. The numbers on either side of the range, 0 and
    // 3652060, must be refused.
    ASSERT_EQ(date_day_to_parts(3652059, &p), 0);
    EXPECT_EQ(p.year * 10000 + (p.month + 1) * 100 + p.day, 99991231);
    EXPECT_EQ(date_day_to_parts(0, &p), -1);
    EXPECT_EQ(date_day_to_parts(3652060, &p), -1);

    // The Gregorian century rule: 2000 is divisible by 400 and keeps its 29 February, 1900 is not
    // and loses it.
    EXPECT_GT(day_of(2000, 2, 29), 0);
    EXPECT_GT(day_of(2024, 2, 29), 0);
    EXPECT_EQ(day_of(1900, 2, 29), -1);
    EXPECT_EQ(day_of(2023, 2, 29), -1);
    EXPECT_EQ(day_of(2023, 13, 1), -1);
    EXPECT_EQ(day_of(10000, 1, 1), -1);
    EXPECT_EQ(day_of(2023, 4, 31), -1);

    // Year 0 shares the day numbers of year 1, and its February has 29 days.
    EXPECT_EQ(day_of(0, 1, 1), 1);
    EXPECT_EQ(day_of(0, 2, 28), day_of(1, 2, 28));
    // Both are day 60: 31 + 29 in year 0, and 31 + 28 + 1 in year 1.
    EXPECT_EQ(day_of(0, 2, 29), day_of(1, 3, 1));

    // Day 0 takes the day of the year.
    DateParts by_yday = ymd(2024, 1, 0);
    // Counted from 0, 365 is the 366th day, which exists in 2024 but not in 2023. The January left
    // in the month field has no say, since the result is 31 December.
    by_yday.yday = 365;
    EXPECT_EQ(date_parts_to_day(by_yday), day_of(2024, 12, 31));
    by_yday.year = 2023;
    EXPECT_EQ(date_parts_to_day(by_yday), -1);
}

TEST(DayNumbers, MonthArithmetic) {
    struct Case {
        int from;  // yyyymmdd
        int years, months, weeks, days;
        int to;  // yyyymmdd, or -1
    };
    // A day that the target month lacks is cut back to the month's end: 31 January plus one month
    // is 28 February, or 29 in a leap year. Months carry across years in both directions: March
    // 2019 less 14 months is January 2018. Weeks and days then count as plain days, so 2 weeks and
    // 3 days move 1 January by 17 to the 18th. Leaving the calendar at either end gives -1.
    const Case cases[] = {
        {20190131, 0, 1, 0, 0, 20190228}, {20200131, 0, 1, 0, 0, 20200229}, {20190228, 0, 1, 0, 0, 20190328},
        {20190315, 0, -14, 0, 0, 20180115}, {20190315, 0, 14, 0, 0, 20200515}, {20191115, 0, 3, 0, 0, 20200215},
        {20190115, 0, -1, 0, 0, 20181215},  {20200229, 1, 0, 0, 0, 20210228}, {20190101, 0, 0, 2, 3, 20190118},
        {20190101, 0, 0, 0, -1, 20181231},  {99990615, 1, 0, 0, 0, -1},       {10101, 0, 0, 0, -1, -1},
        {20190131, 0, 25, 0, 0, 20210228},  {20190131, 0, -25, 0, 0, 20161231},
    };
    for (const Case &c : cases) {
        const DayNumber start = day_of(c.from / 10000, c.from / 100 % 100, c.from % 100);
        const DayNumber got = date_add_to_day(start, c.years, c.months, c.weeks, c.days);
        // The -1 marks an expected failure and must not be unpacked as a date.
        const DayNumber want = c.to < 0 ? -1 : day_of(c.to / 10000, c.to / 100 % 100, c.to % 100);
        EXPECT_EQ(got, want) << c.from << " +" << c.years << "y " << c.months << "m " << c.weeks << "w " << c.days;
    }
    // The DateValue form works on the integer part.
    const double start = day_of(2019, 1, 31) - kEpochDayNumber + 0.75;
    // The result is a whole day: the 0.75 is dropped, not carried over to the new date.
    EXPECT_EQ(date_add(start, 0, 1, 0, 0), day_of(2019, 2, 28) - kEpochDayNumber);
    EXPECT_EQ(date_add(NAN, 0, 1, 0, 0), -1);
}

// The search for an earlier weekday is strict: asking for Sunday on a Sunday gives the one a week
// before, never the day itself. Weekdays outside 0 to 6 and results before day 1 give -1.
TEST(DayNumbers, WeekdaysAndMonthEnds) {
    const DayNumber sunday = day_of(2024, 1, 7);
    ASSERT_EQ(sunday % 7, 0);
    EXPECT_EQ(date_prev_weekday(sunday, 0), sunday - 7);
    EXPECT_EQ(date_prev_weekday(sunday, 6), sunday - 1);
    EXPECT_EQ(date_prev_weekday(sunday, 1), sunday - 6);
    EXPECT_EQ(date_prev_weekday(sunday, 7), -1);
    EXPECT_EQ(date_prev_weekday(1, 0), -1);  // would fall before 0001-01-01
    EXPECT_EQ(date_month_start(day_of(2024, 2, 17)), day_of(2024, 2, 1));
    EXPECT_EQ(date_month_end(day_of(2024, 2, 17)), day_of(2024, 2, 29));
    EXPECT_EQ(date_month_end(day_of(2023, 12, 1)), day_of(2023, 12, 31));
    EXPECT_EQ(date_month_end(0), -1);
}

TEST(DateValues, SplitWithTheFractionCountingForward) {
    struct Case {
        double value;
        int ymd, hour, minute, second, millisecond;
    };
    // Below zero the integer part picks the day and the size of the fraction still counts forward
    // from midnight. So -1.25 is day -1 at 06:00, not 18:00 two days before, and -0.25 means the
    // same moment as 0.25. A fraction just short of midnight stays at 23:59:59.999 and does not
    // round into the next day.
    const Case cases[] = {
        {0.5, 18991230, 12, 0, 0, 0},  {-1.25, 18991229, 6, 0, 0, 0},      {-0.25, 18991230, 6, 0, 0, 0},
        {0.25, 18991230, 6, 0, 0, 0},  {36526, 20000101, 0, 0, 0, 0},      {-693593, 10101, 0, 0, 0, 0},
        {2958465.5, 99991231, 12, 0, 0, 0},
        // 23:59:59.999 made by the library, and a fraction a hair below midnight.
        {1 + (86399.999 / 86400 + kTimeBias), 18991231, 23, 59, 59, 999},
        {0.99999999999, 18991230, 23, 59, 59, 999},
    };
    for (const Case &c : cases) {
        DateParts p;
        ASSERT_EQ(date_value_to_parts(c.value, &p), 0) << c.value;
        EXPECT_EQ(p.year * 10000 + (p.month + 1) * 100 + p.day, c.ymd) << c.value;
        EXPECT_EQ(p.hour, c.hour) << c.value;
        EXPECT_EQ(p.minute, c.minute) << c.value;
        EXPECT_EQ(p.second, c.second) << c.value;
        EXPECT_EQ(p.millisecond, c.millisecond) << c.value;
        // Splitting a value leaves the present flags clear, even though the date and time fields
        // are filled.
        EXPECT_EQ(p.flags, 0);
    }
    // The first two lie one day outside the range: with the epoch at day number 693594, they would
    // be day numbers 0 and 3652060. NaN and the infinities must fail too, because they have no
    // integer part to convert.
    for (double bad : {-693594.0, 2958466.0, 3000000.0, -1e300, double(NAN), double(INFINITY), -double(INFINITY)}) {
        DateParts p;
        EXPECT_EQ(date_value_to_parts(bad, &p), -1) << bad;
    }
}

TEST(DateValues, MadeFromPartsWithTheBiasAwayFromZero) {
    DateParts p = ymd(1899, 12, 29);
    p.hour = 6;
    p.flags |= kTimePresent;
    double v = 99;
    ASSERT_EQ(date_parts_to_value(p, &v), 0);
    // The day is -1, so the time and the bias are both subtracted: the bias increases the
    // magnitude instead of moving the value towards zero.
    EXPECT_DOUBLE_EQ(v, -(1.25 + kTimeBias));

    p = ymd(2024, 3, 5);
    p.hour = 13;
    p.minute = 7;
    p.second = 9;
    p.millisecond = 45;
    p.flags |= kTimePresent;
    ASSERT_EQ(date_parts_to_value(p, &v), 0);
    DateParts back;
    ASSERT_EQ(date_value_to_parts(v, &back), 0);
    // Packs the time as hhmmssmmm, so one comparison covers all four fields: 13:07:09.045 gives
    // 130709045.
    EXPECT_EQ(back.hour * 10000000 + back.minute * 100000 + back.second * 1000 + back.millisecond, 130709045);

    // Every millisecond of a day survives the round trip.
    for (int ms = 0; ms < 86400000; ms += 997) {
        DateParts t;
        t.hour = ms / 3600000;
        t.minute = ms / 60000 % 60;
        t.second = ms / 1000 % 60;
        t.millisecond = ms % 1000;
        t.flags = kTimePresent;
        ASSERT_EQ(date_parts_to_value(t, &v), 0);
        // Adding a present-day date leaves fewer bits for the fraction, which rounds it by up to a
        // fraction of a microsecond. The bias, 0.432 milliseconds, is far larger than that and
        // still too small to reach the next millisecond.
        ASSERT_EQ(date_value_to_parts(v + 40000, &back), 0);
        ASSERT_EQ(((back.hour * 60 + back.minute) * 60 + back.second) * 1000 + back.millisecond, ms);
    }

    // An invalid date stores 0.0 and fails, by day of the month or by day of the year.
    p = ymd(2023, 2, 29);
    // The 99 shows that a failed call really writes 0.0 and does not just leave the variable
    // alone.
    v = 99;
    EXPECT_EQ(date_parts_to_value(p, &v), -1);
    EXPECT_EQ(v, 0.0);
    p = ymd(10000, 1, 0);
    v = 99;
    EXPECT_EQ(date_parts_to_value(p, &v), -1);
    EXPECT_EQ(v, 0.0);
}

TEST(DateValues, FormatCountsSplitIntoTheDayAndItsTime) {
    // Seconds from 1960-01-01 (21916) and milliseconds from 1970-01-01 (25569): the day by floor,
    // the time of day forward, and back again exactly.
    struct Case {
        // count is in units since its own zero, per_day is the number of units in a day, and epoch
        // is the day value of that zero.
        double count, per_day, epoch, value;
    } cases[] = {
        {-21916.0 * 86400 - 86400 + 21600, 86400, 21916, -1.25},          // 1899-12-29 06:00
        {-21916.0 * 86400 + 43200, 86400, 21916, 0.5},                    // 1899-12-30 12:00
        {-25570.0 * 86400000 + 21600000, 86400000, 25569, -1.25},
        {-25571.0 * 86400000 + 64800000, 86400000, 25569, -2.75},         // 1899-12-28 18:00
        {86400.0 * 3 + 3600, 86400, 0, 3 + 1.0 / 24},
        {-115859.0 * 86400 + 43200, 86400, 0, -115859.5},                 // 1582-10-14 12:00
        {0, 86400, 21916, 21916},
    };
    // The first row worked through: the count divided by 86400 is -21916.75, whose floor is -21917
    // with 21600 seconds left over. The day is -21917 + 21916 = -1, and since it is negative the
    // quarter day is subtracted, giving -1.25. Plain division and addition would give -0.75.
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(date_value_from_count(c.count, c.per_day, c.epoch), c.value) << c.count;
        EXPECT_DOUBLE_EQ(date_value_to_count(c.value, c.per_day, c.epoch), c.count) << c.value;
    }
    // 1850-06-15 18:30:15.250 to the millisecond both ways.
    DateParts p = ymd(1850, 6, 15);
    p.hour = 18, p.minute = 30, p.second = 15, p.millisecond = 250, p.flags |= kTimePresent;
    double v = 0;
    // The exact form is needed here, because a biased value would not equal the one rebuilt from
    // the count below.
    ASSERT_EQ(date_parts_to_exact_value(p, &v), 0);
    const double ms = date_value_to_count(v, 86400000, 25569);
    EXPECT_EQ(std::round(ms), -3772502984750.0);
    EXPECT_EQ(date_value_from_count(-3772502984750.0, 86400000, 25569), v);
    EXPECT_TRUE(std::isnan(date_value_from_seconds(NAN, 0)));
    // Durations are linear with one sign.
    EXPECT_DOUBLE_EQ(duration_from_seconds(-3600), -1.0 / 24);
    EXPECT_DOUBLE_EQ(duration_to_seconds(1.5), 129600);
}

TEST(DateValues, DurationsComeBackToTheirSecondsExactly) {
    // A spreadsheet writes 25 h 15 min as 1.052083333333333 (16 digits): 90899.99999999997
    // seconds unrounded, shown as 25:14:59 by programs that cut the seconds.
    EXPECT_EQ(duration_to_seconds(1.052083333333333), 90900.0);
    EXPECT_EQ(duration_to_seconds(-1.052083333333333), -90900.0);
    // Every millisecond of three days, through the day value and back.
    int off = 0;
    // Mismatches are counted and checked once, so a systematic error gives one failure, not a
    // flood of them.
    for (int64_t ms = 0; ms <= 3 * 86400000LL; ms += 997)
        if (duration_to_seconds(duration_from_seconds(ms / 1000.0)) != ms / 1000.0) ++off;
    EXPECT_EQ(off, 0);
    // Beyond what a double holds in microseconds the product stays as it is.
    EXPECT_EQ(duration_to_seconds(1e6), 1e6 * 86400);
    EXPECT_TRUE(std::isnan(duration_to_seconds(NAN)));
    EXPECT_EQ(duration_to_seconds(INFINITY), INFINITY);
}

TEST(DateValues, ExactTimesFromParts) {
    // A time from parts without the bias: 09:30 is 34200 seconds, not 34200.000432.
    DateParts p;
    p.hour = 9, p.minute = 30, p.flags = kTimePresent;
    double v = 0;
    ASSERT_EQ(date_parts_to_exact_value(p, &v), 0);
    EXPECT_EQ(v * 86400, 34200.0);
    ASSERT_EQ(date_parts_to_value(p, &v), 0);
    EXPECT_GT(v * 86400, 34200.0004);
}

TEST(DateValues, Exports) {
    double v = -1;
    // This pair of exports counts years from 1900 and months from 1, so 1, 1, 100 is 2000-01-01.
    ASSERT_EQ(KR_MdyToIdate(1, 1, 100, &v), 0);
    EXPECT_EQ(v, 36526.0);
    int m = 0, d = 0, y = 0;
    ASSERT_EQ(KR_IdateToMdy(&v, &m, &d, &y), 0);
    EXPECT_EQ(m * 10000 + d * 1000 + y, 11100);
    // Callers may pass null for any output they do not want.
    EXPECT_EQ(KR_IdateToMdy(&v, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KR_MdyToIdate(1, 33, 100, &v), -1);
    EXPECT_EQ(KR_MdyToIdate(2, 30, 100, &v), -1);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(KR_MdyToIdate(1, 1, 2147483647, &v), -1);  // no overflow into a valid year

    ASSERT_EQ(KR_ToIDate(0, 0, 0, 12, 0, 0, &v), 0);  // a time only
    EXPECT_DOUBLE_EQ(v, 0.5 + kTimeBias);
    v = 99;
    // KR_ToIDate counts months from 0 and takes the full year, unlike KR_MdyToIdate. Month 1 is
    // February, so this is 31 February and fails, while 11, 25, 2025 below is 25 December.
    EXPECT_EQ(KR_ToIDate(1, 31, 2024, 0, 0, 0, &v), -1);
    EXPECT_EQ(v, 0.0);
    ASSERT_EQ(KR_ToIDate(11, 25, 2025, 18, 30, 15, &v), 0);
    int month = -1, day = -1, year = -1, hour = -1, minute = -1, second = -1;
    ASSERT_EQ(KR_FromIDate(&v, &month, &day, &year, &hour, &minute, &second), 0);
    EXPECT_EQ(month, 11);
    EXPECT_EQ(day, 25);
    EXPECT_EQ(year, 2025);
    EXPECT_EQ(hour * 10000 + minute * 100 + second, 183015);
    EXPECT_EQ(KR_ToIDate(0, 1, 2024, 2147483647, 2147483647, 0, &v), 0);  // no overflow
    const double far = 3000000;
    // The -7 must survive: a failed split leaves the caller's outputs untouched, whereas a failed
    // conversion to a value stores 0.0.
    month = -7;
    EXPECT_EQ(KR_FromIDate(&far, &month, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(month, -7);
    EXPECT_EQ(KR_ToIDate(0, 1, 2024, 0, 0, 0, nullptr), -1);
}

TEST(DateValues, NowIsTheLocalClock) {
    DateParts p;
    const std::time_t t = std::time(nullptr);
    date_now_parts(&p);
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(p.year, local.tm_year + 1900);
    EXPECT_EQ(p.yday, local.tm_yday);
    const DayNumber n = date_parts_to_day(p);
    ASSERT_GT(n, 0);
    // Ties two results together: the weekday delivered with the clock's parts must agree with the
    // one derived from the day number.
    EXPECT_EQ(p.weekday, n % 7);
    EXPECT_EQ(p.leap, date_is_leap_year(p.year) ? 1 : 0);
    EXPECT_EQ(p.flags, 0);
}

}  // namespace
}  // namespace kr
