// The dictionary of SPSS system files: header, variables, missing values, value labels and the
// extension records, in both byte orders.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <fstream>

#include "core/attributes.h"
#include "core/option_slots.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/sav_reader_fixture.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Builds SPSS system files with SavBuilder, opens them through the fixture or the public calls,
// and checks the variables, labels, attributes and messages that come out. SavDict runs its tests
// once for each byte order, so the numbers inside an extension record have to be written with the
// builder's i32() to follow the order of the file. SavRefusal feeds in finished bytes that are
// foreign, patched or cut, and expects open to return -1 with a given message. A test that opens
// several files through the fixture needs SetUp() between them, because handle, env and the
// messages belong to one environment at a time.
struct SavDict : SavReaderTest, testing::WithParamInterface<bool> {
    // A SavBuilder made without this helper keeps its default byte order, and the two instances of
    // the suite would then test the same file.
    SavBuilder builder() {
        SavBuilder b;
        b.big_endian = GetParam();
        return b;
    }
};

TEST_P(SavDict, VariablesNamesFormatsAndLabels) {
    SavBuilder b = builder();
    b.file_label = "Survey of tests";
    b.case_count = -1;
    // The numbers after the name are format type, print width and decimals: 5, 3, 0 has to come
    // back as kTypeFloat with print width 3.
    b.numeric("AGE", 5, 3, 0).label = "Age in years";
    b.string("CITY", 20);
    b.numeric("BORN", 20, 11, 0);      // DATE
    b.numeric("START", 21, 8, 0);      // TIME
    b.numeric("STAMP", 22, 20, 0);     // DATETIME
    b.numeric("WDAY", 26, 9, 0);       // WKDAY: a weekday number
    b.numeric("ADATE", 23, 10, 0);
    ASSERT_EQ(open(b), 0) << message();

    EXPECT_EQ(env->transfer.variable_count, 7);
    EXPECT_STREQ(env->transfer.file_label, "Survey of tests");
    EXPECT_EQ(env->transfer.input_case_count, 0);
    EXPECT_EQ(env->transfer.input_case_count_stated, 0);  // -1 in the header: no count
    // Row i describes variable i, so the rows must keep the order of the builder calls above.
    // Formats 20 and 23 both become kTypeDate, 21 a time and 22 a date with time, while 26 stays a
    // plain number.
    const struct {
        const char *name;
        int type, print_width, decimals;
    } expect[] = {{"AGE", kTypeFloat, 3, 0},   {"CITY", kTypeString, 20, 0}, {"BORN", kTypeDate, 11, 0},
                  {"START", kTypeTime, 8, 0},  {"STAMP", kTypeDateTime, 20, 0}, {"WDAY", kTypeFloat, 9, 0},
                  {"ADATE", kTypeDate, 10, 0}};
    for (int i = 0; i < 7; ++i) {
        Variable *v = var(i);
        // An ASSERT, because the lines below dereference v.
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->name, expect[i].name);
        EXPECT_EQ(v->type, expect[i].type) << expect[i].name;
        EXPECT_EQ(v->print_width, expect[i].print_width) << expect[i].name;
    }
    EXPECT_STREQ(var(0)->label, "Age in years");
    EXPECT_EQ(var(1)->input_width, 20u);
    EXPECT_TRUE(saw("Info:\tThe SPSS file label: \"Survey of tests\""));
    EXPECT_TRUE(saw("Warning:The input file does not contain the number of the records available for transfer."));
}

