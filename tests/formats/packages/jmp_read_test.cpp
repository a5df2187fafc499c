// The JMP reader over tables made by the builder: every magic and level, narrow and wide layouts,
// every column kind and data mode, properties, encodings, and damaged or hostile tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
#include "formats/packages/jmp_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/jmp_builder.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Tail of the message shared by the four version cases in RefusedFilesEndWithTheirError.
constexpr char kWrongVersion[] = "\nReading JMP table (dictionary error) was stopped because the file has wrong version.";

// Calls the reader's own functions on a table held in memory, without files or exports, so that a
// test can look at variables, the record buffer and the error message directly. The order is
// reset() if an environment was used before, set() for options, open(), then next() for each row.
struct JmpReaderTest : MessageEnv {
    // Kept as a member because the file object is opened on this memory and next() still reads
    // through it after open() has returned.
    std::string bytes;
    std::vector<unsigned char> record;

    // Fills in by hand what the exports would set up, then reads the dictionary and lays out the
    // record. The result is the reader's own, except for -99, the fallback given to guarded(), and
    // -98 if the layout fails.
    int open(const std::string &file, int id = 60) {
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.jmp");
        t.input_format_id = id;
        std::strcpy(t.input_path, "test.jmp");
        mem_general_arena_create(env);
        const int r = guarded(env, -99, [&] { return jmp_read_dict(env); });
        if (r >= 0) {
            const int32_t size = guarded(env, -99, [&] { return lay_out_record(env); });
            if (size < 0) return -98;
            // record_buffer points into this vector, so it must not be resized until the next
            // open().
            record.assign(static_cast<size_t>(size) + 8, 0);
            t.record_buffer = record.data();
        }
        return r;
    }
    // Lets one test read many tables, each in a fresh environment. The tests set options after
    // this call, not before it.
    void reset() {
        TearDown();
        messages.clear();
        record.clear();
        SetUp();
    }
    void set(int code, int64_t value) { env->option_slots[option_slot_index(code)] = value; }
    int next() {
        // Clearing the buffer first means that a value left over from the previous row cannot pass
        // for one the reader has just written.
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return jmp_read_record(env); });
    }
    Variable *var(int index) { return var_at(env, index); }
    // Every numeric variable is stored as an 8-byte double in the record, even when its cells were
    // one or two bytes wide. The copy through memcpy does not depend on the alignment of the
    // offset.
    double number(int index) {
        double d = 0;
        std::memcpy(&d, record.data() + var(index)->offset, 8);
        return d;
    }
    // Missing is a flag on the variable for the current row, so it must be asked before the next
    // call of next().
    bool missing(int index) { return var(index)->missing_now != 0; }
    std::string text(int index) { return reinterpret_cast<const char *>(record.data() + var(index)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
};

// A table of one column of each basic kind, in the given layout.
JmpBuilder basic_table(uint32_t level, int magic) {
    JmpBuilder b(level, magic);
    // From level 5 on, texts in fixed cells are padded with NUL; below that a length byte stands
    // in front.
    const bool wide = level >= 5;
    b.table.rows = 3;
    b.add({"x", jmp::kColFloat, 8, 2, 8, {}, b.f64s({1.5, -2, NAN})});
    // Every column has one missing cell: NaN, 0x8001 and 0x80000001 in the third row, and 0x81 and
    // the empty text in the second.
    b.add({"i2", jmp::kColInt2, 6, 0, 2, {}, b.i16s({7, -300, 0x8001})});
    b.add({"i4", jmp::kColInt4, 10, 0, 4, {}, b.i32s({70000, -1, 0x80000001LL})});
    b.add({"b", jmp::kColByte, 4, 0, 1, {}, b.i8s({-5, 0x81, 100})});
    const std::vector<std::string> names = {"abc", "", "hello"};
    b.add({"s", jmp::kColCharacter, 10, 10, 11, {},
           wide ? JmpBuilder::padded_cells(11, names) : JmpBuilder::prefixed_cells(11, names)});
    return b;
}

TEST_F(JmpReaderTest, EveryMagicAndLevelReadsTheSameTable) {
    // The contents are the same throughout, so a difference in any value comes from the layout,
    // the byte order or the offset table.
    for (uint32_t level : {2u, 3u, 4u, 5u, 6u}) {
        for (int magic = 0; magic < jmp::kMagicCount; ++magic) {
            for (bool offsets : {true, false}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " magic " << magic << " offsets " << offsets);
                reset();
                JmpBuilder b = basic_table(level, magic);
                // Only levels below 5 are tried without an offset table. For the wide levels both
                // passes of the loop build the same table.
                b.table.offsets = offsets || level >= 5;
                ASSERT_EQ(open(b.build()), 0) << message();
                ASSERT_EQ(env->transfer.input_case_count, 3);
                EXPECT_STREQ(var(0)->name, "x");
                EXPECT_EQ(var(0)->type, kTypeDouble);
                EXPECT_EQ(var(0)->decimals, 2);
                EXPECT_EQ(var(1)->type, kTypeInt);
                EXPECT_EQ(var(2)->type, kTypeLong);
                EXPECT_EQ(var(3)->type, kTypeByte);
                EXPECT_EQ(var(4)->type, kTypeString);
                ASSERT_EQ(next(), 0);
                // The integers come back as doubles: 7 was a 2-byte cell, 70000 a 4-byte one and
                // -5 a single byte.
                EXPECT_EQ(number(0), 1.5);
                EXPECT_EQ(number(1), 7);
                EXPECT_EQ(number(2), 70000);
                EXPECT_EQ(number(3), -5);
                EXPECT_EQ(text(4), "abc");
                ASSERT_EQ(next(), 0);
                EXPECT_EQ(number(0), -2);
                EXPECT_EQ(number(1), -300);
                EXPECT_EQ(number(2), -1);
                EXPECT_TRUE(missing(3));  // BYTE 0x81
                EXPECT_TRUE(missing(4));  // empty text
                ASSERT_EQ(next(), 0);
                EXPECT_TRUE(missing(0));  // NaN
                EXPECT_TRUE(missing(1));  // INT2 0x8001
                EXPECT_TRUE(missing(2));  // INT4 0x80000001
                EXPECT_EQ(number(3), 100);
                EXPECT_EQ(text(4), "hello");
                EXPECT_EQ(next(), -1);
                ASSERT_EQ(next(), 0);  // after the end, row 0 again
                EXPECT_EQ(number(0), 1.5);
            }
        }
    }
}

