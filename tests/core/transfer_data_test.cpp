// The one-call transfer over the test reader and the test writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "korrapin.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

constexpr int kPlainInput = 14;
constexpr int kContainerInput = 68;
constexpr int kOutput = 18;

struct TransferDataTest : MessageEnv {
    TempDir dir;
    ReaderRegistration reader{kPlainInput, kContainerInput};
    WriterRegistration writer{kOutput};

    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string out() const { return dir.file("out.csv"); }
};

TEST_F(TransferDataTest, ConvertsAndReturnsTheRecordCount) {
    const std::string in = write("in.dta", "a b\n1 2\n3 4.5\n-1 0\n");
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), 3);
    EXPECT_EQ(read(out()), "a,b\n1,2\n3,4.5\n-1,0\nend 3\n");
    // Everything is closed: the environment takes the next conversion at once.
    EXPECT_EQ(env->transfer.input_open, 0);
    EXPECT_EQ(env->transfer.output_open, 0);
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), 3);
}

TEST_F(TransferDataTest, ContainerConvertsItsFirstMember) {
    const std::string in = write("book.gwb", "[first]\na b\n1 2\n[second]\nx\n7\n8\n9\n");
    EXPECT_EQ(KR_TransferData(handle, kContainerInput, in.c_str(), kOutput, out().c_str()), 1);
    EXPECT_EQ(read(out()), "a,b\n1,2\nend 1\n");
}

TEST_F(TransferDataTest, FailuresAnswerMinusOneAndCloseEverything) {
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, dir.file("missing.dta").c_str(), kOutput, out().c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(out()));
    const std::string empty = write("empty.gwb", "a b\n1 2\n");
    EXPECT_EQ(KR_TransferData(handle, kContainerInput, empty.c_str(), kOutput, out().c_str()), -1);
    const std::string in = write("in.dta", "a\n1\n");
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), 4, out().c_str()), -1);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)), "Invalid file format for writing");
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_EQ(env->transfer.input_file, nullptr);
    EXPECT_EQ(KR_TransferData(4000, kPlainInput, in.c_str(), kOutput, out().c_str()), KR_ERR_BAD_HANDLE);
}

TEST_F(TransferDataTest, RefusedOverwriteLeavesTheFileAndClosesTheInput) {
    const std::string in = write("in.dta", "a\n1\n");
    write("out.csv", "precious");
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), -1);
    EXPECT_EQ(read(out()), "precious");
    EXPECT_EQ(env->transfer.input_open, 0);
    EXPECT_EQ(env->transfer.input_file, nullptr);
}

TEST_F(TransferDataTest, WriteFailureGivesTheTransferCodeAndNoOutput) {
    const std::string in = write("in.dta", "a\n1\n2\n3\n");
    test_writer_script().fail_record = 2;
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), -2);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

}  // namespace
}  // namespace kr::test
