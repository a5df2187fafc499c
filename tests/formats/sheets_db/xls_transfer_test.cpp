// Excel workbooks end to end: xls to CSV and to an SPSS system file through the one-call transfer
// and through the korrapin command; a damaged workbook leaves no output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/biff_builder.h"
#include "support/file_contents.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// Workbook that the transfer, command and SPSS tests all start from; its values are spelled out in
// kTypesCsv.
const std::string kTypes = std::string(KR_TEST_DATA_DIR) + "/xls/xlwt_types.xls";

// Text is quoted and kept as UTF-8 bytes, while numbers, dates and times stand bare. A missing
// value leaves nothing between its commas, not even quotes: row 4 has id, amount and result only.
// Lines end in CR LF, so the files must be compared as bytes.
const char kTypesCsv[] =
    "\"id\",\"name\",\"amount\",\"when\",\"clock\",\"share\",\"flag\",\"result\"\r\n"
    "1,\"Zo\xC3\xAB\",123456789.123,1/2/2003,13:45:30,0.125,1,2.5\r\n"
    "2,\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\",-7.25,12/31/1999,00:00:01,1.5,0,\r\n"
    "3,\"plain\",0.1,2/28/1900,23:59:59,-0.005,1,\r\n"
    "4,,1e-300,,,,,7\r\n";

// Every test gets its own environment and directory. TearDown closes the environment before dir is
// destroyed.
struct XlsTransfer : testing::Test {
    test::TempDir dir;
    int handle = -1;
    void SetUp() override { handle = KR_OpenEnvironment(); }
    void TearDown() override { KR_CloseEnvironment(handle); }
};

TEST_F(XlsTransfer, WorkbookToCsvAndBackToTheSameValues) {
    // A successful transfer returns the number of records, here the four data rows without the
    // header line.
    ASSERT_EQ(KR_TransferData(handle, 48, kTypes.c_str(), 18, dir.file("out.csv").c_str()), 4) << KR_GetErrorMsg(handle);
    EXPECT_EQ(read_file(dir.file("out.csv")), kTypesCsv);
    // The Gnumeric and LibreOffice copies of the same workbook convert to the same text.
    for (const char *peer : {"gnumeric_biff8.xls", "libreoffice.xls"}) {
        const std::string path = std::string(KR_TEST_DATA_DIR) + "/xls/" + peer;
        const std::string out = dir.file(std::string(peer) + ".csv");
        ASSERT_EQ(KR_TransferData(handle, 48, path.c_str(), 18, out.c_str()), 4) << KR_GetErrorMsg(handle);
        EXPECT_EQ(read_file(out), kTypesCsv) << peer;
    }
}

TEST_F(XlsTransfer, WorkbookToSpssAndBack) {
    ASSERT_EQ(KR_TransferData(handle, 48, kTypes.c_str(), 22, dir.file("out.sav").c_str()), 4) << KR_GetErrorMsg(handle);
    // The second transfer reads the system file just written, so a value must survive both
    // directions. Two values are looked for instead of the whole text: a non-ASCII name with its
    // quotes and a number with digits on both sides of the point.
    ASSERT_EQ(KR_TransferData(handle, 22, dir.file("out.sav").c_str(), 18, dir.file("back.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    const std::string text = read_file(dir.file("back.csv"));
    EXPECT_NE(text.find("\"Zo\xC3\xAB\""), std::string::npos) << text;
    EXPECT_NE(text.find("123456789.123"), std::string::npos) << text;
}

TEST_F(XlsTransfer, TheCommandConvertsToCsvAndSav) {
    // Unlike the calls above, the command line carries no format numbers, only the two paths. The
    // single quotes keep the shell from splitting a path, and the empty standard input keeps the
    // command from waiting for an answer.
    for (const char *name : {"book.csv", "book.sav"}) {
        const std::string out = dir.file(name);
        const std::string command =
            std::string(KR_TOOL_PATH) + " '" + kTypes + "' '" + out + "' < /dev/null > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << name;
        EXPECT_GT(std::filesystem::file_size(out), 100u);
    }
    EXPECT_EQ(read_file(dir.file("book.csv")), kTypesCsv);
}

TEST_F(XlsTransfer, ADamagedWorkbookLeavesNoOutput) {
    test::BiffBuilder sheet(8);
    sheet.label(0, 0, "n");
    for (uint16_t r = 1; r < 50; ++r) sheet.number(r, 0, r);
    std::vector<size_t> ends;
    const auto bytes = test::build_workbook(8, test::BiffBuilder(8), {test::SheetSpec{"S", sheet}}, &ends);
    // A BIFF record starts with a four-byte header, so five bytes past the end of a record lies
    // one byte into the body of the next.
    const size_t cut = ends[ends.size() / 2] + 5;
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the transfer opens it.
    std::ofstream(dir.file("bad.xls"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(cut));
    // Failure is a negative result, where success would be a record count. The message has to name
    // the input file.
    EXPECT_LT(KR_TransferData(handle, 48, dir.file("bad.xls").c_str(), 18, dir.file("o.csv").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.csv")));
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("bad.xls"), std::string::npos) << KR_GetErrorMsg(handle);
}

}  // namespace
}  // namespace kr
