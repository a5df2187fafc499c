// The portable file reader over files built in memory and over files PSPP and ReadStat made.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/value_labels.h"
#include "formats/spss_stata/por_read.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/por_builder.h"

namespace kr::test {
namespace {

using Lines = PorBuilder::Lines;

// Portable files are composed as text with PorBuilder, opened from memory and read by the reader's
// own functions, below the public interface. open() reads the dictionary and then lays out the
// record, next() reads one case into that record, and number() and text() fetch values from it by
// variable index. All of them share the environment's transfer state, so a test that reads several
// files calls TearDown and SetUp between them to start from a new environment. Return codes matter
// throughout: next() gives 0 for a case, -1 at the end of the data and -2 for a failed case.
struct PorReaderTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    // The text is copied into a member because the memory file is given a pointer to it and is
    // read long after this call. The arena is created before the dictionary is read. A result of
    // -99 is the value handed to guarded() and marks an error that broke out of the reader, while
    // -1 is the reader's own return. Only a dictionary that was read gets a record layout.
    int open(const std::string &file) {
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.por");
        t.input_format_id = 13;
        std::strcpy(t.input_path, "test.por");
        mem_general_arena_create(env);
        const int rc = guarded(env, -99, [&] { return por_read_dict(env); });
        if (rc == 0) lay_out();
        return rc;
    }
    // Eight zero bytes follow the record but are not counted in record_buffer_size, so text()
    // finds a terminating zero even for a string that fills the last bytes of the record.
    void lay_out() {
        const int32_t size = lay_out_record(env);
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
        env->transfer.record_buffer_size = size;
    }
    // Clearing the record first keeps a value of the previous case from passing as one that was
    // just read.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return por_read_record(env); });
    }
    Variable *var(int index) { return var_at(env, index); }
    // The eight bytes are copied out instead of being read through a double pointer, so the offset
    // needs no particular alignment.
    double number(int index) {
        double d = 0;
        std::memcpy(&d, record.data() + var(index)->offset, 8);
        return d;
    }
    // The text runs to the first zero byte, so this suits string variables only, and blanks the
    // reader had left at the end would show.
    std::string text(int index) { return reinterpret_cast<const char *>(record.data() + var(index)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    // The input file is closed while its environment still exists, and record_buffer is cleared
    // because it points into this fixture's vector, which the environment does not own.
    void TearDown() override {
        fobj_close(env->transfer.input_file);
        env->transfer.input_file = nullptr;
        env->transfer.record_buffer = nullptr;
        MessageEnv::TearDown();
    }
};

using kr::test::read_file;

// One numeric variable whose single case holds `value` (the text of a number or "*.").
std::string one_value(const std::string &value) {
    // The caller supplies the terminator with the value: a number needs its "/", while "*." is
    // complete as it stands.
    PorBuilder b;
    b.product().count(1).precision().number("X").data().raw(value).end();
    return b.build();
}

TEST_F(PorReaderTest, NumbersReadAsTheirBase30Text) {
    // Digits run from 0 to 9 and A to T, and the exponent is a power of 30 written in base 30. So
    // 1F is 30 + 15 = 45, and 1F.8+2 is (45 + 8/30) * 900 = 40740. Blanks are skipped even between
    // digits, which makes "1 2" 1 * 30 + 2 = 32. With two periods the last one sets the fraction:
    // the digits 1, 2, 3 give 963, and 963 / 30 = 32.1.
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"0/", 0},         {"-1/", -1},        {".F/", 0.5},       {"1/", 1},           {"1+1/", 30},
        {"1F/", 45},       {"-1F/", -45},      {"1F.8+2/", 40740}, {".F-2/", 0.5 / 900}, {"C.F/", 12.5},
        {"  7/", 7},       {"1 2/", 32},       {"0001/", 1},       {"1.2.3/", 32.1},
        // The largest double as PSPP rounds it: read as the largest double, not infinity.
        {"A9E17IR6IG+6J/", DBL_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(open(one_value(c.text)), 0) << message();
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(var(0)->missing_now, 0);
        // The tolerance scales with the value, so 0 must match exactly, and infinity in place of
        // DBL_MAX would still fail.
        EXPECT_NEAR(number(0), c.value, std::fabs(c.value) * 1e-15);
        EXPECT_EQ(next(), -1);
        TearDown();
        // Each round ends with SetUp so that the next round, or the framework's own TearDown after
        // the last one, finds an environment in place.
        SetUp();
    }
}

TEST_F(PorReaderTest, AsteriskPeriodIsSystemMissingAndOutOfRangeIsAnError) {
    ASSERT_EQ(open(one_value("*.")), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, kMissingSystem);
    TearDown();
    SetUp();
    // T0 is 29 * 30 + 0 = 870, and 30^870 lies far beyond the largest double, near 1.8 * 10^308.
    // The dictionary is sound, so opening works and only the case fails.
    ASSERT_EQ(open(one_value("1+T0/")), 0);  // 30^870
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("case 1"), std::string::npos) << message();
}

