// Fixed-column output against pandas: a delimited table is converted to fixed text with its
// layout file; pandas read_fwf, given the columns the layout file names, must read the values
// the table holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

constexpr char kScript[] = R"PY(
import sys, re
import pandas as pd
layout, data = sys.argv[1], sys.argv[2]
specs, names, kinds = [], [], []
for line in open(layout, encoding="ascii"):
    m = re.match(r"Field\d+=([^,]*),([^,]*),(\d+),(\d+),(\d+)", line.strip())
    if m:
        start, width = int(m.group(5)), int(m.group(3))
        specs.append((start, start + width))
        names.append(m.group(1))
        kinds.append(m.group(2))
dtypes = {n: str for n, k in zip(names, kinds) if k != "Float"}
frame = pd.read_fwf(data, colspecs=specs, names=names, header=None, dtype=dtypes, keep_default_na=False,
                    na_values={n: [""] for n, k in zip(names, kinds) if k == "Float"})
for _, row in frame.iterrows():
    cells = []
    for n, k in zip(names, kinds):
        v = row[n]
        if k == "Float":
            cells.append("NA" if pd.isna(v) else repr(float(v)))
        elif k == "Date":
            cells.append(pd.to_datetime(v.strip(), format="%m/%d/%Y").date().isoformat())
        else:
            cells.append(str(v).strip())
    print("|".join(cells))
)PY";

TEST(FixedOracle, PandasReadsOurFixedOutputWithItsLayout) {
    test::TempDir dir;
    // Integers, decimals, negative and large numbers, a missing value, strings with inner blanks
    // and dates.
    std::ofstream(dir.file("in.csv"), std::ios::binary)
        << "id,amount,name,born\r\n"
           "1,12.5,Anna Maria,03/15/2004\r\n"
           "2,-0.25,Bo,12/31/1999\r\n"
           "3,,Carl-Heinz,01/01/2000\r\n"
           "40000,123456789.125,x,07/04/1976\r\n";
    std::ofstream(dir.file("check.py")) << kScript;
    int h = KR_OpenEnvironment();
    KR_TxtWriteSchema(h, 1);
    ASSERT_EQ(KR_TransferData(h, 18, dir.file("in.csv").c_str(), 19, dir.file("out.txt").c_str()), 4)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    const std::string out = run("/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("out.SCH") + "' '" +
                                dir.file("out.txt") + "'");
    EXPECT_EQ(out,
              "1.0|12.5|Anna Maria|2004-03-15\n"
              "2.0|-0.25|Bo|1999-12-31\n"
              "3.0|NA|Carl-Heinz|2000-01-01\n"
              "40000.0|123456789.125|x|1976-07-04\n");
}

// Fixed columns count bytes, as SPSS and PSPP read them: texts of two-byte letters (Zürich, a
// Polish name, a line of 600 bytes) keep every letter and the columns after them stay in place
// when PSPP runs the SPSS program written beside the data.
TEST(FixedOracle, PsppReadsMultiByteTextsAndLongLinesInTheirColumns) {
    test::TempDir dir;
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";
    std::ofstream(dir.file("in.csv"), std::ios::binary)
        << "id,name,score,long\n1,Z\xC3\xBCrich,2.5," << long_text
        << "\n2,\"Krak\xC3\xB3w \xC4\x99\",-7.25,x\n3,,1e6,\n";
    int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_TransferData(h, 18, dir.file("in.csv").c_str(), 47, dir.file("out.fix").c_str()), 3)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    std::ofstream(dir.file("run.sps")) << "INCLUDE FILE='out.sps'.\nGET FILE='out.sav'.\nFORMATS score (F10.2).\nLIST.\n";
    const std::string listed = run("cd '" + dir.path() + "' && pspp -O format=csv run.sps | grep '^[0-9],'");
    EXPECT_EQ(listed, "1,Z\xC3\xBCrich,2.50," + long_text +
                          "\n2,Krak\xC3\xB3w \xC4\x99,-7.25,x\n3,,1000000.00,\n")
        << "pspp is required";
}

}  // namespace
}  // namespace kr
