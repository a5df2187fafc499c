// The fixed-column record reader of the schema and program inputs: records of several lines,
// empty and short lines, the user-missing test, dates, and inputs that end or overflow inside a
// record.
#include "formats/text/schema/fixed_record_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "core/value_labels.h"
#include "platform/date_names.h"
#include "tests/support/text_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its allocator_interface.h, which gcc does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace kr {
namespace {

// Reads records of fixed columns from texts in memory and compares each one as a short string.
// define() loads the data and turns the rows of this type into the variable list; records() then
// calls the reader until it returns something other than 0 and keeps that code in last_rc, where
// tests tell a normal end from an error. Settings such as lines_per_case, the missing kinds or a
// date pattern are made between the two calls, on the variables define() has just built.
struct Field {
    uint16_t type;
    const char *name;
    // Counted from 0 within the record, like the column.
    uint16_t line;
    uint32_t column;  // 0-based
    uint32_t width;
    uint16_t implied = 0;
};

struct FixedRecords : test::TextEnv {
    int last_rc = 0;
    // May be called again within a test: the data starts from its first record and the list is
    // built anew from a null last.
    void define(const std::string &data, std::vector<Field> fields, int32_t line_width = 64) {
        input(data, 46);
        env->text_options.line_width = line_width;
        Variable *last = nullptr;
        for (const Field &f : fields) {
            last = var_list_append(env, last);
            last->type = f.type;
            var_set_name(env, last, f.name);
            last->input_line = f.line;
            last->input_position = f.column;
            last->input_width = f.width;
            last->print_width = static_cast<int32_t>(f.width);
            last->implied_decimals = f.implied;
        }
        // Runs once the list is complete, with the type and widths of every variable filled in.
        lay_out();
    }
    // Every record as its values ("." for a missing one, "*" behind a user-missing value).
    std::vector<std::string> records(int limit = 100) {
        std::vector<std::string> out;
        for (int n = 0; n < limit; ++n) {
            // -9 is the value passed to guarded(), and the code the tests see when the input ends
            // inside a record.
            last_rc = guarded(env, -9, [&] { return sch_read_fixed_record(env); });
            if (last_rc != 0) break;
            // Counting the records is left to the caller. A failure after one good record is
            // expected to name "record 2" in its message.
            env->transfer.records_read += 1;
            std::string line;
            int i = 0;
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++i) {
                // The loop still advances i for a variable that is left out, because text() and
                // number() take positions in the whole list.
                if (!v->selected) continue;
                if (!line.empty()) line += "|";
                if (v->type == kTypeString) {
                    line += v->missing_now != 0 ? "." : "[" + text(i) + "]";
                } else if (v->missing_now != 0 && number(i) == 0) {
                    line += ".";
                    // The number is shown only for codes other than 1, so a plain missing value is
                    // "." and a special one looks like ".3".
                    if (v->missing_now != 1) line += std::to_string(v->missing_now);
                } else {
                    std::ostringstream s;
                    s << number(i);
                    line += s.str();
                    // A missing mark beside a non-zero number means user-missing. The number 0 is
                    // what separates the two forms, so data for those tests has to use values
                    // other than 0.
                    if (v->missing_now != 0) line += "*";
                }
            }
            out.push_back(line);
        }
        return out;
    }
    void user_miss(int32_t mode) { env->option_slots[option_slot_index(kOptUserMissing)] = mode; }
};

TEST_F(FixedRecords, RecordOfThreeLinesConsumesThemAll) {
    define("ab  12\nline two\nline three\ncd  34\n\n  \nef  56\nx\ny\n",
           {{kTypeString, "s", 0, 0, 2}, {kTypeInt, "n", 0, 4, 2}});
    // Both fields lie on the first line, so this setting alone makes the reader consume the two
    // lines behind it.
    env->transfer.text_io.lines_per_case = 3;
    // The empty line after the second record's first line counts; the line of blanks counts.
    EXPECT_EQ(records(), (std::vector<std::string>{"[ab]|12", "[cd]|34", "[ef]|56"}));
    EXPECT_EQ(last_rc, -1);
}

