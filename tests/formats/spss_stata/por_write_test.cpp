// The portable file writer: its base-30 number text, the lines and records it writes, and what
// the reader gets back from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/value_labels.h"
#include "formats/spss_stata/por_read.h"
#include "formats/spss_stata/por_write.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/por_builder.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// The formatter fills the buffer and returns the length, and the string is built from that pointer
// and count, so nothing here depends on a terminating NUL.
std::string number_text(double value) {
    char text[por::kNumberTextSize];
    return std::string(text, por::format_number(value, text));
}

TEST(PorNumberText, DigitsPointAndExponent) {
    // The texts are base 30 with A to T for the digits 10 to 29, and a slash ends each number. 45
    // is 1*30 + 15, so "1F/"; 0.5 is 15/30, so ".F/". Trailing zero digits go into an exponent:
    // 40500 is 45*900, so "1F+2/". The exponent is base 30 as well: "+A" is 10, and "+6N" is 6*30
    // + 23 = 203.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0, "0/"},
        {1, "1/"},
        {30, "1+1/"},
        {45, "1F/"},
        {0.5, ".F/"},
        {-45, "-1F/"},
        {1.5, "1.F/"},
        {40500, "1F+2/"},
        {12.5, "C.F/"},
        {std::pow(30.0, 9), "1+9/"},
        {1.5 * std::pow(30.0, 10), "1.F+A/"},
        // Below 1/30 the digits are whole and the exponent lower, as PSPP writes them.
        {1 / 900.0, "1-2/"},
        {-1 / 27000.0, "-1-3/"},
        {0.001, "R-3/"},
        {1 / 60.0, "F-2/"},
        {-1e-300, "-LFD7NO93SC-73/"},
        // A mantissa that rounds up to 30 moves to the next exponent.
        {29.999999999999999 * 27000, "1+4/"},
        {(30 - 1e-14) * 900, "1+3/"},
        {13166064000, "I1OC+3/"},
        {1e300, "1.BOSIHGBMH+6N/"},
    };
    for (const auto &c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
    char text[por::kNumberTextSize];
    EXPECT_EQ(std::string(text, por::format_integer(0, text)), "0/");
    EXPECT_EQ(std::string(text, por::format_integer(-31, text)), "-11/");
    // INT64_MIN has no positive counterpart in 64 bits, so a plain negation would overflow. This
    // checks just that the text still ends in its slash.
    EXPECT_EQ(std::string(text, por::format_integer(INT64_MIN, text)).back(), '/');
}

// Whole numbers of up to ten base-30 digits take a short cut past the scaled arithmetic: the same
// text for the first whole numbers, the neighbours of every power of 30 and of its multiples
// (where a mantissa of 29s could round up), both signs, and random numbers of every magnitude up
// to the limit, where the cut gives way (30^10 and beyond, and every fraction).
TEST(PorNumberText, WholeNumbersAsTheScaledArithmeticWritesThem) {
    std::vector<double> values;
    for (int i = 1; i <= 100000; ++i) values.push_back(i);
    for (int k = 1; k <= 10; ++k) {
        const double power = std::pow(30.0, k);
        // With k = 1, a factor of 1 and d = -30 the value is 0, and lower offsets turn negative.
        // Both are welcome, as the loop below tries each value in both signs.
        for (double factor : {1.0, 2.0, 15.0, 29.0})
            for (int d = -40; d <= 40; ++d) values.push_back(factor * power + d);
    }
    // The fixed seed gives the same numbers on each run, so a mismatch can be repeated.
    std::mt19937_64 random(99);
    for (int i = 0; i < 200000; ++i) {
        // Drawing the number of decimal digits first spreads the values over the magnitudes; a
        // single draw below 10^15 would nearly always have 14 or 15 digits. Fifteen digits can
        // pass 30^10 = 590490000000000, so both sides of the limit are reached.
        const int digits = 1 + static_cast<int>(random() % 15);
        values.push_back(static_cast<double>(random() % static_cast<uint64_t>(std::pow(10.0, digits))));
    }
    values.push_back(590490000000000.0);        // 30^10: eleven digits
    values.push_back(590490000000000.0 - 1);    // the largest whole number of ten
    values.push_back(13166064000.5);
    char fast[por::kNumberTextSize];
    char scaled[por::kNumberTextSize];
    int checked = 0;
    for (double magnitude : values) {
        for (double v : {magnitude, -magnitude}) {
            const std::string a(fast, por::format_number(v, fast));
            const std::string b(scaled, por::format_number_scaled(v, scaled));
            // Stops at the first difference instead of reporting hundreds of thousands of them.
            ASSERT_EQ(a, b) << std::to_string(v);
            ++checked;
        }
    }
    // 100000 + 10*4*81 + 200000 + 3 values make 303243, twice that with both signs: 606486. The
    // bound guards against a loop that silently checks too little.
    EXPECT_GT(checked, 600000);
}

