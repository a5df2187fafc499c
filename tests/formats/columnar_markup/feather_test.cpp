// Feather version 1 files: the reader over files built here (every column kind, nulls, categories,
// time units, refusals and hostile metadata), the writer's bytes for small datasets, and round
// trips of the writer's files through the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/feather_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/feather_builder.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Runs the Feather reader over files assembled by hand and over files that the writer has just
// produced. open hands the bytes to the reader through the transfer state and, when that succeeds,
// lays out a record; next then fills the record with one row, which number, text and missing
// inspect. The writer tests derive from this fixture, script an input, supply the counts the
// writer needs beforehand, and pass the finished file back through open. Environment, messages and
// record are shared state, so a test that opens another file first rebuilds the environment with
// TearDown and SetUp. next needs a successful open, since the record is sized only then.
struct FeatherReadTest : MessageEnv {
    // Keeps the file alive for the whole test: the memory file object is given a pointer into this
    // vector, so a local copy inside open would be gone before the first record is read.
    FeatherBytes bytes;
    std::vector<unsigned char> record;

    // Does by hand what opening an input by path would set up: file object, format id, path and
    // arena. The -99 given to guarded lies apart from the 0 and -1 that the tests expect of the
    // reader, so an aborted call cannot pass for either.
    int open(FeatherBytes file) {
        bytes = std::move(file);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.feather");
        t.input_format_id = 80;
        std::strcpy(t.input_path, "test.feather");
        mem_general_arena_create(env);
        const int r = guarded(env, -99, [&] { return feather_read_dict(env); });
        // All variables are selected and the record laid out only after the dictionary exists. The
        // eight spare bytes keep the fixed eight-byte copy in number inside the buffer for an
        // offset near the record's end.
        if (r >= 0) {
            for (Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
            record.assign(static_cast<size_t>(lay_out_record(env)) + 8, 0);
            t.record_buffer = record.data();
        }
        return r;
    }
    // Zeroes the record first, so a value left from the previous row cannot satisfy a check on
    // this one. Returns 0 for a row and -1 at the end.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return feather_read_record(env); });
    }
    Variable *var(int i) { return var_at(env, i); }
    // Numeric cells are read as doubles whatever the variable's type, byte and float columns
    // included. The copy goes through memcpy because the offset need not be aligned for a double.
    double number(int i) {
        double d;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    bool missing(int i) { return var(i)->missing_now != 0; }
    // Takes the characters up to the first NUL, so a null string and an empty one both come back
    // as "". Use missing to tell a null from a value.
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    int32_t last_code() const { return env->transfer.last_module_error; }
};

// A column of n strings takes n + 1 offsets, and string i spans o[i] up to o[i + 1]. With {0, 2,
// 2, 5} the three strings are 2, 0 and 3 bytes long.
FeatherBytes utf8_offsets(std::initializer_list<int32_t> o) { return feather_values<int32_t>(o); }

// Numbers of every width and signedness, a bitmap over a value slot, BOOL bits.
TEST_F(FeatherReadTest, NumbersOfEveryKindAndTheirNulls) {
    // Each buffer call returns the file position that the column's array then names. The array
    // arguments are type, position, length, null count and total bytes; three uint32 values take
    // 12 bytes, stated as 16 because buffers are padded to eight.
    FeatherFileBuilder b;
    const int64_t i8 = b.buffer(feather_values<int8_t>({-1, 5, 127}));
    const int64_t u32 = b.buffer(feather_values<uint32_t>({4000000000u, 0, 1}));
    // A column with nulls has one position for bitmap and values together, so the position of the
    // doubles that follow is not kept: 8 bytes of bitmap plus 24 of values make the 32 stated
    // below.
    const int64_t bitmap = b.buffer({0x05});  // rows 0 and 2 present
    b.buffer(feather_values<double>({1.5, 99, -2}));  // row 1 holds 99 but is null
    const int64_t i64v = b.buffer(feather_values<int64_t>({-(int64_t{1} << 40), 7, 0}));
    // Bits run from the lowest: 0x06 is 110 in binary, so rows 0, 1 and 2 read 0, 1 and 1.
    const int64_t bools = b.buffer({0x06});
    const int64_t u8 = b.buffer(feather_values<uint8_t>({255, 0, 1}));
    const int64_t i16 = b.buffer(feather_values<int16_t>({-300, 0, 1}));
    const int64_t u16 = b.buffer(feather_values<uint16_t>({65535, 0, 1}));
    const int64_t f32 = b.buffer(feather_values<float>({0.5f, 0, 1}));
    const FeatherBytes file = b.finish(feather_ctable(
        3, {feather_column("i8", feather_array(1, i8, 3, 0, 8)), feather_column("u32", feather_array(7, u32, 3, 0, 16)),
            feather_column("d", feather_array(10, bitmap, 3, 1, 32)),
            feather_column("i64", feather_array(4, i64v, 3, 0, 24)), feather_column("b", feather_array(0, bools, 3, 0, 8)),
            feather_column("u8", feather_array(5, u8, 3, 0, 8)), feather_column("i16", feather_array(2, i16, 3, 0, 8)),
            feather_column("u16", feather_array(6, u16, 3, 0, 8)), feather_column("f", feather_array(9, f32, 3, 0, 16))}));
    ASSERT_EQ(open(file), 0) << message();
    // Unsigned columns go to a wider type because their top values do not fit the signed type of
    // the same width: 255 needs more than a signed byte, 65535 more than a signed 16-bit integer,
    // and 4000000000 more than a signed 32-bit one. 64-bit integers become doubles, which hold
    // -2^40 exactly.
    const uint16_t types[] = {kTypeByte, kTypeDouble, kTypeDouble, kTypeDouble, kTypeByte, kTypeInt, kTypeInt, kTypeLong, kTypeFloat};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(var(i)->type, types[i]) << i;
    EXPECT_EQ(var(1)->native_type, 7);
    // Floating columns state no decimals; integer ones none after the point.
    for (int i : {2, 8}) EXPECT_EQ(var(i)->decimals, kDecimalsNone) << i;
    for (int i : {0, 1, 3, 7}) EXPECT_EQ(var(i)->decimals, 0) << i;
    EXPECT_EQ(env->transfer.input_case_count, 3);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), -1);
    EXPECT_EQ(number(1), 4000000000.0);
    EXPECT_EQ(number(2), 1.5);
    EXPECT_EQ(number(3), -1099511627776.0);
    EXPECT_EQ(number(4), 0);
    EXPECT_EQ(number(5), 255);
    EXPECT_EQ(number(6), -300);
    EXPECT_EQ(number(7), 65535);
    EXPECT_EQ(number(8), 0.5);
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(2));
    EXPECT_FALSE(missing(0));
    EXPECT_EQ(number(4), 1);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(2), -2);
    EXPECT_FALSE(missing(2));
    // The end, then the first row again.
    EXPECT_EQ(next(), -1);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), -1);
}

