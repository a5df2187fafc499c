/*
 * Checks the variable list of an environment: record creation, growth and cutting, lookup by
 * position and by name, numeric kinds, and the label nodes. Most tests build a short list through
 * the fixture and then look records up with at() or var_find_by_name. The position cache lives in
 * env->transfer next to the list head and the count, so the tests interleave lookups with edits
 * that would leave it stale. Name lookup is checked the same way, by renaming records between
 * searches.
 */
#include "core/dictionary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/dictionary_fixture.h"

namespace kr {
namespace {

using Dictionary = test::DictionaryFixture;

TEST_F(Dictionary, NewRecordIsZeroEverywhere) {
    Variable *v = variable_new(env);
    static const unsigned char zero[sizeof(Variable)] = {};
    // Comparing raw bytes covers padding as well as members, so the record's memory must be zeroed
    // as a block.
    EXPECT_EQ(std::memcmp(v, zero, sizeof(Variable)), 0);
    EXPECT_STREQ(var_type_name(v->type), "undefined");
    EXPECT_EQ(env->transfer.variable_count, 0);  // not linked
}

TEST_F(Dictionary, TypeNamesAndClasses) {
    const char *names[] = {"undefined", "String", "Byte", "Int", "Long", "Float", "Double", "Date", "Time", "Date/Time"};
    // Classes are single bits. Types 2 to 6, the numeric ones, share bit 1, while Date, Time and
    // Date/Time get 4, 8 and 16; undefined and out-of-range types have no bit.
    const uint16_t classes[] = {0, 2, 1, 1, 1, 1, 1, 4, 8, 16};
    for (unsigned t = 0; t <= 9; ++t) {
        EXPECT_STREQ(var_type_name(t), names[t]);
        EXPECT_EQ(var_type_class_of(t), classes[t]) << t;
    }
    EXPECT_STREQ(var_type_name(10), "");
    EXPECT_EQ(var_type_class_of(10), 0);
}

TEST_F(Dictionary, MissingCodeTexts) {
    // Code 1 is the plain dot and codes 2 to 27 map to letters, so 27 is 25 places after A, which
    // is Z. With true the letter is lower case: 3 gives .b. Code 28 is a gap before 29, the
    // underscore, and codes without a text give an empty string, not null.
    EXPECT_STREQ(missing_code_text(0), "");
    EXPECT_STREQ(missing_code_text(1), ".");
    EXPECT_STREQ(missing_code_text(2), ".A");
    EXPECT_STREQ(missing_code_text(27), ".Z");
    EXPECT_STREQ(missing_code_text(3, true), ".b");
    EXPECT_STREQ(missing_code_text(28), "");
    EXPECT_STREQ(missing_code_text(29), "._");
    EXPECT_STREQ(missing_code_text(30), "");
    EXPECT_STREQ(missing_code_text(4000), "");
}

TEST_F(Dictionary, AllocBuildsZeroedListAndTruncateCuts) {
    ASSERT_EQ(var_list_alloc(env, 5), 0);
    EXPECT_EQ(env->transfer.variable_count, 5);
    int n = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++n) EXPECT_EQ(v->type, 0);
    EXPECT_EQ(n, 5);

    // at() counts from 0, so position 3 is the fourth of the five records.
    Variable *fourth = at(3);
    var_list_truncate(env, 5);  // its own length: nothing changes
    EXPECT_EQ(env->transfer.variable_count, 5);
    EXPECT_EQ(at(3), fourth);

    var_list_truncate(env, 0);
    EXPECT_EQ(env->transfer.variables, nullptr);
    EXPECT_EQ(env->transfer.variable_count, 0);
    EXPECT_EQ(at(0), nullptr);
}

TEST_F(Dictionary, LookupByIndexAnswersEachPositionAndRefusesThePastEnd) {
    add(kTypeDouble, "a").add(kTypeDouble, "b").add(kTypeDouble, "c");
    Variable *v = nullptr;
    // With three records the last valid index is 2, so 3 is the first one refused.
    EXPECT_EQ(GetVarByIndex(env, 3, &v), -1);
    EXPECT_EQ(GetVarByIndex(env, static_cast<uint32_t>(-1), &v), -1);  // a negative index
    const char *names[] = {"a", "b", "c"};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(GetVarByIndex(env, i, &v), 0);
        EXPECT_STREQ(v->name, names[i]);
        // A successful lookup leaves its record in the cache, which lets a forward walk go on from
        // there instead of from the head.
        EXPECT_EQ(env->transfer.lookup_cache_variable, v);
    }
    ASSERT_EQ(GetVarByIndex(env, 0, &v), 0);  // backwards walks from the head again
    EXPECT_STREQ(v->name, "a");
    EXPECT_EQ(GetVarByIndex(env, 7, &v), -1);
    EXPECT_STREQ(v->name, "a");  // a failed lookup stores nothing
}

