#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

struct DelimRead : test::TextEnv {
    // Scans text, lays the record out and answers how many records read before the end.
    void open(const std::string &text) {
        input(text);
        ASSERT_EQ(scan(), 0);
        lay_out();
    }
    int read() {
        int rc = guarded(env, -99, [&] { return txt_read_delimited_record(env); });
        EXPECT_NE(rc, -99) << env->transfer.message;
        return rc;
    }
};

TEST_F(DelimRead, FieldsByPositionWithMissingValues) {
    KR_SetNaString(handle, 1, "NA");
    open("name,age,when\nAnn,34,01/02/2003\nBob,,NA\nCy\n\"Di, Jr.\",7,01/03/2003,extra,fields\n");
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(text(0), "Ann");
    EXPECT_EQ(number(1), 34);
    EXPECT_EQ(missing(1), 0);
    double d;
    date_from_mdy(1, 2, 103, &d);
    EXPECT_EQ(number(2), d);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(text(0), "Bob");
    EXPECT_EQ(missing(1), 1);
    EXPECT_EQ(missing(2), 1);
    ASSERT_EQ(read(), 0);  // fewer fields than variables: the rest are missing
    EXPECT_EQ(text(0), "Cy");
    EXPECT_EQ(missing(1), 1);
    EXPECT_EQ(missing(2), 1);
    ASSERT_EQ(read(), 0);  // more fields: the extra ones are ignored
    EXPECT_EQ(text(0), "Di, Jr.");
    EXPECT_EQ(number(1), 7);
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(read(), -1);
}

TEST_F(DelimRead, NumbersThatAreNotNumbersAndLetteredMissingValues) {
    KR_TxtLookMaxLines(handle, 2);  // the scan sees only the first values
    open("a,b\n1,2\n\"12\",x\n.b,3\n");
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(number(0), 12);  // quotes do not force strings
    EXPECT_EQ(missing(1), 1);  // x in a numeric column
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(missing(0), 1);  // .b is no number without extended missing values
    EXPECT_EQ(read(), -1);

    KR_SetNaString(handle, 1, "extended");
    open("a,b\n1,2\n.b,3\n");
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(missing(0), 3);
}

// What pandas, R, DuckDB and JavaScript write for an infinity and an ISO 8601 datetime.
TEST_F(DelimRead, InfinitiesAndIsoDatetimes) {
    KR_TxtLookMaxLines(handle, 5);  // the last line is read as the columns hold values
    open("x,when\n1.5,2024-03-01T10:30:00\nInf,2024-03-01 10:30:00.25\n-inf,2024-03-01T10:30:00.123456Z\n"
         "Infinity,2024-03-01T00:15:00+01:00\n-Infinity,2024-02-29T23:30:00-00:45\ninfinite,2024-02-30T10:30:00\n");
    double day;
    date_from_mdy(3, 1, 124, &day);
    const struct {
        double x;
        double when;  // seconds after midnight of 2024-03-01
    } expect[] = {{1.5, 37800}, {HUGE_VAL, 37800.25}, {-HUGE_VAL, 37800.123}, {HUGE_VAL, -2700}, {-HUGE_VAL, 900}};
    for (const auto &e : expect) {
        ASSERT_EQ(read(), 0);
        EXPECT_EQ(number(0), e.x);
        EXPECT_EQ(missing(1), 0);
        EXPECT_NEAR((number(1) - day) * 86400, e.when, 1e-4);
    }
    ASSERT_EQ(read(), 0);  // neither is a value
    EXPECT_EQ(missing(0), 1);
    EXPECT_EQ(missing(1), 1);
    EXPECT_EQ(read(), -1);
}

// The day count reaches back to year 1: dates before the Gregorian reform of October 1582 are
// dates like any other (Stata, SAS and R hold them too), neither missing nor texts.
TEST_F(DelimRead, DatesBeforeOctober1582AreKept) {
    const struct {
        const char *order, *text;
        int month, day, year;
    } cases[] = {{"MDY", "8/13/1579", 8, 13, 1579},  {"YMD", "1579-08-13", 8, 13, 1579},
                 {"DMY", "13.08.1579", 8, 13, 1579}, {"MDY", "10/4/1582", 10, 4, 1582},
                 {"YMD", "0100-01-01", 1, 1, 100}};
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(KR_SetOptionStrStr(handle, "date-fmt-read", c.order, 0), 0);
        open(std::string("n,d\n1,") + c.text + "\n2," + c.text + "\n");
        ASSERT_EQ(var_at(env, 1)->type, kTypeDate) << c.text;
        double expected = 0;
        ASSERT_EQ(date_from_mdy(c.month, c.day, c.year - 1900, &expected), 0);
        for (int row = 0; row < 2; ++row) {
            ASSERT_EQ(read(), 0);
            EXPECT_EQ(missing(1), 0) << c.text;
            EXPECT_EQ(number(1), expected) << c.text;
        }
    }
}

