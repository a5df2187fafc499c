// Stata datasets read from byte-built files: every release family in both byte orders, missing
// values, dates, value labels, characteristics, strLs and the reader's error texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/attributes.h"
#include "core/option_slots.h"
#include "support/dta_reader_fixture.h"

namespace kr::test {
namespace {

// Builds Stata files as byte strings, opens them through the reader and checks the dictionary, the
// records and the messages that result. One suite runs the same dataset over pairs of release and
// byte order, a second takes the byte order as its parameter and picks releases itself, and the
// remaining tests use the builder's default order. A test sets the release and order first, since
// values are encoded through the builder, then adds columns, records and tables. After open,
// next() gives 0 for a record, -1 at the end and -99 on failure, and reset() comes before another
// file is opened.
struct Layout {
    int release;
    bool big;
};

// Names each instance after its layout, so release 104 in big-endian order shows as 104_msf. The
// names have to be unique within the suite and may hold only letters, digits and underscores.
std::string layout_name(const testing::TestParamInfo<Layout> &info) {
    return std::to_string(info.param.release) + (info.param.big ? "_msf" : "_lsf");
}

// The builder comes with the release and byte order of the parameter already set, so that records
// can be encoded with it straight away.
struct DtaLayouts : DtaReaderTest, testing::WithParamInterface<Layout> {
    DtaBuilder builder() {
        DtaBuilder b;
        b.release = GetParam().release;
        b.big = GetParam().big;
        return b;
    }
};

// A dataset of every fixed storage type, with labels and a shared value-label set.
TEST_P(DtaLayouts, DictionaryAndRecords) {
    DtaBuilder b = builder();
    const bool old_formats = b.release < 105;
    b.data_label = "Survey";
    b.var(DtaType::byte, "small", "%8.0g", 0, "yesno", "A byte")
        .var(DtaType::int16, "mid", old_formats ? "%9.2f" : "%9.2f", 0, "yesno")
        .var(DtaType::int32, "big", "%12.0g")
        .var(DtaType::float32, "ratio", "%6.3f")
        .var(DtaType::float64, "wide", "%10.0g")
        .var(DtaType::str, "city", "%5s", 5);
    // The second city is longer than its field of 5 bytes, so the file holds "Berge", which is
    // what the record check expects further down.
    b.record({b.i8(-5), b.i16(300), b.i32(-70000), b.f32(0.25f), b.f64(1e50), b.str("Oslo", 5)})
        .record({b.i8(1), b.i16(0), b.i32(2000000000), b.f32(-1.5f), b.f64(-2.5), b.str("Bergen", 5)});
    b.tables.push_back({"yesno", {{0, "no"}, {1, "yes"}}});
    // Set before open, because the dictionary and its label sets are read there.
    env->option_slots[option_slot_index(kOptPreserveLabelSets)] = 1;
    // A successful open gives 1 for the classic releases below 117 and 0 for the tagged ones from
    // 117, so a test cannot take 0 as the sign of success for both.
    const int result = open(b);
    ASSERT_EQ(result, b.release < 117 ? 1 : 0) << message();
    // Right after open the file stands at the first record. The offset is kept for reading the
    // data a second time at the end of the test.
    const int64_t data_start = fobj_tell64(env->transfer.input_file);

    TransferState &t = env->transfer;
    EXPECT_EQ(t.variable_count, 6);
    EXPECT_EQ(t.input_case_count, 2);
    EXPECT_STREQ(t.file_label, "Survey");
    // The widths come from the formats, so %9.2f gives 9 and 2. The city column has 5 bytes, which
    // makes 5 * 3 = 15 below release 118, where the text still has to be converted, and 5 from 118
    // on. Its decimals of -1 mean that they are not compared.
    const struct {
        const char *name;
        int type, print_width, decimals;
    } expect[] = {{"small", kTypeByte, 8, 0},  {"mid", kTypeInt, 9, 2},       {"big", kTypeLong, 12, 0},
                  {"ratio", kTypeFloat, 6, 3},
                  // %10.0g of a double shows as many decimals as a value has: none are stated.
                  {"wide", kTypeDouble, 10, kDecimalsNone},
                  // Windows Latin-1 texts take up to three bytes a character once they are UTF-8.
                  {"city", kTypeString, b.release < 118 ? 15 : 5, -1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(var(i)->name, expect[i].name);
        EXPECT_EQ(var(i)->type, expect[i].type) << expect[i].name;
        EXPECT_EQ(var(i)->print_width, expect[i].print_width) << expect[i].name;
        if (expect[i].decimals >= 0) {
            EXPECT_EQ(var(i)->decimals, expect[i].decimals) << expect[i].name;
        }
    }
    EXPECT_STREQ(var(0)->label, "A byte");
    // Two variables naming one table share its entries and form one label set.
    ASSERT_EQ(var(0)->label_count, 2);
    // This compares pointers: both variables have to refer to the same array of entries, and equal
    // copies would fail.
    EXPECT_EQ(var(0)->labels, var(1)->labels);
    EXPECT_STREQ(var(0)->labels[1].label, "yes");
    EXPECT_EQ(var(0)->labels[1].value, 1);
    EXPECT_STREQ(var(0)->label_set_name, "yesno");
    EXPECT_EQ(var(0)->label_sharers, var(1));
    EXPECT_EQ(var(2)->label_count, 0);

    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(0), -5);
    EXPECT_EQ(number(1), 300);
    EXPECT_EQ(number(2), -70000);
    EXPECT_EQ(number(3), 0.25);
    EXPECT_EQ(number(4), 1e50);
    EXPECT_EQ(text(5), "Oslo");
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(2), 2000000000);
    EXPECT_EQ(number(4), -2.5);
    EXPECT_EQ(text(5), "Berge");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(code(i), 0);
    EXPECT_EQ(next(), -1);
    // Asking again after the end has to give the end again, not an error or a stale record.
    EXPECT_EQ(next(), -1);