TEST_F(JmpReaderTest, TypeFourIsATextInLittleEndianTablesAndANumberInBigEndianOnes) {
    for (int magic : {0, 2}) {
        reset();
        JmpBuilder b(3, magic);
        b.table.rows = 1;
        // The byte order that goes with the magic decides both which cells are built and what is
        // expected, since the column type is the same in both tables.
        const bool is_text = !b.big();
        b.add({"f", jmp::kColCharOrFloat, 8, 0, 8, {}, is_text ? JmpBuilder::prefixed_cells(8, {"abc"}) : b.f64s({2.5})});
        ASSERT_EQ(open(b.build()), 0) << message();
        EXPECT_EQ(var(0)->type, is_text ? kTypeString : kTypeDouble);
        ASSERT_EQ(next(), 0);
        if (is_text) {
            EXPECT_EQ(text(0), "abc");
        } else {
            EXPECT_EQ(number(0), 2.5);
        }
    }
}

TEST_F(JmpReaderTest, LevelSevenDropsTheCompatibilityTable) {
    JmpBuilder b(7, 2);
    // A level-7 file holds two tables. The compatibility table has another column and another
    // number of rows, so reading the wrong one would show at once.
    b.compatibility.rows = 1;
    b.compatibility.columns.push_back({"old", jmp::kColFloat, 8, 0, 8, {}, b.f64s({9})});
    b.table.rows = 2;
    b.add({"new", jmp::kColFloat, 8, 0, 8, {}, b.f64s({1, 2})});
    b.add({"t", jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(1, {"ab", "cde"})});
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(env->transfer.variable_count, 2);
    EXPECT_STREQ(var(0)->name, "new");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1);
    EXPECT_EQ(text(1), "ab");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(1), "cde");
}

TEST_F(JmpReaderTest, RefusedFilesEndWithTheirError) {
    // Byte 7 carries the level in a table with magic 0. The rest stays a good level-3 table, so a
    // refusal can only be due to the level.
    const auto level = [](uint32_t l) {
        std::string f = basic_table(3, 0).build();
        f[7] = static_cast<char>(l);
        return f;
    };
    JmpBuilder seven(7, 0);
    seven.compatibility.rows = 0;
    // The file says 7 but its second table says 6, so the level has to be checked again when the
    // second table is reached.
    seven.second_level = 6;
    seven.table.rows = 0;
    JmpBuilder narrow_table = basic_table(3, 0);
    std::string short_offsets = narrow_table.build();
    // The offsets take 4 bytes each, so five columns need 20.
    short_offsets[23] = 8;  // an offset table of 8 bytes for 5 columns (the u16 after the empty property block)
    const struct {
        const char *name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"level 1", level(1), kWrongVersion},
        {"level 0", level(0), kWrongVersion},
        {"level 8", level(8), kWrongVersion},
        {"second level 6", seven.build(), kWrongVersion},
        {"no magic", "\x01\x02\x03\x04" + level(3).substr(4), "was stopped because of the error (2)."},
        {"offset table too small", short_offsets, "was stopped because of the error (27)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Both format ids must refuse the file with the same message.
        for (int id : {35, 60}) {
            reset();
            EXPECT_EQ(open(c.file, id), -1);
            EXPECT_EQ(message().rfind("JMP table test.jmp", 0), 0u) << message();
            EXPECT_NE(message().find(c.expected), std::string::npos) << message();
        }
    }
}

