// Quattro Pro 9 workbooks built at test time: the cells of the record stream with their series,
// repeats, RK numbers and style classes, sheets that are named, unnamed and empty, columns over
// several blocks, the sheet limit, the open through both format ids and the command, and damaged
// streams, which all fail with the worksheet error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "formats/sheets_db/qpw_read.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/worksheet_grid_types.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/qpw_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Styles 1 to 5: none, fixed with 2 decimals, date, text, general.
constexpr int kNone = 1, kFixed2 = 2, kDate = 3, kText = 4;

// Styles and strings are numbered from 1, and the string flagged true takes no number:
// qpw_string(2) means "beta" and qpw_string(3) means "2024.5". Several tests reach into this book
// by sheet, column and entry index, so changing the order of its entries changes what those tests
// damage or expect.
QpwBook sample_book() {
    QpwBook book;
    book.styles = {0, 18, 6, 3, 0x160};
    book.strings = {{"alpha", false}, {"not a string", true}, {"beta", false}, {"2024.5", false}};
    QpwSheet data;
    data.name = "Data";
    data.last_column = 1;
    data.last_row = 9;
    QpwColumn a;  // two blocks: the second continues below the first
    a.last_row = 9;
    // The arguments are kind, cell count, start and step. Kind 2 counts up from the start as 10,
    // 12, 14, 16, 18; the kind-3 series below negates the start but still adds the step, giving
    // -10, -8, -6, -4, -2.
    a.blocks.push_back({{qpw_series(2, 5, 10, 2)}});
    a.blocks.push_back({{qpw_series(3, 5, 10, 2)}});
    QpwColumn b;
    b.number = 1;
    b.first_row = 0;
    b.last_row = 9;
    // The stored values 1 and 2 are expected back as -1 and -2 in rows 0 and 1. The repeat uses up
    // two rows, so entry n of this block, for n from 1 up, lands in row n + 1, and the final
    // qpw_int(9) falls on row 10, past last_row 9.
    QpwEntry neg;  // a repeated kind-3 entry: one value per cell
    neg.kind = 3;
    neg.repeat = 2;
    neg.value.u16(1).u16(2);
    // An RK number keeps two flags in its low bits: 2 marks an integer and 1 a division by 100.
    // With both set, 12345 shifted above them reads as 123.45.
    b.blocks.push_back({{neg, qpw_rk((12345u << 2) | 3, kNone), qpw_double(5.5, kFixed2), qpw_double(40000, kDate),
                         qpw_string(3, kDate), qpw_double(7.25, kText), qpw_string(1), qpw_string(2), qpw_blank(),
                         qpw_int(9)}});
    data.columns = {a, b};
    QpwSheet empty;
    empty.number = 1;
    empty.name = "Empty";
    // A sheet without a column directory loads when it is empty, and its page is left out of the
    // grid. The same omission in a sheet with cells must fail, which DamagedStreamsFail checks.
    empty.column_directory = false;
    QpwSheet unnamed;
    unnamed.number = 2;
    unnamed.last_row = 1;
    QpwColumn c;
    c.last_row = 1;
    c.blocks.push_back({{qpw_string(1), qpw_int(3)}});
    unnamed.columns = {c};
    book.sheets = {data, empty, unnamed};
    return book;
}

// Runs the stream reader directly, without a compound file around the stream, and looks up the
// resulting grid by page, row and column. The environment and the captured messages come from
// MessageEnv.
struct QpwLoadTest : MessageEnv {
    WorksheetGrid grid;
    int load(const QpwBook &book) { return load_stream(qpw_stream(book)); }
    int load_stream(const std::vector<uint8_t> &s) {
        // One test loads many streams in turn, so each load starts from an empty grid and cannot
        // pass or fail on cells left by the one before.
        grid = WorksheetGrid{};
        return qpw_load_stream(env, s.data(), s.size(), grid);
    }
    // Follows the grid's indirection: the page's first handle plus the row selects an entry in
    // rows, whose cells index plus the column selects the cell. Null means the position lies past
    // the page's rows or past the cells stored for that row, so callers that expect gaps must test
    // for it. The at() calls throw on an index outside the vectors instead of reading beyond them.
    const GridCell *cell(size_t page, int32_t row, int32_t col) const {
        const GridPage &p = grid.pages.at(page);
        if (row >= p.row_count) return nullptr;
        const GridRow &r = grid.rows.at(static_cast<size_t>(p.first_handle + row));
        if (col >= r.cell_count) return nullptr;
        return &grid.cells.at(r.cells + static_cast<size_t>(col));
    }
    // A cell's text is an offset into the shared texts buffer and runs to the terminating zero. A
    // missing cell and a cell without text both give an empty string, so the tests check the kind
    // as well.
    std::string text(const GridCell *c) const {
        return c == nullptr || c->text == kNoText ? std::string{} : std::string(grid.texts.data() + c->text);
    }
};

