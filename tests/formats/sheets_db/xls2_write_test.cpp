// The Excel 2 writer, checked on its records: the head (BOF, DIMENSIONS, column widths, the 24
// formats), the names row with its notes, cells by type (format indexes of dates and times,
// missing values only in the first record, #N/A and the missing text, numeric prefixes), the row
// limit, the worksheet exports, and DIMENSIONS patched at close. Read back through the library's
// BIFF reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sheets_db/xls2_write.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/worksheet_dump.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint16_t type;
    Bytes body;
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(body[at] | (body[at + 1] << 8)); }
    double f64(size_t at) const {
        double d;
        std::memcpy(&d, body.data() + at, 8);
        return d;
    }
    std::string text(size_t at, size_t n) const { return std::string(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n)); }
};

std::vector<Record> records_of(const Bytes &b) {
    std::vector<Record> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        const size_t n = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
        out.push_back({static_cast<uint16_t>(b[at] | (b[at + 1] << 8)),
                       Bytes(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n))});
        at += 4 + n;
    }
    return out;
}

// The cells after the formats, as "row,col,xf,format,align type value" (notes "row,col NOTE text").
std::vector<std::string> cells_of(const std::vector<Record> &records) {
    std::vector<std::string> out;
    for (const Record &r : records) {
        std::string v;
        switch (r.type) {
            case 0x0004: v = "LABEL " + r.text(8, r.body[7]); break;
            case 0x0003: {
                char n[40];
                std::snprintf(n, sizeof n, "NUMBER %.17g", r.f64(7));
                v = n;
                break;
            }
            case 0x0001: v = "BLANK"; break;
            case 0x0005: v = "BOOLERR " + std::to_string(r.body[7]) + "," + std::to_string(r.body[8]); break;
            case 0x001C: v = "NOTE " + r.text(6, r.u16(4)); break;
            default: continue;
        }
        std::string head = std::to_string(r.u16(0)) + "," + std::to_string(r.u16(2));
        if (r.type != 0x001C)
            head += "," + std::to_string(r.body[4]) + "," + std::to_string(r.body[5]) + "," + std::to_string(r.body[6]);
        out.push_back(head + " " + v);
    }
    return out;
}

struct Xls2WriteTest : WriterFixture {
    std::string path = dir.file("out.xls");
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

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
    std::vector<Record> write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 7, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return records_of(test::read_file_bytes(path));
    }
};

TEST_F(Xls2WriteTest, HeadWidthsFormatsAndTheRowCount) {
    column("n", kTypeDouble);
    column("s", kTypeString, 10);
    column("wide", kTypeString, 255);
    input.rows = {{1.0, "a", "b"}, {2.0, "c", "d"}, {3.0, "e", "f"}};
    install();
    const std::vector<Record> r = write();
    ASSERT_GT(r.size(), 30u);
    EXPECT_EQ(r[0].type, 0x0009);
    EXPECT_EQ(r[0].u16(0), 4);
    EXPECT_EQ(r[0].u16(2), 0x0010);
    EXPECT_EQ(r[1].type, 0x0000);
    EXPECT_EQ(r[1].u16(2), 4);  // names row and three records
    EXPECT_EQ(r[1].u16(6), 3);
    EXPECT_EQ(r[2].type, 0x0042);  // CODEPAGE: Windows Latin-1 unless another encoding is named
    EXPECT_EQ(r[2].u16(0), 1252);
    const int widths[] = {10, 11, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[3 + i].type, 0x0024);
        EXPECT_EQ(r[3 + i].body[0], i);
        EXPECT_EQ(r[3 + i].u16(2), widths[i] * 256);
    }
    EXPECT_EQ(r[6].type, 0x0031);  // FONT: 10 points, Arial
    EXPECT_EQ(r[6].u16(0), 200);
    EXPECT_EQ(r[6].text(5, r[6].body[4]), "Arial");
    EXPECT_EQ(r[7].type, 0x001F);
    EXPECT_EQ(r[7].u16(0), 24);
    const char *formats[] = {"General", "0", "0.00", "#,##0", "#,##0.00", "\"$\"#,##0_);\\(\"$\"#,##0\\)",
                             "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)", "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
                             "#.\"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", "0%", "0.00%", "0.00E+00", "m/d/yy",
                             "d\\-mmm\\-yy", "d\\-mmm", "mmm\\-yy", "h:mm\\ AM/PM", "h:mm:ss\\ AM/PM", "h:mm",
                             "h:mm:ss", "m/d/yy\\ h:m", "##0.0E+0", "mm:ss", "@"};
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(r[8 + i].type, 0x001E);
        EXPECT_EQ(r[8 + i].text(1, r[8 + i].body[0]), formats[i]) << i;
    }
    // Then the elapsed times of time variables, whose hours do not wrap at a day.
    const char *elapsed[] = {"[hh]:mm:ss", "[hh]:mm:ss.0", "[hh]:mm:ss.00", "[hh]:mm:ss.000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[32 + i].type, 0x001E);
        EXPECT_EQ(r[32 + i].text(1, r[32 + i].body[0]), elapsed[i]) << i;
    }
    // The XF records the cells name: font 0, the format index with the locked bit, the alignment.
    const uint8_t styles[][2] = {{0, 0}, {0, 1}, {0, 3}, {12, 0}, {24, 0}, {20, 0}, {25, 0}, {26, 0}, {27, 0}};
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(r[36 + i].type, 0x0043) << i;
        EXPECT_EQ(r[36 + i].body, (Bytes{0, 0, static_cast<uint8_t>(styles[i][0] | 0x40), styles[i][1]})) << i;
    }
    EXPECT_EQ(r[45].type, 0x0004);  // the names row follows
    EXPECT_EQ(r.back().type, 0x000A);
}

