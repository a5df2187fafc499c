/*
 * Checks turning doubles into text and back: a form of at most 15 digits, a short path that may
 * decline, an exact form that reads back bit for bit, and the parser. Fixed tables pin down the
 * notation and edge cases, while seeded random values are compared with printf, to_chars, strtod
 * and from_chars. decimal_of makes two notations of one number comparable. The parse table is a
 * plain function because it runs a second time under a decimal-comma locale.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kr {
namespace {

std::string text_of(double value, int *decimals = nullptr) {
    char buffer[kNumberTextSize];
    // Filling the buffer first means that a missing terminator shows as a length that does not
    // match.
    std::memset(buffer, 'x', sizeof buffer);
    int length = format_double_digits(buffer, value, decimals);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return buffer;
}

struct FormatCase {
    double value;
    const char *text;
    // The number of characters after the point, exponent included: 1.25e-07 has 25e-07 behind it,
    // so 6, and 1e+21 has no point, so 0.
    int decimals;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FormatDouble, LaysOutFifteenDigitsByTheNotationRule) {
    // Whole numbers stay plain up to nine padding zeros: 12e9 needs nine and is written out, 1e10
    // would need ten and gets an exponent. Small values change between 0.0001 and 1e-05. Infinity
    // and NaN give an empty text, or a lone minus sign if their sign bit is set.
    const FormatCase cases[] = {
        {0.0, "0", 0},
        {-0.0, "-0", 0},
        {0.5, "0.5", 1},
        {100, "100", 0},
        {1.0 / 3, "0.333333333333333", 15},
        {2.0 / 3, "0.666666666666667", 15},
        {0.1 + 0.2, "0.3", 1},
        {123456789012345678.0, "123456789012346000", 0},
        {1e21, "1e+21", 0},
        {1.25e-7, "1.25e-07", 6},
        {123.456, "123.456", 3},
        {1e9, "1000000000", 0},
        {1e10, "1e+10", 0},
        {12e9, "12000000000", 0},
        {0.0001, "0.0001", 4},
        {0.00001, "1e-05", 0},
        {0.001, "0.001", 3},
        {1e5, "100000", 0},
        {1e100, "1e+100", 0},
        {1.5e20, "1.5e+20", 5},
        {1234567.125, "1234567.125", 3},
        {-118.625, "-118.625", 3},
        {4.94065645841247e-324, "4.94065645841247e-324", 19},
        {std::numeric_limits<double>::max(), "1.79769313486232e+308", 19},
        {999999999999999.5, "1e+15", 0},             // rounding carries into a new digit
        {0.000123456789012345678, "0.000123456789012346", 18},
        {-123456789012345.0e9, "-123456789012345000000000", 0},  // the longest text: 25 chars
        {kInf, "", 0},
        {-kInf, "-", 0},
        {kNaN, "", 0},
        {-kNaN, "-", 0},
    };
    for (const FormatCase &c : cases) {
        // Starts at -1, which no row expects, so a count that was never stored is noticed.
        int decimals = -1;
        EXPECT_EQ(text_of(c.value, &decimals), c.text) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
    }
}

// A decimal text as its significant digits (no leading or trailing zeros) and the power of ten
// of its first digit, so that two notations of one number compare equal.
std::pair<std::string, int> decimal_of(const std::string &text) {
    std::string digits;
    int point = -1, exponent = 0;
    // The sign is skipped and not part of the result, so this comparison does not see a wrong
    // sign.
    size_t i = text[0] == '-' ? 1 : 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        // Remembers how many digits stand before the point; without a point that is all of them,
        // as set after the loop.
        if (text[i] == '.') point = static_cast<int>(digits.size());
        else digits += text[i];
    }
    if (i < text.size()) exponent = std::stoi(text.substr(i + 1));
    if (point < 0) point = static_cast<int>(digits.size());
    size_t lead = digits.find_first_not_of('0');
    // Zero has no significant digit, so its notations are all reduced to one form, whatever
    // exponent was written.
    if (lead == std::string::npos) return {"0", 0};
    digits.erase(digits.find_last_not_of('0') + 1);
    // For 0.000125 the digits are 0000125, point is 1 and lead 4, giving 1 - 1 - 4 = -4. For
    // 1.25e-04 lead is 0 and the exponent -4, giving -4 as well; both digit strings are 125.
    const int first_power = point - 1 - static_cast<int>(lead) + exponent;
    return {digits.substr(lead), first_power};
}

TEST(FormatDouble, PlainFormIsCorrectlyRoundedToFifteenDigits) {
    // Compare the digits with the C library's correctly rounded %.14e for random doubles.
    // Random bit patterns (mostly 17-digit values) and values with short decimal texts of every
    // magnitude, subnormals included.
    std::mt19937_64 random(20261226);
    std::uniform_int_distribution<int64_t> mantissa(-999999999999999, 999999999999999);
    // Reaches past the range of a double on both sides, so subnormals, zeros and infinities occur;
    // the infinities are skipped below.
    std::uniform_int_distribution<int> exponent(-330, 310);
    for (int i = 0; i < 60000; ++i) {
        double value;
        if (i % 3 == 0) {
            uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } else {
            // The random shift shortens the mantissa, so texts of many lengths occur and not just
            // 15-digit ones.
            const std::string text = std::to_string(mantissa(random) >> (random() % 50)) + "e" +
                                     std::to_string(exponent(random));
            value = std::strtod(text.c_str(), nullptr);
        }
        if (!std::isfinite(value)) continue;
        std::string ours = text_of(value);
        char reference[40];
        // One digit before the point and 14 after it make the 15 significant digits of the form
        // under test.
        std::snprintf(reference, sizeof reference, "%.14e", value);
        // Both texts must denote the same decimal number.
        EXPECT_EQ(decimal_of(ours), decimal_of(reference)) << ours << " vs " << reference;
        // The extra 1 is the terminator.
        EXPECT_LE(ours.size() + 1, kNumberTextSize);
    }
}

TEST(FormatDouble, ShortDecimalsGetTheShortestDigits) {
    // Values with short decimal texts (data of every kind) and random doubles around them must
    // come out with the shortest digits that read back as the value whenever those are at most 15,
    // with the tie cases of even and odd mantissas, powers of ten and values near 10^15.
    std::mt19937_64 random(20261227);
    std::uniform_int_distribution<int64_t> mantissa(1, 999999999999999);
    std::vector<double> values = {0.001, 0.1, 0.3, 1, 9.5, 10, 100, 1e14, 999999999999999, 999999999999999.9,
                                  1e15, 123456789012345.6, 0.0012345, 5e-4, 2.675, 1.005, 0.1 + 0.2};
    for (int i = 0; i < 200000; ++i) {
        double value = static_cast<double>(mantissa(random) >> (random() % 50)) / std::pow(10.0, random() % 18);
        // The direct neighbours of a short decimal must not be mistaken for it; those whose
        // shortest text needs more than 15 digits are skipped below.
        if (i % 4 == 1) value = std::nextafter(value, 0.0);
        if (i % 4 == 2) value = std::nextafter(value, 1e300);
        values.push_back(i % 2 == 0 ? value : -value);
    }
    for (double value : values) {
        char shortest[40];
        // Without a precision to_chars writes the shortest digits that read back as the value, and
        // it does not terminate the text.
        const std::to_chars_result r = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
        *r.ptr = '\0';
        const auto reference = decimal_of(shortest);
        // Subnormals are rounded to 15 digits whatever their shortest text.
        if (reference.first.size() > 15 || std::fabs(value) < std::numeric_limits<double>::min()) continue;
        const std::string ours = text_of(value);
        EXPECT_EQ(decimal_of(ours), reference) << ours << " vs " << shortest;
        EXPECT_EQ(parse_double(ours.c_str()), value) << ours;
    }
}

// The function may decline with a negative result, leaving the value to a slower path. When it
// does answer, the text must match to_chars character by character.
TEST(FormatGeneralShort, MatchesToCharsGeneralOrDeclines) {
    std::mt19937_64 random(20261228);
    std::uniform_int_distribution<int64_t> mantissa(1, 999999999999999);
    std::vector<double> values = {0.0001, 0.00012, 0.001, 0.5, 1, 10, 1000, 99999, 100000, 1e14, 1e15, 999999999999999,
                                  0.1 + 0.2, 123456.5, -0.0, 0.0, 1e-300, 5e-324, 1.7976931348623157e308};
    for (int i = 0; i < 100000; ++i) {
        double value = static_cast<double>(mantissa(random) >> (random() % 50)) / std::pow(10.0, random() % 19);
        if (i % 5 == 1) value = std::nextafter(value, 0.0);
        // Raw bit patterns bring in extreme exponents and NaNs; values that are not finite are
        // dropped in the loop below.
        if (i % 5 == 2) {
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        }
        values.push_back(i % 2 == 0 ? value : -value);
    }
    int taken = 0;
    for (double value : values) {
        if (!std::isfinite(value)) continue;
        for (int precision : {1, 2, 6, 7, 10, 14, 15}) {
            char ours[kNumberTextSize];
            const int n = format_general_short(ours, value, precision);
            if (n < 0) continue;
            ++taken;
            char reference[400];
            const std::to_chars_result r =
                std::to_chars(reference, reference + sizeof reference, value, std::chars_format::general, precision);
            // Only the first n characters are compared, as the result is taken by its length and
            // not by a terminator.
            ASSERT_EQ(std::string(ours, static_cast<size_t>(n)), std::string(reference, r.ptr)) << precision;
        }
    }
    // Declining everything would pass the comparison above, so the number of answers is checked
    // too.
    EXPECT_GT(taken, 100000);  // the short values do take the short path
}

// The exact form: the 15-digit text where it reads back as the value, else the shortest digits
// that do, in the same notation; random doubles of every exponent all come back bit for bit.
TEST(FormatDoubleExact, FifteenDigitsWhereTheyReadBackElseTheShortest) {
    // 0.1 + 0.2 gives 0.3 with 15 digits, which reads back as a different double, so 17 digits are
    // written. The smallest subnormal reads back from 15 digits and keeps them.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {-0.0, "-0"},
        {1e20, "1e+20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.0 / 3, "0.6666666666666666"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {4.9406564584124654e-324, "4.94065645841247e-324"},  // 15 digits read back: kept
        {1.0000000000000002, "1.0000000000000002"},
        {123456789012345678.0, "123456789012345680"},
        {9007199254740993.0, "9007199254740992"},
        {0.000123456789012345678, "0.00012345678901234567"},
        {HUGE_VAL, ""},
        {-HUGE_VAL, "-"},
    };
    for (const auto &c : cases) {
        char buffer[kExactNumberTextSize];
        const int n = format_double_exact(buffer, c.value);
        // The returned length and the terminator are checked separately.
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text);
        EXPECT_STREQ(buffer, c.text);
    }
    std::mt19937_64 random(20261229);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        char exact[kExactNumberTextSize], fifteen[kNumberTextSize];
        const int n = format_double_exact(exact, value);
        ASSERT_LT(static_cast<size_t>(n), kExactNumberTextSize);
        const double back = parse_double(exact);
        // Compares bits, so a lost minus sign on zero would count as a difference.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << exact;
        format_double(fifteen, value);
        const double again = parse_double(fifteen);
        // Where 15 digits suffice the exact form must be the same text as format_double, not
        // merely an equal number.
        if (std::memcmp(&again, &value, sizeof value) == 0) {
            ASSERT_STREQ(exact, fifteen);
        }
    }
}

TEST(FormatDouble, FormatDoubleMatchesTheDigitsForm) {
    char a[kNumberTextSize], b[kNumberTextSize];
    EXPECT_EQ(format_double(a, -2.5e-9), format_double_digits(b, -2.5e-9, nullptr));
    EXPECT_STREQ(a, "-2.5e-09");
    EXPECT_STREQ(a, b);
}

struct ParseCase {
    const char *text;
    double value;
};

void expect_parse_cases() {
    // The parser takes the longest leading number and ignores the rest, so 1e counts as 1 and 0x10
    // as 0. Spaces in front are skipped but a tab is not, and inf and nan are not numbers. Too
    // large a value gives infinity, too small a value 0.
    const ParseCase cases[] = {
        {"  1.5e3xyz", 1500},
        {"-.5", -0.5},
        {"1e", 1},
        {"1e+", 1},
        {"2E-2", 0.02},
        {"+7", 7},
        {"abc", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x10", 0},
        {"", 0},
        {"\t5", 0},
        {".", 0},
        {"-", 0},
        {"3,5", 3},
        {"0.1", 0.1},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0},
        {"0.000000000000000000000000000001e-300", 0},
        {"1e-310", 1e-310},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"9007199254740993", 9007199254740992.0},  // halfway: round to even
        {"1e99999999999999999999", kInf},
    };
    for (const ParseCase &c : cases) EXPECT_EQ(parse_double(c.text), c.value) << '"' << c.text << '"';
    // The largest double written out in full (309 digits), and one digit more overflows.
    std::string largest = "17976931348623157" + std::string(292, '0');
    EXPECT_EQ(parse_double(largest.c_str()), std::numeric_limits<double>::max());
    EXPECT_EQ(parse_double((largest + "0").c_str()), kInf);
    // The sign needs its own check, since -0 and 0 compare equal.
    EXPECT_TRUE(std::signbit(parse_double("-0")));
    EXPECT_EQ(parse_double(nullptr), 0.0);
    EXPECT_EQ(parse_double_n("12345", 3), 123.0);
    // The length cuts the text to 1e, an exponent without digits, which leaves 1.
    EXPECT_EQ(parse_double_n("1e5", 2), 1.0);
}

TEST(ParseDouble, ReadsTheLeadingNumber) { expect_parse_cases(); }

TEST(ParseDouble, RoundTripsEveryFormattedText) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        std::string text = text_of(value);
        // Both readings start from the same text, so this tests the parser even where 15 digits do
        // not give the original value back.
        EXPECT_EQ(parse_double(text.c_str()), std::strtod(text.c_str(), nullptr)) << text;
    }
}

// A decimal-comma locale in the process must change neither direction. The locale is compiled
// into a private directory when the system does not have it.
class DecimalCommaLocale : public testing::Test {
  protected:
    void SetUp() override {
        // A null result means that the locale is not installed and must be compiled first.
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            std::filesystem::path dir =
                std::filesystem::temp_directory_path() / ("kr_locale_" + std::to_string(getpid()));
            std::filesystem::create_directories(dir);
            // Stored before the compilation, because TearDown runs even after a failed ASSERT in
            // SetUp and must find the directory to remove.
            locale_dir_ = dir;
            std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                                  "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << "cannot compile the de_DE locale";
            // Points the C library's locale search to the private directory; setlocale must be
            // called after this to find it.
            setenv("LOCPATH", dir.c_str(), 1);
            ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
        }
        // Without a comma in effect the test would pass without testing anything.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override {
        // The locale belongs to the process, so leaving it set would affect the tests that follow
        // and their calls to strtod and snprintf.
        std::setlocale(LC_NUMERIC, "C");
        if (!locale_dir_.empty()) {
            unsetenv("LOCPATH");
            std::filesystem::remove_all(locale_dir_);
        }
    }
    // Empty when the installed locale was used; then there is neither a variable nor a directory
    // to clean up.
    std::filesystem::path locale_dir_;
};

TEST(ParseDouble, ShortDecimalsReadAsFromChars) {
    // Texts of up to 17 digits, with and without a point (leading and trailing zeros, a bare
    // point), must read as the general reading reads them.
    std::mt19937_64 random(20261229);
    std::vector<std::string> texts = {"0", "-0", "000000000000000", "999999999999999", "9999999999999999",
                                      ".000000000000001", "123456789012345.", "0.1", "-.5", "+7.25", "1.", "."};
    for (int i = 0; i < 200000; ++i) {
        // The modulus is 10^17, so there are at most 17 digits.
        std::string digits = std::to_string(random() % 100000000000000000ull);
        // Two more outcomes than digits: 0 puts the point in front, the digit count puts it at the
        // end, and one above that means no point.
        const size_t point = random() % (digits.size() + 2);
        if (point <= digits.size()) digits.insert(point, ".");
        if (i % 3 == 0) digits.insert(0, i % 2 ? "-" : "00");
        texts.push_back(digits);
    }
    for (const std::string &text : texts) {
        // from_chars refuses a leading plus, so the sign is skipped here and a minus is applied
        // afterwards, which also turns 0 into -0.
        const char *p = text.c_str() + (text[0] == '-' || text[0] == '+' ? 1 : 0);
        // Stays 0 if no number is found, as for the lone point.
        double expected = 0;
        std::from_chars(p, text.c_str() + text.size(), expected);
        if (text[0] == '-') expected = -expected;
        const double ours = parse_double_n(text.data(), text.size());
        EXPECT_EQ(ours, expected) << text;
        EXPECT_EQ(std::signbit(ours), std::signbit(expected)) << text;
    }
}

// Formatting must keep writing a point and parsing must still stop at the comma in 3,5, although
// the C library now uses a comma.
TEST_F(DecimalCommaLocale, ChangesNothing) {
    EXPECT_EQ(text_of(1234567.125), "1234567.125");
    EXPECT_EQ(text_of(0.1 + 0.2), "0.3");
    EXPECT_EQ(text_of(1.25e-7), "1.25e-07");
    expect_parse_cases();
}

}  // namespace
}  // namespace kr
