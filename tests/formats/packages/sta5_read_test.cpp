// Statistica 5/6 files read: the dictionary (every version word, w of 5 to 8, case names of any
// width, display words, missing-data codes, variable labels, short and long value labels, the
// further block, more than 4,093 variables), the cases with their missing codes and the rewind,
// and every way a file can be foreign, damaged or cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/sta5_read.h"
#include "formats/packages/sta_read.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/sta5_builder.h"

namespace kr::test {
namespace {

using B = Sta5Builder;

// A test builds a file image, open() reads its dictionary from memory and lays out the record, and
// next() reads one case into that record. The accessors then look into the variables and the
// record by zero-based position, where case names, if the file has them, take position 0. The
// image and the record are members so that the memory handed to the library lasts beyond open().
struct Sta5ReadTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;
    const char *encoding = "utf-8";  // the caller's input encoding; null names none

    int open(const std::string &file) {
        // The encoding name is picked up before the transfer state is released and put back
        // afterwards, so that it carries over from one open() to the next within a test.
        char *const in = env->transfer.input_encoding_name;  // a table text, not owned
        release_transfer(env);
        env->transfer.input_encoding_name = in;
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "old.sta");
        t.input_format_id = 30;
        std::strcpy(t.input_path, "old.sta");
        mem_general_arena_create(env);
        // The option has to be set before enc_open_input, which prepares the conversion that the
        // dictionary's texts go through.
        if (encoding != nullptr) KR_SetOptionStrStr(handle, "in-encoding", encoding, 0);
        else KR_SetOptionStrStr(handle, "in-encoding", "system", 0);
        enc_open_input(env, 0);
        // The -99 differs from the -1 and -2 the tests expect of the reader, so the two outcomes
        // cannot be mixed up.
        const int r = guarded(env, -99, [&] { return sta5_read_dict(env); });
        if (r == 0) {
            // The record can be sized only once the dictionary is known. Its address is taken
            // after assign, which may move the storage. After a failed open() no new record is set
            // up, so next() and the accessors need a successful one first.
            record.assign(static_cast<size_t>(lay_out_record(env)) + 8, 0);
            env->transfer.record_buffer = record.data();
        }
        return r;
    }
    int open(const B &b) { return open(b.build()); }
    // Gives 0 for a case, -1 after the last one and -2 for a read error. The record is cleared
    // first, so a value left from the previous case cannot pass for a new one.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return sta5_read_record(env); });
    }
    Variable *var(int i) { return var_at(env, i); }
    // The eight bytes are copied out because the offset need not suit a double's alignment. The
    // variable must be stored as a number.
    double number(int i) {
        double d = 0;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    // The flag describes the case read last, so it must be checked before the next call of next().
    bool missing(int i) { return var(i)->missing_now != 0; }
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    std::string label(int i) { return var(i)->label != nullptr ? var(i)->label : ""; }
    // The label's length comes from its own field, not from a terminating zero.
    std::string value_label(int i, int k) {
        const ValueLabel &l = var(i)->labels[k];
        return l.label != nullptr ? std::string(l.label, static_cast<size_t>(l.label_length)) : "";
    }
    // The reader is closed while the environment still exists. Tests that have already closed it
    // get here too, and the second close merely returns a code.
    void TearDown() override {
        sta5_close_input(env);
        MessageEnv::TearDown();
    }
};

// The closing bracket keeps codes apart: the text for -2 is not found inside the one for -26.
std::string code_text(int code) { return "error (" + std::to_string(code) + ")"; }

