// Independent readers over our HTML tables, Epi Info files and Mineset data: pandas, gnumeric and
// LibreOffice read the tables (escaped markup, non-ASCII text, an empty table), R's foreign
// package reads the Epi Info files with records of one, one and a bit and exactly two lines and
// with texts in DOS code page 437 (and a file of every field type as our reader does), and pandas
// reads the TAB-separated Mineset data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

constexpr int kCsv = 18;
constexpr int kHtml = 31;
constexpr int kEpi = 32;
constexpr int kMineset = 34;

const char kTable[] =
    "id,name,score,when\n"
    "1,Ann <b>&amp; Co,2.5,01/02/2003\n"
    "2,\"Smith, \"\"Bo\"\"\",,03/15/2004\n"
    "3,Zo\xC3\xAB \xE2\x82\xAC,-7.25,\n"
    "4,,1e20,12/31/1999\n";

struct Oracles : testing::Test {
    kr::test::TempDir dir;
    int handle = -1;
    void SetUp() override {
        handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    void convert(const char *csv, int id, const std::string &out, int records) {
        std::ofstream(dir.file("in.csv"), std::ios::binary) << csv;
        ASSERT_EQ(KR_TransferData(handle, kCsv, dir.file("in.csv").c_str(), id, out.c_str()), records)
            << KR_GetErrorMsg(handle);
    }
    // Runs a script with the arguments; its output, or a failure with the log.
    std::string run(const char *interpreter, const char *script, const std::string &args) {
        const std::string path = dir.file(std::string("check.") + (interpreter[0] == 'R' ? "R" : "py"));
        std::ofstream(path) << script;
        const std::string out = dir.file("check.out"), err = dir.file("check.err");
        const std::string command =
            std::string(interpreter) + " '" + path + "' " + args + " > '" + out + "' 2> '" + err + "' < /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << text_of(err);
        return text_of(out);
    }
};

// The cells each reader finds, one row per line, TAB between cells, blanks trimmed, empty for
// missing and for &nbsp;.
const char kTableCells[] =
    "id\tname\tscore\twhen\n"
    "1\tAnn <b>&amp; Co\t2.5\t1/2/2003\n"
    "2\tSmith, \"Bo\"\t\t3/15/2004\n"
    "3\tZo\xC3\xAB \xE2\x82\xAC\t-7.25\t\n"
    "4\t\t1e+20\t12/31/1999\n";

const char kPandasHtml[] = R"PY(
import sys
import pandas as pd
t = pd.read_html(sys.argv[1], encoding="utf-8", keep_default_na=False)[0]
print("\t".join(str(c) for c in t.columns))
for row in t.itertuples(index=False):
    print("\t".join(str(v).replace("\xa0", " ").strip() for v in row))
)PY";

// The CSV a spreadsheet wrote, as TAB-separated trimmed cells.
const char kCsvCells[] = R"PY(
import csv, sys
for row in csv.reader(open(sys.argv[1], encoding="utf-8", newline="")):
    print("\t".join(c.replace("\xa0", " ").strip() for c in row))
)PY";

