// pandas reads the CSV that a CSV-to-CSV conversion writes and finds the same values as in the
// input: numbers (fractions, negatives, exponents, missing), strings with delimiters, doubled
// quotes and non-ASCII letters, judged by an independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The digits behind the seconds' point are a fraction of the second: pandas writes microseconds,
// DuckDB as many digits as it needs. The datetimes reach a system file as PSPP shows them to the
// millisecond, as pandas itself reads them.
TEST(DelimitedOracle, FractionalSecondsReadAsFractions) {
    kr::test::TempDir dir;
    const std::string csv = dir.file("frac.csv"), sav = dir.file("frac.sav");
    std::ofstream(dir.file("make.py"))
        << "import sys\nimport pandas as pd\n"
           "ts = pd.to_datetime(['2020-01-02 03:04:05.5', '1999-12-31 23:59:59.25', '2000-02-29 12:00:00.123456'])\n"
           "pd.DataFrame({'id': [1, 2, 3], 'ts': ts}).to_csv(sys.argv[1], index=False)\n"
           "with open(sys.argv[1], 'a') as f: f.write('4,2038-01-19 03:14:07.5\\n')\n"
           "for t in pd.read_csv(sys.argv[1], parse_dates=['ts'])['ts']: print(t.strftime('%d-%b-%Y %H:%M:%S.%f')[:-3].upper())\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir.file("make.py") + "' '" + csv + "' > '" + dir.file("pandas.txt") +
                           "'").c_str()),
              0)
        << "pandas is required";
    const int h = KR_OpenEnvironmentEx(1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(KR_SetOptionStrStr(h, "datetime-fmt-read", "YMDhms", 0), 0);
    ASSERT_EQ(KR_TransferData(h, 18, csv.c_str(), 22, sav.c_str()), 4) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    std::ofstream(dir.file("list.sps")) << "GET FILE='" << sav << "'.\nFORMATS ts (DATETIME24.3).\nLIST ts.\n";
    ASSERT_EQ(std::system(("pspp -O format=csv '" + dir.file("list.sps") + "' > '" + dir.file("pspp.txt") + "'").c_str()),
              0)
        << "pspp is required";
    std::ifstream shown(dir.file("pspp.txt"));
    std::string line, listed;
    while (std::getline(shown, line))
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') listed += line + "\n";
    std::ifstream want(dir.file("pandas.txt"));
    const std::string expected((std::istreambuf_iterator<char>(want)), std::istreambuf_iterator<char>());
    EXPECT_EQ(listed, expected);
    EXPECT_NE(expected.find("19-JAN-2038 03:14:07.500"), std::string::npos) << expected;
}

}  // namespace
