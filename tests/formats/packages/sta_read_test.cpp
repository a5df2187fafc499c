// Statistica 7+ files read: the dictionary (case names and their title, labels, value labels
// under both description settings, properties, type blocks, the fifth section's formats and
// character sets), strings in one to three character sets, the cases with their missing codes and
// the day-60 rule, positions, and every way a file can be foreign, damaged or cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/sta_layout.h"
#include "formats/packages/sta_read.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/sta7_builder.h"

namespace kr::test {
namespace {

using B = Sta7Builder;

// Drives the reader on files built in memory. open() reads the dictionary and lays out the record,
// next() reads one case into it, and number(), text() and missing() look at that case by variable
// index. The file's bytes and the record are members because the transfer keeps using them between
// calls.
struct StaReadTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    void in_encoding(const char *name) { ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", name, 0), 0); }
    int open(const std::string &file) {
        // Releasing the transfer would lose the encoding a test chose with in_encoding(), so the
        // pointer is carried across the release. This lets one test open several files under one
        // setting.
        char *const in = env->transfer.input_encoding_name;  // a table text, not owned
        release_transfer(env);
        env->transfer.input_encoding_name = in;
        // Copied into the member, since the argument is often a temporary from build() while cases
        // are read long after this call.
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "data.sta");
        t.input_format_id = 61;
        // The name reappears in the error sentences the tests compare, so it must match the one in
        // dictionary_sentence().
        std::strcpy(t.input_path, "data.sta");
        mem_general_arena_create(env);
        enc_open_input(env, 0);
        const int r = guarded(env, -99, [&] { return sta_read_dict(env); });
        // The layout depends on the types and widths from the dictionary, so it is made only when
        // that was read in full.
        if (r == 0) lay_out();
        return r;
    }
    int open(const B &b) { return open(b.build()); }
    // Also called by a test that changes the selection, since the offsets must then be worked out
    // again. Resizing can move the buffer, so the transfer's pointer is set anew each time.
    void lay_out() {
        const int32_t size = lay_out_record(env);
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
    }
    // The record is cleared first, so a value left from the previous case cannot make a check pass
    // when the reader skips a variable.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return sta_read_record(env); });
    }
    Variable *var(int i) { return var_at(env, i); }
    // Valid for every variable that is not text: integer types, too, are checked as doubles in the
    // record.
    double number(int i) {
        double d = 0;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    bool missing(int i) { return var(i)->missing_now != 0; }
    // Relies on the text ending with a zero byte inside the record, and must not be used on a
    // numeric variable.
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    std::string label(int i) { return var(i)->label != nullptr ? var(i)->label : ""; }
    // Built from the stored length and not up to the zero byte, so a wrong label_length fails the
    // comparison.
    std::string value_label(int i, int k) {
        const ValueLabel &l = var(i)->labels[k];
        return l.label != nullptr ? std::string(l.label, static_cast<size_t>(l.label_length)) : "";
    }
    // Runs even when a test has already closed its input or its last open failed, so the close
    // must accept being called again. It comes before the base class takes down the environment.
    void TearDown() override {
        sta_close_input(env);
        MessageEnv::TearDown();
    }
};

// The beginning of the message for a dictionary error. Tests look for it at position 0 with rfind,
// so further text may follow it.
std::string dictionary_sentence(int code) {
    return "STATISTICA v.7+ file (data.sta) \nProcessing STATISTICA v7+ file dictionary was stopped because of the "
           "error (" +
           std::to_string(code) + ").";
}

// A file with one variable for each kind of handling, used whole by the main test and as the sound
// starting point for the damaged ones. Each variable is filled in before the next is added.
B sample() {
    B b;
    b.file_label = "A file";
    // Case names become a variable of their own in front, so file variable 0 (x) is var(1) in the
    // tests.
    b.case_name_length = 8;
    b.title1 = "first";
    B::Var &x = b.number("x");
    x.label = "The x";
    x.labels = {{1, "one", "the first"}, {2, "two", ""}};
    // The second property has an empty value and a 2 in its third field, so "Last" comes out right
    // only if the reader finds its place again after it.
    x.properties = {{"Unit", B::utf16le("cm"), 0}, {"Note", B::utf16le(""), 2}, {"Last", B::utf16le("z"), 0}};
    b.number(B::Text::escape("n"), B::kInt32);
    B::Var &byte = b.number("b", B::kByte);
    byte.missing = 255;
    byte.extra = "zzz";  // k = 3: X and L three bytes further on
    byte.labels = {{254, "top", ""}};
    B::Var &s = b.text("s", 6);
    // Labels on a text variable are not kept, yet they lie in the file before the next variable
    // and have to be read past.
    s.labels = {{1, "dropped", "too"}};
    b.number("d");
    b.number("t");
    b.number("dt");
    // These indexes count the file's variables from 0 without the case names: 4 is d, 5 is t and 6
    // is dt. The three are plain doubles that become a date, a time and a datetime through their
    // formats alone.
    b.format(4, "DD/MM/YYYY");
    b.format(5, "h:mm");
    b.format(6, "m/d/yy h:mm");
    b.kind = 1;
    b.case_names = {"row1", ""};
    // The second case holds the missing forms: the general numeric code, 255 as the byte
    // variable's own code, and empty texts. The dates lie on both sides of day 60.
    b.cases = {{1.5, 7.0, 254.0, std::string("abc"), 59.0, 0.25, 30.5},
               {-999999998.0, -999999998.0, 255.0, std::string(""), 60.0, -999999998.0, 61.5}};
    return b;
}

TEST_F(StaReadTest, DictionaryAndCases) {
    ASSERT_EQ(open(sample()), 0) << message();
    TransferState &t = env->transfer;
    ASSERT_EQ(t.variable_count, 8);
    EXPECT_EQ(t.input_case_count, 2);
    EXPECT_STREQ(t.file_label, "A file");
    EXPECT_TRUE(t.input_encoders[0].flags & ENC_LABEL_IS_UTF8);
    EXPECT_TRUE(t.input_encoders[0].flags & ENC_KEEP_INPUT_NAMES);
    const char *names[] = {"CaseName", "x", "n", "b", "s", "d", "t", "dt"};
    const uint16_t types[] = {kTypeString, kTypeDouble, kTypeLong, kTypeInt, kTypeString, kTypeDate, kTypeTime,
                              kTypeDateTime};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(var(i)->name, names[i]);
        EXPECT_EQ(var(i)->type, types[i]) << names[i];
    }
    EXPECT_EQ(var(0)->print_width, 8);
    // Only the first title is set; the separator still appears, with nothing after it.
    EXPECT_EQ(label(0), "first / ");
    EXPECT_EQ(label(1), "The x");
    EXPECT_EQ(var(4)->print_width, 6);
    ASSERT_EQ(var(1)->label_count, 2);
    EXPECT_EQ(var(1)->labels[1].value, 2.0);
    EXPECT_EQ(value_label(1, 0), "one");
    ASSERT_EQ(var(3)->label_count, 1);
    EXPECT_EQ(var(3)->labels[0].value, 254.0);
    EXPECT_EQ(var(4)->label_count, 0);
    EXPECT_EQ(var(4)->labels, nullptr);
    EXPECT_TRUE(t.value_labels_present);

