/*
 * Checks the conversion of names, labels and record strings from an input encoding to UTF-8, and
 * from UTF-8 to an output encoding. A test opens a converter through the fixture, builds variables
 * whose texts are raw bytes, runs one conversion step and compares the bytes, lengths and counts
 * left in the same dictionary. The diagnostics and warnings gathered in messages are compared as
 * exact texts, so their wording and spacing matter. The record tests also need a laid-out record
 * buffer, which must come after the variables are added and before any value is stored.
 */
#include "core/transcode_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"
#include "platform/utf8_case.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

bool is_utf8(const char *text) { return text != nullptr && utf8_valid_length(text) >= 0; }

struct Transcoding : test::DictionaryFixture {
    void SetUp() override {
        DictionaryFixture::SetUp();
        env->info_enable = 5;  // library diagnostics too
        set_option(kOptVarCaseInsensitive, kCasePreserveAlways);
        set_option(kOptVarCaseSensitive, kCasePreserveMixed);
        env->option_slots[kSlotEncErrors] = 1;
        env->option_slots[kSlotEncSubChar] = '?';
        env->option_slots[kSlotEncErrorLimit] = 100;
    }

    // The encoding name is only lent to the environment: it lives in a local string, so the
    // pointer is cleared again after the open. The extra flags are or-ed in afterwards and add to
    // whatever flags the open has set. An ASSERT that fails in here ends this helper, not the test
    // that called it.
    void open_input(const char *encoding, uint32_t extra_flags = 0) {
        std::string name = encoding;
        env->transfer.input_encoding_name = name.data();
        ASSERT_EQ(enc_open_input(env, 0), 0);
        env->transfer.input_encoding_name = nullptr;
        env->transfer.input_encoders[0].flags |= extra_flags;
        ASSERT_TRUE(env->transfer.input_encoders[0].has_converter());
    }
    void open_output(const char *encoding) {
        std::string name = encoding;
        env->transfer.output_encoding_name = name.data();
        ASSERT_EQ(enc_open_output(env, 0), 0);
        env->transfer.output_encoding_name = nullptr;
        ASSERT_TRUE(env->transfer.output_encoders[0].has_converter());
    }

    // Matches a whole message; saw_containing and count_containing look for a part of one.
    bool saw(const std::string &text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    bool saw_containing(const std::string &part) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string &m) { return m.find(part) != std::string::npos; });
    }
    int count_containing(const std::string &part) const {
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string &m) {
            return m.find(part) != std::string::npos;
        }));
    }

    // A label entry with its texts in the arena.
    static void set_entry(Environment *env, ValueLabel &entry, double value, const char *label, uint32_t code = 0) {
        entry.value = value;
        entry.value_length = 0;
        entry.label = mem_strdup(env, label);
        entry.label_length = static_cast<int32_t>(std::strlen(label));
        entry.missing_code = code;
    }
    // The last `coded` entries become missing-coded labels with the codes 1, 2 and so on, and
    // label_count covers only the ordinary ones before them. Three entries with coded = 1 give
    // label_count 2, missing_label_count 1 and code 1 on entry 2. The coded entries must therefore
    // come last in the list.
    void labels(Variable *v, std::vector<std::pair<double, const char *>> entries, uint32_t coded = 0) {
        set_labels(v, entries);
        v->label_count = static_cast<uint16_t>(entries.size() - coded);
        v->missing_label_count = coded;
        for (uint32_t i = 0; i < coded; ++i) v->labels[entries.size() - coded + i].missing_code = 1 + i;
        env->transfer.value_labels_present = 1;
    }
    // Returns a std::string so that EXPECT_EQ compares the characters and not the pointers. An
    // index from label_count upwards reaches the missing-coded labels.
    std::string label_of(Variable *v, int i) { return v->labels[i].label; }
};

// ---- Reader helpers -----------------------------------------------------------------------------

