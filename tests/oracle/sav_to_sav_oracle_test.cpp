// System files that PSPP makes, converted into system files, CSV and back: user-missing values
// keep their codes (PSPP and R haven still see them as missing), formats keep their decimals, and
// datetimes before 1899-12-30 keep their time of day.
#include <gtest/gtest.h>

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

using Rows = std::vector<std::vector<std::string>>;

// One line of PSPP's CSV output split into its fields.
std::vector<std::string> split_csv_line(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// The rows of one table of PSPP's CSV output ("Table: <title>" up to the next blank line), the
// heading row included.
Rows pspp_table(const std::string &output, const std::string &title) {
    Rows rows;
    std::istringstream in(output);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == "Table: " + title;
            continue;
        }
        if (line.empty() || line == "\r") break;
        rows.push_back(split_csv_line(line));
    }
    return rows;
}

// Per variable of DISPLAY DICTIONARY: name, print format, write format, missing values (a column
// PSPP leaves out when no variable has any).
Rows formats_and_missing(const Rows &variables) {
    Rows out;
    for (const auto &row : variables)
        if (row.size() >= 8) out.push_back({row[0], row[6], row[7], row.size() > 8 ? row[8] : ""});
    return out;
}

std::string csv_field_list(const Rows &rows) {
    std::string s;
    for (const auto &row : rows) {
        for (const auto &f : row) s += f + "|";
        s += "\n";
    }
    return s;
}

class SavToSavOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    // Runs PSPP syntax, with %DIR% standing for the test's directory.
    void pspp(const std::string &name, std::string syntax) {
        for (size_t at = syntax.find("%DIR%"); at != std::string::npos; at = syntax.find("%DIR%"))
            syntax.replace(at, 5, dir.path());
        std::ofstream(dir.file(name + ".sps")) << syntax;
        ASSERT_EQ(run_logged("pspp '" + dir.file(name + ".sps") + "'", dir.file(name + ".log")), 0)
            << "PSPP is required\n" << text_of(dir.file(name + ".log"));
    }

    // PSPP's CSV output of DISPLAY DICTIONARY and LIST for a file; no warning allowed.
    std::string pspp_view(const std::string &file) {
        const std::string syntax = dir.file(file + ".view.sps"), log = dir.file(file + ".view.csv");
        std::ofstream(syntax) << "GET FILE='" << dir.file(file) << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
        EXPECT_EQ(run_logged("pspp -O format=csv '" + syntax + "'", log), 0) << text_of(log);
        const std::string shown = text_of(log);
        EXPECT_EQ(shown.find("arning"), std::string::npos) << file << "\n" << shown;
        return shown;
    }

    // Converts as a user would: the korrapin command with its defaults, formats by extension.
    void convert(const std::string &from, const std::string &to, int records) {
        const std::string log = dir.file(to + ".korrapin.log");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " '" + dir.file(from) + "' '" + dir.file(to) + "'", log), 0)
            << text_of(log);
        EXPECT_NE(text_of(log).find(std::to_string(records) + " records written"), std::string::npos) << text_of(log);
    }
};

const char kMissingSyntax[] = R"(DATA LIST LIST /id (F4.0) q1 (F3.0) income (F9.2) rating (F4.0) weight (F8.3).
BEGIN DATA
1 1 100.5 5 1.5
2 97 -1 -9 0.25
3 98 9999 12 2
4 99 -250.25 -1 .
5 2 50 7 3.125
END DATA.
VALUE LABELS q1 97 "Refused" 98 "Don't know" 99 "Not asked" 1 "Yes" 2 "No".
MISSING VALUES q1 (97, 98, 99) / income (LO THRU -1, 9999) / rating (-9 THRU -1).
SAVE OUTFILE='%DIR%/in.sav'.
)";

