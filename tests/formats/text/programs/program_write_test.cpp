// The SPSS and Stata program outputs, checked as whole texts: the programs, the infile
// dictionary and the fixed-column data beside them, the quoting of hostile texts, the settings
// the open changes and puts back, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/text/programs/program_writer.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/dates.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Output format ids for KR_OpenOutFile; write() derives the file extension from them.
constexpr int kSps = 39;
constexpr int kDo = 41;

using kr::test::read_file;

// date_from_mdy counts years from 1900, so 2004 goes in as 104. The date number comes back through
// the pointer.
double date_of(int month, int day, int year) {
    double d = 0;
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

// Builds a small dataset in memory and writes it through the public calls. The order matters:
// column() and input.rows come first, then install(), and only then label(), labels() and
// missing(), because these edit the variables found in env->transfer.
struct ProgramWriteTest : WriterFixture {
    // Path without extension, set once when the fixture is built. Tests that call TearDown() and
    // SetUp() in a loop therefore go on using the same path.
    std::string base = dir.file("x");
    // A null message reads as an empty string, so it can be streamed into a failure text or
    // searched.
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    // Appends to the scripted input only; the dictionary does not know the column until the next
    // install().
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // Walks the linked dictionary from index 0 and gives null past its end. The helpers below use
    // the result directly, so their index must name an installed column.
    Variable *var(int i) {
        Variable *v = env->transfer.variables;
        while (v != nullptr && i-- > 0) v = v->next;
        return v;
    }
    // The text is copied with mem_strdup on the environment, so the argument may be a temporary.
    // The length is stored beside it and has to match.
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
    // Ordinary labels come first and the last "coded" entries are labels of missing values, all in
    // one array. With five entries and coded = 2, label_count is 3, missing_label_count is 2, and
    // entries 3 and 4 also get their missing_code.
    void labels(int i, std::vector<std::pair<double, std::string>> list, uint32_t coded = 0) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size() - coded);
        v->missing_label_count = coded;
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value = list[k].first;
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
            if (k >= list.size() - coded) v->labels[k].missing_code = static_cast<uint32_t>(list[k].first);
        }
        // The labels are put straight into the variable, so the flag that the dataset has value
        // labels must be raised by hand.
        env->transfer.value_labels_present = 1;
    }
    // A range takes two slots in a row, both of kind kMissingRangeLow: 90 in slot 0 and 99 in slot
    // 1 mean 90 through 99.
    void missing(int i, int slot, uint8_t kind, double value) {
        var(i)->missing_kind[slot] = kind;
        var(i)->missing_value[slot] = value;
    }
    // x (numeric, width 8), s (string, 10), d (date): the dataset of the examples.
    void three_columns() {
        column("x", kTypeDouble, 8);
        column("s", kTypeString, 10);
        column("d", kTypeDate, 11);
        input.rows = {{1.5, "abc", date_of(3, 15, 2004)}, {-20.0, "de fg", date_of(12, 31, 1999)}};
    }
    // With the option on, fields keep the scripted widths. The column numbers in the expected
    // texts rest on that: widths 8, 10 and 11 give 1-8, 9-18 and 19-29.
    void install() {
        install_scripted_input(env, &input);
        KR_SetOption(handle, kOptProgPreserveWidths, 1, nullptr);
    }
    // Opens, transfers and closes; the program's text.
    std::string write(int id) {
        const std::string path = base + (id == kSps ? ".sps" : ".do");
        EXPECT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        // The transfer returns the number of records it moved, so a short count fails here and not
        // only in the text comparison.
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return read_file(path);
    }
};