TEST_F(PorReaderTest, LineEndsAndStrippedBlanksReadAlike) {
    // A string whose trailing blanks fall at a line end, and a number that ends at column 80.
    PorBuilder b;
    b.product().count(4).precision().number("P").string("S", 20).number("N").number("M").data();
    // Leading zeros of the first number move the string to the end of its line.
    b.raw(std::string((160 - (b.stream().size() + 2 + 22) % 80) % 80, '0')).raw("1/");
    // The zeros above are counted so that "1/" and the 22 characters of the string end on a
    // multiple of 80. With 500 characters before them, 524 % 80 is 44, so 36 zeros are added and
    // 500 + 36 + 24 = 560. The 18 blanks then close a line, and the stripped layouts lose them.
    // The next line takes 7 + 71 + 2 = 80 characters, which puts the last "/" in column 80.
    b.raw("K/ab").raw(std::string(18, ' ')).raw("1F.8+2/").raw(std::string(71, '0')).raw("5/").end();
    // One character past a full line is the end mark; any other remainder means that the two edge
    // cases above no longer sit at line ends.
    ASSERT_EQ(b.stream().size() % 80, 1u);
    // The same content has to give the same values in every layout, including the one without line
    // ends.
    for (Lines lines : {Lines::crlf, Lines::lf, Lines::stripped_crlf, Lines::stripped_lf, Lines::none}) {
        SCOPED_TRACE(static_cast<int>(lines));
        ASSERT_EQ(open(b.build(lines)), 0) << message();
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(number(0), 1);
        EXPECT_EQ(text(1), "ab");
        EXPECT_EQ(number(2), 40740);
        EXPECT_EQ(number(3), 5);
        EXPECT_EQ(next(), -1);
        TearDown();
        SetUp();
    }
}

TEST_F(PorReaderTest, SignatureIsLookedForAndAForeignFileRefused) {
    // Writers put other things in front; the signature is found within the first 2,000 characters.
    PorBuilder shifted(std::string(1500, '0'));
    shifted.product().count(1).precision().number("X").data().raw("1/").end();
    ASSERT_EQ(open(shifted.build()), 0) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1);
    TearDown();
    SetUp();
    PorBuilder far(std::string(2100, '0'));
    far.product().count(1).precision().number("X").data().raw("1/").end();
    // With 2,100 characters in front the signature is out of reach, and the refusal arrives as -99
    // through guarded(), not as a return of the reader.
    EXPECT_EQ(open(far.build()), -99);
    EXPECT_EQ(message(), "Not a SPSS Export File");
}

