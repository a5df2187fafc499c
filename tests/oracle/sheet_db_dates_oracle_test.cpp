// Dates before 1900, datetimes with milliseconds and durations past a day or below zero through
// the workbooks and a database: workbooks that openpyxl (xlsx), xlwt (xls) and odfpy (ods) write
// and a table that sqlite3 fills are read by the korrapin command through its spreadsheet readers
// and unixODBC; the workbooks and the table it writes from a PSPP system file are read by
// openpyxl, xlrd, odfpy and sqlite3. Both sides must show the same instants and elapsed times, to
// the millisecond.
//
// Serials before 1899-12-30 count linearly back from that day, as openpyxl and LibreOffice count
// them (xlrd and xlwt count them from 1899-12-31, one day apart, so the xls side compares the
// serials that xlrd reads, not its dates).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;
namespace fs = std::filesystem;

constexpr const char *kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The rows of every table: a datetime, a duration and a date (1582-10-14 12:00 lies before the
// first Gregorian day that SPSS shows as a date of its own, so its date is the day after).
const char *const kDateTimes[] = {"1899-12-29 06:00:00.000", "1850-06-15 18:30:15.250", "1700-02-28 23:59:59.000",
                                  "1582-10-14 12:00:00.000", "1900-03-01 00:00:00.000"};
const char *const kDurations[] = {"-1:00:00.000", "24:00:00.000", "36:00:00.000", "100:00:00.000", "09:30:00.250"};
const char *const kDates[] = {"1899-12-29", "1850-06-15", "1700-02-28", "1582-10-15", "1900-03-01"};
// The same as milliseconds counted linearly from 1899-12-30 (a serial times 86,400,000).
const long long kDateTimeMs[] = {-64800000, -1563341384750, -6306076801000, -10010174400000, 5270400000};
const long long kDurationMs[] = {-3600000, 86400000, 129600000, 360000000, 34200250};
const long long kDateMs[] = {-86400000, -1563408000000, -6306163200000, -10010131200000, 5270400000};

// The peers' workbooks. openpyxl writes datetimes, timedeltas and dates as it counts them; xlwt
// counts days before 1900-03-01 from 1899-12-31 and drops fractions of a second, so it is given
// the serials (as LibreOffice writes them) with its date, elapsed-time and date formats.
const char kMakeSheets[] = R"PY(
import sys, datetime as dt
import openpyxl, xlwt
out = sys.argv[1]
D = dt.datetime
stamps = [D(1899, 12, 29, 6), D(1850, 6, 15, 18, 30, 15, 250000), D(1700, 2, 28, 23, 59, 59),
          D(1582, 10, 14, 12), D(1900, 3, 1)]
spans = [dt.timedelta(hours=-1), dt.timedelta(hours=24), dt.timedelta(hours=36), dt.timedelta(hours=100),
         dt.timedelta(hours=9, minutes=30, milliseconds=250)]
days = [dt.date(1899, 12, 29), dt.date(1850, 6, 15), dt.date(1700, 2, 28), dt.date(1582, 10, 15), dt.date(1900, 3, 1)]

book = openpyxl.Workbook()
sheet = book.active
sheet.append(["dt", "t", "d"])
for row in zip(stamps, spans, days):
    sheet.append(list(row))
for row in sheet.iter_rows(min_row=2):
    row[0].number_format = "yyyy-mm-dd hh:mm:ss.000"
    row[1].number_format = "[h]:mm:ss.000"
book.save(out + "/openpyxl.xlsx")
from openpyxl.utils.datetime import CALENDAR_MAC_1904
book.epoch = CALENDAR_MAC_1904  # the same instants counted from 1904-01-01
book.save(out + "/openpyxl_1904.xlsx")

epoch = D(1899, 12, 30)
book = xlwt.Workbook()
sheet = book.add_sheet("s")
styles = [xlwt.easyxf(num_format_str=f) for f in ("yyyy-mm-dd hh:mm:ss.000", "[h]:mm:ss.000", "yyyy-mm-dd")]
for c, name in enumerate(["dt", "t", "d"]):
    sheet.write(0, c, name)
for r, (s, t, d) in enumerate(zip(stamps, spans, days), 1):
    sheet.write(r, 0, (s - epoch) / dt.timedelta(days=1), styles[0])
    sheet.write(r, 1, t / dt.timedelta(days=1), styles[1])
    sheet.write(r, 2, (D(d.year, d.month, d.day) - epoch) / dt.timedelta(days=1), styles[2])
book.save(out + "/xlwt.xls")

# OpenDocument cells carry ISO dates and durations of their own.
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell
from odf.text import P
doc = OpenDocumentSpreadsheet()
table = Table(name="s")
def add_row(cells):
    row = TableRow()
    for cell in cells:
        row.addElement(cell)
    table.addElement(row)
def text(s):
    cell = TableCell(valuetype="string")
    cell.addElement(P(text=s))
    return cell
def duration(t):
    ms = round(t / dt.timedelta(milliseconds=1))
    sign, ms = ("-" if ms < 0 else ""), abs(ms)
    return "%sPT%dH%02dM%02d.%03dS" % (sign, ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
add_row([text("dt"), text("t"), text("d")])
for s, t, d in zip(stamps, spans, days):
    add_row([TableCell(valuetype="date", datevalue=s.isoformat(timespec="milliseconds")),
             TableCell(valuetype="time", timevalue=duration(t)),
             TableCell(valuetype="date", datevalue=d.isoformat())])
doc.spreadsheet.addElement(table)
doc.save(out + "/odfpy.ods")
)PY";

const char kMakeSps[] = R"SPS(DATA LIST LIST /dt t d.
BEGIN DATA
10010152800 -3600 10010131200
8446876215.25 86400 8446809600
3704140799 129600 3704054400
43200 360000 86400
10015488000 34200.25 10015488000
END DATA.
FORMATS dt (YMDHMS22.2) t (MTIME10.2) d (DATE11).
)SPS";