    // Read again from the start of the data.
    ASSERT_EQ(dta_restore_position(env), 0);
    // The reader has run to the end by now, so its own state is restored first and the file is
    // then put back to the offset saved after open. The seek returns the new offset, and the next
    // record has to be the first one again.
    ASSERT_EQ(fobj_seek64(t.input_file, data_start, SEEK_SET), data_start);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(5), "Oslo");
}

// Releases 117, 118 and 119 run in both byte orders; the older ones run in one order each, taking
// turns between the two.
INSTANTIATE_TEST_SUITE_P(DtaReleases, DtaLayouts,
                         testing::Values(Layout{102, false}, Layout{104, true}, Layout{105, false}, Layout{108, true},
                                         Layout{110, false}, Layout{111, true}, Layout{113, false}, Layout{114, true},
                                         Layout{115, false}, Layout{117, true}, Layout{117, false}, Layout{118, false},
                                         Layout{118, true}, Layout{119, false}, Layout{119, true}),
                         layout_name);

// The parameter is true for big-endian files. The release is an argument here, so one test can go
// through several.
struct DtaOrders : DtaReaderTest, testing::WithParamInterface<bool> {
    DtaBuilder builder(int release) {
        DtaBuilder b;
        b.release = release;
        b.big = GetParam();
        return b;
    }
};

