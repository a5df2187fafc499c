// EViews workfiles we write, opened by gretl (gretlcli): every numeric, date and time series
// arrives with our values (dates as the file's day numbers), NA where values are missing, labels
// with their "[Display Name] " field, and every row of a large workfile. gretl passes over alpha
// series and value maps; those are checked through our reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_files.h"
#include "support/wf1_writer_fixture.h"

namespace kr {
namespace {

using test::na;
using test::num;
using test::txt;
using test::Wf1Cell;
using test::Wf1Col;

bool have_gretl() { return std::system("command -v gretlcli >/dev/null 2>&1") == 0; }

struct Wf1WriteOracle : test::Wf1Writer {
    // Opens the workfile in gretl, stores it as CSV and lists its labels: the CSV rows and the log.
    std::vector<std::vector<std::string>> gretl(const std::string &wf1, std::string *log) {
        const std::string csv = dir.file("gretl.csv"), script = dir.file("run.inp");
        std::ofstream(script) << "open " << wf1 << "\nset csv_digits 17\nstore " << csv << "\nlabels\n";
        const int rc = test::run_logged("HOME='" + dir.path() + "' gretlcli -b '" + script + "'", dir.file("gretl.log"));
        *log = test::text_of(dir.file("gretl.log"));
        EXPECT_EQ(rc, 0) << *log;
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(test::text_of(csv));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> cells;
            std::istringstream l(line);
            std::string cell;
            while (std::getline(l, cell, ',')) cells.push_back(cell);
            rows.push_back(cells);
        }
        return rows;
    }
};

// gretl's text of a value: NA, or the number it stands for.
bool same(const std::string &theirs, double ours, bool missing) {
    if (missing) return theirs == "NA";
    return theirs != "NA" && std::strtod(theirs.c_str(), nullptr) == ours;
}

TEST_F(Wf1WriteOracle, GretlReadsNumbersDatesTimesLabelsAndNa) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    const std::vector<Wf1Col> cols = {
        {"X", KR_CLASS_NUMERIC, 8, 0, "Height in cm"},
        {"I", KR_CLASS_NUMERIC, 4, kTypeInt},
        {"G", KR_CLASS_NUMERIC, 1, kTypeByte, "Group", {{1, "one"}, {2, "two"}}},
        {"S", KR_CLASS_STRING, 5, 0, "", {}, {{"a", "A"}}},
        {"D", KR_CLASS_DATE},
        {"T", KR_CLASS_TIME},
        {"DT", KR_CLASS_DATETIME, 8, 0, "When"},
    };
    const std::vector<std::vector<Wf1Cell>> rows = {
        {num(1.5), num(-3), num(1), txt("a"), num(0), num(0.5), num(44000.75)},
        {na(), na(2), num(2), na(), na(), na(), na()},
        {num(0.1), num(70000), na(), txt("bcdef"), num(-2.25), num(0.25), num(-1.5)},
        {num(-1e300), num(0), num(1), txt("a"), num(45291), num(0), num(36526.999988425923)},
    };
    const std::string path = dir.file("all.wf1");
    ASSERT_EQ(write(path, cols, rows, 4), 0) << KR_GetErrorMsg(handle);
    std::string log;
    const auto got = gretl(path, &log);
    ASSERT_EQ(got.size(), 5u) << log;
    EXPECT_EQ(got[0], (std::vector<std::string>{"X", "I", "G", "D", "T", "DT"})) << log;
    const size_t numeric[] = {0, 1, 2, 4, 5, 6};
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(got[r + 1].size(), 6u) << r;
        for (size_t k = 0; k < 6; ++k) {
            const size_t c = numeric[k];
            const Wf1Cell &cell = rows[r][c];
            double ours = cell.number;
            // Dates and datetimes are the file's day numbers: the value plus 693593, before
            // 1899-12-30 the whole day plus the time of that day.
            if (c == 4 || c == 6) ours = ours >= 0 ? ours + 693593 : 693593 + std::trunc(ours) - (ours - std::trunc(ours));
            EXPECT_TRUE(same(got[r + 1][k], ours, cell.missing)) << "row " << r << " " << cols[c].name << ": "
                                                                  << got[r + 1][k] << " vs " << ours;
        }
    }
    EXPECT_NE(log.find("[Display Name] Height in cm"), std::string::npos) << log;
    EXPECT_NE(log.find("[Display Name] When"), std::string::npos) << log;
    EXPECT_NE(log.find("[Display Name] Group"), std::string::npos) << log;

    // What gretl passes over comes back through our reader.
    test::Wf1Back back(path);
    ASSERT_EQ(back.variables, 7) << back.log;
    EXPECT_EQ(back.labels(2), (std::vector<std::string>{"1=one", "2=two"}));
    EXPECT_EQ(back.labels(3), (std::vector<std::string>{"a=A"}));
    const auto ours = back.rows();
    ASSERT_EQ(ours.size(), 4u);
    EXPECT_EQ(ours[2][3], "bcdef");
    EXPECT_EQ(ours[1][3], ".");
}

