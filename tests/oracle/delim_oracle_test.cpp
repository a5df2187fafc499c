// pandas reads the CSV that a CSV-to-CSV conversion writes and finds the same values as in the
// input: numbers (fractions, negatives, exponents, missing), strings with delimiters, doubled
// quotes and non-ASCII letters, judged by an independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "korrapin.h"
#include "tests/support/npm_oracles.h"
#include "tests/support/oracle_files.h"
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

// Values pandas writes that a 15-digit text loses (0.1 + 0.2, the largest double, which 15 digits
// turn into an overflow), infinities, and ISO 8601 datetimes as pandas' JSON, JavaScript and
// DuckDB write them: after a CSV-to-CSV conversion pandas and R read every number back with all
// its bits and the datetimes at the same instant (an offset moved to UTC).
TEST(DelimitedOracle, PandasAndRReadBackEveryBitInfinitiesAndIsoDatetimes) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.csv");
    std::ofstream(dir.file("make.py")) << R"PY(
import sys
import numpy as np, pandas as pd
x = [0.1 + 0.2, 1.7976931348623157e308, 1 / 3, 2.2250738585072014e-308, 5e-324, np.inf, -np.inf, -0.0, 1e22, 2 / 3]
ts = ['2024-03-01T10:30:00', '2024-03-01T10:30:00.250Z', '2024-03-01T10:30:00+01:00', '2024-02-29 23:59:59.999',
      '1999-12-31T23:30:00-01:30', '2024-03-01T10:30:00.123456', '2000-01-01T00:00:00Z', '2024-03-01T10:30',
      '2024-03-01T10:30:00.5+0530', '1970-01-01T00:00:00']
pd.DataFrame({'x': x, 'ts': ts}).to_csv(sys.argv[1], index=False)
)PY";
    std::ofstream(dir.file("check.py")) << R"PY(
import struct, sys
import numpy as np, pandas as pd
a = pd.read_csv(sys.argv[1], float_precision='round_trip')
b = pd.read_csv(sys.argv[2], float_precision='round_trip')
bits = lambda v: struct.pack('<d', float(v))
for i in range(len(a)):
    if bits(a.x[i]) != bits(b.x[i]):
        sys.exit('x[%d]: %r != %r' % (i, a.x[i], b.x[i]))
utc = lambda t: t.tz_convert('UTC').tz_localize(None) if t.tzinfo else t
want = [utc(pd.Timestamp(t)).floor('ms') for t in a.ts]
got = [pd.Timestamp(t) for t in b.ts]
if want != got:
    sys.exit('ts: %r != %r' % (want, got))
r = [float(line) for line in open(sys.argv[3])]
for i in range(len(a)):
    if bits(a.x[i]) != bits(r[i]) and not (a.x[i] == 0 and r[i] == 0):
        sys.exit('R x[%d]: %r != %r' % (i, a.x[i], r[i]))
)PY";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir.file("make.py") + "' '" + in + "'").c_str()), 0)
        << "pandas is required";
    int handle = KR_OpenEnvironment();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(KR_TransferData(handle, 18, in.c_str(), 18, out.c_str()), 10) << KR_GetErrorMsg(handle);
    KR_CloseEnvironment(handle);
    // R prints what it read with 17 digits (its own CSV writer keeps 15).
    ASSERT_EQ(std::system(("Rscript -e 'x <- read.csv(\"" + out + "\")$x; stopifnot(is.numeric(x)); "
                           "writeLines(sprintf(\"%.17g\", x), \"" + dir.file("r.txt") + "\")'")
                              .c_str()),
              0)
        << "R is required";
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + dir.file("check.py") + "' '" + in + "' '" + out + "' '" +
                           dir.file("r.txt") + "'")
                              .c_str()),
              0);
}

// A dataset without records, as pandas writes one: its names line alone. The conversion keeps
// the names and adds no record.
TEST(DelimitedOracle, ANamesLineAloneIsAnEmptyDataset) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.csv");
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys, pandas as pd; "
                           "pd.DataFrame({\"name\": [], \"age\": []}).to_csv(sys.argv[1], index=False)' '" + in + "'")
                              .c_str()),
              0)
        << "pandas is required";
    int handle = KR_OpenEnvironment();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KR_TransferData(handle, 18, in.c_str(), 18, out.c_str()), 0) << KR_GetErrorMsg(handle);
    KR_CloseEnvironment(handle);
    EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import sys, pandas as pd; b = pd.read_csv(sys.argv[1]); "
                           "sys.exit(0 if list(b.columns) == [\"name\", \"age\"] and len(b) == 0 else 1)' '" + out + "'")
                              .c_str()),
              0);
}

