#include "formats/text/text_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "tests/support/env_fixture.h"

namespace kr {
namespace {

struct TextParse : EnvTest {
    struct Number {
        double value;
        int32_t missing, decimals, digits, status;
    };
    Number parse(const std::string &s, int32_t status_in = 0) {
        Number n{};
        n.status = status_in;
        n.value = txt_parse_number(env, s.c_str(), static_cast<int32_t>(s.size()), &n.missing, &n.decimals, &n.digits,
                                   &n.status);
        return n;
    }
    double date(const char *text, int32_t *kind) {
        double v = -1;
        EXPECT_EQ(txt_parse_date_field(env, &v, text, kDateTextNulTerminated, kind), 0) << text;
        return v;
    }
    static double ymd(int y, int m, int d) {
        double v = 0;
        date_from_mdy(m, d, y - 1900, &v);
        return v;
    }
    std::vector<std::pair<std::string, int>> fields(std::string line) {
        std::vector<std::pair<std::string, int>> out;
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        char *pos = buffer.data();
        char *end = buffer.data() + line.size();
        while (pos < end) {
            char *field = pos;
            int32_t quoted = 0;
            pos = txt_next_field(env, &field, &quoted);
            out.emplace_back(field, quoted);
        }
        return out;
    }
};

TEST_F(TextParse, NumbersWithTheDefaultPunctuation) {
    struct Case {
        const char *text;
        double value;
        int32_t missing, decimals, digits, status;
    } cases[] = {
        {"1,234.50", 1234.5, 0, 2, 6, 0},
        {"$-12", -12, 0, 0, 2, 0},
        {"  42 ", 42, 0, 0, 2, 0},
        {"+7", 7, 0, 0, 1, 0},
        {"1e5", 100000, 0, 0, 2, 0},
        {"1.5e-3", 0.0015, 0, 2, 3, 0},
        {"12,345,678.5", 12345678.5, 0, 1, 9, 0},
        {"-1,234", -1234, 0, 0, 4, 0},
        {"$1,234e2", 123400, 0, 0, 5, 0},
        {"12-", 0, 1, 0, 0, 1},
        {"1.2.3", 0, 1, 0, 0, 1},
        {"e5", 0, 1, 0, 0, 1},
        {"1e", 0, 1, 0, 0, 1},
        {"--1", 0, 1, 0, 0, 1},
        {"12a", 0, 1, 0, 0, 2},
        {"", 0, 1, 0, 0, 1},
        {"   ", 0, 1, 0, 0, 1},
        {".", 0, 1, 0, 0, 1},
        // Plain texts: a minus, digits and a point, in every place the point may stand.
        {"5.", 5, 0, 0, 1, 0},
        {".5", 0.5, 0, 1, 1, 0},
        {"-.5", -0.5, 0, 1, 1, 0},
        {"-0.250", -0.25, 0, 3, 4, 0},
        {"000", 0, 0, 0, 3, 0},
        {"123456789012345", 123456789012345.0, 0, 0, 15, 0},
        {"1234567890.12345", 1234567890.12345, 0, 5, 15, 0},
        {"1234567890123456", 1234567890123456.0, 0, 0, 16, 0},
        {"12345678901234.56", 12345678901234.56, 0, 2, 16, 0},
        {"-", 0, 1, 0, 0, 1},
        {"-.", 0, 1, 0, 0, 1},
        {"1..", 0, 1, 0, 0, 1},
        {"1.2.", 0, 1, 0, 0, 1},
        {"-1-", 0, 1, 0, 0, 1},
        {"-5 ", -5, 0, 0, 1, 0},
        {"5.-", 0, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Number n = parse(c.text);
        EXPECT_EQ(n.status, c.status) << c.text;
        EXPECT_EQ(n.missing, c.missing) << c.text;
        EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(n.decimals, c.decimals) << c.text;
            EXPECT_EQ(n.digits, c.digits) << c.text;
        }
    }
    Number zero = parse("-0");
    EXPECT_EQ(zero.status, 0);
    EXPECT_TRUE(std::signbit(zero.value));
    EXPECT_EQ(parse(std::string(300, '1')).status, kNumberBadChar);
    // A length shorter than the text stops the parse; so does a NUL.
    int32_t m, d, g, s = 0;
    EXPECT_EQ(txt_parse_number(env, "12345", 3, &m, &d, &g, &s), 123);
    s = 0;
    EXPECT_EQ(txt_parse_number(env, "12\0" "34", 5, &m, &d, &g, &s), 12);
}

// A thousands separator between digit groups only: a decimal comma's number read with the
// default punctuation is no number rather than a number a thousand times too large.
TEST_F(TextParse, ThousandsSeparatorsOnlyBetweenGroupsOfThree) {
    for (const char *text : {"3,5", "1234,5", "-0,25", "0,125", "1,23", "1,2345", "1,234,56", "1.5,000", ",123",
                             "1,,234", "1234,567", "1,23e3", "1,234,", "12,34.5"}) {
        const Number n = parse(text);
        EXPECT_EQ(n.status, kNumberNot) << text;
        EXPECT_EQ(n.missing, 1) << text;
    }
    KR_TxtDecimalPoint(handle, ',');
    KR_Txt000Punct(handle, '.');
    EXPECT_DOUBLE_EQ(parse("12.345.678,5").value, 12345678.5);
    EXPECT_DOUBLE_EQ(parse("1234,5").value, 1234.5);
    for (const char *text : {"1.5", "1234.5", "0.125", "1.23,4"}) EXPECT_EQ(parse(text).status, kNumberNot) << text;
    // A blank as the separator is skipped as blanks always were.
    KR_Txt000Punct(handle, ' ');
    EXPECT_DOUBLE_EQ(parse("1 234 5,5").value, 12345.5);
}

TEST_F(TextParse, NumbersReadExactlyAsTheGeneralReading) {
    // Data-like texts of 1 to 18 digits, with a point anywhere, a sign and thousands separators,
    // must give the very double that the general reading gives for their digits.
    std::mt19937_64 random(20261230);
    for (int i = 0; i < 100000; ++i) {
        std::string digits = std::to_string(random() % 1000000000000000000ull);
        const size_t point = random() % (digits.size() + 2);
        if (point <= digits.size()) digits.insert(point, ".");
        std::string text = digits;
        const size_t whole = std::min(digits.find('.'), digits.size());
        if (i % 4 == 0 && text[0] != '0')
            for (size_t at = whole; at > 3; at -= 3) text.insert(at - 3, ",");
        if (i % 3 == 0) text.insert(0, "-");
        const Number n = parse(text);
        ASSERT_EQ(n.missing, 0) << text;
        const size_t at = digits.find('.');
        ASSERT_EQ(n.digits, static_cast<int32_t>(digits.size() - (at != std::string::npos ? 1 : 0))) << text;
        ASSERT_EQ(n.decimals, at != std::string::npos ? static_cast<int32_t>(digits.size() - at - 1) : 0) << text;
        double expected = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), expected);
        if (i % 3 == 0) expected = -expected;
        ASSERT_EQ(n.value, expected) << text;
        ASSERT_EQ(std::signbit(n.value), std::signbit(expected)) << text;
    }
}

