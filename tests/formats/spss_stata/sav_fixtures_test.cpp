// Files written by PSPP and by R haven (tests/data/sav, made by make_fixtures.sh there), read
// through the library's interface as a caller reads them: the dictionary and the values PSPP's
// own DISPLAY DICTIONARY and LIST show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_reverse.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// KR_TEST_DATA_DIR has to be a string literal, as it is joined to the text behind it at compile
// time.
const std::string kDir = KR_TEST_DATA_DIR "/sav/";

// Gives each test its own environment with the file named by the parameter already open. The
// dictionary is not read yet: a test calls KR_ReadDict itself, then KR_InitReadOnly, and then
// KR_ReadRecord once per case, after which number() and text() look at the current case.
struct SavFile : testing::TestWithParam<const char *> {
    int h = -1;
    void SetUp() override {
        h = KR_OpenEnvironmentEx(0);
        ASSERT_GE(h, 0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, (kDir + GetParam()).c_str()), 0) << KR_GetErrorMsg(h);
    }
    void TearDown() override { KR_CloseEnvironment(h); }
    // For variables whose value is a double, dates and times included. A missing value fails the
    // expectation and returns 0, so a test that expects a missing value asks KR_GetVarMissing
    // instead.
    double number(int i) {
        void *value = nullptr;
        int cls = -1;
        EXPECT_EQ(KR_GetVarData(h, i, &value, &cls), 0) << i;
        double d = 0;
        if (value != nullptr) std::memcpy(&d, value, sizeof d);
        return d;
    }
    // A missing string comes back as a marker text instead of failing here, so that the caller's
    // comparison shows which value was missing.
    std::string text(int i) {
        void *value = nullptr;
        int cls = -1;
        const int state = KR_GetVarData(h, i, &value, &cls);
        return state == 0 ? static_cast<const char *>(value) : "<missing>";
    }
};

// A type of its own, so that these tests run over the PSPP files alone and HavenFile over the
// others.
struct PsppFile : SavFile {};

TEST_P(PsppFile, DictionaryAsPsppShowsIt) {
    ASSERT_EQ(KR_ReadDict(h), 12) << KR_GetErrorMsg(h);
    const char *names[] = {"id", "name", "score", "born", "tm", "stamp", "RangeVariable", "lo", "hi", "both",
                           "wide", "mid"};
    // The classes follow the order of the names: 1 for numbers, 2 for strings, 4 for the date
    // born, 8 for the time tm and 16 for the datetime stamp.
    const int classes[] = {1, 2, 1, 4, 8, 16, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(KR_GetVarName(h, i), names[i]);
        EXPECT_EQ(KR_GetVarType(h, i), classes[i]) << names[i];
    }
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "Identifier");
    EXPECT_STREQ(KR_GetVarLabel(h, 10), "A very long string");
    // The format stores a string wider than 255 bytes as several segments, each a variable of its
    // own. The reader has to join them: the width is the full 600, and the count of 12 above
    // includes no segments.
    EXPECT_EQ(KR_GetVarPrintWidth(h, 10), 600);
    EXPECT_EQ(KR_GetVarPrintWidth(h, 2), 9);
    EXPECT_EQ(KR_GetVarNDec(h, 2), 2);
    EXPECT_EQ(KR_GetNValueLabels(h, 0), 2);
    EXPECT_EQ(KR_GetNValueLabels(h, 1), 1);
    EXPECT_EQ(KR_GetNValueLabels(h, 11), 2);  // labels of a string wider than 8 bytes

    // The missing value definitions and attributes are looked up in the environment itself.
    Environment *env = env_lookup(h);
    Variable *both = var_at(env, 9);
    // A range takes the first two slots, its low and high bound, so the single value that goes
    // with it stands in the third.
    EXPECT_EQ(both->missing_kind[0], kMissingRangeLow);
    EXPECT_EQ(both->missing_kind[2], kMissingDiscrete);
    // An open range on either side has a kind of its own in the first slot.
    EXPECT_EQ(var_at(env, 7)->missing_kind[0], kMissingAtOrBelow);
    EXPECT_EQ(var_at(env, 8)->missing_kind[0], kMissingAtOrAbove);
    // The attributes form a linked list, and its order is part of what is checked.
    const LabelNode *a = var_at(env, 0)->extended_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "Note");
    EXPECT_STREQ(a->value_text, "checked");
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->next->label, "Source");
    EXPECT_STREQ(a->next->value_text, "survey");
}