TEST_P(DtaOrders, LetteredMissingValuesFromRelease113) {
    for (int release : {113, 118}) {
        DtaBuilder b = builder(release);
        b.var(DtaType::byte, "b").var(DtaType::int16, "i").var(DtaType::int32, "l").var(DtaType::float32, "f").var(
            DtaType::float64, "d");
        // The first row holds plain numbers, with the integers at the highest value their type
        // allows. The code counts up from there: byte 101 is ".", with code 1, 102 is ".a", with
        // code 2, and 127 is ".z", with code 27. From one letter to the next the float pattern
        // grows by 0x800 and the double pattern by 2 to the power 40, which is why ".z" adds 26 of
        // these steps.
        const struct {
            int byte_value, int_value;
            int64_t long_value;
            uint32_t float_bits;
            uint64_t double_bits;
            int code;  // the same for every column
        } rows[] = {
            {100, 32740, 2147483620, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint64_t>(1.0), 0},
            {101, 32741, 2147483621, 0x7F000000u, 0x7FE0000000000000ull, 1},
            {102, 32742, 2147483622, 0x7F000800u, 0x7FE0010000000000ull, 2},
            {127, 32767, 2147483647, 0x7F000000u + 26 * 0x800u, 0x7FE0000000000000ull + (uint64_t{26} << 40), 27},
        };
        for (const auto &r : rows)
            b.record({b.i8(r.byte_value), b.i16(r.int_value), b.i32(r.long_value), b.f32_bits(r.float_bits),
                      b.f64_bits(r.double_bits)});
        // Other patterns above the limits are ".".
        b.record({b.i8(101), b.i16(32741), b.i32(2147483621), b.f32_bits(0x7F000001u), b.f64_bits(0x7FE0000000000001ull)});
        ASSERT_GE(open(b), 0) << message();
        for (const auto &r : rows) {
            ASSERT_EQ(next(), 0) << message();
            for (int i = 0; i < 5; ++i) EXPECT_EQ(code(i), r.code) << release << " column " << i;
        }
        // The current record is the one with ".z" in its columns. Its number reads as 0, so the
        // code has to be looked at before the value is used.
        EXPECT_EQ(number(0), 0);  // nothing stored for a missing value
        ASSERT_EQ(next(), 0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(code(i), 1) << i;
        // The environment is cleared before the next release is opened in it.
        reset();
    }
}

TEST_P(DtaOrders, OnlyTheTopValueIsMissingBeforeRelease113) {
    DtaBuilder b = builder(112);
    b.var(DtaType::byte, "b").var(DtaType::float32, "f").var(DtaType::float64, "d");
    // The same bit patterns as in the lettered test: here byte 101 is an ordinary number, and the
    // float and double patterns that would be ".a" give the plain missing code 1.
    b.record({b.i8(101), b.f32_bits(0x7F000800u), b.f64_bits(0x7FE0010000000000ull)});
    // Only the highest byte value, 127, is missing in this release.
    b.record({b.i8(127), b.f32(1.0f), b.f64(std::ldexp(1.0, 333))});
    ASSERT_EQ(open(b), 1) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(code(0), 0);
    EXPECT_EQ(number(0), 101);
    EXPECT_EQ(code(1), 1);
    EXPECT_EQ(code(2), 1);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(code(0), 1);
    EXPECT_EQ(code(2), 0);  // 2^333 is a number from release 108
    EXPECT_EQ(number(2), std::ldexp(1.0, 333));

    // Before release 108 doubles from 2^333 up are missing.
    DtaBuilder old = builder(105);
    old.var(DtaType::float64, "d");
    // The two values lie on either side of the limit: 2 to the power 333 is already missing, and 2
    // to the power 332 is still a number.
    old.record({old.f64(std::ldexp(1.0, 333))}).record({old.f64(std::ldexp(1.0, 332))});
    reset();
    ASSERT_EQ(open(old), 1) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(code(0), 1);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(code(0), 0);
}

TEST_P(DtaOrders, DatesAndTimesByUnit) {
    DtaBuilder b = builder(118);
    // The expected values count days, with 21916 for 1960-01-01, where the stored counts start. A
    // year has 52 weeks in %tw, so week 53 is the second week of 1961, and the last week of 1959
    // starts 8 days before 1960. A %tc value counts milliseconds, so one and a half days give
    // 21917.5. A format showing just the time keeps the part within the day, which makes half a
    // day before the start 0.5 and not -0.5.
    const struct {
        const char *format;
        double stored;
        int type;
        double expected;  // DateValue
    } cases[] = {
        {"%td", 0, kTypeDate, 21916},
        {"%tdDD/NN/CCYY", -1, kTypeDate, 21915},
        {"%tm", 0, kTypeDate, 21916},
        {"%tq", 1, kTypeDate, 21916 + 91},                 // 1960-04-01
        {"%tw", 53, kTypeDate, 21916 + 366 + 7},           // 1961-01-08
        {"%tw", -1, kTypeDate, 21916 - 8},                 // 1959-12-24
        {"%th", 1, kTypeDate, 21916 + 182},                // 1960-07-01
        {"%ty", 2000, kTypeDate, 36526},                   // 2000-01-01
        {"%tc", 86400000.0 * 1.5, kTypeDateTime, 21917.5},
        {"%tcHH:MM:SS", 43200000, kTypeTime, 0.5},
        {"%tcHH:MM:SS", -43200000, kTypeTime, 0.5},
        {"%-td", 1, kTypeDate, 21917},
        // One second after the first leap second: a second earlier than the same %tc count.
        {"%tC", 394416001000.0, kTypeDateTime, 394416000000.0 / 86400000 + 21916},
        {"%tC", 394415999000.0, kTypeDateTime, 394415999000.0 / 86400000 + 21916},
    };
    // The number of columns so far makes the names v0, v1 and so on, which keeps them distinct and
    // in step with the rows of the table.
    for (const auto &c : cases) b.var(DtaType::float64, "v" + std::to_string(b.vars.size()), c.format);
    std::string row;
    // The record has as many values as the table has rows, so it is joined in a loop, in the same
    // order as the columns.
    for (const auto &c : cases) row += b.f64(c.stored);
    b.records.push_back(row);
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(next(), 0) << message();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(var(static_cast<int>(i))->type, cases[i].type) << cases[i].format;
        // The expected values involve divisions, so they are compared to within a few units in the
        // last place.
        EXPECT_DOUBLE_EQ(number(static_cast<int>(i)), cases[i].expected) << cases[i].format << " " << cases[i].stored;
    }
}

// The codes of a %td format name the date's display (the forms the writer makes of SPSS's and
// SAS's date formats); other codes leave the default display.
TEST_P(DtaOrders, DateFormatsNameTheirDisplay) {
    DtaBuilder b = builder(118);
    constexpr uint8_t y4 = kDisplayFourDigitYear, spss = kDisplaySpssForm;
    // Century digits in the format give the four-digit year flag, as does the plain %td.
    // Separators decide the other flag: DD.NN.YY carries it and DD/NN/CCYY does not, while for
    // year-first dates the slash form carries it and the dash form does not. The last three
    // formats name no display.
    const struct {
        const char *format;
        int style;
        uint8_t flags;
    } cases[] = {
        {"%td", kDisplayDateDayMonthName, y4},
        {"%-td", kDisplayDateDayMonthName, y4},
        {"%tdDDmonCCYY", kDisplayDateDayMonthName, y4},
        {"%tdDDmonYY", kDisplayDateDayMonthName, 0},
        {"%tdDD-Mon-CCYY", kDisplayDateDayMonthName, y4 | spss},
        {"%tdNN/DD/CCYY", kDisplayDateMdy, y4},
        {"%tdDD.NN.YY", kDisplayDateDmy, spss},
        {"%tdDD/NN/CCYY", kDisplayDateDmy, y4},
        {"%tdCCYY/NN/DD", kDisplayDateYmd, y4 | spss},
        {"%tdCCYY-NN-DD", kDisplayDateYmd, y4},
        {"%tdCCYYJJJ", kDisplayDateJulian, y4},
        {"%tdMon_CCYY", kDisplayDateMonthYear, y4 | spss},
        {"%tdq_!Q_YY", kDisplayDateQuarterYear, spss},
        {"%tdCCYY!Qq", kDisplayDateQuarterYear, y4},
        {"%tdD_m_Y", kDisplayNone, 0},
        {"%tdDayname_DD", kDisplayNone, 0},
        {"%tm", kDisplayNone, 0},
    };
    for (const auto &c : cases) b.var(DtaType::int32, "v" + std::to_string(b.vars.size()), c.format);
    std::string row;
    for (size_t i = 0; i < std::size(cases); ++i) row += b.i32(0);
    b.records.push_back(row);
    ASSERT_EQ(open(b), 0) << message();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Variable *v = var(static_cast<int>(i));
        // The type is date for all of these formats, also where no display could be named.
        EXPECT_EQ(v->type, kTypeDate) << cases[i].format;
        EXPECT_EQ(v->display_style, cases[i].style) << cases[i].format;
        // Without a display style the flags carry no meaning and are not compared.
        if (cases[i].style != kDisplayNone) {
            EXPECT_EQ(v->display_flags, cases[i].flags) << cases[i].format;
        }
    }
}

