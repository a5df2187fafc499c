// Names, labels and record strings through the exports, over SPSS system files made by the test
// builder in Latin-1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/option_slots.h"
#include "korrapin.h"
#include "platform/string_util.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

bool is_utf8(const char *text) { return text != nullptr && utf8_valid_length(text) >= 0; }

struct Latin1Input : testing::Test {
    test::TempDir dir;
    int h = -1;
    void SetUp() override {
        h = KR_OpenEnvironmentEx(3);
        ASSERT_GE(h, 0);
    }
    void TearDown() override { KR_CloseEnvironment(h); }

    std::string write(const test::SavBuilder &b, const std::string &name) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << b.build();
        return path;
    }
    static test::SavBuilder latin1_builder() {
        test::SavBuilder b;
        b.code_page = 28591;
        b.version_major = 21;
        b.encoding = "ISO-8859-1";
        b.file_label = "Enqu\xEAte";
        return b;
    }
};

TEST_F(Latin1Input, EveryNameAndLabelIsUtf8AfterReadingTheDictionary) {
    test::SavBuilder b = latin1_builder();
    b.numeric("CAF\xC9").label = "Co\xFBt";
    b.string("R\xC9SUM\xC9", 10).label = "R\xE9sum\xE9 \xE0 lire";
    b.vars[0].missing_count = 1;
    b.vars[0].missing = {9};
    b.label_sets.push_back({{{1, "Tr\xE8s bien"}, {9, "Refus\xE9"}}, {0}});
    b.label_sets.push_back({{{"\xE0", "\xC0 la carte"}}, {1}});
    b.cases = {{1, "\xE9t\xE9"}};
    ASSERT_EQ(KR_SetOption(h, kOptMapUserMissing, 1, nullptr), 0);  // the label of 9 gets a missing code
    ASSERT_EQ(KR_OpenInputFile(h, 22, write(b, "latin1.sav").c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);

    EXPECT_STREQ(KR_GetVarName(h, 0), "CAF\xC3\x89");
    EXPECT_STREQ(KR_GetVarName(h, 1), "R\xC3\x89SUM\xC3\x89");
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "Co\xC3\xBBt");
    EXPECT_STREQ(KR_GetVarLabel(h, 1), "R\xC3\xA9sum\xC3\xA9 \xC3\xA0 lire");
    int missing = -1;
    const int ordinary = KR_GetNValueLabelsExt(h, 0, &missing);
    ASSERT_EQ(ordinary + missing, 2);
    for (int i = 0; i < ordinary + missing; ++i) {
        int code = -1;
        char code_text[8] = {};
        const char *coded_label = nullptr;
        ASSERT_EQ(KR_GetValueLabelExtMiss(h, i, &code, code_text, &coded_label), 0) << i;
        EXPECT_TRUE(is_utf8(coded_label)) << i;
        EXPECT_TRUE(std::string(coded_label) == "Tr\xC3\xA8s bien" || std::string(coded_label) == "Refus\xC3\xA9")
            << coded_label;
    }
    ASSERT_EQ(KR_GetNValueLabels(h, 1), 1);
    const char *value_text = nullptr;
    const char *label = nullptr;
    ASSERT_EQ(KR_GetValueLabelStr(h, 0, &value_text, &label), 0);
    EXPECT_STREQ(value_text, "\xC3\xA0");
    EXPECT_STREQ(label, "\xC3\x80 la carte");
}

TEST_F(Latin1Input, StringTooWideForItsOutputStopsAndTheOutputIsDeleted) {
    test::SavBuilder b = latin1_builder();
    b.string("S", 10);
    b.cases = {{"\xE9\xE9" "abcdefgh"}};  // ten Latin-1 bytes, twelve in UTF-8
    ASSERT_EQ(KR_SetOption(h, kOptRecsToOptimize, 0, nullptr), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 22, write(b, "wide.sav").c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    const std::string out = dir.file("out.sav");
    ASSERT_EQ(KR_OpenOutFile(h, 22, out.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_LT(KR_TransferAllRecords(h), 0);
    EXPECT_STREQ(KR_GetErrorMsg(h),
                 "Transfer will be stopped because one or more output strings were truncated since optimization has "
                 "been disabled.");
    KR_CloseFiles(h);
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace kr
