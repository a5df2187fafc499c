// Stata datasets we write, read back by pandas, R haven, readstata13, foreign and ReadStat: an SPSS
// file that PSPP makes (labels, value labels of a shared set, user-missing 8 and 9 mapped to .a
// and .b, dates, times, datetimes, a 31-byte string, long texts, a 100-character label, a file
// label) goes through the library with the optimisation pass into every release we write, and
// every reader that knows the release must find the same dictionary and values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

const std::string kLongLabel =
    "A question whose label runs on well beyond the eighty characters that a Stata label field holds, to 100";

const char kMakeSyntax[] = R"(DATA LIST LIST /id (F4.0) score (F8.2) name (A31) note (A40) born (DATE11)
  stamp (DATETIME20) dur (TIME8) q (F2.0) q2 (F2.0).
BEGIN DATA
1 3.25 "ann" "the same long text in two rows!!" 01-JAN-2000 "01-JAN-2000 10:30:00" 01:30:00 1 2
2 -7.5 "bob" "the same long text in two rows!!" 15-MAR-1999 "02-FEB-2001 00:00:01" 00:00:10 8 1
3 . "" "" . . . 9 9
4 0.1 "dan" "another text" 31-DEC-1959 "31-DEC-2099 23:59:59" 10:00:00 2 8
END DATA.
FILE LABEL "Survey of 2026".
VARIABLE LABELS id "Identifier" score "Test score" q "%LONG%".
VALUE LABELS q q2 1 "Yes" 2 "No" 8 "Refused" 9 "No answer" /id 1 "first" 4 "last".
MISSING VALUES q q2 (8, 9).
SAVE OUTFILE='%DIR%/in.sav'.
)";

// pandas: the release, labels, value labels and values (lettered missing values as ".a").
const char kPandasScript[] = R"PY(
import sys, pandas as pd
r = pd.io.stata.StataReader(sys.argv[1])
d = r.read(convert_missing=True, convert_dates=False, convert_categoricals=False)
print("release", r.format_version)
print("data label", r.data_label)
for k, v in r.variable_labels().items():
    print("label", k, v)
for k, v in sorted(r.value_labels().items()):
    print("value labels", k, sorted(v.items()))
for c in d.columns:
    print("values", c, "|".join(str(x) for x in d[c]))
dates = pd.read_stata(sys.argv[1], convert_categoricals=False)
for c in ("born", "stamp"):
    if c in dates.columns:
        print("dates", c, "|".join(str(x) for x in dates[c]))
)PY";

// haven: labels, value labels with their tags, values with na_tag, dates.
const char kHavenScript[] = R"R(
suppressMessages(library(haven))
d <- read_dta(commandArgs(trailingOnly = TRUE)[1])
cat("data label", attr(d, "label"), "\n")
for (n in names(d)) {
  x <- d[[n]]
  l <- attr(x, "label", exact = TRUE)
  if (!is.null(l)) cat("label", n, l, "\n")
  v <- attr(x, "labels")
  if (!is.null(v)) cat("value labels", n, paste(ifelse(is.na(v), paste0(".", na_tag(v)), v), names(v), sep = "=", collapse = "|"), "\n")
  shown <- if (is.numeric(x)) ifelse(is.na(x), ifelse(is.na(na_tag(x)), ".", paste0(".", na_tag(x))), format(unclass(x), digits = 15, trim = TRUE)) else as.character(x)
  cat("values", n, paste(shown, collapse = "|"), "\n")
}
)R";

// readstata13: value labels and the notes in the expansion fields.
const char kReadstata13Script[] = R"R(
suppressMessages(library(readstata13))
d <- read.dta13(commandArgs(trailingOnly = TRUE)[1], convert.factors = FALSE)
cat("data label", attr(d, "datalabel"), "\n")
cat("labels", paste(attr(d, "var.labels"), collapse = "|"), "\n")
for (f in attr(d, "expansion.fields")) cat("expansion", paste(f, collapse = "|"), "\n")
for (n in names(attr(d, "label.table"))) { t <- attr(d, "label.table")[[n]]; cat("table", n, paste(t, names(t), sep = "=", collapse = "|"), "\n") }
for (n in names(d)) cat("values", n, paste(if (is.numeric(d[[n]])) format(d[[n]], digits = 15, trim = TRUE) else d[[n]], collapse = "|"), "\n")
)R";

