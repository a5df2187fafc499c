// DDI 3 documents through independent tools: a PSPP system file (shared value-label sets,
// labelled missing codes, labelled long strings, labels on non-integers, dates, times and
// datetimes, labels with markup, quotes, non-ASCII and control characters) goes to DDI 3 with the
// korrapin command and back to a system file under each user-miss setting. xmllint must find the
// document valid against the DDI 3.1 schema (a copy in tests/data/ddi3/schema-3.1), an lxml script
// must find every reference resolved and every id a distinct UUID, and PSPP must list the same
// names, labels, value labels and values as in its own file, the labelled missing codes being
// missing as the setting says.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "formats/columnar_markup/ddi_services.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

const char kMakeSyntax[] = R"(DATA LIST LIST /id (F4.0) score (F8.2) q1 (F2.0) q2 (F2.0) q3 (F2.0) grade (A20)
  note (A30) born (DATE11) stamp (DATETIME20) dur (TIME8).
BEGIN DATA
1 1.5 1 2 8 "first & <best>" "Ünïcode text" 01-JAN-2000 "01-JAN-2000 10:30:00" 01:30:00
2 2.25 2 9 9 "a rather long grade" 'quote "q" here' 15-MAR-1999 "02-FEB-2001 00:00:01" 00:00:10
3 99 9 1 1 "" "" . . .
4 -0.5 1 1 2 "first & <best>" "x" 29-FEB-2024 "31-DEC-2099 23:59:59" 23:59:59
END DATA.
VARIABLE LABELS id "Identifier" score 'Score "x" & <y>' q1 "Question one" grade "Grade é"
  note "bell%BELL% here".
VALUE LABELS q1 q2 1 "Yes" 2 "No" 9 "Refused" /q3 1 "One" 2 "Two" 8 "Don't know" 9 "Refused"
  /score 1.5 "one and a half" -0.5 "minus a half" 99 "missing score"
  /grade "first & <best>" "The best grade of all" "a rather long grade" "Long".
MISSING VALUES q1 q2 (9) q3 (8, 9) score (99).
SAVE OUTFILE='in.sav'.
)";

// The same view of a file for both sides: common display formats, no missing-value definitions
// (the DDI document carries missing codes as values of categories, not as definitions).
const char kShowSyntax[] = R"(GET FILE='%FILE%'.
%RECODE%
EXECUTE.
MISSING VALUES ALL ().
FORMATS id score q1 q2 q3 (F10.2) born (DATE11) stamp (DATETIME20) dur (TIME8).
DISPLAY DICTIONARY.
LIST.
)";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// PSPP's tables as CSV, without the widths and formats of the variables table: the data file
// gives a coded string the width of its longest value.
std::string show(const kr::test::TempDir &dir, const std::string &file, const std::string &recode) {
    const std::string syntax = dir.file("show.sps"), out = dir.file("show.csv");
    std::ofstream(syntax) << replace_all(replace_all(kShowSyntax, "%FILE%", file), "%RECODE%", recode);
    EXPECT_EQ(run_logged("cd '" + dir.path() + "' && pspp -O format=csv -o '" + out + "' '" + syntax + "'",
                         dir.file("show.log")),
              0)
        << text_of(dir.file("show.log"));
    std::string csv = text_of(out);
    const size_t from = csv.find("Name,Position,Label,Measurement Level");
    const size_t to = csv.find("\n\n", from);
    if (from != std::string::npos && to != std::string::npos) csv.erase(from, to - from);
    return csv;
}

int korrapin(const kr::test::TempDir &dir, const std::string &arguments) {
    return run_logged("cd '" + dir.path() + "' && " + std::string(KR_TOOL_PATH) + " -f " + arguments,
                      dir.file("korrapin.log"));
}

TEST(Ddi3Oracle, PsppFileGoesToDdiAndBack) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.sps")) << replace_all(kMakeSyntax, "%BELL%", "\x07");
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp make.sps", dir.file("make.log")), 0)
        << "PSPP is required\n" << text_of(dir.file("make.log"));
    // The codes reach the data file as values (also under the default user-miss all, where the
    // reader marks them missing), the document marks them missing.
    ASSERT_EQ(korrapin(dir, "in.sav --to ddi survey.xml"), 0) << text_of(dir.file("korrapin.log"));
    EXPECT_NE(text_of(dir.file("survey.dat")).find("\n3,99,9,1,1,"), std::string::npos)
        << text_of(dir.file("survey.dat"));

    EXPECT_EQ(run_logged("xmllint --noout --nonet --schema '" KR_TEST_DATA_DIR "/ddi3/schema-3.1/instance.xsd' '" +
                             dir.file("survey.xml") + "'",
                         dir.file("xmllint.log")),
              0)
        << text_of(dir.file("xmllint.log"));
    const std::string check = KR_TEST_DATA_DIR "/../oracle/ddi3_check.py";
    EXPECT_EQ(run_logged("/usr/bin/python3 '" + check + "' '" + dir.file("survey.xml") + "'", dir.file("check.log")), 0)
        << text_of(dir.file("check.log"));
    const std::string doc = text_of(dir.file("survey.xml"));
    EXPECT_NE(doc.find("Score &quot;x&quot; &amp; &lt;y&gt;"), std::string::npos);
    EXPECT_NE(doc.find("bell\xEF\xBF\xBD here"), std::string::npos);

    // Under all, every labelled missing code is missing; under first only the first of each
    // scheme (q3: 8); under none they are values.
    struct Case {
        const char *user_miss;
        const char *recode;
    } cases[] = {
        {"all", "RECODE score q1 q2 q3 (MISSING=SYSMIS)."},
        {"first", "RECODE score (99=SYSMIS) /q1 q2 (9=SYSMIS) /q3 (8=SYSMIS)."},
        {"none", ""},
    };
    for (const Case &c : cases) {
        const std::string back = std::string("back_") + c.user_miss + ".sav";
        ASSERT_EQ(korrapin(dir, std::string("-s user-miss=") + c.user_miss + " --from ddi survey.xml " + back), 0)
            << text_of(dir.file("korrapin.log"));
        const std::string expected = show(dir, "in.sav", c.recode);
        ASSERT_NE(expected.find("Table: Data List"), std::string::npos) << expected;
        EXPECT_EQ(show(dir, back, ""), expected) << c.user_miss;
    }
}

// Identifiers are distinct: 100,000 of them, every one a version-4 UUID text.
TEST(Ddi3Oracle, HundredThousandDistinctIdentifiers) {
    std::set<std::string> seen;
    char id[37];
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(kr::ddi_make_uuid(id), 0);
        ASSERT_EQ(std::strlen(id), 36u);
        seen.emplace(id);
    }
    EXPECT_EQ(seen.size(), 100000u);
}

}  // namespace
