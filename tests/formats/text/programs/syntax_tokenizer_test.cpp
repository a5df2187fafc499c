// The program readers' tokenizer: token streams over statement texts, the set membership rules,
// and texts that end where a token does not.
#include "formats/text/programs/syntax_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr {
namespace {

// Checks the tokenizer on short texts, comparing the token and also the positions and characters
// it reports around it. One row of the table is one call, judged on all five outputs; the tests
// after the table feed next back in as the following start position, or call the set lookup, the
// trimming variant and the copy routine alone. Positions and lengths are in bytes throughout, so a
// multi-byte character counts for more than one.
struct TokenCase {
    const char *name;
    std::string text;
    int32_t length;  // -1: the text's size; 0: up to the NUL
    const char *skip;
    const char *terminators;
    int32_t rule;
    std::string token;
    // Where the following call should start, relative to this call's text. It lies behind the
    // character that ended the token: in "name $ 20" the blank and the '$' are both consumed,
    // giving 6. When the end of the text ends the token it is one past the length, so "  abc"
    // gives 6.
    int32_t next;
    // For a quoted token the opening quote, otherwise a character passed over before it; 255 in
    // the rows where the token opens the text.
    int32_t prefix;
    // The character that ended the token. It is 0 when the text ended first, and 255 when a quote
    // was never closed or no token was found; in LoneHighByteEndsToken 255 is the byte itself.
    int32_t terminator;
};

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, GivesTokenAndPositions) {
    const TokenCase &c = GetParam();
    char token[64];
    // No row expects -7, so an output the tokenizer failed to set cannot pass unnoticed.
    int32_t n = -7, next = -7, prefix = -7, term = -7;
    const int32_t length = c.length < 0 ? static_cast<int32_t>(c.text.size()) : c.length;
    ASSERT_EQ(syntax_next_token(nullptr, c.text.c_str(), length, c.skip, c.terminators, token, sizeof token, &n, &next,
                                &prefix, &term, c.rule),
              0);
    // Built from the pointer alone, so the token must be closed by a NUL; the next check compares
    // its reported byte count separately.
    EXPECT_EQ(std::string(token), c.token);
    EXPECT_EQ(n, static_cast<int32_t>(c.token.size()));
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(term, c.terminator);
}

// The literal is split before "b" because b is a hex digit and would otherwise be read as part of
// the \x80 escape.
const std::string kFourByte = "a\xF0\x9F\x98\x80" "b c";  // U+1F600 inside a token

// The name column becomes part of each test's name, so it must be unique and made of letters and
// digits. Two rows show how the prefix is chosen: in "(12x1" the '(' is kept although "12" is
// passed over after it, while in "12 x" the blank belongs to the skip set and replaces what was
// noted before.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTable,
    testing::Values(
        TokenCase{"NameDollar", "name $ 20", -1, " ", " $", kTokenStartAny, "name", 6, 255, '$'},
        TokenCase{"EqualsStopsTheRun", "a = b", -1, " ", " =", kTokenStartAny, "a", 3, 255, '='},
        TokenCase{"DoubledApostrophe", "'it''s' x", -1, " ", " ", kTokenStartAny, "it's", 7, '\'', '\''},
        TokenCase{"DoubledDoubleQuote", "\"say \"\"hi\"\"\"", -1, " ", " ", kTokenStartAny, "say \"hi\"", 12, '"',
                  '"'},
        TokenCase{"OtherQuoteStays", "'a\"b' ", -1, " ", " ", kTokenStartAny, "a\"b", 5, '\'', '\''},
        TokenCase{"EmptyText", "", 0, " ", " ", kTokenStartAny, "", 0, 0, 255},
        TokenCase{"FourByteCharacter", kFourByte, -1, " ", " ", kTokenStartAny, "a\xF0\x9F\x98\x80" "b", 7, 255, ' '},
        TokenCase{"EndOfTextEndsToken", "  abc", -1, " ", " ", kTokenStartAny, "abc", 6, ' ', 0},
        TokenCase{"UnclosedQuoteRunsToTheEnd", "x = 'abc", -1, " =x", " ", kTokenStartAny, "abc", 9, '\'', 255},
        TokenCase{"QuoteAtTheEndOfTheText", "'ab\"", -1, " ", " ", kTokenStartAny, "ab", 4, '\'', '"'},
        TokenCase{"BangWithoutToken", "  !  ", -1, " ", " ", kTokenQuotedOnly, "", 6, ' ', 255},
        TokenCase{"BangBeforeToken", "!abc def", -1, " ", " ", kTokenStartAny, "abc", 5, 255, ' '},
        TokenCase{"LetterRuleSetsFirstPrefixOnly", "(12x1", -1, " ", " ", kTokenStartLetter, "x1", 6, '(', 0},
        TokenCase{"LetterRuleSkipMemberWins", "12 x", -1, " ", " ", kTokenStartLetter, "x", 5, ' ', 0},
        TokenCase{"DigitRule", "(a-5)", -1, "", ")", kTokenStartDigit, "5", 5, '(', ')'},
        TokenCase{"TerminatorAtTheEndIsKept", "name $", -1, " ", " $", kTokenStartAny, "name", 6, 255, '$'},
        TokenCase{"QuotedOnlyPassesOver", "abc 'd'", -1, "", " ", kTokenQuotedOnly, "d", 7, '\'', '\''},
        TokenCase{"RuleZeroLikeEight", "abc", -1, "", " ", 0, "", 0, 255, 255},
        TokenCase{"NonAsciiBeforeTokenEndsScan", " \xC3\xA9t\xC3\xA9", -1, " ", " ", kTokenStartAny, "", 0, ' ', 255},
        TokenCase{"TabIsInEveryNonEmptySet", "\tab\tc", -1, " ", " ", kTokenStartAny, "ab", 4, '\t', '\t'},
        TokenCase{"NulInsideEndsText", std::string("ab\0cd", 5), 5, " ", " ", kTokenStartAny, "ab", 6, 255, 0},
        TokenCase{"LoneHighByteEndsToken", "ab\xFF" "cd", -1, " ", " ", kTokenStartAny, "ab", 3, 255, 255},
        TokenCase{"UnquotedKeepsDoubledQuoteOnce", "it''s x", -1, " ", " ", kTokenStartAny, "it's", 6, 255, ' '}),
    [](const testing::TestParamInfo<TokenCase> &info) { return std::string(info.param.name); });

