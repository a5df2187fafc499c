// Stata and SPSS files exchanged with gretl (gretlcli): the Stata files gretl stores (its time
// series dated by quarter, month and year, descriptions, string-valued series, NA) read as gretl
// shows them; the Stata and SPSS system files we make of a PSPP file open in gretl with the
// values, texts and descriptions gretl finds in PSPP's own file; a table JMP wrote reaches gretl
// through our gretl, Stata and SPSS files with its numbers and its texts of every UTF-8 length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// gretl works in its own directory; every path given to it is absolute.
int gretl(const kr::test::TempDir &dir, const std::string &script) {
    std::ofstream(dir.file("run.inp")) << script;
    return run_logged("HOME='" + dir.path() + "' gretlcli -b '" + dir.file("run.inp") + "'", dir.file("gretl.log"));
}

int korrapin(const std::string &arguments, const std::string &log) {
    return run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

bool have_gretl() { return std::system("command -v gretlcli >/dev/null 2>&1") == 0; }

TEST(GretlStataSpssOracle, StataFilesGretlStoresReadAsGretlShowsThem) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    ASSERT_EQ(gretl(dir, "nulldata 4\n"
                         "setobs 4 1999:3 --time-series\n"
                         "series y = {1.25, NA, -3, 1e300}\n"
                         "setinfo y --description=\"Output, <real> & \\\"deflated\\\"\"\n"
                         "series a_name_of_thirty_one_letters_x = {1, 2, 3, 4}\n"
                         "store " + d + "q.dta\n"
                         "nulldata 3\nsetobs 12 2001:11 --time-series\nseries m = {1, 2, 3}\n"
                         "store " + d + "m.dta\n"
                         "nulldata 3\nsetobs 1 1990 --time-series\nseries a = {1, 2, 3}\n"
                         "store " + d + "a.dta\n"
                         "nulldata 4\nseries s = {1, 2, 1, NA}\n"
                         "stringify(s, defarray(\"red\", \"a much longer text\"))\n"
                         "series x = {0.1, -2, NA, 4e10}\n"
                         "store " + d + "s.dta\n"),
              0)
        << text_of(dir.file("gretl.log"));
    struct Case {
        const char *name;
        const char *csv;
    } cases[] = {
        // gretl stores a time series' dates as a first variable of Stata's quarter, month or year
        // numbers with their display format.
        {"q",
         "\"quarter\",\"index\",\"y\",\"a_name_of_thirty_one_letters_x\"\r\n7/1/1999,1,1.25,1\r\n10/1/1999,2,,2\r\n"
         "1/1/2000,3,-3,3\r\n4/1/2000,4,1e+300,4\r\n"},
        {"m", "\"month\",\"index\",\"m\"\r\n11/1/2001,1,1\r\n12/1/2001,2,2\r\n1/1/2002,3,3\r\n"},
        {"a", "\"year\",\"index\",\"a\"\r\n1/1/1990,1,1\r\n1/1/1991,2,2\r\n1/1/1992,3,3\r\n"},
        // A string-valued series is a text column; its NA an empty text.
        {"s", "\"index\",\"s\",\"x\"\r\n1,\"red\",0.1\r\n2,\"a much longer text\",-2\r\n3,\"red\",\r\n4,,40000000000\r\n"},
    };
    for (const Case &c : cases) {
        const std::string in = d + c.name + ".dta", out = d + c.name + ".csv";
        ASSERT_EQ(korrapin("'" + in + "' '" + out + "'", d + "k.log"), 0) << text_of(d + "k.log");
        EXPECT_EQ(text_of(out), c.csv) << c.name;
    }
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 14, (d + "q.dta").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 4) << KR_GetErrorMsg(h);
    kr::Environment *env = kr::env_lookup(h);
    EXPECT_STREQ(kr::var_at(env, 2)->label, "Output, <real> & \"deflated\"");
    KR_CloseEnvironment(h);
}