// foreign: the classic releases up to 115.
const char kForeignScript[] = R"R(
suppressMessages(library(foreign))
d <- read.dta(commandArgs(trailingOnly = TRUE)[1], convert.factors = FALSE)
cat("data label", attr(d, "datalabel"), "\n")
cat("labels", paste(attr(d, "var.labels"), collapse = "|"), "\n")
for (n in names(attr(d, "label.table"))) { t <- attr(d, "label.table")[[n]]; cat("table", n, paste(t, names(t), sep = "=", collapse = "|"), "\n") }
for (n in names(d)) cat("values", n, paste(format(d[[n]], digits = 15, trim = TRUE), collapse = "|"), "\n")
)R";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class DtaWriteOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    void SetUp() override {
        std::ofstream(dir.file("make.sps"))
            << replace_all(replace_all(kMakeSyntax, "%DIR%", dir.path()), "%LONG%", kLongLabel);
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
            << "PSPP is required\n" << text_of(dir.file("make.log"));
        // The same data without value labels, for the readers that misread old-form tables.
        std::string plain = replace_all(kMakeSyntax, "%DIR%/in.sav", "%DIR%/plain.sav");
        plain.erase(plain.find("VALUE LABELS"), plain.find("MISSING VALUES") - plain.find("VALUE LABELS"));
        std::ofstream(dir.file("plain.sps")) << replace_all(replace_all(plain, "%DIR%", dir.path()), "%LONG%", kLongLabel);
        ASSERT_EQ(run_logged("pspp '" + dir.file("plain.sps") + "'", dir.file("plain.log")), 0) << text_of(dir.file("plain.log"));
        std::ofstream(dir.file("read_pandas.py")) << kPandasScript;
        std::ofstream(dir.file("haven.R")) << kHavenScript;
        std::ofstream(dir.file("readstata13.R")) << kReadstata13Script;
        std::ofstream(dir.file("foreign.R")) << kForeignScript;
    }

    // Converts in.sav with user-missing values mapped to .a and .b and the optimisation pass, for
    // an emulated Stata version (0: the default release).
    void convert(const std::string &output, int version, bool se = true, const char *input = "in.sav",
                 int input_format = 22, int records = 4) {
        const int h = KR_OpenEnvironment();
        ASSERT_GE(h, 0);
        KR_SetOutputOptions(h, 14, 0);
        ASSERT_EQ(KR_SetOptionStrStr(h, "map-user-miss", "Y", 0), 0);
        if (version != 0) KR_SetOption(h, kr::kOptOutputVersion, version, nullptr);
        KR_SetOption(h, kr::kOptWriteStataSe, se ? 1 : 0, nullptr);
        ASSERT_EQ(KR_OpenInputFile(h, input_format, dir.file(input).c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        KR_SelectAllVars(h);
        ASSERT_EQ(KR_OptimizeInitEx(h, 14, 1), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_OptimizeDo(h, 0), 0) << KR_GetErrorMsg(h);
        KR_OptimizeClose(h);
        ASSERT_EQ(KR_OpenOutFile(h, 14, dir.file(output).c_str()), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_TransferAllRecords(h), records) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }

    std::string run(const std::string &program, const std::string &script, const std::string &file) {
        const std::string log = dir.file(file + "." + script + ".txt");
        const int rc = run_logged(program + " '" + dir.file(script) + "' '" + dir.file(file) + "'", log);
        EXPECT_EQ(rc, 0) << script << " on " << file << "\n" << text_of(log);
        return text_of(log);
    }
    std::string pandas(const std::string &file) { return run("/usr/bin/python3", "read_pandas.py", file); }
    std::string haven(const std::string &file) { return run("Rscript --vanilla", "haven.R", file); }
    std::string readstata13(const std::string &file) { return run("Rscript --vanilla", "readstata13.R", file); }
    std::string foreign(const std::string &file) { return run("Rscript --vanilla", "foreign.R", file); }
    std::string readstat(const std::string &file) {
        const std::string csv = dir.file(file + ".readstat.csv");
        EXPECT_EQ(run_logged("readstat '" + dir.file(file) + "' '" + csv + "'", csv + ".log"), 0) << text_of(csv + ".log");
        EXPECT_EQ(run_logged("readstat '" + dir.file(file) + "'", csv + ".meta"), 0);
        return text_of(csv + ".meta") + text_of(csv);
    }
};

void expect_parts(const std::string &shown, const std::vector<std::string> &parts, const std::string &who) {
    std::string missing;
    for (const std::string &part : parts)
        if (shown.find(part) == std::string::npos) missing += "  " + part + "\n";
    EXPECT_EQ(missing, "") << who << " shows\n" << shown;
}

const std::string kCutLabel = kLongLabel.substr(0, 80);

TEST_F(DtaWriteOracle, DefaultReleaseReadsInEveryPeer) {
    convert("out.dta", 0);
    expect_parts(pandas("out.dta"),
                 {"release 118", "data label Survey of 2026", "label id Identifier", "label score Test score",
                  "label q " + kCutLabel + "\n",
                  "value labels LABA [(1, 'Yes'), (2, 'No'), (2147483622, 'Refused'), (2147483623, 'No answer')]",
                  "values id 1|2|3|4", "values score 3.25|-7.5|.|0.1", "values name ann|bob||dan",
                  "values note the same long text in two rows!!|the same long text in two rows!!||another text",
                  "values q 1|.a|.b|2", "values q2 2|1|.b|.a", "values dur 5400000|10000|.|36000000",
                  "dates born 2000-01-01 00:00:00|1999-03-15 00:00:00|NaT|1959-12-31 00:00:00",
                  "dates stamp 2000-01-01 10:30:00|2001-02-02 00:00:01|NaT|2099-12-31 23:59:59"},
                 "pandas");
    expect_parts(haven("out.dta"),
                 {"data label Survey of 2026", "label q " + kCutLabel + " \n",
                  "value labels q 1=Yes|2=No|.a=Refused|.b=No answer", "value labels q2 1=Yes|2=No|.a=Refused",
                  "values q 1|.a|.b|2", "values born 2000-01-01|1999-03-15|NA|1959-12-31",
                  "values stamp 2000-01-01 10:30:00|2001-02-02 00:00:01|NA|2099-12-31 23:59:59",
                  "values note the same long text in two rows!!|the same long text in two rows!!||another text"},
                 "haven");
    expect_parts(readstata13("out.dta"),
                 {"data label Survey of 2026", "expansion q|note1|" + kLongLabel + " \n", "expansion q|note0|1 \n",
                  "table LABA 1=Yes|2=No|2147483622=Refused|2147483623=No answer", "table ID 1=first|4=last"},
                 "readstata13");
    expect_parts(readstat("out.dta"),
                 {"Format version: 118", "Table label: Survey of 2026", "the same long text in two rows!!"},
                 "readstat");

    // The two equal long texts are stored once.
    const std::string bytes = text_of(dir.file("out.dta"));
    const size_t first = bytes.find("the same long text in two rows!!");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(bytes.find("the same long text in two rows!!", first + 1), std::string::npos);
}

struct ReleaseCase {
    int version;
    bool se;
    int release;
    bool pandas, haven, foreign, readstat;
};

TEST_F(DtaWriteOracle, EveryReleaseReadsInThePeersThatKnowIt) {
    const ReleaseCase cases[] = {
        {13, true, 117, true, true, false, true},  {12, true, 115, true, true, true, true},
        {11, true, 114, true, true, true, true},   {9, true, 113, true, true, true, true},
        {7, true, 111, true, true, true, true},    {7, false, 110, false, true, true, true},
        {6, true, 108, true, true, true, true},    {5, true, 105, true, true, false, true},
        {3, true, 104, false, true, false, true},
    };
    for (const ReleaseCase &c : cases) {
        SCOPED_TRACE(c.release);
        const std::string file = "r" + std::to_string(c.release) + ".dta";
        convert(file, c.version, c.se);
        const std::string release = std::to_string(c.release);
        const bool letters = c.release >= 113;
        const std::string q = letters ? "1|.a|.b|2" : "1|.|.|2";
        const std::string name = "ann|bob||dan";
        // Below release 114 datetimes count days and show as dates; pandas reads the missing
        // values of releases before 113 as ".z".
        const std::string stamp = c.release >= 114 ? "2000-01-01 10:30:00" : "2000-01-01 00:00:00";
        if (c.pandas)
            expect_parts(pandas(file),
                         {"release " + release, "values id 1|2|3|4", "values name " + name,
                          "values score 3.25|-7.5|.|0.1", letters ? "values q " + q : "values q 1|.z|.z|2",
                          "dates stamp " + stamp,
                          "dates born 2000-01-01 00:00:00|1999-03-15 00:00:00|NaT|1959-12-31 00:00:00"},
                         "pandas");
        // ReadStat (and haven over it) take the first field of an old-form value-label table
        // (releases before 108) for a byte count and stop on such files; they read the
        // release's data from a file without tables.
        std::string plain_file = file;
        if (c.release < 108) {
            plain_file = "plain" + file;
            convert(plain_file, c.version, c.se, "plain.sav");
        }
        if (c.haven)
            expect_parts(haven(plain_file),
                         {"values id 1|2|3|4", "values q " + q, "values name " + name,
                          std::string("values score 3.25|-7.50|.|0.10")},
                         "haven");
        expect_parts(readstata13(file), {"values id 1|2|3|4", "values score 3.25|-7.50|NA|0.10"}, "readstata13");
        if (c.foreign) expect_parts(foreign(file), {"values id 1|2|3|4", "values score 3.25|-7.50|NA|0.10"}, "foreign");
        if (c.readstat)
            expect_parts(readstat(plain_file), {"Format version: " + release, "\"ann\",\"the same long text in two rows!!\""},
                         "readstat");
        if (c.release >= 108) {
            expect_parts(readstata13(file), {"table LABA 1=Yes|2=No"}, "readstata13");
            if (c.release >= 113) expect_parts(readstata13(file), {"expansion q|note1|" + kLongLabel}, "readstata13");
        }
    }
}

// More than 32767 variables make a release 119 file even when 117 was asked for (a UTF-8 file
// like 118); its strL references (3 + 5 bytes) are checked with the readers that know them.
TEST_F(DtaWriteOracle, ManyVariablesMakeRelease119) {
    const std::string text = "a long text that makes a strL of it here";
    {
        std::ofstream csv(dir.file("wide.csv"));
        csv << "txt";
        for (int i = 1; i < 32800; ++i) csv << ",v" << i;
        for (int row = 0; row < 2; ++row) {
            csv << "\n" << text;
            for (int i = 1; i < 32800; ++i) csv << ',' << (i * (row + 1)) % 100;
        }
        csv << "\n";
    }
    convert("wide.dta", 13, true, "wide.csv", 18, 2);
    const std::string t = text + "|" + text;
    expect_parts(pandas("wide.dta"), {"release 119", "values txt " + t, "values v32799 99|98"}, "pandas");
    expect_parts(readstata13("wide.dta"), {"values txt " + t, "values v32799 99|98"}, "readstata13");
    expect_parts(haven("wide.dta"), {"values v32799 99|98"}, "haven");
}

// The command: its -s settings reach the Stata writer (write-old-ver chooses the release).
TEST_F(DtaWriteOracle, CommandWritesTheReleaseItIsAskedFor) {
    std::ofstream(dir.file("small.csv")) << "id,name\n1,ann\n2,bob\n";
    for (const auto &[setting, release] : {std::pair<std::string, std::string>{"", "118"},
                                           {"-s write-old-ver=12 ", "115"}, {"-s write-old-ver=13 ", "117"}}) {
        SCOPED_TRACE(setting);
        const std::string out = "cmd" + release + ".dta";
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f " + setting + "'" + dir.file("small.csv") + "' '" +
                                 dir.file(out) + "'",
                             dir.file(out + ".log")),
                  0)
            << text_of(dir.file(out + ".log"));
        expect_parts(pandas(out), {"release " + release, "values id 1|2", "values name ann|bob"}, "pandas");
    }
}

