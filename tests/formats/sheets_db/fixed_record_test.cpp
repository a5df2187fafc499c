// The fixed-width record writer: field sizes, the layout of fixed text, records of every kind
// of value, the program writers' lettered missing values, and the numeric field reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/dictionary_accessors.h"
#include "formats/sheets_db/fixed_record.h"
#include "platform/file_object.h"
#include "tests/support/dictionary_fixture.h"

namespace kr {
namespace {

// Sets up a record in memory, runs the fixed-width writer over it and compares the exact text that
// comes out. A test adds variables to the dictionary, calls lay_out to get a record buffer and an
// in-memory output file, settles the column widths, stores values with set and then builds or
// writes the record. The tests share env, so its transfer settings and the output file carry state
// from one call to the next within a test.
struct FixedRecordTest : test::DictionaryFixture {
    void lay_out() {
        int32_t size = 0;
        ASSERT_EQ(guarded(env, -1, [&] {
                      size = lay_out_record(env);
                      return 0;
                  }),
                  0);
        env->transfer.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint32_t>(size + 8), 1, 0));
        env->transfer.output_file = fobj_open_memory_file(env);
        ASSERT_NE(env->transfer.output_file, nullptr);
    }
    // Needs lay_out first, because it writes at the variable's offset in the record buffer.
    // Numbers go in as doubles whatever the variable's type, and memcpy avoids relying on the
    // offset being aligned. A nonzero missing code marks the value missing.
    void set(int i, double value, int missing = 0) {
        std::memcpy(env->transfer.record_buffer + at(i)->offset, &value, sizeof value);
        at(i)->missing_now = static_cast<uint16_t>(missing);
    }
    // Copies the terminator too and does not cut text to the variable's width, so a string longer
    // than its field reaches the writer whole.
    void set(int i, const char *text) {
        std::strcpy(reinterpret_cast<char *>(env->transfer.record_buffer + at(i)->offset), text);
        at(i)->missing_now = 0;
    }
    // The position after the flush is taken as the file size, so this relies on writing having
    // stopped at the end. The last seek returns there, so later records would still be appended.
    std::string written() {
        FileObject *f = env->transfer.output_file;
        fobj_flush(f);
        const int64_t size = fobj_tell64(f);
        std::string out(static_cast<size_t>(size), '\0');
        fobj_seek64(f, 0, SEEK_SET);
        if (size > 0) fobj_read(f, out.data(), static_cast<int32_t>(size));
        fobj_seek64(f, size, SEEK_SET);
        return out;
    }
};

TEST_F(FixedRecordTest, FieldSizesFollowTheTypes) {
    struct Case {
        // The width and decimals passed in are a request that the type may override: a string of
        // 300 is capped at 254 and loses its 3 decimals, while the unknown type 42 keeps width 7
        // and has its -3 decimals raised to 0.
        int type, width, decimals, old_version, want_width, want_decimals;
    } cases[] = {
        {kTypeString, 300, 3, 0, 254, 0}, {kTypeString, 12, 0, 0, 12, 0}, {kTypeByte, 9, 2, 0, 4, 0},
        {kTypeInt, 9, 0, 0, 6, 0},         {kTypeLong, 2, 0, 0, 11, 0},   {kTypeFloat, 8, 2, 0, 20, 2},
        {kTypeDouble, 8, 0, 1, 19, 4},     {kTypeDouble, 8, 3, 1, 19, 3}, {kTypeDate, 6, 1, 0, 8, 0},
        {kTypeDateTime, 19, 0, 0, 19, 0},  {42, 7, -3, 0, 7, 0},
    };
    for (const Case &c : cases) {
        env->transfer.fixed_output.old_version = static_cast<uint32_t>(c.old_version);
        int32_t width = c.width, decimals = c.decimals;
        dbf_field_size(env, c.type, &width, &decimals);
        EXPECT_EQ(width, c.want_width) << "type " << c.type;
        EXPECT_EQ(decimals, c.want_decimals) << "type " << c.type;
    }
}

TEST_F(FixedRecordTest, FixedTextLayoutPacksTheSelectedFieldsByType) {
    // The selected fields pack as 20 + 8 + 10 + 8 = 46 columns. The float takes 20 despite its
    // width of 8, and the deselected integer takes no room.
    add(kTypeFloat, "x", 8).add(kTypeString, "s", 8).add(kTypeDate, "d").add(kTypeTime, "t").add(kTypeInt, "skip");
    at(0)->decimals = 2;
    at(4)->selected = 0;
    env->transfer.output_format_id = 19;
    ASSERT_EQ(fixed_set_widths(env), 0);
    EXPECT_EQ(at(0)->output_position, 0u);
    EXPECT_EQ(at(0)->output_width, 20u);
    EXPECT_EQ(at(1)->output_position, 20u);
    EXPECT_EQ(at(2)->output_position, 28u);
    EXPECT_EQ(at(2)->output_width, 10u);
    EXPECT_EQ(at(3)->output_width, 8u);
    EXPECT_EQ(env->transfer.fixed_output.record_length, 46u);
    EXPECT_GE(env->transfer.fixed_output.record.size(), 50u);
}

TEST_F(FixedRecordTest, FrontEndCallersPackByPrintWidth) {
    add(kTypeDouble, "a", 5).add(kTypeString, "b", 3);
    // Must be set before the widths are computed. The double then takes its own width of 5 instead
    // of 20, which puts the string at 5 and ends the record at 5 + 3 = 8.
    caller_kind(env) = 1;
    fixed_set_widths(env);
    EXPECT_EQ(at(1)->output_position, 5u);
    EXPECT_EQ(env->transfer.fixed_output.record_length, 8u);
}