TEST_P(PsppFile, CasesAsPsppListsThem) {
    ASSERT_EQ(KR_ReadDict(h), 12) << KR_GetErrorMsg(h);
    // The position is saved between the dictionary and the first case, so that restoring it leads
    // back to the start of the data.
    ASSERT_EQ(KR_SavePosn(h), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    // The second pass must find the same cases after the restore. In the compressed files that
    // takes more than moving back in the file, because the decoding has to start afresh too.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(number(0), 1);
        EXPECT_EQ(text(1), "Anna");
        EXPECT_EQ(number(2), 12.5);
        // Day values count from 1899-12-30, so 36526 is 2000-01-01. Times are fractions of a day:
        // half past ten is 10.5/24.
        EXPECT_EQ(number(3), 36526);
        EXPECT_DOUBLE_EQ(number(4), 10.5 / 24);
        EXPECT_DOUBLE_EQ(number(5), 36526.5);
        EXPECT_EQ(number(6), 1);
        EXPECT_EQ(text(10), "abc1");
        EXPECT_EQ(text(11), "mid Anna");

        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(text(1), "Bob");
        EXPECT_EQ(KR_GetVarMissing(h, 2), 1);
        EXPECT_EQ(number(3), 36234);
        // Midnight is a time of 0 and a value like any other; number() would fail if it were taken
        // for missing.
        EXPECT_EQ(number(4), 0);
        // The day 1999-03-15 with 8:15:30 as its fraction.
        EXPECT_DOUBLE_EQ(number(5), 36234 + (8 * 3600 + 15 * 60 + 30) / 86400.0);
        // The numbers in the file are ordinary ones; they count as missing because they fall into
        // the ranges and values the dictionary declares.
        for (int i : {6, 7, 8, 9}) EXPECT_EQ(KR_GetVarMissing(h, i), 1) << i;  // 3, -5, 50, 4
        EXPECT_EQ(text(10), "abc2");

        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(text(1), "Cecilia Long");
        EXPECT_EQ(KR_GetVarMissing(h, 2), 1);  // 99
        EXPECT_EQ(number(3), 44196);
        // The same 7 lies outside the missing values of these three variables and is returned as
        // it is, while the 9 of the next variable is one of its missing values.
        for (int i : {6, 7, 8}) EXPECT_EQ(number(i), 7) << i;
        EXPECT_EQ(KR_GetVarMissing(h, 9), 1);  // 9
        // 302 characters, so the value runs over the end of the first segment and the pieces must
        // join without a gap.
        EXPECT_EQ(text(10), std::string(300, 'x') + "yz");

        // -1 marks the end of the data. The expected value leaves no room for a further case or
        // another error code.
        EXPECT_EQ(KR_ReadRecord(h), -1);
        ASSERT_EQ(KR_RestorePosn(h), 0) << KR_GetErrorMsg(h);
    }
}

// One set of cases stored uncompressed, with byte codes and with zlib, so the same expectations
// hold for the three files.
INSTANTIATE_TEST_SUITE_P(Compressions, PsppFile,
                         testing::Values("pspp_plain.sav", "pspp_bytecode.sav", "pspp_zlib.zsav"));

struct HavenFile : SavFile {};

// Smaller than the PSPP test, but run over the same three ways of storing the cases. The second
// and third case have missing values between present ones, which shows that a gap does not shift
// the variables behind it.
TEST_P(HavenFile, DictionaryAndCases) {
    ASSERT_EQ(KR_ReadDict(h), 4) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 0), "num");
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "A number");
    EXPECT_EQ(KR_GetVarType(h, 1), 2);
    EXPECT_EQ(KR_GetVarType(h, 2), 4);
    EXPECT_EQ(KR_GetNValueLabels(h, 3), 2);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(number(0), 1.5);
    EXPECT_EQ(text(1), "alpha");
    EXPECT_EQ(number(2), 36526);
    EXPECT_EQ(number(3), 1);
    ASSERT_EQ(KR_ReadRecord(h), 0);
    EXPECT_EQ(KR_GetVarMissing(h, 0), 1);
    EXPECT_EQ(KR_GetVarMissing(h, 1), 1);  // an empty string
    EXPECT_EQ(number(2), 36234);
    ASSERT_EQ(KR_ReadRecord(h), 0);
    EXPECT_EQ(number(0), -3);
    EXPECT_EQ(text(1), "gamma");
    EXPECT_EQ(KR_GetVarMissing(h, 2), 1);
    EXPECT_EQ(KR_ReadRecord(h), -1);
}

