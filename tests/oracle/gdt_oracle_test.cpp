// gretl data files against gretl itself (gretlcli): files gretl stores, plain and gzipped, read
// as gretl shows them; files we write open in gretl with the same names, values and markers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

int korrapin(const std::string &in, const std::string &out, const std::string &log) {
    return run_logged(std::string(KR_TOOL_PATH) + " --force '" + in + "' '" + out + "'", log);
}

bool have_gretl() { return std::system("command -v gretlcli >/dev/null 2>&1") == 0; }

TEST(GdtOracle, FilesGretlStoresReadAsGretlShowsThem) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    ASSERT_EQ(gretl(dir, "nulldata 4\n"
                         "series x = {1.5, NA, 3, 0.1}\n"
                         "setinfo x --description=\"a <b> & \\\"q\\\" 'z'\"\n"
                         "series d = {1, 2, 1, 2}\n"
                         "stringify(d, strsplit(\"male female\"))\n"
                         "strings m = defarray(\"Ann\", \"abcdefghijklmnopqrst\", \"C&D<x>\", \"Bob\")\n"
                         "markers --from-array=m\n"
                         "store " + d + "plain.gdt\nstore " + d + "fast.gdt --gzipped\nstore " + d +
                         "best.gdt --gzipped=9\n"
                         "strings n = defarray(\"01/05/2001\", \"02/05/2001\", \"12/31/1999\", \"\")\n"
                         "markers --from-array=n\nstore " + d + "dates.gdt\nstore " + d + "dates.gdtb\n"
                         "nulldata 3\nsetobs 4 2000:1 --time-series\nseries y = {1,2,3}\nstore " + d + "ts.gdt\n"),
              0)
        << text_of(dir.file("gretl.log"));
    for (const char *name : {"plain", "fast", "best"}) {
        ASSERT_EQ(korrapin(d + name + ".gdt", d + name + ".csv", d + "k.log"), 0) << text_of(d + "k.log");
        EXPECT_EQ(text_of(d + name + ".csv"),
                  "\"obs\",\"index\",\"x\",\"d\"\r\n\"Ann\",1,1.5,\"male\"\r\n"
                  "\"abcdefghijklmno\",2,,\"female\"\r\n\"C&D<x>\",3,3,\"male\"\r\n\"Bob\",4,0.1,\"female\"\r\n")
            << name;
    }
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 67, (d + "best.gdt").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 4) << KR_GetErrorMsg(h);
    kr::Environment *env = kr::env_lookup(h);
    EXPECT_STREQ(kr::var_at(env, 2)->label, "a <b> & \"q\" 'z'");
    // A string-valued series is a string variable as wide as its longest text.
    const kr::Variable *strings = kr::var_at(env, 3);
    EXPECT_EQ(strings->type, kr::kTypeString);
    EXPECT_EQ(strings->print_width, 6);
    KR_CloseEnvironment(h);

    // Date markers make a date variable. A time series is dated by "obs".
    ASSERT_EQ(korrapin(d + "dates.gdt", d + "dates.csv", d + "k.log"), 0) << text_of(d + "k.log");
    const std::string dates = "\"obs\",\"index\",\"x\",\"d\"\r\n1/5/2001,1,1.5,\"male\"\r\n";
    EXPECT_EQ(text_of(d + "dates.csv").substr(0, dates.size()), dates);
    ASSERT_EQ(korrapin(d + "ts.gdt", d + "ts.csv", d + "k.log"), 0) << text_of(d + "k.log");
    EXPECT_EQ(text_of(d + "ts.csv"), "\"obs\",\"index\",\"y\"\r\n1/1/2000,1,1\r\n4/1/2000,2,2\r\n7/1/2000,3,3\r\n");
    // The binary form is not read: by its extension, or named .gdt.
    EXPECT_NE(korrapin(d + "dates.gdtb", d + "b.csv", d + "k.log"), 0);
    EXPECT_NE(text_of(d + "k.log").find("cannot tell the format"), std::string::npos) << text_of(d + "k.log");
    std::filesystem::copy_file(d + "dates.gdtb", d + "binary.gdt");
    EXPECT_NE(korrapin(d + "binary.gdt", d + "b.csv", d + "k.log"), 0);
    EXPECT_NE(text_of(d + "k.log").find("(dictionary error) was stopped because of the error (110)."), std::string::npos);
}

