// Legacy Minitab worksheets written: the file equals the one the builder lays out from the
// format's tables, our reader reads it back, and a file that cannot be written is not left
// behind as if complete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "support/file_contents.h"
#include "support/mtw_builder.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

// Column descriptions and rows gather in input, then write() runs them through the library's open,
// transfer and close calls and returns the bytes of the file made. Columns and rows must therefore
// be in place before write(). The path is built from the base fixture's directory, which exists by
// the time this member is initialised.
struct MtwWriteTest : WriterFixture {
    std::string path = dir.file("out.mtw");

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = kDecimalsNone) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // The numbers in deselected are zero-based positions among the scripted columns. They are
    // applied after the script is installed, which gives var_at its variables, and before the
    // output opens. The file is read back after the close, once its last bytes are out.
    std::string write(const std::vector<int> &deselected = {}) {
        install_scripted_input(env, &input);
        for (int i : deselected) var_at(env, i)->selected = 0;
        EXPECT_EQ(KR_OpenOutFile(handle, 37, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return read_file(path);
    }
};

// The builder's worksheet with the writer's date in its header.
std::string expected(MtwBuilder &b, const std::string &written) {
    // The eight date characters at offset 44 are taken from the written file, so the comparison
    // does not depend on the day of the run. A file without a full 80-byte header skips this, as
    // substr would throw on one shorter than 44 bytes, and the comparison then fails normally.
    if (written.size() >= 80) b.date = written.substr(44, 8);
    return b.build();
}

TEST_F(MtwWriteTest, FileEqualsTheLayoutByteForByte) {
    const ScriptedValue na = ScriptedValue::missing_value();
    const std::string ninety(90, 'q');
    column("x", kTypeDouble, 8, 2);
    column("t6", kTypeString, 6);
    column("long", kTypeString, 100);
    column("d", kTypeDate, 10);
    column("tm", kTypeTime);
    column("dt", kTypeDateTime, 20, 0);
    input.rows = {{1.5, "abc", ninety.c_str(), 45000.0, 0.25, 45000.5},
                  {na, na, "z", na, na, na},
                  {0.1, "abcdef", "", 1.0, 0.75, 46000.123}};
    const std::string file = write();

    MtwBuilder b;
    b.numeric("x", {1.5, MtwBuilder::Number::na(), 0.1});
    // The missing text of the second row is expected as an empty text, while missing numbers have
    // a mark of their own.
    b.text("t6", 6, {"abc", "", "abcdef"});
    b.text("long", 80, {ninety.substr(0, 80), "z", ""});
    b.numeric("d", {45000.0, MtwBuilder::Number::na(), 1.0});
    b.numeric("tm", {0.25, MtwBuilder::Number::na(), 0.75});
    b.numeric("dt", {45000.5, MtwBuilder::Number::na(), 46000.123});
    b.format(1, MtwBuilder::format_block(8, 2, 1));
    b.format(2, MtwBuilder::format_block(8, -1, 0));
    // The format block keeps the print width of 100 although the text itself is cut to 80. Widths
    // 10 and 20 also stay as given, but the 6 of t6 becomes 8.
    b.format(3, MtwBuilder::format_block(100, -1, 0));
    b.format(4, MtwBuilder::format_block(10, -1, 3, 'd'));
    b.format(5, MtwBuilder::format_block(8, -1, 3, 't'));
    b.format(6, MtwBuilder::format_block(20, 0, 3, 'b'));
    EXPECT_EQ(file, expected(b, file));
    // The first t6 text starts at byte 140: an 80-byte file header, the 24-byte head of x, its
    // three numbers at 4 bytes each, then the 24-byte head of t6.
    EXPECT_EQ(file.substr(80 + 24 + 12 + 24, 8), "abc     ");  // width 6: an 8-byte slot
    EXPECT_EQ(file[79], ' ');
    EXPECT_TRUE(logged("Warning:String variable too long for MINITAB text field, truncated to 80 characters."));
    // Near 46000 a single-precision number moves in steps of 1/256 day, about five and a half
    // minutes, so 46000.123 becomes 46000.12109375. Whole days such as 45000 fit exactly, and d
    // gets no such warning.
    EXPECT_TRUE(logged("Warning:The date and time variable [dt] is written as a single-precision number"));
    EXPECT_FALSE(logged("variable [d] is written"));
}

TEST_F(MtwWriteTest, NoRecordsAndDeselectedVariables) {
    column("a", kTypeDouble);
    column("b", kTypeString, 4);
    column("c", kTypeString, 4);
    {
        const std::string file = write();
        MtwBuilder b;
        b.numeric("a", {});
        b.text("b", 4, {});
        b.text("c", 4, {});
        for (int n = 1; n <= 3; ++n) b.format(n, MtwBuilder::format_block(8, n == 1 ? -1 : -1, n == 1 ? 1 : 0));
        EXPECT_EQ(file, expected(b, file));
    }
    input.rows = {{1.0, "p", "q"}, {2.0, "r", "s"}};
    // The second run reuses the same script and path, so the row cursor has to go back to the
    // first row.
    input.next = 0;
    const std::string file = write({1});
    MtwBuilder b;
    b.numeric("a", {1.0, 2.0});
    b.text("c", 4, {"q", "s"});
    b.format(1, MtwBuilder::format_block(8, -1, 1));
    // With b left out, c becomes the second column and takes format number 2: the numbers follow
    // the columns written, not the source variables.
    b.format(2, MtwBuilder::format_block(8, -1, 0));
    EXPECT_EQ(file, expected(b, file));
}

// Texts longer than 80 bytes are cut on a whole character of the output encoding.
TEST_F(MtwWriteTest, LongTextsAreCutBetweenCharacters) {
    struct Case {
        const char *encoding;
        std::string character;  // in UTF-8
        std::string written;    // in the output encoding
    } cases[] = {{"UTF-8", "\xC3\xA9", "\xC3\xA9"}};
    for (const Case &c : cases) {
        input = ScriptedInput{};
        env->option_slots[kSlotEncErrors] = 1;
        env->option_slots[kSlotEncSubChar] = '_';
        env->option_slots[kSlotEncErrorLimit] = 100;
        column("t", kTypeString, 200);
        // The leading one-byte letter puts the limit inside a character. After it, 39 two-byte
        // characters end at byte 79 and the 40th would cover bytes 80 and 81, so it is dropped
        // whole and a blank fills the slot. Without the letter, 40 characters would fill 80 bytes
        // exactly.
        std::string value = "a";
        for (int i = 0; i < 50; ++i) value += c.character;
        input.rows = {{value.c_str()}};
        ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", c.encoding, 0), 0);
        const std::string file = write();
        ASSERT_GE(file.size(), 80u + 24u + 80u) << c.encoding << [&] {
            std::string all;
            for (const std::string &m : messages) all += m + "\n";
            return all;
        }();
        std::string want = "a";
        for (int i = 0; i < 39; ++i) want += c.written;
        want += ' ';
        EXPECT_EQ(file.substr(80 + 24, 80), want) << c.encoding;
    }
}

TEST_F(MtwWriteTest, AFileThatCannotBeWrittenIsAFailure) {
    column("x", kTypeDouble);
    for (int i = 0; i < 3000; ++i) input.rows.push_back({static_cast<double>(i)});
    install_scripted_input(env, &input);
    // Opening /dev/full succeeds and writing to it fails for lack of space. Buffering can delay
    // that failure, so the transfer's result is not tested and the close has to report it.
    ASSERT_EQ(KR_OpenOutFile(handle, 37, "/dev/full"), 0);
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("could not be written"));
}