// Each case takes 44 bytes, a 12-byte name and four 8-byte numbers, which the truncation test
// relies on. The second case holds the missing code -9999 in x and day, and clock's own code -1 in
// clock; its stamp of 2.0 is a real value.
B sample() {
    B b;
    b.version = -9877;
    b.file_label = "Old survey";
    b.case_name_width = 12;
    // The blanks before the name are there to be dropped: the reader must give "x". The display
    // word carries the width 10 and the 2 decimals.
    B::Var &x = b.number("  x", B::display_word(10, 0, 2, 0));
    x.label = "The x";
    x.labels = {{1, "one"}, {2, "a long label"}};
    // The display words decide the types: this one must read as a date, the next as a time and the
    // last as a date with time.
    b.number("day", B::display_word(12, 1, 0, 6));
    b.number("clock", B::display_word(6, 2, 0, 3)).missing = -1;
    b.number("stamp", B::display_word(16, 2, 0, 1)).label = "When";
    b.case_names = {"first case", "second"};
    b.cases = {{1.25, 45000.0, 0.5, 45000.75}, {-9999.0, -9999.0, -1.0, 2.0}};
    return b;
}

TEST_F(Sta5ReadTest, DictionaryCasesAndRewind) {
    ASSERT_EQ(open(sample()), 0) << message();
    TransferState &t = env->transfer;
    // Four numbers plus the case names, which become a text variable ahead of them.
    ASSERT_EQ(t.variable_count, 5);
    EXPECT_EQ(t.input_case_count, 2);
    EXPECT_STREQ(t.file_label, "Old survey");
    EXPECT_TRUE(t.value_labels_present);
    const char *names[] = {"CaseName", "x", "day", "clock", "stamp"};
    const uint16_t types[] = {kTypeString, kTypeDouble, kTypeDate, kTypeTime, kTypeDateTime};
    const int widths[] = {12, 10, 12, 6, 16};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(var(i)->name, names[i]);
        EXPECT_EQ(var(i)->type, types[i]) << names[i];
        EXPECT_EQ(var(i)->print_width, widths[i]) << names[i];
    }
    EXPECT_EQ(var(1)->decimals, 2);
    EXPECT_EQ(var(2)->decimals, 0);
    EXPECT_EQ(var(3)->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(var(3)->missing_value[0], -1.0);
    EXPECT_EQ(label(1), "The x");
    EXPECT_EQ(label(4), "When");
    EXPECT_EQ(label(2), "");
    ASSERT_EQ(var(1)->label_count, 2);
    EXPECT_EQ(var(1)->labels[1].value, 2.0);
    EXPECT_EQ(value_label(1, 0), "one");
    EXPECT_EQ(value_label(1, 1), "a long label");
    EXPECT_EQ(var(2)->label_count, 0);

    // The second pass proves the rewind: after the end was reached, sta5_restore_position must
    // bring back the first case with the same values and missing flags.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), "first case");
        EXPECT_EQ(number(1), 1.25);
        EXPECT_EQ(number(4), 45000.75);
        EXPECT_FALSE(missing(3));
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(text(0), "second");
        EXPECT_TRUE(missing(1));
        EXPECT_TRUE(missing(2));
        EXPECT_TRUE(missing(3));  // its own code, -1
        EXPECT_FALSE(missing(4));
        EXPECT_EQ(next(), -1);
        if (pass == 0) {
            EXPECT_EQ(sta5_restore_position(env), 0);
        }
    }
}