TEST_F(Wf1WriteOracle, GretlReadsEverySeventyThousandRows) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    define({{"X"}, {"Y"}}, 70000);
    const std::string path = dir.file("large.wf1");
    ASSERT_EQ(KR_OpenOutFile(handle, 71, path.c_str()), 0);
    for (int i = 0; i < 70000; ++i) {
        const double x = i, y = i * 0.25 - 7;
        KR_SetVarDouble(handle, 0, &x);
        if (i % 1000 == 999)
            KR_SetVarMissing(handle, 1);
        else
            KR_SetVarDouble(handle, 1, &y);
        ASSERT_EQ(KR_WriteRecord(handle), 0);
    }
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    std::string log;
    const auto got = gretl(path, &log);
    ASSERT_EQ(got.size(), 70001u) << log;
    for (int i : {0, 998, 999, 1000, 43210, 69999}) {
        const auto &row = got[static_cast<size_t>(i) + 1];
        ASSERT_EQ(row.size(), 2u);
        EXPECT_TRUE(same(row[0], i, false)) << i << ": " << row[0];
        EXPECT_TRUE(same(row[1], i * 0.25 - 7, i % 1000 == 999)) << i << ": " << row[1];
    }
}

// A text reader guesses widths from its first lines: texts that grow after them are cut with a
// warning naming the variable, and read whole when the reader reads every line for the widths.
// gretl opens the workfile; the alpha series, which it passes over, are read back through our
// reader.
TEST_F(Wf1WriteOracle, TextsLongerAfterTheFirstLinesArriveWholeOrWithAWarning) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    const std::string csv = dir.file("late.csv"), path = dir.file("late.wf1");
    std::vector<std::string> texts;
    {
        std::ofstream f(csv);
        f << "n,s\n";
        for (int r = 1; r <= 1500; ++r) {
            texts.push_back(r <= 1000 ? "ab" : std::string(static_cast<size_t>(r % 40 + 3), 'x') + std::to_string(r));
            f << r << "," << texts.back() << "\n";
        }
    }
    for (const std::string &options : {std::string(), std::string("-s max-lines=0 ")}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " --force " + options + "'" + csv + "' '" + path + "'",
                                   dir.file("log")),
                  0)
            << test::text_of(dir.file("log"));
        const std::string log_text = test::text_of(dir.file("log"));
        EXPECT_EQ(log_text.find("variable s are longer") != std::string::npos, options.empty()) << log_text;
        std::string log;
        const auto theirs = gretl(path, &log);
        ASSERT_EQ(theirs.size(), 1501u) << log;
        test::Wf1Back back(path);
        const auto rows = back.rows();
        ASSERT_EQ(rows.size(), texts.size()) << back.log;
        int s = 0;
        while (s < back.variables && back.name(s) != "S") ++s;
        ASSERT_LT(s, back.variables);
        if (!options.empty()) {
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r][static_cast<size_t>(s)], texts[r]) << r;
        }
    }
}

