// The Parquet writer, checked by reading its files back: schema and types, values and nulls,
// definition levels, row-group sizing, codecs, the footer's sizes and offsets, and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/columnar_markup/parquet_write.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/parquet_file_view.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Cells that carry a missing code other than system missing: (row, column, code).
struct LetteredCell {
    size_t row, column;
    uint16_t code;
};
// Cells to be overwritten with a missing code, matched by zero-based row and column. It lives at
// namespace scope because a plain function pointer such as read_record cannot carry captured
// state.
std::vector<LetteredCell> g_lettered;
RecordRoutine g_scripted_read = nullptr;
// Index of the record about to be read. It moves on only after a successful read, so a failing or
// ending read leaves it in place.
int32_t g_row = 0;

// Wraps the scripted reader: the record is read first, then missing_now is overwritten for the
// listed cells of this row. The order matters, because the code has to land on top of what the
// scripted reader stored. A nonzero return passes through before any cell is touched.
int32_t read_with_letters(Environment *env) {
    const int32_t rc = g_scripted_read(env);
    if (rc != 0) return rc;
    for (const LetteredCell &c : g_lettered)
        if (c.row == static_cast<size_t>(g_row)) var_at(env, static_cast<int64_t>(c.column))->missing_now = c.code;
    ++g_row;
    return 0;
}

// Tests fill `input`, call install(), adjust variables through var(), then call write(). Tests
// that run several cases call TearDown and SetUp themselves to get a new environment per case, and
// they reset `input` themselves because SetUp does not.
struct ParquetWriteTest : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    ScriptedInput input;
    TempDir dir;
    // Members are initialised in declaration order, so `dir` has to stay above this line.
    std::string path = dir.file("out.parquet");
    std::vector<std::string> messages;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        // The fixture's own address travels as the user data; collect casts it back to reach
        // `messages`.
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
        KR_SetOption(handle, kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(handle, kOptVarCaseSensitive, 2, nullptr);
        // These four options give each test a known start. A test that wants another value has to
        // set it after SetUp, or it is overwritten here.
        option("parquet-compression", "snappy");
        option("parquet-rg-size", "1000");
        option("parquet-rg-rec", "0");
        option("parquet-time-type", "Arrow");
        // The letter table and row counter are globals and outlive an environment, so they are
        // cleared here and not by closing the handle.
        g_lettered.clear();
        g_row = 0;
    }
    void TearDown() override { KR_CloseEnvironment(handle); }

    // Static so that it can be passed as a plain callback. The text is copied into a std::string,
    // so nothing depends on how long the caller's buffer lives.
    static int collect(int, const char *text, int, int64_t user_data) {
        reinterpret_cast<ParquetWriteTest *>(user_data)->messages.emplace_back(text);
        return 0;
    }
    // Counts messages that contain `part`, not occurrences: a message holding it twice adds one.
    int count_logged(const std::string &part) const {
        int n = 0;
        for (const std::string &m : messages) n += m.find(part) != std::string::npos;
        return n;
    }
    // ASSERT_EQ leaves only this helper when it fails. The failure is recorded, but the calling
    // test carries on.
    void option(const char *name, const char *value) { ASSERT_EQ(KR_SetOptionStrStr(handle, name, value, 0), 0) << name; }

    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // The scripted routine is saved before the wrapper takes its place. Saving after the swap
    // would make read_with_letters call itself without end.
    void install() {
        install_scripted_input(env, &input);
        g_scripted_read = env->transfer.read_record;
        env->transfer.read_record = read_with_letters;
    }
    Variable *var(int i) { return var_at(env, i); }

    // Runs the whole conversion and loads the result. Closing comes before loading because a
    // Parquet footer sits at the end of the file. The checks are EXPECT and not ASSERT because
    // gtest's fatal assertions need a function returning void. Tests that look for a failure make
    // the calls themselves.
    ParquetFileView write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 90, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        ParquetFileView v = ParquetFileView::load(path);
        EXPECT_EQ(v.error, "");
        return v;
    }
    void doubles(int columns, int rows) {
        for (int c = 0; c < columns; ++c) column(("x" + std::to_string(c)).c_str(), kTypeDouble);
        // The value depends on the row alone: row 2 holds 2.5 in all its columns.
        for (int r = 0; r < rows; ++r) input.rows.emplace_back(static_cast<size_t>(columns), ScriptedValue(r + 0.5));
    }
};