TEST_F(ProgramWriteTest, SpssProgramOfTheExampleDataset) {
    three_columns();
    install();
    // An apostrophe in the label makes the SPSS program enclose it in double quotes instead of
    // doubling the apostrophe.
    label(0, "It's x");
    const std::string sps = write(kSps);
    // LRECL=29 is the sum of the widths 8, 10 and 11, and the last field ends at that same column.
    EXPECT_EQ(sps,
              "/* ENCODING UTF-8 */\r\n\r\n"
              "/* The following line should contain the complete path and name of your raw data file */\r\n"
              "/* The last line of this file contains the path to your output '.sav' file */\r\n\r\n"
              "FILE HANDLE DATA / NAME=\"" + base + ".dat\" / ENCODING=\"UTF-8\" / LRECL=29 .\r\n\r\n"
              "DATA LIST FILE=DATA/\r\n"
              "   x 1-8                    s 9-18 (A)               d 19-29 (DATE) .      \r\n\r\n"
              "VARIABLE LABELS\r\n"
              "   x \"It's x\"\r\n"
              ".\r\n\r\n"
              "SAVE OUTFILE='" + base + ".sav'.\r\n");
    // Numbers stand at the right of their field and strings at the left. The date has ten
    // characters in a field of eleven, which leaves the blank before the line end.
    EXPECT_EQ(read_file(base + ".dat"),
              "     1.5abc       15-03-2004 \r\n"
              "     -20de fg     31-12-1999 \r\n");
}

TEST_F(ProgramWriteTest, SpssStatementsLabelsAndMissingValues) {
    // Widths 1, 6, 4 and 10 put "a" in column 1, "b" in 2-7, "all" in 8-11 and "s" from 12 on.
    column("a", kTypeByte, 1);
    column("b", kTypeDouble, 6, 2);
    column("all", kTypeString, 4);
    column("s", kTypeString, 10);
    input.rows = {{1.0, 2.25, "x", "long text"}};
    install();
    var(1)->output_decimals = 2;
    // The two texts show both quotings: 'one' stays in single quotes, while t'wo needs double
    // ones.
    labels(0, {{1, "one"}, {2, "t'wo"}});
    // A value label on a string of ten bytes cannot be kept for SPSS. It is dropped with a log
    // message, and the expected VALUE LABELS statement ends after the labels of "a".
    labels(3, {{0, "lost"}});
    label(1, std::string(200, 'b'));
    label(2, "the last one");
    missing(0, 0, kMissingDiscrete, 9);
    // An open-ended range and a single value share one variable and come out together as (LOWEST
    // THRU -1, 99).
    missing(1, 0, kMissingAtOrBelow, -1);
    missing(1, 1, kMissingDiscrete, 99);
    // A string's missing value is stored in the eight bytes of the double, padded here with zeros.
    // The bytes have to be copied with memcpy, since a numeric conversion would change them. The
    // quote at the end of n/a' must be doubled in the program, giving 'n/a'''.
    char text[8] = {'n', '/', 'a', '\''};
    double as_text;
    std::memcpy(&as_text, text, sizeof as_text);
    missing(2, 0, kMissingDiscrete, as_text);
    const std::string sps = write(kSps);
    const std::string piece(65, 'b');
    // "all" is renamed; a width-1 field has no end column; the 200-byte label goes in pieces.
    EXPECT_NE(sps.find("   a 1                    "), std::string::npos) << sps;
    EXPECT_NE(sps.find("all_ 8-11 (A)"), std::string::npos) << sps;
    EXPECT_NE(sps.find("FORMATS\r\n  b (F7.2) / .  "), std::string::npos) << sps;
    // 200 bytes go out as three pieces of 65 and a last one of 5, joined with "+".
    EXPECT_NE(sps.find("   b    '" + piece + "' +\r\n   '" + piece + "' +\r\n   '" + piece + "' +\r\n   'bbbbb'\r\n"),
              std::string::npos)
        << sps;
    EXPECT_NE(sps.find("   all_ 'the last one'\r\n.\r\n"), std::string::npos) << sps;
    EXPECT_NE(sps.find("VALUE LABELS\r\n a\r\n     1 'one'\r\n     2 \"t'wo\" / .\r\n\r\n"), std::string::npos) << sps;
    EXPECT_TRUE(logged("Variable s has lost the assigned format due to its length - SPSS limitation"));
    EXPECT_NE(sps.find("MISSING VALUES\r\n  a (9)                    b (LOWEST THRU -1, 99)   all_ ('n/a''') ."),
              std::string::npos)
        << sps;
    // The data file keeps user-missing values as they are; the setting comes back at close.
    EXPECT_EQ(option_number(env, kOptUserMissing), 0);
}

