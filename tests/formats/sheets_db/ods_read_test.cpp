// The OpenDocument spreadsheet reader over packages built at test time: value types, repeats of
// rows and cells, covered cells, the text of paragraphs, empty tables as pages, prefixes, dates
// that cannot be read, and hostile repeats and documents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/ods_builder.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using test::ods_cell;
using test::ods_float;
using test::ods_p;
using test::ods_row;
using test::ods_string;
using test::ods_table;
using test::ods_typed;
using Rows = std::vector<std::vector<std::string>>;
using SetupFn = std::function<void(int)>;

// What one read of a workbook gave. A failed read leaves the fields after the failing step at
// their defaults, so a test looks at result and error before the rows.
struct Table {
    // The code of the open when that fails, otherwise what KR_ReadDict answered: the number of
    // variables, or a negative code.
    int result = 0;
    std::string error;
    std::vector<std::string> names;
    std::vector<int> types;
    Rows rows;  // "." for a missing value; numbers by %.15g
    std::vector<std::string> messages;
    int pages = 0;
};

// The callback has only an integer for user data, so the address of the message vector travels in
// it and is cast back here. The text is copied at once.
int collect(int, const char *text, int, int64_t user_data) {
    reinterpret_cast<std::vector<std::string> *>(user_data)->emplace_back(text);
    return 0;
}

// Takes a package through the whole reading path: file, environment, open, dictionary, records.
// The environment is closed before every return, because the callback holds the address of
// t.messages, a local of this function.
Table read_bytes(const std::vector<uint8_t> &bytes, const SetupFn &setup = {}) {
    test::TempDir dir;
    const std::string path = dir.file("book.ods");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Table t;
    const int h = KR_OpenEnvironment();
    const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
    KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&t.messages), collect);
    // Settings are made on the fresh environment before the file is opened. The test for an empty
    // function is needed, as calling one throws.
    if (setup) setup(h);
    if ((t.result = KR_OpenInputFile(h, 65, path.c_str())) != 0) {
        t.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return t;
    }
    // Asked before the dictionary is read, so a book whose first page gives no variables still
    // reports its pages.
    t.pages = KR_GetWksNPages(h);
    t.result = KR_ReadDict(h);
    if (t.result < 0) {
        t.error = KR_GetErrorMsg(h);
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
        return t;
    }
    for (int i = 0; i < t.result; ++i) {
        t.names.push_back(KR_GetVarName(h, i));
        t.types.push_back(KR_GetVarType(h, i));
    }
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    int rc;
    while ((rc = KR_ReadRecord(h)) == 0) {
        std::vector<std::string> row;
        for (int i = 0; i < t.result; ++i) {
            // Static because 256 KiB is much for a stack frame. The longest cell text, 32,767
            // characters of 4 bytes and the closing zero, takes 131,069 bytes. The buffer is
            // shared by all values, which works because push_back copies the text before the next
            // one is written.
            static char buffer[1 << 18];  // a string's storage width + 1: up to 4 bytes a character
            if (KR_GetVarMissing(h, i) > 0) {
                row.push_back(".");
            } else if (t.types[static_cast<size_t>(i)] == 2) {
                KR_CopyVarDataStr(h, i, buffer);
                row.push_back(buffer);
            } else {
                void *value = nullptr;
                int type_class = 0;
                // Stays 0 when the value cannot be fetched; the library gives an address, and the
                // eight bytes behind it are copied into the double.
                double d = 0;
                if (KR_GetVarData(h, i, &value, &type_class) == 0) std::memcpy(&d, value, sizeof d);
                std::snprintf(buffer, sizeof buffer, "%.15g", d);
                row.push_back(buffer);
            }
        }
        t.rows.push_back(row);
    }
    // -1 is the ordinary end of the records. With another code the message is kept, along with the
    // rows read up to there.
    if (rc != -1) t.error = KR_GetErrorMsg(h);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return t;
}

Table read_tables(const std::string &tables, const SetupFn &setup = {}) {
    return read_bytes(test::ods_package(tables), setup);
}

