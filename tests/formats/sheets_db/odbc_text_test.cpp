// Identifier quoting, connection-string attributes and secret masking of the ODBC driver library.
#include <gtest/gtest.h>

// The helpers are compiled here too: the driver library itself is built only with unixODBC.
#include "drivers/odbc/odbc_text.cpp"

namespace krodbc {
namespace {

// A quote mark inside a name is doubled, so it cannot end the identifier: q"z becomes "q""z".
TEST(OdbcText, IdentifiersStayOneIdentifier) {
    struct Case {
        const char *name;
        const char *quote;
        const char *quoted;
    };
    // A blank as the quote text is how ODBC reports that a driver has none; the double quote is
    // used then.
    for (const Case &c : {Case{"people", "\"", "\"people\""}, Case{"q\"z", "\"", "\"q\"\"z\""},
                          Case{"a;DROP TABLE t;--", "\"", "\"a;DROP TABLE t;--\""}, Case{"\"\"", "\"", "\"\"\"\"\"\""},
                          Case{"x`y", "`", "`x``y`"}, Case{"a]b", " ", "\"a]b\""}, Case{"", "", "\"\""}}) {
        EXPECT_EQ(quote_identifier(c.name, c.quote), c.quoted) << c.name;
    }
    // The explicit length 5 carries the zero byte into the view; the name ends there.
    EXPECT_EQ(quote_identifier(std::string_view("ab\0\"c", 5), "\""), "\"ab\"");
}

TEST(OdbcText, ConnectionValuesCannotAddAttributes) {
    struct Case {
        const char *value;
        const char *attribute;
    };
    // Plain values stay bare. A semicolon, a brace, a leading blank or an empty value brings
    // braces, and a closing brace inside is doubled.
    for (const Case &c : {Case{"krtest", "DSN=krtest;"}, Case{"a;DRIVER=evil", "DSN={a;DRIVER=evil};"},
                          Case{"x}y;z", "DSN={x}}y;z};"}, Case{"", "DSN={};"}, Case{" pad", "DSN={ pad};"},
                          Case{"{b}", "DSN={{b}}};"}}) {
        EXPECT_EQ(connection_attribute("DSN", c.value), c.attribute) << c.value;
    }
}

TEST(OdbcText, PasswordsAreFoundAndMasked) {
    EXPECT_EQ(passwords_in_connection_string("DSN=x;UID=u;PWD=abc;"), std::vector<std::string>{"abc"});
    // Keys match in any case and with blanks around the equals sign; the last value needs no
    // semicolon.
    EXPECT_EQ(passwords_in_connection_string("password={a;b}}c};pwd = z"),
              (std::vector<std::string>{"a;b}c", "z"}));
    // The empty secret must be passed over, as it would match everywhere.
    EXPECT_EQ(mask_secrets("user u, password abc, again abcabc", {"abc", ""}), "user u, password ****, again ********");
}

TEST(OdbcText, Utf16RoundTrips) {
    for (const char *text : {"", "plain", "Zo\xC3\xAB", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 x"}) {
        const std::u16string w = utf8_to_utf16(text);
        EXPECT_EQ(utf16_to_utf8(w.data(), w.size()), text);
    }
    // A lead byte without its follower becomes one replacement character.
    EXPECT_EQ(utf8_to_utf16("\xC3"), u"\uFFFD");
    const char16_t lone[] = {0xD800, u'a'};
    // The literal is split because \xBDa would read the a as another hex digit.
    EXPECT_EQ(utf16_to_utf8(lone, 2), "\xEF\xBF\xBD" "a");
}

}  // namespace
}  // namespace krodbc
