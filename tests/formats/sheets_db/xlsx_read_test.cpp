// The Excel 2007 reader over packages built part by part: cell kinds, styles, dates, the parts a
// package may lack, prefixed and hostile XML, and the worksheet exports answering from the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace kr {
namespace {

using test::xc;
using test::XlsxBuilder;
using test::XlsxSheet;
using test::xrow;
using Rows = std::vector<std::vector<std::string>>;
using SetupFn = std::function<void(int)>;
using OpenFn = std::function<void(int)>;

// What one read gives back. A failed open leaves its code in result; after that result is what
// KR_ReadDict returned, the number of variables or a negative code. Since error can also be set by
// a record loop that stops early, a positive result may come with a message.
struct Table {
    int result = 0;
    std::string error;
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<std::string> labels;
    Rows rows;  // "." for a missing value; numbers by %.15g
    int cases = 0;  // KR_GetNCases after the dictionary
};

// Writes the package to a file and reads it from open to last record. The order is fixed: setup
// runs on the bare handle before the open, for options that must already stand then, and
// after_open runs between the open and the dictionary, for choices such as a page by name. The id
// tells KR_OpenInputFile which format to expect.
Table read_bytes(const std::vector<uint8_t> &bytes, const SetupFn &setup = {}, int id = 54,
                 const OpenFn &after_open = {}) {
    test::TempDir dir;
    const std::string path = dir.file("book.xlsx");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still hold unwritten bytes when KR_OpenInputFile reads the path below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Table t;
    const int h = KR_OpenEnvironment();
    if (setup) setup(h);
    // The message is fetched before the environment is closed, because the handle it belongs to
    // ends there. The same order holds for a failed dictionary below.
    if ((t.result = KR_OpenInputFile(h, id, path.c_str())) != 0) {
        t.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return t;
    }
    if (after_open) after_open(h);
    // From here result is the variable count and bounds the loops below, so a negative code has to
    // leave before them.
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
        // A null label becomes an empty string, as a std::string must not be made from a null
        // pointer.
        const char *label = KR_GetVarLabel(h, i);
        t.labels.push_back(label != nullptr ? label : "");
    }
    // The count is taken before any record is read, so a test can compare it with the number of
    // rows that really follow.
    t.cases = KR_GetNCases(h);
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    int rc;
    // A return of 0 means a record is ready and -1 the normal end. Any other value ends the loop
    // too and is turned into a message after it.
    while ((rc = KR_ReadRecord(h)) == 0) {
        std::vector<std::string> row;
        for (int i = 0; i < t.result; ++i) {
            // KR_CopyVarDataStr is given no size, so the buffer must be larger than the longest
            // text read through this helper. Being static keeps 70,000 bytes off the stack; each
            // value is copied into the row before the buffer is used again.
            static char buffer[70000];
            if (KR_GetVarMissing(h, i) > 0) {
                row.push_back(".");
            } else if (t.types[static_cast<size_t>(i)] == 2) {
                KR_CopyVarDataStr(h, i, buffer);
                row.push_back(buffer);
            } else {
                void *value = nullptr;
                int type_class = 0;
                double d = 0;
                // Every type but 2 is read as a double, so dates and times appear in rows as
                // serial numbers. If the call fails, d keeps its 0 and the row shows "0".
                if (KR_GetVarData(h, i, &value, &type_class) == 0) std::memcpy(&d, value, sizeof d);
                // Fifteen significant digits hide the noise in the last bits of a double:
                // 43861.5732638888900006 in the test book is shown as 43861.5732638889.
                std::snprintf(buffer, sizeof buffer, "%.15g", d);
                row.push_back(buffer);
            }
        }
        t.rows.push_back(row);
    }
    if (rc != -1) t.error = KR_GetErrorMsg(h);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return t;
}

// Style indices of the builder's default cellXfs.
constexpr int kDate = 1, kDateTime = 2, kTime = 3, kTextFmt = 4, kFixed2 = 5;