TEST_F(Xls2WriteTest, CellsByTypeMissingValuesOnceAndNotes) {
    column("d", kTypeDate);
    column("t", kTypeTime);
    column("dt", kTypeDateTime);
    column("x", kTypeDouble);
    column("s", kTypeString, 12);
    input.rows = {{33.0, 0.5, 61.5, ScriptedValue::missing_value(), ScriptedValue::missing_value()},
                  {61.0, 0.25, 33.25, ScriptedValue::missing_value(), "Zo\xC3\xAB"}};
    install();
    KR_SetWksCellNote(handle, 3, "about x", 1);
    KR_SetWksCellNote(handle, 4, "first s", 0);
    const std::vector<std::string> cells = cells_of(write());
    EXPECT_EQ(cells, (std::vector<std::string>{
                         "0,0,2,0,3 LABEL d", "0,1,2,0,3 LABEL t", "0,2,2,0,3 LABEL dt", "0,3,2,0,3 LABEL x", "0,3 NOTE about x",
                         "0,4,1,0,1 LABEL s",
                         // 1900-02-01 moves back a day; times stay.
                         "1,0,3,12,0 NUMBER 32", "1,1,4,24,0 NUMBER 0.5", "1,2,5,20,0 NUMBER 61.5", "1,3,0,0,0 BLANK",
                         "1,4,1,0,1 LABEL ", "1,4 NOTE first s",
                         "2,0,3,12,0 NUMBER 61", "2,1,4,24,0 NUMBER 0.25", "2,2,5,20,0 NUMBER 32.25",
                         // Texts in Windows Latin-1, the code page the head names.
                         "2,4,1,0,1 LABEL Zo\xEB"}));
}

// Excel has no NaN nor infinity: such numbers are written as missing values are.
TEST_F(Xls2WriteTest, NumbersExcelCannotHoldAreMissing) {
    column("x", kTypeDouble);
    input.rows = {{std::numeric_limits<double>::infinity()}, {std::nan("")}, {-std::numeric_limits<double>::infinity()},
                  {1.5}};
    install();
    EXPECT_EQ(cells_of(write()), (std::vector<std::string>{"0,0,2,0,3 LABEL x", "1,0,0,0,0 BLANK", "4,0,0,0,0 NUMBER 1.5"}));
}

TEST_F(Xls2WriteTest, SpecialMissingKindsAndNumericPrefixes) {
    column("x", kTypeDouble);
    column("s", kTypeString, 12);
    input.rows = {{ScriptedValue::coded(2), "#12.5kg"}, {ScriptedValue::coded(3), "#none"}, {1.0, "plain"}};
    install();
    KR_SetOption(handle, 82, 0, "n/a");
    KR_SetOption(handle, 78, 0, "#");
    KR_SetWksNoVnames(handle, 1);
    EXPECT_EQ(cells_of(write()),
              (std::vector<std::string>{"0,0,0,0,0 BOOLERR 42,1", "0,1,2,0,3 NUMBER 12.5", "1,0,2,0,3 LABEL n/a",
                                        "1,1,2,0,3 NUMBER 0", "2,0,0,0,0 NUMBER 1", "2,1,1,0,1 LABEL plain"}));
}

