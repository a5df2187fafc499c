// Rich text of Statistica 7+ files: the head, the entry list and the control words of the body
// (grammar in sta_rtf.h), and the table of Windows character sets.
#include "formats/packages/sta_rtf.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <string_view>

namespace kr {

namespace {

constexpr std::string_view kRichTextMark = "!~\\FT";
constexpr std::string_view kControlLetters = "abcdefghijkz";
constexpr uint32_t kMaxEntryPairs = 32;

// A position in the text and its end; every reader moves forward or fails where it stands.
struct Cursor {
    const char *p;
    const char *end;

    bool at_end() const { return p >= end; }
    bool is(char c) const { return p < end && *p == c; }
    bool take(char c) {
        if (!is(c)) return false;
        ++p;
        return true;
    }
    bool digit() const { return p < end && *p >= '0' && *p <= '9'; }

    // One or more digits; a value past 32 bits saturates.
    bool unsigned_number(uint32_t &value) {
        if (!digit()) return false;
        uint64_t v = 0;
        while (digit()) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (v > std::numeric_limits<uint32_t>::max()) v = std::numeric_limits<uint32_t>::max();
            ++p;
        }
        value = static_cast<uint32_t>(v);
        return true;
    }
    // "," alone (0), or a number followed by ",".
    bool field(uint32_t &value) {
        if (take(',')) {
            value = 0;
            return true;
        }
        return unsigned_number(value) && take(',');
    }
    // An optionally signed number followed by ",".
    bool signed_field() {
        if (!take('-')) take('+');
        uint32_t ignored = 0;
        return unsigned_number(ignored) && take(',');
    }
    bool pair() { return signed_field() && signed_field(); }
};

bool parse_entries(Cursor &c, uint32_t count) {
    bool pairs_only = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (pairs_only) {
            if (!c.pair()) return false;
            continue;
        }
        if (c.take('*')) continue;
        if (c.end - c.p < 2 || c.p[0] < '0' || c.p[0] > '3' || (c.p[1] != '0' && c.p[1] != '1')) return false;
        const bool more = c.p[1] == '1';
        c.p += 2;
        if (!more || c.take(',')) continue;
        uint32_t m = 0;
        if (!c.unsigned_number(m) || !c.take(',') || m > kMaxEntryPairs) return false;
        for (uint32_t j = 0; j < m; ++j)
            if (!c.pair()) return false;
        if (m > 0) pairs_only = true;
    }
    return true;
}

// The parameters of one control word, the cursor just after its letter. *charset takes the
// number of c, d and e as soon as it is read.
bool parse_parameters(Cursor &c, char letter, int32_t *charset) {
    uint32_t n = 0;
    switch (letter) {
        case 'a':
            return true;
        case 'b': {
            if (c.take('*')) return true;
            if (!c.field(n) || !c.field(n)) return false;
            // The font name: not empty, ended by "\,".
            for (const char *q = c.p; q + 1 < c.end; ++q) {
                if (q[0] == '\\' && q[1] == ',') {
                    if (q == c.p) return false;
                    c.p = q + 2;
                    return true;
                }
            }
            return false;
        }
        case 'c': case 'd': case 'e':
            if (c.take('*') || c.take(',')) return true;
            if (!c.unsigned_number(n)) return false;
            *charset = n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                           ? std::numeric_limits<int32_t>::max()
                           : static_cast<int32_t>(n);
            return c.take(',');
        case 'f': case 'g': case 'h':
            return c.take('*') || c.take('0') || c.take('1');
        case 'i':
            return c.take('*') || c.take('0') || c.take('1') || c.take('2');
        case 'j': case 'k':
            if (c.take('*') || c.take('a') || c.take(',')) return true;
            return c.unsigned_number(n) && c.take(',');
        case 'z': {
            if (c.end - c.p < 2 || c.p[0] != '\\' || c.p[1] != ',') return false;
            c.p += 2;
            if (!c.unsigned_number(n) || !c.take(',')) return false;
            const auto left = static_cast<uint64_t>(c.end - c.p);
            c.p += static_cast<ptrdiff_t>(n < left ? n : left);
            return true;
        }
        default:
            return false;
    }
}

bool continues_run(const Cursor &c) {
    return c.end - c.p >= 2 && c.p[0] == '\\' && c.p[1] != '\0' && kControlLetters.find(c.p[1]) != std::string_view::npos;
}

// A run of control words from the backslash at the cursor. True when at least one word was read
// and every word matched; the cursor then stands after the run. False with the cursor where the
// parse stopped (still on the backslash when no control letter follows it).
bool parse_control_words(Cursor &c, int32_t *charset) {
    int words = 0;
    while (continues_run(c)) {
        const char letter = c.p[1];
        c.p += 2;
        if (!parse_parameters(c, letter, charset)) return false;
        ++words;
    }
    return words > 0;
}

bool is_line_break(char ch) { return ch == '\n' || ch == '\r' || ch == '\v'; }

}  // namespace

bool sta_parse_rich_text(const char *raw, size_t length, std::string &out, int32_t *charset, int32_t *parts) {
    *charset = -1;
    *parts = -1;
    if (raw == nullptr || length < kRichTextMark.size() || std::memcmp(raw, kRichTextMark.data(), kRichTextMark.size()) != 0)
        return false;
    Cursor c{raw + kRichTextMark.size(), raw + length};
    uint32_t version = 0, f1 = 0, f2 = 0;
    if (!c.take(',')) {
        if (!c.unsigned_number(version) || !c.take(',')) return false;
    }
    if (!c.field(f1) || !c.field(f2) || !parse_entries(c, f2)) return false;

    const bool escapes = version != 0 || f1 != 0;
    int32_t current = -1, first_charset = -1;
    bool first_run = true;
    while (!c.at_end()) {
        const char *run = c.p;
        while (run < c.end && !is_line_break(*run) && !(escapes && *run == '\\')) ++run;
        out.append(c.p, static_cast<size_t>(run - c.p));
        c.p = run;
        if (c.at_end()) break;
        if (c.take('\r')) {
            c.take('\n');
            out.push_back(' ');
        } else if (c.take('\n') || c.take('\v')) {
            out.push_back(' ');
        } else if (c.end - c.p >= 2 && c.p[1] == '\\') {
            c.p += 2;  // a doubled backslash leaves nothing
        } else {
            const char *backslash = c.p;
            const bool recognised = parse_control_words(c, &current);
            if (first_run) {
                first_run = false;
                first_charset = current;
                *parts = recognised ? 1 : *parts + 1;
            } else if (current != first_charset) {
                ++*parts;
            }
            if (!recognised && c.p == backslash) ++c.p;
        }
    }
    *charset = current;
    return true;
}

const char *sta_charset_encoding(int32_t charset, const sta::Charset **row) {
    for (const sta::Charset &r : sta::kCharsets) {
        if (r.number != charset) continue;
        if (row != nullptr) *row = &r;
        return r.encoding;
    }
    if (row != nullptr) *row = nullptr;
    return nullptr;
}

int32_t sta_charset_of_encoding(const char *encoding) {
    if (encoding == nullptr) return 1;
    std::string name = encoding;
    if (const size_t suffix = name.find("//"); suffix != std::string::npos) name.resize(suffix);
    for (const sta::Charset &r : sta::kCharsets)
        if (::strcasecmp(r.encoding, name.c_str()) == 0) return r.number;
    return 1;
}

}  // namespace kr