// The lambda copies the two pointers, not the texts, so they must still be valid when read_bytes
// calls it; the tests pass string literals.
SetupFn option(const char *name, const char *value) {
    return [=](int h) { KR_SetOptionStrStr(h, name, value, 0); };
}

// The names are ordinary string cells in an ordinary row; it is the reader that takes the first
// row for names.
std::string names_row(const std::vector<std::string> &names) {
    std::string cells;
    for (const std::string &n : names) cells += ods_string(n);
    return ods_row(cells);
}

TEST(OdsRead, ValueTypesGiveNumbersDatesTimesAndTexts) {
    // The shown text of many cells differs from the stored value (25% for 0.25, -$3.00 for -3,
    // 12/29/99 for a day of 1899), so a reader that took numbers or dates from the paragraph would
    // fail.
    const std::string data =
        ods_row(ods_float("1.5") + ods_cell("{o}:value-type=\"percentage\" {o}:value=\"0.25\"", ods_p("25%")) +
                ods_cell("{o}:value-type=\"currency\" {o}:value=\"-3\"", ods_p("-$3.00")) +
                ods_typed("date", "date-value", "2024-12-31", "12/31/24") +
                ods_typed("date", "date-value", "2021-06-01T08:00:00", "06/01/21 08:00") +
                ods_typed("time", "time-value", "PT13H45M30S", "13:45:30") +
                ods_cell("{o}:value-type=\"boolean\" {o}:boolean-value=\"true\"", ods_p("TRUE")) +
                ods_string("Zo\xC3\xAB")) +
        ods_row(ods_float("-2") + ods_cell("{o}:value-type=\"percentage\" {o}:value=\"1\"", ods_p("100%")) +
                ods_cell("{o}:value-type=\"currency\" {o}:value=\"0.5\"", ods_p("$0.50")) +
                ods_typed("date", "date-value", "1899-12-29", "12/29/99") +
                ods_typed("date", "date-value", "1899-12-29T06:00:00", "12/29/99 06:00") +
                // Gnumeric's hours with a leading zero, durations of days and of more than a day.
                ods_typed("time", "time-value", "PT013H45M30.5S", "13:45:30") +
                ods_cell("{o}:value-type=\"boolean\" {o}:boolean-value=\"false\"", ods_p("FALSE")) +
                ods_string("x")) +
        ods_row(ods_float("3") + ods_cell("") + ods_cell("") + ods_cell("") + ods_cell("") +
                ods_typed("time", "time-value", "P1DT12H", "36:00:00") + ods_cell("") + ods_cell("")) +
        ods_row(ods_float("4") + ods_cell("", "", "table-cell") + ods_cell("") + ods_cell("") + ods_cell("") +
                ods_typed("time", "time-value", "-PT6H", "-06:00:00"));
    Table t = read_tables(ods_table("Sheet1", names_row({"num", "pct", "cur", "d", "dt", "tm", "flag", "txt"}) + data));
    ASSERT_EQ(t.result, 8) << t.error;
    EXPECT_EQ(t.names, (std::vector<std::string>{"num", "pct", "cur", "d", "dt", "tm", "flag", "txt"}));
    EXPECT_EQ(t.types[6], 2);  // booleans are their text
    EXPECT_EQ(t.types[7], 2);
    // Dates count days from 1899-12-30, so 2024-12-31 is 45657, and 08:00 adds a third of a day.
    // Before that day the time moves away from zero: 06:00 on day -1 is -1.25, not -0.75. Times
    // are fractions of a day: 13:45:30 is 49530 / 86400 = 0.573263888888889. A day and 12 hours
    // give 1.5, and minus six hours -0.25.
    EXPECT_EQ(t.rows, (Rows{{"1.5", "0.25", "-3", "45657", "44348.3333333333", "0.573263888888889", "TRUE", "Zo\xC3\xAB"},
                            {"-2", "1", "0.5", "-1", "-1.25", "0.573269675925926", "FALSE", "x"},
                            {"3", ".", ".", ".", ".", "1.5", ".", "."},
                            {"4", ".", ".", ".", ".", "-0.25", ".", "."}}));
}