// A positive missing_count is a number of single values, -2 is a range, and -3 is a range with one
// single value after it. A closed range fills two slots, an open one only a single slot, so what
// follows moves up: {lo, 5, 9} gives "at or below 5" in slot 0 and the discrete 9 in slot 1.
TEST_P(SavDict, MissingValueSlots) {
    // A bound of -DBL_MAX or DBL_MAX marks that end of the range as open; it must not turn up as a
    // missing value itself.
    const double lo = -DBL_MAX, hi = DBL_MAX;
    const struct {
        int count;
        std::vector<SavValue> values;
        std::vector<int> kinds;
        std::vector<double> slots;
    } cases[] = {
        {-2, {lo, 5.0}, {kMissingAtOrBelow}, {5}},
        {-2, {1.0, hi}, {kMissingAtOrAbove}, {1}},
        {-2, {1.0, 5.0}, {kMissingRangeLow, kMissingRangeLow}, {1, 5}},
        {-2, {-9.0, -1.0}, {kMissingRangeLow, kMissingRangeLow}, {-9, -1}},
        {-3, {1.0, 5.0, 9.0}, {kMissingRangeLow, kMissingRangeLow, kMissingDiscrete}, {1, 5, 9}},
        {-3, {lo, 5.0, 9.0}, {kMissingAtOrBelow, kMissingDiscrete}, {5, 9}},
        {3, {7.0, 8.0, 9.0}, {kMissingDiscrete, kMissingDiscrete, kMissingDiscrete}, {7, 8, 9}},
    };
    SavBuilder b = builder();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Case i becomes variable Vi, so one file covers the whole table and i indexes both.
        auto &v = b.numeric("V" + std::to_string(i));
        v.missing_count = cases[i].count;
        v.missing = cases[i].values;
    }
    ASSERT_EQ(open(b), 0) << message();
    for (size_t i = 0; i < std::size(cases); ++i) {
        Variable *v = var(static_cast<int>(i));
        for (size_t k = 0; k < 3; ++k) {
            // Slots behind the expected ones must have kind 0. For {lo, 5} that means slots 1 and
            // 2; their values are not compared, since a slot of kind 0 carries none.
            const int kind = k < cases[i].kinds.size() ? cases[i].kinds[k] : 0;
            EXPECT_EQ(v->missing_kind[k], kind) << "case " << i << " slot " << k;
            if (kind != 0) {
                EXPECT_EQ(v->missing_value[k], cases[i].slots[k]) << "case " << i;
            }
        }
    }
}

TEST_P(SavDict, ValueLabelsSharedAndNamedSets) {
    SavBuilder b = builder();
    b.numeric("A");
    b.string("S", 12);  // two units: the index of the next variable skips one
    b.numeric("B");
    b.numeric("C");
    b.numeric("D");
    // The second list holds positions of variables, not of 8-byte units: {0, 2, 3} means A, B and
    // C, although S takes up two units in between.
    b.label_sets.push_back({{{1.0, "one"}, {2.5, "two and a half"}}, {0, 2, 3}});
    b.label_sets.push_back({{{"abc", "letters"}, {"x", "ex"}}, {1}});
    b.label_sets.push_back({{{9.0, "nine"}}, {3, 4}});
    // Set before open, because the dictionary is read there and the set names are checked straight
    // after it.
    env->option_slots[option_slot_index(kOptPreserveLabelSets)] = 1;
    ASSERT_EQ(open(b), 0) << message();

    EXPECT_EQ(env->transfer.value_labels_present, 1);
    Variable *a = var(0), *s = var(1), *bb = var(2), *c = var(3), *d = var(4);
    ASSERT_EQ(a->label_count, 2);
    EXPECT_EQ(a->labels[0].value, 1.0);
    EXPECT_STREQ(a->labels[1].label, "two and a half");
    // The pointers are compared, not the contents: variables of one set share a single array, so a
    // change made through A shows in B as well.
    EXPECT_EQ(bb->labels, a->labels);
    // Generated names count the shared sets only. The first set is LABA, the set of S takes no
    // letter, and the third set is therefore LABB, not LABC.
    EXPECT_STREQ(a->label_set_name, "LABA");
    // C was listed in the first set too but has moved to the third, so B is the variable A shares
    // with.
    EXPECT_EQ(a->label_sharers, bb);
    ASSERT_EQ(s->label_count, 2);
    EXPECT_STREQ(s->labels[0].value_text, "abc");
    // A value label record stores its values in 8-byte fields, so a length of 3 shows that the
    // padding is gone.
    EXPECT_EQ(s->labels[0].value_length, 3);
    EXPECT_STREQ(s->labels[1].value_text, "x");
    EXPECT_STREQ(s->label_set_name, "S");  // a set of one variable takes its name
    // C is in the first and the third set: the later one wins.
    EXPECT_STREQ(c->label_set_name, "LABB");
    EXPECT_EQ(d->labels, c->labels);
}

TEST_P(SavDict, LongNamesAndCase) {
    SavBuilder b = builder();
    b.numeric("FIRSTVAR").long_name = "FirstVariable";
    b.numeric("SECOND");
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_STREQ(var(0)->name, "FirstVariable");
    EXPECT_STREQ(var(1)->name, "second");  // listed nowhere: lower case

    // No variable of this file is given a long name, and the short name keeps its mixed case,
    // unlike SECOND above, which stood beside a variable that had one.
    SavBuilder plain = builder();
    plain.numeric("MiXed");
    KR_CloseEnvironment(handle);
    SetUp();
    ASSERT_EQ(open(plain), 0);
    EXPECT_STREQ(var(0)->name, "MiXed");
}

