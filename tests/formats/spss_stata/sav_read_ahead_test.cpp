// Whole transfers of system files with the cases decoded on a thread of their own, and on the
// caller's thread through a plan of the variables, against the same transfers on the caller's
// thread decoding unit by unit: the same output bytes, messages in the same order, results and
// counts, in every layout and byte order, for data that ends, breaks or is cut short several
// batches into the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "formats/spss_stata/sav_read_ahead.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"
#include "support/transfer_steps.h"

namespace kr {
namespace {

using test::SavBuilder;

using kr::test::read_file;

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Numbers (some small enough for a code, some missing or user-missing), a date, a short and a
// long string (of note_width bytes), over `rows` cases.
SavBuilder mixed(int rows, bool big_endian, SavBuilder::Compression compression, int note_width = 40) {
    SavBuilder b;
    b.big_endian = big_endian;
    b.compression = compression;
    b.zlib_block_size = 4096;  // many blocks
    b.numeric("ID", 5, 8, 0);
    auto &x = b.numeric("X");
    x.missing_count = 2;
    x.missing = {-9.0, -8.0};
    b.numeric("WHEN", 20, 11, 0);  // DATE11
    b.string("NAME", 12);
    b.string("NOTE", note_width);
    const double sysmis = test::sav_sysmis();
    for (int i = 0; i < rows; ++i) {
        const double value = i % 13 == 0 ? sysmis : i % 29 == 0 ? -9.0 : i % 3 == 0 ? i % 100 : i * 1.25 - 700;
        const size_t note = static_cast<size_t>(i % 40) * static_cast<size_t>(note_width / 40);
        b.cases.push_back({i, value, 13000000000.0 + 86400.0 * (i % 5000), "name " + std::to_string(i % 400),
                           i % 7 == 0 ? std::string() : std::string(note, static_cast<char>('a' + i % 26))});
    }
    return b;
}

// Records of about 240 bytes: the 3000 cases of the tables below fill several batches of the
// thread (256 KiB of images each).
constexpr int kNoteWidth = 200;

struct Case {
    const char *name;
    std::string input;            // the system file's bytes
    int output_format = 22;       // 22 a system file, 18 delimited text
    const char *where = nullptr;  // a row filter
    int skip = 0;
    int maximum = 0;
    const char *output = nullptr;  // null: a file in the test's directory
    int progress = 0;  // a progress callback on the input file; 2: it saves the position once
    int again = 0;  // 1: a second transfer after the first stopped at the maximum; 2: the same from
                    // the position saved before the first; 3: from the position saved after it
    int prepass_chunk = 0;  // the writer's pre-pass first, in calls of this many records (-1: one)
    const char *left_out = nullptr;  // a variable not selected
};

struct Outcome {
    std::vector<int> rc;  // every call's result
    int moved = 0;
    std::string output;
    std::vector<std::string> messages;
    std::string error;
};

int g_save_in = -1;  // the handle whose position the next progress report saves
std::vector<std::string> *g_saved_to = nullptr;
void save_position_once() {
    if (g_save_in < 0) return;
    g_saved_to->push_back("saved " + std::to_string(KR_SavePosn(g_save_in)));
    g_save_in = -1;
}

class SavReadAhead : public testing::Test {
protected:
    test::TempDir dir;

