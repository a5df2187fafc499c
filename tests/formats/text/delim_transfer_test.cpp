// Delimited text end to end: a CSV file read, its dictionary inferred and its records written as
// CSV again through the one-call transfer and through the korrapin command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_steps.h"

namespace kr {
namespace {

using kr::test::read_file;

// Writes small inputs into a temporary directory, converts them through the public interface and
// compares the bytes that come out. The fixture opens one environment per test; options set on its
// handle stay in force for the transfers that follow, so a test sets them before KR_TransferData
// and changes them between calls. That call returns the number of records moved, or a negative
// value on failure, after which the tests look at the error text and at whether an output file
// exists. The last test runs the command through the shell instead and judges it by exit status
// and output.
void write_all(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The records mix a quoted comma with doubled quotes, empty fields in three of the columns, a
// two-byte UTF-8 letter and an exponent. The last line alone ends with CR LF, so mixed line ends
// are read too.
const char kInput[] =
    "id,name,score,when\n"
    "1,Ann,2.5,01/02/2003\n"
    "2,\"Smith, \"\"Bo\"\"\",,03/15/2004\n"
    "3,Zo\xC3\xAB,-7.25,\n"
    "4,,1e20,12/31/1999\r\n";

// Names and texts are quoted, numbers and dates are not, and an empty field stays empty: record 4
// has no name and gets no pair of quotes. Dates lose their leading zeros (01/02/2003 becomes
// 1/2/2003) and 1e20 gains its sign.
const char kOutput[] =
    "\"id\",\"name\",\"score\",\"when\"\r\n"
    "1,\"Ann\",2.5,1/2/2003\r\n"
    "2,\"Smith, \"\"Bo\"\"\",,3/15/2004\r\n"
    "3,\"Zo\xC3\xAB\",-7.25,\r\n"
    "4,,1e+20,12/31/1999\r\n";

struct DelimTransfer : testing::Test {
    test::TempDir dir;
    int handle = -1;
    void SetUp() override {
        handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        KR_SetOption(handle, 123, 1, nullptr);  // enc-errors sub
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
};

TEST_F(DelimTransfer, CsvToCsvThroughTheOneCallTransfer) {
    write_all(dir.file("in.csv"), kInput);
    // Four data lines give 4; the names line is not counted.
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 18, dir.file("out.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    EXPECT_EQ(read_file(dir.file("out.csv")), kOutput);
    // The output reads back to the same output.
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("out.csv").c_str(), 18, dir.file("again.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    // A fixed point: had the quoted names line been taken for data, the count would be 5 and the
    // text would differ.
    EXPECT_EQ(read_file(dir.file("again.csv")), kOutput);
}

// Three inputs with different delimiters go through one handle. A blank kept from the first would
// leave "1;2;3" as one column, and a semicolon kept from the second would do the same to "7,8".
TEST_F(DelimTransfer, SettingsAScanDetectedDoNotCarryOver) {
    write_all(dir.file("semi.csv"), "a;b;c\n1;2;3\n4;5;6\n");
    write_all(dir.file("plain.csv"), "x,y\n7,8\n");
    KR_SetOption(handle, 11, 2, nullptr);  // combine spaces and tabs: the delimiter is a blank
    // The two blanks between fields count as one delimiter; taken singly they would put an empty
    // column between p and q.
    write_all(dir.file("blank.txt"), "p  q\n1  2\n");
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("blank.txt").c_str(), 18, dir.file("o1.csv").c_str()), 1)
        << KR_GetErrorMsg(handle);
    EXPECT_EQ(read_file(dir.file("o1.csv")), "\"p\",\"q\"\r\n1,2\r\n");
    // Goes back to 0 before the next file, or the caller's own setting, not a leftover of the
    // scan, would govern it.
    KR_SetOption(handle, 11, 0, nullptr);
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("semi.csv").c_str(), 18, dir.file("o2.csv").c_str()), 2);
    EXPECT_EQ(read_file(dir.file("o2.csv")), "\"a\",\"b\",\"c\"\r\n1,2,3\r\n4,5,6\r\n");
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("plain.csv").c_str(), 18, dir.file("o3.csv").c_str()), 1);
    EXPECT_EQ(read_file(dir.file("o3.csv")), "\"x\",\"y\"\r\n7,8\r\n");
}