TEST_P(DtaOrders, StrLsOfEveryTaggedRelease) {
    for (int release : {117, 118, 119}) {
        DtaBuilder b = builder(release);
        // A 16-bit column stands between the two strL columns, so a reference read with the wrong
        // size would also spoil the number after it.
        b.var(DtaType::strl, "note", "%9s").var(DtaType::int16, "n").var(DtaType::strl, "other", "%9s");
        // Observation 2 of "other" points at the text of observation 1 of "note".
        b.record({b.ref(1, 1), b.i16(1), b.ref(3, 1)})
            .record({b.ref(0, 0), b.i16(2), b.ref(1, 1)})
            .record({b.ref(1, 3), b.i16(3), b.ref(3, 3)});
        // A block gives the variable, the observation, its kind and its bytes. Kind 130 is text
        // that counts its closing NUL, and 129 is binary without one. The bytes 1, 2 and 3 are
        // control characters, so this block cannot pass as text and is dropped.
        b.strls.push_back({1, 1, 130, std::string("first text") + '\0'});
        b.strls.push_back({3, 1, 130, std::string("other text") + '\0'});
        b.strls.push_back({1, 3, 129, std::string("\x01\x02\x03", 3)});
        ASSERT_EQ(open(b), 0) << release << message();
        // The blocks are read while the file is being opened, so the warning is there before the
        // first record is asked for.
        EXPECT_TRUE(saw("Warning: Skipping binary strl for case: 3 - variable: 1.")) << all_messages();
        // The widest text each column names, without the terminator its block counts (one may
        // refer to another column's block).
        EXPECT_EQ(var(0)->print_width, 10);
        EXPECT_EQ(var(2)->print_width, 10);
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), "first text");
        EXPECT_EQ(text(2), "other text");
        ASSERT_EQ(next(), 0) << message();
        // The reference 0, 0 names no block and gives an empty text that counts as missing.
        EXPECT_EQ(text(0), "");
        EXPECT_EQ(code(0), 1);
        EXPECT_EQ(text(2), "first text");
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(code(0), 1);  // the binary strL was dropped
        EXPECT_EQ(code(2), 1);  // no block at all
        EXPECT_EQ(number(1), 3);
        reset();
    }
}

// Each strL column is as wide as the widest text its references name, a text stored once for two
// columns counting in both; a column of short texts stays narrow beside a wide one.
TEST_P(DtaOrders, EachStrLColumnIsAsWideAsItsTexts) {
    for (int release : {117, 118, 119}) {
        DtaBuilder b = builder(release);
        b.var(DtaType::strl, "wide", "%9s").var(DtaType::strl, "shared", "%9s").var(DtaType::strl, "narrow", "%9s");
        const std::string wide(300, 'w');
        // The second row of "shared" points at the 300-character text of "wide", so that column
        // needs 300 although its own text is "abc". The reference 0, 0 adds nothing to "narrow",
        // which stays at the 2 of "xy".
        b.record({b.ref(1, 1), b.ref(2, 1), b.ref(3, 1)}).record({b.ref(1, 2), b.ref(1, 1), b.ref(0, 0)});
        b.strls.push_back({1, 1, 130, wide + '\0'});
        b.strls.push_back({2, 1, 130, std::string("abc") + '\0'});
        b.strls.push_back({3, 1, 130, std::string("xy") + '\0'});
        b.strls.push_back({1, 2, 130, std::string("short") + '\0'});
        ASSERT_EQ(open(b), 0) << release << message();
        EXPECT_EQ(var(0)->print_width, 300) << release;
        EXPECT_EQ(var(1)->print_width, 300) << release;
        EXPECT_EQ(var(2)->print_width, 2) << release;
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(1), "abc");
        EXPECT_EQ(text(2), "xy");
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), "short");
        // The full text has to come back through the second column as well, which a column sized
        // by its own block alone would cut.
        EXPECT_EQ(text(1), wide);
        EXPECT_EQ(next(), -1);
        reset();
    }
}

