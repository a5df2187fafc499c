// Legacy Minitab worksheets read: the header's version, both text codings, slots, formats, the
// record dispatch and every way a file can be foreign, empty or cut short.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/mtw_read.h"
#include "formats/packages/mtw_state.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/mtw_builder.h"

namespace kr::test {
namespace {

// Runs the reader on a file held in memory. A test calls open, then next once per row, and looks
// at the row through number, text and missing, which show the latest record. To open another file
// in the same test, the input is closed and the transfer released first.
struct MtwReadTest : MessageEnv {
    // A member rather than a local, because the memory file is opened on these bytes and they have
    // to outlive open().
    std::string bytes;
    std::vector<unsigned char> record;

    // Returns 0 once the dictionary is read. A reader that gives up with an error comes back as
    // -99, the value handed to guarded, and its text is then found through message().
    int open(const std::string &file) {
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "old.mtw");
        t.input_format_id = 37;
        std::strcpy(t.input_path, "old.mtw");
        mem_general_arena_create(env);
        const int r = guarded(env, -99, [&] { return mtw_read_dict(env); });
        // The layout depends on the types and widths the reader has found, so it can only follow a
        // successful read of the dictionary.
        if (r == 0) lay_out();
        return r;
    }
    int open(const MtwBuilder &b) { return open(b.build()); }
    void lay_out() {
        const int32_t size = lay_out_record(env);
        // The assignment may move the vector's storage, so the transfer's pointer is set after it.
        // The buffer has 8 bytes more than the layout asks for.
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
    }
    // Clears the record first, so what a test sees was put there by this read and not by the one
    // before. Gives 0 for a row and -1 after the last one.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return mtw_read_record(env);
    }
    Variable *var(int i) { return var_at(env, i); }
    // Takes 8 bytes as a double for single-precision columns too, since the reader widens their
    // values into the slot.
    double number(int i) {
        double d = 0;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    bool missing(int i) { return var(i)->missing_now != 0; }
    // Reads up to the first zero byte, so it suits text columns only.
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
};

// Version 10 stores its numbers as singles and version 11 as doubles, and the column type follows
// from that.
TEST_F(MtwReadTest, HeaderByteTellsSinglesFromDoubles) {
    for (int version : {10, 11}) {
        MtwBuilder b;
        b.version = version;
        b.numeric("x", {1.0, MtwBuilder::Number::na(), 0.1});
        ASSERT_EQ(open(b), 0) << message();
        EXPECT_TRUE(saw("Info:\tReading the input file, written/exported by Minitab v." + std::to_string(version)));
        EXPECT_EQ(var(0)->type, version == 10 ? kTypeFloat : kTypeDouble);
        EXPECT_EQ(var(0)->print_width, 12);
        EXPECT_EQ(env->transfer.input_case_count, 3);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 1.0);
        ASSERT_EQ(next(), 0);
        EXPECT_TRUE(missing(0));
        ASSERT_EQ(next(), 0);
        // 0.1 has no exact single, so version 10 gives the widened 0.1f, which differs from the
        // double 0.1 that version 11 keeps.
        EXPECT_EQ(number(0), version == 10 ? static_cast<double>(0.1f) : 0.1);
        EXPECT_EQ(next(), -1);
        mtw_close_input(env);
        release_transfer(env);
        // Emptied so that the second round finds only its own messages.
        messages.clear();
    }
}

TEST_F(MtwReadTest, MissingDoubleIsComparedBitForBit) {
    MtwBuilder b;
    b.version = 11;
    const double na = std::bit_cast<double>(MtwBuilder::kMissingDouble);
    // The second value is the double next to the missing one. It must arrive as a number, so the
    // reader cannot compare with a tolerance.
    b.numeric("x", {na, std::nextafter(na, 0.0), 1.23456e30});
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));
    ASSERT_EQ(next(), 0);
    EXPECT_FALSE(missing(0));
    EXPECT_EQ(number(0), std::nextafter(na, 0.0));
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));  // the literal is that very double
}

