// Workbooks written by openpyxl (1900 and 1904 date systems), pandas, openxlsx, Gnumeric and
// LibreOffice read with the names, types and values that pandas.read_excel and R's readxl find in
// them: numbers bit for bit, texts as UTF-8 with line feeds as blanks, dates as days from
// 1899-12-30, errors and empty cells missing; the named region DATA read through its name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worksheet_dump.h"

namespace {

using kr::test::dump_worksheet;
using kr::test::WorksheetDump;

using Rows = std::vector<std::vector<std::string>>;

// The first line holds the names ("S:" each), then one line per row: "N:" and the number, "S:"
// and the text, or "E" for an empty or error cell. Arguments: file, sheet, skipped rows, rows,
// 1904 flag.
const char kPandas[] = R"PY(
import sys, math, datetime, warnings, numpy, pandas
warnings.simplefilter("ignore")
path, sheet, skip, nrows, is1904 = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
kw = {"sheet_name": int(sheet) if sheet.isdigit() else sheet, "skiprows": skip}
if nrows > 0:
    kw["nrows"] = nrows
    kw["usecols"] = "A:C"
d = pandas.read_excel(path, **kw)
errors = {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"}
epoch = pandas.Timestamp("1899-12-30")
print("\t".join("S:" + str(c) for c in d.columns))
for row in d.itertuples(index=False):
    out = []
    for x in row:
        if x is None or x is pandas.NaT or (isinstance(x, float) and math.isnan(x)):
            out.append("E")
        elif isinstance(x, (pandas.Timestamp, datetime.datetime, numpy.datetime64)):
            out.append("N:%.17g" % ((pandas.Timestamp(x) - epoch) / pandas.Timedelta(days=1)))
        elif isinstance(x, datetime.time):
            # openpyxl shows serial 0 of a 1904 workbook (1904-01-01) as a time of day.
            days = (x.hour * 3600 + x.minute * 60 + x.second) / 86400.0
            out.append("N:%.17g" % (days + 1462 if is1904 else days))
        elif isinstance(x, (bool, numpy.bool_)):
            out.append("N:%d" % int(x))
        elif isinstance(x, (int, float, numpy.integer, numpy.floating)):
            out.append("N:%.17g" % float(x))
        elif str(x) in errors or str(x) == "":
            out.append("E")
        else:
            out.append("S:" + str(x).replace("\n", " "))
    print("\t".join(out))
)PY";

const char kReadxl[] = R"R(
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(readxl))
d <- as.data.frame(suppressWarnings(read_xlsx(args[1], sheet = 1, .name_repair = "minimal")))
cat(paste0("S:", names(d), collapse = "\t"), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  out <- character(0)
  for (j in seq_along(d)) {
    x <- d[[j]][i]
    if (is.na(x)) out <- c(out, "E")
    else if (inherits(x, "POSIXct")) out <- c(out, sprintf("N:%.17g", as.numeric(x) / 86400 + 25569))
    else if (is.logical(x)) out <- c(out, sprintf("N:%.17g", as.numeric(x)))
    else if (is.numeric(x)) out <- c(out, sprintf("N:%.17g", x))
    else if (x %in% c("#DIV/0!", "#N/A")) out <- c(out, "E")
    else out <- c(out, paste0("S:", gsub("\n", " ", x)))
  }
  cat(paste(out, collapse = "\t"), "\n", sep = "")
}
)R";