// Markers that are names with a digit stay the markers, and string-valued series (gretl's form of
// every text column) give their texts: the CSV we convert holds the cells of gretl's own CSV.
TEST(GdtOracle, MarkersAndStringValuedSeriesReadAsGretlShowsThem) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    ASSERT_EQ(gretl(dir, "nulldata 6\n"
                         "series x = {1.5, NA, 3, 0.1, -2, 7}\n"
                         "strings m = defarray(\"a1\", \"r1\", \"US1\", \"d4\", \"e5\", \"f6\")\n"
                         "markers --from-array=m\n"
                         "series city = {1, 2, 1, 3, 2, NA}\n"
                         "stringify(city, defarray(\"Zo\u00eb\", \"\u00c5lborg\", \"New York\"))\n"
                         "series code = {2, 2, 1, 1, 2, 1}\n"
                         "stringify(code, defarray(\"x10\", \"Alice\"))\n"
                         "store " + d + "m.gdt\nstore " + d + "mz.gdt --gzipped\n"
                         "set csv_digits 17\nset csv_na \"\"\nstore " + d + "gretl.csv\n"),
              0)
        << text_of(dir.file("gretl.log"));
    std::ofstream(d + "same.py") << R"PY(
import csv, sys
def rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))
want, got = rows(sys.argv[1]), rows(sys.argv[2])
if len(want) != len(got) or want[0] != got[0]:
    sys.exit("shape or names differ: %r %r" % (want[:1], got[:1]))
for r, (a, b) in enumerate(zip(want, got)):
    for c, (x, y) in enumerate(zip(a, b)):
        try:
            same = float(x) == float(y)
        except ValueError:
            same = x == y
        if not same or len(a) != len(b):
            sys.exit("row %d column %d: gretl %r, ours %r" % (r, c, x, y))
)PY";
    for (const char *name : {"m", "mz"}) {
        ASSERT_EQ(korrapin(d + name + ".gdt", d + name + ".csv", d + "k.log"), 0) << text_of(d + "k.log");
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + d + "same.py' '" + d + "gretl.csv' '" + d + name + ".csv'",
                             d + "py.log"),
                  0)
            << name << ": " << text_of(d + "py.log") << "\n" << text_of(d + name + ".csv");
    }
    EXPECT_NE(text_of(d + "m.csv").find("\"a1\",1,1.5,\"Zo\u00eb\",\"Alice\""), std::string::npos) << text_of(d + "m.csv");
}

// Time series of every frequency gretl offers, and panels, as gretl stores them: every series has
// gretl's values, "obs" holds the date gretl gives each observation ($obsdate) or, where the
// frequency has no calendar, gretl's label of it, and a panel's "unit" and "period" are gretl's
// $unit and time.
TEST(GdtOracle, TimeSeriesAndPanelsReadWithGretlsDating) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    struct Case {
        const char *name;
        int n;
        const char *setobs;
    } cases[] = {
        {"annual", 4, "1 1999 --time-series"},      {"decades", 3, "10 1990 --time-series"},
        {"quarterly", 6, "4 1990:2 --time-series"}, {"monthly", 5, "12 2001:11 --time-series"},
        {"days5", 8, "5 2020-01-02 --time-series"}, {"days6", 8, "6 2020-01-02 --time-series"},
        {"days7", 4, "7 2020-02-27 --time-series"}, {"weekly", 3, "52 2020-12-21 --time-series"},
        {"hourly", 30, "24 1:01 --time-series"},    {"years1", 3, "1 1 --time-series"},
        {"decades1", 3, "10 1 --time-series"},      {"special", 4, "1 1 --special-time-series"},
        {"special2", 3, "2 1990:1 --special-time-series"},
        {"panel", 6, "3 1:1 --stacked-time-series"}, {"stacked", 6, "2 1:1 --stacked-cross-section"},
    };
    std::string script = "set csv_digits 17\nset csv_na \"\"\n";
    for (const Case &c : cases) {
        const std::string name = c.name;
        script += "nulldata " + std::to_string(c.n) + "\nsetobs " + c.setobs +
                  "\nseries x = index == 2 ? NA : index / 3\nstore " + d + name + ".gdt\n";
        if (name == "panel" || name == "stacked") script += "series gu = $unit\nseries gt = time\n";
        else script += "catch series od = $obsdate\n";
        script += "store " + d + name + ".csv\n";
    }
    script += "open " + d + "quarterly.gdt\nstore " + d + "quarterlyz.gdt --gzipped\n";
    // Days with gaps, which gretl keeps as the markers of a business-day series.
    std::ofstream(d + "gaps_in.csv") << "date,x\n2020-01-02,0.25\n2020-01-03,\n2020-01-07,3\n2020-01-08,4\n";
    script += "open " + d + "gaps_in.csv\nseries index = $t1 + time - 1\nstore " + d +
              "gaps.gdt\nseries od = $obsdate\nstore " + d + "gaps.csv\n";
    ASSERT_EQ(gretl(dir, script), 0) << text_of(dir.file("gretl.log"));
    // Ours through a Stata file, which keeps every double and the dates as dates.
    std::ofstream(d + "dating.py") << R"PY(