    std::vector<std::pair<std::string, std::string>> properties;
    for (const LabelNode *n = var(1)->extended_attributes; n != nullptr; n = n->next)
        properties.emplace_back(n->label, n->value_text != nullptr ? n->value_text : "");
    const std::vector<std::pair<std::string, std::string>> want = {{"Unit", "cm"}, {"Note", ""}, {"Last", "z"}};
    EXPECT_EQ(properties, want);
    // One, although x has three properties: it is the single variable here that has any.
    EXPECT_EQ(t.variable_attribute_count, 1);

    EXPECT_TRUE(saw("Info:\tInput Statistica 7+ file contains file comments."));
    EXPECT_TRUE(saw("Info:\tVariable[x] contains 3 properties."));
    EXPECT_TRUE(saw("Info:\tThe data type [T_DATE] was assigned to input variable [d]"));
    EXPECT_TRUE(saw("Info:\tThe data type [T_TIME] was assigned to input variable [t]"));
    EXPECT_TRUE(saw("Info:\tThe data type [T_DATETIME] was assigned to input variable [dt]"));
    EXPECT_FALSE(saw_containing("Value labels")) << all_messages();

    // The second pass shows that reaching the end, reported as -1, puts the reader back at the
    // first case, and that the same values then come out again.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(text(0), "row1");
        EXPECT_EQ(number(1), 1.5);
        EXPECT_EQ(number(2), 7.0);
        EXPECT_EQ(number(3), 254.0);
        EXPECT_FALSE(missing(3));
        EXPECT_EQ(text(4), "abc");
        // Days below 60 move up by one, so 59 becomes 60 and 30.5 becomes 31.5. Days from 60 on
        // stay, as 60 and 61.5 do in the second case.
        EXPECT_EQ(number(5), 60.0);  // 59 in the file is 1900-02-28
        EXPECT_EQ(number(6), 0.25);  // a time is never moved
        EXPECT_EQ(number(7), 31.5);
        ASSERT_EQ(next(), 0) << message();
        for (int i = 0; i <= 4; ++i) EXPECT_TRUE(missing(i)) << i;
        EXPECT_EQ(number(5), 60.0);
        EXPECT_TRUE(missing(6));
        EXPECT_EQ(number(7), 61.5);
        EXPECT_EQ(next(), -1);  // and back at the first case
    }
}

