// The worksheet exports over workbooks in which LibreOffice and Gnumeric stored the names
// 'My Data'!$A$3:$C$8 and Other!$A$1:$B$2: pages, sheet names, named ranges and their
// coordinates, the range chosen by name, number or text (before or after open), cell access and
// the reading modes; the texts of number cells over the peers' xls, xlsx and ods files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "tests/support/biff_builder.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = std::string(KR_TEST_DATA_DIR) + "/xls/";

using Rows = std::vector<std::vector<std::string>>;

// What one run of read_book found. A negative dict comes with the error text, and otherwise dict
// is the number of variables. Rows hold every value as text so that numbers and strings compare in
// one table.
struct Read {
    int dict = 0;
    std::string error;
    std::vector<std::string> names;
    Rows rows;
    std::vector<std::string> messages;
};

// The callback gets no pointer of the caller's, so the list to fill is passed through this global.
// It is null outside read_book, and messages are then dropped.
std::vector<std::string> *g_messages = nullptr;
int record_message(int, const char *text, int, int64_t) {
    if (g_messages != nullptr) g_messages->push_back(text);
    return 0;
}

// Reads a workbook after `before` (called before open) and `after` (after open) set it up.
Read read_book(const std::string &file, const std::function<void(int)> &before,
               const std::function<void(int)> &after = {}) {
    Read r;
    const int h = KR_OpenEnvironment();
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    // The list is in place before the callback is registered, so nothing said while the book is
    // set up or opened is lost.
    g_messages = &r.messages;
    KR_SetInfoCallback(h, 1, categories, 0, 0, reinterpret_cast<KR_InfoCallback>(record_message));
    // An empty std::function throws when called, so both steps are tested first. Cases pass {} for
    // a step they don't use.
    if (before) before(h);
    // This function returns a value, where the ASSERT macros don't compile. A failed open is
    // recorded and the run goes on.
    EXPECT_EQ(KR_OpenInputFile(h, 48, (kData + file).c_str()), 0) << KR_GetErrorMsg(h);
    if (after) after(h);
    r.dict = KR_ReadDict(h);
    // The message is copied while the environment is still open.
    if (r.dict < 0) r.error = KR_GetErrorMsg(h);
    for (int i = 0; i < r.dict; ++i) r.names.push_back(KR_GetVarName(h, i));
    // Records are read only when the dictionary has variables. After a failure rows stays empty.
    if (r.dict > 0 && KR_InitReadOnlyEx(h) == 0) {
        while (KR_ReadRecord(h) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < r.dict; ++i) {
                void *value = nullptr;
                int type_class = 0;
                // A value that cannot be fetched is shown as a dot, which keeps the row as long as
                // the list of names.
                if (KR_GetVarData(h, i, &value, &type_class) != 0) {
                    row.push_back(".");
                } else if (type_class == 2) {
                    row.push_back(static_cast<const char *>(value));
                } else {
                    double d;
                    // The number is copied out of the untyped pointer, so nothing is assumed about
                    // its alignment.
                    std::memcpy(&d, value, sizeof d);
                    char text[40];
                    // Fifteen significant digits without trailing zeros: 1.0 becomes "1" and 1.5
                    // stays "1.5", as the expected tables have them.
                    std::snprintf(text, sizeof text, "%.15g", d);
                    row.push_back(text);
                }
            }
            r.rows.push_back(row);
        }
    }
    KR_CloseEnvironment(h);
    // Cleared after the close, so messages from closing are still collected and no pointer to this
    // local result stays behind.
    g_messages = nullptr;
    return r;
}

// The range A3:C8 has six rows: row 3 gives the names and rows 4 to 8 these five records.
const Rows kDataRange = {{"1", "a", "1.5"}, {"2", "b", "2.5"}, {"3", "c", "3.5"}, {"4", "d", "4.5"}, {"5", "e", "5.5"}};
const std::vector<std::string> kDataNames = {"id", "name", "v"};