// A file of no bytes and one of line feeds alone must both give a negative result, not a count of
// 0. Nothing else creates o.csv in this directory, so its absence shows that the transfers left
// nothing behind.
TEST_F(DelimTransfer, InputsWithoutDataFailAndLeaveNoOutput) {
    write_all(dir.file("empty.csv"), "");
    EXPECT_LT(KR_TransferData(handle, 18, dir.file("empty.csv").c_str(), 18, dir.file("o.csv").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.csv")));
    write_all(dir.file("blank.csv"), "\n\n\n");
    EXPECT_LT(KR_TransferData(handle, 18, dir.file("blank.csv").c_str(), 18, dir.file("o.csv").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.csv")));
}

// An encoding of two- or four-byte units cannot go beside one-byte delimiters and digits: the
// transfer fails, naming the encoding, and leaves no file; windows-1252 beside it is written.
TEST_F(DelimTransfer, WideOutputEncodingsAreRefused) {
    write_all(dir.file("in.csv"), kInput);
    for (const char *encoding : {"UTF-16", "UTF-16LE", "UTF-32"}) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", encoding, 0), 0) << encoding;
        // A separate name per encoding keeps one round's file from being mistaken for another's.
        const std::string out = dir.file(std::string(encoding) + ".csv");
        EXPECT_LT(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 18, out.c_str()), 0) << encoding;
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find(encoding), std::string::npos) << KR_GetErrorMsg(handle);
        EXPECT_FALSE(std::filesystem::exists(out)) << encoding;
    }
    // The same handle is used after three refusals, so a failed transfer must leave it able to
    // convert.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "windows-1252", 0), 0);
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 18, dir.file("1252.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    // The two UTF-8 bytes C3 AB become the single byte EB.
    EXPECT_NE(read_file(dir.file("1252.csv")).find("\"Zo\xEB\""), std::string::npos);
}

// Characters windows-1252 lacks are written as look-alikes ("e" for "\u0119"): the texts change,
// and each variable whose texts did is named once, with its first record; characters the
// encoding has and other variables say nothing.
TEST_F(DelimTransfer, LookAlikesOfALegacyEncodingAreReportedOncePerVariable) {
    // Record 1 holds an accented letter that windows-1252 has; records 2 and 4 repeat a town it
    // cannot spell in full, and record 3 needs look-alikes in both town and note. The literals are
    // split before "d" because a hex escape would otherwise take that letter as another digit.
    write_all(dir.file("in.csv"),
              "id,town,note,plain\n"
              "1,Lyon,caf\xC3\xA9,a\n"
              "2,\xC5\x81\xC3\xB3" "d\xC5\xBA,ok,b\n"
              "3,Gda\xC5\x84sk,w\xC4\x99gorz,c\n"
              "4,\xC5\x81\xC3\xB3" "d\xC5\xBA,x,d\n");
    std::vector<std::string> messages;
    // Listening starts before the transfer, so the warnings raised during it are collected.
    test::listen(handle, &messages);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "windows-1252", 0), 0);
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 18, dir.file("1252.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    const std::string out = read_file(dir.file("1252.csv"));
    EXPECT_NE(out.find("\"L\xF3" "dz\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Gdansk\",\"wegorz\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"caf\xE9\""), std::string::npos) << out;
    std::vector<std::string> warnings;
    for (const std::string &m : messages)
        if (m.find("look-alikes") != std::string::npos) warnings.push_back(m);
    // One for town, though three of its records change, and one for note; the accented letter in
    // record 1 raises none.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("variable town hold characters that WINDOWS-1252 lacks"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("record 2)"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("variable note"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[1].find("record 3)"), std::string::npos) << warnings[1];
    // Starts at -1 so that the 0 expected below must have been stored by the call.
    int substituted = -1;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 116, &substituted, nullptr), 0);
    EXPECT_EQ(substituted, 0);
}

TEST_F(DelimTransfer, TheCommandConvertsTheSample) {
    const std::string out = dir.file("survey.csv");
    // The paths stand in single quotes so that blanks in them do not split the arguments, and
    // input from /dev/null keeps the command from waiting at a terminal.
    const std::string command = std::string(KR_TOOL_PATH) + " '" KR_TEST_DATA_DIR "/../../samples/survey.csv' '" + out +
                                "' < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = read_file(out);
    // Searching backwards from position 0 can match at the start alone, which makes this a test of
    // the prefix.
    EXPECT_EQ(text.rfind("\"id\",\"age\",", 0), 0u);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // The names line and 300 records, one line feed apiece.
    EXPECT_EQ(lines, 301u);
}

}  // namespace
}  // namespace kr
