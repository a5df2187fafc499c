/*
 * Checks how lists of names choose variables, for the selection flags and for changes of type. A
 * list is split into tokens, and each token is a name, a pattern, a range or a group keyword, or
 * the whole list comes from a name file. Most tests build the dictionary directly in the
 * environment, call the C interface, and compare the flags as a string of ones and zeros together
 * with the last message. The later tests send the same kinds of list through the type request,
 * whose rules depend on the input format, and the last one goes through a registered reader.
 */
#include "core/selection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_reader.h"

namespace kr {
namespace {

using test::TempDir;

struct SelectionTest : test::DictionaryFixture {
    // Variables given as "name:type" words, every one selected.
    void dictionary(std::initializer_list<std::pair<const char *, uint16_t>> vars) {
        for (const auto &[name, type] : vars) add(type, name);
    }
    // "1" for each selected variable, "0" for each other one, in dictionary order.
    std::string selection() const {
        // Walks the linked list itself, so the text also shows how many variables there are.
        std::string s;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) s += v->selected ? '1' : '0';
        return s;
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    // Compares whole messages, prefix and tab included; a part of a message does not count.
    bool saw(const std::string &text) const {
        for (const auto &m : messages)
            if (m == text) return true;
        return false;
    }
    // When on, an unknown name only gives a warning and the list goes on; when off, it ends the
    // list with an error.
    void continue_on_bad_names(bool on) { set_option(kOptDropKeepContinue, on ? 1 : 0); }
};

// ---- Keep and drop lists ------------------------------------------------------------------

struct KeepDropCase {
    const char *what;
    std::vector<const char *> names;  // numeric variables, all selected before the list runs
    bool go_on;                       // dk-coninue
    const char *list;
    // 0 expects the keyword keep or drop at the start of the list; 1 means drop and 2 means keep,
    // and the list then holds names only.
    int mode;
    // When 1, the flags are set before the names are applied: all off for keep, all on for drop.
    // When 0, the list changes the selection as it stands.
    int reset;
    // Positive for variables kept, negative for variables dropped. 0 stands for an error as well
    // as for no match, so the message has to tell them apart.
    int result;
    const char *selection;
    const char *message;
};

// Lists work from left to right and are not undone: "drop a x b" has already dropped a when x
// stops it, and b stays. A range whose end never comes runs to the last variable, so "keep c-a"
// takes c and d. A range with an unknown start takes nothing. The flags are reset only after the
// keyword is understood, which is why a wrong keyword leaves "1" while an empty list in keep mode
// gives "0".
const KeepDropCase kKeepDropCases[] = {
    {"keyword keep with reset", {"a", "b", "c"}, true, "keep a b", 0, 1, 2, "110", "2 variables were kept"},
    {"keyword drop", {"a", "b", "c"}, true, "DROP a,c", 0, 1, -2, "010", "2 variables were dropped"},
    {"one variable", {"a", "b"}, true, "keep b", 0, 1, 1, "01", "1 variable was kept"},
    {"unknown name goes on", {"a", "b"}, true, "drop x", 0, 1, 0, "11", "0 variables were dropped"},
    {"unknown name stops", {"a", "b"}, false, "drop a x b", 0, 1, 0, "01", "Bad variable: x in Keep/Drop processing"},
    {"pattern without case", {"V1", "v2", "w", "vx"}, true, "keep v*", 0, 1, 3, "1101", "3 variables were kept"},
    {"question marks and stars", {"a", "ab", "abc", "b"}, true, "keep a?**", 0, 1, 2, "0110", "2 variables were kept"},
    {"range with a dash", {"a", "b", "c", "d"}, true, "keep a-c", 0, 1, 3, "1110", "3 variables were kept"},
    {"range with a colon", {"a", "b", "c", "d"}, true, "keep b:c", 0, 1, 2, "0110", "2 variables were kept"},
    {"range from a pattern", {"x", "a1", "b", "c"}, true, "keep a*-b", 0, 1, 2, "0110", "2 variables were kept"},
    {"range whose end never comes", {"a", "b", "c", "d"}, true, "keep c-a", 0, 1, 2, "0011", "2 variables were kept"},
    {"range of one", {"a", "b", "c"}, true, "keep b-b", 0, 1, 1, "010", "1 variable was kept"},
    {"range start unknown", {"a", "b"}, true, "keep x-b", 0, 1, 0, "00", "0 variables were kept"},
    {"keyword ends at =", {"a", "b"}, true, "keep=a", 0, 1, 1, "10", "1 variable was kept"},
    {"= after the first name", {"a", "b", "c"}, true, "keep a=b", 0, 1, 2, "110", "2 variables were kept"},
    {"only the first name ends at =", {"a", "b", "c"}, true, "keep a b=c", 0, 1, 1, "100", "1 variable was kept"},
    {"= between keyword and names", {"a", "b"}, true, "keep = a b", 0, 1, 2, "11", "2 variables were kept"},
    {"quoted name with a blank", {"my var", "b"}, true, "keep \"my var\"", 0, 1, 1, "10", "1 variable was kept"},
    {"mode drop", {"a", "b", "c"}, true, "a,b", 1, 1, -2, "001", "2 variables were dropped"},
    {"mode keep", {"a", "b", "c"}, true, "c", 2, 1, 1, "001", "1 variable was kept"},
    {"no reset keeps the rest", {"a", "b", "c"}, true, "drop b", 0, 0, -1, "101", "1 variable was dropped"},
    {"empty list in keep mode", {"a"}, true, "", 2, 1, 0, "0", "0 variables were kept"},
    {"wrong keyword", {"a"}, true, "select a b", 0, 1, 0, "1", "Incorrect Syntax in Drop/Keep statement: select a b"},
    {"no keyword at all", {"a"}, true, "", 0, 1, 0, "1", "Incorrect Syntax in Drop/Keep statement: "},
    {"a later @ is a name", {"a", "b"}, true, "keep a @b", 0, 1, 1, "10", "1 variable was kept"},
    {"empty group says nothing", {"a"}, false, "keep _dates a", 0, 1, 1, "1", "1 variable was kept"},
};

TEST_F(SelectionTest, KeepAndDropListsAsTheCasesSay) {
    for (const KeepDropCase &c : kKeepDropCases) {
        SCOPED_TRACE(c.what);
        var_list_truncate(env, 0);
        last = nullptr;
        // Variables start out selected, which the row without reset relies on: dropping b from
        // three gives "101".
        for (const char *name : c.names) add(kTypeDouble, name);
        continue_on_bad_names(c.go_on);
        messages.clear();
        EXPECT_EQ(KR_DoVarSelect(handle, c.list, c.mode, c.reset), c.result);
        EXPECT_EQ(selection(), c.selection);
        EXPECT_EQ(error(), c.message);
    }
}

TEST_F(SelectionTest, TokensReportedThroughTheCallback) {
    dictionary({{"a", kTypeDouble}, {"b", kTypeDouble}});
    continue_on_bad_names(true);
    EXPECT_EQ(KR_DoVarSelect(handle, "keep a nope", 0, 1), 1);
    EXPECT_TRUE(saw("Info:\t Variable: a was kept"));
    EXPECT_TRUE(saw("Warning: Bad variable: nope in Keep/Drop processing"));
    messages.clear();
    // The count is of variables matched, not of flags changed: b was already off after the keep,
    // and dropping it still gives -1.
    EXPECT_EQ(KR_DoVarSelect(handle, "drop b", 0, 0), -1);
    EXPECT_TRUE(saw("Info:\t Variable: b was dropped"));
}

// Group keywords ignore case. _numbers takes the byte and the float, and _dates takes dates, times
// and date-times, but _times takes plain times only, so the date-time keeps its flag in the last
// list.
TEST_F(SelectionTest, GroupKeywordsSelectByType) {
    dictionary({{"s", kTypeString}, {"n", kTypeByte}, {"f", kTypeFloat}, {"d", kTypeDate}, {"t", kTypeTime},
                {"dt", kTypeDateTime}});
    EXPECT_EQ(KR_DoVarSelect(handle, "keep _numbers", 0, 1), 2);
    EXPECT_EQ(selection(), "011000");
    EXPECT_EQ(KR_DoVarSelect(handle, "keep _Dates", 0, 1), 3);
    EXPECT_EQ(selection(), "000111");
    EXPECT_EQ(KR_DoVarSelect(handle, "drop _TIMES", 0, 1), -1);
    EXPECT_EQ(selection(), "111101");
}

// Names are compared without case, so both variables would fit. A plain name ends its search at
// the first one, while a pattern would go on to the end.
TEST_F(SelectionTest, NameTokenStopsAtItsFirstVariable) {
    dictionary({{"a", kTypeDouble}, {"A", kTypeDouble}});
    EXPECT_EQ(KR_DoVarSelect(handle, "keep a", 0, 1), 1);
    EXPECT_EQ(selection(), "10");
}

// Four lists with the same result 0. The last one is not an error: a keyword without names is a
// valid list that keeps nothing.
TEST_F(SelectionTest, ErrorsAnswerZeroButTheMessageTellsWhich) {
    dictionary({{"a", kTypeDouble}});
    continue_on_bad_names(false);
    const char *lists[] = {"keep x", "keep @/nonexistent/names.txt", "kept a", "keep"};
    std::vector<std::string> seen;
    for (const char *list : lists) {
        EXPECT_EQ(KR_DoVarSelect(handle, list, 0, 1), 0) << list;
        seen.push_back(error());
    }
    EXPECT_EQ(seen[0], "Bad variable: x in Keep/Drop processing");
    EXPECT_EQ(seen[1], "Cannot open variable name file: /nonexistent/names.txt");
    EXPECT_EQ(seen[2], "Incorrect Syntax in Drop/Keep statement: kept a");
    EXPECT_EQ(seen[3], "0 variables were kept");
}

// The file has to be read before the flags are reset. In the other order a wrong path would clear
// the selection that the caller had made.
TEST_F(SelectionTest, MissingNameFileLeavesTheSelectionAlone) {
    dictionary({{"a", kTypeDouble}, {"b", kTypeDouble}});
    ASSERT_EQ(KR_SetVarSelect(handle, 1, 0), 0);
    EXPECT_EQ(KR_DoVarSelect(handle, "keep @/nonexistent/names.txt", 0, 1), 0);
    EXPECT_EQ(selection(), "10");
}

TEST_F(SelectionTest, EchoedTokensAreCutAndShowNoControlBytes) {
    dictionary({{"a", kTypeDouble}});
    continue_on_bad_names(false);
    std::string token = "bad\x1b[2Jname" + std::string(300, 'z');
    EXPECT_EQ(KR_DoVarSelect(handle, ("keep " + token).c_str(), 0, 1), 0);
    // The escape byte becomes '?', and the echo is cut at 128 bytes. The first 11 are the visible
    // start of the token, so 117 of the 300 z's remain before the dots.
    const std::string shown = "bad?[2Jname" + std::string(128 - 11, 'z') + "...";
    EXPECT_EQ(error(), "Bad variable: " + shown + " in Keep/Drop processing");

    EXPECT_EQ(echo_text("tab\there"), "tab?here");
    // Each character takes two bytes. A limit of 3 would cut the second one in half, so only the
    // first is shown.
    EXPECT_EQ(echo_text("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9...");  // never half a character
}

// ---- Name files ---------------------------------------------------------------------------

struct NameFileTest : SelectionTest {
    TempDir dir;
    // Written in binary mode so that carriage returns and control bytes reach the file as given.
    // The name is fixed, so a second call in a test replaces the first text.
    std::string write(const std::string &text) {
        std::string path = dir.file("vars.txt");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// The text from "//" to the end of the line is not read as names; "the", "first" and "one" would
// otherwise be reported as unknown.
TEST_F(NameFileTest, NamesComeFromTheFileWithItsComments) {
    dictionary({{"a", kTypeDouble}, {"b", kTypeDouble}, {"c", kTypeDouble}});
    const std::string path = write("a // the first one\nb\n");
    EXPECT_EQ(KR_DoVarSelect(handle, ("keep @" + path + " c").c_str(), 0, 1), 2);
    EXPECT_EQ(selection(), "110");  // the file takes the place of the rest of the list
    EXPECT_EQ(error(), "2 variables were kept");
}

// CR LF, a tab and a lone CR each end a name, and the byte 1 after c is dropped, not made part of
// it. The lone CR also starts a new line, so the comment hides d but not c.
TEST_F(NameFileTest, LineEndsAndTabsSeparateNames) {
    dictionary({{"a", kTypeDouble}, {"b", kTypeDouble}, {"c", kTypeDouble}, {"d", kTypeDouble}});
    const std::string path = write("a\r\nb\tc\x01\r// d\n");
    EXPECT_EQ(KR_DoVarSelect(handle, ("drop=@\"" + path + "\"").c_str(), 0, 1), -3);
    EXPECT_EQ(selection(), "0001");
}

// A single slash belongs to the name; only a double one starts a comment. The line end becomes a
// blank, and the bytes 7F and 02 disappear. Bytes from 80 up are kept without a check for valid
// UTF-8, so the lone E9 at the end survives.
TEST_F(NameFileTest, FileTextKeepsSlashesAndUtf8AndDropsControlBytes) {
    const std::string path = write("a/b x//c\n\xc3\xa9t\x7f\x02\xe9");
    std::string text;
    ASSERT_EQ(read_var_name_file(env, path.c_str(), text), 0);
    EXPECT_EQ(text, "a/b x \xc3\xa9t\xe9");
    EXPECT_EQ(read_var_name_file(env, dir.file("none").c_str(), text), -1);
    // An empty path gives the same -1 as a file that cannot be opened.
    EXPECT_EQ(read_var_name_file(env, "", text), -1);
}

TEST_F(NameFileTest, TypeListsTakeNameFilesToo) {
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    // The format decides which changes are allowed, so it has to be set before the request; 22
    // lets numbers become dates.
    env->transfer.input_format_id = 22;
    const std::string path = write("a\nb // both\n");
    EXPECT_EQ(KR_SetDictOption(handle, 11, kTypeDate, ("@" + path).c_str()), 0);
    EXPECT_EQ(error(), "2 variables were changed");
    EXPECT_EQ(KR_SetDictOption(handle, 11, kTypeDate, "@/nonexistent/x"), -1);
    EXPECT_EQ(error(), "Cannot open variable name file: /nonexistent/x");
}

// ---- Wildcards ----------------------------------------------------------------------------

TEST(WildcardTest, PatternsMatchWholeNamesWithoutCase) {
    // A question mark stands for one character, not one byte: "a?c" matches a name whose middle
    // letter takes two bytes. A star may stand for nothing, so "*?" needs at least one character
    // and "?*?" at least two.
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"v*", "V1", true},        {"v*", "v", true},         {"v*", "av", false},     {"*x", "abx", true},
        {"*x", "abxy", false},     {"a?c", "abc", true},      {"a?c", "ac", false},    {"a?c", "a\xc3\xa9" "c", true},
        {"*?", "", false},         {"*?", "q", true},         {"?*?", "ab", true},     {"?*?", "a", false},
        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"**", "", true},       {"A*", "abc", true},
        {"*.*", "a.b", true},      {"x", "X", true},
    };
    for (const Case &c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// The name has no b, so the match must fail after trying everything. A matcher that tried each
// star separately would practically never end, so a fault here shows as a hang and not as a wrong
// answer.
TEST(WildcardTest, LongStarRunsStayFast) {
    std::string pattern = std::string(2000, '*') + "b";
    std::string name = std::string(5000, 'a');
    EXPECT_FALSE(wildcard_match(pattern.c_str(), name.c_str()));
}

// ---- Single-variable exports --------------------------------------------------------------

TEST_F(SelectionTest, SelectByIndexAndAll) {
    EXPECT_EQ(KR_SelectAllVars(handle), -1);  // no dictionary yet
    EXPECT_EQ(KR_SelectAllVarsExt(handle, 0), -1);
    dictionary({{"a", kTypeDouble}, {"u", kTypeUndefined}, {"c", kTypeString}});
    EXPECT_EQ(KR_SetVarSelect(handle, 0, 0), 0);
    // The call reports success although the flag stays on. Selecting or unselecting all at once
    // does change the undefined variable, as "000" below shows.
    EXPECT_EQ(KR_SetVarSelect(handle, 1, 0), 0);  // undefined type: left alone
    EXPECT_EQ(KR_SetVarSelect(handle, 3, 0), -1);
    EXPECT_EQ(KR_SetVarSelect(handle, -1, 0), -1);
    EXPECT_EQ(selection(), "011");
    EXPECT_EQ(KR_GetVarSelect(handle, 0), 0);
    EXPECT_EQ(KR_GetVarSelect(handle, 2), 1);
    EXPECT_EQ(KR_GetVarSelect(handle, 3), -1);
    EXPECT_EQ(KR_SelectAllVarsExt(handle, 0), 0);
    EXPECT_EQ(selection(), "000");
    EXPECT_EQ(KR_SelectAllVars(handle), 0);
    EXPECT_EQ(selection(), "111");
    EXPECT_EQ(KR_GetVarSelect(handle + 1000, 0), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_DoVarSelect(handle + 1000, "keep a", 0, 1), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_SetVarSelectName(handle + 1000, "a", 1), KR_ERR_BAD_HANDLE);
}

// Numbers in the text count from 1, but the result is the index from 0 of the last variable
// chosen: "2:4" sets the second to the fourth and gives 3. A range whose end is not found still
// selects up to the last variable, yet answers -1, so -1 does not mean that nothing changed.
TEST_F(SelectionTest, SelectByNameNumberOrRange) {
    struct Case {
        const char *spec;
        int result;
        const char *selection;
    } cases[] = {
        {"2", 1, "0100"},   {"C", 2, "0010"},    {"b-c", 2, "0110"}, {"2:4", 3, "0111"},
        {"a - 2", 1, "1100"}, {"c-a", -1, "0011"}, {"x", -1, "0000"}, {"9", -1, "0000"},
        {"x-b", -1, "0000"}, {"0", -1, "0000"},
    };
    dictionary({{"a", kTypeDouble}, {"b", kTypeDouble}, {"c", kTypeDouble}, {"d", kTypeDouble}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        // Each case starts with nothing selected, so the flags show only what this text did.
        ASSERT_EQ(KR_SelectAllVarsExt(handle, 0), 0);
        EXPECT_EQ(KR_SetVarSelectName(handle, c.spec, 1), c.result);
        EXPECT_EQ(selection(), c.selection);
    }
    EXPECT_EQ(KR_SetVarSelectName(handle, nullptr, 1), -1);
    // The result is again the index, 1 for b, and does not depend on whether the flag is set or
    // cleared.
    EXPECT_EQ(KR_SetVarSelectName(handle, "b", 0), 1);
    EXPECT_EQ(KR_GetVarSelect(handle, 1), 0);
}

// ---- Type requests ------------------------------------------------------------------------

struct TypeRequestTest : SelectionTest {
    void input(int32_t format_id, int32_t kind = 0) {
        env->transfer.input_format_id = format_id;
        env->transfer.input_kind = kind;
    }
    int request(int type, const char *list) { return KR_SetDictOption(handle, 11, type, list); }
    uint16_t type_of(int i) { return at(i)->type; }
};

constexpr int kSpss = 22, kDelimited = 18, kGauss = 9, kExcel = 48;
constexpr int32_t kWorksheetKind = 2;

TEST_F(TypeRequestTest, WhichChangesEachInputAllows) {
    // SPSS input lets numbers become other numbers or dates, but strings and dates keep their
    // type. Delimited text also changes between strings and numbers, and a worksheet even turns
    // dates into strings or numbers. Type 10 and undefined are refused as targets, and an
    // undefined variable cannot be changed, not even on a worksheet.
    struct Case {
        int format_id, kind, from, to;
        bool allowed;
    } cases[] = {
        {kSpss, 0, kTypeString, kTypeDouble, false},     {kSpss, 0, kTypeDouble, kTypeString, false},
        {kSpss, 0, kTypeInt, kTypeDate, true},           {kSpss, 0, kTypeFloat, kTypeByte, true},
        {kSpss, 0, kTypeDate, kTypeDouble, false},       {kSpss, 0, kTypeTime, kTypeDateTime, false},
        {kDelimited, 0, kTypeString, kTypeDouble, true}, {kDelimited, 0, kTypeDouble, kTypeString, true},
        {kDelimited, 0, kTypeDate, kTypeString, false},  {kGauss, 0, kTypeString, kTypeDate, true},
        {kGauss, 0, kTypeDateTime, kTypeDouble, false},  {kExcel, kWorksheetKind, kTypeString, kTypeDouble, true},
        {kExcel, kWorksheetKind, kTypeDate, kTypeString, true}, {kExcel, kWorksheetKind, kTypeTime, kTypeByte, true},
        {kSpss, 0, kTypeDouble, 10, false},              {kExcel, kWorksheetKind, kTypeDouble, 0, false},
        {kExcel, kWorksheetKind, kTypeUndefined, kTypeDouble, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format_id << ": " << c.from << " -> " << c.to);
        var_list_truncate(env, 0);
        last = nullptr;
        add(static_cast<uint16_t>(c.from), "v");
        input(c.format_id, c.kind);
        messages.clear();
        EXPECT_EQ(request(c.to, "v"), c.allowed ? 0 : -1);
        EXPECT_EQ(type_of(0), c.allowed ? c.to : c.from);
        if (c.allowed) {
            EXPECT_EQ(error(), "1 variable was changed");
            // The class is stored beside the type, so a change must update both or the getters
            // would go by the old kind.
            EXPECT_EQ(at(0)->type_class, var_type_class_of(static_cast<unsigned>(c.to)));
        } else {
            EXPECT_EQ(error(), "Bad new variable type. Only 1 variable has been assigned the new type. Please see log "
                               "for details.");
        }
    }
}

TEST_F(TypeRequestTest, NumbersGroupBecomesDatesOnAWorksheet) {
    add(kTypeString, "s").add(kTypeByte, "n1").add(kTypeDouble, "n2").add(kTypeFloat, "n3");
    input(kExcel, kWorksheetKind);
    EXPECT_EQ(request(kTypeDate, "_NUMBERS"), 0);
    EXPECT_EQ(error(), "3 variables were changed");
    EXPECT_EQ(type_of(0), kTypeString);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(type_of(i), kTypeDate);
    EXPECT_TRUE(saw("Info:\t The requested data type [Date] has been assigned to the variable <n1>, previously having "
                    "type [Byte]."));
}

// A refusal ends the list but takes nothing back: x1 stays a date, s1 is unchanged and x2 is never
// reached, although x2 could have been changed.
TEST_F(TypeRequestTest, RefusalStopsAfterTheVariablesBefore) {
    add(kTypeDouble, "x1").add(kTypeString, "s1").add(kTypeDouble, "x2");
    input(kSpss);
    EXPECT_EQ(request(kTypeDate, "x1 s1 x2"), -1);
    EXPECT_EQ(type_of(0), kTypeDate);
    EXPECT_EQ(type_of(1), kTypeString);
    EXPECT_EQ(type_of(2), kTypeDouble);
    EXPECT_EQ(error(), "Bad new variable type. Only 1 variable has been assigned the new type. Please see log for "
                       "details.");
    EXPECT_TRUE(saw("Error:\t The requested data type [Date] could not be assigned to the variable <s1>, having type "
                    "[String]."));
}

TEST_F(TypeRequestTest, RefusalInsideAPatternCountsThatToken) {
    add(kTypeDouble, "v1").add(kTypeInt, "v2").add(kTypeString, "v3");
    input(kSpss);
    // The pattern is applied variable by variable, so v1 and v2 are already dates when the string
    // v3 is refused.
    EXPECT_EQ(request(kTypeDate, "v*"), -1);
    EXPECT_EQ(error(), "Bad new variable type. Only 2 variables have been assigned the new type. Please see log for "
                       "details.");
    EXPECT_EQ(request(kTypeDate, "v1-v3"), -1);  // v1 and v2 are dates already: skipped, and counted
    EXPECT_EQ(error(), "Bad new variable type. Only 2 variables have been assigned the new type. Please see log for "
                       "details.");
}

TEST_F(TypeRequestTest, SameTypeIsSkippedAndCounted) {
    add(kTypeDate, "d").add(kTypeDouble, "x");
    input(kSpss);
    EXPECT_EQ(request(kTypeDate, "d=x"), 0);  // "=" ends the first token
    EXPECT_EQ(error(), "2 variables were changed");
    EXPECT_TRUE(saw("Info:\t The variable <d> was skipped because it already has the requested type [Date]."));
}

TEST_F(TypeRequestTest, UnknownNamesEmptyGroupsAndQuotes) {
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    input(kSpss);
    EXPECT_EQ(request(kTypeDate, "_times a"), 0);  // an empty group says nothing
    EXPECT_EQ(error(), "1 variable was changed");
    // b is changed before the unknown name is met and stays changed, so -1 can come with a partly
    // applied list.
    EXPECT_EQ(request(kTypeDate, "b nope"), -1);
    EXPECT_EQ(error(), "Bad variable: nope in Quick Type Changer processing");
    EXPECT_EQ(type_of(1), kTypeDate);
    // Type lists are split at every blank: quotes are part of the names.
    EXPECT_EQ(request(kTypeDate, "\"a b\""), -1);
    EXPECT_EQ(error(), "Bad variable: \"a in Quick Type Changer processing");
    EXPECT_EQ(request(kTypeDate, ""), 0);
    EXPECT_EQ(error(), "0 variables were changed");
}

// The test reader stands in for the SPSS and delimited-text readers: its variables are numbers.
TEST_F(TypeRequestTest, ThroughTheInputExports) {
    TempDir dir;
    const std::string path = dir.file("data.txt");
    std::ofstream(path) << "a b\n1 2\n";
    // One reader serves both format ids, so the same file gives the same two numeric variables and
    // the different answers below come from the format's rules alone.
    test::ReaderRegistration reader({kSpss, kDelimited});
    ASSERT_EQ(KR_OpenInputFile(handle, kSpss, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(request(kTypeString, "a"), -1);
    EXPECT_EQ(request(kTypeLong, "a,b"), 0);
    EXPECT_EQ(error(), "2 variables were changed");
    EXPECT_EQ(KR_GetVarType(handle, 0), KR_CLASS_NUMERIC);

    // Opening the file again and reading its dictionary starts from fresh variables; the changes
    // made under the first format are gone.
    ASSERT_EQ(KR_OpenInputFile(handle, kDelimited, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(request(kTypeString, "b"), 0);
    EXPECT_EQ(KR_GetVarType(handle, 1), KR_CLASS_STRING);
    // The selection still finds b by name after its type has changed, and the reset clears a.
    EXPECT_EQ(KR_DoVarSelect(handle, "keep b", 0, 1), 1);
    EXPECT_EQ(KR_GetVarSelect(handle, 0), 0);
}

}  // namespace
}  // namespace kr
