/*
 * Checks how value labels are tied to missing values, ordered, filtered for outputs that hold only
 * integers, and looked up for a data value. The fixture builds a dictionary variable by variable,
 * with last naming the newest one. vlab_assign_missing_codes gives missing codes to a variable's
 * missing slots and to the labels that match them; vlab_sort_all then moves these coded labels
 * behind the ordinary ones and counts them apart. Tests that start at the later step set the
 * codes, counts and labels_marked by hand, and these have to agree with each other.
 */
#include "core/value_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

using ValueLabels = test::DictionaryFixture;

// A numeric variable with user-missing value 9 in slot 0 and labels 1, 2 and 9.
Variable *refusal_variable(ValueLabels &t, const char *label_of_9 = "Refused") {
    t.add(kTypeDouble, "q");
    t.last->missing_kind[0] = kMissingDiscrete;
    // 9.4 becomes 9 when truncated and so matches the label for 9.
    t.last->missing_value[0] = 9.4;  // compared truncated
    // The label for 9 comes first on purpose: labels[0] receives the code, and sorting has
    // something to move.
    t.set_labels(t.last, {{9, label_of_9}, {2, "two"}, {1, "one"}});
    return t.last;
}

TEST_F(ValueLabels, LetterComesFromTheLabelOnlyWithTheOption) {
    Variable *v = refusal_variable(*this);
    set_option(kOptMapMissingWithLabels, 1);
    vlab_assign_missing_codes(env);
    // .A is 2, so R, the 18th letter, is 19.
    EXPECT_EQ(v->missing_code[0], 19);  // .R
    EXPECT_EQ(v->labels[0].missing_code, 19u);
    EXPECT_EQ(v->missing_label_count, 1u);
    EXPECT_EQ(env->transfer.labels_marked, 1);
    // Unused slots get codes too: the first of .A .B .C still free.
    EXPECT_EQ(v->missing_code[1], 2);
    EXPECT_EQ(v->missing_code[2], 3);

    var_list_truncate(env, 0);
    // Truncating removed the variable that last pointed to.
    last = nullptr;
    v = refusal_variable(*this);
    set_option(kOptMapMissingWithLabels, 0);
    vlab_assign_missing_codes(env);
    // Same labels, but without the option the R of "Refused" has no effect and the first free code
    // is used.
    EXPECT_EQ(v->missing_code[0], 2);  // .A
    EXPECT_EQ(v->labels[0].missing_code, 2u);
}

TEST_F(ValueLabels, SecondSlotWithTheSameLetterTakesAFreeCode) {
    add(kTypeDouble, "q");
    last->missing_kind[0] = last->missing_kind[1] = kMissingDiscrete;
    last->missing_value[0] = 8;
    last->missing_value[1] = 9;
    // Both first labels offer R, regardless of case, and the third begins with a digit.
    set_labels(last, {{8, "Refused"}, {9, "really refused"}, {7, "7 is no letter"}});
    last->missing_kind[2] = kMissingDiscrete;
    last->missing_value[2] = 7;
    set_option(kOptMapMissingWithLabels, 1);
    vlab_assign_missing_codes(env);
    EXPECT_EQ(last->missing_code[0], 19);
    // .R went to slot 0, so slot 1 falls back to .A and slot 2, which has no letter, to .B.
    EXPECT_EQ(last->missing_code[1], 2);
    EXPECT_EQ(last->missing_code[2], 3);
    EXPECT_EQ(last->labels[1].missing_code, 2u);
    EXPECT_EQ(last->labels[2].missing_code, 0u) << "a label not beginning with a letter is not taken";
    EXPECT_EQ(last->missing_label_count, 2u);
}

