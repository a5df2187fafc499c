// SAS 7-9 datasets that we write, read by R haven (read_sas), pandas (read_sas) and the readstat
// command, in every platform style: values, lettered missing values, dates, times, datetimes,
// labels and texts beyond ASCII; and the korrapin command's conversions of CSV and of a PSPP-made
// system file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// haven: the dataset label, one line per variable (name, label, format, kind), one per row;
// lettered missing values as NA:<tag>.
const char kHaven[] = R"R(
library(haven)
a <- commandArgs(trailingOnly = TRUE)
x <- read_sas(a[1])
lab <- attr(x, "label")
out <- paste0("label\t", ifelse(is.null(lab), "", lab))
cell <- function(v) {
  if (inherits(v, "Date")) return(ifelse(is.na(v), "NA", format(v, "%Y-%m-%d")))
  if (inherits(v, "POSIXct")) return(ifelse(is.na(v), "NA", format(v, "%Y-%m-%d %H:%M:%S", tz = "UTC")))
  if (inherits(v, "hms")) { s <- as.numeric(v); return(ifelse(is.na(s), "NA", sprintf("%02d:%02d:%02d", s %/% 3600, (s %/% 60) %% 60, round(s %% 60)))) }
  if (is.character(v)) return(v)
  tag <- na_tag(v)
  ifelse(is.na(v), ifelse(is.na(tag), "NA", paste0("NA:", tag)), sprintf("%.10g", v))
}
for (n in names(x)) {
  v <- x[[n]]
  kind <- if (inherits(v, "Date")) "date" else if (inherits(v, "POSIXct")) "datetime" else
          if (inherits(v, "hms")) "time" else if (is.character(v)) "chr" else "num"
  l <- attr(v, "label"); f <- attr(v, "format.sas")
  out <- c(out, paste("var", n, ifelse(is.null(l), "", l), ifelse(is.null(f), "", f), kind, sep = "\t"))
}
cells <- lapply(x, cell)
if (nrow(x) > 0) for (i in seq_len(nrow(x))) out <- c(out, paste(sapply(cells, `[`, i), collapse = "\t"))
writeLines(enc2utf8(out), a[2], useBytes = TRUE)
)R";

// pandas: the values as SAS stores them (dates as counts), missing values and blank texts as NA.
const char kPandas[] = R"PY(
import sys, math, warnings
warnings.simplefilter("error")
from pandas.io.sas.sas7bdat import SAS7BDATReader
with SAS7BDATReader(sys.argv[1], convert_dates=False, encoding=sys.argv[3]) as r:
    x = r.read()
    names = [c.name for c in r.columns]
    labels = [c.label for c in r.columns]
    formats = [c.format for c in r.columns]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for n, l, f in zip(names, labels, formats):
        out.write("var\t%s\t%s\t%s\n" % (n if isinstance(n, str) else n.decode(sys.argv[3]), l if isinstance(l, str) else l.decode(sys.argv[3]), f))
    for row in x.itertuples(index=False):
        cells = []
        for v in row:
            if isinstance(v, float):
                cells.append("NA" if math.isnan(v) else "%.10g" % v)
            elif v is None or v == "":
                cells.append("NA")
            else:
                cells.append(str(v))
        out.write("\t".join(cells) + "\n")
)PY";