TEST_F(PorReaderTest, VariablesMissingValuesAndLabels) {
    PorBuilder b;
    b.product().count(7).precision(50);
    // Tag 8 declares one missing value, 9 everything up to a value, A everything from a value up,
    // and B a range with two ends. C carries the variable label. The text "39/" is 3 * 30 + 9 =
    // 99.
    b.number("A", 5, 8, 0).tag('8').raw("9/").tag('8').raw("39/").tag('C').str("Mixed Case label");
    b.number("LO").tag('9').raw("3/");
    b.number("HI").tag('A').raw("5/");
    b.number("RNG", 5, 3, 1).tag('B').raw("6/").raw("8/").tag('8').raw("1/");
    // Two single values and a range would need 2 + 2 = 4 places where a variable has 3, so the
    // range is dropped with a warning and the single values stay.
    b.number("MANY").tag('8').raw("1/").tag('8').raw("2/").tag('B').raw("3/").raw("4/");
    b.string("S", 4).tag('8').str("zz  ").tag('9').str("a").tag('8').str("longer than 8");
    b.number("DAY", 20, 11, 0);
    b.data();
    // S is four characters wide, yet its values are two long: "2/aa" is a length and a text, and
    // the "1/" after it belongs to DAY.
    b.raw("9/1/4/7/1/2/aa1/").raw("39/3/6/8/1/").str("bb").raw("*.").end();
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_TRUE(saw_containing("MANY declares more than three missing values")) << all_messages();

    const Variable *a = var(0);
    EXPECT_STREQ(a->name, "A");
    EXPECT_EQ(a->decimals, 0);  // stated decimals, 0 included
    EXPECT_EQ(a->print_width, 8);
    EXPECT_EQ(std::string(a->label, a->label_length), "Mixed Case label");
    EXPECT_EQ(a->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(a->missing_value[1], 99);
    EXPECT_EQ(var(1)->missing_kind[0], kMissingAtOrBelow);
    EXPECT_EQ(var(2)->missing_kind[0], kMissingAtOrAbove);
    // A range fills two places, both marked with the same kind, which leaves the third for the
    // single value 1 that follows it.
    EXPECT_EQ(var(3)->missing_kind[0], kMissingRangeLow);
    EXPECT_EQ(var(3)->missing_kind[1], kMissingRangeLow);
    EXPECT_EQ(var(3)->missing_kind[2], kMissingDiscrete);
    EXPECT_EQ(var(3)->decimals, 1);
    EXPECT_EQ(var(4)->missing_kind[2], kMissingUnused);  // the range no longer fits
    EXPECT_EQ(var(5)->type, kTypeString);
    // A string keeps its discrete values to their first 8 bytes, blank-padded; a range of texts
    // is no missing value.
    char declared[8];
    EXPECT_EQ(var(5)->missing_kind[0], kMissingDiscrete);
    std::memcpy(declared, &var(5)->missing_value[0], 8);
    EXPECT_EQ(std::string(declared, 8), "zz      ");
    // The second place holds the text declared after the range, so the skipped range leaves no
    // gap.
    EXPECT_EQ(var(5)->missing_kind[1], kMissingDiscrete);
    std::memcpy(declared, &var(5)->missing_value[1], 8);
    EXPECT_EQ(std::string(declared, 8), "longer t");
    EXPECT_EQ(var(5)->missing_kind[2], kMissingUnused);

    // Case 1: 9 missing, 1 <= 3 missing, 4 < 5 kept, 7 in 6..8 missing, 1 missing.
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(var(0)->missing_now, 1);
    EXPECT_EQ(var(1)->missing_now, 1);
    EXPECT_EQ(var(2)->missing_now, 0);
    EXPECT_EQ(number(2), 4);
    EXPECT_EQ(var(3)->missing_now, 1);
    EXPECT_EQ(var(4)->missing_now, 1);
    EXPECT_EQ(text(5), "aa");
    // One second past day -115859 is written as -115859 - 1/86400: before day 0 the time of day is
    // subtracted, not added.
    EXPECT_EQ(number(6), -115859 - 1 / 86400.0);  // a time of day moves away from day 0
    // User-missing values stay in their slots beside their codes, for outputs that declare them.
    EXPECT_EQ(number(0), 9);
    EXPECT_EQ(number(3), 7);
    // Case 2: 99 missing, 3 <= 3 missing, 6 >= 5 missing, 8 missing, 1 missing.
    ASSERT_EQ(next(), 0) << message();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(var(i)->missing_now, 1) << i;
    // A value absent from the file has its own code, apart from the 1 that marks a declared
    // missing value, and its slot holds NaN.
    EXPECT_EQ(var(6)->missing_now, kMissingSystem);
    EXPECT_TRUE(std::isnan(number(6)));
    EXPECT_EQ(next(), -1);
}

TEST_F(PorReaderTest, UserMissNoneKeepsTheValues) {
    // The option is set before the file is opened and read. With it the declared 9 comes through
    // as an ordinary value with no missing code.
    env->option_slots[option_slot_index(kOptUserMissing)] = kUserMissNone;
    PorBuilder b;
    b.product().count(1).precision().number("A").tag('8').raw("9/").data().raw("9/").end();
    ASSERT_EQ(open(b.build()), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 0);
    EXPECT_EQ(number(0), 9);
}

TEST_F(PorReaderTest, DateKindsByWriteFormatWithOrWithoutTheShift) {
    // Codes 102, 103 and 104 are 20, 21 and 22 raised by 82, and each pair must give the same
    // kind. Code 26 lies between date and time codes but stays a plain number, like 5.
    const struct {
        int type;
        uint16_t kind;
    } cases[] = {{20, kTypeDate}, {102, kTypeDate}, {21, kTypeTime}, {103, kTypeTime},  {22, kTypeDateTime},
                 {104, kTypeDateTime}, {25, kTypeTime}, {38, kTypeDate}, {26, kTypeFloat}, {5, kTypeFloat}};
    PorBuilder b;
    b.product().count(std::size(cases)).precision();
    for (const auto &c : cases) b.number("V" + std::to_string(c.type), c.type, 11, 0);
    b.data();
    // 13,166,064,000 seconds: 1 January 2000 as a date; 5400 seconds: 1:30 as a time.
    for (const auto &c : cases) b.raw(c.kind == kTypeTime ? "600/" : "I1OC+3/");
    b.end();
    ASSERT_EQ(open(b.build()), 0) << message();
    ASSERT_EQ(next(), 0) << message();
    // The date text I1OC+3 is 487,632 * 27,000 = 13,166,064,000 seconds, or 152,385 days of 86,400
    // seconds. Counted from day -115859 that is day 36526. A time of 5400 seconds becomes 5400 /
    // 86400 = 0.0625 of a day, and a plain number keeps its seconds.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        EXPECT_EQ(var(static_cast<int>(i))->type, cases[i].kind);
        if (cases[i].kind == kTypeTime) EXPECT_DOUBLE_EQ(number(static_cast<int>(i)), 5400 / 86400.0);
        else if (cases[i].kind != kTypeFloat) EXPECT_EQ(number(static_cast<int>(i)), 36526);
        else EXPECT_EQ(number(static_cast<int>(i)), 13166064000.0);
    }
}