TEST_F(Transcoding, VariableLabelsFromTheInputEncoding) {
    open_input("LATIN1");
    add(kTypeDouble, "x");
    // The literal is split because a hex escape takes every hex digit that follows, so the "e"
    // would become part of it. The one byte E9 turns into C3 A9, which makes the label 6 bytes
    // long instead of 5.
    EXPECT_EQ(enc_set_var_label(env, at(0), "Ann\xE9" "e", 0), 0);
    EXPECT_STREQ(at(0)->label, "Ann\xC3\xA9" "e");
    EXPECT_EQ(at(0)->label_length, 6u);
    EXPECT_EQ(enc_set_var_label(env, at(0), "", 0), 0);  // nothing happens
    EXPECT_STREQ(at(0)->label, "Ann\xC3\xA9" "e");
}

TEST_F(Transcoding, InternedNamesCountThoseThatAreNotUtf8) {
    char *copy = intern_name(env, "\xE9");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "\xE9");
    EXPECT_EQ(env->transfer.names_not_utf8, 1);
    intern_name(env, "été");
    EXPECT_EQ(env->transfer.names_not_utf8, 1);
    // A null name gives null back but still raises the count of names that are not UTF-8, from 1
    // to 2.
    EXPECT_EQ(intern_name(env, nullptr), nullptr);
    EXPECT_EQ(env->transfer.names_not_utf8, 2);
}

TEST_F(Transcoding, AllNamesAsciiLooksAtTheSelectionUnlessAll) {
    add(kTypeDouble, "plain").add(kTypeDouble, "gr\xC3\xB6\xC3\x9F" "e");
    EXPECT_EQ(all_names_ascii(env, 1), 0);
    // With 0 a deselected variable is passed over, so only "plain" is looked at; with 1 the
    // deselected name still counts.
    at(1)->selected = 0;
    EXPECT_EQ(all_names_ascii(env, 0), 1);
    EXPECT_EQ(all_names_ascii(env, 1), 0);
}

// ---- After the dictionary routine ---------------------------------------------------------------

TEST_F(Transcoding, Latin1DictionaryBecomesUtf8) {
    // With both defer flags set the labels are still Latin-1 when the conversion starts, which is
    // the state that the raw bytes below imitate.
    open_input("LATIN1", ENC_DEFER_VALUE_LABELS | ENC_DEFER_VAR_LABELS);
    add(kTypeDouble, "caf\xE9").add(kTypeString, "r\xE9sum\xE9", 20).add(kTypeDouble, "plain");
    at(0)->label = mem_strdup(env, "Co\xFBt");
    at(0)->label_length = 4;
    labels(at(0), {{1, "Tr\xE8s bien"}, {2, "Pass\xE9"}, {-1, "Refus\xE9"}}, 1);
    Variable *s = at(1);
    // The array is built by hand because labels() takes numeric values only, while a string
    // variable's label has a value text, which needs converting as well.
    s->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    s->label_count = 1;
    s->labels[0].value_text = mem_strdup(env, "\xE0");
    s->labels[0].value_length = 1;
    s->labels[0].label = mem_strdup(env, "\xC0 la carte  ");
    // Counts the two trailing blanks: 10 bytes of text and 2 of padding. The converted label has
    // to lose them.
    s->labels[0].label_length = 12;
    env->transfer.file_label = mem_strdup(env, "Enqu\xEAte");

    EXPECT_EQ(enc_convert_input_dictionary(env), 0);
    EXPECT_EQ(env->transfer.input_names_ascii, 0);
    EXPECT_STREQ(at(0)->name, "caf\xC3\xA9");
    // Lengths count bytes, not characters: "café" has 4 characters but 5 bytes in UTF-8, and the
    // stored length must follow the new text.
    EXPECT_EQ(at(0)->name_length, 5);
    EXPECT_STREQ(at(1)->name, "r\xC3\xA9sum\xC3\xA9");
    EXPECT_STREQ(at(0)->label, "Co\xC3\xBBt");
    EXPECT_EQ(at(0)->label_length, 5u);
    EXPECT_EQ(label_of(at(0), 0), "Tr\xC3\xA8s bien");
    EXPECT_EQ(label_of(at(0), 1), "Pass\xC3\xA9");
    EXPECT_EQ(label_of(at(0), 2), "Refus\xC3\xA9");  // the missing-coded label too
    EXPECT_STREQ(s->labels[0].value_text, "\xC3\xA0");
    EXPECT_EQ(s->labels[0].value_length, 2);
    EXPECT_STREQ(s->labels[0].label, "\xC3\x80 la carte");  // trimmed
    EXPECT_STREQ(env->transfer.file_label, "Enqu\xC3\xAAte");
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) EXPECT_TRUE(is_utf8(v->name));
    EXPECT_EQ(var_find_by_name(env, "caf\xC3\xA9"), at(0));  // the name index follows
    EXPECT_TRUE(saw("LIB: <The input field names will be converted>"));
    EXPECT_TRUE(saw("LIB: <input value names be reencoded.>"));
    EXPECT_TRUE(saw("LIB: <input value names were reencoded.>"));
    EXPECT_TRUE(saw("LIB: <Output var labels will be converted.>"));
    EXPECT_TRUE(saw("LIB: <Input file label will be converted.>"));
}