// The longest column sets the number of rows: with 3 numbers and 5 texts there are five records,
// and the numeric column is missing in the last two.
TEST_F(MtwReadTest, ShortColumnsArePaddedWithMissingValues) {
    MtwBuilder b;
    b.numeric("three", {1, 2, 3});
    b.text("five", 4, {"a", "b", "c", "d", "e"});
    ASSERT_EQ(open(b), 0) << message();
    for (int r = 0; r < 5; ++r) {
        ASSERT_EQ(next(), 0) << r;
        EXPECT_EQ(missing(0), r >= 3) << r;
        EXPECT_EQ(text(1), std::string(1, static_cast<char>('a' + r)));
    }
    EXPECT_EQ(next(), -1);
    // A rewind delivers the first row again; without a state it changes nothing.
    EXPECT_EQ(mtw_restore_position(env), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1.0);
    mtw_close_input(env);
    // Closing clears the state. The calls after it then answer with their own codes, -111 for the
    // rewind and -161 for the read.
    EXPECT_EQ(env->transfer.input_state, nullptr);
    EXPECT_EQ(mtw_restore_position(env), -111);
    EXPECT_EQ(mtw_read_record(env), -161);
}

TEST_F(MtwReadTest, TextsInBothVersions) {
    struct Case {
        int version;
        int32_t width;
        uint32_t slot;  // bytes per value in the file
    } cases[] = {{10, 5, 8}, {11, 5, 16}, {10, 8, 8}, {11, 3, 8}};
    for (const Case &c : cases) {
        MtwBuilder b;
        b.version = c.version;
        b.text("t", c.width, {" ", "", " x", "abcde", "ab"});
        const std::string file = b.build();
        // 80 bytes of header, 24 for the column's record, then the values. Version 10 rounds the
        // width up to 8 bytes. Version 11 spends 8 bytes on every four characters, so width 5
        // needs two groups, 16 bytes, and width 3 needs one. The first case gives 80 + 24 + 5 * 8
        // = 144 bytes, the second 184.
        EXPECT_EQ(file.size(), 80u + 24u + 5u * c.slot) << c.version << " " << c.width;
        ASSERT_EQ(open(file), 0) << message();
        EXPECT_EQ(var(0)->type, kTypeString);
        // Read as Windows Latin-1, a character may take three bytes in UTF-8.
        EXPECT_EQ(var(0)->print_width, c.width * 3);
        // The width in the file is kept beside the tripled one: for width 5 they are 5 and 15.
        EXPECT_EQ(var(0)->input_width, static_cast<uint32_t>(c.width));
        // At width 3 only "abc" of "abcde" fits; the wider columns keep it whole.
        const std::string full = std::string("abcde").substr(0, static_cast<size_t>(c.width));
        const char *want[] = {"", "", " x", full.c_str(), "ab"};
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(next(), 0);
            // A single blank and an empty text both count as missing. The blank before "x" in the
            // third row stays.
            EXPECT_EQ(missing(0), r < 2) << c.version << " row " << r;
            EXPECT_EQ(text(0), want[r]) << c.version << " row " << r;
        }
        mtw_close_input(env);
        release_transfer(env);
    }
}

TEST_F(MtwReadTest, VersionElevenTextThatIsNotWidenedFloatsIsTakenAsItsBytes) {
    MtwBuilder b;
    b.version = 11;
    b.text("t", 4, {});
    b.columns[0].size = 2;  // one 8-byte slot
    b.columns[0].texts.clear();
    // The column has no texts of its own, so these eight characters become its one value. As a
    // double they are not a widened single, and the reader takes the bytes as they stand.
    std::string file = b.build() + "plain   ";
    ASSERT_EQ(open(file), 0) << message();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(0), "plai");  // bounded by the width of 4
}