TEST_F(QpwLoadTest, CellsOfEveryKindAndStyleClass) {
    ASSERT_EQ(load(sample_book()), 0) << all_messages();
    ASSERT_EQ(grid.pages.size(), 2u);
    EXPECT_EQ(grid.pages[0].name, "Data");
    // The generated name counts the sheets of the workbook, not the pages kept: the unnamed sheet
    // is third in the book but second in the grid, because "Empty" was dropped.
    EXPECT_EQ(grid.pages[1].name, "Sheet3");
    const double column_a[] = {10, 12, 14, 16, 18, -10, -8, -6, -4, -2};
    for (int r = 0; r < 10; ++r) {
        const GridCell *c = cell(0, r, 0);
        ASSERT_NE(c, nullptr) << r;
        EXPECT_EQ(c->kind, kCellNumber);
        EXPECT_EQ(c->value, column_a[r]) << r;
    }
    struct Want {
        uint8_t kind;
        double value;
        std::string text;
        uint8_t format_kind, decimals, flags;
    };
    // One row per cell of column b. The style class can change the kind of a cell: in row 5 the
    // string "2024.5" under the date style becomes the number 2024.5, and in row 6 the number 7.25
    // under the text style becomes the text "7.25".
    const Want column_b[] = {
        {kCellNumber, -1, "", kFmtGeneral, 0, 1},     {kCellNumber, -2, "", kFmtGeneral, 0, 1},
        {kCellNumber, 123.45, "", kFmtGeneral, 0, 1}, {kCellNumber, 5.5, "", kFmtFixed, 2, 1},
        {kCellNumber, 40000, "", kFmtDate, 0, 3},     {kCellNumber, 2024.5, "", kFmtDate, 0, 3},
        {kCellText, 0, "7.25", kFmtText, 0, 0},       {kCellText, 0, "alpha", kFmtText, 0, 0},
        {kCellText, 0, "beta", kFmtText, 0, 0},       {kCellEmpty, 0, "", 0, 0, 0},
    };
    for (int r = 0; r < 10; ++r) {
        static const GridCell kNothing;
        const GridCell *c = cell(0, r, 1);
        if (c == nullptr) c = &kNothing;  // a row's cells end at its last value
        const Want &w = column_b[r];
        EXPECT_EQ(c->kind, w.kind) << r;
        EXPECT_DOUBLE_EQ(c->value, w.value) << r;
        EXPECT_EQ(text(c), w.text) << r;
        EXPECT_EQ(c->format_kind, w.format_kind) << r;
        EXPECT_EQ(c->decimals, w.decimals) << r;
        EXPECT_EQ(c->format_flags, w.flags) << r;
    }
    // The cell after the blank kept its row; cells past the last row are dropped.
    EXPECT_EQ(grid.pages[0].row_count, 10);
    EXPECT_EQ(text(cell(1, 0, 0)), "alpha");
    EXPECT_EQ(cell(1, 1, 0)->value, 3);

    EXPECT_TRUE(saw("Info:\tThe input Quattro Pro v9 file contains 3 worksheet(s)")) << all_messages();
    EXPECT_TRUE(saw("Info:\tParsing named worksheet \"Data\""));
    EXPECT_TRUE(saw("Warning:Worksheet \"Empty\" is empty and will be excluded from thansfer"));
    EXPECT_TRUE(saw("Info:\tParsing unnamed worksheet 3, it will be named as \"Sheet3\""));
}

