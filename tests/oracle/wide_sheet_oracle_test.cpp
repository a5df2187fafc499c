// Sheets of 300 columns as openpyxl, odfpy and LibreOffice write them: every column arrives,
// where the cell grid once stopped at 256 without a word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes one table of 300 numbered columns in three ways, then reads each file through the C
// interface and checks names and values at both ends and around the 256th column. The Python
// script spells out its own ranges to 300, so this constant must change together with it.
constexpr int kColumns = 300;

// Arguments: the output path and the kind ("xlsx" with openpyxl, "ods" with odfpy). A heading
// row c1..c300, then the rows k and 10 k.
const char kMake[] = R"PY(
import sys
path, kind = sys.argv[1], sys.argv[2]
rows = [["c%d" % k for k in range(1, 301)], list(range(1, 301)), [10 * k for k in range(1, 301)]]
if kind == "xlsx":
    import openpyxl
    wb = openpyxl.Workbook()
    for r in rows:
        wb.active.append(r)
    wb.save(path)
else:
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    t = Table(name="Wide")
    for r in rows:
        tr = TableRow()
        for v in r:
            if isinstance(v, str):
                c = TableCell(valuetype="string")
            else:
                c = TableCell(valuetype="float", value=v)
            c.addElement(P(text=str(v)))
            tr.addElement(c)
        t.addElement(tr)
    doc.spreadsheet.addElement(t)
    doc.save(path)
)PY";

// Returns the raw status of the shell, where only 0 counts as success. Callers put their own
// quotes around paths.
int run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void expect_all_columns(const std::string &path, int format) {
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, format, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), kColumns) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 0), "c1");
    EXPECT_STREQ(KR_GetVarName(h, kColumns - 1), "c300");
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    // The first record holds k and the second 10 k, so one formula serves both: index 255 must
    // give 256, then 2560.
    for (double scale : {1.0, 10.0}) {
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        // Index 255 is the last column of a 256-wide grid and 256 the first beyond it.
        for (int k : {0, 255, 256, kColumns - 1}) {
            double x = 0;
            EXPECT_EQ(KR_CopyVarDataNumb(h, k, &x), 0) << k;
            EXPECT_EQ(x, (k + 1) * scale) << k;
        }
    }
    // The heading row became names, so just two records precede the end.
    EXPECT_EQ(KR_ReadRecord(h), -1);
    KR_CloseEnvironment(h);
}

TEST(WideSheetOracle, ThreeHundredColumnsArriveWhole) {
    const kr::test::TempDir dir;
    const std::string script = dir.file("make.py");
    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python starts.
    std::ofstream(script) << kMake;
    const std::string xlsx = dir.file("wide.xlsx"), ods = dir.file("wide.ods");
    ASSERT_EQ(run("/usr/bin/python3 '" + script + "' '" + xlsx + "' xlsx"), 0) << "openpyxl is required";
    ASSERT_EQ(run("/usr/bin/python3 '" + script + "' '" + ods + "' ods"), 0) << "odfpy is required";
    // LibreOffice's own OpenDocument writing of the openpyxl workbook.
    const std::string lo = dir.file("lo");
    // LibreOffice converts into the current directory; a separate one keeps its wide.ods from
    // overwriting odfpy's file of that name.
    ASSERT_EQ(run("mkdir -p '" + lo + "' && cd '" + lo + "' && soffice -env:UserInstallation=file://" + lo +
                  "/profile --headless --convert-to ods '" + xlsx + "'"),
              0)
        << "libreoffice is required";
    for (const auto &[path, format] : {std::pair{xlsx, 54}, std::pair{ods, 65}, std::pair{lo + "/wide.ods", 65}}) {
        SCOPED_TRACE(path);
        expect_all_columns(path, format);
    }
}

}  // namespace