TEST(OdsRead, RepeatsOfCellsAndRowsAndCoveredCells) {
    struct Case {
        const char *what;
        std::string rows;
        // Left empty where the default settings do.
        SetupFn setup;
        Rows expected;
    };
    // Three names fix the width at three variables, so a repeat that was lost or counted twice
    // shows as a value in the wrong column or a wrong count.
    const std::string head = names_row({"a", "b", "c"});
    // The second argument of ods_row repeats the row. The two cases with blank rows set
    // wks-blank-rows to "use", since by default the first blank row ends the data. Under "use" the
    // inner blank repeat must give two records of missing values, while the 1,048,571 blank rows
    // at the end must give none.
    const std::vector<Case> cases = {
        {"an empty middle cell keeps the third value in its column",
         ods_row(ods_float("1") + ods_cell("") + ods_float("3")), {}, {{"1", ".", "3"}}},
        {"a repeated value fills its columns",
         ods_row(ods_cell("{t}:number-columns-repeated=\"3\" {o}:value-type=\"float\" {o}:value=\"5\"", ods_p("5"))),
         {}, {{"5", "5", "5"}}},
        {"a trailing empty repeat adds no columns",
         ods_row(ods_float("1") + ods_float("2") + ods_float("3") + ods_cell("{t}:number-columns-repeated=\"1020\"")),
         {}, {{"1", "2", "3"}}},
        {"covered cells take their columns",
         ods_row(ods_cell("{t}:number-columns-spanned=\"2\" {o}:value-type=\"float\" {o}:value=\"7\"", ods_p("7")) +
                 ods_cell("", "", "covered-table-cell") + ods_float("9")),
         {}, {{"7", ".", "9"}}},
        {"covered cells repeat too",
         ods_row(ods_float("1") + ods_cell("{t}:number-columns-repeated=\"1\"", "", "covered-table-cell") +
                 ods_float("3")) +
             ods_row(ods_cell("{t}:number-columns-repeated=\"2\"", "", "covered-table-cell") + ods_float("6")),
         {}, {{"1", ".", "3"}, {".", ".", "6"}}},
        {"repeated rows holding values are expanded",
         ods_row(ods_float("1") + ods_float("2") + ods_float("3"), 3) + ods_row(ods_float("4") + ods_float("5") + ods_float("6")),
         {}, {{"1", "2", "3"}, {"1", "2", "3"}, {"1", "2", "3"}, {"4", "5", "6"}}},
        {"a repeated blank row inside the data stays as blank records",
         ods_row(ods_float("1")) + ods_row(ods_cell("{t}:number-columns-repeated=\"3\""), 2) + ods_row(ods_float("4")),
         option("wks-blank-rows", "use"), {{"1", ".", "."}, {".", ".", "."}, {".", ".", "."}, {"4", ".", "."}}},
        {"the huge blank repeat that ends a sheet costs nothing",
         ods_row(ods_float("1") + ods_float("2") + ods_float("3")) +
             ods_row(ods_cell("{t}:number-columns-repeated=\"1024\""), 1048571),
         option("wks-blank-rows", "use"), {{"1", "2", "3"}}},
    };
    for (const Case &c : cases) {
        Table t = read_tables(ods_table("S", head + c.rows), c.setup);
        // EXPECT and not ASSERT, so one failing case does not hide those after it.
        EXPECT_EQ(t.result, 3) << c.what << ": " << t.error;
        EXPECT_EQ(t.rows, c.expected) << c.what;
    }
}