// A book with one column for each kind of cell: numbers, texts, booleans, dates and errors. The
// text column holds a shared, an inline and a formula string in turn, and the error column ends in
// a real 7, so that it has a number beside its two missing values.
XlsxBuilder kinds_book() {
    // Cells of type s hold an index into the string list given to the builder: 0 to 4 are the
    // column names and 5, in B2, is the non-ASCII text. The dates 59 and 61 lie on both sides of
    // serial 60, the 29 February 1900 that Excel counts although it never existed.
    const std::string rows = xrow(1, xc("A1", "0", "s") + xc("B1", "1", "s") + xc("C1", "2", "s") + xc("D1", "3", "s") +
                                         xc("E1", "4", "s")) +
                             xrow(2, xc("A2", "1.5") + xc("B2", "5", "s") + xc("C2", "1", "b") +
                                         xc("D2", "43861", "", kDate) + xc("E2", "#DIV/0!", "e")) +
                             xrow(3, xc("A3", "-2") + xc("B3", "x y", "inlineStr") + xc("C3", "0", "b") +
                                         xc("D3", "59", "", kDate) + xc("E3", "#N/A", "e")) +
                             xrow(4, xc("A4", "43861.5732638888900006") + xc("B4", "Z", "str") + xc("C4", "1", "b") +
                                         xc("D4", "61", "", kDate) + xc("E4", "7"));
    return XlsxBuilder({{"Data", rows}}, {"num", "text", "flag", "when", "err", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC"});
}

TEST(XlsxRead, CellKindsNamesTypesAndValues) {
    Table t = read_bytes(kinds_book().bytes());
    ASSERT_EQ(t.result, 5) << t.error;
    EXPECT_EQ(t.names, (std::vector<std::string>{"num", "text", "flag", "when", "err"}));
    EXPECT_EQ(t.types[1], 2);
    EXPECT_EQ(t.types[3], 4);  // a date
    // Booleans are 0/1, errors missing; serial 59 (1900-02-28) is moved up by one, 61 is not.
    EXPECT_EQ(t.rows, (Rows{{"1.5", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC", "1", "43861", "."},
                            {"-2", "x y", "0", "60", "."},
                            {"43861.5732638889", "Z", "1", "61", "7"}}));
}

// A time or a date and time in a column of texts keeps its fraction of a second, as the value of
// a time column does; whole seconds are shown without one.
TEST(XlsxRead, TimesInAColumnOfTextsKeepTheirFractionOfASecond) {
    // The text in row 3 turns both columns into texts, which forces the times to be written out.
    // 0.43767939814814814 of a day is 37815.5 seconds, so 10:30:15.5; the fraction in B2 is
    // 43200.25 seconds, so 12:00:00.25.
    const std::string rows = xrow(1, xc("A1", "0", "s") + xc("B1", "1", "s")) +
                             xrow(2, xc("A2", "0.43767939814814814", "", kTime) +
                                         xc("B2", "43861.50000289352", "", kDateTime)) +
                             xrow(3, xc("A3", "2", "s") + xc("B3", "2", "s")) +
                             xrow(4, xc("A4", "0.5", "", kTime) + xc("B4", "43861.5", "", kDateTime));
    Table t = read_bytes(XlsxBuilder({{"S", rows}}, {"t", "dt", "text"}).bytes());
    ASSERT_EQ(t.result, 2) << t.error;
    EXPECT_EQ(t.types, (std::vector<int>{2, 2}));
    EXPECT_EQ(t.rows, (Rows{{"10:30:15.5", "1/31/2020 12:00:00.25"}, {"text", "text"}, {"12:00:00", "1/31/2020 12:00:00"}}));
}

// Format id 48 is passed for a package that id 54 reads above, and the result has to be the same.
// The cell compared is D3, serial 59, whose shift to 60 shows that the date handling is the same
// as well.
TEST(XlsxRead, TheSameWorkbookOpenedAsExcel97ReadsTheSame) {
    Table t = read_bytes(kinds_book().bytes(), {}, 48);
    ASSERT_EQ(t.result, 5) << t.error;
    EXPECT_EQ(t.rows[1][3], "60");
}

// Reads a one-column sheet "v" of the given value rows (from row 2) after edit.
Table read_edited(const std::function<void(XlsxBuilder &)> &edit, const std::string &rows,
                  const std::vector<std::string> &shared = {"v"}, const SetupFn &setup = {}) {
    // Cell A1 takes its text from index 0, so the first shared string is the column name and the
    // strings for data cells start at index 1. The edit changes the parts before bytes() packs
    // them, so the archive is consistent with the edited text.
    XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s")) + rows}}, shared);
    if (edit) edit(b);
    return read_bytes(b.bytes(), setup);
}

TEST(XlsxRead, EditedPackages) {
    // One package variant and the rows it must give. Cases without an edit leave the function
    // empty, which read_edited tests for before calling it; setup has a default so that most
    // entries can end at the expected rows.
    struct Case {
        const char *what;
        std::function<void(XlsxBuilder &)> edit;
        // Raw row XML placed after the name row. It is not always built with xrow, since several
        // cases are about rows and cells that lack an r attribute, have r="0" or hold CDATA,
        // comments and instructions.
        std::string rows;
        // The string table, name first. With the single entry "v", the indices 7 and -1 both miss
        // the table and give empty cells, so rows 2 and 3 vanish as blank and just the 0 of row 4
        // remains.
        std::vector<std::string> shared;
        // Rows as read_bytes prints them, where "." is a missing value. In the case of blanks,
        // three spaces are missing in a plain cell but stay a text in a cell with the text format,
        // which gives ".", "   " for row 2.
        Rows expected;
        SetupFn setup = {};
    };
    // Builds an edit that replaces each occurrence of a text in one part. The search resumes
    // behind the inserted text, because some replacements contain the text they replace, such as
    // "<sheetData>" with a cell added after it, and would otherwise be found again without end.
    // The strings are captured by value since the edit outlives this call.
    auto replace = [](const std::string &part, const std::string &from, const std::string &to) {
        return [=](XlsxBuilder &b) {
            std::string &xml = b.parts[part];
            for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
                xml.replace(at, from.size(), to);
        };
    };
    const std::string shared_xml = "xl/sharedStrings.xml";
    // The case of escaped code units is the densest. _xD83D__xDE00_ is a surrogate pair and joins
    // to one character, while a lone _xD800_ becomes U+FFFD. _x005F_ is an escaped underscore, so
    // _x005F_x000D_ reads as the literal _x000D_. _x12G4_ is not hexadecimal and _x41 has too few
    // digits and no closing underscore, so both stay as written.
    const Case cases[] = {
        {"inline strings without a string table",
         [](XlsxBuilder &b) {
             // With the string table gone, the name cell A1 can no longer point to index 0, so the
             // next statement rewrites it as an inline string.
             b.drop("xl/sharedStrings.xml");
             b.parts["xl/worksheets/sheet1.xml"].replace(b.parts["xl/worksheets/sheet1.xml"].find(xc("A1", "0", "s")),
                                                         xc("A1", "0", "s").size(), xc("A1", "v", "inlineStr"));
         },
         xrow(2, xc("A2", "a", "inlineStr")),
         {"v"},
         {{"a"}}},
        {"no relationships: sheets by number",
         [](XlsxBuilder &b) { b.drop("xl/_rels/workbook.xml.rels"); },
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"a Relationship without Type",
         replace("xl/_rels/workbook.xml.rels",
                 " Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\"", ""),
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"absolute Target",
         replace("xl/_rels/workbook.xml.rels", "Target=\"worksheets/", "Target=\"/xl/worksheets/"),
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"backslash Target and entry names",
         [replace](XlsxBuilder &b) {
             // The relationship and the entry name must both get the backslash, as the case is
             // about a package that uses it throughout. The outer replace is captured by value and
             // called at once on the builder.
             replace("xl/_rels/workbook.xml.rels", "Target=\"worksheets/", "Target=\"worksheets\\")(b);
             // The XML is copied before the drop removes the part, and then stored again under the
             // new name.
             const std::string xml = b.parts["xl/worksheets/sheet1.xml"];
             b.drop("xl/worksheets/sheet1.xml");
             b.set("xl\\worksheets\\sheet1.xml", xml);
         },
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"entry names in another case",
         [](XlsxBuilder &b) {
             // The relationships still name the part in lower case, so the sheet is found only if
             // entry names are compared without regard to case.
             const std::string xml = b.parts["xl/worksheets/sheet1.xml"];
             b.drop("xl/worksheets/sheet1.xml");
             b.set("XL/Worksheets/Sheet1.xml", xml);
         },
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"x: prefixes on every element",
         [](XlsxBuilder &b) {
             // Rewrites each part as if its elements had been written with a namespace prefix. A
             // reader that compares raw tag names would find no rows, strings or styles in these
             // parts.
             for (const char *part :
                  {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"}) {
                 std::string &xml = b.parts[part];
                 std::string out;
                 for (size_t i = 0; i < xml.size(); ++i) {
                     out.push_back(xml[i]);
                     // The prefix goes in after each opening bracket, except for "<?", which
                     // starts the XML declaration and takes none.
                     if (xml[i] == '<' && i + 1 < xml.size() && xml[i + 1] != '?') {
                         // In an end tag the slash has to come before the prefix, so </row>
                         // becomes </x:row>. Advancing i here keeps the slash from being copied
                         // twice.
                         if (xml[i + 1] == '/') out.push_back(xml[++i]);
                         out += "x:";
                     }
                 }
                 // The first default namespace declaration is bound to the prefix instead, which
                 // the prefixed elements need to be well-formed. The 6 is the length of "xmlns=".
                 const size_t ns = out.find("xmlns=");
                 out.replace(ns, 6, "xmlns:x=");
                 xml = out;
             }
         },
         xrow(2, xc("A2", "5") + "<c r=\"B2\" s=\"1\"><v>43861</v></c>"),
         {"v"},
         {{"5", "43861"}}},
        {"phonetic runs are not text, rich runs join",
         replace(shared_xml, "<si><t>w</t></si>",
                 "<si><r><t>\xE6\x9D\xB1</t></r><r><rPr/><t>\xE4\xBA\xAC</t></r><rPh sb=\"0\" "
                 "eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6</t></rPh></si>"),
         xrow(2, xc("A2", "1", "s")),
         {"v", "w"},
         {{"\xE6\x9D\xB1\xE4\xBA\xAC"}}},
        {"t=d dates",
         {},
         xrow(2, xc("A2", "2020-01-31", "d", kDate)) + xrow(3, xc("A3", "2019-12-31", "d", kDate)),
         {"v"},
         {{"43861"}, {"43830"}}},
        {"r=0 rows and cells past XFD are ignored",
         {},
         "<row r=\"0\"><c r=\"A1\"><v>9</v></c></row>" + xrow(2, xc("A2", "5") + xc("XFE2", "8")),
         {"v"},
         {{"5"}}},
        {"a cell outside a row is ignored",
         replace("xl/worksheets/sheet1.xml", "<sheetData>", "<sheetData><c r=\"A9\"><v>9</v></c>"),
         xrow(2, xc("A2", "5")),
         {"v"},
         {{"5"}}},
        {"rows and cells without r take the next",
         {},
         "<row><c><v>5</v></c></row><row><c><v>6</v></c><c><v>7</v></c></row>",
         {"v"},
         {{"5", "."}, {"6", "7"}}},
        {"uniqueCount too small grows the table",
         replace(shared_xml, "uniqueCount=\"3\"", "uniqueCount=\"1\""),
         xrow(2, xc("A2", "2", "s")),
         {"v", "w", "last"},
         {{"last"}}},
        {"uniqueCount too large is capped",
         replace(shared_xml, "uniqueCount=\"3\"", "uniqueCount=\"2000000000\""),
         xrow(2, xc("A2", "2", "s")),
         {"v", "w", "last"},
         {{"last"}}},
        {"uniqueCount 0",
         replace(shared_xml, "uniqueCount=\"3\"", "uniqueCount=\"0\""),
         xrow(2, xc("A2", "2", "s")),
         {"v", "w", "last"},
         {{"last"}}},
        {"a shared index past the table is empty",
         {},
         xrow(2, xc("A2", "7", "s")) + xrow(3, xc("A3", "-1", "s")) + xrow(4, xc("A4", "x")),
         {"v"},
         {{"0"}}},  // a number class whose text is no number reads as 0
        {"blanks only: empty unless text-formatted",
         {},
         xrow(2, xc("A2", "1", "s") + xc("B2", "1", "s", kTextFmt)) + xrow(3, xc("A3", "2", "s")),
         {"v", "   ", "t"},
         {{".", "   "}, {"t", "."}}},
        {"a date text in a date style is a date",
         {},
         xrow(2, xc("A2", "1", "s", kDate)),
         {"v", "1/31/2020"},
         {{"43861"}}},
        {"uncached formulas are empty",
         {},
         xrow(2, "<c r=\"A2\"><f>1+1</f><v></v></c>") + xrow(3, "<c r=\"A3\"><f>1+1</f><v>2</v></c>"),
         {"v"},
         {{"2"}}},
        {"pretty-printed XML",
         {},
         "\n  " + xrow(2, "\n    <c r=\"A2\">\n      <v>5</v>\n    </c>\n  ") + "\n",
         {"v"},
         {{"5"}}},
        {"line feeds become blanks",
         {},
         xrow(2, xc("A2", "a\nb", "inlineStr")) + xrow(3, xc("A3", "1", "s")),
         {"v", "c\nd"},
         {{"a b"}, {"c d"}}},
        {"Excel-newline-str",
         {},
         xrow(2, xc("A2", "a\nb", "inlineStr")) + xrow(3, xc("A3", "1", "s")),
         {"v", "c\nd"},
         {{"a\nb"}, {"c\nd"}},
         [](int h) { KR_SetOptionStrStr(h, "Excel-newline-str", "\\n", 0); }},
        {"entity and character references",
         {},
         xrow(2, xc("A2", "a &amp; b &lt;&#233;&#x65E5;", "inlineStr")) + xrow(3, xc("A3", "1", "s")),
         {"v", "<![CDATA[c & d]]>"},
         {{"a & b <\xC3\xA9\xE6\x97\xA5"}, {"c & d"}}},
        {"an entity of the document's own is not expanded",
         replace("xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?>",
                 "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY i "
                 "\"inner\">]>"),
         xrow(2, xc("A2", "[&e;&i;]", "inlineStr")),
         {"v"},
         {{"[]"}}},
        {"comments, instructions, CDATA and CR LF line ends",
         {},
         "<!-- rows -->\r\n" + xrow(2, "<?pi x?><c r=\"A2\" t=\"inlineStr\"><is><t>a\r\nb<!-- c --></t></is></c>") +
             xrow(3, "<c r=\"A3\"><v><![CDATA[7]]></v></c>"),
         {"v"},
         {{"a b"}, {"7"}}},
        {"a sheet in another encoding is read by the XML library",
         replace("xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?>",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         xrow(2, xc("A2", "caf\xE9", "inlineStr")),
         {"v"},
         {{"caf\xC3\xA9"}}},
        {"escaped code units in shared, inline and formula texts",
         {},
         xrow(2, xc("A2", "1", "s")) + xrow(3, xc("A3", "in_x000D_line", "inlineStr")) +
             xrow(4, "<c r=\"A4\" t=\"str\"><f>A3</f><v>f_x0009_x</v></c>") + xrow(5, xc("A5", "2", "s")) +
             xrow(6, xc("A6", "3", "s")) + xrow(7, xc("A7", "4", "s")) + xrow(8, xc("A8", "5", "s")),
         {"v", "a_x000D_b", "_xD83D__xDE00__x00e9_", "x_x005F_x000D_y", "_x12G4_ _x41 _xD800_ z_x0000_", "e_x000D_\nf"},
         {{"a\rb"},
          {"in\rline"},
          {"f\tx"},
          {"\xF0\x9F\x98\x80\xC3\xA9"},
          {"x_x000D_y"},
          {"_x12G4_ _x41 \xEF\xBF\xBD z"},
          {"e f"}}},
        {"Excel-newline-str and an escaped carriage return before a line feed",
         {},
         xrow(2, xc("A2", "1", "s")),
         {"v", "e_x000D_\nf"},
         {{"e\r\nf"}},
         [](int h) { KR_SetOptionStrStr(h, "Excel-newline-str", "\\r\\n", 0); }},
        {"the dimension is not trusted",
         replace("xl/worksheets/sheet1.xml", "<sheetData>", "<dimension ref=\"A1\"/><sheetData>"),
         xrow(2, xc("A2", "5") + xc("B2", "6")),
         {"v"},
         {{"5", "6"}}},
    };
    // The trace names the case in a failure message. A case that cannot be read at all ends the
    // test through ASSERT_GT, while differing rows are reported and the loop goes on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = read_edited(c.edit, c.rows, c.shared, c.setup);
        ASSERT_GT(t.result, 0) << t.error;
        EXPECT_EQ(t.rows, c.expected);
    }
}

TEST(XlsxRead, AColumnWithoutANameCellIsNamedByItsNumber) {
    // Column B has a value but no name, and column D has neither. B becomes a variable called C2
    // after its column number, D is left out, and so five columns up to E give four variables.
    XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s") + xc("C1", "1", "s")) +
                             xrow(2, xc("A2", "1") + xc("B2", "2") + xc("C2", "3") + xc("E2", "5"))}},
                  {"a", "c"});
    Table t = read_bytes(b.bytes());
    ASSERT_EQ(t.result, 4) << t.error;
    EXPECT_EQ(t.names[0], "a");
    EXPECT_EQ(t.names[1], "C2");
    EXPECT_EQ(t.names[2], "c");
    EXPECT_EQ(t.rows, (Rows{{"1", "2", "3", "5"}}));
}

// A numeric column is as wide as its numbers show, not as its short name: display formats made
// from the width (an SPSS F4.2 for 12345678.9) showed asterisks.
TEST(XlsxRead, NumericColumnsAreAsWideAsTheirNumbers) {
    // The names have two characters each, so a width taken from them would be far too small. The
    // style of column B shows two decimals, which makes 1234 seven characters wide as 1234.00.
    const std::string rows =
        xrow(1, xc("A1", "ab", "inlineStr") + xc("B1", "cd", "inlineStr") + xc("C1", "ef", "inlineStr")) +
        xrow(2, xc("A2", "12345678.9") + xc("B2", "3", "", kFixed2) + xc("C2", "-1.25E-3")) +
        xrow(3, xc("A3", "7") + xc("B3", "1234", "", kFixed2) + xc("C3", "2"));
    // The file is read with direct calls, as read_bytes does not collect widths or decimals.
    test::TempDir dir;
    const std::string path = dir.file("widths.xlsx");
    const std::vector<uint8_t> bytes = XlsxBuilder({{"S", rows}}).bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    EXPECT_GE(KR_GetVarPrintWidth(h, 0), 10);  // 12345678.9
    EXPECT_GE(KR_GetVarPrintWidth(h, 1), 7);   // 1234.00
    // The decimals come from the number format, since neither 3 nor 1234 has a fraction.
    EXPECT_EQ(KR_GetVarNDec(h, 1), 2);
    EXPECT_GE(KR_GetVarPrintWidth(h, 2), 8);  // -1.25E-3
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

TEST(XlsxRead, StylesClassifyNumbers) {
    // The custom format 165 is written twice (date, then date and time): the last one wins.
    XlsxBuilder b(
        {{"S", xrow(1, xc("A1", "0", "s") + xc("B1", "1", "s") + xc("C1", "2", "s") + xc("D1", "3", "s") +
                           xc("E1", "4", "s")) +
                   xrow(2, xc("A2", "43861.25", "", 6) + xc("B2", "0.5", "", kTime) + xc("C2", "2.5", "", kFixed2) +
                               xc("D2", "43861.25", "", kDateTime) + xc("E2", "12", "", kTextFmt))}},
        {"a", "b", "c", "d", "e"}, {0, 14, 22, 21, 49, 2, 165},
        "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd\"/><numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd "
        "hh:mm\"/>");
    // Cell styles are indices into the format list given above, so the 6 on A2 leads to format
    // 165. If its first definition counted, column A would be a plain date of type 4 and not 16.
    Table t = read_bytes(b.bytes());
    ASSERT_EQ(t.result, 5) << t.error;
    // Public type codes: 16 date and time, 8 time, 1 number, 2 text (the text format).
    EXPECT_EQ(t.types, (std::vector<int>{16, 8, 1, 16, 2}));
    EXPECT_EQ(t.rows[0][0], "43861.25");
    EXPECT_EQ(t.rows[0][1], "0.5");
    EXPECT_EQ(t.rows[0][2], "2.5");
    EXPECT_EQ(t.rows[0][4], "12");
}

TEST(XlsxRead, DatesOf1904Workbooks) {
    // The flag is an XML boolean, so both spellings must switch the date system.
    for (const char *flag : {"1", "true"}) {
        SCOPED_TRACE(flag);
        XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "0", "", kDate)) +
                                 xrow(3, xc("A3", "42398", "", kDate))}},
                      {"d"}, {0, 14}, "", std::string("<workbookPr date1904=\"") + flag + "\"/>");
        Table t = read_bytes(b.bytes());
        ASSERT_EQ(t.result, 1) << t.error;
        // The 1904 system starts 1,462 days later, so serial 0 becomes 1462 and 42398 becomes
        // 43860. The shift of early 1900 serials must not be added as well, or the first value
        // would be 1463.
        EXPECT_EQ(t.rows, (Rows{{"1462"}, {"43860"}}));
    }
    // The attribute being present is not enough: with the value false, the serial 100 has to stay
    // as it is.
    XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "100", "", kDate))}}, {"d"}, {0, 14}, "",
                  "<workbookPr date1904=\"false\"/>");
    EXPECT_EQ(read_bytes(b.bytes()).rows, (Rows{{"100"}}));
}