TEST_F(Transcoding, SharedLabelArraysAreConvertedOnce) {
    open_input("LATIN1", ENC_DEFER_VALUE_LABELS);
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    labels(at(0), {{1, "\xE9"}});
    // Both variables point at one array. Converting it a second time would read C3 A9 as two
    // Latin-1 characters and turn them into C3 83 C2 A9.
    at(1)->labels = at(0)->labels;
    at(1)->label_count = 1;
    EXPECT_EQ(enc_convert_input_dictionary(env), 0);
    EXPECT_EQ(label_of(at(0), 0), "\xC3\xA9");
}

TEST_F(Transcoding, AsciiNamesAreNotTranscodedNorLogged) {
    open_input("LATIN1");
    add(kTypeDouble, "plain");
    EXPECT_EQ(enc_convert_input_dictionary(env), 0);
    // The flag records that the names needed no work, and the message about converting field names
    // must stay away too.
    EXPECT_EQ(env->transfer.input_names_ascii, 1);
    EXPECT_FALSE(saw_containing("field names"));
}

TEST_F(Transcoding, SkipEncodeVarNamesKeepsNamesButConvertsLabels) {
    open_input("LATIN1", ENC_DEFER_VAR_LABELS);
    // The option covers names only. The label goes through the same converter in the same call and
    // must still come out as UTF-8.
    set_option(kOptSkipEncodeVarNames, 1);
    add(kTypeDouble, "caf\xE9");
    at(0)->label = mem_strdup(env, "\xE9t\xE9");
    at(0)->label_length = 3;
    EXPECT_EQ(enc_convert_input_dictionary(env), 0);
    EXPECT_STREQ(at(0)->name, "caf\xE9");
    EXPECT_STREQ(at(0)->label, "\xC3\xA9t\xC3\xA9");
}

TEST_F(Transcoding, KeptInputNamesAreLoggedWithTheFlag) {
    open_input("LATIN1", ENC_KEEP_INPUT_NAMES);
    add(kTypeDouble, "caf\xE9");
    // Calls the name step directly, without the rest of the dictionary conversion. It still
    // returns 0, and a converter is present, so the flag alone keeps the name as it is.
    EXPECT_EQ(enc_reencode_input_names(env), 0);
    EXPECT_STREQ(at(0)->name, "caf\xE9");
    EXPECT_TRUE(saw("LIB: <The input field names will not be converted::converter:exists, flag:0X40>"));
}

TEST_F(Transcoding, SuppressCharConversionLeavesEverything) {
    open_input("LATIN1", ENC_DEFER_VALUE_LABELS | ENC_DEFER_VAR_LABELS);
    // This option overrides the defer flags: the call succeeds, yet the name and the label keep
    // their Latin-1 bytes.
    set_option(kOptSuppressCharConversion, 1);
    add(kTypeDouble, "caf\xE9");
    at(0)->label = mem_strdup(env, "\xE9");
    at(0)->label_length = 1;
    EXPECT_EQ(enc_convert_input_dictionary(env), 0);
    EXPECT_STREQ(at(0)->name, "caf\xE9");
    EXPECT_STREQ(at(0)->label, "\xE9");
}