TEST_F(Oracles, PandasGnumericAndLibreOfficeReadOurTable) {
    const std::string html = dir.file("t.html");
    convert(kTable, kHtml, html, 4);
    ASSERT_NE(text_of(html).find("&lt;b&gt;&amp;amp; Co"), std::string::npos);

    EXPECT_EQ(run("/usr/bin/python3", kPandasHtml, "'" + html + "'"), kTableCells);

    // gnumeric and LibreOffice read numbers as numbers: the date cells become their own dates.
    ASSERT_EQ(run_logged("ssconvert '" + html + "' '" + dir.file("ss.csv") + "'", dir.file("ss.log")), 0)
        << text_of(dir.file("ss.log"));
    const std::string ss = run("/usr/bin/python3", kCsvCells, "'" + dir.file("ss.csv") + "'");
    EXPECT_NE(ss.find("1\tAnn <b>&amp; Co\t2.5\t"), std::string::npos) << ss;
    EXPECT_NE(ss.find("2\tSmith, \"Bo\"\t\t"), std::string::npos) << ss;
    EXPECT_NE(ss.find("3\tZo\xC3\xAB \xE2\x82\xAC\t-7.25\t"), std::string::npos) << ss;

    const std::string lo = dir.file("lo");
    ASSERT_EQ(run_logged("HOME='" + dir.path() + "' soffice --headless --infilter='HTML (StarCalc)' --convert-to "
                         "'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" + lo + "' '" + html + "'",
                         dir.file("lo.log")),
              0)
        << text_of(dir.file("lo.log"));
    const std::string calc = run("/usr/bin/python3", kCsvCells, "'" + lo + "/t.csv'");
    EXPECT_NE(calc.find("1\tAnn <b>&amp; Co\t2.5\t1/2/2003"), std::string::npos) << calc;
    EXPECT_NE(calc.find("3\tZo\xC3\xAB \xE2\x82\xAC\t-7.25\t"), std::string::npos) << calc;
}

// A table written in a legacy encoding declares it: pandas (told nothing) and Gnumeric read its
// accented texts through the declaration; the euro sign, which Latin-1 lacks, is written "EUR".
TEST_F(Oracles, PandasAndGnumericReadALatin1TableThroughItsDeclaration) {
    KR_SetOptionStrStr(handle, "out-encoding", "ISO-8859-1", 0);
    const std::string html = dir.file("l1.html");
    convert(kTable, kHtml, html, 4);
    const std::string bytes = text_of(html);
    ASSERT_NE(bytes.find("charset=ISO-8859-1\""), std::string::npos) << bytes;
    ASSERT_NE(bytes.find("Zo\xEB EUR"), std::string::npos) << bytes;
    const char pandas[] = R"PY(
import sys
import pandas as pd
t = pd.read_html(sys.argv[1], keep_default_na=False)[0]
print(t.iloc[2, 1])
)PY";
    EXPECT_EQ(run("/usr/bin/python3", pandas, "'" + html + "'"), "Zo\xC3\xAB EUR\n");
    ASSERT_EQ(run_logged("ssconvert '" + html + "' '" + dir.file("ss.csv") + "'", dir.file("ss.log")), 0)
        << text_of(dir.file("ss.log"));
    const std::string ss = run("/usr/bin/python3", kCsvCells, "'" + dir.file("ss.csv") + "'");
    EXPECT_NE(ss.find("3\tZo\xC3\xAB EUR\t-7.25\t"), std::string::npos) << ss;
}