// Every version word reads alike; the size words decide the blocks; case names of any width.
TEST_F(Sta5ReadTest, VersionsSizeWordsAndCaseNames) {
    struct Case {
        int32_t version;
        uint32_t w;
        uint16_t case_width;
        bool labels;
        bool long_labels;
    };
    const Case cases[] = {
        {-9876, 5, 0, false, false}, {-9877, 7, 12, true, false}, {-9869, 8, 30, true, true},
        {-9858, 8, 0, true, true},   {-9876, 6, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        B b;
        b.version = c.version;
        b.w = c.w;
        b.case_name_width = c.case_width;
        B::Var &v = b.number("v");
        if (c.labels) v.labels = {{3, c.long_labels ? std::string(40, 'L') : "three"}};
        b.number("u");
        // The name is 30 letters long, so a width of 12 keeps 12 of them, a width of 30 keeps them
        // whole, and a width of 0 gives no name variable.
        b.case_names = {std::string(30, 'n')};
        b.cases = {{3, 4}};
        ASSERT_EQ(open(b), 0) << message();
        EXPECT_EQ(env->transfer.value_labels_present != 0, c.w >= 6);
        // The name variable moves the numbers up by one, so v is at 1 with case names and at 0
        // without them.
        const int first = c.case_width > 0 ? 1 : 0;
        EXPECT_EQ(var(first)->label_count, c.labels ? 1 : 0);
        if (c.labels) {
            EXPECT_EQ(value_label(first, 0), c.long_labels ? std::string(40, 'L') : "three");
        }
        ASSERT_EQ(next(), 0) << message();
        if (c.case_width > 0) {
            EXPECT_EQ(text(0), std::string(c.case_width, 'n'));
        }
        EXPECT_EQ(number(first + 1), 4.0);
        EXPECT_EQ(next(), -1);
        sta5_close_input(env);
    }
}

// The file names no code page: its texts are Windows Latin-1 unless the caller names the input
// encoding, and the case names' width holds the longer UTF-8 text.
TEST_F(Sta5ReadTest, TextsReadInTheWindowsCodePage) {
    const struct {
        const char *encoding;
        const char *case_name;
        const char *file_label;
    } cases[] = {
        {nullptr, "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "R\xC3\xA9sum\xC3\xA9"},
        {"CP437", "Caf\xCE\x98 \xCE\x98t\xCE\x98", "R\xCE\x98sum\xCE\x98"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding != nullptr ? c.encoding : "default");
        B b;
        b.version = -9877;
        b.file_label = "R\xE9sum\xE9";
        b.case_name_width = 8;
        b.number("v");
        // Eight bytes in the file, filling the width exactly, become 11 in UTF-8, since three of
        // the characters take two bytes there. The byte E9 is an accented e in Latin-1 and a Greek
        // theta in CP437, so the result shows which table was used.
        b.case_names = {"Caf\xE9 \xE9t\xE9"};
        b.cases = {{3}};
        encoding = c.encoding;
        ASSERT_EQ(open(b), 0) << message();
        ASSERT_NE(env->transfer.file_label, nullptr);
        EXPECT_STREQ(env->transfer.file_label, c.file_label);
        ASSERT_EQ(next(), 0) << message();
        // The file label is already converted after open(), but a case's texts are converted by
        // this separate step, which must follow the read.
        enc_transcode_input_record(env, 1);
        EXPECT_EQ(text(0), c.case_name);
        sta5_close_input(env);
    }
}

TEST_F(Sta5ReadTest, FurtherBlockAndManyVariables) {
    B b;
    for (int i = 0; i < 4100; ++i) b.number("v" + std::to_string(i));
    b.further = std::string(700, 'z');
    b.cases = {std::vector<double>(4100, 0.0)};
    // The one non-zero value sits in the last variable, so a wrong count or offset anywhere before
    // it would show as 0.
    b.cases[0][4099] = 7.5;
    const std::string file = b.build();
    ASSERT_EQ(open(file), 0) << message();
    EXPECT_EQ(env->transfer.variable_count, 4100);
    EXPECT_STREQ(var(4099)->name, "v4099");
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(4099), 7.5);
    EXPECT_EQ(next(), -1);
}

// A file that is foreign, damaged or cut short ends with its code, never with a crash.
TEST_F(Sta5ReadTest, DamagedDictionaries) {
    // The image is taken by value, so each patch works on its own copy and the good file stays
    // intact for the other cases.
    auto patch16 = [](std::string f, size_t at, uint16_t v) {
        std::memcpy(f.data() + at, &v, 2);
        return f;
    };
    auto patch32 = [](std::string f, size_t at, uint32_t v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    B plain;
    plain.number("a").label = "A";
    plain.number("b");
    plain.cases = {{1, 2}};
    const std::string good = plain.build();
    B labelled = plain;
    labelled.vars[0].labels = {{1, "one"}, {2, "a long label"}};
    const std::string with_labels = labelled.build();  // w = 8
    // The second block starts after 24 bytes and w two-byte size words: at 40 here with w = 8, and
    // at 34 in the plain file with w = 5.
    const size_t second8 = 24 + 16;
    B no_table = plain;
    no_table.w = 7;
    B no_long = labelled;
    no_long.long_block_size = 0;
    B short_table = labelled;
    short_table.entry_table_size = 14;
    B short_long = labelled;
    short_long.long_block_size = 6;
    B bad_number = plain;
    // A label record is a two-byte variable number counted from 1, a length byte and the text. The
    // explicit size is needed because the zero bytes would otherwise end the string early.
    bad_number.raw_var_labels = std::string("\x00\x00\x01X", 4);
    B high_number = plain;
    high_number.raw_var_labels = std::string("\x03\x00\x01X", 4);
    B empty_label = plain;
    empty_label.raw_var_labels = std::string("\x01\x00\x00", 3);
    B cut_label = plain;
    // The length byte promises nine characters and one follows.
    cut_label.raw_var_labels = std::string("\x01\x00\x09X", 4);
    B one_byte_label = plain;
    one_byte_label.raw_var_labels = std::string("\x01", 1);
    B cut_long_value = labelled;
    cut_long_value.long_block_size = 3;
    B further = plain;
    further.further = "abcdef";
    B blank_name = plain;
    blank_name.vars[1].name = "    ";
    struct Case {
        const char *what;
        std::string file;
        int code;
    };
    // The cuts follow the layout. In the plain file the 20-byte second block ends at 54, the
    // 80-byte file label at 134, two 8-byte names at 150, two display words at 154 and two 8-byte
    // missing codes at 170. So 152 bytes stop between the display words, and 169 stop one byte
    // short of the last missing code.
    const Case cases[] = {
        {"header short", good.substr(0, 39), -4},
        {"signature", "CSX" + good.substr(3), -5},
        {"version", patch32(good, 4, static_cast<uint32_t>(-9875)), -6},
        {"name width", patch32(good, 16, 10), -7},
        {"second block size", patch16(good, 24, 22), -7},
        {"file label size", patch16(good, 26, 40), -7},
        {"w below 5", patch32(good, 20, 4), -8},
        {"w above 8", patch32(good, 20, 9), -8},
        {"empty name block", patch16(good, 28, 0), -8},
        {"display block", patch16(good, 30, 1), -8},
        {"no variables", patch16(good, 12, 0), -8},
        {"second block short", good.substr(0, 50), -16},
        {"file label short", good.substr(0, 100), -17},
        {"more variables than the file", patch16(good, 12, 60000), -24},
        {"variable number 0", bad_number.build(), -26},
        {"variable number above n", high_number.build(), -26},
        {"variable label of length 0", empty_label.build(), -28},
        {"variable label past its block", cut_label.build(), -19},
        {"value labels without an entry table", no_table.build(), -9},
        {"long labels without their block", no_long.build(), -10},
        {"counts beyond the entry table", short_table.build(), -25},
        {"long record past its block", short_long.build(), -19},
        {"blank name", blank_name.build(), -29},
        {"huge label count", patch16(with_labels, second8 + 20 + 80 + 16 + 4 + 16, 65535), -25},
        {"display words short", good.substr(0, 54 + 80 + 16 + 2), -23},
        {"missing codes short", good.substr(0, 54 + 80 + 16 + 4 + 15), -22},
        {"label counts short", with_labels.substr(0, second8 + 20 + 80 + 36 + 3), -21},
        {"label offsets past the end", with_labels.substr(0, second8 + 20 + 80 + 36 + 4 + 7), -30},
        {"long-label table past the end", with_labels.substr(0, second8 + 20 + 80 + 36 + 4 + 8 + 11), -15},
        {"variable number short", one_byte_label.build(), -20},
        {"long record value short", cut_long_value.build(), -18},
        {"further block past the end", further.build().substr(0, 54 + 80 + 36 + 4 + 3), -31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        EXPECT_EQ(open(c.file), -1);
        // A wrong signature is reported in words and the other failures by their code, though
        // open() returns -1 for both.
        EXPECT_NE(message().find(c.code == -5 ? "was not written by Statistica 5" : code_text(c.code)),
                  std::string::npos)
            << message();
        sta5_close_input(env);
    }
}

TEST_F(Sta5ReadTest, TruncatedCasesFailAsReadErrors) {
    B b = sample();
    const std::string file = b.build();
    // The cases end the file, so counting back two of 44 bytes finds the first.
    const size_t data = file.size() - 2 * (12 + 32);
    struct Case {
        size_t keep;
        int code;
    };
    // The first cut leaves 5 of the second case's 12 name bytes, the other its full name and 9
    // bytes of numbers, one value and a piece of the next. Code -26 also stands for a dictionary
    // error, so the words "data error" are checked as well.
    for (const Case &c : {Case{data + 12 + 32 + 5, -26}, Case{data + 12 + 32 + 12 + 9, -27}}) {
        ASSERT_EQ(open(file.substr(0, c.keep)), 0) << message();
        EXPECT_EQ(next(), 0);
        EXPECT_EQ(next(), -2);
        EXPECT_NE(message().find(code_text(c.code)), std::string::npos) << message();
        EXPECT_NE(message().find("data error"), std::string::npos) << message();
        sta5_close_input(env);
    }
}

// The same extension, the newer reader: a "CSS " file is not one of its files.
TEST_F(Sta5ReadTest, TheNewerReaderRefusesTheOlderFiles) {
    const std::string file = sample().build();
    // The steps of open() are repeated by hand because that method always calls the older reader.
    release_transfer(env);
    TransferState &t = env->transfer;
    t.input_file = fobj_open_memory(env, file.data(), static_cast<int64_t>(file.size()), "old.sta");
    t.input_format_id = 61;
    std::strcpy(t.input_path, "old.sta");
    mem_general_arena_create(env);
    enc_open_input(env, 0);
    EXPECT_NE(guarded(env, -99, [&] { return sta_read_dict(env); }), 0);
    EXPECT_NE(message().find("was not written by Statistica 7+, the transfer will be canceled."), std::string::npos)
        << message();
    // The newer reader's state is released by its own close; TearDown calls just the older one's.
    sta_close_input(env);
}

// Case names announced, but the first variable was made a number after the dictionary.
TEST_F(Sta5ReadTest, CaseNamesNeedATextVariable) {
    ASSERT_EQ(open(sample()), 0) << message();
    // The change comes after the record was laid out, so it is the reading of a case that must
    // notice that the names no longer have a text variable to go to.
    var(0)->type = kTypeDouble;
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find(code_text(-11)), std::string::npos) << message();
}

// A file without cases may stop at its dictionary, before the padding to the data offset.
TEST_F(Sta5ReadTest, NoCasesWithoutPadding) {
    B b;
    b.number("x");
    // One variable needs 18 bytes after the file label: an 8-byte name, a 2-byte display word and
    // an 8-byte missing code. The image is cut right there, at 152 bytes.
    ASSERT_EQ(open(b.build().substr(0, 54 + 80 + 18)), 0) << message();
    EXPECT_EQ(next(), -1);
    // The rewind must succeed with nothing to go back to, and the next read must again report the
    // end.
    EXPECT_EQ(sta5_restore_position(env), 0);
    EXPECT_EQ(next(), -1);
}

// Nothing was opened, so each routine must return its code without a reader state. TearDown
// depends on this for the close.
TEST_F(Sta5ReadTest, RoutinesWithoutAState) {
    EXPECT_EQ(sta5_read_record(env), -2);
    EXPECT_EQ(sta5_restore_position(env), -2);
    EXPECT_EQ(sta5_close_input(env), -3);
}

}  // namespace
}  // namespace kr::test
