// Outputs exist under their names only when whole: the writer writes under a temporary name beside
// the output, closing renames it, and a failed or abandoned transfer leaves a previous file of the
// name as it was and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/option_slots.h"
#include "core/output_staging.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

constexpr int kTestOutput = 18;

using kr::test::read_file;

struct OutputStagingTest : MessageEnv {
    TempDir dir;
    ScriptedInput input;
    WriterRegistration writer{kTestOutput};

    void SetUp() override {
        MessageEnv::SetUp();
        test_writer_script() = TestWriterScript{};
    }
    void TearDown() override {
        test_writer_script() = TestWriterScript{};
        MessageEnv::TearDown();
    }
    void install(int rows, int fail_row = 0) {
        input = ScriptedInput{};
        input.columns = {{"x"}};
        for (int i = 1; i <= rows; ++i) input.rows.push_back({static_cast<double>(i)});
        input.fail_row = fail_row;
        install_scripted_input(env, &input, true);
    }
    std::string out() const { return dir.file("out.txt"); }
    // The files in the folder whose names say they are partial outputs.
    int partial_files() const {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().find(kPartialOutputTag) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(OutputStagingTest, TheOutputTakesItsNameOnlyWhenTheFilesClose) {
    std::ofstream(out()) << "precious";
    install(3);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_TransferAllRecords(handle), 3);
    // Written so far under a temporary name beside the output, which says what it is.
    EXPECT_EQ(read_file(out()), "precious");
    EXPECT_EQ(partial_files(), 1);
    const std::string temp = staging_name_of(env, out().c_str());
    EXPECT_EQ(temp.rfind(out() + kPartialOutputTag, 0), 0u) << temp;
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "x\n1\n2\n3\nend 3\n");
    EXPECT_EQ(partial_files(), 0);
}

TEST_F(OutputStagingTest, ANewFileGetsThePermissionsOfTheFileItReplaces) {
    std::ofstream(out()) << "precious";
    ::chmod(out().c_str(), 0640);
    install(1);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    ASSERT_EQ(KR_TransferAllRecords(handle), 1);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    struct stat st {};
    ASSERT_EQ(::stat(out().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A failure anywhere leaves the previous file and no temporary file.
TEST_F(OutputStagingTest, AFailedTransferLeavesThePreviousFile) {
    struct Case {
        const char *what;
        int fail_record, fatal_record, reader_row, close_result;
    } cases[] = {
        {"write of record 2 fails", 2, 0, 0, 0},
        {"write of record 3 raises", 0, 3, 0, 0},
        {"reader fails at row 2", 0, 0, 2, 0},
        {"close fails", 0, 0, 0, -5},
    };
    writer.ops(kTestOutput).writer.flags |= kWriterCloseResultUsed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(out()) << "precious";
        install(4, c.reader_row);
        test_writer_script().fail_record = c.fail_record;
        test_writer_script().fatal_record = c.fatal_record;
        test_writer_script().close_result = c.close_result;
        ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
        KR_TransferAllRecords(handle);
        EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
        EXPECT_EQ(read_file(out()), "precious");
        EXPECT_EQ(partial_files(), 0);
        test_writer_script() = TestWriterScript{};
    }
}

// The caller gives the output up while the transfer runs (the command does so on a signal): the
// temporary file goes at once and nothing takes the output's name, however the transfer ends.
TEST_F(OutputStagingTest, AnAbandonedOutputNeverTakesItsName) {
    std::ofstream(out()) << "precious";
    install(3);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    ASSERT_EQ(partial_files(), 1);
    EXPECT_EQ(KR_Control(handle, 17, 0, 0), 0);
    EXPECT_EQ(partial_files(), 0);
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "precious");
    EXPECT_EQ(partial_files(), 0);
}

// A device is written through its own name, as before: it is no file to replace.
TEST_F(OutputStagingTest, ADeviceIsWrittenInPlace) {
    install(2);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, "/dev/null"), 0);
    EXPECT_EQ(staging_name_of(env, "/dev/null"), "/dev/null");
    ASSERT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
}  // namespace kr::test
