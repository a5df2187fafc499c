// SYSTAT files read: the layout guess, old and v.8-11 dictionaries with their comment and format
// blocks, v.12-13 dictionaries plain and coded, value-label sets, records, passes, and files that
// are foreign, damaged or cut short.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/syd_read.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "korrapin.h"
#include "support/systat_builder.h"

namespace kr::test {
namespace {

// These tests build SYSTAT files in memory, read them with the SYSTAT reader and compare names,
// types, labels, messages and records with what was put in. Builders make the bytes, open() reads
// the dictionary and lays out the record, next() fetches one record and converts its text, and
// all() turns a whole pass into lines that are easy to compare. The environment, the file bytes
// and the record buffer are shared by these steps, so open() has to succeed before any record is
// read. Damaged files are made by changing the builder, changing the bytes or cutting the file
// short.
std::string dbl(double d) {
    std::string s;
    systat::putf64(s, d);
    return s;
}
// The missing value is written as a 64-bit pattern and not passed through a double, so its bits
// reach the file exactly.
std::string missing_double() {
    std::string s;
    systat::put64(s, systat::kMissingDouble);
    return s;
}
// Pads with blanks to the 12 bytes of a string field, or cuts a longer text there. The count is in
// bytes, not characters.
std::string str12(const std::string &s) {
    std::string r = s;
    r.resize(12, ' ');
    return r;
}

// Holds one open input at a time. The file bytes and the record buffer are members because the
// transfer state points into them between calls.
struct SydReadTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;
    // Records delivered in the current pass, used as the 1-based record number for the text
    // conversion; a test that reads again sets it back to 0 where the numbering matters.
    int64_t records = 0;