// Worksheets name no code page: their texts are Windows Latin-1 unless the caller names the input
// encoding, and a column's width holds the longer UTF-8 text.
TEST_F(MtwReadTest, TextsReadInTheWindowsCodePage) {
    // Byte E9 is an e with acute accent in Windows Latin-1 and a capital theta in CP437, so the
    // wanted text tells which table was used.
    const struct {
        const char *encoding;
        const char *text;
    } cases[] = {
        {nullptr, "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
        {"CP437", "Caf\xCE\x98 \xCE\x98t\xCE\x98"},
    };
    for (const auto &c : cases) {
        // In version 11 each fourth character ("Caf\xE9", " \xE9t\xE9") is the sign of a widened single.
        for (int version : {10, 11}) {
            SCOPED_TRACE(std::string(c.encoding != nullptr ? c.encoding : "default") + " " + std::to_string(version));
            release_transfer(env);
            // Set in each round, so that no round runs with the encoding of the one before.
            KR_SetOptionStrStr(handle, "in-encoding", c.encoding != nullptr ? c.encoding : "system", 0);
            MtwBuilder b;
            b.version = version;
            b.text("t", 8, {"Caf\xE9 \xE9t\xE9"});
            ASSERT_EQ(open(b), 0) << message();
            ASSERT_EQ(next(), 0);
            // The record holds the file's own bytes until this call; only after it can the text be
            // compared as UTF-8.
            enc_transcode_input_record(env, 1);
            EXPECT_EQ(text(0), c.text);
            mtw_close_input(env);
        }
    }
}

// With slot 9 set to 1 a name stored as digit pairs is decoded, and a plain name such as "Height"
// is left as it is. With 0 the stored characters themselves are the name, cut to 8. Trailing
// blanks are dropped.
TEST_F(MtwReadTest, NamesDigitPairsAndMadeUpNames) {
    struct Case {
        int64_t caller;
        std::string stored;
        std::string want;
    } cases[] = {
        {1, MtwBuilder::digit_pair_name("AGE"), "AGE"},
        {1, MtwBuilder::digit_pair_name("SCORE1  "), "SCORE1"},
        {1, "Height  ", "Height"},
        {0, MtwBuilder::digit_pair_name("AGE"), MtwBuilder::digit_pair_name("AGE").substr(0, 8)},
    };
    for (const Case &c : cases) {
        env->option_slots[9] = c.caller;
        MtwBuilder b;
        b.numeric("a", {1});
        b.numeric("b", {1});
        b.numeric("c", {1});
        b.numeric(c.stored, {2});
        // A name of blanks only is replaced by "Col" and the column's number counted from 1, so
        // index 2 becomes "Col3".
        b.columns[2].name = "        ";
        ASSERT_EQ(open(b), 0) << message();
        EXPECT_EQ(std::string(var(2)->name), "Col3");
        // Built with the stored length, so a wrong name_length fails as well as wrong characters.
        std::string got(var(3)->name, var(3)->name_length);
        std::string want = c.want;
        // Raw names keep their bytes up to a zero byte.
        want = want.substr(0, want.find('\0'));
        while (!want.empty() && want.back() == ' ') want.pop_back();
        EXPECT_EQ(got, want) << c.caller;
        mtw_close_input(env);
        release_transfer(env);
    }
}

// Format records name their column counting from 1, so format(2, ...) is about var(1). The letter
// picks the type: 'd' a date, 't' a time and 'b' both together.
TEST_F(MtwReadTest, FormatRecordsGiveDatesTimesAndDecimals) {
    MtwBuilder b;
    b.numeric("n", {1.5});
    b.numeric("when", {45000.25});
    b.numeric("day", {45000});
    b.numeric("at", {0.5});
    b.format(1, MtwBuilder::format_block(8, 2, 1));
    b.format(1, MtwBuilder::format_block(8, 7, 3, 'd'));  // a second one for column 1: ignored
    b.format(2, MtwBuilder::format_block(8, -1, 3, 'b'));
    b.format(3, MtwBuilder::format_block(8, 0, 3, 'd'));
    b.format(4, MtwBuilder::format_block(8, 0, 3, 't'));
    ASSERT_EQ(open(b), 0) << message();
    // A plain number format sets the decimals and leaves the type as it was.
    EXPECT_EQ(var(0)->type, kTypeFloat);
    EXPECT_EQ(var(0)->decimals, 2);
    EXPECT_EQ(var(1)->type, kTypeDateTime);
    EXPECT_EQ(var(1)->decimals, kDecimalsNone);
    EXPECT_EQ(var(2)->type, kTypeDate);
    EXPECT_EQ(var(3)->type, kTypeTime);
    ASSERT_EQ(next(), 0);
    // 45000.25 fits a single exactly, and the reader passes the number on without converting it.
    EXPECT_EQ(number(1), static_cast<double>(45000.25f));
}

// Minitab 11 writes no format record for a text column: each record goes to the column it names,
// and one whose kind does not fit its column's type is ignored with a warning, so a text column
// keeps its texts.
TEST_F(MtwReadTest, FormatRecordsGoToTheColumnTheyName) {
    for (bool misfit : {false, true}) {
        SCOPED_TRACE(misfit ? "date format for the text column" : "text column skipped");
        MtwBuilder b;
        b.version = 11;
        b.numeric("n", {1.5, 2});
        b.text("t", 8, {"alpha", "beta"});
        b.numeric("day", {45000, 45001});
        // Column 3 comes before column 1 and column 2 is left out, so a reader that matched
        // records to columns by their order would give the date to the wrong one.
        b.format(3, MtwBuilder::format_block(8, 0, 3, 'd'));
        b.format(1, MtwBuilder::format_block(8, 2, 1));
        if (misfit) b.format(2, MtwBuilder::format_block(8, 0, 3, 'd'));
        b.format(9, MtwBuilder::format_block(8, 0, 3, 'd'));  // no such column
        ASSERT_EQ(open(b), 0) << message();
        EXPECT_EQ(var(0)->type, kTypeDouble);
        EXPECT_EQ(var(0)->decimals, 2);
        EXPECT_EQ(var(1)->type, kTypeString);
        EXPECT_EQ(var(2)->type, kTypeDate);
        // The warning has to appear in the misfit round and must not in the other. It counts
        // columns from 1, so C2 is var(1).
        EXPECT_EQ(saw_containing("The format of column C2 (t) is for another type of column; it is ignored."), misfit);
        ASSERT_EQ(next(), 0);
        // A text column turned into a date would no longer give its texts, so the rows are read as
        // well as the types.
        EXPECT_EQ(text(1), "alpha");
        EXPECT_EQ(number(2), 45000.0);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(text(1), "beta");
        mtw_close_input(env);
        release_transfer(env);
        messages.clear();
    }
}

TEST_F(MtwReadTest, ColumnOfSizeZeroIsStillAVariable) {
    // The middle column has a record but no values, so the record of "c" follows it directly. The
    // texts of "c" come out right only if the reader steps over nothing there.
    MtwBuilder b;
    b.numeric("a", {1, 2});
    b.numeric("empty", {});
    b.text("c", 4, {"p", "q"});
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(env->transfer.variable_count, 3);
    // Reading up to the end of a file without format records is no read error.
    EXPECT_EQ(env->transfer.input_file->error_bits, 0u);
    EXPECT_EQ(std::string(var(1)->name), "empty");
    EXPECT_EQ(std::string(var(2)->name), "c");
    ASSERT_EQ(next(), 0);
    // A column without values is padded like any short one.
    EXPECT_TRUE(missing(1));
    EXPECT_EQ(text(2), "p");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 2.0);
    EXPECT_EQ(text(2), "q");
}