INSTANTIATE_TEST_SUITE_P(Compressions, HavenFile,
                         testing::Values("haven_none.sav", "haven_byte.sav", "haven_zsav.zsav"));

// PSPP writes a zlib file without cases with one block that inflates to nothing: the dictionary
// reads, the data end at once, and a conversion writes no record rather than failing.
TEST(PsppNoCases, AnEmptyZlibBlockEndsTheData) {
    const std::string file = kDir + "pspp_empty_block.zsav";
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 22, file.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 1), "name");
    EXPECT_EQ(KR_GetNValueLabels(h, 0), 1);
    EXPECT_EQ(KR_GetNCases(h), 0);  // the header states 0 cases: a count, not an unknown one
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_ReadRecord(h), -1) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);

    test::TempDir dir;
    // The conversion starts from an environment of its own, so nothing read above can help it
    // along.
    const int t = KR_OpenEnvironmentEx(0);
    // The result is the number of records written, so 0 is a success here and not merely the
    // absence of an error.
    EXPECT_EQ(KR_TransferData(t, 22, file.c_str(), 18, dir.file("out.csv").c_str()), 0) << KR_GetErrorMsg(t);
    KR_CloseEnvironment(t);
    // The header line is written even though no record follows.
    EXPECT_EQ(test::read_file(dir.file("out.csv")), "\"id\",\"name\"\r\n");
}

// Strings wider than 8 bytes keep their missing values in an extension record: PSPP writes a
// length before every value, haven (as SPSS) one length before all of them. Both read the same
// way, each value its first 8 bytes.
TEST(LongStringMissing, BothLayoutsOfTheRecordRead) {
    const struct {
        const char *file;
        // The outer list runs over the string variables, which begin at index 1, hence the k + 1
        // below. "not appl" shows the limit of 8 bytes, and "n/a" is filled up with blanks to
        // reach it.
        std::vector<std::vector<std::string>> values;  // per string variable
    } cases[] = {
        {"pspp_long_missing.sav", {{"refused ", "n/a     ", "unknown "}, {"qqqq    "}}},
        {"haven_long_missing.sav", {{"refused ", "not appl"}, {"qqqq    "}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, (kDir + c.file).c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        for (size_t k = 0; k < c.values.size(); ++k) {
            const Variable *v = var_at(env, static_cast<int>(k) + 1);
            std::vector<std::string> got;
            for (int i = 0; i < kMissingSlots; ++i) {
                // Unused slots are passed over, so the comparison covers the values and their
                // order but not which slots they occupy.
                if (v->missing_kind[i] == kMissingUnused) continue;
                EXPECT_EQ(v->missing_kind[i], kMissingDiscrete);
                // A string's missing value is kept as characters in the 8 bytes of the double. It
                // has no terminating NUL, so the length must be given.
                got.emplace_back(reinterpret_cast<const char *>(&v->missing_value[i]), 8);
            }
            EXPECT_EQ(got, c.values[k]) << v->name;
        }
        KR_CloseEnvironment(h);
    }
}

TEST(HavenMissing, UserMissingValuesAndLabelsOfLongStrings) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 22, (kDir + "haven_missing.sav").c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 5) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    const Variable *answer = var_at(env, 1), *level = var_at(env, 2), *comment = var_at(env, 3);
    // Single values fill the slots from the first on, so 99 is the second of them. In the range of
    // level the second slot is instead the upper bound, 10.
    EXPECT_EQ(answer->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(answer->missing_value[1], 99.0);
    EXPECT_EQ(level->missing_kind[0], kMissingRangeLow);
    EXPECT_EQ(level->missing_value[1], 10.0);
    EXPECT_EQ(KR_GetNValueLabels(h, 1), 3);
    // haven states the width of the labels' record rounded up (24 for A20); the labels still
    // belong to the variable.
    ASSERT_EQ(KR_GetNValueLabels(h, 3), 2);
    EXPECT_STREQ(comment->labels[0].value_text, "a rather long answer");
    EXPECT_EQ(KR_GetVarType(h, 4), KR_CLASS_DATETIME);
    ASSERT_EQ(KR_InitReadOnly(h), 0);
    // The datetimes are 2020-01-02 03:04:05, a missing one, the last second of 1999 and the first
    // moment of 2000. A negative number stands for missing, which works because no datetime in
    // this table lies before day 0.
    const struct {
        int answer_missing, level_missing;
        double when;
    } rows[] = {{0, 0, 43832 + (3 * 3600 + 4 * 60 + 5) / 86400.0}, {0, 0, -1}, {1, 1, 36525 + 86399 / 86400.0},
                {1, 0, 36526}};
    for (const auto &row : rows) {
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_GetVarMissing(h, 1), row.answer_missing);
        EXPECT_EQ(KR_GetVarMissing(h, 2), row.level_missing);
        if (row.when < 0) {
            EXPECT_EQ(KR_GetVarMissing(h, 4), 1);
        } else {
            void *value = nullptr;
            int cls = 0;
            ASSERT_EQ(KR_GetVarData(h, 4, &value, &cls), 0);
            double d;
            std::memcpy(&d, value, sizeof d);
            // A billionth of a day is about 0.09 ms, so a datetime that is off by a second, or
            // even by a millisecond, fails.
            EXPECT_NEAR(d, row.when, 1e-9);
        }
    }
    EXPECT_EQ(KR_ReadRecord(h), -1);
    KR_CloseEnvironment(h);
}

