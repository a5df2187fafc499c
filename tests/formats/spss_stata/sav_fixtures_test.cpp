// Files written by PSPP and by R haven (tests/data/sav, made by make_fixtures.sh there), read
// through the library's interface as a caller reads them: the dictionary and the values PSPP's
// own DISPLAY DICTIONARY and LIST show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"

namespace kr {
namespace {

const std::string kDir = KR_TEST_DATA_DIR "/sav/";

struct SavFile : testing::TestWithParam<const char *> {
    int h = -1;
    void SetUp() override {
        h = KR_OpenEnvironmentEx(0);
        ASSERT_GE(h, 0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, (kDir + GetParam()).c_str()), 0) << KR_GetErrorMsg(h);
    }
    void TearDown() override { KR_CloseEnvironment(h); }
    double number(int i) {
        void *value = nullptr;
        int cls = -1;
        EXPECT_EQ(KR_GetVarData(h, i, &value, &cls), 0) << i;
        double d = 0;
        if (value != nullptr) std::memcpy(&d, value, sizeof d);
        return d;
    }
    std::string text(int i) {
        void *value = nullptr;
        int cls = -1;
        const int state = KR_GetVarData(h, i, &value, &cls);
        return state == 0 ? static_cast<const char *>(value) : "<missing>";
    }
};

struct PsppFile : SavFile {};

TEST_P(PsppFile, DictionaryAsPsppShowsIt) {
    ASSERT_EQ(KR_ReadDict(h), 12) << KR_GetErrorMsg(h);
    const char *names[] = {"id", "name", "score", "born", "tm", "stamp", "RangeVariable", "lo", "hi", "both",
                           "wide", "mid"};
    const int classes[] = {1, 2, 1, 4, 8, 16, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(KR_GetVarName(h, i), names[i]);
        EXPECT_EQ(KR_GetVarType(h, i), classes[i]) << names[i];
    }
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "Identifier");
    EXPECT_STREQ(KR_GetVarLabel(h, 10), "A very long string");
    EXPECT_EQ(KR_GetVarPrintWidth(h, 10), 600);
    EXPECT_EQ(KR_GetVarPrintWidth(h, 2), 9);
    EXPECT_EQ(KR_GetVarNDec(h, 2), 2);
    EXPECT_EQ(KR_GetNValueLabels(h, 0), 2);
    EXPECT_EQ(KR_GetNValueLabels(h, 1), 1);
    EXPECT_EQ(KR_GetNValueLabels(h, 11), 2);  // labels of a string wider than 8 bytes

    Environment *env = env_lookup(h);
    Variable *both = var_at(env, 9);
    EXPECT_EQ(both->missing_kind[0], kMissingRangeLow);
    EXPECT_EQ(both->missing_kind[2], kMissingDiscrete);
    EXPECT_EQ(var_at(env, 7)->missing_kind[0], kMissingAtOrBelow);
    EXPECT_EQ(var_at(env, 8)->missing_kind[0], kMissingAtOrAbove);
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
    ASSERT_EQ(KR_SavePosn(h), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(number(0), 1);
        EXPECT_EQ(text(1), "Anna");
        EXPECT_EQ(number(2), 12.5);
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
        EXPECT_EQ(number(4), 0);
        EXPECT_DOUBLE_EQ(number(5), 36234 + (8 * 3600 + 15 * 60 + 30) / 86400.0);
        for (int i : {6, 7, 8, 9}) EXPECT_EQ(KR_GetVarMissing(h, i), 1) << i;  // 3, -5, 50, 4
        EXPECT_EQ(text(10), "abc2");

        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(text(1), "Cecilia Long");
        EXPECT_EQ(KR_GetVarMissing(h, 2), 1);  // 99
        EXPECT_EQ(number(3), 44196);
        for (int i : {6, 7, 8}) EXPECT_EQ(number(i), 7) << i;
        EXPECT_EQ(KR_GetVarMissing(h, 9), 1);  // 9
        EXPECT_EQ(text(10), std::string(300, 'x') + "yz");

        EXPECT_EQ(KR_ReadRecord(h), -1);
        ASSERT_EQ(KR_RestorePosn(h), 0) << KR_GetErrorMsg(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, PsppFile,
                         testing::Values("pspp_plain.sav", "pspp_bytecode.sav", "pspp_zlib.zsav"));

struct HavenFile : SavFile {};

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

}  // namespace
}  // namespace kr
