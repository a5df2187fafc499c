// The SQL and connection-string text of the ODBC driver library: whatever the name or value, a
// quoted identifier reads back as that one identifier and an attribute as that one attribute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drivers/odbc/odbc_text.cpp"

namespace {

// Reads the identifier at the start of text back: the quote, the name with doubled quotes made
// single, the closing quote. Aborts when text is not exactly one identifier.
std::string unquote(std::string_view text, std::string_view quote) {
    if (text.substr(0, quote.size()) != quote) std::abort();
    std::string name;
    size_t i = quote.size();
    for (;;) {
        if (i >= text.size()) std::abort();
        if (text.compare(i, quote.size(), quote) == 0) {
            if (text.compare(i + quote.size(), quote.size(), quote) == 0) {
                name += quote;
                i += 2 * quote.size();
                continue;
            }
            if (i + quote.size() != text.size()) std::abort();  // something after the identifier
            return name;
        }
        name += text[i++];
    }
}

// The one attribute of "KEY=value;" or "KEY={value};": its value, or an abort when there is more.
std::string attribute_value(std::string_view text, std::string_view key) {
    if (text.substr(0, key.size() + 1) != std::string(key) + "=") std::abort();
    size_t i = key.size() + 1;
    std::string value;
    if (i < text.size() && text[i] == '{') {
        for (++i;; ++i) {
            if (i >= text.size()) std::abort();
            if (text[i] == '}') {
                if (i + 1 < text.size() && text[i + 1] == '}') {
                    value += '}';
                    ++i;
                    continue;
                }
                break;
            }
            value += text[i];
        }
        ++i;
    } else {
        while (i < text.size() && text[i] != ';') {
            if (text[i] == '{' || text[i] == '}' || text[i] == '=') std::abort();
            value += text[i++];
        }
    }
    if (i + 1 != text.size() || text[i] != ';') std::abort();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    // The first byte picks the quote the driver reports: one character, or blank or none (no
    // quoting, where the standard quote is used).
    static const char *const quotes[] = {"\"", "`", "'", " ", ""};
    const std::string_view quote = quotes[data[0] % 5];
    std::string_view text = all.substr(1);
    const std::string_view name = text.substr(0, text.find('\0'));

    const std::string_view used = quote.empty() || quote.find_first_not_of(' ') == std::string_view::npos ? "\"" : quote;
    const std::string quoted = krodbc::quote_identifier(text, quote);
    if (unquote(quoted, used) != name) std::abort();

    const std::string attribute = krodbc::connection_attribute("DSN", text);
    if (attribute_value(attribute, "DSN") != name) std::abort();

    (void)krodbc::passwords_in_connection_string(text);
    const std::u16string wide = krodbc::utf8_to_utf16(text);
    (void)krodbc::utf16_to_utf8(wide.data(), wide.size());
    return 0;
}
