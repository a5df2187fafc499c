// The Excel 97 writer and its style sheets: the built-in template, the workbook it lays out
// (records, row blocks, shared strings, widths, limits), templates of the caller's in BIFF8 and
// BIFF3, the keyword language's edge cases and a workbook that cannot be written.
#include "formats/sheets_db/xls_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xls_layout.h"
#include "formats/sheets_db/xls_style.h"
#include "korrapin.h"
#include "platform/compound_file.h"
#include "support/biff_builder.h"
#include "support/biff_compound.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/worksheet_dump.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One BIFF record without its four-byte header. Offsets given to u16 and u32 count from the start
// of the body and are not checked against its size, so test the type before reading a field.
struct Record {
    uint16_t type;
    Bytes body;
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(body[at] | (body[at + 1] << 8)); }
    uint32_t u32(size_t at) const { return xls::u32(body.data() + at); }
};

// Each header holds a little-endian type and body length, and the next record follows directly.
// The walk stops at a header or body that would run past the end, so a cut-off last record is
// dropped. Globals and sheet records end up in one flat list, in stream order.
std::vector<Record> records_of(const Bytes &b) {
    std::vector<Record> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        const size_t n = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
        if (at + 4 + n > b.size()) break;
        out.push_back({static_cast<uint16_t>(b[at] | (b[at + 1] << 8)),
                       Bytes(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n))});
        at += 4 + n;
    }
    return out;
}

using kr::test::read_file_bytes;

// The named stream of a compound file; empty when it has none.
Bytes stream_of(const std::string &path, const char16_t *name = u"Workbook") {
    // Stays null until the open succeeds, which is why the early return below has nothing to
    // close.
    CompoundRoot *root = nullptr;
    Bytes out;
    if (cfb_open_root_file(path.c_str(), 0, &root) != kCfbOk) return out;
    CompoundStorage *storage = nullptr;
    CompoundStream *stream = nullptr;
    if (cfb_root_storage(root, &storage) == kCfbOk && cfb_open_stream(storage, name, &stream) == kCfbOk) {
        out.resize(cfb_stream_size(stream));
        // Passed in as the room available and read back as the count delivered; the buffer is then
        // trimmed to it.
        uint32_t n = static_cast<uint32_t>(out.size());
        cfb_stream_read(stream, out.data(), &n);
        out.resize(n);
    }
    // Reached also when the storage or the stream could not be opened, so the root is closed on
    // both ways.
    cfb_close_root(&root);
    return out;
}

size_t count_type(const std::vector<Record> &r, uint16_t type) {
    size_t n = 0;
    for (const Record &x : r) n += x.type == type ? 1 : 0;
    return n;
}

// A template: keyword and style cells as (row, column, text or number, XF).
struct TemplateCell {
    // Zero-based position of the cell in the template sheet.
    uint16_t row, column;
    std::string text;  // empty: the number
    double number = 0;
    uint16_t xf = 0;
};

// Builds the template image from the cells. From version 5 on it is a workbook with globals and
// one sheet; before that it is a single worksheet stream, which has no globals, so the XF records
// go into the sheet itself.
Bytes template_of(int version, const std::vector<TemplateCell> &cells) {
    BiffBuilder body(version);
    body.dimensions(20, 9);
    for (const TemplateCell &c : cells) {
        if (c.text.empty()) body.number(c.row, c.column, c.number, c.xf);
        else body.label(c.row, c.column, c.text, c.xf);
    }
    if (version >= 5) {
        BiffBuilder globals(version);
        for (int i = 0; i < 20; ++i) globals.xf(0);
        return build_workbook(version, globals, {{"Sheet1", body}}, nullptr);
    }
    BiffBuilder w(version);
    // 0x0010 marks a worksheet substream.
    w.bof(0x0010);
    for (int i = 0; i < 20; ++i) w.xf(0);
    // The body holds only the dimensions and the cells, so it can be spliced in between this
    // stream's own BOF and EOF.
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    w.eof();
    return w.bytes;
}