TEST_F(FeatherReadTest, StringsCategoriesAndTheirWidths) {
    FeatherFileBuilder b;
    // 0x05 marks rows 0 and 2 as present. The null row 1 still has its pair of offsets, 2 and 2,
    // so the row after it starts at the right character. Bitmap, offsets and characters take 8 +
    // 16 + 8 = 32 bytes.
    const int64_t s = b.buffer({0x05});
    b.buffer(utf8_offsets({0, 2, 2, 5}));
    b.buffer({'a', 'b', 'c', 'd', 'e'});
    // Codes are positions in the levels, counted from zero: 1, 0, 1 with levels a and b read b, a,
    // b.
    const int64_t codes = b.buffer(feather_values<int8_t>({1, 0, 1}));
    const int64_t levels = b.buffer(utf8_offsets({0, 1, 2}));
    b.buffer({'a', 'b'});
    const int64_t ncodes = b.buffer({0x03});
    // The bitmap 0x03 leaves row 2 null, so its code must not be looked up: -1 is outside the two
    // levels and would otherwise count as a bad category code.
    b.buffer(feather_values<int16_t>({0, 1, -1}));  // pandas writes -1 at a null row
    // One levels table serves both category columns; the code columns differ in width, int8 and
    // int16, and only the second has nulls.
    FbTable cat;
    cat.table(0, feather_array(11, levels, 2, 0, 16));
    const FeatherBytes file = b.finish(feather_ctable(
        3, {feather_column("s", feather_array(11, s, 3, 1, 32)), feather_column("c", feather_array(1, codes, 3, 0, 8), 1, &cat),
            feather_column("n", feather_array(2, ncodes, 3, 1, 16), 1, &cat)}));
    ASSERT_EQ(open(file), 0) << message();
    EXPECT_EQ(var(0)->type, kTypeString);
    EXPECT_EQ(var(0)->input_width, 3u);  // the last string is the longest
    EXPECT_EQ(var(1)->input_width, 1u);
    const char *want[3][3] = {{"ab", "b", "a"}, {"", "a", "b"}, {"cde", "b", ""}};
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(next(), 0);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(text(c), want[r][c]) << r << c;
    }
    EXPECT_EQ(next(), -1);
}

