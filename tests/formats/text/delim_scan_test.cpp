#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

using test::TextEnv;
using Names = std::vector<std::string>;
using Ints = std::vector<int>;

struct DelimScan : TextEnv {};

// Each case: the file, then the names, types and widths the scan must infer with the block
// defaults (comma, names-line detection on, look-ahead 16).
TEST_F(DelimScan, TypesWidthsAndNames) {
    struct Case {
        const char *what;
        std::string file;
        Names names;
        Ints types, widths;
    } cases[] = {
        {"names line", "name,age\nAnn,34\n", {"name", "age"}, {1, 3}, {3, 2}},
        {"decimals decide float", "a,b\n1.25,7\n3.5,1.25\n7,x\n", {"a", "b"}, {5, 1}, {4, 4}},
        {"integers by width", "a,b,c,d\n1234,12345,1234567890,1234567890123456\n", {"a", "b", "c", "d"},
         {3, 4, 6, 1}, {4, 5, 10, 16}},
        {"20-digit integers are strings", "12345678901234567890\n98765432109876543210\n", {"Col1"}, {1}, {20}},
        {"dates, times, datetimes", "n,d,t,dt\n1,01/02/2003,10:30:00,01/02/2003 10:30\n", {"n", "d", "t", "dt"},
         {3, 7, 8, 9}, {1, 10, 8, 16}},
        // Names need text above a number: a names line above dates alone is data.
        {"names above dates alone", "d\n01/02/2003\n", {"Col1"}, {1}, {10}},
        // Read as a number the date would be lost, read as a date the number: the texts stay.
        {"numbers beside dates make a string", "a,b\n01/02/2003,7\n5,\n", {"a", "b"}, {1, 3}, {10, 1}},
        {"a string is final", "a,n\nx,1\n5,2\n", {"a", "n"}, {1, 3}, {1, 1}},
        {"empty columns", "a,,c\n1,,2\n", {"a", "Col2", "c"}, {3, 5, 3}, {1, 1, 1}},
        {"a trailing delimiter is one more field", "1,2,\n3,4,\n", {"Col1", "Col2", "Col3"}, {3, 3, 5}, {1, 1, 1}},
        // One line of texts is the names line of a dataset without records, as writers write
        // one; one line with a number or an empty field is data.
        {"one line of texts is a names line", "x,y\n", {"x", "y"}, {5, 5}, {1, 1}},
        {"one quoted line of texts is a names line", "\"x\",\"y\"\r\n\r\n", {"x", "y"}, {5, 5}, {1, 1}},
        {"one line with a number is data", "x,2\n", {"Col1", "Col2"}, {1, 3}, {1, 1}},
        {"one line with a date is data", "x,01/02/2003\n", {"Col1", "Col2"}, {1, 7}, {1, 10}},
        {"one line of one text is data", "x\n", {"Col1"}, {1}, {1}},
        {"one line with an empty field is data", "x,,y\n", {"Col1", "Col2", "Col3"}, {1, 5, 1}, {1, 1, 1}},
        {"blank lines below the names", "a,b\n\n\n1,2\n", {"a", "b"}, {3, 3}, {1, 1}},
        // An infinity is a number of its column, which then holds doubles.
        {"infinities", "a,b,c,d\n1,Inf,1.5,x\n-inf,2,Infinity,Inf\n", {"a", "b", "c", "d"}, {6, 6, 5, 1},
         {4, 3, 8, 3}},
        {"ISO datetimes", "n,a,b,c,d\n1,2024-03-01T10:30:00,2024-03-01 10:30:00.250,2024-03-01T10:30:00+01:00,"
         "2024-03-01T10:30Z\n", {"n", "a", "b", "c", "d"}, {3, 9, 9, 9, 9}, {1, 19, 23, 25, 17}},
        {"ISO datetimes beside numbers", "n,a\n1,2024-03-01T10:30:00\n2,3\n", {"n", "a"}, {3, 1}, {1, 19}},
        {"quoted numbers stay numbers", "\"12\",\"x\"\n\"13\",\"y\"\n", {"Col1", "Col2"}, {3, 1}, {2, 1}},
        {"an empty name leaves its column a made-up name", "a,,c\n1,2,3\n", {"a", "Col2", "c"}, {3, 3, 3},
         {1, 1, 1}},
        {"lettered missing values", "a\n.b\n3\n", {"Col1"}, {1}, {2}},
        // R's write.table heads the row names' column with nothing: the names belong to the
        // columns after it. A trailing delimiter, or lines of other lengths, leave them alone.
        {"a names line one field short", "\"a\",\"b\"\n\"r1\",1,x\n\"r2\",2,\n", {"Col1", "a", "b"}, {1, 3, 1},
         {2, 1, 1}},
        {"a trailing delimiter below names", "a,b\n1,2,\n3,4,\n", {"a", "b", "Col3"}, {3, 3, 5}, {1, 1, 1}},
        // NaN, as numpy, Octave and MATLAB write it, is a missing number: it types no column, and
        // a column of nothing else takes the default type.
        {"NaN is a missing number", "a,b,c,d\n1,NaN,x,nan\n2,-nan,NaN,NAN\n3,1.5,y,\n", {"a", "b", "c", "d"},
         {3, 5, 1, 5}, {1, 4, 3, 3}},
        {"records of unequal lengths below names", "a,b\n1,2,3\n4,5\n", {"a", "b", "Col3"}, {3, 3, 3}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input(c.file);
        ASSERT_EQ(scan(), 0);
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(types(), c.types);
        EXPECT_EQ(widths(), c.widths);
        EXPECT_EQ(env->transfer.variable_count, static_cast<int>(c.names.size()));
    }
}

TEST_F(DelimScan, TheLookAheadLimitsWhatDecides) {
    std::string file;
    for (int i = 0; i < 16; ++i) file += std::to_string(i) + "\n";
    file += "x\n";
    input(file);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(types(), Ints{3});
    KR_TxtLookMaxLines(handle, 0);  // every line
    input(file);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(types(), Ints{1});
    EXPECT_EQ(env->transfer.text_io.scan_reached_end, 1);
}

TEST_F(DelimScan, YyyymmddDatesAndDefaultColumnTypes) {
    ASSERT_EQ(KR_SetOptionStrStr(handle, "date-fmt-read", "yyyymmdd", 0), 0);
    EXPECT_EQ(env->date_read_yyyymmdd, 1);
    input("20040315,20040315.5\n20040316,1\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(types(), (Ints{7, 5}));
    KR_SetOption(handle, 22, 2, nullptr);
    input("a,b\n,1\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(types(), (Ints{1, 3}));
}

TEST_F(DelimScan, DelimiterDetection) {
    struct Case {
        std::string file;
        char decimal_point;
        char expect;
    } cases[] = {
        {"a;b;c\na;b;c\na;b;c\na;b;c\na;b;c\n", '.', ';'},
        {"1,5;2,5;3,5\n1,5;2,5;3,5\n1,5;2,5;3,5\n1,5;2,5;3,5\n1,5;2,5;3,5\n", ',', ';'},
        {"a|b\n", '.', ' '},
        {"a\tb\tc\n1\t2\t3\n", '.', '\t'},
        {"a,b\n1,2\n", '.', ','},
        {"a|b|c|d\n", '.', '|'},
        // Decimal commas outnumber the semicolons (R's write.csv2 of two number columns): the
        // semicolons, on every line once, separate the fields; commas that vary stay in the numbers.
        {"\"x\";\"y\"\n1,5;10,5\n2,25;-2,5\n3,5;0,125\n", '.', ';'},
        {"x\ty\n1,5\t2,5\n3,5\t4,5\n", '.', '\t'},
        // Ragged comma lines with no steady rival, and commas in quotes, keep the counts' choice.
        {"a,b,c\n1,2\n3,4,5,6\n", '.', ','},
        {"a,b\n\"1;2\",3\n\"4;5\",6\n", '.', ','},
        {"a;b\n\"x,y,z\";1\n\"p,q,r\";2\n", '.', ';'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        KR_TxtDelimiter(handle, 0);
        KR_TxtDecimalPoint(handle, c.decimal_point);
        input(c.file);
        ASSERT_EQ(scan(), 0);
        EXPECT_EQ(env->text_options.input_delimiter, c.expect);
        close_input();
        // What the scan detected goes back when the files close.
        EXPECT_EQ(env->text_options.input_delimiter, ',');
    }
}

TEST_F(DelimScan, ColumnRangeAndRows) {
    KR_TxtSetRange(handle, 0, 0, 2, 3);
    input("1,2,3,4,5\n6,7,8,9,10\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(names(), (Names{"Col2", "Col3"}));
    EXPECT_EQ(env->transfer.variable_count, 2);
    // A first column beyond the fields found is a failure.
    KR_TxtSetRange(handle, 0, 0, 9, 0);
    input("1,2\n");
    EXPECT_EQ(scan(), -1);
    EXPECT_NE(std::string(env->transfer.message).find("beyond the 2 fields"), std::string::npos);

    // First row 3: two lines are passed over and the names line is the first line after them.
    KR_TxtSetRange(handle, 3, 0, 0, 0);
    input("junk\nmore junk here\nid,score\n1,2.5\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(names(), (Names{"id", "score"}));
    EXPECT_EQ(env->text_options.first_row, 1);
    close_input();
    EXPECT_EQ(env->text_options.first_row, 3);  // the caller's setting again
}

TEST_F(DelimScan, LabelsOnTheSecondRowAndCombinedDelimiters) {
    KR_SetOption(handle, kOptAsciiVarLabels2ndRow, 1, nullptr);
    input("id,score\nIdentifier,Test score\n1,2.5\n2,3\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(names(), (Names{"id", "score"}));
    EXPECT_STREQ(var(1)->label, "Test score");
    EXPECT_EQ(types(), (Ints{3, 5}));
    KR_SetOption(handle, kOptAsciiVarLabels2ndRow, 0, nullptr);

    KR_SetOption(handle, kOptCombineDelimiters, 2, nullptr);
    input("a \t b  c\n1\t\t2   3\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(names(), (Names{"a", "b", "c"}));
    close_input();
    EXPECT_EQ(env->text_options.input_delimiter, ',');
}

TEST_F(DelimScan, MissingValueTextsCountAsEmpty) {
    KR_SetNaString(handle, 1, "NA");
    input("a,b\nNA,1\n2,NA\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(types(), (Ints{3, 3}));
}

TEST_F(DelimScan, FilesWithoutFields) {
    input("");
    EXPECT_EQ(scan(), -1);
    EXPECT_NE(std::string(env->transfer.message).find("is the file empty?"), std::string::npos);
    input("\n\n\n");
    EXPECT_EQ(scan(), -1);
    // A list of no prepared columns cannot grow.
    KR_TxtMaxCols(handle, -1);
    input("a,b\n");
    int rc = guarded(env, -7, [&] { return scan(); });
    EXPECT_EQ(rc, -7);
    EXPECT_STREQ(env->transfer.message, "Cannot grow dictionary dynamically");
}

TEST_F(DelimScan, ALineOfTooManyFieldsIsRefused) {
    std::string line(200002, ',');
    input(line + "\n");
    int rc = guarded(env, -7, [&] { return scan(); });
    EXPECT_EQ(rc, -7);
    EXPECT_NE(std::string(env->transfer.message).find("more than 100000 fields"), std::string::npos);
}

struct DelimScanWithOptions : TextEnv {
    int open_flags() const override { return 3; }
};

TEST_F(DelimScanWithOptions, TheOptionTableSwitchesDelimiterDetectionOn) {
    EXPECT_EQ(env->text_options.line_width, 65534);
    EXPECT_EQ(env->text_options.lines_examined, 1000);
    input("x;y;z\n1;2;3\n4;5;6\n");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(names(), (Names{"x", "y", "z"}));
}

// One field per file, with the settings of the option table (the command's): the type the scan
// infers. Numbers of every form the number grammar reads stay numbers, dates need a date's shape
// under the default month/day/year order, texts that look like either stay texts.
TEST_F(DelimScanWithOptions, EveryFormOfFieldGetsItsType) {
    constexpr int kText = 1, kShort = 3, kLong = 4, kFloat = 5, kDouble = 6, kDate = 7, kTime = 8, kDateTime = 9;
    const struct {
        const char *field;
        int type;
    } cases[] = {
        // Numbers: signs, points, exponents with and without their sign.
        {"1.5", kFloat}, {"-1.5", kFloat}, {"+1.5", kFloat}, {".5", kFloat}, {"5.", kShort},
        {"-5.05e-4", kFloat}, {"-12.5e-3", kFloat}, {"-1.5e-07", kFloat}, {"-5.0e-4", kFloat},
        // Exponent forms take the kind of their plain digits: 5e-4 has decimals, 1E5 is 100000,
        // and 1e+20 fits no integer kind.
        {"5e-4", kFloat}, {"-5e-4", kFloat}, {"1e+20", kDouble}, {"1E5", kLong}, {"12", kShort},
        {"123456", kLong}, {"20240105", kLong},
        // Fifteen digits and an exponent, as R writes them, are doubles however long the text.
        {"1.23456789012346e-05", kDouble}, {"-1.7976931348623157e+308", kDouble}, {"8.98846567431158e30", kDouble},
        // Dates, times and datetimes of the default patterns (MDY, hms, MDYhms).
        {"01/02/2003", kDate}, {"1/2/2003", kDate}, {"1-2-2003", kDate}, {"1.2.2003", kDate}, {"12/25/99", kDate},
        {"Jan 5, 2020", kDate}, {"January 5 2020", kDate}, {"10:30", kTime}, {"10:30:15", kTime},
        {"10:30:15.250", kTime}, {"10:30 PM", kTime}, {"10:30PM", kTime}, {"1/2/2003 10:30", kDateTime},
        {"1/2/2003 10:30:15", kDateTime}, {"1/2/2003 10:30 PM", kDateTime}, {"1/2/2003 10:30:15.5", kDateTime},
        // Texts that look like numbers or dates.
        {"a1", kText}, {"r1", kText}, {"US1", kText}, {"x10", kText}, {"Alice", kText}, {"v1.5", kText},
        {"1.5.3", kText}, {"1.2.3.4", kText}, {"1/2", kText}, {"1-2", kText}, {"13/01/2020", kText},
        {"1/32/2020", kText}, {"1/2/20201", kText}, {"1/2-2003", kText}, {"5-Jan-2020", kText},
        {"Jan5 2020", kText}, {"--5", kText}, {"1e5e5", kText}, {"-5.05e-4x", kText}, {"1/2/2003x", kText},
        {"12:30:99", kText}, {"25:00", kText}, {"1 234 567", kText}, {"-5/1/2020", kText},
    };
    KR_TxtDelimiter(handle, '|');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        input(std::string(c.field) + "\n");
        ASSERT_EQ(scan(), 0);
        EXPECT_EQ(types(), Ints{c.type});
    }
}

TEST_F(DelimScanWithOptions, ColumnsOfMixedKinds) {
    struct Case {
        const char *what;
        std::string file;
        Ints types;
    } cases[] = {
        {"an exponent among decimals", "1.5\n-1.5e-07\n3\n", {5}},
        {"exponents alone", "-5.05e-4\n-12.5e-3\n-5.0e-4\n", {5}},
        {"a long exponent among whole numbers", "7\n3.33333333333333e+29\n", {6}},
        // Sixteen digits are more than a double keeps: the column stays texts beside any exponent.
        {"a long exponent beside 16 digits", "1234567890123456\n3.33333333333333e+29\n", {1}},
        {"a number after dates", "1/2/2003\n1/3/2003\n5\n", {1}},
        {"a date after numbers", "5\n1/2/2003\n", {1}},
        {"dates and datetimes", "1/2/2003 10:30\n1/3/2003\n", {9}},
        {"a time beside dates", "1/2/2003\n10:30\n", {1}},
        {"markers that are names", "a1\nr1\nUS1\n", {1}},
    };
    KR_TxtDelimiter(handle, '|');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input(c.file);
        ASSERT_EQ(scan(), 0);
        EXPECT_EQ(types(), c.types);
    }
}

}  // namespace
}  // namespace kr
