// gretl reads the RATS files we write: monthly, quarterly, annual and undated series of two or
// more observations with names of at most 15 characters (gretl refuses daily and weekly series,
// finds no 16-character name and fails on a single observation), with our dates and values. gretl
// shows the NA code of a missing value inside a series as 9.22309e+18, and undated series (from a
// table without a date column) without observation labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

struct RatsOracle : testing::Test {
    kr::test::TempDir dir;
    // gretl's CSV of one series of the file.
    std::string gretl(const std::string &rat, const std::string &series) {
        const std::string script = dir.file(series + ".inp"), csv = dir.file(series + ".csv");
        std::ofstream(script) << "open " << rat << "\ndata " << series << "\nset csv_digits 17\nstore " << csv << "\n";
        // gretl keeps its settings and working folder under the home folder: the test's own.
        EXPECT_EQ(run_logged("HOME='" + dir.path() + "' gretlcli -b '" + script + "'", dir.file("gretl.log")), 0)
            << text_of(dir.file("gretl.log"));
        return text_of(csv);
    }
};

TEST_F(RatsOracle, GretlReadsOurMonthlyQuarterlyAndAnnualSeries) {
    struct Case {
        const char *name, *csv, *series;
        std::string want;
    } cases[] = {
        {"monthly",
         "when,gdp,cpi\n2011-01-01,1.5,100\n2011-02-01,,101\n2011-03-01,2.5,\n2011-04-01,3,103\n", "cpi",
         "obs,cpi\n2011M01,100\n2011M02,101\n2011M03,9.2230905618780672e+18\n2011M04,103\n"},
        {"monthly, leading missing", "when,a,b\n2011-01-01,1,\n2011-02-01,2,2.5\n2011-03-01,3,3.25\n", "b",
         "obs,b\n2011M02,2.5\n2011M03,3.25\n"},
        {"quarterly", "when,q\n2011-04-01,1\n2011-07-01,2\n2011-10-01,3\n", "q", "obs,q\n2011Q2,1\n2011Q3,2\n2011Q4,3\n"},
        {"annual", "when,a\n1999-01-01,-1.5\n2000-01-01,2e+20\n", "a", "obs,a\n1999,-1.5\n2000,2e+20\n"},
        {"undated, a leading missing value kept", "x,y\n1.5,\n2.5,20\nthree,30\n4.5,40\n", "y",
         "y\n9.2230905618780672e+18\n20\n30\n40\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.file("in.csv"), std::ios::binary) << c.csv;
        const int handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        KR_SetOptionStrStr(handle, "date-fmt-read", "YMD", 0);
        const std::string rat = dir.file("out.rat");
        const int written = KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 63, rat.c_str());
        EXPECT_GT(written, 0) << KR_GetErrorMsg(handle);
        KR_CloseEnvironment(handle);
        EXPECT_EQ(gretl(rat, c.series), c.want);
    }
}

}  // namespace