TEST_P(SavDict, VeryLongStringsMergeTheirSegments) {
    SavBuilder b = builder();
    b.numeric("N");
    // A segment carries 252 bytes of the text, so 600 bytes take three segments (255, 255 and 600
    // - 2 * 252 = 96 wide) and 300 bytes take two. The seven named records written here must join
    // into four variables.
    b.string("LONG", 600);
    b.string("W300", 300);
    b.numeric("AFTER");
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(env->transfer.variable_count, 4);
    EXPECT_EQ(var(1)->print_width, 600);
    EXPECT_EQ(var(1)->input_width, 600u);
    EXPECT_EQ(var(2)->print_width, 300);
    // A segment left over from either string would push AFTER to a higher index.
    EXPECT_STREQ(var(3)->name, "AFTER");
}

TEST_P(SavDict, VeryLongStringSegmentsThatDoNotFit) {
    // W300 is written as 255 + 48; the widths claimed make the last segment 9 too wide or 3 short.
    const struct {
        // The claimed width less the 252 bytes of the first segment is what the last one should
        // hold: 291 leaves 39 and 303 leaves 51, and neither is the 48 written. A width of zero
        // and one that is not a number have error codes of their own.
        const char *text;
        int code;
    } cases[] = {{"W300=00291", 11}, {"W300=00303", 11}, {"W300=00000", 8}, {"W300=xyz", 4}};
    for (const auto &c : cases) {
        SavBuilder b = builder();
        b.numeric("N");
        b.string("W300", 300);
        // An entry ends with a NUL and a tab. The NUL is added as a counted string, because a "\0"
        // literal would append nothing.
        b.very_long_text = std::string(c.text) + std::string(1, '\0') + "\t";
        SetUp();
        EXPECT_EQ(open(b), -1) << c.text;
        EXPECT_NE(message().find("because of the error (" + std::to_string(c.code) + ")"), std::string::npos)
            << c.text << ": " << message();
        KR_CloseEnvironment(handle);
    }
    // The loop has closed its last environment, so the fixture gets a new one and ends the test
    // with an open handle, as it began.
    SetUp();
}

TEST_P(SavDict, EncodingFromCodePageOrEncodingRecord) {
    SavBuilder b = builder();
    b.numeric("X");
    b.version_major = 21;
    b.code_page = 65001;
    // The two sources disagree on purpose, so the result shows which one wins: for release 21 it
    // is the code page.
    b.encoding = "windows-1252";
    ASSERT_EQ(open(b), 0);
    EXPECT_STREQ(env->transfer.file_input_encoding, "UTF-8");
    EXPECT_TRUE(saw("Info:\tReading SPSS file ver. 21.0.0"));

    // The builder is reused, so code_page is still 65001. For release 13 the encoding record wins
    // over it, and the name windows-31j comes out as shift-jis.
    b.version_major = 13;
    b.encoding = "windows-31j";
    KR_CloseEnvironment(handle);
    SetUp();
    ASSERT_EQ(open(b), 0);
    EXPECT_STREQ(env->transfer.file_input_encoding, "shift-jis");
}

TEST_P(SavDict, LongStringValueLabels) {
    SavBuilder b = builder();
    b.string("NAME1", 20).long_name = "FirstName";
    b.string("S2", 30);
    b.string("S3", 12);
    std::string text;
    // Appends the labels of one variable: length and name, width, number of labels, then a length
    // and bytes for each value and each label text. Nothing is padded or aligned, so one wrong
    // length would shift all that follows.
    auto entry = [&](const std::string &name, int width, std::vector<std::pair<std::string, std::string>> labels) {
        text += b.i32(static_cast<int32_t>(name.size())) + name + b.i32(width) +
                b.i32(static_cast<int32_t>(labels.size()));
        for (auto &[value, label] : labels)
            text += b.i32(static_cast<int32_t>(value.size())) + value + b.i32(static_cast<int32_t>(label.size())) + label;
    };
    // The four entries try the ways a name can match: the long name, a short name in the other
    // case, a short name as written, and no variable at all. The first value is padded with blanks
    // and the second is not; both forms are accepted.
    entry("FirstName", 20, {{"Anna                ", "the first"}, {"Bob", "the second"}});
    entry("s2", 30, {{"x", "ex"}});
    entry("S3", 12, {{"y", "why"}});
    entry("nobody", 12, {{"z", "zed"}});
    b.version_major = 20;
    b.extensions.push_back({21, 1, static_cast<int32_t>(text.size()), text});
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(var(0)->label_count, 2);
    EXPECT_STREQ(var(0)->labels[0].value_text, "Anna");
    EXPECT_STREQ(var(0)->labels[1].label, "the second");
    EXPECT_STREQ(var(1)->labels[0].label, "ex");
    EXPECT_STREQ(var(2)->labels[0].label, "why");
    // An entry for an unknown variable costs only its own labels: open has succeeded and the three
    // entries before it are in place.
    EXPECT_TRUE(saw("Warning:The long value label, assigned to [nobody] was lost, because the variable was not found."));

    // Labels for a variable that has labels already stop the read.
    b.label_sets.push_back({{{"q", "queue"}}, {2}});
    KR_CloseEnvironment(handle);
    SetUp();
    // The long label record is still in b, so S3 (position 2) now gets labels from both kinds of
    // record. That is error 19, whereas between two ordinary label sets the later one simply wins.
    EXPECT_EQ(open(b), -1);
    EXPECT_NE(message().find("because of the error (19)"), std::string::npos) << message();
}

