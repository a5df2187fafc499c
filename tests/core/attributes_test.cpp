/*
 * Checks the format fields a caller can set on a variable, the SAS format-name checks, and the
 * extended attributes of datasets and variables. The exports are called through a handle, and the
 * tests then look into env and the Variable behind it, so both the return code and the stored
 * state are pinned down. The sasfmt_ functions are called directly, with a null environment.
 * Variables are appended with add() and addressed from zero, so the order of the add() calls fixes
 * the indices used afterwards. AttributeTest takes over the VarInfoTest fixture unchanged and only
 * gives its tests a suite name of their own.
 */
#include "core/attributes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dictionary.h"
#include "formats/sas/sas_formats.h"
#include "korrapin.h"
#include "tests/support/dictionary_fixture.h"

namespace kr {
namespace {

struct VarInfoTest : test::DictionaryFixture {
    // Compares whole texts, not parts of them, so an expected message has to carry its "Warning:"
    // prefix and the variable name.
    bool saw(const std::string &text) const {
        for (const auto &m : messages)
            if (m == text) return true;
        return false;
    }
};

// A refused name must leave no trace: the result is -17, the name pointer stays null and no flag
// bit is set, so the variable still counts as having no user format.
TEST_F(VarInfoTest, UnknownFormatNameWarnsAndKeepsNoName) {
    add(kTypeDouble, "x");
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "NOSUCH"), -17);
    EXPECT_TRUE(saw("Warning:The user defined format [NOSUCH] could not be assigned to the var[x] because its name "
                    "was not recognized."));
    EXPECT_EQ(at(0)->user_format_name, nullptr);
    EXPECT_EQ(at(0)->user_format_flags, 0u);
    // A date format is no numeric format, and the other way round.
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "DATE"), -17);
    add(kTypeDate, "d");
    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_NAME, 0, "COMMA"), -17);
    // A null name gets the same -17 as a name that is not recognized; it does not clear a format.
    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_NAME, 0, nullptr), -17);
}

// The variable's type decides what is stored beside the name: a numeric variable gets
// user_format_kind, the date and time types get user_format_width. The flags are compared as a
// whole, which also proves that a name alone does not raise the width or decimals bit.
TEST_F(VarInfoTest, FormatNameStoresItsKindOrWidth) {
    add(kTypeDouble, "x").add(kTypeDate, "d").add(kTypeDateTime, "dt").add(kTypeTime, "t");
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "comma"), 0);
    EXPECT_STREQ(at(0)->user_format_name, "comma");
    EXPECT_EQ(at(0)->user_format_kind, 2);
    EXPECT_EQ(at(0)->user_format_flags, kUserFormatName);

    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_NAME, 0, "DATE"), 0);
    EXPECT_EQ(at(1)->user_format_width, 7);  // the default width
    // The digits and the point are split off: "datetime20." is stored as "datetime" with width 20.
    EXPECT_EQ(KR_SetVarInfo(handle, 2, KR_VARINFO_FORMAT_NAME, 0, "datetime20."), 0);
    EXPECT_STREQ(at(2)->user_format_name, "datetime");
    EXPECT_EQ(at(2)->user_format_width, 20);
    EXPECT_EQ(KR_SetVarInfo(handle, 3, KR_VARINFO_FORMAT_NAME, 0, "MINUTE"), -17);  // no width of its own
    EXPECT_EQ(KR_SetVarInfo(handle, 3, KR_VARINFO_FORMAT_NAME, 0, "MINUTE5"), 0);
    EXPECT_EQ(at(3)->user_format_width, 5);
}

