#include "platform/utf8_case.h"

#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/message_capture.h"

namespace kr {
namespace {

std::string lower(std::string s) { return KR_Utf8ToLower(s.data()); }
std::string upper(std::string s) { return KR_Utf8ToUpper(s.data()); }

TEST(Utf8CaseMapping, SimpleMappingsOnlyAndSameLengthRewrites) {
    EXPECT_EQ(lower("ÀBC"), "àbc");
    EXPECT_EQ(upper("straße"), "STRAßE");  // the sharp s has no simple upper-case form
    EXPECT_EQ(lower("İ"), "İ");            // its lower-case "i" has one byte, not two
    EXPECT_EQ(upper("жёлтый"), "ЖЁЛТЫЙ");
    EXPECT_EQ(lower("ΣΊΣΥΦΟΣ"), "σίσυφοσ");  // simple mappings: no final sigma
    EXPECT_EQ(upper(""), "");
    EXPECT_EQ(KR_Utf8ToUpper(nullptr), nullptr);
}

TEST(Utf8CaseMapping, StopsAtTheFirstInvalidCharacter) {
    EXPECT_EQ(upper("ab\xFF" "cd"), "AB\xFF" "cd");
    EXPECT_EQ(lower("AB\xC3"), "ab\xC3");          // cut sequence at the end
    EXPECT_EQ(upper("a\xED\xA0\x80" "b"), "A\xED\xA0\x80" "b");  // a surrogate is not a character
    EXPECT_EQ(upper("a\xC0\xAF" "b"), "A\xC0\xAF" "b");          // overlong form
}

TEST(Utf8CaseMapping, ChangeCaseExportAndCharacterForms) {
    std::string s = "MiXeD";
    EXPECT_EQ(KR_Utf8ChangeCase(s.data(), 1), 0);
    EXPECT_EQ(s, "mixed");
    EXPECT_EQ(KR_Utf8ChangeCase(s.data(), 0), 0);
    EXPECT_EQ(s, "MIXED");
    char c[] = "é!";
    EXPECT_EQ(utf8_to_upper_char(c), 2);
    EXPECT_STREQ(c, "É!");
    char bad[] = "\x80";
    EXPECT_EQ(utf8_to_lower_char(bad), 0);
}

TEST(Utf8CharCase, ClassesAndLengths) {
    struct Case {
        const char *text;
        int length, upper, lower;
    } cases[] = {
        {"Ж", 2, 1, 0}, {"ж", 2, 0, 1}, {"1", 1, 0, 0}, {"A", 1, 1, 0}, {"z", 1, 0, 1}, {"_", 1, 0, 0},
        {"ß", 2, 0, 1},  // a lower-case letter (its capital U+1E9E is longer, so it is never rewritten)
        {"µ", 2, 0, 1},  // U+00B5 upper-cases to U+039C
        {"Ａ", 3, 1, 0}, {"ｚ", 3, 0, 1}, {"€", 3, 0, 0},
        {"\xF0\x90\x90\x80", 4, 0, 0},  // beyond the Basic Multilingual Plane: neither
        {"\xFF", 0, 0, 0},
    };
    for (const Case &c : cases) {
        int up = -1, low = -1;
        EXPECT_EQ(utf8_char_case(c.text, &up, &low), c.length) << c.text;
        if (c.length == 0) continue;
        EXPECT_EQ(up, c.upper) << c.text;
        EXPECT_EQ(low, c.lower) << c.text;
    }
    EXPECT_EQ(utf8_char_case("é", nullptr, nullptr), 2);
}

TEST(Utf8CompareNormalised, CompatibilityFormsAndCase) {
    EXPECT_EQ(utf8_compare_normalised("ÉTÉ", "été"), 0);
    EXPECT_EQ(utf8_compare_normalised("ﬁ", "fi"), 0);
    EXPECT_EQ(utf8_compare_normalised("Mai", "Maj"), -1);
}

// ---- The policy -------------------------------------------------------------------------------

struct CasePolicy : test::MessageEnv {
    std::string apply(std::string text, int mode, int kind = kCaseVariableName, int *changed = nullptr) {
        apply_case_policy(env, text.data(), mode, kind, changed);
        return text;
    }
};

TEST_F(CasePolicy, ModesOnNames) {
    struct Case {
        const char *name;
        int mode;
        const char *result;
    } cases[] = {
        {"AGE", kCasePreserveMixed, "age"}, {"Age", kCasePreserveMixed, "Age"},
        {"AGE2", kCasePreserveMixed, "AGE2"}, {"age", kCasePreserveMixed, "age"},
        {"Age", kCaseLower, "age"},         {"AGE2", kCaseLower, "age2"},
        {"age", kCaseUpper, "AGE"},         {"Ärger", kCaseUpper, "ÄRGER"},
        {"AGE", kCasePreserveAlways, "AGE"}, {"Age", kCasePreserveAlways, "Age"},
        {"age", kCasePreserveAlways, "age"}, {"Age", 7, "Age"},
        {"ÄÖÜ", kCasePreserveMixed, "äöü"},
    };
    for (const Case &c : cases) EXPECT_EQ(apply(c.name, c.mode), c.result) << c.name << " mode " << c.mode;
}

TEST_F(CasePolicy, MessagesOfTheModes) {
    apply("Age", kCaseLower);
    EXPECT_TRUE(saw("Warning: Variable name[Age] will be lowercased."));
    apply("age", kCaseUpper);
    EXPECT_TRUE(saw("Warning:Variable name[age] will be uppercased."));
    apply("AGE", kCasePreserveMixed);
    EXPECT_TRUE(saw("Warning:Variable name[AGE] will be lowercased."));
    apply("AGE2", kCasePreserveMixed);
    EXPECT_TRUE(saw("Info:\tVariable name[AGE2] will be preserved because it mixes upper and lower case (or numbers "
                    "and letters)."));
    apply("Age", 9);
    EXPECT_TRUE(saw("Info:\tVariable name[Age] contains lower and upper case ASCII characters, therefore  it will be "
                    "skipped."));
}

TEST_F(CasePolicy, ChangedPointerSilencesTheChangeWarnings) {
    int changed = -1;
    EXPECT_EQ(apply("Age", kCaseLower, kCaseVariableName, &changed), "age");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(apply("age", kCaseLower, kCaseVariableName, &changed), "age");
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(apply("age", kCaseUpper, kCaseVariableName, &changed), "AGE");
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(messages.empty()) << all_messages();
}

TEST_F(CasePolicy, LabelsAreCasedWithoutNameMessages) {
    EXPECT_EQ(apply("Monthly Income", kCaseUpper, kCaseVariableLabel), "MONTHLY INCOME");
    EXPECT_EQ(apply("YES", kCasePreserveMixed, kCaseValueLabel), "yes");
    EXPECT_EQ(apply("Yes", kCasePreserveMixed, kCaseValueLabel), "Yes");
    EXPECT_TRUE(messages.empty()) << all_messages();
}

TEST_F(CasePolicy, InvalidUtf8LeavesTheTextWithAWarning) {
    EXPECT_EQ(apply("AB\xFF", kCaseLower), "AB\xFF");
    EXPECT_TRUE(saw("Warning: Case of the variable name[AB\xFF] was not changed because it contains invalid UTF-8 "
                    "characters. Usually it indicates that the input encoding is set incorrectly."));
    EXPECT_EQ(apply("X\xC3", kCaseUpper, kCaseVariableLabel), "X\xC3");
    EXPECT_TRUE(saw_containing("Warning: Case of the variable label[X"));
    EXPECT_EQ(apply("v\xC3", kCaseUpper, kCaseValueLabel), "v\xC3");
    EXPECT_TRUE(saw_containing("Warning: Case of the value label[v"));
}

TEST_F(CasePolicy, SchemaTextLabelsLoseTheirLineEndsUnderEveryMode) {
    env->transfer.output_format_id = 46;
    for (int mode : {kCaseLower, kCasePreserveMixed, kCasePreserveAlways, kCaseUpper}) {
        int changed = 0;
        const std::string result = apply("Line one\nline\r2", mode, kCaseVariableLabel, &changed);
        EXPECT_EQ(result.find_first_of("\r\n"), std::string::npos) << mode;
        EXPECT_EQ(changed, 1) << mode;
    }
    EXPECT_EQ(apply("a\nb", kCasePreserveAlways, kCaseValueLabel), "a b");
    EXPECT_EQ(apply("A\nB", kCasePreserveMixed, kCaseValueLabel), "A B");  // the line end counts as neutral
    // Names are never touched for line ends, and other outputs keep them.
    EXPECT_EQ(apply("a\nb", kCasePreserveAlways, kCaseVariableName), "a\nb");
    env->transfer.output_format_id = 18;
    EXPECT_EQ(apply("a\nb", kCasePreserveAlways, kCaseVariableLabel), "a\nb");
}

TEST_F(CasePolicy, MessagesNeedTheirCategory) {
    env->info_categories[2] = kMsgInfo;
    apply("Age", kCaseLower);
    EXPECT_TRUE(messages.empty());
    apply("AGE2", kCasePreserveMixed);
    EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace kr
