#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/option_slots.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

// A dictionary built by hand (as a reader would), a record buffer, and an output memory file.
struct DelimWrite : test::TextEnv {
    void define(std::initializer_list<std::pair<const char *, uint16_t>> vars) {
        ASSERT_EQ(mem_general_arena_create(env), 0);
        var_list_alloc(env, static_cast<int32_t>(vars.size()));
        int i = 0;
        for (const auto &[name, type] : vars) {
            Variable *v = var(i++);
            var_set_name(env, v, name);
            v->type = type;
            v->print_width = type == kTypeString ? 16 : 8;
            v->decimals = kDecimalsNone;
        }
        lay_out();
        output();
    }
    void set(int i, double value) {
        std::memcpy(env->transfer.record_buffer + var(i)->offset, &value, sizeof value);
        var(i)->missing_now = 0;
    }
    void set(int i, const char *value) {
        std::strcpy(reinterpret_cast<char *>(env->transfer.record_buffer + var(i)->offset), value);
        var(i)->missing_now = 0;
    }
    void set_missing(int i, uint16_t code) { var(i)->missing_now = code; }
};

TEST_F(DelimWrite, NamesLineQuotesAndLineEnds) {
    define({{"s", kTypeString}, {"x", kTypeDouble}});
    set(0, "plain");
    set(1, 1.5);
    ASSERT_EQ(write(), 0);
    set(0, "say \"hi\", then");
    set(1, -2);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(), "\"s\",\"x\"\r\n\"plain\",1.5\r\n\"say \"\"hi\"\", then\",-2\r\n");
}

// A name holding the quote (a CSV heading "say ""hi""" read as say "hi") has it doubled like a
// text's, so that pandas and R read the heading back; without quoting it goes out as it is.
TEST_F(DelimWrite, QuotesInsideNamesAreDoubled) {
    define({{"say \"hi\"", kTypeDouble}, {"x, y", kTypeDouble}});
    set(0, 1);
    set(1, 2);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(), "\"say \"\"hi\"\"\",\"x, y\"\r\n1,2\r\n");
}

// Unix line ends end the names line too: DuckDB refuses a file whose first line alone ends with
// CR LF.
TEST_F(DelimWrite, UnixLineEndsEndTheNamesLineToo) {
    KR_SetOption(handle, kOptLineEnd, 2, nullptr);
    define({{"s", kTypeString}, {"x", kTypeDouble}});
    set(0, "a");
    set(1, 1.5);
    ASSERT_EQ(write(), 0);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(), "\"s\",\"x\"\n\"a\",1.5\n\"a\",1.5\n");
}

TEST_F(DelimWrite, WithoutQuotesOrNamesAndWithAnotherDelimiter) {
    KR_TxtQuoteChar(handle, ' ');
    KR_TxtWriteVnames(handle, 0);
    KR_SetOption(handle, 18, ';', nullptr);
    define({{"s", kTypeString}, {"x", kTypeDouble}});
    set(0, "say \"hi\"");
    set(1, 3);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(), "say \"hi\";3\r\n");
}

// Numbers take the decimal point of the text settings (R's write.csv2 and European spreadsheets
// write semicolons and decimal commas), unless that point is the delimiter or the quote, where it
// would shift or join the columns; texts and the names line stay as they are.
TEST_F(DelimWrite, NumbersTakeTheDecimalPointBesideAnotherDelimiter) {
    KR_SetOption(handle, kOptLineEnd, 2, nullptr);
    KR_TxtWriteVnames(handle, 0);
    define({{"x", kTypeDouble}, {"y", kTypeDouble}, {"s", kTypeString}, {"z", kTypeDouble}});
    set(0, 1234.5);
    set(1, -0.25);
    set(2, "2.5");
    set(3, 1e-20);
    const struct {
        char delimiter, point;
        const char *line;
    } cases[] = {
        {';', ',', "1234,5;-0,25;\"2.5\";1e-20\n"},
        {'\t', ',', "1234,5\t-0,25\t\"2.5\"\t1e-20\n"},
        {',', ',', "1234.5,-0.25,\"2.5\",1e-20\n"},
        {';', '.', "1234.5;-0.25;\"2.5\";1e-20\n"},
        {';', '"', "1234.5;-0.25;\"2.5\";1e-20\n"},
    };
    std::string expected;
    for (const auto &c : cases) {
        KR_SetOption(handle, 18, c.delimiter, nullptr);
        KR_TxtDecimalPoint(handle, c.point);
        ASSERT_EQ(write(), 0);
        expected += c.line;
    }
    EXPECT_EQ(written(), expected);
}