// YYMMDD has no digits of its own, and the 11 set before it must survive rather than give way to a
// default width. Both flag bits are then up, one for each call.
TEST_F(VarInfoTest, WidthGivenFirstIsKept) {
    add(kTypeDate, "d").add(kTypeDouble, "x");
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_WIDTH, 11, nullptr), 0);
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "YYMMDD"), 0);
    EXPECT_EQ(at(0)->user_format_width, 11);
    EXPECT_EQ(at(0)->user_format_flags, kUserFormatName | kUserFormatWidth);
    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_DECIMALS, 3, nullptr), 0);
    EXPECT_EQ(at(1)->user_format_decimals, 3);
    EXPECT_EQ(at(1)->user_format_flags, kUserFormatDecimals);
    // 1 << 20 is 1048576, whose low 16 bits are all zero. Plain truncation to 16 bits would store
    // 0, so the value is held at 65535 instead.
    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_WIDTH, 1 << 20, nullptr), 0);
    EXPECT_EQ(at(1)->user_format_width, 65535);  // never wraps round to a small width
}

// Each kind of refusal has its own code, and callers tell them apart by number: -12 without a
// dictionary, -13 for a variable index out of range, -14 for a format name on a string variable,
// -5 for a selector that cannot be set. The first check has to run before add(), which creates the
// dictionary.
TEST_F(VarInfoTest, SetResults) {
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_WIDTH, 8, nullptr), -12);  // no dictionary
    add(kTypeString, "s");
    EXPECT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_WIDTH, 8, nullptr), -13);
    EXPECT_EQ(KR_SetVarInfo(handle, -1, KR_VARINFO_FORMAT_WIDTH, 8, nullptr), -13);
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "$CHAR"), -14);
    EXPECT_EQ(KR_SetVarInfo(handle, 0, 3, 0, nullptr), -5);
    EXPECT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_WIDTH, 8, nullptr), 0);  // widths of strings are fine
    EXPECT_EQ(KR_SetVarInfo(-1, 0, 2, 8, nullptr), -2);
    EXPECT_EQ(KR_SetVarInfo(1 << 20, 0, 2, 8, nullptr), -2);
}