// PSPP pads each label's value to the variable's width: on a string wider than 8,192 bytes the
// labels of a blank value and of "abc" keep their values without a word of cutting, which only a value with
// more text than that needs.
TEST_P(SavDict, PaddedValuesOfVeryLongStringLabelsAreNotCut) {
    SavBuilder b = builder();
    b.string("T", 9000);
    std::string text = b.i32(1) + "T" + b.i32(9000) + b.i32(3);
    for (const auto &[value, label] : {std::pair<std::string, std::string>{std::string(9000, ' '), "empty"},
                                       {"abc" + std::string(8997, ' '), "three"},
                                       {std::string(9000, 'x'), "long"}})
        text += b.i32(static_cast<int32_t>(value.size())) + value + b.i32(static_cast<int32_t>(label.size())) + label;
    b.version_major = 20;
    b.extensions.push_back({21, 1, static_cast<int32_t>(text.size()), text});
    ASSERT_EQ(open(b), 0) << message();
    ASSERT_EQ(var(0)->label_count, 3);
    EXPECT_STREQ(var(0)->labels[0].value_text, " ");  // a blank value keeps one blank
    EXPECT_STREQ(var(0)->labels[1].value_text, "abc");
    // The limit of 8,192 bytes applies to what is left without the trailing blanks: "abc" with
    // 8,997 blanks comes down to 3 bytes and passes, while 9,000 letters lose 808.
    EXPECT_EQ(std::string(var(0)->labels[2].value_text), std::string(8192, 'x'));
    EXPECT_STREQ(var(0)->labels[2].label, "long");
    // The messages are counted because saw() could only show that a cut was reported, not that the
    // two padded values went without one.
    const auto cuts = std::count_if(messages.begin(), messages.end(), [](const CapturedMessage &m) {
        return m.text.find("The long value label was truncated") != std::string::npos;
    });
    EXPECT_EQ(cuts, 1);
}

TEST_P(SavDict, CustomAttributesBecomeExtendedAttributes) {
    SavBuilder b = builder();
    b.numeric("Q1").long_name = "Question1";
    b.numeric("Q2");
    // A variable's entry is its name, a colon and its attributes, and it ends with "/". Each
    // quoted value is followed by a line feed, so two values inside one pair of parentheses make
    // an array. Of the three attributes of Question1 only Note may remain.
    const std::string text =
        "Question1:Note('first note'\n)$@Role('0'\n)Multi('a'\n'b'\n)/q2:Source('web'\n)/";
    b.extensions.push_back({18, 1, static_cast<int32_t>(text.size()), text});
    ASSERT_EQ(open(b), 0) << message();
    const LabelNode *a = var(0)->extended_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "Note");
    EXPECT_STREQ(a->value_text, "first note");
    EXPECT_EQ(a->next, nullptr);
    ASSERT_NE(var(1)->extended_attributes, nullptr);  // matched by short name, without case
    EXPECT_STREQ(var(1)->extended_attributes->value_text, "web");
    // Note and Source; the two that were passed over do not count.
    EXPECT_EQ(env->transfer.variable_attribute_count, 2);
    EXPECT_TRUE(saw("Info:\tSPSS custom attribute [$@Role] for variable [Question1] will be ignored because it "
                    "isn't a user defined custom attribute."));
    EXPECT_TRUE(saw("Warning:SPSS custom attribute [Multi] for variable [Question1] will be ignored because "
                    "arrays of customer attr. values are not supported."));
}