TEST_F(FeatherReadTest, TimestampsDatesAndTimesByTheirUnits) {
    FeatherFileBuilder b;
    // One day in nanoseconds. Day 25569 is 1970-01-01 in the engine's count, so the first row must
    // read 25570.
    const int64_t ts = b.buffer(feather_values<int64_t>({86400000000000, 0}));
    const int64_t ms = b.buffer(feather_values<int64_t>({1500, -1000}));
    const int64_t days = b.buffer(feather_values<int32_t>({1, -1}));
    const int64_t times = b.buffer(feather_values<int64_t>({43200000000, 0}));
    FbTable oslo, utc, date, micro;
    // Field 0 is the unit: 3 is nanoseconds, 1 milliseconds and 2 microseconds. Only the first
    // table names a zone, so only that variable may get a TIMEZONE attribute.
    oslo.u8(0, 3).str(1, "Europe/Oslo");
    utc.u8(0, 1);
    micro.u8(0, 2);
    const FeatherBytes file = b.finish(feather_ctable(
        2, {feather_column("ts", feather_array(4, ts, 2, 0, 16), 2, &oslo),
            feather_column("ms", feather_array(4, ms, 2, 0, 16), 2, &utc),
            feather_column("d", feather_array(3, days, 2, 0, 8), 3, &date),
            feather_column("t", feather_array(4, times, 2, 0, 16), 4, &micro)}));
    ASSERT_EQ(open(file), 0) << message();
    EXPECT_EQ(var(0)->type, kTypeDateTime);
    EXPECT_EQ(var(2)->type, kTypeDate);
    EXPECT_EQ(var(3)->type, kTypeTime);
    const LabelNode *zone = var(0)->extended_attributes;
    ASSERT_NE(zone, nullptr);
    EXPECT_STREQ(zone->label, "TIMEZONE");
    EXPECT_STREQ(zone->value_text, "Europe/Oslo");
    EXPECT_EQ(var(1)->extended_attributes, nullptr);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 25570.0);
    // 1500 ms is 1.5 seconds after the epoch. The second row is one second before it, which checks
    // that negative times count backwards; day -1 in the date column likewise gives 25568.
    EXPECT_DOUBLE_EQ(number(1), 25569.0 + 1.5 / 86400);
    EXPECT_EQ(number(2), 25570.0);
    EXPECT_EQ(number(3), 0.5);
    ASSERT_EQ(next(), 0);
    EXPECT_DOUBLE_EQ(number(1), 25569.0 - 1.0 / 86400);
    EXPECT_EQ(number(2), 25568.0);
}