// The stream is a temporary that closes at the end of its statement, so the script is complete on
// disk before a peer is started on it.
std::string write_script(const std::string &dir, const char *name, const char *text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// A peer's dump of a file, or its log on failure.
std::string haven(const test::TempDir &dir, const std::string &file) {
    const std::string script = write_script(dir.path(), "read_with_haven.R", kHaven), dump = dir.file("haven.txt");
    // The dump has the same name on each call, so one from an earlier style may still be there.
    // Returning the log on failure keeps that old text out of the comparison and shows the reason
    // in the test's message.
    if (test::run_logged("Rscript --vanilla '" + script + "' '" + file + "' '" + dump + "'", dir.file("haven.log")) != 0)
        return "failed: " + test::text_of(dir.file("haven.log"));
    return test::text_of(dump);
}

// The encoding goes to the script as its third argument, both for reading the file and for
// decoding names and labels that come back as bytes. The script turns Python warnings into errors,
// so a dataset that pandas reads with a warning counts as failed.
std::string pandas(const test::TempDir &dir, const std::string &file, const std::string &encoding = "utf-8") {
    const std::string script = write_script(dir.path(), "read_with_pandas.py", kPandas), dump = dir.file("pandas.txt");
    if (test::run_logged("/usr/bin/python3 '" + script + "' '" + file + "' '" + dump + "' " + encoding, dir.file("pandas.log")) != 0)
        return "failed: " + test::text_of(dir.file("pandas.log"));
    return test::text_of(dump);
}

// The command writes its CSV to standard output, so the streams are redirected here: the values to
// the dump, the messages to the log. Input comes from /dev/null, so the command cannot sit waiting
// on a terminal.
std::string readstat(const test::TempDir &dir, const std::string &file) {
    const std::string dump = dir.file("readstat.csv");
    if (std::system(("readstat '" + file + "' - > '" + dump + "' 2> '" + dir.file("readstat.log") + "' < /dev/null").c_str()) != 0)
        return "failed: " + test::text_of(dir.file("readstat.log"));
    return test::text_of(dump);
}

// Indexed by style number less one: style 1 is WINDOWS_32, style 9 ALPHA_VMS_32. The names are
// also passed to the command as values of sas-outrep, so both order and spelling matter.
constexpr const char *kStyleNames[] = {"WINDOWS_32", "HP_UX_32",     "HP_UX_64",     "LINUX_32",    "WINDOWS_64",
                                       "OS2",        "ALPHA_TRUE64", "ALPHA_VMS_64", "ALPHA_VMS_32"};

// A dataset built through the library's caller interface: every kind of value and missing value.
void write_sample(const std::string &path, int style) {
    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetSasStyle(h, 0x100 | style);
    KR_SetOption(h, kOptWriteFileLabel, 0, "Sample \xc3\xa9t\xc3\xa9");
    // A failed ASSERT leaves only this function, and the calling test goes on to its comparisons.
    // The count must match the indices 0 to 5 filled in below.
    ASSERT_EQ(KR_InitUserDict(h, 6), 0);
    KR_AddUserVar(h, 0, "x", KR_CLASS_NUMERIC, 8, 2);
    KR_AddUserVar(h, 1, "name", KR_CLASS_STRING, 12, 0);
    KR_AddUserVar(h, 2, "d", KR_CLASS_DATE, 10, 0);
    KR_AddUserVar(h, 3, "t", KR_CLASS_TIME, 8, 0);
    KR_AddUserVar(h, 4, "dt", KR_CLASS_DATETIME, 20, 0);
    // Wider than the 993 characters stored in it, so the peers must also give the text back
    // without its padding.
    KR_AddUserVar(h, 5, "long", KR_CLASS_STRING, 1000, 0);
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    KR_SetVarLabel(h, 0, "Gr\xc3\xb6\xc3\x9f" "e");
    KR_SetVarLabel(h, 1, "Name");
    // Only x is given a format name. The date, time and datetime variables are left without one,
    // and the peers are expected to see MMDDYY, TIME and DATETIME.
    KR_SetVarInfo(h, 0, KR_VARINFO_FORMAT_NAME, 0, "COMMA");
    ASSERT_EQ(KR_OpenOutFile(h, 62, path.c_str()), 0) << KR_GetErrorMsg(h);
    const std::string long_text = std::string(990, 'w') + "end";
    // One row of the sample. A missing code of 0 means that the value beside it counts; otherwise
    // the value is ignored. The codes used are 1 for the plain missing value, 2 for .a, 27 for .z
    // and 29 for "._". A null name is a missing text. Dates are day numbers in which 21916 is
    // 1960-01-01, and the fraction is the time of day: 0.4375 is 10:30:00.
    struct Row {
        double x;
        int x_missing;
        const char *name;
        double d, t, dt;
        int d_missing, t_missing, dt_missing;
    };
    // Lettered missing values in a plain number: haven drops the tags of dates and times.
    const Row rows[] = {{1.5, 0, "caf\xc3\xa9", 36526.0, 0.4375, 36526.5, 0, 0, 0},
                        {0, 2, nullptr, 0, 0, 0, 1, 27, 29},
                        {-2.25e10, 0, "twelve chars", 21916.0, 0.5, 21917.25, 0, 0, 0},
                        {0, 27, "z", 21916.0, 0.5, 21917.25, 0, 0, 0},
                        {0, 29, "_", 21916.0, 0.5, 21917.25, 0, 0, 0}};
    for (const Row &r : rows) {
        // Each variable is set in each row, either to a value or to missing, so no row depends on
        // what the one before left behind.
        if (r.x_missing) KR_SetVarMissingExt(h, 0, r.x_missing); else KR_SetVarDouble(h, 0, &r.x);
        if (r.name != nullptr) KR_SetVarData(h, 1, r.name); else KR_SetVarMissing(h, 1);
        if (r.d_missing) KR_SetVarMissingExt(h, 2, r.d_missing); else KR_SetVarDouble(h, 2, &r.d);
        if (r.t_missing) KR_SetVarMissingExt(h, 3, r.t_missing); else KR_SetVarDouble(h, 3, &r.t);
        if (r.dt_missing) KR_SetVarMissingExt(h, 4, r.dt_missing); else KR_SetVarDouble(h, 4, &r.dt);
        KR_SetVarData(h, 5, long_text.c_str());
        ASSERT_EQ(KR_WriteRecord(h), 0) << KR_GetErrorMsg(h);
    }
    // Checked on its own, before the environment is closed, so that a failure in finishing the
    // file is reported while its message can still be fetched.
    ASSERT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
}

TEST(Sas7WriteOracle, EveryStyleReadsTheSameInHavenPandasAndReadstat) {
    test::TempDir dir;
    // Must stay equal to the long text of write_sample: 990 letters and "end".
    const std::string w = std::string(990, 'w') + "end";
    for (int style = 1; style <= 9; ++style) {
        SCOPED_TRACE(kStyleNames[style - 1]);
        const std::string path = dir.file("sample.sas7bdat");
        // The styles share one path. Without the removal, a style that failed to write could be
        // judged by the file of the style before it.
        std::filesystem::remove(path);
        write_sample(path, style);
        // haven keeps the letters and "._" in every style.
        const std::string underscore = "NA:_";
        // haven names the widths of the 64-bit styles only (it reads none in 32-bit files,
        // readstat's own included).
        const bool wide = style == 3 || style == 7;
        // The second row has the codes 1, 27 and 29 in its date, time and datetime, and all three
        // are plain NA here; only x shows its letter. The missing name comes back as an empty
        // text. -2.25e10 is printed with an exponent because %.10g changes to that form from 1e10
        // upwards.
        EXPECT_EQ(haven(dir, path),
                  "label\tSample \xc3\xa9t\xc3\xa9\n"
                  "var\tx\tGr\xc3\xb6\xc3\x9f" "e\t" + std::string(wide ? "COMMA5" : "COMMA") + "\tnum\n"
                  "var\tname\tName\t\tchr\n"
                  "var\td\t\t" + (wide ? "MMDDYY8" : "MMDDYY") + "\tdate\n"
                  "var\tt\t\t" + (wide ? "TIME8" : "TIME") + "\ttime\n"
                  "var\tdt\t\t" + (wide ? "DATETIME16" : "DATETIME") + "\tdatetime\n"
                  "var\tlong\t\t\tchr\n"
                  "1.5\tcaf\xc3\xa9\t2000-01-01\t10:30:00\t2000-01-01 12:00:00\t" + w + "\n"
                  "NA:a\t\tNA\tNA\tNA\t" + w + "\n"
                  "-2.25e+10\ttwelve chars\t1960-01-01\t12:00:00\t1960-01-02 06:00:00\t" + w + "\n"
                  "NA:z\tz\t1960-01-01\t12:00:00\t1960-01-02 06:00:00\t" + w + "\n" +
                  underscore + "\t_\t1960-01-01\t12:00:00\t1960-01-02 06:00:00\t" + w + "\n");
        // The same rows as stored counts: 36526 - 21916 = 14610 days, 0.4375 * 86400 = 37800
        // seconds, and 14610.5 * 86400 = 1262347200 seconds. Letters are lost in NA, and the
        // formats are expected without widths in every style, unlike haven's.
        EXPECT_EQ(pandas(dir, path),
                  "var\tx\tGr\xc3\xb6\xc3\x9f" "e\tCOMMA\n"
                  "var\tname\tName\t\n"
                  "var\td\t\tMMDDYY\n"
                  "var\tt\t\tTIME\n"
                  "var\tdt\t\tDATETIME\n"
                  "var\tlong\t\t\n"
                  "1.5\tcaf\xc3\xa9\t14610\t37800\t1262347200\t" + w + "\n"
                  "NA\tNA\tNA\tNA\tNA\t" + w + "\n"
                  "-2.25e+10\ttwelve chars\t0\t43200\t108000\t" + w + "\n"
                  "NA\tz\t0\t43200\t108000\t" + w + "\n"
                  "NA\t_\t0\t43200\t108000\t" + w + "\n");
        // readstat prints the values as SAS stores them (MMDDYY, TIME and DATETIME as numbers).
        const std::string lw = ",\"" + w + "\"\n";
        // Missing numbers are empty fields and the missing name is a quoted empty text, so the
        // second row begins with a comma. lw brings its own leading comma.
        EXPECT_EQ(readstat(dir, path), "\"x\",\"name\",\"d\",\"t\",\"dt\",\"long\"\n"
                                       "1.500000,\"caf\xc3\xa9\",14610.000000,37800.000000,1262347200.000000" + lw +
                                       ",\"\",,," + lw +
                                       "-22500000000.000000,\"twelve chars\",0.000000,43200.000000,108000.000000" + lw +
                                       ",\"z\",0.000000,43200.000000,108000.000000" + lw +
                                       ",\"_\",0.000000,43200.000000,108000.000000" + lw);
    }
}

// The arguments go to the shell as they are, so callers put the quotes around paths themselves.
// Returns the result of the run, 0 for success.
int korrapin(const std::string &arguments, const std::string &log) {
    return test::run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

TEST(Sas7WriteOracle, TheCommandConvertsCsvAndSystemFilesInEveryStyle) {
    test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    // The second row has an empty score, which must arrive as missing, and the quotes around "carl
    // x" must not become part of the text.
    std::ofstream(csv) << "id,name,score\n1,ann,2.5\n2,bob,\n3,\"carl x\",-7.25\n";
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    for (int style = 1; style <= 9; ++style) {
        SCOPED_TRACE(kStyleNames[style - 1]);
        // Styles other than 1 and 5 lower-case the file name.
        const std::string base = std::string("Out") + std::to_string(style);
        const bool keeps_case = style == 1 || style == 5;
        const std::string out = dir.file(base + ".sas7bdat");
        // The command is always given the capitalised name; this is where the file should turn up.
        // For style 2, Out2.sas7bdat is asked for and out2.sas7bdat is expected.
        const std::string made = keeps_case ? out : dir.file("out" + std::to_string(style) + ".sas7bdat");
        ASSERT_EQ(korrapin(std::string("-s sas-outrep=") + kStyleNames[style - 1] + " '" + csv + "' '" + out + "'", dir.file("k.log")), 0)
            << test::text_of(dir.file("k.log"));
        ASSERT_TRUE(std::filesystem::exists(made)) << test::text_of(dir.file("k.log"));
        // The variable lines end in two tabs because columns from a CSV file have neither label
        // nor format.
        EXPECT_EQ(pandas(dir, made), "var\tid\t\t\nvar\tname\t\t\nvar\tscore\t\t\n1\tann\t2.5\n2\tbob\tNA\n3\tcarl x\t-7.25\n");
        EXPECT_EQ(readstat(dir, made), "\"id\",\"name\",\"score\"\n1.000000,\"ann\",2.500000\n2.000000,\"bob\",\n3.000000,\"carl x\",-7.250000\n");

        const std::string from_sav = dir.file("s" + std::to_string(style) + ".sas7bdat");
        // With user-miss=none, the 99 in the row checked below is expected as a plain number and
        // not as a missing value.
        ASSERT_EQ(korrapin(std::string("-s user-miss=none -s sas-outrep=") + kStyleNames[style - 1] + " '" + sav + "' '" + from_sav + "'",
                           dir.file("k.log")),
                  0)
            << test::text_of(dir.file("k.log"));
        const std::string h = haven(dir, from_sav);
        // The same two styles as in the sample test, chosen by number and not by the 64 in a name:
        // WINDOWS_64 and ALPHA_VMS_64 are expected without widths.
        const bool wide = style == 3 || style == 7;
        // The two tabs after the label mean that id names no format. It does name one, ID, when a
        // catalog is written along with the dataset, as a later test shows.
        EXPECT_NE(h.find("var\tid\tIdentifier\t\tnum\n"), std::string::npos) << h;
        // The system file's DATE11, TIME8 and DATETIME20 as the SAS formats that show the same.
        EXPECT_NE(h.find(std::string("var\tborn\t\tDATE") + (wide ? "11" : "") + "\tdate\n"), std::string::npos) << h;
        EXPECT_NE(h.find(std::string("var\ttm\t\tTIME") + (wide ? "8" : "") + "\ttime\n"), std::string::npos) << h;
        EXPECT_NE(h.find(std::string("var\tstamp\t\tDATETIME") + (wide ? "20" : "") + "\tdatetime\n"), std::string::npos) << h;
        EXPECT_NE(h.find("3\tCecilia Long\t99\t2020-12-31\t23:59:59\t2020-12-31 23:59:59\t"), std::string::npos) << h;
        // A text of 302 characters must come through whole.
        EXPECT_NE(h.find(std::string(300, 'x') + "yz"), std::string::npos) << h;
    }
}

// A catalog that cannot be written, with its failure accepted: the dataset names no format of
// it, so haven shows the formats of a dataset written without any catalog.
TEST(Sas7WriteOracle, AFailedCatalogLeavesNoUserFormatNamed) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    const std::string plain = dir.file("plain.sas7bdat"), failed = dir.file("failed.sas7bdat");
    ASSERT_EQ(korrapin("'" + sav + "' '" + plain + "'", dir.file("k.log")), 0) << test::text_of(dir.file("k.log"));
    // The directory "none" is not created by the test, so the catalog has nowhere to go. With
    // write-sas-cat-failure=Y the command must still end with 0.
    ASSERT_EQ(korrapin("-s write-sas-cat=Y -s write-sas-cat-failure=Y -s write-sas-cat-name='" + dir.file("none") +
                           "/formats.sas7bcat' '" + sav + "' '" + failed + "'",
                       dir.file("k.log")),
              0)
        << test::text_of(dir.file("k.log"));
    // Makes sure that the catalog did fail; had it been written, the comparison below would be
    // testing something else.
    EXPECT_NE(test::text_of(dir.file("k.log")).find("writing SAS catalog failed"), std::string::npos)
        << test::text_of(dir.file("k.log"));
    const std::string want = haven(dir, plain), got = haven(dir, failed);
    // Compared from the first variable line on, which leaves out the dataset label. If haven
    // failed there is no such line, and substr throws, which also fails the test.
    EXPECT_EQ(got.substr(got.find("\nvar")), want.substr(want.find("\nvar")));
}

// The same with user formats read from the input: a dataset whose variables name the formats
// of its catalog (made here from the PSPP file), read with that catalog and written while the
// new catalog fails: haven finds no user format named in the output, as in one written without
// labels at all; with the catalog read, haven sees the input's user formats ($NAME, ID...).
TEST(Sas7WriteOracle, AFailedCatalogLeavesNoUserFormatOfTheInputNamed) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    const std::string labelled = dir.file("labelled.sas7bdat"), plain = dir.file("plain.sas7bdat");
    const std::string failed = dir.file("failed.sas7bdat");
    // No catalog name is given, so the catalog is expected beside the dataset under the same base
    // name, as the next check confirms.
    ASSERT_EQ(korrapin("-s write-sas-cat=Y '" + sav + "' '" + labelled + "'", dir.file("k.log")), 0)
        << test::text_of(dir.file("k.log"));
    ASSERT_TRUE(std::filesystem::exists(dir.file("labelled.sas7bcat")));
    const std::string input = haven(dir, labelled);
    EXPECT_NE(input.find("\tID\t"), std::string::npos) << input;  // the input names user formats
    // The reference comes straight from the system file, with no catalog written or read.
    ASSERT_EQ(korrapin("'" + sav + "' '" + plain + "'", dir.file("k.log")), 0) << test::text_of(dir.file("k.log"));
    ASSERT_EQ(korrapin("-s read-sas-fmts=Y -s read-fmt-name='" + dir.file("labelled.sas7bcat") +
                           "' -s write-sas-cat=Y -s write-sas-cat-failure=Y -s write-sas-cat-name='" + dir.file("none") +
                           "/formats.sas7bcat' '" + labelled + "' '" + failed + "'",
                       dir.file("k.log")),
              0)
        << test::text_of(dir.file("k.log"));
    const std::string log = test::text_of(dir.file("k.log"));
    EXPECT_NE(log.find("writing SAS catalog failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot find format file"), std::string::npos) << log;  // the catalog was read
    const std::string want = haven(dir, plain), got = haven(dir, failed);
    EXPECT_EQ(got.substr(got.find("\nvar")), want.substr(want.find("\nvar")));
}

