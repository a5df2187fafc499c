// Tables as JMP 17 and 18 write them (tests/data/jmp), converted to CSV: the values JMP's own
// export shows, and the compact string columns of JMP Pro 18.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = KR_TEST_DATA_DIR "/jmp/";

using kr::test::read_file;

// The table converted to CSV; the error message prefixed with "error: " when it fails.
std::string to_csv(const std::string &name, const test::TempDir &dir) {
    const std::string out = dir.file(name + ".csv");
    const int h = KR_OpenEnvironment();
    const int r = KR_TransferData(h, 35, (kData + name + ".jmp").c_str(), 18, out.c_str());
    std::string result = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(out);
    KR_CloseEnvironment(h);
    return result;
}

TEST(JmpRealFiles, TablesGiveTheValuesJmpExports) {
    const test::TempDir dir;
    EXPECT_EQ(to_csv("example1", dir), read_file(kData + "example1.csv"));
    // JMP's own export writes a duration's time of day and drops its days (1 day 20 h as
    // 20:00:00); the library writes the whole elapsed hours, so those two columns differ by the
    // days alone.
    std::string want = read_file(kData + "duration.csv");
    const char *exported = "20:00:00,00:30:01", *whole = "44:00:00,24:30:01";
    for (size_t at = want.find(exported); at != std::string::npos; at = want.find(exported, at + 1))
        want.replace(at, std::strlen(exported), whole);
    EXPECT_EQ(to_csv("duration", dir), want);
}

// A compact string block's 64-bit length counts the whole block, its own eight bytes included.
TEST(JmpRealFiles, CompactStringsOfJmpPro18) {
    const test::TempDir dir;
    std::string want = "\"A\"\r\n";
    for (int i = 1; i <= 32770; ++i) want += "\"a" + std::to_string(i) + "\"\r\n";
    const std::string got = to_csv("compact_UInt16", dir);
    EXPECT_TRUE(got == want) << got.size() << " bytes, ending " << got.substr(got.size() - std::min<size_t>(got.size(), 40));
}

}  // namespace
}  // namespace kr