TEST_F(DelimWrite, NumberForms) {
    struct Case {
        int precision;
        bool use_input_decimals;
        uint8_t decimals;
        double value;
        const char *text;
    } cases[] = {
        {0, false, kDecimalsNone, 0.1, "0.1"},
        {0, false, kDecimalsNone, 1e20, "1e+20"},
        // 15 digits where they read back as the value, else the shortest digits that do.
        {0, false, kDecimalsNone, 1.0 / 3, "0.3333333333333333"},
        {0, false, kDecimalsNone, 0.1 + 0.2, "0.30000000000000004"},
        {0, false, kDecimalsNone, 1.7976931348623157e308, "1.7976931348623157e+308"},
        {0, false, kDecimalsNone, -2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {0, false, kDecimalsNone, 4.9406564584124654e-324, "4.94065645841247e-324"},
        {0, false, kDecimalsNone, 123456789012345678.0, "123456789012345680"},
        {0, false, kDecimalsNone, 1e300, "1e+300"},
        // Infinities are values pandas, R and DuckDB read back; NaN is no value.
        {0, false, kDecimalsNone, HUGE_VAL, "Inf"},
        {0, false, kDecimalsNone, -HUGE_VAL, "-Inf"},
        {15, false, kDecimalsNone, -HUGE_VAL, "-Inf"},
        {0, true, 2, HUGE_VAL, "Inf"},
        {0, false, kDecimalsNone, std::nan(""), ""},
        {0, false, kDecimalsNone, 123456789012, "123456789012"},
        {15, false, kDecimalsNone, 0.1, "0.1"},
        {15, false, kDecimalsNone, 1e20, "1e+20"},
        // Precision 15, the output settings' own, widens to the digits a value needs to read back;
        // any other precision rounds as asked.
        {15, false, kDecimalsNone, 0.1 + 0.2, "0.30000000000000004"},
        {15, false, kDecimalsNone, 1.7976931348623157e308, "1.7976931348623157e+308"},
        {15, false, kDecimalsNone, 1.0 / 3, "0.3333333333333333"},
        {15, false, kDecimalsNone, 1e15, "1e+15"},
        {16, false, kDecimalsNone, 0.1 + 0.2, "0.3"},
        {14, false, kDecimalsNone, 1.7976931348623157e308, "1.7976931348623e+308"},
        {3, false, kDecimalsNone, 2.71828, "2.72"},
        {0, true, 2, 2.5, "2.50"},
        {0, true, 0, 2.5, "2.5"},
        {0, true, kDecimalsNone, 2.5, "2.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        close_input();
        KR_TxtWritePrecision(handle, c.precision);
        KR_SetOption(handle, kOptUseInputDecimals, c.use_input_decimals ? 1 : 0, nullptr);
        KR_TxtWriteVnames(handle, 0);
        define({{"x", kTypeFloat}});
        var(0)->decimals = c.decimals;
        set(0, c.value);
        ASSERT_EQ(write(), 0);
        EXPECT_EQ(written(), std::string(c.text) + "\r\n");
    }
}

TEST_F(DelimWrite, MissingValues) {
    KR_TxtWriteVnames(handle, 0);
    define({{"n", kTypeDouble}, {"s", kTypeString}, {"d", kTypeDate}});
    set_missing(0, 1);
    set_missing(1, 1);
    set_missing(2, 1);
    ASSERT_EQ(write(), 0);
    KR_SetNaString(handle, 2, "NA");
    ASSERT_EQ(write(), 0);
    KR_SetNaString(handle, 2, "extended");
    set_missing(0, 3);
    set_missing(2, 3);
    ASSERT_EQ(write(), 0);
    set_missing(0, 29);
    ASSERT_EQ(write(), 0);
    set_missing(0, 1);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(), ",,\r\nNA,,NA\r\n.b,,\r\n._,,\r\n,,\r\n");
}

TEST_F(DelimWrite, DatesInTheOutputPatterns) {
    KR_TxtWriteVnames(handle, 0);
    define({{"d", kTypeDate}, {"t", kTypeTime}, {"dt", kTypeDateTime}});
    double day;
    date_from_mdy(3, 5, 104, &day);
    const double time = (10 * 60 + 20) / 1440.0;
    set(0, day);
    set(1, time);
    set(2, day + time);
    ASSERT_EQ(write(), 0);
    KR_TxtWriteCentury(handle, 0);
    ASSERT_EQ(write(), 0);
    env->transfer.output_format_id = 66;
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(),
              "3/05/2004,10:20:00,3/05/2004 10:20:00\r\n"
              "3/05/04,10:20:00,3/05/2004 10:20:00\r\n"
              "2004-03-05,10:20:00,2004-03-05T10:20:00\r\n");
    EXPECT_STREQ(txt_iso_date_pattern(env, 4), "%Y-%0m-%0dT%0H:%0M:%0S");
    env->transfer.output_format_id = 18;
    EXPECT_EQ(txt_iso_date_pattern(env, 4), nullptr);
    EXPECT_STREQ(txt_output_date_pattern(env, 1), "%m/%02d/%y");
    KR_SetDateFmt(handle, 2, 0, "%Y%0m%0d");
    EXPECT_STREQ(txt_output_date_pattern(env, 1), "%Y%0m%0d");
}

