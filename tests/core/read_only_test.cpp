// Read-only access: records read without a writer and the value getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"

namespace kr::test {
namespace {

// A test fills input, installs it by address and switches the handle to read-only mode before it
// reads; the getters then look at the record read last.
struct ReadOnlyTest : MessageEnv {
    ScriptedInput input;

    // Columns: pi (width 8, 2 decimals), city (string), day (date), n (numeric without decimals).
    void install_rows() {
        input.columns = {{"pi", 6, 8, 2}, {"city", 1, 6, 0}, {"day", 7, 10, 0}, {"n", 3, 4, kDecimalsNone}};
        // 2024-03-01 as a date value.
        input.rows = {{3.14159, "Oslo", 45352.0, 7.0},
                      {ScriptedValue::missing_value(), "", ScriptedValue::missing_value(), 1e300}};
        install_scripted_input(env, &input);
        ASSERT_EQ(KR_InitReadOnly(handle), 0);
    }
    // The buffer is filled with 'x' first, so a text written without its end mark would run on and
    // its length would differ from the returned count. The longest text here has 301 characters,
    // which fits.
    std::string text(int index) {
        char buffer[512];
        std::memset(buffer, 'x', sizeof buffer);
        int n = KR_CopyVarDataStr(handle, index, buffer);
        EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
        return buffer;
    }
};

// The end is a lasting state: reading past it gives -1 again and leaves the count at the 2 records
// delivered.
TEST_F(ReadOnlyTest, RecordsAreReadUntilTheEndAndCounted) {
    install_rows();
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_GetCasesMoved(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

// Walks through the conditions in turn: no input, an input without a dictionary, and a dictionary
// without a mode all give -3. Once the mode is set the answer is -1, because the input has columns
// but no rows.
TEST_F(ReadOnlyTest, ReadRecordNeedsAnInputWithADictionary) {
    EXPECT_EQ(KR_ReadRecord(handle), -3);
    input.columns = {{"x"}};
    install_scripted_input(env, &input);
    env->transfer.dictionary_read = 0;
    EXPECT_EQ(KR_ReadRecord(handle), -3);
    env->transfer.dictionary_read = 1;
    EXPECT_EQ(KR_ReadRecord(handle), -3);  // neither an output nor read-only mode
    EXPECT_EQ(KR_InitReadOnlyEx(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_ReadRecord(4000), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_InitReadOnly(4000), KR_ERR_BAD_HANDLE);
}

TEST_F(ReadOnlyTest, SkipCountAndReadOnlyCounting) {
    input.columns = {{"x"}};
    for (int i = 1; i <= 6; ++i) input.rows.push_back({static_cast<double>(i)});
    install_scripted_input(env, &input);
    // The slot names the first record wanted, not how many to pass over: with 3, the first read
    // delivers the value 3. Records 3 to 6 are then counted, which makes 4.
    env->option_slots[option_slot_index(kOptSkipCount)] = 3;
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    double d = 0;
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &d), 0);
    EXPECT_EQ(d, 3.0);
    while (KR_ReadRecord(handle) == 0) {
    }
    EXPECT_EQ(KR_GetCasesMoved(handle), 4);
}

// Fixed format pads on the left to the column width: 3.14159 with width 8 and 2 decimals is four
// blanks and "3.14". The G format keeps the digits and pads on the right to the same 8 characters.
TEST_F(ReadOnlyTest, ValuesAsText) {
    install_rows();
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(text(0), "    3.14");
    EXPECT_EQ(text(1), "Oslo");
    EXPECT_EQ(text(2), "03/01/2024");
    EXPECT_EQ(text(3), "   7");  // no decimals given
    KR_UseGFormat(handle, 1);
    EXPECT_EQ(text(0), "3.14159 ");
    KR_UseGFormat(handle, 0);

    ASSERT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(text(0), "");  // missing
    EXPECT_EQ(text(2), "");
    // 1e300 has 301 digits before the point, so the width of 4 is a minimum and a caller's buffer
    // has to allow for more.
    EXPECT_EQ(text(3).size(), 301u);  // a huge number is written whole, not cut

    char buffer[16] = "unchanged";
    EXPECT_EQ(KR_CopyVarDataStr(handle, 4, buffer), -1);
    EXPECT_STREQ(buffer, "unchanged");
    // An unselected variable is no error: it gives length 0 and an empty text, whereas index 4,
    // one past the last column, gives -1 and leaves the buffer alone.
    var_at(env, 1)->selected = 0;
    EXPECT_EQ(KR_CopyVarDataStr(handle, 1, buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// KR_GetVarData answers 0 for a value, 1 for a missing one and -1 for both an unselected variable
// and a bad index. KR_GetVarAddress tells the last two apart, with -1 and -2.
TEST_F(ReadOnlyTest, AddressesClassesAndMissingValues) {
    install_rows();
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    void *value = nullptr;
    int cls = 0;
    EXPECT_EQ(KR_GetVarData(handle, 0, &value, &cls), 0);
    EXPECT_EQ(cls, KR_CLASS_NUMERIC);
    double d;
    std::memcpy(&d, value, sizeof d);
    EXPECT_EQ(d, 3.14159);
    EXPECT_EQ(KR_GetVarData(handle, 1, &value, &cls), 0);
    EXPECT_EQ(cls, KR_CLASS_STRING);
    EXPECT_STREQ(static_cast<const char *>(value), "Oslo");

    // An unselected variable still gives its address and class.
    var_at(env, 2)->selected = 0;
    // Cleared so that the non-null check below proves this call wrote the address, not an earlier
    // one.
    value = nullptr;
    EXPECT_EQ(KR_GetVarData(handle, 2, &value, &cls), -1);
    EXPECT_NE(value, nullptr);
    EXPECT_EQ(cls, KR_CLASS_DATE);
    EXPECT_EQ(KR_GetVarAddress(handle, 2, &value), -1);
    EXPECT_EQ(KR_GetVarAddress(handle, 9, &value), -2);
    EXPECT_EQ(KR_GetVarAddress(handle, 0, &value), 0);
    EXPECT_EQ(KR_GetVarAddress(4000, 0, &value), KR_ERR_BAD_HANDLE);
    // Selected again so that the refusal below comes from the date class and not from the missing
    // selection.
    var_at(env, 2)->selected = 1;

    // Numbers only for the numeric kinds.
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 2, &d), -1);
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 1, &d), -1);
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 3, &d), 0);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 9, &d), -1);

    ASSERT_EQ(KR_ReadRecord(handle), 0);
    value = nullptr;
    EXPECT_EQ(KR_GetVarData(handle, 0, &value, &cls), 1);
    EXPECT_NE(value, nullptr);
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &d), 1);
    EXPECT_EQ(KR_GetVarData(handle, 9, &value, &cls), -1);
}