TEST_F(SavToSavOracle, UserMissingValuesAndFormatsSurviveAsPsppShowsThem) {
    pspp("make", kMissingSyntax);
    convert("in.sav", "out.sav", 5);
    const std::string before = pspp_view("in.sav"), after = pspp_view("out.sav");

    // The original codes, not system missing, and the same display.
    const Rows list = pspp_table(after, "Data List");
    ASSERT_EQ(list.size(), 6u) << after;
    EXPECT_EQ(csv_field_list(list), csv_field_list(pspp_table(before, "Data List")));
    EXPECT_EQ(list[2], (std::vector<std::string>{"2", "97", "-1.00", "-9", ".250"}));

    // The same formats (F4.0 stays F4.0) and the same missing values, discrete, range and range
    // plus one value; the labels of the codes stay marked as user-missing.
    const Rows dictionary = formats_and_missing(pspp_table(after, "Variables"));
    EXPECT_EQ(csv_field_list(dictionary), csv_field_list(formats_and_missing(pspp_table(before, "Variables"))));
    ASSERT_EQ(dictionary.size(), 6u) << after;
    EXPECT_EQ(dictionary[1], (std::vector<std::string>{"id", "F4.0", "F4.0", ""}));
    EXPECT_EQ(dictionary[2][3], "97; 98; 99");
    EXPECT_EQ(csv_field_list(pspp_table(after, "Value Labels")), csv_field_list(pspp_table(before, "Value Labels")));

    // PSPP's own statistics still leave the codes out.
    std::ofstream(dir.file("count.sps")) << "GET FILE='" << dir.file("out.sav")
                                         << "'.\nDESCRIPTIVES q1 income rating /STATISTICS=MEAN.\n";
    ASSERT_EQ(run_logged("pspp -O format=csv '" + dir.file("count.sps") + "'", dir.file("count.csv")), 0);
    const Rows stats = pspp_table(text_of(dir.file("count.csv")), "Descriptive Statistics");
    ASSERT_GE(stats.size(), 4u) << text_of(dir.file("count.csv"));
    EXPECT_EQ(stats[1][0] + "=" + stats[1][1], "q1=2");
    EXPECT_EQ(stats[2][0] + "=" + stats[2][1], "income=2");
    EXPECT_EQ(stats[3][0] + "=" + stats[3][1], "rating=3");
}

// Print formats that FORMATS names (F8.2, and F5.2 and F4.2 that the widest value just fills) stay
// as they are. (DATA LIST's own F8.2 is an input format: PSPP itself stores F9.2 for it.)
TEST_F(SavToSavOracle, NamedFormatsKeepTheirWidths) {
    pspp("make", "DATA LIST LIST /a b c d.\nBEGIN DATA\n1.5 2 3.25 1\n-1234.56 -99.99 0 -5\nEND DATA.\n"
                 "FORMATS a (F8.2) b (F6.2) c (F4.2) d (F2.0).\nSAVE OUTFILE='%DIR%/in.sav'.\n");
    convert("in.sav", "out.sav", 2);
    const Rows before = formats_and_missing(pspp_table(pspp_view("in.sav"), "Variables"));
    const Rows after = formats_and_missing(pspp_table(pspp_view("out.sav"), "Variables"));
    EXPECT_EQ(csv_field_list(after), csv_field_list(before));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[1], (std::vector<std::string>{"a", "F8.2", "F8.2", ""}));
    EXPECT_EQ(after[3], (std::vector<std::string>{"c", "F4.2", "F4.2", ""}));
}

// What haven reads with user_na = TRUE: values, and the missing declarations of each column.
const char kHavenScript[] = R"R(
library(haven)
d <- read_sav(commandArgs(trailingOnly = TRUE)[1], user_na = TRUE)
for (n in names(d)) {
  x <- d[[n]]
  cat(n, "values:", paste(format(unclass(x), digits = 15), collapse = "|"), "\n")
  cat(n, "na_values:", paste(attr(x, "na_values"), collapse = "|"), "na_range:", paste(attr(x, "na_range"), collapse = "|"), "\n")
  cat(n, "missing:", paste(is.na(x), collapse = "|"), "\n")
}
)R";

TEST_F(SavToSavOracle, HavenReadsTheSameUserMissingValues) {
    pspp("make", kMissingSyntax);
    convert("in.sav", "out.sav", 5);
    std::ofstream(dir.file("view.R")) << kHavenScript;
    auto haven = [&](const std::string &file) {
        const std::string log = dir.file(file + ".haven.txt");
        EXPECT_EQ(run_logged("Rscript --vanilla '" + dir.file("view.R") + "' '" + dir.file(file) + "'", log), 0)
            << "R with haven is required\n" << text_of(log);
        return text_of(log);
    };
    const std::string ours = haven("out.sav");
    EXPECT_EQ(ours, haven("in.sav"));
    EXPECT_NE(ours.find("q1 values:  1|97|98|99| 2"), std::string::npos) << ours;
    EXPECT_NE(ours.find("q1 na_values: 97|98|99"), std::string::npos) << ours;
    EXPECT_NE(ours.find("q1 missing: FALSE|TRUE|TRUE|TRUE|FALSE"), std::string::npos) << ours;
}

