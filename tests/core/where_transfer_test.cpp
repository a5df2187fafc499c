// The row filter inside a transfer: records a filter rejects are read but not written, variables
// the filter reads are laid out in the record even when the caller left them out, and a filter
// that fails while evaluating stops the transfer without leaving a finished-looking output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dictionary.h"
#include "core/option_codes.h"
#include "core/option_slots.h"
#include "core/sampling.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

constexpr int kTestOutput = 18;

struct FilteredTransfer : MessageEnv {
    TempDir dir;
    ScriptedInput input;
    WriterRegistration writer{kTestOutput};

    void SetUp() override {
        MessageEnv::SetUp();
        input.columns = {{"id"}, {"x"}, {"name", 1, 8, 0}};
        const char *names[] = {"Anna", "bob", "Abe", "carl", "ada", "Bea"};
        for (int i = 0; i < 6; ++i)
            input.rows.push_back({static_cast<double>(i + 1), static_cast<double>(i % 3), names[i]});
        input.rows[4][1] = ScriptedValue::missing_value();
        install_scripted_input(env, &input);
        env->option_slots[option_slot_index(kOptVarCaseInsensitive)] = 2;
        env->option_slots[option_slot_index(kOptVarCaseSensitive)] = 2;
    }
    std::string out() const { return dir.file("out.txt"); }
    std::string output_text() const { return test::read_file(out()); }
    // Filters, opens, transfers and closes: the records written, or the transfer's code.
    int transfer(const char *filter) {
        EXPECT_EQ(KR_ParseWhere(handle, filter, 1), 0) << KR_GetErrorMsg(handle);
        EXPECT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0) << KR_GetErrorMsg(handle);
        const int n = KR_TransferAllRecords(handle);
        KR_CloseFiles(handle);
        return n;
    }
};

TEST_F(FilteredTransfer, KeepsTheRecordsThatPass) {
    EXPECT_EQ(transfer("WHERE name = 'a*' & x <> 2"), 2);
    // A missing x differs from 2.
    EXPECT_EQ(output_text(), "id,x,name\n1,0,Anna\n5,.,ada\nend 2\n");
}

TEST_F(FilteredTransfer, MissingValuesAndTheRecordNumber) {
    EXPECT_EQ(transfer("x = NA | _rownum = 6"), 2);
    EXPECT_EQ(output_text(), "id,x,name\n5,.,ada\n6,2,Bea\nend 2\n");
}

TEST_F(FilteredTransfer, VariablesTheFilterReadsAreLaidOut) {
    var_find_by_name(env, "name")->selected = 0;
    EXPECT_EQ(transfer("name = 'b*'"), 2);
    EXPECT_EQ(output_text(), "id,x,name\n2,1,bob\n6,2,Bea\nend 2\n");
}

TEST_F(FilteredTransfer, SystematicSampleOverTheRecords) {
    const int32_t saved = g_sampling_seed;
    g_sampling_seed = 5;
    EXPECT_EQ(transfer("samp_syst(3)"), 2);
    g_sampling_seed = saved;
    sampling_reset_for_tests();
}

TEST_F(FilteredTransfer, AFilterThatFailsStopsTheTransfer) {
    EXPECT_EQ(transfer("concat(repeat(name, 300), repeat(name, 300)) = 'x'"), KR_ERR_RECOVERY);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)), "Operand Stack overflow");
    EXPECT_FALSE(std::filesystem::exists(out()));
}

}  // namespace
}  // namespace kr::test