TEST(XlsxRead, LongTextsAreCutOnAWholeCharacter) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\xC3\xA9";  // 40,000 characters, 80,000 bytes
    for (const char *t : {"s", "inlineStr"}) {
        SCOPED_TRACE(t);
        // The long text is in the string table in both passes, but the second one leaves it unused
        // and carries the text in the cell itself. This puts the same limit to the test on both
        // ways of storing a text.
        const std::string cell = std::strcmp(t, "s") == 0 ? xc("A2", "1", "s") : xc("A2", text, "inlineStr");
        XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s")) + xrow(2, cell)}}, {"v", text});
        const std::vector<uint8_t> bytes = b.bytes();
        test::TempDir dir;
        const std::string path = dir.file("long.xlsx");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
        // Page and row count from 0 here, so this is sheet row 2. The grid answers straight after
        // the open, without KR_ReadDict.
        const int row = KR_CellGetRowHandle(h, 0, 1);
        ASSERT_GE(row, 0);
        const double *value = nullptr;
        const char *got = nullptr;
        int kind = 0;
        ASSERT_EQ(KR_CellGetData(h, row, 0, &value, &got, &kind), 0);
        EXPECT_EQ(kind, 2);
        // Each character takes two bytes, so the limit gives 65,534 bytes. A limit counted in
        // bytes would stop at 32,767, an odd number that cuts a character in half.
        EXPECT_EQ(std::strlen(got), 2u * 32767);  // a cell holds 32,767 characters, not bytes
        EXPECT_EQ(std::string(got, 4), "\xC3\xA9\xC3\xA9");
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
    }
}