TEST_F(Transcoding, TagNamesAreMadeLegal) {
    add(kTypeDouble, "x").add(kTypeDouble, "y");
    labels(at(0), {{1, "one"}});
    labels(at(1), {{1, "one"}});
    at(0)->label_set_name = mem_strdup(env, "1 set");
    at(1)->label_set_name = mem_strdup(env, "ok_set");
    // No converter is open here, so making the names legal does not depend on one. Only the blank
    // in "1 set" is replaced; the leading digit stays, and the length stays 5.
    EXPECT_EQ(enc_mangle_tag_names(env), 0);
    EXPECT_STREQ(at(0)->label_set_name, "1_set");
    EXPECT_STREQ(at(1)->label_set_name, "ok_set");
    EXPECT_TRUE(saw("LIB: <Tag names will be mangled.>"));
    EXPECT_TRUE(saw("Warning:The original name of tag name [1 set][5] was changed to [1_set][5]"));
}

// ---- At output opening --------------------------------------------------------------------------

TEST_F(Transcoding, DateLabelsAreDroppedWhereTheOutputCannotKeepThem) {
    env->transfer.output_format_id = 22;  // SPSS data file: user-missing values yes, date labels no
    add(kTypeDate, "when").add(kTypeDouble, "n").add(kTypeDate, "three");
    // Three date labels in a row on the last variable show whether removing one entry makes the
    // loop step over the one that moves into its place.
    labels(at(0), {{1, "first"}, {2, "second"}});
    labels(at(1), {{1, "kept"}});
    labels(at(2), {{1, "a"}, {2, "b"}, {3, "c"}});
    EXPECT_EQ(enc_prepare_output_value_labels(env), 0);
    EXPECT_EQ(at(0)->label_count, 0);
    EXPECT_EQ(at(2)->label_count, 0);  // none skipped when the entries move up
    EXPECT_EQ(at(1)->label_count, 1);
    // Only "n" still has labels, so the count of labelled variables leaves out those that lost all
    // of theirs.
    EXPECT_EQ(env->transfer.labelled_variable_count, 1);
    // One warning for each dropped label: 2 of "when" and 3 of "three".
    EXPECT_EQ(count_containing("will be ignored because the output file format does not support value labels for "
                               "DATE/TIME/DATETIME variables."),
              5);
    EXPECT_TRUE(saw("Warning:Value label [first]  assigned to variable [when] will be ignored because the output file "
                    "format does not support value labels for DATE/TIME/DATETIME variables."));
    // The summary for a variable gives the number when several labels went; a single one is worded
    // "One of the value labels", as the next test expects.
    EXPECT_TRUE(saw("Warning:2 value labels assigned to the variable [when] were excluded from the transfer."));
    EXPECT_TRUE(saw("Warning:3 value labels assigned to the variable [three] were excluded from the transfer."));
    EXPECT_EQ(env->transfer.value_labels_present, 1);
}

TEST_F(Transcoding, EveryLabelRemovedEndsTheValueLabels) {
    env->transfer.output_format_id = 22;
    add(kTypeDate, "when").add(kTypeDouble, "n");
    labels(at(0), {{1, "first"}});
    // The label of "n" goes for another reason: its text is empty. With the date label gone as
    // well nothing is left, so the flag for value labels must be cleared and the message about the
    // whole file appears.
    labels(at(1), {{1, ""}});
    EXPECT_EQ(enc_prepare_output_value_labels(env), 0);
    EXPECT_TRUE(saw("Warning:One of the value labels assigned to the variable [when] was excluded from the transfer."));
    EXPECT_TRUE(saw("Warning:One of the value labels assigned to the variable [n] was excluded from the transfer."));
    EXPECT_TRUE(saw("Warning:All value labels in the file were were excluded from the transfer."));
    EXPECT_EQ(env->transfer.value_labels_present, 0);
    EXPECT_EQ(env->transfer.labelled_variable_count, 0);
}