// Binary strL blocks hold their bytes without a terminator; R's readstata13 writes every strL
// so. One whose bytes are text reads as that text (a last NUL ends it); one holding other control
// bytes is passed over with the warning. Over the limit, a UTF-8 text is cut on a character.
TEST_P(DtaOrders, BinaryStrLsHoldingTextReadAsText) {
    std::string wide;
    // The letter takes two bytes, so the text has 40000 bytes. The limit of 32767 falls in the
    // middle of a letter; the cut therefore goes back to 32766, and 40000 - 32766 = 7234 bytes are
    // reported as trimmed.
    for (int k = 0; k < 20000; ++k) wide += "\xC3\xA9";
    struct Case {
        int release;
        std::string bytes;
        const char *expected;  // null: passed over
        size_t size;
    };
    // A NUL as the last byte ends the text, while one between other characters makes the block
    // binary, as does the escape character. Tab, carriage return and line feed count as text.
    // Strings with a NUL state their length, since the literal alone would stop there.
    const Case cases[] = {
        {117, "caf\xE9\tline\r\n", "caf\xE9\tline\r\n", 0},  // the record before the text conversion
        {118, "caf\xC3\xA9", "caf\xC3\xA9", 0},
        {119, std::string("ends\0", 5), "ends", 0},
        {118, std::string("a\0b", 3), nullptr, 0},
        {118, "\x1B[1m", nullptr, 0},
        {118, wide, nullptr, 32766},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.release) + " " + k.bytes.substr(0, 8));
        DtaBuilder b = builder(k.release);
        b.var(DtaType::strl, "s", "%9s").var(DtaType::byte, "n");
        b.record({b.ref(1, 1), b.i8(1)});
        b.strls.push_back({1, 1, 129, k.bytes});
        ASSERT_EQ(open(b), 0) << message();
        ASSERT_EQ(next(), 0) << message();
        // The byte after the reference still has to read as 1, whatever became of the strL.
        EXPECT_EQ(number(1), 1);
        // The size is tested first, because the over-long case also has a null expected text and
        // would otherwise be taken for a dropped block.
        if (k.size > 0) {
            EXPECT_EQ(text(0), k.bytes.substr(0, k.size));
            EXPECT_TRUE(saw("Warning: Trimming 7234 bytes from the end of over-limit strl -  case: 1 - variable: 1."))
                << all_messages();
        } else if (k.expected != nullptr) {
            EXPECT_EQ(text(0), k.expected);
            EXPECT_EQ(code(0), 0);
            EXPECT_FALSE(saw("Warning: Skipping binary strl for case: 1 - variable: 1."));
        } else {
            EXPECT_EQ(code(0), 1);
            EXPECT_TRUE(saw("Warning: Skipping binary strl for case: 1 - variable: 1.")) << all_messages();
        }
        reset();
    }
}

// A string column naming a label table (ReadStat's copy of an SPSS string's labels: the value 0)
// gets no labels; a number naming the same table still does.
TEST_P(DtaOrders, ATableNamedByAStringLabelsNoText) {
    DtaBuilder b = builder(118);
    b.var(DtaType::str, "code", "%3s", 3, "labels1");
    b.var(DtaType::int32, "n", "%8.0g", 0, "labels1");
    b.tables.push_back({"labels1", {{0, "Yes"}}});
    // The text has exactly the 3 bytes of its column, so it goes into the record without padding.
    b.record({std::string("yes"), b.i32(0)});
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_EQ(var(0)->label_count, 0);
    // The string column has to hold no array at all, not merely a count of 0 beside one.
    EXPECT_EQ(var(0)->labels, nullptr);
    ASSERT_EQ(var(1)->label_count, 1);
    EXPECT_STREQ(var(1)->labels[0].label, "Yes");
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(text(0), "yes");
}

TEST_P(DtaOrders, OverLongStrLIsCutAndTheNextOneStillReads) {
    DtaBuilder b = builder(118);
    b.var(DtaType::strl, "text", "%9s");
    b.record({b.ref(1, 1)}).record({b.ref(1, 2)});
    // The block has 40000 bytes with its NUL. After 32767 of them are kept, the warning counts the
    // NUL among the rest: 40000 - 32767 = 7233.
    b.strls.push_back({1, 1, 130, std::string(40000 - 1, 'x') + '\0'});
    b.strls.push_back({1, 2, 130, std::string("after") + '\0'});
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_TRUE(saw("Warning: Trimming 7233 bytes from the end of over-limit strl -  case: 1 - variable: 1."))
        << all_messages();
    EXPECT_EQ(var(0)->print_width, 32767);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(0).size(), 32767u);
    ASSERT_EQ(next(), 0);
    // The trimmed bytes have to be passed over in the file; otherwise the search for the next
    // block would start inside the long text.
    EXPECT_EQ(text(0), "after");
}

TEST_P(DtaOrders, Release119ReferencesAsHavenWritesThem) {
    DtaBuilder b = builder(119);
    // Set before the records are encoded, so that the references and the blocks of this file
    // agree. The reader has to notice the different split by itself and say so in a message.
    b.reference_2_6 = true;
    b.var(DtaType::strl, "text", "%9s");
    b.record({b.ref(1, 1)}).record({b.ref(1, 2)});
    b.strls.push_back({1, 1, 130, std::string("one") + '\0'});
    b.strls.push_back({1, 2, 130, std::string("two") + '\0'});
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(text(0), "one");
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(text(0), "two");
    EXPECT_TRUE(saw_containing("2 + 6 bytes")) << all_messages();
}