// Subtype 17: the file's own attributes (PSPP's and SPSS's DATAFILE ATTRIBUTE), without owner or
// "/". The program's "$" attributes are passed over, arrays dropped with a warning; a record that
// does not parse loses its attributes and nothing else.
TEST_P(SavDict, DataFileAttributesBecomeDatasetAttributes) {
    const struct {
        const char *text;
        int32_t size;
        // The whole list in file order. In the broken record origin parses before the error and is
        // still not kept: the attributes are taken together or not at all. A doubled quote stays
        // doubled, and a "/" inside a value ends nothing.
        std::vector<std::pair<std::string, std::string>> expect;
        // nullptr leaves the log unchecked; it does not claim that nothing was logged.
        const char *logged;
    } cases[] = {
        {"origin('survey 2020'\n)version('3'\n)", 1, {{"origin", "survey 2020"}, {"version", "3"}}, nullptr},
        {"$VariableView2('name'\n'type'\n'@unit'\n)Multi('a'\n'b'\n)note('it''s / here'\n)", 1,
         {{"note", "it''s / here"}},
         "Warning:SPSS data file attribute [Multi] will be ignored because arrays of attribute values are not "
         "supported."},
        {"origin('survey'\n)broken('no end", 1, {},
         "Warning:The data file attributes of the SPSS file are ignored because their record cannot be read."},
        {"origin('survey'\n)", 2, {}, nullptr},  // not text: passed over
        {"", 1, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SavBuilder b = builder();
        b.numeric("X");
        const int32_t bytes = static_cast<int32_t>(std::strlen(c.text));
        std::string body(c.text);
        // The record header counts elements, not bytes: the 17 bytes of this text make (17 + 1) /
        // 2 = 9 elements of size 2, and the blank fills the record up to those 18 bytes.
        if (c.size == 2) body.push_back(' ');
        b.extensions.push_back({17, c.size, (bytes + c.size - 1) / c.size, body});
        SetUp();
        ASSERT_EQ(open(b), 0) << message();
        std::vector<std::pair<std::string, std::string>> got;
        for (const LabelNode *a = env->transfer.dataset_attributes; a != nullptr; a = a->next)
            got.emplace_back(a->label, a->value_text);
        EXPECT_EQ(got, c.expect);
        if (c.logged != nullptr) {
            EXPECT_TRUE(saw(c.logged));
        }
        // Attributes of the file must not end up on its first variable.
        EXPECT_EQ(var(0)->extended_attributes, nullptr);
        KR_CloseEnvironment(handle);
    }
    SetUp();
}

// A file that names its code page only in the machine-integer record (no encoding record):
// attribute names and texts come into UTF-8 as the labels do.
TEST_P(SavDict, AttributesOfACodePageComeIntoUtf8) {
    SavBuilder b = builder();
    b.numeric("X").label = "Gr\xF6\xDF" "e";
    b.version_major = 16;
    b.code_page = 1252;
    const std::string file_text = "R\xE9gion('Z\xFCrich'\n)";
    const std::string var_text = "X:unit\xE9('kg\xB2'\n)/";
    b.extensions.push_back({17, 1, static_cast<int32_t>(file_text.size()), file_text});
    b.extensions.push_back({18, 1, static_cast<int32_t>(var_text.size()), var_text});
    TempDir dir;
    const std::string path = dir.file("cp1252.sav");
    std::ofstream(path, std::ios::binary) << b.build();
    // This test opens an environment of its own and leaves the fixture's handle alone, so it needs
    // no SetUp() at the end.
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
    // KR_ReadDict returns the number of variables, so success is 1 here and 2 in the next test.
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    Environment *e = env_lookup(h);
    EXPECT_STREQ(KR_GetVarLabel(h, 0), "Gr\u00f6\u00dfe");
    const LabelNode *a = e->transfer.dataset_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "R\u00e9gion");
    EXPECT_STREQ(a->value_text, "Z\u00fcrich");
    // The length is in bytes of UTF-8: the name has 6 bytes in the file and 7 after conversion, so
    // a length kept from the file would be one short.
    EXPECT_EQ(a->value_length, std::strlen("Z\u00fcrich"));
    a = e->transfer.variables->extended_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "unit\u00e9");
    EXPECT_STREQ(a->value_text, "kg\u00b2");
    EXPECT_EQ((a->flags & kLabelNodeInputText), 0u);
    KR_CloseEnvironment(h);
}