// haven names a label set after its variable, so a variable named in other characters than
// ASCII gives a set so named. Releases before 118 are not UTF-8: the set takes an ASCII name as
// the variable does, and its variables still find their labels in every reader.
TEST_F(DtaWriteOracle, SetNamedInOtherCharactersGetsAnAsciiNameBelow118) {
    ASSERT_EQ(run_logged("Rscript --vanilla -e 'library(haven); d <- data.frame(x = 1:2); "
                         "d[[\"b\\u00e5\"]] <- labelled(c(1, 2), c(ja = 1, nei = 2)); "
                         "d$c <- labelled(c(2, 1), c(en = 1)); write_dta(d, \"" + dir.file("hv.dta") + "\", version = 15)'",
                         dir.file("hv.log")),
              0)
        << text_of(dir.file("hv.log"));
    for (const auto &[version, release] : {std::pair<int, std::string>{13, "117"}, {11, "114"}}) {
        SCOPED_TRACE(release);
        const std::string out = "hv" + release + ".dta";
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f -s write-old-ver=" + std::to_string(version) + " '" +
                                 dir.file("hv.dta") + "' '" + dir.file(out) + "'",
                             dir.file(out + ".log")),
                  0)
            << text_of(dir.file(out + ".log"));
        const std::string tables = readstata13(out);
        const size_t at = tables.find("1=ja|2=nei");
        ASSERT_NE(at, std::string::npos) << tables;
        const size_t line = tables.rfind("table ", at);
        ASSERT_NE(line, std::string::npos) << tables;
        const std::string name = tables.substr(line + 6, at - 1 - (line + 6));
        EXPECT_FALSE(name.empty()) << tables;
        for (const char ch : name) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << tables;
        expect_parts(tables, {"table c 1=en"}, "readstata13");
        const std::string labels = haven(out);
        expect_parts(labels, {"value labels c 1=en", "1=ja|2=nei"}, "haven");
        expect_parts(pandas(out), {"release " + release, "[(1, 'ja'), (2, 'nei')]", "'en'"}, "pandas");
    }
}

}  // namespace

