// The one-call transfer over the test reader and the test writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

// The test reader and writer register themselves under these format ids, and the tests pass the
// same ids to KR_TransferData to reach them.
constexpr int kPlainInput = 14;
constexpr int kContainerInput = 68;
constexpr int kOutput = 18;

// GoogleTest builds a new fixture for each test, and its members are constructed before SetUp
// runs, so the formats are registered and the directory exists by then.
struct TransferDataTest : MessageEnv {
    TempDir dir;
    ReaderRegistration reader{kPlainInput, kContainerInput};
    WriterRegistration writer{kOutput};

    void SetUp() override {
        MessageEnv::SetUp();
        // Names keep their case, as with the option table's defaults.
        env->option_slots[option_slot_index(kOptVarCaseInsensitive)] = 2;
        env->option_slots[option_slot_index(kOptVarCaseSensitive)] = 2;
    }

    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir.file(name);
        // Binary mode keeps the line ends as given. The stream is a temporary that closes at the
        // end of the statement, so the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string &path) { return test::read_file(path); }
    std::string out() const { return dir.file("out.csv"); }
};

TEST_F(TransferDataTest, ConvertsAndReturnsTheRecordCount) {
    const std::string in = write("in.dta", "a b\n1 2\n3 4.5\n-1 0\n");
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), 3);
    // The first input line holds the names and each further line is a record. The writer ends with
    // "end" and the record count, so this also shows that the output was finished properly.
    EXPECT_EQ(read(out()), "a,b\n1,2\n3,4.5\n-1,0\nend 3\n");
    // Everything is closed: the environment takes the next conversion at once.
    EXPECT_EQ(env->transfer.input_open, 0);
    EXPECT_EQ(env->transfer.output_open, 0);
    // The output already exists this time. With no callback set it is replaced, unlike in the test
    // with the refused overwrite.
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), 3);
}

TEST_F(TransferDataTest, ContainerConvertsItsFirstMember) {
    const std::string in = write("book.gwb", "[first]\na b\n1 2\n[second]\nx\n7\n8\n9\n");
    // The second member has three records, so a result of 1 shows that only the first was read.
    EXPECT_EQ(KR_TransferData(handle, kContainerInput, in.c_str(), kOutput, out().c_str()), 1);
    EXPECT_EQ(read(out()), "a,b\n1,2\nend 1\n");
}

TEST_F(TransferDataTest, FailuresAnswerMinusOneAndCloseEverything) {
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, dir.file("missing.dta").c_str(), kOutput, out().c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(out()));
    // This text has no [member] line, so the container has no first member to convert.
    const std::string empty = write("empty.gwb", "a b\n1 2\n");
    EXPECT_EQ(KR_TransferData(handle, kContainerInput, empty.c_str(), kOutput, out().c_str()), -1);
    const std::string in = write("in.dta", "a\n1\n");
    // The input is good and only the output format is refused, so the checks below show that the
    // input is closed again on this path.
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), 4, out().c_str()), -1);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)), "Invalid file format for writing");
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_EQ(env->transfer.input_file, nullptr);
    // An unknown handle gets its own code instead of -1.
    EXPECT_EQ(KR_TransferData(4000, kPlainInput, in.c_str(), kOutput, out().c_str()), KR_ERR_BAD_HANDLE);
}

TEST_F(TransferDataTest, RefusedOverwriteLeavesTheFileAndClosesTheInput) {
    const std::string in = write("in.dta", "a\n1\n");
    write("out.csv", "precious");
    // An answer of 0 from this callback refuses the overwrite. It captures nothing, which lets it
    // convert to a plain function pointer.
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), -1);
    EXPECT_EQ(read(out()), "precious");
    EXPECT_EQ(env->transfer.input_open, 0);
    EXPECT_EQ(env->transfer.input_file, nullptr);
}

TEST_F(TransferDataTest, WriteFailureGivesTheTransferCodeAndNoOutput) {
    const std::string in = write("in.dta", "a\n1\n2\n3\n");
    // Makes the test writer fail at the second of three records, after the output has been
    // started. The result is then the transfer's own -2 and not the -1 of a failed open, and the
    // partial file must be gone.
    test_writer_script().fail_record = 2;
    EXPECT_EQ(KR_TransferData(handle, kPlainInput, in.c_str(), kOutput, out().c_str()), -2);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

// The whole road with a real reader: an SPSS system file (both byte orders, plain and compressed)
// into the test writer, and read-only access to the same file.
TEST_F(TransferDataTest, SpssSystemFileInBothByteOrders) {
    // Two byte orders times two compressions give four files of the same cases, and all must
    // produce the same text.
    for (bool big_endian : {false, true}) {
        for (auto compression : {SavBuilder::kNone, SavBuilder::kBytecode}) {
            SavBuilder b;
            b.big_endian = big_endian;
            b.compression = compression;
            b.numeric("ID", 5, 4, 0);
            b.string("CITY", 8);
            b.numeric("SCORE", 5, 8, 2);
            b.cases = {{1, "Oslo", 2.5}, {2, "Bergen", sav_sysmis()}, {3, "", -7.25}};
            const std::string bytes = b.build();
            const std::string in = write("in.sav", bytes);
            ASSERT_EQ(KR_TransferData(handle, 22, in.c_str(), kOutput, out().c_str()), 3) << KR_GetErrorMsg(handle);
            // The missing number and the empty string both come out as "." from the test writer.
            EXPECT_EQ(read(out()), "ID,CITY,SCORE\n1,Oslo,2.5\n2,Bergen,.\n3,.,-7.25\nend 3\n")
                << big_endian << compression;
            // A file cut inside its last case is a failed transfer that leaves no output.
            std::filesystem::remove(out());
            const std::string cut = write("cut.sav", bytes.substr(0, bytes.size() - 3));
            // Only the sign is checked, so any negative code counts as a failure.
            EXPECT_LT(KR_TransferData(handle, 22, cut.c_str(), kOutput, out().c_str()), 0);
            EXPECT_FALSE(std::filesystem::exists(out())) << big_endian << compression;
        }
    }
}

TEST_F(TransferDataTest, ReadOnlyAccessToAnSpssSystemFile) {
    SavBuilder b;
    b.numeric("PI", 5, 8, 2);
    b.string("NAME", 8);
    b.cases = {{3.14159, "abc"}, {sav_sysmis(), "de"}};
    const std::string in = write("in.sav", b.build());
    ASSERT_EQ(KR_OpenInputFile(handle, 22, in.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // The variables are selected after the dictionary is read and before read-only access starts.
    for (int i = 0; i < 2; ++i) var_at(env, i)->selected = 1;
    ASSERT_EQ(KR_InitReadOnlyEx(handle), 0);
    char text[64];
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    // The print format is 8 wide with 2 decimals, so 3.14159 becomes "3.14" with four blanks in
    // front, and the result is the text length, 8. The string below comes back without padding, as
    // 3 characters.
    EXPECT_EQ(KR_CopyVarDataStr(handle, 0, text), 8);
    EXPECT_STREQ(text, "    3.14");
    EXPECT_EQ(KR_CopyVarDataStr(handle, 1, text), 3);
    EXPECT_STREQ(text, "abc");
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    // A missing number gives an empty text and length 0 here, not the "." that the test writer
    // puts out.
    EXPECT_EQ(KR_CopyVarDataStr(handle, 0, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    // The read that hit the end returned -1 and is not counted.
    EXPECT_EQ(KR_GetCasesMoved(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

}  // namespace
}  // namespace kr::test
