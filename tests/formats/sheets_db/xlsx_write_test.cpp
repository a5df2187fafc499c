// The Excel 2007 writer, checked on the package it writes: the entries and their order, the fixed
// parts byte for byte in size, the rows and cells of the sheet (references, styles, shared
// strings, numbers, dates, value labels), the column runs, the shared strings and how their texts
// are cleaned, the record limit, and failures that must leave no package behind. The package is
// also read back through the library's own Excel 2007 reader.
#include <gtest/gtest.h>

#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sheets_db/xlsx_parts.h"
#include "formats/sheets_db/xlsx_write.h"
#include "korrapin.h"
#include "support/scripted_input.h"
#include "support/worksheet_dump.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// One archive member with its contents already inflated. Tests also address members by position,
// so the vector's order carries meaning: e[0] is the sheet and e[1] the first fixed part.
struct Entry {
    std::string name;
    std::string data;
};

// Every entry of the package in archive order, inflated.
std::vector<Entry> entries_of(const std::string &path) {
    std::vector<Entry> out;
    unzFile zip = unzOpen64(path.c_str());
    // A package that cannot be opened gives an empty list, so the caller's own size or text checks
    // fail instead of a crash here.
    if (zip == nullptr) return out;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // The string is given its full inflated size first, because unzReadCurrentFile fills the
        // buffer in place and does not grow it.
        Entry e{name, std::string(info.uncompressed_size, '\0')};
        unzOpenCurrentFile(zip);
        if (!e.data.empty()) unzReadCurrentFile(zip, e.data.data(), static_cast<unsigned>(e.data.size()));
        unzCloseCurrentFile(zip);
        out.push_back(e);
    }
    unzClose(zip);
    return out;
}

// Finds a member by exact name. A missing member and an empty one both come back as "", which then
// fails whatever text the caller looks for.
std::string entry(const std::vector<Entry> &entries, const std::string &name) {
    for (const Entry &e : entries)
        if (e.name == name) return e.data;
    return "";
}

// The text between <sheetData> and </sheetData>.
std::string sheet_data(const std::vector<Entry> &entries) {
    const std::string sheet = entry(entries, "xl/worksheets/sheet1.xml");
    const size_t from = sheet.find("<sheetData>"), to = sheet.find("</sheetData>");
    // The 11 is the length of "<sheetData>", so the result starts just after the opening tag. If
    // either tag is absent, as with a self-closed element, the result is empty.
    return from == std::string::npos || to == std::string::npos ? "" : sheet.substr(from + 11, to - from - 11);
}

// Common steps for the tests: script columns and rows into input, call install(), then adjust
// variables or options, and last call write(). Labels and widths come after install() because
// var() looks them up in the environment that install() hands the script to.
struct XlsxWriteTest : WriterFixture {
    std::string path = dir.file("out.xlsx");
    // A null message becomes "", since building a std::string from a null pointer is undefined.
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    // Adds a column without decimals. The print width matters to the tests because the writer
    // derives the sheet's column width from it.
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = 0;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }
    void label(Variable *v, const std::string &text) {
        // The copy comes from the environment's own allocator, and the length beside it leaves out
        // the terminating zero.
        v->label = mem_strdup(env, text.c_str());
        v->label_length = static_cast<uint32_t>(text.size());
    }
    // Builds the value-label array in the environment's memory. label_count is 16 bits wide, so a
    // list must stay below 65,536 entries.
    void number_labels(Variable *v, std::vector<std::pair<double, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }

    // Runs a whole export and returns the finished package. The checks are EXPECT, as gtest's
    // ASSERT cannot be used in a function that returns a value. The package is read only after the
    // close, since a zip's central directory comes at its end.
    std::vector<Entry> write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 54, path.c_str()), 0) << message();
        // The transfer returns the number of records written, so a script without rows must give
        // 0.
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return entries_of(path);
    }
};

