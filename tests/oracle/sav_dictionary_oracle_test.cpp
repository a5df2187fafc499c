// Dictionary facts that travel between PSPP, the Stata peers and the command's system files: the
// attributes of the file (DATAFILE ATTRIBUTE) and of its variables (VARIABLE ATTRIBUTE), read from
// plain and zlib-compressed files PSPP writes and shown by PSPP and readstata13 in what the command
// writes; and the display of Stata's general formats in the system and portable files PSPP reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

const char kMakeScript[] = R"(DATA LIST LIST /id (F3.0) x (F8.2).
BEGIN DATA
1 1.5
2 2.25
END DATA.
DATAFILE ATTRIBUTE ATTRIBUTE=origin('survey 2020') version('3').
VARIABLE ATTRIBUTE VARIABLES=id ATTRIBUTE=unit('none') /VARIABLES=x ATTRIBUTE=unit('kg') source('lab').
SAVE OUTFILE='in.sav'.
SAVE OUTFILE='in.zsav' /ZCOMPRESSED.
)";

// The lines of PSPP's CSV table of attributes, without the variable view's columns that SPSS
// files list ($VariableView2), each as "owner,name,value" with the owner repeated.
std::vector<std::string> pspp_attributes(const std::string &dir, const std::string &file) {
    {
        std::ofstream(dir + "/show.sps") << "GET FILE='" << file << "'.\nDISPLAY ATTRIBUTES.\n";
    }
    if (run_logged("pspp -o '" + dir + "/attributes.csv' -O format=csv '" + dir + "/show.sps'", dir + "/pspp.log") != 0)
        return {"pspp failed: " + text_of(dir + "/pspp.log")};
    std::istringstream in(text_of(dir + "/attributes.csv"));
    std::vector<std::string> lines;
    std::string line, owner;
    std::getline(in, line);  // the title
    std::getline(in, line);  // the heading
    while (std::getline(in, line) && !line.empty()) {
        const size_t comma = line.find(',');
        if (comma != 0) owner = line.substr(0, comma);
        const std::string rest = line.substr(comma + 1);
        if (rest.rfind("$VariableView2", 0) == 0) continue;
        lines.push_back(owner + "," + rest);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string convert(const std::string &dir, const std::string &in, const std::string &out, const std::string &options) {
    const int rc = run_logged(std::string(KR_TOOL_PATH) + " -f " + options + " '" + in + "' '" + out + "' < /dev/null",
                              dir + "/tool.log");
    return rc == 0 ? std::string() : text_of(dir + "/tool.log");
}

TEST(SavDictionaryOracle, FileAndVariableAttributesReachPsppAndStata) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << kMakeScript;
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    const std::vector<std::string> all = {"(dataset),origin,survey 2020", "(dataset),version,3", "id,unit,none",
                                          "x,source,lab", "x,unit,kg"};
    const std::vector<std::string> variables_only = {"id,unit,none", "x,source,lab", "x,unit,kg"};
    ASSERT_EQ(pspp_attributes(dir.path(), dir.file("in.sav")), all);

    const struct {
        const char *input, *options;
        const std::vector<std::string> &expect;
    } cases[] = {
        {"in.sav", "-s write-ext-attr=Y", all},
        {"in.zsav", "-s write-ext-attr=Y", all},
        // The dataset's attributes travel only on request; the variables' always.
        {"in.sav", "", variables_only},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.options);
        ASSERT_EQ(convert(dir.path(), dir.file(c.input), dir.file("out.sav"), c.options), "");
        EXPECT_EQ(pspp_attributes(dir.path(), dir.file("out.sav")), c.expect);
    }

    // Through Stata's characteristics and back: readstata13 sees them under _dta and the variables.
    ASSERT_EQ(convert(dir.path(), dir.file("in.sav"), dir.file("out.dta"), "-s write-ext-attr=Y"), "");
    std::ofstream(dir.file("chars.R"))
        << "suppressMessages(library(readstata13))\n"
           "a <- commandArgs(trailingOnly = TRUE)\n"
           "d <- read.dta13(a[1])\n"
           "x <- vapply(attr(d, 'expansion.fields'), function(e) paste(e, collapse = ','), '')\n"
           "writeLines(sort(x), a[2])\n";
    ASSERT_EQ(run_logged("Rscript '" + dir.file("chars.R") + "' '" + dir.file("out.dta") + "' '" +
                             dir.file("chars.txt") + "'",
                         dir.file("r.log")),
              0)
        << text_of(dir.file("r.log"));
    EXPECT_EQ(text_of(dir.file("chars.txt")),
              "_dta,origin,survey 2020\n_dta,version,3\nid,unit,none\nx,source,lab\nx,unit,kg\n");
    ASSERT_EQ(convert(dir.path(), dir.file("out.dta"), dir.file("back.sav"), "-s write-ext-attr=Y"), "");
    EXPECT_EQ(pspp_attributes(dir.path(), dir.file("back.sav")), all);
}