    // Closes an earlier input, sets up the transfer state by hand and reads the dictionary. The
    // result is 0 on success, and the tests of bad files expect exactly -1. After a failure the
    // state stays in place until the next open() or close(), so the message can still be examined.
    int open(const std::string &file) {
        close();
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "in.syd");
        t.input_format_id = 16;
        t.input_open = 1;
        // This path is the file name that appears in the error messages, as in "SYSTAT file
        // (in.syd)".
        std::strcpy(t.input_path, "in.syd");
        mem_general_arena_create(env);
        records = 0;
        const int r = guarded(env, -99, [&] { return syd_read_dict(env); });
        if (r == 0) {
            // The record can be laid out only from a dictionary that was read; this step gives the
            // offsets that number() and text() rely on.
            const int32_t size = lay_out_record(env);
            record.assign(static_cast<size_t>(size) + 8, 0);
            t.record_buffer = record.data();
        }
        return r;
    }
    // Does nothing without an open input, so it may be called repeatedly. The reader is closed
    // before its file, and the variables are released last.
    void close() {
        TransferState &t = env->transfer;
        if (t.input_file == nullptr) return;
        syd_close_input(env);
        fobj_close(t.input_file);
        t.input_file = nullptr;
        t.record_buffer = nullptr;
        release_transfer(env);
    }
    void TearDown() override {
        // The input must be closed while the environment of the base still exists.
        close();
        MessageEnv::TearDown();
    }
    // Reads one record and converts its text, which only a successful read allows. The result -1
    // means the end of the data; a damaged record gives another value.
    int next() {
        // Clearing the buffer keeps bytes of the previous record from passing for data of this
        // one.
        std::fill(record.begin(), record.end(), 0);
        const int r = syd_read_record(env);
        if (r == 0) enc_transcode_input_record(env, static_cast<int>(++records));
        return r;
    }
    Variable *var(int i) { return var_at(env, i); }
    // Singles are read in this way too, so the record holds them widened to eight bytes.
    double number(int i) {
        double d = 0;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    bool missing(int i) { return var(i)->missing_now != 0; }
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    // Every record, as text: numbers with %g, missing values as ".", variables split by '|'.
    std::vector<std::string> all() {
        std::vector<std::string> rows;
        int r;
        // Any nonzero result ends the pass. Only -1 is a normal end; another value adds a last
        // line such as "FAIL -2", so damage cannot be mistaken for a shorter file.
        while ((r = next()) == 0) {
            std::string row;
            // A null variable marks the end of the list, so no count is needed.
            for (int i = 0; var(i) != nullptr; ++i) {
                if (i > 0) row += "|";
                if (missing(i)) {
                    row += ".";
                } else if (var(i)->type == kTypeString) {
                    row += text(i);
                } else {
                    char b[64];
                    std::snprintf(b, sizeof b, "%.10g", number(i));
                    row += b;
                }
            }
            rows.push_back(row);
        }
        if (r != -1) rows.push_back("FAIL " + std::to_string(r));
        return rows;
    }
};

// Three variables whose names carry blanks, a dollar sign for a string and an index in
// parentheses, the forms the reader has to tidy.
SystatV8Builder people() {
    SystatV8Builder b;
    b.variable("         AGE");
    b.variable("   NAME$    ");
    b.variable(" SCORE(1)   ");
    // Within a record the numbers stand before the strings: AGE, SCORE(1), then NAME$, although
    // NAME$ is second in the dictionary.
    b.records = {dbl(31) + dbl(2.5) + str12("ann"), missing_double() + dbl(-1) + str12("."),
                 dbl(0) + missing_double() + str12("  bob")};
    return b;
}

TEST_F(SydReadTest, V8NamesKindsAndRecords) {
    ASSERT_EQ(open(people().build()), 0) << message();
    EXPECT_TRUE(saw("Info:\tKorrapin assumes that the input file is the SYSTAT v.8-11 uncompressed file"));
    ASSERT_EQ(env->transfer.variable_count, 3);
    // Blanks go, the dollar sign only makes the variable a string, and SCORE(1) loses its
    // parentheses.
    EXPECT_STREQ(var(0)->name, "AGE");
    EXPECT_STREQ(var(1)->name, "NAME");
    EXPECT_STREQ(var(2)->name, "SCORE1");
    EXPECT_EQ(var(0)->type, kTypeDouble);
    EXPECT_EQ(var(0)->decimals, 2);
    EXPECT_EQ(var(0)->print_width, 12);
    EXPECT_EQ(var(1)->type, kTypeString);
    // Numbers come first in the record, strings after them; "." is empty, blanks are cut.
    const std::vector<std::string> expected = {"31|ann|2.5", ".||-1", "0|  bob|."};
    EXPECT_EQ(all(), expected);
    // The end resets the pass: a second reading gives the same records.
    records = 0;
    // The record number is set back first, so the second pass is numbered from 1 as well.
    EXPECT_EQ(all(), expected);
}

// Files before version 12 name no code page: their texts are Windows Latin-1 unless the caller
// names the input encoding, and a string's 12 bytes may become up to 36 of UTF-8.
TEST_F(SydReadTest, V8TextsReadInTheWindowsCodePage) {
    const struct {
        // A null encoding stands for the default and is passed to the option as "system".
        const char *encoding;
        const char *row;
    } cases[] = {
        {nullptr, "Z\xC3\xBCrich|" "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"CP437", "Z\xE2\x81\xBFrich|" "\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98\xCE\x98"},
    };
    SystatV8Builder b;
    b.variable("   CITY$    ");
    b.variable("   WIDE$    ");
    // The first text has one byte above ASCII, the second is twelve of them. Byte FC is a u with
    // umlaut in the Windows page and a superscript n in CP437, which takes three bytes in UTF-8.
    b.records = {str12("Z\xFCrich") + std::string(12, '\xE9')};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding != nullptr ? c.encoding : "default");
        // The earlier input is closed before the option changes, so each encoding is used on a
        // newly opened file.
        close();
        KR_SetOptionStrStr(handle, "in-encoding", c.encoding != nullptr ? c.encoding : "system", 0);
        ASSERT_EQ(open(b.build()), 0) << message();
        EXPECT_EQ(all(), std::vector<std::string>{c.row});
    }
}