TEST_F(FixedRecordTest, RecordsPlaceEveryKindInItsField) {
    add(kTypeLong, "i").add(kTypeLong, "f").add(kTypeInt, "tiny").add(kTypeDouble, "x").add(kTypeString, "s", 4);
    lay_out();
    env->transfer.output_format_id = 19;
    fixed_set_widths(env);
    set(0, 1200);
    set(1, -12.5);
    set(2, 0.05);
    set(3, -0.1);
    set(4, "abcdef");
    ASSERT_EQ(fixed_build_record(env, 0), 0);
    // The fields are 11, 11, 6, 20 and 4 wide. Integer fields keep fractions instead of rounding
    // them, .05 appears without its leading zero while -0.1 has one, and the text is cut to four
    // characters.
    EXPECT_EQ(written(), "       1200      -12.5   .05                -0.1abcd\r\n");
}

TEST_F(FixedRecordTest, NumbersTooWideForTheirFieldLeaveItBlank) {
    add(kTypeByte, "b").add(kTypeDouble, "x");
    lay_out();
    fixed_set_widths(env);
    set(0, 123456);  // 4 wide: cutting it to 1234 would write another number
    set(1, 0, 1);    // missing
    // A number that does not fit is not an error: the call still returns 0, and both fields, 4 +
    // 20 columns, stay blank.
    ASSERT_EQ(fixed_build_record(env, 1), 0);
    EXPECT_EQ(written(), std::string(24, ' '));
}

TEST_F(FixedRecordTest, DbaseDatesAreEightDigits) {
    add(kTypeDate, "d");
    lay_out();
    fixed_set_widths(env);
    set(0, 37987);  // 2004-01-01
    ASSERT_EQ(fixed_build_record(env, 1), 0);
    // The column is 10 wide, so the eight digits are followed by two blanks.
    EXPECT_EQ(written(), "20040101  ");
}

TEST_F(FixedRecordTest, ProgramRecordsSpellLetteredMissingValuesByTarget) {
    struct Case {
        // Code 3 is spelled with a B in the case the target id calls for, and code 29 with an
        // underscore or just a dot. Id 39 leaves even a lettered code blank, and code 1 stays
        // blank under id 46.
        int id;
        int code;
        const char *want;
    } cases[] = {{40, 3, ".B   "}, {46, 3, ".b   "}, {41, 29, ".    "}, {46, 29, "._   "},
                 {39, 3, "     "}, {46, 1, "     "}};
    add(kTypeDouble, "x", 5);
    lay_out();
    // The layout is set by hand because fixed_set_widths would give this double 20 columns.
    at(0)->output_width = 5;
    env->transfer.fixed_output.record_length = 5;
    fixed_reserve_record(env);
    set_extended_missing(env, true, true);
    std::string want;
    for (const Case &c : cases) {
        env->transfer.output_format_id = c.id;
        set(0, 0, c.code);
        ASSERT_EQ(fixed_write_record(env), 0);
        // The records accumulate in one file, so the expected text grows alongside and is compared
        // once, after the loop.
        want += std::string(c.want) + "\r\n";
    }
    EXPECT_EQ(written(), want);
}

TEST_F(FixedRecordTest, ProgramRecordsKeepInputDecimalsAndTheLineEndOption) {
    add(kTypeDouble, "x", 8).add(kTypeDouble, "big", 8);
    lay_out();
    at(0)->decimals = 2;
    at(1)->decimals = 2;
    at(0)->output_width = 8;
    at(1)->output_position = 8;
    at(1)->output_width = 8;
    env->transfer.fixed_output.record_length = 16;
    fixed_reserve_record(env);
    set_option(kOptUseInputDecimals, 1);
    set_option(72, 2);  // line-end: unix
    set(0, 2.5);
    set(1, 1e308);
    ASSERT_EQ(fixed_write_record(env), 0);
    // 2.5 gains a second decimal. 1e308 with two decimals would need 312 characters, so its 8
    // columns are left blank.
    EXPECT_EQ(written(), "    2.50        \n");
}

TEST_F(FixedRecordTest, AWriteErrorIsReported) {
    add(kTypeString, "s", 4);
    lay_out();
    fixed_set_widths(env);
    fobj_close(env->transfer.output_file);
    // On Linux this device opens normally but fails writes for lack of space. The record is short
    // enough to sit in a buffer, so the failure has to surface before fixed_build_record returns.
    env->transfer.output_file = fobj_open(env, "/dev/full", "wb", 0);
    ASSERT_NE(env->transfer.output_file, nullptr);
    set(0, "abc");
    EXPECT_EQ(fixed_build_record(env, 0), -1);
}

TEST(DbfParseNumber, ZeroWithoutAZeroDigitIsMissing) {
    struct Case {
        const char *text;
        int width;
        int result;
        double value;
    } cases[] = {{"   12.5", 7, 0, 12.5}, {"      ", 6, 1, -1}, {"  -   ", 6, 1, -1}, {"****", 4, 1, -1},
                 {"  0.00", 6, 0, 0},     {"123456", 3, 0, 123}, {"-0", 2, 0, 0}};
    for (const Case &c : cases) {
        // Starts at -1 so that the missing cases also show that the output is left untouched. The
        // width bounds the read, not the terminator: "123456" with width 3 gives 123.
        double value = -1;
        EXPECT_EQ(dbf_parse_number(c.text, c.width, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace kr