TEST_F(StaReadTest, ValueLabelDescriptionsUnderBothSettings) {
    B b;
    B::Var &x = b.number("x");
    // The four labels cover each mix of text and description: both, description alone, text alone
    // and neither. Even the last one counts as a label.
    x.labels = {{1, "one", "first"}, {2, "", "second"}, {3, "three", ""}, {4, "", ""}};
    b.cases = {{1.0}};
    for (const char *setting : {"N", "Y"}) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, "stat7-vlab-descrip", setting, 0), 0);
        ASSERT_EQ(open(b), 0) << message();
        ASSERT_EQ(var(0)->label_count, 4);
        const bool joined = setting[0] == 'Y';
        // The slash appears only when both parts are there; with "Y" a lone description takes the
        // label's place without it.
        EXPECT_EQ(value_label(0, 0), joined ? "one/first" : "one");
        EXPECT_EQ(value_label(0, 1), joined ? "second" : "");
        EXPECT_EQ(value_label(0, 2), "three");
        EXPECT_EQ(value_label(0, 3), "");
        sta_close_input(env);
    }
}

// Strings name their character sets: CP1251 on the first auxiliary slot (and again for a second
// string), Greek on the second, a third set through the main encoder with the error, parts in two
// sets reported.
TEST_F(StaReadTest, StringsInSeveralCharsets) {
    in_encoding("utf-8");
    B b;
    // The number after \c picks the character set of the bytes that follow: 204 is read as CP1251,
    // which turns these six bytes into six Cyrillic letters of two UTF-8 bytes each.
    b.number("a").label = "!~\\FT1,,,\\c204,\xCF\xF0\xE8\xE2\xE5\xF2";
    b.number("b").label = "!~\\FT1,,,\\c204,\xE2";
    b.number("c").label = "!~\\FT1,,,\\c161,\xE1\xE2\xE3";
    // The third set finds both auxiliary slots taken, so the text goes through the main encoder.
    // That is UTF-8 here, and the bytes are already UTF-8, so they come out unchanged.
    b.number("d").label = "!~\\FT1,,,\\c238,caf\xC3\xA9";
    b.number("e").label = "plain \xC3\xA9";
    // One string with a byte in each of two sets. Both are converted with the last one, 161, so
    // \xE2 becomes beta instead of the Cyrillic letter it was under 204.
    b.number("f").label = "!~\\FT1,,,\\c204,\xE2\\c161,\xE1";
    b.cases = {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}};
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_EQ(label(0), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(label(1), "\xD0\xB2");
    EXPECT_EQ(label(2), "\xCE\xB1\xCE\xB2\xCE\xB3");
    EXPECT_EQ(label(3), "caf\xC3\xA9");
    EXPECT_EQ(label(4), "plain \xC3\xA9");
    EXPECT_EQ(label(5), "\xCE\xB2\xCE\xB1");  // the whole text in the last set named, and the error
    const TransferState &t = env->transfer;
    // Slots are filled in the order the sets first appear, and the second CP1251 string shares the
    // first slot.
    EXPECT_STREQ(t.input_encoders[1].from_name, "CP1251");
    EXPECT_STREQ(t.input_encoders[2].from_name, "ISO8859-7");
    EXPECT_TRUE(saw("Error:\tThere is more than 2 different encoding in the file some strings may be corrupted due to "
                    "invalid character encoding."));
    EXPECT_TRUE(saw("Error:\tThe string consists of two or more parts using different encodings which can lead to "
                    "encoding errors."));
}