// The delimited reader takes the short form without the general reading: it must take nothing
// else (a blank, a sign, a separator, an exponent, a 16th digit, another punctuation) and give
// the general reading's value, digits and decimals for what it takes.
TEST_F(TextParse, TheShortFormIsOnlyTheShortForm) {
    for (const char *text : {"0", "-0", "7", "12.5", "-48977.35", "5.", ".5", "-.5", "999999999999999",
                             "-0.00000000000001", "123456789012345."}) {
        double value = 0;
        int32_t decimals = -1, digits = -1;
        ASSERT_TRUE(txt_parse_short_number(env->text_options, text, INT32_MAX, &value, &decimals, &digits)) << text;
        const Number n = parse(text);
        EXPECT_EQ(n.missing, 0) << text;
        EXPECT_EQ(value, n.value) << text;
        EXPECT_EQ(std::signbit(value), std::signbit(n.value)) << text;
        EXPECT_EQ(decimals, n.decimals) << text;
        EXPECT_EQ(digits, n.digits) << text;
    }
    for (const char *text : {"", "-", ".", "-.", "--1", "+1", " 1", "1 ", "1,000", "1e5", "1.2.3", "12-", "$5",
                             "1234567890123456", "0.123456789012345", "nan", "1\t"}) {
        double value = 42;
        int32_t decimals = 42, digits = 42;
        EXPECT_FALSE(txt_parse_short_number(env->text_options, text, INT32_MAX, &value, &decimals, &digits)) << text;
        EXPECT_EQ(value, 42) << text;
    }
    // A length stops it as a NUL does.
    double value = 0;
    int32_t decimals = 0, digits = 0;
    ASSERT_TRUE(txt_parse_short_number(env->text_options, "12x", 2, &value, &decimals, &digits));
    EXPECT_EQ(value, 12);
    // Other punctuation: the general reading decides.
    KR_TxtDecimalPoint(handle, ',');
    KR_Txt000Punct(handle, '.');
    EXPECT_FALSE(txt_parse_short_number(env->text_options, "12", INT32_MAX, &value, &decimals, &digits));
}