// A DATALINE row with every type in XF 16 + column, and a COLTOP row in XF 17.
std::vector<TemplateCell> plain_styles(int last_column = 8) {
    // The order matters to callers: entry 0 is the COLTOP keyword, entries 1 to 8 its cells, entry
    // 9 the DATALINE keyword. Column 1 is the text style with XF 16; columns 2 to 8 are numbers
    // with XF 18 to 24, which leaves 17 to the COLTOP row alone. A last_column of 7 leaves the
    // last type without a style.
    std::vector<TemplateCell> c = {{0, 0, "!COLTOP", 0, 0}};
    for (uint16_t col = 1; col <= 8; ++col) c.push_back({1, col, "Top", 0, 17});
    c.push_back({2, 0, "!DATALINE", 0, 0});
    c.push_back({3, 1, "Widgets", 0, 16});
    for (uint16_t col = 2; col <= last_column; ++col) c.push_back({3, col, "", 9999, static_cast<uint16_t>(16 + col)});
    return c;
}

// Fixture for one conversion of scripted input to an xls file. A test fills the columns and rows,
// calls install, then sets labels, options or a template, and opens the output last. Labels need
// install first, because var looks the variable up in the environment; a template must be set
// before the output is opened, since that is when it is read.
struct XlsWriteTest : WriterFixture {
    std::string path = dir.file("out.xls");
    void SetUp() override {
        WriterFixture::SetUp();
        env->option_slots[kSlotEncErrorLimit] = 100;  // the option's default
    }
    // The transfer has a null message until something sets one; an empty string keeps the stream
    // output and find calls valid.
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // The environment is given the address of input, so input has to stay in place until the files
    // are closed.
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }
    void label(Variable *v, const char *text) {
        // The text is copied into memory obtained through the environment, and the length excludes
        // the terminating zero.
        v->label = mem_strdup(env, text);
        v->label_length = static_cast<uint32_t>(std::strlen(text));
    }
    // Writes the image to a file and names that file in option 102, the style sheet for the next
    // open. The path is returned so that a test can look for it in a message.
    std::string use_template(const Bytes &image) {
        const std::string t = dir.file("template.xls");
        // The temporary stream closes the file here, before the path is handed over.
        std::ofstream(t, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), static_cast<long>(image.size()));
        KR_SetOption(handle, 102, 0, t.c_str());
        return t;
    }
    // Converts the scripted input; the records of the workbook stream.
    std::vector<Record> write(const char16_t *stream = u"Workbook") {
        // These are expectations, not assertions, so a failed step is reported and the rest still
        // runs. The result can then be empty, and a test should check that before it uses the
        // first record.
        EXPECT_EQ(KR_OpenOutFile(handle, 48, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return records_of(stream_of(path, stream));
    }
    // Opening fails with a message holding `text`, and no file is left.
    void open_fails(const std::string &text) {
        EXPECT_NE(KR_OpenOutFile(handle, 48, path.c_str()), 0);
        // The text may be in the log or in the transfer's message; either is accepted.
        EXPECT_TRUE(logged(text) || message().find(text) != std::string::npos) << message();
        // The files are closed even after a failed open, and only then is the output looked for.
        KR_CloseFiles(handle);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
};

// ---- The built-in template ---------------------------------------------------------------------

TEST_F(XlsWriteTest, BuiltInTemplateHoldsTheFontsFormatsStylesAndWidths) {
    const std::vector<Record> r = records_of(xls_builtin_template());
    std::vector<std::pair<uint16_t, uint16_t>> fonts;  // height, weight
    std::map<uint16_t, std::string> formats;
    for (const Record &x : r) {
        // A FONT body has the height at offset 0 and the weight at offset 6.
        if (x.type == 0x0031) fonts.emplace_back(x.u16(0), x.u16(6));
        // A FORMAT body has a two-byte index, a two-byte length and one byte of string flags, so
        // its text starts at offset 5.
        if (x.type == 0x041E) formats[x.u16(0)] = std::string(x.body.begin() + 5, x.body.end());
        EXPECT_NE(x.type, 0x01AE) << "no SUPBOOK";
    }
    // Font index 4 does not exist in BIFF, so from there on the position in this vector is one
    // less than the index: fonts[4] is font 5.
    ASSERT_EQ(fonts.size(), 7u);  // indexes 0-3 and 5-7
    // Heights are in twentieths of a point: 240 is 12 points, 320 is 16 and 200 is 10. Weight 700
    // is bold.
    EXPECT_EQ(fonts[4].first, 240);
    EXPECT_EQ(fonts[5].first, 320);
    EXPECT_EQ(fonts[6], std::make_pair(uint16_t{200}, uint16_t{700}));
    EXPECT_EQ(formats[164], "0.0");
    EXPECT_EQ(formats[165], "mm\\-dd\\-yyyy\\ hh:mm:ss;@");
    EXPECT_EQ(formats[166], "[$-409]h:mm:ss\\ AM/PM");
    EXPECT_EQ(formats[167], "[hh]:mm:ss;@");
    EXPECT_EQ(formats[168], "dd\\-mmm\\-yyyy\\ hh:mm:ss;@");
    EXPECT_EQ(formats[169], "[$-409]dddd\\,\\ mmmm\\ dd\\,\\ yyyy");
    EXPECT_EQ(formats[170], "[$-409]d\\-mmm\\-yyyy;@");
    EXPECT_EQ(formats[171], "[hh]:mm:ss.0;@");
    EXPECT_EQ(formats[172], "[hh]:mm:ss.00;@");
    EXPECT_EQ(formats[173], "[hh]:mm:ss.000;@");

    std::unique_ptr<StyleSheet> s;
    // A null name selects the built-in template instead of a file.
    ASSERT_EQ(xls_style_open(env, nullptr, s), 0) << message();
    EXPECT_EQ(s->version, 8u);
    // COLTOP and DATALINE need a style for every cell type from 1 up, while the sections in the
    // next loop are checked at entry 0 only. A table entry is an index into the section's cells,
    // and a negative one means that there is no style.
    for (int section : {kSectionColTop, kSectionDataLine})
        for (int type = 1; type < kStyleCellTypes; ++type) EXPECT_GE(s->table[section][type], 0) << section << " " << type;
    for (int section : {kSectionSmallHead, kSectionLargeHead, kSectionDefault, kSectionDefaultRight, kSectionSubHead})
        EXPECT_GE(s->table[section][0], 0) << section;
    // Shows the lookup in full: the table gives an index, and the index picks the cell from the
    // section.
    EXPECT_EQ(s->sections[kSectionColTop][static_cast<size_t>(s->table[kSectionColTop][1])].text, "Alpha");
    EXPECT_EQ(s->sections[kSectionColTop][0].row, 9u);
    EXPECT_EQ(s->sections[kSectionDataLine][0].row, 13u);
    // Widths of types 2 to 8, hence the shift by two. Type 5 gives 0 because the template sets no
    // width of its own for it.
    const uint32_t widths[] = {13, 8, 11, 0, 12, 12, 22};
    for (int type = 2; type <= 8; ++type) EXPECT_EQ(xls_style_column_width(*s, type), widths[type - 2]) << type;
    EXPECT_EQ(s->context->default_column_width, 9u);  // DEFCOLWIDTH 8, plus one as the reader counts
}

// ---- The workbook ------------------------------------------------------------------------------

TEST_F(XlsWriteTest, NamesLabelsRowsCellsAndTheGlobalsFitTheOutput) {
    column("id", kTypeInt);
    column("city", kTypeString, 12);
    column("when", kTypeDate);
    column("ratio", kTypeDouble, 8, 2);
    // The rows hold a repeated text, a date on each side of the 1900 leap day, a missing date, and
    // numbers with and without an RK form.
    input.rows = {{1.0, "Zürich", 60.0, 0.5},
                  {2.0, "Zürich", 61.0, 1.0 / 3.0},
                  {3.0, "Oslo", ScriptedValue::missing_value(), 1.23}};
    install();
    // Only the third variable has a label, so the label row gets a single cell, in column 2.
    label(var(2), "Day of visit");
    KR_SetOption(handle, kOptWksWriteVarLabels, 1, nullptr);
    path = dir.file("survey 2020.xls");
    const std::vector<Record> r = write();
    ASSERT_FALSE(r.empty());
    // 0x0809 is the BIFF8 BOF, and the word at offset 2 tells the substream: 0x0005 for the
    // globals, 0x0010 for a worksheet.
    EXPECT_EQ(r.front().type, 0x0809);
    EXPECT_EQ(r.front().u16(2), 0x0005);

    // One sheet named after the file, its BOF where BOUNDSHEET says.
    const Bytes stream = stream_of(path);
    ASSERT_EQ(count_type(r, 0x0085), 1u);
    size_t sheet_at = 0;
    for (const Record &x : r)
        if (x.type == 0x0085) {
            // In BOUNDSHEET the sheet's stream offset fills the first four bytes; flags, name
            // length and string flags follow, so the name starts at offset 8.
            EXPECT_EQ(std::string(x.body.begin() + 8, x.body.end()), "survey 2020");
            sheet_at = x.u32(0);
        }
    ASSERT_LT(sheet_at + 8, stream.size());
    EXPECT_EQ(xls::u16(&stream[sheet_at]), 0x0809);
    // Four bytes of record header and two of version come before the substream type.
    EXPECT_EQ(xls::u16(&stream[sheet_at + 6]), 0x0010);

    // Texts once each in the SST; cells by row.
    std::vector<std::string> cells;
    for (const Record &x : r) {
        if (x.type == 0x00FC) {
            EXPECT_EQ(x.u32(0), 8u);  // 4 names, 1 label, 3 texts
            EXPECT_EQ(x.u32(4), 7u);  // "Zürich" once
        }
        // LABELSST, RK and NUMBER bodies all begin with row, column and XF, two bytes each, so the
        // string index or the value is at offset 6 in the three branches.
        if (x.type == 0x00FD) cells.push_back(std::to_string(x.u16(0)) + "," + std::to_string(x.u16(2)) + " S" + std::to_string(x.u32(6)));
        char value[40];
        if (x.type == 0x027E) {
            std::snprintf(value, sizeof value, " RK %.17g", xls::rk_value(x.u32(6)));
            cells.push_back(std::to_string(x.u16(0)) + "," + std::to_string(x.u16(2)) + value);
        }
        if (x.type == 0x0203) {
            std::snprintf(value, sizeof value, " N %.17g", xls::f64(x.body.data() + 6));
            cells.push_back(std::to_string(x.u16(0)) + "," + std::to_string(x.u16(2)) + value);
        }
        // DIMENSIONS stores the first unused row and column, not the last used ones. In BIFF8 the
        // rows take four bytes each, which puts the column end at offset 10.
        if (x.type == 0x0200) {
            EXPECT_EQ(x.u32(4), 5u);  // names, labels, three records
            EXPECT_EQ(x.u16(10), 4u);
        }
    }
    // 60 becomes 59, 61 stays; 1/3 has no RK form; the missing date has no cell.
    const std::vector<std::string> expected = {
        "0,0 S0", "0,1 S1", "0,2 S2", "0,3 S3", "1,2 S4",
        "2,0 RK 1", "2,1 S5", "2,2 RK 59", "2,3 RK 0.5",
        "3,0 RK 2", "3,1 S5", "3,2 RK 61", "3,3 N 0.33333333333333331",
        "4,0 RK 3", "4,1 S6", "4,3 RK 1.23"};
    // String indexes follow first use: S0 to S3 are the names, S4 the label, S5 the city shared by
    // two rows and S6 the other city. Excel counts a 29 February 1900 as day 60, so days before 1
    // March 1900 move down by one and day 60 becomes 59, which is 28 February.
    EXPECT_EQ(cells, expected);
    // Five rows fit into one row block, so there is one DBCELL but a ROW record for each row.
    EXPECT_EQ(count_type(r, 0x00D7), 1u);
    EXPECT_EQ(count_type(r, 0x0208), 5u);

    // The column widths: id and when from the template, city its print width, ratio its numb2
    // style column, which the template leaves at the default.
    std::vector<std::string> colinfo;
    for (const Record &x : r)
        if (x.type == 0x007D) colinfo.push_back(std::to_string(x.u16(0)) + "-" + std::to_string(x.u16(2)) + ":" + std::to_string(x.u16(4) / 256));
    EXPECT_EQ(colinfo, (std::vector<std::string>{"0-0:8", "1-2:12", "3-3:8"}));

    // Reads the file back with the library's own reader; the checks above looked at raw records
    // only.
    const WorksheetDump d = dump_worksheet(48, path);
    EXPECT_EQ(d.names, (std::vector<std::string>{"id", "city", "when", "ratio"}));
}

TEST_F(XlsWriteTest, RowBlocksOf32RowsEachWithItsDbCell) {
    column("x", kTypeDouble);
    // Seventy records and the row of names make 71 rows: two full blocks and one of 7. Values
    // ending in .25 all have an RK form, which keeps the cell size constant for the offset check
    // below.
    for (int i = 0; i < 70; ++i) input.rows.push_back({static_cast<double>(i) + 0.25});
    install();
    const std::vector<Record> r = write();
    EXPECT_EQ(count_type(r, 0x0208), 71u);
    std::vector<size_t> rows_per_block;
    size_t rows = 0;
    // ROW records come before the DBCELL of their block, so the count gathered so far is that of
    // the block just closed.
    for (const Record &x : r) {
        if (x.type == 0x0208) ++rows;
        if (x.type == 0x00D7) {
            // A DBCELL has a four-byte offset back to the first ROW and then two bytes for each
            // row in the block.
            EXPECT_EQ(x.body.size(), 4 + 2 * rows);
            // From the second ROW record to the first cell, then from cell to cell (RK records).
            EXPECT_EQ(x.u16(4), 20 * (rows - 1));
            // An RK cell is a 10-byte body and a 4-byte header. The name in the first row is a
            // LABELSST of the same size, so the first block gives 14 too.
            EXPECT_EQ(x.u16(6), 14u);
            rows_per_block.push_back(rows);
            rows = 0;
        }
    }
    EXPECT_EQ(rows_per_block, (std::vector<size_t>{32, 32, 7}));
    const WorksheetDump d = dump_worksheet(48, path);
    ASSERT_EQ(d.rows.size(), 70u);
    // The last record is 69 + 0.25, so neither block boundary lost or shifted a row.
    EXPECT_EQ(d.rows[69][0], "N:69.25");
}

// Excel has no NaN nor infinity: such a number leaves its cell empty; the numbers at the ends of
// the double's range are kept as they are.
TEST_F(XlsWriteTest, NumbersExcelCannotHoldLeaveTheirCellsEmpty) {
    column("x", kTypeDouble);
    column("y", kTypeDouble);
    const double inf = std::numeric_limits<double>::infinity();
    // Eight cells, of which the NaN and the three infinities are left out; the other four come
    // back row by row.
    input.rows = {{1.0, inf}, {std::nan(""), -inf}, {-0.0, 1e308}, {5e-324, -inf}};
    install();
    const std::vector<Record> r = write();
    std::vector<double> numbers;
    // The writer picks RK or NUMBER by value, so both are gathered into one list to keep the cell
    // order.
    for (const Record &x : r) {
        if (x.type == 0x0203) {
            double d;
            std::memcpy(&d, x.body.data() + 6, sizeof d);
            numbers.push_back(d);
        }
        if (x.type == 0x027E) {
            uint32_t rk;
            std::memcpy(&rk, x.body.data() + 6, sizeof rk);
            numbers.push_back(xls::rk_value(rk));
        }
    }
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[0], 1.0);
    // -0.0 compares equal to 0.0, so the sign has to be tested separately.
    EXPECT_TRUE(numbers[1] == 0.0 && std::signbit(numbers[1]));
    EXPECT_EQ(numbers[2], 1e308);
    EXPECT_EQ(numbers[3], 5e-324);
}

TEST_F(XlsWriteTest, ColumnLimitAndRecordLimit) {
    // One column more than the 255 allowed.
    for (int i = 0; i < 256; ++i) column(("v" + std::to_string(i)).c_str(), kTypeDouble);
    input.rows = {{1.0}};
    install();
    // The core's limit for the format refuses them before the writer's own check.
    open_fails("The limit is 255 variables.");
}

TEST_F(XlsWriteTest, TwoHundredFiftyFiveColumnsAndTheLastRow) {
    for (int i = 0; i < 255; ++i) column(("v" + std::to_string(i)).c_str(), kTypeDouble);
    // Each record fills all 255 columns, the largest width that still opens.
    std::vector<ScriptedValue> row(255, ScriptedValue(1.0));
    input.rows = {row, row};
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 48, path.c_str()), 0) << message();
    // Row 65535, counted from zero, is the last of the 65,536 rows. Moving the writer there after
    // the open lets one record take that row and the next one overflow, without writing a full
    // sheet.
    xls_set_next_row_for_testing(env, 65535);
    EXPECT_EQ(KR_TransferOneRecord(handle), 0) << message();
    // -2 reports the refused record. The earlier records do not save the file: closing after this
    // failure leaves nothing at the path.
    EXPECT_EQ(KR_TransferOneRecord(handle), -2);
    EXPECT_NE(message().find("Excel record limit (65,536) has been exceeded"), std::string::npos) << message();
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(XlsWriteTest, SheetNamesFromTheOutputPath) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // Excel does not allow square brackets in a sheet name, so each becomes an underscore.
    path = dir.file("a[1]b.xls");
    const std::vector<Record> r = write();
    for (const Record &x : r)
        if (x.type == 0x0085) {
            EXPECT_EQ(std::string(x.body.begin() + 8, x.body.end()), "a_1_b");
        }
}

