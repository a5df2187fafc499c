// Durations in the workbooks we write show as elapsed times: 36 hours as 36:00:00 and -1.5 hours
// as -01:30:00, never wrapped into a time of day (a time-of-day format showed them as 12:00:00 PM
// and 10:30:00 PM). A PSPP system file with a TIME8 and a TIME11.2 variable goes to xlsx, xls
// (BIFF8), Excel 2 and ods; LibreOffice shows the cells as its own CSV export "as shown" writes
// them, Gnumeric as its CSV export writes them, openpyxl reads the xlsx cells as timedeltas, and
// our own readers read every workbook back as the same time variables.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// 36 h, -1.5 h, 9.5 h and 100 h; the second variable has the same plus fractions of a second.
const char kMakeSps[] = R"SPS(DATA LIST LIST /t f.
BEGIN DATA
129600 129600.5
-5400 -5400.25
34200 34200.25
360000 0.5
END DATA.
FORMATS t (TIME8) f (TIME11.2).
)SPS";

struct Workbook {
    const char *file, *to;
};
const Workbook kWorkbooks[] = {
    {"durations_xlsx.xlsx", ""}, {"durations_xls.xls", ""}, {"durations_excel2.xls", "--to excel2 "},
    {"durations_ods.ods", ""}};

// LibreOffice pads the hours of [hh] to two digits and shows the digits of a second the format asks for.
const char kLibreOffice[] = "t,f\n36:00:00,36:00:00.50\n-01:30:00,-01:30:00.25\n09:30:00,09:30:00.25\n"
                            "100:00:00,00:00:00.50\n";
// Gnumeric's export shows the hours unpadded and the milliseconds it finds.
const char kGnumeric[] = "t,f\n36:00:00,36:00:00.500\n-1:30:00,-1:30:00.250\n9:30:00,9:30:00.250\n"
                         "100:00:00,0:00:00.500\n";
// Our readers: the time variables in the library's text form, milliseconds included.
const char kOurs[] = "\"t\",\"f\"\r\n36:00:00.000,36:00:00.500\r\n-1:30:00.000,-1:30:00.250\r\n"
                     "09:30:00.000,09:30:00.250\r\n100:00:00.000,00:00:00.500\r\n";

const char kOpenpyxl[] = R"PY(
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
for row in sheet.iter_rows(min_row=2):
    print("|".join("%s %s %d" % (c.number_format, type(c.value).__name__, round(c.value.total_seconds() * 1000))
                   for c in row))
)PY";

class SheetDurationsOracle : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << kMakeSps << "SAVE OUTFILE='" << dir.file("in.sav") << "'.\n";
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
        for (const Workbook &w : kWorkbooks)
            ASSERT_EQ(convert(std::string(w.to) + "'" + dir.file("in.sav") + "' '" + dir.file(w.file) + "'"), "") << w.file;
    }

    std::string convert(const std::string &arguments) {
        const int rc = run_logged("'" KR_TOOL_PATH "' -f " + arguments, dir.file("tool.log"));
        return rc == 0 ? std::string() : "failed: " + text_of(dir.file("tool.log"));
    }

    kr::test::TempDir dir;
};

TEST_F(SheetDurationsOracle, LibreOfficeShowsElapsedTimes) {
    // Filter options: comma, double quote, UTF-8, from line 1, default columns, US English, texts
    // unquoted, special numbers detected, cells as shown.
    std::string files;
    for (const Workbook &w : kWorkbooks) files += " '" + dir.file(w.file) + "'";
    ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=file://" + dir.file("lo-profile") +
                             " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true'"
                             " --outdir '" + dir.file("lo") + "'" + files,
                         dir.file("soffice.log")),
              0)
        << text_of(dir.file("soffice.log"));
    for (const Workbook &w : kWorkbooks) {
        std::string csv = std::string(w.file);
        csv = csv.substr(0, csv.rfind('.')) + ".csv";
        EXPECT_EQ(text_of(dir.file("lo/" + csv)), kLibreOffice) << w.file;
    }
}

TEST_F(SheetDurationsOracle, GnumericShowsElapsedTimes) {
    for (const Workbook &w : kWorkbooks) {
        ASSERT_EQ(run_logged("ssconvert '" + dir.file(w.file) + "' '" + dir.file("g.csv") + "'", dir.file("g.log")), 0)
            << text_of(dir.file("g.log"));
        const std::string shown = text_of(dir.file("g.csv"));
        if (std::string(w.file).ends_with(".ods")) {
            // Gnumeric's OpenDocument reader keeps whole seconds of a time-value and a negative one
            // as its shown text (LibreOffice's own files read the same): the whole-second column.
            std::string t;
            for (size_t at = 0; at < shown.size();) {
                const size_t end = shown.find('\n', at);
                t += shown.substr(at, shown.find(',', at) - at) + "\n";
                at = end == std::string::npos ? shown.size() : end + 1;
            }
            EXPECT_EQ(t, "t\n36:00:00\n-01:30:00\n9:30:00\n100:00:00\n") << shown;
        } else {
            EXPECT_EQ(shown, kGnumeric) << w.file;
        }
    }
}

TEST_F(SheetDurationsOracle, OpenpyxlReadsTimedeltas) {
    std::ofstream(dir.file("read.py")) << kOpenpyxl;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("read.py") + "' '" + dir.file("durations_xlsx.xlsx") + "'",
                         dir.file("read.log")),
              0)
        << text_of(dir.file("read.log"));
    EXPECT_EQ(text_of(dir.file("read.log")),
              "[hh]:mm:ss;@ timedelta 129600000|[hh]:mm:ss.00;@ timedelta 129600500\n"
              "[hh]:mm:ss;@ timedelta -5400000|[hh]:mm:ss.00;@ timedelta -5400250\n"
              "[hh]:mm:ss;@ timedelta 34200000|[hh]:mm:ss.00;@ timedelta 34200250\n"
              "[hh]:mm:ss;@ timedelta 360000000|[hh]:mm:ss.00;@ timedelta 500\n");
}

TEST_F(SheetDurationsOracle, OurReadersReadTimesBack) {
    for (const Workbook &w : kWorkbooks) {
        ASSERT_EQ(convert("-s 'time-fmt-write=%0H:%0M:%0S.%03N' '" + dir.file(w.file) + "' '" + dir.file("back.csv") + "'"),
                  "")
            << w.file;
        EXPECT_EQ(text_of(dir.file("back.csv")), kOurs) << w.file;
    }
}

}  // namespace