// Columns without an engine type are left out with a warning; the others keep their values.
TEST_F(FeatherReadTest, ColumnsWithoutAVariableTypeAreLeftOut) {
    FeatherFileBuilder b;
    const int64_t bin = b.buffer(utf8_offsets({0, 1}));
    b.buffer({'x'});
    const int64_t d = b.buffer(feather_values<double>({4.5}));
    const FeatherBytes file = b.finish(feather_ctable(
        1, {feather_column("bin", feather_array(12, bin, 1, 0, 16)), feather_column("d", feather_array(10, d, 1, 0, 8))}));
    ASSERT_EQ(open(file), 0) << message();
    // The surviving column moves up to index 0, so variable positions do not match column
    // positions once a column has been left out.
    EXPECT_EQ(env->transfer.variable_count, 1);
    EXPECT_STREQ(var(0)->name, "d");
    EXPECT_TRUE(saw_containing("[bin]")) << all_messages();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 4.5);
}

// Builds a valid one-value file by default. The value sits at position 8, directly after the magic
// and its four zero bytes; changing one argument breaks just that property, whether position, row
// count or version.
FeatherBytes one_double_file(int64_t offset = 8, int64_t rows = 1, int32_t version = 2) {
    FeatherFileBuilder b;
    b.buffer(feather_values<double>({1}));
    return b.finish(feather_ctable(rows, {feather_column("x", feather_array(10, offset, 1, 0, 8))}, version));
}

