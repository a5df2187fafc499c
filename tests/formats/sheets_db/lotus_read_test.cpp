// Lotus 1-2-3 and Quattro worksheets read through the public API and through the worksheet file:
// WK1, WQ1 (cells regrouped by row), WK3/WK4 with several sheets and Quattro Pro for Windows,
// plain and inside a compound file; the number decoders; damaged files. Fixtures are built record
// by record at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/wks_lotus.h"
#include "formats/sheets_db/worksheet_file.h"
#include "korrapin.h"
#include "tests/support/biff_compound.h"
#include "tests/support/lotus_builder.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using test::LotusBuilder;
using Rows = std::vector<std::vector<std::string>>;

// Builds small worksheets as bytes and checks what comes back by two routes: read_bytes goes
// through a file and the public API and returns a table of strings, while with_context opens the
// bytes directly and lets a test step through the records. Further tests call the number and
// format decoders on their own. Formula results come from cached, which lays out a little-endian
// double with its exponent bits all set: with b0 zero it is an infinity, with b0 one a NaN, and b7
// holds the sign. The readers take these patterns as ERR, NA or an uncomputed formula instead of
// as numbers.
std::vector<uint8_t> cached(uint8_t b0, uint8_t b7) { return {b0, 0, 0, 0, 0, 0, 0xF0, b7}; }

// The result is the number of variables on success, or the failing code of the open or dictionary
// call, in which case names, types and rows stay empty. An error met later, while reading records,
// leaves the result positive and shows only in the error text.
struct Table {
    int result = 0;
    std::string error;
    std::vector<std::string> names;
    std::vector<int> types;
    Rows rows;  // "." for a missing value
};