// The built-in patterns end in the seconds: a fraction of a second the value holds follows them
// (milliseconds, trailing zeros dropped). A pattern the caller set is written as it stands.
TEST_F(DelimWrite, FractionsOfASecondFollowTheBuiltInPatterns) {
    KR_TxtWriteVnames(handle, 0);
    define({{"t", kTypeTime}, {"dt", kTypeDateTime}, {"whole", kTypeDateTime}});
    double day;
    date_from_mdy(3, 5, 104, &day);
    const double time = (10 * 3600 + 20 * 60 + 1.25) / 86400.0;
    set(0, time);
    set(1, day + time);
    set(2, day + (10 * 60 + 20) / 1440.0);
    ASSERT_EQ(write(), 0);
    KR_SetDateFmt(handle, 2, 2, "%Y-%0m-%0d %0H:%0M:%0S");
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(written(),
              "10:20:01.25,3/05/2004 10:20:01.25,3/05/2004 10:20:00\r\n"
              "10:20:01.25,2004-03-05 10:20:01,2004-03-05 10:20:00\r\n");
}

TEST_F(DelimWrite, ADatasetWithoutRecordsKeepsItsNames) {
    define({{"a", kTypeDouble}, {"b", kTypeString}});
    delim_close_output(env);
    EXPECT_EQ(written(), "\"a\",\"b\"\r\n");
}

TEST_F(DelimWrite, AFailedWriteIsReported) {
    define({{"a", kTypeDouble}});
    fobj_close(env->transfer.output_file);
    env->transfer.output_file = fobj_open(env, "/dev/full", "wb", 0);
    ASSERT_NE(env->transfer.output_file, nullptr);
    set(0, 1);
    EXPECT_EQ(write(), -1);
}

}  // namespace
}  // namespace kr