TEST_F(QpwLoadTest, RepeatedFormulasRepeatAndComputedSeriesKeepTheirRows) {
    QpwBook book;
    book.styles = {0};
    QpwSheet s;
    s.name = "S";
    s.last_row = 7;
    QpwColumn c;
    c.last_row = 7;
    // The repeated formula fills rows 0 to 2 with the same 2.5, although the entry holds one
    // value, unlike the repeated kind-3 entry in sample_book.
    QpwEntry formula = qpw_double(2.5, -1, 8);
    formula.repeat = 3;
    // A series over three cells whose first value alone is kept: row 3 gets 4, and rows 4 and 5
    // stay empty but are still counted. If they were not, the 1 that follows would land in row 4
    // instead of row 6.
    QpwEntry series = qpw_double(4, -1, 5);
    series.repeat = 3;
    series.series = true;
    series.value.u32(0);
    c.blocks.push_back({{formula, series, qpw_int(1), qpw_int(99), qpw_int(98)}});
    s.columns = {c};
    book.sheets = {s};
    ASSERT_EQ(load(book), 0) << all_messages();
    const double want[] = {2.5, 2.5, 2.5, 4, 0, 0, 1, 99};
    for (int r = 0; r < 8; ++r) {
        const GridCell *g = cell(0, r, 0);  // rows without values hold no cells
        // A missing cell and a stored empty cell count as the same result here, since both mean
        // that the row has no value.
        EXPECT_EQ(g == nullptr ? kCellEmpty : g->kind, r == 4 || r == 5 ? kCellEmpty : kCellNumber) << r;
        EXPECT_EQ(g == nullptr ? 0 : g->value, want[r]) << r;
    }
    EXPECT_EQ(grid.pages[0].row_count, 8);  // the ninth cell lies past the last row
    int warnings = 0;
    // rfind with position 0 matches at the start of the text alone, so this counts the messages
    // that begin with the warning. One series must give one warning, not one for each cell it
    // covers.
    for (const auto &m : messages) warnings += m.text.rfind("Warning:A Quattro Pro v9 series", 0) == 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(QpwLoadTest, OnlyTheFirst255SheetsAreRead) {
    QpwBook book;
    book.styles = {0};
    for (int i = 0; i < 300; ++i) {
        QpwSheet s;
        s.number = static_cast<uint16_t>(i);
        QpwColumn c;
        c.blocks.push_back({{qpw_int(static_cast<uint16_t>(i))}});
        s.columns = {c};
        book.sheets.push_back(s);
    }
    ASSERT_EQ(load(book), 0);
    ASSERT_EQ(grid.pages.size(), 255u);
    // Page 254 is the last one kept. Its name comes from its position counted from 1, as the
    // sheets here have no names of their own.
    EXPECT_EQ(grid.pages[254].name, "Sheet255");
    EXPECT_TRUE(saw("Warning:The number of Quattro Pro v9 worksheets in the input file will be limited to 255"));
}

// Sheets that claim the largest size but hold few cells load in time proportional to the cells.
TEST_F(QpwLoadTest, LargeClaimedSheetsWithFewCells) {
    QpwBook book;
    book.styles = {0};
    for (int i = 0; i < 10; ++i) {
        QpwSheet s;
        s.number = static_cast<uint16_t>(i);
        // Ten sheets of 1,024 columns by 65,536 rows claim about 671 million cells, while 20,480
        // hold a value. Work or memory spent on the claimed size would show here.
        s.last_column = 1023;
        s.last_row = 0xFFFF;
        QpwColumn c;
        // The cells start at row 65534, so the values 1 and 2 take rows 65534 and 65535 and the 3
        // would need row 65536. The column claims a far larger last row than its sheet, and the
        // sheet's limit is the one that must hold.
        c.first_row = 0xFFFE;
        c.last_row = 0xFFFFFFFFu;
        c.blocks.push_back({{qpw_int(1), qpw_int(2), qpw_int(3)}});  // the third lies past the last row
        // The columns are identical copies with the same number, yet the check below finds a value
        // in column 1023: the place in the list decides the column.
        s.columns.assign(1024, c);
        book.sheets.push_back(s);
    }
    ASSERT_EQ(load(book), 0);
    ASSERT_EQ(grid.pages.size(), 10u);
    EXPECT_EQ(grid.pages[0].row_count, 0x10000);
    EXPECT_EQ(cell(9, 0xFFFF, 1023)->value, 2);
}

// Each damage, applied to a good stream, fails the load without reading outside the stream.
TEST_F(QpwLoadTest, DamagedStreamsFail) {
    const std::vector<uint8_t> good = qpw_stream(sample_book());
    // The undamaged stream must load first; otherwise the failures below would prove nothing about
    // the damage.
    ASSERT_EQ(load_stream(good), 0);
    // Damages a fresh copy of the book before it is turned into a stream, so the cases do not add
    // up. Damage that the builder cannot express is patched into the finished bytes further down.
    auto with = [&](auto &&change) {
        QpwBook b = sample_book();
        change(b);
        return qpw_stream(b);
    };
    // The sheet directory's first offset, found behind the style and string records.
    const size_t styles_end = 4 + (good[2] | (good[3] << 8));
    // A record has a 4-byte header with the body length, low byte first, in bytes 2 and 3, so its
    // end is its start plus 4 plus that length. The first sheet offset then follows the
    // directory's own header and 6 more bytes. This relies on the style and string records coming
    // first in the stream.
    const size_t strings_end = styles_end + 4 + (good[styles_end + 2] | (good[styles_end + 3] << 8));
    const size_t first_offset = strings_end + 4 + 6;
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
    };
    std::vector<Case> cases;
    cases.push_back({"style count 0", with([](QpwBook &b) { b.style_count = 0; })});
    cases.push_back({"2-byte style entries", with([](QpwBook &b) { b.style_entry_size = 2; })});
    // Entry 2 is the 5.5 in column b. The book has five styles, so 6 is the first number outside
    // the table.
    cases.push_back({"style number past the table",
                     with([](QpwBook &b) { b.sheets[0].columns[1].blocks[0].entries[2].style = 6; })});
    // The book has three numbered strings, so 9 names none of them.
    cases.push_back({"string number out of range",
                     with([](QpwBook &b) { b.sheets[2].columns[0].blocks[0].entries[0] = qpw_string(9); })});
    cases.push_back({"unknown cell kind",
                     with([](QpwBook &b) { b.sheets[2].columns[0].blocks[0].entries[0].kind = 9; })});
    // The row count alone is not what fails: the test with large claimed sheets loads 65,536 rows
    // with 1,024 columns.
    cases.push_back({"65536 x 65536 sheet", with([](QpwBook &b) {
                         b.sheets[0].last_column = 0xFFFF;
                         b.sheets[0].last_row = 0xFFFF;
                     })});
    cases.push_back({"non-empty sheet without columns", with([](QpwBook &b) {
                         b.sheets[2].column_directory = false;
                     })});
    cases.push_back({"no sheets", with([](QpwBook &b) { b.sheets.clear(); })});
    std::vector<uint8_t> past = good;
    qpw_patch(past, first_offset, good.size() + 1);
    cases.push_back({"offset past the stream", past});
    std::vector<uint8_t> twice = good;  // the second sheet at the first one's place
    // Sheet offsets are 4 bytes each, so the second one starts at first_offset + 4.
    for (int k = 0; k < 4; ++k) twice[first_offset + 4 + static_cast<size_t>(k)] = good[first_offset + static_cast<size_t>(k)];
    cases.push_back({"offset visited twice", twice});
    std::vector<uint8_t> self = good;  // a sheet at the sheet directory, which leads to itself
    qpw_patch(self, first_offset, strings_end);
    qpw_patch(self, first_offset + 4, strings_end);
    cases.push_back({"self-pointing directory", self});
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    cases.push_back({"short body", cut});
    std::vector<uint8_t> no_strings(good.begin(), good.begin() + static_cast<ptrdiff_t>(styles_end));
    cases.push_back({"no string table", no_strings});
    for (const Case &c : cases) EXPECT_NE(load_stream(c.stream), 0) << c.what;
}

