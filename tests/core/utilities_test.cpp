/*
 * Pins down the exact results of the small text, date, string and checksum helpers that other code
 * builds on, edge cases first: limits, empty and null input, values out of range. Most tests call
 * one helper with literal input and need no environment. The checksum and date-by-type tests open
 * one, because these helpers take dictionary variables or formats from it, and close it at the
 * end. Month numbering differs between the date helpers, so the literals must be read per call.
 */
#include "core/utilities.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "platform/dates.h"

namespace kr {
namespace {

// Reads every line of text with read_text_line(n) and lists "result:line".
std::vector<std::string> lines_of(const std::string &text, int n) {
    std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    std::vector<std::string> out;
    // An overlong line returns n + 1 characters, as "-3:abcdef" shows for n = 5, and the NUL needs
    // one more byte.
    std::vector<char> buffer(static_cast<size_t>(n) + 2);
    // Bounds the loop in case the end of the text is never reported.
    for (int guard = 0; guard < 20; ++guard) {
        int length = -1;
        const int rc = read_text_line(buffer.data(), n, f, &length);
        // Stored before the check for -1, so a complete list ends with "-1:".
        out.push_back(std::to_string(rc) + ":" + buffer.data());
        if (rc == -1) break;
        if (rc == 0) {
            EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer.data()));
        }
    }
    std::fclose(f);
    return out;
}

TEST(ReadTextLine, LineEndsAndLimits) {
    using V = std::vector<std::string>;
    EXPECT_EQ(lines_of("abcde\n", 5), (V{"0:abcde", "-1:"}));
    // The sixth character is returned with the -3. The next call continues behind it and finds
    // only the line end, hence the empty line.
    EXPECT_EQ(lines_of("abcdef\n", 5), (V{"-3:abcdef", "0:", "-1:"}));
    // CR LF, CR alone and LF alone each end one line; the pair does not produce an empty line in
    // between.
    EXPECT_EQ(lines_of("a\r\nb\rx\n", 5), (V{"0:a", "0:b", "0:x", "-1:"}));
    // \x8A without its top bit is 0x0A, so it completes the pair begun by the CR. The literal is
    // split because "b" would otherwise be read as another hex digit.
    EXPECT_EQ(lines_of("a\r\x8A" "b", 5), (V{"0:a", "0:b", "-1:"}));  // low 7 bits are LF
    EXPECT_EQ(lines_of("last", 5), (V{"0:last", "-1:"}));
    EXPECT_EQ(lines_of("\n\nz", 5), (V{"0:", "0:", "0:z", "-1:"}));
    EXPECT_EQ(lines_of("ab\x1A" "cd\n", 5), (V{"0:ab", "-1:"}));  // Ctrl-Z ends the text
    EXPECT_EQ(lines_of("", 5), (V{"-1:"}));
}

TEST(ReadTextLine, ReadErrorIsReported) {
    std::FILE *f = std::fopen("/dev/null", "w");  // reading a write-only stream fails
    ASSERT_NE(f, nullptr);
    char buffer[8];
    int length = 0;
    // A read error has its own result, apart from the -1 for the end of the text.
    EXPECT_EQ(read_text_line(buffer, 5, f, &length), -2);
    std::fclose(f);
}

TEST(Utilities, TodayIsLocal) {
    int m = -1, d = -1, y = -1;
    const std::time_t t = std::time(nullptr);
    today_mdy(&m, &d, &y);
    std::tm local{};
    localtime_r(&t, &local);
    // The month counts from 0 as in std::tm, unlike the one date_from_mdy takes.
    EXPECT_EQ(m, local.tm_mon);
    EXPECT_EQ(d, local.tm_mday);
    // tm_year counts from 1900, so 2003 is 103 there and 3 here.
    EXPECT_EQ(y, local.tm_year % 100);
}