TEST_F(XlsWriteTest, AWorkbookThatCannotBeWrittenFailsAndTheDeviceSurvives) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // On Linux this device can be opened, but every write to it fails for lack of space.
    path = "/dev/full";
    ASSERT_EQ(KR_OpenOutFile(handle, 48, path.c_str()), 0) << message();
    // The record is still accepted; the write error comes out only when the files are closed.
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("Error Writing XLS file"));
    // Removing a failed output must not extend to a device: the path has to be a character device
    // still.
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ---- Templates of the caller's -----------------------------------------------------------------

TEST_F(XlsWriteTest, Biff8TemplateWithoutSstGivesTheCellsItsFormats) {
    std::vector<TemplateCell> cells = plain_styles();
    // Entry 9 of plain_styles is the DATALINE keyword. The lower case shows that case does not
    // matter.
    cells[9].text = "!datalines";  // eight characters compared: still DATALINE
    // One decimal selects the style in column 4 of the DATALINE row, XF 20; the string column
    // takes column 1, XF 16.
    column("n", kTypeDouble, 8, 1);
    column("s", kTypeString, 6);
    input.rows = {{2.5, "a"}, {3.5, "b"}};
    install();
    // A BIFF8 template is expected inside a compound file, hence the wrapping; the BIFF3 ones are
    // used as plain streams.
    use_template(wrap_compound(template_of(8, cells)));
    const std::vector<Record> r = write();
    EXPECT_EQ(count_type(r, 0x00FC), 1u);  // added before the globals' EOF
    std::vector<uint16_t> xfs;
    for (const Record &x : r)
        if (x.type == 0x027E || x.type == 0x00FD) xfs.push_back(x.u16(4));
    // The two names come first with the COLTOP format 17, then each record gives 20 for n and 16
    // for s.
    EXPECT_EQ(xfs, (std::vector<uint16_t>{17, 17, 20, 16, 20, 16}));
    const WorksheetDump d = dump_worksheet(48, path);
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[1], (std::vector<std::string>{"N:3.5", "S:b"}));
}