TEST_F(ProgramWriteTest, OldVersionCutsNamesAndSplitsLabelsOnce) {
    column("averylongname", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOldVersion(handle, 1);
    // The label has 60 + 1 + 100 = 161 bytes. After the cut to 120 there are 60 letters a, the
    // blank and 59 letters b, and the blank opens the second piece. The name is cut to eight
    // characters, "averylon".
    label(0, std::string(60, 'a') + " " + std::string(100, 'b'));
    const std::string sps = write(kSps);
    // Cut at 120 bytes, split at the blank between positions 51 and 65.
    EXPECT_NE(sps.find("   averylon '" + std::string(60, 'a') + "' +\r\n   ' " + std::string(59, 'b') + "' .\r\n"),
              std::string::npos)
        << sps;
}

TEST_F(ProgramWriteTest, LabelSetsAreWrittenOnceWhenKept) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        // Each pass gets a fresh environment by running the fixture's own teardown and setup by
        // hand.
        TearDown();
        SetUp();
        // column() appends, so the scripted input is emptied before this pass adds its columns.
        input = ScriptedInput{};
        column("a", kTypeByte, 1);
        column("b", kTypeByte, 1);
        input.rows = {{1.0, 2.0}};
        install();
        labels(0, {{1, "one"}});
        // Both variables point at the very same array, and the first one links to the second as a
        // sharer. That is how a label set used by two variables looks in the dictionary.
        var(1)->labels = var(0)->labels;
        var(1)->label_count = 1;
        var(0)->label_sharers = var(1);
        KR_SetOption(handle, kOptPreserveLabelSets, keep ? 1 : 0, nullptr);
        const std::string sps = write(kSps);
        // When sets are kept, one block names both variables, "a b". Otherwise the same labels are
        // written out once under each name.
        EXPECT_NE(sps.find(keep ? "VALUE LABELS\r\n a b\r\n     1 'one' / .\r\n"
                                : "VALUE LABELS\r\n a\r\n     1 'one' /\r\n b\r\n     1 'one' / .\r\n"),
                  std::string::npos)
            << sps;
    }
}

TEST_F(ProgramWriteTest, OptionsShapeTheProgram) {
    // One option per case, given as a number or a text. The expected piece must occur in the
    // program when present is true and must be absent when it is false.
    struct Case {
        const char *what;
        int code;
        int value;
        const char *text;
        const char *expected;
        bool present;
    };
    const Case cases[] = {
        {"unix line ends", kOptLineEnd, 2, nullptr, "DATA LIST FILE=DATA/\n", true},
        {"unix line ends (no CR)", kOptLineEnd, 2, nullptr, "\r", false},
        {"omitted paths", kOptProgOmitPaths, 1, nullptr, "NAME=\"./x.dat\"", true},
        {"omitted paths (save)", kOptProgOmitPaths, 1, nullptr, "SAVE OUTFILE='./x.sav'.", true},
        {"no header comments", kOptCodeOmitHeader, 1, nullptr, "/* The following", false},
        {"first missing slot only", kOptUserMissing, 1, nullptr, "x (1) .", true},
        {"no missing values", kOptUserMissing, 2, nullptr, "MISSING VALUES", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 4);
        input.rows = {{1.0}};
        install();
        // Two single missing values, 1 and 2, tell the case that keeps the first slot, "x (1) .",
        // from one that would write both.
        missing(0, 0, kMissingDiscrete, 1);
        missing(0, 1, kMissingDiscrete, 2);
        KR_SetOption(handle, c.code, c.value, c.text);
        const std::string sps = write(kSps);
        EXPECT_EQ(sps.find(c.expected) != std::string::npos, c.present) << sps;
    }
}