TEST(Utilities, DateTexts) {
    double v = 0;
    // Here the month counts from 1 and the year from 1900.
    ASSERT_EQ(date_from_mdy(5, 17, 103, &v), 0);  // 2003-05-17
    char text[16];
    date_to_yyyymmdd(v, text);
    EXPECT_STREQ(text, "20030517");
    double back = 0;
    EXPECT_EQ(yyyymmdd_to_date("20030517", &back), 0);
    EXPECT_EQ(back, v);
    // Only the first eight characters are read; whatever follows is ignored.
    EXPECT_EQ(yyyymmdd_to_date("20030517trailing", &back), 0);
    EXPECT_EQ(yyyymmdd_to_date("2003051", &back), -1);  // stops at the end of a short text
    EXPECT_EQ(yyyymmdd_to_date("20030533", &back), -1);
    EXPECT_EQ(yyyymmdd_to_date(nullptr, &back), -1);
    // A day number beyond the supported dates gives the empty text, not a wrong date.
    date_to_yyyymmdd(3000000, text);
    EXPECT_STREQ(text, "");
    // A year before 1000 keeps eight digits (LibreOffice reads " 9990101" as no date).
    double early = 0;
    ASSERT_EQ(date_from_mdy(1, 2, 999 - 1900, &early), 0);
    date_to_yyyymmdd(early, text);
    EXPECT_STREQ(text, "09990102");
    EXPECT_EQ(yyyymmdd_to_date(text, &back), 0);
    EXPECT_EQ(back, early);

    date_to_mdy_text(nullptr, v, text, sizeof text);
    // Without an environment the year has two digits. The month is padded with a blank, so the
    // text is always eight characters wide in this form.
    EXPECT_STREQ(text, " 5/17/03");
    Environment env;
    date_to_mdy_text(&env, v, text, sizeof text);
    EXPECT_STREQ(text, " 5/17/03");
    env.transfer.four_digit_year = 1;
    date_to_mdy_text(&env, v, text, sizeof text);
    EXPECT_STREQ(text, " 5/17/2003");
    ASSERT_EQ(date_from_mdy(12, 1, 95, &v), 0);
    date_to_mdy_text(nullptr, v, text, sizeof text);
    EXPECT_STREQ(text, "12/01/95");
    date_to_mdy_text(nullptr, NAN, text, sizeof text);
    EXPECT_STREQ(text, "");
    // Four bytes cannot hold "12/01/95"; the text is dropped as a whole rather than cut to a
    // misleading part.
    date_to_mdy_text(nullptr, v, text, 4);  // too small: the empty text
    EXPECT_STREQ(text, "");
}

TEST(Utilities, CharacterClasses) {
    EXPECT_EQ(char_in_class('m', "a-z"), 1);
    EXPECT_EQ(char_in_class('z', "a-z"), 1);
    EXPECT_EQ(char_in_class('A', "a-z"), 0);
    // Between two characters the '-' only marks the range and is not itself a member.
    EXPECT_EQ(char_in_class('-', "a-z"), 0);
    EXPECT_EQ(char_in_class('-', "a-z-"), 1);   // a trailing '-' is a character
    EXPECT_EQ(char_in_class('_', "a-zA-Z0-9_"), 1);
    EXPECT_EQ(char_in_class('\xE9', "a-z"), 0);
    EXPECT_EQ(char_in_class('\xE9', "\x80-\xFF"), 1);  // signed bytes: -128 to -1
    // 'a' is 97 and lies above the range's end of -1, while \xE9 is -23 and falls inside it.
    EXPECT_EQ(char_in_class('a', "\x80-\xFF"), 0);

    char text[32] = "a-b.c";
    replace_invalid_chars(text, 10, "a-z");
    EXPECT_STREQ(text, "a_b_c");
    std::strcpy(text, "abc.def.ghi");
    // The length also cuts the text: five characters remain, with the '.' among them replaced.
    replace_invalid_chars(text, 5, "a-z");
    EXPECT_STREQ(text, "abc_d");
}