TEST(WksSettings, PagesRangesAndCoordinatesOfBothPeers) {
    for (const char *file : {"names_libreoffice.xls", "names_gnumeric.xls"}) {
        SCOPED_TRACE(file);
        const int h = KR_OpenEnvironment();
        char buffer[KR_WKS_TEXT_SIZE] = "keep";
        EXPECT_EQ(KR_GetWksNPages(h), 0);
        // The result is the length of the text in the buffer, here the 4 of "keep".
        EXPECT_EQ(KR_GetWksPageName(h, 0, buffer), 4);  // before open the buffer is left as it is
        EXPECT_STREQ(buffer, "keep");
        EXPECT_EQ(KR_SetWksPage(h, 3), 0);              // remembered for the open
        ASSERT_EQ(KR_OpenInputFile(h, 48, (kData + file).c_str()), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_GetWksNPages(h), 2);
        EXPECT_EQ(KR_GetWksPageName(h, 0, buffer), 7);
        EXPECT_STREQ(buffer, "My Data");
        EXPECT_EQ(KR_GetWksPageName(h, 1, buffer), 5);
        EXPECT_STREQ(buffer, "Other");
        // No page past the last one: a caller walking the pages sees where they end.
        EXPECT_EQ(KR_GetWksPageName(h, 2, buffer), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(KR_GetWksPageName(h, 4, buffer), -1);
        EXPECT_EQ(KR_GetWksPageName(h, -1, buffer), -1);
        // The page number accepted before the open is refused now, as the book has only two pages
        // to check it against.
        EXPECT_EQ(KR_SetWksPage(h, 3), -1);
        EXPECT_EQ(KR_SetWksPage(h, 1), 0);
        // Both peers store the two user names; Gnumeric adds built-in names that are not taken.
        ASSERT_EQ(KR_GetWksNRanges(h), 2);
        std::vector<std::string> names, coords;
        for (int i = 0; i < 2; ++i) {
            KR_GetWksRangeName(h, i, buffer);
            names.push_back(buffer);
            KR_GetWksRangeCoord(h, i, buffer);
            coords.push_back(buffer);
        }
        // The test does not depend on the order in which a book lists its two names. It finds
        // DataRange and takes the other index as Small.
        const size_t d = names[0] == "DataRange" ? 0 : 1;
        EXPECT_EQ(names[d], "DataRange");
        // The letter before the colon is the sheet and not a column: A is the first sheet, B the
        // second.
        EXPECT_EQ(coords[d], "A:A3..A:C8");
        EXPECT_EQ(names[1 - d], "Small");
        EXPECT_EQ(coords[1 - d], "B:A1..B:B2");
        // Past the end a range name is empty with a result of 0, where a page name gives -1.
        EXPECT_EQ(KR_GetWksRangeName(h, 7, buffer), 0);
        EXPECT_STREQ(buffer, "");
        KR_CloseEnvironment(h);
    }
}

TEST(WksSettings, TheRangeByNameNumberOrText) {
    // Each case sets its range either before the open or after it, and has to give the same
    // dataset either way.
    struct Case {
        const char *what;
        std::function<void(int)> before, after;
        std::vector<std::string> names;
        Rows rows;
    };
    // Makes a setup step for one text. The pointer is copied into the step, which is enough
    // because the texts are literals.
    auto with_name = [](const char *text) { return [=](int h) { EXPECT_EQ(KR_SetWksRangeWithName(h, text), 0); }; };
    // Other!A1:B2 has x and y in its first row, which leaves one record. The case that picks the
    // whole sheet by option also gets the row below, 9 and 10.
    const Rows kSmall = {{"7", "8"}};
    const Case cases[] = {
        {"name after open", {}, with_name("datarange"), kDataNames, kDataRange},
        {"name before open", with_name("DataRange"), {}, kDataNames, kDataRange},
        {"quoted sheet", with_name("'My Data'!$A$3:$C$8"), {}, kDataNames, kDataRange},
        {"other sheet", {}, with_name("Other!A1:B2"), {"x", "y"}, kSmall},
        {"other sheet before open", with_name("Other!A1:B2"), {}, {"x", "y"}, kSmall},
        {"sheet by number", with_name("2!A1:B2"), {}, {"x", "y"}, kSmall},
        {"sheet option", [](int h) { KR_SetOption(h, 23, 0, "other"); }, {}, {"x", "y"}, {{"7", "8"}, {"9", "10"}}},
        {"option on the command line", [](int h) { KR_SetOptionStrStr(h, "wks-data-range", "Small", 0); }, {},
         {"x", "y"}, kSmall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *file : {"names_libreoffice.xls", "names_gnumeric.xls"}) {
            Read r = read_book(file, c.before, c.after);
            ASSERT_GT(r.dict, 0) << r.error;
            EXPECT_EQ(r.names, c.names);
            EXPECT_EQ(r.rows, c.rows);
        }
    }
    // By number: the ranges in the order the file lists them.
    Read small = read_book("names_libreoffice.xls", {}, [](int h) {
        char name[KR_WKS_TEXT_SIZE];
        // The comma expression first fills name and then compares it, so n is the number of the
        // range Small wherever the file lists it.
        const int n = std::strcmp((KR_GetWksRangeName(h, 0, name), name), "Small") == 0 ? 0 : 1;
        EXPECT_EQ(KR_SetWksRangeWithNumb(h, n), 0);
        // The refused number must leave the range chosen just before in force, which the rows
        // compared below confirm.
        EXPECT_EQ(KR_SetWksRangeWithNumb(h, 9), -1);
    });
    EXPECT_EQ(small.rows, kSmall);
}

TEST(WksSettings, RangeTextsSetPageRowsAndColumns) {
    struct Case {
        const char *text;
        int result;
        int page;  // the sheet number chosen (1-based), 0: unchanged
        // First row, first column, last row and last column, all zero-based. For B3:D10 that is 2,
        // 1, 9, 3.
        std::vector<int> range;
    };
    const Case cases[] = {
        {"Other!B3:D10", 0, 2, {2, 1, 9, 3}},
        {"'My Data'!$A$3:$C$8", 0, 1, {2, 0, 7, 2}},
        {"2!A1:B2", 0, 2, {0, 0, 1, 1}},
        {"Other!A1:Other!B2", 0, 2, {0, 0, 1, 1}},
        {"B3", 0, 0, {2, 1, 65535, 255}},
        {"Nope!A1:B2", -1, 0, {}},
        {"A1:", -1, 0, {}},
        {"3!A1:B2", -1, 0, {}},
        {"'My Data!A1:B2", -1, 0, {}},
    };
    // The refused texts are an unknown sheet, a range without its end, a sheet number past the two
    // in the book, and a quote that is not closed. A lone B3 is accepted and runs to row 65535 and
    // column 255, the last ones of a BIFF8 sheet.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new environment for each case keeps the range and sheet of the previous text out of
        // the comparison.
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 48, (kData + "names_libreoffice.xls").c_str()), 0);
        EXPECT_EQ(KR_SetWksRangeWithName(h, c.text), c.result);
        if (c.result == 0) {
            // The parsed range has no getter used here, so the test looks into the environment
            // behind the handle.
            Environment *env = env_lookup(h);
            const int32_t *r = env->transfer.worksheet_range;
            EXPECT_EQ(std::vector<int>(r, r + 4), c.range);
            if (c.page != 0) {
                EXPECT_EQ(env->transfer.sheet_number, c.page);
            }
        }
        KR_CloseEnvironment(h);
    }
}