// The cache names a position; every cut, unlink or replacement of records must drop it.
TEST_F(Dictionary, LookupCacheStaysRightWhenTheListChanges) {
    add(kTypeDouble, "a").add(kTypeDouble, "b").add(kTypeDouble, "c").add(kTypeDouble, "d");
    // This lookup is part of the setup: it leaves index 2 cached on c, one of the two records
    // about to be cut.
    ASSERT_NE(at(2), nullptr);
    var_list_truncate(env, 2);
    EXPECT_EQ(env->transfer.variable_count, 2);
    EXPECT_EQ(at(2), nullptr) << "index 2 was cached before the cut";
    EXPECT_STREQ(at(1)->name, "b");

    // last still pointed at d, which the cut removed, so it is moved to b before the next add
    // links behind it.
    last = at(1);
    add(kTypeDouble, "e");  // appended behind the cut list: a b e
    ASSERT_STREQ(at(2)->name, "e");
    ASSERT_STREQ(at(1)->name, "b");  // cache at 1
    var_list_unlink(env, at(0));     // b e
    EXPECT_EQ(env->transfer.variable_count, 2);
    // Removing a shifts b to 0 and e to 1. A cache entry kept from before the unlink would still
    // answer b for index 1.
    EXPECT_STREQ(at(1)->name, "e");
    EXPECT_STREQ(at(0)->name, "b");
    var_list_unlink(env, at(1));  // b
    EXPECT_EQ(at(1), nullptr);
    EXPECT_EQ(env->transfer.variable_count, 1);

    ASSERT_STREQ(at(0)->name, "b");
    // A null predecessor inserts at the head, so b moves from index 0 to 1.
    Variable *head = var_list_append(env, nullptr);  // a record put in front moves every index
    var_set_name(env, head, "z");
    EXPECT_STREQ(at(0)->name, "z");
    EXPECT_STREQ(at(1)->name, "b");
    EXPECT_EQ(env->transfer.variable_count, 2);
}

TEST_F(Dictionary, NameLookupIgnoresCaseAndFindsTheFirst) {
    add(kTypeDouble, "Age").add(kTypeString, "name").add(kTypeDouble, "AGE");
    int32_t index = -1;
    Variable *v = var_find_by_name(env, "age", &index);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, "Age");
    EXPECT_EQ(index, 0);
    // The search must pass over Age and stop at index 1.
    EXPECT_EQ(var_find_by_name(env, "NAME", &index), at(1));
    EXPECT_EQ(index, 1);
    // A shared prefix is no match, and the index pointer may be null when the position is not
    // wanted.
    EXPECT_EQ(var_find_by_name(env, "ag", nullptr), nullptr);
    EXPECT_EQ(var_find_by_name(env, nullptr, nullptr), nullptr);

    var_list_unlink(env, at(0));
    // With Age gone, the later duplicate AGE becomes the match, at index 1 because name has moved
    // to 0. An answer remembered from the first search would be wrong here.
    EXPECT_EQ(var_find_by_name(env, "age", &index), at(1));
    EXPECT_EQ(index, 1);
    var_set_name(env, at(0), "renamed");
    // var_set_name needs no separate notice: the old name stops matching at once.
    EXPECT_EQ(var_find_by_name(env, "name", nullptr), nullptr);
    EXPECT_EQ(var_find_by_name(env, "RENAMED", nullptr), at(0));
}

