// The SAS program input against PSPP and R. A hand-written DATA step over the fixed-column data
// that PSPP's WRITE wrote must give the values PSPP saved; a PSPP-made system file converted to a
// SAS program and back must hold its dictionary and data; the program R's write.foreign makes
// (list input over delimited data) is refused, never read as wrong data.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

constexpr char kMake[] = R"SPS(DATA LIST LIST /id (F4.0) score (F8.2) name (A12) born (DATE11) clock (TIME8).
BEGIN DATA
1 12.5 "Anna" 15-MAR-2004 10:30:00
2 -3.25 "Bo O'Neil" 31-DEC-1999 23:59:59
3 99 "Cee" 01-JAN-2000 00:00:01
4 -999 "Dora" 29-FEB-2000 00:00:00
END DATA.
WRITE OUTFILE='data.txt' /id 1-4 score 7-14 (2) name 17-28 (A) born 31-41 (DATE) clock 44-51 (TIME).
EXECUTE.
VARIABLE LABELS id "It's the id" /score 'Größe "net"' /name 'Name'.
VALUE LABELS id 1 'one' 2 "t'wo" /score 99 'top' /name 'Anna' 'First'.
MISSING VALUES id (LO THRU 0, 9999) score (-999, 90 THRU HI).
SAVE OUTFILE='src.sav'.
)SPS";

constexpr char kProgram[] = R"SAS(/* The survey, read from the fixed columns PSPP wrote. */
FILENAME raw 'data.txt' ;
DATA survey ;
INFILE raw ;
INPUT id 1-4 score 7-14 name $ 17-28
      @31 born DATE11. @44 clock TIME8. ;
RUN ;
)SAS";

constexpr char kShow[] = R"R(
library(haven)
d <- read_sav(commandArgs(trailingOnly = TRUE)[1], user_na = TRUE)
for (n in names(d)) {
  a <- attributes(d[[n]])
  cat(n, class(d[[n]])[1], "|", a[["label"]], "|", paste(names(a$labels), trimws(a$labels), collapse = ";"), "|",
      paste(trimws(a$na_values), collapse = ","), "|", paste(a$na_range, collapse = ","), "\n")
}
)R";

struct SasReadOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");
    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << kMake;
        std::ofstream(dir.file("show.R")) << kShow;
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", log), 0) << text_of(log);
    }
    int convert(const std::string &from, const std::string &to) {
        return run_logged(std::string(KR_TOOL_PATH) + " -f '" + from + "' '" + to + "'", log);
    }
    std::string shown(const std::string &sav) {
        const std::string out = dir.file("shown.txt");
        EXPECT_EQ(run_logged("Rscript '" + dir.file("show.R") + "' '" + sav + "'", out), 0) << text_of(out);
        return text_of(out);
    }
};

TEST_F(SasReadOracle, HandWrittenProgramOverPsppDataGivesPsppValues) {
    std::ofstream(dir.file("prog.sas")) << kProgram;
    // PSPP pads its fields to characters, not bytes, so the data stay ASCII. pspp-convert's own text of the dataset, and ours from the program, run from another folder.
    ASSERT_EQ(run_logged("pspp-convert '" + dir.file("src.sav") + "' '" + dir.file("pspp.csv") + "'", log), 0)
        << text_of(log);
    ASSERT_EQ(run_logged("cd / && " + std::string(KR_TOOL_PATH) + " -f '" + dir.file("prog.sas") + "' '" +
                             dir.file("ours.csv") + "'",
                         log),
              0)
        << text_of(log);
    EXPECT_EQ(text_of(dir.file("pspp.csv")),
              "id,score,name,born,clock\n"
              "1,12.5,Anna,03/15/2004,10:30:00\n"
              "2,-3.25,Bo O'Neil,12/31/1999,23:59:59\n"
              "3,99,Cee,01/01/2000,00:00:01\n"
              "4,-999,Dora,02/29/2000,00:00:00\n");
    EXPECT_EQ(text_of(dir.file("ours.csv")),
              "\"id\",\"score\",\"name\",\"born\",\"clock\"\r\n"
              "1,12.5,\"Anna\",3/15/2004,10:30:00\r\n"
              "2,-3.25,\"Bo O'Neil\",12/31/1999,23:59:59\r\n"
              "3,99,\"Cee\",1/1/2000,00:00:01\r\n"
              "4,-999,\"Dora\",2/29/2000,00:00:00\r\n");
}

TEST_F(SasReadOracle, PsppFileThroughProgramAndBack) {
    ASSERT_EQ(convert(dir.file("src.sav"), dir.file("prog.sas")), 0) << text_of(log);
    ASSERT_EQ(convert(dir.file("prog.sas"), dir.file("back.sav")), 0) << text_of(log) << text_of(dir.file("prog.sas"));
    ASSERT_EQ(convert(dir.file("src.sav"), dir.file("a.csv")), 0) << text_of(log);
    ASSERT_EQ(convert(dir.file("prog.sas"), dir.file("b.csv")), 0) << text_of(log);
    // The data, user-missing values blank in both.
    EXPECT_EQ(text_of(dir.file("b.csv")), text_of(dir.file("a.csv"))) << text_of(dir.file("prog.sas"));
    const std::string expected = shown(dir.file("src.sav"));
    ASSERT_NE(expected.find("Größe \"net\""), std::string::npos) << expected;
    EXPECT_EQ(shown(dir.file("back.sav")), expected) << text_of(dir.file("prog.sas"));
}

TEST_F(SasReadOracle, WriteForeignProgramIsRefused) {
    const std::string r = "library(foreign); d <- data.frame(x = c(1, 2), s = c('ab', 'c'), f = factor(c('a', 'b'))); "
                          "write.foreign(d, 'r.dat', 'r.sas', package = 'SAS')";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript -e \"" + r + "\"", log), 0) << text_of(log);
    EXPECT_NE(convert(dir.file("r.sas"), dir.file("r.csv")), 0);
    EXPECT_NE(text_of(log).find("FIXED"), std::string::npos) << text_of(log);
    std::ifstream out(dir.file("r.csv"));
    EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace kr::test
