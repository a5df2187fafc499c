// Texts longer than their variable's width: the delimited reader infers widths from the first
// lines, the fixed-column reader takes them from the layout; a longer text further down keeps
// the width (the output is what it always was) and is reported once per variable.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/file_contents.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;
void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

struct Transfer {
    int rc = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> lines;  // the output
};

int record_warning(int, const char *text, int, int64_t user) {
    if (std::string(text).rfind("Warning:", 0) == 0) reinterpret_cast<Transfer *>(user)->warnings.push_back(text);
    return 0;
}

Transfer convert(int from, const std::string &in, int to, const std::string &out,
                 const std::vector<std::pair<const char *, const char *>> &options) {
    Transfer r;
    const int h = KR_OpenEnvironment();
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    EXPECT_EQ(KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_warning), 0);
    for (const auto &[name, value] : options) EXPECT_EQ(KR_SetOptionStrStr(h, name, value, 0), 0) << name;
    r.rc = KR_TransferData(h, from, in.c_str(), to, out.c_str());
    EXPECT_GE(r.rc, 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    r.lines = lines_of(read_file(out));
    return r;
}

TEST(CutTexts, DelimitedWidthsFromTheFirstLinesReportTheCutOnce) {
    test::TempDir dir;
    const std::string long_text(50, 'x');
    std::string csv = "id,name,note\n";
    for (int i = 0; i < 1200; ++i) csv += std::to_string(i) + ",ab,n\n";
    csv += "1200," + long_text + ",n\n1201," + long_text + "y,n\n1202,ab,n\n";
    spit(dir.file("in.csv"), csv);

    const Transfer cut = convert(18, dir.file("in.csv"), 18, dir.file("cut.csv"), {});
    ASSERT_EQ(cut.rc, 1203);
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_EQ(cut.warnings[0],
              "Warning:Texts of the variable name are longer than its width of 2 bytes, inferred from the first lines "
              "of the file; they are cut (the first in record 1201). -s max-lines=0 (or a larger max-lines) reads "
              "the whole file for the widths.");
    ASSERT_EQ(cut.lines.size(), 1204u);
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(cut.lines[1 + i], std::to_string(i) + ",\"ab\",\"n\"");
    // The cut value is a beginning of the text, the same in both long records, as before.
    const std::string kept = cut.lines[1201].substr(6, cut.lines[1201].size() - 6 - 5);
    EXPECT_LT(kept.size(), long_text.size());
    EXPECT_EQ(kept, long_text.substr(0, kept.size()));
    EXPECT_EQ(cut.lines[1202], "1201,\"" + kept + "\",\"n\"");
    EXPECT_EQ(cut.lines[1203], "1202,\"ab\",\"n\"");

    // Reading the whole file for the widths keeps every text whole, without a warning.
    for (const char *lines : {"0", "2000"}) {
        const Transfer whole = convert(18, dir.file("in.csv"), 18, dir.file("whole.csv"), {{"max-lines", lines}});
        EXPECT_TRUE(whole.warnings.empty()) << whole.warnings[0];
        ASSERT_EQ(whole.lines.size(), 1204u);
        EXPECT_EQ(whole.lines[1201], "1200,\"" + long_text + "\",\"n\"");
        EXPECT_EQ(whole.lines[1202], "1201,\"" + long_text + "y\",\"n\"");
    }
}

// An output whose writer needs a first pass over the data reads every record twice; the cut is
// still reported once, with the record of the first pass.
TEST(CutTexts, TheFirstPassOfAnOutputDoesNotReportTheCutAgain) {
    test::TempDir dir;
    std::string csv = "id,name\n";
    for (int i = 0; i < 1000; ++i) csv += std::to_string(i) + ",ab\n";
    csv += "1000," + std::string(40, 'z') + "\n";
    spit(dir.file("in.csv"), csv);
    const Transfer r = convert(18, dir.file("in.csv"), 14, dir.file("out.dta"), {});
    ASSERT_EQ(r.rc, 1001);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("variable name are longer than its width of 2 bytes"), std::string::npos);
    EXPECT_NE(r.warnings[0].find("(the first in record 1001)"), std::string::npos);
}

// A layout declares its widths; only the string cap can leave less room than they ask, and the
// cut is reported without the advice about the lines the scan reads.
TEST(CutTexts, FixedColumnsCutByTheStringCapAreReported) {
    test::TempDir dir;
    spit(dir.file("in.dat"), "  12Smith     \r\n   7Li        \r\n   8Washington\r\n   9Alexandrina\r\n");
    spit(dir.file("in.sch"), "[in]\r\nFiletype=Fixed\r\nField1=ID,Number,4,0,0\r\nField2=NAME,Char,10,0,4\r\n");
    const Transfer whole = convert(19, dir.file("in.dat"), 18, dir.file("whole.csv"), {});
    EXPECT_TRUE(whole.warnings.empty()) << whole.warnings[0];
    EXPECT_EQ(whole.lines, (std::vector<std::string>{"\"ID\",\"NAME\"", "12,\"Smith\"", "7,\"Li\"",
                                                     "8,\"Washington\"", "9,\"Alexandrin\""}));

    // The cap counts characters of the output; the reader keeps fewer bytes than the layout asks.
    const Transfer cut = convert(19, dir.file("in.dat"), 18, dir.file("cut.csv"), {{"max-string-length", "2"}});
    ASSERT_EQ(cut.warnings.size(), 1u);
    const std::string &w = cut.warnings[0];
    EXPECT_EQ(w.rfind("Warning:Texts of the variable NAME are longer than its width of ", 0), 0u) << w;
    EXPECT_NE(w.find(" bytes; they are cut (the first in record 3)."), std::string::npos) << w;
    EXPECT_EQ(w.find("max-lines"), std::string::npos) << w;
    ASSERT_EQ(cut.lines.size(), 5u);
    EXPECT_EQ(cut.lines[1], "12,\"Smith\"");
    const std::string kept = cut.lines[3].substr(3, cut.lines[3].size() - 4);
    EXPECT_LT(kept.size(), 10u);
    EXPECT_EQ(kept, std::string("Washington").substr(0, kept.size()));
    EXPECT_NE(w.find("width of " + std::to_string(kept.size()) + " bytes"), std::string::npos) << w;
}

}  // namespace
}  // namespace kr
