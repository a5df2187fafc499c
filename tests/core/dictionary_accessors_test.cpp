/*
 * Checks the exports that read and change names, labels, types, missing-value texts and value
 * labels through a handle. Most tests build a dictionary with add() and write straight into the
 * Variable where a reader would have filled it, then compare what the exports answer. The
 * value-label calls work on a current variable: a count call picks it by index, and the calls
 * after it take only a label position, so their order matters. The last two suites open an
 * environment of their own and close it again.
 */
#include "core/dictionary_accessors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/option_slots.h"
#include "core/value_labels.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

using Accessors = test::DictionaryFixture;
// A number with no environment behind it; the exports that return a code answer -99 for it.
constexpr int kBadHandle = 4000;

TEST_F(Accessors, TextGettersNeverAnswerNull) {
    add(kTypeDouble, "age");
    // -1 lies before the table, 1 is the first index past the only variable and 1000 is far
    // outside. The empty text lets callers use the result without a null check.
    for (int index : {-1, 1, 1000}) {
        ASSERT_NE(KR_GetVarName(handle, index), nullptr);
        EXPECT_STREQ(KR_GetVarName(handle, index), "");
        EXPECT_STREQ(KR_GetInputVarName(handle, index), "");
        EXPECT_STREQ(KR_GetVarLabel(handle, index), "");
    }
    EXPECT_STREQ(KR_GetVarName(kBadHandle, 0), "");
    EXPECT_STREQ(KR_GetVarName(handle, 0), "age");
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "");
}

// The name as read is stored only where it differs from the one in use. Without it, as for "kept",
// the getter falls back to the ordinary name.
TEST_F(Accessors, InputNameIsTheNameAsReadWhenKept) {
    add(kTypeDouble, "first_name").add(kTypeDouble, "kept");
    at(0)->input_name = mem_strdup(env, "first name");
    at(0)->input_name_length = 10;
    EXPECT_STREQ(KR_GetInputVarName(handle, 0), "first name");
    EXPECT_STREQ(KR_GetVarName(handle, 0), "first_name");
    EXPECT_STREQ(KR_GetInputVarName(handle, 1), "kept");
}

