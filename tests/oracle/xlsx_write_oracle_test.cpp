// Excel 2007 workbooks written by the korrapin command, from delimited text and from an SPSS
// system file made by PSPP, read by pandas (openpyxl), R's readxl and openxlsx, Gnumeric and
// LibreOffice with the same names, numbers (bit for bit where the peer keeps them), texts, dates
// (serials before 1900-03-01 included), times, empty cells and value labels. The BIFF8 string
// table of the Excel writers is read by python3-xlrd inside a minimal workbook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/memory.h"
#include "formats/sheets_db/shared_strings.h"
#include "korrapin.h"
#include "platform/compound_file.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "tests/support/biff_builder.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// Lines of "S:text", "N:%.17g" or "E" cells, tab-separated, the first line the column names.
// Dates and datetimes as days from 1899-12-30, times as fractions of a day.
const char kPandas[] = R"PY(
import sys, math, datetime, warnings, numpy, pandas
warnings.simplefilter("ignore")
d = pandas.read_excel(sys.argv[1])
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
            out.append("N:%.17g" % ((x.hour * 3600 + x.minute * 60 + x.second) / 86400.0))
        elif isinstance(x, (int, float, numpy.integer, numpy.floating)):
            out.append("N:%.17g" % float(x))
        else:
            out.append("S:" + str(x))
    print("\t".join(out))
)PY";

const char kReadxl[] = R"R(
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(readxl))
d <- as.data.frame(suppressWarnings(read_xlsx(args[1], .name_repair = "minimal")))
cat(paste0("S:", names(d), collapse = "\t"), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  out <- character(0)
  for (j in seq_along(d)) {
    x <- d[[j]][i]
    if (is.na(x)) out <- c(out, "E")
    else if (inherits(x, "POSIXct")) out <- c(out, sprintf("N:%.17g", as.numeric(x) / 86400 + 25569))
    else if (is.numeric(x)) out <- c(out, sprintf("N:%.17g", x))
    else out <- c(out, paste0("S:", x))
  }
  cat(paste(out, collapse = "\t"), "\n", sep = "")
}
)R";

const char kOpenxlsx[] = R"R(
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(openxlsx))
d <- read.xlsx(args[1], check.names = FALSE, sep.names = " ")
cat(paste0("S:", names(d), collapse = "\t"), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  out <- character(0)
  for (j in seq_along(d)) {
    x <- d[[j]][i]
    if (is.na(x)) out <- c(out, "E")
    else if (is.numeric(x)) out <- c(out, sprintf("N:%.17g", x))
    else out <- c(out, paste0("S:", x))
  }
  cat(paste(out, collapse = "\t"), "\n", sep = "")
}
)R";

// Gnumeric's own file keeps every value at full precision: the cells of its first sheet in the
// same notation (the sheet's serials as they stand).
const char kGnumeric[] = R"PY(
import sys, gzip, re, xml.etree.ElementTree as ET
ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
root = ET.fromstring(gzip.open(sys.argv[1]).read())
cells = {}
rows = cols = 0
for c in root.find("gnm:Sheets/gnm:Sheet/gnm:Cells", ns):
    r, k = int(c.get("Row")), int(c.get("Col"))
    rows, cols = max(rows, r + 1), max(cols, k + 1)
    t = c.get("ValueType")
    cells[(r, k)] = ("N:%.17g" % float(c.text)) if t == "40" else ("S:" + (c.text or ""))
for r in range(rows):
    print("\t".join(cells.get((r, k), "E") for k in range(cols)))
)PY";

// LibreOffice's flat OpenDocument: the cells of the first table (values as LibreOffice writes them).
const char kLibreOffice[] = R"PY(
import sys, xml.etree.ElementTree as ET
T = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
O = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
X = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
root = ET.parse(sys.argv[1]).getroot()
table = next(root.iter(T + "table"))
for row in table.iter(T + "table-row"):
    out = []
    for c in row.iter(T + "table-cell"):
        n = int(c.get(T + "number-columns-repeated", "1"))
        kind = c.get(O + "value-type")
        if kind in ("float", "percentage", "currency"):
            v = "N:%.17g" % float(c.get(O + "value"))
        elif kind == "date":
            v = "D:" + c.get(O + "date-value")
        elif kind == "time":
            v = "T:" + c.get(O + "time-value")
        elif kind == "string":
            v = "S:" + "".join(p.text or "" for p in c.iter(X + "p"))
        else:
            v = "E"
        out += [v] * min(n, 16)
    while out and out[-1] == "E":
        out.pop()
    if out:
        print("\t".join(out))
)PY";