    Outcome convert(const Case &c, int workers) {
        Outcome run;
        const std::string in = dir.file("in.sav");
        write_file(in, c.input);
        const std::string out = c.output != nullptr ? c.output
                                : dir.file(c.output_format == 22   ? "out.sav"
                                           : c.output_format == 14 ? "out.dta"
                                                                   : "out.csv");
        if (c.output == nullptr) std::remove(out.c_str());
        const int h = KR_OpenEnvironment();
        EXPECT_GE(h, 0);
        EXPECT_EQ(KR_SetWorkerCount(h, workers), 0);
        test::listen(h, &run.messages, c.progress != 0 ? 1 << 16 : 0);
        g_save_in = c.progress == 2 ? h : -1;
        g_saved_to = &run.messages;
        test::g_after_progress = save_position_once;
        if (!test::open_steps(h, {22, in, c.output_format, out, c.where, c.skip, c.maximum, c.prepass_chunk, c.left_out})) {
            run.rc = {-100};
            run.error = KR_GetErrorMsg(h);
            KR_CloseEnvironment(h);
            return run;
        }
        if (c.again == 2) {
            EXPECT_EQ(KR_SavePosn(h), 0) << KR_GetErrorMsg(h);
        }
        run.rc.push_back(KR_TransferAllRecords(h));
        if (c.progress == 2) {
            // Back to the position saved in the middle of the transfer: from there to the end.
            run.rc.push_back(KR_RestorePosn(h));
            KR_SetOption(h, 66, 0, nullptr);
            run.rc.push_back(KR_TransferAllRecords(h));
        }
        if (c.again != 0) {
            // A position saved now is the one after the last case handed out.
            if (c.again == 3) run.rc.push_back(KR_SavePosn(h));
            if (c.again >= 2) run.rc.push_back(KR_RestorePosn(h));
            KR_SetOption(h, 66, 0, nullptr);
            // The cases read ahead of a transfer stopped by the maximum reach the next one.
            run.rc.push_back(KR_TransferAllRecords(h));
        }
        run.moved = KR_GetCasesMoved(h);
        run.rc.push_back(KR_CloseFiles(h));
        run.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        if (c.output == nullptr) {
            run.output = read_file(out);
            // The header's creation date and time change from run to run.
            if (c.output_format == 22 && run.output.size() > 109) run.output.replace(92, 17, 17, ' ');
            const size_t stamp = run.output.find("<timestamp>");
            if (c.output_format == 14 && stamp != std::string::npos && run.output.size() > stamp + 30)
                run.output.replace(stamp + 11, 18, 18, ' ');
        }
        return run;
    }

