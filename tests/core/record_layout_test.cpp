/*
 * Checks where lay_out_record puts each variable in the record buffer and which widths and totals
 * it leaves in the transfer state. The main test builds a dictionary from a table row, sets the
 * options that influence the layout, and compares every variable and the sums. The others cover
 * forced selection, output widths, counting by kind and refused input. Fatal errors are caught by
 * guarded, which then returns the -3 it was given.
 */
#include "core/record_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/option_slots.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

using RecordLayout = test::DictionaryFixture;

struct VarSpec {
    uint16_t type;
    int32_t print_width;
    bool selected = true;
};

// For strings the storage width is 4 times the char width. For numbers char_width is 0 in the
// table and is not compared.
struct Expect {
    int32_t offset;  // -1: not laid out
    uint32_t storage_width;
    uint32_t char_width;
};

// A string's char width is its print width plus one, rounded up to even and then cut to the
// maximum: 4 gives 6, and 254 gives 256, or 100 under a maximum of 100. The text width adds up
// these widths, each rounded up to a multiple of 8, and the storage widths of the numbers.
struct LayoutCase {
    const char *what;
    std::vector<VarSpec> vars;
    int32_t max_string_length;  // option slot value; 0 means the 255 cap
    bool worksheet;
    bool complex;
    int32_t mode;
    std::vector<Expect> expect;
    int32_t record_size;
    int32_t text_width;
};

// A string takes its storage and then a second area as wide as the text before the cut, both
// rounded up to 8. Width 254 with maximum 100 needs 400 + 256 = 656 bytes. In the number, string,
// number row the string at 8 takes 24 + 8, which puts the last number at 40 and ends the record at
// 48.
TEST_F(RecordLayout, OffsetsAndWidths) {
    const LayoutCase cases[] = {
        {"empty string", {{kTypeString, 0}}, 32767, false, false, 0, {{0, 8, 2}}, 16, 8},
        {"string 254", {{kTypeString, 254}}, 32767, false, false, 0, {{0, 1024, 256}}, 1280, 256},
        {"string 254, max 100", {{kTypeString, 254}}, 100, false, false, 0, {{0, 400, 100}}, 656, 104},
        {"string 254, max 0 caps at 255", {{kTypeString, 254}}, 0, false, false, 0, {{0, 1020, 255}}, 1280, 256},
        {"odd width rounds to even", {{kTypeString, 4}}, 32767, false, false, 0, {{0, 24, 6}}, 32, 8},
        {"worksheet string takes 32", {{kTypeString, 0}}, 32767, true, false, 0, {{0, 128, 32}}, 136, 32},
        {"number string number",
         {{kTypeDouble, 8}, {kTypeString, 5}, {kTypeByte, 2}},
         32767, false, false, 0,
         {{0, 8, 0}, {8, 24, 6}, {40, 8, 0}}, 48, 24},
        {"dates and undefined are doubles",
         {{kTypeDate, 10}, {kTypeUndefined, 0}, {kTypeDateTime, 20}},
         32767, false, false, 0,
         {{0, 8, 0}, {8, 8, 0}, {16, 8, 0}}, 24, 24},
        {"complex numbers", {{kTypeDouble, 8}, {kTypeDouble, 8}}, 32767, false, true, 0, {{0, 16, 0}, {16, 16, 0}}, 32, 32},
        {"worksheet numbers are 32 even when complex",
         {{kTypeDouble, 8}, {kTypeDouble, 8}},
         32767, true, true, 0,
         {{0, 32, 0}, {32, 32, 0}}, 64, 64},
        {"unselected skipped in transfer mode",
         {{kTypeDouble, 8}, {kTypeDouble, 8, false}, {kTypeDouble, 8}},
         32767, false, false, 0,
         {{0, 8, 0}, {-1, 0, 0}, {8, 8, 0}}, 16, 16},
        {"unselected laid out in a caller-built dictionary",
         {{kTypeDouble, 8}, {kTypeDouble, 8, false}, {kTypeDouble, 8}},
         32767, false, false, 2,
         {{0, 8, 0}, {8, 8, 0}, {16, 8, 0}}, 24, 24},
        {"negative print width counts as 0", {{kTypeString, -50}, {kTypeDouble, 8}}, 32767, false, false, 0,
         {{0, 8, 2}, {16, 8, 0}}, 24, 16},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        var_list_truncate(env, 0);
        // The truncation removed the variable that last pointed at, and add is called next.
        last = nullptr;
        int n = 0;
        for (const VarSpec &s : c.vars) {
            add(s.type, ("v" + std::to_string(n++)).c_str(), s.print_width);
            last->selected = s.selected;
            // A marker: a variable that is skipped must still hold it afterwards, which shows that
            // the layout left its offset alone.
            last->offset = 0xDEAD;
        }
        set_option(kOptMaxStringLength, c.max_string_length);
        env->transfer.input_is_worksheet = c.worksheet;
        env->transfer.complex_data = c.complex;
        env->transfer.transfer_mode = c.mode;

        for (int round = 0; round < 2; ++round) {  // laying out again gives the same answer
            EXPECT_EQ(lay_out_record(env), c.record_size);
            EXPECT_EQ(env->transfer.record_buffer_size, c.record_size);
            EXPECT_EQ(env->transfer.record_text_width, c.text_width);
            int laid_out = 0;
            int strings = 0;
            for (size_t i = 0; i < c.expect.size(); ++i) {
                const Variable *v = at(static_cast<int>(i));
                const Expect &e = c.expect[i];
                if (e.offset < 0) {
                    EXPECT_EQ(v->offset, 0xDEADu) << i;
                    continue;
                }
                ++laid_out;
                strings += v->type == kTypeString;
                EXPECT_EQ(v->offset, static_cast<uint32_t>(e.offset)) << i;
                EXPECT_EQ(v->storage_width, e.storage_width) << i;
                if (v->type == kTypeString) {
                    EXPECT_EQ(v->char_width, e.char_width) << i;
                } else {
                    // Numbers are stored as doubles or larger units, so each must start on an
                    // 8-byte boundary even after a string of odd size.
                    EXPECT_EQ(v->offset % 8, 0u) << i;
                }
            }
            EXPECT_EQ(env->transfer.laid_out_count, laid_out);
            EXPECT_EQ(env->transfer.string_count, strings);
            EXPECT_EQ(env->transfer.numeric_count, laid_out - strings);
            EXPECT_EQ(env->transfer.record_buffer_size % 8, 0);
        }
    }
}