struct XlsxWriteOracle : testing::Test {
    kr::test::TempDir dir;

    std::string script(const char *name, const char *text) {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }
    // A peer's lines; empty when the peer failed (its log is shown).
    std::vector<std::string> lines_of(const std::string &command) {
        const std::string log = dir.file("peer.log");
        const int rc = run_logged(command, log);
        const std::string text = text_of(log);
        EXPECT_EQ(rc, 0) << command << "\n" << text;
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    std::vector<std::string> python(const char *text, const std::string &file) {
        return lines_of("/usr/bin/python3 '" + script("peer.py", text) + "' '" + file + "'");
    }
    std::vector<std::string> r(const char *text, const std::string &file) {
        return lines_of("Rscript '" + script("peer.R", text) + "' '" + file + "'");
    }
    void convert(const std::string &from, const std::string &to, const std::string &options = "") {
        const std::string log = dir.file("korrapin.log");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f " + options + " '" + from + "' '" + to + "'", log), 0)
            << text_of(log);
    }
};

const char kSurveyCsv[] =
    "id,name,score,tiny\n"
    "1,Zo\xC3\xAB,1.5,1e-300\n"
    "2,\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E,0.30000000000000004,-123456789.125\n"
    "3,`\xC3\x8F,,0.1\n";

const std::vector<std::string> kSurveyRows = {
    "S:id\tS:name\tS:score\tS:tiny",
    "N:1\tS:Zo\xC3\xAB\tN:1.5\tN:1e-300",
    "N:2\tS:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\tN:0.30000000000000004\tN:-123456789.125",
    "N:3\tS:`\xC3\x8F\tE\tN:0.10000000000000001",
};

TEST_F(XlsxWriteOracle, DelimitedTextReadByEveryPeer) {
    const std::string csv = dir.file("survey.csv"), xlsx = dir.file("survey.xlsx");
    std::ofstream(csv) << kSurveyCsv;
    convert(csv, xlsx);
    EXPECT_EQ(python(kPandas, xlsx), kSurveyRows);
    EXPECT_EQ(r(kReadxl, xlsx), kSurveyRows);
    EXPECT_EQ(r(kOpenxlsx, xlsx), kSurveyRows);

    // Gnumeric opens it without a complaint and keeps every number.
    const std::string gnumeric = dir.file("survey.gnumeric");
    const std::string log = dir.file("ssconvert.log");
    ASSERT_EQ(run_logged("ssconvert '" + xlsx + "' '" + gnumeric + "'", log), 0) << text_of(log);
    EXPECT_EQ(text_of(log), "");
    EXPECT_EQ(python(kGnumeric, gnumeric), kSurveyRows);

    // LibreOffice writes numbers with 15 significant digits: those that have no more agree.
    const std::string profile = "file://" + dir.file("lo-profile");
    ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=" + profile +
                             " --headless --convert-to fods --outdir '" + dir.path() + "' '" + xlsx + "'",
                         dir.file("soffice.log")),
              0)
        << text_of(dir.file("soffice.log"));
    const std::vector<std::string> lo = python(kLibreOffice, dir.file("survey.fods"));
    ASSERT_EQ(lo.size(), 4u);
    EXPECT_EQ(lo[0], kSurveyRows[0]);
    EXPECT_EQ(lo[1], "N:1\tS:Zo\xC3\xAB\tN:1.5\tN:1e-300");
    EXPECT_EQ(lo[2].substr(0, lo[2].find("\tN:0.")), "N:2\tS:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(lo[3], kSurveyRows[3]);
}