TEST(Utilities, TrimPrefixAndCopy) {
    char text[300] = "ab    ";
    trim_at_len(text, 10);
    EXPECT_STREQ(text, "ab");
    std::strcpy(text, "    ");
    trim_at_len(text, 10);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "abc def  ghi");
    // The first nine characters are "abc def" and two blanks. The cut comes first and the trim
    // second; the blank inside stays.
    trim_at_len(text, 9);
    EXPECT_STREQ(text, "abc def");

    std::strcpy(text, "9abc");
    prefix_char_if_missing(text, '_');
    EXPECT_STREQ(text, "_9abc");
    std::strcpy(text, "_abc");
    prefix_char_if_missing(text, '_');
    EXPECT_STREQ(text, "_abc");
    // 260 characters plus the prefix would make 261; the result is held to 254, losing characters
    // at the end.
    std::memset(text, 'x', 260);
    text[260] = 0;
    prefix_char_if_missing(text, '_');
    EXPECT_EQ(std::strlen(text), 254u);
    EXPECT_EQ(text[0], '_');

    // Filled without a NUL, so the copy has to supply the terminator itself: three characters and
    // the NUL fill the four bytes.
    char small[4] = {'#', '#', '#', '#'};
    str_copy_bounded(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
    str_copy_bounded(small, "a", sizeof small);
    EXPECT_STREQ(small, "a");
    EXPECT_EQ(small[3], 0);
}

TEST(Utilities, OwnedStrings) {
    // No text is represented by a null pointer, for empty and null input alike, so callers need
    // not tell the two apart.
    EXPECT_EQ(dup_string(""), nullptr);
    EXPECT_EQ(dup_string(nullptr), nullptr);
    char *copy = dup_string("abc");
    EXPECT_STREQ(copy, "abc");
    std::free(copy);

    char *slot = nullptr;
    set_string_copy(&slot, "");
    EXPECT_EQ(slot, nullptr);
    replace_owned_string(&slot, "first", 1);
    ASSERT_NE(slot, nullptr);
    // Kept to compare addresses; equal contents alone would not show whether the string was
    // reallocated.
    const char *kept = slot;
    replace_owned_string(&slot, "first", 1);
    EXPECT_EQ(slot, kept);  // an equal text is left alone
    replace_owned_string(&slot, "second", 1);
    EXPECT_STREQ(slot, "second");
    replace_owned_string(&slot, "", 1);
    EXPECT_EQ(slot, nullptr);
    replace_owned_string(&slot, nullptr, 1);
    EXPECT_EQ(slot, nullptr);

    char fixed[] = "static";
    slot = fixed;
    // The old pointer is an array on the stack, and freeing it would be undefined. The replacement
    // is a heap copy, which the test then frees.
    replace_owned_string(&slot, "heap", 0);  // not owned: not freed
    EXPECT_STREQ(slot, "heap");
    std::free(slot);
}

TEST(Utilities, DoubleToFloat) {
    float f = 0;
    double_to_float(&f, 1.5);
    EXPECT_EQ(f, 1.5f);
    double_to_float(&f, 0.1);
    EXPECT_NE(static_cast<double>(f), 0.1);
    // A double beyond the float range becomes infinity with its sign, not the largest float.
    double_to_float(&f, 1e300);
    EXPECT_TRUE(std::isinf(f));
    double_to_float(&f, -1e300);
    EXPECT_TRUE(std::isinf(f) && f < 0);
    double_to_float(&f, NAN);
    EXPECT_TRUE(std::isnan(f));
}

