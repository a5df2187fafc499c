// The SPSS program input against PSPP. A hand-written program in PSPP's dialect runs under PSPP
// and through the command into system files that haven must find equal; and a PSPP-made system
// file converted to a program and back must hold what the source held. The program R's
// write.foreign makes (free-format data, comma-separated) is refused, never read as wrong data.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Each case takes two lines after three skipped ones. Columns 15-20 are shared by q01 TO q03, two
// columns each, so "010203" gives 1, 2 and 3. amt has two implied decimals: "001250" is 12.50. w
// names no columns and goes on at column 27, where " 125" under F4.1 is 12.5, while a written
// point as in "-3.5" is kept.
constexpr char kProgram[] = R"SPS(* A hand-written survey program.
FILE HANDLE survey / NAME='survey.dat' / LRECL=60 .
FILE LABEL 'The 2020 survey'.
DATA LIST FILE=survey RECORDS=2 SKIP=3
 /1 id 1-4 name 5-14 (A) q01 TO q03 15-20 amt 21-26 (2) w (F4.1)
 /2 born 1-11 (DATE) seen 12-21 (ADATE) at 22-41 (DATETIME) clock 42-49 (TIME) code 50-51 (A) .
VAR LABELS id 'Identifier' /name 'Full' + ' name' .
VARIABLE LABELS q01 "It's the first" .
VALUE LABELS q01 TO q03 1 'low' 2 'mid' 3 'high'
 / code 'ab' 'Alpha' 'zz' 'Zed' .
MISSING VALUES id (LO THRU 0) amt (900 THRU HI) code ('na') q01 (7, 8, 9).
)SPS";

// The columns must match the DATA LIST exactly. The second case falls into each MISSING VALUES
// rule: id 0, q01 7, amt 900.00 (from "090000") and code "na". Its q02 and q03, 8 and 9, stay
// valid since only q01 declares those codes.
constexpr char kData[] =
    "skipped line one\n"
    "skipped line two\n"
    "skipped line three\n"
    "   1Anna      010203001250 125\n"
    "15-MAR-200401/02/200301-FEB-2003 04:05:0610:30:00ab\n"
    "   0Bo        070809090000-3.5\n"
    "31-DEC-199912/31/199931-DEC-1999 23:59:5923:59:59na\n"
    "  12Cee       123123000001  99\n"
    "01-JAN-200002/29/200029-FEB-2000 12:00:0000:00:01zz\n";

// The apostrophes in a value, a variable label and a value label have to survive being quoted in a
// written program. id combines a missing range with a single value, score has an open range that
// its 99 falls into. The output path is relative, so PSPP must run in the test's directory.
constexpr char kMakeSource[] = R"SPS(DATA LIST LIST /id (F4.0) score (F8.2) name (A12) code (A4) born (DATE11) clock (TIME8).
BEGIN DATA
1 12.5 "Anna" "ab" 15-MAR-2004 10:30:00
2 -3.25 "Bo O'Neil" "zz" 31-DEC-1999 23:59:59
3 99 "Cee" "na" 01-JAN-2000 00:00:01
END DATA.
VARIABLE LABELS id "It's the id" /score 'A score'.
VALUE LABELS id 1 'one' 2 "t'wo" /code 'ab' 'Alpha'.
MISSING VALUES id (LO THRU 0, 9999) score (99 THRU HI).
SAVE OUTFILE='src.sav'.
)SPS";

// With user_na = TRUE the declared missing values stay visible as data instead of turning into NA,
// so a lost or changed declaration shows in the text compared.
constexpr char kShow[] = R"R(
library(haven)
d <- read_sav(commandArgs(trailingOnly = TRUE)[1], user_na = TRUE)
for (n in names(d)) {
  a <- attributes(d[[n]])
  # String missing values are compared through the programs (haven reads padded ones unevenly).
  text <- is.character(unclass(d[[n]]))
  na <- if (text) "" else paste(trimws(a$na_values), collapse = ",")
  cat(n, if (text) sub("_spss$", "", class(d[[n]])[1]) else class(d[[n]])[1], "|", a[["label"]], "|", paste(names(a$labels), trimws(a$labels), collapse = ";"), "|",
      na, "|", paste(a$na_range, collapse = ","), "\n")
}
# Times to the whole second: the library keeps a tiny bias on time values.
whole <- function(c) {
  if (inherits(c, "hms")) return(hms::as_hms(round(as.numeric(c))))
  if (inherits(c, "POSIXct")) return(as.POSIXct(round(as.numeric(c)), origin = "1970-01-01", tz = "UTC"))
  c
}
d[] <- lapply(d, function(c) whole(if (is.character(unclass(c))) trimws(as.vector(unclass(c))) else c))
print(as.data.frame(zap_labels(d)))
)R";

