// The SPSS and Stata program outputs against their readers. PSPP makes a system file with labels
// (long, with both quotes), value labels, every kind of user-missing value, dates and times; the
// command converts it to x.sps + x.dat; PSPP runs the program (from another directory, the
// path holding a blank) and haven must find in its system file what it finds in the source,
// display formats aside (the program's columns are as wide as the data need). Stata is not
// available: ReadStat reads the infile dictionary and the data, haven the dataset it makes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

constexpr char kMakeSource[] = R"SPS(DATA LIST LIST /id (F4.0) score (F8.2) name (A12) code (A4) born (DATE11) clock (TIME8) stamp (DATETIME20).
BEGIN DATA
1 12.5 "Anna" "ab" 15-MAR-2004 10:30:00 "01-FEB-2003 04:05:06"
2 -3.25 "Bo O'Neil" "zz" 31-DEC-1999 23:59:59 "31-DEC-1999 23:59:59"
3 99 "Cé" "na" 01-JAN-2000 00:00:01 "01-JAN-2000 00:00:00"
4 1000 "%s `x' $y" "x" 01-JAN-1970 12:00:00 "29-FEB-2000 12:00:00"
END DATA.
VARIABLE LABELS id "It's the id"
 /score 'He said "hi" and it''s 100% `true` $HOME'
 /name 'A label of two hundred bytes: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa end'.
VALUE LABELS id 1 'one' 2 "t'wo" 3 'SAVE OUTFILE="/tmp/evil.sav".' /code 'ab' 'Alpha "B"'.
MISSING VALUES id (LO THRU 0, 9999) score (99 THRU HI) code ('na').
SAVE OUTFILE='src.sav'.
)SPS";

// Names, classes, labels, value labels and missing values of every variable, then the data.
constexpr char kShow[] = R"R(
library(haven)
show <- function(f) {
  d <- read_sav(f, user_na = TRUE)
  for (n in names(d)) {
    a <- attributes(d[[n]])
    cat(n, class(d[[n]])[1], "|", a$label, "|", paste(names(a$labels), trimws(a$labels), collapse = ";"), "|",
        paste(trimws(a$na_values), collapse = ","), "|", paste(a$na_range, collapse = ","), "\n")
  }
  d[] <- lapply(d, function(c) if (is.character(c)) trimws(c) else c)
  print(as.data.frame(zap_labels(d)))
}
args <- commandArgs(trailingOnly = TRUE)
show(args[1])
)R";

struct ProgramOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");
    void make_source() {
        std::ofstream(dir.file("make.sps")) << kMakeSource;
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", log), 0) << text_of(log);
        std::ofstream(dir.file("show.R")) << kShow;
    }
    std::string shown(const std::string &sav) {
        const std::string out = dir.file("shown.txt");
        EXPECT_EQ(run_logged("Rscript '" + dir.file("show.R") + "' '" + sav + "'", out), 0) << text_of(out);
        return text_of(out);
    }
    int convert(const std::string &settings, const std::string &from, const std::string &to) {
        return run_logged(std::string(KR_TOOL_PATH) + " -f " + settings + " '" + from + "' '" + to + "'", log);
    }
};

TEST_F(ProgramOracle, PsppRunsTheProgramAndSavesWhatTheSourceHolds) {
    make_source();
    const std::string expected = shown(dir.file("src.sav"));
    ASSERT_NE(expected.find("It's the id"), std::string::npos) << expected;
    for (const char *settings : {"", "-s out-encoding=windows-1252"}) {
        SCOPED_TRACE(settings);
        const std::string sps = dir.file("out dir.sps");
        // String widths kept: the comparison is then free of haven's reading of padded string
        // missing values.
        ASSERT_EQ(convert(std::string("-s preserve-str-widths=Y ") + settings, dir.file("src.sav"), sps), 0)
            << text_of(log);
        // From another directory, with the safety switch: the program names every file itself.
        ASSERT_EQ(run_logged("cd / && pspp --safer '" + sps + "'", log), 0) << text_of(log);
        EXPECT_EQ(text_of(log).find("error"), std::string::npos) << text_of(log);
        EXPECT_EQ(shown(dir.file("out dir.sav")), expected);
    }
}