// The sum runs over the variables in list order, taking name, type letter and label of each.
// "name" has no label and adds only its name and letter.
TEST(DictionaryChecksum, CrcCcittOverPrintableBytes) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    Environment *env = env_lookup(h);
    Variable vars[3] = {};
    char age_label[] = "Age in years";
    char born_label[] = "Date\tof birth";  // the tab is not printable: skipped
    std::strcpy(vars[0].name, "age");
    vars[0].type = kTypeInt;
    vars[0].label = age_label;
    std::strcpy(vars[1].name, "name");
    vars[1].type = kTypeString;
    std::strcpy(vars[2].name, "born");
    vars[2].type = kTypeDate;
    vars[2].label = born_label;
    vars[0].next = &vars[1];
    vars[1].next = &vars[2];
    // The environment now points to variables on this function's stack.
    env->transfer.variables = vars;
    uint32_t sum = 0;
    EXPECT_EQ(DictionaryChecksum(env, &sum), 0);
    // binascii.crc_hqx(b"age" b"i" b"Age in years" b"name" b"s" b"born" b"/" b"Dateof birth", 0)
    EXPECT_EQ(sum, 0x6A82u);
    uint32_t through_option = 0;
    // This option hands a result back: the text argument is really the address of a uint32_t that
    // receives the checksum.
    EXPECT_EQ(KR_SetOption(h, 231, 0, reinterpret_cast<const char *>(&through_option)), 0);
    EXPECT_EQ(through_option, 0x6A82u);
    // Shows that an empty dictionary sums to 0. It also has to happen before the environment is
    // closed, which must not find the stack variables in its list.
    env->transfer.variables = nullptr;
    EXPECT_EQ(DictionaryChecksum(env, &sum), 0);
    EXPECT_EQ(sum, 0u);
    KR_CloseEnvironment(h);
}

TEST(Utilities, DateValuesAsTextByVariableType) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    Environment *env = env_lookup(h);
    Variable date = {}, time = {}, stamp = {};
    date.type = kTypeDate;
    time.type = kTypeTime;
    stamp.type = kTypeDateTime;
    stamp.print_width = 10;
    double v = 0;
    // KR_ToIDate counts months from 0, so 11 is December, and takes the full year.
    ASSERT_EQ(KR_ToIDate(11, 31, 1998, 11, 55, 55, &v), 0);
    char text[64];
    EXPECT_EQ(date_value_to_text(env, &date, v, text, sizeof text), 10);
    EXPECT_STREQ(text, "12/31/1998");
    // A time variable holds elapsed time: within a day a time, else its sign and whole hours.
    EXPECT_EQ(date_value_to_text(env, &time, v - std::floor(v), text, sizeof text), 8);
    EXPECT_STREQ(text, "11:55:55");
    // Minus one hour is not within a day counted from 0, so it is written as a sign and hours
    // without padding.
    EXPECT_EQ(date_value_to_text(env, &time, -1.0 / 24, text, sizeof text), 8);
    EXPECT_STREQ(text, "-1:00:00");
    // 100 hours stay hours; they are not reduced to four days and a remainder.
    EXPECT_EQ(date_value_to_text(env, &time, 100.0 / 24, text, sizeof text), 9);
    EXPECT_STREQ(text, "100:00:00");
    EXPECT_EQ(date_value_to_text(env, &stamp, v, text, sizeof text), 10);  // cut to the print width
    EXPECT_STREQ(text, "12/31/1998");
    stamp.print_width = 0;
    // With print_width 0 only the buffer limits the text: six bytes hold five characters and the
    // NUL.
    EXPECT_EQ(date_value_to_text(env, &stamp, v, text, 6), 5);  // never beyond the buffer
    EXPECT_STREQ(text, "12/31");
    EXPECT_EQ(date_value_to_text_fmt(env, &date, v, text, sizeof text, "%Y"), 4);
    EXPECT_STREQ(text, "1998");
    EXPECT_EQ(date_value_to_text(env, &date, 3000000, text, sizeof text), -1);
    EXPECT_STREQ(text, "");

    // Text length plus one for the NUL: 10 + 1 for a date, 8 + 1 for a time, 19 + 1 for both
    // together.
    EXPECT_EQ(date_output_width(env, kTypeDate), 11);
    EXPECT_EQ(date_output_width(env, kTypeTime), 9);
    EXPECT_EQ(date_output_width(env, kTypeDateTime), 20);
    // Changes the date format of the environment, which the width and the text below both follow.
    ASSERT_EQ(KR_SetDateFmt(h, 2, 0, "%d %B %Y"), 0);
    EXPECT_EQ(date_output_width(env, kTypeDate), 17);  // "31 December 1998"
    EXPECT_EQ(date_value_to_text(env, &date, v, text, sizeof text), 16);
    EXPECT_STREQ(text, "31 December 1998");
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