TEST_F(ProgramWriteTest, UserHeaderFileReplacesTheComments) {
    column("x", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    // Only the directory of the option's path counts: "any" is replaced by "sps.krh", the header
    // file for SPSS programs. The message checked further down shows the same for "missing/any".
    std::ofstream(dir.file("sps.krh"), std::ios::binary) << "* site header.\n";
    KR_SetOption(handle, kOptCodeHeaderPath, 0, (dir.file("any") ).c_str());
    const std::string sps = write(kSps);
    // rfind with position 0 can match only at the start, so this checks that the program begins
    // with the header and that no comment comes between it and FILE HANDLE.
    EXPECT_EQ(sps.rfind("* site header.\nFILE HANDLE", 0), 0u) << sps;

    // The directory "missing" does not exist, so the header cannot be read. The open has to fail,
    // and no program may be left after the close.
    KR_SetOption(handle, kOptCodeHeaderPath, 0, dir.file("missing/any").c_str());
    install_scripted_input(env, &input);
    EXPECT_NE(KR_OpenOutFile(handle, kSps, (base + "2.sps").c_str()), 0);
    EXPECT_NE(message().find("Cannot open user header file: " + dir.file("missing/sps.krh")), std::string::npos)
        << message();
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(base + "2.sps"));
}

TEST_F(ProgramWriteTest, StataProgramDictionaryAndData) {
    three_columns();
    install();
    // The text holds double quotes, a macro reference in `x' form and a $ name. In the dictionary
    // it stands unchanged between compound quotes.
    label(1, "say \"hi\" for `x' and $HOME");
    // Of the five entries, 1 is written as it is, 2.5 is left out with a message since it is no
    // whole number, and 3 is left out for its empty text. The last two are missing values: letter
    // A + 1 becomes .b, and the underscore, which Stata does not have, becomes a plain dot.
    labels(0, {{1, "one"}, {2.5, "half"}, {3, ""}, {kMissingLetterA + 1, "b missing"}, {kMissingUnderscore, "u"}}, 2);
    missing(0, 0, kMissingRangeLow, 90);
    missing(0, 1, kMissingRangeLow, 99);
    const std::string dof = write(kDo);
    // The _column numbers 1, 9 and 19 follow from the widths 8 and 10. The date is read as a
    // string of eleven characters.
    EXPECT_EQ(read_file(base + ".dct"),
              "infile dictionary {\r\n"
              "    _column(1)     double                                  x   %8f\r\n"
              "    _column(9)      str10                                  s  %10s `\"say \"hi\" for `x' and $HOME\"' \r\n"
              "   _column(19)      str11                                  d  %11s\r\n"
              "}\r\n");
    // Since "d" comes in as text, the program builds a numeric _d from it, drops the text variable
    // and renames _d to the old name before it sets the date format.
    EXPECT_EQ(dof,
              "/* ENCODING UTF-8 */\r\n\r\n"
              "/* The following line should contain the complete path and name of your raw data file */\r\n"
              "local dat_name \"" + base + ".dat\"\r\n\r\n"
              "/* The following line should contain the path to your output '.dta' file */\r\n"
              "local dta_name \"" + base + ".dta\"\r\n\r\n"
              "/* The following line should contain the path to the data dictionary file */\r\n"
              "local dct_name \"" + base + ".dct\"\r\n\r\n"
              "infile using \"`dct_name'\", using(\"`dat_name'\") clear \r\n\r\n"
              "#delimit ;\r\n"
              " label define x\r\n"
              "    1 \"one\"\r\n"
              "    .b \"b missing\"\r\n"
              "    . \"u\"\r\n"
              ";\r\n"
              " label values x x ;\r\n"
              "#delimit cr\r\n\r\n"
              "\r\n#delimit ;\r\n"
              " /* User Missing Value Specifications */\r\n"
              " replace x = .  if x >= 90 && x <= 99 ;\r\n"
              "#delimit cr\r\n"
              "\r\n"
              "generate long _d = date(d,\"DMY\")\r\n"
              "drop  d\r\n"
              "rename _d d\r\n"
              "format d %td\r\n"
              "\r\n\r\n#delimit ;\r\n"
              "order\r\n"
              "x                   s                   d                   \r\n"
              ";\r\n"
              "#delimit cr\r\n"
              "\r\n\r\n"
              "save \"`dta_name'\", replace\r\n");
    EXPECT_TRUE(logged("SAS extended missing value '._'  assigned to variable [x]"));
    EXPECT_TRUE(logged("value 2.5 of variable [x]"));
    // The data are byte for byte those of the SPSS example: both programs read day, month and year
    // as numbers.
    EXPECT_EQ(read_file(base + ".dat"),
              "     1.5abc       15-03-2004 \r\n"
              "     -20de fg     31-12-1999 \r\n");
}