TEST(XlsxRead, PagesNamesRangesAndCells) {
    // Three sheets, the middle one empty: two pages.
    XlsxBuilder b({{"First", xrow(1, xc("A1", "0", "s") + xc("B1", "1", "s")) +
                                 xrow(2, xc("A2", "1") + "<c r=\"B2\" t=\"e\"><v>#N/A</v></c>")},
                   {"Empty", "<row r=\"1\"><c r=\"A1\" s=\"1\"/></row>"},
                   {"My Data", xrow(1, xc("A1", "2", "s")) +
                                   xrow(3, xc("A3", "0", "s") + xc("B3", "1", "s") + xc("C3", "3", "s")) +
                                   xrow(4, xc("A4", "1") + xc("B4", "2") + xc("C4", "3")) +
                                   xrow(5, xc("A5", "4") + xc("B5", "5") + xc("C5", "6")) + xrow(9, xc("A9", "99"))}},
                  {"a", "b", "title", "c"});
    std::string &wb = b.parts["xl/workbook.xml"];
    // The 11 is the length of "</workbook>", which the inserted text repeats at its end. The first
    // of the two names is one that Excel makes for itself for a filter, and it must not show up
    // among the ranges.
    wb.replace(
        wb.find("</workbook>"), 11,
        "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\">First!$A$1:$B$2</definedName>"
        "<definedName name=\"DATA\">'My Data'!$A$3:$C$8</definedName></definedNames></workbook>");
    const std::vector<uint8_t> bytes = b.bytes();
    test::TempDir dir;
    const std::string path = dir.file("pages.xlsx");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
    char name[KR_WKS_TEXT_SIZE];
    // The sheet Empty has one styled cell without a value and gets no page, so page 1 is the third
    // sheet.
    EXPECT_EQ(KR_GetWksNPages(h), 2);
    EXPECT_GT(KR_GetWksPageName(h, 1, name), 0);
    EXPECT_STREQ(name, "My Data");
    EXPECT_EQ(KR_GetWksNRanges(h), 1);
    KR_GetWksRangeName(h, 0, name);
    EXPECT_STREQ(name, "DATA");

    // Cells of the first page: the error cell answers type 1 and 0.0; past the row's end -1.
    const int row = KR_CellGetRowHandle(h, 0, 1);
    ASSERT_GE(row, 0);
    EXPECT_EQ(KR_CellGetNRowsInSheet(h, 0), 2);
    EXPECT_EQ(KR_CellGetNColsInRow(h, row), 2);
    const double *value = nullptr;
    const char *text = nullptr;
    int kind = -1;
    EXPECT_EQ(KR_CellGetData(h, row, 1, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(*value, 0.0);
    // Row 2 has cells 0 and 1, so column 2 is the first one past its end. The next two checks tell
    // the failures of a row handle apart: -2 for a page that does not exist and -1 for a row past
    // the end of the page.
    EXPECT_EQ(KR_CellGetData(h, row, 2, &value, &text, &kind), -1);
    EXPECT_EQ(KR_CellGetRowHandle(h, 2, 0), -2);
    EXPECT_EQ(KR_CellGetRowHandle(h, 0, 2), -1);
    // No size is passed to KR_CellGetColWidths, so the array must have room for all the widths it
    // writes; the test provides 256.
    unsigned char widths[256];
    EXPECT_EQ(KR_CellGetColWidths(h, widths), 0);
    char label[KR_WKS_TEXT_SIZE];
    EXPECT_GT(KR_GetWksLabel(h, label, KR_WKS_TEXT_SIZE), 0);
    EXPECT_STREQ(label, "a");

    // The named range picks its page and cells.
    ASSERT_EQ(KR_SetWksRangeWithName(h, "DATA"), 0);
    // The range covers A3 to C8, so the names come from row 3 and the title in row 1 plays no
    // part. That the first name is "a" and not "title" shows this.
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 0), "a");
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    // The records are counted, not compared. Rows 4 and 5 hold data, 6 to 8 are empty but inside
    // the range, and row 9 with its 99 lies below it.
    int records = 0;
    while (KR_ReadRecord(h) == 0) ++records;
    EXPECT_EQ(records, 5);  // rows 4 to 8 of the range, empty ones included
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// Rows holding styled cells only do not lengthen a page: six sheets formatted down to the last
// row of the grid read as their two rows each.
TEST(XlsxRead, FormattedRowsBelowTheDataAreNotRows) {
    // Row 1048576 holds a styled cell without a value in each sheet. Counted as data, it would
    // make every page over a million rows long instead of two.
    std::vector<XlsxSheet> sheets;
    for (int i = 0; i < 6; ++i)
        sheets.push_back({"S" + std::to_string(i), xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", std::to_string(i))) +
                                                       "<row r=\"1048576\"><c r=\"A1048576\" s=\"1\"/></row>"});
    const std::vector<uint8_t> bytes = XlsxBuilder(sheets, {"n"}).bytes();
    test::TempDir dir;
    const std::string path = dir.file("rows.xlsx");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_GetWksNPages(h), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(KR_CellGetNRowsInSheet(h, i), 2);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// The reading options of the worksheet reader over a two-sheet workbook: the same table as for
// Excel 97 workbooks, with the records read from the grid in both read modes.
TEST(XlsxRead, ReadingOptions) {
    // One set of reading options and the table it must give. The setup runs before the open,
    // after_open between the open and the dictionary.
    struct Case {
        const char *what;
        SetupFn setup;
        std::vector<std::string> names;
        Rows rows;
        OpenFn after_open = {};
    };
    // Makes a setup that sets a single option. The pointers are captured as they are, which holds
    // as long as the arguments are string literals, since those live for the whole program.
    auto option = [](const char *name, const char *value) {
        return [=](int h) { KR_SetOptionStrStr(h, name, value, 0); };
    };
    // Sheet First has data in rows 2 to 4, nothing in row 5 and one more record in row 6. Stopping
    // at the blank row gives these three rows, skipping it adds z and 3, and using it puts a row
    // of missing values between them. The "." in B4 is a text that reads as missing.
    const Rows first = {{"label of name", "label of n"}, {"x", "1"}, {"y", "."}};
    Rows skipped = first;
    skipped.push_back({"z", "3"});
    Rows used = first;
    used.push_back({".", "."});
    used.push_back({"z", "3"});
    // Without option 8 the whole cell text is the name. With it, "name - the name" is split at the
    // dash into a name and a label.
    const std::vector<std::string> names = {"name - the name", "n"};
    const Case cases[] = {
        {"blank rows stop", option("wks-blank-rows", "stop"), names, first},
        {"blank rows skip", option("wks-blank-rows", "skip"), names, skipped},
        {"blank rows use", option("wks-blank-rows", "use"), names, used},
        {"read mode 0 reads the grid", option("wks-blank-rows", "skip"), names, skipped,
         [](int h) { KR_SetWksReadMode(h, 0); }},
        {"names with labels",
         [](int h) {
             KR_SetOption(h, 8, 1, nullptr);
             KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0);
         },
         {"name", "n"},
         skipped},
        {"labels row",
         [](int h) {
             // Row 2 then supplies the labels and is no longer a record, so the data start with x
             // in row 3.
             KR_SetOptionStrStr(h, "wks-read-var-labs", "y", 0);
             KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0);
         },
         names,
         {{"x", "1"}, {"y", "."}, {"z", "3"}}},
        {"no name row",
         [](int h) { KR_SetWksNameRow(h, 1, 0); },
         {"C1", "C2"},
         {{"name - the name", "n"}, {"label of name", "label of n"}, {"x", "1"}, {"y", "."}}},
        {"name row 3",
         option("wks-name-row", "3"),
         {"x", "1"},
         {{"name - the name", "n"}, {"label of name", "label of n"}, {"y", "."}}},
        {"range",
         [](int h) {
             KR_SetWksNameRow(h, 1, 0);
             // The bounds count from 0, row before column: 2, 1 to 4, 1 is B3 to B5. B3 is 1, B4
             // the "." text and B5 empty, and the blank row 5 is kept because it lies inside the
             // range.
             KR_SetWksRange(h, 2, 1, 4, 1);
         },
         {"C2"},
         {{"1"}, {"."}, {"."}}},
        {"second page by name",
         {},
         {"name", "n"},
         {{"w", "4"}},
         [](int h) { ASSERT_EQ(KR_SetOption(h, 23, 0, "second"), 0); }},
        {"concatenate with sheet names",
         [](int h) {
             // The blank-row setting is left alone here, so First ends at its empty row 5 and z is
             // missing. The second sheet calls its first column "name", but the variable keeps the
             // name from the first page, as columns are joined by position.
             KR_SetOptionStrStr(h, "concatenate-pages", "y", 0);
             KR_SetOptionStrStr(h, "sheet-name-var", "y", 0);
         },
         {"name - the name", "n", "SheetName"},
         {{"label of name", "label of n", "First"}, {"x", "1", "First"}, {"y", ".", "First"}, {"w", "4", "Second"}}},
    };
    XlsxBuilder b(
        {{"First", xrow(1, xc("A1", "0", "s") + xc("B1", "1", "s")) + xrow(2, xc("A2", "2", "s") + xc("B2", "3", "s")) +
                       xrow(3, xc("A3", "x", "inlineStr") + xc("B3", "1")) +
                       xrow(4, xc("A4", "y", "str") + xc("B4", ".", "str")) +
                       xrow(6, xc("A6", "z", "inlineStr") + xc("B6", "3"))},
         {"Second",
          xrow(1, xc("A1", "4", "s") + xc("B1", "1", "s")) + xrow(2, xc("A2", "w", "inlineStr") + xc("B2", "4"))}},
        {"name - the name", "n", "label of name", "label of n", "name"});
    // The package is built once, as the cases differ only in options; each read writes it to a
    // file of its own.
    const auto bytes = b.bytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = read_bytes(bytes, c.setup, 54, c.after_open);
        ASSERT_GT(t.result, 0) << t.error;
        EXPECT_EQ(t.names, c.names);
        EXPECT_EQ(t.rows, c.rows);
        // The label checks are chosen by the case's description, so changing that text here or in
        // the table alone would silently turn the check off.
        if (std::strcmp(c.what, "names with labels") == 0) {
            EXPECT_EQ(t.labels[0], "the name");
        }
        if (std::strcmp(c.what, "labels row") == 0) {
            EXPECT_EQ(t.labels, (std::vector<std::string>{"label of name", "label of n"}));
        }
    }
}

