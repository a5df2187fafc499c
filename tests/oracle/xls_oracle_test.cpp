// Workbooks written by xlwt, Gnumeric (BIFF8 and BIFF5) and LibreOffice read with the names,
// types and values that python3-xlrd and R's readxl find in them: numbers bit for bit, texts as
// UTF-8, dates as days from 1899-12-30, errors and empty cells missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/biff_builder.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worksheet_dump.h"

namespace {

using kr::test::dump_worksheet;
using kr::test::WorksheetDump;

// One line per row of the first sheet: fields split by tabs, "N:" and the number, "S:" and the
// text, or "E" for an empty or error cell. The first line is the date mode.
const char kXlrd[] = R"PY(
import sys, xlrd
kw = {"encoding_override": sys.argv[2]} if len(sys.argv) > 2 else {}
book = xlrd.open_workbook(sys.argv[1], **kw)
sheet = book.sheet_by_index(0)
print(book.datemode)
for r in range(sheet.nrows):
    out = []
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE, xlrd.XL_CELL_BOOLEAN):
            out.append("N:%.17g" % float(cell.value))
        elif cell.ctype == xlrd.XL_CELL_TEXT and cell.value != "":
            out.append("S:" + cell.value)
        else:
            out.append("E")
    print("\t".join(out))
)PY";

// The same from readxl: dates and times as days from 1899-12-30.
const char kReadxl[] = R"R(
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(readxl))
d <- as.data.frame(read_xls(args[1], sheet = 1, .name_repair = "minimal"))
cat("0\n")
cat(paste0("S:", names(d), collapse = "\t"), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  out <- character(0)
  for (j in seq_along(d)) {
    x <- d[[j]][i]
    if (is.na(x)) out <- c(out, "E")
    else if (inherits(x, "POSIXct")) out <- c(out, sprintf("N:%.17g", as.numeric(x) / 86400 + 25569))
    else if (is.logical(x)) out <- c(out, sprintf("N:%.17g", as.numeric(x)))
    else if (is.numeric(x)) out <- c(out, sprintf("N:%.17g", x))
    else out <- c(out, paste0("S:", x))
  }
  cat(paste(out, collapse = "\t"), "\n", sep = "")
}
)R";

std::vector<std::vector<std::string>> parse(const std::string &text, int *datemode) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    *datemode = std::atoi(line.c_str());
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

// The day number of a peer's date: xlrd gives the stored serial, readxl the date itself.
std::string as_date_value(const std::string &peer, int datemode, bool serial, bool time_only) {
    double x = std::strtod(peer.c_str() + 2, nullptr);
    if (time_only) x = x - std::floor(x);
    else if (serial) {
        x += datemode ? 1462 : 0;
        if (x < 60) x += 1;  // serial 59 is 1900-02-28, one day after Excel's 1900-02-29
    }
    char text[64];
    std::snprintf(text, sizeof text, "N:%.17g", x);
    return text;
}

void compare(const std::string &file, const std::string &peer_text, bool serial) {
    SCOPED_TRACE(file);
    int datemode = 0;
    const auto peer = parse(peer_text, &datemode);
    ASSERT_FALSE(peer.empty()) << peer_text;
    const WorksheetDump ours = dump_worksheet(48, file);
    // The peer's first row holds the names.
    ASSERT_EQ(peer[0].size(), ours.names.size());
    for (size_t c = 0; c < ours.names.size(); ++c) EXPECT_EQ("S:" + ours.names[c], peer[0][c]);
    ASSERT_EQ(peer.size() - 1, ours.rows.size());
    for (size_t r = 0; r < ours.rows.size(); ++r) {
        for (size_t c = 0; c < ours.names.size(); ++c) {
            const std::string p = c < peer[r + 1].size() ? peer[r + 1][c] : "E";
            std::string mine = ours.rows[r][c];
            const int k = ours.classes[c];
            std::string expected = p;
            if ((k == 4 || k == 16 || k == 8) && p.rfind("N:", 0) == 0) {
                expected = as_date_value(p, datemode, serial, k == 8);
                if (k == 8) {
                    const double x = std::strtod(mine.c_str() + 2, nullptr);
                    char text[64];
                    std::snprintf(text, sizeof text, "N:%.17g", x - std::floor(x));
                    mine = text;
                }
            }
            // readxl keeps times to the millisecond only.
            if (!serial && k == 8 && expected.rfind("N:", 0) == 0) {
                EXPECT_NEAR(std::strtod(mine.c_str() + 2, nullptr), std::strtod(expected.c_str() + 2, nullptr), 1e-8)
                    << "row " << r << " column " << ours.names[c];
                continue;
            }
            EXPECT_EQ(mine, expected) << "row " << r << " column " << ours.names[c];
        }
    }
}

struct Fixture {
    const char *file;
    const char *encoding;  // xlrd's encoding_override, or null
    bool readxl;
};

const Fixture kFixtures[] = {
    // readxl shifts 1904 serials below 60 by the 1900 leap day as well; xlrd alone judges that file.
    {"xlwt_types.xls", nullptr, true},   {"xlwt_1904.xls", nullptr, false}, {"ascii.xls", nullptr, true},
    {"gnumeric_biff8.xls", nullptr, true}, {"gnumeric_biff5.xls", "cp1252", true},
    {"libreoffice.xls", nullptr, true},
};