// A date or datetime of 0 seconds (the first moment of 14 October 1582, a day before SPSS's
// first date) is an empty one, as the system file reader has it; a second later is a real day,
// and a time or a number of 0 is 0.
TEST_F(PorReaderTest, DateOfZeroIsSystemMissingAsInSystemFiles) {
    PorBuilder b;
    b.product().count(4).precision();
    b.number("D", 20, 11, 0).number("DT", 22, 20, 0).number("T", 21, 8, 0).number("X", 5, 8, 0);
    // Two cases follow each other here: four zeros, then four ones, so each kind is tried at 0 and
    // one second later.
    b.data().raw("0/").raw("0/").raw("0/").raw("0/").raw("1/").raw("1/").raw("1/").raw("1/").end();
    ASSERT_EQ(open(b.build()), 0) << message();
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(var(0)->missing_now, kMissingSystem);
    EXPECT_TRUE(std::isnan(number(0)));
    EXPECT_EQ(var(1)->missing_now, kMissingSystem);
    EXPECT_EQ(var(2)->missing_now, 0);
    EXPECT_EQ(number(2), 0);
    EXPECT_EQ(var(3)->missing_now, 0);
    EXPECT_EQ(number(3), 0);
    ASSERT_EQ(next(), 0) << message();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(var(i)->missing_now, 0) << i;
    // Truncation goes towards zero and so drops the second that was subtracted; rounding down
    // would give -115860.
    EXPECT_EQ(std::trunc(number(0)), -115859);
}