TEST_F(TextParse, NumbersWithADecimalComma) {
    KR_TxtDecimalPoint(handle, ',');
    KR_Txt000Punct(handle, '.');
    EXPECT_DOUBLE_EQ(parse("1.234,5").value, 1234.5);
    EXPECT_EQ(parse("1.234,5").decimals, 1);
    // Two decimal commas are as wrong as two points.
    EXPECT_EQ(parse("1,2,3").status, kNumberNot);
}

TEST_F(TextParse, MissingTokens) {
    EXPECT_EQ(parse(".", kNumberWantMissingTokens).missing, 1);
    EXPECT_EQ(parse(".", kNumberWantMissingTokens).status, 0);
    EXPECT_EQ(parse(".B", kNumberWantMissingTokens).missing, 3);
    EXPECT_EQ(parse("._", kNumberWantMissingTokens).missing, 29);
    EXPECT_EQ(parse("  .z ", kNumberWantMissingTokens).missing, 27);
    EXPECT_EQ(parse(".ab", kNumberWantMissingTokens).missing, 2);
    Number half = parse(".5", kNumberWantMissingTokens);
    EXPECT_EQ(half.missing, 0);
    EXPECT_DOUBLE_EQ(half.value, 0.5);
    // Without recognition a full stop is no number.
    EXPECT_EQ(parse(".").status, 1);
    // Extended missing values on read switch recognition on for every caller.
    KR_SetNaString(handle, 1, "extended");
    EXPECT_EQ(parse(".b").missing, 3);
    EXPECT_EQ(parse(".b").status, 0);
}

TEST_F(TextParse, ImpliedDecimalsAndWholeTexts) {
    double v = 0;
    EXPECT_EQ(txt_parse_number_field(env, "1234", 4, 2, &v), 0);
    EXPECT_DOUBLE_EQ(v, 12.34);
    EXPECT_EQ(txt_parse_number_field(env, "12.5", 4, 2, &v), 0);
    EXPECT_DOUBLE_EQ(v, 12.5);
    EXPECT_EQ(txt_parse_number_field(env, "12.", 3, 2, &v), 0);
    EXPECT_DOUBLE_EQ(v, 0.12);
    v = 99;
    EXPECT_EQ(txt_parse_number_field(env, "x", 1, 2, &v), 1);
    EXPECT_EQ(v, 99);  // untouched for a missing value
    EXPECT_EQ(txt_parse_number_cstr(env, "-2.25", &v), 0);
    EXPECT_DOUBLE_EQ(v, -2.25);
}