// Reads back numbers written as the only variable of a file, one per case.
std::vector<double> read_back(const std::vector<double> &values, uint16_t *type = nullptr, int format = 5) {
    PorBuilder b;
    b.product().count(1).precision(10).number("X", format, 20, 0).data();
    // The texts need no separator, since each one ends in its own slash.
    for (double v : values) b.raw(number_text(v));
    b.end();
    const std::string bytes = b.build();
    std::vector<double> out;
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    // The file reads from memory, and the string holding the bytes outlives the close further
    // down.
    t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "n.por");
    mem_general_arena_create(env);
    // Any result but 0 skips the reading and leaves the list empty, which callers notice when they
    // compare it or its size with what they wrote.
    if (guarded(env, -99, [&] { return por_read_dict(env); }) == 0) {
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        if (type != nullptr) *type = t.variables->type;
        // The loop ends at the end of the data and at an error alike, so a file that breaks off
        // shows up as a list that is too short.
        while (guarded(env, -99, [&] { return por_read_record(env); }) == 0) {
            double d;
            std::memcpy(&d, record.data() + t.variables->offset, 8);
            out.push_back(d);
        }
        // The buffer belongs to the vector of this block, so the environment must let go of it
        // before the vector is destroyed.
        t.record_buffer = nullptr;
    }
    fobj_close(t.input_file);
    t.input_file = nullptr;
    KR_CloseEnvironment(handle);
    return out;
}

TEST(PorNumberText, ValuesComeBackToTheirPrecision) {
    std::mt19937_64 random(20261227);
    std::vector<double> doubles, integers, milliseconds;
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-1, 1)(random);
        doubles.push_back(std::ldexp(mantissa, std::uniform_int_distribution<int>(-1000, 1000)(random)));
        // The bounds are 30^10 - 1 in both signs, the largest whole numbers of ten base-30 digits.
        // They need no rounding, which is why they are compared exactly below.
        integers.push_back(static_cast<double>(std::uniform_int_distribution<int64_t>(-590489999999999, 590489999999999)(random)));
        // SPSS seconds of datetimes to the millisecond, from 1582 until ten digits no longer hold
        // milliseconds (30^7 seconds, the year 2275).
        milliseconds.push_back(std::uniform_int_distribution<int64_t>(0, 21870000000000)(random) / 1000.0);
    }
    for (double edge : {1.0, 29.0, 30.0, 899.0, 900.0, 1e-300, 5e-324, 1.7976931348623157e308, -0.25, 590489999999999.0})
        doubles.push_back(edge);
    const std::vector<double> d = read_back(doubles);
    ASSERT_EQ(d.size(), doubles.size());
    for (size_t i = 0; i < d.size(); ++i) {
        if (std::fabs(doubles[i]) < 1e-290) continue;  // subnormal neighbourhood: no relative bound
        // Ten digits leave a last step of at most 30^-9 of the value, about 5.1e-14. Rounding errs
        // by half of that, 2.5e-14, which the bound of 3e-14 just covers.
        EXPECT_NEAR(d[i], doubles[i], std::fabs(doubles[i]) * 3e-14) << i;
    }
    EXPECT_EQ(read_back(integers), integers);
    const std::vector<double> ms = read_back(milliseconds);
    ASSERT_EQ(ms.size(), milliseconds.size());
    for (size_t i = 0; i < ms.size(); ++i) EXPECT_EQ(std::round(ms[i] * 1000), std::round(milliseconds[i] * 1000)) << i;
}

// Sets up an output through the scripted input. A test adds columns and rows, installs the input,
// then changes the variables with var() and labels(), and last calls write(). The variables are
// looked up in the environment, so var() and labels() have to come after the install.
struct PorWriteTest : WriterFixture {
    std::string path = dir.file("out.por");
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    Variable *var(int i) { return var_at(env, i); }
    // The array and its texts are allocated from the environment, not owned by the test. The
    // variable's type decides which half of each ScriptedValue is used: text and length for a
    // string, the number otherwise.
    void labels(Variable *v, std::vector<std::pair<ScriptedValue, std::string>> list) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            if (v->type == kTypeString) {
                v->labels[i].value_text = mem_strdup(env, list[i].first.text.c_str());
                v->labels[i].value_length = static_cast<int32_t>(list[i].first.text.size());
            } else {
                v->labels[i].value = list[i].first.number;
            }
            v->labels[i].label = mem_strdup(env, list[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(list[i].second.size());
        }
        env->transfer.value_labels_present = 1;
    }
    // Reads the file back only after KR_CloseFiles, when its last line has been filled and
    // written. The expectations do not stop the test, so after a failure the returned text may be
    // short or empty.
    std::string write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 13, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return test::read_file(path);
    }
};