TEST_F(PorReaderTest, StringsLongerThanTheVariableAreCutAndPassed) {
    PorBuilder b;
    b.product().count(2).precision().string("S", 10).number("N").data();
    // The length k is 20, twice the width of S. The ten surplus characters have to be consumed as
    // well, or N would start at "0123456789" instead of at its 5.
    b.raw("k/abcdefghij0123456789").raw("5/").end();  // lengths may take lower-case digits
    ASSERT_EQ(open(b.build()), 0);
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(text(0), "abcdefghij");
    EXPECT_EQ(number(1), 5);
}

TEST_F(PorReaderTest, ValueLabelSetsShareNamedLabels) {
    env->option_slots[option_slot_index(kOptPreserveLabelSets)] = 1;
    PorBuilder b;
    b.product().count(5).precision().number("A").number("B").number("C").string("S", 6).number("D");
    // A, B and C get the first set, but B is named again in the last one, and a later set replaces
    // an earlier one. D likewise loses "uno" and ends with "three".
    b.tag('D').integer(3).str("A").str("B").str("C").integer(2).raw("1/").str("one").raw("2/").str("Two");
    // An unknown name in the list brings a warning only; the rest of the set and the records after
    // it are still read.
    b.tag('D').integer(2).str("D").str("NOPE").integer(1).raw("1/").str("uno");
    b.tag('D').integer(1).str("S").integer(1).str("ab    ").str("Label of ab");
    b.tag('D').integer(2).str("B").str("D").integer(1).raw("3/").str("three");
    // The document lines have to be passed by their stated count, or the data mark would not be
    // found where it is expected.
    b.tag('E').integer(2).str("first line").str("second line");
    b.data().raw("1/2/3/").str("ab    ").raw("1/").end();
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_TRUE(saw_containing("the variable NOPE, which the file does not hold")) << all_messages();
    // Sharing means the same label array, not equal copies: A and C hold one pointer.
    EXPECT_EQ(var(0)->labels, var(2)->labels);
    EXPECT_EQ(var(0)->label_count, 2);
    EXPECT_STREQ(var(0)->label_set_name, "LABA");
    EXPECT_STREQ(var(2)->label_set_name, "LABA");
    EXPECT_EQ(var(0)->label_sharers, var(1));
    EXPECT_EQ(std::string(var(0)->labels[1].label), "Two");
    EXPECT_STREQ(var(4)->label_set_name, "LABB");  // B and D share the last set
    EXPECT_STREQ(var(1)->label_set_name, "LABB");
    EXPECT_EQ(var(1)->labels[0].value, 3);
    // The value was written as "ab" and four blanks; its stored length is 2, without the padding.
    EXPECT_EQ(std::string(var(3)->labels[0].value_text, var(3)->labels[0].value_length), "ab");
    // A set of a numeric variable is named LAB plus the variable, while the set of a string bears
    // the variable's own name.
    EXPECT_STREQ(var(3)->label_set_name, "S");
    EXPECT_EQ(env->transfer.value_labels_present, 1);
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(text(3), "ab");
}