// Texts that look like the "_xHHHH_" escapes of cell texts are written so that readxl and
// LibreOffice read them back as they stand (not as a carriage return or an "A"), as Excel does.
// (openxlsx 4.2 decodes no escapes: it shows the _x005F_ that keeps such a text a text.)
TEST_F(XlsxWriteOracle, TextsThatLookLikeEscapesReadBackAsTheyStand) {
    const std::string csv = dir.file("escapes.csv"), xlsx = dir.file("escapes.xlsx");
    std::ofstream(csv) << "n,text\n1,x_x000D_y\n2,__x0041__\n3,_x00e9_x00e9_\n4,a_b\n";
    convert(csv, xlsx);
    const std::vector<std::string> expected = {"S:n\tS:text", "N:1\tS:x_x000D_y", "N:2\tS:__x0041__",
                                               "N:3\tS:_x00e9_x00e9_", "N:4\tS:a_b"};
    EXPECT_EQ(r(kReadxl, xlsx), expected);
    const std::string profile = "file://" + dir.file("lo-profile");
    ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=" + profile +
                             " --headless --convert-to fods --outdir '" + dir.path() + "' '" + xlsx + "'",
                         dir.file("soffice.log")),
              0)
        << text_of(dir.file("soffice.log"));
    EXPECT_EQ(python(kLibreOffice, dir.file("escapes.fods")), expected);
}

// PSPP makes the SPSS file: a labelled code, a string with a variable label, a date, a datetime
// and a time, with a row of missing values.
const char kSurveySps[] = R"SPS(
DATA LIST FREE /id sex d m y hh mi ss.
BEGIN DATA
1 1 1 2 1900 12 0 0
2 2 1 3 1900 6 30 0
3 3 31 12 1999 23 59 59
4 . . . . . . .
END DATA.
STRING name (A12).
RECODE id (1='Zoë') (2='日本語') (3='`Ï') INTO name.
COMPUTE born = DATE.DMY(d, m, y).
COMPUTE stamp = DATE.DMY(d, m, y) + TIME.HMS(hh, mi, ss).
COMPUTE clock = TIME.HMS(hh, mi, ss).
FORMATS id sex (F2.0) born (DATE11) stamp (DATETIME20) clock (TIME8).
VALUE LABELS sex 1 'Male' 2 'Female'.
VARIABLE LABELS name 'The name'.
SAVE OUTFILE='%s' /KEEP id sex name born stamp clock.
)SPS";

TEST_F(XlsxWriteOracle, SpssDatesTimesAndValueLabels) {
    const std::string sav = dir.file("survey.sav"), xlsx = dir.file("survey.xlsx");
    char syntax[2048];
    std::snprintf(syntax, sizeof syntax, kSurveySps, sav.c_str());
    std::ofstream(dir.file("survey.sps")) << syntax;
    ASSERT_EQ(run_logged("pspp '" + dir.file("survey.sps") + "'", dir.file("pspp.log")), 0)
        << text_of(dir.file("pspp.log"));
    convert(sav, xlsx, "-s xlx-wr-val-labs=Y");

    // Days from 1899-12-30: 1900-02-01 is 33, 1900-03-01 is 61 (stored as 32 and 61).
    const std::vector<std::string> expected = {
        "S:id\tS:sex\tS:name\tS:born\tS:stamp\tS:clock",
        "N:1\tS:Male\tS:Zo\xC3\xAB\tN:33\tN:33.5\tN:0.5",
        "N:2\tS:Female\tS:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\tN:61\tN:61.270833333333336\tN:0.27083333333333331",
        "N:3\tS:3\tS:`\xC3\x8F\tN:36525\tN:36525.999988425923\tN:0.99998842592592596",
        "N:4\tE\tE\tE\tE\tE",
    };
    EXPECT_EQ(python(kPandas, xlsx), expected);
    // readxl keeps datetimes to the millisecond and shows a time of day on 1899-12-31.
    const std::vector<std::string> readxl = r(kReadxl, xlsx);
    ASSERT_EQ(readxl.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &got = readxl[i], &want = expected[i];
        if (i == 0 || i == 4) {
            EXPECT_EQ(got, want);
            continue;
        }
        // id, sex, name and born exactly; stamp and clock (less a day) to the millisecond.
        const auto cells = [](const std::string &line) {
            std::vector<std::string> out;
            for (size_t at = 0, end; at <= line.size(); at = end + 1) {
                end = line.find('\t', at);
                if (end == std::string::npos) end = line.size();
                out.push_back(line.substr(at, end - at));
            }
            return out;
        };
        const std::vector<std::string> g = cells(got), w = cells(want);
        ASSERT_EQ(g.size(), 6u) << got;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(g[k], w[k]) << got;
        EXPECT_NEAR(std::stod(g[4].substr(2)), std::stod(w[4].substr(2)), 1e-8) << got;
        EXPECT_NEAR(std::stod(g[5].substr(2)) - 1, std::stod(w[5].substr(2)), 1e-8) << got;
    }

    // Gnumeric shows the stored serials: 32 for 1900-02-01, 61 for 1900-03-01.
    const std::string gnumeric = dir.file("survey.gnumeric");
    ASSERT_EQ(run_logged("ssconvert '" + xlsx + "' '" + gnumeric + "'", dir.file("ssconvert.log")), 0);
    EXPECT_EQ(text_of(dir.file("ssconvert.log")), "");
    const std::vector<std::string> g = python(kGnumeric, gnumeric);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[1], "N:1\tS:Male\tS:Zo\xC3\xAB\tN:32\tN:32.5\tN:0.5");
    EXPECT_EQ(g[2].substr(0, g[2].find("\tN:61\t") + 6),
              "N:2\tS:Female\tS:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\tN:61\t");
}