// Series of annual, quarterly, monthly and daily dates (ISO dates read from CSV) reach gretl as
// the workfile's day numbers (days since 0001-01-01), with the values beside them and NA where a
// cell is empty; our reader gives the same days back.
TEST_F(Wf1WriteOracle, GretlReadsDateSeriesOfEveryFrequency) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    using namespace std::chrono;
    struct Frequency {
        const char *name;
        int months, days, count;  // the step between observations, their number
        year_month_day first;
    };
    const Frequency frequencies[] = {
        {"annual", 12, 0, 12, 1990y / 1 / 1},
        {"quarterly", 3, 0, 12, 1999y / 10 / 1},
        {"monthly", 1, 0, 15, 2011y / 11 / 1},
        {"daily", 0, 1, 10, 2020y / 2 / 25},  // across 29 February
        {"weekly", 0, 7, 5, 1899y / 12 / 16},  // across the library's day 0, 1899-12-30
    };
    const sys_days day_zero = sys_days{1y / 1 / 1};
    for (const Frequency &f : frequencies) {
        SCOPED_TRACE(f.name);
        const std::string csv = dir.file(std::string(f.name) + ".csv"), path = dir.file(std::string(f.name) + ".wf1");
        std::vector<long> day_numbers;
        {
            std::ofstream out(csv);
            out << "d,x\n";
            for (int i = 0; i < f.count; ++i) {
                const year_month_day date = f.months != 0 ? f.first + months{f.months * i}
                                                          : year_month_day{sys_days{f.first} + days{f.days * i}};
                day_numbers.push_back((sys_days{date} - day_zero).count());
                char text[16];
                std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
                out << text << ",";
                if (i % 4 != 3) out << i * 1.25 - 3;
                out << "\n";
            }
        }
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " --force -s date-fmt-read=YMD '" + csv + "' '" + path + "'",
                                   dir.file("log")),
                  0)
            << test::text_of(dir.file("log"));
        std::string log;
        const auto theirs = gretl(path, &log);
        ASSERT_EQ(theirs.size(), static_cast<size_t>(f.count) + 1) << log;
        EXPECT_EQ(theirs[0], (std::vector<std::string>{"D", "X"})) << log;
        test::Wf1Back back(path);
        ASSERT_EQ(back.variables, 2) << back.log;
        EXPECT_EQ(KR_GetVarType(back.handle, 0), KR_CLASS_DATE);
        const auto ours = back.rows();
        ASSERT_EQ(ours.size(), static_cast<size_t>(f.count));
        for (int i = 0; i < f.count; ++i) {
            const auto &row = theirs[static_cast<size_t>(i) + 1];
            ASSERT_EQ(row.size(), 2u) << i;
            const double day = static_cast<double>(day_numbers[static_cast<size_t>(i)]);
            EXPECT_TRUE(same(row[0], day, false)) << i << ": " << row[0] << " vs " << day;
            EXPECT_TRUE(same(row[1], i * 1.25 - 3, i % 4 == 3)) << i << ": " << row[1];
            EXPECT_EQ(std::strtod(ours[static_cast<size_t>(i)][0].c_str(), nullptr) + 693593, day) << i;
        }
    }
}

// No record left to write: the message says so, not that a pre-pass is missing.
TEST_F(Wf1WriteOracle, NoRecordsSayWhy) {
    const std::string csv = dir.file("in.csv"), path = dir.file("none.wf1");
    std::ofstream(csv) << "n\n1\n2\n";
    EXPECT_NE(test::run_logged(std::string(KR_TOOL_PATH) + " --force --where 'n > 5' '" + csv + "' '" + path + "'",
                               dir.file("log")),
              0);
    const std::string out = test::text_of(dir.file("log"));
    EXPECT_NE(out.find("could not be written because the input file contains 0 records"), std::string::npos) << out;
    EXPECT_EQ(out.find("optimization"), std::string::npos) << out;
}

TEST_F(Wf1WriteOracle, GretlOpensASystemFileConvertedByTheCommand) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    const std::string path = dir.file("survey.wf1"), ours = dir.file("ours.csv");
    ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " --force " + KR_TEST_DATA_DIR + "/sav/pspp_plain.sav '" +
                                   path + "'",
                               dir.file("log")),
              0)
        << test::text_of(dir.file("log"));
    std::string log;
    const auto theirs = gretl(path, &log);
    test::Wf1Back back(path);
    ASSERT_GT(back.variables, 0) << back.log;
    const auto rows = back.rows();
    ASSERT_EQ(theirs.size(), rows.size() + 1) << log;
    // gretl keeps the numeric series (alpha series are passed over) with our values.
    size_t checked = 0;
    for (size_t k = 0; k < theirs[0].size(); ++k) {
        int i = 0;
        while (i < back.variables && back.name(i) != theirs[0][k]) ++i;
        ASSERT_LT(i, back.variables) << theirs[0][k];
        // Dates and datetimes show as the file's day numbers; our reader's DateValue is that
        // number less 693593, in which the last bits of the time of day may round.
        const int type_class = KR_GetVarType(back.handle, i);
        const bool dated = type_class == KR_CLASS_DATE || type_class == KR_CLASS_DATETIME;
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::string &value = rows[r][static_cast<size_t>(i)];
            const std::string &their = theirs[r + 1][k];
            if (value == "." || !dated) {
                EXPECT_TRUE(same(their, value == "." ? 0 : std::strtod(value.c_str(), nullptr), value == "."))
                    << theirs[0][k] << " row " << r << ": " << their << " vs " << value;
            } else {
                EXPECT_NEAR(std::strtod(their.c_str(), nullptr), std::strtod(value.c_str(), nullptr) + 693593, 1e-6)
                    << theirs[0][k] << " row " << r;
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 5u) << log;
    EXPECT_NE(log.find("[Display Name] Identifier"), std::string::npos) << log;
}

}  // namespace
}  // namespace kr
