/*
 * Checks how date values, counted in days with the time as the fraction, become text. Most tests
 * build a value from calendar parts, run it through a pattern and compare the result; others call
 * the lower layers directly to pin down room limits, missing names and number padding. The last
 * test adds an environment and an encoder, where the source of the names decides whether the text
 * is transcoded. The layers treat a full buffer differently, so the expected lengths are part of
 * what is tested.
 */
#include "platform/date_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/encoder.h"

namespace kr {
namespace {

// Takes the month as 1 to 12 and stores it as 0 to 11. The time flag is set only if some time part
// is nonzero, so midnight gives a pure date. A failed conversion is reported but does not stop the
// caller, which then gets 0.
double value_of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    DateParts p;
    p.year = year;
    p.month = month - 1;
    p.day = day;
    p.hour = hour;
    p.minute = minute;
    p.second = second;
    p.millisecond = ms;
    p.flags = kDatePresent | ((hour | minute | second | ms) != 0 ? kTimePresent : 0);
    double v = 0;
    EXPECT_EQ(date_parts_to_value(p, &v), 0);
    return v;
}

// Turns a negative result into "<fail>" so that failures fit in the same tables as texts. The
// length check also proves that the result is terminated and counted without its terminator.
std::string format(double value, const char *pattern, int kind = kDateKindDate) {
    char buffer[128];
    const int n = date_format(&value, pattern, &date_builtin_names(), kind, buffer, sizeof buffer);
    if (n < 0) return "<fail>";
    EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(n));
    return buffer;
}

TEST(DateFormat, Directives) {
    const double t = value_of(2024, 3, 5, 13, 7, 9, 45);
    struct Case {
        double value;
        const char *pattern;
        const char *text;
    };
    // Some rows worth tracing: 5 March 2024 is day 31 + 29 + 5 = 65, hence "065". "%02N" cuts 045
    // to "04" without rounding. For -1.25 the whole part steps back one day from 1899-12-30 and
    // the fraction still counts forward from midnight, giving 06:00 on the 29th. 3000000 days lies
    // past the year 9999.
    const Case cases[] = {
        {t, "%Y-%0m-%0d %0H:%0M:%0S.%N", "2024-03-05 13:07:09.045"},
        {t, "%d/%m/%y %I:%M %p", "5/3/24 1:7 PM"},
        {t, "%02N|%01N|%0N|%N", "04|0|045|045"},
        {t, "%A %a %B %b %3", "Tuesday Tue March Mar Mar"},
        {t, "%x", "03/05/2024"},
        {t, "%j %w", "065 2"},
        {t, "100%% %q|%", "100% |"},
        {t, "%2N", "N"},  // a width only follows "%0"
        {value_of(2024, 12, 25, 0, 30), "%B %d, %Y %h:%0M %p", "December 25, 2024 12:30 AM"},
        {value_of(2024, 12, 25, 15), "%p %I", "AM 3"},  // %p reads the mark before %I sets it
        {value_of(2024, 12, 25, 12), "%I %p", "12 PM"},
        {value_of(2024, 1, 1), "%j", "001"},
        {value_of(2024, 1, 7), "%w", "0"},
        {value_of(2024, 1, 1), "%U", "00"},  // %U counts from Monday
        {value_of(2024, 1, 8), "%U", "01"},
        {value_of(2024, 1, 6), "%W", "00"},  // %W counts from Sunday
        {value_of(2024, 1, 7), "%W", "01"},
        {value_of(2023, 1, 1), "%U", "-1"},  // the formula's result, unchanged
        {value_of(5, 6, 7), "%Y %y %0y", "0005 05 05"},
        {36526.5, "%n", "36526.500000"},
        {-1.25, "%Y-%0m-%0d %0H:%0M", "1899-12-29 06:00"},
        {3000000, "%Y", "<fail>"},
    };
    for (const Case &c : cases) EXPECT_EQ(format(c.value, c.pattern), c.text) << c.pattern;
}