TEST_F(XlsWriteTest, TemplateGlobalsAreMadeToFitOneSheet) {
    // These globals describe a workbook with more sheets than the output will have. Each record
    // here has to be corrected, dropped or kept, as the list at the end of the test spells out.
    BiffBuilder globals(8);
    for (int i = 0; i < 20; ++i) globals.xf(0);
    globals.record(0x0082, {0, 0});                                                     // GRIDSET
    // The word at offset 10 is the active sheet, here 2, and the one at offset 14 the number of
    // selected sheets, here 3. With a single sheet they must become 0 and 1.
    globals.record(0x003D, {0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0, 2, 0, 1, 0, 3, 0, 0x58, 2});  // WINDOW1
    globals.record(0x00D5, {0, 0});                                                     // SXIDSTM
    globals.record(0x01AE, {2, 0, 0x01, 0x04});                                         // SUPBOOK, 2 sheets
    // Two references of three words each: supporting book, first sheet, last sheet. The second one
    // points at sheet 1, which the output lacks, so just the first may remain.
    globals.record(0x0017, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0});                 // EXTERNSHEET
    // Builds a NAME body with no formula: 14 bytes of fixed fields, one byte of string flags, then
    // the text from offset 15. Flag 0x0020 marks a built-in name, whose text is a single code, and
    // 0x0001 a hidden one.
    auto name = [](uint16_t flags, std::vector<uint8_t> text) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0,
                                  static_cast<uint8_t>(text.size()), 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        for (uint8_t c : text) b.push_back(c);
        return b;
    };
    globals.record(0x0018, name(0x0020, {6}));       // Print_Area of the first sheet
    globals.record(0x0018, name(0x0021, {13}));      // the filter database
    globals.record(0x0018, name(0, {'k', 'e', 'e', 'p'}));
    BiffBuilder body(8);
    body.dimensions(4, 9);
    for (const TemplateCell &c : plain_styles()) {
        if (c.text.empty()) body.number(c.row, c.column, c.number, c.xf);
        else body.label(c.row, c.column, c.text, c.xf);
    }
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // Two sheets go in; the output must have one BOUNDSHEET, named after the output path and not
    // after either of them.
    use_template(wrap_compound(build_workbook(8, globals, {{"First", body}, {"Second", body}}, nullptr)));
    std::vector<Record> r = write();
    std::vector<std::string> seen;
    for (const Record &x : r) {
        // The first EOF ends the globals, so sheet records never reach the list.
        if (x.type == 0x000A) break;
        switch (x.type) {
            case 0x0082: seen.push_back("GRIDSET " + std::to_string(x.u16(0))); break;
            case 0x003D: seen.push_back("WINDOW1 " + std::to_string(x.u16(10)) + "," + std::to_string(x.u16(14))); break;
            case 0x00D5: seen.push_back("SXIDSTM"); break;
            case 0x01AE: seen.push_back("SUPBOOK " + std::to_string(x.u16(0))); break;
            case 0x0017:
                seen.push_back("EXTERNSHEET " + std::to_string(x.u16(0)) + ":" + std::to_string(x.u16(2)) + "," +
                               std::to_string(x.u16(4)) + "," + std::to_string(x.u16(6)));
                break;
            case 0x0018: seen.push_back("NAME " + std::to_string(x.body[15])); break;
            case 0x0085: seen.push_back("BOUNDSHEET " + std::string(x.body.begin() + 8, x.body.end())); break;
            case 0x00FC: seen.push_back("SST"); break;
            default: break;
        }
    }
    // GRIDSET goes from 0 to 1 and SXIDSTM is gone. SUPBOOK counts one sheet, and EXTERNSHEET
    // keeps one reference. Both built-in names are dropped; the one left starts with 'k', which is
    // 107.
    EXPECT_EQ(seen, (std::vector<std::string>{"GRIDSET 1", "WINDOW1 0,1", "SUPBOOK 1", "EXTERNSHEET 1:0,0,0",
                                              "NAME 107", "BOUNDSHEET out", "SST"}));
    const WorksheetDump d = dump_worksheet(48, path);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.rows[0][0], "N:1");
}