TEST(XlsxRead, ConcatenatedPagesWithSheetNames) {
    XlsxBuilder b({{"One", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "1"))},
                   {"Two", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "2")) + xrow(3, xc("A3", "3"))}},
                  {"n"});
    // The sheet name comes as an extra text variable after the page's own, which makes two
    // variables from one column.
    Table t = read_bytes(b.bytes(), [](int h) {
        KR_SetOptionStrStr(h, "concatenate-pages", "y", 0);
        KR_SetOptionStrStr(h, "sheet-name-var", "y", 0);
    });
    ASSERT_EQ(t.result, 2) << t.error;
    EXPECT_EQ(t.rows, (Rows{{"1", "One"}, {"2", "Two"}, {"3", "Two"}}));
}

// Pages joined: each page's names row is stepped over and the empty rows above its first record
// are passed over, as on the first page, whatever the blank-row setting; the case count is the
// sum of the pages' records.
TEST(XlsxRead, JoinedPagesPassTheEmptyRowsAboveEachPagesData) {
    // The gaps are placed on purpose. Rows above the first record are empty in One and Two, each
    // of them has a later gap as well, and Three has a name but no records. With stop, One gives
    // 1, Two gives 3 and 4, Three nothing and Four 6.
    XlsxBuilder b({{"One", xrow(1, xc("A1", "0", "s")) + xrow(3, xc("A3", "1")) + xrow(5, xc("A5", "2"))},
                   {"Two", xrow(1, xc("A1", "0", "s")) + xrow(4, xc("A4", "3")) + xrow(5, xc("A5", "4")) +
                               xrow(7, xc("A7", "5"))},
                   {"Three", xrow(1, xc("A1", "0", "s"))},
                   {"Four", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "6"))}},
                  {"n"});
    struct Case {
        const char *blank_rows;
        Rows rows;
    };
    const Case cases[] = {
        {"stop", {{"1"}, {"3"}, {"4"}, {"6"}}},
        {"skip", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}},
        {"use", {{"1"}, {"."}, {"2"}, {"3"}, {"4"}, {"."}, {"5"}, {"6"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blank_rows);
        // The capture by reference is fine because the setup runs inside this call, while c is
        // still alive.
        Table t = read_bytes(b.bytes(), [&](int h) {
            KR_SetOptionStrStr(h, "concatenate-pages", "y", 0);
            KR_SetOptionStrStr(h, "wks-blank-rows", c.blank_rows, 0);
        });
        ASSERT_EQ(t.result, 1) << t.error;
        EXPECT_EQ(t.rows, c.rows);
        // The count was taken before the first record, so it must already allow for the blank-row
        // setting: 4, 6 and 8 records for the three cases.
        EXPECT_EQ(t.cases, static_cast<int>(c.rows.size()));
    }
}