// Files of releases 13 to 15 name no encoding record; 14 and 15 put their Windows code page into
// the machine-integer record, earlier releases 2 (ASCII) over Windows-1252 texts. PSPP and ReadStat
// read such files in that code page; an encoding record, or an input encoding the caller names,
// comes first.
TEST_P(SavDict, EncodingOfOldReleasesWithoutEncodingRecord) {
    // latin2 and cp1250 spell the same text and differ in one byte, 0xBC against 0x9F. Reading
    // with the wrong one of the two code pages therefore changes that letter and fails the
    // comparison.
    const std::string latin1 = "Gr\xF6\xDF" "e \xE9", latin2 = "\xA3\xF3" "d\xBC \xE8", cp1250 = "\xA3\xF3" "d\x9F \xE8";
    const std::string want1 = "Gr\u00f6\u00dfe \u00e9", want2 = "\u0141\u00f3d\u017a \u010d";
    const struct {
        int32_t version, code_page;
        const char *encoding_record, *caller;
        // label is the bytes as written and want the UTF-8 text. Each row is checked in three
        // places: the variable label, the value label and the string data.
        std::string label, want;
    } cases[] = {
        {13, 1252, "", nullptr, latin1, want1},
        {14, 1250, "", nullptr, cp1250, want2},
        {15, 65001, "", nullptr, want2, want2},
        {15, 28592, "", nullptr, latin2, want2},
        {13, 2, "", nullptr, latin1, want1},
        {12, 3, "", nullptr, latin1, want1},
        {20, 2, "", nullptr, latin1, want1},            // a code page the table lacks, no record either
        {13, 1250, "windows-1252", nullptr, latin1, want1},  // the record first
        {14, 1250, "", "ISO-8859-2", latin2, want2},       // then the caller
        {13, 2, "", "ISO-8859-2", latin2, want2},
        {16, 1250, "", "ISO-8859-1", cp1250, want2},       // from 16 the code page is the file's own
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.code_page) + "/" + c.encoding_record);
        SavBuilder b = builder();
        b.numeric("X").label = c.label;
        // 16 bytes leave room for the longest text written, the UTF-8 row with its 10 bytes.
        b.string("S", 16);
        b.label_sets.push_back({{{1, c.label}}, {0}});
        b.version_major = c.version;
        b.code_page = c.code_page;
        b.encoding = c.encoding_record;
        b.cases = {{1, c.label}};
        TempDir dir;
        const std::string path = dir.file("old.sav");
        std::ofstream(path, std::ios::binary) << b.build();
        const int h = KR_OpenEnvironmentEx(0);
        // The caller's encoding has to be set before the file is opened and its dictionary read,
        // since the labels are converted by then.
        if (c.caller != nullptr) KR_SetOptionStrStr(h, "in-encoding", c.caller, 0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_GetVarLabel(h, 0), c.want);
        const Variable *x = env_lookup(h)->transfer.variables;
        ASSERT_EQ(x->label_count, 1);
        EXPECT_EQ(std::string(x->labels[0].label), c.want);
        // Records can be read only after the dictionary and this call. Reading one shows that the
        // encoding chosen for the labels also serves the data.
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        void *value = nullptr;
        int cls = 0;
        ASSERT_EQ(KR_GetVarData(h, 1, &value, &cls), 0);
        EXPECT_EQ(static_cast<const char *>(value), c.want);
        KR_CloseEnvironment(h);
    }
}

TEST_P(SavDict, MalformedAttributeEntries) {
    const struct {
        const char *text;
        // The codes tell the places apart: no colon after the variable (32), no parenthesis after
        // the attribute name (30), a quote that never closes (29), an array item without quotes
        // (34), a "/" where the line feed should be (31) and an empty line inside an array (33).
        // Unlike a broken record of file attributes, each of these stops the read.
        int code;
    } cases[] = {{"NoColonHere\n)/", 32}, {"X:Name'oops'\n)/", 30}, {"X:Name('never ends)/\n)", 29},
                 {"X:Arr('a'\nxx\n)/", 34}, {"X:Arr('a'\n'b'/", 31}, {"X:Arr('a'\n'b'\n\n)/", 33}};
    for (const auto &c : cases) {
        SavBuilder b = builder();
        b.numeric("X");
        b.extensions.push_back({18, 1, static_cast<int32_t>(std::strlen(c.text)), c.text});
        SetUp();
        EXPECT_EQ(open(b), -1) << c.text;
        EXPECT_NE(message().find("because of the error (" + std::to_string(c.code) + ")"), std::string::npos)
            << c.text << ": " << message();
        KR_CloseEnvironment(handle);
    }
    SetUp();
}

