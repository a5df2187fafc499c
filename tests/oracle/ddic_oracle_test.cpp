// DDI Codebook documents checked by independent tools: a PSPP system file goes to a codebook and
// back and PSPP shows the same dictionary and data; xmllint and lxml accept our documents and
// find their identifiers and counts consistent; a count above a million is written exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

const std::string kTool = KR_TOOL_PATH;
const std::string kChecker = std::string(KR_TEST_DATA_DIR) + "/../oracle/ddic_check.py";

// The lines of a table of PSPP's CSV output ("Table: <title>" up to the next blank line).
std::vector<std::string> pspp_table(const std::string &output, const std::string &title) {
    std::vector<std::string> rows;
    std::istringstream in(output);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            inside = line == "Table: " + title;
            continue;
        }
        if (line.empty()) break;
        rows.push_back(line);
    }
    return rows;
}

// A variables row without the measure, display width and alignment columns, which the system
// file writer chooses itself: name, position, label, print and write format, missing values.
std::string variable_row(const std::string &row) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (char c : row) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) f.emplace_back();
        else f.back() += c;
    }
    if (f.size() < 10) return row;
    return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[7] + "|" + f[8] + "|" + f[9];
}

class DdicOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    std::string pspp_view(const std::string &file) {
        const std::string syntax = dir.file(file + ".view.sps"), log = dir.file(file + ".view.csv");
        std::ofstream(syntax) << "GET FILE='" << dir.file(file) << "'.\nDISPLAY DICTIONARY.\nLIST.\n";
        EXPECT_EQ(run_logged("pspp -O format=csv '" + syntax + "'", log), 0) << "PSPP is required\n" << text_of(log);
        return text_of(log);
    }
    std::string korrapin(const std::string &arguments) {
        const std::string log = dir.file("korrapin.log");
        EXPECT_EQ(run_logged("cd '" + dir.path() + "' && " + kTool + " -f " + arguments, log), 0)
            << arguments << "\n" << text_of(log);
        return text_of(log);
    }
    void check_document(const std::string &document, const std::string &data) {
        const std::string lint = dir.file("xmllint.log");
        EXPECT_EQ(run_logged("xmllint --noout --nonet '" + dir.file(document) + "'", lint), 0)
            << "xmllint (libxml2-utils) is required\n" << text_of(lint);
        EXPECT_EQ(text_of(lint), "");
        // Valid against the DDI Alliance's Codebook 2.5 schema.
        EXPECT_EQ(run_logged("xmllint --noout --nonet --schema '" KR_TEST_DATA_DIR "/ddic/schema-2.5/codebook.xsd' '" +
                                 dir.file(document) + "'",
                             lint),
                  0)
            << text_of(lint);
        const std::string check = dir.file("check.log");
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + kChecker + "' '" + dir.file(document) + "' '" + dir.file(data) + "'",
                             check),
                  0)
            << "python3-lxml is required\n" << text_of(check);
        EXPECT_EQ(text_of(check), "ok\n");
    }
};

const char kSurveySyntax[] = R"SPS(DATA LIST LIST /id (F4.0) code (F8.0) score (F6.2) name (A20) note (A300) day (DATE11) stamp (DATETIME20) clock (TIME8).
BEGIN DATA
1 1234567 0.5 "Anne & <Bob> ""q""" "a long note" 31-JAN-2024 "31-JAN-2024 13:45:10" 13:45:10
2 2000000 1.25 "Zoé" "" 29-FEB-2000 "01-JAN-1999 00:00:01" 00:00:01
3 99 -9 "x" "y" . . .
4 1234567 -8 "" "z" 01-JAN-1900 "01-JAN-1900 00:00:00" 23:59:59
END DATA.
VARIABLE LABELS id "Identifier" code "Big code & more" score "Score <0-10> ""rated""" name "Nom (é)".
VALUE LABELS code 1234567 "Over a million" 2000000 "Two million" 99 "Refused" /score 0.5 "Half" 1.25 "One and a quarter" /name "x" "Ex".
MISSING VALUES code (99) score (-9, -8).
SAVE OUTFILE='%DIR%/survey.sav'.
)SPS";

TEST_F(DdicOracle, PsppSystemFileGoesToACodebookAndBack) {
    std::string syntax = kSurveySyntax;
    syntax.replace(syntax.find("%DIR%"), 5, dir.path());
    std::ofstream(dir.file("make.sps")) << syntax;
    ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
        << "PSPP is required\n" << text_of(dir.file("make.log"));

    // As the command is used: the codebook and its data file, then a system file from them. The
    // string widths are the input's, not the longest values'.
    EXPECT_NE(korrapin("-s preserve-str-widths=y --to ddic survey.sav survey.xml").find("4 records written"),
              std::string::npos);
    check_document("survey.xml", "survey.dat");
    EXPECT_NE(korrapin("--from ddic survey.xml back.sav").find("4 records written"), std::string::npos);
    EXPECT_NE(korrapin("--from ddic survey.xml out.csv").find("4 records written"), std::string::npos);

    const std::string before = pspp_view("survey.sav"), after = pspp_view("back.sav");
    EXPECT_EQ(after.find("arning"), std::string::npos) << after;
    // Values, user-missing codes included, as PSPP lists them.
    EXPECT_EQ(pspp_table(after, "Data List"), pspp_table(before, "Data List")) << after;
    EXPECT_EQ(pspp_table(after, "Value Labels"), pspp_table(before, "Value Labels")) << after;
    // Names, labels, formats and missing values; dates keep their kind (the system file writer
    // gives every date format at least 12 columns).
    const auto vars_before = pspp_table(before, "Variables"), vars_after = pspp_table(after, "Variables");
    ASSERT_EQ(vars_after.size(), vars_before.size()) << after;
    for (size_t i = 0; i < vars_before.size(); ++i) {
        std::string expected = variable_row(vars_before[i]);
        for (const char *from : {"DATE11|DATE11", "TIME8.0|TIME8.0"}) {
            const size_t at = expected.find(from);
            if (at != std::string::npos)
                expected.replace(at, std::string(from).size(), std::string(from)[0] == 'D' ? "DATE12|DATE12" : "TIME12.0|TIME12.0");
        }
        EXPECT_EQ(variable_row(vars_after[i]), expected);
    }
}