TEST_F(StaReadTest, UnknownCharsetTakesTheUserOrSystemEncoding) {
    B b;
    b.number("a").label = "!~\\FT1,,,\\c7,caf\xE9";
    b.cases = {{1.0}};
    // Number 7 is not in the table, so the bytes are taken as CP1252, where 0xE9 is an e with an
    // acute accent.
    in_encoding("CP1252");
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_TRUE(saw("Warning:The encoding  [0x07] found in the file was not recognized, will use the user defined "
                    "encoding instead."));
    EXPECT_EQ(label(0), "caf\xC3\xA9");
    sta_close_input(env);

    // With no user encoding the fallback depends on the machine's locale, so only the warning is
    // checked here and not the label.
    env->transfer.input_encoding_name = nullptr;
    messages.clear();
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_TRUE(saw("Warning:The encoding  [0x07] found in the file was not recognized, will use the current "
                    "codepage/locale instead."));
    sta_close_input(env);

    // MAC_CHARSET names MACROMAN, which glibc knows as MACINTOSH.
    env->transfer.input_encoding_name = nullptr;
    B mac;
    mac.number("m").label = "!~\\FT1,,,\\c77,caf\x8E";
    mac.cases = {{1.0}};
    ASSERT_EQ(open(mac), 0) << message();
    EXPECT_EQ(label(0), "caf\xC3\xA9");
    sta_close_input(env);

    // A user encoding without a converter: the auxiliary encoder cannot be opened.
    in_encoding("CP1252");
    // Put straight into the transfer, past the option call. A literal will do because the field
    // does not own its text, and open() carries it over.
    env->transfer.input_encoding_name = const_cast<char *>("NO-SUCH-SET");
    ASSERT_EQ(open(b), -2);
    EXPECT_EQ(message().rfind(dictionary_sentence(315), 0), 0u) << message();
}

// The fifth section: formats match ignoring case, records naming variable 0 to -1 or 1 are
// dropped, an empty format name changes nothing, and the first set above 1 becomes the main
// encoder's (names and labels already converted keep their marks).
TEST_F(StaReadTest, FifthSectionFormatsAndCharsets) {
    in_encoding("utf-8");
    B b;
    b.number("a");
    b.number("b");
    b.number("c");
    b.number("d");
    b.text("s", 4);
    // Empties the fifth section, so the records added below are the only ones in it.
    b.sections[4] = {};
    B::SectionRecord dropped;
    dropped.first = 0;
    dropped.last = 1;
    dropped.format = "dd/mm/yyyy";
    b.sections[4].push_back(dropped);
    // The format is in capitals to test the match without regard to case. Its set, 204, is the
    // first above 1 and wins; the 161 in the next record then causes the error about two
    // encodings.
    b.format(1, "YYYY/MM/DD", 204);
    b.format(2, "", 161);
    b.format(3, "h:MM:ss", 204);
    b.format(4, "dd/mm/yyyy");  // strings never become dates
    // A long string of length 5 whose sixth byte is not zero takes 4 + 6 bytes.
    B::SectionRecord r;
    r.first = r.last = 0;
    r.font = B::Text::bytes(std::string("\x05\0\0\0Arialx", 10));
    r.format = "m/d/yy h:mm";
    b.sections[4].push_back(r);
    b.cases = {{1.0, 2.0, 3.0, 4.0, std::string("x")}};
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_EQ(var(0)->type, kTypeDateTime);
    EXPECT_EQ(var(1)->type, kTypeDate);
    EXPECT_EQ(var(2)->type, kTypeDouble);
    EXPECT_EQ(var(3)->type, kTypeTime);
    EXPECT_EQ(var(4)->type, kTypeString);
    const Encoder &main = env->transfer.input_encoders[0];
    EXPECT_STREQ(main.from_name, "CP1251");
    EXPECT_TRUE(main.flags & ENC_KEEP_INPUT_NAMES);
    EXPECT_TRUE(saw("Error:\tThere is more than one encoding in the file  (CP1251/ISO8859-7) , some strings may be "
                    "corrupted due to invalid character encoding."))
        << all_messages();
}