// Refusals and hostile metadata end with their codes, never a read outside the file.
TEST_F(FeatherReadTest, RefusalsAndBrokenFilesGiveTheirCodes) {
    struct Case {
        const char *what;
        FeatherBytes file;
        int32_t code;
    };
    FeatherBytes arrow = {'A', 'R', 'R', 'O', 'W', '1', 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    FeatherBytes stream = {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    FeatherBytes nonzero = one_double_file();
    // The four bytes after the leading magic must be zero, and one set byte there is enough for a
    // refusal.
    nonzero[5] = 1;
    FeatherBytes bad_tail = one_double_file();
    bad_tail.back() = 'X';
    FeatherBytes huge_length = one_double_file();
    // The metadata length is the four bytes in front of the closing magic, hence size minus 8. The
    // value put there, 2147483632, is far beyond the file but still positive as a signed 32-bit
    // number.
    fb_put(huge_length, huge_length.size() - 8, 0x7FFFFFF0, 4);
    // Category codes beyond the levels; string offsets that decrease.
    FeatherFileBuilder cb;
    // Code 2 against a single level, whose only valid code is 0.
    const int64_t codes = cb.buffer(feather_values<int8_t>({2}));
    const int64_t levels = cb.buffer(utf8_offsets({0, 1}));
    cb.buffer({'a'});
    FbTable cat;
    cat.table(0, feather_array(11, levels, 1, 0, 16));
    FeatherFileBuilder sb;
    // The second string would run from 3 back to 1, a negative length, although both offsets lie
    // within the three characters.
    const int64_t offsets = sb.buffer(utf8_offsets({0, 3, 1}));
    sb.buffer({'a', 'b', 'c'});
    FeatherFileBuilder lb;
    // These offsets increase, so the order check alone passes them; what is wrong is that the
    // characters would end about 2 GB past the file.
    const int64_t long_offsets = lb.buffer(utf8_offsets({0, 0x7FFFFFF0}));
    const Case cases[] = {
        {"arrow", arrow, 329},
        {"stream", stream, 301},
        {"nonzero bytes 4-7", nonzero, 301},
        {"tail magic", bad_tail, 302},
        {"metadata length", huge_length, 246},
        {"version", one_double_file(8, 1, 3), 326},
        {"buffer past the end", one_double_file(1 << 20), 309},
        {"rows past the buffers", one_double_file(8, 5), 239},
        {"category code", cb.finish(feather_ctable(1, {feather_column("c", feather_array(1, codes, 1, 0, 8), 1, &cat)})), 212},
        {"offsets", sb.finish(feather_ctable(2, {feather_column("s", feather_array(11, offsets, 2, 0, 24))})), 219},
        {"characters past the end",
         lb.finish(feather_ctable(1, {feather_column("s", feather_array(11, long_offsets, 1, 0, 8))})), 218},
        {"short", FeatherBytes{'F', 'E', 'A', '1'}, 202},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old environment is torn down before open replaces bytes, because its file object was
        // given a pointer into them. Clearing messages keeps one case's text out of the next.
        TearDown();
        messages.clear();
        SetUp();
        EXPECT_EQ(open(c.file), -1);
        EXPECT_EQ(last_code(), c.code) << message();
    }
    TearDown();
    messages.clear();
    SetUp();
    open(arrow);
    EXPECT_NE(message().find("Reading Feather v.2 file written by Arrow R package or a compatible one is not supported."),
              std::string::npos)
        << message();
}

TEST_F(FeatherReadTest, FilesOf2GBOrMoreAreRefused) {
    TempDir dir;
    const std::string path = dir.file("big.feather");
    {
        std::ofstream out(path, std::ios::binary);
        // The length is given explicitly because the literal contains NULs, at which a plain
        // string write would stop.
        out.write("FEA1\0\0\0\0", 8);
    }
    // Extends the file without writing its contents. The size is 2^31 - 2, so the refusal already
    // applies two bytes below 2^31. The inner block has closed the stream by now, so its eight
    // bytes are in place.
    ASSERT_EQ(truncate(path.c_str(), 2147483646), 0);
    ASSERT_EQ(KR_OpenInputFile(handle, 80, path.c_str()), 0);
    // Opening by path succeeds; the size is refused only when the dictionary is read.
    EXPECT_LT(KR_ReadDict(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("longer than 2 GB (error 281)"), std::string::npos)
        << KR_GetErrorMsg(handle);
}

// ---- The writer ----------------------------------------------------------------------------------

struct FeatherWriteTest : FeatherReadTest {
    ScriptedInput input;
    TempDir dir;
    // Must stay below dir, because members are initialised in declaration order and this one calls
    // it.
    std::string path = dir.file("out.feather");

    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // Stands for the pre-pass: the accepted cases and each string variable's byte total.
    void counted(double cases) {
        install_scripted_input(env, &input);
        env->transfer.cases_accepted = cases;
        for (size_t c = 0; c < input.columns.size(); ++c) {
            uint64_t total = 0;
            for (const auto &row : input.rows) total += row[c].missing ? 0 : row[c].text.size();
            var(static_cast<int>(c))->string_byte_total = total;
        }
    }
    // Runs a whole transfer and returns the file's bytes. With the default -1 the record count is
    // not checked, which suits a transfer meant to fail. The files are closed before reading, so
    // the bytes are those of the finished file.
    FeatherBytes write(int expected_records = -1) {
        EXPECT_EQ(KR_OpenOutFile(handle, 80, path.c_str()), 0) << message();
        const int n = KR_TransferAllRecords(handle);
        if (expected_records >= 0) {
            EXPECT_EQ(n, expected_records) << message();
        }
        KR_CloseFiles(handle);
        return test::read_file_bytes(path);
    }
    // Starts a new environment, so var, number and message afterwards speak of the reader's
    // dictionary and no longer of the scripted input. The bytes are taken by value because open
    // keeps them.
    int reopen(FeatherBytes file) {
        TearDown();
        messages.clear();
        SetUp();
        return open(std::move(file));
    }
};

// Assembles a little-endian number from its highest byte down, whatever the byte order of the
// machine: 14 00 00 00 in hex gives 20.
uint32_t u32_of(const FeatherBytes &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t u64_of(const FeatherBytes &b, size_t at) { return u32_of(b, at) | static_cast<uint64_t>(u32_of(b, at + 4)) << 32; }

TEST_F(FeatherWriteTest, ThreeDoublesWithAndWithoutANull) {
    for (bool with_null : {false, true}) {
        SCOPED_TRACE(with_null);
        TearDown();
        SetUp();
        // The columns of the previous pass would otherwise remain, and column would append a
        // second x.
        input = ScriptedInput{};
        column("x", kTypeDouble);
        input.rows = {{1.0}, {2.0}, {with_null ? ScriptedValue::missing_value() : ScriptedValue(3.0)}};
        counted(3);
        const FeatherBytes f = write(3);
        // Three doubles take 24 bytes, and a bitmap padded to eight makes 32. The null count adds
        // one 64-bit field to the metadata, 148 to 156, so the files are 188 and 204 bytes long.
        const size_t data = with_null ? 32 : 24;
        const size_t meta_size = with_null ? 156 : 148;
        ASSERT_EQ(f.size(), 8 + data + meta_size + 8);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 8), std::string("FEA1\0\0\0\0", 8));
        EXPECT_EQ(u32_of(f, f.size() - 8), meta_size);
        EXPECT_EQ(std::string(f.end() - 4, f.end()), "FEA1");
        if (with_null) {
            // Rows 0 and 1 present, row 2 null: binary 011.
            EXPECT_EQ(f[8], 0x03);
        }
        const size_t m = 8 + data;
        EXPECT_EQ(u32_of(f, m), 20u);          // root uoffset
        EXPECT_EQ(u64_of(f, m + 32), 3u);      // num_rows
        EXPECT_EQ(u32_of(f, m + 40), 1u);      // columns vector
        EXPECT_EQ(u32_of(f, m + 44), 24u);
        EXPECT_EQ(u32_of(f, m + 76), 40u);     // values uoffset: 76 -> 116
        EXPECT_EQ(u32_of(f, m + 84), 1u);      // name length
        EXPECT_EQ(f[m + 88], 'x');
        // Start of the part describing the values array; positions below are relative to it. A
        // null count of zero is not stored, so the total byte count stands at 40 without nulls and
        // moves to 48 with one.
        const size_t pa = m + 100;
        EXPECT_EQ(f[pa + 23], 10);                // DOUBLE
        EXPECT_EQ(u64_of(f, pa + 24), 8u);        // offset
        EXPECT_EQ(u64_of(f, pa + 32), 3u);        // length
        if (with_null) {
            EXPECT_EQ(u64_of(f, pa + 40), 1u);   // null count
            EXPECT_EQ(u64_of(f, pa + 48), 32u);  // total bytes
        } else {
            EXPECT_EQ(u64_of(f, pa + 40), 24u);
        }
        ASSERT_EQ(reopen(f), 0) << message();
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 1.0);
        next();
        next();
        EXPECT_EQ(missing(0), with_null);
    }
}

TEST_F(FeatherWriteTest, StringOffsetsAndCharacters) {
    column("s", kTypeString, 3);
    input.rows = {{"ab"}, {ScriptedValue::missing_value()}, {"cde"}};
    counted(3);
    var(0)->string_byte_total = 1;  // fewer than the strings need: the buffer grows
    const FeatherBytes f = write(3);
    // The bitmap fills bytes 8 to 15, the four offsets 16 to 31 and the characters 32 to 39. The
    // five characters are padded with zeros to eight, and the null row repeats offset 2.
    EXPECT_EQ(f[8], 0x05);
    EXPECT_EQ(f.size() >= 48u, true);
    const uint32_t offsets[] = {0, 2, 2, 5};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(u32_of(f, 16 + 4 * i), offsets[i]);
    EXPECT_EQ(std::string(f.begin() + 32, f.begin() + 40), std::string("abcde\0\0\0", 8));
    ASSERT_EQ(reopen(f), 0) << message();
    const char *want[] = {"ab", "", "cde"};
    for (const char *w : want) {
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(text(0), w);
    }
}

// Every variable type through the reader: integers come back as long, times to the millisecond,
// datetimes to the millisecond with their zone, and a value the column cannot hold as a null.
// (The writer once cut datetimes to their second; pandas' Feather files keep the fraction, and a
// conversion must not lose it.)
TEST_F(FeatherWriteTest, EveryTypeReadsBack) {
    column("s", kTypeString, 8);
    column("b", kTypeByte);
    column("i", kTypeLong);
    column("f", kTypeFloat);
    column("d", kTypeDouble);
    column("dt", kTypeDate);
    column("tm", kTypeTime);
    column("ts", kTypeDateTime);
    column("oslo", kTypeDateTime);
    const ScriptedValue na = ScriptedValue::missing_value();
    const double noon = 25569.0 + 0.5 + 0.75 / 86400;  // 1970-01-01 12:00:00.750
    input.rows = {
        {"Grüße", -5.0, 3e9, 1.5, 2.25, 25570.0, 0.5 + 0.75 / 86400, noon, 25569.0},
        {"", na, -70000.0, na, na, na, na, na, na},
        {"z", 7.0, na, -1.5, 1e300, 25568.0, 0.0, 25568.25, 25569.0},
    };
    counted(3);
    // Set before the file is written, together with the attribute on the last column, so the zone
    // name can reach the file. The ts column gets no zone and is expected back as UTC.
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    attr_add_text(env, &var(8)->extended_attributes, "TIMEZONE", "Europe/Oslo", kAttrVariableKind);
    const FeatherBytes f = write(3);
    ASSERT_FALSE(f.empty()) << message();
    EXPECT_TRUE(saw_containing("i has values that its Feather column type cannot hold")) << all_messages();
    ASSERT_EQ(reopen(f), 0) << message();
    EXPECT_EQ(var(1)->type, kTypeLong);
    EXPECT_EQ(var(2)->type, kTypeLong);
    EXPECT_EQ(var(5)->type, kTypeDate);
    EXPECT_EQ(var(6)->type, kTypeTime);
    ASSERT_NE(var(7)->extended_attributes, nullptr);
    EXPECT_STREQ(var(7)->extended_attributes->value_text, "UTC");
    ASSERT_NE(var(8)->extended_attributes, nullptr);
    EXPECT_STREQ(var(8)->extended_attributes->value_text, "Europe/Oslo");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(0), "Grüße");
    EXPECT_EQ(number(1), -5);
    // The largest signed 32-bit integer is 2147483647, so this cell is stored as a null and the
    // warning checked above names the column.
    EXPECT_TRUE(missing(2));  // 3e9 is no 32-bit integer
    EXPECT_EQ(number(3), 1.5);
    EXPECT_EQ(number(4), 2.25);
    EXPECT_EQ(number(5), 25570.0);
    EXPECT_NEAR(number(6) * 86400000, 43200750, 1e-6);
    // The tolerance is wider than for the time column because doubles near 25569 are about 3.6e-12
    // days apart, some 0.0003 ms. 12:00:00.750 is 43200750 ms into the day.
    EXPECT_NEAR((number(7) - 25569.0) * 86400000, 43200750, 1e-3);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(0), "");
    // In the second row only the long column has a value; the string cell is empty and also reads
    // back as missing.
    for (int c = 1; c < 9; ++c) EXPECT_EQ(missing(c), c != 2) << c;
    EXPECT_EQ(number(2), -70000);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(4), 1e300);
    EXPECT_EQ(number(5), 25568.0);
    EXPECT_NEAR((number(7) - 25569.0) * 86400, -0.75 * 86400, 1e-6);
}