// Stata refuses "label define" without a value: a variable whose labels are all of values
// Stata cannot label gets no define and no label values, and its neighbour keeps both.
TEST_F(ProgramWriteTest, StataLabelSetWithNoValueItCanHoldIsLeftOut) {
    column("f", kTypeDouble, 8, 2);
    column("n", kTypeDouble, 8);
    input.rows = {{0.5, 1.0}};
    install();
    // Neither 0.5 nor 1.7 is a whole number, so nothing is left of this set.
    labels(0, {{0.5, "half"}, {1.7, "odd"}});
    labels(1, {{1, "one"}});
    const std::string dof = write(kDo);
    EXPECT_EQ(dof.find("label define f"), std::string::npos) << dof;
    EXPECT_EQ(dof.find("label values f"), std::string::npos) << dof;
    EXPECT_NE(dof.find("#delimit ;\r\n label define n\r\n    1 \"one\"\r\n;\r\n label values n n ;\r\n#delimit cr\r\n"),
              std::string::npos)
        << dof;
    EXPECT_TRUE(logged("value 1.7 of variable [f]"));
}

TEST_F(ProgramWriteTest, StataNamesAndQuotedTexts) {
    // "in" and "str12" are reserved words in Stata, the second as a storage type, so both get an
    // underscore at the end.
    column("in", kTypeDouble, 4);
    column("str12", kTypeDouble, 4);
    column("t", kTypeTime, 8);
    // 32 characters is the longest name Stata takes. The helper variable in the conversion step
    // puts an underscore in front, so its name has to lose the last letter to fit.
    column(std::string(32, 'n').c_str(), kTypeDateTime, 20);
    input.rows = {{1.0, 2.0, 3600.0, date_of(1, 2, 2003)}};
    install();
    // In the do-file a backquote or a dollar sign would start a macro, so both are escaped with a
    // backslash. The line end in the label becomes a blank.
    label(2, "time `x' $y \"q\"\n");
    const std::string dof = write(kDo);
    EXPECT_NE(dof.find("order\r\nin_                 str12_"), std::string::npos) << dof;
    EXPECT_NE(dof.find("generate double _t = clock(t,\"hms\")"), std::string::npos) << dof;
    EXPECT_NE(dof.find("format t %tcHH:MM:SS\r\nlabel variable t `\"time \\`x' \\$y \"q\" \"'\r\n"), std::string::npos)
        << dof;
    const std::string temp = "_" + std::string(31, 'n');
    EXPECT_NE(dof.find("generate double " + temp + " = clock(" + std::string(32, 'n') + ",\"DMYhms\")"),
              std::string::npos)
        << dof;
}