TEST_F(JmpReaderTest, FormatBytesGiveDatesTimesAndDecimals) {
    // Cells count seconds. Dates are expected as day numbers, with second 0 on day 1462
    // (1904-01-01): 86400 gives 1463 and 129600 gives 1463.5. A pure time is only divided by
    // 86400, so 43200 gives 0.5.
    const struct {
        uint8_t format;
        uint16_t type;
        double cell, value;
        uint8_t decimals;
    } cases[] = {
        {136, kTypeDate, 86400, 1463, 136},  {101, kTypeDate, 0, 1462, 0},
        {130, kTypeTime, 43200, 0.5, 130},   {138, kTypeDateTime, 129600, 1463.5, 138},
        {131, kTypeDouble, 5, 5, 131},       {12, kTypeDouble, 5, 5, 12},
        {20, kTypeDouble, 5, 5, 0},
    };
    for (const auto &c : cases) {
        for (uint32_t level : {3u, 5u}) {
            SCOPED_TRACE(testing::Message() << int(c.format) << " level " << level);
            reset();
            JmpBuilder b(level);
            b.table.rows = 1;
            b.add({"d", jmp::kColFloat, 12, c.format, 8, {}, b.f64s({c.cell})});
            // One column and one row are enough, because the type comes from the format byte and
            // not from the values.
            ASSERT_EQ(open(b.build()), 0) << message();
            EXPECT_EQ(var(0)->type, c.type);
            EXPECT_EQ(var(0)->decimals, c.decimals);
            ASSERT_EQ(next(), 0);
            EXPECT_DOUBLE_EQ(number(0), c.value);
            // The warning belongs to format 131 alone, and the column is still read as a plain
            // number.
            EXPECT_EQ(saw("Warning: The format(131) assigned to the variable[d] is not supported and will be ignored."),
                      c.format == 131);
        }
    }
}

TEST_F(JmpReaderTest, StringCellsOfEveryWidth) {
    // Narrow cells below 257 bytes carry a length byte; 257 and more are NUL-padded like wide ones.
    JmpBuilder b(3);
    b.table.rows = 2;
    b.add({"short", jmp::kColCharacter, 10, 10, 11, {}, JmpBuilder::prefixed_cells(11, {"abc", ""})});
    // 299 characters fill the 300-byte cell up to its last byte, which is left for the terminator.
    b.add({"long", jmp::kColCharacter, 0, 0, 300, {}, JmpBuilder::padded_cells(300, {std::string(299, 'z'), ""})});
    std::string cells = JmpBuilder::prefixed_cells(4, {"abc", "x"});
    cells[0] = 9;  // a length byte past the cell is held to it
    b.add({"bad", jmp::kColCharacter, 4, 4, 4, {}, cells});
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(var(0)->print_width, 11);
    EXPECT_EQ(var(1)->print_width, 300);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(0), "abc");
    EXPECT_EQ(text(1), std::string(299, 'z'));
    // The cell has 4 bytes, a length byte and 3 characters, so a length of 9 is cut down to 3.
    // Without the limit the text would run on into the cell of the next row.
    EXPECT_EQ(text(2).substr(0, 3), "abc");
    EXPECT_LE(text(2).size(), 3u);
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));
    EXPECT_TRUE(missing(1));
    // The second row is read correctly after the damaged one, because cells are found by their
    // fixed width and not by the length byte.
    EXPECT_EQ(text(2), "x");
}

TEST_F(JmpReaderTest, LevelTablesAndStringBlocksInBothLayouts) {
    for (uint32_t level : {3u, 6u}) {
        SCOPED_TRACE(level);
        reset();
        const bool wide = level >= 5;
        JmpBuilder b(level, 2);
        b.table.rows = 4;
        // Codes into a level table count from 0, and 0xFF is missing. The bytes 00 01 FF 01
        // therefore read red, green, missing, green.
        auto levels = b.text_levels({"red", "green"}, wide);
        // Only the narrow table gets the empty entry. If it were counted as a level, all codes
        // would point one place too low and 0 would no longer be red.
        if (!wide) levels.second.insert(2, 1, '\0');  // an empty entry that is no level
        // The length 4 is needed because the string begins with a NUL.
        b.add({"coded", jmp::kColCompressedChar, 5, 0, 1, {levels}, std::string("\x00\x01\xff\x01", 4)});
        b.add({"codednum", jmp::kColCompressedNumeric, 8, 0, 1, {b.number_levels({2.5, 7})},
               std::string("\x01\xff\x00\x00", 4)});
        b.add({"varlen", jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(2, {"a", "", "ccc", "dd"})});
        // Here codes count from 1 and 0 is missing. 1, 0, 2, 3 read one, missing, two, and missing
        // again, because the third text is empty.
        b.add({"compact", jmp::kColCompressedChar, 0, 0, 0, {}, b.compact_block(1, {1, 0, 2, 3}, 2, {"one", "two", ""})});
        // A compressed numeric column without levels holds the numbers themselves, and its cell
        // width of 2 makes it an INT2 with 0x8001 as its missing value.
        b.add({"packed", jmp::kColCompressedNumeric, 8, 0, 2, {}, b.i16s({5, 6, 0x8001, 8})});
        ASSERT_EQ(open(b.build()), 0) << message();
        EXPECT_EQ(var(0)->print_width, 5);
        // These columns declare a width of 0, so the width has to come from the longest text: 3
        // for "ccc", and 3 for "one" and "two" below.
        EXPECT_EQ(var(2)->print_width, 3);
        EXPECT_EQ(var(3)->print_width, 3);
        EXPECT_EQ(var(4)->type, kTypeInt);
        const char *coded[] = {"red", "green", nullptr, "green"};
        const double codednum[] = {7, NAN, 2.5, 2.5};
        const char *varlen[] = {"a", nullptr, "ccc", "dd"};
        const char *compact[] = {"one", nullptr, "two", nullptr};
        const double packed[] = {5, 6, NAN, 8};
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(r);
            ASSERT_EQ(next(), 0) << message();
            EXPECT_EQ(missing(0), coded[r] == nullptr);
            if (coded[r] != nullptr) {
                EXPECT_EQ(text(0), coded[r]);
            }
            // NaN in the expected array stands for a missing cell, as the null pointers do for the
            // texts.
            EXPECT_EQ(missing(1), std::isnan(codednum[r]));
            if (!std::isnan(codednum[r])) {
                EXPECT_EQ(number(1), codednum[r]);
            }
            EXPECT_EQ(missing(2), varlen[r] == nullptr);
            if (varlen[r] != nullptr) {
                EXPECT_EQ(text(2), varlen[r]);
            }
            EXPECT_EQ(missing(3), compact[r] == nullptr);
            if (compact[r] != nullptr) {
                EXPECT_EQ(text(3), compact[r]);
            }
            EXPECT_EQ(missing(4), std::isnan(packed[r]));
            if (!std::isnan(packed[r])) {
                EXPECT_EQ(number(4), packed[r]);
            }
        }
        EXPECT_EQ(next(), -1);
    }
}

