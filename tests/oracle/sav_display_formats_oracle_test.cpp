// A system file PSPP wrote with SPSS's display formats, converted by the command to another system
// file and to Stata: haven reports the formats of both (format.spss, format.stata) and PSPP shows
// the system file's as the input stated them. Formats only SPSS has (weekday and month names,
// zoned numbers, weeks, custom currencies) survive system and portable outputs, and the SAS
// outputs get the nearest SAS formats.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const char kMakeScript[] = R"(DATA LIST LIST /x d m c p e t s dt dot.
BEGIN DATA
1.5 13166064000 1234.5 12345.6 12.5 1234.5 100000 3600 13166064000 1234.5
END DATA.
FORMATS x (F8.2) d (ADATE10) m (DOLLAR10.2) c (COMMA9.1) p (PCT6.1) e (E10.3) t (DTIME12) s (TIME8)
  dt (DATETIME20) dot (DOT9.1).
SAVE OUTFILE='in.sav'.
)";

const char kFormatsScript[] = R"R(
suppressMessages(library(haven))
a <- commandArgs(trailingOnly = TRUE)
x <- switch(a[2], sav = read_sav(a[1]), por = read_por(a[1]), dta = read_dta(a[1]), xpt = read_xpt(a[1]),
            sas = read_sas(a[1]))
attribute <- switch(a[2], sav = "format.spss", por = "format.spss", dta = "format.stata", "format.sas")
writeLines(vapply(x, function(v) paste0(attr(v, attribute), ""), ""), a[3])
)R";

TEST(SavDisplayFormatsOracle, PsppFormatsReachHavenAndPspp) {
    test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << kMakeScript;
    std::ofstream(dir.file("formats.R")) << kFormatsScript;
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && pspp make.sps", dir.file("make.log")), 0)
        << test::text_of(dir.file("make.log"));
    const struct {
        const char *file, *kind;
        std::string formats;  // one line per variable
    } outputs[] = {
        {"out.sav", "sav", "F8.2\nADATE10\nDOLLAR10.2\nCOMMA9.1\nPCT6.1\nE10.3\nDTIME12\nTIME8\nDATETIME20\nDOT9.1\n"},
        // Stata has no currency sign, percent sign or duration format (times and the datetime keep the
        // writer's defaults: the datetime at midnight stays a datetime); a percentage shows the value.
        {"out.dta", "dta", "%9.0g\n%tdNN/DD/CCYY\n%10.2fc\n%9.1fc\n%6.1f\n%10.3e\n%tcHH:MM:SS\n%tcHH:MM:SS\n%tc\n%9,1fc\n"},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.file);
        const std::string out = dir.file(o.file);
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " '" + dir.file("in.sav") + "' '" + out + "' < /dev/null",
                                   dir.file("tool.log")),
                  0)
            << test::text_of(dir.file("tool.log"));
        ASSERT_EQ(test::run_logged("Rscript '" + dir.file("formats.R") + "' '" + out + "' " + o.kind + " '" +
                                       dir.file("formats.txt") + "'",
                                   dir.file("r.log")),
                  0)
            << test::text_of(dir.file("r.log"));
        EXPECT_EQ(test::text_of(dir.file("formats.txt")), o.formats);
    }

    std::ofstream(dir.file("show.sps")) << "GET FILE='" << dir.file("out.sav") << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
    ASSERT_EQ(test::run_logged("pspp -o '" + dir.file("pspp.txt") + "' -O format=txt -O width=300 '" +
                                   dir.file("show.sps") + "'",
                               dir.file("pspp.log")),
              0)
        << test::text_of(dir.file("pspp.log"));
    const std::string shown = test::text_of(dir.file("pspp.txt"));
    EXPECT_EQ(shown.find("arning"), std::string::npos) << shown;
    for (const char *text : {"ADATE10", "DOLLAR10.2", "COMMA9.1", "PCT6.1", "DTIME12", "DOT9.1", "$1,234.50", "12,345.6",
                             "12.5%", "1 03:46:40", "1.234,5"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
}

const char kSpssOnlyScript[] = R"(DATA LIST LIST /d11 d9 ad dol com pct tim dt wd mo z wk cca ed sd.
BEGIN DATA
13166064000 13166064000 13166064000 1234.5 12345.6 12.5 3600 13166101800 2 5 1234.5 13166064000 -12.5 13166064000 13166064000
END DATA.
FORMATS d11 (DATE11) d9 (DATE9) ad (ADATE10) dol (DOLLAR10.2) com (COMMA12.2) pct (PCT6.1) tim (TIME8)
  dt (DATETIME20) wd (WKDAY9) mo (MONTH9) z (Z8) wk (WKYR10) cca (CCA10.2) ed (EDATE10) sd (SDATE10).
SAVE OUTFILE='in.sav'.
)";