TEST_F(Transcoding, UserMissingLabelsStayWithAWarningWhereTheOutputLacksThem) {
    env->transfer.output_format_id = 14;  // Stata: no user-missing values
    add(kTypeDouble, "n");
    // Declares 9 as a user-missing value, which is what ties the label "refused" to the warning.
    // The label of 1 is an ordinary one, and both entries stay.
    at(0)->missing_kind[0] = kMissingDiscrete;
    at(0)->missing_value[0] = 9;
    labels(at(0), {{1, "yes"}, {9, "refused"}});
    EXPECT_EQ(enc_prepare_output_value_labels(env), 0);
    EXPECT_EQ(at(0)->label_count, 2);
    EXPECT_TRUE(saw("Warning:Value label [refused] for user defined  missing value  [9]  assigned to variable [n] will "
                    "be replaced by system missing value because the output file format does not support user defined "
                    "missing values."));
    EXPECT_EQ(env->transfer.labelled_variable_count, 1);
}

TEST_F(Transcoding, RemovalCountsAndSharersFollow) {
    env->transfer.output_format_id = 13;
    add(kTypeDouble, "owner").add(kTypeDouble, "sharer");
    labels(at(0), {{1, "one"}, {2, ""}, {3, "three"}, {-1, "coded"}}, 1);
    // The owner lists its sharers here, which is how the removal reaches the second variable's
    // counts.
    at(0)->label_sharers = at(1);
    at(1)->labels = at(0)->labels;
    at(1)->label_count = 3;
    at(1)->missing_label_count = 1;
    at(1)->label_mark = 2;  // its labels are the owner's
    EXPECT_EQ(enc_prepare_output_value_labels(env), 0);
    // The empty label of 2 goes: the ordinary labels drop from 3 to 2, "three" moves up to index
    // 1, and the missing-coded label keeps its own count of 1. The sharer sees the same array, so
    // its count must drop along with the owner's, or it would take the coded entry for an ordinary
    // one.
    EXPECT_EQ(at(0)->label_count, 2);
    EXPECT_EQ(at(0)->missing_label_count, 1u);
    EXPECT_EQ(at(1)->label_count, 2);
    EXPECT_EQ(label_of(at(0), 1), "three");
    EXPECT_TRUE(saw("Warning:One of the value labels assigned to the variable [sharer] was excluded from the transfer."));
}

TEST_F(Transcoding, ValueLabelsAreEncodedForTheOutputAndWidestLabelsFollow) {
    open_output("LATIN1");
    env->transfer.output_format_id = 13;
    add(kTypeDouble, "n").add(kTypeDouble, "other");
    labels(at(0), {{1, "très bien"}});
    at(0)->label_sharers = at(1);
    EXPECT_EQ(enc_prepare_output_value_labels(env), 0);
    EXPECT_EQ(label_of(at(0), 0), "tr\xE8s bien");
    // "très bien" is 10 bytes in UTF-8 and 9 in Latin-1. The widest label has to be measured after
    // the conversion, and it is passed on to the sharer, which has no labels of its own here.
    EXPECT_EQ(at(0)->labels[0].label_length, 9);
    EXPECT_EQ(at(0)->widest_label, 9);
    EXPECT_EQ(at(1)->widest_label, 9);
    EXPECT_TRUE(saw("LIB: <Output value names be converted.>"));
}

TEST_F(Transcoding, OutputVariableLabelsAndFileLabel) {
    open_output("LATIN1");
    env->transfer.output_format_id = 22;
    // The upper-case option reaches the variable label, accented letter included (é becomes É, the
    // byte C9), while the file label is converted but keeps its lower case.
    set_option(kOptVarCaseInsensitive, kCaseUpper);
    add(kTypeDouble, "n");
    at(0)->label = mem_strdup(env, "année");
    at(0)->label_length = 6;
    env->transfer.file_label = mem_strdup(env, "été");
    EXPECT_EQ(enc_prepare_output_labels(env), 0);
    EXPECT_STREQ(at(0)->label, "ANN\xC9" "E");
    EXPECT_EQ(at(0)->label_length, 5u);
    EXPECT_STREQ(env->transfer.file_label, "\xE9t\xE9");
    EXPECT_TRUE(saw("LIB: <Output variable labels be converted.>"));
}