TEST(XlsxRead, RefusedAndDamagedPackages) {
    // Each case starts from a new copy of a small valid workbook, so the damage done in one does
    // not reach the next.
    auto base = [] { return XlsxBuilder({{"S", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "1"))}}, {"v"}); };
    struct Case {
        const char *what;
        std::function<std::vector<uint8_t>()> make;
        // A part of the expected message; the test searches for it in the full text, which may
        // hold more.
        const char *message;
    };
    const Case cases[] = {
        {"no styles part",
         [&] {
             XlsxBuilder b = base();
             b.drop("xl/styles.xml");
             return b.bytes();
         },
         "Excel .xlxb binary files are not supported, Please resave in Excel as an .xlsx file"},
        {"no workbook part",
         [&] {
             XlsxBuilder b = base();
             b.drop("xl/workbook.xml");
             return b.bytes();
         },
         "XML error reading style sheet"},
        {"a sheet part missing",
         [&] {
             XlsxBuilder b = base();
             b.drop("xl/worksheets/sheet1.xml");
             return b.bytes();
         },
         "This is a non-standard, unsupported worksheet - please submit an error report, along with the file"},
        {"broken sheet XML",
         [&] {
             XlsxBuilder b = base();
             // The addition comes after the end of the root element and stops inside a tag, so all
             // the rows have been seen by the time the error appears. The file must still be
             // refused.
             b.parts["xl/worksheets/sheet1.xml"] += "<c><";
             return b.bytes();
         },
         "XML error reading worksheet"},
        {"broken string table",
         [&] {
             XlsxBuilder b = base();
             // The table ends without its closing tag, so a reader that took the end of the data
             // for the end of the table would accept it.
             b.parts["xl/sharedStrings.xml"] = "<sst><si><t>a</si>";
             return b.bytes();
         },
         "XML error reading string table"},
        {"broken relationships",
         [&] {
             XlsxBuilder b = base();
             b.parts["xl/_rels/workbook.xml.rels"] = "<Relationships><";
             return b.bytes();
         },
         "XML error workbook 'rels' file"},
        {"a damaged entry",
         [&] {
             std::vector<uint8_t> bytes = base().bytes();
             // The needle can be found in the archive because the entry is stored uncompressed.
             // Offset 3 is the digit in "<v>1"; changing it keeps the length and the XML valid, so
             // nothing but the checksum can reveal the damage.
             const std::string needle = "<v>1</v></c></row></sheetData>";
             auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
             *(it + 3) = '2';  // the stored bytes no longer match their CRC
             return bytes;
         },
         "CRC error in zip archive"},
        {"only empty sheets",
         [&] {
             return XlsxBuilder({{"S", "<row r=\"1\"/>"}}, {}).bytes();
         },
         "The input file does not contain any sheets that have data."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = read_bytes(c.make());
        EXPECT_LT(t.result, 0);
        EXPECT_NE(t.error.find(c.message), std::string::npos) << t.error;
    }
    // A cut archive is not a zip archive at all.
    std::vector<uint8_t> cut = base().bytes();
    // A zip archive has its directory at the end, so the first 40 bytes hold none of it.
    cut.resize(40);
    Table t = read_bytes(cut);
    EXPECT_LT(t.result, 0);
    EXPECT_NE(t.error.find("Error opening zip archive"), std::string::npos) << t.error;
}