TEST_F(Accessors, CopiesAndLabels) {
    add(kTypeDouble, "weight");
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(KR_CopyVarName(handle, 0, buffer), 6);
    EXPECT_STREQ(buffer, "weight");
    // A bad index also empties the buffer, so the "weight" of the call before cannot be mistaken
    // for an answer.
    EXPECT_EQ(KR_CopyVarName(handle, 5, buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(KR_CopyVarLabel(handle, 0, buffer), 0);
    EXPECT_STREQ(buffer, "");

    EXPECT_EQ(KR_SetVarLabel(handle, 0, "Body weight"), 0);
    EXPECT_EQ(KR_SetVarLabel(handle, 0, ""), 0);  // empty changes nothing
    EXPECT_EQ(KR_SetVarLabel(handle, 0, nullptr), 0);
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "Body weight");
    // The length is stored beside the label, so code that replaces the label has to update both.
    EXPECT_EQ(at(0)->label_length, 11u);
    EXPECT_EQ(KR_CopyVarLabel(handle, 0, buffer), 11);
    EXPECT_STREQ(buffer, "Body weight");
    EXPECT_EQ(KR_SetVarLabel(handle, 1, "x"), -1);
    EXPECT_EQ(KR_SetVarLabel(kBadHandle, 0, "x"), -99);
}

TEST_F(Accessors, TypesWidthsDecimalsAndFlags) {
    add(kTypeDouble, "n", 8).add(kTypeString, "s", 20).add(kTypeDate, "d", 10);
    at(0)->decimals = kDecimalsNone;
    at(1)->decimals = 2;
    at(2)->decimals = 200;  // read as a signed byte
    at(1)->flags = kVarNameMadeUp;
    set_labels(at(0), {{1, "a"}, {2, "b"}, {3, "c"}});

    // The two type getters use different numbers: a double is 1 in the plain one and 64 in the
    // extended one, while a string is 2 in both.
    EXPECT_EQ(KR_GetVarType(handle, 0), 1);
    EXPECT_EQ(KR_GetVarTypeExt(handle, 0), 64);
    EXPECT_EQ(KR_GetVarType(handle, 1), 2);
    EXPECT_EQ(KR_GetVarTypeExt(handle, 1), 2);
    EXPECT_EQ(KR_GetVarTypeExt(handle, 2), 4);
    EXPECT_EQ(KR_GetVarType(handle, 3), -1);
    EXPECT_EQ(KR_GetVarTypeExt(handle, -1), -1);
    EXPECT_EQ(KR_GetVarPrintWidth(handle, 1), 20);
    EXPECT_EQ(KR_GetVarPrintWidth(handle, 3), -1);
    // kDecimalsNone is a marker, not a count, and is reported as 0. The stored 200 comes back as
    // 200 - 256 = -56.
    EXPECT_EQ(KR_GetVarNDec(handle, 0), 0);
    EXPECT_EQ(KR_GetVarNDec(handle, 1), 2);
    EXPECT_EQ(KR_GetVarNDec(handle, 2), -56);
    EXPECT_EQ(KR_GetVarNDec(handle, 3), -1);
    EXPECT_EQ(KR_VarNameMadeUp(handle, 0), 0);
    EXPECT_EQ(KR_VarNameMadeUp(handle, 1), 1);
    EXPECT_EQ(KR_VarNameMadeUp(handle, 9), 0);
    EXPECT_EQ(KR_GetVarType(kBadHandle, 0), -99);
}

// The stored code is passed on unchanged for a selected variable. Here -1 means that the variable
// is not selected, and a bad index gives -2, unlike the getters above, where -1 stands for the bad
// index.
TEST_F(Accessors, MissingStateOfTheCurrentRecord) {
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    at(0)->missing_now = 29;
    at(1)->selected = 0;
    EXPECT_EQ(KR_GetVarMissing(handle, 0), 29);
    EXPECT_EQ(KR_GetVarMissing(handle, 1), -1);
    EXPECT_EQ(KR_GetVarMissing(handle, 2), -2);
    EXPECT_EQ(KR_GetVarMissing(kBadHandle, 0), -99);
}

TEST_F(Accessors, NativeFormat) {
    add(kTypeDouble, "d").add(kTypeDouble, "blank").add(kTypeDouble, "none");
    std::memcpy(at(0)->native_format, "DATE9.   ", 9);
    std::memcpy(at(1)->native_format, "        ", 8);
    const char *format = "sentinel";
    env->transfer.input_format_id = 18;  // delimited text
    // Even the refusal writes to the pointer: "sentinel" has to be replaced by null, so no old
    // text is taken for a format.
    EXPECT_EQ(KR_GetNativeFormat(handle, 0, &format), -2);
    EXPECT_EQ(format, nullptr);
    env->transfer.input_format_id = 38;  // SAS dataset
    EXPECT_EQ(KR_GetNativeFormat(handle, 0, &format), 0);
    EXPECT_STREQ(format, "DATE9.");
    EXPECT_STREQ(at(0)->native_format, "DATE9.");  // cut in place
    format = "sentinel";
    // A format of blanks only, or none at all, is a success with a null pointer. Callers must
    // check the pointer as well as the result.
    EXPECT_EQ(KR_GetNativeFormat(handle, 1, &format), 0);
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(KR_GetNativeFormat(handle, 2, &format), 0);
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(KR_GetNativeFormat(handle, 3, &format), -1);
    EXPECT_EQ(KR_GetNativeFormat(handle, 0, nullptr), -1);
}

TEST_F(Accessors, FileHasVarLabels) {
    add(kTypeDouble, "a").add(kTypeDouble, "b");
    env->transfer.input_format_id = 22;
    EXPECT_EQ(KR_FileHasVarLabels(handle), 0);
    at(1)->label = mem_strdup(env, "label");
    EXPECT_EQ(KR_FileHasVarLabels(handle), 1);
    // The label is still there, but the input format has to support variable labels too, so the
    // answer falls back to 0.
    env->transfer.input_format_id = 18;
    EXPECT_EQ(KR_FileHasVarLabels(handle), 0);
    for (int id : {12, 13, 14, 20, 22, 23, 24, 30, 35, 36, 38, 39, 40, 41, 46, 47, 49, 51, 53, 55, 57, 58, 60, 61, 62,
                   64, 68, 77, 85, 86, 87, 88, 91})
        EXPECT_EQ(format_has_var_labels(id), 1) << id;
    for (int id : {0, 11, 17, 18, 19, 21, 54, 90, 92, -1}) EXPECT_EQ(format_has_var_labels(id), 0) << id;
}

// Mode 1 fills the list of input texts and mode 0 adds to it. A match needs an identical first
// character and ignores case after that: "Na" finds "NA" and "n/A" finds "n/a", but "N/A" finds
// nothing. Unused slots hold empty texts, and an empty input must not match them.
TEST_F(Accessors, InputMissingTexts) {
    EXPECT_EQ(KR_SetNaString(handle, 1, "NA,n/a,."), 0);
    EXPECT_STREQ(env->na_strings[0], "NA");
    EXPECT_STREQ(env->na_strings[1], "n/a");
    EXPECT_STREQ(env->na_strings[2], ".");
    EXPECT_STREQ(env->na_strings[3], "");
    EXPECT_EQ(na_list_match(&env->na_strings, "Na"), 1);
    EXPECT_EQ(na_list_match(&env->na_strings, "nA"), 0) << "the first characters must be equal exactly";
    EXPECT_EQ(na_list_match(&env->na_strings, "N/A"), 0);
    EXPECT_EQ(na_list_match(&env->na_strings, "n/A"), 1);
    EXPECT_EQ(na_list_match(&env->na_strings, ""), 0);

    // NA is already in the list and takes no new slot, so the long text goes to slot 3, cut to 11
    // characters, and -9 to -6 fill slots 4 to 7. With all eight slots taken, -5 is dropped and
    // the result is still 0.
    EXPECT_EQ(KR_SetNaString(handle, 0, "NA,missing value too long,-9,-8,-7,-6,-5"), 0);  // only grows
    EXPECT_STREQ(env->na_strings[3], "missing val");
    EXPECT_STREQ(env->na_strings[7], "-6");
    // A full list is not reported as an error; the text is simply not added.
    EXPECT_EQ(KR_SetNaString(handle, 0, "ninth"), 0);
    EXPECT_EQ(na_list_match(&env->na_strings, "ninth"), 0);
    EXPECT_EQ(na_list_match(&env->na_strings, "-6"), 1);
    EXPECT_EQ(na_list_add(nullptr, "x"), -1);
    EXPECT_EQ(na_list_add(&env->na_strings, nullptr), -1);
    EXPECT_EQ(KR_SetNaString(handle, 0, nullptr), -1);
    EXPECT_EQ(KR_SetNaString(kBadHandle, 0, "x"), -99);
}

// Mode 2 sets the output text. The word "extended", in any mix of case, is not stored as a text
// but switches on extended missing values for its side. Input and output have separate switches,
// so the ordinary text at the end turns off only the output one. That text is cut to 31
// characters.
TEST_F(Accessors, ExtendedMissingAndOutputText) {
    EXPECT_EQ(KR_SetNaString(handle, 2, "NA"), 0);
    EXPECT_STREQ(env->output_na_text, "NA");
    EXPECT_EQ(KR_SetNaString(handle, 2, "ExTeNdEd"), 0);
    EXPECT_TRUE(extended_missing_output(env));
    EXPECT_FALSE(extended_missing_input(env));
    EXPECT_STREQ(env->output_na_text, "");
    EXPECT_EQ(KR_SetNaString(handle, 1, "EXTENDED"), 0);
    EXPECT_TRUE(extended_missing_input(env));
    EXPECT_STREQ(env->na_strings[0], "") << "extended counts as an empty text";
    EXPECT_EQ(KR_SetNaString(handle, 2, std::string(40, 'm').c_str()), 0);
    EXPECT_FALSE(extended_missing_output(env));
    EXPECT_TRUE(extended_missing_input(env));
    EXPECT_EQ(std::string(env->output_na_text), std::string(31, 'm'));
}

TEST_F(Accessors, WorksheetStartWithoutAWorksheet) {
    EXPECT_EQ(KR_GetWksStartRow(handle), 0);
    EXPECT_EQ(KR_GetWksStartPage(handle), 0);
    EXPECT_EQ(KR_GetWksStartRow(kBadHandle), -99);
}

// ---- The value-label exports -------------------------------------------------------------------

TEST_F(Accessors, CallerDefinedNumericLabels) {
    add(kTypeDouble, "x").add(kTypeString, "s", 30);
    EXPECT_EQ(KR_AreValueLabelsPresent(handle), 0);
    EXPECT_EQ(KR_GetNValueLabels(handle, 0), -1);
    // Creates three empty labels and makes variable 0 the current one, which the label calls below
    // rely on. Before this the count call answered -1, not 0.
    ASSERT_EQ(KR_SetNValueLabels(handle, 0, 3), 0);
    EXPECT_EQ(KR_AreValueLabelsPresent(handle), 1);
    EXPECT_EQ(KR_SetValueLabel(handle, 0, 1, "yes"), 0);
    // For a numeric variable the text argument is not used and the value is cut to a whole number,
    // so 2.75 is stored as 2.
    EXPECT_EQ(KR_SetValueLabelExt(handle, 1, 2.75, "ignored", "almost three"), 0);
    EXPECT_EQ(KR_SetMissingValueLabel(handle, 2, 30, "bad code"), -3);
    EXPECT_EQ(KR_SetMissingValueLabel(handle, 2, 0, "bad code"), -3);
    EXPECT_EQ(KR_SetMissingValueLabel(handle, 2, 3, "refused"), 0);
    EXPECT_EQ(KR_SetValueLabel(handle, 3, 1, "past the end"), -1);
    EXPECT_EQ(KR_GetNValueLabels(handle, 0), 3);

    int value = 0;
    const char *label = nullptr;
    ASSERT_EQ(KR_GetValueLabel(handle, 1, &value, &label), 0);
    EXPECT_EQ(value, 2);
    EXPECT_STREQ(label, "almost three");
    double number = 0;
    char value_text[32] = "?";
    char label_buffer[6];
    // The result names the kind of value, 1 for a number and 2 for a string, so the caller knows
    // which of the two outputs to read.
    EXPECT_EQ(KR_GetValueLabelExt(handle, 1, &number, value_text, label_buffer, sizeof label_buffer), 1);
    EXPECT_EQ(number, 2.0);
    EXPECT_STREQ(label_buffer, "almos");  // cut to the buffer, terminated
    EXPECT_EQ(KR_GetValueLabelExt(handle, 3, &number, value_text, label_buffer, sizeof label_buffer), -1);

    int code = -1;
    char text[4] = "?";
    // A code turns into a letter one place lower in the alphabet: 3 gives B, the second letter,
    // and further down 19 gives R, the eighteenth.
    ASSERT_EQ(KR_GetValueLabelExtMiss(handle, 2, &code, text, &label), 0);
    EXPECT_EQ(code, 3);
    EXPECT_STREQ(text, ".B");
    EXPECT_STREQ(label, "refused");
    env->transfer.input_format_id = 14;  // Stata writes small letters
    ASSERT_EQ(KR_GetValueLabelExtMiss(handle, 2, &code, text, &label), 0);
    EXPECT_STREQ(text, ".b");
    // An ordinary label is a success here as well, with code 0 and an empty text, so the code
    // tells the two kinds apart.
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 0, &code, text, &label), 0);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 3, &code, text, &label), -3);
    // Each null output pointer has its own result, -5 for the code, -6 for the text and -7 for the
    // label.
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 0, nullptr, text, &label), -5);
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 0, &code, nullptr, &label), -6);
    code = -1;
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 2, &code, text, nullptr), -7);
    EXPECT_EQ(code, 3) << "code and text are written before the label check";

    int missing = -1;
    // A label made by KR_SetMissingValueLabel stays within the ordinary count of 3, and the
    // separate count of missing labels remains 0.
    EXPECT_EQ(KR_GetNValueLabelsExt(handle, 0, &missing), 3);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(KR_GetNValueLabelsExt(handle, 0, nullptr), -3);
    // String variables are refused with -2 and an index past the end with -1. The latter also
    // drops the current variable, which the next two checks show.
    EXPECT_EQ(KR_GetNValueLabelsExt(handle, 1, &missing), -2);
    EXPECT_EQ(KR_GetNValueLabelsExt(handle, 2, &missing), -1);
    EXPECT_EQ(KR_GetValueLabelExtMiss(handle, 0, &code, text, &label), -3) << "a bad index leaves no current variable";
    EXPECT_EQ(KR_SetMissingValueLabel(handle, 0, 2, "x"), -1);
}