TEST_F(TextParse, DatesByKind) {
    int32_t kind = kDateKindInfer;
    double dt = date("03/15/2004 10:20", &kind);
    EXPECT_EQ(kind, 9);
    EXPECT_NEAR(dt, ymd(2004, 3, 15) + (10 * 60 + 20) / 1440.0, 1e-6);
    kind = kDateKindInfer;
    EXPECT_NEAR(date("10:20", &kind), (10 * 60 + 20) / 1440.0, 1e-6);
    EXPECT_EQ(kind, 8);
    kind = kDateKindInfer;
    EXPECT_DOUBLE_EQ(date("01/02/2003", &kind), ymd(2003, 1, 2));
    EXPECT_EQ(kind, 7);
    // A time where a date is wanted fails, and so does text.
    double v = 5;
    kind = kTypeDate;
    EXPECT_NE(txt_parse_date_field(env, &v, "10:20", kDateTextNulTerminated, &kind), 0);
    EXPECT_EQ(v, 0);
    kind = kDateKindInfer;
    EXPECT_NE(txt_parse_date_field(env, &v, "hello", kDateTextNulTerminated, &kind), 0);
    // An exact byte count.
    kind = kTypeDate;
    EXPECT_EQ(txt_parse_date(env, &v, "01/02/2003xyz", 10, &kind, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, ymd(2003, 1, 2));
}

TEST_F(TextParse, PositionalDates) {
    KR_TxtDateOrder(handle, 2);
    KR_TxtDatePunct(handle, '/');
    KR_TxtCenturyCutoff(handle, 30);
    struct Case {
        const char *text;
        int result;
        double value;
    } cases[] = {
        {"25/12/99", 0, ymd(1999, 12, 25)},   {"25/12/29", 0, ymd(2029, 12, 25)},
        {"25/DEC/2001", 0, ymd(2001, 12, 25)}, {"25/dec/2001", 0, ymd(2001, 12, 25)},
        {"25/JAN/2001", 0, ymd(2001, 1, 25)},  {"32/12/2001", -1, 7},
        {"25-12-2001", -1, 7},                 {"25/13/2001", -1, 7},
        {"31/02/2001", 1, 0},                  {"25/12/99999999999999", -1, 7},
    };
    for (const Case &c : cases) {
        double v = 7;
        int32_t kind = kDateKindInfer;
        EXPECT_EQ(txt_parse_date_field(env, &v, c.text, kDateTextNulTerminated, &kind), c.result) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(kind, 7) << c.text;
        }
    }
}

// A field may end anywhere inside an ISO 8601 datetime: each cut text, in a buffer of exactly its
// size, is read or refused without a read past its end (the sanitizer sees one); the cuts that read
// are those that end after the minutes, the seconds, a digit of the fraction or the offset's hours.
TEST(IsoDatetimeText, EveryCutEndsTheParseInsideTheText) {
    const struct {
        std::string whole;
        std::vector<size_t> read;  // the lengths of the cuts that are datetimes
    } cases[] = {{"2024-03-01T10:30:00.250+05:30", {16, 19, 21, 22, 23, 26, 27, 29}},
                 {"2024-03-01 10:30:00Z", {16, 19, 20}}};
    for (const auto &c : cases) {
        for (size_t n = 0; n <= c.whole.size(); ++n) {
            std::vector<char> text(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(n));
            text.push_back('\0');
            double value = 0;
            const bool expected = std::find(c.read.begin(), c.read.end(), n) != c.read.end();
            EXPECT_EQ(txt_parse_iso_datetime(text.data(), &value), expected) << c.whole.substr(0, n);
        }
    }
}