// A date beside datetimes makes the column datetimes, and the date is its midnight, whichever
// order the date pattern reads (ISO dates once read as missing). NaN is a missing number.
TEST_F(DelimRead, DatesBesideDatetimesAreTheirMidnightAndNaNIsMissing) {
    double day;
    date_from_mdy(1, 31, 120, &day);
    const struct {
        const char *order;
        std::string file;
    } cases[] = {
        {"YMD", "x,when\n1.5,2020-01-31\nNaN,2020-01-31 10:20:30\nnan,2020-01-31T10:20:30Z\n"},
        {"MDY", "x,when\n1.5,1/31/2020\nNaN,1/31/2020 10:20:30\nnan,2020-01-31T10:20:30Z\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "date-fmt-read", c.order, 0), 0);
        open(c.file);
        ASSERT_EQ(var(1)->type, kTypeDateTime);
        ASSERT_EQ(var(0)->type, kTypeFloat);
        for (const double seconds : {0, 37230, 37230}) {
            ASSERT_EQ(read(), 0);
            EXPECT_EQ(missing(0), seconds == 0 ? 0 : 1);
            EXPECT_EQ(missing(1), 0);
            EXPECT_NEAR((number(1) - day) * 86400, seconds, 1e-4);
        }
        EXPECT_EQ(read(), -1);
    }
}

// A file of one line holds the names of a dataset without records.
TEST_F(DelimRead, ANamesLineAloneGivesNoRecord) {
    open("\"a\",\"b\"\r\n");
    EXPECT_EQ(read(), -1);
}

TEST_F(DelimRead, DatesThatFailTakeTheMissingCodeOfTheirText) {
    KR_TxtLookMaxLines(handle, 2);
    open("n,d\n1,01/02/2003\n2,.c\n3,junk\n");
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(missing(1), 4);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(missing(1), 1);
}

TEST_F(DelimRead, BlankRows) {
    const std::string file = "a,b\n1,2\n\n3,4\n";
    struct Case {
        int policy;
        std::vector<int> first_values;  // a of each record, -1 for a missing one
    } cases[] = {{0, {1}}, {1, {1, 3}}, {2, {1, -1, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.policy);
        KR_SetOption(handle, kOptAsciiBlankRows, c.policy, nullptr);
        open(file);
        std::vector<int> seen;
        while (read() == 0) seen.push_back(missing(0) ? -1 : static_cast<int>(number(0)));
        EXPECT_EQ(seen, c.first_values);
    }
}

TEST_F(DelimRead, LabelsRowAndRowRange) {
    KR_SetOption(handle, kOptAsciiVarLabels2ndRow, 1, nullptr);
    open("id,score\nIdentifier,Score\n1,2.5\n2,3.5\n");
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(number(0), 1);
    EXPECT_EQ(number(1), 2.5);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(read(), -1);
    KR_SetOption(handle, kOptAsciiVarLabels2ndRow, 0, nullptr);

    // Rows 3 to 4 of the file: the names line is row 3.
    close_input();
    KR_TxtSetRange(handle, 3, 5, 0, 0);
    open("skip\nskip\nid\n10\n20\n30\n");
    std::vector<double> values;
    while (read() == 0) values.push_back(number(0));
    EXPECT_EQ(values, (std::vector<double>{10, 20}));
}

TEST_F(DelimRead, FirstColumnAndRestoringThePosition) {
    KR_TxtSetRange(handle, 0, 0, 2, 0);
    open("a,b,c\n1,2,3\n4,5,6\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(number(0), 2);
    EXPECT_EQ(number(1), 3);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(delim_restore_position(env), 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(number(0), 2);
}

TEST_F(DelimRead, LongStringsAreCutOnWholeCharacters) {
    // The look-ahead sees a short value; a later one is cut to the room, never inside a character.
    KR_TxtLookMaxLines(handle, 2);
    std::string long_value;
    for (int i = 0; i < 40; ++i) long_value += "\xC3\xA9";  // é
    open("s,n\nab,1\n" + long_value + ",2\n");
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(read(), 0);
    const std::string got = text(0);
    EXPECT_LT(got.size(), long_value.size());
    EXPECT_EQ(got.size() % 2, 0u);
    EXPECT_EQ(got, long_value.substr(0, got.size()));
}

struct IndexedRead : test::TextEnv {};

TEST_F(IndexedRead, VariablesTakeTheFieldOfTheirIndex) {
    input("1,b,3\n4\n\n7,8,9\n");
    var_list_alloc(env, 3);
    const int index[] = {2, 0, 5};
    const uint16_t type[] = {kTypeDouble, kTypeDouble, kTypeString};
    for (int i = 0; i < 3; ++i) {
        var(i)->input_position = static_cast<uint32_t>(index[i]);
        var(i)->type = type[i];
        var(i)->print_width = 4;
        var_set_name(env, var(i), i == 0 ? "x" : i == 1 ? "y" : "z");
    }
    lay_out();
    KR_SetOption(handle, kOptAsciiBlankRows, 2, nullptr);
    ASSERT_EQ(guarded(env, -99, [&] { return txt_read_indexed_record(env); }), 0) << env->transfer.message;
    EXPECT_EQ(number(0), 3);
    EXPECT_EQ(number(1), 1);
    EXPECT_EQ(missing(2), 1);  // beyond the line, within the field array
    ASSERT_EQ(txt_read_indexed_record(env), 0);
    EXPECT_EQ(missing(0), 1);
    EXPECT_EQ(number(1), 4);
    ASSERT_EQ(txt_read_indexed_record(env), 0);  // the blank line: every value missing
    EXPECT_EQ(missing(1), 1);
    ASSERT_EQ(txt_read_indexed_record(env), 0);
    EXPECT_EQ(number(0), 9);
    EXPECT_EQ(txt_read_indexed_record(env), -1);

    // An index beyond the field array stops the transfer naming the variable.
    input("1,2\n");
    var_list_alloc(env, 1);
    var(0)->type = kTypeDouble;
    var(0)->input_position = 99;
    var_set_name(env, var(0), "far");
    lay_out();
    EXPECT_EQ(guarded(env, -9, [&] { return txt_read_indexed_record(env); }), -9);
    EXPECT_STREQ(env->transfer.message, "offset for variable: far is too large for data");
}

}  // namespace
}  // namespace kr