// Delimited text states no formats: floating columns get 2 decimals, whole numbers none.
TEST_F(SavToSavOracle, CsvColumnsWithoutDecimalsGetTwo) {
    std::ofstream(dir.file("in.csv")) << "id,account,score,blank\n1,1234567890,2.5,\n2,2345678901,3.25,\n";
    convert("in.csv", "out.sav", 2);
    const Rows dictionary = formats_and_missing(pspp_table(pspp_view("out.sav"), "Variables"));
    ASSERT_EQ(dictionary.size(), 5u);
    EXPECT_EQ(dictionary[1][1], "F1.0");
    EXPECT_EQ(dictionary[2][1], "F10.2");
    EXPECT_EQ(dictionary[3][1], "F4.2");
    EXPECT_EQ(dictionary[4][1], "F4.2");  // an empty column: one column wide, room made for the decimals
}

const char kDatetimeSyntax[] = R"(DATA LIST LIST /n (F2.0) stamp (DATETIME20) day (DATE11).
BEGIN DATA
1 "29-DEC-1899 12:00:00" 29-DEC-1899
2 "15-JUN-1850 08:30:00" 15-JUN-1850
3 "01-JAN-1600 23:59:59" 01-JAN-1600
4 "30-DEC-1899 06:00:00" 30-DEC-1899
5 "31-DEC-1899 18:15:30" 31-DEC-1899
6 "28-DEC-1899 00:00:01" 28-DEC-1899
END DATA.
SAVE OUTFILE='%DIR%/in.sav'.
)";

// PSPP's "29-DEC-1899 12:00:00" as the CSV writer's default "12/29/1899 12:00:00".
std::string as_csv_datetime(const std::string &pspp) {
    static const char *const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (pspp.compare(3, 3, kMonths[i]) == 0) month = i + 1;
    const int day = std::stoi(pspp.substr(0, 2));
    char text[40];
    std::snprintf(text, sizeof text, "%d/%d/%s%s", month, day, pspp.substr(7, 4).c_str(),
                  pspp.size() > 11 ? (" " + pspp.substr(12)).c_str() : "");
    return text;
}

TEST_F(SavToSavOracle, DatetimesBeforeTheSpreadsheetEpochKeepTheirTimes) {
    pspp("make", kDatetimeSyntax);
    const Rows list = pspp_table(pspp_view("in.sav"), "Data List");
    ASSERT_EQ(list.size(), 7u);

    convert("in.sav", "out.csv", 6);
    std::istringstream csv(text_of(dir.file("out.csv")));
    std::string line;
    std::getline(csv, line);  // names
    for (size_t i = 1; i < list.size(); ++i) {
        ASSERT_TRUE(std::getline(csv, line));
        const std::vector<std::string> fields = split_csv_line(line);
        ASSERT_EQ(fields.size(), 3u) << line;
        EXPECT_EQ(fields[1], as_csv_datetime(list[i][1])) << list[i][1];
        EXPECT_EQ(fields[2], as_csv_datetime(list[i][2])) << list[i][2];
    }

    // Into a system file and back again: PSPP lists the same instants.
    convert("in.sav", "out.sav", 6);
    convert("out.sav", "back.sav", 6);
    EXPECT_EQ(csv_field_list(pspp_table(pspp_view("out.sav"), "Data List")), csv_field_list(list));
    EXPECT_EQ(csv_field_list(pspp_table(pspp_view("back.sav"), "Data List")), csv_field_list(list));
}