// Everything a caller can read of a file, as text: the dictionary and every value.
std::string dump(const std::string &path) {
    const int h = KR_OpenEnvironmentEx(0);
    std::string out;
    // Failures come back as text, so the caller sees them in its comparison. Two files failing
    // alike would compare equal, which is why the caller must also look for the end mark.
    if (KR_OpenInputFile(h, 22, path.c_str()) != 0) return "open failed";
    const int n = KR_ReadDict(h);
    if (n <= 0) return std::string("dictionary failed: ") + KR_GetErrorMsg(h);
    for (int i = 0; i < n; ++i) {
        out += std::string(KR_GetVarName(h, i)) + " " + KR_GetVarLabel(h, i) + " " + std::to_string(KR_GetVarType(h, i)) +
               " " + std::to_string(KR_GetVarPrintWidth(h, i)) + " " + std::to_string(KR_GetNValueLabels(h, i)) + "\n";
        Variable *v = var_at(env_lookup(h), i);
        for (int k = 0; k < v->label_count; ++k)
            out += v->type == kTypeString ? std::string(v->labels[k].value_text)
                                          : std::to_string(v->labels[k].value) + "=" + v->labels[k].label + "\n";
        for (int k = 0; k < 3; ++k) out += std::to_string(v->missing_kind[k]) + ":" + std::to_string(v->missing_value[k]) + " ";
    }
    KR_InitReadOnly(h);
    // Declared outside the loop because the result that ends it goes into the last line: "end -1"
    // for the end of the data, another number for an error.
    int r;
    while ((r = KR_ReadRecord(h)) == 0) {
        for (int i = 0; i < n; ++i) {
            void *value = nullptr;
            int cls = 0;
            const int state = KR_GetVarData(h, i, &value, &cls);
            // The kind of missing is written too, so a value missing for a different reason shows
            // up as a difference.
            if (state != 0) out += "<missing " + std::to_string(KR_GetVarMissing(h, i)) + ">";
            else if (cls == KR_CLASS_STRING) out += static_cast<const char *>(value);
            else {
                double d;
                std::memcpy(&d, value, sizeof d);
                char text[32];
                // Seventeen significant digits tell any two different doubles apart, so values
                // that differ in the last bit give different texts. The longest such text has 24
                // characters, which the buffer holds.
                std::snprintf(text, sizeof text, "%.17g", d);
                out += text;
            }
            out += "|";
        }
        out += "\n";
    }
    out += "end " + std::to_string(r);
    KR_CloseEnvironment(h);
    return out;
}

