// Triple-S surveys against PSPP and xmllint: a PSPP-made system file goes to comma-separated and
// fixed Triple-S and back, and PSPP shows the same dictionary and cases; the documents we write
// are valid against the Triple-S 2.0 DTD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

int korrapin(const std::string &arguments, const std::string &log) {
    return run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

bool have(const char *program) { return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0; }

// PSPP's view of a system file: its dictionary and its cases.
std::string pspp_view(const kr::test::TempDir &dir, const std::string &sav) {
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << sav << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
    run_logged("pspp -O format=csv -o '" + dir.file("show.csv") + "' '" + dir.file("show.sps") + "'", dir.file("pspp.log"));
    return text_of(dir.file("show.csv"));
}

TEST(SssOracle, PsppFileGoesThroughBothDataFormsAndBack) {
    if (!have("pspp")) GTEST_SKIP() << "pspp is not installed";
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.sps"))
        << "DATA LIST LIST /id (F3.0) score (F4.0) name (A12).\nBEGIN DATA\n1 3 \"a,b\"\n2 1 'say \"hi\"'\n3 2 plain\n"
           "END DATA.\nVARIABLE LABELS score 'Score & <rank>'.\nVALUE LABELS score 1 'Low' 2 'Mid' 3 'High'.\n"
           "SAVE OUTFILE='"
        << dir.file("in.sav") << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0) << text_of(dir.file("make.log"));
    const std::string original = pspp_view(dir, dir.file("in.sav"));
    ASSERT_NE(original.find("Score & <rank>"), std::string::npos) << original;
    for (const char *to : {"sss", "sssf"}) {
        const std::string xml = dir.file(std::string("survey_") + to + ".xml");
        ASSERT_EQ(korrapin(std::string("--to ") + to + " '" + dir.file("in.sav") + "' '" + xml + "'", dir.file("k.log")), 0)
            << text_of(dir.file("k.log"));
        // Valid against the Triple-S 2.0 DTD (id and name have no label).
        EXPECT_EQ(run_logged("xmllint --noout --nonet --dtdvalid '" KR_TEST_DATA_DIR "/sss/triple-s-2.0.dtd' '" + xml + "'",
                             dir.file("lint.log")),
                  0)
            << text_of(dir.file("lint.log"));
        const std::string back = dir.file(std::string("back_") + to + ".sav");
        ASSERT_EQ(korrapin("--from sss '" + xml + "' '" + back + "'", dir.file("k.log")), 0) << text_of(dir.file("k.log"));
        const std::string view = pspp_view(dir, back);
        // Names, labels, value labels and values agree (print formats follow each format's own types).
        for (const char *part : {"Score & <rank>", "1,Low", "2,Mid", "3,High", "1,3,\"a,b\"", "2,1,\"say \"\"hi\"\"\"",
                                 "3,2,plain"})
            EXPECT_NE(view.find(part), std::string::npos) << to << ": " << part << "\n" << view;
    }
    // The comma-separated data ends its lines with CR LF; the fixed data puts each value in its columns.
    EXPECT_EQ(text_of(dir.file("survey_sss.asc")), "1,3,\"a,b\"\r\n2,1,\"say \"\"hi\"\"\"\r\n3,2,\"plain\"\r\n");
}

}  // namespace