// Without the full-width option a string value is cut to 16 characters and loses its trailing
// blanks. A value of blanks only keeps one, so it stays different from the empty value, whose
// length is 0.
TEST_F(Accessors, StringLabelValuesAreCut) {
    add(kTypeString, "s", 40);
    ASSERT_EQ(KR_SetNValueLabels(handle, 0, 4), 0);
    EXPECT_EQ(KR_SetMissingValueLabel(handle, 0, 2, "x"), -2);
    ASSERT_EQ(KR_SetValueLabelExt(handle, 0, 0, "abcdefghijklmnopqrst", "twenty"), 0);
    ASSERT_EQ(KR_SetValueLabelExt(handle, 1, 0, "abcde               ", "five"), 0);
    ASSERT_EQ(KR_SetValueLabelExt(handle, 2, 0, "   ", "blanks"), 0);
    ASSERT_EQ(KR_SetValueLabelExt(handle, 3, 0, "", "empty"), 0);
    const Variable *v = at(0);
    EXPECT_EQ(std::string(v->labels[0].value_text), "abcdefghijklmnop");
    EXPECT_EQ(v->labels[0].value_length, 16);
    EXPECT_EQ(std::string(v->labels[1].value_text), "abcde");
    EXPECT_EQ(std::string(v->labels[2].value_text), " ");
    EXPECT_EQ(std::string(v->labels[3].value_text), "");
    EXPECT_EQ(v->labels[3].value_length, 0);

    const char *value = nullptr;
    const char *label = nullptr;
    ASSERT_EQ(KR_GetValueLabelStr(handle, 1, &value, &label), 0);
    EXPECT_STREQ(value, "abcde");
    EXPECT_STREQ(label, "five");
    char buffer[32];
    char label_buffer[32] = "";
    // For a string variable the number pointer may be null, since nothing is written to it.
    EXPECT_EQ(KR_GetValueLabelExt(handle, 0, nullptr, buffer, label_buffer, sizeof label_buffer), 2);
    EXPECT_STREQ(buffer, "abcdefghijklmnop");
    EXPECT_STREQ(label_buffer, "twenty");
    EXPECT_EQ(KR_GetValueLabelExt(handle, 3, nullptr, buffer, label_buffer, sizeof label_buffer), 2);
    EXPECT_STREQ(buffer, "");

    // The option lifts the limit of 16, so all 20 letters are kept. The setter still removes
    // trailing blanks, while the getter hands out what is stored, even blanks a reader left there.
    set_option(kOptFullWidthLabelValues, 1);
    ASSERT_EQ(KR_SetValueLabelExt(handle, 0, 0, "abcdefghijklmnopqrst  ", "twenty"), 0);
    EXPECT_EQ(std::string(v->labels[0].value_text), "abcdefghijklmnopqrst");
    EXPECT_EQ(KR_GetValueLabelExt(handle, 0, nullptr, buffer, label_buffer, sizeof label_buffer), 2);
    EXPECT_STREQ(buffer, "abcdefghijklmnopqrst");
    v->labels[1].value_text = mem_strdup(env, "from a file   ");  // readers may keep blanks
    v->labels[1].value_length = 14;
    EXPECT_EQ(KR_GetValueLabelExt(handle, 1, nullptr, buffer, label_buffer, sizeof label_buffer), 2);
    EXPECT_STREQ(buffer, "from a file   ") << "full width hands out the whole value";
    // No message may have come so far, so the one counted below belongs to the oversized value
    // alone.
    EXPECT_TRUE(messages.empty());
    std::string huge(40000, 'h');
    // Full width still has a limit: 40000 bytes are cut to 32768, with a warning but with result
    // 0.
    ASSERT_EQ(KR_SetValueLabelExt(handle, 0, 0, huge.c_str(), "huge"), 0);
    EXPECT_EQ(v->labels[0].value_length, 32768);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Warning: Length of the submitted variable value will be limited to 32768 bytes");
}