// Returns the shell's status, 0 on success. Error output follows standard output into the log,
// which each run overwrites, so a log must be read before the next run.
int run(const std::string &arguments, const std::string &log = "/dev/null") {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >" + log + " 2>&1").c_str());
}

// Through the command, whose input gives the texts in UTF-8: a two-byte character of GBK is not
// cut in two at byte 80.
TEST(MtwCommand, LongTextsInGbkAreCutBetweenCharacters) {
    TempDir dir;
    std::string value = "a";
    for (int i = 0; i < 50; ++i) value += "\xE4\xB8\xAD";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the command starts.
    std::ofstream(dir.file("in.csv")) << "t,n\n" << value << ",1\n";
    ASSERT_EQ(run("-s out-encoding=GBK " + dir.file("in.csv") + " " + dir.file("g.mtw") + " --to minitab",
                  dir.file("log")),
              0)
        << read_file(dir.file("log"));
    const std::string file = read_file(dir.file("g.mtw"));
    std::string want = "a";
    // The limit counts bytes after conversion: 1 + 39 * 2 = 79, plus one blank. Cutting the
    // three-byte UTF-8 input at 80 would have left 26 characters.
    for (int i = 0; i < 39; ++i) want += "\xD6\xD0";
    want += ' ';
    ASSERT_GE(file.size(), 80u + 24u + 80u);
    EXPECT_EQ(file.substr(80 + 24, 80), want);
}