TEST(WksSettings, ACellAloneReadsToTheOpenEndWithAWarning) {
    Read r = read_book("names_libreoffice.xls", [](int h) { EXPECT_EQ(KR_SetWksRangeWithName(h, "B3"), 0); });
    // The range runs to column 255, yet only the two columns with data, B and C, become variables.
    ASSERT_EQ(r.dict, 2) << r.error;
    EXPECT_EQ(r.names, (std::vector<std::string>{"name", "v"}));
    // Row 3, where the range starts, gives the names, so the first record is row 4.
    EXPECT_EQ(r.rows.front(), (std::vector<std::string>{"a", "1.5"}));
    EXPECT_EQ(r.rows[4], (std::vector<std::string>{"e", "5.5"}));
    // Other messages may arrive as well, so the whole list is searched. The text must match
    // exactly, with its two blanks after "end".
    bool warned = false;
    for (const std::string &m : r.messages)
        warned |= m == "Warning:The end  of data range was not specified and will be set to 255";
    EXPECT_TRUE(warned);
}

TEST(WksSettings, UnknownSheetsAndRangesFailTheDictionaryWithTheirName) {
    for (const char *text : {"Nope!A1:B2", "NoSuchRange"}) {
        // The result of the setter is not looked at: before the open there is no book to check the
        // name against, and the error belongs to the dictionary read.
        Read r = read_book("names_libreoffice.xls", [=](int h) { KR_SetWksRangeWithName(h, text); });
        EXPECT_EQ(r.dict, -1);
        // Only the first four characters, "Nope" or "NoSu", are looked for, so the rest of the
        // message may change freely.
        EXPECT_NE(r.error.find(std::string(text).substr(0, 4)), std::string::npos) << r.error;
    }
    test::TempDir dir;
    const std::string out = dir.file("out.csv");
    // The quotes keep the shell from splitting the arguments. Input and output are tied to
    // /dev/null so that the tool cannot wait for an answer or clutter the test log.
    const std::string command = std::string(KR_TOOL_PATH) + " -s 'wks-data-range=Nope!A1:B2' '" + kData +
                                "names_libreoffice.xls' '" + out + "' < /dev/null > /dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    // This must come before the second command, which writes to the same path.
    EXPECT_FALSE(std::filesystem::exists(out));
    const std::string good = std::string(KR_TOOL_PATH) + " -s 'wks-data-range=Other!A1:B2' '" + kData +
                             "names_libreoffice.xls' '" + out + "' < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(std::system(good.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

// Two failure results are kept apart: -2 for a missing worksheet, a sheet number outside the book
// or a bad row handle, and -1 for a row or column beyond those that exist.
TEST(WksSettings, CellAccessOverTheGrid) {
    const int h = KR_OpenEnvironment();
    EXPECT_EQ(KR_CellGetRowHandle(h, 0, 0), -2);  // no worksheet
    ASSERT_EQ(KR_OpenInputFile(h, 48, (kData + "xlwt_types.xls").c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_CellGetNRowsInSheet(h, 0), 5);
    EXPECT_EQ(KR_CellGetNRowsInSheet(h, 1), 0);  // the empty middle sheet
    EXPECT_EQ(KR_CellGetNRowsInSheet(h, 2), 2);
    EXPECT_EQ(KR_CellGetNRowsInSheet(h, 3), -2);
    EXPECT_EQ(KR_CellGetRowHandle(h, 0, 5), -1);
    EXPECT_EQ(KR_CellGetRowHandle(h, -1, 0), -2);
    // A row handle is fetched once by sheet and row and then stands for both in the calls on
    // cells. The handles of neighbouring rows of a sheet are neighbouring numbers.
    const int row1 = KR_CellGetRowHandle(h, 0, 1);
    const int row3 = KR_CellGetRowHandle(h, 0, 3);
    ASSERT_GE(row1, 0);
    EXPECT_EQ(KR_CellGetNColsInRow(h, row1), 8);
    EXPECT_EQ(KR_CellGetNColsInRow(h, -1), -2);
    EXPECT_EQ(KR_CellGetRowHandle(h, 2, 1), KR_CellGetRowHandle(h, 2, 0) + 1);

    // KR_CellGetData hands out pointers to the number and the text, and the kind tells which one
    // counts. Kind 2 is text, and kind 1 is a number.
    const double *value = nullptr;
    const char *text = nullptr;
    int kind = -1;
    ASSERT_EQ(KR_CellGetData(h, row1, 1, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_STREQ(text, "Zo\xC3\xAB");
    ASSERT_EQ(KR_CellGetData(h, row1, 2, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(*value, 123456789.123);
    ASSERT_EQ(KR_CellGetData(h, row1, 3, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 4);  // a date
    // Serial 37623 is 2 January 2003.
    EXPECT_EQ(*value, 37623.0);
    ASSERT_EQ(KR_CellGetData(h, row1, 4, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 8);  // a time
    // An error cell has the kind of a number and the value 0, so only its text tells it from a
    // real zero.
    ASSERT_EQ(KR_CellGetData(h, row3, 7, &value, &text, &kind), 0);
    EXPECT_EQ(kind, 1);  // #N/A
    EXPECT_STREQ(text, "#NA");
    EXPECT_EQ(*value, 0.0);
    // The row has 8 columns, so index 7 is the last and 8 the first one refused.
    EXPECT_EQ(KR_CellGetData(h, row1, 8, &value, &text, &kind), -1);
    EXPECT_EQ(KR_CellGetData(h, 99999, 0, &value, &text, &kind), -2);
    char buffer[KR_WKS_TEXT_SIZE];
    // The length is in bytes: the three characters take four, as the last is two bytes of UTF-8.
    EXPECT_EQ(KR_CellGetDataStr(h, row1, 1, buffer), 4);
    EXPECT_STREQ(buffer, "Zo\xC3\xAB");
    // One byte for each of the 256 columns of an xls sheet.
    unsigned char widths[256];
    ASSERT_EQ(KR_CellGetColWidths(h, widths), 0);
    EXPECT_GE(widths[0], 2);

    // The first label cell of the stream, cut to the size given.
    ASSERT_EQ(KR_GetWksLabel(h, buffer, 3), 1);
    // A size of 3 includes the terminator, so exactly these two characters fit.
    EXPECT_STREQ(buffer, "id");
    EXPECT_EQ(KR_GetWksStartRow(h), 0);
    EXPECT_EQ(KR_GetWksStartPage(h), 0);
    KR_CloseEnvironment(h);
}

TEST(WksSettings, ReadModesGiveTheSameDataset) {
    struct Case {
        const char *file;
        const char *range;  // null: none
    };
    const Case cases[] = {
        {"xlwt_types.xls", nullptr},        {"gnumeric_biff8.xls", nullptr}, {"gnumeric_biff5.xls", nullptr},
        {"libreoffice.xls", nullptr},       {"xlwt_1904.xls", nullptr},      {"names_libreoffice.xls", nullptr},
        {"names_gnumeric.xls", "DataRange"}, {"names_libreoffice.xls", "Other!A1:B2"},
        {"xlwt_types.xls", "B1:D4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.range != nullptr ? c.range : ""));
        // The range goes in before the open and the mode after it. The step refers to the case of
        // this pass and is used only within it.
        auto set_range = [&](int h) {
            if (c.range != nullptr) KR_SetWksRangeWithName(h, c.range);
        };
        // The run that sets no mode is the reference, and modes 0 and 1 must then give the same
        // names and rows.
        const Read grid = read_book(c.file, set_range);
        ASSERT_GT(grid.dict, 0) << grid.error;
        for (int mode : {0, 1}) {
            const Read other = read_book(c.file, set_range, [=](int h) { KR_SetWksReadMode(h, mode); });
            EXPECT_EQ(other.names, grid.names);
            EXPECT_EQ(other.rows, grid.rows);
        }
    }
}

TEST(WksSettings, StreamingTakesTheRangeNamedDataAndRereadsFromTheSavedPosition) {
    test::BiffBuilder globals(8), sheet(8);
    // DATA covers rows 2 to 4 and columns 1 to 2, zero-based: one row of names and two records.
    globals.externsheet({0}).name_area3d("DATA", 0, 2, 4, 1, 2);
    // "Report" above the range and the "footer" and 99 below it are there to be left out. If the
    // range were missed, they would change the names or add a record.
    sheet.label(0, 0, "Report").label(2, 1, "a").label(2, 2, "b");
    for (uint16_t r = 3; r < 5; ++r) sheet.number(r, 1, r).number(r, 2, r * 10);
    sheet.label(6, 0, "footer").number(7, 1, 99);
    const auto bytes = test::build_workbook(8, globals, {test::SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("data.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
    // No range is set by the test. Streaming has to find the name DATA in the book itself.
    KR_SetWksReadMode(h, 0);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    EXPECT_STREQ(KR_GetVarName(h, 0), "a");
    EXPECT_STREQ(KR_GetVarName(h, 1), "b");
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    // Saved before the first record is read, so that restoring returns to the start of the data.
    ASSERT_EQ(KR_SavePosn(h), 0);
    // The first pass runs to the end of the data. The second shows that a restored position gives
    // the same records again, even after the end was reached.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> values;
        while (KR_ReadRecord(h) == 0) {
            double d = 0;
            // Variable 1 is b, whose cells hold ten times their row number: 30 and 40.
            KR_CopyVarDataNumb(h, 1, &d);
            values.push_back(d);
        }
        EXPECT_EQ(values, (std::vector<double>{30, 40}));
        ASSERT_EQ(KR_RestorePosn(h), 0);
    }
    KR_CloseEnvironment(h);
}

// Regression: names of columns that the stream found no data for were left pointing at the
// builder's provisional records after the dictionary was made.
TEST(WksSettings, StreamingANameRowWithoutDataKeepsNoStaleColumns) {
    // Columns c and d have names but no data within the scanned rows; d has a value far below,
    // which the stream keeps.
    test::BiffBuilder sheet(8);
    // All four columns have a name, but b and c have no values at all.
    sheet.label(0, 0, "a").label(0, 1, "b").label(0, 2, "c").label(0, 3, "d");
    for (uint16_t r = 1; r < 600; ++r) sheet.number(r, 0, r);
    // The only value of d is in row 600, far below the rows that are scanned to find the columns.
    sheet.number(600, 3, 1);
    const auto bytes = test::build_workbook(8, test::BiffBuilder(8), {test::SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("names_only.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
    KR_SetWksReadMode(h, 0);
    const int n = KR_ReadDict(h);
    // How many of the columns without values stay is left open. The test only needs the last one
    // to be d.
    ASSERT_GE(n, 1) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    int rows = 0;
    while (KR_ReadRecord(h) == 0) ++rows;
    // The value far below in d is kept: d is a variable and its row the last record.
    EXPECT_EQ(rows, 600);
    EXPECT_STREQ(KR_GetVarName(h, n - 1), "d");
    KR_CloseEnvironment(h);
}

// Sheet names of BIFF5 workbooks are in the workbook's code page: callers get them in UTF-8, and
// the SheetName column holds them converted once.
TEST(WksSettings, SheetNamesInTheCodePageArriveAsUtf8) {
    // BIFF5 stores text as single bytes, so the code page record is needed to read the three bytes
    // of the sheet name.
    test::BiffBuilder globals(5), sheet(5);
    globals.codepage(1251);
    sheet.label(0, 0, "n").number(1, 0, 1);
    const auto bytes = test::build_workbook(5, globals, {test::SheetSpec{"\xCF\xF0\xE8", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("cp1251.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    // This option adds a variable with the sheet name, which is why the dictionary below has two
    // variables although the sheet has one column.
    KR_SetOptionStrStr(h, "sheet-name-var", "y", 0);
    ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
    char name[KR_WKS_TEXT_SIZE];
    // Three Cyrillic letters, one byte each in code page 1251, take two bytes each in UTF-8.
    EXPECT_EQ(KR_GetWksPageName(h, 0, name), 6);
    EXPECT_STREQ(name, "При");
    EXPECT_EQ(KR_SetOption(h, 23, 0, "при"), -1);  // case folding is ASCII only
    EXPECT_EQ(KR_SetOption(h, 23, 0, "При"), 0);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    ASSERT_EQ(KR_ReadRecord(h), 0);
    char value[64];
    // The added variable comes after the sheet's own column. A second conversion of the name would
    // show here as garbled text.
    KR_CopyVarDataStr(h, 1, value);
    EXPECT_STREQ(value, "При");
    KR_CloseEnvironment(h);
}

TEST(WksSettings, ReadFromTheBottomInBothModes) {
    test::BiffBuilder sheet(8);
    // Two title rows and an empty row stand above the table. The second title fills both columns,
    // so it could pass for a record if reading began at the top.
    sheet.label(0, 0, "Report of the year").label(1, 0, "made by us").number(1, 1, 2024);
    // The names are in row 3 and the five records in rows 4 to 8. The values of a are the row
    // numbers themselves, so the result tells which rows were read.
    sheet.label(3, 0, "a").label(3, 1, "b");
    for (uint16_t r = 4; r < 9; ++r) sheet.number(r, 0, r).number(r, 1, r * 10);
    const auto bytes = test::build_workbook(8, test::BiffBuilder(8), {test::SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("bottom.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    for (int mode : {2, 0}) {
        SCOPED_TRACE(mode);
        const int h = KR_OpenEnvironment();
        // The reading direction is set before the open and the mode after it.
        KR_SetWksReadFromBottom(h, 100);
        ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
        KR_SetWksReadMode(h, mode);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        EXPECT_STREQ(KR_GetVarName(h, 0), "a");
        EXPECT_STREQ(KR_GetVarName(h, 1), "b");
        ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
        std::vector<double> values;
        while (KR_ReadRecord(h) == 0) {
            double d = 0;
            KR_CopyVarDataNumb(h, 0, &d);
            values.push_back(d);
        }
        // Only the rows under the names arrive, in sheet order from the top down even though the
        // table was looked for from the bottom.
        EXPECT_EQ(values, (std::vector<double>{4, 5, 6, 7, 8}));
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr

// A number cell answers with its text: the number written by its cell's format (two decimals, a
// percent, the date and time patterns; a serial before March 1900 names the day its records
// give), or the text an OpenDocument sheet shows for it. Text, error and empty cells keep theirs.
TEST(WksSettings, NumberCellsAnswerWithTheirText) {
    // The id is the input format given to the open. Row and column are zero-based in the first
    // sheet, and kind is the one KR_CellGetData reports, with 0 for an empty cell.
    struct Case {
        const char *file;
        int id, row, column;
        int kind;
        const char *text;
    };
    // The text follows the cell's format and not the stored number: 123456789.123 with two
    // decimals reads 123456789.12, and 1.5 as a percentage reads 150.00%.
    const Case cases[] = {
        {"xls/xlwt_types.xls", 48, 1, 0, 1, "1"},
        {"xls/xlwt_types.xls", 48, 1, 2, 1, "123456789.12"},
        {"xls/xlwt_types.xls", 48, 1, 3, 4, "1/2/2003"},
        {"xls/xlwt_types.xls", 48, 1, 4, 8, "13:45:30"},
        {"xls/xlwt_types.xls", 48, 2, 5, 1, "150.00%"},
        {"xls/xlwt_types.xls", 48, 1, 1, 2, "Zo\xC3\xAB"},
        {"xls/xlwt_types.xls", 48, 2, 7, 0, ""},
        {"xls/gnumeric_biff8.xls", 48, 2, 2, 1, "-7.25"},
        {"xlsx/openpyxl_types.xlsx", 54, 1, 1, 1, "1.5"},
        {"xlsx/openpyxl_types.xlsx", 54, 1, 3, 4, "1/31/2020"},
        {"xlsx/openpyxl_types.xlsx", 54, 2, 3, 4, "2/28/1900"},
        {"xlsx/openpyxl_types.xlsx", 54, 2, 4, 1, "#NA"},
        {"xlsx/libreoffice.xlsx", 54, 2, 1, 1, "-2"},
        {"xlsx/gnumeric.xlsx", 54, 2, 3, 4, "2/28/1900"},
        {"ods/libreoffice.ods", 65, 1, 1, 1, "0.25"},
        {"ods/gnumeric.ods", 65, 1, 5, 1, "44348.3333"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.file) + " row " + std::to_string(k.row) + " column " + std::to_string(k.column));
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, k.id, (std::string(KR_TEST_DATA_DIR) + "/" + k.file).c_str()), 0)
            << KR_GetErrorMsg(h);
        const int row = KR_CellGetRowHandle(h, 0, k.row);
        ASSERT_GE(row, 0);
        const double *value = nullptr;
        const char *text = nullptr;
        int kind = -1;
        ASSERT_EQ(KR_CellGetData(h, row, k.column, &value, &text, &kind), 0);
        EXPECT_EQ(kind, k.kind);
        EXPECT_STREQ(text, k.text);
        char buffer[KR_WKS_TEXT_SIZE];
        // The result is the length of the text in bytes, so an empty cell gives 0 and not an
        // error.
        EXPECT_EQ(KR_CellGetDataStr(h, row, k.column, buffer), static_cast<int>(std::strlen(k.text)));
        EXPECT_STREQ(buffer, k.text);
        unsigned char status[4];
        // The buffer still holds the same text from the call above. It is emptied so that the next
        // call has to write it again to pass.
        buffer[0] = '\0';
        KR_CellGetDataVB(h, row, k.column, buffer, status);
        // What the call leaves in the buffer for an empty cell is not tested.
        if (k.kind != 0) {
            EXPECT_STREQ(buffer, k.text);
        }
        KR_CloseEnvironment(h);
    }
}

// KR_GetNCases after the dictionary is the number of records the reader then gives: the names
// row is no record, nor is a trailing empty row or the extent the sheet declares, whichever
// program wrote the book; the blank-row setting, a range, a names row further down and pages
// joined count as they read. Streaming a record-stream book (read mode 0) knows the count only
// for a closed range and otherwise says it does not know (-1).
TEST(WksSettings, TheCaseCountIsTheRecordsRead) {
    struct Book {
        const char *file;
        int id;
    };
    const Book books[] = {
        {"xlsx/openpyxl_types.xlsx", 54}, {"xlsx/pandas.xlsx", 54},      {"xlsx/openxlsx.xlsx", 54},
        {"xlsx/libreoffice.xlsx", 54},    {"xlsx/gnumeric.xlsx", 54},    {"xlsx/gnumeric2.xlsx", 54},
        {"xls/libreoffice.xls", 48},      {"xls/gnumeric_biff8.xls", 48}, {"xls/xlwt_types.xls", 48},
        {"ods/libreoffice.ods", 65},      {"ods/gnumeric.ods", 65},      {"ods/pandas.ods", 65},
        {"ods/odfpy.ods", 65},            {"xls/names_libreoffice.xls", 48}, {"xls/names_gnumeric.xls", 48},
        {"xls/gnumeric_biff5.xls", 48},
    };
    // A way to set up the environment before the open. The defaults stand for a run that is not
    // streamed and gives at least one record.
    struct Setup {
        const char *what;
        std::function<void(int)> apply;
        bool stream = false;  // read mode 0 after open (record-stream books only)
        // False where the setup itself may use up all rows of a small book, such as names taken
        // from row 3. The count must then still agree, even at 0.
        bool some_records = true;
    };
    // Shared by the setups that join pages and change one more setting, to test the count where
    // the two work together.
    const auto joined = [](int h) { KR_SetOptionStrStr(h, "concatenate-pages", "y", 0); };
    const Setup setups[] = {
        {"defaults", {}},
        {"blank rows used", [](int h) { KR_SetOptionStrStr(h, "wks-blank-rows", "use", 0); }},
        {"blank rows skipped", [](int h) { KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0); }},
        {"no names row", [](int h) { KR_SetOptionStrStr(h, "wks-name-row", "none", 0); }},
        {"a range", [](int h) { KR_SetOptionStrStr(h, "wks-data-range", "A1:B3", 0); }},
        {"the last sheet", [](int h) { KR_SetOption(h, 23, 0, "My Data"); }},
        {"names in row 3", [](int h) { KR_SetOptionStrStr(h, "wks-name-row", "3", 0); }, false, false},
        {"labels row", [](int h) { KR_SetOptionStrStr(h, "wks-read-var-labs", "y", 0); }, false, false},
        {"pages joined", joined},
        {"pages joined, blank rows used",
         [&](int h) {
             joined(h);
             KR_SetOptionStrStr(h, "wks-blank-rows", "use", 0);
         }},
        {"pages joined, blank rows skipped",
         [&](int h) {
             joined(h);
             KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0);
         }},
        {"pages joined, a range",
         [&](int h) {
             joined(h);
             KR_SetOptionStrStr(h, "wks-data-range", "A1:B3", 0);
         }},
        {"pages joined, no names row",
         [&](int h) {
             joined(h);
             KR_SetOptionStrStr(h, "wks-name-row", "none", 0);
         }},
        {"streamed", {}, true},
        {"streamed, a range", [](int h) { KR_SetOptionStrStr(h, "wks-data-range", "A1:B3", 0); }, true},
        {"streamed, blank rows used", [](int h) { KR_SetOptionStrStr(h, "wks-blank-rows", "use", 0); }, true},
    };
    // Every book runs with every setup, each time in a new environment, so that no option carries
    // over.
    for (const Book &b : books)
        for (const Setup &s : setups) {
            if (s.stream && b.id != 48) continue;
            SCOPED_TRACE(std::string(b.file) + ": " + s.what);
            const int h = KR_OpenEnvironment();
            // The defaults and the plain streamed setup have no step to run.
            if (s.apply) s.apply(h);
            ASSERT_EQ(KR_OpenInputFile(h, b.id, (std::string(KR_TEST_DATA_DIR) + "/" + b.file).c_str()), 0)
                << KR_GetErrorMsg(h);
            if (s.stream) KR_SetWksReadMode(h, 0);
            if (KR_ReadDict(h) <= 0) {
                KR_CloseEnvironment(h);
                continue;  // a book without that sheet
            }
            // The count is taken after the dictionary and before the first record, when a caller
            // would need it.
            const int stated = KR_GetNCases(h);
            int records = 0;
            ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
            while (KR_ReadRecord(h) == 0) ++records;
            // Without this check a book that gave no records at all would pass with a count of 0.
            if (s.some_records) {
                EXPECT_GT(records, 0);
            }
            // Whether a streamed count is known is read from the setup's description: it must
            // contain "range" exactly when the setup limits the rows. A new or renamed streamed
            // setup has to keep to this, or the wrong result is expected.
            const bool known = !s.stream || std::string(s.what).find("range") != std::string::npos;
            EXPECT_EQ(stated, known ? records : -1);
            KR_CloseEnvironment(h);
        }
}
