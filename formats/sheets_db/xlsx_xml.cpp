// The two readers of Excel 2007 part XML (see xlsx_xml.h).
//
// The scanner works on a window of the part: in memory the whole part, otherwise the bytes read so
// far and not yet consumed, in a buffer of a block's size that grows only when one tag (or comment,
// instruction, CDATA section or reference) is longer than it. Every item is parsed from its first
// byte; an item cut by the end of the window is parsed again from that byte once more bytes are in
// (nothing of it was sent), except character data, which is sent as far as it is complete and
// continues where it stopped.
//
// What the scanner checks is what the XML library (libxml2, as it reads for the text reader)
// checks, so that the two agree on every part; where the library is stricter or looser than the
// XML recommendation, the scanner follows the library:
//   - names are QNames as the library reads them: "a:b:-c" ends after "a:b:", "a:-b" and ":a"
//     are whole names; an end tag repeats its start tag's name byte for byte;
//   - UTF-8 is checked everywhere (no overlong forms, no surrogates, only XML characters), except
//     that in CDATA sections the library checks only the shape of a sequence and the character it
//     makes, so an overlong form of an allowed character passes there;
//   - line ends are normalised (CR LF and CR to LF) in character data but not inside CDATA
//     sections; in attribute values CR LF, CR, LF and tab become one blank each (CR LF one);
//   - a hexadecimal character reference cannot have a letter as its 11th, 22nd, ... digit;
//   - at most 257 elements are open at once, counting an empty one;
//   - a run of character data, a comment, an instruction or an attribute value holds at most
//     10,000,000 bytes; only the five predefined entities exist (a part with a document type
//     declaration goes to the library);
//   - two attributes of a tag may not have the same name, nor two namespace declarations the same
//     prefix, where a declaration of the prefix xml or xmlns, of the XML or XMLNS namespace names,
//     or of an empty name for a prefix does not count.
#include "formats/sheets_db/xlsx_xml.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/library_binding.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr size_t kMaxDepth = 257;
constexpr size_t kDataLimit = 10000000;
// The longest single item held whole in the streaming window.
constexpr size_t kItemLimit = size_t{32} << 20;

// Classes of bytes in character data.
enum : uint8_t { kPlain, kLess, kAmp, kCr, kBracket, kHigh, kControl };

constexpr auto kTextClass = [] {
    struct Table {
        uint8_t c[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.c[i] = i >= 0x80 ? kHigh : i < 0x20 ? kControl : kPlain;
    t.c[0x09] = t.c[0x0A] = kPlain;
    t.c[0x3C] = kLess;     // <
    t.c[0x26] = kAmp;      // &
    t.c[0x0D] = kCr;
    t.c[0x5D] = kBracket;  // ]
    return t;
}();

// ASCII name bytes: 1 may start an NCName, 2 may continue one.
constexpr auto kNameClass = [] {
    struct Table {
        uint8_t c[128];
    } t{};
    for (int i = 'a'; i <= 'z'; ++i) t.c[i] = 3;
    for (int i = 'A'; i <= 'Z'; ++i) t.c[i] = 3;
    t.c[0x5F] = 3;                                  // _
    for (int i = '0'; i <= '9'; ++i) t.c[i] = 2;
    t.c[0x2D] = t.c[0x2E] = 2;                      // - .
    return t;
}();

bool is_char(uint32_t c) {
    return c >= 0x20 ? (c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                     : (c == 0x9 || c == 0xA || c == 0xD);
}

// NameStartChar and NameChar of XML 1.0 (fifth edition), without the colon.
bool is_name_start(uint32_t c) {
    if (c < 0x80) return (kNameClass.c[c] & 1) != 0;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(uint32_t c) {
    if (c < 0x80) return kNameClass.c[c] != 0;
    return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One UTF-8 character at p (p < e): its length, 0 when cut by e, -1 when not well-formed UTF-8
// of an XML character.
int decode(const char *p, const char *e, uint32_t &c) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
        c = b;
        return is_char(c) ? 1 : -1;
    }
    int n;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1Fu;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0Fu;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07u;
        min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= e) return 0;
        const auto k = static_cast<unsigned char>(p[i]);
        if ((k & 0xC0) != 0x80) return -1;
        c = c << 6 | (k & 0x3Fu);
    }
    return c >= min && is_char(c) ? n : -1;
}

// The same inside a CDATA section: the shape of the sequence and the character it makes, with no
// test for overlong forms.
int decode_cdata(const char *p, const char *e, uint32_t &c) {
    const auto b = static_cast<unsigned char>(*p);
    int n;
    if (b < 0x80) {
        c = b;
        return is_char(c) ? 1 : -1;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07u;
    } else {
        return -1;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= e) return 0;
        const auto k = static_cast<unsigned char>(p[i]);
        if ((k & 0xC0) != 0x80) return -1;
        c = c << 6 | (k & 0x3Fu);
    }
    return is_char(c) ? n : -1;
}