TEST_F(Xls2WriteTest, TheWorksheetExportsPlaceTheirCells) {
    column("x", kTypeDouble);
    input.rows = {{7.0}};
    install();
    KR_SetWksWriteHeading(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, 7, path.c_str()), 0) << message();
    EXPECT_EQ(KR_WriteWksText(handle, "Title", 2, 0), 0);
    KR_IncHdrRow(handle, 2);
    EXPECT_EQ(KR_WriteVnames(handle), 3);
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    const std::vector<Record> r = records_of(test::read_file_bytes(path));
    EXPECT_EQ(cells_of(r), (std::vector<std::string>{"0,2,1,0,1 LABEL Title", "2,0,2,0,3 LABEL x", "3,0,0,0,0 NUMBER 7"}));
    EXPECT_EQ(r[1].u16(2), 4);
}

TEST_F(Xls2WriteTest, RowLimit) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 7, path.c_str()), 0) << message();
    KR_IncHdrRow(handle, 16382);  // the names row took row 0: the next record goes to row 16,383, the last
    EXPECT_EQ(KR_TransferOneRecord(handle), 0);
    EXPECT_EQ(KR_TransferOneRecord(handle), -2);
    EXPECT_NE(message().find("too many records for an xls file - Please try xlsx"), std::string::npos) << message();
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Xls2WriteTest, ReadBackThroughTheBiffReader) {
    column("id", kTypeInt);
    column("name", kTypeString, 12);
    column("when", kTypeDate);
    input.rows = {{1.0, "alpha", 33.0}, {2.0, "beta", 61.0}, {3.0, "gamma", 36525.0}};
    install();
    write();
    const WorksheetDump d = dump_worksheet(7, path);
    EXPECT_EQ(d.names, (std::vector<std::string>{"id", "name", "when"}));
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.rows[0], (std::vector<std::string>{"N:1", "S:alpha", "N:33"}));
    EXPECT_EQ(d.rows[1][2], "N:61");
    EXPECT_EQ(d.rows[2][1], "S:gamma");
}

// A cell holds at most 255 bytes: a longer text is cut there and reported once, naming its
// variable. Written as UTF-8 (code page 65001), the cut keeps whole characters; both files read
// back through the library's reader with their texts.
TEST_F(Xls2WriteTest, LongTextsCutWithAWarningInEitherCodePage) {
    struct Case {
        const char *encoding;  // null: the default
        uint16_t code_page;
        std::string text;      // as the source holds it (UTF-8)
        std::string cell;      // as the cell holds it
        std::string back;      // as the reader gives it (UTF-8)
    };
    const std::string latin(300, 'a');
    std::string greek;  // 150 two-byte characters: 255 bytes would split the 128th
    for (int i = 0; i < 150; ++i) greek += "\xCE\xB1";
    const Case cases[] = {
        {nullptr, 1252, latin, latin.substr(0, 255), latin.substr(0, 255)},
        {"UTF-8", 65001, greek, greek.substr(0, 254), greek.substr(0, 254)},
        {"UTF-8", 65001, "Zo\xC3\xAB", "Zo\xC3\xAB", "Zo\xC3\xAB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_page);
        TearDown();
        SetUp();
        input = ScriptedInput();
        messages.clear();
        column("long", kTypeString, 400);
        column("short", kTypeString, 8);
        input.rows = {{c.text.c_str(), "ok"}, {c.text.c_str(), "ok"}};
        install();
        if (c.encoding != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", c.encoding, 0), 0);
        }
        const std::vector<Record> r = write();
        ASSERT_EQ(r[2].type, 0x0042);
        EXPECT_EQ(r[2].u16(0), c.code_page);
        const std::vector<std::string> cells = cells_of(r);
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells[2], "1,0,1,0,1 LABEL " + c.cell);
        EXPECT_EQ(cells[4], "2,0,1,0,1 LABEL " + c.cell);
        const bool cut = c.cell != c.text;
        int reports = 0;
        for (const std::string &m : messages)
            reports += m.find("The variable long has texts longer than the 255 bytes of an Excel 2 cell; they are cut.") !=
                       std::string::npos;
        EXPECT_EQ(reports, cut ? 1 : 0);
        EXPECT_FALSE(logged("The variable short has texts"));
        const WorksheetDump d = dump_worksheet(7, path);
        ASSERT_EQ(d.rows.size(), 2u);
        EXPECT_EQ(d.rows[0][0], "S:" + c.back);
    }
}

}  // namespace
}  // namespace kr::test