TEST_F(JmpReaderTest, CodesWithoutALevelFailTheRecord) {
    const struct {
        int8_t type;
        int code;
    } cases[] = {{jmp::kColCompressedChar, 41}, {jmp::kColCompressedNumeric, 42}};
    for (const auto &c : cases) {
        for (int id : {35, 60}) {
            reset();
            JmpBuilder b(3);
            b.table.rows = 2;
            auto levels = c.type == jmp::kColCompressedChar ? b.text_levels({"a"}, false) : b.number_levels({1});
            // There is one level, so code 0 is good and code 5 points past the table. The first
            // record must still be delivered.
            b.add({"c", c.type, 4, 0, 1, {levels}, std::string("\x00\x05", 2)});
            // The dictionary is read without complaint. Codes are looked up only when their record
            // is read, so the error is a data error and next() answers -2.
            ASSERT_EQ(open(b.build(), id), 0) << message();
            EXPECT_EQ(next(), 0);
            EXPECT_EQ(next(), -2);
            EXPECT_NE(message().find("JMP table test.jmp \nReading JMP table (data error) was stopped because of the error (" +
                                     std::to_string(c.code) + ")."),
                      std::string::npos)
                << message();
            // The record number in the log counts from 1.
            EXPECT_TRUE(saw_containing("record [2]"));
        }
    }
    reset();
    JmpBuilder b(3);
    b.table.rows = 1;
    // Code 7 asks for the seventh of a single text. This lookup has its own error number.
    b.add({"c", jmp::kColCompressedChar, 0, 0, 0, {}, b.compact_block(1, {7}, 1, {"x"})});
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("error (401)."), std::string::npos) << message();
}

TEST_F(JmpReaderTest, CustomPropertiesBecomeMissingValuesAttributesOrLabels) {
    // The version property makes the reader look at custom properties in this level-3 table.
    auto table = [](JmpBuilder &b) {
        b.table.rows = 3;
        b.table.props = {{jmp::kTablePropVersion, "JMP Version 9.0.2"}};
        b.add({"n", jmp::kColInt2, 6, 0, 2,
               {JmpBuilder::note("Weight"),
                b.custom({"Missing Value Codes({1, 2, 3, 4})", "Units(cm)", "Note(\"x (y)\")"})},
               b.i16s({2, 5, 3})});
    };
    {
        JmpBuilder b(3);
        table(b);
        set(kOptJmpCustPropAsMissing, 1);
        ASSERT_EQ(open(b.build()), 0) << message();
        Variable *v = var(0);
        EXPECT_STREQ(v->label, "Weight");
        // Four codes are given but a variable has room for three, so 4 is dropped with one
        // warning.
        EXPECT_EQ(v->missing_value[0], 1);
        EXPECT_EQ(v->missing_value[1], 2);
        EXPECT_EQ(v->missing_value[2], 3);
        int warnings = 0;
        for (const auto &m : messages)
            warnings += m.text == "Warning:Only 3 missing value codes were parsed for  [n], the rest will be ignored";
        EXPECT_EQ(warnings, 1);
        // The missing value codes have been used up, so only the other two properties become
        // attributes.
        ASSERT_EQ(attr_count(v->extended_attributes), 2);
        EXPECT_STREQ(attr_at(v->extended_attributes, 0)->label, "Units");
        EXPECT_STREQ(attr_at(v->extended_attributes, 0)->value_text, "cm");
        EXPECT_STREQ(attr_at(v->extended_attributes, 1)->label, "Note");
        // The quotes are removed and the inner parentheses kept, so the first closing parenthesis
        // must not be taken for the end of the value.
        EXPECT_STREQ(attr_at(v->extended_attributes, 1)->value_text, "x (y)");
        ASSERT_EQ(next(), 0);
        EXPECT_TRUE(missing(0));  // 2 is a missing code
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 5);
    }
    {
        reset();
        // At level 5 no version property is given, and the custom property is used all the same.
        JmpBuilder b(5);
        b.table.rows = 1;
        b.add({"w", jmp::kColFloat, 8, 0, 8, {JmpBuilder::note("Weight"), b.custom({"Units(kg)"})}, b.f64s({1})});
        set(kOptJmpCustomProperties, 1);
        ASSERT_EQ(open(b.build()), 0) << message();
        // With this option the properties are appended to the note, each part closed by a
        // semicolon, instead of becoming attributes.
        EXPECT_STREQ(var(0)->label, "Weight;Units(kg);");
    }
    {
        // Before JMP 9 custom properties are skipped.
        reset();
        JmpBuilder b(3);
        b.table.rows = 1;
        b.add({"w", jmp::kColFloat, 8, 0, 8, {b.custom({"Units(kg)"})}, b.f64s({1})});
        ASSERT_EQ(open(b.build()), 0) << message();
        EXPECT_EQ(var(0)->extended_attributes, nullptr);
    }
    // Each text breaks off or loses a bracket at another place. A missing opening parenthesis
    // gives 45 for both properties, and a missing opening brace gives 50.
    const struct {
        const char *text;
        int code;
    } bad[] = {{"Missing Value Codes", 45},   {"Missing Value Codes({1", 51}, {"Missing Value Codes({1)", 46},
               {"Missing Value Codes(1})", 50}, {"Units", 45},               {"Units(cm", 46}};
    for (const auto &c : bad) {
        SCOPED_TRACE(c.text);
        reset();
        JmpBuilder b(3);
        b.table.rows = 1;
        // Another level-3 table without a version property, but with a notes entry. Here the
        // custom property is parsed, so its errors come out.
        b.table.props = {{jmp::kTablePropNotes, std::string(" Table written by Korrapin Ver.13.1.460") + '\0'}};
        b.add({"n", jmp::kColFloat, 8, 0, 8, {b.custom({c.text})}, b.f64s({1})});
        set(kOptJmpCustPropAsMissing, 1);
        EXPECT_EQ(open(b.build()), -1);
        EXPECT_NE(message().find("error (" + std::to_string(c.code) + ")."), std::string::npos) << message();
    }
}

