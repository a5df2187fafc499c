// Measurement levels, column widths and alignments as PSPP shows them: a system file PSPP wrote
// with its own keeps them through the command's system and compressed system outputs, a Stata
// file haven wrote (which has none) comes out with the levels SPSS and PSPP give new variables,
// and R's factors with the levels haven gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const char kMakeScript[] = R"(DATA LIST LIST /nom ord sca left (F8.0) s (A5).
BEGIN DATA
1 2 3 4 abc
2 3 4 5 def
END DATA.
VARIABLE LEVEL nom (NOMINAL) /ord (ORDINAL) /sca (SCALE) /left (NOMINAL) /s (ORDINAL).
VARIABLE ALIGNMENT left (LEFT) /s (CENTER).
VARIABLE WIDTH left (15) /s (12) /sca (3).
SAVE OUTFILE='in.sav'.
)";

const char kHavenScript[] = R"R(
suppressMessages(library(haven))
write_dta(data.frame(n = c(1.5, 2), l = labelled(c(1, 2), c(one = 1, two = 2)), s = c("abc", "def")), "in.dta")
)R";

// The measurement level, width and alignment PSPP shows for each variable, one "name level width
// alignment" line each, from its dictionary table.
std::string shown_display(const test::TempDir &dir, const std::string &file) {
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << file << "'.\nDISPLAY DICTIONARY.\n";
    if (test::run_logged("pspp -o '" + dir.file("pspp.txt") + "' -O format=txt -O width=300 '" + dir.file("show.sps") +
                             "'",
                         dir.file("pspp.log")) != 0)
        return "pspp failed: " + test::text_of(dir.file("pspp.log"));
    std::istringstream in(test::text_of(dir.file("pspp.txt")));
    std::string line, out;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.find("Measurement Level") != std::string::npos) in_table = true;
        if (!in_table || line.empty() || line[0] != '|') continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (cells.size() < 6 || cells[0] == "Name") continue;
        out += cells[0] + " " + cells[2] + " " + cells[4] + " " + cells[5] + "\n";
    }
    return out;
}

int convert(const test::TempDir &dir, const std::string &in, const std::string &out) {
    return test::run_logged(std::string(KR_TOOL_PATH) + " '" + dir.file(in) + "' '" + dir.file(out) + "'",
                            dir.file("tool.log"));
}

TEST(SavMeasureOracle, PsppLevelsWidthsAndAlignmentsSurvive) {
    test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << kMakeScript;
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && pspp make.sps", dir.file("make.log")), 0)
        << test::text_of(dir.file("make.log"));
    const std::string expected =
        "nom Nominal 8 Right\nord Ordinal 8 Right\nsca Scale 3 Right\nleft Nominal 15 Left\ns Ordinal 12 Center\n";
    ASSERT_EQ(shown_display(dir, dir.file("in.sav")), expected);
    for (const char *out : {"out.sav", "out.zsav"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(convert(dir, "in.sav", out), 0) << test::text_of(dir.file("tool.log"));
        EXPECT_EQ(shown_display(dir, dir.file(out)), expected);
    }
}

TEST(SavMeasureOracle, InputsWithoutLevelsGetTheUsualOnes) {
    test::TempDir dir;
    std::ofstream(dir.file("make.R")) << kHavenScript;
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && Rscript make.R", dir.file("make.log")), 0)
        << test::text_of(dir.file("make.log"));
    ASSERT_EQ(convert(dir, "in.dta", "out.sav"), 0) << test::text_of(dir.file("tool.log"));
    // Numbers are scale, labelled or not (as haven and PSPP write them), strings nominal.
    EXPECT_EQ(shown_display(dir, dir.file("out.sav")), "n Scale 8 Right\nl Scale 8 Right\ns Nominal 3 Left\n");
}

// R's factors as haven writes them to SPSS: ordered ones ordinal, the others nominal.
TEST(SavMeasureOracle, RFactorsAreNominalAndOrderedOnesOrdinal) {
    test::TempDir dir;
    std::ofstream(dir.file("make.R"))
        << "df <- data.frame(n = c(1.5, 2), f = factor(c('a', 'b')),\n"
           "                 o = factor(c('lo', 'hi'), levels = c('lo', 'hi'), ordered = TRUE))\n"
           "saveRDS(df, 'in.rds')\nsave(df, file = 'in.rda')\n";
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && Rscript make.R", dir.file("make.log")), 0)
        << test::text_of(dir.file("make.log"));
    for (const char *in : {"in.rds", "in.rda"}) {
        SCOPED_TRACE(in);
        const std::string out = std::string(in) + ".sav";
        ASSERT_EQ(convert(dir, in, out), 0) << test::text_of(dir.file("tool.log"));
        const std::string shown = shown_display(dir, dir.file(out));
        EXPECT_NE(shown.find("n Scale 8 Right\nf Nominal 8 Right\no Ordinal 8 Right\n"), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace kr