// The command goes through the shell, so callers quote their paths. The tool's output is
// discarded, and a result of 0 means that it ran and reported success.
int run_tool(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >/dev/null 2>&1").c_str());
}

using kr::test::read_file;

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the library or the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small book with a names row, through the exports (id 82) and the command (".qpw" under 11).
QpwBook named_book() {
    QpwBook book;
    book.styles = {0};
    book.strings = {{"x", false}, {"name", false}, {"ann", false}, {"bob", false}};
    QpwSheet s;
    s.name = "People";
    s.last_column = 1;
    s.last_row = 2;
    QpwColumn a, b;
    a.last_row = b.last_row = 2;
    b.number = 1;
    // Row 0 holds the variable names and the rows below the data: x is 10 and 15, name is "ann"
    // and "bob". The three rows match last_row 2.
    a.blocks.push_back({{qpw_string(1), qpw_series(2, 2, 10, 5)}});
    b.blocks.push_back({{qpw_string(2), qpw_string(3), qpw_string(4)}});
    s.columns = {a, b};
    book.sheets = {s};
    return book;
}

TEST(QpwOpen, ThroughTheExportsAndTheCommand) {
    TempDir dir;
    const std::string path = dir.file("book.qpw");
    write_file(path, qpw_compound(qpw_stream(named_book())));

    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 82, path.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_GetWksNPages(h), 1);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 0), "x");
    EXPECT_STREQ(KR_GetVarName(h, 1), "name");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);

    const std::string csv = dir.file("book.csv");
    // No input format is given, so the tool has to find the reader from the file name.
    ASSERT_EQ(run_tool("'" + path + "' '" + csv + "'"), 0);
    EXPECT_EQ(read_file(csv), "\"x\",\"name\"\r\n10,\"ann\"\r\n15,\"bob\"\r\n");
}