TEST_F(JmpReaderTest, ValueLabelsOfNumbersAndTexts) {
    for (uint32_t level : {3u, 5u}) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(testing::Message() << level << " " << full);
            reset();
            const bool wide = level >= 5;
            JmpBuilder b(level, 3);
            b.table.rows = 1;
            // 20 characters, longer than the 16 that a label's value text keeps unless the
            // full-width option is set.
            const std::string value20 = "abcdefghijklmnopqrst";
            b.add({"n", jmp::kColFloat, 8, 0, 8, {b.number_labels({{1, "one"}, {2, "say \"two\""}}, wide)}, b.f64s({1})});
            b.add({"s", jmp::kColCharacter, 20, 20, 21, {b.text_labels({{value20, "long"}, {"", "empty"}}, wide)},
                   wide ? JmpBuilder::padded_cells(21, {"x"}) : JmpBuilder::prefixed_cells(21, {"x"})});
            if (full) set(kOptFullWidthLabelValues, 1);
            ASSERT_EQ(open(b.build()), 0) << message();
            ASSERT_EQ(var(0)->label_count, 2);
            EXPECT_EQ(var(0)->labels[1].value, 2);
            // Double quotes inside a label are turned into single ones.
            EXPECT_STREQ(var(0)->labels[1].label, "say 'two'");
            // The label for the empty text counts as well.
            ASSERT_EQ(var(1)->label_count, 2);
            EXPECT_EQ(std::string(var(1)->labels[0].value_text), full ? value20 : value20.substr(0, 16));
            EXPECT_STREQ(var(1)->labels[0].label, "long");
            EXPECT_EQ(env->transfer.value_labels_present, 1);
        }
    }
    // A second count other than the first, and values that do not end at their byte count.
    JmpBuilder b(3);
    b.table.rows = 1;
    auto labels = b.number_labels({{1, "one"}}, false);
    auto count_differs = labels;
    // The second count lies 8 bytes before the end of the property. It now says 2 where the first
    // count says 1, so the values and labels can no longer be paired.
    count_differs.second.replace(count_differs.second.size() - 8, 4, b.u32(2));
    auto values_short = b.text_labels({{"a", "x"}}, false);
    // The first word is the byte count of the values. 5 is more than the single text "a" takes up.
    values_short.second.replace(0, 4, b.u32(5));
    for (const auto &[prop, code] : {std::pair{count_differs, 10}, std::pair{values_short, 9}}) {
        reset();
        JmpBuilder t(3);
        t.table.rows = 1;
        // The label values have to match the kind of column they are attached to, so error 9 is
        // tried on a text column and error 10 on a number.
        const bool text = code == 9;
        t.add({"v", text ? jmp::kColCharacter : jmp::kColFloat, 4, 4, text ? 5u : 8u, {prop},
               text ? JmpBuilder::prefixed_cells(5, {"a"}) : t.f64s({1})});
        EXPECT_EQ(open(t.build()), -1);
        EXPECT_NE(message().find("error (" + std::to_string(code) + ")."), std::string::npos) << message();
    }
}