// log is built from dir, so dir must stay declared first. Each command run through log replaces
// its text, so a message has to be read before the next command.
struct SpsReadOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");
    void SetUp() override { std::ofstream(dir.file("show.R")) << kShow; }
    std::string shown(const std::string &sav) {
        const std::string out = dir.file("shown.txt");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(run_logged("Rscript '" + dir.file("show.R") + "' '" + sav + "'", out), 0) << text_of(out);
        return text_of(out);
    }
    // settings is put in unquoted so that it can hold an option and its argument; the exit status
    // goes back to the caller, as one test wants a failure.
    int convert(const std::string &from, const std::string &to, const std::string &settings = "") {
        return run_logged(std::string(KR_TOOL_PATH) + " -f " + settings + " '" + from + "' '" + to + "'", log);
    }
};

TEST_F(SpsReadOracle, HandWrittenProgramReadsAsPsppReadsIt) {
    std::ofstream(dir.file("survey.sps")) << kProgram;
    std::ofstream(dir.file("survey.dat")) << kData;
    std::ofstream(dir.file("run.sps")) << kProgram << "SAVE OUTFILE='pspp.sav'.\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp --safer run.sps", log), 0) << text_of(log);
    const std::string expected = shown(dir.file("pspp.sav"));
    // Guards the comparison below: two views that both hold only an error text could otherwise be
    // equal.
    ASSERT_NE(expected.find("It's the first"), std::string::npos) << expected;
    // From another directory: the data file is found beside the program.
    ASSERT_EQ(run_logged("cd / && " + std::string(KR_TOOL_PATH) + " -f '" + dir.file("survey.sps") + "' '" +
                             dir.file("ours.sav") + "'",
                         log),
              0)
        << text_of(log);
    EXPECT_EQ(shown(dir.file("ours.sav")), expected);
    // The whole dictionary, string missing values included, as the system-file input takes it
    // from PSPP's file, and the data: both written out as programs by the same writer.
    ASSERT_EQ(convert(dir.file("pspp.sav"), dir.file("a.sps")), 0) << text_of(log);
    ASSERT_EQ(convert(dir.file("survey.sps"), dir.file("b.sps")), 0) << text_of(log);
    // Blanks the first line part starting at each keyword, up to but not including the line break,
    // since those statements carry the file names, which differ between a and b.
    auto body = [](std::string text) {
        for (const char *cut : {"FILE HANDLE", "SAVE OUTFILE"}) {
            const size_t at = text.find(cut);
            if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        }
        return text;
    };
    EXPECT_EQ(body(text_of(dir.file("b.sps"))), body(text_of(dir.file("a.sps"))));
    EXPECT_EQ(text_of(dir.file("b.dat")), text_of(dir.file("a.dat")));
}

TEST_F(SpsReadOracle, PsppFileThroughProgramAndBack) {
    std::ofstream(dir.file("make.sps")) << kMakeSource;
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", log), 0) << text_of(log);
    const std::string expected = shown(dir.file("src.sav"));
    ASSERT_EQ(convert(dir.file("src.sav"), dir.file("prog.sps"), "-s preserve-str-widths=Y"), 0) << text_of(log);
    ASSERT_EQ(convert(dir.file("prog.sps"), dir.file("back.sav")), 0) << text_of(log) << text_of(dir.file("prog.sps"));
    EXPECT_EQ(shown(dir.file("back.sav")), expected) << text_of(dir.file("prog.sps"));
}

TEST_F(SpsReadOracle, WriteForeignProgramIsRefused) {
    // The script is passed in double quotes to the shell, so its R strings use single quotes only.
    const std::string r = "library(foreign); d <- data.frame(x = c(1.5, NA), s = c('ab', 'c'), f = factor(c('a', 'b'))); "
                          "write.foreign(d, 'r.dat', 'r.sps', package = 'SPSS')";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript -e \"" + r + "\"", log), 0) << text_of(log);
    EXPECT_NE(convert(dir.file("r.sps"), dir.file("r.csv")), 0);
    EXPECT_NE(text_of(log).find("supports only reading fixed format data"), std::string::npos) << text_of(log);
    // Opening for reading creates nothing, so this fails only if the refused conversion left no
    // output behind.
    std::ifstream out(dir.file("r.csv"));
    EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace kr::test