// A negative count is refused, and so is 65536, which no longer fits in 16 bits. As no call has
// succeeded up to there, no variable is current and KR_SetValueLabel fails too.
TEST_F(Accessors, LabelCountsAreChecked) {
    add(kTypeDouble, "x");
    EXPECT_EQ(KR_SetNValueLabels(handle, 0, -1), -1);
    EXPECT_EQ(KR_SetNValueLabels(handle, 0, 65536), -1);
    EXPECT_EQ(KR_SetNValueLabels(handle, 1, 2), -1);
    EXPECT_EQ(KR_SetValueLabel(handle, 0, 1, "no current variable"), -1);
    EXPECT_EQ(KR_SetNValueLabels(kBadHandle, 0, 2), -99);
    EXPECT_EQ(KR_GetValueLabel(kBadHandle, 0, nullptr, nullptr), -99);
    EXPECT_EQ(KR_AreValueLabelsPresent(kBadHandle), -99);
    // A count of 0 is accepted but leaves the variable without labels, which the count call
    // reports as -1.
    ASSERT_EQ(KR_SetNValueLabels(handle, 0, 0), 0);
    EXPECT_EQ(KR_GetNValueLabels(handle, 0), -1);
}

TEST_F(Accessors, CodedLabelsAfterSortingAreReachedByExtMiss) {
    add(kTypeDouble, "q");
    // Declares 9 a missing value, so its label is the one that gets a code once the option is on;
    // the label for 1 stays ordinary.
    last->missing_kind[0] = kMissingDiscrete;
    last->missing_value[0] = 9;
    set_labels(last, {{9, "Refused"}, {1, "one"}});
    set_option(kOptMapMissingWithLabels, 1);
    // The codes have to be assigned before the sort, which then puts coded labels behind the
    // ordinary ones. "Refused" was set first but ends up at position 1, after "one".
    vlab_assign_missing_codes(env);
    vlab_sort_all(env);
    // The plain count covers the ordinary labels only. The coded one is counted through the second
    // output of the extended call and lies at the positions that follow.
    EXPECT_EQ(KR_GetNValueLabels(handle, 0), 1);
    int missing = 0;
    EXPECT_EQ(KR_GetNValueLabelsExt(handle, 0, &missing), 1);
    EXPECT_EQ(missing, 1);
    int code = 0;
    char text[4];
    const char *label = nullptr;
    ASSERT_EQ(KR_GetValueLabelExtMiss(handle, 1, &code, text, &label), 0);
    EXPECT_EQ(code, 19);
    EXPECT_STREQ(text, ".R");
    EXPECT_STREQ(label, "Refused");
    EXPECT_EQ(KR_GetValueLabel(handle, 1, &code, &label), -1) << "only ordinary labels by the plain getters";
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Setters that allocate answer -1 with a message when no input or caller-built dictionary made
// the general arena, instead of writing through a null arena.
TEST(AccessorsWithoutArena, SettersFailCleanly) {
    int handle = KR_OpenEnvironmentEx(0);
    ASSERT_GE(handle, 0);
    Environment *env = env_lookup(handle);
    // Makes two variables directly, so there are valid indices to write to while the arena is
    // still absent. The failures below are therefore not index errors.
    ASSERT_EQ(var_list_alloc(env, 2), 0);
    EXPECT_EQ(KR_SetVarLabel(handle, 0, "label"), -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Required could not be allocated, the transfer will be canceled.");
    // The failed setter must leave the variable unchanged, so the getter still answers an empty
    // text.
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "");
    EXPECT_EQ(KR_SetNValueLabels(handle, 1, 4), -1);
    // The failed call must not leave a count behind, or later calls would reach for labels that
    // were not allocated.
    EXPECT_EQ(KR_GetNValueLabels(handle, 1), -1);
    KR_CloseEnvironment(handle);
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// The named options reach the same lists as the export.
TEST(AccessorsThroughOptions, MissingValueTextsByName) {
    int handle = KR_OpenEnvironmentEx(0);
    ASSERT_GE(handle, 0);
    Environment *env = env_lookup(handle);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "num-miss-rd", "NA,-99", 0), 0);
    // Matching the second text shows that the list is split at the comma on this path too. The
    // name ending in "rd" fills the input list, and the one ending in "wr" sets the output side.
    EXPECT_EQ(na_list_match(&env->na_strings, "-99"), 1);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "num-miss-wr", "extended", 0), 0);
    EXPECT_TRUE(extended_missing_output(env));
    KR_CloseEnvironment(handle);
}

}  // namespace
}  // namespace kr