TEST_F(JmpReaderTest, RowStatesLeaveWideTablesOnly) {
    for (uint32_t level : {3u, 5u}) {
        reset();
        JmpBuilder b(level);
        b.table.rows = 1;
        b.add({"rs", jmp::kColRowState, 0, 0, 2, {}, b.i16s({1})});
        b.add({"x", jmp::kColFloat, 8, 0, 8, {}, b.f64s({4})});
        ASSERT_EQ(open(b.build()), 0) << message();
        // A second variable exists only if the row state column was kept, which is the case in the
        // narrow table.
        EXPECT_EQ(env->transfer.variables->next != nullptr, level < 5);
        EXPECT_EQ(saw("Warning:Var.[rs] will be excluded from the transfer since Korrapin does not support row state "
                      "columns"),
                  level >= 5);
    }
    reset();
    JmpBuilder b(6);
    b.table.rows = 1;
    JmpColumnSpec packed{"rs", jmp::kColCompressedNumeric, 0, 0, 2, {}, b.i16s({1})};
    // Marks a compressed numeric column as row states, which the column type alone does not tell.
    // As it is the only column, nothing is left to read and the table is refused.
    packed.gzip_first = jmp::kGzipRowStateMark;
    b.add(packed);
    EXPECT_EQ(open(b.build()), -1);
    EXPECT_NE(message().find("was stopped because all variables have been ignored due to unsupported specification."),
              std::string::npos)
        << message();
}

TEST_F(JmpReaderTest, NamesAndLabelsFromNames) {
    JmpBuilder b(5);
    b.table.rows = 1;
    b.add({std::string(300, 'n'), jmp::kColFloat, 8, 0, 8, {}, b.f64s({1})});
    b.add({"has blank", jmp::kColFloat, 8, 0, 8, {}, b.f64s({1})});
    b.add({"a blank", jmp::kColFloat, 8, 0, 8, {}, b.f64s({1})});
    ASSERT_EQ(open(b.build()), 0) << message();
    // A name of 300 characters is cut to 255.
    EXPECT_EQ(var(0)->name_length, 255);
    EXPECT_STREQ(var(1)->label, "has blank");
    // This name contains a blank as well, but it gets no label.
    EXPECT_EQ(var(2)->label, nullptr);
    // A narrow name of 40 bytes takes its full length after the length byte.
    reset();
    JmpBuilder n(3);
    n.table.rows = 1;
    n.add({std::string(40, 'q'), jmp::kColFloat, 8, 0, 8, {}, n.f64s({3})});
    ASSERT_EQ(open(n.build()), 0) << message();
    EXPECT_EQ(var(0)->name_length, 40);
    ASSERT_EQ(next(), 0);
    // The value is right only if the reader skipped exactly the length byte and the 40 bytes of
    // the name, because the column's data come after them.
    EXPECT_EQ(number(0), 3);
}

TEST_F(JmpReaderTest, TablePropertiesAndHeaderExtensions) {
    JmpBuilder b(3);
    b.table.rows = 1;
    b.table.props = {{jmp::kTablePropNotes, std::string("My table") + '\0'},
                     {-2, std::string(3, 'x')},  // always a u64 length
                     {jmp::kTablePropVariables, std::string() + b.u16(2) + '\x01' + '\x01' + 'x' + b.f64(1.5) + '\x03' +
                                                    b.u32(2) + "ab"}};
    b.add({"x", jmp::kColFloat, 8, 0, 8, {}, b.f64s({1})});
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_STREQ(env->transfer.file_label, "My table");
    // The numeric table variable is only reported in the log. It does not become a column.
    EXPECT_TRUE(saw("Info:\tInput table numeric variable:: [x- 1.500000]"));
    // A header extension: no property block in narrow tables, two unlabelled blocks in wide ones.
    for (uint32_t level : {3u, 5u}) {
        reset();
        JmpBuilder e(level);
        e.table.rows = 1;
        e.table.extension = 6;
        if (level >= 5) e.table.props = {{jmp::kTablePropNotes, std::string("n") + '\0'}};
        e.add({"x", jmp::kColFloat, 8, 0, 8, {}, e.f64s({2})});
        ASSERT_EQ(open(e.build()), 0) << message();
        // The wide table does carry a note, but with a header extension present it must not be
        // taken as the file label.
        EXPECT_EQ(env->transfer.file_label, nullptr);
        ASSERT_EQ(next(), 0);
        // The column is still found, so the extension was skipped by its stated size.
        EXPECT_EQ(number(0), 2);
    }
}

