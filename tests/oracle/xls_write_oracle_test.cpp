// Excel 97 workbooks written by the library: an SPSS file made by PSPP converted with the
// built-in style sheet and read by python3-olefile (one "Workbook" stream), python3-xlrd (values,
// date serials around 1900-03-01, column widths, the shared strings, the cell formats),
// readxl, Gnumeric and LibreOffice; and templates made by Gnumeric (BIFF8 and BIFF5) and xlwt
// laying out the output with their own cell formats.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "formats/sheets_db/xls_style.h"
#include "korrapin.h"
#include "platform/compound_file.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// Converts small inputs to Excel 97 workbooks through the C interface and has other programs print
// what they find, so that each check is a search for expected text in their output. The fixture
// supplies the steps the tests share: running a command and returning its log, converting a file,
// and exporting a workbook to CSV with LibreOffice. One test follows a survey from PSPP through
// four readers, one opens the built-in style sheet as a workbook of its own, and one converts with
// templates made by other programs. Files pass between the steps in a temporary directory, so each
// producer must finish before its reader starts.
const char kMakeSyntax[] = R"SPS(
DATA LIST LIST /id (F2.0) city (A10) born (DATE11) score (F8.2).
BEGIN DATA
1 "Zürich" 01-JAN-1900 1.5
2 "Zürich" 01-MAR-1900 2.25
3 "Ørsted" 31-DEC-2020 -7
END DATA.
VARIABLE LABELS id "Case" city "Home town".
SAVE OUTFILE="%DIR%/survey.sav".
)SPS";

// Every cell as "type:value"; then the widths of columns 0-3 and the number format of each cell
// of the last row.
const char kXlrd[] = R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
print("sheet:" + b.sheet_names()[0])
for r in range(s.nrows):
    print("\t".join("%d:%r" % (c.ctype, c.value) for c in s.row(r)))