TEST_F(FixedRecords, EmptyLinesAreSkippedUpToTheLastSelectedLine) {
    // Lines 0 and 2 hold fields; line 1 is passed over unread. Empty lines before line 0 and
    // before line 2 do not count.
    define("\n\n11\n\nskip\n\n33\n\n44\nskip\n66\n", {{kTypeInt, "a", 0, 0, 2}, {kTypeInt, "c", 2, 0, 2}});
    // Compare the test before: there, empty lines after the last field's line count towards the
    // record; here, those before a line that holds a field are passed over.
    EXPECT_EQ(records(), (std::vector<std::string>{"11|33", "44|66"}));
    EXPECT_EQ(last_rc, -1);
}

TEST_F(FixedRecords, ShortLinesReadBlanks) {
    define("abcdef 12\nab\nabcd 1\n", {{kTypeString, "s", 0, 2, 5}, {kTypeDouble, "x", 0, 7, 4}});
    // The second line ends before either field begins, so both are missing. In the third, the
    // string takes "cd 1", which is all that its five columns find, and the number's column lies
    // past the end.
    EXPECT_EQ(records(), (std::vector<std::string>{"[cdef]|12", ".|.", "[cd 1]|."}));
}

TEST_F(FixedRecords, LinesAreReadForwardInListOrder) {
    // b's record line is below the line a reached: it is cut from the current line.
    define("L0xx\nL1yy\n", {{kTypeString, "a", 1, 0, 2}, {kTypeString, "b", 0, 2, 2}});
    EXPECT_EQ(records(), (std::vector<std::string>{"[L1]|[yy]"}));
}

TEST_F(FixedRecords, UnselectedVariablesAreNotRead) {
    define("12ab\n34cd\n", {{kTypeInt, "n", 0, 0, 2}, {kTypeString, "s", 1, 2, 2}});
    var(1)->selected = 0;
    // The unselected field no longer draws the reader on to the second line, so this setting has
    // to. Without it "34cd" would be read as a record of its own.
    env->transfer.text_io.lines_per_case = 2;
    EXPECT_EQ(records(), (std::vector<std::string>{"12"}));
}

TEST_F(FixedRecords, ImpliedDecimalsApplyWithoutAPoint) {
    define("001234\n12.345\n", {{kTypeDouble, "x", 0, 0, 6, 2}});
    // With two implied decimals "001234" is 1234 / 100. "12.345" has its own point and is taken as
    // written.
    EXPECT_EQ(records(), (std::vector<std::string>{"12.34", "12.345"}));
}

// Every case reads the same four records, 1, 5, 9 and 10, and a star marks those taken as
// user-missing. A discrete value matches within a small tolerance, as 9.0000001 still marks 9, and
// kUserMissFirst looks at the first slot only.
TEST_F(FixedRecords, UserMissingValuesKeepTheirValue) {
    struct Case {
        const char *name;
        int32_t mode;
        uint8_t kinds[3];
        double values[3];
        std::vector<std::string> expected;  // for the records 1, 5, 9, 10
    };
    // Kind 4 is a range from its own slot's value to the next slot's, so {4, 0, 1} with {5, 9, 10}
    // covers 5 to 9 and leaves slot 2 to mark 10. In {1, 4, 3} the range takes 10 to 20 and the
    // kind in the slot it borrows is not applied, or 1, 5 and 9 would be marked too. A range in
    // the last slot has no upper value and marks nothing.
    const Case cases[] = {
        {"discrete", kUserMissAll, {1, 1, 0}, {5, 9.0000001, 0}, {"1", "5*", "9*", "10"}},
        {"first only", kUserMissFirst, {1, 1, 0}, {5, 9, 0}, {"1", "5*", "9", "10"}},
        {"none", kUserMissNone, {1, 1, 0}, {5, 9, 0}, {"1", "5", "9", "10"}},
        {"at or above", kUserMissAll, {2, 0, 0}, {9, 0, 0}, {"1", "5", "9*", "10*"}},
        {"above", kUserMissAll, {kMissingAbove, 0, 0}, {9, 0, 0}, {"1", "5", "9", "10*"}},
        {"at or below", kUserMissAll, {3, 0, 0}, {5, 0, 0}, {"1*", "5*", "9", "10"}},
        {"below", kUserMissAll, {kMissingBelow, 0, 0}, {5, 0, 0}, {"1*", "5", "9", "10"}},
        {"range", kUserMissAll, {4, 0, 1}, {5, 9, 10}, {"1", "5*", "9*", "10*"}},
        {"range uses the next slot", kUserMissAll, {1, 4, 3}, {7, 10, 20}, {"1", "5", "9", "10*"}},
        {"range in the last slot", kUserMissAll, {0, 0, 4}, {0, 0, 1}, {"1", "5", "9", "10"}},
        {"unknown kinds", kUserMissAll, {7, 200, 0}, {5, 9, 0}, {"1", "5", "9", "10"}},
    };
    for (const Case &c : cases) {
        define(" 1\n 5\n 9\n10\n", {{kTypeDouble, "x", 0, 0, 2}});
        user_miss(c.mode);
        // Each define() makes a new variable, so all three slots are written for every case,
        // unused ones included.
        for (int i = 0; i < 3; ++i) {
            var(0)->missing_kind[i] = c.kinds[i];
            var(0)->missing_value[i] = c.values[i];
        }
        EXPECT_EQ(records(), c.expected) << c.name;
    }
}