// 1899-12-30, the day before Excel's day 0, is written as serial 0, as LibreOffice and openpyxl
// write it: both read it back as that day (openpyxl as a time of day on it), and the days around
// it keep their own serials (-1 is 1899-12-29, 61 is 1900-03-01).
TEST_F(XlsxWriteOracle, TheDayBeforeExcelsFirstDayKeepsItsDate) {
    const std::string sav = dir.file("edge.sav");
    std::ofstream(dir.file("edge.sps")) << "DATA LIST LIST /d dt.\nBEGIN DATA\n"
                                           "10010131200 10010152800\n10010217600 10010260800\n10015488000 10015488000\n"
                                           "END DATA.\nFORMATS d (DATE11) dt (DATETIME20).\nSAVE OUTFILE='"
                                        << sav << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("edge.sps") + "'", dir.file("pspp.log")), 0)
        << text_of(dir.file("pspp.log"));
    for (const char *extension : {"xlsx", "xls"}) {
        const std::string book = dir.file(std::string("edge.") + extension);
        convert(sav, book);
        if (std::strcmp(extension, "xlsx") == 0) {
            EXPECT_EQ(python(kPandas, book),
                      (std::vector<std::string>{"S:d\tS:dt", "N:-1\tN:-0.75", "N:0\tN:0.5", "N:61\tN:61"}));
        }
        const std::string profile = "file://" + dir.file("lo-profile");
        ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=" + profile +
                                 " --headless --convert-to fods --outdir '" + dir.path() + "' '" + book + "'",
                             dir.file("soffice.log")),
                  0)
            << text_of(dir.file("soffice.log"));
        EXPECT_EQ(python(kLibreOffice, dir.file("edge.fods")),
                  (std::vector<std::string>{"S:d\tS:dt", "D:1899-12-29\tD:1899-12-29T06:00:00",
                                            "D:1899-12-30\tD:1899-12-30T12:00:00", "D:1900-03-01\tD:1900-03-01"}))
            << extension;
    }
}