TEST_F(Transcoding, OutputNamesInEncodingModeCountTheirConversion) {
    open_output("LATIN1");
    env->transfer.output_format_id = 18;
    add(kTypeDouble, "größe").add(kTypeDouble, "skipped");
    at(1)->selected = 0;
    // The name shrinks from 7 bytes to 5 and its conversion count becomes 1. The deselected
    // variable is not touched, so its count stays 0.
    EXPECT_EQ(make_output_field_names(env, 255, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, kNamesModeEncode, 0), 0);
    EXPECT_STREQ(at(0)->name, "gr\xF6\xDF" "e");
    EXPECT_EQ(at(0)->name_length, 5);
    EXPECT_EQ(at(0)->name_conversions, 1u);
    EXPECT_EQ(at(1)->name_conversions, 0u);
    EXPECT_TRUE(saw("LIB: <The output field names will be converted>"));
}

// ---- Records ------------------------------------------------------------------------------------

struct RecordTranscoding : Transcoding {
    // Call this once all variables are added: the layout sets the offsets that field() and put()
    // use, and its result is the size of the buffer.
    void lay_out() {
        const int32_t size = lay_out_record(env);
        env->transfer.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint32_t>(size), 1, 0));
        env->transfer.record_buffer_size = size;
    }
    char *field(int i) { return reinterpret_cast<char *>(env->transfer.record_buffer + at(i)->offset); }
    // Copies the terminating zero too and checks no bounds, so the text must fit the room the
    // layout gave the field.
    void put(int i, const char *bytes) { std::memcpy(field(i), bytes, std::strlen(bytes) + 1); }
    // Runs the output step; returns the export's code: 0, or -3 after a fatal error.
    int encode_output(int record = 1) {
        // The second function turns the resume value into a result: 1 gives -3 and everything else
        // -4, so a test that expects -3 also pins where the error resumed.
        return guarded(env, [&] { return enc_encode_output_record(env, record); }, [](int resume) {
            return resume == 1 ? -3 : -4;
        });
    }
};

TEST_F(RecordTranscoding, InputStringsBecomeUtf8InPlace) {
    open_input("LATIN1");
    add(kTypeString, "s", 10).add(kTypeDouble, "x").add(kTypeString, "t", 4);
    lay_out();
    put(0, "caf\xE9");
    put(2, "\xE9\xE9\xE9\xE9");
    at(2)->missing_now = 1;  // missing values are left alone
    EXPECT_EQ(enc_transcode_input_record(env, 1), 0);
    EXPECT_STREQ(field(0), "caf\xC3\xA9");
    // The new length is stored with the variable: 4 Latin-1 bytes have become 5.
    EXPECT_EQ(at(0)->string_length, 5u);
    EXPECT_STREQ(field(2), "\xE9\xE9\xE9\xE9");
}

TEST_F(RecordTranscoding, InputStringsNeverLeaveTheirRoom) {
    // With max-string-length 2 the field keeps room for little more than its print width; a
    // Latin-1 value of ten accented letters would need twenty bytes.
    open_input("LATIN1");
    set_option(kOptMaxStringLength, 2);
    add(kTypeString, "s", 10).add(kTypeString, "next", 4);
    lay_out();
    const uint32_t room = record_string_room(env, at(0));
    // The next field has to begin right where this one's room ends, or a write past the end would
    // not show up as damage to "keep".
    ASSERT_EQ(at(1)->offset, at(0)->offset + room);
    put(0, "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9");
    put(1, "keep");
    EXPECT_EQ(enc_transcode_input_record(env, 1), 0);
    // Strictly less, so that the terminating zero fits inside the room as well.
    EXPECT_LT(at(0)->string_length, room);
    // Each letter takes two bytes, so a cut in the middle of one would leave invalid UTF-8; the
    // text must end on a whole character.
    EXPECT_TRUE(is_utf8(field(0)));
    EXPECT_STREQ(field(1), "keep");
}

