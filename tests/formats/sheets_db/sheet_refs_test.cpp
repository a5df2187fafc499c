// Column letters and the value-label lookups.
#include "formats/sheets_db/sheet_refs.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "tests/support/env_fixture.h"
#include "tests/support/dictionary_fixture.h"

namespace kr {
namespace {

// Columns are zero-based and the letters have no zero digit. One letter covers 0 to 25, two cover
// the next 676 columns (26 to 701), and three cover 17,576 more (702 to 18277). The result is the
// number of letters written.
TEST(ColLetters, OneTwoAndThreeLetters) {
    struct Case {
        int column;
        const char *letters;
    } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {18277, "ZZZ"}};
    // Worked case: X, F and D are letters 24, 6 and 4, so XFD is ((24 x 26 + 6) x 26 + 4) - 1 =
    // 16383. The table takes both sides of each change in length.
    for (const Case &c : cases) {
        char out[8] = {};
        EXPECT_EQ(col_letters(c.column, out), static_cast<int>(std::strlen(c.letters)));
        EXPECT_STREQ(out, c.letters);
    }
}

TEST(ColLetters, OutOfRangeWritesNothing) {
    // One buffer serves all the calls, so the text still there at the end shows that none of them
    // wrote to it.
    char out[8] = "keep";
    EXPECT_EQ(col_letters(-1, out), -1);
    EXPECT_EQ(col_letters(18278, out), -1);  // past ZZZ
    // 32767 is the largest signed 16-bit number. A column narrowed to 16 bits would turn negative
    // from 32768 on.
    EXPECT_EQ(col_letters(32767, out), -1);
    EXPECT_EQ(col_letters(32768, out), -1);
    EXPECT_EQ(col_letters(40000, out), -1);
    EXPECT_STREQ(out, "keep");
    // The column is valid here, so the refusal comes from the null buffer alone.
    EXPECT_EQ(col_letters(1, nullptr), -1);
}

TEST(ColLetters, LettersBackToColumnsAndCellReferences) {
    // Leading blanks are skipped, either case is taken, and reading stops at the first character
    // that is no letter or after three letters. ABCD is therefore read as ABC: (1 x 26 + 2) x 26 +
    // 3 - 1 = 730.
    struct Case {
        const char *text;
        int column;
        int count;
    } cases[] = {{"A", 0, 1}, {"z9", 25, 1}, {"AA", 26, 2}, {"ZZ", 701, 2}, {" xfd12", 16383, 3},
                 {"ZZZ", 18277, 3}, {"ABCD", 730, 3}, {"12", -1, 0}, {"", -1, 0}};
    for (const Case &c : cases) {
        // The odd start value shows that the count is written for failing texts too, as 0.
        int count = -9;
        EXPECT_EQ(col_from_letters(c.text, &count), c.column) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    for (int column : {0, 25, 26, 701, 702, 16383, 18277}) {
        // The buffer is left unset, so this round trip also depends on col_letters ending its text
        // with a zero byte.
        char letters[8];
        col_letters(column, letters);
        EXPECT_EQ(col_from_letters(letters, nullptr), column);
    }
    // Both results are zero-based, so the 7 of B7 gives row 6. A reference needs letters first and
    // then a row of at least 1.
    int32_t col = -1, row = -1;
    EXPECT_EQ(parse_cell_ref("B7", &col, &row), 0);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 6);
    EXPECT_EQ(parse_cell_ref("B", &col, &row), -1);
    EXPECT_EQ(parse_cell_ref("7B", &col, &row), -1);
    EXPECT_EQ(parse_cell_ref("B0", &col, &row), -1);
    char text[16];
    // The row is one-based here, unlike the one parse_cell_ref gives: column 2 and row 12 make
    // C12, while parsing C12 would give row 11.
    cell_ref_text(2, 12, text);
    EXPECT_STREQ(text, "C12");
    cell_ref_text(-1, 3, text);
    EXPECT_STREQ(text, "");
}

struct DateShift : EnvTest {};

// A DateValue counts days from 1899-12-30, so 60 is 1900-02-28 and 61 is 1900-03-01. Worksheets
// give serial 60 to a 29 February 1900 that never was. Earlier days therefore move down by one and
// later ones stay. Outputs 18 and 22 take the DateValue unchanged.
TEST_F(DateShift, WorksheetOutputsCountTheLeapDayOf1900) {
    struct Case {
        int output;
        double in, out;
    } cases[] = {{48, 60, 59}, {48, 61, 61}, {48, 1, 0}, {7, 60.5, 59.5}, {54, 3, 2}, {0, 60, 59},
                 {1, 60, 59},  {11, 60, 59}, {18, 60, 60}, {22, 1, 1}, {15, 60, 59},
                 // 1899-12-30 keeps serial 0 in Excel outputs, not -1 (1899-12-29)
                 {48, 0, 0}, {54, 0.75, 0.75}, {7, 0, 0}, {54, 1.25, 0.25}};
    for (const Case &c : cases) {
        env->transfer.output_format_id = c.output;
        double v = c.in;
        wks_date_shift(env, &v);
        EXPECT_EQ(v, c.out) << c.output << " " << c.in;
    }
}

// Before 1899-12-30 Excel serials count linearly from 1899-12-30, Lotus and Quattro serials one
// day later, as their days above 0 do (1899-12-30 is -1, 1899-12-29 06:00 is -1.75); each
// reader's way back gives the DateValue again, 1899-12-30 (0) included.
TEST_F(DateShift, DaysBefore1900RoundTripThroughEachDialect) {
    // In a negative DateValue the fraction is still the time after midnight of its whole day.
    // -1.25 is day -1 plus 0.25, which counts linearly as -0.75 for Excel and one less, -1.75, for
    // Lotus and Quattro.
    struct Case {
        int output;
        double in, serial;
    } cases[] = {{0, 0, -1},     {0, 0.5, -0.5},  {0, -1, -2},      {0, -1.25, -1.75}, {0, -18095, -18096},
                 {11, 0, -1},    {15, 1, 0},      {1, 60, 59},      {48, -1, -1},      {48, -1.25, -0.75},
                 {54, -18095, -18095}, {7, 1, 0}};
    for (const Case &c : cases) {
        env->transfer.output_format_id = c.output;
        double v = c.in;
        wks_date_shift(env, &v);
        EXPECT_EQ(v, c.serial) << c.output << " " << c.in;
        const bool lotus = c.output == 0 || c.output == 1 || c.output == 11 || c.output == 15;
        // Excel serials from 0 up to 1 stand for two days: DateValues 0 and 1 both become 0. The
        // way back is checked only outside that stretch.
        if (lotus || c.in < 0 || c.in >= 1) {
            EXPECT_EQ(lotus ? wks_lotus_serial_date_value(v) : wks_serial_date_value(v), c.in) << c.output << " " << c.in;
        }
    }
}

struct XmlAttributes : EnvTest {};

TEST_F(XmlAttributes, FetchCopyAndDuplicate) {
    ASSERT_EQ(guarded(env, -1, [&] { return xml_load_library(env); }), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(mem_general_arena_create(env), 0);
    const std::string long_value(300, 'x');
    // The three attributes are a short one, one longer than the buffer, and one whose last
    // character takes bytes 254 and 255.
    const std::string xml = "<c r=\"B7\" t=\"" + long_value + "\" u=\"" + std::string(253, 'a') + "\xC3\xAB\"/>";
    using ForMemory = void *(*)(const char *, int, const char *, const char *, int);
    using Read = int (*)(void *);
    using Free = void (*)(void *);
    // The binding holds untyped entry points, so each is cast to its libxml2 signature before the
    // call.
    void *reader = reinterpret_cast<ForMemory>(g_xml_binding.entries[kXml_xmlReaderForMemory])(
        xml.data(), static_cast<int>(xml.size()), "", nullptr, 0);
    ASSERT_NE(reader, nullptr);
    // A new reader stands before the first node. It must be moved onto the element before
    // attributes can be fetched.
    ASSERT_EQ(reinterpret_cast<Read>(g_xml_binding.entries[kXml_xmlTextReaderRead])(reader), 1);
    char buffer[255];
    EXPECT_EQ(xml_attr_copy(reader, "r", buffer), 0);
    EXPECT_STREQ(buffer, "B7");
    xml_attr_copy(reader, "t", buffer);
    EXPECT_EQ(std::string(buffer), long_value.substr(0, 254));
    xml_attr_copy(reader, "u", buffer);  // the two-byte character would pass 254 bytes
    EXPECT_EQ(std::string(buffer), std::string(253, 'a'));
    xml_attr_copy(reader, "missing", buffer);
    EXPECT_STREQ(buffer, "");
    char *copy = xml_attr_dup(env, reader, "r");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "B7");
    EXPECT_EQ(xml_attr_dup(env, reader, "missing"), nullptr);
    // The fetched text belongs to the caller and goes back through the library's own free
    // function.
    unsigned char *own = xml_attr_fetch(reader, "r");
    ASSERT_NE(own, nullptr);
    g_xml_binding.mem_free(own);
    reinterpret_cast<Free>(g_xml_binding.entries[kXml_xmlFreeTextReader])(reader);
}

struct LabelLookup : test::DictionaryFixture {};

TEST_F(LabelLookup, NumbersFindTheirLabelOrTheirText) {
    add(kTypeDouble, "x");
    set_labels(at(0), {{1, "low"}, {2, "high"}, {3, "a longer one"}});
    at(0)->label_count = 2;  // the third is not ordinary
    char buffer[kNumberTextSize];
    const char *out = nullptr;
    // A match sets the pointer to the label. Without one it points into the caller's buffer, which
    // must then live as long as the text is used.
    vlab_label_for_number(at(0), 2.0, &out, buffer);
    EXPECT_STREQ(out, "high");
    vlab_label_for_number(at(0), 2.5, &out, buffer);
    EXPECT_STREQ(out, "2.5");
    EXPECT_EQ(out, buffer);
    // The longest label is "high" with 4 bytes, as the third lies past label_count.
    EXPECT_EQ(vlab_longest_label(at(0)), 4);
    add(kTypeDouble, "none");
    EXPECT_EQ(vlab_longest_label(at(1)), 0);
}

TEST_F(LabelLookup, StringsMatchTheFirstCharacterExactlyAndTheRestInAnyCase) {
    add(kTypeString, "s", 3);
    Variable *v = at(0);
    v->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    v->label_count = 1;
    v->labels[0].value_text = mem_strdup(env, "YES");
    v->labels[0].value_length = 3;
    v->labels[0].label = mem_strdup(env, "agreed");
    v->labels[0].label_length = 6;
    const char *out = nullptr;
    // "Yes" and "YES" share the Y and differ only in the case of the rest. "yes" fails on its
    // first character and "YE" on its length, and both come back as their own text.
    vlab_label_for_string(v, "Yes", &out);
    EXPECT_STREQ(out, "agreed");
    vlab_label_for_string(v, "yes", &out);
    EXPECT_STREQ(out, "yes");
    vlab_label_for_string(v, "YE", &out);
    EXPECT_STREQ(out, "YE");
}

}  // namespace
}  // namespace kr