// A fraction of a second keeps its first three digits as milliseconds and drops the rest (no
// rounding that would carry into the second); a point or a comma with no digit after it is no
// fraction. Durations and ISO datetimes read a fraction alike, after a point or a comma.
TEST(FractionOfASecond, KeepsMillisecondsAndDropsFinerDigits) {
    const struct {
        const char *digits;
        int32_t millisecond;  // -1: refused
        const char *same_as;  // the three-digit fraction it reads as
    } cases[] = {
        {"5", 500, "500"},        {"25", 250, "250"},    {"250", 250, "250"},     {"2509", 250, "250"},
        {"9999", 999, "999"},     {"000001", 0, "000"},  {"0", 0, "000"},         {"", -1, nullptr},
        {"x", -1, nullptr},       {" 5", -1, nullptr},   {"-5", -1, nullptr},
    };
    for (const auto &c : cases) {
        int32_t millisecond = -7;
        const char *end = txt_parse_milliseconds(c.digits, &millisecond);
        if (c.millisecond < 0) {
            EXPECT_EQ(end, nullptr) << c.digits;
            EXPECT_EQ(millisecond, -7) << c.digits;
        } else {
            EXPECT_EQ(end, c.digits + std::strlen(c.digits)) << c.digits;
            EXPECT_EQ(millisecond, c.millisecond) << c.digits;
        }
        for (const char *point : {".", ","}) {
            const std::string duration = std::string("25:15:30") + point + c.digits;
            const std::string datetime = std::string("2024-03-01T10:30:15") + point + c.digits + "Z";
            double duration_value = 0, datetime_value = 0;
            EXPECT_EQ(txt_parse_duration(duration.c_str(), &duration_value), c.same_as != nullptr) << duration;
            EXPECT_EQ(txt_parse_iso_datetime(datetime.c_str(), &datetime_value), c.same_as != nullptr) << datetime;
            if (c.same_as == nullptr) continue;
            double want = 0;
            ASSERT_TRUE(txt_parse_duration((std::string("25:15:30.") + c.same_as).c_str(), &want));
            EXPECT_EQ(duration_value, want) << duration;
            ASSERT_TRUE(txt_parse_iso_datetime((std::string("2024-03-01T10:30:15.") + c.same_as + "Z").c_str(), &want));
            EXPECT_EQ(datetime_value, want) << datetime;
        }
    }
    // Past the digits: the caller's own end (a blank or the zone) follows, anything else refuses.
    int32_t millisecond = 0;
    const char text[] = "123456Z";
    EXPECT_EQ(txt_parse_milliseconds(text, &millisecond), text + 6);
    EXPECT_EQ(millisecond, 123);
    double value = 0;
    EXPECT_FALSE(txt_parse_duration("25:15:30.5x", &value));
    EXPECT_FALSE(txt_parse_iso_datetime("2024-03-01T10:30:15.5.5", &value));
    EXPECT_TRUE(txt_parse_duration("-0:00:00.001 ", &value));
    EXPECT_EQ(std::llround(value * 86400000.0), -1);
}

TEST_F(TextParse, FieldsWithQuotes) {
    KR_TxtQuoteChar(handle, '\'');
    using F = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(fields("a, 'b ''c'' d' ,e"), (F{{"a", 0}, {"b 'c' d", 1}, {"e", 0}}));
    EXPECT_EQ(fields("a,,b"), (F{{"a", 0}, {"", 0}, {"b", 0}}));
    EXPECT_EQ(fields("'',x"), (F{{"", 1}, {"x", 0}}));
    EXPECT_EQ(fields("'''a''',x"), (F{{"'a'", 1}, {"x", 0}}));
    EXPECT_EQ(fields("''a',x"), (F{{"a", 1}, {"x", 0}}));
    EXPECT_EQ(fields("'open, to the end"), (F{{"open, to the end", 1}}));
    EXPECT_EQ(fields("'it''s' , \tnext  "), (F{{"it's", 1}, {"next", 0}}));
    EXPECT_EQ(fields("x 'y' z,w"), (F{{"x 'y' z", 0}, {"w", 0}}));
    KR_TxtDelimiter(handle, ' ');
    EXPECT_EQ(fields("'a b' c"), (F{{"a b", 1}, {"c", 0}}));
    EXPECT_EQ(fields("a  b"), (F{{"a", 0}, {"", 0}, {"b", 0}}));
    KR_TxtDelimiter(handle, '\t');
    EXPECT_EQ(fields("a \t b\t"), (F{{"a", 0}, {"b", 0}}));
}