TEST_F(XlsxWriteTest, PackageHoldsTheSheetTheFixedPartsAndTheSharedStringsInThatOrder) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    const std::vector<Entry> e = write();
    const std::vector<std::string> names = {"xl/worksheets/sheet1.xml", "[Content_Types].xml", "_rels/.rels",
                                            "docProps/core.xml", "docProps/app.xml", "xl/workbook.xml",
                                            "xl/styles.xml", "xl/_rels/workbook.xml.rels", "xl/theme/theme1.xml",
                                            "xl/sharedStrings.xml"};
    // ASSERT, because the code below indexes e up to position 8 and would run past a shorter list.
    ASSERT_EQ(e.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(e[i].name, names[i]);

    // Exact byte sizes of the first seven fixed parts, in archive order. The theme, the eighth,
    // has no entry here, hence the i < 7 guard below.
    const size_t sizes[] = {1284, 588, 593, 783, 580, 2244, 698};
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    for (int i = 0; i < kXlsxFixedPartCount; ++i) {
        // Fixed part i is archive entry i + 1, because the sheet comes first.
        const std::string &text = e[static_cast<size_t>(i) + 1].data;
        if (i < 7) {
            EXPECT_EQ(text.size(), sizes[i]) << names[static_cast<size_t>(i) + 1];
        }
        EXPECT_EQ(text.substr(0, declaration.size()), declaration) << names[static_cast<size_t>(i) + 1];
        // The declaration ends in a line break of its own, so the search starts behind it: the
        // rest of each part must be a single line.
        EXPECT_EQ(text.find('\n', declaration.size()), std::string::npos) << names[static_cast<size_t>(i) + 1];
        // Comparing with the table as a whole shows that the writer puts the parts into the
        // archive unchanged.
        EXPECT_EQ(text, std::string(xlsx_fixed_parts()[i].text)) << names[static_cast<size_t>(i) + 1];
    }
    // Time cells count elapsed hours, with 0 to 3 digits of a second (styles 4, 7, 8 and 9).
    for (const char *format : {"<numFmt numFmtId=\"167\" formatCode=\"[hh]:mm:ss;@\"/>",
                               "<numFmt numFmtId=\"171\" formatCode=\"[hh]:mm:ss.000;@\"/>", "<cellXfs count=\"10\">"})
        EXPECT_NE(e[6].data.find(format), std::string::npos) << format;
    // Positions follow the names list above: e[5] is the workbook, e[6] the styles and e[8] the
    // theme.
    EXPECT_NE(e[5].data.find("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"), std::string::npos);
    EXPECT_NE(e[8].data.find("name=\"Office Theme\""), std::string::npos);
    const std::string sheet = e[0].data;
    EXPECT_NE(sheet.find("<sheetPr syncVertical=\"1\" transitionEvaluation=\"1\"/>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<selection activeCell=\"A2\" sqref=\"A2\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<sheetFormatPr defaultColWidth=\"9.625\" defaultRowHeight=\"12\"/>"), std::string::npos);
}