// A cell without a value, as opposed to the lettered codes that g_lettered puts over a cell
// holding a number.
const ScriptedValue kNull = ScriptedValue::missing_value();

int32_t i32(const ParquetCell &c) { return ParquetFileView::as<int32_t>(c); }
int64_t i64(const ParquetCell &c) { return ParquetFileView::as<int64_t>(c); }

TEST_F(ParquetWriteTest, EveryTypeWithItsAnnotationValuesAndNulls) {
    column("s", kTypeString, 8);
    column("b", kTypeByte);
    column("i", kTypeInt);
    column("l", kTypeLong);
    column("f", kTypeFloat);
    column("d", kTypeDouble);
    column("dt", kTypeDate);
    column("tm", kTypeTime);
    column("ts", kTypeDateTime);
    input.rows = {
        {"Grüße", -5.0, 300.0, 70000.0, 1.5, 2.25, 25569.0 + 1, 0.5 + 0.001 / 86400, 25569.0 + 1.25},
        {"", kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull},
        {"z", 7.9, -300.0, -70000.0, -1.5, 1e300, -115860.0, 0.0, -1.25},
    };
    install();
    // The cell itself holds 1e300, so the null checked in d[2] can come only from the code laid
    // over it.
    g_lettered = {{2, 5, 3}};  // .B in d of the last row
    // The integer kinds as a caller chose them; f keeps the kind its input declared, which no
    // pass proved.
    for (int i : {1, 2, 3}) var(i)->flags |= kVarTypeRequested;
    var(0)->label = mem_strdup(env, "Étiquette");
    // The length is in bytes, not letters: the nine letters of the label take ten bytes, since É
    // is two in UTF-8.
    var(0)->label_length = static_cast<uint32_t>(std::strlen(var(0)->label));
    const ParquetFileView f = write();

    // Subscripts on a ThriftValue are field ids of the Parquet metadata structs. In the footer 1
    // is the version, 2 the schema, 3 the row count, 4 the row groups, 5 the key-value metadata
    // and 6 the creator.
    const ThriftValue &schema = f.meta[2];
    // Nine columns plus the root element, which comes first, carries the child count in field 5
    // and has no physical type.
    ASSERT_EQ(schema.elements.size(), 10u);
    EXPECT_EQ(schema.elements[0][4].text, "root");
    EXPECT_EQ(schema.elements[0][5].number, 9);
    EXPECT_FALSE(schema.elements[0].has(1));
    struct Want {
        // Parquet's enum numbers. Physical types: 1 INT32, 2 INT64, 5 DOUBLE, 6 BYTE_ARRAY.
        // Converted types: 0 UTF8, 6 DATE, 7 TIME_MILLIS, 9 TIMESTAMP_MILLIS, 15 INT_8. A
        // converted value of -1 means the field must be absent, which matters because 0 is a real
        // annotation.
        int type, converted;
    };
    // f is a float the dictionary declares, but no pass proved a 4-byte float holds it: DOUBLE.
    const Want want[] = {{6, 0}, {1, 15}, {1, -1}, {1, -1}, {5, -1}, {5, -1}, {1, 6}, {1, 7}, {2, 9}};
    for (int c = 0; c < 9; ++c) {
        const ThriftValue &e = schema.elements[static_cast<size_t>(c) + 1];
        EXPECT_EQ(e[1].number, want[c].type) << c;
        // Repetition 1 is OPTIONAL: the columns can hold nulls, so their pages carry definition
        // levels.
        EXPECT_EQ(e[3].number, 1) << c;
        EXPECT_EQ(e.has(6), want[c].converted >= 0) << c;
        if (want[c].converted >= 0) {
            EXPECT_EQ(e[6].number, want[c].converted) << c;
        }
    }
    EXPECT_EQ(f.meta[1].number, 1);
    EXPECT_EQ(f.meta[3].number, 3);
    EXPECT_EQ(f.meta[6].text, std::string("parquet writer v.") + KR_GetDLLVersion());
    EXPECT_EQ(f.meta.order, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(f.meta[5].elements.size(), 1u);
    EXPECT_EQ(f.meta[5].elements[0][1].text, "ARROW:schema");

    // The second argument of cells() is the stored width in bytes: 0 for length-prefixed strings,
    // 4 for INT32, 8 for INT64 and DOUBLE. It has to agree with the physical type checked above.
    const auto s = f.cells(0, 0);
    EXPECT_EQ(*s[0], "Grüße");
    EXPECT_EQ(*s[1], "");  // an empty string is a value
    EXPECT_EQ(*s[2], "z");
    const auto b = f.cells(1, 4);
    EXPECT_EQ(i32(b[0]), -5);
    EXPECT_FALSE(b[1]);
    EXPECT_EQ(i32(b[2]), 7);  // truncated toward zero
    EXPECT_EQ(i32(f.cells(2, 4)[2]), -300);
    EXPECT_EQ(i32(f.cells(3, 4)[0]), 70000);
    EXPECT_EQ(ParquetFileView::as<double>(f.cells(4, 8)[2]), -1.5);
    const auto d = f.cells(5, 8);
    EXPECT_EQ(ParquetFileView::as<double>(d[0]), 2.25);
    EXPECT_FALSE(d[2]);  // lettered missing: null
    const auto dt = f.cells(6, 4);
    // Day 25569 is 1970-01-01, so the input 25569 + 1 is stored as 1.
    EXPECT_EQ(i32(dt[0]), 1);
    EXPECT_EQ(i32(dt[2]), -115860 - 25569);  // 1582-10-15
    const auto tm = f.cells(7, 4);
    EXPECT_EQ(i32(tm[0]), 43200001);  // noon and one millisecond
    EXPECT_EQ(i32(tm[2]), 0);
    const auto ts = f.cells(8, 8);
    // The input lies 1.25 days after 1970-01-01: one day of 86400000 ms plus six hours of 21600000
    // ms.
    EXPECT_EQ(i64(ts[0]), 86400000 + 21600000);
    // -1.25 is 1899-12-29 06:00: the day before day 0, six hours into it.
    EXPECT_EQ(i64(ts[2]), static_cast<int64_t>(-25570.0 * 86400000 + 21600000));
    EXPECT_EQ(count_logged("Info:\tWriting Parquet files using INT64 for storing TIMESTAMP in milliseconds."), 1);
    EXPECT_EQ(count_logged("Info:\tWriting Parquet files using INT32 with millisecond precision for TIME variables."), 1);
}

// A date variable may carry a time of day (an SPSS datetime shown by a date format): its day is
// the whole part of the DateValue, so a date before 1970 with a time stays on its own day.
TEST_F(ParquetWriteTest, DatesWithATimeOfDayKeepTheirDay) {
    column("dt", kTypeDate);
    struct Case {
        double value;
        int32_t days;  // since 1970-01-01
    };
    // The fraction has to go before the epoch is subtracted. For 25568.5 the whole part gives
    // 25568 - 25569 = -1, while truncating the difference -0.5 would give 0, a day late. Rounding
    // down is wrong as well: -1.25 has the whole part -1 and gives -25570, where a floor of -2
    // would give -25571.
    const Case cases[] = {
        {25568.5, -1},       // 1969-12-31 12:00
        {2.75, -25567},      // 1900-01-01 18:00
        {0.25, -25569},      // 1899-12-30 06:00
        {-1.25, -25570},     // 1899-12-29 06:00
        {25569.75, 0},       // 1970-01-01 18:00
        {2958465.5, 2932896},  // 9999-12-31 12:00
    };
    for (const Case &c : cases) input.rows.push_back({c.value});
    install();
    const ParquetFileView f = write();
    const auto dt = f.cells(0, 4);
    // Fatal on purpose, since the loop below indexes dt by the number of cases.
    ASSERT_EQ(dt.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(i32(dt[i]), cases[i].days) << cases[i].value;
}

// A repeated heading of a delimited file gives two variables of one name; readers that key a
// table by its column names keep only one of them. A repeat takes the first counter no column
// holds; names differing in case are distinct columns and stay.
TEST_F(ParquetWriteTest, RepeatedNamesTakeACounter) {
    // The second "a" cannot become a0, because a later column already has that name, so it gets
    // a1. The fifth column finds a0 and a1 taken and gets a2. "A" differs in case and keeps its
    // name.
    for (const char *name : {"a", "a", "A", "a0", "a", "\xc3\xa9"}) column(name, kTypeDouble);
    column("\xc3\xa9", kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}};
    install();
    const ParquetFileView f = write();
    // The last literal is split in two because a hex escape takes in all hex digits that follow;
    // joined, the 0 would become part of \xa9.
    const std::vector<std::string> want = {"a", "a1", "A", "a0", "a2", "\xc3\xa9", "\xc3\xa9" "0"};
    const ThriftValue &schema = f.meta[2];
    ASSERT_EQ(schema.elements.size(), want.size() + 1);
    for (size_t c = 0; c < want.size(); ++c) {
        EXPECT_EQ(schema.elements[c + 1][4].text, want[c]) << c;
        // Column c was given the value c + 1, so this shows that renaming leaves the data under
        // its own column.
        EXPECT_EQ(ParquetFileView::as<double>(f.cells(static_cast<int>(c), 8)[0]), static_cast<double>(c + 1)) << c;
    }
    EXPECT_EQ(count_logged("Warning:The column name [a] is used by an earlier column; this column is named [a1]."), 1);
    // Three repeats in all: two of "a" and one of the accented letter.
    EXPECT_EQ(count_logged("is used by an earlier column"), 3);
}

// A time of day half a millisecond or less before midnight rounds to 24:00, which a TIME_MILLIS
// cannot hold: it keeps the day's last millisecond instead of becoming a null.
TEST_F(ParquetWriteTest, TimesJustBeforeMidnightKeepTheLastMillisecond) {
    column("tm", kTypeTime);
    // In milliseconds the first value is 86399999.6, which rounds to 86400000 and has to be held
    // back by one. The second is 86399999.4 and rounds to 86399999 by itself, so the two sides of
    // the rounding point must give the same result.
    input.rows = {{(86399.9996) / 86400}, {(86399.9994) / 86400}, {0.5}};
    install();
    const ParquetFileView f = write();
    const auto tm = f.cells(0, 4);
    ASSERT_EQ(tm.size(), 3u);
    EXPECT_EQ(i32(tm[0]), 86399999);
    EXPECT_EQ(i32(tm[1]), 86399999);
    EXPECT_EQ(i32(tm[2]), 43200000);
    EXPECT_EQ(count_logged("cannot hold"), 0);
}

TEST_F(ParquetWriteTest, UnselectedVariablesAreAbsent) {
    column("gone", kTypeDouble);
    column("kept", kTypeString, 4);
    column("also", kTypeDouble);
    input.rows = {{1.0, "ab", 2.0}};
    install();
    // Selection is changed after install(), once the variables can be reached through var().
    var(0)->selected = 0;
    var(2)->selected = 0;
    const ParquetFileView f = write();
    ASSERT_EQ(f.meta[2].elements.size(), 2u);
    EXPECT_EQ(f.meta[2].elements[1][4].text, "kept");
    ASSERT_EQ(f.row_groups().elements.size(), 1u);
    EXPECT_EQ(f.row_groups().elements[0][1].elements.size(), 1u);
    // File columns are numbered over what was written, so index 0 is the second input column.
    EXPECT_EQ(*f.cells(0, 0)[0], "ab");
}

TEST_F(ParquetWriteTest, LevelsAreOneBitPackedRunWithItsLength) {
    column("a", kTypeDouble);
    column("s", kTypeString, 4);
    // Nine rows, one more than a group of eight, so that the levels spill into a second byte. The
    // null stands in row 3 of the first column.
    for (int r = 0; r < 9; ++r) input.rows.push_back({r == 3 ? kNull : ScriptedValue(r), ""});
    install();
    const ParquetFileView f = write();
    const ParquetPage a = f.page(0, 0);
    EXPECT_EQ(a.level_length, 3u);
    // 0x05 is the run header: two groups of eight, shifted left by one, with the low bit marking a
    // bit-packed run. Levels fill each byte from the lowest bit, so the null in row 3 clears bit 3
    // and gives 0xF7. The ninth level is the single bit in 0x01.
    EXPECT_EQ(a.level_run, (std::vector<unsigned char>{0x05, 0xF7, 0x01}));
    EXPECT_EQ(a.header[5][1].number, 9);  // num_values counts the nulls
    const ParquetPage s = f.page(0, 1);  // every value an empty string: 1 levels, zero lengths
    EXPECT_EQ(s.level_run, (std::vector<unsigned char>{0x05, 0xFF, 0x01}));
    // Seven bytes of levels, made up of a four-byte length and the three-byte run, then a
    // four-byte zero length for each of the nine empty strings: 43 in all.
    EXPECT_EQ(s.body.size(), 7u + 9 * 4);
    EXPECT_EQ(f.chunk(0, 1)[3][5].number, 9);
}

TEST_F(ParquetWriteTest, RowGroupsBySizeAndRecords) {
    struct Case {
        const char *records;
        int rows;
        std::vector<int64_t> groups;
        const char *message;
    };
    // With two columns, the record option is divided by the column count and rounded down: 10
    // gives 5 rows a group, so 12 rows split into 5, 5 and 2, and 3 gives 1 row a group. A value
    // of 0 sets no limit by count, and the three rows stay together.
    const Case cases[] = {
        {"10", 12, {5, 5, 2}, "contains 3 row groups"},
        {"3", 7, {1, 1, 1, 1, 1, 1, 1}, "contains 7 row groups"},
        {"0", 3, {3}, "contains 1 row group"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        // gtest has already run SetUp once, so that environment is closed before another is
        // opened. The environment of the last round is closed by gtest's own TearDown.
        TearDown();
        // Replaced only after the old environment, which was given the address of `input`, is
        // closed.
        input = ScriptedInput{};
        messages.clear();
        SetUp();
        option("parquet-rg-rec", c.records);
        doubles(2, c.rows);
        install();
        const ParquetFileView f = write();
        std::vector<int64_t> groups;
        // The first chunk starts behind the four-byte magic PAR1 that opens the file.
        int64_t offset = 4;
        for (const ThriftValue &g : f.row_groups().elements) {
            groups.push_back(g[3].number);
            for (const ThriftValue &chunk : g[1].elements) {
                EXPECT_EQ(chunk[2].number, offset);  // chunks follow one another from byte 4
                EXPECT_EQ(chunk[3][9].number, offset);
                // Field 7 of the column metadata is the total compressed size. It includes the
                // page header, so adding it leads exactly to the next chunk.
                offset += chunk[3][7].number;
            }
        }
        // The file ends with the footer, its four-byte length and a closing magic. The chunks must
        // therefore stop where the footer starts, with no gap.
        EXPECT_EQ(offset, static_cast<int64_t>(f.bytes.size() - 8 - f.footer_length));
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(count_logged(std::string("Info:\tOutput Parquet file ") + c.message), 1);
        EXPECT_EQ(f.cells(1, 8).size(), static_cast<size_t>(c.rows));
    }
}

TEST_F(ParquetWriteTest, CodecsKeepTheValuesAndSizesCountTheHeader) {
    for (const char *codec : {"none", "gzip", "snappy"}) {
        SCOPED_TRACE(codec);
        TearDown();
        input = ScriptedInput{};
        messages.clear();
        SetUp();
        option("parquet-compression", codec);
        column("t", kTypeString, 20);
        column("x", kTypeDouble);
        // Repetitive on purpose: the compressed page has to come out smaller than the plain one
        // for the size check below.
        for (int r = 0; r < 50; ++r) input.rows.push_back({"repeated text", static_cast<double>(r % 3)});
        install();
        const ParquetFileView f = write();
        const ThriftValue &md = f.chunk(0, 0)[3];
        const ParquetPage p = f.page(0, 0);
        // Parquet numbers its codecs 0 uncompressed, 1 snappy and 2 gzip.
        EXPECT_EQ(md[4].number, std::string(codec) == "none" ? 0 : std::string(codec) == "snappy" ? 1 : 2);
        EXPECT_EQ(md[2].elements.size(), 2u);
        // Encoding 3 is RLE, the one used for the definition levels.
        EXPECT_EQ(md[2].elements[1].number, 3);
        EXPECT_EQ(md[3].elements[0].text, "t");
        // Field 6 of the metadata is the uncompressed total with the page header, and field 2 of
        // the header is the page body alone. The difference is the header's length, which must
        // also account for the compressed total on the next line.
        const int64_t header = md[6].number - p.header[2].number;
        EXPECT_EQ(md[7].number, header + p.header[3].number);
        if (std::string(codec) == "none") {
            EXPECT_EQ(p.header[2].number, p.header[3].number);
        } else {
            EXPECT_LT(p.header[3].number, p.header[2].number);
        }
        EXPECT_EQ(static_cast<int64_t>(p.body.size()), p.header[2].number);
        // total_byte_size: the page bodies before compression, headers not counted.
        EXPECT_EQ(f.row_groups().elements[0][2].number, p.header[2].number + f.page(0, 1).header[2].number);
        EXPECT_EQ(*f.cells(0, 0)[49], "repeated text");
        // Row 49 holds 49 % 3 = 1.
        EXPECT_EQ(ParquetFileView::as<double>(f.cells(1, 8)[49]), 1.0);
        EXPECT_EQ(count_logged(std::string("Info:\tWriting Parquet files ") +
                               (std::string(codec) == "none" ? "without data compression." : "using " + std::string(codec) + " data compression.")),
                  1);
    }
}

// Compressed pages are encoded on several threads and written in column order: the file is the
// one a single thread writes, for every codec, over several row groups with nulls and texts.
TEST_F(ParquetWriteTest, PagesOnSeveralThreadsGiveTheBytesOfOne) {
    for (const char *codec : {"none", "gzip", "snappy"}) {
        SCOPED_TRACE(codec);
        std::vector<unsigned char> files[2];
        for (int threads : {1, 4}) {
            TearDown();
            input = ScriptedInput{};
            messages.clear();
            SetUp();
            ASSERT_EQ(KR_SetWorkerCount(handle, threads), 0);
            option("parquet-compression", codec);
            // Shared among seven columns this gives 37 / 7 = 5 rows a group, so 200 rows make 40
            // groups and the page order is tested many times over.
            option("parquet-rg-rec", "37");
            column("t", kTypeString, 12);
            for (int c = 0; c < 6; ++c) column(("x" + std::to_string(c)).c_str(), kTypeDouble);
            for (int r = 0; r < 200; ++r) {
                std::vector<ScriptedValue> row{r % 5 == 0 ? kNull : ScriptedValue(("text " + std::to_string(r % 17)).c_str())};
                for (int c = 0; c < 6; ++c) row.push_back((r + c) % 7 == 0 ? kNull : ScriptedValue(r * 1.25 + c));
                input.rows.push_back(row);
            }
            install();
            // Both runs write to the same path, so the bytes are kept here before the next run
            // replaces the file.
            files[threads == 1 ? 0 : 1] = write().bytes;
        }
        // Two empty results would compare equal, so emptiness is ruled out first.
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]);
    }
}

