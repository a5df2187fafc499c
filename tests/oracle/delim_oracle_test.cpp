// pandas reads the CSV that a CSV-to-CSV conversion writes and finds the same values as in the
// input: numbers (fractions, negatives, exponents, missing), strings with delimiters, doubled
// quotes and non-ASCII letters, judged by an independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "tests/support/temp_dir.h"

namespace {

const char kInput[] =
    "id,score,ratio,city,note\n"
    "1,2.5,0.1,Oslo,plain\n"
    "2,-7.25,1e-05,\"S\xC3\xA3o Paulo\",\"moved, new address\"\n"
    "3,,123456789.125,Krak\xC3\xB3w,\"said \"\"maybe\"\"\"\n"
    "4,1e20,-0.5,,\n"
    "5,42,3.14159265358979,\"Z\xC3\xBCrich\",last\n";

// Compares the two files value for value; missing values must be missing in both.
const char kScript[] = R"PY(
import sys
import pandas as pd
a = pd.read_csv(sys.argv[1], keep_default_na=True)
b = pd.read_csv(sys.argv[2], keep_default_na=True)
if list(a.columns) != list(b.columns):
    sys.exit("columns differ: %r %r" % (list(a.columns), list(b.columns)))
if len(a) != len(b):
    sys.exit("row counts differ")
for c in a.columns:
    for i in range(len(a)):
        x, y = a[c][i], b[c][i]
        if pd.isna(x) and pd.isna(y):
            continue
        if isinstance(x, float) or isinstance(y, float):
            if abs(float(x) - float(y)) > 1e-12 * max(1.0, abs(float(x))):
                sys.exit("%s[%d]: %r != %r" % (c, i, x, y))
        elif x != y:
            sys.exit("%s[%d]: %r != %r" % (c, i, x, y))
)PY";

TEST(DelimitedOracle, PandasReadsTheSameValuesFromTheConvertedFile) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("in.csv"), std::ios::binary) << kInput;
    std::ofstream(dir.file("check.py")) << kScript;
    int handle = KR_OpenEnvironment();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 18, dir.file("out.csv").c_str()), 5)
        << KR_GetErrorMsg(handle);
    KR_CloseEnvironment(handle);
    const std::string command = "/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("in.csv") + "' '" +
                                dir.file("out.csv") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "pandas is required";
}

}  // namespace