// Opening and closing a second environment yields a number that lies inside the handle table but
// has nothing behind it. The fixture's own environment stays open meanwhile, so the table itself
// remains. The two export families number the cases the opposite way: the VarInfo calls answer -1
// for the empty slot and -2 outside the table, the attribute calls -2 and -1.
TEST_F(VarInfoTest, EmptySlotAndOutsideTheTableDiffer) {
    const int other = KR_OpenEnvironmentEx(0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(KR_CloseEnvironment(other), 0);
    int32_t value = 0;
    int count = 0;
    EXPECT_EQ(KR_SetVarInfo(other, 0, 2, 8, nullptr), -1);
    EXPECT_EQ(KR_GetVarInfo(other, 0, 8, &value), -1);
    EXPECT_EQ(KR_GetVarInfo(-5, 0, 8, &value), -2);
    EXPECT_EQ(KR_GetDatasetExtAttrCount(other, &count), -2);
    EXPECT_EQ(KR_GetDatasetExtAttrCount(-5, &count), -1);
}

TEST_F(VarInfoTest, ColumnFormatNumbersOnlyForSasDatasets) {
    add(kTypeDouble, "x");
    at(0)->column_format_info1 = 12;
    at(0)->column_format_info2 = 34;
    int32_t value = -1;
    // Both numbers are already stored in the variable, so the -16 comes from the input format
    // alone.
    env->transfer.input_format_id = 22;
    EXPECT_EQ(KR_GetVarInfo(handle, 0, KR_VARINFO_COLUMN_FORMAT1, &value), -16);
    // An unknown selector is reported as such (-8) even where the input format would refuse the
    // known ones with -16.
    EXPECT_EQ(KR_GetVarInfo(handle, 0, 3, &value), -8);
    for (int id : {38, 62}) {
        env->transfer.input_format_id = id;
        EXPECT_EQ(KR_GetVarInfo(handle, 0, KR_VARINFO_COLUMN_FORMAT1, &value), 0);
        EXPECT_EQ(value, 12);
        EXPECT_EQ(KR_GetVarInfo(handle, 0, KR_VARINFO_COLUMN_FORMAT2, &value), 0);
        EXPECT_EQ(value, 34);
    }
    EXPECT_EQ(KR_GetVarInfo(handle, 0, 8, nullptr), -1);
    EXPECT_EQ(KR_GetVarInfo(handle, 1, 8, &value), -13);
}

// Date names may end in a width. "date9" gives 9 and is cut to "date" with its case kept, while a
// bare DATE gets 7 and DATETIME 16. MMDDYYYY is rewritten to MMDDYY with width 10. MINUTE without
// digits answers -292, having no default width, and names that are no date format answer -293. The
// failing rows leave the name as it was and the width at 0.
TEST(SasFormatCheckTest, DateAndNumericNames) {
    struct Case {
        const char *name;
        int result;
        int32_t width;
        const char *rewritten;
    } dates[] = {
        {"DATE", 0, 7, "DATE"},          {"date9", 0, 9, "date"},       {"DATE9.", 0, 9, "DATE"},
        {"DTDATE", 0, 7, "DTDATE"},       {"DATETIME", 0, 16, "DATETIME"}, {"EURDFDD", 0, 10, "EURDFDD"},
        {"MMDDYYYY", 0, 10, "MMDDYY"},    {"MINUTE", -292, 0, "MINUTE"}, {"BEST12", -293, 0, "BEST12"},
        {"", -293, 0, ""},                {"12345", -293, 0, "12345"},
    };
    for (const Case &c : dates) {
        // The check edits the name in place, so every case needs a writable copy instead of the
        // string literal.
        std::string name = c.name;
        int32_t width = 0;
        EXPECT_EQ(sasfmt_check_date_format(nullptr, name.data(), &width), c.result) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        // Compared through c_str() because the cut only writes a terminator into the buffer;
        // name.size() still has the old length.
        EXPECT_STREQ(name.c_str(), c.rewritten);
    }
    int32_t cls = 0;
    // Small letters are accepted here as well. The class, 1 or 2 in these cases, comes back
    // through the pointer, while the return value only tells success from failure.
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "best", &cls), 0);
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "S370FZDU", &cls), 0);
    EXPECT_EQ(cls, 2);
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "BEST12", &cls), -293);  // the whole name only
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "", &cls), -293);
}

// ---- Extended attributes ------------------------------------------------------------------

struct AttributeTest : VarInfoTest {};

// Attributes keep the order in which they were added, and that position is the index of every
// getter. An empty list answers -3, a position outside a filled list -6.
TEST_F(AttributeTest, DatasetAttributesByPosition) {
    int count = -1;
    const char *name = nullptr;
    EXPECT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KR_GetDatasetExtAttrName(handle, 0, &name, nullptr), -3);

    LabelNode **list = &env->transfer.dataset_attributes;
    // The last argument comes back in the type word: 1 as KR_ATTR_READER_KIND1 and 16 as
    // KR_ATTR_READER_OTHER. attr_add_number sets KR_ATTR_NUMERIC on top of it.
    attr_add_text(env, list, "creator", "survey unit", 1);
    attr_add_number(env, list, "wave", 2.5, 16);
    attr_add_text(env, list, "note", "", 16);
    EXPECT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
    EXPECT_EQ(count, 3);
    const char *expected[] = {"creator", "wave", "note"};
    for (int k = 0; k < 3; ++k) {
        int length = 0;
        ASSERT_EQ(KR_GetDatasetExtAttrName(handle, k, &name, &length), 0);
        EXPECT_STREQ(name, expected[k]);
        EXPECT_EQ(length, static_cast<int>(std::strlen(expected[k])));
    }
    EXPECT_EQ(KR_GetDatasetExtAttrName(handle, 3, &name, nullptr), -6);
    EXPECT_EQ(KR_GetDatasetExtAttrName(handle, -1, &name, nullptr), -6);
    // The name pointer is required, whereas the length pointer may be null, as the calls above
    // show.
    EXPECT_EQ(KR_GetDatasetExtAttrName(handle, 0, nullptr, nullptr), -2);

    int type = 0;
    const char *text = nullptr;
    int length = 0;
    double number = 0;
    ASSERT_EQ(KR_GetDatasetExtAttrType(handle, 1, &type), 0);
    EXPECT_EQ(type, KR_ATTR_NUMERIC | KR_ATTR_READER_OTHER);
    ASSERT_EQ(KR_GetDatasetExtAttrNumValue(handle, 1, &number), 0);
    EXPECT_EQ(number, 2.5);
    // A numeric attribute can also be read as text: 2.5 comes back as "2.5" with length 3.
    ASSERT_EQ(KR_GetDatasetExtAttrStrValue(handle, 1, &text, &length), 0);
    EXPECT_STREQ(text, "2.5");
    EXPECT_EQ(length, 3);
    ASSERT_EQ(KR_GetDatasetExtAttrType(handle, 0, &type), 0);
    EXPECT_EQ(type, KR_ATTR_READER_KIND1);
    ASSERT_EQ(KR_GetDatasetExtAttrStrValue(handle, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "survey unit");
}