// PSPP's multiple response sets and documents are passed over, in plain and zlib files of either
// byte order; around them the labels and the missing value of a 20-byte string and the labels of
// a 300-byte one (the long string labels record) read as PSPP shows them.
TEST(PsppMrsetsDocuments, PassedOverBesideLongStringLabels) {
    test::TempDir dir;
    const std::string reversed_path = dir.file("reversed.sav");
    // The stream is a temporary and closes at the end of this statement, so the reversed file is
    // complete before it is opened for reading.
    std::ofstream(reversed_path, std::ios::binary)
        << test::sav_reverse_byte_order(test::read_file(kDir + "pspp_mrsets_documents.sav"));
    for (const std::string &path :
         {kDir + "pspp_mrsets_documents.sav", kDir + "pspp_mrsets_documents.zsav", reversed_path}) {
        SCOPED_TRACE(path);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
        // Neither the response sets nor the documents add to the count of variables. Had the
        // reader lost its place while passing over them, the labels checked below would be wrong
        // or absent.
        ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        const Variable *code = var_at(env, 4), *big = var_at(env, 5);
        EXPECT_STREQ(code->label, "Long string with labels");
        EXPECT_EQ(big->print_width, 300);
        ASSERT_EQ(code->label_count, 2);
        EXPECT_STREQ(code->labels[0].value_text, "answer number 1");
        EXPECT_STREQ(code->labels[0].label, "The first long answer");
        EXPECT_STREQ(code->labels[1].value_text, "refused to answer");
        ASSERT_EQ(big->label_count, 1);
        EXPECT_STREQ(big->labels[0].value_text, "big---------x");
        EXPECT_STREQ(big->labels[0].label, "never");
        ASSERT_EQ(var_at(env, 1)->label_count, 2);
        EXPECT_EQ(code->missing_kind[0], kMissingDiscrete);
        // The string has more than 8 bytes, but its missing value is held in its first 8, here
        // with the blank that fills up "refused".
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&code->missing_value[0]), 8), "refused ");
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        for (int r = 1; r <= 3; ++r) {
            ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
            void *value = nullptr;
            int cls = 0;
            ASSERT_EQ(KR_GetVarData(h, 5, &value, &cls), 0);
            // 3 + 289 + 1 + 3 = 296 characters. The number of the case and the "end" lie beyond
            // byte 255, so they are right only if the second segment was joined to the first and
            // belongs to the same case.
            EXPECT_EQ(static_cast<const char *>(value), "big" + std::string(289, '-') + std::to_string(r) + "end");
        }
        EXPECT_EQ(KR_ReadRecord(h), -1);
        KR_CloseEnvironment(h);
    }
}

// PSPP's DATAFILE ATTRIBUTE and VARIABLE ATTRIBUTE, in both byte orders: the file's attributes
// but the array (Waves) become dataset attributes, the variables' their extended attributes.
TEST(PsppAttributes, DataFileAndVariableAttributes) {
    test::TempDir dir;
    const std::string original = test::read_file(kDir + "pspp_attributes.sav");
    const std::string reversed_path = dir.file("reversed.sav");
    std::ofstream(reversed_path, std::ios::binary) << test::sav_reverse_byte_order(original);
    // Turns the list into "name=value" texts, so that one comparison covers the names, the values,
    // their order and their number.
    auto listed = [](const LabelNode *a) {
        std::vector<std::string> out;
        for (; a != nullptr; a = a->next) out.push_back(std::string(a->label) + "=" + a->value_text);
        return out;
    };
    for (const std::string &path : {kDir + "pspp_attributes.sav", reversed_path}) {
        SCOPED_TRACE(path);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        // Comparing the whole list is what shows that Waves was left out: a further entry would
        // make the two lists differ.
        EXPECT_EQ(listed(env->transfer.dataset_attributes), (std::vector<std::string>{"origin=survey 2020", "version=3"}));
        EXPECT_EQ(listed(var_at(env, 0)->extended_attributes), (std::vector<std::string>{"unit=none"}));
        EXPECT_EQ(listed(var_at(env, 1)->extended_attributes), (std::vector<std::string>{"unit=kg", "source=lab"}));
        KR_CloseEnvironment(h);
    }
}

