/*
 * Checks the text, number and format helpers of string_util.h, mostly through tables of input and
 * expected result that one loop walks, with the row's input often streamed into the failure
 * message. Many helpers are plain functions of their arguments, but several use one parameter for
 * both input and output, so the loops set that variable again for each row. Functions that edit in
 * place get a fresh copy of the text. The tokenizer carries its position in a TokenizerState from
 * call to call, and the value-label check reads the output format id and option slots of an
 * Environment.
 */
#include "platform/string_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"

namespace kr {
namespace {

// The length is the number of leading one bits, so 0xF8, 0xFC and 0xFE give 5, 6 and 7 although
// the decoder takes no sequence longer than four bytes. Continuation bytes (0x80 to 0xBF) and
// 0xFF, which has no zero bit, give -1.
TEST(Utf8, SequenceLengthsFromLeadBytes) {
    const struct {
        uint8_t lead;
        int length;
    } cases[] = {{'A', 1}, {0x00, 1}, {0x7F, 1}, {0xC3, 2}, {0xDF, 2}, {0xE2, 3}, {0xF0, 4}, {0xF8, 5},
                 {0xFC, 6}, {0xFE, 7}, {0x80, -1}, {0xBF, -1}, {0xFF, -1}};
    for (const auto &c : cases) {
        // Where char is signed, 0xC3 becomes a negative value here, so the helper has to classify
        // by bits and not by comparing signed numbers.
        const char lead = static_cast<char>(c.lead);
        EXPECT_EQ(utf8_seq_len(&lead), c.length) << std::hex << int(c.lead);
    }
    EXPECT_EQ(utf8_seq_len(nullptr), -1);
}

// The count goes in as the bytes available and comes back as the bytes used, 0 when decoding
// fails. For C3 A9 the payload bits are 0x03 and 0x29, and (0x03 << 6) | 0x29 = 233.
TEST(Utf8, DecodesBitPatterns) {
    const struct {
        std::string bytes;
        int available;
        int32_t code;
        int length;
    } cases[] = {
        {"A", 1, 'A', 1},
        {"\xC3\xA9", 2, 233, 2},
        {"\xC3\xA9", 1, -1, 0},               // cut short
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xF0\x9F\x98\x80", 3, -1, 0},
        {"\xC3\x41", 2, -1, 0},               // second byte no continuation
        {"\xF8\x88\x80\x80\x80", 5, -1, 0},   // five-byte lead
        {"\xC0\x80", 2, 0, 2},                // overlong forms decode as bit patterns
        {"\xED\xA0\x80", 3, 0xD800, 3},       // so do surrogates
        {"\x80\x80", 2, 0, 2},                // a continuation lead starts a two-byte sequence
        {"A", 0, -1, 0},
    };
    for (const auto &c : cases) {
        int count = c.available;
        EXPECT_EQ(utf8_decode_char(c.bytes.data(), &count), c.code) << c.bytes;
        EXPECT_EQ(count, c.length) << c.bytes;
    }
    // Null text still resets the count from 1 to 0, so a caller that advances by the count stays
    // where it is. Without a count the decoder has no available length and returns -1.
    int count = 1;
    EXPECT_EQ(utf8_decode_char(nullptr, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(utf8_decode_char("A", nullptr), -1);
}

// This check is stricter than utf8_decode_char: C0 80 and ED A0 80 decode there with lengths 2 and
// 3 but are refused here, so a successful decode does not prove valid text. The result counts
// bytes, not characters: "a\xC3\xA9z" has three characters and gives 4.
TEST(Utf8, ValidLengthRejectsEveryIllFormedText) {
    const struct {
        const char *text;
        ptrdiff_t length;
    } cases[] = {
        {"", 0},
        {"plain", 5},
        {"a\xC3\xA9z", 4},
        {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
        {"\xEF\xBF\xBD", 3},
        {"\x80", -1},
        {"a\xC3", -1},
        {"\xC3\x28", -1},
        {"\xFF", -1},
        {"\xC0\x80", -1},           // overlong NUL
        {"\xE0\x80\xAF", -1},       // overlong "/"
        {"\xED\xA0\x80", -1},       // surrogate
        {"\xF4\x90\x80\x80", -1},   // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(utf8_valid_length(c.text), c.length) << c.text;
    // Null counts as empty text and gives 0, not the -1 of ill-formed text.
    EXPECT_EQ(utf8_valid_length(nullptr), 0);
}

// The maximum includes the terminator. With a maximum of 3, "a\xC3\xA9" has room for two bytes,
// which would split the second character, so the cut falls back to "a" and returns 1. With 4 the
// three bytes and their terminator fit. Ill-formed text that needs no cut returns -1 and stays
// unchanged.
TEST(Utf8, TruncatesBetweenCharacters) {
    const struct {
        const char *text;
        ptrdiff_t maximum;
        const char *kept;
        ptrdiff_t result;
        int cut;
    } cases[] = {
        {"a\xC3\xA9", 3, "a", 1, 1},
        {"a\xC3\xA9", 4, "a\xC3\xA9", 3, 0},
        {"abc", 3, "ab", 2, 1},
        {"abc", 1, "", 0, 1},
        {"", 1, "", 0, 0},
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC", 3, 1},
        {"ab\xC3", 10, "ab\xC3", -1, 0},   // broken before the end
        {"abc\xC3", 3, "ab", 2, 1},        // the broken part is cut away anyway
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // No row expects -1, so a call that forgets to write the flag fails the comparison even
        // where no cut takes place.
        int cut = -1;
        EXPECT_EQ(utf8_truncate_bytes(text.data(), c.maximum, &cut), c.result) << c.text;
        EXPECT_STREQ(text.c_str(), c.kept) << c.text;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
    // A maximum of 0 leaves no room even for the terminator, so the call must fail without
    // touching the text. The cut flag is optional here and may be null.
    std::string text = "abc";
    EXPECT_EQ(utf8_truncate_bytes(text.data(), 0, nullptr), -1);
    EXPECT_EQ(text, "abc");
}

TEST(Utf8, AsciiTest) {
    EXPECT_EQ(is_ascii_string("plain text ~"), 1);
    EXPECT_EQ(is_ascii_string(""), 1);
    EXPECT_EQ(is_ascii_string("caf\xC3\xA9"), 0);
    // 0x80 is the lowest byte outside ASCII and so marks the exact boundary.
    EXPECT_EQ(is_ascii_string("\x80"), 0);
}

// Blank means the space character alone: "\tab\t " loses its final space and keeps both tabs. The
// two functions differ on a text of nothing but spaces: trim_trailing_blanks leaves one space and
// returns 1, trim_blanks leaves nothing and returns 0.
TEST(Blanks, TrimmingKeepsWhatThePartsSay) {
    const struct {
        const char *text;
        const char *trailing;
        const char *both;
    } cases[] = {
        {"ab  ", "ab", "ab"},      {"   ", " ", ""},        {"  ab  ", "  ab", "ab"}, {"", "", ""},
        {"a", "a", "a"},           {"\tab\t ", "\tab\t", "\tab\t"}, {" a b ", " a b", "a b"},
    };
    for (const auto &c : cases) {
        // Both functions shorten the text by writing a terminator into the buffer, which does not
        // change the size the std::string knows. The results are therefore compared as C strings.
        std::string t = c.text, b = c.text;
        EXPECT_EQ(trim_trailing_blanks(t.data()), std::strlen(c.trailing)) << '"' << c.text << '"';
        EXPECT_STREQ(t.c_str(), c.trailing);
        EXPECT_EQ(trim_blanks(b.data()), std::strlen(c.both)) << '"' << c.text << '"';
        EXPECT_STREQ(b.c_str(), c.both);
    }
    EXPECT_EQ(trim_trailing_blanks(nullptr), 0u);
    EXPECT_EQ(trim_blanks(nullptr), 0u);
}

// Runs the checksum over a whole text, passing the value on through the pointer. The loop variable
// is unsigned so that bytes above 127 arrive as 128 to 255 and not as negative numbers.
uint16_t crc_of(const std::string &text, uint16_t start) {
    uint16_t crc = start;
    for (unsigned char c : text) crc16_add_printable(c, &crc);
    return crc;
}

// "123456789" is the customary check text for CRCs, and the two expected values differ only by the
// start value. An empty text must hand the start value back unchanged.
TEST(Crc16, CcittOverPrintableCharacters) {
    EXPECT_EQ(crc_of("123456789", 0), 0x31C3);
    EXPECT_EQ(crc_of("123456789", 0xFFFF), 0x29B1);
    // Tabs, line ends, DEL and bytes above 126 are skipped.
    EXPECT_EQ(crc_of("1\t23\n456\x7F" "789\xC3\xA9", 0), 0x31C3);
    EXPECT_EQ(crc_of("", 0x1234), 0x1234);
    // Values outside the printable range have to be skipped before they are narrowed to a byte:
    // 0x100 + '1' would otherwise be taken for '1' and change the checksum.
    uint16_t crc = 0x31C3;
    crc16_add_printable(-1, &crc);
    crc16_add_printable(0x100 + '1', &crc);
    EXPECT_EQ(crc, 0x31C3);
    EXPECT_EQ(is_printable_ascii(' '), 1);
    EXPECT_EQ(is_printable_ascii('~'), 1);
    EXPECT_EQ(is_printable_ascii(31), 0);
    EXPECT_EQ(is_printable_ascii(127), 0);
}

// Three bytes become four characters and a shorter last group is filled up with '='. The return
// value leaves out the terminator while base64_encoded_size includes it: two bytes give "YWI=",
// length 4, size 5.
TEST(Base64, EncodesWithPadding) {
    const struct {
        std::string bytes;
        const char *text;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
                 {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"}};
    for (const auto &c : cases) {
        char buffer[16];
        EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size(), buffer, sizeof buffer),
                  static_cast<ptrdiff_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(base64_encoded_size(c.bytes.size()), std::strlen(c.text) + 1);
    }
    // The old content "xyz" shows that a refused call still writes an empty string, so a caller
    // that ignores the -1 does not read stale text.
    char small[4] = "xyz";
    EXPECT_EQ(base64_encode("abc", 3, small, sizeof small), -1);  // needs 5 bytes
    EXPECT_STREQ(small, "");
    char exact[5];
    EXPECT_EQ(base64_encode("abc", 3, exact, sizeof exact), 4);
}

// The returned pointer tells the outcome: the destination after a replacement, the source when
// nothing matched, null when the result does not fit. The search goes on behind each match, so
// "aaa" without "aa" leaves "a".
TEST(ReplaceAll, ReplacesWithoutOverlapAndCounts) {
    const struct {
        const char *source, *search, *replacement, *result;
        size_t count;
    } cases[] = {
        {"a/b/c", "/", "\\", "a\\b\\c", 5},
        {"%ipath%/x.sav", "%ipath%", "/data/in", "/data/in/x.sav", 14},
        {"aaaa", "aa", "b", "bb", 2},
        {"aaa", "aa", "", "a", 1},
        {"xx", "x", "yyy", "yyyyyy", 6},
    };
    for (const auto &c : cases) {
        char destination[64];
        // The count goes in as the length of the source and comes back as the length of the
        // result, so it is set again for each row.
        size_t count = std::strlen(c.source);
        EXPECT_EQ(replace_all(c.source, destination, sizeof destination, c.search, c.replacement, &count),
                  destination);
        EXPECT_STREQ(destination, c.result);
        EXPECT_EQ(count, c.count) << c.source;
    }
    char destination[8];
    size_t count = 3;
    const char *source = "abc";
    // When nothing matches, or the search text is empty, the result is the source pointer itself.
    // Callers must go on with the returned pointer and not assume that the destination was filled.
    EXPECT_EQ(replace_all(source, destination, sizeof destination, "/", "\\", &count), source);
    EXPECT_EQ(replace_all(source, destination, sizeof destination, "", "x", &count), source);
    EXPECT_EQ(count, 3u);
    // A result that does not fit the destination is refused, not cut.
    EXPECT_EQ(replace_all("a/b", destination, sizeof destination, "/", "------", &count), nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(replace_all("a/b", destination, 4, "/", "-", &count), destination);
    EXPECT_STREQ(destination, "a-b");
    // "a-b" needs 4 bytes with its terminator, so a size of 4 passes above and 3 is refused.
    EXPECT_EQ(replace_all("a/b", destination, 3, "/", "-", &count), nullptr);
}

// The result points into the searched text. "ERE" matches the very end at offset 11, while "heres"
// would run past it. An empty search text gives null, unlike strstr, which would return the text
// itself.
TEST(FindNocase, ComparesAsciiLettersWithoutCase) {
    const char *text = "Some Text here";
    EXPECT_EQ(find_nocase(text, "TEXT"), text + 5);
    EXPECT_EQ(find_nocase(text, "some"), text);
    EXPECT_EQ(find_nocase(text, "ERE"), text + 11);
    EXPECT_EQ(find_nocase(text, "heres"), nullptr);
    EXPECT_EQ(find_nocase(text, ""), nullptr);
    EXPECT_EQ(find_nocase("", "a"), nullptr);
    EXPECT_EQ(find_nocase(nullptr, "a"), nullptr);
    const char *accented = "caf\xC3\xA9";
    EXPECT_EQ(find_nocase(accented, "F\xC3\xA9"), accented + 2);
    // The last bytes, 0xA9 and 0x89, differ in bit 0x20 alone, just as the two cases of an ASCII
    // letter do. Folding by that bit without checking for a letter would match here.
    EXPECT_EQ(find_nocase(accented, "F\xC3\x89"), nullptr);  // only ASCII letters fold
}

// Slash, backslash and the drive colon all end the directory part, and the last dot of the name
// starts the extension, so "survey.tar.gz" keeps ".tar". A dot in a directory name does not count.
// The size includes the terminator: 5 leaves "long" of "longname".
TEST(PathBaseName, DropsDriveDirectoryAndExtension) {
    const struct {
        const char *path;
        size_t size;
        const char *name;
    } cases[] = {
        {"C:\\data\\survey.sav", 64, "survey"},
        {"/home/user/survey.tar.gz", 64, "survey.tar"},
        {"relative/dir\\mixed.txt", 64, "mixed"},
        {"noext", 64, "noext"},
        {"C:file.dta", 64, "file"},
        {"dir.d/file", 64, "file"},
        {"/dir/", 64, ""},
        {"/dir/longname.sav", 5, "long"},
        {"x.sav", 1, ""},
    };
    for (const auto &c : cases) {
        char buffer[64];
        EXPECT_EQ(path_base_name(c.path, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.name) << c.path;
    }
}

// The terminator takes the last byte of the field when the text leaves room for it: "AB" in width
// 5 becomes AB, two blanks and NUL. "ABCDEFG" fills all five bytes even with terminate set, so
// readers of such a field must go by its width and not look for a NUL.
TEST(CopyPadded, FillsFixedWidthFields) {
    const struct {
        const char *source;
        char fill;
        size_t width;
        int terminate;
        std::string field;
    } cases[] = {
        {"AB", ' ', 5, 1, std::string("AB  \0", 5)},
        {"AB", ' ', 5, 0, "AB   "},
        {"ABCDEFG", ' ', 5, 1, "ABCDE"},
        {"ABCDEFG", ' ', 5, 0, "ABCDE"},
        {"ABCD", '*', 5, 1, std::string("ABCD\0", 5)},
        {"ABCD", '*', 5, 0, "ABCD*"},
        {"", '0', 3, 0, "000"},
        {"", '0', 1, 1, std::string("\0", 1)},
    };
    for (const auto &c : cases) {
        char field[8];
        // The buffer is longer than the widest field, so the '#' just behind the field is still
        // there unless the copy wrote too far.
        std::memset(field, '#', sizeof field);
        copy_padded(c.source, field, c.fill, c.width, c.terminate);
        // Building the string with an explicit width keeps NUL bytes inside the comparison.
        EXPECT_EQ(std::string(field, c.width), c.field) << c.source << " " << c.width;
        EXPECT_EQ(field[c.width], '#') << "wrote past the field";
    }
}

// Walks a text to its end and copies each token before asking for the next. The extra call checks
// that a finished walk does not start again when it is given the same text.
std::vector<std::string> tokens_of(const char *text, const char *delimiters) {
    TokenizerState state;
    std::vector<std::string> out;
    for (const char *t; (t = next_token_quoted(text, delimiters, &state)) != nullptr;) out.push_back(t);
    EXPECT_EQ(next_token_quoted(text, delimiters, &state), nullptr) << "the end stays the end";
    return out;
}

using Tokens = std::vector<std::string>;

// The delimiters are a set of characters, and runs of them yield no empty tokens: "a,,b" gives
// two. An empty token comes from a quoted "" alone. Quotes that open a token are removed, those
// further inside it are kept.
TEST(Tokenizer, SplitsOutsideQuotes) {
    const struct {
        const char *text, *delimiters;
        Tokens tokens;
    } cases[] = {
        {"x, \"y, z\" ,w", ", ", {"x", "y, z", "w"}},
        {"a,,b", ",", {"a", "b"}},
        {",,a,", ",", {"a"}},
        {"   ", " ", {}},
        {"\"\"", ",", {""}},
        {"\"open quote, to the end", ",", {"open quote, to the end"}},
        {"\"ab\"cd", ",", {"ab", "cd"}},
        {"key=\"a b\" next", " ", {"key=\"a b\"", "next"}},  // a quote inside a token keeps it whole
        {"solo", ",", {"solo"}},
    };
    for (const auto &c : cases) EXPECT_EQ(tokens_of(c.text, c.delimiters), c.tokens) << c.text;
}

// A token of 300 characters is followed by one of 1000, so storage that was enough for the first
// is too small for the second. The third long token has the same length again but comes through
// the quoted path.
TEST(Tokenizer, LongTokensGoToTheHeapAndAWalkCanEndEarly) {
    const std::string long_token(300, 'q'), longer(1000, 'r');
    const std::string text = "s," + long_token + "," + longer + ",\"" + longer + "\"";
    EXPECT_EQ(tokens_of(text.c_str(), ","), (Tokens{"s", long_token, longer, longer}));
    const std::string exactly(255, 'e');
    EXPECT_EQ(tokens_of(exactly.c_str(), ","), Tokens{exactly});

    // This walk is left after two tokens. Passing null text resets the state, which reaching the
    // end does not do.
    TokenizerState state;
    EXPECT_STREQ(next_token_quoted(text.c_str(), ",", &state), "s");
    EXPECT_EQ(next_token_quoted(text.c_str(), ",", &state), long_token);
    EXPECT_EQ(next_token_quoted(nullptr, ",", &state), nullptr);  // ends the walk, frees the buffer
    EXPECT_EQ(state.heap, nullptr);
    EXPECT_STREQ(next_token_quoted(text.c_str(), ",", &state), "s");  // a new walk starts over
    // Without delimiters the call yields null, not the whole text as one token.
    EXPECT_EQ(next_token_quoted(text.c_str(), "", &state), nullptr);

    // Marking the state as unused by hand makes the next call begin at the first token of the text
    // it is given.
    state.capacity = TokenizerState::kUnused;
    EXPECT_STREQ(next_token_quoted("a b", " ", &state), "a");
}

// Results beyond the range of int64_t stop at its limits, and NaN becomes 0. For 4503599627370497
// (2^52 + 1) adding 0.5 lands halfway between two doubles and rounds to the even one, ending in
// 498.
TEST(Rounding, HalfAwayFromZero) {
    const struct {
        double value;
        int64_t rounded;
    } cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-2.4999, -2}, {0.0, 0}, {0.5, 1}, {-0.5, -1},
        {0.49999999999999994, 0},                           // x + 0.5 would give 1
        {4503599627370497.0, 4503599627370497},              // and here one too many
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(round_to_i64(c.value), c.rounded) << c.value;
        // round_half_away returns a double and has no int64_t limits to stop at, so the two 1e300
        // rows are left out. NaN fails the comparison and is skipped as well.
        if (std::fabs(c.value) < 1e18) {
            EXPECT_EQ(round_half_away(c.value), static_cast<double>(c.rounded));
        }
    }
    // The two functions differ on exact multiples: round_up_to_multiple keeps 8 and 0,
    // next_multiple_above moves on to 16 and 8. A multiple of 0 returns the value unchanged, so
    // nothing is divided by zero.
    EXPECT_EQ(round_up_to_multiple(8, 8), 8u);
    EXPECT_EQ(round_up_to_multiple(9, 8), 16u);
    EXPECT_EQ(round_up_to_multiple(0, 8), 0u);
    EXPECT_EQ(round_up_to_multiple(0xFFFFFFFFu, 8), 0x100000000u);  // no 32-bit wrap
    EXPECT_EQ(next_multiple_above(8, 8), 16u);
    EXPECT_EQ(next_multiple_above(9, 8), 16u);
    EXPECT_EQ(next_multiple_above(0, 8), 8u);
    EXPECT_EQ(round_up_to_multiple(5, 0), 5u);
    EXPECT_EQ(next_multiple_above(5, 0), 5u);
}

// Letters give 2 to 27 in either case, an underscore 29 and anything else 1. In these rows the
// letter has to follow the last dot and end the text: ".a.b" gives 3 for b, ".ab" gives 1. Text
// may stand before the dot: in "x.q", q is the 17th letter and gives 18.
TEST(MissingCodes, SpecialMissingFromText) {
    const struct {
        const char *text;
        int code;
    } cases[] = {{".", 1}, {".a", 2}, {".A", 2}, {".z", 27}, {".Z", 27}, {"._", 29}, {".ab", 1}, {"12", 1},
                 {"", 1}, {"._x", 29}, {".a.b", 3}, {"._.", 29}, {".1", 1}, {"x.q", 18}};
    for (const auto &c : cases) EXPECT_EQ(special_missing_code(c.text), c.code) << c.text;
    EXPECT_EQ(special_missing_code(nullptr), 1);
}

TEST(OutputFormats, CaseSensitivityAndValueLabels) {
    // Walking a whole range, with -1 as an id outside the formats, also proves that the ids not
    // listed give 0.
    for (int id = -1; id < 130; ++id) {
        const bool sensitive = id == 14 || id == 17 || id == 29 || id == 41 || id == 51 || id == 56 ||
                               id == 64 || id == 79;
        EXPECT_EQ(format_is_case_sensitive(id), sensitive ? 1 : 0) << id;
    }
    auto env = std::make_unique<Environment>();
    // The ids 20, 38 and 62 are not in this list because their answer depends on options. They
    // give 0 in the loop below as long as slots 0 and 111 are off in a new Environment.
    const std::vector<int> labelled = {13, 14, 17, 22, 30, 35, 39, 40, 41, 46, 47, 51,
                                       53, 55, 57, 60, 61, 64, 66, 68, 69, 76, 77, 89};
    for (int id = 0; id < 130; ++id) {
        env->transfer.output_format_id = id;
        const bool keeps = std::find(labelled.begin(), labelled.end(), id) != labelled.end();
        EXPECT_EQ(output_keeps_value_labels(env.get()), keeps ? 1 : 0) << id;
    }
    for (int sas : {20, 38, 62}) {
        env->transfer.output_format_id = sas;
        // Each pass ends with slot 111 switched on, so both slots are cleared before the next id.
        env->option_slots[0] = env->option_slots[111] = 0;
        EXPECT_EQ(output_keeps_value_labels(env.get()), 0);
        env->option_slots[0] = 1;  // write-sas-fmts
        EXPECT_EQ(output_keeps_value_labels(env.get()), 1);
        // Slot 0 goes off again so that slot 111 has to bring about the result alone.
        env->option_slots[0] = 0;
        env->option_slots[111] = 1;  // write-sas-cat
        EXPECT_EQ(output_keeps_value_labels(env.get()), 1);
    }
    EXPECT_EQ(output_keeps_value_labels(nullptr), 0);
}

}  // namespace
}  // namespace kr