TEST_F(SydReadTest, OldFilesOfSingles) {
    SystatV8Builder b;
    // With this value numbers are stored as four-byte singles, and the message about v.8-11 must
    // not appear.
    b.c = 1;
    b.variable("X");
    b.variable("Y");
    b.variable("S$");
    std::string r1, r2;
    systat::putf32(r1, 1.5f);
    systat::put32(r1, systat::kMissingSingle);
    r1 += str12("abc");
    systat::putf32(r2, 0.1f);
    // A large negative single is an ordinary value; only the exact missing pattern above counts as
    // missing.
    systat::putf32(r2, -1e30f);
    r2 += str12("");
    b.records = {r1, r2};
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_FALSE(saw_containing("v.8-11"));
    EXPECT_EQ(var(0)->type, kTypeFloat);
    // The single nearest to 0.1 shows its rounding once widened to a double, hence 0.1000000015.
    EXPECT_EQ(all(), (std::vector<std::string>{"1.5|.|abc", "0.1000000015|-1.000000015e+30|"}));
}

TEST_F(SydReadTest, FramingAtChunkBoundaries) {
    // 16 doubles are one record of 128 bytes framed by 128; 17 give a chunk and 8 bytes; 32
    // give two full chunks and nothing more; 300 many chunks.
    for (int n : {16, 17, 32, 300}) {
        // With 17 doubles the record has 136 bytes, split as 128 + 8; with 300 it has 2400, which
        // is 18 chunks of 128 and 96 bytes.
        SystatV8Builder b;
        std::string r;
        for (int i = 0; i < n; ++i) {
            b.variable("V" + std::to_string(i));
            systat::putf64(r, i + 0.5);
        }
        // The record is written twice, so a frame passed over wrongly in the first would spoil the
        // second or the end.
        b.records = {r, r};
        ASSERT_EQ(open(b.build()), 0) << n << message();
        ASSERT_EQ(next(), 0) << n;
        // Value i is i + 0.5, so the last of n is n - 0.5; it is right only if every chunk before
        // it was joined correctly.
        EXPECT_EQ(number(n - 1), n - 0.5) << n;
        ASSERT_EQ(next(), 0) << n;
        EXPECT_EQ(next(), -1) << n;
    }
}

TEST_F(SydReadTest, V8CommentsLabelsAndFormats) {
    // The first number of an item is its kind and the second the variable, counted from 0 in
    // dictionary order. Kind 4 is a label, 5 a format name, 12 the date mark, 8 the width and 9
    // the decimals. The item for variable 7 points past the three that exist and must be passed
    // over without an error.
    SystatV8Builder b = people();
    b.comments = {"FIRST LINE", "SECOND"};
    b.closing_lines = 2;
    // SYSTAT writes each variable's format name before its date mark.
    b.formats(SystatV8Builder::item(5, 0, std::string("DD-MMM-YYYY") + '\0') +
              SystatV8Builder::item(12, 0, "D") + SystatV8Builder::item(4, 1, "Given name") +
              SystatV8Builder::item(5, 2, std::string("dd-mm-yyyy") + '\0') + SystatV8Builder::item(12, 2, "D") +
              SystatV8Builder::int_item(8, 2, 9) + SystatV8Builder::int_item(9, 2, 3) +
              SystatV8Builder::item(4, 7, "no such variable") + SystatV8Builder::item(5, 1, "hh:mm"));
    ASSERT_EQ(open(b.build()), 0) << message();
    // The comment lines are joined with nothing between them.
    EXPECT_STREQ(env->transfer.file_label, "FIRST LINESECOND");
    EXPECT_TRUE(saw("Info:\tInput SYSTAT v.8-11 file contains file comments."));
    EXPECT_EQ(var(0)->type, kTypeDate);
    EXPECT_STREQ(var(0)->native_format, "DD-MMM-YYYY");
    ASSERT_NE(var(1)->label, nullptr);
    EXPECT_STREQ(var(1)->label, "Given name");
    EXPECT_EQ(var(1)->type, kTypeString);  // a format name without a date mark is ignored
    // The date mark is there but the format name is not a supported one, so the variable stays a
    // number, and its width and decimals still apply.
    EXPECT_EQ(var(2)->type, kTypeDouble);
    EXPECT_EQ(var(2)->print_width, 9);
    EXPECT_EQ(var(2)->decimals, 3);
    EXPECT_TRUE(saw("Warning:Korrapin has encountered unsupported format \"dd-mm-yyyy\" assigned to the variable "
                    "\"SCORE1\". Data will be represented as numbers."));
    // Dates gain a day; a missing date stays missing.
    const std::vector<std::string> rows = all();
    ASSERT_EQ(rows.size(), 3u);
    // The stored 31 is read as 32, while SCORE1, which stayed a number, keeps its 2.5.
    EXPECT_EQ(rows[0], "32|ann|2.5");
    EXPECT_EQ(rows[1], ".||-1");
}