// Quattro Pro 9 texts are bytes of the Windows code page and the notebook names none: they read
// as Windows Latin-1 unless the caller names the input encoding. The column takes the converted
// texts whole (a .sav keeps the width the dictionary gives), the sheet name is converted too.
TEST(QpwOpen, TextsReadInTheWindowsCodePageUnlessAnEncodingIsNamed) {
    QpwBook book;
    book.styles = {0};
    book.strings = {{"name", false}, {"Zo\xEB", false}, {"caf\xE9 \x80", false}};
    QpwSheet s;
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the "e" of "es" would become part of the escape.
    s.name = "Donn\xE9" "es";
    s.last_row = 2;
    QpwColumn a;
    a.last_row = 2;
    a.blocks.push_back({{qpw_string(1), qpw_string(2), qpw_string(3)}});
    s.columns = {a};
    book.sheets = {s};
    TempDir dir;
    const std::string path = dir.file("latin.qpw");
    write_file(path, qpw_compound(qpw_stream(book)));

    // The same bytes read in two ways: EB, E9 and 80 are ë, é and € in the Windows code page, but
    // Ù, Ú and Ç in CP850. The expected files hold these letters in UTF-8.
    const struct {
        const char *options, *csv;
    } cases[] = {
        {"", "\"name\"\r\n\"Zo\xC3\xAB\"\r\n\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n"},
        {"-s in-encoding=CP850 ", "\"name\"\r\n\"Zo\xC3\x99\"\r\n\"caf\xC3\x9A \xC3\x87\"\r\n"},
    };
    for (const auto &c : cases) {
        // Both rounds write to the same path, and their expected contents differ, so a file left
        // from the first round would fail the second.
        const std::string csv = dir.file("latin.csv");
        ASSERT_EQ(run_tool(std::string("-f ") + c.options + "'" + path + "' '" + csv + "'"), 0) << c.options;
        EXPECT_EQ(read_file(csv), c.csv) << c.options;
    }

    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 82, path.c_str()), 0) << KR_GetErrorMsg(h);
    char page[256] = {};
    ASSERT_GE(KR_GetWksPageName(h, 0, page), 0);
    EXPECT_STREQ(page, "Donn\xC3\xA9" "es");
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    EXPECT_GE(KR_GetVarPrintWidth(h, 0), 9);  // "café €": 6 bytes of the code page, 9 in UTF-8
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// Number cells answer the cell access with the number written by their style class; the page
// names of the workbook end at its last page.
TEST(QpwOpen, NumberCellsAnswerWithTheirText) {
    TempDir dir;
    const std::string path = dir.file("cells.qpw");
    write_file(path, qpw_compound(qpw_stream(sample_book())));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 82, path.c_str()), 0) << KR_GetErrorMsg(h);
    char name[KR_WKS_TEXT_SIZE];
    // The call returns the length of the name, 6 for "Sheet3". Index 2 then gives -1 although the
    // workbook has three sheets, since the empty one has no page.
    EXPECT_EQ(KR_GetWksPageName(h, 1, name), 6);
    EXPECT_STREQ(name, "Sheet3");
    EXPECT_EQ(KR_GetWksPageName(h, 2, name), -1);
    // Rows of column b in sample_book. The fixed style pads 5.5 to "5.50", and the date style
    // writes day number 40000 as 7/6/2009.
    const struct {
        int row;
        const char *text;
    } cases[] = {{0, "-1"}, {3, "5.50"}, {4, "7/6/2009"}, {6, "7.25"}, {7, "alpha"}};
    for (const auto &k : cases) {
        char buffer[KR_WKS_TEXT_SIZE];
        // Cells are reached in two steps: page and row give a handle, and the handle with the
        // column gives the cell.
        const int row = KR_CellGetRowHandle(h, 0, k.row);
        EXPECT_EQ(KR_CellGetDataStr(h, row, 1, buffer), static_cast<int>(std::strlen(k.text))) << k.row;
        EXPECT_STREQ(buffer, k.text) << k.row;
    }
    KR_CloseEnvironment(h);
}