// The setting affects labels only: both slots get codes 2 and 3 in all three cases, while two, one
// or no labels carry them.
TEST_F(ValueLabels, UserMissSettingDecidesWhichLabelsAreCoded) {
    struct Case {
        int32_t user_miss;
        uint32_t coded_first, coded_second;
    } cases[] = {{kUserMissAll, 2, 3}, {kUserMissFirst, 2, 0}, {kUserMissNone, 0, 0}};
    for (const Case &c : cases) {
        var_list_truncate(env, 0);
        last = nullptr;
        // One environment serves all cases, so a mark left by the previous case would hide a
        // missing or wrong one in the next.
        env->transfer.labels_marked = 0;
        add(kTypeDouble, "q");
        last->missing_kind[0] = last->missing_kind[1] = kMissingDiscrete;
        last->missing_value[0] = 8;
        last->missing_value[1] = 9;
        set_labels(last, {{8, "dk"}, {9, "na"}});
        set_option(kOptUserMissing, c.user_miss);
        vlab_assign_missing_codes(env);
        EXPECT_EQ(last->missing_code[0], 2) << c.user_miss;
        EXPECT_EQ(last->missing_code[1], 3) << c.user_miss;
        EXPECT_EQ(last->labels[0].missing_code, c.coded_first) << c.user_miss;
        EXPECT_EQ(last->labels[1].missing_code, c.coded_second) << c.user_miss;
        EXPECT_EQ(env->transfer.labels_marked, c.coded_first != 0) << c.user_miss;
    }
}

TEST_F(ValueLabels, SortPutsCodedLabelsBehindOrdinaryOnes) {
    Variable *v = refusal_variable(*this);
    // Has to run before the sort, which separates labels by the codes assigned here.
    vlab_assign_missing_codes(env);
    vlab_sort_all(env);
    // label_count drops from 3 to 2 although the array keeps all three: coded labels follow at
    // index label_count and are counted only in missing_label_count.
    ASSERT_EQ(v->label_count, 2);
    ASSERT_EQ(v->missing_label_count, 1u);
    EXPECT_EQ(v->labels[0].value, 1);
    EXPECT_EQ(v->labels[1].value, 2);
    EXPECT_EQ(v->labels[2].value, 9);
    EXPECT_EQ(v->labels[2].missing_code, 2u);
    vlab_sort_all(env);  // a second run must not take the coded label off again
    EXPECT_EQ(v->label_count, 2);
}

TEST_F(ValueLabels, SortOrdersCodesAndKeepsEqualEntriesInOrder) {
    add(kTypeDouble, "q");
    set_labels(last, {{5, "c29"}, {3, "b"}, {std::nan(""), "nan"}, {1, "first 1"}, {7, "c2"}, {1, "second 1"}});
    // Codes are set by hand, with the higher one first, so the sort must reorder the coded labels
    // as well.
    last->labels[0].missing_code = 29;
    last->labels[4].missing_code = 2;
    last->missing_label_count = 2;
    env->transfer.labels_marked = 1;
    add(kTypeString, "s");  // string labels are not sorted
    set_labels(last, {{0, "z"}, {0, "a"}});
    last->labels[0].missing_code = 3;
    last->missing_label_count = 1;

    vlab_sort_all(env);
    const Variable *q = at(0);
    // Ordinary labels by value, the two for 1 in their original order and NaN after all numbers;
    // then the coded ones by code, 2 before 29.
    const char *order[] = {"first 1", "second 1", "b", "nan", "c2", "c29"};
    ASSERT_EQ(q->label_count, 4);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(q->labels[i].label, order[i]) << i;
    EXPECT_STREQ(at(1)->labels[0].label, "z");
    // The string variable keeps its count of 2 in spite of its coded label, since the sort passes
    // it over.
    EXPECT_EQ(at(1)->label_count, 2);
}

TEST_F(ValueLabels, SortHandlesManyEqualValues) {
    add(kTypeDouble, "q");
    std::vector<std::pair<double, const char *>> labels;
    // Only the values 0 and 1 occur, a hard case for a sort that expects distinct keys.
    for (int i = 0; i < 300; ++i) labels.push_back({i % 3 == 0 ? 1.0 : 0.0, i % 2 ? "odd" : "even"});
    set_labels(last, labels);
    for (int i = 0; i < 300; i += 7) last->labels[i].missing_code = 5;
    // Indexes 0, 7, up to 294 make 43 coded labels; the count must match them.
    last->missing_label_count = 43;
    env->transfer.labels_marked = 1;
    vlab_sort_all(env);
    EXPECT_EQ(last->label_count, 300 - 43);
    // Compares neighbours: values may not fall among ordinary labels, and no ordinary label may
    // follow a coded one.
    for (int i = 1; i < 300; ++i) {
        const ValueLabel &a = last->labels[i - 1];
        const ValueLabel &b = last->labels[i];
        if (a.missing_code == 0 && b.missing_code == 0) {
            EXPECT_LE(a.value, b.value);
        }
        EXPECT_FALSE(a.missing_code != 0 && b.missing_code == 0);
    }
}

