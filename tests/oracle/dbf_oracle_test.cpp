// dBASE and FoxPro tables against independent programs: tables written by R's foreign,
// python3-dbf and LibreOffice read with the values python3-dbfread and python3-dbf show, and our
// own dBASE III outputs read back through dbfread, python3-dbf, foreign::read.dbf, dbview,
// LibreOffice and Gnumeric.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = KR_TEST_DATA_DIR "/dbf/";
const std::string kCheck = KR_TEST_DATA_DIR "/../oracle/dbf_check.py";

std::string q(const std::string &s) { return "'" + s + "'"; }

int korrapin(const std::string &arguments, const std::string &log) {
    return test::run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

// The checker's verdict ("same" or the first difference).
// kind is the checker's first argument, or a whole command line that ends with it.
std::string check(const std::string &kind, const std::string &table, const std::string &csv, const std::string &log,
                  const std::string &cut = "") {
    const std::string program = kind.find(' ') == std::string::npos ? "/usr/bin/python3 " + q(kCheck) + " " + kind : kind;
    test::run_logged(program + " " + q(table) + " " + q(csv) + " " + cut, log);
    std::string out = test::text_of(log);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(DbfOracle, PeerTablesReadWithTheValuesTheirReadersShow) {
    test::TempDir dir;
    struct Case {
        const char *file;
        bool python_dbf;  // python3-dbf opens it too (it refuses foreign's "00000000" dates and Clipper's C(300))
        const char *cut;
        bool dbfread = true;  // dbfread judges it (it reads no _NullFlags: null numbers show as 0)
    };
    for (const Case &c : {Case{"r_foreign", false, ""}, {"pydbf_db3", true, ""}, {"pydbf_fp", true, ""},
                          {"pydbf_vfp", true, ""}, {"pydbf_vfp_currency_refused", true, ""},
                          {"pydbf_clp", false, "254"}, {"lo_source", true, ""},
                          {"pydbf_db3_cp866", true, ""}, {"pydbf_db3_cp852", true, ""},
                          {"pydbf_vfp_cp1253", true, ""}, {"pydbf_vfp_nullflags", true, "", false}}) {
        const std::string table = kData + c.file + ".dbf", csv = dir.file(std::string(c.file) + ".csv");
        ASSERT_EQ(korrapin(q(table) + " " + q(csv), dir.file("log")), 0) << c.file << test::text_of(dir.file("log"));
        if (c.dbfread) {
            EXPECT_EQ(check("dbfread", table, csv, dir.file("check"), c.cut), "same") << c.file;
        }
        if (c.python_dbf) {
            EXPECT_EQ(check("dbf", table, csv, dir.file("check")), "same") << c.file;
        }
    }
}

TEST(DbfOracle, OurTablesReadBackInOtherReaders) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    const std::string csv = dir.file("source.csv");
    ASSERT_EQ(korrapin("-s user-miss=none " + q(sav) + " " + q(csv), dir.file("log")), 0);
    for (const std::string &options : {std::string(""), std::string("-s write-old-ver=Y ")}) {
        const std::string table = dir.file("survey.dbf");
        ASSERT_EQ(korrapin("-s user-miss=none " + options + q(sav) + " " + q(table), dir.file("log")), 0)
            << test::text_of(dir.file("log"));
        // Texts longer than 254 bytes are cut to the widest dBASE field.
        EXPECT_EQ(check("dbfread", table, csv, dir.file("check"), "254"), "same") << options;
        EXPECT_EQ(check("dbf", table, csv, dir.file("check"), "254"), "same") << options;
        const std::string rcsv = dir.file("r.csv");
        ASSERT_EQ(test::run_logged("Rscript -e " +
                                       q("library(foreign); d <- read.dbf(\"" + table +
                                         "\", as.is = TRUE); stopifnot(names(d)[1] == \"ID\"); write.csv(d, \"" +
                                         rcsv + "\")"),
                                   dir.file("rlog")),
                  0)
            << test::text_of(dir.file("rlog"));
        // R shows dates and numbers its own way; the checker reads both forms.
        EXPECT_EQ(check("rcsv", rcsv, csv, dir.file("check"), "254"), "same") << options;
        ASSERT_EQ(test::run_logged("dbview -b " + q(table), dir.file("dbview")), 0);
        EXPECT_NE(test::text_of(dir.file("dbview")).find("Cecilia Long"), std::string::npos);
        // LibreOffice, F fields included.
        ASSERT_EQ(test::run_logged("soffice --headless -env:UserInstallation=file://" + dir.file("lo-profile") +
                                       " --convert-to csv --outdir " + q(dir.file("lo")) + " " + q(table),
                                   dir.file("lolog")),
                  0);
        EXPECT_EQ(check("locsv", dir.file("lo/survey.csv"), csv, dir.file("check"), "254"), "same") << options;
        if (!options.empty()) {
            // The older version: every number an N field at most 19 wide.
            const std::string bytes = test::text_of(table);
            for (size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0D'; at += 32) {
                EXPECT_NE(bytes[at + 11], 'F');
                if (bytes[at + 11] == 'N') {
                    EXPECT_LE(static_cast<unsigned char>(bytes[at + 16]), 19);
                }
            }
        }
    }
}

// Numbers whose fields the source declares with no decimals, and numbers of 16 digits: each
// field is as wide and has as many decimals as its values need, written in fixed-point text, so
// every reader gets each digit; a text over 254 bytes is cut with a warning, and a number no
// dBASE field holds in fixed-point text is left blank with one.
TEST(DbfOracle, NumbersKeepEveryDigitInEveryReader) {
    test::TempDir dir;
    const std::string csv = dir.file("source.csv");
    std::ofstream(csv) << "ID,X,Y,T\n"
                          "1,0.125,12345,a\n"
                          "2,1.5,-7,b\n"
                          "3,9007199254740992,0,c\n"
                          "4,-3.25,3000000000,d\n"
                          "5,1000000000000000,1,e\n";
    for (const std::string &options : {std::string(""), std::string("-s write-old-ver=Y ")}) {
        SCOPED_TRACE(options);
        const std::string table = dir.file("numbers.dbf");
        ASSERT_EQ(korrapin(options + q(csv) + " " + q(table), dir.file("log")), 0) << test::text_of(dir.file("log"));
        // No exponent in any number field.
        EXPECT_EQ(test::text_of(table).find("e+"), std::string::npos);
        if (!options.empty()) {
            // Number fields of the older version are at most 19 wide: 16 digits and a point
            // leave room for 2 decimals.
            const std::string log = test::text_of(dir.file("log"));
            EXPECT_NE(log.find("The variable X has values with more decimals than its dBASE field keeps (2); they are "
                               "rounded."),
                      std::string::npos)
                << log;
            continue;
        }
        for (const char *kind : {"dbfread", "dbf"}) {
            EXPECT_EQ(check(std::string("DBF_CHECK_EXACT=1 /usr/bin/python3 ") + q(kCheck) + " " + kind, table, csv,
                            dir.file("check")),
                      "same")
                << kind;
        }
        const std::string rcsv = dir.file("r.csv");
        ASSERT_EQ(test::run_logged("Rscript -e " +
                                       q("library(foreign); d <- read.dbf(\"" + table +
                                         "\", as.is = TRUE); d[] <- lapply(d, function(x) if (is.numeric(x)) "
                                         "sprintf(\"%.17g\", x) else x); write.csv(d, \"" +
                                         rcsv + "\")"),
                                   dir.file("rlog")),
                  0)
            << test::text_of(dir.file("rlog"));
        EXPECT_EQ(check("DBF_CHECK_EXACT=1 /usr/bin/python3 " + q(kCheck) + " rcsv", rcsv, csv, dir.file("check")),
                  "same");
    }

    const std::string wide = dir.file("wide.csv");
    std::ofstream(wide) << "ID,BIG,T\n1,1e300,\"" << std::string(300, 'x') << "\"\n2,2.5,short\n";
    const std::string table = dir.file("wide.dbf");
    ASSERT_EQ(korrapin(q(wide) + " " + q(table), dir.file("log")), 0) << test::text_of(dir.file("log"));
    const std::string log = test::text_of(dir.file("log"));
    EXPECT_NE(log.find("The variable BIG has values too large for its dBASE field"), std::string::npos) << log;
    EXPECT_NE(log.find("The variable T has texts longer than its dBASE field of 254 bytes; they are cut."),
              std::string::npos)
        << log;
    ASSERT_EQ(test::run_logged("/usr/bin/python3 -c " +
                                   q("import dbfread; print([(r[\"BIG\"], len(r[\"T\"])) for r in dbfread.DBF(\"" + table +
                                     "\")])"),
                               dir.file("py")),
              0)
        << test::text_of(dir.file("py"));
    EXPECT_EQ(test::text_of(dir.file("py")), "[(None, 254), (2.5, 5)]\n");
}

// A table names no UTF-8: accented texts are written in code page 850 under its language driver
// byte, which dbfread, python3-dbf and Gnumeric follow and LibreOffice takes whatever the byte.
TEST(DbfOracle, AccentedTextsReadRightInEveryReader) {
    test::TempDir dir;
    const std::string csv = dir.file("source.csv"), table = dir.file("accents.dbf");
    std::ofstream(csv, std::ios::binary) << "ID,T\n1,Zo\xC3\xAB\n2,caf\xC3\xA9\n3,\xC3\x89tiquette\n";
    ASSERT_EQ(korrapin(q(csv) + " " + q(table), dir.file("log")), 0) << test::text_of(dir.file("log"));
    EXPECT_EQ(static_cast<unsigned char>(test::text_of(table).at(29)), 0x02);
    EXPECT_EQ(check("dbfread", table, csv, dir.file("check")), "same");
    EXPECT_EQ(check("dbf", table, csv, dir.file("check")), "same");
    // LibreOffice's CSV in UTF-8 (character set 76), then Gnumeric's.
    ASSERT_EQ(test::run_logged("soffice --headless -env:UserInstallation=file://" + dir.file("lo-profile") +
                                   " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir " +
                                   q(dir.file("lo")) + " " + q(table),
                               dir.file("lolog")),
              0);
    EXPECT_EQ(check("locsv", dir.file("lo/accents.csv"), csv, dir.file("check")), "same");
    ASSERT_EQ(test::run_logged("ssconvert " + q(table) + " " + q(dir.file("gnumeric.csv")), dir.file("sslog")), 0)
        << test::text_of(dir.file("sslog"));
    EXPECT_EQ(check("sscsv", dir.file("gnumeric.csv"), csv, dir.file("check")), "same");
    // And back through our reader, by the byte.
    ASSERT_EQ(korrapin(q(table) + " " + q(dir.file("back.csv")), dir.file("log")), 0);
    EXPECT_NE(test::text_of(dir.file("back.csv")).find("\"\xC3\x89tiquette\""), std::string::npos)
        << test::text_of(dir.file("back.csv"));
}

// Written in the code page out-encoding names, under its language driver byte, which dbfread and
// python3-dbf read the texts by.
TEST(DbfOracle, OurTablesInOtherCodePagesReadByTheirByte) {
    test::TempDir dir;
    const struct {
        const char *encoding, *text;
        unsigned char driver;
    } cases[] = {{"CP1251", "\xD0\x96\xD1\x83\xD0\xBA", 0xC9},
                 {"CP866", "\xD0\x96\xD1\x83\xD0\xBA", 0x65},
                 {"CP852", "\xC5\x81\xC3\xB3" "d\xC5\xBA", 0x64},
                 {"CP1253", "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1", 0xCB},
                 {"MACINTOSH", "Zo\xC3\xAB \xC3\x85", 0x04}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string csv = dir.file("source.csv"), table = dir.file("cp.dbf");
        std::ofstream(csv, std::ios::binary) << "ID,T\n1," << c.text << "\n2,plain\n";
        ASSERT_EQ(korrapin("-s out-encoding=" + std::string(c.encoding) + " " + q(csv) + " " + q(table), dir.file("log")),
                  0)
            << test::text_of(dir.file("log"));
        EXPECT_EQ(static_cast<unsigned char>(test::text_of(table).at(29)), c.driver);
        EXPECT_EQ(check("dbfread", table, csv, dir.file("check")), "same");
        EXPECT_EQ(check("dbf", table, csv, dir.file("check")), "same");
    }
}

// A date field is eight digits: a year before 1000 keeps its leading zero, which LibreOffice
// needs to read the field as a date at all (it reads " 9990102" as no date).
TEST(DbfOracle, DatesBeforeTheYear1000KeepEightDigits) {
    test::TempDir dir;
    const std::string csv = dir.file("old.csv"), table = dir.file("old.dbf");
    std::ofstream(csv) << "ID,D\n1,0999-01-02\n2,1850-06-15\n";
    ASSERT_EQ(korrapin("-s date-fmt-read=YMD " + q(csv) + " " + q(table), dir.file("log")), 0)
        << test::text_of(dir.file("log"));
    EXPECT_NE(test::text_of(table).find("09990102"), std::string::npos);
    ASSERT_EQ(test::run_logged("/usr/bin/python3 -c " +
                                   q("import sys, dbf, dbfread\n"
                                     "print([str(r[\"D\"]) for r in dbfread.DBF(sys.argv[1])])\n"
                                     "t = dbf.Table(sys.argv[1]); t.open(); print([str(r.d) for r in t])") +
                                   " " + q(table),
                               dir.file("py")),
              0)
        << test::text_of(dir.file("py"));
    EXPECT_EQ(test::text_of(dir.file("py")), "['0999-01-02', '1850-06-15']\n['0999-01-02', '1850-06-15']\n");
    ASSERT_EQ(test::run_logged("soffice --headless -env:UserInstallation=file://" + dir.file("lo-profile") +
                                   " --convert-to csv --outdir " + q(dir.file("lo")) + " " + q(table),
                               dir.file("lolog")),
              0);
    // LibreOffice shows days before 1582-10-15 in the Julian calendar: 0999-01-02 is 998-12-28 there.
    EXPECT_EQ(test::text_of(dir.file("lo/old.csv")), "\"ID,N,1,0\",\"D,D\"\n1,12/28/0998\n2,06/15/1850\n");
}

// Texts cut at the 254 bytes of a field in UTF-8 or a two-byte code page end on a whole
// character: dbfread and python3-dbf read every record (a first byte left at the end stopped them).
// After one ASCII letter 126 two-byte characters fit, the 127th would have been split.
TEST(DbfOracle, TextsCutInMultiByteEncodingsReadInEveryReader) {
    test::TempDir dir;
    std::string accents, kanji;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9", kanji += "\xE6\x97\xA5";
    const struct {
        const char *encoding, *codec, *codepage;  // codepage: python3-dbf's name of it
        std::string text;
    } cases[] = {{"UTF-8", "utf-8", "utf8", accents}, {"CP932", "cp932", "cp932", kanji}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string csv = dir.file("long.csv"), table = dir.file("long.dbf");
        std::ofstream(csv) << "ID,T\n1,a" << c.text << "\n";
        ASSERT_EQ(korrapin("-s out-encoding=" + std::string(c.encoding) + " " + q(csv) + " " + q(table), dir.file("log")),
                  0)
            << test::text_of(dir.file("log"));
        const std::string codec = c.codec;
        ASSERT_EQ(test::run_logged("/usr/bin/python3 -c " +
                                       q("import sys, dbf, dbfread\n"
                                         "print([len(r[\"T\"]) for r in dbfread.DBF(sys.argv[1], encoding=\"" + codec + "\")])\n"
                                         "t = dbf.Table(sys.argv[1], codepage=\"" + c.codepage + "\"); t.open()\n"
                                         "print([len(r.t.rstrip()) for r in t])") +
                                       " " + q(table),
                                   dir.file("py")),
                  0)
            << test::text_of(dir.file("py"));
        EXPECT_EQ(test::text_of(dir.file("py")), "[127]\n[127]\n");
    }
}

TEST(DbfOracle, ConvertsByExtensionBothWays) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    ASSERT_EQ(korrapin(q(sav) + " " + q(dir.file("survey.dbf")), dir.file("log")), 0);
    ASSERT_EQ(korrapin(q(dir.file("survey.dbf")) + " " + q(dir.file("survey.csv")), dir.file("log")), 0);
    ASSERT_EQ(korrapin(q(dir.file("survey.dbf")) + " " + q(dir.file("back.sav")), dir.file("log")), 0);
    EXPECT_EQ(test::text_of(dir.file("survey.csv")).substr(0, 16), "\"ID\",\"NAME\",\"SCO");
    // PSPP reads the system file made from the table.
    ASSERT_EQ(test::run_logged("pspp-convert " + q(dir.file("back.sav")) + " " + q(dir.file("pspp.csv")), dir.file("plog")),
              0)
        << test::text_of(dir.file("plog"));
    EXPECT_NE(test::text_of(dir.file("pspp.csv")).find("Cecilia Long"), std::string::npos);
}

}  // namespace
}  // namespace kr