TEST_F(ParquetWriteTest, SparkStyleWritesInt96AndPlainTimes) {
    option("parquet-time-type", "Spark");
    // This option does not change the outcome in the Spark style: the checks below still find the
    // time column as a plain INT32 in milliseconds.
    option("parquet-time", "int64-micros");
    column("when", kTypeDateTime);
    column("at", kTypeTime);
    input.rows = {{-1.25, 0.25}, {25569.5, 0.75}};
    install();
    const ParquetFileView f = write();
    // Physical type 3 is INT96, which carries no converted type here.
    EXPECT_EQ(f.meta[2].elements[1][1].number, 3);
    EXPECT_FALSE(f.meta[2].elements[1].has(6));
    EXPECT_EQ(f.meta[2].elements[2][1].number, 1);
    EXPECT_FALSE(f.meta[2].elements[2].has(6));
    // An INT96 timestamp is twelve bytes: eight for the nanoseconds within the day, then four for
    // the Julian day.
    const auto ts = f.cells(0, 12);
    EXPECT_EQ(ParquetFileView::as<uint64_t>(ts[0]), 21600000ull * 1000000);
    // Julian day 2440588 is 1970-01-01. The value -1.25 falls on day -1, hence 2440588 - 1 -
    // 25569, and its six hours are in the nanoseconds above.
    EXPECT_EQ(ParquetFileView::as<uint32_t>(ParquetCell(ts[0]->substr(8))), 2440588u - 1 - 25569);
    EXPECT_EQ(ParquetFileView::as<uint64_t>(ts[1]), 43200000ull * 1000000);
    EXPECT_EQ(ParquetFileView::as<uint32_t>(ParquetCell(ts[1]->substr(8))), 2440588u);
    EXPECT_EQ(i32(f.cells(1, 4)[0]), 21600000);
    EXPECT_EQ(count_logged("Warning:Apache Arrow Schema variable when  does not support INT96 datatype, it will be "
                           "replaced by INT64"),
              1);
    EXPECT_EQ(count_logged("Info:\tWriting Parquet files using INT96 for storing TIMESTAMP in Impala compatible format."), 1);
    EXPECT_EQ(count_logged("Info:\tWriting Parquet files using INT32 for TIME variables."), 1);
}