TEST_F(PorReaderTest, DictionaryFaultsNameTheRecordAndLine) {
    // Each tail continues after the product record, so "41/5B/" reads as a count of 1 and a
    // precision of 11. The cases are then a missing value before any variable, a second variable
    // where one was declared, a format cut short, no data mark, a count with no digits, and a
    // variable ahead of the count.
    const struct {
        std::string tail;
        const char *message;
    } cases[] = {
        {"41/5B/81/", "record '8' at line 1: the record tag is not known"},
        {"41/5B/70/1/X5/8/2/5/8/2/70/1/Y5/8/2/5/8/2/F", "record '7' at line 1: more variables than the file declares"},
        {"41/5B/70/1/X5/8/", "record '7' at line 1: a variable format is damaged"},
        {"41/5B/70/1/X5/8/2/5/8/2/", "record '7' at line 1: the file ends before the data"},
        {"4ZZZZZZZZZZZZ", "record '4' at line 1: the number of variables is damaged"},
        {"71/X5/8/2/5/8/2/", "record '7' at line 1: a variable comes before the number of variables"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        PorBuilder b;
        b.raw("1").str("T").raw(c.tail);
        EXPECT_EQ(open(b.build(Lines::none)), -1);
        EXPECT_NE(message().find("SPSS portable file (test.por)\nReading the dictionary was stopped in " +
                                 std::string(c.message)),
                  std::string::npos)
            << message();
        TearDown();
        SetUp();
    }
}

TEST_F(PorReaderTest, PrecisionAboveSeventeenIsReadAndBelowOneRefused) {
    // A stated precision of 50 does not keep the file from being read, while 0 stops it.
    PorBuilder b;
    b.product().count(1).precision(50).number("X").data().raw("1/").end();
    ASSERT_EQ(open(b.build()), 0) << message();
    TearDown();
    SetUp();
    PorBuilder zero;
    zero.product().count(1).precision(0).number("X").data().raw("1/").end();
    EXPECT_EQ(open(zero.build()), -99);
    EXPECT_EQ(message(), "Export file has more than 17 Digits of Precision");
}

TEST_F(PorReaderTest, ACutFileFailsNamingTheCase) {
    PorBuilder b;
    b.product().count(2).precision().string("S", 3).number("N").data();
    b.str("abc").raw("1/").str("def").raw("2/").end();
    const std::string whole = b.build(Lines::none);
    // The data hold only lower-case letters and digits, so the last capital F is the mark before
    // them. After it come 3/abc at 1 to 5, 1/ at 6 and 7, 3/def at 8 to 12 and 2/ at 13 and 14.
    // Keeping data + 10 characters thus ends right after the second length, and data + 8 ends
    // exactly between the cases.
    const size_t data = whole.rfind('F');
    // Cut inside the second string, inside its length, inside a number, between cases, and a case
    // that meets the end mark half-way.
    const struct {
        std::string file;
        const char *why;
    } cases[] = {
        {whole.substr(0, data + 10), "case 2 could not be read: the file ends inside a string"},
        {whole.substr(0, data + 9), "case 2 could not be read: the file ends before the end of the data"},
        {whole.substr(0, data + 8), "case 2 could not be read: the file ends before the end of the data"},
        {whole.substr(0, data + 6), "case 1 could not be read: the file ends before the end of the data"},
        {whole.substr(0, data + 13) + "Z", "case 2 could not be read: the data end inside the case"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.substr(data));
        ASSERT_EQ(open(c.file), 0) << message();
        int rc = 0, reads = 0;
        while ((rc = next()) == 0) ++reads;
        // Without its end mark a cut file must not look finished, so the result is -2 and not the
        // -1 of a normal end, even when the cut falls between two cases.
        EXPECT_EQ(rc, -2);
        EXPECT_NE(message().find(c.why), std::string::npos) << message();
        EXPECT_EQ(next(), -1);  // nothing more after a failure
        TearDown();
        SetUp();
    }
}

TEST_F(PorReaderTest, SecondReadingFromTheSavedPosition) {
    PorBuilder b;
    b.product().count(2).precision().string("S", 70).number("N").data();
    // The first value is 70 characters long and the last of them is a y, so a character lost or
    // added at a line end shifts it. The second is shorter than its variable.
    b.str(std::string(69, 'x') + "y").raw("1/").str("short").raw("2/").end();
    ASSERT_EQ(open(b.build(Lines::stripped_lf)), 0);
    ASSERT_EQ(por_save_position(env), 0);
    // The reader's save and restore are paired here with a file position that the test notes and
    // seeks back to itself. Both are taken before the first case, and one save serves repeated
    // restores.
    const int64_t at = fobj_tell64(env->transfer.input_file);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), std::string(69, 'x') + "y");
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), "short");
        EXPECT_EQ(number(1), 2);
        EXPECT_EQ(next(), -1);
        ASSERT_EQ(por_restore_position(env), 0);
        ASSERT_EQ(fobj_seek64(env->transfer.input_file, at, SEEK_SET), at);
    }
}