// SPSS and Stata know no infinity, and read the "-" of -inf as invalid data: an infinity or a
// NaN leaves its column blank, a missing value, with or without the input widths kept.
TEST_F(ProgramWriteTest, InfinitiesLeaveTheirColumnBlank) {
    for (const int preserve : {0, 1}) {
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 6);
        column("n", kTypeByte, 1);
        // Three values that have no number in the output and one that has. The second column keeps
        // each record from being wholly blank.
        input.rows = {{HUGE_VAL, 1.0}, {-HUGE_VAL, 2.0}, {-std::nan(""), 3.0}, {2.5, 4.0}};
        install();
        KR_SetOption(handle, kOptProgPreserveWidths, preserve, nullptr);
        write(kSps);
        const std::string data = read_file(base + ".dat");
        // No date and no finite negative value is in this dataset, so a "-" could come only from a
        // sign on an infinity or a NaN.
        EXPECT_EQ(data.find('-'), std::string::npos) << data;
        EXPECT_EQ(data.find("inf"), std::string::npos) << data;
        EXPECT_EQ(data.find("nan"), std::string::npos) << data;
        // An ordinary number must still be written; otherwise empty data would pass the three
        // checks above.
        EXPECT_NE(data.find("2.5"), std::string::npos) << data;
    }
}

TEST_F(ProgramWriteTest, ValueTooWideForItsFieldStopsAndRemovesEveryFile) {
    column("x", kTypeDouble, 3);
    // 12345 needs five columns and the field has three. The first record fits, so output has
    // already begun when the second one fails.
    input.rows = {{1.0}, {12345.0}};
    install();
    // A value other than the one the open sets, so that the check at the end of the test can tell
    // a restored setting from an untouched one.
    KR_SetOption(handle, kOptUserMissing, 1, nullptr);
    ASSERT_EQ(KR_OpenOutFile(handle, kDo, (base + ".do").c_str()), 0) << message();
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    EXPECT_NE(message().find("variable x in record 2 needs 5 columns but its field has 3"), std::string::npos)
        << message();
    // The close reports that the output was deleted, and that covers the dictionary and the data
    // beside the program as well.
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    for (const char *ext : {".do", ".dct", ".dat"}) EXPECT_FALSE(std::filesystem::exists(base + ext)) << ext;
    // A text longer than its column stops the transfer too, and takes the program with it.
    input = ScriptedInput{};
    column("s", kTypeString, 8);
    input.rows = {{"abc"}};
    install_scripted_input(env, &input);
    KR_SetOption(handle, kOptProgPreserveWidths, 0, nullptr);
    // Two columns for the three characters of "abc". The width is set on the variable itself,
    // after the option that keeps input widths was turned off.
    var(0)->output_width = 2;
    ASSERT_EQ(KR_OpenOutFile(handle, kSps, (base + ".sps").c_str()), 0) << message();
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    for (const char *ext : {".sps", ".dat"}) EXPECT_FALSE(std::filesystem::exists(base + ext)) << ext;
    // The settings the open changed come back after a failed transfer too.
    EXPECT_EQ(option_number(env, kOptUserMissing), 1);
    // The date pattern for output is cleared again as well, not only the option.
    EXPECT_EQ(env->date_patterns[kOutputPatternSlot], nullptr);
}

// A program written beside its own input ("x.sav" read, "x.sps" written) would save over that
// input when run: it saves "x_1.sav" instead, with a warning, and the input stays as it was.
// Another file of the target's name that is not the input is still the target.
TEST_F(ProgramWriteTest, ProgramNeverSavesOverItsInput) {
    // In the expected text, % stands for the base path. The passes in which the target is not the
    // input also take out "_1".
    struct Case {
        int id;
        const char *extension;
        const char *save;
    };
    const Case cases[] = {{kSps, ".sav", "SAVE OUTFILE='%_1.sav'."}, {kDo, ".dta", "local dta_name \"%_1.dta\""}};
    for (const Case &c : cases) {
        // The file with the target's name exists in both passes; only input_path decides whether
        // it counts as the input.
        for (const bool is_input : {true, false}) {
            SCOPED_TRACE(std::string(c.extension) + (is_input ? " input" : " other"));
            // The last check also expects the warning to be absent when the file is not the input,
            // so messages of an earlier pass must not remain.
            messages.clear();
            input = {};
            column("x", kTypeDouble, 3);
            input.rows = {{1.0}};
            install();
            const std::string target = base + c.extension;
            std::ofstream(target) << "the input";
            if (is_input)
                std::snprintf(env->transfer.input_path, sizeof env->transfer.input_path, "%s", target.c_str());
            const std::string program = write(c.id);
            std::string save = c.save;
            save.replace(save.find('%'), 1, base);
            if (!is_input) save.replace(save.find("_1"), 2, "");
            EXPECT_NE(program.find(save), std::string::npos) << program;
            // Writing the program only names the dataset to be saved, so the file keeps its
            // content in both passes.
            EXPECT_EQ(read_file(target), "the input");
            EXPECT_EQ(logged("Warning:The program would save its dataset over the input file " + target +
                             ": it saves it as " + base + "_1" + c.extension + " instead."),
                      is_input);
        }
    }
}