import csv, math, sys
import pandas as pd
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    gretl = list(csv.reader(f))
ours = pd.read_stata(sys.argv[2])
gh = gretl[0]
if len(gretl) - 1 != len(ours):
    sys.exit("%d rows, gretl %d" % (len(ours), len(gretl) - 1))
def same(a, b):
    if a == "":
        return math.isnan(float(b))
    return float(a) == float(b)
for r in range(1, len(gretl)):
    g = dict(zip(gh, gretl[r]))
    o = ours.iloc[r - 1]
    for name in ("index", "x"):
        if not same(g[name], o[name]):
            sys.exit("row %d %s: gretl %r, ours %r" % (r, name, g[name], o[name]))
    if "gu" in g:
        if not (same(g["gu"], o["unit"]) and same(g["gt"], o["period"])):
            sys.exit("row %d: gretl unit %s period %s, ours %s %s" % (r, g["gu"], g["gt"], o["unit"], o["period"]))
        continue
    obs = o["obs"]
    if isinstance(obs, str):
        if obs != gretl[r][0]:
            sys.exit("row %d: gretl label %r, ours %r" % (r, gretl[r][0], obs))
    elif int(obs.strftime("%Y%m%d")) != int(float(g["od"])):
        sys.exit("row %d: gretl date %s, ours %s" % (r, g["od"], obs))
)PY";
    std::vector<std::string> names;
    for (const Case &c : cases) names.push_back(c.name);
    names.push_back("gaps");
    ASSERT_NE(text_of(d + "gaps.gdt").find("<obs label=\"2020-01-07\">"), std::string::npos) << text_of(d + "gaps.gdt");
    for (const std::string &name : names) {
        ASSERT_EQ(korrapin(d + name + ".gdt", d + name + "_ours.dta", d + "k.log"), 0) << name << text_of(d + "k.log");
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + d + "dating.py' '" + d + name + ".csv' '" + d + name + "_ours.dta'",
                             d + "py.log"),
                  0)
            << name << ": " << text_of(d + "py.log");
    }
    ASSERT_EQ(korrapin(d + "quarterly.gdt", d + "quarterly_ours.csv", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(korrapin(d + "quarterlyz.gdt", d + "quarterlyz_ours.csv", d + "k.log"), 0) << text_of(d + "k.log");
    EXPECT_EQ(text_of(d + "quarterlyz_ours.csv"), text_of(d + "quarterly_ours.csv"));
    // Written again, the dated series is a cross-section in gretl with the dates as its markers
    // (in the output date pattern) and the values.
    ASSERT_EQ(korrapin(d + "quarterly.gdt", d + "back.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "back.gdt\nprintf \"type %d\\n\", $datatype\nloop i=1..3\n"
                         "printf \"%s|%.15g\\n\", obslabel(i), x[i]\nendloop\n"),
              0)
        << text_of(dir.file("gretl.log"));
    const std::string log = text_of(dir.file("gretl.log"));
    for (const char *line : {"type 1\n", "4/1/1990|0.333333333333333\n", "7/1/1990|NA\n", "10/1/1990|1\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(GdtOracle, GretlOpensWhatWeWrite) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string long_name(40, 'n');
    std::ofstream(d + "in.csv") << "id,_x,a.b," << long_name << ",data,obs,series,for,list,ols,NA\n"
                                << "Ann,1.5,2,3,4,5,6,7,8,9,10\n\"C&D<\"\"\",,1e-300,0.1,,,,,,,\n";
    ASSERT_EQ(korrapin(d + "in.csv", d + "ours.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    std::ofstream(d + "days.csv") << "day,x\n01/05/2001,1\n12/31/1999,2\n";
    ASSERT_EQ(korrapin(d + "days.csv", d + "days.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "ours.gdt\nset csv_digits 17\nset csv_na \"\"\nstore " + d +
                             "ours.csv\nopen " + d + "days.gdt\nstore " + d + "days.csv\n"),
              0)
        << text_of(dir.file("gretl.log"));
    // gretl quotes markers without doubling the quote inside.
    EXPECT_EQ(text_of(d + "ours.csv"), "obs,v_x,a_b," + long_name.substr(0, 31) +
                                           ",data_1,obs_1,series_1,for_1,list_1,ols_1,NA_1\n"
                                           "\"Ann\",1.5,2,3,4,5,6,7,8,9,10\n"
                                           "\"C&D<\"\",,1e-300,0.10000000000000001,,,,,,,\n")
        << text_of(dir.file("gretl.log"));
    EXPECT_EQ(text_of(d + "days.csv"), "obs,x\n\"1/5/2001\",1\n\"12/31/1999\",2\n");
}

// Every number arrives in gretl with all its bits, the largest doubles included (their 15-digit
// texts read as more than any double, and gretl refused the whole file).
TEST(GdtOracle, GretlReadsOurNumbersWithAllTheirBits) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string values = "1.7976931348623157e+308\n-1.7976931348623157e+308\n0.30000000000000004\n"
                               "123456789.12345679\n1e-300\n-2.5\n";
    std::ofstream(d + "in.csv") << "x\n" << values;
    ASSERT_EQ(korrapin(d + "in.csv", d + "ours.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "ours.gdt\nset csv_digits 17\nstore " + d + "ours.csv --omit-obs\n"), 0)
        << text_of(dir.file("gretl.log"));
    EXPECT_EQ(text_of(d + "ours.csv"), "x\n" + values) << text_of(dir.file("gretl.log"));
}

// Text variables beside the row labels arrive in gretl as string-valued series with their texts
// (missing ones NA); a double quote, which a gretl text cannot hold, arrives as an apostrophe.
TEST(GdtOracle, GretlReadsTheTextsOfStringSeries) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    std::ofstream(d + "in.csv") << "id,x,city,note\nA,1,Paris,\"say \"\"hi\"\"\"\nB,2,R&o<me,\nC,3,Paris,Zo\xC3\xAB x\n";
    ASSERT_EQ(korrapin(d + "in.csv", d + "ours.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    EXPECT_NE(text_of(d + "k.log").find("The variable note has texts with double quotes, which gretl cannot hold"),
              std::string::npos)
        << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "ours.gdt\nloop i=1..3\nprintf \"%s|%s|%d\\n\", city[i], note[i], x[i]\n"
                             "endloop\nprintf \"%d %d\\n\", nelem(strvals(city)), nelem(strvals(note))\n"),
              0)
        << text_of(dir.file("gretl.log"));
    const std::string log = text_of(dir.file("gretl.log"));
    for (const char *line : {"Paris|say 'hi'|1\n", "R&o<me||2\n", "Paris|Zo\xC3\xAB x|3\n", "2 2\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A PSPP system file with two text variables beside the numbers, written without row labels:
// gretl reads both as string-valued series with their texts (blanks, backslashes, apostrophes,
// TABs and accents kept; an empty text NA, which reads back as a missing text), and so does our
// reader.
TEST(GdtOracle, TextVariablesOfAPsppFileArriveInGretl) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    std::ofstream(d + "make.sps") << "DATA LIST LIST /id (F4.0) city (A12) note (A40) empty (A5).\n"
                                     "BEGIN DATA\n1 \"Paris\" \"back\\slash\" \"\"\n2 \"Zo\xc3\xab\" \"it's\" \"\"\n"
                                     "3 \"Paris\" \"  lead blank\" \"\"\n4 \"\" \"tab\tx\" \"\"\nEND DATA.\n"
                                     "SAVE OUTFILE='" + d + "in.sav'.\n";
    ASSERT_EQ(run_logged("pspp '" + d + "make.sps'", d + "pspp.log"), 0) << "pspp is required\n" << text_of(d + "pspp.log");
    ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " --force -s gretl-row-label-var=none '" + d + "in.sav' '" + d +
                             "ours.gdt'",
                         d + "k.log"),
              0)
        << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "ours.gdt\nloop i=1..4\nprintf \"%d[%s][%s]\\n\", id[i], city[i], note[i]\n"
                             "endloop\nprintf \"%d %d %d\\n\", nelem(strvals(city)), nelem(strvals(note)), "
                             "sum(ok(empty))\n"),
              0)
        << text_of(dir.file("gretl.log"));
    const std::string log = text_of(dir.file("gretl.log"));
    for (const char *line : {"1[Paris][back\\slash]\n", "2[Zo\xc3\xab][it's]\n", "3[Paris][  lead blank]\n",
                             "4[][tab\tx]\n", "2 4 0\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    ASSERT_EQ(korrapin(d + "ours.gdt", d + "back.csv", d + "k.log"), 0) << text_of(d + "k.log");
    EXPECT_EQ(text_of(d + "back.csv"), "\"id\",\"city\",\"note\",\"empty\"\r\n1,\"Paris\",\"back\\slash\",\r\n"
                                       "2,\"Zo\xc3\xab\",\"it's\",\r\n3,\"Paris\",\"  lead blank\",\r\n"
                                       "4,,\"tab\tx\",\r\n");
}

// String-valued series gretl stores go through our reader and writer and arrive in gretl again
// with the same texts and markers.
TEST(GdtOracle, StringSeriesGretlStoresComeBackToIt) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    std::ofstream(d + "in.csv") << "id,x,city,note\nA,1,Paris,hello world\nB,2,Rome,\nC,3,Paris,zz\n";
    ASSERT_EQ(gretl(dir, "open " + d + "in.csv\nstore " + d + "gretl.gdt\n"), 0) << text_of(dir.file("gretl.log"));
    ASSERT_NE(text_of(d + "gretl.gdt").find("<valstrings owner=\"city\""), std::string::npos) << text_of(d + "gretl.gdt");
    ASSERT_EQ(korrapin(d + "gretl.gdt", d + "ours.gdt", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(gretl(dir, "open " + d + "ours.gdt\nloop i=1..3\nprintf \"%s|%d|%s|%s\\n\", obslabel(i), x[i], city[i], "
                             "note[i]\nendloop\n"),
              0)
        << text_of(dir.file("gretl.log"));
    const std::string log = text_of(dir.file("gretl.log"));
    for (const char *line : {"A|1|Paris|hello world\n", "B|2|Rome|\n", "C|3|Paris|zz\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// NA in a string-valued series gretl stores is a missing text, not an empty one: it arrives in R
// as NA, beside an observation whose text gretl holds.
TEST(GdtOracle, NaInAStringSeriesIsAMissingText) {
    if (!have_gretl()) GTEST_SKIP() << "gretlcli is not installed";
    kr::test::TempDir dir;
    const std::string d = dir.path() + "/";
    ASSERT_EQ(gretl(dir, "nulldata 3\nseries city = {1, NA, 2}\nstringify(city, defarray(\"Paris\", \"Rome\"))\n"
                         "store " + d + "na.gdt\nseries m = missing(city)\nloop i=1..3\nprintf \"[%s]%d\\n\", city[i], "
                         "m[i]\nendloop\n"),
              0)
        << text_of(dir.file("gretl.log"));
    const std::string log = text_of(dir.file("gretl.log"));
    for (const char *line : {"[Paris]0\n", "[]1\n", "[Rome]0\n"}) EXPECT_NE(log.find(line), std::string::npos) << log;
    ASSERT_EQ(korrapin(d + "na.gdt", d + "na.rda", d + "k.log"), 0) << text_of(d + "k.log");
    ASSERT_EQ(run_logged("Rscript -e \"e <- new.env(); load('" + d + "na.rda', envir = e); x <- get(ls(e)[1], e)[['city']]; "
                         "cat(ifelse(is.na(x), '<NA>', x), sep = '|')\"",
                         d + "r.log"),
              0)
        << text_of(d + "r.log");
    EXPECT_EQ(text_of(d + "r.log"), "Paris|<NA>|Rome");
}

}  // namespace