// What the peers read of the workbooks the command wrote: openpyxl's datetimes and dates, and
// the elapsed time of a duration cell as openpyxl's own serial of the value it gives (the cells
// carry a time format, so it gives a time or a datetime); xlrd's cell type (3 a date) and serial;
// the dates and durations of the OpenDocument cells as odfpy finds them.
const char kReadSheets[] = R"PY(
import sys, datetime as dt
import openpyxl, xlrd
from openpyxl.utils.datetime import to_excel
out = sys.argv[1]
ms = lambda serial: round(serial * 86400000)
book = openpyxl.load_workbook(out + "/out.xlsx")
for s, t, d in book.active.iter_rows(min_row=2, values_only=True):
    span = t if isinstance(t, dt.timedelta) else None
    t = round(span / dt.timedelta(milliseconds=1)) if span is not None else ms(to_excel(t))
    print("xlsx|%s|%d|%s" % (s.isoformat(sep=" ", timespec="milliseconds"), t, d.date().isoformat()))
book = xlrd.open_workbook(out + "/out.xls", formatting_info=True)
sheet = book.sheet_by_index(0)
for r in range(1, sheet.nrows):
    print("xls|" + "|".join("%d:%d" % (c.ctype, ms(c.value)) for c in sheet.row(r)))
from odf.opendocument import load
from odf.table import TableRow, TableCell
from odf.namespaces import OFFICENS
doc = load(out + "/out.ods")
for row in doc.spreadsheet.getElementsByType(TableRow)[1:]:
    cells = row.getElementsByType(TableCell)
    print("ods|" + "|".join(c.attributes.get((OFFICENS, "date-value")) or c.attributes.get((OFFICENS, "time-value"))
                            for c in cells))
)PY";

// The CSV the command writes, with ISO patterns and milliseconds.
const char kPatterns[] =
    "-s 'datetime-fmt-write=%Y-%0m-%0d %0H:%0M:%0S.%03N' -s 'time-fmt-write=%0H:%0M:%0S.%03N' "
    "-s 'date-fmt-write=%Y-%0m-%0d'";

std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

class SheetDbDatesOracle : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("make.py")) << kMakeSheets;
        ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("make.py") + "' '" + dir.path() + "'", dir.file("py.log")), 0)
            << "openpyxl and xlwt are needed: " << text_of(dir.file("py.log"));
        std::ofstream(dir.file("make.sps")) << kMakeSps << "SAVE OUTFILE='" << dir.file("pspp.sav") << "'.\n";
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
    }

    // Runs the korrapin command (with env in front); the log on failure.
    std::string convert(const std::string &arguments, const std::string &env = "") {
        const int rc = run_logged(env + "'" KR_TOOL_PATH "' -f " + arguments, dir.file("tool.log"));
        return rc == 0 ? std::string() : "failed: " + text_of(dir.file("tool.log"));
    }

    std::string to_csv(const std::string &in, const std::string &options = "", const std::string &env = "") {
        const std::string out = dir.file("read.csv");
        const std::string failure = convert(std::string(kPatterns) + " " + options + " " + in + " '" + out + "'", env);
        return failure.empty() ? without_cr(text_of(out)) : failure;
    }

    // The rows of the tables as the command's CSV shows them; time_of keeps a row's duration.
    static std::string expected_csv(const char *(*time_of)(int)) {
        std::string csv = "\"dt\",\"t\",\"d\"\n";
        for (int r = 0; r < 5; ++r) csv += std::string(kDateTimes[r]) + "," + time_of(r) + "," + kDates[r] + "\n";
        return csv;
    }

    kr::test::TempDir dir;
};