// PSPP's file: labels, a user-missing code, an empty text, a date. gretl reads the SPSS system
// file we write exactly as PSPP's own; the Stata file differs where Stata does: the user-missing
// code and the empty text are missing, the date a count of days since 1960.
TEST(GretlStataSpssOracle, GretlOpensOurStataAndSpssFilesLikePsppsOwn) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    std::ofstream(d + "make.sps") << "DATA LIST LIST /id (F4.0) score (F8.2) q1 (F2.0) city (A12) born (DATE11).\n"
                                     "BEGIN DATA\n"
                                     "1 1.5 1 \"Paris\" 01-JAN-2000\n"
                                     "2 -2.25 2 \"Zo\xC3\xAB\" 15-MAR-1999\n"
                                     "3 . 9 \"\" .\n"
                                     "4 1e10 1 \"Oslo\" 29-FEB-2024\n"
                                     "END DATA.\n"
                                     "VARIABLE LABELS id \"Identifier\" score \"The score\" q1 \"Question \xC3\xA9\" "
                                     "city \"City name\".\n"
                                     "VALUE LABELS q1 1 \"Yes\" 2 \"No\" 9 \"Refused\".\n"
                                     "MISSING VALUES q1 (9).\n"
                                     "SAVE OUTFILE='src.sav'.\n";
    ASSERT_EQ(run_logged("cd '" + d + "' && pspp make.sps", d + "pspp.log"), 0) << text_of(d + "pspp.log");
    ASSERT_EQ(korrapin("'" + d + "src.sav' '" + d + "ours.sav'", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(korrapin("'" + d + "src.sav' '" + d + "ours.dta'", d + "k.log"), 0) << text_of(d + "k.log");
    std::string script;
    for (const char *name : {"src.sav", "ours.sav", "ours.dta"})
        script += "open " + d + name + " --quiet\nset csv_digits 17\nstore " + d + name + ".csv\n" +
                  "outfile " + d + name + ".labels\nlabels\nend outfile\n";
    ASSERT_EQ(gretl(dir, script), 0) << text_of(dir.file("gretl.log"));

    const std::string psppsown = text_of(d + "src.sav.csv");
    ASSERT_EQ(psppsown,
              "id,score,q1,city,born\n1,1.5,1,\"Paris\",13166064000\n2,-2.25,2,\"Zo\xC3\xAB\",13140835200\n"
              "3,NA,9,\"\",NA\n4,10000000000,1,\"Oslo\",13928544000\n");
    EXPECT_EQ(text_of(d + "ours.sav.csv"), psppsown);
    EXPECT_EQ(text_of(d + "ours.dta.csv"),
              "id,score,q1,city,born\n1,1.5,1,\"Paris\",14610\n2,-2.25,2,\"Zo\xC3\xAB\",14318\n"
              "3,NA,NA,NA,NA\n4,10000000000,1,\"Oslo\",23435\n");
    const std::string labels = text_of(d + "src.sav.labels");
    ASSERT_NE(labels.find("q1: Question \xC3\xA9"), std::string::npos) << labels;
    EXPECT_EQ(text_of(d + "ours.sav.labels"), labels);
    EXPECT_EQ(text_of(d + "ours.dta.labels"), labels);
}

TEST(GretlStataSpssOracle, AJmpTableReachesGretlThroughOurFiles) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    std::string script;
    for (const char *ext : {"gdt", "dta", "sav"}) {
        const std::string out = d + "t." + ext;
        ASSERT_EQ(korrapin("'" KR_TEST_DATA_DIR "/jmp/example1.jmp' '" + out + "'", d + "k.log"), 0)
            << text_of(d + "k.log");
        script += "open " + out + " --quiet\nseries n16 = strlen(charvariable16)\nset csv_digits 17\nstore " + out +
                  ".csv ints floats pressures char_utf8 charvariable8 n16 --omit-obs\n";
    }
    ASSERT_EQ(gretl(dir, script), 0) << text_of(dir.file("gretl.log"));
    for (const char *ext : {"gdt", "dta", "sav"})
        EXPECT_EQ(text_of(d + "t." + ext + ".csv"),
                  "ints,floats,pressures,char_utf8,charvariable8,n16\n"
                  "1,11.1,101.325,\"\xEA\x99\xAE\xEA\x99\xAE\xEA\x99\xAE\",\"a\",2\n"
                  "2,22.199999999999999,NA,\"\xF0\x9F\x9A\xB4\xF0\x9F\x92\xA8\",\"bb\",4\n"
                  "3,33.299999999999997,2.6000000000000001,\"j\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4r\",\"cc\",8\n"
                  "4,44.399999999999999,4.6330900000000002e+110,\"\xE8\xBE\x9B\xE5\x8F\xA3\",\"abcdefghijkl\",130\n")
            << ext;
}

}  // namespace