// A date variable carrying a time of day keeps its day: 1969-12-31 12:00 is day -1, not 1970.
TEST_F(FeatherWriteTest, DatesWithATimeOfDayKeepTheirDay) {
    column("dt", kTypeDate);
    const double values[] = {25568.5, 2.75, -1.25, 25569.75};
    // The day is the whole part of the engine's number, cut toward zero before the shift to 1970.
    // 25568.5 gives 25568, whereas shifting first gives -0.5, which cuts to 0 and lands on
    // 1970-01-01. -1.25 gives -1, so rounding down to -2 would be wrong too.
    const double days[] = {25568.0, 2.0, -1.0, 25569.0};
    for (double v : values) input.rows.push_back({v});
    counted(std::size(values));
    const FeatherBytes f = write(static_cast<int>(std::size(values)));
    ASSERT_FALSE(f.empty()) << message();
    ASSERT_EQ(reopen(f), 0) << message();
    for (double want : days) {
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), want);
    }
}

// Two columns of one name (a repeated delimited heading): readers of the file build a data frame
// by name and kept one; the repeat takes a counter.
TEST_F(FeatherWriteTest, RepeatedNamesTakeACounter) {
    // Names are compared with regard to case: the second x becomes x0, while X is a name of its
    // own and stays. The values 1, 2 and 3 show that each column kept its data.
    for (const char *name : {"x", "x", "X"}) column(name, kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0}};
    counted(1);
    const FeatherBytes f = write(1);
    ASSERT_FALSE(f.empty()) << message();
    EXPECT_TRUE(saw_containing("The column name [x] is used by an earlier column; this column is named [x0].")) << all_messages();
    ASSERT_EQ(reopen(f), 0) << message();
    ASSERT_EQ(next(), 0);
    const char *names[] = {"x", "x0", "X"};
    for (int c = 0; c < 3; ++c) {
        EXPECT_STREQ(var(c)->name, names[c]) << c;
        EXPECT_EQ(number(c), c + 1.0) << c;
    }
}

