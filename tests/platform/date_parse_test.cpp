#include "platform/date_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/date_names.h"
#include "platform/utf8_case.h"

namespace kr {
namespace {

constexpr int kNone = 0;
constexpr int kD = kDatePresent;
constexpr int kT = kTimePresent;
constexpr int kDT = kDatePresent | kTimePresent;
constexpr int kFails = -1;

struct ParseCase {
    const char *pattern;  // null: the default pattern
    const char *text;
    int flags;            // kFails when date_parse answers -1
    int ymd;              // year * 10000 + month * 100 + day
    int hms = 0;          // hour * 10000 + minute * 100 + second
    int millisecond = 0;
};

void check(const DateNames &names, const ParseCase &c) {
    DateParts p;
    const int rc = date_parse(&names, c.pattern, c.text, &p);
    const std::string label = std::string(c.pattern ? c.pattern : "<default>") + " on '" + c.text + "'";
    if (c.flags == kFails) {
        EXPECT_EQ(rc, -1) << label;
        return;
    }
    ASSERT_EQ(rc, 0) << label;
    EXPECT_EQ(p.flags, c.flags) << label;
    EXPECT_EQ(p.year * 10000 + (p.month + 1) * 100 + p.day, c.ymd) << label;
    EXPECT_EQ(p.hour * 10000 + p.minute * 100 + p.second, c.hms) << label;
    EXPECT_EQ(p.millisecond, c.millisecond) << label;
}

TEST(DateParse, PercentPatterns) {
    const ParseCase cases[] = {
        {nullptr, "12/25/99 3:04 PM", kDT, 19991225, 150400},
        {nullptr, "1/2/05", kD, 20050102},
        {nullptr, "10:30", kT, 19600101, 103000},
        {nullptr, "12/25/2024", kD, 20241225},
        {nullptr, "12.25/19", kD, 20191225},
        {nullptr, "12/25/24 12:15:30.25 AM", kDT, 19241225, 1530, 250},
        {nullptr, "3:04 PM (EST)", kT, 19600101, 150400},
        {nullptr, "hello", kFails, 0},
        {"%Y-%m-%d", "2024-02-30", kD, 20240230},  // the value conversion rejects it later
        {"%Y-%m-%d", "2024-02-10xyz", kFails, 0},
        {"%Y-%m-%d", "2024-02-10   ", kD, 20240210},
        {"%Y-%m-%d", "  2024 - 02 -10", kD, 20240210},  // text blanks are optional
        {"%Y-%m-%d", "12/25", kFails, 0},                // a match that ends early
        {"%m/%d/%Y", "12/25", kFails, 0},
        {"%4Y%2m%2d", "20240210", kD, 20240210},
        {"%4Y%2m%2d", "2024021", kFails, 0},
        {"%4Y%2m%2d", "2024o210", kFails, 0},
        {"%:/m/%d/%Y", "3/7/2024", kD, 20240307},
        {"%d.%m.%$Y", "7.3.2024", kD, 20240307},
        {"%H:%M:%S.%N", "08:05:03.5", kT, 19600101, 80503, 500},
        {"%H:%M:%S.%N", "08:05:03.12", kT, 19600101, 80503, 120},
        {"%H:%M:%S.%N", "08:05:03.123", kT, 19600101, 80503, 123},
        {"%H:%M:%S.%n", "08:05:03.5", kT, 19600101, 80503, 5},
        {"%B %d, %Y", "december 25, 2024", kD, 20241225},
        {"%B %d, %Y", "Dec 25, 2024", kD, 20241225},
        {"%B %d, %Y", "DECEMBER 25, 2024", kD, 20241225},
        {"%B %d, %Y", "12 25, 2024", kD, 20241225},
        {"%b %d, %Y", "December 25, 2024", kFails, 0},  // abbreviations only
        {"%B %d, %Y", "Decembre 25, 2024", kFails, 0},
        {"%A %d %B %Y", "thursday 25 December 2025", kD, 20251225},
        {"%a %d %b %Y", "Thu 25 Dec 2025", kD, 20251225},
        {"%a %d %b %Y", "Thx 25 Dec 2025", kFails, 0},
        {"%Y[-%m[-%d]]", "2024-05", kD, 20240501},
        {"%Y[-%m[-%d]]", "2024", kD, 20240101},
        {"%Y[-%m[-%d]]", "2024-05-17", kD, 20240517},
        {"%Y-0%m", "2024-05", kD, 20240501},
        {"%m/%Y", "05/2024", kD, 20240501},
        {"%m/%d", "05/17", kD, 19600517},
        {"%m", "05", kFails, 0},  // a month alone is no date
        {"%y", "19", kD, 20190101},
        {"%y", "20", kD, 19200101},
        {"%y", "123", kD, 1230101},
        {"%Y%%", "2024%", kD, 20240101},
        {"%Y%[%]", "2024[]", kD, 20240101},
        {"%Y %Z", "2024 CET", kD, 20240101},
        {"%Y%w %d", "2024xyz 17", kD, 20240117},
        {"%Y %q", "2024 x", kFails, 0},
        {"%Y[-%m", "2024-05", kFails, 0},     // a group that is never closed
        {"%d/%m/%Y %H:%M %p", "25/12/2024 12:30 am", kDT, 20241225, 3000},
    };
    for (const ParseCase &c : cases) check(date_builtin_names(), c);
}

TEST(DateParse, TwoDigitYearsFollowTheCutoff) {
    DateNames names = date_builtin_names();
    names.two_digit_year_cutoff = 50;
    check(names, {nullptr, "1/2/49", kD, 20490102});
    check(names, {nullptr, "1/2/50", kD, 19500102});
    check(names, {"19YMD", "491225", kD, 19491225});  // a century overrides the cutoff
    check(names, {"2YMD", "491225", kD, 20491225});
}

TEST(DateParse, Pictures) {
    const ParseCase cases[] = {
        {"MDY", "12/25/2020", kD, 20201225},
        {"MDY", "Dec 25 2020", kD, 20201225},
        {"MDY", "december 25 2020", kD, 20201225},
        {"M D Y", "12-25-2020", kD, 20201225},
        {"DMY", "25.12.20", kD, 19201225},
        {"M#Y", "12/25/2020", kD, 20201201},
        {"19YMD", "991225", kD, 19991225},
        {"YMD", "20201225", kD, 20201225},
        {"2Y2M2D", "191225", kD, 20191225},
        // The digits behind the seconds' point are a fraction of the second, as every program
        // writes them; past the milliseconds they are dropped.
        {"MDYhms", "12/25/2020 10:30:15.5", kDT, 20201225, 103015, 500},
        {"MDYhms", "12/25/2020 10:30:15.05", kDT, 20201225, 103015, 50},
        {"MDYhms", "12/25/2020 10:30:15.250", kDT, 20201225, 103015, 250},
        {"MDYhms", "12/25/2020 10:30:15.123456", kDT, 20201225, 103015, 123},
        {"MDYhm", "12/25/2020 10:30 PM", kDT, 20201225, 223000},
        {"hms", "7:05:09", kT, 19600101, 70509},
        {"hms", "7:05:0009", kT, 19600101, 70509},  // seconds read any number of digits
        {"MDY", "13/01/2020", kFails, 0},
        {"MDY", "12/32/2020", kFails, 0},
        {"MDYhm", "12/25/2020 24:00", kD, 20201225, 0},  // a time error drops only the time
        {"MDY", "hello", kFails, 0},
        {"h:m", "10:30", kFails, 0},
    };
    for (const ParseCase &c : cases) check(date_builtin_names(), c);
}

// What a reader guessing a column's type takes for a date: the text must have the shape of the
// pattern's fields, where the pattern itself (the picture parser above) reads far more.
TEST(DateParse, GuessesTakeOnlyTextsOfADatesShape) {
    const struct {
        const char *pattern;
        const char *text;
        bool date;
    } cases[] = {
        {"MDY", "12/25/2020", true},
        {"MDY", "1-5-20", true},
        {"MDY", "1.5.2020", true},
        {"MDY", "  1/5/2020  ", true},
        {"MDY", "Dec 25, 2020", true},
        {"MDY", "december 25 2020", true},
        {"DMY", "25 Dec 2020", true},
        {"YMD", "2020-12-25", true},
        {"19YMD", "99/12/25", true},
        {"2Y2M2D", "191225", true},  // widths part one run of digits
        {"M#Y", "12/25/2020", true},
        {"#MDY", "Dec 12/25/2020", true},
        {"MDYhms", "12/25/2020 10:30:15", true},
        {"MDYhms", "12/25/2020 10:30", true},  // the seconds may be left out
        {"MDYhms", "12/25/2020 10:30 PM", true},
        {"MDYhms", "12/25/2020 10:30:15.250", true},
        {"hms", "10:30:15.2500", true},
        {"MDYhms", "2/25/2020T10:30", true},
        {"hms", "7:05:09", true},
        {"hms", "10:30PM", true},
        {nullptr, "12/25/99 3:04 PM", true},
        {nullptr, "1/2/05", true},
        // A letter beside a digit, or a number's sign and exponent, is no date.
        {"MDY", "a1", false},
        {"MDY", "r1", false},
        {"MDY", "US1", false},
        {"MDY", "x10", false},
        {"MDY", "-5.05e-4", false},
        {"MDY", "-12.5e-3", false},
        {"MDY", "-1.5e-07", false},
        {nullptr, "a1", false},
        {nullptr, "x1/2/05", false},
        // Every field present, whole, in range, parted the same way.
        {"MDY", "1/5", false},
        {"MDY", "1.5", false},
        {"MDY", "1.5.3", false},
        {"MDY", "13/01/2020", false},
        {"MDY", "1/32/2020", false},
        {"MDY", "123/5/2020", false},
        {"MDY", "1/5/20201", false},
        {"MDY", "1/5-2020", false},
        {"MDY", "1//5/2020", false},
        {"MDY", "5 Dec 2020", false},  // a month name only where the month stands
        {"MDY", "Dec5 2020", false},
        {"MDY", "Decx 5 2020", false},
        {"MDY", "12/25/2020 10:30", false},
        {"YMD", "20201225", false},  // no widths: one run is one field
        {"MDYhms", "12/25/2020 10:61", false},
        {"MDYhms", "12/25/2020 10-30", false},
        {"MDYhms", "12/25/2020 10:30 XM", false},
        {"hms", "25:00", false},
        {"hms", "10", false},
        {"MDY", "", false},
        {"#MDY", "Fri 12/25/2020", false},  // the picture parser would take "Fri" for separators
        {"#MDY", "2020 12/25/2020", false},
    };
    for (const auto &c : cases) {
        const std::string label = std::string(c.pattern ? c.pattern : "<default>") + " on '" + c.text + "'";
        DateParts guessed, parsed;
        ASSERT_EQ(date_guess(nullptr, c.pattern, c.text, &guessed) == 0, c.date) << label;
        if (!c.date) continue;
        // What a guess takes it reads as the pattern reads it.
        ASSERT_EQ(date_parse(nullptr, c.pattern, c.text, &parsed), 0) << label;
        EXPECT_EQ(std::tie(guessed.year, guessed.month, guessed.day, guessed.hour, guessed.minute, guessed.second,
                           guessed.millisecond, guessed.flags),
                  std::tie(parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute, parsed.second,
                           parsed.millisecond, parsed.flags))
            << label;
    }
    // The pattern named by a caller keeps reading what it read.
    DateParts p;
    EXPECT_EQ(date_parse(nullptr, "MDY", "a1", &p), 0);
    EXPECT_EQ(date_parse(nullptr, "MDY", "-5.05e-4", &p), 0);
}

TEST(DateParse, PictureErrorCodes) {
    struct Case {
        const char *picture;
        const char *text;
        int error;
    };
    const Case cases[] = {
        {"h:m", "10:30", kPictureBadCharacter},
        {"MDX", "1/2/3", kPictureBadCharacter},
        {"123Y", "2020", kPictureCountTooLong},
        {"MD2", "1/2", kPictureBadCount},
        {"MDY", " ", kPictureBlankText},
        {"MDY", "", kPictureBlankText},
        {"MDY", "1/2/2020   ", kPictureOk},
                {"Yh", "2020 Dec", kPictureMonthNameMisplaced},
        {"MDY", "PM 1/2/2020", kPictureAmPmMisplaced},
        {nullptr, "1", kPictureNullArgument},
    };
    DateParseState st;
    std::string thirty;
    for (int i = 0; i < 10; ++i) thirty += "M D Y ";  // blanks do not count
    EXPECT_EQ(date_parse_picture(date_builtin_names(), thirty.c_str(), "1", &st), kPictureOk);  // 8 are read
    EXPECT_EQ(date_parse_picture(date_builtin_names(), (thirty + "M").c_str(), "1", &st), kPictureTooLong);
    for (const Case &c : cases) {
        EXPECT_EQ(date_parse_picture(date_builtin_names(), c.picture, c.text, &st), c.error)
            << (c.picture ? c.picture : "<null>") << " on '" << c.text << "'";
    }
}

TEST(DateParse, PictureNamesUseTheirLengthBytes) {
    DateNames names = date_builtin_names();
    // Length 0 takes an entry out of picture matching, but not out of %-patterns.
    names.month_name_lengths[11] = 0;
    names.month_abbrev_lengths[11] = 0;
    names.english_lengths = 0;
    DateParts p;
    EXPECT_EQ(date_parse(&names, "MDY", "Dec 25 2020", &p), -1);
    EXPECT_EQ(date_parse(&names, "%b %d %Y", "Dec 25 2020", &p), 0);

    // Localized names compare by the normalised comparison over their length byte.
    DateNames german = date_builtin_names();
    german.month_names[2] = "März";
    german.month_name_lengths[2] = 5;
    german.month_abbrevs[2] = "Mär";
    german.month_abbrev_lengths[2] = 4;
    german.english_lengths = 0;
    check(german, {"DMY", "5 MÄRZ 2020", kD, 20200305});
    check(german, {"DMY", "5 mär 2020", kD, 20200305});
    check(german, {"%d %B %Y", "5 märz 2020", kD, 20200305});
    // A length byte beyond the text of its entry never reads past it.
    german.month_abbrev_lengths[2] = 200;
    check(german, {"DMY", "5 Mär 2020", kD, 20200305});
}

TEST(DateParse, AbsentNamesNeverMatch) {
    DateNames names = date_builtin_names();
    names.month_names[0] = nullptr;
    names.month_abbrevs[0] = nullptr;
    names.am_pm[1] = nullptr;
    check(names, {"%B %d %Y", "January 5 2020", kFails, 0});
    check(names, {"%d %B %Y", "5 Feb 2020", kD, 20200205});
    check(names, {"%H:%M %p", "3:04 PM", kFails, 0});
    check(names, {"DMY", "5 Jan 2020", kFails, 0});  // "Jan" is three separators, 20 no month
}

TEST(DateParse, NullArgumentsNeverMatch) {
    DateParts p;
    EXPECT_EQ(date_parse(nullptr, nullptr, nullptr, &p), -1);
    EXPECT_EQ(date_parse(nullptr, nullptr, "1/2/2020", nullptr), -1);
    EXPECT_EQ(date_parse(nullptr, nullptr, "1/2/2020", &p), 0);  // the built-in names
}

TEST(DateParse, LongDigitRunsAreCapped) {
    DateParts p;
    ASSERT_EQ(date_parse(nullptr, "%H", "999999999999999999999", &p), 0);
    EXPECT_EQ(p.hour, 999999999);
    ASSERT_EQ(date_parse(nullptr, "sY", "99999999999999999999 2020", &p), 0);
    EXPECT_EQ(p.year, 2020);
    EXPECT_EQ(p.flags, kDatePresent);  // the seconds are out of range
}

TEST(DateParse, DeepGroupsAreRefused) {
    std::string pattern(200, '[');
    pattern += "%Y";
    pattern += std::string(200, ']');
    DateParts p;
    EXPECT_EQ(date_parse(nullptr, pattern.c_str(), "2024", &p), -1);
}

TEST(NormalisedComparison, FoldsCaseAndCompatibilityForms) {
    EXPECT_EQ(utf8_compare_normalised("ÉTÉ", "été"), 0);
    EXPECT_EQ(utf8_compare_normalised("ﬁ", "fi"), 0);
    EXPECT_EQ(utf8_compare_normalised("Dec", "DEC"), 0);
    EXPECT_EQ(utf8_compare_normalised("e\xCC\x81", "\xC3\xA9"), 0);  // composed and decomposed é
    EXPECT_EQ(utf8_compare_normalised("Dec", "December"), -1);    // shorter first
    EXPECT_EQ(utf8_compare_normalised("abd", "abc"), 1);
    EXPECT_NE(utf8_compare_normalised("\xFF", "January"), 0);  // invalid UTF-8 equals nothing
    EXPECT_NE(utf8_compare_normalised("\xC3", "\xC3"), 0);
}

}  // namespace
}  // namespace kr