// Every way a file is refused, with the text the user sees.
TEST_F(MtwReadTest, ForeignEmptyAndDamagedFiles) {
    const std::string not_worksheet = "Error: Data file is not a Minitab Worksheet!";
    const std::string empty = "Error: Minitab Worksheet is empty!";
    const std::string corrupt = "Warning: Minitab Worksheet is corrupt!";
    MtwBuilder good;
    good.numeric("x", {1, 2});
    good.text("t", 6, {"abc", "de"});
    good.format(1, MtwBuilder::format_block(8, 2, 1));
    good.format(2, MtwBuilder::format_block(8, -1, 0));
    const std::string file = good.build();

    // A column without values makes the worksheet empty, not corrupt.
    MtwBuilder no_rows;
    no_rows.numeric("x", {});
    MtwBuilder negative;
    negative.numeric("x", {1});
    // Overwrites the size that numeric() had set, so the record no longer agrees with its data.
    negative.columns[0].size = -1;
    MtwBuilder too_big;
    too_big.numeric("x", {1});
    // Claims far more values than the file holds after the record.
    too_big.columns[0].size = 1000;
    MtwBuilder wide;
    wide.text("t", 4, {"a"});
    std::string wide_file = wide.build();
    // The kind is a 32-bit number, low byte first, 12 bytes into the column's record, which itself
    // starts after the 80-byte header.
    std::memcpy(&wide_file[80 + 12], "\x00\x80\xff\xff", 4);  // kind -32768
    MtwBuilder most_negative;
    most_negative.text("t", 4, {"a"});
    std::string most_negative_file = most_negative.build();
    // These bytes are -2147483648, whose negation does not fit in 32 bits.
    std::memcpy(&most_negative_file[80 + 12], "\x00\x00\x00\x80", 4);

    struct Case {
        std::string name, bytes, message;
    } cases[] = {
        {"79 bytes", file.substr(0, 79), not_worksheet},
        {"nothing", "", not_worksheet},
        {"header only", file.substr(0, 80), empty},
        {"no rows", no_rows.build(), empty},
        {"negative size", negative.build(), corrupt},
        {"size past the end", too_big.build(), corrupt},
        {"kind -32768", wide_file, corrupt},
        {"most negative kind", most_negative_file, corrupt},
    };
    for (const Case &c : cases) {
        // Opening fails for each case, yet the input is still closed and the transfer released so
        // that the next one starts afresh.
        EXPECT_EQ(open(c.bytes), -99) << c.name;
        EXPECT_EQ(message(), c.message) << c.name;
        mtw_close_input(env);
        release_transfer(env);
    }
    // A cut anywhere inside a record is damage.
    const size_t first = 80 + 24 + 8, second = first + 24 + 16, formats = second;
    // Starts at 81, as the lengths up to the bare header are among the cases above, and stops
    // before the whole file.
    for (size_t cut = 81; cut < file.size(); ++cut) {
        // The two numbers take 8 bytes and the two texts 8 each, so the column records end at 112
        // and 152. A format record takes 84 bytes, so the first one ends at 236. A cut at one of
        // these leaves only whole records.
        const bool boundary = cut == first || cut == second || cut == formats + 84;
        if (boundary) continue;
        EXPECT_EQ(open(file.substr(0, cut)), -99) << cut;
        EXPECT_EQ(message(), corrupt) << cut;
        EXPECT_TRUE(saw_containing("old.mtw is damaged or cut short")) << cut;
        mtw_close_input(env);
        release_transfer(env);
    }
    // Cut between records the worksheet is smaller: fewer columns, or no formats.
    ASSERT_EQ(open(file.substr(0, first)), 0) << message();
    EXPECT_EQ(env->transfer.variable_count, 1);
    mtw_close_input(env);
    release_transfer(env);
    ASSERT_EQ(open(file.substr(0, formats + 84)), 0) << message();
    // Just the first format record is left: the number column still gets its 2 decimals, and the
    // text column has none.
    EXPECT_EQ(var(0)->decimals, 2);
    EXPECT_EQ(var(1)->decimals, kDecimalsNone);
}

TEST_F(MtwReadTest, NewerWorksheetsGoToTheirReaders) {
    // A compound file without a worksheet stream, and a plain file that is no record stream.
    std::string compound(512, '\0');
    // The signature that opens a compound file. The zeros after it describe no worksheet stream.
    std::memcpy(compound.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    EXPECT_EQ(open(compound), -99);
    EXPECT_EQ(message(), "Cannot open Minitab Worksheet, it seems that the file was not written by Minitab v.12-18");
    release_transfer(env);
    // 100 bytes are more than the 80 of a header, so this file is refused for its content and not
    // for its length.
    EXPECT_EQ(open(std::string(100, 'x')), -99);
    EXPECT_EQ(message(), "Error: Data file is not a Minitab Worksheet!");
    release_transfer(env);
}

}  // namespace
}  // namespace kr::test
