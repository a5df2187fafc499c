// Whole transfers into a system file with the bytecode written on a thread of its own, against
// the same transfers on the caller's thread alone: a write that fails at any point of the file
// stops the transfer at the case it would have stopped at, with the same counts, the same record
// and missing codes left behind, the same bytes written before it and the same messages (what was
// said about the cases encoded after it never reaches the callback).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/failing_output.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"
#include "support/transfer_steps.h"

namespace kr {
namespace {

using test::SavBuilder;

constexpr int kStrings = 12;
constexpr int kCasesPerString = 300;

// Numbers (some missing, some small enough for a code), a date and kStrings strings, string k
// short up to case k * kCasesPerString and longer behind it: written 8 bytes wide, each string's
// first cut text is reported at its own case, a dozen messages spread over the transfer.
std::string input_file(int rows) {
    SavBuilder b;
    b.compression = SavBuilder::kBytecode;
    b.numeric("ID", 5, 8, 0);
    auto &x = b.numeric("X");
    x.missing_count = 1;
    x.missing = {-9.0};
    b.numeric("WHEN", 20, 11, 0);
    for (int k = 1; k <= kStrings; ++k) b.string("S" + std::to_string(k), 24);
    const double sysmis = test::sav_sysmis();
    for (int i = 0; i < rows; ++i) {
        const double value = i % 11 == 0 ? sysmis : i % 17 == 0 ? -9.0 : i % 3 == 0 ? i % 90 : i * 2.5 - 900;
        std::vector<test::SavValue> row = {i, value, 13000000000.0 + 86400.0 * (i % 3000)};
        for (int k = 1; k <= kStrings; ++k)
            row.push_back(i < k * kCasesPerString ? std::string("short") : "case " + std::to_string(i) + " is longer");
        b.cases.push_back(row);
    }
    return b.build();
}

struct Outcome {
    int rc = 0;
    int moved = 0;
    double read = 0;
    std::string error;
    std::string written;  // what reached the file object behind the dictionary
    std::string record;   // the record buffer and missing codes after the transfer
    std::vector<std::string> messages;
};

class SavWriteBehind : public testing::Test {
protected:
    test::TempDir dir;

    Outcome convert(const std::string &input, int workers, int fail_at, const char *where) {
        Outcome run;
        const std::string in = dir.file("in.sav");
        std::ofstream(in, std::ios::binary) << input;
        const int h = KR_OpenEnvironment();
        EXPECT_GE(h, 0);
        EXPECT_EQ(KR_SetWorkerCount(h, workers), 0);
        test::listen(h, &run.messages);
        EXPECT_GE(KR_OpenInputFile(h, 22, in.c_str()), 0);
        EXPECT_GE(KR_ReadDict(h), 0);
        KR_SelectAllVars(h);
        if (where != nullptr) {
            EXPECT_EQ(KR_ParseWhere(h, where, 1), 0) << KR_GetErrorMsg(h);
        }
        Environment *env = env_lookup(h);
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            if (v->type == kTypeString) v->output_width = 8;
        EXPECT_EQ(KR_OpenOutFile(h, 22, dir.file("out.sav").c_str()), 0) << KR_GetErrorMsg(h);
        test::FailingOutput failing;
        failing.fail_at = fail_at;
        test::replace_output_file(env, &failing);
        run.rc = KR_TransferAllRecords(h);
        run.moved = KR_GetCasesMoved(h);
        run.error = KR_GetErrorMsg(h);
        run.written = failing.bytes;
        const TransferState &t = env->transfer;
        run.read = t.records_read;
        run.record.assign(reinterpret_cast<const char *>(t.record_buffer), static_cast<size_t>(t.record_buffer_size));
        for (const Variable *v = t.variables; v != nullptr; v = v->next) run.record += std::to_string(v->missing_now) + ",";
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
        return run;
    }
};

TEST_F(SavWriteBehind, AFailedWriteStopsWhereItWouldHave) {
    const std::string input = input_file(kStrings * kCasesPerString + 400);
    for (const char *where : {static_cast<const char *>(nullptr), "X > 0"}) {
        const Outcome whole = convert(input, 1, 0, where);
        ASSERT_GT(whole.rc, 0) << whole.error;
        // The stretches the writer hands to the file: every one may be the one that fails.
        const int writes = static_cast<int>(whole.written.size() / 32768) + 1;
        ASSERT_GE(writes, 6);
        for (int fail_at : {0, 1, 2, 3, writes / 2, writes - 1, writes, writes + 1}) {
            SCOPED_TRACE(testing::Message() << "write " << fail_at << " fails, filter " << (where ? where : "none"));
            const Outcome serial = convert(input, 1, fail_at, where);
            const Outcome behind = convert(input, 4, fail_at, where);
            EXPECT_EQ(behind.rc, serial.rc);
            EXPECT_EQ(behind.moved, serial.moved);
            EXPECT_EQ(behind.read, serial.read);
            EXPECT_EQ(behind.error, serial.error);
            EXPECT_TRUE(behind.record == serial.record) << "the record left behind differs";
            EXPECT_EQ(behind.messages, serial.messages);
            if (fail_at == 0) {
                EXPECT_GE(serial.messages.size(), static_cast<size_t>(kStrings));
            }
            EXPECT_TRUE(behind.written == serial.written)
                << "written bytes differ (" << behind.written.size() << " and " << serial.written.size() << ")";
            if (fail_at > 0 && fail_at < writes) {
                EXPECT_LT(serial.rc, 0);
            }
        }
    }
}

}  // namespace
}  // namespace kr