TEST(XlsOracle, XlrdAndReadxlFindTheSameNamesAndValues) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.py")) << kXlrd;
    std::ofstream(dir.file("dump.R")) << kReadxl;
    for (const Fixture &f : kFixtures) {
        const std::string path = std::string(KR_TEST_DATA_DIR) + "/xls/" + f.file;
        std::string command = "/usr/bin/python3 '" + dir.file("dump.py") + "' '" + path + "'";
        if (f.encoding != nullptr) command += std::string(" ") + f.encoding;
        ASSERT_EQ(kr::test::run_logged(command, dir.file("xlrd.txt")), 0) << kr::test::text_of(dir.file("xlrd.txt"));
        compare(path, kr::test::text_of(dir.file("xlrd.txt")), true);
        if (!f.readxl) continue;
        ASSERT_EQ(kr::test::run_logged("Rscript '" + dir.file("dump.R") + "' '" + path + "'", dir.file("readxl.txt")), 0)
            << kr::test::text_of(dir.file("readxl.txt"));
        compare(path, kr::test::text_of(dir.file("readxl.txt")), false);
    }
}

// Our builder's BIFF2-BIFF5 files with CODEPAGE records read by xlrd as by us: the fixtures of the
// unit tests are files that an independent reader accepts.
TEST(XlsOracle, BuilderFilesOfEveryVersionReadAsXlrdReadsThem) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.py")) << kXlrd;
    for (int version : {2, 3, 4, 5, 8}) {
        SCOPED_TRACE(version);
        kr::test::BiffBuilder b(version);
        std::vector<uint8_t> bytes;
        if (version <= 4) {
            b.bof(0x0010).codepage(1252).dimensions(3, 3);
            if (version >= 3) b.xf(0).xf(0);
            b.label(0, 0, "id").label(0, 1, "name").label(0, 2, "score");
            b.number(1, 0, 1).label(1, 1, "Ann").number(1, 2, 2.5);
            b.number(2, 0, 2).label(2, 1, "Bo\xEB").number(2, 2, -7.25).eof();
            bytes = b.bytes;
        } else {
            kr::test::BiffBuilder globals(version), sheet(version);
            globals.codepage(version == 5 ? 1252 : 1200);
            for (int i = 0; i < 16; ++i) globals.xf(0);
            sheet.dimensions(3, 3).label(0, 0, "id").label(0, 1, "name").label(0, 2, "score");
            sheet.rk(1, 0, kr::test::rk_int(1)).label(1, 1, "Ann").number(1, 2, 2.5);
            sheet.number(2, 0, 2).label(2, 1, version == 5 ? "Bo\xEB" : "Boë").number(2, 2, -7.25);
            bytes = kr::test::build_workbook(version, globals, {kr::test::SheetSpec{"Data", sheet}});
        }
        const std::string path = dir.file("v" + std::to_string(version) + ".xls");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        ASSERT_EQ(kr::test::run_logged("/usr/bin/python3 '" + dir.file("dump.py") + "' '" + path + "'", dir.file("x.txt")), 0)
            << kr::test::text_of(dir.file("x.txt"));
        compare(path, kr::test::text_of(dir.file("x.txt")), true);
    }
}

// Large workbooks written by xlwt: 6,000 shared strings whose SST runs over many CONTINUE
// records, and (through Gnumeric's copy) strings that switch width inside a CONTINUE.
TEST(XlsOracle, ManySharedStringsReadAsXlrdReadsThem) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("dump.py")) << kXlrd;
    std::ofstream(dir.file("make.py")) << R"PY(
import sys, xlwt
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("S")
ws.write(0, 0, "text")
ws.write(0, 1, "n")
for i in range(1, 6001):
    ws.write(i, 0, ("Zoë %d " % i) * (i % 9) + ("日本語" if i % 3 == 0 else "x%d" % i))
    ws.write(i, 1, i * 1.25)
wb.save(sys.argv[1])
)PY";
    const std::string path = dir.file("sst.xls");
    ASSERT_EQ(kr::test::run_logged("/usr/bin/python3 '" + dir.file("make.py") + "' '" + path + "'", dir.file("m.txt")), 0)
        << kr::test::text_of(dir.file("m.txt"));
    const std::string gnumeric = dir.file("sst_gnumeric.xls");
    ASSERT_EQ(kr::test::run_logged("ssconvert --export-type=Gnumeric_Excel:excel_biff8 '" + path + "' '" + gnumeric + "'",
                                   dir.file("g.txt")),
              0);
    for (const std::string &file : {path, gnumeric}) {
        ASSERT_EQ(kr::test::run_logged("/usr/bin/python3 '" + dir.file("dump.py") + "' '" + file + "'", dir.file("x.txt")), 0);
        compare(file, kr::test::text_of(dir.file("x.txt")), true);
    }
}

// A 65,000-row workbook (over 7 MB: its compound file needs DIFAT sectors) reads every row.
TEST(XlsOracle, A65000RowWorkbookReadsEveryRow) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.py")) << R"PY(
import sys, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet("S")
for c in range(20):
    ws.write(0, c, "c%d" % c)
for i in range(1, 65001):
    row = ws.row(i)
    for c in range(20):
        row.set_cell_number(c, i * 20 + c + 0.5)
wb.save(sys.argv[1])
)PY";
    const std::string path = dir.file("big.xls");
    ASSERT_EQ(kr::test::run_logged("/usr/bin/python3 '" + dir.file("make.py") + "' '" + path + "'", dir.file("m.txt")), 0)
        << kr::test::text_of(dir.file("m.txt"));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 20) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    int rows = 0;
    double last = 0;
    while (KR_ReadRecord(h) == 0) {
        ++rows;
        KR_CopyVarDataNumb(h, 19, &last);
    }
    EXPECT_EQ(rows, 65000);
    EXPECT_EQ(last, 65000 * 20 + 19 + 0.5);
    KR_CloseEnvironment(h);
}

}  // namespace