TEST_F(RecordTranscoding, OversizedOutputStringStopsWhenOptimisationIsOff) {
    add(kTypeString, "name", 10);
    lay_out();
    // No converter is open in this test, so the width check must also work on strings that are
    // passed on unchanged: 6 letters of 2 bytes each against a width of 10.
    put(0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // twelve bytes of UTF-8
    FileObject *out = fobj_open_memory_file(env);
    ASSERT_NE(out, nullptr);
    // The fatal error marks this file as incomplete, which is checked through its error bits
    // below.
    env->transfer.output_file = out;
    env->transfer.records_read = 1;
    set_option(kOptRecsToOptimize, 0);
    EXPECT_EQ(encode_output(), -3);
    EXPECT_TRUE(saw("Error:\tVariable[name] record [1] output string has been truncated from 12 to 10 bytes."));
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "Transfer will be stopped because one or more output strings were truncated since optimization has "
                 "been disabled.");
    EXPECT_NE(out->error_bits & kFileIncompleteOutput, 0u);
    EXPECT_EQ(env->transfer.last_module_error, -1);

    // The field is not filled again between the runs, so a run that stops must leave the string
    // too long for the next one. The option changes only the reason given: 0 says optimization was
    // disabled, 5 says it was partial.
    set_option(kOptRecsToOptimize, 5);
    EXPECT_EQ(encode_output(), -3);
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "Transfer will be stopped because one or more output strings were truncated as the result of partial "
                 "optimization.");

    // With every record optimized the same 12 bytes are accepted and the step returns 0.
    set_option(kOptRecsToOptimize, kOptimizeAllRecords);
    EXPECT_EQ(encode_output(), 0);
    // Detached before the close, so the environment keeps no pointer to a closed file.
    env->transfer.output_file = nullptr;
    fobj_close(out);
}

TEST_F(RecordTranscoding, OversizedOutputStringIsCaughtThroughAConverterToo) {
    open_output("LATIN1");
    add(kTypeString, "name", 4).add(kTypeString, "ok", 4);
    lay_out();
    put(0, "\xC3\xA9t\xC3\xA9s!");  // "étés!": 7 bytes of UTF-8, 5 in Latin-1
    put(1, "d\xC3\xA9j\xC3\xA0");  // "déjà": 4 bytes in Latin-1
    set_option(kOptRecsToOptimize, 0);
    // A deselected variable is not checked, so the first run succeeds although its text is too
    // wide. Selecting it again makes the second run stop.
    at(0)->selected = 0;
    EXPECT_EQ(encode_output(), 0);
    EXPECT_STREQ(field(1), "d\xE9j\xE0");
    EXPECT_EQ(at(1)->string_length, 4u);
    at(0)->selected = 1;
    EXPECT_EQ(encode_output(), -3);
    // The width is compared after the conversion: the message speaks of 5 bytes, not of the 7 that
    // the text has in UTF-8.
    EXPECT_TRUE(saw_containing("output string has been truncated from 5 to 4 bytes."));
}

TEST_F(RecordTranscoding, Utf16LeSessionsMarkEmptyStringsMissing) {
    open_output("UTF-16LE");
    std::string forced = "UTF-16LE";
    env->transfer.forced_output_encoding = forced.data();
    add(kTypeString, "a", 4).add(kTypeString, "b", 4);
    lay_out();
    put(0, "ab");
    put(1, "");
    EXPECT_EQ(encode_output(), 0);
    EXPECT_EQ(at(0)->missing_now, 0);
    EXPECT_EQ(at(1)->missing_now, 1);
    // The length counts bytes: two characters of two bytes each. The comparison takes 6 bytes to
    // include the terminator, which is two zero bytes in UTF-16.
    EXPECT_EQ(at(0)->string_length, 4u);
    EXPECT_EQ(std::memcmp(field(0), "a\0b\0\0\0", 6), 0);
    env->transfer.forced_output_encoding = nullptr;
}

TEST_F(RecordTranscoding, NothingToDoWithoutStringsOrWhenSuppressed) {
    open_input("LATIN1");
    add(kTypeString, "s", 10);
    lay_out();
    put(0, "caf\xE9");
    // Set after the converter is open and the record is filled, so the option alone is what leaves
    // the bytes alone; the call still reports success.
    set_option(kOptSuppressCharConversion, 1);
    EXPECT_EQ(enc_transcode_input_record(env, 1), 0);
    EXPECT_STREQ(field(0), "caf\xE9");
}

}  // namespace
}  // namespace kr
