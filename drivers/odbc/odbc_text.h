// Text helpers of the ODBC driver library that need no driver manager: UTF-8 and UTF-16
// conversion, identifier quoting and connection-string attributes. Kept apart so that a fuzz
// target can reach them without unixODBC.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krodbc {

// UTF-8 to UTF-16 code units; an invalid byte becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const char16_t *text, size_t units);

// An identifier for SQL text: the name between two quote characters, each quote character
// inside doubled, so that no name can end the identifier early. An empty quote (a driver that
// does not quote) gives the standard double quote.
std::string quote_identifier(std::string_view name, std::string_view quote);

// One connection-string attribute "KEY=value;". A value holding ';', '{', '}' or '=' or blanks
// at either end (or empty) is braced, "KEY={value};", with every '}' doubled, so that no value can
// end the attribute or add another. A value holding a NUL is cut there.
std::string connection_attribute(std::string_view key, std::string_view value);

// Replaces every occurrence of each non-empty secret in text by "****".
std::string mask_secrets(std::string text, const std::vector<std::string> &secrets);

// The values of the password attributes (PWD, PASSWORD, any case) of a connection string, as
// they stand between their '=' and the next ';' (or inside braces).
std::vector<std::string> passwords_in_connection_string(std::string_view connection);

}  // namespace krodbc