// Subtype 11: measure, column width and alignment per named record; a very long string's
// segments each have their entry, the first one counting for the joined variable.
TEST_P(SavDict, DisplayParametersPerNamedRecord) {
    struct Entry {
        int32_t measure, columns, alignment;
    };
    struct Expect {
        uint8_t measure;
        // The file holds 32-bit numbers and the variable 16-bit ones. The 70000 below must become
        // 0; merely cutting it to 16 bits would give 4464.
        uint16_t columns;
        uint8_t alignment;
    };
    const struct {
        const char *what;
        int per;  // values per record written
        // One entry per named record: A, B, C, three for LONG, then D. Variable 4 therefore takes
        // entry 6, and entries 4 and 5 differ from entry 3 in the first case to show that they are
        // ignored.
        std::vector<Entry> entries;
        std::vector<Expect> expect;
    } cases[] = {
        {"three values",
         3,
         {{1, 9, 1}, {2, 4, 2}, {3, 12, 0}, {1, 30, 0}, {3, 40, 1}, {3, 40, 1}, {3, 10, 2}},
         {{kMeasureNominal, 9, kAlignedRight},
          {kMeasureOrdinal, 4, kAlignedCenter},
          {kMeasureScale, 12, kAlignedLeft},
          {kMeasureNominal, 30, kAlignedLeft},
          {kMeasureScale, 10, kAlignedCenter}}},
        {"two values, the oldest files",
         2,
         {{2, 9, 0}, {3, 4, 0}, {1, 12, 0}, {1, 30, 0}, {1, 30, 0}, {1, 30, 0}, {3, 10, 0}},
         {{kMeasureOrdinal, 9, kAlignedNone},
          {kMeasureScale, 4, kAlignedNone},
          {kMeasureNominal, 12, kAlignedNone},
          {kMeasureNominal, 30, kAlignedNone},
          {kMeasureScale, 10, kAlignedNone}}},
        {"values out of range read as not stated",
         3,
         {{0, 0, 3}, {4, -1, -1}, {-7, 70000, 9}, {1, 8, 0}, {1, 8, 0}, {1, 8, 0}, {3, 8, 1}},
         {{kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone},
          {kMeasureNominal, 8, kAlignedLeft},
          {kMeasureScale, 8, kAlignedRight}}},
        {"a count for another number of records is passed over",
         3,
         {{1, 9, 1}, {2, 4, 2}, {3, 12, 0}, {1, 30, 0}, {3, 10, 2}},
         {{kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone},
          {kMeasureNone, 0, kAlignedNone}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SavBuilder b = builder();
        b.numeric("A");
        b.numeric("B");
        b.numeric("C", 20, 11, 0);
        b.string("LONG", 600);  // three named records
        b.numeric("D");
        std::string bytes;
        for (const Entry &e : c.entries) {
            bytes += b.i32(e.measure) + b.i32(e.columns);
            if (c.per == 3) bytes += b.i32(e.alignment);
        }
        // The count is in 4-byte values. Seven named records need 21 values with alignment or 14
        // without; the last case has 5 * 3 = 15, which fits neither, so nothing of it is used.
        b.early_extensions.push_back({11, 4, static_cast<int32_t>(c.per * c.entries.size()), bytes});
        ASSERT_EQ(open(b), 0) << message();
        ASSERT_EQ(env->transfer.variable_count, 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(var(i)->measure, c.expect[i].measure) << i;
            EXPECT_EQ(var(i)->display_columns, c.expect[i].columns) << i;
            EXPECT_EQ(var(i)->alignment, c.expect[i].alignment) << i;
        }
        // Closing and setting up come last in this loop, because the first pass uses the
        // environment the fixture has already opened.
        KR_CloseEnvironment(handle);
        SetUp();
    }
}

TEST_P(SavDict, UnknownSubtypesAndDocumentsArePassedOver) {
    SavBuilder b = builder();
    b.numeric("X");
    b.documents = {"first line", "second line"};
    // Three elements of 4 bytes match the 12 bytes of filler, so the reader can step over each
    // record. Subtypes 11 and 17 have a meaning elsewhere, but here the display values are out of
    // range and the attribute record is not made of single bytes.
    for (int subtype : {7, 11, 16, 17, 22}) b.extensions.push_back({subtype, 4, 3, std::string(12, 'z')});
    ASSERT_EQ(open(b), 0) << message();
    EXPECT_EQ(env->transfer.variable_count, 1);
}

// true sets big_endian and is named "reversed", so the names fit a little-endian host.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SavDict, testing::Bool(),
                         [](const auto &info) { return info.param ? "reversed" : "native"; });

// ---- Foreign and damaged files --------------------------------------------------------------

struct SavRefusal : SavReaderTest {};

TEST_F(SavRefusal, ForeignFilesStopWithTheirSentences) {
    std::string encrypted(300, 'x');
    encrypted[0] = 0x1C;
    std::string pc(300, '\0');
    // The mark is looked for at offset 258, so the file must be at least 264 bytes long.
    std::memcpy(pc.data() + 258, "PCSPSS", 6);
    std::string portable = std::string(200, 'A') + "SPSSPORT";
    std::string wrong_version = SavBuilder().build();
    // Turns the signature "$FL2" into "$FL9". The last case keeps the right signature but ends
    // within the header, and gets an error code instead of this sentence.
    wrong_version[3] = '9';
    const struct {
        std::string file;
        std::string text;
    } cases[] = {
        {encrypted, "SPSS dataset (test.sav) \nSorry, reading ecnrypted SPSS files is not supported.\nTo be able to "
                    "read the file in Korrapin you will need to save it (using SPSS) as an unencrypted SPSS dataset "
                    "first."},
        {pc, "SPSS dataset (test.sav) \nSorry, Obsolete SPSS/PC files are not supported."},
        {portable, "SPSS dataset (test.sav) \nSorry, this version of SPSS files is not supported or you are trying "
                   "to read an invalid/physically damaged SPSS file."},
        {wrong_version, "SPSS dataset (test.sav) \nSorry, this version of SPSS files is not supported or you are "
                        "trying to read an invalid/physically damaged SPSS file."},
        {"$FL2short", "SPSS dataset (test.sav) \nProcessing SPSS dataset dictionary was stopped because of the "
                      "error (92)."},
    };
    for (const auto &c : cases) {
        SetUp();
        EXPECT_EQ(open(c.file), -1);
        // Only the beginning is compared, so a message may go on after the expected text.
        EXPECT_EQ(message().substr(0, c.text.size()), c.text);
        KR_CloseEnvironment(handle);
    }
    SetUp();
}

TEST_F(SavRefusal, HostileVariableRecords) {
    // Patches a well-formed file at the fields of its one variable record.
    SavBuilder b;
    // The label is needed for the cases at offset 32: without one the record has no length field
    // there.
    b.numeric("X").label = "abcd";
    const std::string good = b.build();
    // The file header takes 176 bytes, so the first variable record starts here. Its fields are
    // the record type at 0, the variable's type at 4, the label flag at 8, the missing count at 12
    // and the label length at 32.
    const size_t record = 176;
    const struct {
        size_t offset;
        int32_t value;
        int code;
    } cases[] = {
        {record + 4, -1, 93},          // a continuation before any variable
        {record + 4, 300, 93},         // a string wider than 255
        {record + 8, 5, 93},           // has-label neither 0 nor 1
        {record + 12, 4, 93},          // four missing values
        {record + 12, -4, 93},         // no such missing kind
        {record + 32, -5, 93},         // negative label length
        {record + 32, 0x7FFFFFFF, 93}, // label longer than the file
        {record, 5, 3},                // unknown record type
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy, so exactly one field is wrong at a time.
        std::string bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        SetUp();
        EXPECT_EQ(open(bad), -1) << c.offset;
        EXPECT_NE(message().find("because of the error (" + std::to_string(c.code) + ")"), std::string::npos)
            << c.offset << ": " << message();
        KR_CloseEnvironment(handle);
    }
    SetUp();
}

TEST_F(SavRefusal, EveryTruncationOfTheDictionaryFails) {
    SavBuilder b;
    b.numeric("X").label = "label";
    b.string("LONG", 400);
    b.label_sets.push_back({{{1.0, "one"}}, {0}});
    b.version_major = 20;
    const std::string good = b.build();
    // The whole file has to open first; otherwise the cuts below could all fail for some reason
    // that has nothing to do with their length.
    ASSERT_EQ(open(good), 0) << message();
    KR_CloseEnvironment(handle);
    // The file has no cases, so even the last cuts fall into the dictionary. Steps of 3 reach
    // every position within a 4-byte field (0, 3, 6 and 9 leave 0, 3, 2 and 1), and cut 0 is an
    // empty file.
    for (size_t cut = 0; cut + 4 <= good.size(); cut += 3) {
        SetUp();
        EXPECT_EQ(open(good.substr(0, cut)), -1) << cut;
        KR_CloseEnvironment(handle);
    }
    SetUp();
}

}  // namespace
}  // namespace kr::test