    // One thread decoding unit by unit (the reference), one thread through a plan (with the file's
    // read windows, and with the bytes at hand cut to a few cases, so that the decoding of many
    // cases starts through the plan and goes on unit by unit), and the thread reading ahead.
    void expect_same(const Case &c) {
        sav_plans_off_for_testing(true);
        const Outcome serial = convert(c, 1);
        sav_plans_off_for_testing(false);
        const Outcome planned = convert(c, 1);
        sav_plan_window_for_testing(300);
        const Outcome cut = convert(c, 1);
        sav_plan_window_for_testing(0);
        const Outcome ahead = convert(c, 3);
        for (const auto &[run, name] : {std::pair{&planned, "planned"}, {&cut, "planned, cut"}, {&ahead, "ahead"}}) {
            EXPECT_EQ(run->rc, serial.rc) << c.name << ", " << name;
            EXPECT_EQ(run->moved, serial.moved) << c.name << ", " << name;
            EXPECT_EQ(run->error, serial.error) << c.name << ", " << name;
            EXPECT_EQ(run->messages, serial.messages) << c.name << ", " << name;
            EXPECT_TRUE(run->output == serial.output) << c.name << ", " << name << ": outputs differ ("
                                                      << run->output.size() << " and " << serial.output.size()
                                                      << " bytes)";
        }
    }
};

TEST_F(SavReadAhead, TransfersGiveTheSameBytesMessagesAndCounts) {
    const int rows = 3000;
    for (bool big_endian : {false, true}) {
        for (auto compression : {SavBuilder::kNone, SavBuilder::kBytecode, SavBuilder::kZlib}) {
            SCOPED_TRACE(testing::Message() << (big_endian ? "big-endian" : "little-endian") << ", compression "
                                            << compression);
            const std::string whole = mixed(rows, big_endian, compression, kNoteWidth).build();
            // The header promises more cases than the file holds: the failure names the case.
            SavBuilder promising = mixed(rows, big_endian, compression, kNoteWidth);
            promising.case_count = rows + 50;
            // Without a count the cases are read up to the end; a file cut inside a case fails there.
            SavBuilder unknown = mixed(rows, big_endian, compression, kNoteWidth);
            unknown.case_count = -1;
            const std::string cut = unknown.build();
            const Case cases[] = {
                {"a system file", whole},
                {"to delimited text", whole, 18},
                {"more cases promised", promising.build()},
                {"count unknown", unknown.build(), 18},
                {"cut inside a case", cut.substr(0, cut.size() * 2 / 3 + 3)},
                {"row filter, skip and maximum", whole, 18, "X > 100", 25, 2100},
                {"a full disk", whole, 22, nullptr, 0, 0, "/dev/full"},
                {"two transfers", whole, 22, nullptr, 0, 1500, nullptr, false, 1},
                // The first stops after the thread met the end of the file: the cases before the
                // end do not see the end's read error.
                {"two transfers, the end read ahead", unknown.build(), 22, nullptr, 0, 2950, nullptr, false, 1},
                // The Stata writer's pre-pass reads ahead too, across its calls, and chooses the
                // types and widths the transfer writes.
                {"to Stata after a pre-pass", whole, 14, nullptr, 0, 0, nullptr, 0, 0, 700},
                {"to Stata after a one-call pre-pass, filtered", whole, 14, "X > 100", 0, 0, nullptr, 0, 0, -1},
                {"to Stata, a case cut short", cut.substr(0, cut.size() * 2 / 3 + 3), 14, nullptr, 0, 0, nullptr, 0,
                 0, 500},
                // Variables left out are passed over in the units, a number and a string.
                {"a number left out", whole, 18, nullptr, 0, 0, nullptr, 0, 0, 0, "ID"},
                {"a string left out, to Stata", whole, 14, nullptr, 0, 0, nullptr, 0, 0, 700, "NAME"},
            };
            for (const Case &c : cases) expect_same(c);
        }
    }
}

TEST_F(SavReadAhead, DamagedBlocksAndRestoredPositions) {
    const int rows = 3000;
    std::string zlib = mixed(rows, false, SavBuilder::kZlib, kNoteWidth).build();
    // A byte of a zlib stream about half way into the file.
    zlib[zlib.size() / 2] ^= 0x5A;
    const std::string bytecode = mixed(rows, true, SavBuilder::kBytecode, kNoteWidth).build();
    // Without a case count: read again from the middle, the cases end where the file does.
    SavBuilder unknown = mixed(rows, false, SavBuilder::kNone, kNoteWidth);
    unknown.case_count = -1;
    const std::string plain = unknown.build();
    const Case cases[] = {
        {"a damaged block", zlib},
        // A position restored drops the cases read ahead: the second transfer starts again ...
        {"restored position", bytecode, 22, nullptr, 0, 1500, nullptr, false, 2},
        // ... or goes on after the last case the first one took, inside a command block too.
        {"position saved after the first", plain, 22, nullptr, 0, 1500, nullptr, false, 3},
        {"bytecode position saved after the first", bytecode, 22, nullptr, 0, 1501, nullptr, false, 3},
        // The first read to the end of the file: the second reads every case again.
        {"read again after the end of the file", plain, 22, nullptr, 0, 0, nullptr, false, 2},
    };
    for (const Case &c : cases) expect_same(c);
    // Besides being the same on one thread: every case once in each transfer.
    for (int workers : {1, 3}) {
        EXPECT_EQ(convert(cases[2], workers).rc, (std::vector<int>{1500, 0, 0, rows - 1500, 0})) << workers;
        EXPECT_EQ(convert(cases[3], workers).rc, (std::vector<int>{1501, 0, 0, rows - 1501, 0})) << workers;
        EXPECT_EQ(convert(cases[4], workers).rc, (std::vector<int>{rows, 0, rows, 0})) << workers;
    }
}

// Inputs above 16 MiB report the bytes their file object read: the reports come on the caller's
// thread, in their place among the messages.
TEST_F(SavReadAhead, ProgressReportsComeInTheirPlace) {
    const std::string whole = mixed(32000, false, SavBuilder::kNone, 520).build();
    ASSERT_GT(whole.size(), 16u << 20);
    const Case c{"progress", whole, 18, nullptr, 0, 0, nullptr, 1};
    expect_same(c);
    const Outcome ahead = convert(c, 3);
    EXPECT_GT(ahead.messages.size(), 10u);
    for (const std::string &m : ahead.messages) EXPECT_EQ(m.find("elsewhere"), std::string::npos) << m;
    // A callback that saves the position while the thread reads ahead stops the thread and saves
    // the position after the last case handed out: read again from there, the rest of the cases
    // convert. (On one thread the report comes from inside a read, in the middle of a case.)
    SavBuilder unknown = mixed(32000, false, SavBuilder::kNone, 520);
    unknown.case_count = -1;
    const Case c2{"position saved by a callback", unknown.build(), 22, nullptr, 0, 20000, nullptr, 2};
    const Outcome saved = convert(c2, 3);
    ASSERT_EQ(saved.rc.size(), 4u);
    EXPECT_EQ(saved.rc[0], 20000);
    EXPECT_GT(saved.rc[2], 12000);
    EXPECT_LT(saved.rc[2], 32000);
    EXPECT_EQ(saved.rc[3], 0) << saved.error;
}

}  // namespace
}  // namespace kr