// Every set of the table above 1 reopens the main encoder for the data texts.
TEST_F(StaReadTest, EveryCharsetOfTheTableOpensTheMainEncoder) {
    for (const sta::Charset &c : sta::kCharsets) {
        // Numbers 0 and 1 do not name a set that replaces the main encoder's, so there is nothing
        // to check for them.
        if (c.number <= 1) continue;
        B b;
        b.number("d");
        b.format(0, "dd/mm/yyyy", static_cast<uint8_t>(c.number));
        b.cases = {{1.0}};
        ASSERT_EQ(open(b), 0) << c.encoding << ": " << message();
        EXPECT_STREQ(env->transfer.input_encoders[0].from_name, c.encoding);
        sta_close_input(env);
    }
}

TEST_F(StaReadTest, StringForms) {
    B b;
    B::Var &x = b.number(B::Text::escape("abc"));
    x.label = B::Text::bytes(std::string("\0", 1));  // an empty label uses one byte
    // The description is in a longer form: 0xFF, then the 16-bit length 2 in little-endian order,
    // then "de". It is not part of the label by default, but its length has to be read correctly
    // to find what comes next.
    x.labels = {{1, B::Text::escape("one"), B::Text::bytes(std::string("\xFF\x02\0de", 5))}};
    b.file_label = "trailing   ";
    b.cases = {{1.0}};
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_STREQ(var(0)->name, "abc");
    EXPECT_EQ(var(0)->label, nullptr);
    EXPECT_EQ(value_label(0, 0), "one");
    EXPECT_STREQ(env->transfer.file_label, "trailing");
}

TEST_F(StaReadTest, SaveAndRestoreReturnToACase) {
    B b;
    b.number("i");
    for (int i = 1; i <= 8; ++i) b.cases.push_back({static_cast<double>(i)});
    ASSERT_EQ(open(b), 0) << message();
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(next(), 0);
    // Saved after case 4, so the position is that of case 5. Two more cases are read, and the
    // restore must bring 5 back and not 6 or 7.
    EXPECT_EQ(sta_save_position(env), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 5.0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(sta_restore_position(env), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 5.0);
}

TEST_F(StaReadTest, UnselectedVariablesKeepTheOthersInPlace) {
    B b = sample();
    ASSERT_EQ(open(b), 0) << message();
    // The case names and n are left out. Their bytes are still in each case, so the reader must
    // step over them or every later value would be read from the wrong place.
    var(0)->selected = 0;
    var(2)->selected = 0;
    // open() laid out the record with every variable selected, so it has to be done again before
    // the next case is read.
    lay_out();
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(1), 1.5);
    EXPECT_EQ(number(3), 254.0);
    EXPECT_EQ(text(4), "abc");
    EXPECT_EQ(number(7), 31.5);
}

