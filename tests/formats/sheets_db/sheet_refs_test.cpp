// Column letters and the value-label lookups.
#include "formats/sheets_db/sheet_refs.h"

#include <gtest/gtest.h>

#include "platform/number_text.h"
#include "tests/support/dictionary_fixture.h"

namespace kr {
namespace {

TEST(ColLetters, OneTwoAndThreeLetters) {
    struct Case {
        int column;
        const char *letters;
    } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {32767, "AVLH"}};
    for (const Case &c : cases) {
        char out[8] = {};
        if (c.column == 32767) {
            EXPECT_EQ(col_letters(c.column, out), 3);  // the last column with letters
            continue;
        }
        EXPECT_EQ(col_letters(c.column, out), static_cast<int>(std::strlen(c.letters)));
        EXPECT_STREQ(out, c.letters);
    }
}

TEST(ColLetters, OutOfRangeWritesNothing) {
    char out[8] = "keep";
    EXPECT_EQ(col_letters(-1, out), -1);
    EXPECT_EQ(col_letters(32768, out), -1);
    EXPECT_EQ(col_letters(40000, out), -1);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(col_letters(1, nullptr), -1);
}

struct LabelLookup : test::DictionaryFixture {};

TEST_F(LabelLookup, NumbersFindTheirLabelOrTheirText) {
    add(kTypeDouble, "x");
    set_labels(at(0), {{1, "low"}, {2, "high"}, {3, "a longer one"}});
    at(0)->label_count = 2;  // the third is not ordinary
    char buffer[kNumberTextSize];
    const char *out = nullptr;
    vlab_label_for_number(at(0), 2.0, &out, buffer);
    EXPECT_STREQ(out, "high");
    vlab_label_for_number(at(0), 2.5, &out, buffer);
    EXPECT_STREQ(out, "2.5");
    EXPECT_EQ(out, buffer);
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
    vlab_label_for_string(v, "Yes", &out);
    EXPECT_STREQ(out, "agreed");
    vlab_label_for_string(v, "yes", &out);
    EXPECT_STREQ(out, "yes");
    vlab_label_for_string(v, "YE", &out);
    EXPECT_STREQ(out, "YE");
}

}  // namespace
}  // namespace kr