// Labels of values that a Stata release keeps for its missing values (from 2147483621 from
// release 113, 2147483647 before) are left out: written, they would label ".z" or "." instead of
// the number. The largest ordinary value keeps its label, and the user-missing 9 mapped to .a
// keeps its own.
TEST_F(DtaWriteOracle, LabelsOfValuesInTheMissingRangeAreLeftOut) {
    std::ofstream(dir.file("big.sps")) << "DATA LIST LIST /n (F10.0).\nBEGIN DATA\n1\n2147483620\n9\nEND DATA.\n"
                                          "VALUE LABELS n 1 'one' 2147483620 'largest' 2147483621 'first missing' "
                                          "2147483647 'last missing' 9 'refused'.\nMISSING VALUES n (9).\n"
                                          "SAVE OUTFILE='"
                                       << dir.file("big.sav") << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("big.sps") + "'", dir.file("big.log")), 0) << text_of(dir.file("big.log"));
    for (const auto &[version, table] :
         {std::pair<int, std::string>{0, "table N 1=one|2147483620=largest|2147483622=refused \n"},
          {12, "table N 1=one|2147483620=largest|2147483622=refused \n"},
          {7, "table N 1=one|2147483620=largest|2147483621=first missing \n"}}) {
        SCOPED_TRACE(version);
        const std::string file = "big" + std::to_string(version) + ".dta";
        convert(file, version, true, "big.sav", 22, 3);
        const std::string shown = readstata13(file);
        expect_parts(shown, {table}, "readstata13");
        EXPECT_EQ(shown.find("last missing"), std::string::npos) << shown;
        if (version != 7) {
            EXPECT_EQ(shown.find("first missing"), std::string::npos) << shown;
        }
    }
    expect_parts(pandas("big0.dta"), {"value labels N [(1, 'one'), (2147483620, 'largest'), (2147483622, 'refused')]"},
                 "pandas");
}