TEST(DateFormat, DefaultPatternsByKind) {
    // With no pattern the kind picks the default, so the same value gives three texts.
    const double t = value_of(2024, 3, 5, 13, 7, 9);
    EXPECT_EQ(format(t, nullptr, kDateKindDate), "03/05/2024");
    EXPECT_EQ(format(t, nullptr, kDateKindTime), "13:07:09");
    EXPECT_EQ(format(t, nullptr, kDateKindDateTime), "03/05/2024 13:07:09");
    EXPECT_EQ(format(value_of(2024, 3, 5), nullptr, kDateKindTime), "00:00:00");
}

TEST(DateFormat, DurationsKeepTheirSignAndWholeHours) {
    struct Case {
        double value;
        const char *pattern;
        const char *text;
    } cases[] = {
        {-1.0 / 24, nullptr, "-1:00:00"},
        {1.0, nullptr, "24:00:00"},
        {1.5, "%0H:%0M:%0S.%03N", "36:00:00.000"},
        {100.0 / 24, nullptr, "100:00:00"},
        {-(90061.25 / 86400), "%0H:%0M:%0S.%02N", "-25:01:01.25"},
        {34200.0 / 86400, nullptr, "09:30:00"},  // within a day: a time as before
        {0.0, nullptr, "00:00:00"},
    };
    for (const Case &c : cases) EXPECT_EQ(format(c.value, c.pattern, kDateKindDuration), c.text) << c.value;
    // A time of day is no duration: a datetime value shows its clock time.
    EXPECT_EQ(format(1.5, nullptr, kDateKindTime), "12:00:00");
    char small[2];
    const double negative = -1.0 / 24;
    // A duration that does not fit fails outright instead of being cut, since a shortened one
    // would read as another value.
    EXPECT_EQ(date_format(&negative, nullptr, nullptr, kDateKindDuration, small, 1), -1);
}

TEST(DateFormat, RoomCutsTheText) {
    DateParts p;
    ASSERT_EQ(date_value_to_parts(value_of(2024, 3, 5), &p), 0);
    char buffer[16];
    // The filler shows how far the function wrote: each comparison takes one byte more than the
    // room, and that byte must still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(date_format_parts(buffer, 5, "abcdefghij", nullptr, &p), 5);
    EXPECT_EQ(std::string(buffer, 6), "abcde#");  // full room: no terminator
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(date_format_parts(buffer, 6, "ab%Y", nullptr, &p), 6);
    EXPECT_EQ(std::string(buffer, 7), "ab2024#");
    std::memset(buffer, '#', sizeof buffer);
    // The cut can fall inside a directive: of "2024" only two digits fit after "ab".
    EXPECT_EQ(date_format_parts(buffer, 4, "ab%Y", nullptr, &p), 4);
    EXPECT_EQ(std::string(buffer, 5), "ab20#");
    EXPECT_EQ(date_format_parts(buffer, sizeof buffer, "%A%B%p", nullptr, &p), 0);  // no names
    EXPECT_STREQ(buffer, "");
}

TEST(DateFormat, AbsentNamesWriteNothing) {
    // Works on a copy, so clearing entries leaves the shared built-in table intact for other
    // tests. Index 2 is March and index 1 is PM; the brackets make the empty places visible.
    DateNames names = date_builtin_names();
    names.month_names[2] = nullptr;
    names.am_pm[1] = nullptr;
    DateParts p;
    ASSERT_EQ(date_value_to_parts(value_of(2024, 3, 5, 13), &p), 0);
    char buffer[32];
    date_format_parts(buffer, sizeof buffer, "[%B][%I%p]", &names, &p);
    EXPECT_STREQ(buffer, "[][1]");
}