// A sheet wider than 256 columns keeps every column up to the 1,024 a Quattro Pro 9 sheet holds.
TEST(QpwOpen, SheetOf300ColumnsKeepsThemAll) {
    QpwBook book;
    book.styles = {0};
    QpwSheet s;
    s.name = "Wide";
    s.last_column = 299;
    s.last_row = 2;
    for (uint16_t k = 0; k < 300; ++k) {
        // String k + 1 is the name of column k, because string numbers start at 1. Below the name,
        // the column holds k + 1 and ten times that, so the last one reads "c300", 300, 3000 and a
        // shifted or lost column shows in its values.
        book.strings.push_back({"c" + std::to_string(k + 1), false});
        QpwColumn col;
        col.number = k;
        col.last_row = 2;
        col.blocks.push_back({{qpw_string(k + 1u), qpw_int(static_cast<uint16_t>(k + 1)),
                               qpw_int(static_cast<uint16_t>(10 * (k + 1)))}});
        s.columns.push_back(col);
    }
    book.sheets = {s};
    TempDir dir;
    const std::string path = dir.file("wide.qpw");
    write_file(path, qpw_compound(qpw_stream(book)));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 82, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 300) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 299), "c300");
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    // Records come in file order, so the first pass expects 300 and the second 3000.
    for (double scale : {1.0, 10.0}) {
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        double x = 0;
        EXPECT_EQ(KR_CopyVarDataNumb(h, 299, &x), 0);
        EXPECT_EQ(x, 300 * scale);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

TEST(QpwOpen, DamagedAndForeignFilesGiveTheWorksheetError) {
    TempDir dir;
    QpwBook bad = named_book();
    bad.style_count = 0;
    // Three depths of failure: a proper compound file whose workbook stream is damaged, a compound
    // file that holds just an unrelated stream, and plain bytes that are no compound file at all.
    // The caller gets the same message for each.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"bad.qpw", qpw_compound(qpw_stream(bad))},
        {"stream.qpw", build_compound({cfb_stream(u"Other", {1, 2, 3})}).bytes},
        {"plain.qpw", {'n', 'o', 't', ' ', 'o', 'l', 'e'}},
    };
    for (const auto &[name, bytes] : files) {
        const std::string path = dir.file(name);
        write_file(path, bytes);
        for (int id : {82, 11}) {
            // A new environment for each attempt keeps the message of an earlier failure from
            // satisfying the check.
            const int h = KR_OpenEnvironment();
            EXPECT_EQ(KR_OpenInputFile(h, id, path.c_str()), -1) << name;
            EXPECT_EQ(std::string(KR_GetErrorMsg(h)), "Error Reading Worksheet File: " + path) << name;
            KR_CloseEnvironment(h);
        }
    }
}

}  // namespace
}  // namespace kr::test
