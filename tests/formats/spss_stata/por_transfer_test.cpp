// Portable files end to end: the korrapin command both ways, a system file through a portable
// file and back, and a damaged portable file that leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int run(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force -s user-miss=none " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(PorTransfer, SystemFileThroughAPortableFileKeepsItsValues) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    const std::string por = dir.file("survey.por"), back = dir.file("back.sav");
    ASSERT_EQ(run("'" + sav + "' '" + por + "'"), 0);
    ASSERT_EQ(run("'" + por + "' '" + back + "'"), 0);
    ASSERT_EQ(run("'" + sav + "' '" + dir.file("a.csv") + "'"), 0);
    ASSERT_EQ(run("'" + back + "' '" + dir.file("b.csv") + "'"), 0);
    ASSERT_EQ(run("'" + por + "' '" + dir.file("c.csv") + "'"), 0);
    std::string a = read_file(dir.file("a.csv")), b = read_file(dir.file("b.csv"));
    // Names come back in upper case (RangeVariable cut to eight characters); the 302-byte string
    // keeps 255 of its bytes.
    a = a.substr(a.find('\n'));
    b = b.substr(b.find('\n'));
    const std::regex wide("x{200,}(yz)?");
    EXPECT_EQ(std::regex_replace(a, wide, "x..."), std::regex_replace(b, wide, "x..."));
    EXPECT_NE(b.find(std::string(255, 'x') + "\""), std::string::npos) << b;
    EXPECT_EQ(read_file(dir.file("c.csv")).substr(0, 20), "\"ID\",\"NAME\",\"SCORE\",");
}

TEST(PorTransfer, ADamagedFileFailsAndLeavesNoOutput) {
    test::TempDir dir;
    std::string file = read_file(KR_TEST_DATA_DIR "/por/pspp.por");
    ASSERT_FALSE(file.empty());
    const std::string in = dir.file("cut.por"), out = dir.file("out.csv");
    std::ofstream(in, std::ios::binary) << file.substr(0, file.size() - 100);
    const int h = KR_OpenEnvironmentEx(0);
    EXPECT_EQ(KR_TransferData(h, 13, in.c_str(), 18, out.c_str()), -1);
    const std::string message = KR_GetErrorMsg(h);
    EXPECT_NE(message.find("SPSS portable file (" + in + ")\nReading records from the file was stopped because the "
                           "data of case "),
              std::string::npos)
        << message;
    EXPECT_FALSE(std::filesystem::exists(out));
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