TEST_F(ParquetWriteTest, OutOfRangeIntegersBecomeNullsWithOneWarning) {
    column("b", kTypeByte);
    column("l", kTypeLong);
    // For the byte column 200 is above 127 and -129 is below -128, while 127 just fits. For the
    // long column 3e9 is past 2147483647, and -2147483648 is the lowest value that fits.
    input.rows = {{200.0, 3e9}, {-129.0, 1.0}, {127.0, -2147483648.0}};
    install();
    var(0)->flags |= kVarTypeRequested;  // kinds the caller chose
    var(1)->flags |= kVarTypeRequested;
    const ParquetFileView f = write();
    const auto b = f.cells(0, 4);
    EXPECT_FALSE(b[0]);
    EXPECT_FALSE(b[1]);
    EXPECT_EQ(i32(b[2]), 127);
    const auto l = f.cells(1, 4);
    EXPECT_FALSE(l[0]);
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(i32(l[2]), -2147483647 - 1);
    // The column has two values out of range but is reported once.
    EXPECT_EQ(count_logged("Warning:The variable b has values"), 1);
    EXPECT_EQ(count_logged("Warning:The variable l has values"), 1);
    EXPECT_EQ(count_logged("Timestamp"), 0);
    EXPECT_EQ(count_logged("TIMESTAMP"), 0);  // no datetime: no timestamp message
}