size_t encode(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

std::string_view local_of(std::string_view qualified) {
    for (size_t i = 0; i < qualified.size(); ++i)
        if (qualified[i] == ':') return qualified.substr(i + 1);
    return qualified;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

}  // namespace

XmlScanner::XmlScanner(XmlReadFn read, void *context, size_t block)
    : buffer_(std::max<size_t>(block, 16)), read_(read), context_(context) {
    data_ = buffer_.data();
}

XmlScanner::XmlScanner(const char *data, size_t size) : data_(data), size_(size), end_(true) {}

// Keeps the window from at_ on and reads more after it; false at the end of the part, on a read
// failure (failed_) or when one item would outgrow kItemLimit.
bool XmlScanner::more() {
    if (end_ || read_ == nullptr) return false;
    const size_t keep = size_ - at_;
    if (at_ > 0) std::memmove(buffer_.data(), buffer_.data() + at_, keep);
    size_ = keep;
    at_ = 0;
    if (keep == buffer_.size()) {
        if (buffer_.size() >= kItemLimit) return false;
        buffer_.resize(std::min(buffer_.size() * 2, kItemLimit));
    }
    data_ = buffer_.data();
    const size_t room = std::min<size_t>(buffer_.size() - size_, INT_MAX);
    const int got = read_(context_, buffer_.data() + size_, static_cast<int>(room));
    if (got < 0 || static_cast<size_t>(got) > room) {
        failed_ = true;
        end_ = true;
        return false;
    }
    if (got == 0) {
        end_ = true;
        return false;
    }
    size_ += static_cast<size_t>(got);
    return true;
}

XmlScanResult XmlScanner::run(XmlEvents &events) {
    // Before the root element: anything the scanner does not take leaves the part to the library.
    for (bool root = false; !root;) {
        const Step s = prolog_item(events, root);
        if (s == Step::Ok) continue;
        if (s == Step::Need && more()) continue;
        if (failed_) return XmlScanResult::ReadFailed;
        // A part shorter than the declaration's opening is looked at once more, as it ends.
        if (s == Step::Need && !started_ && end_) continue;
        return XmlScanResult::NeedsLibrary;
    }
    while (depth_ > 0) {
        const Step s = content_item(events);
        if (s == Step::Ok) continue;
        if (s == Step::Need && more()) continue;
        return failed_ ? XmlScanResult::ReadFailed : XmlScanResult::Malformed;
    }
    // After it: blanks, comments and instructions to the end.
    for (;;) {
        while (at_ < size_ && is_blank(data_[at_])) ++at_;
        Step s = Step::Ok;
        if (at_ == size_) {
            if (more()) continue;
            if (failed_) return XmlScanResult::ReadFailed;
            return XmlScanResult::Done;
        }
        if (size_ - at_ < 4) {
            s = Step::Need;
        } else if (std::memcmp(data_ + at_, "<!--", 4) == 0) {
            s = comment();
        } else if (data_[at_] == '<' && data_[at_ + 1] == '?') {
            s = instruction();
        } else {
            return XmlScanResult::Malformed;
        }
        if (s == Step::Ok) continue;
        if (s == Step::Need && more()) continue;
        return failed_ ? XmlScanResult::ReadFailed : XmlScanResult::Malformed;
    }
}

// A byte-order mark, the XML declaration, blanks, comments and instructions, then the root
// element's start tag (root set once it is sent).
XmlScanner::Step XmlScanner::prolog_item(XmlEvents &events, bool &root) {
    if (!started_) {
        // Only the first item can be the mark or the declaration; nothing is consumed before.
        if (size_ < 6 && !end_) return Step::Need;
        size_t at = 0;
        if (size_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) at = 3;
        if (size_ - at >= 6 && std::memcmp(data_ + at, "<?xml", 5) == 0 && is_blank(data_[at + 5])) {
            const Step s = declaration(at);
            if (s != Step::Ok) return s;
        }
        at_ = at;
        started_ = true;
        return Step::Ok;
    }
    while (at_ < size_ && is_blank(data_[at_])) ++at_;
    if (size_ - at_ < 4) return Step::Need;
    if (data_[at_] != '<') return Step::Bad;
    if (std::memcmp(data_ + at_, "<!--", 4) == 0) return comment();
    if (data_[at_ + 1] == '?') return instruction();
    if (data_[at_ + 1] == '!' || data_[at_ + 1] == '/') return Step::Bad;
    const Step s = start_tag(events);
    if (s == Step::Ok) root = true;
    return s;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?> in its plain forms; anything else is
// left to the library (another version or encoding, or a mistake it will report).
XmlScanner::Step XmlScanner::declaration(size_t &at) {
    size_t i = at + 5;
    const char *d = data_;
    auto blanks = [&] {
        const size_t from = i;
        while (i < size_ && is_blank(d[i])) ++i;
        return i > from;
    };
    // name = 'value' or "value": the value, or false (need set when cut by the window's end).
    bool need = false;
    auto pair = [&](std::string_view name, std::string_view &value) {
        if (size_ - i < name.size() || std::string_view(d + i, name.size()) != name) {
            need = size_ - i < name.size();
            return false;
        }
        i += name.size();
        blanks();
        if (i >= size_ || d[i] != '=') {
            need = i >= size_;
            return false;
        }
        ++i;
        blanks();
        if (i >= size_ || (d[i] != '"' && d[i] != '\'')) {
            need = i >= size_;
            return false;
        }
        const char quote = d[i++];
        const size_t from = i;
        while (i < size_ && d[i] != quote && i - from < 64) ++i;
        if (i >= size_) {
            need = true;
            return false;
        }
        if (d[i] != quote) return false;
        value = std::string_view(d + from, i - from);
        ++i;
        return true;
    };
    auto result = [&] { return need && !end_ ? Step::Need : Step::Bad; };
    std::string_view value;
    if (!blanks() || !pair("version", value) || value != "1.0") return result();
    bool spaced = blanks();
    if (spaced && i < size_ && d[i] == 'e') {
        if (!pair("encoding", value)) return result();
        if (value.size() != 5) return Step::Bad;
        for (size_t k = 0; k < 5; ++k) {
            char ch = value[k];
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            if (ch != "UTF-8"[k]) return Step::Bad;
        }
        spaced = blanks();
    }
    if (spaced && i < size_ && d[i] == 's') {
        if (!pair("standalone", value)) return result();
        if (value != "yes" && value != "no") return Step::Bad;
        blanks();
    }
    if (size_ - i < 2) {
        need = true;
        return result();
    }
    if (d[i] != '?' || d[i + 1] != '>') return Step::Bad;
    at = i + 2;
    return Step::Ok;
}

XmlScanner::Step XmlScanner::content_item(XmlEvents &events) {
    if (at_ >= size_) return Step::Need;
    if (data_[at_] != '<') return text(events);
    if (size_ - at_ < 2) return Step::Need;
    switch (data_[at_ + 1]) {
        case '/': return end_tag(events);
        case '?': return instruction();
        case '!':
            if (size_ - at_ < 4) return Step::Need;
            if (data_[at_ + 2] == '-' && data_[at_ + 3] == '-') return comment();
            if (size_ - at_ < 9) return Step::Need;
            if (std::memcmp(data_ + at_, "<![CDATA[", 9) == 0) return cdata(events);
            return Step::Bad;
        default: return start_tag(events);
    }
}

bool XmlScanner::count_data(size_t n) {
    data_run_ += n;
    return data_run_ <= kDataLimit;
}

// Character data up to the next '<': plain runs are sent from the window as they stand, references
// and line ends as the characters they stand for.
XmlScanner::Step XmlScanner::text(XmlEvents &events) {
    const char *d = data_;
    const char *const e = d + size_;
    const char *s = d + at_;
    const char *q = s;
    auto flush = [&] {
        if (q == s) return true;
        events.text(std::string_view(s, static_cast<size_t>(q - s)));
        at_ = static_cast<size_t>(q - d);
        if (!count_data(static_cast<size_t>(q - s))) return false;
        s = q;
        return true;
    };
    for (;;) {
        while (q < e && kTextClass.c[static_cast<unsigned char>(*q)] == kPlain) ++q;
        if (q == e) return flush() ? Step::Need : Step::Bad;
        switch (kTextClass.c[static_cast<unsigned char>(*q)]) {
            case kLess: return flush() ? Step::Ok : Step::Bad;
            case kBracket:
                // "]]>" may not appear in character data.
                if (e - q < 3) return flush() ? Step::Need : Step::Bad;
                if (q[1] == ']' && q[2] == '>') return Step::Bad;
                ++q;
                continue;
            case kHigh: {
                uint32_t c;
                const int n = decode(q, e, c);
                if (n < 0) return Step::Bad;
                if (n == 0) return flush() ? Step::Need : Step::Bad;
                q += n;
                continue;
            }
            case kCr:
                if (!flush()) return Step::Bad;
                if (q + 1 == e) return Step::Need;
                // CR LF is LF: drop the CR; a lone CR becomes LF.
                if (q[1] != '\n') {
                    events.text("\n");
                    if (!count_data(1)) return Step::Bad;
                }
                s = ++q;
                at_ = static_cast<size_t>(q - d);
                continue;
            case kAmp: {
                if (!flush()) return Step::Bad;
                size_t end = 0, n = 0;
                char out[8];
                const Step r = reference(static_cast<size_t>(q - d), end, out, n);
                if (r != Step::Ok) return r;
                events.text(std::string_view(out, n));
                if (!count_data(n)) return Step::Bad;
                q = s = d + end;
                at_ = end;
                continue;
            }
            default: return Step::Bad;
        }
    }
}

// A name at `at`: an XML Name when !qualified (entity names, instruction targets), else a QName
// as the XML library reads one (see the top of this file). end is its end; Bad when none starts
// at `at`.
XmlScanner::Step XmlScanner::name(size_t at, size_t &end, bool qualified) const {
    const char *d = data_;
    const char *const e = d + size_;
    size_t i = at;
    // Nearly every name: ASCII name characters without a colon, ended by another ASCII byte,
    // which ends it in every form.
    if (i < size_ && static_cast<unsigned char>(d[i]) < 0x80 && kNameClass.c[static_cast<unsigned char>(d[i])] == 3) {
        ++i;
        while (i < size_ && static_cast<unsigned char>(d[i]) < 0x80 && kNameClass.c[static_cast<unsigned char>(d[i])] != 0)
            ++i;
        if (i < size_ && static_cast<unsigned char>(d[i]) < 0x80 && d[i] != ':' && i - at <= 50000) {
            end = i;
            return Step::Ok;
        }
        i = at;
    }
    // One character of a name at i: 1 start, 2 other name character, 0 none (colon included
    // only when colon_ok). Need / Bad through r.
    Step r = Step::Ok;
    auto kind = [&](bool colon_ok, size_t &length) -> int {
        if (i >= size_) {
            r = Step::Need;
            return -1;
        }
        const auto b = static_cast<unsigned char>(d[i]);
        if (b < 0x80) {
            length = 1;
            if (b == ':') return colon_ok ? 1 : 0;
            return kNameClass.c[b] == 3 ? 1 : kNameClass.c[b] == 2 ? 2 : 0;
        }
        uint32_t c;
        const int n = decode(d + i, e, c);
        if (n == 0) {
            r = Step::Need;
            return -1;
        }
        if (n < 0) {
            r = Step::Bad;
            return -1;
        }
        length = static_cast<size_t>(n);
        return is_name_start(c) ? 1 : is_name_char(c) ? 2 : 0;
    };
    // Name characters from i on (starting with a start character when `start`); false when the
    // first is not one.
    auto run = [&](bool colon_ok, bool start) -> bool {
        size_t length = 0;
        int k = kind(colon_ok, length);
        if (k < 0 || k == 0 || (start && k != 1)) return false;
        do {
            i += length;
            k = kind(colon_ok, length);
        } while (k > 0);
        return k == 0;
    };
    auto finish = [&](bool ok) {
        if (r != Step::Ok) return r;
        if (!ok || i - at > 50000) return Step::Bad;
        end = i;
        return Step::Ok;
    };
    if (!qualified) return finish(run(true, true));
    // NCName, then ':' NCName, then ':' Name; the forms the library falls back to as it goes.
    if (!run(false, true)) {
        if (r != Step::Ok) return r;
        if (i < size_ && d[i] == ':') return finish(run(true, true));
        return finish(false);
    }
    if (i >= size_) return Step::Need;
    if (d[i] != ':') return finish(true);
    ++i;
    const size_t second = i;
    if (!run(false, true)) {
        if (r != Step::Ok) return r;
        i = second;
        run(true, false);  // a name token, or nothing after the colon
        return finish(true);
    }
    if (i >= size_) return Step::Need;
    if (d[i] != ':') return finish(true);
    ++i;
    const size_t third = i;
    if (!run(true, true)) {
        if (r != Step::Ok) return r;
        i = third;
    }
    return finish(true);
}

// A reference at `at` ('&'): the character(s) it stands for into out (at most 4 bytes), end past
// its ';'.
XmlScanner::Step XmlScanner::reference(size_t at, size_t &end, char *out, size_t &out_size) const {
    const char *d = data_;
    size_t i = at + 1;
    if (i >= size_) return Step::Need;
    if (d[i] == '#') {
        ++i;
        if (i >= size_) return Step::Need;
        const bool hex = d[i] == 'x';
        if (hex) ++i;
        uint32_t value = 0;
        for (size_t digit = 1;; ++digit, ++i) {
            if (i >= size_) return Step::Need;
            const char c = d[i];
            if (c == ';') break;
            uint32_t v;
            if (c >= '0' && c <= '9') {
                v = static_cast<uint32_t>(c - '0');
            } else if (hex && digit % 11 != 0 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
                // The library's digit counter refuses a letter at every 11th place.
                v = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            } else {
                return Step::Bad;
            }
            value = std::min<uint32_t>(value * (hex ? 16 : 10) + v, 0x110000);
        }
        if (value >= 0x110000 || !is_char(value)) return Step::Bad;
        out_size = encode(value, out);
        end = i + 1;
        return Step::Ok;
    }
    size_t name_end = 0;
    const Step s = name(i, name_end, false);
    if (s != Step::Ok) return s;
    if (name_end >= size_) return Step::Need;
    if (d[name_end] != ';') return Step::Bad;
    const std::string_view n(d + i, name_end - i);
    char c;
    if (n == "lt")
        c = '<';
    else if (n == "gt")
        c = '>';
    else if (n == "amp")
        c = '&';
    else if (n == "apos")
        c = '\'';
    else if (n == "quot")
        c = '"';
    else
        return Step::Bad;  // no other entity is declared without a document type
    out[0] = c;
    out_size = 1;
    end = name_end + 1;
    return Step::Ok;
}

// An attribute value from `at` (after its quote) to the closing quote; end past that quote.
XmlScanner::Step XmlScanner::attribute_value(size_t at, char quote, size_t &end, RawAttribute &a) {
    const char *d = data_;
    const char *const e = d + size_;
    size_t i = at;
    // The plain form: printable ASCII only, the value as it stands in the window.
    while (i < size_ && d[i] != quote) {
        const auto b = static_cast<unsigned char>(d[i]);
        if (b < 0x20 || b >= 0x80 || b == '&' || b == '<') break;
        ++i;
    }
    if (i >= size_) return Step::Need;
    if (d[i] == quote) {
        if (i - at > kDataLimit) return Step::Bad;
        a.value_at = at;
        a.value_size = i - at;
        a.decoded = false;
        end = i + 1;
        return Step::Ok;
    }
    a.decoded = true;
    a.value_at = values_.size();
    values_.append(d + at, i - at);
    while (true) {
        if (i >= size_) return Step::Need;
        const char c = d[i];
        if (c == quote) break;
        const auto b = static_cast<unsigned char>(c);
        if (c == '<') return Step::Bad;
        if (c == '&') {
            size_t next = 0, n = 0;
            char out[8];
            const Step r = reference(i, next, out, n);
            if (r != Step::Ok) return r;
            values_.append(out, n);
            i = next;
        } else if (c == '\r') {
            if (i + 1 >= size_) return Step::Need;
            values_.push_back(' ');
            i += d[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\n' || c == '\t') {
            values_.push_back(' ');
            ++i;
        } else if (b >= 0x80) {
            uint32_t ch;
            const int n = decode(d + i, e, ch);
            if (n == 0) return Step::Need;
            if (n < 0) return Step::Bad;
            values_.append(d + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
        } else if (b < 0x20) {
            return Step::Bad;
        } else {
            values_.push_back(c);
            ++i;
        }
        if (values_.size() - a.value_at > kDataLimit) return Step::Bad;
    }
    a.value_size = values_.size() - a.value_at;
    end = i + 1;
    return Step::Ok;
}

// No two attributes of raw_ with the same name, no two counted namespace declarations of one
// prefix. The keys: (0, name) for an attribute, (1, prefix) for a declaration that counts ("" for
// the default namespace); a declaration that does not count has none.
bool XmlScanner::unique_attributes() {
    const size_t count = raw_.size();
    if (count < 2) return true;
    // A few attributes without declarations (a cell's r, s and t): their names compared.
    if (count <= 8 && std::none_of(raw_.begin(), raw_.end(), [&](const RawAttribute &a) {
            return starts_with(std::string_view(data_ + a.name_at, a.name_size), "xmlns");
        })) {
        for (size_t x = 0; x < count; ++x)
            for (size_t y = x + 1; y < count; ++y)
                if (raw_[x].name_size == raw_[y].name_size &&
                    std::memcmp(data_ + raw_[x].name_at, data_ + raw_[y].name_at, raw_[x].name_size) == 0)
                    return false;
        return true;
    }
    keys_.clear();
    for (const RawAttribute &a : raw_) {
        const std::string_view name(data_ + a.name_at, a.name_size);
        const std::string_view value = a.decoded ? std::string_view(values_).substr(a.value_at, a.value_size)
                                                 : std::string_view(data_ + a.value_at, a.value_size);
        if (name == "xmlns") {
            if (value.empty() || (value != kXmlNamespace && value != kXmlnsNamespace)) keys_.push_back({1, {}});
            continue;
        }
        // "xmlns:" and an NCName declares a prefix; "xmlns:-p" and the like are plain attributes.
        uint32_t c = 0;
        if (name.size() > 6 && starts_with(name, "xmlns:") &&
            decode(name.data() + 6, name.data() + name.size(), c) > 0 && is_name_start(c)) {
            const std::string_view prefix = name.substr(6);
            if (prefix != "xml" && prefix != "xmlns" && !value.empty() && value != kXmlNamespace &&
                value != kXmlnsNamespace)
                keys_.push_back({1, prefix});
            continue;
        }
        keys_.push_back({0, name});
    }
    const size_t n = keys_.size();
    if (n <= 8) {
        for (size_t x = 0; x < n; ++x)
            for (size_t y = x + 1; y < n; ++y)
                if (keys_[x] == keys_[y]) return false;
        return true;
    }
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) == keys_.end();
}

XmlScanner::Step XmlScanner::start_tag(XmlEvents &events) {
    const char *d = data_;
    size_t name_end = 0;
    Step s = name(at_ + 1, name_end, true);
    if (s != Step::Ok) return s;
    raw_.clear();
    values_.clear();
    size_t i = name_end;
    bool empty = false;
    for (;;) {
        const size_t before = i;
        while (i < size_ && is_blank(d[i])) ++i;
        if (i >= size_) return Step::Need;
        if (d[i] == '>') {
            ++i;
            break;
        }
        if (d[i] == '/') {
            if (i + 1 >= size_) return Step::Need;
            if (d[i + 1] != '>') return Step::Bad;
            empty = true;
            i += 2;
            break;
        }
        if (i == before) return Step::Bad;  // attributes must be separated by blanks
        RawAttribute a{};
        size_t end = 0;
        s = name(i, end, true);
        if (s != Step::Ok) return s;
        a.name_at = i;
        a.name_size = end - i;
        i = end;
        while (i < size_ && is_blank(d[i])) ++i;
        if (i >= size_) return Step::Need;
        if (d[i] != '=') return Step::Bad;
        ++i;
        while (i < size_ && is_blank(d[i])) ++i;
        if (i >= size_) return Step::Need;
        if (d[i] != '"' && d[i] != '\'') return Step::Bad;
        s = attribute_value(i + 1, d[i], end, a);
        if (s != Step::Ok) return s;
        i = end;
        raw_.push_back(a);
    }
    if (depth_ + 1 > kMaxDepth || !unique_attributes()) return Step::Bad;
    attributes_.clear();
    for (const RawAttribute &a : raw_) {
        const std::string_view n(d + a.name_at, a.name_size);
        if (starts_with(n, "xmlns")) continue;
        const std::string_view v = a.decoded ? std::string_view(values_).substr(a.value_at, a.value_size)
                                             : std::string_view(d + a.value_at, a.value_size);
        attributes_.push_back({local_of(n), v});
    }
    const std::string_view qualified(d + at_ + 1, name_end - at_ - 1);
    if (!empty) {
        open_at_.push_back(open_.size());
        open_.append(qualified);
        ++depth_;
    }
    at_ = i;
    data_run_ = 0;
    events.element(local_of(qualified), attributes_.data(), attributes_.size(), empty);
    return Step::Ok;
}

XmlScanner::Step XmlScanner::end_tag(XmlEvents &events) {
    const char *d = data_;
    size_t name_end = 0;
    const Step s = name(at_ + 2, name_end, true);
    if (s != Step::Ok) return s;
    const std::string_view qualified(d + at_ + 2, name_end - at_ - 2);
    const size_t top = open_at_.back();
    if (qualified != std::string_view(open_).substr(top)) return Step::Bad;
    size_t i = name_end;
    while (i < size_ && is_blank(d[i])) ++i;
    if (i >= size_) return Step::Need;
    if (d[i] != '>') return Step::Bad;
    at_ = i + 1;
    data_run_ = 0;
    open_.resize(top);
    open_at_.pop_back();
    --depth_;
    events.end_element(local_of(qualified));
    return Step::Ok;
}

// <!-- ... -->: XML characters without "--" inside.
XmlScanner::Step XmlScanner::comment() {
    const char *d = data_;
    const char *const e = d + size_;
    const char *q = d + at_ + 4;
    for (;;) {
        if (q >= e) return Step::Need;
        if (static_cast<size_t>(q - d) - at_ > kDataLimit) return Step::Bad;
        if (*q == '-') {
            if (e - q < 3) return Step::Need;
            if (q[1] == '-') {
                if (q[2] != '>') return Step::Bad;
                at_ = static_cast<size_t>(q + 3 - d);
                data_run_ = 0;
                return Step::Ok;
            }
            ++q;
            continue;
        }
        uint32_t c;
        const int n = decode(q, e, c);
        if (n == 0) return Step::Need;
        if (n < 0) return Step::Bad;
        q += n;
    }
}

// <?target data?>: a target other than xml (in any case), a blank before any data.
XmlScanner::Step XmlScanner::instruction() {
    const char *d = data_;
    const char *const e = d + size_;
    size_t end = 0;
    const Step s = name(at_ + 2, end, false);
    if (s != Step::Ok) return s;
    const std::string_view target(d + at_ + 2, end - at_ - 2);
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
        return Step::Bad;
    const char *q = d + end;
    if (e - q < 2) return Step::Need;
    if (q[0] != '?' || q[1] != '>') {
        if (!is_blank(*q)) return Step::Bad;
        for (;;) {
            if (e - q < 2) return Step::Need;
            if (q[0] == '?' && q[1] == '>') break;
            if (static_cast<size_t>(q - d) - end > kDataLimit) return Step::Bad;
            uint32_t c;
            const int n = decode(q, e, c);
            if (n == 0) return Step::Need;
            if (n < 0) return Step::Bad;
            q += n;
        }
    }
    at_ = static_cast<size_t>(q + 2 - d);
    data_run_ = 0;
    return Step::Ok;
}

// <![CDATA[ ... ]]>: sent as it stands (an empty section too), line ends included.
XmlScanner::Step XmlScanner::cdata(XmlEvents &events) {
    const char *d = data_;
    const char *const e = d + size_;
    const char *const from = d + at_ + 9;
    const char *q = from;
    for (;;) {
        if (e - q < 3) return Step::Need;
        if (q[0] == ']' && q[1] == ']' && q[2] == '>') break;
        if (static_cast<size_t>(q - from) + data_run_ > kDataLimit) return Step::Bad;
        uint32_t c;
        const int n = decode_cdata(q, e, c);
        if (n == 0) return Step::Need;
        if (n < 0) return Step::Bad;
        q += n;
    }
    const size_t n = static_cast<size_t>(q - from);
    if (!count_data(n)) return Step::Bad;
    at_ = static_cast<size_t>(q + 3 - d);
    events.text(std::string_view(from, n));
    return Step::Ok;
}

// ---- The XML library's text reader -------------------------------------------------------------

namespace {

using ReaderPtr = void *;
using XmlChar = unsigned char;
using ReaderFn = int (*)(ReaderPtr);
using ReaderTextFn = const XmlChar *(*)(ReaderPtr);
using FreeReaderFn = void (*)(ReaderPtr);
using ReaderForMemoryFn = ReaderPtr (*)(const char *, int, const char *, const char *, int);
using InputCloseFn = int (*)(void *);
using ReaderForIoFn = ReaderPtr (*)(XmlReadFn, InputCloseFn, void *, const char *, const char *, int);
using ErrorHandlerFn = void (*)(void *, const char *, int, void *);
using SetErrorHandlerFn = void (*)(ReaderPtr, ErrorHandlerFn, void *);

template <class Fn>
Fn entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}

// Node types of the text reader.
constexpr int kElement = 1, kText = 3, kCdata = 4, kWhitespace = 13, kSignificantWhitespace = 14, kEndElement = 15;
// Parser option: no network access. Entities are left unsubstituted and no DTD is loaded.
constexpr int kNoNetwork = 1 << 11;

// The library reports parse errors on the standard error stream unless the reader has a handler of
// its own; a failed read is the caller's error instead.
void quiet(ReaderPtr r) {
    static SetErrorHandlerFn setter = [] {
        void *module = dlopen(xml_library_name(), RTLD_NOW | RTLD_NOLOAD);
        if (module == nullptr) return SetErrorHandlerFn{};
        auto fn = reinterpret_cast<SetErrorHandlerFn>(dlsym(module, "xmlTextReaderSetErrorHandler"));
        dlclose(module);  // the binding keeps its own reference
        return fn;
    }();
    if (setter != nullptr && r != nullptr) setter(r, [](void *, const char *, int, void *) {}, nullptr);
}

std::string_view local_text(const XmlChar *qualified) {
    if (qualified == nullptr) return {};
    return local_of(reinterpret_cast<const char *>(qualified));
}

}  // namespace

XmlLibraryReader::~XmlLibraryReader() {
    if (reader_ != nullptr) entry<FreeReaderFn>(kXml_xmlFreeTextReader)(reader_);
}

XmlLibraryReader XmlLibraryReader::over_memory(const char *data, size_t size) {
    XmlLibraryReader r;
    if (size <= INT_MAX)
        r.reader_ = entry<ReaderForMemoryFn>(kXml_xmlReaderForMemory)(data, static_cast<int>(size), nullptr, nullptr,
                                                                      kNoNetwork);
    quiet(r.reader_);
    return r;
}

XmlLibraryReader XmlLibraryReader::over_reads(XmlReadFn read, void *context) {
    XmlLibraryReader r;
    r.reader_ = entry<ReaderForIoFn>(kXml_xmlReaderForIO)(read, nullptr, context, nullptr, nullptr, kNoNetwork);
    quiet(r.reader_);
    return r;
}

bool XmlLibraryReader::run(XmlEvents &events) {
    const auto read = entry<ReaderFn>(kXml_xmlTextReaderRead);
    const auto node_type = entry<ReaderFn>(kXml_xmlTextReaderNodeType);
    const auto name = entry<ReaderTextFn>(kXml_xmlTextReaderConstName);
    const auto value = entry<ReaderTextFn>(kXml_xmlTextReaderConstValue);
    const auto next_attribute = entry<ReaderFn>(kXml_xmlTextReaderMoveToNextAttribute);
    const auto is_empty = entry<ReaderFn>(kXml_xmlTextReaderIsEmptyElement);
    int rc;
    while ((rc = read(reader_)) == 1) {
        const int type = node_type(reader_);
        if (type == kElement) {
            const std::string_view n = local_text(name(reader_));
            const bool empty = is_empty(reader_) == 1;
            // Names and values are copied: a value may live in a buffer the next move reuses.
            values_.clear();
            value_at_.clear();
            while (next_attribute(reader_) == 1) {
                const char *q = reinterpret_cast<const char *>(name(reader_));
                if (q == nullptr || std::strncmp(q, "xmlns", 5) == 0) continue;
                const char *v = reinterpret_cast<const char *>(value(reader_));
                const std::string_view local = local_of(q);
                value_at_.push_back(values_.size());
                values_.append(local);
                value_at_.push_back(values_.size());
                values_.append(v != nullptr ? v : "");
            }
            value_at_.push_back(values_.size());
            attributes_.clear();
            const std::string_view all(values_);
            for (size_t k = 0; k + 2 < value_at_.size(); k += 2)
                attributes_.push_back({all.substr(value_at_[k], value_at_[k + 1] - value_at_[k]),
                                       all.substr(value_at_[k + 1], value_at_[k + 2] - value_at_[k + 1])});
            events.element(n, attributes_.data(), attributes_.size(), empty);
        } else if (type == kEndElement) {
            events.end_element(local_text(name(reader_)));
        } else if (type == kText || type == kCdata || type == kWhitespace || type == kSignificantWhitespace) {
            if (const XmlChar *v = value(reader_)) events.text(reinterpret_cast<const char *>(v));
        }
    }
    return rc == 0;
}


namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape at text[i] ("_x" four hex digits "_"), or -1.
int32_t escape_unit(const char *text, size_t n, size_t i) {
    if (i + 7 > n || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
    int32_t unit = 0;
    for (size_t k = 2; k < 6; ++k) {
        const int d = hex_digit(text[i + k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

}  // namespace

bool xlsx_escape_at(const char *text, size_t n, size_t i) { return escape_unit(text, n, i) >= 0; }

size_t xlsx_unescape(char *text, size_t n) {
    const void *first = std::memchr(text, '_', n);
    if (first == nullptr) return n;
    size_t in = static_cast<size_t>(static_cast<const char *>(first) - text), out = in;
    while (in < n) {
        int32_t unit = text[in] == '_' ? escape_unit(text, n, in) : -1;
        if (unit < 0) {
            text[out++] = text[in++];
            continue;
        }
        in += 7;
        uint32_t code = static_cast<uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int32_t low = escape_unit(text, n, in);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                in += 7;
            } else {
                code = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code == 0) continue;
        // Seven bytes (fourteen for a pair) give at most three (four): the text only shrinks.
        out += static_cast<size_t>(utf8_encode_char(reinterpret_cast<unsigned char *>(text + out), code, 4));
    }
    return out;
}

}  // namespace kr