// Runs the whole public sequence on a temporary file: open, dictionary, start of reading, records,
// close. A negative mode and a null encoding leave the environment's defaults alone.
Table read_bytes(const std::vector<uint8_t> &bytes, const char *file = "sheet.wk1", int id = 0, int mode = -1,
                 const char *in_encoding = nullptr) {
    test::TempDir dir;
    const std::string path = dir.file(file);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    Table t;
    const int h = KR_OpenEnvironment();
    // The read mode and the input encoding are set before the file is opened, so that they are in
    // force for the open and the dictionary as well as for the records.
    if (mode >= 0) env_lookup(h)->worksheet_read_mode = mode;
    if (in_encoding != nullptr) {
        EXPECT_EQ(KR_SetOptionStrStr(h, "in-encoding", in_encoding, 0), 0);
    }
    // The dictionary is read only if the open returned 0. Its return value then replaces the 0 and
    // serves as the variable count in the loops below.
    if ((t.result = KR_OpenInputFile(h, id, path.c_str())) != 0 || (t.result = KR_ReadDict(h)) < 0) {
        t.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return t;
    }
    for (int i = 0; i < t.result; ++i) {
        t.names.push_back(KR_GetVarName(h, i));
        t.types.push_back(KR_GetVarType(h, i));
    }
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    int rc;
    // 0 means a record was read and -1 is the normal end. Any other code ends the loop too and has
    // its message kept below.
    while ((rc = KR_ReadRecord(h)) == 0) {
        std::vector<std::string> row;
        for (int i = 0; i < t.result; ++i) {
            char buffer[9000];
            // Tested before the type, so a missing text and a missing number look the same in the
            // rows.
            if (KR_GetVarMissing(h, i) > 0) {
                row.push_back(".");
            } else if (t.types[static_cast<size_t>(i)] == 2) {
                KR_CopyVarDataStr(h, i, buffer);
                row.push_back(buffer);
            } else {
                void *value = nullptr;
                int type_class = 0;
                double d = 0;
                if (KR_GetVarData(h, i, &value, &type_class) == 0) std::memcpy(&d, value, sizeof d);
                // Fifteen significant digits print 0.1 as "0.1", but they also hide differences in
                // the last bits. Exact values are compared through with_context instead.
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

// Opens bytes as a worksheet file on a fresh environment and hands the context to `body`.
template <typename Body>
void with_context(const std::vector<uint8_t> &bytes, Body &&body) {
    const int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    std::unique_ptr<WorksheetContext> ctx;
    WorksheetSource source;
    // The source gets a pointer into the caller's vector, which outlives the call to the body.
    source.data = bytes.data();
    source.size = static_cast<int64_t>(bytes.size());
    // Success is 1 here. The -1 comes from guarded when the open raises an error, and the body is
    // then not run.
    ASSERT_EQ(guarded(env, -1, [&] { return wks_file_open(env, ctx, source, 1); }), 1) << current_message(env);
    body(env, ctx.get());
    // Left to the end of the scope, the context would be destroyed after its environment had been
    // closed.
    ctx.reset();
    KR_CloseEnvironment(h);
}

// Returns the builder without an end record, so a caller can add eof() for a whole file or take
// the bytes as they are for one that stops short. The rows cover plain numbers, an NA and an ERR
// formula, and a label with trailing blanks.
LotusBuilder wk1_sheet(LotusBuilder::Dialect d = LotusBuilder::kWk1) {
    LotusBuilder b(d);
    b.bof(d == LotusBuilder::kWq1 ? 0x5120 : 0x0404).range(2, 3).colw(0, 10);
    b.label(0, 0, "id").label(0, 1, "score").label(0, 2, "name");
    b.integer(1, 0, -5).number(1, 1, 2.5).label(1, 2, "Ann  ");
    b.integer(2, 0, 7).formula(2, 1, cached(1, 0x7F)).label(2, 2, "Bob");  // NA
    b.integer(3, 0, 8).formula(3, 1, cached(0, 0x7F)).label(3, 2, "Cy");   // ERR
    return b;
}

TEST(LotusRead, Wk1NamesTypesValuesAndFormulaResults) {
    for (int mode : {2, 0}) {  // the grid, then streaming
        SCOPED_TRACE(mode);
        Table t = read_bytes(wk1_sheet().eof().bytes, "sheet.wk1", 0, mode);
        ASSERT_EQ(t.result, 3) << t.error;
        EXPECT_EQ(t.names, (std::vector<std::string>{"id", "score", "name"}));
        EXPECT_EQ(t.types, (std::vector<int>{1, 1, 2}));
        // The first row supplied the names, so three records remain. NA and ERR both come out as
        // missing, and "Ann  " loses its trailing blanks.
        EXPECT_EQ(t.rows, (Rows{{"-5", "2.5", "Ann"}, {"7", ".", "Bob"}, {"8", ".", "Cy"}}));
    }
}

TEST(LotusRead, Wq1CellsStoredByColumnComeOutByRow) {
    // Stored A1, A2, B1, B2 (column by column), labels with their length byte.
    LotusBuilder b(LotusBuilder::kWq1);
    b.bof(0x5120).range(1, 1);
    b.label(0, 0, "a").label(1, 0, "x").label(0, 1, "b").number(1, 1, 3);
    // After a leading byte come column 2 and row 1 as 16-bit values, the label prefix, the length
    // and the text. The two exclamation marks lie past the counted length and must not reach the
    // value.
    b.record(15, {0xFF, 2, 0, 1, 0, '\'', 2, 'y', 'z', '!', '!'});  // C2: the length byte counts "yz"
    b.eof();
    for (int id : {11, 1}) {
        Table t = read_bytes(b.bytes, "sheet.wq1", id);
        ASSERT_EQ(t.result, 3) << t.error;
        // Column C has no label in the first row, so its name is made from its position, the third
        // column.
        EXPECT_EQ(t.names, (std::vector<std::string>{"a", "b", "C3"}));
        EXPECT_EQ(t.rows, (Rows{{"x", "3", "yz"}}));
    }
    with_context(b.bytes, [](Environment *, WorksheetContext *c) {
        // The walk must give cells sorted by row and then by column although the file holds A2
        // before B1. C1 was not stored, and no empty cell is made up for it.
        std::vector<std::pair<int, int>> order;
        while (c->next_record(c) == 0 && c->record_class != kRecEnd)
            if (c->is_cell) order.emplace_back(c->row, c->column);
        EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}));
    });
}

TEST(LotusRead, Wk3AndWk4SheetsAndAbsoluteRows) {
    for (uint16_t version : {0x1000, 0x1002}) {
        SCOPED_TRACE(version);
        LotusBuilder b(LotusBuilder::kWk3);
        // The 99 is the last row of a sheet, so a sheet spans 100 rows. The test cell, on page 1
        // at row 5, therefore has the absolute row 1 * 100 + 5 = 105.
        b.wk3_bof(version, 99, 2, 1);
        // Only the first of the three sheets is named, which is why the list of sheets ends with
        // one entry while the page count is 3.
        b.wk3_sheet_name(0, "First");
        for (uint8_t sheet = 0; sheet < 3; ++sheet) {
            b.wk3_label(0, sheet, 0, "n").wk3_label(0, sheet, 1, "v");
            b.wk3_number(5, sheet, 0, 0.1 + sheet).wk3_small(5, sheet, 1, 0x0013);
            b.wk3_formula(6, sheet, 0, LotusBuilder::extended(0)).wk3_small(6, sheet, 1, 0x000A);
        }
        b.eof();
        with_context(b.bytes, [](Environment *, WorksheetContext *c) {
            EXPECT_EQ(c->kind, kWksLotus3);
            // Switched on before the first record is read, so that the sheet name is seen with
            // collecting active.
            c->collect_sheets = 1;
            // Without this flag the test would pass even if the walk never reached the cell, since
            // the checks inside the loop would simply not run.
            bool seen = false;
            while (c->next_record(c) == 0 && c->record_class != kRecEnd) {
                if (!c->is_cell || c->page != 1 || c->row != 5 || c->column != 0) continue;
                seen = true;
                EXPECT_EQ(c->absolute_row, 105);
                double d = 0;
                EXPECT_EQ(wks_request_number(c, &d), 2);
                // Compared exactly: the value passes through the ten-byte format, whose 64-bit
                // significand holds a double's 53 bits without loss.
                EXPECT_EQ(d, 1.1);
            }
            EXPECT_TRUE(seen);
            EXPECT_EQ(c->page_count, 3);
            ASSERT_EQ(c->sheets.size(), 1u);
            EXPECT_EQ(c->sheets[0].name, "First");
        });
        Table t = read_bytes(b.bytes, "sheet.wk4");
        ASSERT_EQ(t.result, 2) << t.error;
        EXPECT_EQ(t.names, (std::vector<std::string>{"n", "v"}));
        // The data lie in rows 5 and 6. The empty rows 1 to 4 between them and the names give no
        // records.
        EXPECT_EQ(t.rows, (Rows{{"0.1", "500"}, {"0", "5"}}));  // the first sheet
    }
}

// Makes two pages: the first with an id and a date column, the second with a single label. Formats
// are referred to by number starting at 1 in the order they were added, so the 2 on the cells of
// the second column means the date format, and cells given no number have index 0.
std::vector<uint8_t> qpw_sheet(uint16_t version) {
    LotusBuilder b(LotusBuilder::kQpw);
    b.bof(version);
    b.qpw_format(0x12).qpw_format(6);  // fixed with 2 decimals; a date
    b.range(1, 2, 1);
    // The reader has to skip exactly this many bytes to find the page that follows. In the WK1 and
    // WK3 dialects an overlong record is fatal instead, as the damaged files below show.
    b.record(0x0999, std::vector<uint8_t>(9000, 0xAB));  // too long: passed over
    b.qpw_page();
    // Column by column.
    b.label(0, 0, "id").integer(1, 0, -7).integer(2, 0, 9);
    b.label(0, 1, "when").number(1, 1, 30000, 2).formula(2, 1, cached(1, 0x7F), 2);
    b.qpw_page();
    b.label(0, 0, "other");
    b.eof();
    return b.bytes;
}

TEST(LotusRead, QuattroProForWindowsPlainAndCompound) {
    for (uint16_t version : {0x1001, 0x1007}) {
        SCOPED_TRACE(version);
        const auto plain = qpw_sheet(version);
        // The same bytes are read bare and as a stream inside a compound file, and both must give
        // the same table.
        for (const auto &bytes : {plain, test::wrap_compound(plain, u"PerfectOffice_MAIN")}) {
            Table t = read_bytes(bytes, "sheet.wb1", 11);
            ASSERT_EQ(t.result, 2) << t.error;
            EXPECT_EQ(t.names, (std::vector<std::string>{"id", "when"}));
            // The date comes out as its plain day number, since the rows hold raw values and not
            // formatted text. Only the first page is read.
            EXPECT_EQ(t.rows, (Rows{{"-7", "30000"}, {"9", "."}}));
        }
        with_context(plain, [](Environment *, WorksheetContext *c) {
            EXPECT_EQ(c->kind, kWksQuattroWin);
            int cells_page1 = 0;
            while (c->next_record(c) == 0 && c->record_class != kRecEnd) {
                if (!c->is_cell) continue;
                if (c->page == 1) ++cells_page1;
                if (c->page == 0 && c->row == 1 && c->column == 1) {
                    // Stepping to a cell does not settle its format; this call is made before
                    // format_kind is looked at.
                    c->cell_format(c);
                    EXPECT_EQ(c->format_kind, kFmtDate);
                }
                if (c->page == 0 && c->row == 1 && c->column == 0) {
                    c->cell_format(c);
                    EXPECT_EQ(c->format_kind, kFmtGeneral);  // format index 0: none
                }
            }
            // The record walk passes through both pages, unlike the table above, so the single
            // label of the second page is met here.
            EXPECT_EQ(cells_page1, 1);
            // Two formats were added, and index 0, which stands for no format, takes a place of
            // its own.
            EXPECT_EQ(c->lotus.formats.size(), 3u);
        });
    }
}

// Lotus and Quattro files name no code page: without an input encoding their texts are read in
// the code page the dialect's programs wrote, as Gnumeric and LibreOffice read them (1-2-3 in
// code page 850, Quattro for DOS in 437, Quattro Pro for Windows in Windows Latin-1); a named
// input encoding wins. The bytes E9 D5 are accented letters in 850 and 1252, box drawing in 437.
TEST(LotusRead, TextsInTheCodePageOfTheDialect) {
    const std::string text = "A\xE9\xD5";
    LotusBuilder wk1;
    wk1.bof(0x0404).range(0, 1).label(0, 0, "x").label(1, 0, text).eof();
    LotusBuilder wq1(LotusBuilder::kWq1);
    wq1.bof(0x5120).range(0, 1).label(0, 0, "x").label(1, 0, text).eof();
    LotusBuilder wk4(LotusBuilder::kWk3);
    wk4.wk3_bof(0x1002, 1, 0, 0).wk3_label(0, 0, 0, "x").wk3_label(1, 0, 0, text).eof();
    LotusBuilder wb1(LotusBuilder::kQpw);
    wb1.bof(0x1001).range(0, 1, 0).qpw_page().label(0, 0, "x").label(1, 0, text).eof();
    const struct {
        // A reference into the builders above, which therefore have to live until the loop is
        // done.
        const std::vector<uint8_t> &bytes;
        const char *file;
        int id;
        const char *in_encoding, *expected;
    } cases[] = {
        {wk1.bytes, "sheet.wk1", 0, nullptr, "A\xC3\x9A\xC4\xB1"},                 // AÚı
        {wk4.bytes, "sheet.wk4", 0, nullptr, "A\xC3\x9A\xC4\xB1"},
        {wq1.bytes, "sheet.wq1", 11, nullptr, "A\xCE\x98\xE2\x95\x92"},           // AΘ╒
        {wb1.bytes, "sheet.wb1", 11, nullptr, "A\xC3\xA9\xC3\x95"},                // AéÕ
        {wk1.bytes, "sheet.wk1", 0, "WINDOWS-1252", "A\xC3\xA9\xC3\x95"},
        {wq1.bytes, "sheet.wq1", 11, "CP850", "A\xC3\x9A\xC4\xB1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.in_encoding != nullptr ? c.in_encoding : "-"));
        // The conversion has to agree in both read modes, so a change made to one of them alone
        // fails here.
        for (int mode : {2, 0}) {
            Table t = read_bytes(c.bytes, c.file, c.id, mode, c.in_encoding);
            ASSERT_EQ(t.result, 1) << t.error;
            // The first label, "x", becomes the variable name, which leaves the accented text as
            // the only record. Expected values are in UTF-8.
            EXPECT_EQ(t.rows, (Rows{{c.expected}}));
        }
    }
}

// Quattro Pro for Windows keeps no page names: the pages are shown as Sheet1, Sheet2, ..., and
// a sheet named by the option (before or after open) is the page of the number after the first
// five characters; a page past the last gives no name.
TEST(LotusRead, QuattroProPagesAnswerToTheirNumber) {
    test::TempDir dir;
    const std::string path = dir.file("pages.wb1");
    const auto bytes = qpw_sheet(0x1001);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    struct Case {
        const char *sheet;
        bool before_open;
        // A refused name leaves the selection as it was, so those cases still read "id" from the
        // first page.
        int result;       // of the option after open
        const char *name; // the first variable of the page read; null: the dictionary fails
    };
    const Case cases[] = {
        {"Sheet2", false, 0, "other"}, {"sheet1", false, 0, "id"},  {"Page 2", false, 0, "other"},
        {"Sheet3", false, -1, "id"},   {"Sheet0", false, -1, "id"}, {"Sheet", false, -1, "id"},
        {"Sheet2x", false, -1, "id"},  {"Sheet-1", false, -1, "id"}, {"Sheet2", true, 0, "other"},
        {"Sheet9", true, 0, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.sheet) + (k.before_open ? " before open" : ""));
        const int h = KR_OpenEnvironment();
        if (k.before_open) {
            // Before the open there are no pages to check the name against, so even "Sheet9" is
            // accepted here and fails only when the dictionary is read.
            EXPECT_EQ(KR_SetOption(h, 23, 0, k.sheet), 0);
        }
        ASSERT_EQ(KR_OpenInputFile(h, 11, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_GetWksNPages(h), 2);
        char name[KR_WKS_TEXT_SIZE];
        // The index starts at 0 while the names start at 1, so index 1 gives "Sheet2" and its
        // length, 6. With two pages, index 2 is past the end and returns -1.
        EXPECT_EQ(KR_GetWksPageName(h, 1, name), 6);
        EXPECT_STREQ(name, "Sheet2");
        EXPECT_EQ(KR_GetWksPageName(h, 2, name), -1);
        if (!k.before_open) {
            // After the open the pages are known, so the option itself reports whether the name
            // fits one.
            EXPECT_EQ(KR_SetOption(h, 23, 0, k.sheet), k.result);
        }
        const int n = KR_ReadDict(h);
        if (k.name == nullptr) {
            EXPECT_LT(n, 0);
            EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("\"Sheet9\" was not found"), std::string::npos)
                << KR_GetErrorMsg(h);
        } else {
            ASSERT_GT(n, 0) << KR_GetErrorMsg(h);
            EXPECT_STREQ(KR_GetVarName(h, 0), k.name);
        }
        KR_CloseEnvironment(h);
    }
}

// The two values are the negative and the positive infinity, so the sign alone decides which
// message is raised.
TEST(LotusRead, FormulaErrorsWithoutTolerance) {
    struct Case {
        std::vector<uint8_t> value;
        const char *fatal;
    };
    const Case cases[] = {{cached(0, 0xFF), "An uncomputed numeric formula was detected"},
                          {cached(0, 0x7F), "A formula with the value of ERR was detected"}};
    for (const Case &k : cases) {
        LotusBuilder b;
        b.bof(0x0404).formula(0, 0, k.value).eof();
        with_context(b.bytes, [&](Environment *env, WorksheetContext *c) {
            c->tolerate_formula_errors = 0;
            // The first step takes the opening record and the second the formula cell.
            ASSERT_EQ(c->next_record(c), 0);
            ASSERT_EQ(c->next_record(c), 0);
            double d = 0;
            // The -9 can be told from the request's own results, so it shows that the error was
            // raised and caught by guarded, not returned.
            EXPECT_EQ(guarded(env, -9, [&] { return wks_request_number(c, &d); }), -9);
            EXPECT_STREQ(current_message(env), k.fatal);
            c->tolerate_formula_errors = 1;
            // The request does not use up the cell: it can be asked again after the raised error,
            // and with tolerance on it returns 0.
            EXPECT_EQ(wks_request_number(c, &d), 0);
        });
    }
}

TEST(LotusRead, DamagedFilesStopWithTheirMessage) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char *file;
        const char *fatal;
    };
    // Seven bytes hold the five that lead up to the value and only two of its eight, where a full
    // number record has 13.
    auto short_number = LotusBuilder().bof(0x0404).record(14, {0xFF, 0, 0, 0, 0, 1, 2}).eof().bytes;
    // Ends right after the row, with neither a label prefix nor text.
    auto short_label = LotusBuilder().bof(0x0404).record(15, {0xFF, 0, 0, 0, 0}).eof().bytes;
    auto short_name = LotusBuilder().bof(0x0404).record(11, std::vector<uint8_t>(20, 'a')).eof().bytes;
    // The column bytes 0 and 1 make 256, one past the last column of a 256-column sheet. The
    // record is otherwise full length, so only the column is at fault.
    auto wide_column = LotusBuilder().bof(0x0404).record(14, {0xFF, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).eof().bytes;
    auto too_long = LotusBuilder().bof(0x0404).record(0x99, std::vector<uint8_t>(8225, 0)).eof().bytes;
    auto wk3_long = LotusBuilder(LotusBuilder::kWk3).wk3_bof(0x1000, 3, 0, 1).record(0x99, std::vector<uint8_t>(8225, 0)).eof().bytes;
    auto wq1_cut = LotusBuilder(LotusBuilder::kWq1).bof(0x5120).label(0, 0, "a").bytes;
    // Has no end record and also loses the last byte of its label, so the data stop inside a
    // record and not between two.
    auto qpw_cut = LotusBuilder(LotusBuilder::kQpw).bof(0x1001).qpw_page().label(0, 0, "a").bytes;
    qpw_cut.pop_back();
    const Case cases[] = {
        {wk1_sheet().bytes, "a.wk1", "Error reading worksheet"},  // no EOF record
        {short_number, "a.wk1", "Error reading worksheet"},
        {short_label, "a.wk1", "Error reading worksheet"},
        {short_name, "a.wk1", "Error reading worksheet"},
        {wide_column, "a.wk1", "Internal Error: Column out of range"},
        {too_long, "a.wk1", "worksheet record too long"},
        {wk3_long, "a.wk3", "Internal Error - Worksheet record too long"},
        {wq1_cut, "a.wq1", "Error reading worksheet"},
        {qpw_cut, "a.wb1", "Error reading worksheet"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fatal);
        Table t = read_bytes(k.bytes, k.file);
        // The result is negative only when the open or the dictionary fails, so the damage has to
        // be noticed there, before any records are asked for.
        EXPECT_LT(t.result, 0);
        EXPECT_NE(t.error.find(k.fatal), std::string::npos) << t.error;
    }
}