TEST_F(SydReadTest, V8TimesAreNotShiftedAndAShortClosingLineFails) {
    SystatV8Builder b;
    b.variable("T");
    // Here the mark comes before the format name, the reverse of the test above, and both orders
    // must work.
    b.formats(SystatV8Builder::item(12, 0, "D") + SystatV8Builder::item(5, 0, std::string("hh:mm:ss") + '\0'));
    b.records = {dbl(0.5)};
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(var(0)->type, kTypeTime);
    EXPECT_EQ(all(), std::vector<std::string>{"0.5"});

    std::string file = b.build();
    // Finds the closing line together with its frame, so the replacement below also has lengths
    // that match its own content.
    const std::string closing = systat::framed(std::string(72, '$'));
    const size_t at = file.find(closing);
    ASSERT_NE(at, std::string::npos);
    // A '$' line of 71 bytes is read as the variable record's place: the guess fails with it.
    file.replace(at, closing.size(), systat::framed(std::string(71, '$')));
    EXPECT_EQ(open(file), -1);
}

TEST_F(SydReadTest, ForeignAndDamagedHeads) {
    struct Case {
        const char *what;
        std::string file;
        int code;
    };
    // A correct start up to the third number, -7, which is not a known one.
    std::string head_c = "K";
    head_c += systat::short_record(30, 0, -7);
    std::string no_trail = "K\x06";
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first. The six bytes are a complete record of 30, 0, 0, and the 7 after them should have
    // repeated the leading 6.
    no_trail += std::string("\x1e\0\0\0\0\0", 6) + "\x07";
    const std::vector<Case> cases = {
        {"not K, long", std::string(80, 'x'), 126},
        {"not K, short", std::string(20, 'x'), 100},
        {"short first record", "K\x06\x01", 125},
        {"trailer not 6", no_trail + std::string(80, '\0'), 100},
        {"unknown third number", head_c + std::string(80, '\0'), 103},
    };
    for (const Case &c : cases) {
        messages.clear();
        EXPECT_EQ(open(c.file), -1) << c.what;
        EXPECT_NE(message().find("error (" + std::to_string(c.code) + ")"), std::string::npos)
            << c.what << ": " << message();
    }
    // The message is still that of the last case, since open() clears it only when called again.
    EXPECT_NE(message().find("SYSTAT file (in.syd) \nProcessing SYSTAT file dictionary was stopped"), std::string::npos);
    EXPECT_NE(message().find("A possible reason"), std::string::npos);
}

// Cut at every byte, a file fails in its dictionary or in a record with the record sentence;
// it never reads as a shorter file. The end byte alone stops cleanly.
void expect_every_cut_fails(SydReadTest &t, const std::string &file, size_t records) {
    // The whole file is read first, so that a failure below is due to the cut and not to the file.
    ASSERT_EQ(t.open(file), 0) << t.message();
    ASSERT_EQ(t.all().size(), records);
    // The longest piece tried lacks two bytes: for a file of 100 bytes n runs from 0 to 98, and
    // 99, which lacks only the end byte, is left out.
    for (size_t n = 0; n + 1 < file.size(); ++n) {
        const int r = t.open(file.substr(0, n));
        if (r != 0) {
            ASSERT_EQ(r, -1) << n;
            continue;
        }
        const std::vector<std::string> rows = t.all();
        ASSERT_FALSE(rows.empty()) << n;
        // The dictionary was read, so the pass may deliver whole records but has to end in -2 and
        // not in a normal end.
        ASSERT_EQ(rows.back(), "FAIL -2") << n;
        ASSERT_NE(t.message().find("Reading records from the file was stopped"), std::string::npos) << n;
    }
}