Rows parse(const std::string &text) {
    Rows rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

void compare(const WorksheetDump &ours, const std::string &peer_text) {
    const Rows peer = parse(peer_text);
    ASSERT_FALSE(peer.empty()) << peer_text;
    ASSERT_EQ(peer[0].size(), ours.names.size()) << peer_text;
    for (size_t c = 0; c < ours.names.size(); ++c) EXPECT_EQ("S:" + ours.names[c], peer[0][c]);
    ASSERT_EQ(peer.size() - 1, ours.rows.size()) << peer_text;
    for (size_t r = 0; r < ours.rows.size(); ++r)
        for (size_t c = 0; c < ours.names.size(); ++c) {
            const std::string p = c < peer[r + 1].size() ? peer[r + 1][c] : "E";
            const std::string &mine = ours.rows[r][c];
            const int k = ours.classes[c];
            // Peers round date-times to the millisecond or the microsecond.
            if ((k == 4 || k == 8 || k == 16) && p.rfind("N:", 0) == 0 && mine.rfind("N:", 0) == 0) {
                EXPECT_NEAR(std::strtod(mine.c_str() + 2, nullptr), std::strtod(p.c_str() + 2, nullptr), 1e-8)
                    << "row " << r << " column " << ours.names[c];
                continue;
            }
            EXPECT_EQ(mine, p) << "row " << r << " column " << ours.names[c];
        }
}

struct Fixture {
    const char *file;
    bool is1904;
    // Where readxl 1.4.2 errs, pandas alone judges the file (the dates checked with Gnumeric):
    // it reads LibreOffice's date1904="true" four years and a day early, gives no date before 1900
    // in a 1904 workbook, and takes Gnumeric's date styles for plain numbers.
    bool readxl;
};

const Fixture kFixtures[] = {
    {"openpyxl_types.xlsx", false, true}, {"openpyxl_1904.xlsx", true, false},    {"pandas.xlsx", false, true},
    {"openxlsx.xlsx", false, true},       {"gnumeric.xlsx", false, false},        {"gnumeric2.xlsx", false, false},
    {"libreoffice.xlsx", false, true},    {"libreoffice_1904.xlsx", true, false},
};

std::string data_path(const char *file) { return std::string(KR_TEST_DATA_DIR) + "/xlsx/" + file; }

TEST(XlsxOracle, PandasAndReadxlFindTheSameNamesAndValues) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.py")) << kPandas;
    std::ofstream(dir.file("dump.R")) << kReadxl;
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.file);
        const std::string path = data_path(f.file);
        const WorksheetDump ours = dump_worksheet(54, path);
        const std::string command =
            "/usr/bin/python3 '" + dir.file("dump.py") + "' '" + path + "' 0 0 0 " + (f.is1904 ? "1" : "0");
        ASSERT_EQ(kr::test::run_logged(command, dir.file("pandas.txt")), 0)
            << kr::test::text_of(dir.file("pandas.txt"));
        compare(ours, kr::test::text_of(dir.file("pandas.txt")));
        if (!f.readxl) continue;
        ASSERT_EQ(kr::test::run_logged("Rscript '" + dir.file("dump.R") + "' '" + path + "'", dir.file("readxl.txt")),
                  0)
            << kr::test::text_of(dir.file("readxl.txt"));
        compare(ours, kr::test::text_of(dir.file("readxl.txt")));
    }
}

TEST(XlsxOracle, TheNamedRegionReadsAsPandasReadsItsCells) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.py")) << kPandas;
    for (const char *file : {"openpyxl_types.xlsx", "libreoffice.xlsx", "gnumeric.xlsx"}) {
        SCOPED_TRACE(file);
        const std::string path = data_path(file);
        const WorksheetDump ours = dump_worksheet(54, path, "DATA");
        const std::string command = "/usr/bin/python3 '" + dir.file("dump.py") + "' '" + path + "' 'My Data' 2 5 0";
        ASSERT_EQ(kr::test::run_logged(command, dir.file("pandas.txt")), 0)
            << kr::test::text_of(dir.file("pandas.txt"));
        compare(ours, kr::test::text_of(dir.file("pandas.txt")));
    }
    // openxlsx's region DATA covers A1:C4 of its only sheet.
    const WorksheetDump ours = dump_worksheet(54, data_path("openxlsx.xlsx"), "DATA");
    EXPECT_EQ(ours.names, (std::vector<std::string>{"id", "score", "city"}));
    EXPECT_EQ(ours.rows.size(), 3u);
}