print("widths:" + ",".join(str(s.colinfo_map[c].width // 256) if c in s.colinfo_map else "-" for c in range(4)))
print("formats:" + "|".join(b.format_map[b.xf_list[s.cell_xf_index(s.nrows - 1, c)].format_key].format_str for c in range(s.ncols)))
)PY";

// The built-in style sheet as xlrd sees it: fonts, custom formats, widths and the style rows.
const char kTemplateCheck[] = R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
print("fonts:" + ",".join("%d/%d/%d" % (f.height, f.weight, f.colour_index) for f in b.font_list))
print("formats:" + "|".join("%d=%s" % (k, b.format_map[k].format_str) for k in sorted(b.format_map) if k >= 164))
print("widths:" + ",".join(str(s.colinfo_map[c].width // 256 + 1) if c in s.colinfo_map else "-" for c in range(9)))
for r in (0, 2, 4, 6, 8, 10, 12): print("keyword:%d:%s" % (r + 1, s.cell_value(r, 0)))
top = [s.cell(9, c) for c in range(1, 9)]
print("coltop:" + "|".join("%s/%d/%d/%d" % (c.value, b.xf_list[c.xf_index].font_index, b.xf_list[c.xf_index].alignment.hor_align, b.xf_list[c.xf_index].background.pattern_colour_index) for c in top))
data = [s.cell(13, c) for c in range(1, 9)]
print("dataline:" + "|".join("%r/%s" % (c.value, b.format_map[b.xf_list[c.xf_index].format_key].format_str) for c in data))
)PY";

// With col_types "text" a date cell arrives as its bare serial, such as 44196, and with col_names
// FALSE the row of names is printed like any other. Missing cells become empty fields.
const char kReadxl[] = R"R(
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(readxl))
d <- as.data.frame(read_xls(args[1], col_names = FALSE, col_types = "text", .name_repair = "minimal"))
for (i in seq_len(nrow(d))) cat(paste(ifelse(is.na(unlist(d[i, ])), "", unlist(d[i, ])), collapse = "|"), "\n", sep = "")
)R";

// A style sheet written by xlwt: COLTOP and DATALINE rows, numbers in "0.000".
const char kXlwtTemplate[] = R"PY(
import sys, xlwt
w = xlwt.Workbook()
s = w.add_sheet("Styles")
top = xlwt.easyxf("font: bold on")
num = xlwt.easyxf(num_format_str="0.000")
txt = xlwt.easyxf("font: italic on")
s.write(0, 0, "!COLTOP")
for c in range(1, 9): s.write(1, c, "Top", top)
s.write(2, 0, "!DATALINE")
s.write(3, 1, "Widgets", txt)
for c in range(2, 9): s.write(3, c, 9999, num)
w.save(sys.argv[1])
)PY";

// Each keyword stands alone in the first column, and the row below it holds the sample cells in
// the eight columns after it. Gnumeric turns this text into the BIFF8 and BIFF5 templates.
const char kKeywords[] = "!COLTOP,,,,,,,,\n,Alpha,numeric-g,Numeric0,Numeric1,Numeric2,Date,Time,DateTime\n"
                         "!DATALINE,,,,,,,,\n,Widgets,9999,9999,9999,9999,9999,9999,9999\n";

// GoogleTest builds a new fixture for each test, so fixed names such as xlrd.log cannot clash
// between tests. Within one test a reused log name replaces the earlier text.
class XlsWriteOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    // Quotes for the shell, needed for names with a blank such as "survey 2020.xls". The argument
    // itself must hold no single quote.
    std::string q(const std::string &s) { return "'" + s + "'"; }
    // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failed
    // command the caller therefore goes on with whatever the log holds, and its own searches fail
    // as well.
    std::string run(const std::string &command, const char *log) {
        const int rc = run_logged(command, dir.file(log));
        EXPECT_EQ(rc, 0) << command << "\n" << text_of(dir.file(log));
        return text_of(dir.file(log));
    }
    // LibreOffice's CSV of a workbook beside it, in UTF-8.
    void soffice_csv(const std::string &workbook) {
        // Setting HOME to the test's directory gives LibreOffice a profile apart from the user's.
        // The CSV takes the workbook's name with its extension changed.
        run("cd " + q(dir.path()) + " && HOME=" + q(dir.path()) +
                " soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir " + q(dir.path()) +
                " " + q(workbook),
            "soffice.log");
    }
    // Converts in (format id) to out.xls through the C interface, with a template when given.
    void convert(int id, const std::string &in, const std::string &out, const std::string &style = "") {
        const int h = KR_OpenEnvironment();
        ASSERT_GE(h, 0);
        // Puts variable labels in a row below the names. An input without labels gets no such row:
        // the CSV input's output goes straight from names to data.
        KR_SetOption(h, 139, 1, nullptr);  // wks-write-var-labs
        // Without this option the built-in style sheet lays out the output.
        if (!style.empty()) KR_SetOption(h, 102, 0, style.c_str());
        // Both the survey and in.csv hold three cases, hence the fixed 3; an input of another
        // length would need its own number.
        EXPECT_EQ(KR_TransferData(h, id, in.c_str(), 48, out.c_str()), 3) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
};

TEST_F(XlsWriteOracle, SurveyReadByFourPeers) {
    std::string syntax = kMakeSyntax;
    // The 5 is the length of "%DIR%". Just the first occurrence is replaced, so the syntax may
    // name the directory only once.
    syntax.replace(syntax.find("%DIR%"), 5, dir.path());
    std::ofstream(dir.file("make.sps")) << syntax;
    run("pspp " + q(dir.file("make.sps")), "pspp.log");
    const std::string out = dir.file("survey 2020.xls");
    convert(22, dir.file("survey.sav"), out);

    // Comparing the whole listing also rules out any further stream beside "Workbook".
    EXPECT_EQ(run("/usr/bin/python3 -c 'import sys, olefile; print(olefile.OleFileIO(sys.argv[1]).listdir())' " + q(out),
                  "ole.log"),
              "[['Workbook']]\n");

    std::ofstream(dir.file("read_xlrd.py")) << kXlrd;
    const std::string x = run("/usr/bin/python3 " + q(dir.file("read_xlrd.py")) + " " + q(out), "xlrd.log");
    // The sheet is named after the output file without its extension, blank included.
    EXPECT_NE(x.find("sheet:survey 2020\n"), std::string::npos) << x;
    // The digit before each colon is xlrd's cell type: 0 empty, 1 text, 2 number, 3 date. The
    // variables born and score have no label, so their cells in the second row are empty.
    EXPECT_NE(x.find("1:'id'\t1:'city'\t1:'born'\t1:'score'\n1:'Case'\t1:'Home town'\t0:''\t0:''\n"), std::string::npos) << x;
    // 1900-01-01 is Excel's day 1 and 1900-03-01 its day 61.
    EXPECT_NE(x.find("2:1.0\t1:'Zürich'\t3:1.0\t2:1.5\n"), std::string::npos) << x;
    // By the calendar 1 March 1900 is day 31 + 28 + 1 = 60; Excel also counts a 29 February 1900,
    // which makes it 61.
    EXPECT_NE(x.find("2:2.0\t1:'Zürich'\t3:61.0\t2:2.25\n"), std::string::npos) << x;
    EXPECT_NE(x.find("2:3.0\t1:'Ørsted'\t3:44196.0\t2:-7.0\n"), std::string::npos) << x;
    // xlrd gives widths in 1/256 of a character, and the script's division drops the fraction.
    EXPECT_NE(x.find("widths:13,10,12,8\n"), std::string::npos) << x;
    // Formats are taken from the last row because the first two hold names and labels. The F2.0
    // variable gets General and the F8.2 one two decimals.
    EXPECT_NE(x.find("formats:General|General|[$-409]d\\-mmm\\-yyyy;@|#,##0.00\n"), std::string::npos) << x;

    std::ofstream(dir.file("readxl.R")) << kReadxl;
    const std::string r = run("Rscript " + q(dir.file("readxl.R")) + " " + q(out), "readxl.log");
    // The search ends before the first case's date, so readxl's view of serial 1 plays no part
    // here.
    EXPECT_NE(r.find("id|city|born|score\nCase|Home town||\n1|Zürich|"), std::string::npos) << r;
    EXPECT_NE(r.find("3|Ørsted|44196|-7\n"), std::string::npos) << r;

    run("ssconvert " + q(out) + " " + q(dir.file("gnumeric.csv")), "gnumeric.log");
    const std::string g = text_of(dir.file("gnumeric.csv"));
    // Gnumeric writes 1.5 and its own date layout here, while LibreOffice below writes the cells
    // as formatted, 1.50 and 31-Dec-2020.
    EXPECT_NE(g.find("id,city,born,score\nCase,\"Home town\",,\n1,Zürich,1900/01/01,1.5\n2,Zürich,1900/03/01,2.25\n"
                     "3,Ørsted,2020/12/31,-7\n"),
              std::string::npos) << g;

    soffice_csv(out);
    // LibreOffice counts no 29 February 1900: its day 1 is 1899-12-31, as for Excel's own files.
    const std::string l = text_of(dir.file("survey 2020.csv"));
    EXPECT_NE(l.find("id,city,born,score\nCase,Home town,,\n1,Zürich,31-Dec-1899,1.50\n2,Zürich,1-Mar-1900,2.25\n"
                     "3,Ørsted,31-Dec-2020,-7.00\n"),
              std::string::npos) << l;
}

// The built-in template is a bare workbook stream, which xlrd is given inside a compound file with
// a single "Workbook" stream.
TEST_F(XlsWriteOracle, BuiltInStyleSheetReadByXlrd) {
    const std::vector<uint8_t> &image = kr::xls_builtin_template();
    const std::string path = dir.file("builtin.xls");
    kr::CompoundRoot *root = nullptr;
    kr::CompoundStorage *storage = nullptr;
    kr::CompoundStream *stream = nullptr;
    ASSERT_EQ(kr::cfb_create_root_file(path.c_str(), 1, &root), 0);
    ASSERT_EQ(kr::cfb_root_storage(root, &storage), 0);
    ASSERT_EQ(kr::cfb_create_stream(storage, u"Workbook", &stream), 0);
    uint32_t n = static_cast<uint32_t>(image.size());
    ASSERT_EQ(kr::cfb_stream_write(stream, image.data(), &n), 0);
    // Closing comes before the Python run, since xlrd opens the file by its path and needs it
    // finished.
    ASSERT_EQ(kr::cfb_close_root(&root), 0);
    std::ofstream(dir.file("check.py")) << kTemplateCheck;
    const std::string x = run("/usr/bin/python3 " + q(dir.file("check.py")) + " " + q(path), "check.log");
    // Each entry is height/weight/colour, with heights in twentieths of a point: 200 is 10 points
    // and 320 is 16. The last font, index 7, is the bold one that the column headings below refer
    // to.
    EXPECT_NE(x.find("fonts:200/400/32767,200/400/32767,200/400/32767,200/400/32767,0/400/0,240/400/32767,"
                     "320/400/32767,200/700/9\n"),
              std::string::npos) << x;  // xlrd puts an empty font 4 where BIFF has none
    // Ids below 164 belong to Excel's built-in formats, so the script lists custom ones only.
    EXPECT_NE(x.find("formats:164=0.0|165=mm\\-dd\\-yyyy\\ hh:mm:ss;@|166=[$-409]h:mm:ss\\ AM/PM|167=[hh]:mm:ss;@|"
                     "168=dd\\-mmm\\-yyyy\\ hh:mm:ss;@|169=[$-409]dddd\\,\\ mmmm\\ dd\\,\\ yyyy|"
                     "170=[$-409]d\\-mmm\\-yyyy;@|171=[hh]:mm:ss.0;@|172=[hh]:mm:ss.00;@|173=[hh]:mm:ss.000;@\n"),
              std::string::npos) << x;
    // A dash marks a column without a width record. Unlike the survey's script, this one adds 1
    // after dividing by 256.
    EXPECT_NE(x.find("widths:-,-,13,8,11,-,12,12,22\n"), std::string::npos) << x;
    // Keywords stand in every second row, counted from 1 here, with sample cells in the row below.
    // That is why the script reads the samples of !COLTOP and !DATALINE at its zero-based rows 9
    // and 13.
    EXPECT_NE(x.find("keyword:1:!HEADSMALL\nkeyword:3:!HEADLARGE\nkeyword:5:!DEFAULT\nkeyword:7:!DEFAULT_RIGHT\n"
                     "keyword:9:!COLTOP\nkeyword:11:!SUBHEAD\nkeyword:13:!DATALINE\n"),
              std::string::npos) << x;
    // Fields are text/font/alignment/fill colour. Alignment 0 is general, for the text column, and
    // 3 is right, for the seven others.
    EXPECT_NE(x.find("coltop:Alpha/7/0/63|numeric-g/7/3/63|Numeric0/7/3/63|Numeric1/7/3/63|Numeric2/7/3/63|Date/7/3/63|"
                     "Time/7/3/63|DateTime/7/3/63\n"),
              std::string::npos) << x;
    // The samples are real serials: 33434 is 15 July 1991, and 0.643 of a day is about 15:25:55.
    EXPECT_NE(x.find("dataline:'Widgets'/General|9999.0/General|9999.0/0|9999.0/0.0|9999.0/#,##0.00|"
                     "33434.0/[$-409]d\\-mmm\\-yyyy;@|0.643/[hh]:mm:ss;@|33434.577083/dd\\-mmm\\-yyyy\\ hh:mm:ss;@\n"),
              std::string::npos) << x;
}

TEST_F(XlsWriteOracle, TemplatesOfPeersLayOutTheOutput) {
    std::ofstream(dir.file("in.csv")) << "n,word\n1.5,alpha\n2.5,beta\n3.5,alpha\n";
    std::ofstream(dir.file("keywords.csv")) << kKeywords;
    std::ofstream(dir.file("make_xlwt.py")) << kXlwtTemplate;
    std::ofstream(dir.file("read_xlrd.py")) << kXlrd;
    run("ssconvert -T Gnumeric_Excel:excel_biff8 " + q(dir.file("keywords.csv")) + " " + q(dir.file("g8.xls")), "g8.log");
    run("ssconvert -T Gnumeric_Excel:excel_biff7 " + q(dir.file("keywords.csv")) + " " + q(dir.file("g5.xls")), "g5.log");
    run("/usr/bin/python3 " + q(dir.file("make_xlwt.py")) + " " + q(dir.file("xlwt.xls")), "xlwt.log");

    // The stream is the one expected in the output, which follows the template's BIFF version. A
    // null format skips the check of number formats.
    struct Case {
        const char *style, *stream, *format;
    };
    // The numeric column takes "0.000" from xlwt's number cells, and the text column General from
    // its italic text cell.
    for (const Case &c : {Case{"g8.xls", "Workbook", nullptr}, Case{"xlwt.xls", "Workbook", "0.000|General"},
                          Case{"g5.xls", "Book", nullptr}}) {
        SCOPED_TRACE(c.style);
        const std::string out = dir.file(std::string("out_") + c.style);
        convert(18, dir.file("in.csv"), out, dir.file(c.style));
        EXPECT_EQ(run("/usr/bin/python3 -c 'import sys, olefile; print(olefile.OleFileIO(sys.argv[1]).listdir())' " + q(out),
                      "ole.log"),
                  std::string("[['") + c.stream + "']]\n");
        std::ofstream(dir.file("readxl.R")) << kReadxl;
        const std::string r = run("Rscript " + q(dir.file("readxl.R")) + " " + q(out), "readxl.log");
        EXPECT_NE(r.find("n|word\n1.5|alpha\n2.5|beta\n3.5|alpha\n"), std::string::npos) << r;
        soffice_csv(out);
        // Dropping the four characters of ".xls" turns out_g8.xls into out_g8.csv, the name
        // LibreOffice gives its export.
        const std::string l = text_of(dir.file(std::string("out_") + std::string(c.style).substr(0, std::string(c.style).size() - 4) + ".csv"));
        // Just the words are sought, because numbers appear as the template formats them: 1.5
        // under "0.000" shows as 1.500.
        EXPECT_NE(l.find("alpha"), std::string::npos) << l;
        EXPECT_NE(l.find("beta"), std::string::npos) << l;
        if (std::string(c.stream) == "Book") continue;  // xlrd does not open Gnumeric's BIFF5 files
        const std::string x = run("/usr/bin/python3 " + q(dir.file("read_xlrd.py")) + " " + q(out), "xlrd.log");
        // The last data row must hold a true number and a text, not two texts.
        EXPECT_NE(x.find("2:3.5\t1:'alpha'\n"), std::string::npos) << x;
        if (c.format != nullptr) {
            EXPECT_NE(x.find(std::string("formats:") + c.format + "\n"), std::string::npos) << x;
        }
    }
}

}  // namespace
