// EViews workfiles against gretl (gretlcli opens .wf1): workfiles made by the test builder, undated
// and annual, quarterly and monthly, convert with the values gretl stores to CSV, and the first
// period's date equals gretl's first observation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_files.h"
#include "support/temp_dir.h"
#include "support/wf1_builder.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// Runs a script through gretlcli in batch mode, with its output in gretl.log, and returns what
// run_logged reports. HOME points at the temporary directory, so the user's own gretl settings
// take no part.
int gretl(const kr::test::TempDir &dir, const std::string &script) {
    // The unnamed stream closes at the end of this statement, so the script is on disk before
    // gretlcli starts.
    std::ofstream(dir.file("run.inp")) << script;
    return run_logged("HOME='" + dir.path() + "' gretlcli -b '" + dir.file("run.inp") + "'", dir.file("gretl.log"));
}

bool have_gretl() { return std::system("command -v gretlcli >/dev/null 2>&1") == 0; }

// Splits CSV text at each comma, even between quotes, so cells must hold no commas or line breaks.
// Blank lines are dropped and do not count as rows.
std::vector<std::vector<std::string>> rows_of(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream l(line);
        while (std::getline(l, cell, ',')) {
            if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
            cells.push_back(cell);
        }
        // getline yields no cell after a final comma: "1.5," gives only "1.5", so the empty last
        // cell, a missing value, is added here.
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

// A cell as a number; missing ("", "NA") as NaN.
double value_of(const std::string &cell) {
    if (cell.empty() || cell == "NA") return std::nan("");
    return std::strtod(cell.c_str(), nullptr);
}

// Two missing values match and a missing one never matches a number. Numbers must be equal to the
// last bit, with no tolerance.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Our date_start (m/dd/yyyy) as gretl writes the observation of that frequency.
std::string gretl_obs(const std::string &date, int periods) {
    int m = 0, d = 0, y = 0;
    std::sscanf(date.c_str(), "%d/%d/%d", &m, &d, &y);
    char out[16];
    // Integer division maps months 1-3 to quarter 1, 4-6 to quarter 2 and so on: 4/1/1990 gives (4
    // - 1) / 3 + 1 = 2, hence "1990Q2".
    if (periods == 4)
        std::snprintf(out, sizeof out, "%dQ%d", y, (m - 1) / 3 + 1);
    else if (periods == 12)
        std::snprintf(out, sizeof out, "%dM%02d", y, m);
    else
        std::snprintf(out, sizeof out, "%d", y);
    return out;
}

TEST(Wf1Oracle, BuilderWorkfilesReadWithGretlsValuesAndDates) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    using kr::test::wf1_bits;
    struct Case {
        const char *name;
        int16_t old_code, periods;
        uint32_t year, period;
        double start;  // file day, 0001-01-01 = 0
    };
    // The day numbers must agree with year and period: April 1 is 31 + 28 + 31 = 90 days after
    // January 1, 726467 + 90 = 726557. A start of 0 marks the undated case.
    const Case cases[] = {
        {"undated", 6, 1, 0, 0, 0},
        {"annual", 0, 1, 1990, 1, 726467},     // 1990-01-01
        {"quarterly", 1, 4, 1990, 2, 726557},  // 1990-04-01
        {"monthly", 2, 12, 1990, 3, 726526},   // 1990-03-01
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps one case from reading files left by another.
        kr::test::TempDir dir;
        kr::test::Wf1Spec spec;
        kr::test::Wf1Series x, y;
        x.name = "X";
        x.observations = y.observations = 5;
        // gretl shows the small NA patterns (1e-37, NaN) as NA; the large ones it keeps as numbers.
        x.data = kr::test::wf1_doubles({1.5, -2.25, wf1_bits(0x3841039D428A8B8Full), 1e300, 0.1});
        y.name = "Y";
        // The missing value is second here but third in X, so swapped columns would not match.
        y.data = kr::test::wf1_doubles({0.1, wf1_bits(0x7FF8000000000000ull), 3, -1e-300, 123456789.125});
        spec.series = {x, y};
        spec.old_code = c.old_code;
        spec.periods = c.periods;
        spec.start_year = c.year;
        spec.start_period = c.period;
        if (c.start > 0) {
            spec.range_start = spec.range_end = c.start;
            spec.undated = 0;
        }
        const std::string wf1 = dir.file("in.wf1"), ours = dir.file("ours.csv"), theirs = dir.file("gretl.csv");
        std::ofstream(wf1, std::ios::binary) << kr::test::build_wf1(spec);
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " --force '" + wf1 + "' '" + ours + "'", dir.file("log")), 0)
            << text_of(dir.file("log"));
        // 17 significant digits are enough to restore a double exactly, which the comparison in
        // same() needs.
        ASSERT_EQ(gretl(dir, "open " + wf1 + "\nset csv_digits 17\nstore " + theirs + "\n"), 0)
            << text_of(dir.file("gretl.log"));
        const auto a = rows_of(text_of(ours)), b = rows_of(text_of(theirs));
        // The header and five observations.
        ASSERT_EQ(a.size(), 6u) << c.name;
        ASSERT_EQ(b.size(), 6u) << c.name;
        // In dated cases our CSV has two columns before X and gretl's has one; undated files start
        // with X in both.
        const size_t our_first = c.start > 0 ? 2 : 0, their_first = c.start > 0 ? 1 : 0;
        for (size_t r = 1; r < a.size(); ++r) {
            ASSERT_EQ(a[r].size(), our_first + 2) << c.name << " row " << r;
            ASSERT_EQ(b[r].size(), their_first + 2) << c.name << " row " << r;
            for (size_t k = 0; k < 2; ++k)
                EXPECT_TRUE(same(value_of(a[r][our_first + k]), value_of(b[r][their_first + k])))
                    << c.name << " row " << r << ": " << a[r][our_first + k] << " vs " << b[r][their_first + k];
            if (c.start > 0) {
                // Checked on every row, not only the first, so the steps between periods count
                // too: the quarterly case must run from 1990Q2 to 1991Q2.
                EXPECT_EQ(gretl_obs(a[r][0], c.periods), b[r][0]) << c.name << " row " << r;
            }
        }
    }
}

}  // namespace