TEST_F(SydReadTest, CutV8FilesFail) {
    SystatV8Builder b = people();
    // The comment adds its own stretch of bytes to the places where the file is cut.
    b.comments = {"note"};
    expect_every_cut_fails(*this, b.build(), 3);
    EXPECT_TRUE(saw_containing("is damaged or cut short in record"));
}

// ---- v.12-13 -----------------------------------------------------------------------------------

SystatV12Builder survey(int16_t c) {
    // One file with every kind of variable the tests need. The number c selects the storage: -3
    // and -4 are plain, -103 and -104 are compressed.
    SystatV12Builder b;
    b.c = c;
    b.comment = u"Survey of 2024";
    auto &id = b.numeric(u"ID");
    id.label = u"Identifier";
    // This variable has a comment but no label, so the reader must use the comment in its place.
    b.string(u"CITY$").comment = u"Where they live";
    b.numeric(u"BORN", u"dd-MMM-yyyy");
    b.numeric(u"AT", u"HH:mm");
    b.numeric(u"SEEN", u"dd-MMM-yyyy hh:mm:ss tt");
    b.numeric(u"X", u"#.00");
    b.string(u"Q");
    using V = SystatV12Builder::Value;
    // Values follow the order of the variables above; here strings need not come after the
    // numbers.
    b.record({V(1), V(u"Köln"), V(45000), V(0.5), V(45000.25), V(2), V(u" lead")});
    b.record({V::na(), V::na(), V::na(), V::na(), V::na(), V::na(), V(u"")});
    // Set 0 belongs to ID. It has a plain label, one for three values, one with a flag that must
    // drop it, and one whose value is also given as text.
    SystatV12Builder::Set yes_no;
    yes_no.index = 0;
    yes_no.labels = {{{1}, u"", u"one"}, {{2, 3, 4}, u"", u"many values"}, {{5}, u"", u"dropped", -1, 1},
                     {{6}, u"6", u"typed"}};
    // Set 1 belongs to CITY$ and is keyed by text, so its labels have no numbers.
    SystatV12Builder::Set cities;
    cities.index = 1;
    cities.numeric = false;
    cities.labels = {{{}, u"Köln", u"Cologne"}};
    b.sets = {yes_no, cities};
    return b;
}