// A %tc column that pandas wrote with every value at midnight is still a datetime once the
// command has copied it: readstata13 and haven see %tc, and the times of day stay midnight.
TEST_F(DtaWriteOracle, ADatetimeAtMidnightKeepsItsFormat) {
    std::ofstream(dir.file("make_tc.py"))
        << "import sys, pandas as pd\n"
           "df = pd.DataFrame({'stamp': pd.to_datetime(['2020-01-01', '2020-01-05', None]), 'x': [1.0, 2.0, 3.0]})\n"
           "df.to_stata(sys.argv[1], write_index=False, convert_dates={'stamp': 'tc'}, version=118)\n";
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("make_tc.py") + "' '" + dir.file("tc.dta") + "'",
                         dir.file("make_tc.log")),
              0)
        << text_of(dir.file("make_tc.log"));
    ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f '" + dir.file("tc.dta") + "' '" + dir.file("tc_out.dta") + "'",
                         dir.file("tc_out.log")),
              0)
        << text_of(dir.file("tc_out.log"));
    std::ofstream(dir.file("formats.R"))
        << "suppressMessages({library(haven); library(readstata13)})\n"
           "f <- commandArgs(trailingOnly = TRUE)[1]\n"
           "h <- read_dta(f)\n"
           "cat('haven', attr(h$stamp, 'format.stata'), format(h$stamp, '%Y-%m-%d %H:%M:%S', tz = 'UTC'), '\\n')\n"
           "r <- read.dta13(f, convert.dates = FALSE)\n"
           "cat('readstata13', attr(r, 'formats')[1], '\\n')\n";
    const std::string shown = run("Rscript --vanilla", "formats.R", "tc_out.dta");
    expect_parts(shown, {"haven %tc 2020-01-01 00:00:00 2020-01-05 00:00:00 NA", "readstata13 %tc"}, "R");
}