TEST_F(ValueLabels, IntegerOnlyOutputsDropWhatTheyCannotHold) {
    add(kTypeDouble, "q");
    last->selected = 1;
    // Holds one label for each reason: a fraction, a whole number above the 32-bit limit of
    // 2147483647, NaN, system missing, and two that can stay.
    set_labels(last, {{1.5, "one and a half"}, {2, "two"}, {3e9, "big"}, {std::nan(""), "nan"}, {0, "sys"}, {0, "dk"}});
    last->labels[4].missing_code = kMissingSystem;
    last->labels[5].missing_code = 4;
    // The layout that sorting leaves behind: four ordinary labels first, then the two coded ones.
    last->label_count = 4;
    last->missing_label_count = 2;
    add(kTypeDouble, "one");
    set_labels(last, {{-0.25, "quarter"}});
    add(kTypeString, "s");
    set_labels(last, {{0, "text"}});
    add(kTypeDouble, "unselected");
    last->selected = 0;
    // 0.5 would be dropped from a selected variable; here it stays and causes no warning.
    set_labels(last, {{0.5, "kept"}});

    ASSERT_EQ(vlab_keep_integer_labels(env), 0);
    const Variable *q = at(0);
    ASSERT_EQ(q->label_count, 1);
    ASSERT_EQ(q->missing_label_count, 1u);
    // The survivors close up, so "dk" moves from index 5 to index 1, directly behind the one
    // ordinary label.
    EXPECT_STREQ(q->labels[0].label, "two");
    EXPECT_STREQ(q->labels[1].label, "dk");
    EXPECT_EQ(at(1)->label_count, 0);
    EXPECT_EQ(at(2)->label_count, 1) << "string labels are warned about, not removed";
    EXPECT_EQ(at(3)->label_count, 1);
    EXPECT_EQ(env->transfer.value_labels_present, 1);

    // One warning per dropped label, then a total for the variable. For "q" the total of 4 spans
    // both groups: three ordinary labels and the coded "sys".
    const std::vector<std::string> expected = {
        "Warning: Value label <one and a half> for variable <q> was excluded from transfer because it labels "
        "non-integer value <1.5>",
        "Warning: Value label <big> for variable <q> was excluded from transfer because it labels non-integer value "
        "<3e+09>",
        "Warning: Value label <nan> for variable <q> was excluded from transfer because it labels non-integer value "
        "<nan>",
        "Warning: Value label <sys> for variable <q> was excluded from transfer because it labels not supported type "
        "of missing value",
        "Warning: 4 value labels for variable <q> were not transferred",
        "Warning: Value label <quarter> for variable <one> was excluded from transfer because it labels non-integer "
        "value <-0.25>",
        "Warning: 1 value label for variable <one> was not transferred",
        "Warning: Value labels for string variable <s> were not transferred",
    };
    EXPECT_EQ(messages, expected);
}

TEST_F(ValueLabels, IntegerFilterClearsPresenceWhenNothingIsLeft) {
    add(kTypeDouble, "q");
    set_labels(last, {{0.5, "half"}});
    // Set beforehand, so the 0 afterwards can only come from the filter.
    env->transfer.value_labels_present = 1;
    ASSERT_EQ(vlab_keep_integer_labels(env), 0);
    EXPECT_EQ(env->transfer.value_labels_present, 0);
}

