// Portable files end to end: the korrapin command both ways, a system file through a portable
// file and back, and a damaged portable file that leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/por_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// Whole transfers run here, some by the command line tool in a child shell and some through the
// KR_ calls, and their output files are compared. run() passes its arguments to the shell as they
// are, so callers put paths in single quotes, and it returns the status of std::system, where 0
// means success. The tool's own output is discarded, which leaves that status and the files as the
// only evidence. Each test writes into its own temporary folder. All runs use user-miss=none, so
// declared missing values reach the outputs as values.
int run(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force -s user-miss=none " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(PorTransfer, SystemFileThroughAPortableFileKeepsItsValues) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    const std::string por = dir.file("survey.por"), back = dir.file("back.sav");
    ASSERT_EQ(run("'" + sav + "' '" + por + "'"), 0);
    ASSERT_EQ(run("'" + por + "' '" + back + "'"), 0);
    // Both system files go to text by the same route, so a difference between a.csv and b.csv can
    // only come from the trip through the portable file.
    ASSERT_EQ(run("'" + sav + "' '" + dir.file("a.csv") + "'"), 0);
    ASSERT_EQ(run("'" + back + "' '" + dir.file("b.csv") + "'"), 0);
    ASSERT_EQ(run("'" + por + "' '" + dir.file("c.csv") + "'"), 0);
    std::string a = read_file(dir.file("a.csv")), b = read_file(dir.file("b.csv"));
    // Names come back in upper case (RangeVariable cut to eight characters); the 302-byte string
    // keeps 255 of its bytes.
    a = a.substr(a.find('\n'));
    // The header rows are cut off since the names differ by design; the data rows must agree.
    b = b.substr(b.find('\n'));
    // Long runs of x, with or without the final "yz", shrink to one token, so the shortened string
    // does not fail the comparison of everything else.
    const std::regex wide("x{200,}(yz)?");
    EXPECT_EQ(std::regex_replace(a, wide, "x..."), std::regex_replace(b, wide, "x..."));
    // The regex hid the length of the long string, so its 255 kept bytes up to the closing quote
    // are checked separately.
    EXPECT_NE(b.find(std::string(255, 'x') + "\""), std::string::npos) << b;
    // Twenty characters cover exactly the first three names with their quotes and commas: 5 + 7 +
    // 8.
    EXPECT_EQ(read_file(dir.file("c.csv")).substr(0, 20), "\"ID\",\"NAME\",\"SCORE\",");
}

TEST(PorTransfer, TextsReadThroughTheInputEncoding) {
    test::TempDir dir;
    const std::string city_latin1 = "Troms\xf8", city_utf8 = "Troms\xc3\xb8";
    for (const auto &[encoding, city] : {std::pair{"ISO-8859-1", city_latin1}, std::pair{"UTF-8", city_utf8}}) {
        test::PorBuilder b;
        // The name takes 6 bytes in ISO-8859-1 and 7 in UTF-8, so a width of 7 holds it in both.
        b.product().count(1).precision().string("CITY", 7).tag('C').str(city + " caf" + (city == city_utf8 ? "\xc3\xa9" : "\xe9"));
        b.tag('D').integer(1).str("CITY").integer(1).str(city).str("The " + city).data().str(city).end();
        const std::string in = dir.file("city.por"), out = dir.file("city.csv");
        std::ofstream(in, std::ios::binary) << b.build();
        ASSERT_EQ(run(std::string("-s in-encoding=") + encoding + " '" + in + "' '" + out + "'"), 0) << encoding;
        // Whatever the input encoding, the text output is UTF-8 with CRLF line ends.
        EXPECT_EQ(read_file(out), "\"CITY\"\r\n\"" + city_utf8 + "\"\r\n") << encoding;
        // Labels and label values reach a system file in UTF-8.
        ASSERT_EQ(run(std::string("-s in-encoding=") + encoding + " '" + in + "' '" + dir.file("city.sav") + "'"), 0);
        const std::string sav = read_file(dir.file("city.sav"));
        EXPECT_NE(sav.find("The " + city_utf8), std::string::npos) << encoding;
        EXPECT_NE(sav.find(city_utf8 + " caf\xc3\xa9"), std::string::npos) << encoding;
    }
}

TEST(PorTransfer, TheOptimisationPassReadsTheCasesTwice) {
    test::TempDir dir;
    // LF line ends and stripped blanks: the second reading must put the blanks of short lines back.
    std::string stripped;
    const std::string original = read_file(KR_TEST_DATA_DIR "/por/pspp.por");
    for (size_t at = 0; at < original.size();) {
        // Each line is cut at its CRLF, loses its trailing blanks and gets a bare LF.
        const size_t end = original.find("\r\n", at);
        std::string line = original.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        stripped += line + "\n";
        at = end + 2;
    }
    const std::string in = dir.file("stripped.por"), direct = dir.file("direct.csv"), passed = dir.file("passed.csv");
    std::ofstream(in, std::ios::binary) << stripped;
    ASSERT_EQ(run("'" + in + "' '" + direct + "'"), 0);
    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    // This path does not go through run(), so the user-missing option has to be set on the handle.
    KR_SetOption(h, kOptUserMissing, 2, nullptr);
    ASSERT_EQ(KR_OpenInputFile(h, 13, in.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 10) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_OptimizeInit(h, 4), 0);
    // The pass reads all four cases before the output is opened, so the transfer below has to read
    // them again from the start. Its own count of 4 shows that none were lost.
    EXPECT_EQ(KR_OptimizeDo(h, 0), 4) << KR_GetErrorMsg(h);
    KR_OptimizeClose(h);
    ASSERT_EQ(KR_OpenOutFile(h, 18, passed.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_TransferAllRecords(h), 4) << KR_GetErrorMsg(h);
    // The files are closed before passed.csv is read back, so that everything written has reached
    // it.
    EXPECT_EQ(KR_CloseFiles(h), 0);
    KR_CloseEnvironment(h);
    const std::string a = read_file(direct), b = read_file(passed);
    EXPECT_EQ(a, b);
    EXPECT_NE(b.find("\"ann\""), std::string::npos) << b;
}

TEST(PorTransfer, ADamagedFileFailsAndLeavesNoOutput) {
    test::TempDir dir;
    std::string file = read_file(KR_TEST_DATA_DIR "/por/pspp.por");
    // An empty string would make size() - 100 wrap round to a huge number, and nothing would be
    // cut.
    ASSERT_FALSE(file.empty());
    const std::string in = dir.file("cut.por"), out = dir.file("out.csv");
    // The last 100 bytes go, which leaves the dictionary whole and breaks the data, so the failure
    // comes while records are being transferred.
    std::ofstream(in, std::ios::binary) << file.substr(0, file.size() - 100);
    const int h = KR_OpenEnvironmentEx(0);
    EXPECT_EQ(KR_TransferData(h, 13, in.c_str(), 18, out.c_str()), -1);
    // The message is copied into a string while the environment is still open.
    const std::string message = KR_GetErrorMsg(h);
    EXPECT_NE(message.find("SPSS portable file (" + in + ")\nReading records from the file was stopped because the "
                           "data of case "),
              std::string::npos)
        << message;
    // The output must be gone after the failure, so that a partial file cannot pass for a finished
    // one.
    EXPECT_FALSE(std::filesystem::exists(out));
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