TEST_F(XlsxWriteOracle, SharedStringsOfTheBiff8WriterReadByXlrd) {
    const int h = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(h);
    ASSERT_EQ(kr::mem_general_arena_create(env), 0);
    std::vector<std::string> texts = {"name"};
    for (int i = 1; i < 8000; ++i) texts.push_back((i % 2 ? "Zo\xC3\xAB " : "\xE6\x97\xA5 ") + std::to_string(i));
    texts[4000] += std::string(9000, 'q');
    // Excel's cell limit is 32,767 characters, in UTF-16 units; a longer text is cut there.
    std::string wide;
    for (int i = 0; i < 20000; ++i) wide += "\xE6\x97\xA5";
    texts.push_back(std::string(32767, 'w'));
    texts.push_back(wide);
    texts.push_back(std::string(40000, 'v'));
    // Characters outside the BMP, with leads that put a surrogate pair across a record's end.
    std::string faces;
    for (int i = 0; i < 9000; ++i) faces += "\xF0\x9F\x98\x80";
    for (int lead = 1; lead <= 4; ++lead) texts.push_back(std::string(static_cast<size_t>(lead), 'f') + faces);
    std::vector<std::string> expected = texts;
    expected[expected.size() - 5].resize(32767);
    kr::SharedStringTable *table = kr::sst_create(env);
    for (const std::string &t : texts) kr::sst_add(table, t.c_str(), static_cast<uint32_t>(t.size()));
    const std::string sst_path = dir.file("sst.bin");
    kr::FileObject *out = kr::fobj_open(env, sst_path.c_str(), "wb", 8192);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kr::sst_write_biff8(table, out), 0);
    EXPECT_EQ(kr::fobj_close(out), 0);
    kr::sst_destroy(table);
    KR_CloseEnvironment(h);

    const std::string sst = text_of(sst_path);
    kr::test::BiffBuilder globals(8);
    globals.bytes.insert(globals.bytes.end(), sst.begin(), sst.end());
    kr::test::BiffBuilder sheet(8);
    sheet.dimensions(static_cast<uint32_t>(texts.size()), 1);
    for (uint32_t i = 0; i < texts.size(); ++i) sheet.labelsst(static_cast<uint16_t>(i), 0, i);
    const std::vector<uint8_t> stream = kr::test::build_workbook(8, globals, {{"Sheet1", sheet}});

    const std::string xls = dir.file("sst.xls");
    kr::CompoundRoot *root = nullptr;
    ASSERT_EQ(kr::cfb_create_root_file(xls.c_str(), 1, &root), 0);
    kr::CompoundStorage *storage = nullptr;
    kr::CompoundStream *s = nullptr;
    ASSERT_EQ(kr::cfb_root_storage(root, &storage), 0);
    ASSERT_EQ(kr::cfb_create_stream(storage, u"Workbook", &s), 0);
    uint32_t count = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(kr::cfb_stream_write(s, stream.data(), &count), 0);
    kr::cfb_close_stream(s);
    ASSERT_EQ(kr::cfb_close_root(&root), 0);

    const std::vector<std::string> lines = python(R"PY(
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for r in range(sheet.nrows):
    print(sheet.cell_value(r, 0))
)PY",
                                                  xls);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
}

}  // namespace

namespace {

// xlrd's view of an Excel 2 sheet: per cell its type, format index and value (dates as serials).
const char kXlrdExcel2[] = R"PY(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, encoding_override=sys.argv[2] if len(sys.argv) > 2 else None)
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    out = []
    for c in sheet.row(r):
        if c.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
            fmt = book.xf_list[c.xf_index].format_key
            out.append("%s%d:%.17g" % ("D" if c.ctype == xlrd.XL_CELL_DATE else "N", fmt, c.value))
        elif c.ctype == xlrd.XL_CELL_TEXT:
            out.append("S:" + c.value)
        else:
            out.append("E")
    print("\t".join(out))
)PY";

TEST_F(XlsxWriteOracle, Excel2FromSpssReadByXlrdAndLibreOffice) {
    const std::string sav = dir.file("survey.sav"), xls = dir.file("survey.xls");
    char syntax[2048];
    std::snprintf(syntax, sizeof syntax, kSurveySps, sav.c_str());
    std::ofstream(dir.file("survey.sps")) << syntax;
    ASSERT_EQ(run_logged("pspp '" + dir.file("survey.sps") + "'", dir.file("pspp.log")), 0)
        << text_of(dir.file("pspp.log"));
    // The texts as UTF-8 under CODEPAGE 65001, a code page xlrd does not know: it is told.
    convert(sav, xls, "--to excel2 -s out-encoding=UTF-8");

    // Dates carry format 12 (m/d/yy), datetimes 20, times 24 ([hh]:mm:ss); 1900-02-01 is stored as 32.
    EXPECT_EQ(python(kXlrdExcel2, xls + "' 'utf-8"),
              (std::vector<std::string>{
                  "S:id\tS:sex\tS:name\tS:born\tS:stamp\tS:clock",
                  "N0:1\tN0:1\tS:Zo\xC3\xAB\tD12:32\tD20:32.5\tD24:0.5",
                  "N0:2\tN0:2\tS:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\tD12:61\tD20:61.270833333333336\tD24:0.27083333333333331",
                  "N0:3\tN0:3\tS:`\xC3\x8F\tD12:36525\tD20:36525.999988425923\tD24:0.99998842592592596",
                  "N0:4\tE\tE\tE\tE\tE",
              }));
    // LibreOffice reads the numbers and, through the cells' XF records, the dates, datetimes and
    // times as such (it knows no UTF-8 code page in BIFF2, so the texts are not compared here).
    const std::string profile = "file://" + dir.file("lo-profile");
    ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=" + profile +
                             " --headless --convert-to fods --outdir '" + dir.path() + "' '" + xls + "'",
                         dir.file("soffice.log")),
              0)
        << text_of(dir.file("soffice.log"));
    const std::vector<std::string> lo = python(kLibreOffice, dir.file("survey.fods"));
    ASSERT_EQ(lo.size(), 5u);
    EXPECT_EQ(lo[0], "S:id\tS:sex\tS:name\tS:born\tS:stamp\tS:clock");
    const std::string ends[] = {"\tD:1900-01-31\tD:1900-01-31T12:00:00\tT:PT12H00M00S",
                                "\tD:1900-03-01\tD:1900-03-01T06:30:00\tT:PT06H30M00S"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lo[1 + i].substr(0, 8), "N:" + std::to_string(i + 1) + "\tN:" + std::to_string(i + 1) + "\t");
        EXPECT_EQ(lo[1 + i].substr(lo[1 + i].size() - std::min(lo[1 + i].size(), ends[i].size())), ends[i]) << lo[1 + i];
    }
    EXPECT_EQ(lo[4], "N:4");
}