TEST_F(ValueLabels, UserMissingTest) {
    Variable v{};
    // The range takes two slots: its lower bound 1 is in slot 0 and its upper bound 5 in slot 1.
    v.missing_kind[0] = kMissingRangeLow;
    v.missing_value[0] = 1;
    v.missing_value[1] = 5;
    v.missing_kind[1] = kMissingDiscrete;  // belongs to the range: not tested on its own
    v.missing_kind[2] = kMissingDiscrete;
    v.missing_value[2] = 99;
    struct Case {
        double value;
        int missing;
    } cases[] = {{3, 1}, {5, 1}, {1, 1}, {6, 0}, {0.999, 0}, {99.0000005, 1}, {99.000002, 0}, {std::nan(""), 0}};
    for (const Case &c : cases) EXPECT_EQ(var_is_user_missing(&v, c.value), c.missing) << c.value;

    Variable last_slot{};
    last_slot.missing_kind[2] = kMissingRangeLow;  // no partner
    // If the missing partner were taken as an open end, a bound this low would make 0 match.
    last_slot.missing_value[2] = -1e300;
    EXPECT_EQ(var_is_user_missing(&last_slot, 0), 0);

    Variable open{};
    open.missing_kind[0] = kMissingAtOrAbove;
    open.missing_value[0] = 90;
    open.missing_kind[1] = kMissingAtOrBelow;
    open.missing_value[1] = -9;
    // Both bounds are inclusive, and values between -9 and 90 are not missing.
    EXPECT_EQ(var_is_user_missing(&open, 90), 1);
    EXPECT_EQ(var_is_user_missing(&open, -9), 1);
    EXPECT_EQ(var_is_user_missing(&open, 0), 0);
}

TEST_F(ValueLabels, LabelOfADataValue) {
    add(kTypeDouble, "x");
    // Two labels share the value 2; the coded one must not be returned for ordinary data.
    set_labels(last, {{1, "one"}, {2, "two"}, {2, "coded two"}});
    last->labels[2].missing_code = 2;
    int found = -1;
    double value = 2;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, &value, &found), "two");
    // A flag, not an index: the lookup at full width below also gets 1, for a label at index 0.
    EXPECT_EQ(found, 1);
    value = 3;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, &value, &found), "");
    EXPECT_EQ(found, 0);

    env->transfer.input_format_id = 17;  // S-Plus factors: the value is the level
    // Truncated to level 2, which picks the second label by position, not by its value.
    value = 2.7;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, &value, &found), "two");
    // Only three labels exist, so level 4 has none.
    value = 4;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, &value, &found), "");
    env->transfer.input_format_id = 0;
}

TEST_F(ValueLabels, LabelOfAStringValueComparesItsCutText) {
    add(kTypeString, "s", 100);
    // Far wider than the label texts, so it is the cut of the value, not the storage, that decides
    // the match.
    last->storage_width = 400;
    last->labels = static_cast<ValueLabel *>(mem_alloc(env, 2 * sizeof(ValueLabel), 1, 0));
    last->label_count = 2;
    last->labels[0].value_text = mem_strdup(env, "ab");
    last->labels[0].value_length = 2;
    last->labels[0].label = mem_strdup(env, "AB");
    last->labels[1].value_text = mem_strdup(env, "0123456789abcdef");
    last->labels[1].value_length = 16;
    last->labels[1].label = mem_strdup(env, "sixteen");
    int found = 0;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, "ab    ", &found), "AB");
    // The value has 19 characters and is cut to 16 before the comparison, which removes "XYZ".
    EXPECT_STREQ(LookupValueLabelForValue(env, last, "0123456789abcdefXYZ", &found), "sixteen");
    // The start of a label's value is not enough; the texts have to agree in full, apart from
    // trailing blanks.
    EXPECT_STREQ(LookupValueLabelForValue(env, last, "a", &found), "");
    EXPECT_EQ(found, 0);
}

// With the full-width setting a long value is cut at 32768 bytes from its real length, not from
// its length's low 16 bits.
TEST_F(ValueLabels, LongStringValueMatchesAtFullWidth) {
    set_option(kOptFullWidthLabelValues, 1);
    // The low 16 bits of 70000 are 4464. A cut based on them would compare 4464 bytes with 32768
    // and find no label.
    add(kTypeString, "s", 70000);
    last->storage_width = 70001;
    std::string value(70000, 'v');
    last->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    last->label_count = 1;
    // The label holds exactly the part of the value that remains after the cut.
    last->labels[0].value_text = mem_strndup(env, value.data(), 32768);
    last->labels[0].value_length = 32768;
    last->labels[0].label = mem_strdup(env, "long");
    int found = 0;
    EXPECT_STREQ(LookupValueLabelForValue(env, last, value.c_str(), &found), "long");
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace kr