TEST(SyntaxTokenizer, StreamOfAStatementAdvancesToTheEnd) {
    const std::string text = "name $ 1-20 age 21-23 'x''y' (F8.2)";
    std::vector<std::string> tokens;
    int32_t position = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    // The guard ends the loop after 50 calls, so a tokenizer that stopped advancing would fail the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 50 && position < length; ++guard) {
        char token[32];
        int32_t n = 0, next = 0, prefix = 0, term = 0;
        // Pointer and remaining length move together. The loop condition keeps the length above 0,
        // which matters because 0 would mean reading up to the NUL.
        syntax_next_token(nullptr, text.c_str() + position, length - position, " ", " $", token, sizeof token, &n,
                          &next, &prefix, &term, kTokenStartAny);
        if (next == 0) break;
        tokens.emplace_back(token, static_cast<size_t>(n));
        position += next;
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"name", "1-20", "age", "21-23", "x'y", "(F8.2)"}));
    // The text has 35 characters and the last token is ended by the end of the text, which counts
    // as one more, so the position stops at 36.
    EXPECT_EQ(position, length + 1);
}

TEST(SyntaxTokenizer, MembershipResumesWhereTheLastHitStood) {
    int32_t member = 0, resume = 0;
    syntax_char_in_set(nullptr, '=', " =", &member, &resume);
    EXPECT_EQ(member, 1);
    EXPECT_EQ(resume, 1);
    // The '=' was found at index 1 and the search goes on from there. The blank at index 0 is
    // therefore missed, although it is in the set.
    syntax_char_in_set(nullptr, ' ', " =", &member, &resume);
    EXPECT_EQ(member, 0);
    // NUL in every set, even the empty one; control and lone high bytes in every non-empty set.
    syntax_char_in_set(nullptr, 0, "", &member, nullptr);
    EXPECT_EQ(member, 1);
    syntax_char_in_set(nullptr, '\n', "", &member, nullptr);
    EXPECT_EQ(member, 0);
    // The cast makes the byte negative, which marks it as a lone high byte. A full code point such
    // as 0x1F600 is compared normally and is no member.
    syntax_char_in_set(nullptr, static_cast<signed char>('\xE9'), "x", &member, nullptr);
    EXPECT_EQ(member, 1);
    syntax_char_in_set(nullptr, 0x1F600, "x", &member, nullptr);
    EXPECT_EQ(member, 0);
    // The resume pointer may be null, as in the calls above, but the member pointer is required.
    EXPECT_EQ(syntax_char_in_set(nullptr, 'x', "x", nullptr, nullptr), kTokenNoMemberOut);
}

TEST(SyntaxTokenizer, TrimmedCutsTrailingBlanks) {
    char token[16];
    int32_t n = 0, next = 0, prefix = 0, term = 0;
    syntax_next_token_trimmed(nullptr, "'ab  '", 0, " ", " ", token, sizeof token, &n, &next, &prefix, &term,
                              kTokenStartAny);
    EXPECT_EQ(std::string(token), "ab");
    EXPECT_EQ(n, 2);
    syntax_next_token_trimmed(nullptr, "'   '", 0, " ", " ", token, sizeof token, &n, &next, &prefix, &term,
                              kTokenStartAny);
    // A token made only of blanks is trimmed down to length 0 and must not be cut any further
    // back.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::string(token), "");
}

TEST(SyntaxTokenizer, TokenIsCutToItsBufferOnACharacterBoundary) {
    char token[6];
    int32_t n = 0, next = 0, prefix = 0, term = 0;
    syntax_next_token(nullptr, "ab\xC3\xA9\xC3\xA9xyz", 0, "", " ", token, sizeof token, &n, &next, &prefix, &term,
                      kTokenStartAny);
    // Five bytes fit beside the NUL. "ab" and the first two-byte character take four, and the
    // second would be split, so it is left out whole.
    EXPECT_EQ(std::string(token), "ab\xC3\xA9");
    EXPECT_EQ(n, 4);
    // The cut does not change what is consumed: nine bytes of text and one for its end.
    EXPECT_EQ(next, 10);
}

TEST(SyntaxTokenizer, CopyCollapsesDoubledQuotes) {
    char out[16];
    // No buffer size is passed, so out must have room for the text as given and its NUL. Both
    // doubled quotes shrink to one, taking 7 characters to 5.
    EXPECT_EQ(syntax_copy_token(out, "a''b\"\"c", 7), 5);
    EXPECT_EQ(std::string(out), "a'b\"c");
    EXPECT_EQ(syntax_copy_token(out, "ab\0cd", 5), 2);
}

}  // namespace
}  // namespace kr