// Without the pre-pass the columns are as wide as their kind allows and the decimals come from
// the variables: PSPP must still show 2.25 as 2.25, not 2 (the display format's decimals).
TEST_F(ProgramOracle, WithoutThePrePassPsppKeepsTheDecimals) {
    std::ofstream(dir.file("in.csv")) << "x,n,s\n1.5,3,abc\n2.25,4,de\n-0.75,5,f\n";
    const std::string sps = dir.file("out.sps");
    for (const char *settings : {"-s recs-to-optimize=0", ""}) {
        SCOPED_TRACE(settings);
        ASSERT_EQ(convert(settings, dir.file("in.csv"), sps), 0) << text_of(log);
        std::ofstream(dir.file("list.sps")) << "INCLUDE FILE='" << sps << "'.\nGET FILE='" << dir.file("out.sav")
                                            << "'.\nLIST.\n";
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp -O format=csv list.sps", log), 0) << text_of(log);
        const std::string listed = text_of(log);
        EXPECT_NE(listed.find("1.50,3,abc"), std::string::npos) << listed << text_of(sps);
        EXPECT_NE(listed.find("2.25,4,de"), std::string::npos) << listed;
        EXPECT_NE(listed.find("-.75,5,f"), std::string::npos) << listed;
    }
}

TEST_F(ProgramOracle, ReadStatReadsTheStataDictionaryAndData) {
    make_source();
    ASSERT_EQ(convert("", dir.file("src.sav"), dir.file("x.do")), 0) << text_of(log);
    const std::string dct = text_of(dir.file("x.dct"));
    EXPECT_NE(dct.find("    _column(1)       byte                                 id   %1f \"It's the id\""),
              std::string::npos)
        << dct;
    EXPECT_NE(dct.find(" `\"He said \"hi\" and it's 100% `true` $HOME\"' \r\n"), std::string::npos) << dct;
    // ReadStat refuses values for byte and int columns of a dictionary and labels in compound
    // quotes (limits of its text importer): those columns are read as long, that label left out.
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && sed -e 's/ byte / long /; s/  int / long /; s/ `\".*\". *\r$/\r/' "
                         "x.dct > r.dct && readstat x.dat r.dct out.dta",
                         log),
              0)
        << text_of(log);
    const std::string out = dir.file("dta.txt");
    ASSERT_EQ(run_logged("Rscript -e 'library(haven); d <- read_dta(\"" + dir.file("out.dta") +
                             "\"); for (n in names(d)) cat(n, class(d[[n]])[1], attr(d[[n]], \"label\"), \"\\n\"); "
                             "d[] <- lapply(d, function(c) if (is.character(c)) trimws(c) else c); "
                             "print(as.data.frame(d))'",
                         out),
              0)
        << text_of(out);
    EXPECT_EQ(text_of(out),
              "id numeric It's the id \n"
              "score numeric \n"
              "name character A label of two hundred bytes: " + std::string(179, 'a') + " end \n"
              "code character \n"
              "born character \n"
              "clock character \n"
              "stamp character \n"
              "  id   score      name code       born    clock                stamp\n"
              "1  1   12.50      Anna   ab 15-03-2004 10:30:00 01-Feb-2003 04:05:06\n"
              "2  2   -3.25 Bo O'Neil   zz 31-12-1999 23:59:59 31-Dec-1999 23:59:59\n"
              "3  3   99.00        Cé   na 01-01-2000 00:00:01 01-Jan-2000 00:00:00\n"
              "4  4 1000.00 %s `x' $y    x 01-01-1970 12:00:00 29-Feb-2000 12:00:00\n");
}

}  // namespace
}  // namespace kr::test