// Every reader code a file can give, with its sentence.
TEST_F(StaReadTest, DamagedFilesEndWithTheirCode) {
    struct Case {
        const char *what;
        int code;
        std::string file;
    };
    std::vector<Case> cases;
    // Each damaged file is a fresh sample with one change, so the code it gives can come only from
    // that change. Variables count from 0 in file order: x, n, b, s.
    auto with = [&](const char *what, int code, auto change) {
        B b = sample();
        change(b);
        cases.push_back({what, code, b.build()});
    };
    with("short header", 2, [](B &) {});
    cases.back().file.resize(100);
    with("case count 0", 203, [](B &b) { b.case_count = 0; });
    with("variable count 0", 202, [](B &b) { b.variable_count = 0; });
    with("record length 0", 204, [](B &b) { b.record_length = 0; });
    with("data past the end", 3, [](B &b) { b.case_count = 1000; });
    with("more variables than the file holds", 19, [](B &b) { b.variable_count = 1000; });
    with("empty name", 317, [](B &b) { b.vars[1].name = ""; });
    // After 0xFF the two bytes FE FF are a little-endian 16-bit length, which is -2 when taken as
    // signed.
    with("negative length", 5, [](B &b) { b.vars[1].label = B::Text::bytes(std::string("\xFF\xFE\xFF", 3)); });
    // The labels of the text variable are thrown away, but their strings are still checked while
    // being passed over.
    with("negative length in a dropped label", 5,
         [](B &b) { b.vars[3].labels[0].description = B::Text::bytes(std::string("\xFF\xFE\xFF", 3)); });
    with("type code 4", 302, [](B &b) { b.vars[1].type = 4; });
    with("fields wider than the record", 306, [](B &b) { b.record_length = 20; });
    with("negative text width", 306, [](B &b) { b.vars[3].width = -2; });
    // A count of 70,000 is refused as such, with 307. The 60,000 in the next line is an acceptable
    // count and fails later, with 12, because the file ends before that many labels.
    with("too many labels", 307, [](B &b) { b.vars[0].count = 70000; });
    with("labels past the end", 12, [](B &b) { b.vars[0].count = 60000; });
    with("kind 2", 304, [](B &b) { b.kind = 2; });
    with("section range", 309, [](B &b) {
        B::SectionRecord r;
        r.first = -1;
        r.last = -2;
        b.sections[1].push_back(r);
    });
    {
        B b = sample();
        b.vars[0].properties = {{"p", B::utf16le("v"), 0}};
        std::string f = b.build();
        // The property's count of skipped words (right after the property count) made huge.
        const std::string head("\x01\0\0\0\x01\0\0\0\0\0\0\0\x01p", 14);
        // Finds the spot by its bytes: three 32-bit numbers, a length byte and "p", 14 in all. The
        // length is given explicitly because the text contains zero bytes.
        const size_t at = f.find(head);
        ASSERT_NE(at, std::string::npos);
        // The third number starts at byte 8, so byte 11 is its highest in little-endian order, and
        // the 0 becomes 0x7F000000.
        f[at + 11] = '\x7F';
        cases.push_back({"property skip past the end", 34, f});
    }
    for (const Case &c : cases) {
        messages.clear();
        ASSERT_EQ(open(c.file), -2) << c.what;
        EXPECT_EQ(message().rfind(dictionary_sentence(c.code), 0), 0u) << c.what << ": " << message();
        sta_close_input(env);
    }

    B b = sample();
    // A wrong signature gives its own sentence without a code, which is why it is not in the list
    // above. With 08 as second byte the same file opens.
    b.signature = std::string("\x80\x05", 2);
    ASSERT_EQ(open(b), -2);
    EXPECT_EQ(message(), "The file you are trying to read\n[data.sta]\nwas not written by Statistica 7+, the transfer will "
                         "be canceled.");
    b.signature = std::string("\x80\x08", 2);
    EXPECT_EQ(open(b), 0) << message();
}

// A file cut anywhere before its closing block fails the dictionary; cut inside the closing
// block, which is not read, it is whole.
TEST_F(StaReadTest, TruncatedFilesFail) {
    const B b = sample();
    const std::string whole = b.build();
    const size_t closing = whole.size() - b.closing.size();
    // Tries every length from 0 up to one byte short of the closing block, so no field can be cut
    // without the reader noticing. The input is closed after each failure, before the next open.
    for (size_t n = 0; n < closing; ++n) {
        ASSERT_EQ(open(whole.substr(0, n)), -2) << n;
        sta_close_input(env);
    }
    EXPECT_EQ(open(whole.substr(0, closing)), 0) << message();
}

}  // namespace
}  // namespace kr::test