TEST_F(SydReadTest, V12DictionaryRecordsAndLabelsInEveryStorage) {
    for (int16_t c : {-4, -3, -104, -103}) {
        messages.clear();
        SystatV12Builder b = survey(c);
        ASSERT_EQ(open(b.build()), 0) << c << message();
        // Both compressed storages lie below -100, and this also decides which message is
        // expected.
        const bool coded = c < -100;
        EXPECT_TRUE(saw(coded ? "Info:\tKorrapin assumes that the input file is the SYSTAT v.12-13 compressed file"
                              : "Info:\tKorrapin assumes that the input file is the SYSTAT v.12-13 uncompressed file"));
        EXPECT_STREQ(env->transfer.file_label, "Survey of 2024");
        EXPECT_EQ(env->transfer.input_case_count, 2);
        // The string width goes with the last digit: 22 for -4 and -104, 512 for -3 and -103.
        const uint32_t width = c == -4 || c == -104 ? 22 : 512;
        EXPECT_STREQ(var(0)->name, "ID");
        EXPECT_STREQ(var(0)->label, "Identifier");
        EXPECT_STREQ(var(1)->name, "CITY");
        EXPECT_EQ(var(1)->print_width, static_cast<int32_t>(width));
        EXPECT_STREQ(var(1)->label, "Where they live");
        EXPECT_TRUE(saw("Info:\tComment [Where they live] for the variable [CITY$] will be used as var. label."));
        EXPECT_STREQ(var(6)->name, "Q");
        EXPECT_EQ(var(0)->type, kTypeDouble);
        EXPECT_EQ(var(2)->type, kTypeDate);
        EXPECT_EQ(var(3)->type, kTypeTime);
        EXPECT_EQ(var(4)->type, kTypeDateTime);
        EXPECT_EQ(var(5)->type, kTypeDouble);
        EXPECT_TRUE(saw("Warning:Korrapin has encountered unsupported format \"#.00\" assigned to the variable \"X\". "
                        "Data will be represented as numbers."));
        // Value labels: the first value of a many-valued label, the one-to-one warning once, a
        // flagged label dropped, a numeric label with value text kept by its number.
        ASSERT_EQ(var(0)->label_count, 3);
        // Three labels remain of four: 1, the first value 2 of the group 2, 3, 4, and 6. The one
        // for 5 is gone.
        EXPECT_EQ(var(0)->labels[0].value, 1.0);
        EXPECT_STREQ(var(0)->labels[1].label, "many values");
        EXPECT_EQ(var(0)->labels[1].value, 2.0);
        EXPECT_EQ(var(0)->labels[2].value, 6.0);
        EXPECT_TRUE(saw("Warning:Some value label for the variable[ID] have been ignored, because Korrapin supports "
                        "only \"one-to-one\" type of value labels."));
        EXPECT_TRUE(saw("Warning:Value label for the variable[ID] has wrong type."));
        ASSERT_EQ(var(1)->label_count, 1);
        EXPECT_STREQ(var(1)->labels[0].value_text, "Köln");
        EXPECT_EQ(env->transfer.value_labels_present, 1);
        // Dates gain a day, with or without a time of day, so 45000.25 becomes 45001.25, but the
        // pure time 0.5 does not. The empty string of the second record is missing.
        const std::vector<std::string> expected = {"1|Köln|45001|0.5|45001.25|2| lead", ".|.|.|.|.|.|."};
        EXPECT_EQ(all(), expected) << c;
        // A second pass, and a restore in the middle, start again at the first record.
        records = 0;
        EXPECT_EQ(all(), expected) << c;
        // One record is read first, so that the restore really has to go back.
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(syd_restore_position(env), 0);
        EXPECT_EQ(all(), expected) << c;
    }
}

TEST_F(SydReadTest, V12DeselectedVariablesAreStillPassedOver) {
    SystatV12Builder b = survey(-104);
    ASSERT_EQ(open(b.build()), 0) << message();
    // The selection changes after open(), so the record has to be laid out again: offsets and size
    // depend on it, and the buffer pointer must follow the resized vector.
    var(1)->selected = 0;
    var(3)->selected = 0;
    const int32_t size = lay_out_record(env);
    record.assign(static_cast<size_t>(size) + 8, 0);
    env->transfer.record_buffer = record.data();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1.0);
    // The value after the deselected CITY$ is right only if the bytes of that string were still
    // consumed.
    EXPECT_EQ(number(2), 45001.0);
    EXPECT_EQ(number(4), 45001.25);
    EXPECT_EQ(text(6), " lead");
}