TEST_F(XlsxWriteTest, RowsCellsAndSharedStringsOfNumbersAndTexts) {
    column("a", kTypeDouble);
    column("b", kTypeDouble);
    column("s", kTypeString, 20);
    // The numbers probe the formatting: 2.0 must lose its decimal point, 0.1 + 0.2 needs 17 digits
    // to read back exactly, and 5e-324 is the smallest positive double.
    input.rows = {{1.5, 2.0, "Zo\xC3\xAB"},
                  {ScriptedValue::missing_value(), 0.1 + 0.2, ""},
                  {-1e20, 5e-324, "Zo\xC3\xAB"}};
    install();
    const std::vector<Entry> e = write();
    // Shared strings are numbered from 0 in order of first use: the names take 0, 1 and 2, and the
    // repeated text gets 3 in both of its cells. Names of number columns have style 2, the name of
    // the text column style 1, text data style 3, and plain numbers no style.
    EXPECT_EQ(sheet_data(e),
              "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\" t=\"s\"><v>1</v></c>"
              "<c r=\"C1\" s=\"1\" t=\"s\"><v>2</v></c></row>"
              "<row r=\"2\" spans=\"1:3\"><c r=\"A2\"><v>1.5</v></c><c r=\"B2\"><v>2</v></c>"
              "<c r=\"C2\" s=\"3\" t=\"s\"><v>3</v></c></row>"
              // A missing value and an empty text leave their cells out.
              "<row r=\"3\" spans=\"1:3\"><c r=\"B3\"><v>0.30000000000000004</v></c></row>"
              "<row r=\"4\" spans=\"1:3\"><c r=\"A4\"><v>-1e+20</v></c><c r=\"B4\"><v>5e-324</v></c>"
              "<c r=\"C4\" s=\"3\" t=\"s\"><v>3</v></c></row>");
    const std::string sst = entry(e, "xl/sharedStrings.xml");
    // count is the number of cells that refer to a string, 3 names and 2 texts, while uniqueCount
    // counts the repeated text once.
    EXPECT_NE(sst.find("count=\"5\" uniqueCount=\"4\""), std::string::npos) << sst;
    EXPECT_NE(sst.find("<t>Zo\xC3\xAB</t>"), std::string::npos) << sst;
}

// Excel treats 1900 as a leap year and gives serial 60 to a 29 February that never existed. Days
// before 1 March 1900 (serial 61) are therefore written one lower: 33 becomes 32, 60 becomes 59,
// and the date-time 1.0 becomes 0. Serial 61 stays as it is. A time such as 0.25 is also below 61
// but is no date, so it must not move.
TEST_F(XlsxWriteTest, DatesBeforeMarch1900MoveBackADayTimesNever) {
    column("d", kTypeDate);
    column("dt", kTypeDateTime);
    column("t", kTypeTime);
    input.rows = {{33.0, 33.5, 0.25}, {61.0, 61.25, 0.5}, {60.0, 1.0, 0.75}};
    install();
    EXPECT_EQ(sheet_data(write()),
              "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\" t=\"s\"><v>1</v></c>"
              "<c r=\"C1\" s=\"2\" t=\"s\"><v>2</v></c></row>"
              "<row r=\"2\" spans=\"1:3\"><c r=\"A2\" s=\"6\"><v>32</v></c><c r=\"B2\" s=\"5\"><v>32.5</v></c>"
              "<c r=\"C2\" s=\"4\"><v>0.25</v></c></row>"
              "<row r=\"3\" spans=\"1:3\"><c r=\"A3\" s=\"6\"><v>61</v></c><c r=\"B3\" s=\"5\"><v>61.25</v></c>"
              "<c r=\"C3\" s=\"4\"><v>0.5</v></c></row>"
              "<row r=\"4\" spans=\"1:3\"><c r=\"A4\" s=\"6\"><v>59</v></c><c r=\"B4\" s=\"5\"><v>0</v></c>"
              "<c r=\"C4\" s=\"4\"><v>0.75</v></c></row>");
}