TEST(SavDisplayFormatsOracle, SpssOnlyFormatsSurviveAndSasOutputsGetTheNearest) {
    test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << kSpssOnlyScript;
    std::ofstream(dir.file("formats.R")) << kFormatsScript;
    ASSERT_EQ(test::run_logged("cd '" + dir.path() + "' && pspp make.sps", dir.file("make.log")), 0)
        << test::text_of(dir.file("make.log"));
    const std::string spss = "DATE11\nDATE9\nADATE10\nDOLLAR10.2\nCOMMA12.2\nPCT6.1\nTIME8\nDATETIME20\nWKDAY9\n"
                             "MONTH9\nZ8\nWKYR10\nCCA10.2\nEDATE10\nSDATE10\n";
    const struct {
        const char *file, *kind, *options;
        std::string formats;  // one line per variable
    } outputs[] = {
        {"out.sav", "sav", "", spss},
        {"out.por", "por", "", spss},
        // SAS's PERCENT would show the value times 100, the weekday and month names and the weeks
        // have no SAS format (the writers' defaults); DATE11 shows dashes, EDATE periods, SDATE
        // slashes as in SPSS.
        {"out.xpt", "xpt", "",
         "DATE11\nDATE7\nMMDDYY10\nDOLLAR10.2\nCOMMA12.2\nF6.1\nTIME8\nDATETIME20\n\n\nZ8\nMMDDYY8\nCOMMA10.2\n"
         "DDMMYYP10\nYYMMDDS10\n"},
        // haven reads the name and width of these, not the decimals.
        {"out.sas7bdat", "sas", "-s sas-outrep=alpha_true64 ",
         "DATE11\nDATE7\nMMDDYY10\nDOLLAR10\nCOMMA12\nF6\nTIME8\nDATETIME20\n\n\nZ8\nMMDDYY8\nCOMMA10\n"
         "DDMMYYP10\nYYMMDDS10\n"},
        {"out.dta", "dta", "",
         "%tdDD-Mon-CCYY\n%tdDD-Mon-YY\n%tdNN/DD/CCYY\n%10.2fc\n%12.2fc\n%6.1f\n%tcHH:MM:SS\n%tc\n%8.0g\n%8.0g\n"
         "%08.0f\n%tdD_m_Y\n%10.2fc\n%tdDD.NN.CCYY\n%tdCCYY/NN/DD\n"},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.file);
        const std::string out = dir.file(o.file);
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " " + o.options + "'" + dir.file("in.sav") + "' '" + out +
                                       "' < /dev/null",
                                   dir.file("tool.log")),
                  0)
            << test::text_of(dir.file("tool.log"));
        ASSERT_EQ(test::run_logged("Rscript '" + dir.file("formats.R") + "' '" + out + "' " + o.kind + " '" +
                                       dir.file("formats.txt") + "'",
                                   dir.file("r.log")),
                  0)
            << test::text_of(dir.file("r.log"));
        EXPECT_EQ(test::text_of(dir.file("formats.txt")), o.formats);
    }

    // Back from the Stata output, its dates take the SPSS formats their %td codes stand for (the
    // week, which Stata's %td cannot show, the default); numbers keep their widths and decimals,
    // and the grouped thousands of %fc come back as COMMA (Stata has no dollar sign).
    ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " '" + dir.file("out.dta") + "' '" + dir.file("back.sav") +
                                   "' < /dev/null",
                               dir.file("tool.log")),
              0)
        << test::text_of(dir.file("tool.log"));
    ASSERT_EQ(test::run_logged("Rscript '" + dir.file("formats.R") + "' '" + dir.file("back.sav") + "' sav '" +
                                   dir.file("formats.txt") + "'",
                               dir.file("r.log")),
              0)
        << test::text_of(dir.file("r.log"));
    EXPECT_EQ(test::text_of(dir.file("formats.txt")),
              "DATE11\nDATE9\nADATE10\nCOMMA10.2\nCOMMA12.2\nF6.1\nTIME12\nDATETIME20\nF8.0\nF8.0\nF8.0\nDATE12\nCOMMA10.2\n"
              "EDATE10\nSDATE10\n");

    // PSPP shows the values of both SPSS outputs by the formats, without a warning.
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << dir.file("out.sav") << "'.\nLIST.\nIMPORT FILE='"
                                        << dir.file("out.por") << "'.\nLIST.\n";
    ASSERT_EQ(test::run_logged("pspp -o '" + dir.file("pspp.txt") + "' -O format=txt -O width=300 '" +
                                   dir.file("show.sps") + "'",
                               dir.file("pspp.log")),
              0)
        << test::text_of(dir.file("pspp.log"));
    const std::string shown = test::text_of(dir.file("pspp.txt"));
    EXPECT_EQ(shown.find("arning"), std::string::npos) << shown;
    for (const char *text : {"|01-JAN-2000|01-JAN-00|", "|MONDAY|MAY|00001235|1 WK 2000|-12.50|01.01.2000|2000/01/01|"}) {
        const size_t first = shown.find(text);
        EXPECT_NE(first, std::string::npos) << text << "\n" << shown;
        if (first != std::string::npos) {
            EXPECT_NE(shown.find(text, first + 1), std::string::npos) << text << "\n" << shown;
        }
    }
}

}  // namespace
}  // namespace kr