TEST_F(AttributeTest, VariableAttributes) {
    add(kTypeDouble, "x").add(kTypeDouble, "y");
    attr_add_text(env, &at(1)->extended_attributes, "units", "kg", 16);
    // Appending a bare node gives an attribute with neither name nor text. It still counts, which
    // makes the count 2, and the getters must answer -5 for it instead of handing out a null
    // pointer.
    LabelNode *unnamed = nullptr;
    ASSERT_EQ(label_node_append(env, &at(1)->extended_attributes, &unnamed, nullptr), 0);
    int count = -1;
    EXPECT_EQ(KR_GetVarExtAttrCount(handle, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KR_GetVarExtAttrCount(handle, 1, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(KR_GetVarExtAttrCount(handle, 2, &count), -7);
    EXPECT_EQ(KR_GetVarExtAttrCount(handle, 0, nullptr), -2);
    EXPECT_EQ(KR_GetVarExtAttrCount(handle + 1000, 0, &count), -1);

    const char *text = nullptr;
    int length = 0;
    ASSERT_EQ(KR_GetVarExtAttrStrValue(handle, 1, 0, &text, &length), 0);
    EXPECT_STREQ(text, "kg");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(KR_GetVarExtAttrName(handle, 1, 1, &text, &length), -5);  // no name
    EXPECT_EQ(KR_GetVarExtAttrStrValue(handle, 1, 1, &text, &length), -5);  // no text value
    EXPECT_EQ(KR_GetVarExtAttrStrValue(handle, 0, 0, &text, &length), -3);
    EXPECT_EQ(KR_GetVarExtAttrStrValue(handle, 1, 2, &text, &length), -6);
    EXPECT_EQ(KR_GetVarExtAttrName(handle, 5, 0, &text, &length), -7);
    // Reading a text attribute as a number succeeds and gives 0. The start value -1 proves that
    // the getter really wrote it.
    double number = -1;
    EXPECT_EQ(KR_GetVarExtAttrNumValue(handle, 1, 0, &number), 0);
    EXPECT_EQ(number, 0.0);
    int type = -1;
    EXPECT_EQ(KR_GetVarExtAttrType(handle, 1, 0, &type), 0);
    EXPECT_EQ(type, KR_ATTR_READER_OTHER);
}

// The attributes belong to the transfer state, not to the environment: after the reset the same
// handle still works and reports a count of 0 without an error.
TEST_F(AttributeTest, AttributesGoWhenTheFilesClose) {
    attr_add_text(env, &env->transfer.dataset_attributes, "a", "b", 1);
    KR_SetDictOption(handle, 12, 0, nullptr);  // resets the transfer state
    int count = -1;
    EXPECT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kr