TEST_F(FixedRecords, CallerKindOneKeepsTrailingBlanks) {
    // The x lies just outside the five columns, so the blanks before it are really present in the
    // line and not filled in for a short one.
    define("ab   x\n     x\n", {{kTypeString, "s", 0, 0, 5}});
    EXPECT_EQ(records(), (std::vector<std::string>{"[ab]", "."}));
    define("ab   x\n     x\n", {{kTypeString, "s", 0, 0, 5}});
    caller_kind(env) = 1;
    // With this setting a field of blanks is a value of five blanks and no longer a missing one.
    EXPECT_EQ(records(), (std::vector<std::string>{"[ab   ]", "[     ]"}));
    caller_kind(env) = 0;
}

TEST_F(FixedRecords, DatesUseTheVariablesPattern) {
    define("2024-03-05\n    .b    \nnot a date\n", {{kTypeDate, "d", 0, 0, 10}});
    char pattern[] = "%Y-%m-%d";
    var(0)->date_pattern = pattern;
    const auto got = records();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0], ".");
    // A letter behind a point is a special missing code, shown as 3 for b. Text that does not fit
    // the pattern becomes a plain missing value and does not end the reading.
    EXPECT_EQ(got[1], ".3");
    EXPECT_EQ(got[2], ".");
    // A field wider than 255 characters is read from its first 255.
    const std::string wide = "2024-03-05" + std::string(300, ' ');
    // Starts negative, so the check for a positive result also shows that the conversion wrote a
    // value.
    double value = -1;
    EXPECT_EQ(sch_convert_date_field(env, var(0), &value, wide.c_str(), static_cast<int32_t>(wide.size())), 0);
    EXPECT_GT(value, 0);
}

TEST_F(FixedRecords, FieldsBeyondTheLineWidthReadWhatLiesInside) {
    // Widths and columns no line width bounds, as the program readers give them.
    define(std::string(130, 'a') + "\n", {{kTypeString, "s", 0, 120, 100000}, {kTypeString, "t", 0, 4000000, 5}}, 130);
    // The line has 130 characters, so from column 120 only 10 remain, whatever the width. The
    // second field starts beyond the line and is missing.
    EXPECT_EQ(records(), (std::vector<std::string>{"[aaaaaaaaaa]|."}));
}

TEST_F(FixedRecords, InputEndingInsideARecordIsAReadError) {
    define("12\n34\n56\n", {{kTypeInt, "a", 0, 0, 2}, {kTypeInt, "b", 1, 0, 2}});
    EXPECT_EQ(records(), (std::vector<std::string>{"12|34"}));
    // The third line opens a second record that needs one more line, which is an error. The normal
    // end, -1, is given only when the data stops before a record has begun.
    EXPECT_EQ(last_rc, -9);
    EXPECT_NE(std::string(env->transfer.message).find("record 2"), std::string::npos) << env->transfer.message;
    // The same with the lines after the last field.
    define("12\n34\n", {{kTypeInt, "a", 0, 0, 2}});
    env->transfer.text_io.lines_per_case = 3;
    // The field itself could be read from the first line, but the record lacks its third line and
    // is not delivered.
    EXPECT_EQ(records(), (std::vector<std::string>{}));
    EXPECT_EQ(last_rc, -9);
    // Empty lines at the end of the data are no record.
    define("12\n\n\n\n", {{kTypeInt, "a", 0, 0, 2}});
    EXPECT_EQ(records(), (std::vector<std::string>{"12"}));
    EXPECT_EQ(last_rc, -1);
}