// The first status byte is 0 for a value, 1 for a missing one and 2 for a bad index or an
// unselected variable. The second is the class and the third the length of a string. The function
// result is -99.0 whenever there is no number to return, so the status has to be read with it.
TEST_F(ReadOnlyTest, StatusBytesOfTheVariantGetter) {
    install_rows();
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    // 9 is a filler: a byte that still holds it was not written by the call.
    unsigned char status[4] = {9, 9, 9, 9};
    char buffer[64];
    EXPECT_EQ(KR_GetVarDataVB(handle, 0, buffer, status), 3.14159);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], KR_CLASS_NUMERIC);
    EXPECT_EQ(status[2], 9);  // untouched for numbers
    EXPECT_EQ(status[3], 0);
    EXPECT_EQ(KR_GetVarDataVB(handle, 1, buffer, status), -99.0);
    EXPECT_STREQ(buffer, "Oslo");
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[2], 4);
    std::memset(status, 9, sizeof status);
    EXPECT_EQ(KR_GetVarDataVB(handle, 7, buffer, status), -99.0);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[1], 9);

    ASSERT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_GetVarDataVB(handle, 0, buffer, status), -99.0);
    EXPECT_EQ(status[0], 1);
    // A missing string is its empty text, never "missing".
    std::strcpy(buffer, "old");
    EXPECT_EQ(KR_GetVarDataVB(handle, 1, buffer, status), -99.0);
    EXPECT_EQ(status[0], 0);
    EXPECT_STREQ(buffer, "");
    // An unselected variable shares status 2 with a bad index, but its class byte is still filled
    // in.
    var_at(env, 0)->selected = 0;
    EXPECT_EQ(KR_GetVarDataVB(handle, 0, buffer, status), -99.0);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[1], KR_CLASS_NUMERIC);
}