TEST_F(XlsxWriteTest, ValueLabelsAsTextsAndTheLabelsRow) {
    column("sex", kTypeByte);
    column("n", kTypeDouble);
    // The value 3 has no label in the first variable, which makes it the fallback case: its cell
    // gets the text "3".
    input.rows = {{1.0, 1.0}, {3.0, 1.0}};
    install();
    number_labels(var(0), {{1, "Male"}, {2, "Female"}});
    number_labels(var(1), {{1, "One"}});
    label(var(1), "Count of things");
    // Both options are set before write() opens the file, because the labels row has to follow the
    // names row ahead of any record.
    KR_SetOption(handle, kOptXlsWriteValueLabels, 1, nullptr);
    KR_SetOption(handle, kOptWksWriteVarLabels, 1, nullptr);
    const std::vector<Entry> e = write();
    // Row 2 holds the variable labels, and "sex" has none, so A2 is left out. Records therefore
    // start at row 3. Strings 0 and 1 are the names, 2 is the variable label, 3 "Male", 4 "One"
    // (used twice) and 5 the unlabelled "3". These cells have style 0, not the 3 of ordinary text
    // data.
    EXPECT_EQ(sheet_data(e),
              "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\" t=\"s\"><v>1</v></c></row>"
              "<row r=\"2\" spans=\"1:2\"><c r=\"B2\" s=\"2\" t=\"s\"><v>2</v></c></row>"
              "<row r=\"3\" spans=\"1:2\"><c r=\"A3\" s=\"0\" t=\"s\"><v>3</v></c><c r=\"B3\" s=\"0\" t=\"s\"><v>4</v></c></row>"
              "<row r=\"4\" spans=\"1:2\"><c r=\"A4\" s=\"0\" t=\"s\"><v>5</v></c><c r=\"B4\" s=\"0\" t=\"s\"><v>4</v></c></row>");
    const std::string sst = entry(e, "xl/sharedStrings.xml");
    for (const char *t : {"<t>sex</t>", "<t>n</t>", "<t>Count of things</t>", "<t>Male</t>", "<t>One</t>", "<t>3</t>"})
        EXPECT_NE(sst.find(t), std::string::npos) << t;
    // Labelled columns are at least 10 wide.
    EXPECT_NE(entry(e, "xl/worksheets/sheet1.xml").find("<col min=\"1\" max=\"2\" width=\"10\" customWidth=\"1\"/>"),
              std::string::npos);
}

TEST_F(XlsxWriteTest, ColumnWidthsAndTheirRuns) {
    // A caller_width of 0 means that the caller set none, so the width is derived from type, print
    // width and name.
    struct Case {
        const char *name;
        uint16_t type;
        int32_t print_width;
        int32_t caller_width;
        int32_t expected;
    };
    // The last case shows the name's share: print width 1 + 2 would give 3, but the name has 18
    // characters and the column gets 19. Order matters too, as only neighbours of equal width
    // share a run.
    const Case cases[] = {
        {"a", kTypeDouble, 8, 0, 10},      // numbers: print width + 2
        {"b", kTypeInt, 8, 0, 10},         // ... same width: one run with the column before
        {"c", kTypeString, 11, 0, 12},     // strings: + 1
        {"d", kTypeString, 255, 0, 16},    // ... 255 gives 16
        {"e", kTypeDateTime, 8, 0, 18},
        {"f", kTypeDate, 8, 0, 14},
        {"g", kTypeTime, 8, 0, 14},
        {"h", kTypeDouble, 0, 0, 10},      // no print width counts as 8
        {"i", kTypeString, 80, 0, 45},     // capped
        {"j", kTypeDouble, 8, 7, 7},       // the caller's width wins
        {"a_much_longer_name", kTypeByte, 1, 0, 19},  // never narrower than the name
    };
    for (const Case &c : cases) column(c.name, c.type, c.print_width);
    // Column widths do not depend on the data, so a sheet without records must still carry them.
    input.rows = {};
    install();
    // The caller's width lives on the installed variable and not in the script, so it can only be
    // set after install().
    for (size_t i = 0; i < std::size(cases); ++i) var(static_cast<int>(i))->column_width = cases[i].caller_width;
    const std::string sheet = entry(write(), "xl/worksheets/sheet1.xml");
    std::string cols = "<cols>";
    // Rebuilds the expected runs by stretching each one while the next width is equal. Columns 6
    // and 7, both 14, become one element. Column 8 is 10 wide like the first two but is not next
    // to them, so it gets its own.
    for (size_t first = 0; first < std::size(cases);) {
        size_t last = first;
        while (last + 1 < std::size(cases) && cases[last + 1].expected == cases[first].expected) ++last;
        cols += "<col min=\"" + std::to_string(first + 1) + "\" max=\"" + std::to_string(last + 1) + "\" width=\"" +
                std::to_string(cases[first].expected) + "\" customWidth=\"1\"/>";
        first = last + 1;
    }
    cols += "</cols>";
    EXPECT_NE(sheet.find(cols), std::string::npos) << sheet;
    // A literal run, checked apart from the loop above, so that a mistake in the loop's grouping
    // cannot hide one in the writer's.
    EXPECT_NE(sheet.find("<col min=\"1\" max=\"2\" width=\"10\""), std::string::npos);
}

