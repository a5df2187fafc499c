/*
 * Checks how a path or a short format name is turned into a row of the format table, and what the
 * exported functions tell about a row. The lookup cases combine steps that are also tested alone:
 * cutting the extension from a path and matching it against a row's pattern list. The expected
 * numbers are row indexes, so inserting or moving a row changes them here and in the info tests.
 */
#include "core/format_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/environment.h"
#include "korrapin.h"

namespace kr {
namespace {

// One lookup and its answer. Mode 1 takes the text as a short name and mode 2 as a path whose
// extension is looked up; a row whose flags share a bit with the mask is passed over.
struct LookupCase {
    const char *text;
    int mode;
    unsigned mask;
    int expected;
};

// Answers from 0 up are rows, and the negative ones tell the failures apart: -1 for no match, -3
// for matches that the mask excludes, -4 for a null text or a mode other than 1 and 2. The xml
// extension answers -2 with an empty and with a full mask alike.
TEST(FormatRegistry, LookupsFindTheFirstRowTheMaskAllows) {
    const LookupCase cases[] = {
        // By extension.
        {"C:\\data\\survey.SAV", 2, 0, 70},
        {"/home/u/survey.zsav", 2, 0, 70},
        {"budget.wk3", 2, 0, 0},
        {"budget.wr1", 2, 0, 0},
        {"budget.wq1", 2, 0, 47},
        {"budget.qpw", 2, 0, 47},
        {"budget.wq", 2, 0, -1},     // '?' needs exactly one character
        {"budget.wq12", 2, 0, -1},   // pattern and extension end together
        {"page.HTML", 2, 0, 24},
        {"stats.sy2", 2, 0, 80},
        {"no_extension", 2, 0, 43},  // the first row with an empty list
        {"C:\\dir.v2\\noext", 2, 0, 43},
        {"dir.v2/noext", 2, 0, 43},
        {"report.xml", 2, 0, -2},
        {"report.XmL", 2, 0xFFFFFFFFu, -2},
        {"data.jmp", 2, 0, 25},
        {"data.jmp", 2, 0x80, 26},
        {"data.sas7bdat", 2, 0x80, 58},
        {"data.sas7bdat", 2, 0x40, 59},
        {"data.sas7bdat", 2, 0xC0, -3},  // matched, every row excluded
        {"data.unknown", 2, 0, -1},
        {"trailing.", 2, 0, 43},          // an empty extension
        // By short name.
        {"[spss]", 1, 0, 70},
        {"SPSS", 1, 0, 70},
        {"stata/se", 1, 0, 74},
        {"Stata/SE", 1, 0x4000, 75},
        {"rds", 1, 0x40, 51},
        {"minitab", 1, 0, 36},
        {"[]", 1, 0, -1},
        {"nosuchformat", 1, 0, -1},
        {"sas", 1, 0x40, -3},
        // Refused arguments.
        {nullptr, 1, 0, -4},
        {"spss", 0, 0, -4},
        {"spss", 3, 0, -4},
    };
    for (const LookupCase &c : cases)
        EXPECT_EQ(KR_FileInfoGetIndex(c.text, c.mode, c.mask), c.expected)
            << (c.text ? c.text : "(null)") << " mode " << c.mode << " mask " << std::hex << c.mask;
}

TEST(FormatRegistry, ExtensionPatterns) {
    EXPECT_TRUE(MatchExtensionPattern("", ""));
    EXPECT_FALSE(MatchExtensionPattern("", "a"));
    EXPECT_TRUE(MatchExtensionPattern("wk*", "wk"));
    EXPECT_TRUE(MatchExtensionPattern("wk*", "WK4"));
    EXPECT_FALSE(MatchExtensionPattern("wk*", "w"));
    EXPECT_TRUE(MatchExtensionPattern("a;b;c", "C"));
    // The semicolon leaves an empty second alternative, and that one matches the empty extension.
    EXPECT_TRUE(MatchExtensionPattern("x;", ""));
    // Ranges compare the character unchanged, everything else lower-cased.
    EXPECT_TRUE(MatchExtensionPattern("s0-9", "S5"));
    // B is 66, outside a to c (97 to 99) but inside A to C (65 to 67), so the case of a range's
    // ends matters.
    EXPECT_FALSE(MatchExtensionPattern("xa-c", "xB"));
    EXPECT_TRUE(MatchExtensionPattern("xA-C", "xB"));
    EXPECT_FALSE(MatchExtensionPattern("s0-9", "sx"));
}

TEST(FormatRegistry, SplitExtensionTakesTheLastComponent) {
    EXPECT_EQ(split_extension("C:\\a.b\\c.Sav"), "Sav");
    EXPECT_EQ(split_extension("a.b/c"), "");
    EXPECT_EQ(split_extension("C:x.dta"), "dta");
    EXPECT_EQ(split_extension("archive.tar.gz"), "gz");
    EXPECT_EQ(split_extension(""), "");
}

TEST(FormatRegistry, InfoAndPointerExports) {
    // Index -1 asks for the number of rows, so valid indexes run from 0 to 84 and 85 is the first
    // one refused.
    EXPECT_EQ(KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr), 85);
    EXPECT_EQ(KR_FileInfoGetInfo(85, nullptr, nullptr, nullptr), -1);
    const char *description = nullptr;
    int id = -1;
    unsigned flags = 0;
    EXPECT_EQ(KR_FileInfoGetInfo(74, &description, &id, &flags), 0);
    EXPECT_STREQ(description, "Stata Frameset");
    EXPECT_EQ(id, 91);
    // 0xc440 contains 0x4000, which is why the lookup of Stata/SE with that mask goes past row 74
    // to row 75.
    EXPECT_EQ(flags, 0xc440u);
    EXPECT_EQ(KR_FileInfoGetInfo(0, nullptr, &id, nullptr), 0);
    EXPECT_EQ(id, 0);

