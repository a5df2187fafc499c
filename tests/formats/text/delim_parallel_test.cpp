// Whole transfers of delimited text with worker threads against the same transfers on the
// caller's thread alone: every case must give the same output bytes, the same messages in the
// same order, the same result and the same counts. The inputs run over several batches of lines,
// so that what happens inside a batch (a text to cut, a failure, a spent encoding budget) happens
// while the workers are ahead of it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_steps.h"

namespace kr {
namespace {

using kr::test::read_file;

void write_all(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Lines of mixed data: numbers with and without decimals, some missing, dates, texts with the
// delimiter and doubled quotes inside. `line_end` ends every line.
std::string mixed_lines(int rows, const std::string &line_end, int first = 1) {
    std::string csv;
    for (int i = first; i < first + rows; ++i) {
        csv += std::to_string(i) + ",";
        csv += i % 17 == 0 ? "" : std::to_string((i * 7919) % 100000 - 50000) + "." + std::to_string(i % 100);
        csv += "," + std::to_string(i % 1000) + ",";
        csv += std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + "/" + std::to_string(1950 + i % 70);
        csv += ",\"name " + std::to_string(i % 500) + "\",\"say \"\"hi\"\", " + std::to_string(i % 9) + "\"" + line_end;
    }
    return csv;
}

std::string mixed_csv(int rows, const std::string &line_end = "\n") {
    return "id,x,n,when,name,note" + line_end + mixed_lines(rows, line_end);
}

struct Outcome {
    int rc = 0;
    int moved = 0;
    std::string output;
    std::vector<std::string> messages;
    std::string error;
    std::vector<int> substitutions;  // the counts of replaced text by kind
};

struct Case {
    const char *name;
    std::string input;  // a CSV file; other inputs are made from it on one thread first
    std::vector<std::pair<const char *, const char *>> options;
    const char *where = nullptr;
    int skip = 0;
    int maximum = 0;
    int output_format = 18;
    bool one_call = false;  // KR_TransferData, as the command converts a whole file
    int input_format = 18;  // else the CSV converted to this format first (22 SPSS, 9 Gauss)
    std::vector<std::pair<const char *, const char *>> input_options = {};  // for making that file
    const char *output = nullptr;  // the output path (null: a file in the test's directory)
    bool progress = false;         // a progress callback, as the command installs it on a terminal
    int prepass = 0;               // the writer's pre-pass first, this many records a call (see TransferSteps)
    int first_row = 0, last_row = 0;  // the rows of the file read (0: from the first, to the last)
    size_t split_block = 0;  // the bytes the workers split the lines of at a time (0: the default)
};

class DelimParallel : public testing::TestWithParam<int> {
protected:
    test::TempDir dir;

    // One transfer in steps (as the command does with a filter), with `workers` threads.
    // again: 1 a second transfer after the first one stopped at the maximum, 2 the same after the
    // position saved before the first one was restored.
    Outcome convert(const Case &c, int workers, int again = 0) {
        Outcome run;
        write_all(dir.file("in.csv"), c.input);
        std::string in = dir.file("in.csv");
        if (c.input_format != 18) {
            in = dir.file(c.input_format == 9 ? "in.dat" : "in.sav");
            std::remove(in.c_str());
            const int made = KR_OpenEnvironment();
            KR_SetWorkerCount(made, 1);
            for (const auto &[name, value] : c.input_options) KR_SetOptionStrStr(made, name, value, 0);
            EXPECT_GE(KR_TransferData(made, 18, dir.file("in.csv").c_str(), c.input_format, in.c_str()), 0)
                << KR_GetErrorMsg(made);
            KR_CloseEnvironment(made);
        }
        const std::string out = c.output != nullptr ? c.output : dir.file(c.output_format == 18 ? "out.csv" : "out.dat");
        if (c.output == nullptr) std::remove(out.c_str());
        const int h = KR_OpenEnvironment();
        EXPECT_GE(h, 0);
        EXPECT_EQ(KR_SetWorkerCount(h, workers), 0);
        env_lookup(h)->transfer.text_io.split_block_bytes = c.split_block;
        test::listen(h, &run.messages, c.progress ? 1 << 20 : 0);
        test::g_after_progress = nullptr;
        for (const auto &[name, value] : c.options) EXPECT_EQ(KR_SetOptionStrStr(h, name, value, 0), 0) << name;
        if (c.first_row != 0 || c.last_row != 0) KR_TxtSetRange(h, c.first_row, c.last_row, 0, 0);
        if (c.one_call) {
            run.rc = KR_TransferData(h, c.input_format, in.c_str(), c.output_format, out.c_str());
            finish(h, run);
            if (c.output == nullptr) run.output = output_of(c, out);
            return run;
        }
        if (!test::open_steps(h, {c.input_format, in, c.output_format, out, c.where, c.skip, c.maximum, c.prepass})) {
            run.rc = -100;
            run.error = KR_GetErrorMsg(h);
            KR_CloseEnvironment(h);
            return run;
        }
        if (again == 2) {
            EXPECT_EQ(KR_SavePosn(h), 0);
        }
        run.rc = KR_TransferAllRecords(h);
        if (again == 2) {
            EXPECT_EQ(KR_RestorePosn(h), 0);
        }
        if (again != 0) {
            // The records read ahead of a transfer stopped by the maximum reach the next one.
            KR_SetOption(h, 66, 0, nullptr);
            const int more = KR_TransferAllRecords(h);
            run.rc = run.rc * 100000 + more;
        }
        run.moved = KR_GetCasesMoved(h);
        run.rc = run.rc * 10 + KR_CloseFiles(h);
        finish(h, run);
        if (c.output == nullptr) run.output = output_of(c, out);
        return run;
    }

    // The written file, its Stata creation time blanked: it changes from run to run (a serial and
    // a parallel run may fall in two minutes).
    static std::string output_of(const Case &c, const std::string &path) {
        std::string output = read_file(path);
        const size_t stamp = output.find("<timestamp>");
        if (c.output_format == 14 && stamp != std::string::npos && output.size() > stamp + 30)
            output.replace(stamp + 11, 18, 18, ' ');
        return output;
    }

    static void finish(int h, Outcome &run) {
        run.error = KR_GetErrorMsg(h);
        for (int item = 104; item <= 120; ++item) {
            int n = 0;
            run.substitutions.push_back(KR_GetDatasetInfo(h, item, &n, nullptr) == 0 ? n : -1);
        }
        KR_CloseEnvironment(h);
    }

    void expect_same(const Case &c, int again = 0) {
        const Outcome serial = convert(c, 1, again);
        const Outcome parallel = convert(c, GetParam(), again);
        EXPECT_EQ(parallel.rc, serial.rc) << c.name;
        EXPECT_EQ(parallel.moved, serial.moved) << c.name;
        EXPECT_EQ(parallel.error, serial.error) << c.name;
        EXPECT_EQ(parallel.messages, serial.messages) << c.name;
        EXPECT_EQ(parallel.substitutions, serial.substitutions) << c.name;
        EXPECT_TRUE(parallel.output == serial.output)
            << c.name << ": outputs differ (" << parallel.output.size() << " and " << serial.output.size() << " bytes)";
    }
};

TEST_P(DelimParallel, TransfersGiveTheSameBytesMessagesAndCounts) {
    const int rows = 3000;
    // Texts longer than the width the first 1000 lines gave: cut, with one warning from the
    // record where it first happens, in the middle of a batch.
    std::string cut = "id,name,note\n";
    for (int i = 0; i < 2500; ++i) cut += std::to_string(i) + ",ab,n\n";
    cut += "2500," + std::string(50, 'x') + ",n\n2501," + std::string(50, 'x') + "y,n\n";
    for (int i = 2502; i < rows; ++i) cut += std::to_string(i) + ",ab,n\n";

    std::string quoted_breaks = "id,text,n\n";
    for (int i = 0; i < rows; ++i)
        quoted_breaks += std::to_string(i) + (i % 7 == 0 ? ",\"two\nlines\"," : i % 11 == 0 ? ",\"cr\r\nlf\"," : ",plain,") +
                         std::to_string(i % 5) + "\n";

    std::string latin1 = "id,name\n";
    for (int i = 0; i < rows; ++i) latin1 += std::to_string(i) + ",Jos\xE9 " + std::to_string(i % 3) + "\n";

    std::string utf16 = "\xFF\xFE";
    for (char c : mixed_csv(1500)) {
        utf16 += c;
        utf16 += '\0';
    }

    std::string unmatched = mixed_csv(2000) + "2001,1,2,1/1/2001,\"open quote,\"x\"\n" + mixed_lines(200, "\n", 2002);

    // Bytes that are not ASCII in a file read as ASCII: each line substituted, until the budget is
    // spent in the middle of a batch.
    std::string invalid = "id,name\n";
    for (int i = 0; i < rows; ++i) invalid += std::to_string(i) + (i >= 1500 && i % 10 == 0 ? ",b\xFF\xFE" "d\n" : ",ok\n");

    std::string blanks = mixed_csv(1200);
    blanks += "\n\n" + mixed_lines(1500, "\n", 1201);

    const Case cases[] = {
        {"mixed", mixed_csv(rows), {}},
        {"CR LF and no final line end", mixed_csv(rows, "\r\n") + "9999,1,2,3/4/2005,\"last\",\"x\"", {}},
        {"byte-order mark", "\xEF\xBB\xBF" + mixed_csv(rows) + "1,\xC3\xA9t\xC3\xA9,2,1/1/2000,\"\xE2\x82\xAC\",\"\"\n", {}},
        {"quoted line ends", quoted_breaks, {}},
        {"quoted line ends kept", quoted_breaks, {{"ascii-nl-subst", "none"}}},
        {"one call", mixed_csv(rows), {}, nullptr, 0, 0, 18, true},
        {"a text cut mid-batch", cut, {}, nullptr, 0, 0, 18, true},
        // Without the width pre-pass the writer stops at the first text wider than its column.
        {"a text too wide for the output", cut, {{"recs-to-optimize", "none"}}},
        {"Latin-1 input", latin1, {{"in-encoding", "ISO-8859-1"}}},
        {"UTF-16 input", utf16, {}},
        {"unmatched quote mid-batch", unmatched, {}},
        {"budget spent mid-batch", invalid, {{"in-encoding", "ASCII"}, {"enc-error-limit", "20"}}},
        {"substitutions counted", invalid, {{"in-encoding", "ASCII"}, {"enc-error-limit", "1000"}}},
        {"invalid UTF-8", invalid, {{"in-encoding", "UTF-8"}}},
        {"row filter, skip and maximum", mixed_csv(rows), {}, "n > 400", 25, 2100},
        {"maximum inside a batch", mixed_csv(rows), {}, nullptr, 0, 1500},
        {"blank rows used", blanks, {{"ascii-blank-rows", "use"}}},
        {"blank rows skipped", blanks, {{"ascii-blank-rows", "skip"}}},
        {"blank rows stop", blanks, {{"ascii-blank-rows", "stop"}}},
        {"tabs and unix line ends out", mixed_csv(rows), {{"delimiter-wr", "tab"}, {"line-end", "unix"}}},
        {"Latin-1 output", mixed_csv(rows) + "1,x,2,1/1/2000,\"\xC3\xA9t\xC3\xA9\",\"\xE2\x82\xAC\"\n",
         {{"out-encoding", "ISO-8859-1"}}},
        {"fixed-width output", mixed_csv(rows), {}, nullptr, 0, 0, 19},
    };
    for (const Case &c : cases) expect_same(c);
}

// Other readers read on the caller's thread; the workers format their records behind them.
TEST_P(DelimParallel, RecordsOfOtherReadersFormattedBehindThem) {
    const int rows = 5000;
    std::string latin1 = "id,name,n\n";
    for (int i = 0; i < rows; ++i) latin1 += std::to_string(i) + "," + (i % 40 == 7 ? "Jos\xE9" : "Jose") + "," + std::to_string(i % 7) + "\n";
    const std::vector<std::pair<const char *, const char *>> latin1_data = {{"in-encoding", "ISO-8859-1"},
                                                                            {"out-encoding", "ISO-8859-1"}};
    const Case cases[] = {
        {"a system file", mixed_csv(rows), {}, nullptr, 0, 0, 18, false, 22},
        {"a system file in one call", mixed_csv(rows), {}, nullptr, 0, 0, 18, true, 22},
        {"row filter, skip and maximum", mixed_csv(rows), {}, "n > 400", 25, 3100, 18, false, 22},
        // Texts the input's encoding cannot hold: a message per record among the lines ...
        {"substituted texts", latin1, {{"in-encoding", "ASCII"}, {"enc-error-limit", "1000"}}, nullptr, 0, 0, 18, true,
         9, latin1_data},
        // ... until the budget is spent, in the middle of a batch of lines not yet written.
        {"budget spent", latin1, {{"in-encoding", "ASCII"}, {"enc-error-limit", "60"}}, nullptr, 0, 0, 18, true, 9,
         latin1_data},
        // A write that fails stops where it would have, with the same counts and messages.
        {"a full disk", mixed_csv(rows), {}, nullptr, 0, 0, 18, false, 22, {}, "/dev/full"},
        {"tabs and unix line ends out", mixed_csv(rows), {{"delimiter-wr", "tab"}, {"line-end", "unix"}}, nullptr, 0,
         0, 18, true, 22},
        {"Latin-1 output", latin1, {{"out-encoding", "ISO-8859-1"}}, nullptr, 0, 0, 18, true, 22, latin1_data},
    };
    for (const Case &c : cases) expect_same(c);
}

// Inputs above 16 MiB report the bytes their file object read, besides the delimited reader's
// own reports: both come on the caller's thread in their place among the messages.
TEST_P(DelimParallel, ProgressReportsComeInTheirPlace) {
    if (GetParam() != 5) GTEST_SKIP() << "one worker count is enough for the large file";
    std::string csv = "id,name,note\n";
    const std::string pad(40, 'p');
    for (int i = 0; i < 340000; ++i) {
        // Longer texts further down: cut, with a warning, between the reports.
        csv += std::to_string(i) + "," + (i == 200000 || i == 250000 ? std::string(60, 'x') : "ab") + "," + pad + "\n";
    }
    ASSERT_GT(csv.size(), 16u << 20);
    const Case cases[] = {
        {"delimited input", csv, {}, nullptr, 0, 0, 18, true, 18, {}, nullptr, true},
        {"a system file", csv, {}, nullptr, 0, 0, 18, true, 22, {}, nullptr, true},
    };
    for (const Case &c : cases) {
        expect_same(c);
        EXPECT_GT(convert(c, GetParam()).messages.size(), 10u) << c.name;
    }
}

// The pre-pass of the writers that need one reads the lines ahead on the workers too, across its
// calls, and the transfer after it reads the file again from its start: the same types, widths,
// messages and bytes as on one thread.
TEST_P(DelimParallel, PrePassOverTheWorkersGivesTheSameFile) {
    const int rows = 3000;
    std::string cut = "id,name,note\n";
    for (int i = 0; i < rows; ++i) cut += std::to_string(i) + "," + (i == 2500 ? std::string(50, 'x') : "ab") + ",n\n";
    std::string latin1 = "id,name\n";
    for (int i = 0; i < rows; ++i) latin1 += std::to_string(i) + ",Jos\xE9 " + std::to_string(i % 3) + "\n";
    // Integers up to the last lines, where a fraction makes the column a double.
    std::string late_fraction = "id,n\n";
    for (int i = 0; i < rows; ++i) late_fraction += std::to_string(i) + "," + (i == rows - 3 ? "1.5" : std::to_string(i % 90)) + "\n";
    // Bytes that are not ASCII in a file read as ASCII: the stream converts on the reader thread
    // while nothing converts on the caller's.
    std::string invalid = "id,name\n";
    for (int i = 0; i < rows; ++i) invalid += std::to_string(i) + (i >= 1500 && i % 10 == 0 ? ",b\xFF\xFE" "d\n" : ",ok\n");
    // The pass's statistics gathered over the workers' batches of 1024 lines: the extremes that
    // decide two kinds and the first lettered missing value in the second batch, where every
    // line is a record the workers parsed; a text to cut in the third, which the caller's thread
    // parses again between the batch's other records.
    std::string late = "id,low,high,x,name,when,m\n";
    for (int i = 0; i < rows; ++i) {
        late += std::to_string(i) + "," + (i == 1500 ? "-200" : std::to_string(i % 90));
        late += std::string(",") + (i == 1600 ? "40000" : std::to_string(i % 90));
        late += std::string(",") + (i % 13 == 0 ? "" : std::to_string(i % 50) + "." + std::to_string(i % 4));
        late += "," + std::string(i == 2200 ? 40 : 1 + i % 5, 'w');
        late += "," + std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + "/" + std::to_string(1950 + i % 70);
        late += std::string(",") + (i == 1100 ? ".a" : i == 2100 ? "." : i % 3 == 0 ? "" : "7") + "\n";
    }
    std::string blanks = mixed_csv(1200);
    blanks += "\n\n" + mixed_lines(1500, "\n", 1201);
    const Case base{"", mixed_csv(rows), {}, nullptr, 0, 0, 90};
    auto with = [&base](const char *name, auto change) {
        Case c = base;
        c.name = name;
        c.prepass = 4096;
        change(c);
        return c;
    };
    const Case cases[] = {
        with("Parquet", [](Case &) {}),
        with("Parquet, gzip", [](Case &c) { c.options = {{"parquet-compression", "gzip"}}; }),
        with("Parquet, the pass in one call", [](Case &c) { c.prepass = -1; }),
        with("Parquet, the pass in calls of 700 records", [](Case &c) { c.prepass = 700; }),
        with("Parquet, a fraction in the last lines", [&](Case &c) { c.input = late_fraction; }),
        with("Parquet, Latin-1", [&](Case &c) {
            c.input = latin1;
            c.options = {{"in-encoding", "ISO-8859-1"}};
        }),
        with("Parquet, substitutions counted", [&](Case &c) {
            c.input = invalid;
            c.options = {{"in-encoding", "ASCII"}, {"enc-error-limit", "1000"}};
        }),
        with("Parquet, budget spent in the pass", [&](Case &c) {
            c.input = invalid;
            c.options = {{"in-encoding", "ASCII"}, {"enc-error-limit", "20"}};
        }),
        with("Parquet, the first 500 records examined", [](Case &c) { c.options = {{"recs-to-optimize", "500"}}; }),
        with("Parquet, row filter, skip and maximum", [](Case &c) {
            c.where = "n > 400";
            c.skip = 25;
            c.maximum = 2100;
        }),
        with("Feather", [&](Case &c) {
            c.input = cut;
            c.output_format = 80;
        }),
        with("Parquet, statistics met in later batches", [&](Case &c) { c.input = late; }),
        with("Parquet, a text cut in the pass", [&](Case &c) { c.input = cut; }),
        with("Parquet, blank rows used", [&](Case &c) {
            c.input = blanks;
            c.options = {{"ascii-blank-rows", "use"}};
        }),
        with("Parquet, blank rows skipped", [&](Case &c) {
            c.input = blanks;
            c.options = {{"ascii-blank-rows", "skip"}};
        }),
        with("Stata, lettered missing values", [&](Case &c) {
            c.input = late;
            c.output_format = 14;
            c.options = {{"num-miss-rd", "extended"}, {"num-miss-wr", "extended"}};
        }),
        with("Feather, statistics met in later batches", [&](Case &c) {
            c.input = late;
            c.output_format = 80;
        }),
        with("fixed-width text", [&](Case &c) {
            c.input = cut;
            c.output_format = 19;
        }),
    };
    for (const Case &c : cases) expect_same(c);
}

// The write pass of a Parquet output takes the workers' records in runs, which stop before every
// record that needs a decision in its place: a new row group, the last row, a blank row, a text the
// caller's thread parses again, a line whose bytes the stream replaced, a progress report.
TEST_P(DelimParallel, RunsOfRecordsGiveTheFileOfOneThread) {
    const int rows = 5000;
    std::string cut = "id,name,x\n";
    for (int i = 0; i < rows; ++i)
        cut += std::to_string(i) + "," + (i % 1500 == 700 ? std::string(50, 'x') : "ab") + "," + std::to_string(i % 7) + ".5\n";
    std::string invalid = "id,name\n";
    for (int i = 0; i < rows; ++i) invalid += std::to_string(i) + (i % 700 == 300 ? ",b\xFF" "d\n" : ",ok\n");
    std::string blanks = mixed_csv(1700);
    blanks += "\n" + mixed_lines(1500, "\n", 1701) + "\n\n" + mixed_lines(900, "\n", 3201);
    const Case base{"", mixed_csv(rows), {}, nullptr, 0, 0, 90};
    auto with = [&base](const char *name, auto change) {
        Case c = base;
        c.name = name;
        c.prepass = -1;
        change(c);
        return c;
    };
    const Case cases[] = {
        with("groups of 300 records", [](Case &c) { c.options = {{"parquet-rg-rec", "300"}}; }),
        with("groups of 1 record", [](Case &c) { c.options = {{"parquet-rg-rec", "1"}}; }),
        with("groups of 16 KB, gzip", [](Case &c) {
            c.options = {{"parquet-rg-size", "16"}, {"parquet-compression", "gzip"}};
        }),
        with("groups of 40 KB in one call", [](Case &c) {
            c.options = {{"parquet-rg-size", "40"}};
            c.one_call = true;
        }),
        with("the last row inside a batch", [](Case &c) { c.last_row = 2345; }),
        with("from row 4, names on it", [](Case &c) {
            c.first_row = 4;
            c.options = {{"parquet-rg-rec", "1000"}};
        }),
        with("texts to cut", [&](Case &c) {
            c.input = cut;
            c.options = {{"parquet-rg-rec", "999"}};
        }),
        with("replaced bytes", [&](Case &c) {
            c.input = invalid;
            c.options = {{"in-encoding", "ASCII"}, {"enc-error-limit", "1000"}};
        }),
        with("blank rows used", [&](Case &c) {
            c.input = blanks;
            c.options = {{"ascii-blank-rows", "use"}, {"parquet-rg-rec", "1024"}};
        }),
        with("blank rows end the data", [&](Case &c) { c.input = blanks; }),
        with("a progress callback", [](Case &c) {
            c.progress = true;
            c.options = {{"parquet-rg-rec", "700"}};
        }),
    };
    for (const Case &c : cases) expect_same(c);
}

TEST_P(DelimParallel, LinesReadAheadReachTheNextTransfer) {
    const Case c{"two transfers", mixed_csv(3000), {}, nullptr, 0, 1500};
    expect_same(c, 1);
    EXPECT_EQ(convert(c, GetParam(), 1).moved, 3000);
    // A restored position drops what was read ahead: the second transfer starts again.
    expect_same(c, 2);
    EXPECT_EQ(convert(c, GetParam(), 2).moved, 3000);
}

// Dates past the year 9999 have no text and leave their fields empty: the writer says so once per
// variable, naming the first record, whether the workers format the records or not.
TEST_P(DelimParallel, DatesWithoutTextAreReportedOncePerVariable) {
    test::SavBuilder b;
    b.compression = test::SavBuilder::kBytecode;
    b.numeric("ID", 5, 8, 0);
    b.numeric("WHEN", 20, 11, 0);  // DATE11
    b.numeric("STAMP", 22, 20, 0);  // DATETIME20
    const double year_2001 = 13197974400.0, year_12000 = 13197974400.0 + 9999.0 * 365.2425 * 86400.0;
    for (int i = 1; i <= 6000; ++i)
        b.cases.push_back({i, i == 4321 || i == 5000 ? year_12000 : year_2001 + 86400.0 * (i % 300),
                           i == 5999 ? year_12000 : year_2001});
    std::ofstream(dir.file("far.sav"), std::ios::binary) << b.build();
    for (const int workers : {1, GetParam()}) {
        std::vector<std::string> messages;
        const int h = KR_OpenEnvironment();
        KR_SetWorkerCount(h, workers);
        test::listen(h, &messages);
        EXPECT_EQ(KR_TransferData(h, 22, dir.file("far.sav").c_str(), 18, dir.file("far.csv").c_str()), 6000)
            << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        std::vector<std::string> warnings;
        for (const std::string &m : messages)
            if (m.find("outside the years") != std::string::npos) warnings.push_back(m);
        ASSERT_EQ(warnings.size(), 2u) << workers;
        EXPECT_NE(warnings[0].find("WHEN"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("record 4321)"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[1].find("STAMP"), std::string::npos) << warnings[1];
        EXPECT_NE(warnings[1].find("record 5999)"), std::string::npos) << warnings[1];
        const std::string csv = read_file(dir.file("far.csv"));
        EXPECT_NE(csv.find("\r\n4321,,"), std::string::npos);
    }
}

// The workers split the lines of blocks of the file themselves: blocks far smaller than the lines
// cut them anywhere (in a quoted field, between a CR and its LF, in a character of several
// bytes), and lines the stream must convert, the end of the file and a line longer than a
// block may grow come out as on one thread, with the same line numbers in the messages.
TEST_P(DelimParallel, LinesSplitInBlocksComeOutAsOnOneThread) {
    const int rows = 2000;
    std::string quoted_breaks = "id,text,n\n";
    for (int i = 0; i < rows; ++i)
        quoted_breaks += std::to_string(i) +
                         (i % 7 == 0 ? ",\"two\nlines\"," : i % 11 == 0 ? ",\"cr\r\nlf\"," : i % 13 == 0 ? ",\"a \\\"\"b\"," : ",plain,") +
                         std::to_string(i % 5) + "\n";
    std::string cr_only = "id,text\r";
    for (int i = 0; i < rows; ++i) cr_only += std::to_string(i) + ",\"x\ry\"\r" + (i % 100 == 0 ? "\r" : "");
    std::string odd_bytes = "id,text\n";
    for (int i = 0; i < rows; ++i)
        odd_bytes += std::to_string(i) + (i % 9 == 0 ? std::string(",a\0b\x1A  ", 7) : ",\xC3\xA9t\xC3\xA9   ") + "\n";
    std::string latin1 = "id,name\n";
    for (int i = 0; i < rows; ++i) latin1 += std::to_string(i) + (i % 3 == 0 ? ",Jos\xE9 " : ",Jose ") + "\n";
    const std::string unmatched_mid = mixed_csv(900) + "901,1,2,1/1/2001,\"open quote,\"x\"\n" + mixed_lines(200, "\n", 902);
    const std::string unmatched_end = mixed_csv(900) + "901,1,2,1/1/2001,\"open,x\n";
    // One line longer than a block may grow to: the stream reads it, and every line after it.
    const std::string long_line = mixed_csv(500) + "501,1,2,1/1/2001,\"" + std::string(20000, 'w') + "\",\"x\"\n" +
                                  mixed_lines(500, "\n", 502);
    const Case base{"", mixed_csv(rows), {}, nullptr, 0, 0, 18, true};
    auto with = [&base](const char *name, size_t block, auto change) {
        Case c = base;
        c.name = name;
        c.split_block = block;
        change(c);
        return c;
    };
    for (const size_t block : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}}) {
        const Case cases[] = {
            with("mixed", block, [](Case &) {}),
            with("CR LF, no final line end", block, [](Case &c) { c.input = mixed_csv(rows, "\r\n") + "9,1,2,3/4/2005,\"z\",\"x\""; }),
            with("byte-order mark", block, [](Case &c) { c.input = "\xEF\xBB\xBF" + mixed_csv(rows) + "1,\xC3\xA9,2,1/1/2000,\"\xE2\x82\xAC\",\"\"\n"; }),
            with("quoted line ends", block, [&](Case &c) { c.input = quoted_breaks; }),
            with("quoted line ends kept", block, [&](Case &c) {
                c.input = quoted_breaks;
                c.options = {{"ascii-nl-subst", "none"}};
            }),
            with("CR line ends", block, [&](Case &c) { c.input = cr_only; }),
            with("NUL, end-of-file bytes and blanks", block, [&](Case &c) { c.input = odd_bytes; }),
            with("Latin-1 converted as handed out", block, [&](Case &c) {
                c.input = latin1;
                c.options = {{"in-encoding", "ISO-8859-1"}};
            }),
            with("budget spent", block, [&](Case &c) {
                c.input = odd_bytes;
                c.options = {{"in-encoding", "ASCII"}, {"enc-error-limit", "20"}};
            }),
            // The dictionary's scan stops before these lines: the transfer meets them.
            with("unmatched quote inside", block, [&](Case &c) {
                c.input = unmatched_mid;
                c.options = {{"max-lines", "50"}};
            }),
            with("unmatched quote at the end", block, [&](Case &c) {
                c.input = unmatched_end;
                c.options = {{"max-lines", "50"}};
            }),
            with("a line longer than a block grows", block, [&](Case &c) {
                c.input = long_line;
                c.options = {{"max-lines", "50"}};
            }),
            with("maximum, then the next transfer", block, [](Case &c) {
                c.one_call = false;
                c.maximum = 700;
            }),
            with("Parquet with its pre-pass", block, [](Case &c) {
                c.output_format = 90;
                c.options = {{"parquet-rg-rec", "300"}};
            }),
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(block);
            expect_same(c, c.maximum != 0 ? 1 : 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, DelimParallel, testing::Values(2, 5));

}  // namespace
}  // namespace kr