TEST_F(ReadOnlyTest, ValueLabelsOfTheCurrentValue) {
    install_rows();
    ASSERT_EQ(KR_SetNValueLabels(handle, 3, 1), 0);
    // The variable is not passed here. The label goes to variable 3, named in the call just
    // before, so the order of the two calls matters.
    ASSERT_EQ(KR_SetValueLabelExt(handle, 0, 7.0, nullptr, "seven"), 0);
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    void *value = nullptr;
    const char *label = nullptr;
    int cls = 0;
    EXPECT_EQ(KR_GetVarDataExt(handle, 3, &value, &label, &cls), 0);
    EXPECT_STREQ(label, "seven");
    EXPECT_EQ(cls, KR_CLASS_LABELLED);
    EXPECT_EQ(KR_GetVarDataExt(handle, 0, &value, &label, &cls), 0);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(cls, KR_CLASS_NUMERIC);
    EXPECT_EQ(KR_GetVarDataExt(handle, 9, &value, &label, &cls), -1);
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    // Cleared because a missing value comes with no class here; the class from the earlier call
    // would hide that.
    cls = 0;
    EXPECT_EQ(KR_GetVarDataExt(handle, 0, &value, &label, &cls), 1);
    EXPECT_EQ(cls, 0);
    // The class follows the current value, not the variable: 1e300 has no label, so the same
    // column that was labelled for 7 is now plain numeric.
    EXPECT_EQ(KR_GetVarDataExt(handle, 3, &value, &label, &cls), 0);
    EXPECT_EQ(cls, KR_CLASS_NUMERIC);
}

// Both kinds of slash separate. A file in the root gives the same empty text as a bare name, and a
// drive without a slash keeps its colon.
TEST(SplitPath, DriveAndDirectoryWithoutTheSeparator) {
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"C:\\data\\in.sav", "C:\\data"}, {"/data/in.sav", "/data"}, {"in.sav", ""},
        {"/in.sav", ""},                   {"C:in.sav", "C:"},       {"a/b/c/", "a/b/c"},
    };
    for (const auto &c : cases) {
        // Prefilled so that an empty result has to be written and cannot be a buffer left as it
        // was.
        char out[64] = "unchanged";
        KR_SplitPath(c.path, out);
        EXPECT_STREQ(out, c.expected) << c.path;
    }
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// A variable whose place lies outside the record buffer (as one left out of the layout may) must
// get no address, so that no getter reads past the record.
TEST_F(ReadOnlyTest, PlaceOutsideTheRecordGivesNoAddress) {
    install_rows();
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    Variable *v = var_at(env, 0);
    const uint32_t offset = v->offset;
    // The buffer size is the first offset past the record, the smallest one that has to be
    // refused.
    v->offset = static_cast<uint32_t>(env->transfer.record_buffer_size);
    // Not null beforehand, so the null below has to come from the call. The pointer is only
    // compared, never followed.
    void *value = reinterpret_cast<void *>(1);
    int cls = 0;
    EXPECT_EQ(KR_GetVarData(handle, 0, &value, &cls), -1);
    EXPECT_EQ(value, nullptr);
    double d = 0;
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &d), -1);
    v->offset = offset;
}

}  // namespace
}  // namespace kr::test