// Gnumeric's view with each cell's number format: "D:" before a serial shown as a date.
const char kGnumericFormats[] = R"PY(
import sys, gzip, xml.etree.ElementTree as ET
ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
root = ET.fromstring(gzip.open(sys.argv[1]).read())
sheet = root.find("gnm:Sheets/gnm:Sheet", ns)
styles = []
for region in sheet.iter("{http://www.gnumeric.org/v10.dtd}StyleRegion"):
    st = region.find("gnm:Style", ns)
    styles.append((int(region.get("startRow")), int(region.get("endRow")), int(region.get("startCol")),
                   int(region.get("endCol")), st.get("Format")))
def fmt(r, k):
    for r0, r1, c0, c1, f in styles:
        if r0 <= r <= r1 and c0 <= k <= c1:
            return f
    return "General"
cells, rows, cols = {}, 0, 0
for c in sheet.find("gnm:Cells", ns):
    r, k = int(c.get("Row")), int(c.get("Col"))
    rows, cols = max(rows, r + 1), max(cols, k + 1)
    if c.get("ValueType") == "40":
        cells[(r, k)] = ("D:" if "yy" in fmt(r, k) else "N:") + "%.17g" % float(c.text)
    else:
        cells[(r, k)] = "S:" + (c.text or "")
for r in range(rows):
    print("\t".join(cells.get((r, k), "E") for k in range(cols)))
)PY";

const char kLatinSps[] = R"SPS(
DATA LIST FREE /id score.
BEGIN DATA
1 1234567.891
2 9007199254740992
3 0.30000000000000004
END DATA.
STRING name (A300) /long (A300).
RECODE id (1='Zoë') (2='plain') (3='`Ï') INTO name.
COMPUTE long = CONCAT('%s', STRING(id, F1.0)).
COMPUTE born = DATE.DMY(31, 12, 1998 + id).
FORMATS id (F2.0) score (F12.2) born (DATE11).
SAVE OUTFILE='%s' /KEEP id name score born long.
)SPS";

