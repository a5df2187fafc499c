// A damaged system file never converts as a shorter dataset: the transfer fails, names the file
// and the case, and leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SavTransfer, DamagedDataFailsTheTransferAndLeavesNoOutput) {
    test::TempDir dir;
    const std::string plain = read_file(KR_TEST_DATA_DIR "/sav/pspp_plain.sav");
    std::string zlib = read_file(KR_TEST_DATA_DIR "/sav/pspp_zlib.zsav");
    ASSERT_FALSE(plain.empty());
    // The zlib stream of the first block starts 24 bytes behind the end record and its filler.
    const size_t end = zlib.find(std::string("\xe7\x03\x00\x00\x00\x00\x00\x00", 8));
    ASSERT_NE(end, std::string::npos);
    zlib[end + 8 + 24 + 6] ^= 0x5A;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {{"cut.sav", plain.substr(0, plain.size() - 100)}, {"damaged.zsav", zlib}};
    for (const auto &c : cases) {
        const std::string in = dir.file(c.name), out = dir.file(std::string(c.name) + ".out.sav");
        std::ofstream(in, std::ios::binary) << c.bytes;
        const int h = KR_OpenEnvironmentEx(0);
        EXPECT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), -1) << c.name;
        const std::string message = KR_GetErrorMsg(h);
        EXPECT_NE(message.find("SPSS dataset (" + in + ")\nReading records from the dataset was stopped"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("case "), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        KR_CloseEnvironment(h);
    }
}

TEST(SavTransfer, TheCommandConvertsASystemFileToCsv) {
    test::TempDir dir;
    const std::string out = dir.file("survey.csv");
    const std::string command = std::string(KR_TOOL_PATH) + " '" + KR_TEST_DATA_DIR "/sav/pspp_zlib.zsav' '" + out +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = read_file(out);
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              "\"id\",\"name\",\"score\",\"born\",\"tm\",\"stamp\",\"RangeVariable\",\"lo\",\"hi\",\"both\","
              "\"wide\",\"mid\"\r\n");  // the names line always ends with CR LF
    EXPECT_NE(csv.find("1,\"Anna\",12.5,1/1/2000,10:30:00,1/1/2000 12:00:00,1,1,1,1,\"abc1\",\"mid Anna\""),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\"" + std::string(300, 'x') + "yz\""), std::string::npos);
}

}  // namespace
}  // namespace kr
