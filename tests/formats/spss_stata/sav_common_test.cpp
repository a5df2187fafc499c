#include <gtest/gtest.h>

#include <cstring>

#include "formats/spss_stata/sav_common.h"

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

    double noon = -0.5;  // 1899-12-29 12:00
    date_value_to_spss(&noon, 9);
    EXPECT_DOUBLE_EQ(noon, 115859.0 * 86400.0 - 43200.0);

    double near_origin = 43200.0;
    EXPECT_EQ(spss_to_date_value(&near_origin, 7), 0);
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
