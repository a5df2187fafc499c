// The row filter: the language as the compiler reads it, the code it makes, the machine's answers
// on hand-made records, and the refusals of hostile filters.
#include "core/where.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_codes.h"
#include "core/record_layout.h"
#include "core/sampling.h"
#include "core/where_internal.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

// Years are handed over counted from 1900, so 2003 goes in as 103, the same count the filter's own
// date() and year() use. A date the converter refuses marks the test as failed and comes back as
// 0.
double date_value(int y, int m, int d) {
    double v = 0;
    EXPECT_EQ(date_from_mdy(m, d, y - 1900, &v), 0);
    return v;
}

// A dictionary of numbers x, y, a, b, c, strings name, s, t and a date d, laid out in a record
// that each test fills.
struct WhereFixture : test::DictionaryFixture {
    void SetUp() override {
        DictionaryFixture::SetUp();
        add(kTypeDouble, "x").add(kTypeDouble, "y").add(kTypeDouble, "a").add(kTypeDouble, "b").add(kTypeDouble, "c");
        add(kTypeString, "name", 40).add(kTypeString, "s", 40).add(kTypeString, "t", 40).add(kTypeDate, "d");
        // The layout has to follow the last add(), because it fixes each variable's offset and
        // returns the record size the buffer is allocated with. A variable that a test adds later
        // has no place in this buffer, so such names serve for compiling and not for set().
        const int32_t size = lay_out_record(env);
        env->transfer.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, 0));
        env->transfer.record_buffer_size = size;
    }

    Variable *var(const char *name) {
        Variable *v = var_find_by_name(env, name);
        EXPECT_NE(v, nullptr) << name;
        return v;
    }
    // Clears the missing mark as well as storing the number, otherwise a variable that
    // set_missing() touched earlier would go on reading as missing. The bytes are copied, so the
    // offset need not be a multiple of 8.
    void set(const char *name, double value) {
        Variable *v = var(name);
        v->missing_now = 0;
        std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
    }
    // The whole storage width is zeroed first, which wipes a longer earlier text and supplies the
    // terminator: writing "XY" straight over "abcdef" would leave "XYcdef". The text must be
    // shorter than the storage width, 40 for the strings declared here.
    void set(const char *name, const char *text) {
        Variable *v = var(name);
        v->missing_now = 0;
        std::memset(env->transfer.record_buffer + v->offset, 0, v->storage_width);
        std::memcpy(env->transfer.record_buffer + v->offset, text, std::strlen(text));
    }
    // Only the mark changes; the old bytes stay in the record, and the next set() makes the
    // variable present again.
    void set_missing(const char *name) { var(name)->missing_now = kMissingSystem; }

    // 1 or 0 for an accepted or rejected record, -1 when the filter is refused.
    int filter(const char *text) {
        // The last argument 1 installs the filter, which where_evaluate() then reads from env. An
        // error raised during evaluation comes back as -2, so a failed table row shows whether the
        // filter was refused at compile time (-1) or broke while running.
        const int rc = KR_ParseWhere(handle, text, 1);
        EXPECT_EQ(rc, 0) << text << ": " << KR_GetErrorMsg(handle);
        if (rc != 0) return -1;
        return guarded(env, -2, [&] { return where_evaluate(env) ? 1 : 0; });
    }
    // The reason a filter is refused (the part after "-> "), "" when it compiles.
    std::string refusal(const char *text) {
        // The last argument 0 only checks the text, so the installed filter survives this call.
        // The message has the form "Error in Expression: text", a line break, "-> " and the
        // reason; adding 4 skips the line break, the two arrow characters and the blank.
        if (KR_ParseWhere(handle, text, 0) == 0) return "";
        const std::string message = KR_GetErrorMsg(handle);
        const size_t arrow = message.find("\n-> ");
        return arrow == std::string::npos ? message : message.substr(arrow + 4);
    }
    // Installs the filter and returns the code env now holds. Take the pointer again after each
    // install, since it stands for the filter that was current at that moment.
    const WhereCode *compiled(const char *text) {
        EXPECT_EQ(KR_ParseWhere(handle, text, 1), 0) << text << ": " << KR_GetErrorMsg(handle);
        return env->transfer.where_code;
    }
};

using RowFilter = WhereFixture;