// Missing-value ranges, open at either end or closed, with a discrete value beside them: the
// codebook carries them as range elements and PSPP finds every one in the system file made from
// it (a list that began with a range was left out whole).
TEST_F(DdicOracle, MissingRangesGoToACodebookAndBack) {
    std::ofstream(dir.file("make.sps")) << "DATA LIST LIST /low (F4.0) high (F4.0) closed (F4.0) real (F6.2) plain (F4.0).\n"
                                           "BEGIN DATA\n-5 5 2 2 1\n1 1 9 0.5 3\n999 7 4 3 4\nEND DATA.\n"
                                           "MISSING VALUES low (LO THRU 0, 999) high (5 THRU HI) closed (1 THRU 3, 9)"
                                           " real (1.5 THRU 2.5) plain (1, 3).\n"
                                           "VARIABLE LABELS low \"Low\" high \"High\" closed \"Closed\" real \"Real\" plain \"Plain\".\n"
                                           "SAVE OUTFILE='"
                                        << dir.file("ranges.sav") << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
        << "PSPP is required\n" << text_of(dir.file("make.log"));
    korrapin("--to ddic ranges.sav ranges.xml");
    check_document("ranges.xml", "ranges.dat");
    EXPECT_NE(korrapin("--from ddic ranges.xml back.sav").find("3 records written"), std::string::npos);
    const std::string before = pspp_view("ranges.sav"), after = pspp_view("back.sav");
    EXPECT_EQ(after.find("arning"), std::string::npos) << after;
    const auto vars_before = pspp_table(before, "Variables"), vars_after = pspp_table(after, "Variables");
    ASSERT_EQ(vars_after.size(), vars_before.size()) << after;
    for (size_t i = 0; i < vars_before.size(); ++i) EXPECT_EQ(variable_row(vars_after[i]), variable_row(vars_before[i]));
    EXPECT_EQ(pspp_table(after, "Data List"), pspp_table(before, "Data List")) << after;
}

// Labels with markup characters, quotes, non-ASCII and control characters, from a caller-built
// dictionary.
TEST_F(DdicOracle, DocumentsWithHardLabelsAreWellFormed) {
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_InitUserDictEx(h, 3, 76, 2), 0);
    ASSERT_EQ(KR_AddUserVar(h, 0, "a&b", 1, 8, 2), 0);
    ASSERT_EQ(KR_AddUserVar(h, 1, "s<\"x\">", 2, 10, 0), 0);
    ASSERT_EQ(KR_AddUserVar(h, 2, "d", 4, 11, 0), 0);
    ASSERT_EQ(KR_SetVarLabel(h, 0, "Fish & <chips> \"quoted\" 'single' caf\xc3\xa9 \x01\x02 tab\there ]]> end"), 0);
    ASSERT_EQ(KR_SetVarLabel(h, 1, "line\nbreak\rreturn \xe2\x82\xac"), 0);
    ASSERT_EQ(KR_SetNValueLabels(h, 0, 2), 0);
    ASSERT_EQ(KR_SetValueLabelExt(h, 0, 1234567.5, nullptr, "A & B <c> \"d\" \x1f"), 0);
    ASSERT_EQ(KR_SetValueLabelExt(h, 1, -0.25, nullptr, "minus"), 0);
    ASSERT_EQ(KR_SetNValueLabels(h, 1, 1), 0);
    ASSERT_EQ(KR_SetValueLabelExt(h, 0, 0, "<&\">", "markup \xc3\xa9"), 0);
    ASSERT_EQ(KR_OpenOutFile(h, 76, dir.file("hard.xml").c_str()), 0) << KR_GetErrorMsg(h);
    for (int r = 0; r < 2; ++r) {
        const double x = 1234567.5 + r;
        KR_SetVarDouble(h, 0, &x);
        KR_SetVarString(h, 1, r == 0 ? "a,\"b\"" : "plain");
        KR_SetVarAnyFromStr(h, 2, "01/31/2024");
        ASSERT_EQ(KR_WriteRecord(h), 0);
    }
    ASSERT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    check_document("hard.xml", "hard.dat");
}

// 1,234,567 records: caseQnty is the exact count, and the reader takes it back.
TEST_F(DdicOracle, CountsAboveAMillionAreExact) {
    {
        std::ofstream csv(dir.file("big.csv"));
        csv << "n\n";
        for (int i = 0; i < 1234567; ++i) csv << i % 10 << '\n';
    }
    EXPECT_NE(korrapin("--to ddic big.csv big.xml").find("1234567 records written"), std::string::npos);
    EXPECT_NE(text_of(dir.file("big.xml")).find("<ddi:caseQnty>1234567</ddi:caseQnty>"), std::string::npos);
    check_document("big.xml", "big.dat");
    EXPECT_NE(korrapin("-v --from ddic big.xml back.csv").find("1234567 records written"), std::string::npos);
    EXPECT_NE(text_of(dir.file("korrapin.log")).find("Found::  caseQnty:<1234567>"), std::string::npos);
}

}  // namespace