// The data file beside the program likewise: "x.dat" being read (the data of a schema or of a
// program) is not replaced by the records written; they go to "x_1.dat", which the program reads.
TEST_F(ProgramWriteTest, DataFileNeverReplacesTheInput) {
    for (const int id : {kSps, kDo}) {
        SCOPED_TRACE(id);
        messages.clear();
        input = {};
        column("x", kTypeDouble, 3);
        input.rows = {{1.0}, {2.0}};
        install();
        std::ofstream(base + ".dat") << "the input";
        // Set after install(), and before the open inside write(), where the name of the data file
        // is chosen.
        std::snprintf(env->transfer.input_path, sizeof env->transfer.input_path, "%s", (base + ".dat").c_str());
        const std::string program = write(id);
        // The closing quote belongs to the search: it shows that the path ends there, in the SPSS
        // program as in the Stata one.
        EXPECT_NE(program.find(base + "_1.dat\""), std::string::npos) << program;
        EXPECT_EQ(read_file(base + ".dat"), "the input");
        // Each value stands at the right of its three columns, one record per line.
        EXPECT_EQ(read_file(base + "_1.dat"), "  1\r\n  2\r\n");
        EXPECT_TRUE(logged("Warning:The program's data file would replace the input file " + base +
                           ".dat: it is written as " + base + "_1.dat instead."));
    }
}

TEST_F(ProgramWriteTest, RefusedDataFileFailsTheOpenWithMinusSix) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}};
    install();
    std::ofstream(base + ".dat") << "keep";
    // The callback answers 0, which refuses to have the existing x.dat replaced. The open then
    // returns -6.
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_EQ(KR_OpenOutFile(handle, kSps, (base + ".sps").c_str()), -6);
    KR_CloseFiles(handle);
    // A refusal leaves the old data as they were, and no program remains that would describe them.
    EXPECT_EQ(read_file(base + ".dat"), "keep");
    EXPECT_FALSE(std::filesystem::exists(base + ".sps"));
}

TEST_F(ProgramWriteTest, WithoutTheDataFileRecordsAreDiscarded) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}, {2.0}};
    install();
    // With this setting the program is written without its data file. The transfer still counts
    // both records, as write() checks.
    KR_SetOption(handle, 64, 1, nullptr);
    const std::string sps = write(kSps);
    EXPECT_NE(sps.find("DATA LIST"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
    EXPECT_TRUE(logged("the data records are discarded"));
}

TEST(ProgramLinePackerTest, PadsFlushesAndNeverCuts) {
    ProgramText out;
    out.line_end = "\n";
    // Three items to a line, ten columns to an item, the default line limit and an indent of two
    // blanks.
    ProgramLinePacker p(out, 3, 10, 0, 2);  // width 0: 255
    p.add("a");
    p.add(std::string(30, 'b'));
    p.add("c");  // third item: flushed
    // The indent and 250 letters make 252 columns. A further item padded to ten would reach 262,
    // beyond 255, so the line goes out before "e" is added.
    p.add(std::string(250, 'd'));
    p.add("e");  // would pass 255: the line goes first
    p.finish();
    // Short items are padded to ten columns. An item longer than that is written whole and the
    // next one follows directly, as "c" does after the 30 letters b.
    EXPECT_EQ(out.text, "  a         " + std::string(30, 'b') + "c         \n  " + std::string(250, 'd') +
                            "\n  e         \n");
}

}  // namespace
}  // namespace kr::test
