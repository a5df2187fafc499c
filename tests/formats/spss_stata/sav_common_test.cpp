#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/spss_stata/sav_common.h"
#include "platform/dates.h"

namespace kr {
namespace {

TEST(SpssDates, ConvertBetweenSecondsAndDayValues) {
    double d = 13166064000.0;  // 2000-01-01
    EXPECT_EQ(spss_to_date_value(&d, 7), 152385);
    EXPECT_DOUBLE_EQ(d, 36526.0);
    date_value_to_spss(&d, 7);
    EXPECT_DOUBLE_EQ(d, 13166064000.0);

    double t = 90000.0;  // a time of a day and an hour loses the day on the way back
    EXPECT_EQ(spss_to_date_value(&t, 8), 1);
    EXPECT_NEAR(t, 1.0416666666, 1e-9);
    date_value_to_spss(&t, 8);
    EXPECT_NEAR(t, 3600.0, 1e-6);

    double near_origin = 43200.0;
    EXPECT_EQ(spss_to_date_value(&near_origin, 7), 0);
}

// Datetimes around and before 1899-12-30 agree with the date library both ways: the SPSS
// seconds of a calendar instant become the day value whose parts are that instant, and the day
// value the library makes of those parts goes back to the same seconds.
TEST(SpssDates, DatetimesAroundDayZeroAgreeWithTheDateLibrary) {
    constexpr double kParts = 1e9;
    struct Case {
        int year, month, day, hour, minute, second;
        double day_value;  // kParts when only the parts are checked
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},      {1899, 12, 30, 6, 0, 0, 0.25},   {1899, 12, 29, 0, 0, 0, -1.0},
        {1899, 12, 29, 12, 0, 0, -1.5},    {1899, 12, 29, 18, 0, 0, -1.75}, {1899, 12, 28, 6, 0, 0, -2.25},
        {1899, 12, 31, 18, 0, 0, 1.75},    {1900, 1, 1, 0, 0, 1, kParts},   {1850, 6, 15, 8, 30, 0, kParts},
        {1600, 1, 1, 23, 59, 59, kParts},  {1582, 10, 15, 0, 0, 1, kParts}, {2024, 2, 29, 23, 59, 59, kParts},
    };
    DateParts origin;
    origin.year = 1582, origin.month = 9, origin.day = 14;
    const DayNumber first_day = date_parts_to_day(origin);
    for (const Case &c : cases) {
        DateParts p;
        p.year = c.year, p.month = c.month - 1, p.day = c.day;
        p.hour = c.hour, p.minute = c.minute, p.second = c.second;
        p.flags = kDatePresent | kTimePresent;
        const double seconds =
            (date_parts_to_day(p) - first_day) * 86400.0 + c.hour * 3600.0 + c.minute * 60.0 + c.second;
        const std::string name = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
                                 " " + std::to_string(c.hour) + ":" + std::to_string(c.minute);

        double value = seconds;
        spss_to_date_value(&value, 9);
        if (c.day_value != kParts) {
            EXPECT_DOUBLE_EQ(value, c.day_value) << name;
        }
        DateParts got;
        ASSERT_EQ(date_value_to_parts(value, &got), 0) << name;
        EXPECT_EQ((std::vector<int>{got.year, got.month + 1, got.day, got.hour, got.minute, got.second}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << name;

        date_value_to_spss(&value, 9);
        EXPECT_NEAR(value, seconds, 1e-4) << name;
        double made = 0;
        ASSERT_EQ(date_parts_to_value(p, &made), 0);
        date_value_to_spss(&made, 9);
        EXPECT_NEAR(made, seconds, 1e-3) << name;  // the library's values lie 0.43 ms beyond
    }
    // Both signs of a value within day 0 name 1899-12-30.
    double negative = -0.25;
    date_value_to_spss(&negative, 9);
    EXPECT_DOUBLE_EQ(negative, 115859.0 * 86400.0 + 21600.0);
}

TEST(SpssText, CopyTrimmedClearsTrailingControlAndBlankBytes) {
    char out[8];
    EXPECT_EQ(copy_trimmed(out, "AB  \t\r", 6), 2u);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(copy_trimmed(out, "      ", 6), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(copy_trimmed(out, "A\xC3", 2), 2u);
    EXPECT_STREQ(out, "A\xC3");
    EXPECT_EQ(copy_trimmed(out, "xyz", 0), 0u);
    EXPECT_STREQ(out, "");
}

TEST(SpssCharset, NamesCodePages) {
    const struct {
        int code;
        const char *name;
    } cases[] = {{65001, "UTF-8"},         {1252, "windows-1252"}, {1251, "windows-1251"},
                 {20127, "US-ASCII"},      {932, "Shift_JIS"},     {28605, "ISO-8859-15"},
                 {57005, "ISCII91"},       {37, "Cp037"},          {65002, "CHAR"},
                 {0, "CHAR"},              {-1, "CHAR"},           {1149, "Cp1149"}};
    for (const auto &c : cases) EXPECT_STREQ(SpssCharsetName(nullptr, c.code), c.name) << c.code;
}

}  // namespace
}  // namespace kr