TEST_F(XlsxWriteTest, SharedTextsLoseControlCharactersButKeepGraveAccentsAndDiaereses) {
    column("s", kTypeString, 40);
    // The last text holds two stray bytes and then U+FFFE, which is well-formed UTF-8 but not
    // allowed in XML.
    input.rows = {{"tab\there\nand line"}, {"`quoted` \xC3\x8F"}, {" lead"}, {"bad \xFF\xC3 byte \xEF\xBF\xBE"}};
    install();
    // Without the names row the shared strings hold just the four texts under test.
    KR_SetWksNoVnames(handle, 1);
    const std::string sst = entry(write(), "xl/sharedStrings.xml");
    EXPECT_NE(sst.find("<t>tab here and line</t>"), std::string::npos) << sst;
    EXPECT_NE(sst.find("<t>`quoted` \xC3\x8F</t>"), std::string::npos) << sst;
    // XML readers may drop spaces at the ends of a text unless xml:space="preserve" is set, so it
    // is expected where a cleaned text starts or ends with a space.
    EXPECT_NE(sst.find("<t xml:space=\"preserve\"> lead</t>"), std::string::npos) << sst;
    // Each stray byte becomes one space, which with the spaces around them makes four. The three
    // bytes of U+FFFE become a single space, leaving two at the end.
    EXPECT_NE(sst.find("<t xml:space=\"preserve\">bad    byte  </t>"), std::string::npos) << sst;
}

// Readers decode "_xHHHH_" in cell texts: a text that holds one is written with its underscore
// escaped, so that it reads back as it stands; an underscore of any other text is kept.
TEST_F(XlsxWriteTest, TextsThatLookLikeEscapesKeepTheirUnderscores) {
    // In "_x00e9_x00e9_" the middle underscore closes one escape and opens the next, so both
    // openings must be escaped. The second row stays as it is: "G" is no hex digit, "_x0041" lacks
    // its closing underscore, and the last has no escape at all.
    const struct {
        const char *text, *written;
    } cases[] = {
        {"x_x000D_y", "x_x005F_x000D_y"}, {"__x0041__", "__x005F_x0041__"}, {"_x00e9_x00e9_", "_x005F_x00e9_x005F_x00e9_"},
        {"a_b_x12G4_", "a_b_x12G4_"},     {"_x0041", "_x0041"},              {"snake_case_x", "snake_case_x"},
    };
    for (const auto &c : cases) {
        std::string out;
        xlsx_clean_shared_text(c.text, std::strlen(c.text), out);
        EXPECT_EQ(out, c.written) << c.text;
    }
}

TEST_F(XlsxWriteTest, LongTextsAreCutAfter32767Characters) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "\xC3\xA9";  // 40,000 bytes, 20,000 characters: kept whole
    std::string longer(40000, 'x');
    std::string out;
    xlsx_clean_shared_text(text.data(), text.size(), out);
    EXPECT_EQ(out, text);
    // out still holds the 40,000 bytes of the call before, so the size below is right only if the
    // function replaces the old contents and does not append.
    xlsx_clean_shared_text(longer.data(), longer.size(), out);
    EXPECT_EQ(out.size(), 32767u);
    // Characters outside the BMP count two units each, as Excel counts them: 20,000 of them are
    // cut after 16,383 (32,766 units), the last one never split.
    std::string faces;
    for (int i = 0; i < 20000; ++i) faces += "\xF0\x9F\x98\x80";
    xlsx_clean_shared_text(faces.data(), faces.size(), out);
    // Each of these characters takes 4 bytes in UTF-8 but 2 units of the limit. A 16,384th would
    // reach 32,768 units, one too many, so the cut leaves one unit unused.
    EXPECT_EQ(out, faces.substr(0, 4 * 16383));
    const std::string mixed = "a" + faces;  // 1 + 32,766 units fit exactly
    xlsx_clean_shared_text(mixed.data(), mixed.size(), out);
    EXPECT_EQ(out, mixed.substr(0, 1 + 4 * 16383));
}