// Kinds no pass proved (here read off the input's widths) are DOUBLE: every digit is kept.
TEST_F(ParquetWriteTest, UnprovedIntegerKindsAreDoubles) {
    column("b", kTypeByte);
    column("l", kTypeLong);
    // Without the requested flag these cells would lose something as integers: the fractions of
    // 200.5 and 1.25, and 3e9 altogether.
    input.rows = {{200.5, 3e9}, {-129.0, 1.25}};
    install();
    const ParquetFileView f = write();
    EXPECT_EQ(f.meta[2].elements[1][1].number, 5);
    EXPECT_FALSE(f.meta[2].elements[1].has(6));  // no INT_8
    EXPECT_EQ(f.meta[2].elements[2][1].number, 5);
    EXPECT_EQ(ParquetFileView::as<double>(f.cells(0, 8)[0]), 200.5);
    EXPECT_EQ(ParquetFileView::as<double>(f.cells(1, 8)[0]), 3e9);
    EXPECT_EQ(ParquetFileView::as<double>(f.cells(1, 8)[1]), 1.25);
    EXPECT_EQ(count_logged("Warning:"), 0);
}

TEST_F(ParquetWriteTest, ZeroRecordsWriteAFooterWithoutRowGroups) {
    column("a", kTypeDouble);
    column("s", kTypeString, 3);
    install();
    const ParquetFileView f = write();
    EXPECT_EQ(f.meta[3].number, 0);
    // The row-group list is a required footer field, so it must be present even when it is empty.
    EXPECT_TRUE(f.meta.has(4));
    EXPECT_TRUE(f.row_groups().elements.empty());
    EXPECT_EQ(f.meta[2].elements.size(), 3u);
    // Opening magic, footer, footer length and closing magic: no byte is spent on pages.
    EXPECT_EQ(f.bytes.size(), 4 + f.footer_length + 8);
}

