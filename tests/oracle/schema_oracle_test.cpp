// Schema-described text against independent programs: fixed-column data written by PSPP's WRITE
// OUTFILE and delimited data written by pandas to_csv, each described by a hand-written schema
// and converted to CSV, must give the values pandas read_fwf and read_csv read from the same data
// (implied decimals applied).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// PSPP writes id, name, cents and born into columns 1-3, 5-14, 16-21 and 23-32, with one blank
// column between fields. kFixedSchema and the colspecs in kScript repeat this layout, so a change
// of column must be made in all three.
constexpr char kPsppSyntax[] = R"(DATA LIST LIST /id (F3) name (A10) cents (F6) born (ADATE10).
BEGIN DATA
1 "Anna Maria" 12345 03/15/2004
2 Bo -25 12/31/1999
3 "Carl" 7 01/01/2000
40 x 999999 07/04/1976
END DATA.
WRITE OUTFILE='fixed.dat' /id 1-3 name 5-14 (A) cents 16-21 born 23-32 (ADATE).
EXECUTE.
)";

// F6.2 places two implied decimals: 12345 in the data stands for 123.45 and -25 for -0.25, which
// is why the script divides pandas' cents by 100.
constexpr char kFixedSchema[] =
    "// PSPP's fixed columns\n"
    "FILE fixed.dat\n"
    "DATA LIST id 1-3 name 5-14 (A10) cents 16-21 (F6.2) born 23-32 (%m/%d/%Y)\n";

// The amounts carry their own decimal point, so D12.3 must leave 12.5 as 12.5; the script compares
// this column without scaling it.
constexpr char kDelimitedSchema[] =
    "FORMAT delimited semicolons\n"
    "FILE delimited.dat\n"
    "DATA LIST id (I4) name (A20) amount (D12.3)\n";

// "make" prints nothing, while the other modes print "same" or both tables. Pandas colspecs are
// zero-based and exclude the end, so schema columns 5-14 become (4, 14). cells() turns numbers
// into floats, so that 7 and 7.0 compare equal, and missing values into NA.
constexpr char kScript[] = R"PY(
import sys
import pandas as pd
mode, folder = sys.argv[1], sys.argv[2]
def cells(frame):
    out = []
    for _, row in frame.iterrows():
        out.append("|".join("NA" if pd.isna(v) else (repr(float(v)) if isinstance(v, (int, float)) else str(v).strip())
                            for v in row))
    return "\n".join(out)
if mode == "make":
    frame = pd.DataFrame({"id": [1, 2, 3], "name": ["Ann; B", "Bo", "C\"d"], "amount": [12.5, None, -3.125]})
    frame.to_csv(folder + "/delimited.dat", sep=";", index=False, header=False)
elif mode == "fixed":
    ours = pd.read_csv(folder + "/fixed.csv")
    theirs = pd.read_fwf(folder + "/fixed.dat", colspecs=[(0, 3), (4, 14), (15, 21), (22, 32)], header=None,
                         names=["id", "name", "cents", "born"], dtype={"name": str, "born": str})
    theirs["cents"] = theirs["cents"] / 100
    theirs["born"] = [pd.to_datetime(b, format="%m/%d/%Y").strftime("%Y-%m-%d") for b in theirs["born"]]
    ours["born"] = [pd.to_datetime(b, format="%m/%d/%Y").strftime("%Y-%m-%d") for b in ours["born"]]
    ours["id"] = ours["id"].astype(float)
    theirs["id"] = theirs["id"].astype(float)
    a, b = cells(ours), cells(theirs)
    print("same" if a == b else "ours:\n" + a + "\ntheirs:\n" + b)
else:
    ours = pd.read_csv(folder + "/delimited.csv")
    theirs = pd.read_csv(folder + "/delimited.dat", sep=";", header=None, names=["id", "name", "amount"])
    ours["id"] = ours["id"].astype(float)
    theirs["id"] = theirs["id"].astype(float)
    a, b = cells(ours), cells(theirs)
    print("same" if a == b else "ours:\n" + a + "\ntheirs:\n" + b)
)PY";

struct SchemaOracle : testing::Test {
    test::TempDir dir;
    int handle = -1;
    void SetUp() override {
        handle = KR_OpenEnvironment();
        std::ofstream(dir.file("check.py")) << kScript;
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    // The exit status is not examined; the printed text is the verdict, and a script that stops
    // early never gets to print "same".
    std::string check(const std::string &mode) {
        const std::string log = dir.file(mode + ".log");
        test::run_logged("/usr/bin/python3 '" + dir.file("check.py") + "' " + mode + " '" + dir.path() + "'", log);
        return test::text_of(log);
    }
};

TEST_F(SchemaOracle, PsppFixedColumnsReadAsPandasReadsThem) {
    std::ofstream(dir.file("make.sps")) << kPsppSyntax;
    // WRITE OUTFILE names fixed.dat without a folder, so PSPP has to run inside the temporary one.
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && pspp --safer make.sps", dir.file("pspp.log")), 0)
        << test::text_of(dir.file("pspp.log"));
    std::ofstream(dir.file("fixed.krs")) << kFixedSchema;
    // The schema names fixed.dat without a folder too, and this process does not change directory,
    // so the data must be found beside the schema. The expected 4 is the number of data rows.
    ASSERT_EQ(KR_TransferData(handle, 46, dir.file("fixed.krs").c_str(), 18, dir.file("fixed.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    EXPECT_EQ(check("fixed"), "same\n");
}

TEST_F(SchemaOracle, PandasDelimitedFieldsReadAsPandasReadsThem) {
    // This run writes delimited.dat, so it must come before the transfer. "Ann; B" holds the
    // separator and C"d a quote, so pandas quotes both fields; the missing amount becomes an empty
    // field.
    ASSERT_EQ(check("make"), "");
    std::ofstream(dir.file("delimited.krsd")) << kDelimitedSchema;
    ASSERT_EQ(KR_TransferData(handle, 55, dir.file("delimited.krsd").c_str(), 18, dir.file("delimited.csv").c_str()), 3)
        << KR_GetErrorMsg(handle);
    EXPECT_EQ(check("delimited"), "same\n");
}

}  // namespace
}  // namespace kr