TEST(LotusRead, NumberDecoders) {
    struct Small {
        uint16_t word;
        double value;
    };
    // An even word is a signed integer times two: 0x000A is 5 and 0xFFFE is -1. In an odd word the
    // upper twelve bits are a count and bits 1 to 3 choose a scale: 0x0013 has count 1 and scale
    // 1, which is 500, and 0x0015 has scale 2, one twentieth, giving 0.05. 0x000B has count 0 and
    // stays 0 at any scale.
    for (const Small &s : {Small{0x000A, 5}, Small{0x0013, 500}, Small{0x0011, 5000}, Small{0x000B, 0},
                           Small{0xFFFE, -1}, Small{0x0015, 0.05}, Small{0x001F, 0.015625}})
        EXPECT_DOUBLE_EQ(wk3_small_number(s.word), s.value) << s.word;

    double d = 0;
    for (double v : {1.0, -2.5, 0.1, 1e300, -3e-300, 123456789.123})
        EXPECT_TRUE(tento8(LotusBuilder::extended(v).data(), &d) && d == v) << v;
    // A significand with more bits than a double holds rounds to nearest: 1 + 2^-53 + 2^-60 -> 1 + 2^-52.
    std::vector<uint8_t> x = {0x08, 0x04, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_TRUE(tento8(x.data(), &d));
    // The sum lies just above the midpoint between 1 and the next double. Cutting off the extra
    // bits, or dropping the lowest one before rounding to even, would give 1.
    EXPECT_EQ(d, 1.0 + std::ldexp(1.0, -52));
    x[8] = 0xFE, x[9] = 0x7F;  // far beyond the range of a double
    // The exponent is the highest for a finite ten-byte number. The decoder must report failure
    // instead of handing back an infinity.
    EXPECT_FALSE(tento8(x.data(), &d));

    EXPECT_EQ(lotus_special_value(cached(0, 0xFF).data()), 1);
    EXPECT_EQ(lotus_special_value(cached(0, 0x7F).data()), 2);
    EXPECT_EQ(lotus_special_value(cached(1, 0x7F).data()), 4);
    // The exponent bits are all set here too, but a NaN with the sign bit set is not one of the
    // special values, so a test for NaN alone would be too wide.
    EXPECT_EQ(lotus_special_value(cached(1, 0xFF).data()), 0);
    std::vector<uint8_t> w(10, 0);
    // With the top byte at 0xFF, byte 7 selects the kind. The codes 1, 2 and 4 are shared with
    // lotus_special_value, 5 occurs only here, and an unlisted byte such as 0x12 gives 0.
    w[9] = 0xFF;
    for (auto [b7, code] : {std::pair{0xC0, 2}, {0xD0, 1}, {0xE0, 4}, {0x00, 5}, {0x12, 0}}) {
        w[7] = static_cast<uint8_t>(b7);
        EXPECT_EQ(wk3_special_value(w.data()), code);
    }
}

TEST(LotusRead, FormatBytesByOutput) {
    const int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    struct Case {
        // For fixed, currency and 0xD3 the low four bits give the decimals, as 0x82 gives 2. For
        // the bytes from 0xF2 up they choose the kind instead, and decimals is -1. The same byte
        // can decode differently by output: 0xF9 is a date with time for 15 but only a date for
        // 48.
        uint8_t byte;
        int32_t output;
        uint32_t kind;
        int32_t decimals;
        uint32_t flags;
    };
    const Case cases[] = {
        {0x82, 0, kFmtFixed, 2, 1},     {0xA2, 0, kFmtCurrency, 2, 1}, {0xF2, 0, kFmtDate, -1, 3},
        {0xFB, 0, kFmtTime, -1, 5},     {0xFB, 48, kFmtTime, -1, 7},   {0xF5, 0, kFmtText, -1, 65},
        {0xF5, 48, kFmtOther, -1, 1},   {0xF9, 15, kFmtDateTime, -1, 7}, {0xF9, 48, kFmtDate, -1, 3},
        {0xFD, 1, kFmtOther, -1, 1},    {0xFD, 48, kFmtGeneral, -1, 1}, {0xD3, 0, kFmtGeneral, 3, 1},
    };
    for (const Case &k : cases) {
        // The decoder reads the target from the environment, so it has to be set before each call.
        env->transfer.output_format_id = k.output;
        const LotusFormat f = lotus_decode_format(env, k.byte);
        EXPECT_EQ(f.kind, k.kind) << int(k.byte) << " " << k.output;
        EXPECT_EQ(f.decimals, k.decimals) << int(k.byte);
        EXPECT_EQ(f.flags, k.flags) << int(k.byte) << " " << k.output;
    }
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