TEST_F(Oracles, PandasReadsAnEmptyTableAsItsNames) {
    std::ofstream(dir.file("in.csv"), std::ios::binary) << "id,name\n1,a\n";
    ASSERT_EQ(KR_OpenInputFile(handle, kCsv, dir.file("in.csv").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    KR_SelectAllVars(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, kHtml, dir.file("e.html").c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(run("/usr/bin/python3", kPandasHtml, "'" + dir.file("e.html") + "'"), "id\tname\n");
}

// Every field of the file, trimmed, one record per line; names and prompts first.
const char kReadEpiInfo[] = R"R(
args <- commandArgs(TRUE)
d <- foreign::read.epiinfo(args[1])
cat(names(d), sep = "\t"); cat("\n")
cat(attr(d, "prompts"), sep = "\t"); cat("\n")
for (i in seq_len(nrow(d))) {
  cells <- vapply(d, function(col) {
    v <- col[i]
    if (is.na(v)) "" else if (inherits(col, "Date")) format(v) else if (is.numeric(v)) format(v, digits = 15)
    else trimws(as.character(v))
  }, "")
  cat(cells, sep = "\t"); cat("\n")
}
)R";

// Two texts of the given widths make records of 12 + note + 16 + 10 characters: 78, 100 and 156
// (one line, a line and a bit, exactly two lines).
TEST_F(Oracles, RReadsOurEpiInfoFiles) {
    for (int note : {40, 62, 118}) {
        SCOPED_TRACE(note);
        const std::string long_note(static_cast<size_t>(note), 'n');
        const std::string csv = "code,note,score,seen\n"
                                "ABCDEFGHIJKL," + long_note + ",2.5,03/15/2004\n"
                                "short,x y,-7.25,\n"
                                ",,,12/31/1999\n";
        const std::string rec = dir.file("n" + std::to_string(note) + ".rec");
        convert(csv.c_str(), kEpi, rec, 3);
        EXPECT_EQ(run("Rscript", kReadEpiInfo, "'" + rec + "'"),
                  "CODE\tNOTE\tSCORE\tSEEN\nCODE\tNOTE\tSCORE\tSEEN\n"
                  "ABCDEFGHIJKL\t" + long_note + "\t2.5\t2004-03-15\n"
                  "short\tx y\t-7.25\t\n"
                  "\t\t\t1999-12-31\n");
        // ... and our own reader reads the same.
        ASSERT_EQ(KR_TransferData(handle, kEpi, rec.c_str(), kCsv, dir.file("back.csv").c_str()), 3)
            << KR_GetErrorMsg(handle);
        EXPECT_EQ(text_of(dir.file("back.csv")),
                  "\"CODE\",\"NOTE\",\"SCORE\",\"SEEN\"\r\n\"ABCDEFGHIJKL\",\"" + long_note +
                      "\",2.5,3/15/2004\r\n\"short\",\"x y\",-7.25,\r\n\"\",\"\",,12/31/1999\r\n");
    }
}

// Texts with accented letters go out in code page 437, the one Epi Info for DOS wrote and our
// reader takes, so that each field's width counts characters: R, reading the file's bytes and
// told that code page, finds every field where the descriptors put it, and so does our reader.
TEST_F(Oracles, RReadsOurEpiInfoTextsInTheDosCodePage) {
    std::ofstream(dir.file("in.csv"), std::ios::binary) << "name,score,seen,note\n"
                                                           "Anna Gr\xC3\xB6\xC3\x9F" "e,2.5,03/15/2004,\xC3\xA7\xC3\xA0 ok\n"
                                                           "Bo,,,x\n"
                                                           "\xC3\xB1,-7.25,12/31/1999,\n";
    const std::string rec = dir.file("t.rec"), log = dir.file("tool.log");
    ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f '" + dir.file("in.csv") + "' '" + rec + "'", log), 0)
        << text_of(log);
    const std::string bytes = text_of(rec);
    EXPECT_NE(bytes.find("Anna Gr\x94\xE1" "e"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\xC3"), std::string::npos) << bytes;
    const std::string r = dir.file("epi.R"), out = dir.file("epi.out");
    std::ofstream(r) << "d <- foreign::read.epiinfo(commandArgs(TRUE)[1])\n"
                        "t <- function(v) ifelse(is.na(v), '', trimws(iconv(as.character(v), 'CP437', 'UTF-8')))\n"
                        "x <- paste(c(t(d$NAME), t(d$SCORE), t(format(d$SEEN)), t(d$NOTE)), collapse = '|')\n"
                        "writeBin(charToRaw(x), commandArgs(TRUE)[2])\n";
    ASSERT_EQ(run_logged("LC_ALL=C Rscript '" + r + "' '" + rec + "' '" + out + "'", log), 0) << text_of(log);
    EXPECT_EQ(text_of(out), "Anna Gr\xC3\xB6\xC3\x9F" "e|Bo|\xC3\xB1|2.5||-7.25|2004-03-15||1999-12-31|\xC3\xA7\xC3\xA0 ok|x|");
    ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f '" + rec + "' '" + dir.file("back.csv") + "'", log), 0)
        << text_of(log);
    EXPECT_EQ(text_of(dir.file("back.csv")),
              "\"NAME\",\"SCORE\",\"SEEN\",\"NOTE\"\r\n\"Anna Gr\xC3\xB6\xC3\x9F" "e\",2.5,3/15/2004,\"\xC3\xA7\xC3\xA0 ok\"\r\n"
              "\"Bo\",,,\"x\"\r\n\"\xC3\xB1\",-7.25,12/31/1999,\"\"\r\n");
}

// A file in the layout Epi Info 6 and EpiData write (tests/data/epi/make_fixtures.py): "#"
// entry marks before the names, texts, an upper-case text, dates month first and day first, a
// yes/no, a number with decimals, records of two lines and a deleted one. R (bytewise, the text
// left in code page 437) and our reader find the same fields, prompts and values.
TEST_F(Oracles, EpiInfoTypesReadAsRReadsThem) {
    const std::string rec = KR_TEST_DATA_DIR "/epi/hand_types.rec", log = dir.file("r.log");
    std::ofstream(dir.file("epi.R")) << kReadEpiInfo;
    ASSERT_EQ(
        run_logged("(LC_ALL=C Rscript '" + dir.file("epi.R") + "' '" + rec + "' > '" + dir.file("r.out") + "')", log), 0)
        << text_of(log);
    EXPECT_EQ(text_of(dir.file("r.out")),
              "ID\tNAME\tUP\tSEEN\tEURO\tOK\tW\tLONG\n"
              "Identifier\tName of the case\tUpper\tSeen on\tEuropean date\tYes or no\tWeight\tA long text\n"
              "1\tZo\x82 Smith\tABCD\t1999-03-15\t1999-03-15\tTRUE\t12.5\t" + std::string(70, 'x') + "\n"
              "2\t\t\t\t\t\t\t\n"
              "44\tAnn\tZ\t2000-02-29\t2000-02-29\tFALSE\t1000\tend\n");
    ASSERT_EQ(KR_TransferData(handle, kEpi, rec.c_str(), kCsv, dir.file("back.csv").c_str()), 3)
        << KR_GetErrorMsg(handle);
    EXPECT_EQ(text_of(dir.file("back.csv")),
              "\"ID\",\"NAME\",\"UP\",\"SEEN\",\"EURO\",\"OK\",\"W\",\"LONG\"\r\n"
              "1,\"Zo\xC3\xA9 Smith\",\"ABCD\",3/15/1999,3/15/1999,1,12.5,\"" + std::string(70, 'x') + "\"\r\n"
              "2,\"\",\"\",,,,,\"\"\r\n"
              "44,\"Ann\",\"Z\",2/29/2000,2/29/2000,0,1000,\"end\"\r\n");
    // The prompts are the labels; the number keeps its two decimals.
    ASSERT_EQ(KR_OpenInputFile(handle, kEpi, rec.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 8) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarLabel(handle, 4), "European date");
    EXPECT_EQ(KR_GetVarType(handle, 4), KR_CLASS_DATE);
    EXPECT_EQ(KR_GetVarNDec(handle, 6), 2);
    KR_CloseFiles(handle);
}

const char kPandasData[] = R"PY(
import sys
import pandas as pd
t = pd.read_csv(sys.argv[1], sep="\t", na_values="?", keep_default_na=False, header=None, dtype=str)
for row in t.itertuples(index=False):
    print("|".join("NA" if pd.isna(v) else v for v in row))
)PY";

TEST_F(Oracles, PandasReadsOurMinesetData) {
    convert(kTable, kMineset, dir.file("m"), 4);
    EXPECT_EQ(run("/usr/bin/python3", kPandasData, "'" + dir.file("m.data") + "'"),
              "1|Ann <b>&amp; Co|2.5|2003-01-02T00:00:00\n"
              "2|Smith, \"Bo\"|NA|2004-03-15T00:00:00\n"
              "3|Zo\xC3\xAB \xE2\x82\xAC|-7.25|NA\n"
              "4|NA|1e+20|1999-12-31T00:00:00\n");
}

}  // namespace