TEST_F(FixedRecords, LineLongerThanTheLineWidthIsAReadError) {
    define("12\n" + std::string(200, '9') + "\n", {{kTypeInt, "a", 0, 0, 2}}, 150);
    EXPECT_EQ(records(), (std::vector<std::string>{"12"}));
    // A different code from that of an input ending inside a record, so the two failures can be
    // told apart.
    EXPECT_EQ(last_rc, -3);
    EXPECT_NE(std::string(env->transfer.message).find("record 2"), std::string::npos) << env->transfer.message;
}

TEST_F(FixedRecords, BytesOrLines) {
    input("abcdefg\nline two\n", 46);
    char bytes[8] = {};
    char *buffer = bytes;
    int32_t count = 3;
    // A count above 0 asks for that many bytes, stored in the caller's buffer, and the result is
    // 0.
    EXPECT_EQ(sch_read_bytes_or_line(env, &buffer, &count), 0);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    // A count of 0 asks for the rest of the current line. The result is then 1 and count is set to
    // the line's length, so it has to be cleared again before the next such call.
    count = 0;
    EXPECT_EQ(sch_read_bytes_or_line(env, &buffer, &count), 1);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "defg");
    count = 0;
    EXPECT_EQ(sch_read_bytes_or_line(env, &buffer, &count), 1);
    // "line two" and its NUL need nine bytes and bytes has eight: in line mode the pointer is
    // moved to another buffer.
    EXPECT_EQ(std::string(buffer), "line two");
    // Pointed back at the local array, because the line calls left the pointer elsewhere and a
    // byte read stores where it points.
    buffer = bytes;
    count = 4;
    EXPECT_EQ(sch_read_bytes_or_line(env, &buffer, &count), -1);
}

#if defined(__SANITIZE_ADDRESS__)
// The hooks see the allocations of the whole process, so they count only while this is set. Both
// variables are atomic since an allocation may come from any thread.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Must not allocate itself, or it would call itself again; it does no more than touch the two
// atomics.
void count_malloc(const volatile void *, size_t) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignore_free(const volatile void *) {}
#endif

TEST_F(FixedRecords, RecordsAfterTheFirstAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so the hooks are installed only once even when the test is repeated in one process.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
    ASSERT_NE(installed, 0);
    std::string data;
    for (int i = 0; i < 10000; ++i) data += "name" + std::to_string(i % 10) + "  " + std::to_string(i) + " 2024-01-02\n";
    define(data, {{kTypeString, "s", 0, 0, 5}, {kTypeDouble, "x", 0, 7, 5}, {kTypeDate, "d", 0, 13, 10}});
    char pattern[] = "%Y-%m-%d";
    var(2)->date_pattern = pattern;
    // Gives the number a user-missing value to compare with, so that test runs inside the counted
    // loop as well.
    var(1)->missing_kind[0] = kMissingDiscrete;
    var(1)->missing_value[0] = 7;
    // The first record is read before counting starts, which leaves the reader free to set up its
    // buffers there.
    ASSERT_EQ(sch_read_fixed_record(env), 0);
    g_allocations = 0;
    g_counting = true;
    // Starts at 1 for the record already read. The total of 10000 shows that the loop went through
    // all the data and did not stop early with a count of 0.
    int n = 1;
    while (sch_read_fixed_record(env) == 0) ++n;
    // Switched off before the checks, which may allocate on their own account.
    g_counting = false;
    EXPECT_EQ(n, 10000);
    EXPECT_EQ(g_allocations.load(), 0);
#else
    GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#endif
}

}  // namespace
}  // namespace kr