TEST_F(FeatherWriteTest, WithoutThePrePassTheWriterRefuses) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    // The input is installed directly and not through counted, so no case count or string totals
    // are set. The refusal comes when the output is opened, before any record.
    install_scripted_input(env, &input);
    EXPECT_LT(KR_OpenOutFile(handle, 80, path.c_str()), 0);
    EXPECT_NE(message().find("Writing Feather files requires optimization of input data."), std::string::npos) << message();
}

// Fewer records than counted: the file holds the rows written. More: the transfer fails and
// leaves no file.
TEST_F(FeatherWriteTest, TransfersShorterOrLongerThanCounted) {
    column("s", kTypeString, 4);
    column("x", kTypeDouble);
    input.rows = {{"ab", 1.0}, {"c", 2.0}};
    // Five cases are announced but two arrive, so the row count in the file must come from the
    // rows written, not from the announcement.
    counted(5);
    FeatherBytes f = write(2);
    ASSERT_EQ(reopen(f), 0) << message();
    EXPECT_EQ(env->transfer.input_case_count, 2);

    TearDown();
    SetUp();
    input = ScriptedInput{};
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}, {3.0}};
    counted(2);
    // The first half left a file at this path. Without the removal, write would read that one back
    // and the check for an empty result would fail.
    std::filesystem::remove(path);  // a failure leaves a previous file as it was
    f = write();
    EXPECT_TRUE(f.empty());
}