TEST_F(JmpReaderTest, HostileCountsAndBlocksEndWithAnError) {
    // Builds a table of one column, at level 5 with one row unless the case says otherwise, so
    // that each case shows only what is wrong with it.
    const auto one = [](JmpColumnSpec c, uint32_t level = 5, uint64_t rows = 1) {
        JmpBuilder b(level);
        b.table.rows = rows;
        b.add(std::move(c));
        return b.build();
    };
    JmpBuilder h(5);
    std::string gzip_size = one({"c", jmp::kColCompressedNumeric, 8, 0, 8, {}, h.f64s({1})});
    // The unpacked size of the gzip head says 16 where the column holds 8 bytes.
    gzip_size[gzip_size.size() - JmpBuilder::gzip(h.f64s({1})).size() - 1] = 16;
    std::string cut_stream = one({"c", jmp::kColCompressedNumeric, 8, 0, 8, {}, h.f64s({1})});
    cut_stream.resize(cut_stream.size() - 4);
    // An offset table that names its largest column three times.
    JmpBuilder thrice(3);
    thrice.table.rows = 1;
    thrice.add({"v", jmp::kColCompressedChar, 0, 0, 0, {}, thrice.var_length_block(1, {std::string(200, 'a')})});
    thrice.add({"w", jmp::kColCompressedChar, 0, 0, 0, {}, thrice.var_length_block(1, {"b"})});
    thrice.add({"x", jmp::kColCompressedChar, 0, 0, 0, {}, thrice.var_length_block(1, {"c"})});
    std::string overlapping = thrice.build();
    // The offsets stand at 24, 28 and 32, and all three now name the first column. Each offset is
    // valid on its own, but together the columns claim over 600 bytes of text where the file holds
    // a little over 200.
    overlapping.replace(28, 4, overlapping.substr(24, 4));
    overlapping.replace(32, 4, overlapping.substr(24, 4));
    // The row counts must be refused before memory is set aside: 10^9 rows of 8 bytes would be 8
    // GB, and 0xFFFFFFFF does not fit a signed 32-bit count. 256 levels are one too many for
    // one-byte codes, because 0xFF is kept for missing.
    const struct {
        const char *name;
        std::string file;
        int code;
    } cases[] = {
        {"columns on top of one another", overlapping, 27},
        {"rows past the data", one({"x", jmp::kColFloat, 8, 0, 8, {}, h.f64s({1})}, 5, 1000000000), 17},
        {"rows above 2^31", one({"x", jmp::kColFloat, 8, 0, 8, {}, h.f64s({1})}, 5, 0xFFFFFFFFull), 17},
        {"int4 cells of two bytes", one({"x", jmp::kColInt4, 8, 0, 2, {}, h.i16s({1})}), 17},
        {"gzip size not the column's", gzip_size, -5},
        {"gzip stream cut", cut_stream, 17},
        {"256 levels", one({"c", jmp::kColCompressedChar, 4, 0, 1, {{4, h.u16(256)}}, "\x00"}), 29},
        {"string block for a number", one({"x", jmp::kColFloat, 0, 0, 0, {}, h.var_length_block(1, {"a"})}), 30},
        {"numeric without width", one({"x", jmp::kColFloat, 0, 0, 8, {}, h.f64s({1})}), 52},
        {"compact length width 3", one({"c", jmp::kColCompressedChar, 0, 0, 0, {}, h.compact_block(1, {1}, 3, {})}, 3), 53},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_EQ(open(c.file), -1);
        EXPECT_NE(message().find(c.code == -5 ? "error (-5)." : "error (" + std::to_string(c.code) + ")."),
                  std::string::npos)
            << message();
    }
}

TEST_F(JmpReaderTest, ANumericColumnWithoutCellsReadsMissing) {
    JmpBuilder b(5);
    b.table.rows = 2;
    // The display width is 8 but the cell width is 0 and there are no data. This is accepted,
    // unlike the case above with cells but no display width, and the row count still decides how
    // many records there are.
    b.add({"x", jmp::kColFloat, 8, 0, 0, {}, ""});
    ASSERT_EQ(open(b.build()), 0) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));
    EXPECT_EQ(next(), -1);
}

TEST_F(JmpReaderTest, EveryCutOfASmallTableEndsWithAnError) {
    for (uint32_t level : {3u, 6u}) {
        JmpBuilder b(level);
        b.table.rows = 2;
        b.add({"x", jmp::kColFloat, 8, 0, 8, {JmpBuilder::note("n")}, b.f64s({1, 2})});
        b.add({"c", jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(1, {"ab", "c"})});
        const std::string full = b.build();
        // Starts with the empty file and leaves out only the complete one.
        for (size_t n = 0; n < full.size(); ++n) {
            SCOPED_TRACE(n);
            reset();
            // Exactly -1 is asked for, so -99 from guarded() or -98 from the layout would fail the
            // test too.
            EXPECT_EQ(open(full.substr(0, n)), -1);
        }
    }
}

// ---- Through the exports ----

using kr::test::read_file;