// Fields are found 16 bytes at a time where the line's end is known; split without the end, byte
// by byte, every line must give the same fields, with delimiters, quotes, doubled quotes and
// blanks at every place around a block's edge.
TEST_F(TextParse, FieldsFoundInBlocksAreTheFieldsFoundByteByByte) {
    struct Split {
        std::vector<std::string> fields;
        std::vector<int> quoted, delimited;
        bool operator==(const Split &) const = default;
    };
    auto split = [&](const std::string &line, bool blocks) {
        Split out;
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        char *pos = buffer.data();
        char *end = buffer.data() + line.size();
        while (pos < end) {
            char *field = pos;
            int32_t quoted = 0;
            bool delimited = false;
            pos = txt_next_field_ex(env, &field, &quoted, &delimited, blocks ? end : nullptr);
            out.fields.emplace_back(field);
            out.quoted.push_back(quoted);
            out.delimited.push_back(delimited ? 1 : 0);
        }
        return out;
    };
    const char *const shapes[] = {
        "@,x", "x,@", "'@',x", "'@'' y',x", "x,'@'", "@  ,x", "'@'  ,x", "'@", "@,", "'@''',''", "'''@',x",
        "@ 'q' @,x", "'@,@',x", "x,,@,,", "'@'x',y",
    };
    for (const char delimiter : {',', '\t', ' '}) {
        KR_TxtDelimiter(handle, delimiter);
        KR_TxtQuoteChar(handle, '\'');
        for (const char *shape : shapes) {
            for (size_t pad = 0; pad <= 40; ++pad) {
                std::string line;
                for (const char *c = shape; *c != '\0'; ++c) {
                    if (*c == '@') line += std::string(pad, 'a');
                    else line += *c == ',' ? delimiter : *c;
                }
                const Split bytewise = split(line, false);
                EXPECT_EQ(split(line, true), bytewise) << "[" << line << "]";
            }
        }
    }
    KR_TxtDelimiter(handle, ',');
    std::mt19937 random(99);
    const char alphabet[] = {'a', 'b', ',', '\'', ' ', '\t', 'x'};
    for (int round = 0; round < 3000; ++round) {
        std::string line(random() % 70, 'a');
        for (char &c : line) c = alphabet[random() % sizeof alphabet];
        EXPECT_EQ(split(line, true), split(line, false)) << "[" << line << "]";
    }
    // A long quoted field with a doubled quote past the first blocks.
    const std::string long_text(37, 'z');
    const Split long_line = split("'" + long_text + "''" + long_text + "'," + long_text, true);
    EXPECT_EQ(long_line.fields, (std::vector<std::string>{long_text + "'" + long_text, long_text}));
    EXPECT_EQ(long_line.quoted, (std::vector<int>{1, 0}));
}

TEST_F(TextParse, BoundedCopiesEndOnWholeCharacters) {
    char out[8];
    EXPECT_EQ(txt_copy_bounded(out, "abcdefghij", 8), 7);
    EXPECT_STREQ(out, "abcdefg");
    // "aaaaaé" is 7 bytes: the 2-byte character does not fit into 6 and is left out whole.
    EXPECT_EQ(txt_copy_bounded(out, "aaaaa\xC3\xA9z", 7), 5);
    EXPECT_STREQ(out, "aaaaa");
    EXPECT_EQ(txt_copy_bounded(out, "ab", 8), 2);
    EXPECT_EQ(txt_copy_bounded(out, "ab", 1), 0);
    EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace kr