// An SPSS file of Latin texts, numbers with more digits than their format shows, dates and a text
// of 301 bytes, written as Excel 2 in its default code page: Gnumeric, LibreOffice and xlrd read
// the names, the texts, every digit of the numbers and the dates as dates; the long text is cut
// to the 255 bytes a cell holds, with a warning naming its variable.
TEST_F(XlsxWriteOracle, Excel2ReadByGnumericLibreOfficeAndXlrd) {
    const std::string sav = dir.file("latin.sav"), xls = dir.file("latin.xls");
    char syntax[2048];
    std::string pairs;
    for (int i = 0; i < 150; ++i) pairs += "ab";
    std::snprintf(syntax, sizeof syntax, kLatinSps, pairs.c_str(), sav.c_str());
    std::ofstream(dir.file("latin.sps")) << syntax;
    ASSERT_EQ(run_logged("pspp '" + dir.file("latin.sps") + "'", dir.file("pspp.log")), 0)
        << text_of(dir.file("pspp.log"));
    convert(sav, xls, "--to excel2");
    EXPECT_NE(text_of(dir.file("korrapin.log"))
                  .find("The variable long has texts longer than the 255 bytes of an Excel 2 cell; they are cut."),
              std::string::npos)
        << text_of(dir.file("korrapin.log"));
    const std::string ab = [] {
        std::string t;
        for (int i = 0; i < 127; ++i) t += "ab";
        return t + "a";
    }();
    const std::vector<std::string> expected = {
        "S:id\tS:name\tS:score\tS:born\tS:long",
        "N:1\tS:Zo\xC3\xAB\tN:1234567.8910000001\tD:36525\tS:" + ab,  // 17 digits of 1234567.891
        "N:2\tS:plain\tN:9007199254740992\tD:36891\tS:" + ab,
        "N:3\tS:`\xC3\x8F\tN:0.30000000000000004\tD:37256\tS:" + ab,
    };

    // xlrd follows the CODEPAGE record (1252) and the XF records' formats.
    std::vector<std::string> x = python(kXlrdExcel2, xls);
    ASSERT_EQ(x.size(), 4u);
    for (std::string &line : x) {
        for (const char *from : {"N0:", "D12:"}) {
            for (size_t at; (at = line.find(from)) != std::string::npos;)
                line.replace(at, std::strlen(from), from[0] == 'N' ? "N:" : "D:");
        }
    }
    EXPECT_EQ(x, expected);

    const std::string gnumeric = dir.file("latin.gnumeric");
    ASSERT_EQ(run_logged("ssconvert '" + xls + "' '" + gnumeric + "'", dir.file("ssconvert.log")), 0);
    EXPECT_EQ(text_of(dir.file("ssconvert.log")), "");
    EXPECT_EQ(python(kGnumericFormats, gnumeric), expected);

    // LibreOffice writes numbers with 15 significant digits and dates as dates.
    const std::string profile = "file://" + dir.file("lo-profile");
    ASSERT_EQ(run_logged("timeout 300 soffice -env:UserInstallation=" + profile +
                             " --headless --convert-to fods --outdir '" + dir.path() + "' '" + xls + "'",
                         dir.file("soffice.log")),
              0)
        << text_of(dir.file("soffice.log"));
    EXPECT_EQ(python(kLibreOffice, dir.file("latin.fods")),
              (std::vector<std::string>{
                  "S:id\tS:name\tS:score\tS:born\tS:long",
                  "N:1\tS:Zo\xC3\xAB\tN:1234567.8910000001\tD:1999-12-31\tS:" + ab,
                  "N:2\tS:plain\tN:9007199254740990\tD:2000-12-31\tS:" + ab,
                  "N:3\tS:`\xC3\x8F\tN:0.29999999999999999\tD:2001-12-31\tS:" + ab,
              }));
}

// A BIFF2 sheet holds 16,384 rows: the names and 16,383 records are read whole by Gnumeric
// (without its warning of a damaged file) and by xlrd; one record more is refused with the
// message that names xlsx, and no file is left (Gnumeric dropped the rows past 16,384 and xlrd
// refused the whole file).
TEST_F(XlsxWriteOracle, Excel2HoldsTheRowsOfABiff2Sheet) {
    const std::string csv = dir.file("rows.csv"), fewer = dir.file("fewer.csv"), xls = dir.file("rows.xls");
    {
        std::ofstream out(csv), short_out(fewer);
        out << "n\n";
        short_out << "n\n";
        for (int i = 1; i <= 16384; ++i) {
            out << i << "\n";
            if (i < 16384) short_out << i << "\n";
        }
    }
    const std::string log = dir.file("korrapin.log");
    EXPECT_NE(run_logged(std::string(KR_TOOL_PATH) + " -f --to excel2 '" + csv + "' '" + xls + "'", log), 0);
    EXPECT_NE(text_of(log).find("too many records for an xls file - Please try xlsx"), std::string::npos) << text_of(log);
    EXPECT_FALSE(std::filesystem::exists(xls));

    convert(fewer, xls, "--to excel2");
    const char rows[] = R"PY(
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(sheet.nrows, sheet.cell_value(sheet.nrows - 1, 0))
)PY";
    EXPECT_EQ(python(rows, xls), (std::vector<std::string>{"16384 16383.0"}));
    ASSERT_EQ(run_logged("ssconvert '" + xls + "' '" + dir.file("rows_ss.csv") + "'", dir.file("ssconvert.log")), 0);
    EXPECT_EQ(text_of(dir.file("ssconvert.log")), "");
    const std::vector<std::string> theirs = lines_of("cat '" + dir.file("rows_ss.csv") + "'");
    ASSERT_EQ(theirs.size(), 16384u);
    EXPECT_EQ(theirs.back(), "16383");
}

}  // namespace
