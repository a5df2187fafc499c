// SPSS system files we write, read back by PSPP, ReadStat and R haven: a file that PSPP makes
// (long names, labels, value labels of short and long strings, a 300-byte string, dates, times,
// custom attributes, a file label) goes through the library into a new .sav, and every reader must
// open it without a warning and find the same dictionary and values as in PSPP's own file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/option_slots.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

namespace fs = std::filesystem;

const char kMakeSyntax[] = R"(DATA LIST LIST /respondent_id (F4.0) score (F8.2) name (A12) born (DATE11)
  stamp (DATETIME20) dur (TIME8) code (A4).
BEGIN DATA
1 3.5 "ann" 01-JAN-2000 "01-JAN-2000 10:30:00" 01:30:00 "a"
2 -7 "bob" 15-MAR-1999 "02-FEB-2001 00:00:01" 00:00:10 "bb"
3 . "" . . . ""
4 1e10 "Tromsø" 29-FEB-1600 "31-DEC-2099 23:59:59" 100:00:00 "ccc"
END DATA.
STRING comment (A300).
COMPUTE comment = CONCAT(RPAD("x", 260, "y"), "end", name).
FILE LABEL "Survey of 2026".
VARIABLE LABELS respondent_id "Identifier" score "Test score" comment "Free text".
VALUE LABELS score 3.5 "middle" -7 "low" /name "ann" "Ann Smith" "bob" "Bob Jones" /code "a" "Alpha".
VARIABLE ATTRIBUTE VARIABLES=score ATTRIBUTE=unit("points") source("survey").
MISSING VALUES respondent_id (90 THRU 99, 4) code ("zz").
SAVE OUTFILE='%DIR%/in.sav'.
)";

// What haven sees of a file: per column its name, label, value labels and values.
const char kHavenScript[] = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
d <- read_sav(args[1])
for (n in names(d)) {
  x <- d[[n]]
  cat("var", n, "label:", if (is.null(attr(x, "label", exact = TRUE))) "-" else attr(x, "label", exact = TRUE), "\n")
  l <- attr(x, "labels")
  # Label values of strings compare without their trailing blanks, as SPSS compares them.
  if (!is.null(l)) cat("labels:", paste(names(l), sub(" +$", "", l), sep = "=", collapse = "|"), "\n")
  cat("values:", paste(format(zap_labels(x), digits = 15), collapse = "|"), "\n")
}
)R";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class SavWriteOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << replace_all(kMakeSyntax, "%DIR%", dir.path());
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
            << "PSPP is required\n" << text_of(dir.file("make.log"));
    }

    // Converts in.sav into the named output through the library, with a byte order (0 none) and an
    // output version (0 none).
    // User-missing values are read as values (user-miss "none"), so that they reach the output.
    void convert(const char *output, int byte_order, int version) {
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_GE(h, 0);
        KR_SetOption(h, kr::kOptUserMissing, 2, nullptr);
        KR_SetOption(h, kr::kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(h, kr::kOptVarCaseSensitive, 2, nullptr);
        if (byte_order != 0) KR_SetOutBtOrd(h, byte_order);
        if (version != 0) KR_SetOption(h, kr::kOptOutputVersion, version, nullptr);
        EXPECT_EQ(KR_TransferData(h, 22, dir.file("in.sav").c_str(), 22, dir.file(output).c_str()), 4);
        KR_CloseEnvironment(h);
    }

    // PSPP's CSV of a file's values; its messages must hold no warning.
    std::string pspp_values(const char *file) {
        const std::string csv = dir.file(file) + ".pspp.csv";
        EXPECT_EQ(run_logged("pspp-convert -O csv '" + dir.file(file) + "' '" + csv + "'", csv + ".log"), 0);
        EXPECT_EQ(text_of(csv + ".log"), "") << file;
        return text_of(csv);
    }

    std::string pspp_dictionary(const char *file) {
        const std::string syntax = dir.file(file) + ".sps";
        std::ofstream(syntax) << "GET FILE='" << dir.file(file)
                              << "'.\nDISPLAY FILE LABEL.\nDISPLAY DICTIONARY.\nDISPLAY ATTRIBUTES.\nLIST.\n";
        EXPECT_EQ(run_logged("pspp -O format=txt '" + syntax + "'", syntax + ".log"), 0);
        return text_of(syntax + ".log");
    }

    std::string readstat_values(const char *file) {
        const std::string csv = dir.file(file) + ".readstat.csv";
        EXPECT_EQ(run_logged("readstat '" + dir.file(file) + "' '" + csv + "'", csv + ".log"), 0);
        EXPECT_EQ(text_of(csv + ".log").find("arning"), std::string::npos) << text_of(csv + ".log");
        return text_of(csv);
    }

    std::string haven_view(const char *file) {
        std::ofstream(dir.file("view.R")) << kHavenScript;
        const std::string log = dir.file(file) + ".haven.txt";
        EXPECT_EQ(run_logged("Rscript --vanilla '" + dir.file("view.R") + "' '" + dir.file(file) + "'", log), 0)
            << "R with haven is required\n" << text_of(log);
        return text_of(log);
    }
};

TEST_F(SavWriteOracle, PsppReadsTheDictionaryAndValuesWithoutWarnings) {
    convert("out.sav", 0, 0);
    EXPECT_EQ(pspp_values("out.sav"), pspp_values("in.sav"));
    const std::string shown = pspp_dictionary("out.sav");
    EXPECT_EQ(shown.find("arning"), std::string::npos) << shown;
    for (const char *part : {"respondent_id", "Identifier", "Test score", "Free text", "A300", "Ann Smith",
                             "Bob Jones", "Alpha", "middle", "points", "survey", "Survey of 2026", "DATETIME20",
                             "90 THRU"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
}

TEST_F(SavWriteOracle, ReadStatAndHavenSeeWhatTheySeeInPsppsFile) {
    convert("out.sav", 0, 0);
    EXPECT_EQ(readstat_values("out.sav"), readstat_values("in.sav"));
    const std::string ours = haven_view("out.sav");
    EXPECT_EQ(ours, haven_view("in.sav"));
    EXPECT_NE(ours.find("Tromsø"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("arning"), std::string::npos) << ours;
}

TEST_F(SavWriteOracle, ReversedByteOrderReadsTheSame) {
    convert("big.sav", 1, 0);
    EXPECT_EQ(pspp_values("big.sav"), pspp_values("in.sav"));
    EXPECT_EQ(readstat_values("big.sav"), readstat_values("in.sav"));
}

TEST_F(SavWriteOracle, ThroughTheLibraryTwiceKeepsEveryValue) {
    convert("out.sav", 0, 0);
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    KR_SetOption(h, kr::kOptVarCaseInsensitive, 2, nullptr);
    KR_SetOption(h, kr::kOptVarCaseSensitive, 2, nullptr);
    KR_SetOption(h, kr::kOptUserMissing, 2, nullptr);
    EXPECT_EQ(KR_TransferData(h, 22, dir.file("out.sav").c_str(), 22, dir.file("again.sav").c_str()), 4);
    KR_CloseEnvironment(h);
    EXPECT_EQ(pspp_values("again.sav"), pspp_values("in.sav"));
    EXPECT_EQ(haven_view("again.sav"), haven_view("in.sav"));
}

}  // namespace