TEST_F(PorWriteTest, LinesRecordsAndWhatTheReaderGetsBack) {
    column("score", kTypeDouble, 8, 2);
    column("count", kTypeDouble, 0, kDecimalsNone);
    column("name", kTypeString, 12);
    column("wide", kTypeString, 300);
    column("day", kTypeDate, 11);
    column("tm", kTypeTime, 8);
    column("stamp", kTypeDateTime, 20);
    // Differs from "name" only in case. Names are written in capitals, so the two would clash, and
    // this one comes out as NAME0.
    column("Name", kTypeDouble, 4, 0);
    const std::string long_text = std::string(299, 'w') + "!";
    input.rows = {{3.5, 7.0, "Ann", long_text.c_str(), 36526.0, 1.5 / 24 + 2, 36526.25, 99.0},
                  {ScriptedValue::missing_value(), -1.0, "", "", 0.5, 0.0, -0.5, 1.0}};
    install_scripted_input(env, &input);
    Variable *score = var(0);
    score->label = mem_strdup(env, "Test Score, Mixed Case");
    score->label_length = static_cast<uint32_t>(std::strlen(score->label));
    // The two range slots hold the bounds 90 and 99 and the third slot a single value. The file
    // gets "B3+1/39/" for the range (3*30 and 3*30 + 9) and "8-9/" for the value.
    score->missing_kind[0] = kMissingRangeLow, score->missing_value[0] = 90;
    score->missing_kind[1] = kMissingRangeLow, score->missing_value[1] = 99;
    score->missing_kind[2] = kMissingDiscrete, score->missing_value[2] = -9;
    // An open range is written with one bound: "A13A/", where 13A is 900 + 3*30 + 10 = 1000.
    var(1)->missing_kind[0] = kMissingAtOrAbove, var(1)->missing_value[0] = 1000;
    var(7)->missing_kind[0] = kMissingDiscrete, var(7)->missing_value[0] = 98;
    var(7)->missing_kind[1] = kMissingDiscrete, var(7)->missing_value[1] = 99;
    labels(score, {{3.5, "Middle"}, {-9.0, "Refused"}});
    labels(var(2), {{"Ann", "The first"}});
    const std::string file = write();
    EXPECT_TRUE(logged("The width of the variable WIDE was truncated to 255 bytes")) << messages.size();

    // 80 characters and CR LF on every line, the last one filled with 'Z'.
    ASSERT_EQ(file.size() % 82, 0u);
    for (size_t at = 0; at < file.size(); at += 82) EXPECT_EQ(file.substr(at + 80, 2), "\r\n") << at;
    EXPECT_EQ(file.substr(file.size() - 12, 10), std::string(10, 'Z'));
    std::string stream;
    // Without the line ends the records form one stream, so a piece that runs over a line boundary
    // can still be found.
    for (size_t at = 0; at < file.size(); at += 82) stream += file.substr(at, 80);
    EXPECT_EQ(stream.substr(0, 40), "ASCII SPSS PORT FILE                    ");
    // Five 40-byte banners take the first 200 bytes and a 256-byte character table follows, with
    // the digits at its position 64. The signature therefore stands at 200 + 256 = 456.
    EXPECT_EQ(stream.substr(200 + 64, 10), "0123456789");
    EXPECT_EQ(stream.substr(456, 9), "SPSSPORTA");
    // A variable record reads: 7, the width (0 for a number), the length and text of the name,
    // then the print and the write format as type, width and decimals. In the data the time is
    // 178200 seconds, 198*900, so "6I+2/"; a missing number is "*." without a slash.
    for (const char *part : {"18/KORRAPIN48/5A/", "70/5/SCORE5/8/2/5/8/2/B3+1/39/8-9/CM/Test Score, Mixed Case",
                             "70/5/COUNT5/9/2/5/9/2/A13A/", "7C/4/NAME1/C/0/1/C/0/", "78F/4/WIDE1/8F/0/1/8F/0/",
                             "70/3/DAYK/B/0/K/B/0/", "70/2/TML/5/0/L/5/0/", "70/5/STAMPM/K/0/M/K/0/",
                             "70/5/NAME05/4/0/5/4/0/838/839/", "D1/5/SCORE2/3.F/6/Middle-9/7/Refused",
                             "D1/4/NAME1/C/Ann         9/The first",
                             // 2 days 1:30 as a time; -0.5 as 30 December 1899 at noon.
                             "I1OC+3/6I+2/I1OCO+2/39/*.-1/", "0/DLSAC+2/1/Z"})
        EXPECT_NE(stream.find(part), std::string::npos) << part << "\n" << stream;
    // F opens the data. Strings carry their length, C for 12 and 8F for 8*30 + 15 = 255, and a
    // short value is padded to the width. The "!" at the end of the long text falls to the cut.
    EXPECT_NE(stream.find("F3.F/7/C/Ann         8F/" + std::string(255, 'w')), std::string::npos);

    // Our reader gets the dictionary and the values back.
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_SetOption(h, kOptUserMissing, 2, nullptr), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 13, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 8) << KR_GetErrorMsg(h);
    Environment *back = env_lookup(h);
    const Variable *v = back->transfer.variables;
    EXPECT_STREQ(v->name, "SCORE");
    EXPECT_EQ(std::string(v->label, v->label_length), "Test Score, Mixed Case");
    EXPECT_EQ(v->missing_kind[2], kMissingDiscrete);
    EXPECT_EQ(v->missing_value[1], 99);
    EXPECT_EQ(std::string(v->labels[1].label), "Refused");
    EXPECT_EQ(v->next->next->next->print_width, 255);
    EXPECT_EQ(v->next->next->next->next->type, kTypeDate);
    KR_CloseEnvironment(h);
}