// Values above Stata's largest float and double (a float column that the pass made from the
// records it sampled, a double of 1e308) are written as "." with a warning: every peer reads
// them as system missing and the largest values Stata holds as numbers (written unchanged, they
// read as missing codes or refuse to read).
TEST_F(DtaWriteOracle, ValuesBeyondStatasLargestReadAsSystemMissing) {
    std::ofstream(dir.file("big.csv")) << "f,d\n0.5,1e300\n1.70141173319e38,8.988465674311579e307\n1e39,1e308\n"
                                          "1.7014118e38,-2\n";
    for (const std::string version : {"", "-s write-old-ver=12 "}) {
        SCOPED_TRACE(version);
        const std::string out = version.empty() ? "big.dta" : "big115.dta";
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f -s recs-to-optimize=1 " + version + "'" +
                                 dir.file("big.csv") + "' '" + dir.file(out) + "'",
                             dir.file(out + ".log")),
                  0)
            << text_of(dir.file(out + ".log"));
        expect_parts(text_of(dir.file(out + ".log")),
                     {"The variable f holds values above Stata's largest float (1.701e+38) or infinite ones, the "
                      "first in observation 3",
                      "The variable d holds values above Stata's largest number (8.988e+307) or infinite ones, the "
                      "first in observation 3"},
                     "korrapin");
        expect_parts(pandas(out),
                     {"values f 0.5|1.7014117331926443e+38|.|.", "values d 1e+300|8.988465674311579e+307|.|-2.0"},
                     "pandas");
        expect_parts(haven(out),
                     {"values f 5.00000000000000e-01|1.70141173319264e+38|.|.",
                      "values d 1.00000000000000e+300|8.98846567431158e+307|.|-2.00000000000000e+00"},
                     "haven");
        expect_parts(readstata13(out),
                     {"values f 5.00000000000000e-01|1.70141173319264e+38|NA|NA",
                      "values d 1.00000000000000e+300|8.98846567431158e+307|NA|-2.00000000000000e+00"},
                     "readstata13");
    }
}

// An SPSS time is a duration: 700 hours (past a long's 24.8 days in milliseconds) is written as
// a double of milliseconds, which every peer reads back whole, instead of failing the transfer.
TEST_F(DtaWriteOracle, DurationsPastALongReadWhole) {
    std::ofstream(dir.file("tm.sps")) << "DATA LIST LIST /id (F2.0) t (TIME10).\nBEGIN DATA\n1 01:00:00\n"
                                         "2 700:00:00\n3 -700:00:00\nEND DATA.\nSAVE OUTFILE='"
                                      << dir.file("tm.sav") << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("tm.sps") + "'", dir.file("tm.log")), 0) << text_of(dir.file("tm.log"));
    for (const int version : {0, 12}) {
        SCOPED_TRACE(version);
        const std::string file = "tm" + std::to_string(version) + ".dta";
        convert(file, version, true, "tm.sav", 22, 3);
        expect_parts(pandas(file), {"values t 3600000.0|2520000000.0|-2520000000.0"}, "pandas");
        // The R readers show %tc as a datetime: 700 hours after 1960-01-01 and before it.
        const std::string shown = "values t 1960-01-01 01:00:00|1960-01-30 04:00:00|1959-12-02 20:00:00";
        expect_parts(haven(file), {shown}, "haven");
        expect_parts(readstata13(file), {shown}, "readstata13");
    }
}