    EXPECT_EQ(KR_FileInfoGetPtr(-1), nullptr);
    EXPECT_EQ(KR_FileInfoGetPtr(85), nullptr);
    const KR_FormatRecord *last = KR_FileInfoGetPtr(84);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->short_name, "prq");
    EXPECT_EQ(last->format_id, 90);
}

TEST(FormatRegistry, RowsAreConsistent) {
    // The bits the lookup relies on: never both read-only and write-only; member formats and
    // database sources carry their bits; exactly two rows have an empty extension list.
    int empty_lists = 0;
    for (int i = 0; i < kFormatRecordCount; ++i) {
        const KR_FormatRecord &r = format_registry[i];
        SCOPED_TRACE(i);
        EXPECT_NE(r.flags & 0xC0u, 0xC0u);
        // Asserted rather than expected, because strlen on the next line must not get a null name.
        ASSERT_NE(r.short_name, nullptr);
        EXPECT_GT(std::strlen(r.short_name), 0u);
        EXPECT_GT(std::strlen(r.description), 0u);
        if (r.extensions[0] == '\0') ++empty_lists;
    }
    EXPECT_EQ(empty_lists, 2);
    EXPECT_EQ(format_registry[43].flags & 0x20u, 0x20u);
    EXPECT_EQ(format_registry[63].flags & 0x4000u, 0x4000u);
}

TEST(FormatRegistry, CaseCountFormats) {
    EXPECT_EQ(format_needs_case_count(70), 0);
    EXPECT_EQ(format_needs_case_count(71), 1);
    EXPECT_EQ(format_needs_case_count(76), 1);
    EXPECT_EQ(format_needs_case_count(-5), 0);
    EXPECT_EQ(format_needs_case_count(100000), 0);
}

TEST(FormatRegistry, FileDescriptionOfAnEnvironment) {
    EXPECT_STREQ(KR_GetFileDescription(-1), "");
    int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    EXPECT_STREQ(KR_GetFileDescription(h), "");
    char label[] = "Household survey 2024";
    env_lookup(h)->transfer.file_label = label;
    EXPECT_STREQ(KR_GetFileDescription(h), "Household survey 2024");
    // The label is a local array, so the environment must let go of it before it is closed.
    env_lookup(h)->transfer.file_label = nullptr;
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