// A .tsv file is delimited text separated by tabs, both ways, through the command: pandas and R's
// read.delim read the same values from our .tsv as from the CSV it came from (texts with commas
// inside included), and a .tsv pandas wrote reads back with its columns.
TEST(DelimitedOracle, TsvFilesAreSeparatedByTabsBothWays) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("in.csv"), std::ios::binary) << kInput;
    const std::string tool = std::string(KR_TOOL_PATH) + " -f ";
    ASSERT_EQ(std::system((tool + "'" + dir.file("in.csv") + "' '" + dir.file("out.tsv") + "' > /dev/null 2>&1").c_str()),
              0);
    std::ifstream tsv(dir.file("out.tsv"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(tsv)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("\"id\"\t\"score\"\t", 0), 0u) << text;
    EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import sys, pandas as pd; a = pd.read_csv(sys.argv[1]); "
                           "b = pd.read_csv(sys.argv[2], sep=\"\\t\"); "
                           "sys.exit(0 if a.equals(b) else 1)' '" + dir.file("in.csv") + "' '" + dir.file("out.tsv") + "'")
                              .c_str()),
              0)
        << text;
    EXPECT_EQ(std::system(("Rscript -e 'a <- read.csv(commandArgs(TRUE)[1], encoding=\"UTF-8\"); "
                           "b <- read.delim(commandArgs(TRUE)[2], encoding=\"UTF-8\"); "
                           "quit(status = if (isTRUE(all.equal(a, b))) 0 else 1)' '" + dir.file("in.csv") + "' '" +
                           dir.file("out.tsv") + "' > /dev/null 2>&1")
                              .c_str()),
              0)
        << text;
    // Back from a .tsv: the same values as from the CSV.
    ASSERT_EQ(std::system((tool + "'" + dir.file("out.tsv") + "' '" + dir.file("back.csv") + "' > /dev/null 2>&1").c_str()),
              0);
    ASSERT_EQ(std::system((tool + "'" + dir.file("in.csv") + "' '" + dir.file("same.csv") + "' > /dev/null 2>&1").c_str()),
              0);
    std::ifstream back(dir.file("back.csv"), std::ios::binary), same(dir.file("same.csv"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()),
              std::string((std::istreambuf_iterator<char>(same)), std::istreambuf_iterator<char>()));
}

// DuckDB's read_csv_auto reads our CSV, with CR LF or with unix line ends, as it reads the file
// it came from: the same names, kinds and values. (The names line once kept CR LF under unix line
// ends, and DuckDB refused the file.)
TEST(DelimitedOracle, DuckDBReadsOurCsvWithEitherLineEnd) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("in.csv"), std::ios::binary) << kInput;
    ASSERT_EQ(kr::test::ensure_npm_oracles(), "");
    const std::string modules = kr::test::npm_oracles_dir().string();
    std::ofstream(dir.file("duck.mjs"))
        << "import { DuckDBInstance } from '" << modules << "/node_modules/@duckdb/node-api/lib/index.js';\n"
        << "const db = await DuckDBInstance.create(':memory:', { threads: '1' });\n"
           "const c = await db.connect();\n"
           "const f = process.argv[2];\n"
           "const d = await c.runAndReadAll(`DESCRIBE SELECT * FROM read_csv_auto('${f}')`);\n"
           "console.log(d.getRows().map(r => r[0] + ':' + r[1]).join('|'));\n"
           "const r = await c.runAndReadAll(`SELECT * FROM read_csv_auto('${f}')`);\n"
           "for (const row of r.getRowsJson()) console.log(JSON.stringify(row));\n";
    const auto duck = [&](const std::string &file) {
        const std::string log = dir.file("duck.log");
        const int rc = kr::test::run_logged("node '" + dir.file("duck.mjs") + "' '" + file + "'", log);
        return (rc == 0 ? "" : "failed: ") + kr::test::text_of(log);
    };
    const std::string want = duck(dir.file("in.csv"));
    ASSERT_EQ(want.rfind("id:BIGINT|score:DOUBLE|", 0), 0u) << want;
    for (const char *line_end : {"win", "unix"}) {
        const int h = KR_OpenEnvironment();
        ASSERT_GE(h, 0);
        ASSERT_EQ(KR_SetOptionStrStr(h, "line-end", line_end, 0), 0);
        const std::string out = dir.file(std::string(line_end) + ".csv");
        ASSERT_EQ(KR_TransferData(h, 18, dir.file("in.csv").c_str(), 18, out.c_str()), 5) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        EXPECT_EQ(duck(out), want) << line_end;
    }
}

}  // namespace