TEST_F(XlsWriteTest, Biff3TemplateGivesAPlainWorksheet) {
    column("n", kTypeInt);
    column("s", kTypeString, 10);
    input.rows = {{7.0, "caf\xC3\xA9"}, {8.0, "tea"}};
    install();
    // No compound wrapping: before version 5 the template is a bare worksheet stream.
    use_template(template_of(3, plain_styles()));
    EXPECT_EQ(KR_OpenOutFile(handle, 48, path.c_str()), 0) << message();
    EXPECT_EQ(KR_TransferAllRecords(handle), 2) << message();
    EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
    // The output follows the template's version, so the file itself is the record stream. That is
    // why the test reads its bytes directly and does not use write, which looks for a Workbook
    // stream.
    const std::vector<Record> r = records_of(read_file_bytes(path));
    ASSERT_FALSE(r.empty());
    // 0x0209 is the BOF of BIFF3; the sheet starts the file and its EOF ends it.
    EXPECT_EQ(r.front().type, 0x0209);
    EXPECT_EQ(r.back().type, 0x000A);
    bool latin1 = false;
    for (const Record &x : r) {
        // BIFF3 stores rows in two bytes, so the row end is at offset 2. It is 3: the names and
        // two records.
        if (x.type == 0x0200) {
            EXPECT_EQ(x.u16(2), 3u);
        }
        // A BIFF3 LABEL has the text length at offset 6 and the text at 8. The length 4 already
        // tells the encoding, as the same word takes five bytes in UTF-8.
        if (x.type == 0x0204 && x.u16(6) == 4) latin1 = latin1 || std::memcmp(x.body.data() + 8, "caf\xE9", 4) == 0;
    }
    EXPECT_TRUE(latin1) << "texts in windows-1252";
    const WorksheetDump d = dump_worksheet(48, path);
    EXPECT_EQ(d.names, (std::vector<std::string>{"n", "s"}));
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0][0], "N:7");
}