TEST_F(SydReadTest, V12FailuresByCode) {
    struct Case {
        const char *what;
        // Alters the description before the file is built, which gives a well-framed file with
        // wrong content.
        std::function<void(SystatV12Builder &)> change;
        // Alters the finished bytes. Byte 0 is the K, byte 1 the record length, bytes 2 to 7 the
        // three numbers, byte 8 the repeated length, and the file kind follows at 9.
        std::function<void(std::string &)> damage;
        int code;
        bool file_kind_warning = false;
    };
    // These two leave things as they are, so each case changes either the builder or the bytes.
    auto none = [](SystatV12Builder &) {};
    auto intact = [](std::string &) {};
    const std::vector<Case> cases = {
        {"a covariance file", [](SystatV12Builder &b) { b.file_kind = 3; }, intact, 5, true},
        {"kind 0", [](SystatV12Builder &b) { b.file_kind = 0; }, intact, 5},
        {"a variable kind of 3", [](SystatV12Builder &b) { b.vars[2].kind = 3; }, intact, 7},
        {"counts disagree", [](SystatV12Builder &b) { b.count_again = 3; }, intact, 11},
        {"header counts disagree", [](SystatV12Builder &b) { b.header_again = 9; }, intact, 11},
        {"a label of length 0", [](SystatV12Builder &b) { b.sets[0].labels.back().label_units = 0; }, intact, 20},
        {"a set index past the variables", [](SystatV12Builder &b) { b.sets[0].index = 7; }, intact, 22},
        {"a set index below 0", [](SystatV12Builder &b) { b.sets[0].index = -1; }, intact, 22},
        {"first byte", none, [](std::string &f) { f[0] = 'L'; }, 126},
        {"length byte", none, [](std::string &f) { f[1] = 7; }, 57},
        {"a of 31", none, [](std::string &f) { f[2] = 31; }, 63},
        {"b of 3", none, [](std::string &f) { f[4] = 3; }, 62},
        {"trailer", none, [](std::string &f) { f[8] = 5; }, 100},
        {"file kind 7 in the head", none, [](std::string &f) { f[9] = 7; }, 58},
    };
    for (const Case &c : cases) {
        messages.clear();
        SystatV12Builder b = survey(-4);
        c.change(b);
        std::string file = b.build();
        c.damage(file);
        const int r = open(file);
        ASSERT_EQ(r, -1) << c.what;
        if (c.file_kind_warning) {
            EXPECT_TRUE(saw("Warning:The input file is a Covariance file."));
        }
        // Code 5 and the codes from 57 to 63 are reported as a full sentence without their number,
        // so the text is compared here; for the others the number is looked for in the message.
        if (c.code == 5) {
            EXPECT_EQ(message(), "Current version of Korrapin reads only rectangular type of data files.") << c.what;
        } else if (c.code >= 57 && c.code <= 63) {
            EXPECT_EQ(message(), "Current version of Korrapin reads only SYSYAT files v.8 - v.13") << c.what;
        } else {
            EXPECT_NE(message().find("error (" + std::to_string(c.code) + ")"), std::string::npos)
                << c.what << ": " << message();
        }
    }
}

TEST_F(SydReadTest, CutV12FilesFailPlainAndCoded) {
    for (int16_t c : {-4, -104}) {
        SystatV12Builder b = survey(c);
        // Without the label sets the cuts fall on the rest of the file, and the two records of
        // survey() remain.
        b.sets.clear();
        expect_every_cut_fails(*this, b.build(), 2);
    }
}

TEST_F(SydReadTest, CodedStreamsShorterThanDeclaredFail) {
    // The declared length is compared with the real content, so the content is taken first and the
    // file then built twice with a wrong length.
    SystatV12Builder b = survey(-104);
    const std::string body = b.content();
    // Longer than the stream: the first block cannot be filled.
    b.declared_length = static_cast<int64_t>(body.size()) + 5000;
    EXPECT_EQ(open(b.build()), -1);
    EXPECT_NE(message().find("error (116)"), std::string::npos) << message();
    // Shorter: the label sets run past the declared end.
    b.declared_length = static_cast<int64_t>(body.size()) - 40;
    EXPECT_EQ(open(b.build()), -1);
    EXPECT_NE(message().find("error (130)"), std::string::npos) << message();
}

TEST_F(SydReadTest, LargeCodedFilesCrossBlocks) {
    SystatV12Builder b;
    b.c = -104;
    b.numeric(u"N");
    b.string(u"S$");
    using V = SystatV12Builder::Value;
    // Numbers rise by 1.5 and every seventh text differs, so a record lost or shifted at a block
    // border changes the lines checked below.
    for (int i = 0; i < 6000; ++i) b.record({V(i * 1.5), V(i % 7 == 0 ? u"seven" : u"other")});
    ASSERT_EQ(open(b.build()), 0) << message();
    const std::vector<std::string> rows = all();
    ASSERT_EQ(rows.size(), 6000u);
    // 5998 * 1.5 = 8997, and 5998 leaves 6 when divided by 7, so the text is "other"; 5999 = 7 *
    // 857 gives "seven".
    EXPECT_EQ(rows[5998], "8997|other");
    EXPECT_EQ(rows[5999], "8998.5|seven");
    EXPECT_EQ(rows[7], "10.5|seven");
}

}  // namespace
}  // namespace kr::test