// A short string's missing values stay declared: PSPP shows the same dictionary and still leaves
// the coded cases out.
TEST_F(SavToSavOracle, StringMissingValuesSurviveAsPsppShowsThem) {
    pspp("make", R"(DATA LIST LIST /code (A4) x (F4.0) tag (A8).
BEGIN DATA
na 1 abcdefgh
ab 2 zz
zz 3 q
END DATA.
MISSING VALUES code ('na' 'zz') / x (2) / tag ('abcdefgh').
SAVE OUTFILE='%DIR%/in.sav'.
)");
    convert("in.sav", "out.sav", 3);
    const std::string before = pspp_view("in.sav"), after = pspp_view("out.sav");
    const Rows dictionary = formats_and_missing(pspp_table(after, "Variables"));
    EXPECT_EQ(csv_field_list(dictionary), csv_field_list(formats_and_missing(pspp_table(before, "Variables"))));
    ASSERT_EQ(dictionary.size(), 4u) << after;
    EXPECT_NE(dictionary[1][3].find("na"), std::string::npos) << after;
    EXPECT_NE(dictionary[1][3].find("zz"), std::string::npos) << after;
    EXPECT_NE(dictionary[3][3].find("abcdefgh"), std::string::npos) << after;
    EXPECT_EQ(csv_field_list(pspp_table(after, "Data List")), csv_field_list(pspp_table(before, "Data List")));

    std::ofstream(dir.file("count.sps")) << "GET FILE='" << dir.file("out.sav")
                                         << "'.\nFREQUENCIES code /STATISTICS=NONE.\n";
    ASSERT_EQ(run_logged("pspp -O format=csv '" + dir.file("count.sps") + "'", dir.file("count.csv")), 0);
    const Rows counts = pspp_table(text_of(dir.file("count.csv")), "code");
    ASSERT_GE(counts.size(), 4u) << text_of(dir.file("count.csv"));
    EXPECT_EQ(counts[1][0] + " " + counts[1][1], "Valid ab");
    EXPECT_EQ(counts[2][0] + " " + counts[2][1], "Missing na");
    EXPECT_EQ(counts[3][1], "zz");
}

// Strings wider than 8 bytes keep their missing values too (an extension record): PSPP shows the
// same dictionary and leaves the coded cases out; haven reads the two values of a string it
// wrote from our file as from its own.
TEST_F(SavToSavOracle, LongStringMissingValuesSurvive) {
    pspp("make", R"(DATA LIST LIST /code (A12) note (A300).
BEGIN DATA
refused "a long note"
valid qqqq
valid "another note"
END DATA.
MISSING VALUES code ('refused') / note ('qqqq').
SAVE OUTFILE='%DIR%/in.sav'.
)");
    convert("in.sav", "out.sav", 3);
    const std::string before = pspp_view("in.sav"), after = pspp_view("out.sav");
    const Rows dictionary = formats_and_missing(pspp_table(after, "Variables"));
    EXPECT_EQ(csv_field_list(dictionary), csv_field_list(formats_and_missing(pspp_table(before, "Variables"))));
    ASSERT_EQ(dictionary.size(), 3u) << after;
    EXPECT_NE(dictionary[1][3].find("refused"), std::string::npos) << after;
    EXPECT_NE(dictionary[2][3].find("qqqq"), std::string::npos) << after;
    std::ofstream(dir.file("count.sps")) << "GET FILE='" << dir.file("out.sav")
                                         << "'.\nFREQUENCIES code /STATISTICS=NONE.\n";
    ASSERT_EQ(run_logged("pspp -O format=csv '" + dir.file("count.sps") + "'", dir.file("count.csv")), 0);
    const Rows counts = pspp_table(text_of(dir.file("count.csv")), "code");
    ASSERT_GE(counts.size(), 3u) << text_of(dir.file("count.csv"));
    EXPECT_EQ(counts[1][0] + " " + counts[1][1], "Valid valid");
    EXPECT_EQ(counts[2][0] + " " + counts[2][1], "Missing refused");

    std::ofstream(dir.file("make.R"))
        << "library(haven)\nd <- data.frame(id = 1:3)\n"
           "d$code <- labelled_spss(c('refused answer', 'not applicable', 'a valid answer'),\n"
           "                        na_values = c('refused answer', 'not applicable'))\n"
           "write_sav(d, commandArgs(TRUE)[1])\n";
    ASSERT_EQ(run_logged("Rscript --vanilla '" + dir.file("make.R") + "' '" + dir.file("hv.sav") + "'",
                         dir.file("make.R.log")),
              0)
        << "R with haven is required\n" << text_of(dir.file("make.R.log"));
    convert("hv.sav", "hv_out.sav", 3);
    std::ofstream(dir.file("view.R")) << kHavenScript;
    auto haven = [&](const std::string &file) {
        const std::string log = dir.file(file + ".haven.txt");
        EXPECT_EQ(run_logged("Rscript --vanilla '" + dir.file("view.R") + "' '" + dir.file(file) + "'", log), 0)
            << text_of(log);
        return text_of(log);
    };
    const std::string ours = haven("hv_out.sav");
    EXPECT_EQ(ours, haven("hv.sav"));
    EXPECT_NE(ours.find("code na_values: refused|not appl"), std::string::npos) << ours;
}

}  // namespace