TEST(XlsxRead, AnEntryClaimingFourGigabytesIsReadByWhatItHolds) {
    XlsxBuilder b({{"S", xrow(1, xc("A1", "0", "s")) + xrow(2, xc("A2", "1"))}}, {"v"});
    std::vector<uint8_t> bytes = b.bytes();
    // Raise the uncompressed size of every header (local at +22, central at +24) to 0xFFFFFFF0.
    for (size_t i = 0; i + 46 < bytes.size(); ++i) {
        // Zip fields are little-endian, so the signature is put together from the lowest byte up.
        // The last byte is cast first, because shifting it by 24 as an int could reach the sign
        // bit.
        const uint32_t sig =
            bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
        const size_t at = sig == 0x04034B50 ? i + 22 : sig == 0x02014B50 ? i + 24 : 0;
        if (at == 0) continue;
        // The bytes F0 FF FF FF make 0xFFFFFFF0, just under four gigabytes. The value 0xFFFFFFFF
        // is avoided, since zip uses it to say that the size is in a ZIP64 field.
        bytes[at] = 0xF0;
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
    }
    Table t = read_bytes(bytes);
    // Both outcomes are accepted: the true content read in full, or a refusal with a message. What
    // must not happen is a wrong row, a silent failure or a crash over the claimed size.
    if (t.result > 0) {
        EXPECT_EQ(t.rows, (Rows{{"1"}}));
    } else {
        EXPECT_FALSE(t.error.empty());
    }
}

}  // namespace
}  // namespace kr