TEST_F(Dictionary, NameLookupSeesNamesWrittenBehindItsBack) {
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    // Searching first gives the lookup a chance to remember a, so the direct write below really
    // tests stale knowledge.
    ASSERT_EQ(var_find_by_name(env, "a", nullptr), at(0));
    std::strcpy(at(0)->name, "x");  // a reader writing the record directly
    // Even without a notice, a record must not be returned under a name it no longer has.
    EXPECT_EQ(var_find_by_name(env, "a", nullptr), nullptr);
    // Code that writes names directly must call this before it relies on finding the new ones.
    var_names_changed(env);
    EXPECT_EQ(var_find_by_name(env, "x", nullptr), at(0));
}

TEST_F(Dictionary, SetNameCutsAt255Bytes) {
    add(kTypeDouble, "a");
    std::string long_name(300, 'n');
    var_set_name(env, last, long_name.c_str());
    // The length leaves out the terminating zero, which must still follow the 255 bytes for the
    // string comparison below to hold.
    EXPECT_EQ(last->name_length, 255);
    EXPECT_EQ(std::string(last->name), long_name.substr(0, 255));
}

// Without decimals the width decides: up to 2 is Byte, 3 and 4 Int, 5 to 9 Long, 10 and more
// Double, and zero or negative falls back to Long. Decimals of 1 or more give Float whatever the
// width, and values from 128 up are also reset to 0, as 2/255 shows.
TEST_F(Dictionary, NumericKindForWidth) {
    struct Case {
        int32_t width;
        uint8_t decimals;
        uint16_t kind;
        uint8_t decimals_after;
    } cases[] = {
        {1, 0, kTypeByte, 0},   {2, 0, kTypeByte, 0},  {3, 0, kTypeInt, 0},    {4, 0, kTypeInt, 0},
        {5, 0, kTypeLong, 0},   {9, 0, kTypeLong, 0},  {0, 0, kTypeLong, 0},   {-3, 0, kTypeLong, 0},
        {10, 0, kTypeDouble, 0}, {40, 0, kTypeDouble, 0}, {2, 1, kTypeFloat, 1}, {12, 127, kTypeFloat, 127},
        {2, 255, kTypeFloat, 0}, {2, 128, kTypeFloat, 0},
    };
    for (const Case &c : cases) {
        // The call may rewrite decimals, so every case starts from a fresh record.
        Variable v{};
        v.print_width = c.width;
        v.decimals = c.decimals;
        EXPECT_EQ(numeric_kind_for_width(&v), c.kind) << c.width << "/" << int{c.decimals};
        EXPECT_EQ(v.decimals, c.decimals_after);
    }
}

TEST_F(Dictionary, LabelNodes) {
    LabelNode *head = nullptr;
    LabelNode *node = nullptr;
    int32_t count = 0;
    ASSERT_EQ(label_node_new(env, &head, &node, &count), 0);
    EXPECT_EQ(head, node);
    // With a null text the number itself is formatted, so 0.5 becomes the three characters of
    // value_text.
    ASSERT_EQ(label_node_set(env, node, 0.5, nullptr, "half", 1), 0);
    EXPECT_STREQ(node->value_text, "0.5");
    EXPECT_EQ(node->value_length, 3u);
    EXPECT_EQ(node->flags, kLabelNodeNumeric | kLabelNodeReaderKind1);
    EXPECT_STREQ(node->label, "half");
    EXPECT_EQ(node->label_length, 4);

    LabelNode *second = nullptr;
    ASSERT_EQ(label_node_append(env, &head, &second, &count), 0);
    ASSERT_EQ(label_node_append(env, &head, nullptr, &count), 0);
    // The count includes the node made by label_node_new, and the append with a null result
    // pointer still links its node behind second.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(head->next, second);
    ASSERT_NE(second->next, nullptr);
    // A text value takes precedence over the number: M is stored, the 7 is dropped, value stays 0
    // and the numeric flag is not set.
    ASSERT_EQ(label_node_set(env, second, 7, "M", "male", 3), 0);
    EXPECT_STREQ(second->value_text, "M");
    EXPECT_EQ(second->flags, kLabelNodeReaderOther);
    EXPECT_EQ(second->value, 0);

    LabelNode *lone = nullptr;
    ASSERT_EQ(label_node_append(env, &lone, &node, nullptr), 0);  // an empty list gets its head
    EXPECT_EQ(lone, node);
}

}  // namespace
}  // namespace kr