// A builder-made worksheet read by its extension; a name stored as digit pairs is kept as its
// bytes (the command is not a Minitab front end) and survives the library's name checks.
TEST(MtwCommand, WorksheetReadByItsExtension) {
    TempDir dir;
    MtwBuilder b;
    b.numeric("score", {1.5, MtwBuilder::Number::na()});
    b.text("who", 4, {"ann", " x"});
    b.numeric(MtwBuilder::digit_pair_name("AGE"), {40, 41});
    b.format(1, MtwBuilder::format_block(8, 1, 1));
    std::ofstream(dir.file("old.mtw"), std::ios::binary) << b.build();
    ASSERT_EQ(run(dir.file("old.mtw") + " " + dir.file("old.csv"), dir.file("log")), 0) << read_file(dir.file("log"));
    const std::string csv = read_file(dir.file("old.csv"));
    EXPECT_EQ(csv.substr(0, 14), "\"score\",\"who\",") << csv;
    EXPECT_NE(csv.find("1.5,\"ann\",40"), std::string::npos) << csv;
    // The leading blank of the text must survive. The search starts at the comma because this
    // row's score is missing.
    EXPECT_NE(csv.find(",\" x\",41"), std::string::npos) << csv;
}

TEST(MtwCommand, CsvToWorksheetAndBack) {
    TempDir dir;
    std::ofstream(dir.file("survey.csv")) << "name,score,born,tiny\nann,0.1,01/05/2001,1e-3\nbob,,12/31/1999,\n"
                                             "averyveryverylongname,-2.5,,7\n";
    ASSERT_EQ(run(dir.file("survey.csv") + " " + dir.file("survey.mtw") + " --to minitab", dir.file("log")), 0)
        << read_file(dir.file("log"));
    const std::string file = read_file(dir.file("survey.mtw"));
    ASSERT_GE(file.size(), 80u);
    EXPECT_EQ(file.substr(0, 9), "WORKSHEET");
    ASSERT_EQ(run(dir.file("survey.mtw") + " " + dir.file("back.csv"), dir.file("log")), 0)
        << read_file(dir.file("log"));
    const std::string back = read_file(dir.file("back.csv"));
    EXPECT_NE(back.find("\"name\",\"score\",\"born\",\"tiny\""), std::string::npos) << back;
    // Matched as a prefix, so further digits left by the four-byte storage do not matter.
    EXPECT_NE(back.find("\"ann\",0.1"), std::string::npos) << back;
    // The date comes back without the leading zeros it had in the input.
    EXPECT_NE(back.find("1/5/2001"), std::string::npos) << back;
    EXPECT_NE(back.find("12/31/1999"), std::string::npos) << back;
    EXPECT_NE(back.find("\"bob\",,"), std::string::npos) << back;
    EXPECT_NE(back.find("-2.5"), std::string::npos) << back;
}

}  // namespace
}  // namespace kr::test