TEST(Sas7WriteOracle, TheCommandPicksTheReleaseByItsName) {
    test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "a\n1\n";
    // Without --to, the .sas7bdat name alone must lead to release 9; the second run asks for
    // release 8 under the same extension.
    ASSERT_EQ(korrapin("'" + csv + "' '" + dir.file("v9.sas7bdat") + "'", dir.file("k.log")), 0);
    ASSERT_EQ(korrapin("--to sas8 '" + csv + "' '" + dir.file("v8.sas7bdat") + "'", dir.file("k.log")), 0)
        << test::text_of(dir.file("k.log"));
    // The release is eight characters of text at offset 216 of the header.
    EXPECT_EQ(test::text_of(dir.file("v9.sas7bdat")).substr(216, 8), "9.0000M0");
    EXPECT_EQ(test::text_of(dir.file("v8.sas7bdat")).substr(216, 8), "8.0000M0");
    EXPECT_EQ(readstat(dir, dir.file("v8.sas7bdat")), "\"a\"\n1.000000\n");
}


// Texts in the output encoding: byte 70 names it (20 UTF-8, 62 windows-1252), and both peers
// show the same text.
TEST(Sas7WriteOracle, TextsGoOutInTheOutputEncoding) {
    test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "city,n\n\"Troms\xc3\xb8 caf\xc3\xa9\",1\n";
    // Each case holds the command's name for the encoding, the byte expected in the file and
    // Python's name for the same encoding.
    for (const auto &[encoding, byte, python] : {std::tuple{"UTF-8", 20, "utf-8"}, std::tuple{"windows-1252", 62, "cp1252"}}) {
        SCOPED_TRACE(encoding);
        const std::string out = dir.file("enc.sas7bdat");
        ASSERT_EQ(korrapin(std::string("-s out-encoding=") + encoding + " '" + csv + "' '" + out + "'", dir.file("k.log")), 0)
            << test::text_of(dir.file("k.log"));
        EXPECT_EQ(static_cast<unsigned char>(test::text_of(out)[70]), byte);
        // The expected text is UTF-8 in both cases, as the script always writes its dump that way,
        // whatever the dataset is in.
        EXPECT_EQ(pandas(dir, out, python), "var\tcity\t\t\nvar\tn\t\t\nTroms\xc3\xb8 caf\xc3\xa9\t1\n");
        // haven is not told the encoding, so it can show the right letters only if the file itself
        // declares it correctly.
        const std::string h = haven(dir, out);
        EXPECT_NE(h.find("Troms\xc3\xb8 caf\xc3\xa9\t1\n"), std::string::npos) << h;
    }
}

}  // namespace
}  // namespace kr