TEST_F(ParquetWriteTest, DatasetAttributesPrecedeTheArrowSchema) {
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    column("a", kTypeDouble);
    input.rows = {{1.0}};
    install();
    attr_add_text(env, &env->transfer.dataset_attributes, "origin", "survey 2024", kAttrDatasetKind);
    const ParquetFileView f = write();
    ASSERT_EQ(f.meta[5].elements.size(), 2u);
    EXPECT_EQ(f.meta[5].elements[0][1].text, "origin");
    EXPECT_EQ(f.meta[5].elements[0][2].text, "survey 2024");
    EXPECT_EQ(f.meta[5].elements[1][1].text, "ARROW:schema");
}

TEST_F(ParquetWriteTest, OpeningRefusals) {
    struct Case {
        const char *name, *value;
        int columns;
        const char *message;
    };
    const Case cases[] = {
        {"parquet-rg-size", "1", 40, "size of the row group is too small"},
        {"parquet-rg-rec", "100000000", 8, "number of records in one row group is too big"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        input = ScriptedInput{};
        SetUp();
        option(c.name, c.value);
        doubles(c.columns, 1);
        install();
        // Opened directly because write() expects success. The refusal comes before any record is
        // transferred.
        EXPECT_LT(KR_OpenOutFile(handle, 90, path.c_str()), 0);
        EXPECT_NE(std::string(env->transfer.message).find(c.message), std::string::npos) << env->transfer.message;
        KR_CloseFiles(handle);
        // A refused opening must not leave a file behind, not even an empty one.
        EXPECT_FALSE(std::ifstream(path).good());
    }
}

TEST_F(ParquetWriteTest, StringLongerThanItsWidthFailsTheWrite) {
    // The core cuts what the layout knows to be too long; the writer checks again what reaches
    // it, so a value longer than its declared width never lands in the file.
    column("s", kTypeString, 8);
    input.rows = {{"12345678"}};
    install();
    // The steps of write() are spelled out here, since the file has to be open still when the
    // altered record is handed to the writer.
    ASSERT_EQ(KR_OpenOutFile(handle, 90, path.c_str()), 0);
    ASSERT_EQ(KR_TransferAllRecords(handle), 1);
    char *slot = reinterpret_cast<char *>(env->transfer.record_buffer + var(0)->offset);
    std::strcpy(slot, "123456789");
    // Clears any missing code so that the writer looks at the text and does not store a null.
    var(0)->missing_now = 0;
    EXPECT_EQ(parquet_write_record(env), -2);
    EXPECT_NE(std::string(env->transfer.message).find("318"), std::string::npos) << env->transfer.message;
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ParquetWriteTest, FailedCloseDeletesTheOutputAndSaysSo) {
    doubles(1, 3);
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 90, path.c_str()), 0);
    ASSERT_EQ(KR_TransferAllRecords(handle), 3);
    env->transfer.output_file->error_bits |= kFileErrorWrite;  // the disk fills up
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_EQ(count_logged("Error:\tWriting the output file failed, error code: 407"), 1);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ParquetWriteTest, FullDeviceFailsTheOpening) {
    doubles(1, 1);
    install();
    // On Linux this device accepts being opened but fails writes for lack of space. The error must
    // therefore show up during the opening call, before any record is sent.
    path = "/dev/full";
    EXPECT_LT(KR_OpenOutFile(handle, 90, path.c_str()), 0);
    EXPECT_NE(std::string(env->transfer.message).find("408"), std::string::npos) << env->transfer.message;
    KR_CloseFiles(handle);
}

TEST_F(ParquetWriteTest, TextStaysUtf8WhateverTheOutputEncoding) {
    option("out-encoding", "latin1");
    // The width is in bytes: the three umlauts take six in UTF-8 and fill it exactly, whereas
    // Latin-1 would need three.
    column("s", kTypeString, 6);
    input.rows = {{"äöü"}, {"abc"}};
    install();
    const ParquetFileView f = write();
    EXPECT_EQ(*f.cells(0, 0)[0], "äöü");
}

}  // namespace
}  // namespace kr::test