// A forced variable is selected by the layout itself, before places are given out. The output
// width is taken from the print width only while it is still 0, and the label flag is worked out
// anew on each call.
TEST_F(RecordLayout, ForceSelectAndOutputWidthAndLabels) {
    add(kTypeString, "s", 12).add(kTypeDouble, "x");
    at(0)->selected = 0;
    at(0)->force_selected = 1;
    set_option(kOptMaxStringLength, 32767);
    lay_out_record(env);
    EXPECT_EQ(at(0)->selected, 1);
    EXPECT_EQ(at(0)->output_width, 12u);
    EXPECT_EQ(at(0)->name_length, 1);
    EXPECT_EQ(env->transfer.has_variable_labels, 0);

    at(1)->label = mem_strdup(env, "weight");
    at(0)->output_width = 3;  // a width chosen earlier stays
    lay_out_record(env);
    EXPECT_EQ(at(0)->output_width, 3u);
    EXPECT_EQ(env->transfer.has_variable_labels, 1);
}

TEST_F(RecordLayout, OptimisationLeavesOutputWidthToThePass) {
    add(kTypeString, "s", 12);
    int dummy = 0;
    // Only whether the pointer is null matters to the layout. The address of an int is enough as
    // long as nothing reads through it.
    env->transfer.optimize_state = reinterpret_cast<OptimizeState *>(&dummy);
    set_option(kOptRecsToOptimize, 100);
    lay_out_record(env);
    EXPECT_EQ(at(0)->output_width, 0u);
    set_option(kOptRecsToOptimize, 0);  // the pass looks at no record: the print width serves
    lay_out_record(env);
    EXPECT_EQ(at(0)->output_width, 12u);
    // The pointer leads to a local of this test, so it must not stay in the environment once the
    // test ends.
    env->transfer.optimize_state = nullptr;
}

TEST_F(RecordLayout, UnsupportedTypeIsFatalWithTypeAndName) {
    add(kTypeDouble, "fine").add(10, "broken");
    // The error leaves lay_out_record without a return value; the -3 comes from the second
    // argument of guarded.
    int rc = guarded(env, -3, [&] { return lay_out_record(env); });
    EXPECT_EQ(rc, -3);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Internal Error -- Unsupported Type 10 - variable: broken");
}

// Widths come from files: a record that would not fit 32 bits is refused, never wrapped.
TEST_F(RecordLayout, HostileWidthsEndInAClearError) {
    set_option(kOptMaxStringLength, 32767);
    // The maximum cuts the storage width but not the second text area, which follows the print
    // width, so one variable is enough to exceed the limit.
    add(kTypeString, "huge", INT32_MAX);
    int rc = guarded(env, -3, [&] { return lay_out_record(env); });
    EXPECT_EQ(rc, -3);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("Record too large"), std::string::npos);

    var_list_truncate(env, 0);
    last = nullptr;
    // Each variable fits on its own, but together they need about 13.1 billion bytes, so the
    // running sum has to be checked and not just the single widths.
    for (int i = 0; i < 80000; ++i) add(kTypeString, "w", 32766);  // 80000 x (32768 + 4 x 32767)
    rc = guarded(env, -3, [&] { return lay_out_record(env); });
    EXPECT_EQ(rc, -3);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("Record too large"), std::string::npos);
}

// Dates, times and date-times count with the strings here, unlike in the layout, where they are
// numbers: a and b make 2, c to f make 4. The unselected g is left out even though it is forced.
TEST_F(RecordLayout, CountSelectedByKindCountsDatesAsText) {
    add(kTypeByte, "a").add(kTypeDouble, "b").add(kTypeString, "c").add(kTypeDate, "d").add(kTypeTime, "e");
    add(kTypeDateTime, "f").add(kTypeLong, "g");
    at(6)->selected = 0;
    at(6)->force_selected = 1;  // not consulted here
    count_selected_by_kind(env);
    EXPECT_EQ(env->transfer.laid_out_count, 6);
    EXPECT_EQ(env->transfer.numeric_count, 2);
    EXPECT_EQ(env->transfer.string_count, 4);

    // The layout stores an undefined type as a double, but this count refuses it.
    add(kTypeUndefined, "u");
    int rc = guarded(env, -3, [&] {
        count_selected_by_kind(env);
        return 0;
    });
    EXPECT_EQ(rc, -3);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Internal Error - Unsupported type\n");
}

}  // namespace
}  // namespace kr