TEST_F(XlsxWriteTest, NumbersOnlyWithoutNamesStillGetAnEmptySharedStringsPart) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install();
    KR_SetWksNoVnames(handle, 1);
    const std::vector<Entry> e = write();
    // With the names row off, the first record moves up to row 1.
    EXPECT_EQ(sheet_data(e), "<row r=\"1\" spans=\"1:1\"><c r=\"A1\"><v>1</v></c></row>"
                             "<row r=\"2\" spans=\"1:1\"><c r=\"A2\"><v>2</v></c></row>");
    // The part is still present but self-closed, since the workbook's fixed relationships do not
    // change with the data.
    EXPECT_NE(entry(e, "xl/sharedStrings.xml").find("count=\"0\" uniqueCount=\"0\"/>"), std::string::npos);
}

TEST_F(XlsxWriteTest, TheSheetNeverPassesItsLastRow) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}, {3.0}};
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 54, path.c_str()), 0) << message();
    // The names row took row 1; the first record goes into Excel's last row, the second cannot.
    xlsx_set_next_row_for_testing(env, 1048576);
    EXPECT_EQ(KR_TransferOneRecord(handle), 0);
    // The refused record gives -2 and not the 0 of a written one, and the message states the
    // limit.
    EXPECT_EQ(KR_TransferOneRecord(handle), -2);
    EXPECT_NE(message().find("Excel record limit (1,048,576) has been exceeded"), std::string::npos) << message();
    KR_CloseFiles(handle);
    // Closing after the refusal must remove the file, although its first record was accepted.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(XlsxWriteTest, AFailedWriteLeavesNoPackage) {
    column("x", kTypeDouble);
    column("s", kTypeString, 10);
    for (int i = 0; i < 2000; ++i) input.rows.push_back({i * 1.25, i % 2 ? "odd" : "even"});
    // Before the first entry, inside the sheet, among the fixed parts, in the central directory.
    for (int64_t limit : {0, 60, 3000, 12000, 15500, 16400}) {
        SCOPED_TRACE(limit);
        // Each pass exports the same script again, so the row position goes back to the start
        // before install().
        input.next = 0;
        install();
        // Set before the open, so that the limit of 0 already applies to the first byte written.
        xlsx_fail_writes_after_for_testing(limit);
        const int opened = KR_OpenOutFile(handle, 54, path.c_str());
        // The transfer's result is not checked here. Where the failure shows depends on the limit,
        // and the test asks only that the open or the close reports it.
        if (opened == 0) KR_TransferAllRecords(handle);
        const int closed = KR_CloseFiles(handle);
        // The limit is set without an environment, so it would outlast this handle. -1 turns it
        // off before the next pass or test writes.
        xlsx_fail_writes_after_for_testing(-1);
        EXPECT_TRUE(opened != 0 || closed != 0);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(logged("Excel") || logged("Cannot open output file")) << limit;
        // Without this, a message from an earlier pass could satisfy the logged() check of the
        // next one.
        messages.clear();
    }
}