// The suite runs twice, and the names follow the ending used for the layouts, lsf for false and
// msf for true.
INSTANTIATE_TEST_SUITE_P(DtaByteOrders, DtaOrders, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "msf" : "lsf"; });

using DtaRead = DtaReaderTest;

TEST_F(DtaRead, ValueLabelsOfMissingCodesOldTablesAndBadOffsets) {
    DtaBuilder b;
    b.release = 113;
    b.var(DtaType::int32, "x", "%9.0g", 0, "codes");
    b.record({b.i32(1)});
    // The second and third values are the codes of "." and ".a" for this type, so their labels
    // belong to missing codes 1 and 2, and two of the three entries count as missing labels.
    b.tables.push_back({"codes", {{1, "one"}, {2147483621, "dot"}, {2147483622, "dot a"}}});
    ASSERT_EQ(open(b), 1) << message();
    ASSERT_EQ(var(0)->label_count, 3);
    EXPECT_EQ(var(0)->missing_label_count, 2u);
    EXPECT_EQ(var(0)->labels[1].missing_code, 1u);
    EXPECT_EQ(var(0)->labels[2].missing_code, 2u);
    EXPECT_EQ(env->transfer.labels_marked, 1);

    // Release 105 tables: 8-byte labels, the last one without its NUL.
    DtaBuilder old;
    old.release = 105;
    old.var(DtaType::int16, "x", "%9.0g", 0, "old");
    old.record({old.i16(1)});
    // The second label fills its 8 bytes completely and has no NUL in the file, so the reader must
    // end the text itself and not run on into what follows.
    old.tables.push_back({"old", {{-1, "minus"}, {7, "eightchr"}}});
    reset();
    ASSERT_EQ(open(old), 1) << message();
    ASSERT_EQ(var(0)->label_count, 2);
    EXPECT_EQ(var(0)->labels[0].value, -1);
    EXPECT_STREQ(var(0)->labels[1].label, "eightchr");

    // An offset outside the text area gives an empty label and a warning.
    DtaBuilder bad;
    bad.release = 118;
    bad.var(DtaType::byte, "x", "%9.0g", 0, "bad");
    bad.record({bad.i8(1)});
    bad.tables.push_back({"bad", {{1, "fine"}}});
    std::string bytes = bad.build();
    // The sum leads past the 5 characters of the tag, 4 bytes of length, 129 of name, 3 of padding
    // and 8 for the two counts, to the first label offset. The value 1000 lies far beyond a text
    // area that holds just "fine".
    const size_t lbl = bytes.find("<lbl>");
    // length, name and padding, n, text length, then the first offset
    bytes.replace(lbl + 5 + 4 + 129 + 3 + 8, 4, bad.i32(1000));
    reset();
    // The bad offset costs one label and not the file: open still succeeds.
    ASSERT_EQ(open(bytes), 0) << message();
    EXPECT_STREQ(var(0)->labels[0].label, "");
    EXPECT_TRUE(saw_containing("names a label outside its texts")) << all_messages();
}

TEST_F(DtaRead, CharacteristicsBecomeExtendedAttributes) {
    DtaBuilder b;
    b.release = 118;
    b.var(DtaType::byte, "x");
    b.record({b.i8(1)});
    b.characteristics = {{"_dta", "note0", "2"}, {"_dta", "note1", "first note"}, {"x", "unit", "kg"},
                         {"ghost", "unit", "none"}};
    ASSERT_EQ(open(b), 0) << message();
    // The first attribute is note1 and nothing follows it, so note0 is not taken over as an
    // attribute.
    const LabelNode *a = env->transfer.dataset_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "note1");
    EXPECT_STREQ(a->value_text, "first note");
    EXPECT_EQ(a->next, nullptr);
    ASSERT_NE(var(0)->extended_attributes, nullptr);
    EXPECT_STREQ(var(0)->extended_attributes->label, "unit");
    EXPECT_STREQ(var(0)->extended_attributes->value_text, "kg");
    // The characteristic of "ghost", a name no variable has, is dropped without failing the file,
    // which leaves the one of "x".
    EXPECT_EQ(env->transfer.variable_attribute_count, 1);
    EXPECT_TRUE(saw("Info:\tReading Stata file characteristic [note1] as extended attribute"));
    EXPECT_TRUE(saw("Info:\tReading Stata characteristic [unit] for the variable [x] as extended attribute"));
}

TEST_F(DtaRead, NoObservationsReadsTheDictionaryOnly) {
    for (int release : {114, 118}) {
        DtaBuilder b;
        b.release = release;
        b.var(DtaType::byte, "x");
        // Releases below 117 give 1 and the later ones 0, so the check accepts both.
        ASSERT_GE(open(b), 0) << message();
        EXPECT_EQ(env->transfer.variable_count, 1);
        EXPECT_EQ(next(), -1);
        reset();
    }
}

