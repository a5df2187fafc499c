// Statistica 7+ rich text: the head and its entry list, escapes, line breaks, every control word
// and the way an unmatched run resumes, the character set named and the parts counted; and the
// character-set table in both directions.
#include <gtest/gtest.h>

#include <string>

#include "formats/packages/sta_rtf.h"
#include "platform/encoder.h"

namespace kr {
namespace {

struct RichCase {
    const char *raw;
    bool rich;
    const char *text;  // the plain text when rich
    int32_t charset;
    int32_t parts;
};

TEST(StaRichText, HeadsBodiesAndControlWords) {
    const RichCase cases[] = {
        {"plain text", false, "", -1, -1},
        {"!~\\F", false, "", -1, -1},
        {"!~\\FTx", false, "", -1, -1},          // neither "," nor a version
        {"!~\\FT1x", false, "", -1, -1},         // a version without its ","
        {"!~\\FT1,2", false, "", -1, -1},        // F2 missing
        {"!~\\FT,0,1,4x", false, "", -1, -1},   // an entry must start 0-3
        {"!~\\FT,0,1,1133,x", false, "", -1, -1},  // at most 32 pairs
        {"!~\\FT,0,1,112,1,x", false, "", -1, -1},  // two pairs announced, one given
        // No version and F1 0: escapes off, backslashes stay.
        {"!~\\FT,,,\\c204,x\\\\y", true, "\\c204,x\\\\y", -1, -1},
        {"!~\\FT,0,2,*10x", true, "x", -1, -1},
        {"!~\\FT,0,1,11,x", true, "x", -1, -1},
        // After an entry with pairs, every entry left is one more pair.
        {"!~\\FT,0,2,112,1,-2,3,+4,5,6,x", true, "x", -1, -1},
        {"!~\\FT1,0,1,*one\r\ntwo", true, "one two", -1, -1},
        {"!~\\FT,,,a\rb\nc\vd\r\re", true, "a b c d  e", -1, -1},
        {"!~\\FT1,,,a\\\\b", true, "ab", -1, -1},
        {"!~\\FT,1,,a\\qb", true, "aqb", -1, 0},  // F1 alone turns escapes on
        {"!~\\FT1,,,ab\\", true, "ab", -1, 0},
        {"!~\\FT1,,,\\c204,abc", true, "abc", 204, 1},
        {"!~\\FT1,,,\\c204,a\\c204,b", true, "ab", 204, 1},
        {"!~\\FT1,,,\\c204,a\\c161,b", true, "ab", 161, 2},
        {"!~\\FT1,,,\\d*\\e,\\a\\f0\\g1\\h*\\i2\\j*\\ka\\j,\\k12,x", true, "x", -1, 1},
        {"!~\\FT1,,,\\b*\\b1,2,Arial\\,text", true, "text", -1, 1},
        {"!~\\FT1,,,\\b,,Courier New\\,t", true, "t", -1, 1},
        // An empty font name does not match: the text resumes at the "\," that stopped it.
        {"!~\\FT1,,,\\b1,2,\\,text", true, ",text", -1, 0},
        {"!~\\FT1,,,\\b1,2,Arial", true, "Arial", -1, 0},
        {"!~\\FT1,,,a\\fXb", true, "aXb", -1, 0},
        {"!~\\FT1,,,a\\i3b", true, "a3b", -1, 0},
        // The number of c is taken even when its "," is missing.
        {"!~\\FT1,,,\\c204x", true, "x", 204, 0},
        {"!~\\FT1,,,\\z\\,3,abcdef", true, "def", -1, 1},
        {"!~\\FT1,,,\\z\\,99,ab", true, "", -1, 1},  // the skip stops at the text's end
        {"!~\\FT1,,,\\z3,abc", true, "3,abc", -1, 0},
        {"!~\\FT1,,,\\c99999999999,x", true, "x", 2147483647, 1},
    };
    for (const RichCase &c : cases) {
        std::string out = "kept:";
        int32_t charset = 5, parts = 5;
        const std::string raw = c.raw;
        const bool rich = sta_parse_rich_text(raw.data(), raw.size(), out, &charset, &parts);
        EXPECT_EQ(rich, c.rich) << c.raw;
        if (!c.rich) {
            EXPECT_EQ(out, "kept:") << c.raw;
            continue;
        }
        EXPECT_EQ(out, std::string("kept:") + c.text) << c.raw;
        EXPECT_EQ(charset, c.charset) << c.raw;
        EXPECT_EQ(parts, c.parts) << c.raw;
        EXPECT_LE(out.size(), raw.size() + 5) << c.raw;
    }
}

TEST(StaRichText, CharsetTableBothWays) {
    EXPECT_STREQ(sta_charset_encoding(204), "CP1251");
    EXPECT_STREQ(sta_charset_encoding(162), "ISO8859-3");
    EXPECT_STREQ(sta_charset_encoding(238), "ISO8859-1");
    EXPECT_EQ(sta_charset_encoding(7), nullptr);
    const sta::Charset *row = nullptr;
    EXPECT_STREQ(sta_charset_encoding(1, &row), "CP1252");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "DEFAULT_CHARSET");

    EXPECT_EQ(sta_charset_of_encoding("UTF-8"), 254);
    EXPECT_EQ(sta_charset_of_encoding("utf-8//TRANSLIT"), 254);
    EXPECT_EQ(sta_charset_of_encoding("CP1252"), 0);
    EXPECT_EQ(sta_charset_of_encoding("cp1251"), 204);
    EXPECT_EQ(sta_charset_of_encoding("US-ASCII"), 2);
    EXPECT_EQ(sta_charset_of_encoding("KOI8-R"), 1);
    EXPECT_EQ(sta_charset_of_encoding(nullptr), 1);
}

// Every encoding of the table has a converter here (MACROMAN through its glibc name).
TEST(StaRichText, EveryCharsetEncodingOpens) {
    for (const sta::Charset &c : sta::kCharsets) {
        void *h = enc_iconv_open("UTF-8", c.encoding);
        EXPECT_NE(h, kConverterFailed) << c.encoding;
        enc_iconv_close(h);
    }
}

}  // namespace
}  // namespace kr
