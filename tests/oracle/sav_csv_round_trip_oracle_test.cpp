// CSV -> .sav -> CSV: the shipped sample goes into an SPSS system file with the korrapin command and
// comes back as CSV through pspp-convert and through the korrapin command; pandas must find every
// value of the original in both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

namespace fs = std::filesystem;

// Compares the original with each CSV given after it, value for value (numbers as numbers, an
// empty field or a blank one as missing); prints "equal" per file or the first difference.
const char kCompare[] = R"PY(
import sys
import pandas as pd
def read(path):
    return pd.read_csv(path, na_values=[" ", ""], keep_default_na=False)
original = read(sys.argv[1])
for path in sys.argv[2:]:
    try:
        pd.testing.assert_frame_equal(original, read(path), check_dtype=False)
        print("equal")
    except AssertionError as e:
        print(path, str(e)[:600])
)PY";

TEST(SavCsvRoundTripOracle, TheSampleComesBackValueForValue) {
    kr::test::TempDir dir;
    const std::string sample = std::string(KR_TEST_DATA_DIR) + "/../../samples/survey.csv";
    const std::string tool = KR_TOOL_PATH;
    ASSERT_EQ(run_logged(tool + " '" + sample + "' '" + dir.file("survey.sav") + "'", dir.file("to_sav.log")), 0)
        << text_of(dir.file("to_sav.log"));
    ASSERT_EQ(run_logged("pspp-convert '" + dir.file("survey.sav") + "' '" + dir.file("pspp.csv") + "'", dir.file("pspp.log")),
              0);
    EXPECT_EQ(text_of(dir.file("pspp.log")), "");
    ASSERT_EQ(run_logged(tool + " '" + dir.file("survey.sav") + "' '" + dir.file("ours.csv") + "'", dir.file("to_csv.log")), 0)
        << text_of(dir.file("to_csv.log"));
    std::ofstream(dir.file("compare.py")) << kCompare;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("compare.py") + "' '" + sample + "' '" + dir.file("pspp.csv") + "' '" +
                      dir.file("ours.csv") + "'",
                  dir.file("compare.log")),
              0)
        << "python3 with pandas is required";
    EXPECT_EQ(text_of(dir.file("compare.log")), "equal\nequal\n");
}

}  // namespace