// Texts longer than the 255 bytes a portable file holds are cut there; in UTF-8 before the
// character the cut would split (a split one would reach readers as an invalid byte), in a
// single-byte code page at the 255th byte.
TEST_F(PorWriteTest, LongTextsAreCutBetweenCharacters) {
    // Each character takes two bytes in UTF-8, so byte 255 is the first half of the 128th
    // character and the cut has to fall back to 254. The value is then padded with a blank to its
    // width of 255 (8F), while the label simply states 254 (8E).
    std::string e_acute, o_slash;
    for (int i = 0; i < 300; ++i) e_acute += "\xC3\xA9", o_slash += "\xC3\xB8";
    const struct {
        const char *encoding;
        std::string value, label;  // as the file holds them, each after its length
    } cases[] = {
        {"UTF-8", "8F/" + e_acute.substr(0, 254) + " ", "C8E/" + o_slash.substr(0, 254)},
        {"windows-1252", "8F/" + std::string(255, '\xE9'), "C8F/" + std::string(255, '\xF8')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        // A fresh environment for each encoding. The input is reset as well, since column()
        // appends and the columns of the first case would stay.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("wide", kTypeString, 700);
        input.rows = {{e_acute.c_str()}};
        install_scripted_input(env, &input);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", c.encoding, 0), 0);
        Variable *v = var(0);
        v->label = mem_strdup(env, o_slash.c_str());
        v->label_length = static_cast<uint32_t>(o_slash.size());
        labels(v, {{e_acute.c_str(), "all"}});
        const std::string file = write();
        std::string stream;
        for (size_t at = 0; at < file.size(); at += 82) stream += file.substr(at, 80);
        EXPECT_NE(stream.find(c.label + "D1/4/WIDE1/" + c.value + "3/all"), std::string::npos) << stream;
        EXPECT_NE(stream.find("F" + c.value + "Z"), std::string::npos) << stream;
    }
}

TEST_F(PorWriteTest, ADatasetFillsTheLastLineWithZ) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install_scripted_input(env, &input);
    const std::string file = write();
    const std::string last = file.substr(file.size() - 82);
    // The one value is written as "F1/", and the filling must begin right behind its slash, with
    // no other Z earlier in the line.
    EXPECT_EQ(last.find_first_of("Z"), last.find("F1/") + 3) << last;
    EXPECT_EQ(last.substr(80), "\r\n");
}

TEST_F(PorWriteTest, AFailedOutputIsReported) {
    column("x", kTypeDouble);
    install_scripted_input(env, &input);
    ASSERT_EQ(lay_out_record(env) > 0, true);
    TransferState &t = env->transfer;
    std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)));
    t.record_buffer = record.data();
    t.record_buffer_size = static_cast<int32_t>(record.size());
    // On Linux this device opens normally and refuses what is written to it as if the disk were
    // full, so the failure comes while writing and not at the open.
    t.output_file = fobj_open(env, "/dev/full", "wb", 0);
    ASSERT_NE(t.output_file, nullptr);
    // The message names this path and not the device, because the file was opened directly rather
    // than through KR_OpenOutFile.
    std::strcpy(t.output_path, "full.por");
    EXPECT_EQ(guarded(env, -99, [&] { return por_open_output(env); }), -1);
    EXPECT_NE(std::string(t.message).find("SPSS portable file (full.por)\nWriting the file was stopped: the dictionary "
                                          "could not be written."),
              std::string::npos)
        << t.message;
    EXPECT_NE(t.output_file->error_bits & kFileIncompleteOutput, 0u);
    fobj_close(t.output_file);
    t.output_file = nullptr;
    // The record vector is destroyed when the test body ends, before the fixture's TearDown, so
    // the environment must not keep pointing to it.
    t.record_buffer = nullptr;
}

}  // namespace
}  // namespace kr::test
