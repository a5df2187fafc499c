/*
 * Converts text between UTF-8 and UTF-16, builds quoted SQL identifiers and connection attributes,
 * and finds and masks passwords. The functions share no state and raise no error for malformed
 * text: a bad sequence is replaced and a name or value is cut at its first NUL. The password scan
 * undoes the brace doubling that the attribute builder applies, and its result has the type the
 * masking function takes as its secrets.
 */
#include "odbc_text.h"

#include <strings.h>

namespace krodbc {

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // One unit per byte is the upper bound: even a four-byte sequence gives only two units.
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        // These defaults stand for a bad byte. Consuming just one byte lets the next be examined
        // afresh, so a text ending in E2 82 gives two U+FFFD.
        unsigned cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // This test must precede the loop, which reads up to p[i + len - 1].
            if (i + len > n) {
                len = 1;
            } else {
                // The mask keeps the lead byte's payload bits. For E2 82 AC, len is 3 and the mask
                // 0x0F, so v runs 0x2, 0x82, 0x20AC.
                unsigned v = c & (0xFFu >> (len + 1));
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    if ((p[i + k] & 0xC0) != 0x80) ok = false;
                    v = v << 6 | (p[i + k] & 0x3F);
                }
                // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
                const unsigned minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
                else len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(const char16_t *text, size_t units) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        unsigned cp = text[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate in last
        // place falls through to the replacement.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string quote_identifier(std::string_view name, std::string_view quote) {
    // A quote of blanks means the driver does not quote identifiers; the standard quote still
    // keeps the name one identifier for drivers that accept it.
    if (quote.empty() || quote.find_first_not_of(' ') == std::string_view::npos) quote = "\"";
    const size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
    std::string out(quote);
    for (size_t i = 0; i < name.size();) {
        // Near the end compare sees a shorter piece, which cannot equal the quote. With a double
        // quote, a"b becomes "a""b".
        if (name.compare(i, quote.size(), quote) == 0) {
            out += quote;
            out += quote;
            i += quote.size();
        } else {
            out += name[i++];
        }
    }
    out += quote;
    return out;
}

std::string connection_attribute(std::string_view key, std::string_view value) {
    // The cut comes first, so the choice between plain and braced below judges only what is
    // written.
    const size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    std::string out(key);
    // A plain value stays as it is (some drivers, sqliteodbc among them, take braces as part of
    // the value); one that could end the attribute or start another is braced.
    const bool plain = value.find_first_of(";{}=\0") == std::string_view::npos && !value.empty() &&
                       value.front() != ' ' && value.back() != ' ';
    if (plain) {
        out += "=";
        out += value;
        out += ";";
        return out;
    }
    // The value p;w}d under key K becomes K={p;w}}d}; here.
    out += "={";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += "};";
    return out;
}

std::string mask_secrets(std::string text, const std::vector<std::string> &secrets) {
    for (const std::string &s : secrets) {
        if (s.empty()) continue;
        // Resuming four characters on steps over the asterisks just written; otherwise a secret of
        // "*" would match its own mask forever.
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 4)) text.replace(at, s.size(), "****");
    }
    return text;
}

std::vector<std::string> passwords_in_connection_string(std::string_view c) {
    std::vector<std::string> found;
    size_t i = 0;
    while (i < c.size()) {
        const size_t eq = c.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string_view key = c.substr(i, eq - i);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        size_t j = eq + 1;
        std::string value;
        if (j < c.size() && c[j] == '{') {
            ++j;
            while (j < c.size()) {
                if (c[j] == '}') {
                    // A doubled brace is one literal character and a single one closes the value,
                    // so a ';' inside braces does not end it.
                    if (j + 1 < c.size() && c[j + 1] == '}') {
                        value += '}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += c[j++];
            }
            // Whatever stands between the closing brace and the next ';' is dropped. An unclosed
            // brace has already run to the end of the string.
            const size_t semi = c.find(';', j);
            j = semi == std::string_view::npos ? c.size() : semi + 1;
        } else {
            const size_t semi = c.find(';', j);
            const size_t end = semi == std::string_view::npos ? c.size() : semi;
            value.assign(c.substr(j, end - j));
            j = semi == std::string_view::npos ? c.size() : semi + 1;
        }
        // The size test makes the match exact and keeps strncasecmp inside the key, which is a
        // view without its own terminator.
        const bool secret = (key.size() == 3 && strncasecmp(key.data(), "PWD", 3) == 0) ||
                            (key.size() == 8 && strncasecmp(key.data(), "PASSWORD", 8) == 0);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (secret && !value.empty()) found.push_back(value);
        // j is past the '=' in both branches, so each pass advances and the loop ends.
        i = j;
    }
    return found;
}

}  // namespace krodbc