TEST_F(XlsWriteTest, KeywordLanguageErrors) {
    struct Case {
        const char *what;
        std::vector<TemplateCell> cells;
        const char *message;
    };
    // The complete style sheet with an unknown keyword added below it. The message shows the word
    // in capitals and without the text that follows it.
    std::vector<TemplateCell> notes = plain_styles();
    notes.push_back({10, 0, "!Notes here", 0, 0});
    // "!" ends the style sheet: the DATALINE keyword after it is never read.
    std::vector<TemplateCell> bang = {{0, 0, "!COLTOP", 0, 0}, {1, 1, "Top", 0, 17}, {1, 2, "Top", 0, 17},
                                      {2, 0, "!", 0, 0}, {3, 0, "!DATALINE", 0, 0}};
    // A complete DATALINE row, so the style is missing only because reading stopped at the lone
    // "!" above.
    for (uint16_t col = 1; col <= 8; ++col) bang.push_back({4, col, "", 1, 16});
    const std::vector<Case> cases = {
        {"unknown word", notes, "Do not understand the word !NOTES\n"},
        {"no column I", plain_styles(7), "Missing Style for: dataline - datetime - substituting default text"},
        {"! ends it", bang, "Missing Style for: dataline - numb-g - substituting default text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with a new environment, so that messages and the template option of the
        // previous case cannot satisfy this one. The input is reset as well, because column
        // appends to it.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        // A plain double needs the numb-g style and a datetime the one in column I, so each of the
        // two template gaps is met by one of these columns.
        column("g", kTypeDouble);
        column("t", kTypeDateTime);
        input.rows = {{1.0, 2.0}};
        install();
        use_template(template_of(3, c.cells));
        open_fails(c.message);
    }
}

TEST_F(XlsWriteTest, SectionsCommentsSkippedTextsAndLiteralTexts) {
    // The style sheet is opened here without opening an output file, so the test creates the arena
    // itself.
    ASSERT_EQ(mem_general_arena_create(env), 0);
    const Bytes image = template_of(3, {
                                           {0, 0, "!DEFAULT_RIGHT", 0, 0},
                                           {1, 0, "right", 0, 5},
                                           {2, 0, "!default", 0, 0},
                                           {3, 0, "left", 0, 6},
                                           {3, 1, "!* a comment", 0, 0},
                                           {3, 2, "!RTGLR", 0, 0},
                                           {3, 3, "left out", 0, 0},
                                           {3, 4, "!off", 0, 0},
                                           {3, 5, "", 7, 8},
                                           {3, 6, "50%", 0, 9},
                                           {3, 7, "kept", 0, 10},
                                           {6, 0, "!!ends the section", 0, 0},
                                           {7, 0, "!SUBHEAD", 0, 0},
                                           {8, 0, "sub", 0, 11},
                                       });
    std::unique_ptr<StyleSheet> s;
    // Parses the image straight from memory; the name is only a label here, as no file is read.
    ASSERT_EQ(xls_style_open_memory(env, image.data(), image.size(), "template", s), 0) << message();
    EXPECT_EQ(s->table[kSectionDefaultRight][0], 0);
    const std::vector<CellStyle> &d = s->sections[kSectionDefault];
    std::vector<std::string> got;
    // Each entry reads class@row,column. Here 8 is a text style, 4 a number, 0 a literal and 1024
    // the end mark.
    for (const CellStyle &c : d) got.push_back(std::to_string(c.cls) + "@" + std::to_string(c.row) + "," + std::to_string(c.column));
    // The comment, the "!RTGLR" run with its closing "!" text and the "!!" comment are left out;
    // "50%" is a literal (class 0), and an end mark stands a row above the "!!" text.
    EXPECT_EQ(got, (std::vector<std::string>{"8@3,0", "4@3,5", "0@3,6", "8@3,7", "1024@5,0"}));
    // For this section the table is indexed by column: column 0 gives entry 0 of the list above
    // and column 5 gives entry 1. Column 7 has a cell in the list but no table entry.
    EXPECT_EQ(s->table[kSectionDefault][0], 0);
    EXPECT_EQ(s->table[kSectionDefault][5], 1);
    EXPECT_EQ(s->table[kSectionDefault][7], -1);  // behind the literal: the style row's walk stops there
    EXPECT_EQ(s->table[kSectionSubHead][0], 0);
}

TEST_F(XlsWriteTest, AnUnreadableTemplateIsNamed) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // Ten bytes that are neither a compound file nor a BIFF stream. The template is read when the
    // output is opened, so the failure appears there, and the message ends with the template's
    // path, not the output's.
    const std::string t = use_template(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'x', 'l', 's'});
    open_fails("Cannot read style sheet: " + t);
}

}  // namespace
}  // namespace kr::test
