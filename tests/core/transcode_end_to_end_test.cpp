// Names, labels and record strings through the exports, over SPSS system files made by the test
// builder in Latin-1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// An output encoding that lacks a character of a name or a label writes a look-alike there ("e"
// for "\u0119"), as it does in the records: each name, variable label and set of value labels
// that changed is said once, beside the record texts' own warning, and the bytes and the counts
// of substituted texts stay what they were. The programs beside fixed-column data write their
// labels in the encoding they declare.
TEST(LookAlikes, NamesAndLabelsAreReportedOncePerItem) {
    test::TempDir dir;
    test::SavBuilder b;
    b.version_major = 21;
    b.encoding = "UTF-8";
    b.numeric("W\xC4\x99").label = "Waga \xC4\x99";
    b.numeric("N").label = "plain";
    b.string("S", 6);
    b.label_sets.push_back({{{1, "tak \xC5\x82"}}, {0}});
    b.label_sets.push_back({{{1, "no"}}, {1}});
    b.cases = {{1, 1, "\xC4\x99"}, {2, 1, "\xC4\x99x"}};
    const std::string in = dir.file("in.sav");
    std::ofstream(in, std::ios::binary) << b.build();
    struct Case {
        int id;
        const char *file;
        std::vector<std::string> said;  // the start of every look-alike warning, in order
        const char *written;            // a text of the output
        const char *written_in;         // the file that holds it (the program's dictionary for Stata)
    };
    const Case cases[] = {
        {18, "out.csv", {"The name of the variable W\xC4\x99 holds", "Texts of the variable S hold"}, "\"We\",\"N\"", "out.csv"},
        {39, "out.sps",
         {"The label of the variable W\xC4\x99 holds", "Value labels of the variable W\xC4\x99 hold",
          "Texts of the variable S hold"},
         "'Waga e'", "out.sps"},
        {41, "out.do",
         {"The label of the variable W\xC4\x99 holds", "Value labels of the variable W\xC4\x99 hold",
          "Texts of the variable s hold"},
         "\"Waga e\"", "out.dct"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const int h = KR_OpenEnvironment();
        std::vector<std::string> messages;
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&messages),
                           [](int, const char *text, int, int64_t user) {
                               reinterpret_cast<std::vector<std::string> *>(user)->emplace_back(text);
                               return 0;
                           });
        ASSERT_EQ(KR_SetOptionStrStr(h, "out-encoding", "windows-1252", 0), 0);
        ASSERT_EQ(KR_TransferData(h, 22, in.c_str(), c.id, dir.file(c.file).c_str()), 2) << KR_GetErrorMsg(h);
        std::vector<std::string> said;
        for (const std::string &m : messages)
            if (const size_t at = m.find(" characters that WINDOWS-1252 lacks"); at != std::string::npos)
                said.push_back(m.substr(m.find(':') + 1, at - m.find(':') - 1));
        EXPECT_EQ(said, c.said);
        int substituted = -1;
        EXPECT_EQ(KR_GetDatasetInfo(h, 116, &substituted, nullptr), 0);
        EXPECT_EQ(substituted, 0);
        KR_CloseEnvironment(h);
        std::ifstream f(dir.file(c.written_in), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        EXPECT_EQ(text.find("\xC4\x99"), std::string::npos) << text;
    }

    // The command runs the optimisation pass of the program writer first, which converts the
    // record texts before the writer opens: their warning comes from there, and each once.
    const std::string command = std::string(KR_TOOL_PATH) + " -f -s out-encoding=windows-1252 '" + in + "' '" +
                                dir.file("cmd.sps") + "' < /dev/null > /dev/null 2> '" + dir.file("err.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream err(dir.file("err.txt"));
    std::vector<std::string> said;
    for (std::string line; std::getline(err, line);)
        if (line.find("look-alikes") != std::string::npos) said.push_back(line.substr(0, line.find(" hold")));
    EXPECT_EQ(said, (std::vector<std::string>{"Warning:Texts of the variable S",
                                              "Warning:The label of the variable W\xC4\x99",
                                              "Warning:Value labels of the variable W\xC4\x99"}));
}

}  // namespace
}  // namespace kr