// A Windows-1252 file (its encoding named in the record behind the attributes): attribute names
// and texts come into UTF-8 as the variable label does, in both byte orders.
TEST(PsppAttributes1252, NamesAndTextsComeIntoUtf8) {
    // The encoding is stated behind the attributes, so their bytes are met before it is known how
    // to read them. Conversion cannot simply happen as each record is read.
    test::TempDir dir;
    const std::string reversed_path = dir.file("reversed.sav");
    std::ofstream(reversed_path, std::ios::binary)
        << test::sav_reverse_byte_order(test::read_file(kDir + "pspp_attributes_1252.sav"));
    auto listed = [](const LabelNode *a) {
        std::vector<std::string> out;
        for (; a != nullptr; a = a->next) out.push_back(std::string(a->label) + "=" + a->value_text);
        return out;
    };
    for (const std::string &path : {kDir + "pspp_attributes_1252.sav", reversed_path}) {
        SCOPED_TRACE(path);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        // The label is the yardstick: if it is wrong too, the fault lies in the conversion as a
        // whole and not in the handling of the attributes.
        EXPECT_STREQ(KR_GetVarLabel(h, 1), "Gr\u00f6\u00dfe");
        EXPECT_EQ(listed(env->transfer.dataset_attributes),
                  (std::vector<std::string>{"origin=caf\u00e9 2020", "R\u00e9gion=Z\u00fcrich"}));
        // The letters beyond ASCII stand in names as well as in values, so converting the values
        // alone would not pass.
        EXPECT_EQ(listed(var_at(env, 1)->extended_attributes),
                  (std::vector<std::string>{"unit\u00e9=kg\u00b2", "source=lab \u00e9"}));
        KR_CloseEnvironment(h);
    }
}

// PSPP keeps a negative zero's sign in an uncompressed file and codes it as +0 when compressed.
// Each file reads as it stands, and a copy of the uncompressed one, which the writer compresses,
// keeps the sign.
TEST(PsppNegativeZero, EachFileReadsAsItStandsAndACopyKeepsTheSign) {
    test::TempDir dir;
    const std::string copy = dir.file("copy.sav");
    {
        const int h = KR_OpenEnvironmentEx(0);
        // The transfer returns the number of records written, 3. Its environment is closed before
        // the copy is read, and the copy is then opened in a new one like the other files.
        ASSERT_EQ(KR_TransferData(h, 22, (kDir + "pspp_negative_zero.sav").c_str(), 22, copy.c_str()), 3)
            << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
    struct Case {
        std::string path;
        bool negative;  // x of the second case and y of every case
    };
    // The first two files hold the same values but differ in the sign of their zeros. The copy
    // comes from the first, so it must agree with that one even though it is compressed like the
    // second.
    for (const Case &c : {Case{kDir + "pspp_negative_zero.sav", true}, Case{kDir + "pspp_negative_zero_bytecode.sav", false},
                          Case{copy, true}}) {
        SCOPED_TRACE(c.path);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, c.path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        const double xs[] = {1.0, 0.0, 2.5};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
            double x = 0, y = 0;
            void *value = nullptr;
            int cls = -1;
            ASSERT_EQ(KR_GetVarData(h, 0, &value, &cls), 0);
            std::memcpy(&x, value, sizeof x);
            ASSERT_EQ(KR_GetVarData(h, 1, &value, &cls), 0);
            std::memcpy(&y, value, sizeof y);
            EXPECT_EQ(x, xs[k]) << k;
            // 0.0 and -0.0 compare equal, so the comparison of the values cannot see the sign and
            // signbit has to. For x only the second case is a zero; 1 and 2.5 are positive in each
            // file.
            EXPECT_EQ(std::signbit(x), k == 1 && c.negative) << k;
            EXPECT_EQ(y, 0.0) << k;
            EXPECT_EQ(std::signbit(y), c.negative) << k;
        }
        KR_CloseEnvironment(h);
    }
}

TEST(SavReversed, FilesInTheOtherByteOrderReadIdentically) {
    test::TempDir dir;
    for (const char *name : {"pspp_plain.sav", "pspp_bytecode.sav", "pspp_zlib.zsav", "haven_none.sav",
                             "haven_byte.sav", "haven_zsav.zsav", "haven_missing.sav"}) {
        const std::string original = test::read_file(kDir + name);
        const std::string reversed = test::sav_reverse_byte_order(original);
        // Both checks are about the helper: an empty result could not be read, and an unchanged
        // one would compare the file with itself and prove nothing.
        ASSERT_FALSE(reversed.empty()) << name;
        ASSERT_NE(reversed, original);
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << reversed;
        const std::string want = dump(kDir + name);
        // Makes sure the reference was read to the end of its data. Otherwise the same failure
        // text from both files would pass as agreement.
        EXPECT_NE(want.find("end -1"), std::string::npos) << want;
        // The dump holds the dictionary and the values as text, so one comparison covers the byte
        // order of the headers, labels, missing values and cases.
        EXPECT_EQ(dump(path), want) << name;
    }
}

}  // namespace
}  // namespace kr