// Attribute names and texts of a Windows-1252 file reach a UTF-8 system file and a Stata 118
// file as the characters PSPP reads from the original.
TEST(SavDictionaryOracle, AttributesOfALegacyCodePageAreTranscoded) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << "SET LOCALE='windows-1252'.\n"
                                           "DATA LIST LIST /id (F3.0) x (F8.2).\nBEGIN DATA\n1 1.5\nEND DATA.\n"
                                           "DATAFILE ATTRIBUTE ATTRIBUTE=origin('caf\u00e9 2020') R\u00e9gion('Z\u00fcrich').\n"
                                           "VARIABLE ATTRIBUTE VARIABLES=x ATTRIBUTE=unit\u00e9('kg\u00b2').\n"
                                           "SAVE OUTFILE='in.sav'.\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp --syntax-encoding=UTF-8 make.sps", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    const std::vector<std::string> all = {"(dataset),R\u00e9gion,Z\u00fcrich", "(dataset),origin,caf\u00e9 2020",
                                          "x,unit\u00e9,kg\u00b2"};
    ASSERT_EQ(pspp_attributes(dir.path(), dir.file("in.sav")), all);
    ASSERT_EQ(convert(dir.path(), dir.file("in.sav"), dir.file("out.sav"), "-s write-ext-attr=Y"), "");
    EXPECT_EQ(pspp_attributes(dir.path(), dir.file("out.sav")), all);

    // Release 118 holds UTF-8, 117 Windows Latin-1 (which readstata13 reads it as).
    std::ofstream(dir.file("chars.R"))
        << "suppressMessages(library(readstata13))\n"
           "a <- commandArgs(trailingOnly = TRUE)\n"
           "d <- read.dta13(a[1])\n"
           "x <- vapply(attr(d, 'expansion.fields'), function(e) paste(e, collapse = ','), '')\n"
           "writeLines(enc2utf8(x), a[2], useBytes = TRUE)\n";
    for (const char *options : {"-s write-ext-attr=Y", "-s write-ext-attr=Y -s write-old-ver=13"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(convert(dir.path(), dir.file("in.sav"), dir.file("out.dta"), options), "");
        ASSERT_EQ(run_logged("Rscript '" + dir.file("chars.R") + "' '" + dir.file("out.dta") + "' '" +
                                 dir.file("chars.txt") + "'",
                             dir.file("r.log")),
                  0)
            << text_of(dir.file("r.log"));
        std::istringstream lines(text_of(dir.file("chars.txt")));
        std::vector<std::string> chars;
        for (std::string line; std::getline(lines, line);) chars.push_back(line);
        std::sort(chars.begin(), chars.end());
        EXPECT_EQ(chars, (std::vector<std::string>{"_dta,R\u00e9gion,Z\u00fcrich", "_dta,origin,caf\u00e9 2020",
                                                   "x,unit\u00e9,kg\u00b2"}));
        std::remove(dir.file("out.dta").c_str());
    }
}

// Stata's general format (%10.0g) shows a double with the decimals it has: the system and portable
// files give it SPSS's two (F10.2, as readstat does; 1.5 showed as 2 with F10.0), where a
// whole-number type keeps none.
TEST(SavDictionaryOracle, StataGeneralFormatsKeepTheFractionsShown) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.R")) << "suppressMessages(library(haven))\n"
                                         "d <- data.frame(id = c(1L, 300L), x = c(1.5, 2))\n"
                                         "write_dta(d, 'in.dta')\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && Rscript make.R", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    for (const char *out : {"out.sav", "out.por"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(convert(dir.path(), dir.file("in.dta"), dir.file(out), ""), "");
        const bool portable = std::string(out) == "out.por";
        std::ofstream(dir.file("show.sps")) << (portable ? "IMPORT FILE='" : "GET FILE='") << dir.file(out)
                                            << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
        ASSERT_EQ(run_logged("pspp -o '" + dir.file("show.csv") + "' -O format=csv '" + dir.file("show.sps") + "'",
                             dir.file("pspp.log")),
                  0)
            << text_of(dir.file("pspp.log"));
        const std::string shown = text_of(dir.file("show.csv"));
        // The portable writer measures the widths the values need; the decimals are the point.
        EXPECT_NE(shown.find(portable ? ",F12.0,F12.0" : "id,1,Scale,Input,8,Right,F12.0,F12.0"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find(portable ? ",F9.2,F9.2" : "x,2,Scale,Input,8,Right,F10.2,F10.2"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("1,1.50"), std::string::npos) << shown;
        EXPECT_NE(shown.find("300,2.00"), std::string::npos) << shown;
    }
}

}  // namespace
