// The SAS program output and fixed text with all three programs, against independent readers.
// There is no SAS here: pandas reads the SAS program's data file at the columns its INPUT
// statement names and must find the source's values. For fixed text with all three programs,
// PSPP runs the SPSS program over the data (haven must find in the system file it saves what it
// finds in the source) and ReadStat reads the data through the Stata infile dictionary.
#include <gtest/gtest.h>

#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

constexpr char kMakeSource[] = R"SPS(DATA LIST LIST /id (F4.0) score (F8.2) name (A12) born (DATE11).
BEGIN DATA
1 12.5 "Anna" 15-MAR-2004
2 -3.25 "Bo O'Neil" 31-DEC-1999
3 99 "&x %sysexec" 01-JAN-2000
END DATA.
VARIABLE LABELS id "It's the id" /score 'Score with "quotes" and &macro %text'.
VALUE LABELS id 1 'one' 2 "t'wo".
MISSING VALUES score (99).
SAVE OUTFILE='src.sav'.
)SPS";

constexpr char kShow[] = R"R(
library(haven)
d <- read_sav(commandArgs(trailingOnly = TRUE)[1], user_na = TRUE)
for (n in names(d)) {
  a <- attributes(d[[n]])
  cat(n, class(d[[n]])[1], "|", a$label, "|", paste(names(a$labels), trimws(a$labels), collapse = ";"), "|",
      paste(trimws(a$na_values), collapse = ","), "\n")
}
d[] <- lapply(d, function(c) if (is.character(c)) trimws(c) else c)
print(as.data.frame(zap_labels(d)))
)R";

// The INPUT columns of a SAS program as pandas colspecs, with the names; dates are read where
// the previous field ended, for their informat's width.
constexpr char kReadFixed[] = R"PY(
import re, sys, pandas as pd
program = open(sys.argv[1]).read()
items = program.split("INPUT", 1)[1].split(";", 1)[0].split()
specs, names, at, i = [], [], 0, 0
while i < len(items):
    name = items[i]; i += 1
    if i < len(items) and items[i] == "$": i += 1
    m = re.match(r"(\d+)(?:-(\d+))?$", items[i]) if i < len(items) else None
    if m:
        first, last = int(m.group(1)), int(m.group(2) or m.group(1)); i += 1
    else:
        width = int(re.match(r"[A-Z]+(\d+)\.", items[i]).group(1)); i += 1
        first, last = at + 1, at + width
    specs.append((first - 1, last)); names.append(name); at = last
d = pd.read_fwf(sys.argv[2], colspecs=specs, names=names, header=None, dtype=str, keep_default_na=False)
print(d.to_csv(index=False), end="")
)PY";

struct SasProgramOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");
    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << kMakeSource;
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", log), 0) << text_of(log);
        std::ofstream(dir.file("show.R")) << kShow;
        std::ofstream(dir.file("read_fixed.py")) << kReadFixed;
    }
    int convert(const std::string &settings, const std::string &to) {
        return run_logged(std::string(KR_TOOL_PATH) + " -f " + settings + " '" + dir.file("src.sav") + "' '" + to + "'",
                          log);
    }
    std::string shown(const std::string &sav) {
        const std::string out = dir.file("shown.txt");
        EXPECT_EQ(run_logged("Rscript '" + dir.file("show.R") + "' '" + sav + "'", out), 0) << text_of(out);
        return text_of(out);
    }
};

TEST_F(SasProgramOracle, PandasReadsTheDataAtTheInputColumns) {
    ASSERT_EQ(convert("", dir.file("survey.sas")), 0) << text_of(log);
    const std::string sas = text_of(dir.file("survey.sas"));
    // The hostile label stays inside its literal.
    EXPECT_NE(sas.find("   score = 'Score with \"quotes\" and &macro %text'"), std::string::npos) << sas;
    EXPECT_NE(sas.find(" IF score = 99 THEN score =. ;"), std::string::npos) << sas;
    const std::string out = dir.file("fixed.csv");
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("read_fixed.py") + "' '" + dir.file("survey.sas") + "' '" +
                             dir.file("survey.dat") + "'",
                         out),
              0)
        << text_of(out);
    EXPECT_EQ(text_of(out),
              "id,score,name,born\n"
              "1,12.5,Anna,15-Mar-2004\n"
              "2,-3.25,Bo O'Neil,31-Dec-1999\n"
              "3,99,&x %sysexec,01-Jan-2000\n");
}

TEST_F(SasProgramOracle, FixedTextWithAllThreeProgramsReadsBack) {
    const std::string expected = shown(dir.file("src.sav"));
    ASSERT_NE(expected.find("It's the id"), std::string::npos) << expected;
    ASSERT_EQ(convert("-s preserve-str-widths=Y", dir.file("all.fix")), 0) << text_of(log);
    // The command writes fixed text with all three programs without paths: they run beside it.
    for (const char *ext : {".sas", ".sps", ".do"})
        EXPECT_NE(text_of(dir.file(std::string("all") + ext)).find("./all.fix"), std::string::npos) << ext;
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp --safer all.sps", log), 0) << text_of(log);
    EXPECT_EQ(text_of(log).find("error"), std::string::npos) << text_of(log);
    EXPECT_EQ(shown(dir.file("all.sav")), expected);

    // ReadStat takes neither value-carrying byte columns nor compound-quoted labels in an infile
    // dictionary: those are made plain for it.
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && sed -e 's/ byte / long /; s/  int / long /; s/ `\".*\". *\r$/\r/' "
                         "all.dct > r.dct && readstat all.fix r.dct out.csv",
                         log),
              0)
        << text_of(log);
    // ReadStat ends its header line without a line end.
    EXPECT_EQ(text_of(dir.file("out.csv")),
              "\"id\",\"score\",\"name\",\"born\""
              "1,12.500000,\"Anna\",\"15-Mar-2004\"\n"
              "2,-3.250000,\"Bo O'Neil\",\"31-Dec-1999\"\n"
              "3,99.000000,\"&x %sysexec\",\"01-Jan-2000\"\n");
}

}  // namespace
}  // namespace kr::test