// Many distinct texts: a sheet and a shared-strings part of several megabytes, deflated beside
// the records when another thread may run. The package must be the one a single thread writes,
// and a write that fails while blocks are still being deflated must leave nothing behind.
struct XlsxBigSheetTest : XlsxWriteTest {
    // The base SetUp comes first because the columns and rows are added to the fixture it
    // prepares. Multiplying by 7 keeps the 20,000 texts distinct, the last being 19,999 * 7 =
    // 139,993.
    void SetUp() override {
        XlsxWriteTest::SetUp();
        column("x", kTypeDouble);
        column("s", kTypeString, 24);
        for (int i = 0; i < 20000; ++i) {
            const std::string text = "distinct text " + std::to_string(i * 7);
            input.rows.push_back({i * 0.5, text.c_str()});
        }
    }
    // Reads the raw archive in binary mode, as the comparison is of compressed bytes and not of
    // inflated entries.
    std::string bytes_of(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(XlsxBigSheetTest, DeflateBesideTheRecordsWritesTheBytesOfOneThread) {
    std::string packages[2];
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        input.next = 0;
        install();
        KR_SetWorkerCount(handle, threads);
        // write() takes its target from path, so each thread count gets its own file and the first
        // package is not overwritten.
        path = dir.file("out" + std::to_string(threads) + ".xlsx");
        const std::vector<Entry> e = write();
        packages[threads == 1 ? 0 : 1] = bytes_of(path);
        const std::string sheet = entry(e, "xl/worksheets/sheet1.xml");
        EXPECT_GT(sheet.size(), 1500000u);
        // The last record is in row 20001 because the names fill row 1. Its text has index 20001:
        // the two names take 0 and 1, and the texts follow from 2.
        EXPECT_NE(sheet.find("<row r=\"20001\" spans=\"1:2\"><c r=\"A20001\"><v>9999.5</v></c><c r=\"B20001\" "
                             "s=\"3\" t=\"s\"><v>20001</v></c></row></sheetData></worksheet>\n"),
                  std::string::npos);
        const std::string sst = entry(e, "xl/sharedStrings.xml");
        EXPECT_NE(sst.find("count=\"20002\" uniqueCount=\"20002\">"), std::string::npos);
        EXPECT_NE(sst.find(" <si>\n  <t>distinct text 139993</t>\n </si>\n</sst>\n"), std::string::npos);
    }
    // Anything in the archive that differed between two runs, such as an entry's time stamp, would
    // fail this as well. EXPECT_TRUE reports a mismatch without printing both packages.
    EXPECT_TRUE(packages[0] == packages[1]);
    // path still names the file of the last pass, so it is the four-thread package that is read
    // back.
    const WorksheetDump d = dump_worksheet(54, path);
    ASSERT_EQ(d.rows.size(), 20000u);
    EXPECT_EQ(d.rows[19999], (std::vector<std::string>{"N:9999.5", "S:distinct text 139993"}));
}

TEST_F(XlsxBigSheetTest, AFailedWriteWhileBlocksAreDeflatedLeavesNoPackage) {
    // Inside the sheet's deflated stream, and inside the shared strings'.
    for (int threads : {1, 4}) {
        for (int64_t limit : {100000, 200000, 300000}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(limit));
            input.next = 0;
            install();
            KR_SetWorkerCount(handle, threads);
            xlsx_fail_writes_after_for_testing(limit);
            ASSERT_EQ(KR_OpenOutFile(handle, 54, path.c_str()), 0) << message();
            KR_TransferAllRecords(handle);
            const int closed = KR_CloseFiles(handle);
            xlsx_fail_writes_after_for_testing(-1);
            // The open has succeeded here, so the close itself must report the failure, even if
            // the transfer already met it.
            EXPECT_NE(closed, 0);
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_TRUE(logged("Excel")) << limit;
            messages.clear();
        }
    }
}