TEST_F(SheetDbDatesOracle, PeerWorkbooksReadAsThePeersWroteThem) {
    const std::string want = expected_csv([](int r) { return kDurations[r]; });
    for (const char *file : {"openpyxl.xlsx", "openpyxl_1904.xlsx", "xlwt.xls", "odfpy.ods"})
        EXPECT_EQ(to_csv("'" + dir.file(file) + "'"), want) << file;
}

TEST_F(SheetDbDatesOracle, WorkbooksWeWriteReadInThePeers) {
    for (const char *out : {"out.xlsx", "out.xls", "out.ods"})
        ASSERT_EQ(convert("'" + dir.file("pspp.sav") + "' '" + dir.file(out) + "'"), "") << out;
    std::ofstream(dir.file("read.py")) << kReadSheets;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("read.py") + "' '" + dir.path() + "'", dir.file("read.log")), 0)
        << text_of(dir.file("read.log"));
    std::string want;
    for (int r = 0; r < 5; ++r)
        want += std::string("xlsx|") + kDateTimes[r] + "|" + std::to_string(kDurationMs[r]) + "|" + kDates[r] + "\n";
    for (int r = 0; r < 5; ++r)
        want += "xls|3:" + std::to_string(kDateTimeMs[r]) + "|3:" + std::to_string(kDurationMs[r]) + "|3:" +
                std::to_string(kDateMs[r]) + "\n";
    // OpenDocument: a datetime's milliseconds when it has any (an earlier writer cut them).
    const char *const ods_durations[] = {"-PT01H00M00.000S", "PT24H00M00.000S", "PT36H00M00.000S", "PT100H00M00.000S",
                                         "PT09H30M00.250S"};
    for (int r = 0; r < 5; ++r) {
        std::string instant = kDateTimes[r];
        instant[10] = 'T';
        if (instant.ends_with(".000")) instant.resize(instant.size() - 4);
        want += "ods|" + instant + "|" + ods_durations[r] + "|" + kDates[r] + "\n";
    }
    EXPECT_EQ(text_of(dir.file("read.log")), want);
}

// A database's TIMESTAMP and DATE columns hold the instants and days both ways. Its TIME is a time
// of day in whole seconds (the ODBC time structure has no fraction): durations outside the day
// are written as NULL with a warning, and the fraction of a time of day is lost both ways.
TEST_F(SheetDbDatesOracle, DatabaseTablesThroughOdbc) {
    ASSERT_TRUE(fs::exists(kSqliteDriver)) << "libsqliteodbc is required";
    std::ofstream(dir.file("odbcinst.ini")) << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << kSqliteDriver
                                            << "\n";
    std::ofstream(dir.file("odbc.ini")) << "[krtest]\nDescription=Korrapin test source\nDriver=SQLite3\nDatabase="
                                        << dir.file("test.sqlite") << "\n";
    // unixODBC and the SQLite driver keep their caches for the life of the process and unload
    // their libraries before a sanitizer build's leak check could name them.
    const std::string env =
        "ODBCSYSINI='" + dir.path() + "' ODBCINI='" + dir.file("odbc.ini") + "' ASAN_OPTIONS=detect_leaks=0 ";
    auto sqlite = [&](const std::string &statements) {
        std::ofstream(dir.file("statements.sql")) << statements << "\n";
        EXPECT_EQ(run_logged("sqlite3 -bail '" + dir.file("test.sqlite") + "' \".read '" + dir.file("statements.sql") +
                                 "'\"",
                             dir.file("sqlite3.out")),
                  0)
            << text_of(dir.file("sqlite3.out"));
        return text_of(dir.file("sqlite3.out"));
    };
    std::string rows;
    for (int r = 0; r < 5; ++r)
        rows += std::string(r ? "," : "") + "('" + kDateTimes[r] + "','" + (r == 4 ? "09:30:00.250" : "12:00:00") +
                "','" + kDates[r] + "')";
    sqlite("CREATE TABLE peer (dt TIMESTAMP, t TIME, d DATE); INSERT INTO peer VALUES " + rows + ";");
    EXPECT_EQ(to_csv("--from odbc -s table=peer krtest", "", env),
              expected_csv([](int r) { return r == 4 ? "09:30:00.000" : "12:00:00.000"; }));

    ASSERT_EQ(convert("--to odbc -s table=ours '" + dir.file("pspp.sav") + "' krtest", env), "");
    EXPECT_NE(text_of(dir.file("tool.log")).find("The time variable t holds durations"), std::string::npos);
    std::string want;
    for (int r = 0; r < 5; ++r)
        want += std::string(kDateTimes[r]) + "|" + (r == 4 ? "09:30:00" : "") + "|" + kDates[r] + " 00:00:00.000\n";
    EXPECT_EQ(sqlite("SELECT dt, t, d FROM ours;"), want);
}

}  // namespace