TEST_F(PorReaderTest, FilesOfPsppAndReadStat) {
    for (const char *name : {"pspp.por", "readstat.por"}) {
        SCOPED_TRACE(name);
        // This is set in each round because SetUp has made a new environment since the last one.
        env->option_slots[option_slot_index(kOptUserMissing)] = kUserMissNone;
        ASSERT_EQ(open(read_file(std::string(KR_TEST_DATA_DIR "/por/") + name)), 0) << message();
        ASSERT_EQ(env->transfer.variable_count, 10);
        EXPECT_STREQ(var(0)->name, "ID");
        EXPECT_EQ(std::string(var(0)->label), "Identifier");
        EXPECT_EQ(var(0)->missing_value[2], 999);
        EXPECT_EQ(var(2)->type, kTypeString);
        EXPECT_EQ(var(2)->print_width, std::string(name) == "pspp.por" ? 12 : 16);  // ReadStat widens it
        EXPECT_EQ(var(6)->missing_kind[0], kMissingAtOrBelow);
        EXPECT_EQ(var(8)->missing_kind[1], kMissingRangeLow);
        ASSERT_EQ(var(6)->label_count, 2);
        EXPECT_EQ(std::string(var(6)->labels[0].label), "One");
        // From here on the expectations differ by writer, as ReadStat keeps neither string labels
        // nor date formats.
        const bool pspp = std::string(name) == "pspp.por";
        // ReadStat leaves the labels of strings out.
        if (pspp) {
            ASSERT_EQ(var(2)->label_count, 1);
            EXPECT_EQ(std::string(var(2)->labels[0].value_text, var(2)->labels[0].value_length), "ann");
        }
        // ReadStat writes dates as plain numbers.
        EXPECT_EQ(var(3)->type, pspp ? kTypeDate : kTypeFloat);
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(number(0), 1);
        EXPECT_EQ(number(1), 3.5);
        EXPECT_EQ(text(2), "ann");
        if (pspp) {
            // 36526 is 1 January 2000; the fractions 10.5 / 24 and 1.5 / 24 stand for 10:30 and
            // 1:30.
            EXPECT_EQ(number(3), 36526);
            EXPECT_DOUBLE_EQ(number(4), 36526 + 10.5 / 24);
            EXPECT_DOUBLE_EQ(number(5), 1.5 / 24);
        }
        ASSERT_EQ(next(), 0);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(var(1)->missing_now, kMissingSystem);
        ASSERT_EQ(next(), 0);
        // 1/7 has no finite form in base 30, whose prime factors are 2, 3 and 5, so the value is
        // compared within a tolerance.
        EXPECT_NEAR(number(1), 1 / 7.0, 1e-15);
        EXPECT_EQ(text(2), "tromso");
        EXPECT_EQ(next(), -1);
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace kr::test