// A display format is free text of the file: a width of many digits saturates instead of
// overflowing, and the decimals after it are still read.
TEST_F(DtaRead, FormatWidthOfManyDigits) {
    DtaBuilder b;
    b.release = 118;
    b.var(DtaType::float64, "x", "%91111111111111.3f");
    ASSERT_GE(open(b), 0) << message();
    // The exact limit is left open; what matters is that the width stays large and positive where
    // an overflow could have made it negative.
    EXPECT_GT(var(0)->print_width, 99999999);
    EXPECT_EQ(var(0)->decimals, 3);
}

// Grouped thousands (the trailing "c" of a fixed format) are a display of their own; other
// numeric formats name none.
TEST_F(DtaRead, CommaFormatsNameTheirDisplay) {
    DtaBuilder b;
    b.release = 118;
    // With a comma as the decimal sign, the thousands are grouped by dots, so %12,3fc gives the
    // dot display. The "c" counts after "f" only: %10.0gc names no display.
    const struct {
        const char *format;
        int style, width, decimals;
    } cases[] = {
        {"%12.2fc", kDisplayComma, 12, 2},
        {"%-15.0fc", kDisplayComma, 15, 0},
        {"%12,3fc", kDisplayDot, 12, 3},
        {"%9.2f", kDisplayNone, 0, 0},
        {"%9,2f", kDisplayNone, 0, 0},
        {"%10.0gc", kDisplayNone, 0, 0},
    };
    for (const auto &c : cases) b.var(DtaType::float64, "v" + std::to_string(b.vars.size()), c.format);
    ASSERT_GE(open(b), 0) << message();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Variable *v = var(static_cast<int>(i));
        EXPECT_EQ(v->display_style, cases[i].style) << cases[i].format;
        // Where no display is named, the width and decimals in the table are fillers and are not
        // compared.
        if (cases[i].style == kDisplayNone) continue;
        EXPECT_EQ(v->display_width, cases[i].width) << cases[i].format;
        EXPECT_EQ(v->display_decimals, cases[i].decimals) << cases[i].format;
    }
}