// openxlsx writes its date format and its date-and-time format under one id (165); LibreOffice
// and Gnumeric both apply the last of the two to every cell of that id, so its dates show with
// a time of day, and so do ours: the column of days reads as dates and times.
TEST(XlsxOracle, ANumberFormatIdGivenTwiceTakesItsLastDefinitionAsInLibreOfficeAndGnumeric) {
    kr::test::TempDir dir;
    const std::string path = data_path("openxlsx.xlsx");
    const std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true' --outdir '" +
                                dir.file("lo") + "' '" + path + "'";
    ASSERT_EQ(kr::test::run_logged(command, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    EXPECT_NE(kr::test::text_of(dir.file("lo/openxlsx.csv")).find(",2020-01-31 00:00:00,2020-01-31 13:45:30\n"),
              std::string::npos)
        << kr::test::text_of(dir.file("lo/openxlsx.csv"));
    const std::string xml = dir.file("gnumeric.xml");
    ASSERT_EQ(kr::test::run_logged("ssconvert -T Gnumeric_XmlIO:sax:0 '" + path + "' '" + xml + "'", dir.file("ss.txt")),
              0)
        << kr::test::text_of(dir.file("ss.txt"));
    const std::string gnumeric = kr::test::text_of(xml);
    EXPECT_NE(gnumeric.find("Format=\"yyyy-mm-dd hh:mm:ss\""), std::string::npos);
    EXPECT_EQ(gnumeric.find("Format=\"mm/dd/yyyy\""), std::string::npos);
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 5) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_GetVarType(h, 3), 16);  // day: a date and time
    EXPECT_EQ(KR_GetVarType(h, 4), 16);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// Cell texts escape code units as "_xHHHH_", and a literal "_x" sequence as _x005F_ and the rest:
// LibreOffice's workbook of such texts reads as readxl reads it, every text as it was typed.
// (python3-openpyxl 3.0 decodes no escapes and is no judge here.)
TEST(XlsxOracle, TextsThatLookLikeEscapesReadAsReadxlReadsThem) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.R")) << kReadxl;
    const std::string path = data_path("libreoffice_escapes.xlsx");
    const WorksheetDump ours = dump_worksheet(54, path);
    ASSERT_EQ(kr::test::run_logged("Rscript '" + dir.file("dump.R") + "' '" + path + "'", dir.file("readxl.txt")), 0)
        << kr::test::text_of(dir.file("readxl.txt"));
    compare(ours, kr::test::text_of(dir.file("readxl.txt")));
    ASSERT_EQ(ours.rows.size(), 4u);
    EXPECT_EQ(ours.rows[0][1], "S:x_x000D_y");
    EXPECT_EQ(ours.rows[1][1], "S:a_x005F_b");
}

// The korrapin command converts a workbook to delimited text and to an SPSS file that PSPP reads
// back with the same values.
TEST(XlsxOracle, TheCommandConvertsToCsvAndSav) {
    kr::test::TempDir dir;
    const std::string csv = dir.file("book.csv"), sav = dir.file("book.sav");
    const std::string tool = KR_TOOL_PATH;
    const std::string book = data_path("openpyxl_types.xlsx");
    ASSERT_EQ(kr::test::run_logged("'" + tool + "' '" + book + "' '" + csv + "'", dir.file("a.txt")), 0)
        << kr::test::text_of(dir.file("a.txt"));
    EXPECT_EQ(kr::test::text_of(csv),
              "\"name\",\"num\",\"flag\",\"when\",\"err\"\r\n"
              "\"Zo\xC3\xAB\",1.5,1,1/31/2020 00:00:00,\r\n"
              "\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\",-2,0,2/28/1900 00:00:00,\r\n"
              "\"line feed\",43861.5732638889,1,1/31/2020 13:45:30,7\r\n"
              ",1e-300,,1/1/1904 00:00:00,\r\n");
    ASSERT_EQ(kr::test::run_logged("'" + tool + "' '" + book + "' '" + sav + "'", dir.file("b.txt")), 0)
        << kr::test::text_of(dir.file("b.txt"));
    ASSERT_EQ(kr::test::run_logged("pspp-convert '" + sav + "' '" + dir.file("back.csv") + "'", dir.file("c.txt")), 0)
        << kr::test::text_of(dir.file("c.txt"));
    const std::string back = kr::test::text_of(dir.file("back.csv"));
    EXPECT_NE(back.find("Zo\xC3\xAB,1.5,1,"), std::string::npos) << back;
    EXPECT_NE(back.find("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E,-2,0,"), std::string::npos) << back;
}

}  // namespace