TEST_F(XlsxWriteTest, MoreColumnsThanExcelHasAreRefusedBeforeAnyFile) {
    // 16,385 columns are one more than the limit, the smallest count that must be refused.
    for (int i = 0; i < 16385; ++i) column(("v" + std::to_string(i)).c_str(), kTypeByte, 1);
    input.rows = {};
    install();
    EXPECT_NE(KR_OpenOutFile(handle, 54, path.c_str()), 0);
    EXPECT_NE(message().find("Excel has a 16,384 column limit"), std::string::npos) << message();
    // Closing after a refused open has to work too, and must not leave a file behind.
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(XlsxWriteTest, AFullDeviceFailsTheCloseAndStays) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // On Linux /dev/full opens normally but fails each write with "no space left", so the open
    // must succeed and the error can only come later.
    ASSERT_EQ(KR_OpenOutFile(handle, 54, "/dev/full"), 0) << message();
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("Error writing the Excel file [/dev/full]."));
    // The device itself is never removed.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(XlsxWriteTest, ReadBackThroughTheExcel2007Reader) {
    column("id", kTypeInt);
    column("name", kTypeString, 12);
    column("when", kTypeDate);
    column("at", kTypeDateTime);
    column("clock", kTypeTime);
    // The dates lie on both sides of 1 March 1900: 33 goes through the one-day shift and 61 does
    // not.
    input.rows = {{1.0, "Zo\xC3\xAB", 33.0, 45000.5, 0.75},
                  {2.0, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 61.0, 45001.25, 0.5},
                  {3.0, "`\xC3\x8F", ScriptedValue::missing_value(), 45002.0, 0.125}};
    install();
    write();
    const WorksheetDump d = dump_worksheet(54, path);
    EXPECT_EQ(d.names, (std::vector<std::string>{"id", "name", "when", "at", "clock"}));
    // The classes follow the column order: 1 number, 2 text, 4 date, 16 date-time, 8 time. The
    // sheet stores the last three as plain numbers, so only the cell styles can tell them apart.
    EXPECT_EQ(d.classes, (std::vector<int>{1, 2, 4, 16, 8}));
    ASSERT_EQ(d.rows.size(), 3u);
    // The date was written as 32 and comes back as 33, so the reader undoes the writer's shift. If
    // only one side changed, early dates would be a day off.
    EXPECT_EQ(d.rows[0], (std::vector<std::string>{"N:1", "S:Zo\xC3\xAB", "N:33", "N:45000.5", "N:0.75"}));
    EXPECT_EQ(d.rows[1][1], "S:\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(d.rows[1][2], "N:61");
    EXPECT_EQ(d.rows[2][1], "S:`\xC3\x8F");
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

TEST_F(XlsxWriteTest, LabelsRowAndValueLabelsReadBack) {
    column("sex", kTypeByte);
    column("name", kTypeString, 10);
    input.rows = {{1.0, "a"}, {3.0, "b"}};
    install();
    // 3 is left without a label, so the column mixes a label with a number written as text.
    number_labels(var(0), {{1, "Male"}});
    label(var(0), "Sex of the person");
    label(var(1), "Given name");
    KR_SetOption(handle, kOptXlsWriteValueLabels, 1, nullptr);
    KR_SetOption(handle, kOptWksWriteVarLabels, 1, nullptr);
    write();
    // A separate environment does the reading, so options set on the writing handle play no part
    // in the result.
    const int h = KR_OpenEnvironment();
    // Set before the dictionary is read, because it decides whether row 2 gives the variable
    // labels or is the first record.
    KR_SetOption(h, kOptWksReadVarLabels, 1, nullptr);
    ASSERT_EQ(KR_OpenInputFile(h, 54, path.c_str()), 0) << KR_GetErrorMsg(h);
    // The return value is the number of variables.
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "Sex of the person");
    EXPECT_STREQ(KR_GetVarLabel(h, 1), "Given name");
    EXPECT_EQ(KR_GetVarType(h, 0), 2);  // the labels came as texts
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    const WorksheetDump d = dump_worksheet(54, path);
    // The three rows are the labels row and the two records, so the records start at index 1
    // below.
    ASSERT_EQ(d.rows.size(), 3u);  // without the option the labels row is data
    EXPECT_EQ(d.rows[1], (std::vector<std::string>{"S:Male", "S:a"}));
    EXPECT_EQ(d.rows[2], (std::vector<std::string>{"S:3", "S:b"}));
}

}  // namespace
}  // namespace kr::test