TEST(DateFormat, NowHasTodaysWeekday) {
    DateParts now;
    date_now_parts(&now);
    char buffer[64];
    // A marker value that stands for the current time, so the expected text has to be built from
    // the clock too. yday counts from 0 while %j counts from 1.
    const double value = kDateValueNow;
    ASSERT_GT(date_format(&value, "%A %j", &date_builtin_names(), kDateKindDate, buffer, sizeof buffer), 0);
    char want[64];
    std::snprintf(want, sizeof want, "%s %03d", date_builtin_names().day_names[now.weekday], now.yday + 1);
    EXPECT_STREQ(buffer, want);
}

TEST(DateFormat, NumbersLikePrintf) {
    char out[32];
    struct Case {
        int64_t value;
        int width;
        char pad;
        const char *text;
    };
    // The width includes the sign. Zeros go after it and spaces before it, so -5 in width 3 gives
    // "-05" or " -5". Longer numbers are never cut. INT64_MIN has no positive counterpart in 64
    // bits, so plain negation would overflow.
    const Case cases[] = {{5, 2, '0', "05"}, {5, 2, ' ', " 5"}, {-5, 3, '0', "-05"}, {-5, 3, ' ', " -5"},
                          {-1, 2, '0', "-1"}, {12345, 2, '0', "12345"}, {0, 0, '0', "0"},
                          {INT64_MIN, 0, '0', "-9223372036854775808"}};
    for (const Case &c : cases) {
        const size_t n = date_write_number(out, c.value, c.width, c.pad);
        // The function returns a length and the string is built from it, so no terminator is
        // relied on.
        EXPECT_EQ(std::string(out, n), c.text);
    }
}

TEST(DateFormat, OutputTranscodesLocaleNames) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    Environment *env = env_lookup(h);
    env->option_slots[kSlotEncErrorLimit] = -1;  // no limit on encoding errors
    // Sets the locale name for month index 2, March. The length 5 counts UTF-8 bytes, as the
    // umlaut takes two.
    ASSERT_EQ(KR_SetDateFmtEx(h, 6, 2, "M\xC3\xA4rz", 5), 0);
    const double march = value_of(2025, 3, 5);
    Encoder latin1;
    latin1.converter = enc_iconv_open("ISO-8859-1", "UTF-8");
    ASSERT_TRUE(latin1.has_converter());
    char out[32];
    // Built-in names: formatted straight into the buffer, in UTF-8.
    EXPECT_EQ(date_format_output(env, &march, "%d %B", &env->date_names, kDateKindDate, out, sizeof out, &latin1), 7);
    EXPECT_STREQ(out, "5 M\xC3\xA4rz");
    // Locale names: transcoded to the output encoding.
    env->option_slots[124] = 1;  // use-localized-dates
    // One byte shorter than before, as the umlaut is a single byte in ISO-8859-1.
    EXPECT_EQ(date_format_output(env, &march, "%d %B", &env->date_names, kDateKindDate, out, sizeof out, &latin1), 6);
    EXPECT_STREQ(out, "5 M\xE4rz");
    // On this path the terminator is kept within the room: 4 bytes hold 3 characters, unlike
    // date_format_parts, which fills the room completely.
    EXPECT_EQ(date_format_output(env, &march, "%d %B", &env->date_names, kDateKindDate, out, 4, &latin1), 3);
    EXPECT_STREQ(out, "5 M");
    EXPECT_EQ(date_format_output(env, &march, "", &env->date_names, kDateKindDate, out, sizeof out, &latin1), -1);
    const double far = 3000000;
    EXPECT_EQ(date_format_output(env, &far, "%d", &env->date_names, kDateKindDate, out, sizeof out, &latin1), -1);
    // An encoder without a converter leaves the text as it is.
    Encoder none;
    // Locale names are still switched on, so the 7 bytes show that the missing converter, not the
    // option, keeps the text in UTF-8.
    EXPECT_EQ(date_format_output(env, &march, "%d %B", &env->date_names, kDateKindDate, out, sizeof out, &none), 7);
    // The test opened this converter and closes it itself, then clears the field so that latin1
    // does not keep a closed handle.
    enc_iconv_close(latin1.converter);
    latin1.converter = nullptr;
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
