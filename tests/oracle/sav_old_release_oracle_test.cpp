// System files as SPSS 13 to 15 wrote them: no encoding record, the machine-integer record's
// character code a Windows code page (14, 15) or 2 for ASCII (before 14), the texts in that code
// page. The library reads their labels, value labels and values as PSPP (DISPLAY DICTIONARY,
// pspp-convert) and ReadStat (readstat to CSV) do. PSPP reads code 2 in its locale's encoding, so
// only ReadStat (Windows-1252) speaks for that one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/sav_builder.cpp"  // NOLINT(bugprone-suspicious-include): the oracle binary links no builders
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// The last field of the last line of a two-column CSV, without its quotes.
std::string last_text(const std::string &csv) {
    std::string text = csv;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = text.substr(text.rfind('\n') + 1);
    text = text.substr(text.find(',') + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(SavOldReleaseOracle, CodePageOfTheMachineIntegerRecordAsPsppAndReadStatRead) {
    const struct {
        int32_t version, code_page;
        std::string label, value, want_label, want_value;
        bool pspp;
    } cases[] = {
        {13, 1252, "Gr\xF6\xDF" "e \xE9", "\xFC\xE9", "Gr\u00f6\u00dfe \u00e9", "\u00fc\u00e9", true},
        {14, 1250, "\xA3\xF3" "d\x9F \xE8", "\xE8\xF8", "\u0141\u00f3d\u017a \u010d", "\u010d\u0159", true},
        {15, 65001, "Gr\u00f6\u00dfe", "\u010d\u0159", "Gr\u00f6\u00dfe", "\u010d\u0159", true},
        {15, 28592, "\xA3\xF3" "d\xBC", "\xE8\xF8", "\u0141\u00f3d\u017a", "\u010d\u0159", true},
        {13, 2, "Gr\xF6\xDF" "e \xE9", "\xFC\xE9", "Gr\u00f6\u00dfe \u00e9", "\u00fc\u00e9", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.code_page));
        SavBuilder b;
        b.numeric("X").label = c.label;
        b.string("S", 8);
        b.label_sets.push_back({{{1, c.label}}, {0}});
        b.version_major = c.version;
        b.code_page = c.code_page;
        b.cases = {{1, c.value}};
        TempDir dir;
        const std::string path = dir.file("old.sav");
        std::ofstream(path, std::ios::binary) << b.build();

        ASSERT_EQ(run_logged("readstat '" + path + "' '" + dir.file("rs.csv") + "'", dir.file("rs.log")), 0)
            << "readstat is required: " << text_of(dir.file("rs.log"));
        EXPECT_EQ(last_text(text_of(dir.file("rs.csv"))), c.want_value);
        if (c.pspp) {
            std::ofstream(dir.file("show.sps")) << "GET FILE='" << path << "'.\nDISPLAY DICTIONARY.\n";
            ASSERT_EQ(run_logged("pspp -O format=csv -o '" + dir.file("dict.csv") + "' '" + dir.file("show.sps") + "'",
                                 dir.file("pspp.log")),
                      0)
                << "pspp is required";
            const std::string dict = text_of(dir.file("dict.csv"));
            EXPECT_NE(dict.find("x,1," + c.want_label + ","), std::string::npos) << dict;
            EXPECT_NE(dict.find("," + c.want_label + "\n"), std::string::npos) << dict;  // the value label
            ASSERT_EQ(run_logged("pspp-convert '" + path + "' '" + dir.file("p.csv") + "'", dir.file("pc.log")), 0);
            EXPECT_EQ(last_text(text_of(dir.file("p.csv"))), c.want_value);
        }

        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        EXPECT_EQ(std::string(KR_GetVarLabel(h, 0)), c.want_label);
        ASSERT_EQ(KR_GetNValueLabels(h, 0), 1);
        int labelled = 0;
        const char *value_label = nullptr;
        KR_GetValueLabel(h, 0, &labelled, &value_label);
        ASSERT_NE(value_label, nullptr);
        EXPECT_EQ(std::string(value_label), c.want_label);
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        void *value = nullptr;
        int cls = 0;
        ASSERT_EQ(KR_GetVarData(h, 1, &value, &cls), 0);
        EXPECT_EQ(std::string(static_cast<const char *>(value)), c.want_value);
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr::test