// One record serves all the rows, so each expected answer follows from x = y = 2, a = 1, b = 5, c
// = 3 and the texts and date set here. Changing one of these values changes the meaning of many
// rows.
TEST_F(RowFilter, LanguageCases) {
    set("x", 2);
    set("y", 2);
    set("a", 1);
    set("b", 5);
    set("c", 3);
    set("name", "Smith");
    set("s", "abcdef");
    set("t", "XY");
    set("d", date_value(2003, 1, 2));
    struct Case {
        const char *filter;
        // Compared with the result of filter(), so a filter that is refused (-1) fails its row
        // even where 0 is expected.
        int accepted;
    };
    // A list after = accepts when one entry matches, and after <> when none does: with x = 2, "x
    // <> 1, 3" passes and "x <> 1, 2" does not. The operator | binds tighter than &, the reverse
    // of C: "a = 2 & b = 2 | c = 3" is false and (false or true), hence 0, where C's order would
    // give 1. A function with a number result may stand alone as a condition and accepts when it
    // is not zero.
    const Case cases[] = {
        {"x = 2", 1},
        {"WHERE x = 2", 1},
        {"where x = 2", 1},
        {"  wHeRe   x == 2", 1},
        {"x = 1, 2, 3", 1},
        {"x = 1, 3", 0},
        {"x <> 1, 3", 1},
        {"x <> 1, 2", 0},
        {"x != 3", 1},
        {"x < 3 & x > 1", 1},
        {"x <= 2 && x >= 2", 1},
        {"x < 2 || x > 2", 0},
        {"!x = 2", 0},
        {"!(x = 1)", 1},
        {"name = 'Sm*'", 1},
        {"name = 'sm*'", 1},
        {"name = 'Sm?th'", 1},
        {"name = '*th'", 1},
        {"name = '*x*'", 0},
        {"name = 'a', 'smith'", 1},
        {"name = \"SMITH\"", 1},
        {"name = [smith]", 1},
        {"name = smith", 1},
        {"name = jones, smith", 1},
        {"name <> jones, smith", 0},
        {"name > 'Sa'", 1},
        {"name < 'Sa'", 0},
        {"x = y", 1},
        {"x <> y", 0},
        {"x = Y", 1},
        {"x < b", 1},
        {"2 + (x) * 3 = 8", 1},
        {"x * 3 + 2 = 8", 1},
        {"-x * 3 = -6", 1},
        {"x * -3 = -6", 1},
        {"x - -1 = 3", 1},
        {"(x + 1) > 2", 1},
        {"(x + 1) * 2 > 5", 0},  // the group ends at ')': x + 1 > 5
        {"10 - 4 - 3 = 3", 1},
        {"10 % 4 = 2", 1},
        {"7 - 10 % 4 = 1", 0},  // % binds like -, left to right: (7 - 10) % 4 = -3
        {"7 / 2 = 3.5", 1},
        {"a = 1 & b = 2 | c = 3", 1},  // a = 1 & (b = 2 | c = 3)
        {"a = 2 & b = 2 | c = 3", 0},
        {"a = 1 | b = 2 & c = 4", 0},  // (a = 1 | b = 2) & c = 4
        {"(a = 1 | b = 2) & c = 3", 1},
        {"x = 1 & y = 2) | c = 3", 0},  // a ')' with no group is ignored
        {"((x = 2)", 1},                // an open group at the end is ignored
        {"x = 2 then y = 3", 1},        // nothing after then is compiled
        {"d = [1/2/2003]", 1},
        {"d = 1/2/2003", 1},
        {"d > [12/31/2002] & d < [1/3/2003]", 1},
        {"abs(x - 5) < 2", 0},
        {"abs(x - 3) < 2", 1},
        {"abs(x)", 1},
        {"abs(x - 2)", 0},
        {"left(name, 2) = 'SM'", 1},
        {"length(s) = 6", 1},
        {"x = 2}", 1},  // '}' ends the text
        {"x = 2.0", 1},
        {"x = .5, 2", 1},
        {"x = 2abc", 1},      // a number value is read from its leading characters
        {"x = abc", 0},       // and is 0 without one
        {"x = +2", 1},
        {"x > -1.5", 1},
        {"_rownum = 0", 1},
        {"@ROWNUM = 0", 1},
        {"_sheetnumb = 0", 1},
        {"_sheetname = ''", 1},
        {"'x' = 2", 1},
        {"x = 2 & 'name' = smith", 1},
        {"concat(s, \"=<>\") = 'abcdef=<>'", 1},  // relations inside a text constant are its own
        {"name = 'a,b', 'smith'", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(filter(c.filter), c.accepted) << c.filter;
}

TEST_F(RowFilter, VariableAgainstVariableAndSpecialNames) {
    // With a real variable called NA in the dictionary, the later cases show that the plain word
    // still means the missing value and is not looked up as a name.
    add(kTypeDouble, "NA");
    set("x", 2);
    set("y", 3);
    set("s", "abc");
    set("t", "ABC");
    EXPECT_EQ(filter("x < y"), 1);
    // Two string variables are compared without regard to case, just as a variable and a constant
    // are: "abc" equals "ABC".
    EXPECT_EQ(filter("s = t"), 1);
    EXPECT_EQ(filter("s <> t"), 0);
    // The types of both sides are known from the dictionary, so the mismatch is found while
    // compiling and no record is needed. It is refused whichever side holds the string.
    EXPECT_EQ(refusal("x = s"), "type mismatch in comparison expression");
    EXPECT_EQ(refusal("s = x"), "type mismatch in comparison expression");
    // A word that begins with a digit is a value, never a variable's name.
    EXPECT_EQ(filter("x = 2x"), 1);
    // NA is the missing value on both sides unless written ^NA.
    set_missing("x");
    EXPECT_EQ(filter("x = NA"), 1);
    EXPECT_EQ(filter("NA = x"), 1);
    // The ^ forces the word to be read as a variable's name, so an unknown name is refused.
    // Without it an unknown word beside a number variable is a value: "x = abc" compiles and
    // compares x with 0.
    EXPECT_EQ(refusal("x = ^nosuch"), "Invalid variable name: nosuch");
    // The word after a relation ends at a token; then, if and else are words only at a word start.
    set("x", 2);
    set("y", 2);
    set("a", 1);
    EXPECT_EQ(filter("x = y&a = 1"), 1);
    // The first name has "then" in its middle and the second begins with "else", so a search for
    // the bare letters would cut both names apart. They are added after the record was laid out
    // and are therefore only compiled.
    add(kTypeDouble, "lengthen").add(kTypeDouble, "elsewhere");
    EXPECT_EQ(refusal("lengthen = 1 & elsewhere = 2"), "");
}

TEST_F(RowFilter, MissingValues) {
    set_missing("x");
    set("y", 1);
    struct Case {
        const char *filter;
        int accepted;
    };
    // A missing variable on the left ranks below ordinary numbers, even below -1e300. In
    // arithmetic and on the right side the missing value is a huge positive number instead: x * 2
    // exceeds 1e100, and y = 1 is less than NA. Adding 1 to a number of that size is lost in
    // rounding, so x + 1 still equals NA.
    const Case cases[] = {
        {"x = NA", 1},       {"x = _missing", 1}, {"x = _MISSING", 1}, {"x > 0", 0},
        {"x < 0", 1},        {"x < -1e300", 1},   {"x = NA, 1", 1},    {"x <> NA", 0},
        {"y = NA", 0},       {"y < NA", 1},       // a missing entry is the large number it is
        {"_missing = NA", 1}, {"x * 2 > 1e100", 1},  // arithmetic sees the number
        {"x + 1 = NA", 1},  // and the sum is that number again
    };
    for (const Case &c : cases) EXPECT_EQ(filter(c.filter), c.accepted) << c.filter;
    // A missing string reads as the empty text, so it equals '' and has length 0.
    set_missing("s");
    EXPECT_EQ(filter("s = ''"), 1);
    EXPECT_EQ(filter("length(s) = 0"), 1);
}

TEST_F(RowFilter, DivisionAndRemainderNeverTrap) {
    // The list takes in both ends of the 32-bit integer range and numbers far outside it, because
    // % works on operands cut to integers while / works on doubles.
    const double values[] = {0, 7, -7, 2147483647.0, -2147483648.0, 1e300, -1e300};
    for (double x : values) {
        set("x", x);
        // A zero divisor gives 0 for both operators, not infinity or an error, whatever stands on
        // the left.
        EXPECT_EQ(filter("x / 0 = 0"), 1) << x;
        EXPECT_EQ(filter("x % 0 = 0"), 1) << x;
        EXPECT_EQ(filter("x % 0.5 = 0"), 1) << x;  // truncates to 0
        // For -2147483648 the quotient by -1 would be 2147483648, which a 32-bit integer cannot
        // hold; a plain machine division faults on that pair on common processors. The remainder
        // is 0 for each left side tried.
        EXPECT_EQ(filter("x % -1 = 0"), 1) << x;
    }
    set_missing("x");
    EXPECT_EQ(filter("x % -1 = 0"), 1);
    // The integer is -2147483648, which is 3 times -715827882 less 2, so the remainder is -2.
    EXPECT_EQ(filter("x % 3 = -2"), 1);  // the missing value truncates to the smallest integer
    set("x", -7);
    EXPECT_EQ(filter("x % 3 = -1"), 1);  // the sign of the left side
    // Both sides lose their fractions first: 7.9 becomes 7, and 7 % -3 is 1 because the sign of
    // the right side plays no part.
    EXPECT_EQ(filter("7.9 % -3 = 1"), 1);
}

TEST_F(RowFilter, TextComparisons) {
    struct Case {
        const char *value;
        const char *filter;
        int accepted;
    };
    // The row of many a's is the costly kind of pattern: a matcher that retried each way of
    // sharing the letters among the stars would need a huge number of steps before answering 0.
    // The lists show the other rule for ordering relations: "b" passes > 'A', 'a', while "a" fails
    // > 'a', 'c'.
    const Case cases[] = {
        {"Anna", "name = 'a*'", 1},
        {"abc", "name = 'a*'", 1},
        {"   abc", "name = 'a*'", 1},  // the record's leading blanks are passed over
        {"   abc", "name = abc", 1},
        {"bab", "name = 'a*'", 0},
        {"smythe", "name = 'Sm*'", 1},
        {"AxB", "name = 'A*?*B'", 1},
        {"AB", "name = 'A*?*B'", 0},  // the run *?* needs one character
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "name = '*a*a*a*a*a*a*a*c'", 0},
        {"", "name = ''", 1},
        {"", "name = '*'", 1},
        {"x", "name = '?'", 1},
        {"xy", "name = '?'", 0},
        {"b", "name > 'A', 'a'", 1},  // every entry must pass for relations other than =
        {"B", "name >= 'b'", 1},
        {"a", "name > 'a', 'c'", 0},
        {"abc", "name <= 'abc'", 1},
        {"Zed", "ucase(name) = 'ZED'", 1},
        {"Zed", "lcase(name) = 'zed'", 1},
        {"héllo", "length(name) = 6", 1},  // bytes, not characters
    };
    for (const Case &c : cases) {
        set("name", c.value);
        EXPECT_EQ(filter(c.filter), c.accepted) << c.value << " / " << c.filter;
    }
}

TEST_F(RowFilter, Refusals) {
    // 260 characters are more than the left side of a relation can hold, so the length is reported
    // before the unknown name inside it could be.
    std::string long_side(260, 'x');
    const std::string long_side_filter = "x + " + long_side + " = 1";
    // The limit for a number is 45 characters. The text one digit longer is refused, not cut,
    // since a shortened number would silently be another value.
    const std::string long_number = "x = " + std::string(46, '1');
    const std::string ok_number = "x = " + std::string(45, '1');
    // Quotes on the left side enclose a variable's name, not a text. At 130 characters with its
    // quotes it fits the left side, so the refusal is about the name and repeats all 128 letters.
    const std::string long_name = "'" + std::string(128, 'n') + "' = 1";
    struct Case {
        std::string filter;
        const char *reason;  // "" compiles
    };
    // In "Type inconsistency" the two digits are the left and right operand types, 1 for number
    // and 2 for text, so s + 1 gives "2 1" and 1 + s gives "1 2". An open parenthesis is tolerated
    // only where it groups a condition: "(x + 1 = 1" compiles, but the same group after "2 *"
    // belongs to the arithmetic and must be closed. The function prior has a row in the function
    // table and is still refused here.
    const Case cases[] = {
        {"x", "relational operator expected"},
        {"x + 1", "relational operator expected"},
        {"left(s, 1)", "relational operator expected"},
        {"(x)", "relational operator expected"},
        {"nosuch = 1", "Invalid variable name: nosuch"},
        {"val(1) = 1", "Invalid function argument"},
        {"val(s, 1) = 1", "Invalid function argument"},
        {"left(s) = 'a'", "Wrong number of function arguments"},
        {"nosuch(x) = 1", "Invalid function name"},
        {"input_file(nosuch) = ''", "Invalid Function Parameter: nosuch"},
        {"input_file(NAME) = ''", ""},
        {"left(name, 2) = 'AB'", ""},
        {"abs(x - 5) < 2", ""},
        {"x = 1 then anything at all (", ""},
        {"s + 1 = 1", "Type inconsistency 2 1"},
        {"1 + s = 1", "Type inconsistency 1 2"},
        {"s * t = 1", "Type inconsistency 2 2"},
        {"-s = 'a'", "Type inconsistency 2 1"},
        {"2 * (x + 1 = 1", "Mismatched Parentheses"},
        {"(x + 1 = 1", ""},  // a condition group left open
        {"abs(x = 1", "Mismatched Parentheses"},
        {"x $ 1 = 1", "Unrecognized operator"},
        {"= 1", "Syntax error"},
        {"x = 1 &", "Syntax error"},
        {"x = 1 y = 2", "Syntax error"},
        {"x =", "Syntax error"},
        {"if x = 1", "Syntax error"},
        {"x = 1 else y", "Syntax error"},
        {"name = 'open", "Syntax error"},
        {"name = 'a' b", "Syntax error"},
        {"d = [not a date]", "Invalid date or time: not a date"},
        {"prior(x) = 1", "Function prior is not available"},
        {long_side_filter, "Expression too long"},
        {long_number, "Number too long"},
        {ok_number, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(c.filter.c_str()), c.reason) << c.filter;
    EXPECT_EQ(refusal(long_name.c_str()), "Invalid variable name: " + std::string(128, 'n'));
}

TEST_F(RowFilter, ErrorMessageFormAndPreviousFilterKept) {
    ASSERT_EQ(KR_ParseWhere(handle, "x = 1", 1), 0);
    // The address of the installed code is kept so that the later checks can tell "left in place"
    // from "compiled again": a fresh compile of the same text would not prove it.
    const WhereCode *before = env->transfer.where_code;
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(KR_ParseWhere(handle, " WHERE  nosuch = 1", 1), -1);
    // The message quotes the filter without the leading word WHERE and the blanks around it.
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Error in Expression: nosuch = 1\n-> Invalid variable name: nosuch");
    EXPECT_EQ(env->transfer.where_code, before);
    // A check never installs, and an empty check leaves the filter in place.
    EXPECT_EQ(KR_ParseWhere(handle, "x = 2", 0), 0);
    EXPECT_EQ(env->transfer.where_code, before);
    // Installing and checking differ for an empty text: a check of it succeeds and changes
    // nothing, while the install further down removes the filter. Removing leaves a null
    // where_code, and an empty or null text has the same effect.
    EXPECT_EQ(KR_ParseWhere(handle, "  where  ", 0), 0);
    EXPECT_EQ(env->transfer.where_code, before);
    // An empty text installed clears it.
    EXPECT_EQ(KR_ParseWhere(handle, "  WHERE ", 1), 0);
    EXPECT_EQ(env->transfer.where_code, nullptr);
    EXPECT_EQ(KR_ParseWhere(handle, "", 1), 0);
    EXPECT_EQ(KR_ParseWhere(handle, nullptr, 1), 0);
    // An unknown handle has its own return code, distinct from the -1 of a refused filter, as
    // there is no environment whose message could be read.
    EXPECT_EQ(KR_ParseWhere(-1, "x = 1", 1), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_ParseWhere(handle + 1000, "x = 1", 1), KR_ERR_BAD_HANDLE);
    // A variable whose name begins with the word is not taken for it.
    add(kTypeDouble, "whereabouts");
    EXPECT_EQ(refusal("whereabouts = 1"), "");
    // A '%' of the filter text reaches the message as it is.
    EXPECT_EQ(KR_ParseWhere(handle, "x %s %d = nosuch1 & zz = 1", 0), -1);
    // The first % is the remainder operator, with the number x (type 1) on its left and the string
    // s (type 2) on its right. That error stops the compile before the unknown names nosuch1 and
    // zz are reached.
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Error in Expression: x %s %d = nosuch1 & zz = 1\n-> Type inconsistency 1 2");
}

TEST_F(RowFilter, MessageCutToTheBuffer) {
    // The unknown zz makes sure the filter is refused, and 300 additions of 8 characters bring the
    // text to 2406. The message quoting it is cut to 1023 characters, which with the terminator
    // makes 1024 bytes.
    std::string text = "zz = 1";
    for (int i = 0; i < 300; ++i) text += " | x = 1";
    EXPECT_EQ(KR_ParseWhere(handle, text.c_str(), 0), -1);
    EXPECT_EQ(std::strlen(KR_GetErrorMsg(handle)), 1023u);
}

TEST_F(RowFilter, CodeLimit) {
    // Each comparison "x = 1" takes 9 bytes of variable, 3-10 of list head, 8 of value, 1 of end.
    std::string text = "x = 1";
    int count = 1;
    // Each round only checks the text with one more comparison and keeps it if accepted, so the
    // loop ends with the longest filter that still fits. The bound of 100 stops the test if no
    // limit were applied.
    while (KR_ParseWhere(handle, (text + " | x = 1").c_str(), 0) == 0) {
        text += " | x = 1";
        ++count;
        ASSERT_LT(count, 100);
    }
    EXPECT_EQ(refusal((text + " | x = 1").c_str()), "formula buffer overflow");
    const WhereCode *code = compiled(text.c_str());
    EXPECT_LE(code->length, kWhereCodeMax);
    // One more comparison costs at most 28 bytes plus the joining operator, so the longest
    // accepted filter must end within 40 bytes of the limit. A larger gap would mean the limit was
    // applied too early.
    EXPECT_GT(code->length, kWhereCodeMax - 40);
    EXPECT_EQ(code->code[code->length - 1], kWhereEnd);
    set("x", 1);
    EXPECT_TRUE(where_evaluate(env));
    // A long list fills the code the same way.
    std::string list = "x = 0";
    // 200 values of 8 bytes need 1600 bytes. The count still fits in its single byte, so the
    // refusal comes from the code buffer and not from the entry count.
    for (int i = 1; i < 200; ++i) list += ", " + std::to_string(i);
    EXPECT_EQ(refusal(list.c_str()), "formula buffer overflow");
}

// Walks the code and checks the alignment of every 8-byte constant.
void expect_aligned_constants(const WhereCode *code) {
    const unsigned char *start = code->code;
    const unsigned char *p = start;
    // The later checks use offsets from the start of the code, which say something about real
    // addresses only if the start itself lies on a multiple of 8.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(start) % 8, 0u);
    for (;;) {
        const uint8_t op = *p;
        ASSERT_LT(p - start, code->length);
        if (op == kWhereEnd) return;
        // Comparison opcodes are a base plus the relation, and the number range lies above the
        // text range. The tests therefore go from the highest base down; with the text test first,
        // number lists would be walked as text entries.
        if (op >= kWhereCompareNumber) {
            const uint8_t count = p[1];
            // A number list is the opcode, the count, the pad count, that many pad bytes and then
            // the entries, so the first entry starts at p + 3 + p[2].
            const unsigned char *entries = p + 3 + p[2];
            // A count of 0 marks a comparison with another variable: one marker byte and an 8-byte
            // pointer, 9 bytes in all and without padding. Otherwise the count alone tells where
            // the list ends, since the bytes of a double may look like a marker.
            if (count > 0) {
                EXPECT_EQ((entries - start) % 8, 0) << "list at " << (p - start);
            } else {
                EXPECT_EQ(p[2], 0);
                EXPECT_EQ(*entries, kWhereEntryVariable);
            }
            p = entries + (count > 0 ? 8 * count : 9);
            EXPECT_EQ(*p, kWhereListEnd);
            ++p;
        } else if (op >= kWhereCompareText) {
            // A text entry begins with its length byte, where the low 7 bits count the bytes with
            // the terminator and bit 7 marks a pattern. The variable marker must be tested first,
            // because 254 read as a length byte would look like a pattern of 126 bytes.
            ++p;
            while (*p != kWhereListEnd) p += *p == kWhereEntryVariable ? 9 : 1 + (*p & 0x7F);
            ++p;
        } else if (op == kWhereNumber) {
            // This short form has no pad count, so it is valid only where the byte after the
            // opcode already lies on a multiple of 8.
            EXPECT_EQ((p + 1 - start) % 8, 0);
            p += 9;
        } else if (op == kWherePaddedNumber) {
            // The padded form stores how many bytes to skip: with the opcode at offset 9 the pad
            // count sits at 10, and 5 pad bytes bring the constant to 16. More than 7 would waste
            // a whole step.
            EXPECT_EQ((p + 2 + p[1] - start) % 8, 0);
            EXPECT_LT(p[1], 8);
            p += 2 + p[1] + 8;
        } else if (op == kWhereText) {
            p += 2 + p[1];
        } else if (op == kWhereVariable || op == kWhereStringVariable || op == kWhereNumberAt || op == kWhereTextAt) {
            // Opcode and 8 bytes of operand. These operands are not checked for alignment, as only
            // the constants are promised to be aligned.
            p += 9;
        } else if (op == kWhereCall) {
            p += 2;
        } else {
            ++p;
        }
    }
}

TEST_F(RowFilter, CodeLayout) {
    // x = 1, 2: variable, a list of two numbers aligned by its pad count, the end.
    const WhereCode *code = compiled("x = 1, 2");
    // The terms are the variable (9), the list head (3), the padding from offset 12 to 16 (4), two
    // doubles (16), the end of the list and the end of the code, 34 bytes together.
    ASSERT_EQ(code->length, 9 + 3 + 4 + 16 + 1 + 1);
    EXPECT_EQ(code->code[0], kWhereVariable);
    EXPECT_EQ(where_read_pointer<Variable>(code->code + 1), var("x"));
    EXPECT_EQ(code->code[9], kWhereCompareNumber + int{kRelEqual});
    EXPECT_EQ(code->code[10], 2);  // values
    EXPECT_EQ(code->code[11], 4);  // padding up to offset 16
    EXPECT_EQ(where_read_double(code->code + 16), 1.0);
    EXPECT_EQ(where_read_double(code->code + 24), 2.0);
    EXPECT_EQ(code->code[32], kWhereListEnd);
    EXPECT_EQ(code->code[33], kWhereEnd);

    // A pattern keeps its normalised upper-case form with bit 7 in its length byte.
    code = compiled("name <> 'a*?*b', 'c'");
    EXPECT_EQ(code->code[9], kWhereCompareText + int{kRelNotEqual});
    // The run *?* is rewritten as ?*, which matches the same texts, so the pattern is "A?*B": 4
    // characters and the terminator make the length 5. The next entry therefore begins at 11 + 5 =
    // 16. The plain value 'c' keeps its own case, unlike the pattern.
    EXPECT_EQ(code->code[10], (5 | kWherePatternBit));
    EXPECT_STREQ(reinterpret_cast<const char *>(code->code + 11), "A?*B");
    EXPECT_EQ(code->code[16], 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(code->code + 17), "c");
    EXPECT_EQ(code->code[19], kWhereListEnd);

    // Variable against variable: one 254 entry.
    code = compiled("s >= t");
    EXPECT_EQ(code->code[9], kWhereCompareText + int{kRelGreaterEqual});
    EXPECT_EQ(code->code[10], kWhereEntryVariable);
    EXPECT_EQ(where_read_pointer<Variable>(code->code + 11), var("t"));

    // Constants at every offset are aligned, whether by opcode 1 or by opcode 8 and padding.
    const char *filters[] = {"1 = 1", "x + 1 = 2", "abs(x) + 1 + 2 + 3 > 1.5, 2.5", "\"ab\" = 'a', 'b' & x + 7 = 8",
                             "left(s, 1) = 'x' | x = 1, 2, 3 | substring(s, 1, 2) = t", "x * 2 / 3 % 4 = NA",
                             "left(\"abc\", 1) = 'a' & 1 = 1"};
    for (const char *f : filters) {
        // A fatal check inside the helper leaves only the helper, and its messages give offsets
        // alone. The trace adds the filter they belong to.
        SCOPED_TRACE(f);
        expect_aligned_constants(compiled(f));
    }
}

TEST_F(RowFilter, NumbersOfAnyBitPatternInLists) {
    // A double's first byte may be 254 or 255: the list's count keeps such values apart from the
    // variable marker and the end of the list.
    uint64_t bits = 0x3FF00000000000FFull;
    double odd;
    std::memcpy(&odd, &bits, sizeof odd);
    char text[128];
    std::snprintf(text, sizeof text, "x = 5, %.17g, 7", odd);
    set("x", 7);
    // The value 7 stands behind the odd number, so it is found only if the walk does not stop at
    // the byte 255.
    EXPECT_EQ(filter(text), 1);
    set("x", odd);
    EXPECT_EQ(filter(text), 1);
    bits = 0x3FF00000000000FEull;
    std::memcpy(&odd, &bits, sizeof odd);
    std::snprintf(text, sizeof text, "x <> %.17g", odd);
    // The record still holds the number ending in 255, one unit in the last place away from the
    // 254 now in the filter, so <> must accept it.
    EXPECT_EQ(filter(text), 1);
}

TEST_F(RowFilter, MarksTheVariablesItReads) {
    // The names appear as a left side, a right side, function arguments and inside a later
    // condition; installing the filter has to mark them wherever they are read.
    compiled("x = y & left(s, 1) = t | abs(b) > 1");
    for (const char *name : {"x", "y", "s", "t", "b"}) EXPECT_EQ(var(name)->force_selected, 1) << name;
    for (const char *name : {"a", "c", "name", "d"}) EXPECT_EQ(var(name)->force_selected, 0) << name;
    // A check marks nothing.
    EXPECT_EQ(KR_ParseWhere(handle, "a = 1", 0), 0);
    EXPECT_EQ(var("a")->force_selected, 0);
}

TEST_F(RowFilter, RecordCountAndSheet) {
    env->transfer.records_read = 3;
    EXPECT_EQ(filter("_rownum = 3"), 1);
    env->transfer.records_read = 4;
    // No new compile takes place between the two answers: _rownum is read from the environment at
    // each evaluation, so moving from record 3 to 4 is enough to change the result.
    EXPECT_EQ(where_evaluate(env), false);
    char sheet[] = "Sales";
    env->transfer.sheet_name = sheet;
    env->transfer.sheet_number = 2;
    EXPECT_EQ(filter("_sheetname = 'sales' & @sheetnumb = 2"), 1);
}

TEST_F(RowFilter, StackAndValueAreaLimits) {
    // Sixteen operands fit on the stack; the seventeenth is refused while evaluating.
    std::string deep = "1";
    // Each "1 +" leaves its 1 waiting on the stack while the inner group is worked out. Fifteen of
    // them and the innermost 1 make 16 operands at once, and their sum is 16 too.
    for (int i = 0; i < 15; ++i) deep = "(1 + " + deep + ")";
    std::string deeper = "(1 + " + deep + ")";
    EXPECT_EQ(filter((deep + " = 16").c_str()), 1);
    // The deeper filter compiles without complaint, as the depth is checked by the machine and not
    // by the compiler. Callers must therefore be ready for where_evaluate() to raise an error.
    ASSERT_EQ(KR_ParseWhere(handle, (deeper + " = 17").c_str(), 1), 0);
    int rc = guarded(env, -1, [&] { return where_evaluate(env) ? 1 : 0; });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Operand Stack overflow");
    // Two results of 271 bytes outgrow the value area.
    ASSERT_EQ(KR_ParseWhere(handle, "concat(repeat(\"ab\", 1000), repeat(\"cd\", 1000)) = 'x'", 1), 0);
    rc = guarded(env, -1, [&] { return where_evaluate(env) ? 1 : 0; });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Operand Stack overflow");
}

TEST_F(RowFilter, HostileTextsAreCutOrRefused) {
    EXPECT_EQ(filter("length(repeat(\"ab\", 1000)) = 271"), 1);
    EXPECT_EQ(filter("length(repeat(\"ab\", 2000000000)) = 271"), 1);
    EXPECT_EQ(filter("length(concatn(\"a\", 1000000000, \"b\")) = 271"), 1);
    EXPECT_EQ(filter("length(repeat(\"\", 2000000000)) = 0"), 1);
    set("s", "abcdef");
    // The repeated text is already cut to 271 characters, so position 300 lies behind its end.
    // "XY" would be added there, and the result is cut to 271 again.
    EXPECT_EQ(filter("length(insert(repeat(s, 100), 300, 5, \"XY\")) = 271"), 1);
    // fnumb takes exactly one floating-point conversion.
    EXPECT_EQ(refusal("fnumb(\"%n\", x) = ''"), "Invalid Function Parameter: %n");
    EXPECT_EQ(refusal("fnumb(\"%s\", x) = ''"), "Invalid Function Parameter: %s");
    EXPECT_EQ(refusal("fnumb(\"%f %f\", x) = ''"), "Invalid Function Parameter: %f %f");
    EXPECT_EQ(refusal("fnumb(\"%999f\", x) = ''"), "Invalid Function Parameter: %999f");
    EXPECT_EQ(refusal("fnumb(\"%*f\", x) = ''"), "Invalid Function Parameter: %*f");
    EXPECT_EQ(refusal("fnumb(\"%\", x) = ''"), "Invalid Function Parameter: %");
    EXPECT_EQ(refusal("fnumb(\"%99.99f%%\", x) = ''"), "");
    // A format from the data is checked on every record and gives the empty text when refused.
    set("t", "%n%n%n%s");
    EXPECT_EQ(filter("fnumb(t, x) = ''"), 1);
    set("t", "%5.1f");
    set("x", 2.25);
    // The value 2.25 is exact in binary and rounds to the even digit, giving "  2.2" with two
    // blanks in front. The comparison passes over leading blanks, yet length() still counts them,
    // so both conditions hold.
    EXPECT_EQ(filter("fnumb(t, x) = '2.2' & length(fnumb(t, x)) = 5"), 1);
    set("x", 1e300);
    EXPECT_EQ(filter("length(fnumb(\"%99.99f\", x)) = 271"), 1);
    // Fixed areas: text constants of 254 bytes, text values of 126, patterns of 124.
    const std::string c254 = "length(\"" + std::string(254, 'k') + "\") = 254";
    EXPECT_EQ(refusal(c254.c_str()), "Expression too long");  // the left side holds 254 characters
    // The limits follow from the length byte: 126 characters and the terminator make 127, the most
    // 7 bits hold. A pattern of 124 makes 125, which with bit 7 is 253, the last value below the
    // markers 254 and 255.
    const std::string v126 = "s = '" + std::string(126, 'v') + "'";
    const std::string v127 = "s = '" + std::string(127, 'v') + "'";
    const std::string p124 = "s = '" + std::string(123, 'v') + "*'";
    const std::string p125 = "s = '" + std::string(124, 'v') + "*'";
    EXPECT_EQ(refusal(v126.c_str()), "");
    EXPECT_EQ(refusal(v127.c_str()), "Text value too long");
    EXPECT_EQ(refusal(p124.c_str()), "");
    EXPECT_EQ(refusal(p125.c_str()), "Text value too long");
    const std::string k21 = "input_file(" + std::string(21, 'n') + ") = ''";
    // The name is cut to 20 characters before it is looked up or reported, so the message shows
    // one letter fewer than the filter has.
    EXPECT_EQ(refusal(k21.c_str()), "Invalid Function Parameter: " + std::string(20, 'n'));
}

TEST_F(RowFilter, NumberValuesAndDates) {
    set("x", 12);
    EXPECT_EQ(filter("x = 12"), 1);  // a number that the date rules do not read stays a number
    set("x", 1.5);
    EXPECT_EQ(filter("x = 1.5"), 1);
    set("x", 2003);
    EXPECT_EQ(filter("x = 2003"), 1);
    DateParts half_past{};
    half_past.hour = 12;
    half_past.minute = 30;
    half_past.flags = kTimePresent;
    double time_value = 0;
    // A time read from a file or from text is exact (12:30 is 45000 seconds), and so is the
    // value a time in the expression stands for.
    ASSERT_EQ(date_parts_to_exact_value(half_past, &time_value), 0);
    // Times are fractions of a day: 12:30 is 12 * 3600 + 30 * 60 = 45000 seconds out of 86400. The
    // equality is meant exactly, since "x = 12:30" compares doubles without tolerance.
    EXPECT_EQ(time_value * 86400, 45000.0);
    set("x", time_value);
    EXPECT_EQ(filter("x = 12:30"), 1);
    EXPECT_EQ(filter("x = [12:30]"), 1);
    set("d", date_value(2003, 1, 2));
    EXPECT_EQ(filter("year(d) = 103"), 1);
    EXPECT_EQ(filter("month(d) = 1 & dayofmonth(d) = 2"), 1);
    EXPECT_EQ(filter("date(103, 1, 2) = d"), 1);
    // Values are not expressions: the list reads "date(103", 1 and 2.
    EXPECT_EQ(filter("d = date(103, 1, 2)"), 0);
    EXPECT_EQ(filter("d = [1/2/2003], [1/3/2003]"), 1);
    EXPECT_EQ(filter("d = [ 1/2/2003 ] | x = 1"), 1);
    EXPECT_EQ(refusal("d = [1/2/2003"), "Syntax error");
    EXPECT_EQ(refusal("d = [1/2/2003] 5"), "Syntax error");
    // The text between the brackets is 21 characters of date and time followed by 30 blanks. These
    // 51 exceed the 45 allowed for a number, because trailing blanks count until the closing
    // bracket is reached.
    EXPECT_EQ(refusal(("d = [1/2/2003 12:00:00 AM " + std::string(30, ' ') + "]").c_str()), "Number too long");
}

// Function bodies called directly, with their arguments in written order.
struct Arg {
    double number;
    const char *text;
};
// Number arguments carry an empty text and text arguments a 0, so a function body that looks at
// the other half of a value finds something defined.
Arg num(double x) { return {x, ""}; }
Arg txt(const char *s) { return {0, s}; }

// Returns the first row of that name. The table has "val" at rows 34 and 36, so a search by name
// ends at 34.
int function_index(const char *name) {
    for (int i = 0; i < kWhereFunctionCount; ++i)
        if (std::strcmp(kWhereFunctions[i].name, name) == 0) return i;
    return -1;
}

// Runs a function body without compiler or machine, which shows results before comparison rules
// such as ignored case or skipped blanks can hide a difference. The number of arguments is still
// checked against the table row.
WhereResult call(const char *name, std::vector<Arg> args) {
    const int index = function_index(name);
    EXPECT_GE(index, 0) << name;
    const WhereFunction &f = kWhereFunctions[index];
    EXPECT_EQ(static_cast<size_t>(f.arg_count), args.size()) << name;
    WhereValue values[kWhereMaxArguments] = {};
    for (size_t i = 0; i < args.size(); ++i) values[i] = WhereValue{args[i].number, args[i].text};
    WhereResult r{};
    // The result is filled with letters and an unlikely number beforehand. A body that forgets its
    // terminator or does not set its number then gives a visibly wrong answer instead of a lucky
    // empty text or zero.
    std::memset(r.text, 'Q', sizeof r.text);
    r.number = -12345;
    f.body(values, &r);
    return r;
}

TEST(RowFilterFunctions, TableRows) {
    // Fatal, because the loop below uses the count as an index into the 40 names listed here.
    ASSERT_EQ(kWhereFunctionCount, 40);
    const char *names[] = {"abs",     "sqrt",      "concat",    "edit",      "prior",      "ascii",    "insert",
                           "left",    "ltrim",     "length",    "locate",    "lcase",      "repeat",   "right",
                           "rtrim",   "substring", "rand",      "ucase",     "curdate",    "dayofmonth", "dayofweek",
                           "dayofyear", "month",   "quarter",   "week",      "year",       "date",     "parse",
                           "input_file", "fnumb",  "pcase",     "power",     "concatn",    "replace",  "val",
                           "str",     "val",       "samp_rand", "samp_fixed", "samp_syst"};
    for (int i = 0; i < kWhereFunctionCount; ++i) EXPECT_STREQ(kWhereFunctions[i].name, names[i]) << i;
    EXPECT_EQ(function_index("val"), 34);
}

// The functions count positions differently: insert keeps the given number of leading characters,
// so 2 means after "ab", while substring starts at 1 and takes 0 as 1. A negative length drops the
// rest of the text in insert, and rtrim leaves one blank of an all-blank text.
TEST(RowFilterFunctions, TextResults) {
    struct Case {
        const char *name;
        std::vector<Arg> args;
        const char *expected;
    };
    // In an edit mask 9 copies the next character, $ skips one and other signs are inserted: "9$9"
    // makes "13" of "123456". Output stops with the source, so "12" gains no trailing dash. parse
    // takes each character of its last argument as a separator and treats a run of them as one.
    // replace maps single characters by position, and one without a partner ends the text: "a-b-c"
    // becomes "a".
    const Case cases[] = {
        {"concat", {txt("ab"), txt("cd")}, "abcd"},
        {"edit", {txt("123456"), txt("99-99-99")}, "12-34-56"},
        {"edit", {txt("123456"), txt("9$9")}, "13"},
        {"edit", {txt("12"), txt("99-9")}, "12"},
        {"insert", {txt("abcdef"), num(2), num(1), txt("XY")}, "abXYdef"},
        {"insert", {txt("abcdef"), num(2), num(-1), txt("XY")}, "abXY"},
        {"insert", {txt("abcdef"), num(-1), num(1), txt("XY")}, ""},
        {"insert", {txt("abc"), num(10), num(1), txt("XY")}, "abcXY"},
        {"insert", {txt("abcdef"), num(0), num(10), txt("XY")}, "XY"},
        {"left", {txt("abcdef"), num(2)}, "ab"},
        {"left", {txt("abcdef"), num(0)}, ""},
        {"left", {txt("abcdef"), num(-5)}, ""},
        {"left", {txt("abcdef"), num(100)}, "abcdef"},
        {"left", {txt("abcdef"), num(2.9)}, "ab"},
        {"ltrim", {txt(" \t\n abc ")}, "abc "},
        {"lcase", {txt("AbC1")}, "abc1"},
        {"repeat", {txt("ab"), num(3)}, "ababab"},
        {"repeat", {txt("ab"), num(0)}, ""},
        {"right", {txt("abcdef"), num(10)}, "abcdef"},
        {"right", {txt("abcdef"), num(2)}, "ef"},
        {"right", {txt("abcdef"), num(0)}, ""},
        {"rtrim", {txt("ab  ")}, "ab"},
        {"rtrim", {txt("   ")}, " "},
        {"rtrim", {txt("ab\t")}, "ab\t"},
        {"substring", {txt("abcdef"), num(2), num(3)}, "bcd"},
        {"substring", {txt("abcdef"), num(5), num(10)}, "ef"},
        {"substring", {txt("abcdef"), num(0), num(2)}, "ab"},
        {"substring", {txt("abcdef"), num(7), num(2)}, ""},
        {"substring", {txt("abcdef"), num(2), num(0)}, ""},
        {"ucase", {txt("aBc")}, "ABC"},
        {"parse", {txt("a,b,,c"), num(3), txt(",")}, "c"},
        {"parse", {txt(",,a b"), num(1), txt(", ")}, "a"},
        {"parse", {txt("a b"), num(-3), txt(" ")}, "a"},
        {"parse", {txt("a b"), num(3), txt(" ")}, ""},
        {"parse", {txt("a b"), num(2), txt("")}, ""},
        {"parse", {txt("a b"), num(1), txt("")}, "a b"},
        {"input_file", {num(3)}, ""},
        {"fnumb", {txt("%.2f"), num(3.14159)}, "3.14"},
        {"fnumb", {txt("<%g%%>"), num(0.5)}, "<0.5%>"},
        {"fnumb", {txt("%d"), num(3)}, ""},
        {"fnumb", {txt("%n"), num(3)}, ""},
        {"fnumb", {txt("no conversion"), num(3)}, ""},
        {"pcase", {txt("hELLO wORLD  x")}, "Hello World  X"},
        {"concatn", {txt("ab"), num(4), txt("c")}, "ab  c"},
        {"concatn", {txt("abcdef"), num(2), txt("c")}, "abc"},
        {"concatn", {txt("ab"), num(0), txt("c")}, ""},
        {"replace", {txt("a-b-c"), txt("-x"), txt("+y")}, "a+b+c"},
        {"replace", {txt("a-b-c"), txt("-"), txt("")}, "a"},
        {"replace", {txt("a-b-c"), txt(""), txt("+")}, "a-b-c"},
        {"str", {num(2.9)}, "2"},
        {"str", {num(-2.9)}, "-2"},
        {"str", {num(1e100)}, "-2147483648"},
        {"str", {num(std::nan(""))}, "-2147483648"},
    };
    for (const Case &c : cases) {
        const WhereResult r = call(c.name, c.args);
        EXPECT_STREQ(r.text, c.expected) << c.name << "(" << (c.args.empty() ? "" : c.args[0].text) << ")";
    }
    // parse reads only the first 255 bytes.
    const std::string long_text = std::string(255, 'a') + " b";
    // The blank and the "b" lie behind the 255th byte, so parse sees a single long word and has no
    // second one to return.
    EXPECT_STREQ(call("parse", {txt(long_text.c_str()), num(2), txt(" ")}).text, "");
}

TEST(RowFilterFunctions, NumberResults) {
    const double d2003 = date_value(2003, 1, 2);  // a Thursday
    const double d1965 = date_value(1965, 6, 15);
    const double d2004 = date_value(2004, 12, 31);
    struct Case {
        const char *name;
        std::vector<Arg> args;
        double expected;
    };
    // A byte above 127 counts as signed in ascii: 0xC3 is 195, and 195 - 256 = -61. locate starts
    // its search at the third argument but reports the place counted from the start of the text,
    // with 0 for not found. For the 1965 date, dayofweek and dayofyear give 0 although month and
    // year still work, and an impossible month or day makes date() return the missing value.
    const Case cases[] = {
        {"abs", {num(-2.5)}, 2.5},
        {"sqrt", {num(9)}, 3},
        {"sqrt", {num(-9)}, 0},
        {"ascii", {txt("A")}, 65},
        {"ascii", {txt("\xC3\xA9")}, -61},
        {"ascii", {txt("")}, 0},
        {"length", {txt("abc")}, 3},
        {"locate", {txt("abcabc"), txt("bc"), num(1)}, 2},
        {"locate", {txt("abcabc"), txt("bc"), num(3)}, 5},
        {"locate", {txt("abcabc"), txt("bc"), num(-4)}, 2},
        {"locate", {txt("abcabc"), txt("bc"), num(7)}, 0},
        {"locate", {txt("abcabc"), txt("x"), num(1)}, 0},
        {"dayofmonth", {num(d2003)}, 2},
        {"dayofmonth", {num(d2003 + 0.75)}, 2},
        {"dayofweek", {num(d2003)}, 5},
        {"dayofweek", {num(d1965)}, 0},
        {"dayofyear", {num(d2004)}, 366},
        {"dayofyear", {num(d1965)}, 0},
        {"month", {num(d2004)}, 12},
        {"month", {num(d1965)}, 6},
        {"quarter", {num(d2004)}, 4},
        {"quarter", {num(d2003)}, 1},
        {"week", {num(d2003)}, 1},
        {"week", {num(d2004)}, 53},
        {"year", {num(d2003)}, 103},
        {"year", {num(d1965)}, 65},
        {"year", {num(where_missing_value())}, 0},
        {"month", {num(where_missing_value())}, 0},
        {"dayofweek", {num(where_missing_value())}, 0},
        {"date", {num(103), num(1), num(2)}, d2003},
        {"date", {num(103), num(13), num(2)}, where_missing_value()},
        {"date", {num(103), num(1), num(40)}, where_missing_value()},
        {"power", {num(2), num(10)}, 1024},
        {"val", {txt("12.5kg")}, 12.5},
        {"val", {txt("  -3e2")}, -300},
        {"val", {txt("kg")}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(call(c.name, c.args).number, c.expected) << c.name;
    const double today = call("curdate", {}).number;
    // Casting to an integer drops a fraction, so equality proves that curdate gives a whole day
    // without the time.
    EXPECT_EQ(today, static_cast<double>(static_cast<int64_t>(today)));
    EXPECT_GT(today, date_value(2020, 1, 1));
}

TEST_F(RowFilter, FunctionsThroughFilters) {
    set("s", "abcdef");
    set("t", "XY");
    set("name", "12.5kg");
    set("x", 2.9);
    struct Case {
        const char *filter;
        int accepted;
    };
    // Inside an expression a text constant needs double quotes, because single quotes there
    // enclose a variable's name. Values after the relation take either kind.
    const Case cases[] = {
        {"substring(s, 2, 3) = 'bcd'", 1},
        {"right(s, 10) = 'abcdef'", 1},
        {"left(s, 0) = ''", 1},
        {"insert(s, 2, 1, t) = 'abXYdef'", 1},
        {"concatn(\"ab\", 4, \"c\") = 'ab  c'", 1},
        {"length(concatn(\"ab\", 4, \"c\")) = 5", 1},
        {"str(x) = '2'", 1},
        {"val(name) = 12.5", 1},
        {"val(name) + 1 = 13.5", 1},
        {"concat(left(s, 2), right(s, 2)) = 'abef'", 1},
        {"locate(s, \"cd\", 1) = 3", 1},
        {"ascii(s) = 97", 1},
        {"power(x, 0) = 1", 1},
        {"SUBSTRING(s, 2, 3) = 'bcd'", 1},
        {"input_file(ext) = ''", 1},
        {"fnumb(\"%.1f\", x) = '2.9'", 1},
        {"parse(\"a;b;c\", 2, \";\") = 'b'", 1},
        {"edit(s, \"9$9\") = 'ac'", 1},
        {"pcase(s) = 'Abcdef'", 1},
        {"replace(s, \"c\", \"z\") = 'abzdef'", 1},
        {"ucase(s) = 'ABCDEF'", 1},
        {"ltrim(\"  a\") = 'a'", 1},
        {"rtrim(s) = s", 1},
        {"abs(sqrt(16) - 4) = 0", 1},
        {"date(103, 1, 2) - date(103, 1, 1) = 1", 1},
        {"curdate() - date(120, 1, 1) > 0", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(filter(c.filter), c.accepted) << c.filter;
}

// ---- Sampling -------------------------------------------------------------------------------

struct Sampling : WhereFixture {
    void SetUp() override {
        WhereFixture::SetUp();
        // The generator's state and its seed are global to the process. Without the reset, the
        // numbers a test sees would depend on which tests ran before it; TearDown puts the saved
        // seed back for the same reason.
        sampling_reset_for_tests();
        saved_seed = g_sampling_seed;
    }
    void TearDown() override {
        g_sampling_seed = saved_seed;
        sampling_reset_for_tests();
        WhereFixture::TearDown();
    }
    int32_t saved_seed = 0;

    // Installs the filter once and then evaluates it repeatedly on an unchanged record.
    // Differences between the answers therefore come only from the sampling state carried from one
    // call to the next.
    int selected_over(const char *text, int records) {
        EXPECT_EQ(KR_ParseWhere(handle, text, 1), 0) << KR_GetErrorMsg(handle);
        int n = 0;
        for (int i = 0; i < records; ++i) n += where_evaluate(env) ? 1 : 0;
        return n;
    }
};

TEST_F(Sampling, KnownSequences) {
    EXPECT_EQ(sampling_next(), 1328903628);  // never seeded: seeded with 1
    EXPECT_EQ(sampling_next(), 247269153);
    EXPECT_EQ(sampling_next(), 240502760);
    EXPECT_EQ(sampling_seed(1), 1);
    // The same number as the first one above, so a generator that was never seeded and one seeded
    // with 1 run through the same sequence.
    EXPECT_EQ(sampling_next(), 1328903628);
    EXPECT_EQ(sampling_seed(12345), 12345);
    EXPECT_EQ(sampling_next(), 687708227);
    EXPECT_EQ(sampling_next(), 963431398);
    EXPECT_EQ(sampling_next(), 1184172046);
    sampling_seed(1);
    EXPECT_EQ(KR_RandInt(10), 6);
    for (int i = 0; i < 1000; ++i) {
        const int v = KR_RandInt(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        // Both ends are excluded, which callers may rely on when they take a logarithm or divide
        // by the result.
        const double u = sampling_uniform();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST_F(Sampling, ClockSeedIsKeptForTheNextPass) {
    // Usable seeds run from 1 to the modulus less 1. Values outside are replaced, and the function
    // returns the seed really used so that a caller can repeat the sequence.
    for (int32_t s : {0, -5, kSamplingModulus}) {
        const int32_t used = sampling_seed(s);
        EXPECT_GE(used, 1);
        EXPECT_LT(used, kSamplingModulus);
    }
    // A seed of 0 asks for one to be chosen. The choice is written back to g_sampling_seed, so the
    // second reseed finds it there and restarts the same sequence instead of choosing again.
    g_sampling_seed = 0;
    sampling_reseed();
    const int32_t kept = g_sampling_seed;
    EXPECT_GE(kept, 1);
    // Elements in braces are evaluated from left to right, so the three numbers are stored in the
    // order they were drawn.
    const int32_t first[] = {sampling_next(), sampling_next(), sampling_next()};
    sampling_reseed();
    EXPECT_EQ(g_sampling_seed, kept);
    for (int32_t v : first) EXPECT_EQ(sampling_next(), v);
}

TEST_F(Sampling, FixedAndSystematicSamples) {
    g_sampling_seed = 777;
    // The sample size is exact for any seed, unlike samp_rand, which decides by a rate: 10 of 100
    // records are taken.
    EXPECT_EQ(selected_over("samp_fixed(10, 100)", 100), 10);
    EXPECT_EQ(env->transfer.filter_uses_sampling, 1);
    // The flag follows the installed filter; a check leaves it alone.
    EXPECT_EQ(KR_ParseWhere(handle, "x = 1", 0), 0);
    EXPECT_EQ(env->transfer.filter_uses_sampling, 1);
    EXPECT_EQ(KR_ParseWhere(handle, "x = 1", 1), 0);
    EXPECT_EQ(env->transfer.filter_uses_sampling, 0);
    EXPECT_EQ(KR_ParseWhere(handle, "x = 1 & rand() < 2", 1), 0);
    EXPECT_EQ(env->transfer.filter_uses_sampling, 1);
    EXPECT_EQ(KR_ParseWhere(handle, "", 1), 0);
    EXPECT_EQ(env->transfer.filter_uses_sampling, 0);
    EXPECT_TRUE(where_evaluate(env));  // no filter keeps every record
    EXPECT_EQ(selected_over("samp_fixed(5, 5)", 5), 5);
    // Asking for more records than there are takes all of them, 5 here.
    EXPECT_EQ(selected_over("samp_fixed(8, 5)", 5), 5);
    EXPECT_EQ(selected_over("samp_fixed(0, 5)", 5), 0);
    EXPECT_EQ(selected_over("samp_syst(1)", 12), 12);
    for (int32_t seed : {1, 2, 3, 99, 12345}) {
        // The seed has to be set before the filter is installed, because installing starts the
        // sequence from it.
        g_sampling_seed = seed;
        ASSERT_EQ(KR_ParseWhere(handle, "samp_syst(4)", 1), 0);
        std::vector<int> picked;
        for (int i = 0; i < 12; ++i)
            if (where_evaluate(env)) picked.push_back(i);
        // Twelve records with a step of 4 give exactly three picks: a random start among the first
        // four and then each fourth record, for example 2, 6 and 10.
        ASSERT_EQ(picked.size(), 3u) << seed;
        EXPECT_LT(picked[0], 4);
        EXPECT_EQ(picked[1] - picked[0], 4);
        EXPECT_EQ(picked[2] - picked[1], 4);
    }
    // The same seed selects the same records on a second pass.
    g_sampling_seed = 42;
    ASSERT_EQ(KR_ParseWhere(handle, "samp_rand(0.3)", 1), 0);
    std::vector<bool> pass1, pass2;
    for (int i = 0; i < 50; ++i) pass1.push_back(where_evaluate(env));
    // A second pass over the same data needs this call. Without it the generator would go on from
    // where the first pass stopped and select other records.
    sampling_reseed();
    for (int i = 0; i < 50; ++i) pass2.push_back(where_evaluate(env));
    EXPECT_EQ(pass1, pass2);
    EXPECT_EQ(selected_over("samp_rand(1)", 20), 20);
    EXPECT_EQ(selected_over("samp_rand(0)", 20), 0);
    EXPECT_EQ(selected_over("rand() < 2", 5), 5);
    // Hostile arguments: nothing traps.
    set("x", 1e300);
    // No count is expected here; the huge and negative arguments only have to be evaluated to the
    // end without an error.
    selected_over("samp_fixed(x, -x)", 5);
    EXPECT_EQ(selected_over("samp_syst(0)", 5), 5);
    selected_over("samp_syst(-x)", 5);
    set_missing("x");
    selected_over("samp_fixed(x, x)", 5);
}

}  // namespace
}  // namespace kr