// The pre-pass from a delimited file, then the file read back.
TEST_F(FeatherWriteTest, ThroughThePrePass) {
    const std::string csv = dir.file("in.csv");
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the next line opens it.
    std::ofstream(csv) << "n,x,s\n1,0.1,ab\n-2,2.5,\n3,,xyz\n";
    ASSERT_EQ(KR_OpenInputFile(handle, 18, csv.c_str()), 0) << message();
    ASSERT_GE(KR_ReadDict(handle), 0) << message();
    KR_SelectAllVars(handle);
    KR_SetOption(handle, kOptRecsToOptimize, kOptimizeAllRecords, nullptr);
    // A real pre-pass takes the place of counted here: it reads all records with the flags that
    // format 80 asks for, and is closed before the transfer starts.
    ASSERT_EQ(KR_OptimizeInitEx(handle, 80, KR_OutputOptimizeFlags(80)), 0);
    ASSERT_GE(KR_OptimizeDo(handle, 0), 0);
    KR_OptimizeClose(handle);
    const FeatherBytes f = write(3);
    ASSERT_EQ(reopen(f), 0) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1);
    EXPECT_EQ(number(1), 0.1);
    EXPECT_EQ(text(2), "ab");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(1), 2.5);
    ASSERT_EQ(next(), 0);
    // The empty numeric field in the third line comes back as a null.
    EXPECT_TRUE(missing(1));
    EXPECT_EQ(text(2), "xyz");
}

}  // namespace
}  // namespace kr::test