// A sheet holds 1,024 columns: a value past them is left out with a warning, never silently.
TEST(OdsRead, ValuesPastTheLastColumnAreLeftOutWithAWarning) {
    for (bool past : {false, true}) {
        SCOPED_TRACE(past);
        // The value 2 stands behind the 1 and the gap: in column 1002 with 1000 empty cells, in
        // column 1032 with 1030.
        const std::string gap = ods_cell("{t}:number-columns-repeated=\"" + std::to_string(past ? 1030 : 1000) + "\"");
        Table t = read_tables(ods_table("S", names_row({"a"}) + ods_row(ods_float("1") + gap + ods_float("2"))));
        // Only the first column has a name. The second value still makes a variable when it lies
        // within the sheet, but the empty columns between make none, so the count is 2 and not
        // 1002.
        EXPECT_EQ(t.result, past ? 1 : 2) << t.error;
        bool warned = false;
        for (const std::string &m : t.messages)
            warned |= m.find("Sheet S holds values past column 1024; those columns are left out.") != std::string::npos;
        // The pass with the smaller gap matters as much: a wide sheet that fits must bring no
        // warning.
        EXPECT_EQ(warned, past);
    }
}

// A blank row ends the data by default, but not without a word when rows with values follow it.
TEST(OdsRead, RowsBelowABlankRowAreCountedWhenLeftOut) {
    // Counted from 1, the names are row 1 and the values stand in rows 2, 4 and 6, with rows 3 and
    // 5 blank.
    const std::string rows = names_row({"a"}) + ods_row(ods_float("1")) + ods_row("") + ods_row(ods_float("3")) +
                             ods_row("") + ods_row(ods_float("5"));
    // The row number is the sheet's, names included. Of the three rows below it only 4 and 6 hold
    // values, so the count is 2; the blank row 5 is not counted.
    const std::string warning =
        "Reading stopped at the blank row 3 of the sheet; 2 rows with values below it were not read "
        "(wks-blank-rows=skip or use reads them).";
    const struct {
        const char *setting;
        Rows expected;
    } cases[] = {{"stop", {{"1"}}}, {"skip", {{"1"}, {"3"}, {"5"}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        Table t = read_tables(ods_table("S", rows), option("wks-blank-rows", c.setting));
        EXPECT_EQ(t.rows, c.expected);
        size_t warned = 0;
        // Adds 1 for a matching message, so the check below also catches a warning given twice.
        for (const std::string &m : t.messages) warned += m.find(warning) != std::string::npos;
        EXPECT_EQ(warned, std::string(c.setting) == "stop" ? 1u : 0u);
    }
}

// A cell holds 32,767 characters, not bytes: a text of three-byte characters keeps them all, and
// one cut for a smaller string limit is cut with a warning.
TEST(OdsRead, LongCjkTextKeepsItsCharacters) {
    std::string cjk;
    // 32,767 characters of three bytes are 98,301 bytes, so a limit counted in bytes would cut
    // this text.
    for (int k = 0; k < 32767; ++k) cjk += "\xE4\xB8\xAD";
    const std::string tables = ods_table("S", names_row({"t"}) + ods_row(ods_string(cjk)) + ods_row(ods_string("x")));
    // 0 means that the setting is left alone; it is not passed to the library.
    for (int limit : {0, 100}) {
        SCOPED_TRACE(limit);
        Table t = read_tables(tables, limit == 0 ? SetupFn{} : option("max-string-length", "100"));
        ASSERT_EQ(t.rows.size(), 2u) << t.error;
        const std::string &got = t.rows[0][0];
        // The characters are three bytes long, so a rest here would mean that the cut went through
        // the middle of one.
        EXPECT_EQ(got.size() % 3, 0u);
        // Compared inside EXPECT_TRUE so that a failure prints the length and not two texts of 98
        // KB.
        if (limit == 0) EXPECT_TRUE(got == cjk) << got.size();
        else EXPECT_LT(got.size(), 1000u);
        size_t warned = 0;
        for (const std::string &m : t.messages)
            warned += m.find("from the end of over-limit text - row: 2 - variable: t") != std::string::npos;
        // The long text is in the first record, row 2 of the sheet. The short text of the next row
        // must bring no warning of its own.
        EXPECT_EQ(warned, limit == 0 ? 0u : 1u);
    }
}

TEST(OdsRead, TextOfParagraphsSpansBlanksTabsAndBreaks) {
    // One cell for each rule: two paragraphs, nested spans and links, counted blanks (an s element
    // without a count is one blank), tab and line break, a comment that must not leak into the
    // text, and a value given only as an attribute.
    const std::string cells =
        ods_cell("{o}:value-type=\"string\"", ods_p("first") + ods_p("second")) +
        ods_cell("{o}:value-type=\"string\"", ods_p("<{x}:span>bold</{x}:span> and <{x}:a>link</{x}:a>")) +
        ods_cell("{o}:value-type=\"string\"", ods_p("<{x}:s {x}:c=\"2\"/>lead<{x}:s/>x")) +
        ods_cell("{o}:value-type=\"string\"", ods_p("a<{x}:tab/>b<{x}:line-break/>c")) +
        ods_cell("{o}:value-type=\"string\"",
                 "<{o}:annotation><{x}:p>a comment</{x}:p></{o}:annotation>" + ods_p("shown")) +
        ods_cell("{o}:value-type=\"string\" {o}:string-value=\"from attribute\"");
    const std::string tables = ods_table("S", names_row({"a", "b", "c", "d", "e", "f"}) + ods_row(cells));
    // A line break (between paragraphs, or text:line-break) is one blank, as in Excel workbooks,
    // or the newline text of the setting.
    for (const auto &[setting, expected] :
         {std::pair<const char *, Rows>{nullptr, {{"first second", "bold and link", "  lead x", "a\tb c", "shown",
                                                   "from attribute"}}},
          {"\\n", {{"first\nsecond", "bold and link", "  lead x", "a\tb\nc", "shown", "from attribute"}}},
          {"<br>", {{"first<br>second", "bold and link", "  lead x", "a\tb<br>c", "shown", "from attribute"}}}}) {
        SCOPED_TRACE(setting == nullptr ? "default" : setting);
        // The setting "\\n" is two characters, a backslash and an n, and the expected texts hold a
        // real newline: the library translates it. "<br>" is put in as it stands.
        Table t = read_tables(tables, setting == nullptr ? SetupFn{} : option("Excel-newline-str", setting));
        ASSERT_EQ(t.result, 6) << t.error;
        EXPECT_EQ(t.rows, expected);
    }
}

// A formula whose result is an error is missing, as in an Excel workbook, and leaves its column
// of numbers a number: LibreOffice marks it (calcext:value-type "error"), Gnumeric gives the
// error's text as the string value. A text that only looks like an error stays a text.
TEST(OdsRead, ErrorResultsOfLibreOfficeAndGnumericAreMissing) {
    // The same sheet saved by two programs, since they mark an error result in different ways.
    for (const char *file : {"errors_libreoffice.ods", "errors_gnumeric.ods"}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(KR_TEST_DATA_DIR) + "/ods/" + file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Table t = read_bytes(bytes);
        ASSERT_EQ(t.result, 3) << t.error;
        // The second column stays a number although three of its four cells are errors; were those
        // taken as texts, it would turn into a string column.
        EXPECT_EQ(t.types, (std::vector<int>{1, 1, 2}));
        // Gnumeric reads the text "#N/A" of a delimited file as the error value.
        const std::string first = std::string(file) == "errors_gnumeric.ods" ? "." : "#N/A";
        EXPECT_EQ(t.rows, (Rows{{"1", ".", first}, {"2", ".", "x"}, {"3", ".", "y"}, {"4", "2.5", "z"}}));
    }
    // A string cell with a formula whose text is no error, and one without a formula whose text is.
    const std::string cells = ods_cell("{t}:formula=\"of:=&quot;#N/A&quot;&amp;1\" {o}:value-type=\"string\"",
                                       ods_p("#N/A1")) +
                              ods_cell("{o}:value-type=\"string\"", ods_p("#DIV/0!"));
    // Each cell meets one half of the rule only: the first has a formula but its text #N/A1 is no
    // error, the second has the text of an error but no formula. Both must stay texts.
    Table t = read_tables(ods_table("S", names_row({"a", "b"}) + ods_row(cells)));
    ASSERT_EQ(t.result, 2) << t.error;
    EXPECT_EQ(t.rows, (Rows{{"#N/A1", "#DIV/0!"}}));
}

TEST(OdsRead, EveryTableIsAPageAndPrefixesAreFree) {
    // Two tables without values come before the one with data, so dropping either of them would
    // change the page count and move Data from its place.
    const std::string tables = ods_table("Empty", "") + ods_table("Blank", ods_row(ods_cell(""), 5)) +
                               ods_table("Data", names_row({"n", "s"}) + ods_row(ods_float("2") + ods_string("b")));
    test::OdsPrefixes other;
    other.office = "o";
    other.table = "tb";
    other.text = "tx";
    // The same tables are packed twice, with the usual prefixes and with others. The expectations
    // are shared, so a reader that compared prefixes and not namespaces would fail on the second
    // pass.
    for (const test::OdsPrefixes &p : {test::OdsPrefixes{}, other}) {
        Table first = read_bytes(test::ods_package(tables, p));
        EXPECT_EQ(first.pages, 3);
        EXPECT_LT(first.result, 0);  // the first page holds nothing to name
        // Pages count from 0, so 2 is the third table.
        Table third = read_bytes(test::ods_package(tables, p), [](int h) { KR_SetWksPage(h, 2); });
        ASSERT_EQ(third.result, 2) << third.error;
        EXPECT_EQ(third.names, (std::vector<std::string>{"n", "s"}));
        EXPECT_EQ(third.rows, (Rows{{"2", "b"}}));
    }
    // Elements of another namespace under the right prefix are not the table's.
    std::string content = test::ods_content(ods_table("T", names_row({"n"}) + ods_row(ods_float("1"))));
    // 28 is the length of the text searched for. The prefix declared for it stays, only its
    // namespace changes. Should the text not be found, replace throws, so the test cannot pass on
    // an unchanged document.
    content.replace(content.find("opendocument:xmlns:table:1.0"), 28, "example:not-a-table-namespace");
    Table t = read_bytes(test::ods_package(&content));
    EXPECT_EQ(t.pages, 0);
}

TEST(OdsRead, NamedRangesChooseTheirBlock) {
    // The sheet is called My 'Data', so in the address its name is quoted and the quotes inside
    // are doubled. The range B2:C4 leaves out the row "above" and column a, and its end names no
    // sheet.
    const std::string tables =
        ods_table("Other", names_row({"x"}) + ods_row(ods_float("0"))) +
        ods_table("My 'Data'", ods_row(ods_string("above")) + names_row({"a", "b", "c"}) +
                                   ods_row(ods_float("1") + ods_float("2") + ods_float("3")) +
                                   ods_row(ods_float("4") + ods_float("5") + ods_float("6"))) +
        "<{t}:named-expressions><{t}:named-range {t}:name=\"DATA\" "
        "{t}:cell-range-address=\"$'My ''Data'''.$B$2:.$C$4\"/></{t}:named-expressions>";
    // Only the name is given. The range itself must lead to the second table, though the first one
    // is the page read by default.
    Table t = read_tables(tables, [](int h) { KR_SetWksRangeWithName(h, "DATA"); });
    ASSERT_EQ(t.result, 2) << t.error;
    // The first row of the range gives the names, not the first row of the sheet.
    EXPECT_EQ(t.names, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(t.rows, (Rows{{"2", "3"}, {"5", "6"}}));
}

TEST(OdsRead, MissingContentMalformedXmlAndUnreadableDates) {
    Table none = read_bytes(test::ods_package(nullptr));
    EXPECT_LT(none.result, 0);
    EXPECT_NE(none.error.find("does not contain any sheets"), std::string::npos) << none.error;

    std::string broken = test::ods_content(ods_table("T", ods_row(ods_float("1"))));
    // Half the document leaves elements open, and the stray brackets added next are malformed
    // wherever the cut falls.
    broken.resize(broken.size() / 2);
    broken += "<<>";
    Table bad = read_bytes(test::ods_package(&broken));
    EXPECT_NE(bad.error.find("XML error reading worksheet"), std::string::npos) << bad.error;

    // A date or time that cannot be read is missing, never 0; one warning a sheet.
    const std::string rows = names_row({"d", "t", "n"}) +
                             ods_row(ods_typed("date", "date-value", "2024-02-30", "?") +
                                     ods_typed("time", "time-value", "13:45", "?") + ods_float("1")) +
                             ods_row(ods_typed("date", "date-value", "2024-02-29", "x") +
                                     ods_typed("time", "time-value", "PT1H", "x") + ods_float("2"));
    // 30 February does not exist, and 13:45 is not a duration of the PT form. The second row holds
    // a real leap day and one hour, 1/24 of a day, to show that the column goes on after a bad
    // cell.
    Table dates = read_tables(ods_table("T", rows));
    ASSERT_EQ(dates.result, 3) << dates.error;
    // The unreadable cells come first in their columns and still must not turn them into texts.
    EXPECT_EQ(dates.types, (std::vector<int>{4, 8, 1}));
    EXPECT_EQ(dates.rows, (Rows{{".", ".", "1"}, {"45351", "0.0416666666666667", "2"}}));
    int warnings = 0;
    for (const std::string &m : dates.messages)
        if (m.find("could not be read") != std::string::npos) ++warnings;
    // Two cells could not be read, but the sheet warns once.
    EXPECT_EQ(warnings, 1);
}

// Python's zipfile writes entries past 2 GiB with zip64 sizes, which minizip leaves unread.
TEST(OdsRead, Zip64SizesOfTheContentEntry) {
    const std::string content = test::ods_content(ods_table("T", names_row({"n"}) + ods_row(ods_float("1.5"))));
    // The content is a few cells long; it is the form of the size fields that counts, so no
    // package of 2 GiB is needed.
    Table t = read_bytes(test::ods_package_zip64(content));
    ASSERT_EQ(t.result, 1) << t.error;
    EXPECT_EQ(t.rows, (Rows{{"1.5"}}));
}

TEST(OdsRead, HostileRepeatsEndWithAClearErrorQuickly) {
    // A value row of 1,048,576 x 1,024 cells would be a billion cells.
    const auto start = std::chrono::steady_clock::now();
    // The row asks for 99,999,999 columns and is itself repeated 1,048,576 times. It has values,
    // so it cannot be dropped like a blank repeat.
    Table t = read_tables(ods_table(
        "T", ods_row(ods_cell("{t}:number-columns-repeated=\"99999999\" {o}:value-type=\"float\" {o}:value=\"1\"",
                              ods_p("1")),
                     1048576)));
    EXPECT_NE(t.error.find("cannot obtain enough memory"), std::string::npos) << t.error;
    // The limit is wide so that slow machines pass; it is there to catch a reader that really
    // walks through the cells. The time includes building the package.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // Repeats past the 1,024th column store nothing; a cell past it is dropped.
    const std::string wide = ods_row(ods_float("1") + ods_cell("{t}:number-columns-repeated=\"1022\"") +
                                     ods_float("2") + ods_float("3") + ods_float("4"));
    // The row is 1, then 1022 empty cells, then 2, 3 and 4: the 2 falls exactly in column 1024,
    // and 3 and 4 lie past it.
    const std::vector<uint8_t> bytes = test::ods_package(ods_table("T", wide));
    test::TempDir dir;
    const std::string path = dir.file("wide.ods");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // read_bytes reads records, but here single cells are asked for, so the file is opened by
    // hand.
    const int h = KR_OpenEnvironment();
    KR_SetWksReadMode(h, 1);
    ASSERT_EQ(KR_OpenInputFile(h, 65, path.c_str()), 0) << KR_GetErrorMsg(h);
    const int row = KR_CellGetRowHandle(h, 0, 0);
    // Exactly the width of the sheet: the two values past it do not lengthen the row.
    EXPECT_EQ(KR_CellGetNColsInRow(h, row), 1024);
    char text[64];
    // Columns count from 0, so 1023 is the last one. Reading "2" there shows that the dropped
    // values did not overwrite it.
    KR_CellGetDataStr(h, row, 1023, text);
    EXPECT_STREQ(text, "2");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