// Every failure is fatal with the reader's own text.
TEST_F(DtaRead, ErrorTexts) {
    // The smallest valid file, with one byte column and one record. It returns the builder itself,
    // so that a case can spoil one field before building.
    auto classic = [](int release) {
        DtaBuilder b;
        b.release = release;
        b.var(DtaType::byte, "x");
        b.record({b.i8(1)});
        return b;
    };
    auto tagged = [&](int release) { return classic(release); };
    std::vector<std::pair<std::string, std::string>> cases;
    // Takes the bytes by value, so a case can go on changing the same string after it was added.
    // The pairs are opened together in the loop at the end.
    auto add = [&](std::string bytes, const std::string &message) { cases.emplace_back(std::move(bytes), message); };

    std::string s = classic(114).build();
    // The first byte is the release. 0x80 and 101 are no release the reader knows, while 120 is
    // above the known ones and gets a message of its own.
    s[0] = static_cast<char>(0x80);
    add(s, "Not a Stata file");
    s[0] = 101;
    add(s, "Not a Stata file");
    s[0] = 120;
    add(s, "Your new version of Stata is not supported");
    DtaBuilder matrix = classic(114);
    matrix.file_type = 2;
    add(matrix.build(), "Cross Product Matrices are not supported");
    DtaBuilder none = classic(114);
    // The stated count replaces the number of columns in the header, though the builder still
    // holds its column. The same setting in a tagged file gives a different text.
    none.stated_k = 0;
    add(none.build(), "The file has no variables or observations");
    add(classic(114).build().substr(0, 40), "Error reading stata header\nEnd of file");
    s = classic(114).build();
    // The header of this release takes 10 + 81 + 18 = 109 bytes, so the type of the only column
    // stands at offset 109. The cut at 40 bytes in the case before it falls inside that header.
    s[10 + 81 + 18] = static_cast<char>(250);  // the type byte
    add(s, "Error in rdsttype: Read char doesn't have type");
    s = classic(110).build();
    s[10 + 81 + 18 + 1 + 33 + 4] = '%';
    // The offset goes on past 1 type byte, 33 bytes of name and 4 more to the display format. Four
    // bytes are copied so that the NUL ends the new format there.
    std::memcpy(&s[10 + 81 + 18 + 1 + 33 + 4], "%tb\0", 4);
    add(s, "unrecognized time type: tb");

    {
        // Classic tables run to the end of the file: one cut inside a table is no end.
        DtaBuilder c = classic(114);
        c.vars[0].label_name = "t";
        c.tables.push_back({"t", {{1, "one"}, {2, "two"}}});
        const std::string b = c.build();
        add(b.substr(0, b.size() - 3), "Read Error while reading value labels (file truncated?)\n [test.dta]");
    }
    // The text to replace has to occur in the bytes: if it did not, find would give npos and
    // replace would throw. The first occurrence is the one changed.
    auto replace = [](std::string bytes, const std::string &from, const std::string &to) {
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    const std::string t118 = tagged(118).build();
    add(replace(t118, "<release>118", "<release>120"),
        "Your Stata file is newer than those supported by this version of Korrapin.  You may wish to consider "
        "upgrading.");
    add(replace(t118, "<release>118", "<release>116"), "Stata file format error reading release number");
    add(replace(t118, "LSF", "XSF"), "Invalid byteorder: XSF");
    DtaBuilder no_vars = tagged(118);
    no_vars.stated_k = 0;
    add(no_vars.build(), "The file has no variables");
    {
        DtaBuilder many = tagged(118);
        // One more than the largest 32-bit signed number. The shift is done in 64 bits, because in
        // an int it would overflow.
        many.stated_n = int64_t{1} << 31;
        add(many.build(), "The Stata file [test.dta] holds 2147483648 observations; at most 2147483647 can be read.");
    }
    add(replace(t118, "<stata_dta>", "<stata_dtx>"), "Marker: <stata_dta> was not properly located");
    add(replace(t118, "</varnames>", "</varnamez>"), "Marker: </varnames> was not properly located");
    // The 600 digits push the closing tag far away from its opening one, so the reader has to give
    // up the search instead of collecting them without limit.
    add(replace(t118, "<release>118", "<release>" + std::string(600, '1')), "missing tag in Stata file");
    {
        std::string b = t118;
        // The opening tag has 16 characters, so this is the first of the two bytes of the column's
        // type code. The file is little-endian and the pair reads as 0xF0FF, which is no known
        // type.
        const size_t at = b.find("<variable_types>") + 16;
        b[at] = '\xff';
        b[at + 1] = '\xf0';
        add(b, "Unrecognized variable type");
    }
    {
        DtaBuilder l = tagged(118);
        l.vars[0].label_name = "t";
        l.tables.push_back({"t", {{1, "one"}}});
        std::string b = l.build();
        // The sum passes the tag, the 4 length bytes, and the name with its padding, 129 + 3 =
        // 132, and arrives at the number of labels.
        const size_t at = b.find("<lbl>") + 5 + 4 + 132;
        // Works on a copy, since the next case cuts the unchanged bytes 15 bytes after the tag,
        // inside the table's name.
        add(std::string(b).replace(at, 4, l.i32(70000)), "Invalid number of labels in a label set");
        add(b.substr(0, b.find("<lbl>") + 20), "Read Error while reading value labels (file truncated?)\n [test.dta]");
    }
    {
        DtaBuilder g = tagged(118);
        g.vars[0] = {DtaType::strl, 0, "s", "%9s", "", ""};
        // The record made for the byte column no longer fits the new strL column and is replaced
        // by a single reference.
        g.records = {g.ref(1, 1)};
        g.strls.push_back({1, 1, 130, std::string("x") + '\0'});
        const std::string b = g.build();
        add(replace(b, "GSO", "GSX"), "Problem reading stls - no \"GSO\"");
        DtaBuilder far = g;
        // The file has one observation, so a block for observation 5 lies outside the table of
        // texts.
        far.strls[0].o = 5;
        add(far.build(), "Error reading strls too many variables or case offset out of range");
        // A count the data section cannot hold is refused before the strL table is made for it.
        DtaBuilder huge = g;
        // This count is below the limit of 2147483647, so it passes that check and has to be
        // caught by comparing it with the size of the file.
        huge.stated_n = 1000000000;
        add(huge.build(), "Error reading the Stata file [test.dta]: the file ends inside its strls.");
    }
    for (const auto &[bytes, expected] : cases) {
        reset();
        EXPECT_EQ(open(bytes), -99) << expected;
        // The whole message has to match, including its line breaks and the file name, so a change
        // of wording in the reader shows up here.
        EXPECT_EQ(message(), expected);
    }
}

TEST_F(DtaRead, ReferencesAndRecordsOutsideTheFileFail) {
    DtaBuilder g;
    g.release = 117;
    g.var(DtaType::strl, "s", "%9s").var(DtaType::byte, "n");
    g.record({g.ref(2, 1), g.i8(1)});  // variable 2 is no strL
    // Opening succeeds, because the reference is followed only when its record is read; the error
    // then comes from next().
    ASSERT_EQ(open(g), 0) << message();
    EXPECT_EQ(next(), -99);
    EXPECT_EQ(message(), "Error looking up strl value - variable or case offset is out of range");

    for (int release : {105, 118}) {
        DtaBuilder b;
        b.release = release;
        b.var(DtaType::float64, "x");
        b.record({b.f64(1)}).record({b.f64(2)});
        std::string bytes = b.build();
        // Four bytes less leave the last double half there, so the first record reads and the
        // second fails. The tagged file is complete but states 5 observations where it holds 2.
        if (release < 117) bytes.resize(bytes.size() - 4);
        else b.stated_n = 5, bytes = b.build();
        reset();
        ASSERT_GE(open(bytes), 0) << message();
        ASSERT_EQ(next(), 0);
        int r = next();
        if (release >= 117) {  // the end tag is read as a record, then the file ends
            while (r == 0) r = next();
        }
        EXPECT_EQ(r, -99);
        // The start of the message is enough here, as both releases share it.
        EXPECT_NE(message().find("Error reading the Stata file [test.dta]: the data"),
                  std::string::npos)
            << message();
    }
}

}  // namespace
}  // namespace kr::test