// Runs a whole conversion in an environment of its own and returns the CSV, or an empty string if
// it fails. With recs_to_optimize at -1 the option keeps its default.
std::string convert_to_csv(const std::string &table, const std::string &dir, int recs_to_optimize = -1,
                           std::string *error = nullptr) {
    const std::string in = dir + "/t.jmp", out = dir + "/t.csv";
    // The path is the same for every call. Without this, a failed conversion could be judged by
    // the output of the one before.
    std::filesystem::remove(out);
    std::ofstream(in, std::ios::binary) << table;
    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetOptionStrStr(h, "out-encoding", "utf-8", 0);
    // Static so that the callback, a lambda without captures, can reach it. It therefore has to be
    // emptied at each call.
    static std::string log;
    log.clear();
    // All bits set asks for messages of every category.
    const uint32_t cats[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    KR_SetInfoCallback(h, 5, cats, 0, 0, [](int, const char *text, int, int64_t) { log += text; log += "\n"; return 0; });
    if (recs_to_optimize >= 0) KR_SetOptionStrStr(h, "recs-to-optimize", std::to_string(recs_to_optimize).c_str(), 0);
    const int r = KR_TransferData(h, 60, in.c_str(), 18, out.c_str());
    // The message has to be fetched before the environment is closed.
    if (error != nullptr) *error = r >= 0 ? "" : KR_GetErrorMsg(h) + ("\n" + log);
    KR_CloseEnvironment(h);
    return r >= 0 ? read_file(out) : "";
}

TEST(JmpTransfer, EncodedTablesConvertOnce) {
    // The table's own encoding is used in the column name, the note, a fixed cell, a level table
    // and a string block. Each must be converted exactly once: E9 becomes C3 A9, and converting
    // that again from windows-1252 would give C3 83 C2 A9.
    TempDir dir;
    const struct {
        const char *encoding;
        std::string e_acute, utf8;  // one letter in the table's encoding and in UTF-8
    } cases[] = {{"windows-1252", "\xE9", "\xC3\xA9"}, {"x-mac-roman", "\x8E", "\xC3\xA9"},
                 {"x-mac-ukrainian", "\x80", "\xD0\x90"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        for (uint32_t level : {3u, 5u}) {
            const bool wide = level >= 5;
            JmpBuilder b(level);
            b.table.rows = 2;
            b.table.props = {{jmp::kTablePropEncoding, std::string(c.encoding) + '\0'}};
            const std::string word = "caf" + c.e_acute;
            b.add({"n" + c.e_acute, jmp::kColCharacter, 8, 8, 9, {JmpBuilder::note("l" + c.e_acute)},
                   wide ? JmpBuilder::padded_cells(9, {word, "x"}) : JmpBuilder::prefixed_cells(9, {word, "x"})});
            b.add({"lv", jmp::kColCompressedChar, 5, 0, 1, {b.text_levels({word, "b"}, wide)}, std::string("\x00\x01", 2)});
            b.add({"vl", jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(1, {word, "y"})});
            std::string error;
            const std::string csv = convert_to_csv(b.build(), dir.path(), -1, &error);
            // The search stops at the line feed, so the carriage return before it is part of what
            // is compared.
            EXPECT_EQ(csv.substr(0, csv.find('\n')), "\"n" + c.utf8 + "\",\"lv\",\"vl\"\r") << csv << error;
            const std::string cell = "\"caf" + c.utf8 + "\"";
            // The first row holds the same word in all three columns, although each was stored in
            // a different way.
            EXPECT_NE(csv.find(cell + "," + cell + "," + cell), std::string::npos) << csv;
        }
    }
    JmpBuilder thai(3);
    thai.table.rows = 1;
    thai.table.props = {{jmp::kTablePropEncoding, std::string("x-mac-thai") + '\0'}};
    // The column is a number and needs no conversion, yet the table is refused because of the
    // encoding it names.
    thai.add({"x", jmp::kColFloat, 8, 0, 8, {}, thai.f64s({1})});
    std::string error;
    EXPECT_EQ(convert_to_csv(thai.build(), dir.path(), -1, &error), "");
    EXPECT_NE(error.find("JMP table " + dir.path() + "/t.jmp\nReading JMP table (dictionary error) was stopped because "
                         "the used file encoding \"MACTHAI\" is not supported."),
              std::string::npos)
        << error;
}

TEST(JmpTransfer, APrePassAndTheTransferGiveTheSameRows) {
    TempDir dir;
    JmpBuilder b(6);
    b.table.rows = 25;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    for (int i = 0; i < 25; ++i) {
        // Lengths run from 0 to 6 and repeat, so every seventh text is empty and the position in
        // the string block does not grow evenly.
        texts.push_back(std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)));
        numbers.push_back(i * 1.25);
    }
    b.add({"x", jmp::kColCompressedNumeric, 8, 2, 8, {}, b.f64s(numbers)});
    b.add({"v", jmp::kColCompressedChar, 0, 0, 0, {}, b.var_length_block(4, texts)});
    const std::string plain = convert_to_csv(b.build(), dir.path(), 0);
    // With 10 records read ahead, the reader has to go back to the start for the transfer. If it
    // carried on from where it was, in the stream or in the string block, rows would be lost or
    // texts shifted.
    const std::string optimized = convert_to_csv(b.build(), dir.path(), 10);
    // Two failed conversions would both give an empty string and compare equal.
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain, optimized);
    // Row 20, counted from 0: 20 * 1.25 is 25, 20 % 7 is 6 letters, and 'a' + 20 is u.
    EXPECT_NE(plain.find("\n25,\"uuuuuu\"\r\n"), std::string::npos) << plain;
}

TEST(JmpTransfer, TheCommandConvertsByExtension) {
    TempDir dir;
    const std::string in = dir.file("table.jmp"), out = dir.file("table.csv");
    std::ofstream(in, std::ios::binary) << basic_table(4, 0).build();
    // No format is named on the command line, so the tool has to find both from the extensions
    // .jmp and .csv. The quotes keep a path with blanks in one piece.
    const std::string command = std::string(KR_TOOL_PATH) + " '" + in + "' '" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = read_file(out);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "\"x\",\"i2\",\"i4\",\"b\",\"s\"\r");
    EXPECT_NE(csv.find("1.5,7,70000,-5,\"abc\""), std::string::npos) << csv;
}

}  // namespace
}  // namespace kr::test
