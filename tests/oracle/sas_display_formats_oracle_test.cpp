// A SAS dataset that ReadStat wrote with SAS's built-in display formats (tests/data/sas7bdat/
// readstat_formats.sas7bdat: COMMA10.2, DOLLAR12.2, PERCENT8.1, E10., Z6., BEST12., 8.3,
// COMMAX9.1, DATE9., DATE7., MMDDYY10., YYMMDD10., DATETIME20., TIME8., WORDDATE18., ROMAN8.)
// converted by the command to SPSS, Stata and SAS outputs, whose formats haven reports
// (format.spss, format.stata, format.sas) and PSPP shows. haven reads the widths of SAS 7-9
// datasets in the 64-bit layouts only, so that output is written for ALPHA_TRUE64.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const char kFormatsScript[] = R"R(
suppressMessages(library(haven))
a <- commandArgs(trailingOnly = TRUE)
x <- switch(a[2], sav = read_sav(a[1]), por = read_por(a[1]), dta = read_dta(a[1]), xpt = read_xpt(a[1]),
            sas = read_sas(a[1]))
attribute <- switch(a[2], sav = "format.spss", por = "format.spss", dta = "format.stata", "format.sas")
writeLines(vapply(x, function(v) paste0(attr(v, attribute), ""), ""), a[3])
)R";

TEST(SasDisplayFormatsOracle, HavenAndPsppSeeTheNearestFormats) {
    test::TempDir dir;
    const std::string input = KR_TEST_DATA_DIR "/sas7bdat/readstat_formats.sas7bdat";
    std::ofstream(dir.file("formats.R")) << kFormatsScript;
    const std::string sav =
        "COMMA10.2\nDOLLAR12.2\nF8.3\nE10.3\nN6\nF12.2\nF8.3\nDOT9.1\nDATE11\nDATE9\nADATE10\nSDATE10\nDATETIME20\n"
        "TIME8\nDATE12\nF8.0\n";
    const struct {
        const char *from, *file, *kind, *options;
        std::string formats;  // one line per column
    } outputs[] = {
        {"", "out.sav", "sav", "", sav},
        // The DATETIME20. column stays a datetime (%tc) though its values fall at midnight.
        {"", "out.dta", "dta", "",
         "%10.2fc\n%12.2fc\n%8.3f\n%10.3e\n%06.0f\n%12.0g\n%8.3f\n%9,1fc\n%td\n%tdDDmonYY\n%tdNN/DD/CCYY\n"
         "%tdCCYY-NN-DD\n%tc\n%tcHH:MM:SS\n%tdD_m_Y\n%8.0g\n"},
        {"", "out.xpt", "xpt", "",
         "COMMA10.2\nDOLLAR12.2\nPERCENT8.1\nE10\nZ6\nBEST12\n8.3\nCOMMAX9.1\nDATE9\nDATE7\nMMDDYY10\nYYMMDD10\n"
         "DATETIME20\nTIME8\nWORDDATE18\nROMAN8\n"},
        // haven reads the name and width of these, not the decimals (nor a width without a name).
        {"", "out.sas7bdat", "sas", "-s sas-outrep=alpha_true64 ",
         "COMMA10\nDOLLAR12\nPERCENT8\nE10\nZ6\nBEST12\n\nCOMMAX9\nDATE9\nDATE7\nMMDDYY10\nYYMMDD10\n"
         "DATETIME20\nTIME8\nWORDDATE18\nROMAN8\n"},
        // ... which a conversion of our output shows whole.
        {"out.sas7bdat", "again.sav", "sav", "", sav},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.file);
        const std::string from = o.from[0] != '\0' ? dir.file(o.from) : input, out = dir.file(o.file);
        ASSERT_EQ(test::run_logged(std::string(KR_TOOL_PATH) + " " + o.options + "'" + from + "' '" + out + "' < /dev/null",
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

    // PSPP takes the SPSS file's formats without a warning and shows the values by them.
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << dir.file("out.sav") << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
    ASSERT_EQ(test::run_logged("pspp -o '" + dir.file("pspp.txt") + "' -O format=txt -O width=300 '" +
                                   dir.file("show.sps") + "'",
                               dir.file("pspp.log")),
              0)
        << test::text_of(dir.file("pspp.log"));
    const std::string shown = test::text_of(dir.file("pspp.txt"));
    EXPECT_EQ(shown.find("arning"), std::string::npos) << shown;
    for (const char *text : {"1,234.50", "$1,234.50", "-$7.00", ".250", "1.234E+003", "000042", "1.234,5", "01-JAN-2020",
                             "01-JAN-20", "01/01/2020", "2020/01/01", "12:34:56"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
}

}  // namespace
}  // namespace kr
