/*
 * Changes the case of UTF-8 text in place and compares texts without regard to case or to the way
 * characters are composed. One routine maps a single character and another classifies it; the
 * policy routine first walks the whole text with the classifier, then picks its action from the
 * counts and the mode. Letters are rewritten only after that walk has succeeded, so text found to
 * be invalid there keeps its bytes. The comparison is separate: it works on normalised copies and
 * leaves its inputs alone.
 */
#include "platform/utf8_case.h"

#include <utf8proc.h>

#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "korrapin.h"

namespace kr {

// ---- Case mapping ---------------------------------------------------------------------------

namespace {

// The code point of the valid UTF-8 character at p (NUL-terminated) and its length, or 0.
int decode(const char *p, utf8proc_int32_t *code_point) {
    // The length of -1 makes the library rely on the terminator. The terminator itself decodes as
    // a character of length 1, so loops test for it before they call.
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(p), -1, code_point);
    return n > 0 && *code_point >= 0 ? static_cast<int>(n) : 0;
}

// Stops at the first invalid character, so what comes before it is already changed. The result is
// the pointer passed in, null included.
char *change_case_of_text(char *text, int lower) {
    if (text == nullptr) return text;
    for (char *p = text; *p != '\0';) {
        const int n = utf8_char_change_case(p, lower);
        if (n == 0) break;  // the rest of an invalid text stays as it is
        p += n;
    }
    return text;
}

}  // namespace

// Returns the bytes to step over, or 0 for an invalid character. A valid character that stays
// unchanged still gives its length, so a caller's loop moves on.
int utf8_char_change_case(char *p, int lower) {
    utf8proc_int32_t c = 0;
    const int n = decode(p, &c);
    if (n == 0) return 0;
    // Only the value 1 asks for lower case; any other value maps to upper case.
    const utf8proc_int32_t mapped = lower == 1 ? utf8proc_tolower(c) : utf8proc_toupper(c);
    if (mapped != c) {
        // Four bytes hold the longest UTF-8 character. Dotless i (U+0131, two bytes) has the
        // one-byte upper case "I", so it is left as it is.
        utf8proc_uint8_t bytes[4];
        // Only a mapping of the same length can be written back without moving the text.
        if (utf8proc_encode_char(mapped, bytes) == n) std::memcpy(p, bytes, static_cast<size_t>(n));
    }
    return n;
}

// Either result pointer may be null. On an invalid character the return is 0 and neither result is
// written.
int utf8_char_case(const char *p, int *upper, int *lower) {
    int is_upper = 0;
    int is_lower = 0;
    int n = 1;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
        is_upper = b >= 'A' && b <= 'Z';
        is_lower = b >= 'a' && b <= 'z';
    } else {
        utf8proc_int32_t c = 0;
        n = decode(p, &c);
        if (n == 0) return 0;
        // The case classes hold the Basic Multilingual Plane: a letter is upper-case when it has a
        // simple lower-case mapping and lower-case when it has a simple upper-case one.
        if (c <= 0xFFFF) {
            // Both flags can be set at once: U+01C5 has the lower case U+01C6 and the upper case
            // U+01C4. Letters beyond U+FFFF skip this and count as neither.
            const utf8proc_int32_t to_lower = utf8proc_tolower(c);
            const utf8proc_int32_t to_upper = utf8proc_toupper(c);
            is_upper = to_lower != c && to_lower <= 0xFFFF;
            is_lower = to_upper != c && to_upper <= 0xFFFF;
        }
    }
    if (upper != nullptr) *upper = is_upper;
    if (lower != nullptr) *lower = is_lower;
    return n;
}

// ---- The name-case policy -------------------------------------------------------------------

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Swaps one byte for one byte, so the length stays and CR LF becomes two blanks. The flag is only
// ever raised here; clearing it is left to the caller.
void blank_line_ends(char *text, int *changed) {
    for (char *p = text; *p != '\0'; ++p) {
        if (is_line_end(*p)) {
            *p = ' ';
            if (changed != nullptr) *changed = 1;
        }
    }
}

void warn_invalid(Environment *env, const char *text, int kind) {
    switch (kind) {
        case kCaseVariableName:
            send_message(env, kMsgWarnings,
                         "Warning: Case of the variable name[%s] was not changed because it contains invalid UTF-8 "
                         "characters. Usually it indicates that the input encoding is set incorrectly.",
                         text);
            break;
        case kCaseVariableLabel:
            send_message(env, kMsgWarnings,
                         "Warning: Case of the variable label[%s] was not changed because it contains invalid UTF-8 "
                         "characters. Usually it indicates that the input encoding is set incorrectly.",
                         text);
            break;
        default:
            send_message(env, kMsgWarnings,
                         "Warning: Case of the value label[%s] was not changed because it contains invalid UTF-8 "
                         "characters. Usually it indicates that the input encoding is set incorrectly.",
                         text);
            break;
    }
}

}  // namespace

// The return value is 0 on every path; the outcome shows in the text and in changed. Passing
// changed also silences the warnings about a coming lower-case or upper-case conversion, but not
// the informational messages or the one about invalid UTF-8.
int apply_case_policy(Environment *env, char *text, int mode, int kind, int *changed) {
    if (changed != nullptr) *changed = 0;
    if (text == nullptr) return 0;
    const bool is_name = kind == kCaseVariableName;
    // Labels written to the schema text formats must stay on one line.
    const bool one_line = !is_name && format_is_schema_text(env->transfer.output_format_id);

    // This mode returns before the scan, so invalid UTF-8 is neither detected nor reported, yet
    // line ends in labels are still blanked.
    if (mode == kCasePreserveAlways) {
        if (one_line) blank_line_ends(text, changed);
        return 0;
    }

    int upper = 0, lower = 0, neutral = 0;
    for (const char *p = text; *p != '\0';) {
        if (one_line && is_line_end(*p)) {
            ++neutral;
            ++p;
            continue;
        }
        int is_upper = 0, is_lower = 0;
        const int n = utf8_char_case(p, &is_upper, &is_lower);
        if (n == 0) {
            warn_invalid(env, text, kind);
            return 0;
        }
        // A character with both flags counts as upper only. Digits, punctuation and letters
        // without case count as neutral, which matters for the mixed mode below.
        if (is_upper) ++upper;
        else if (is_lower) ++lower;
        else ++neutral;
        p += n;
    }
    // Comes after the scan so that invalid text keeps its line ends, and before the switch because
    // several cases return without touching letters.
    if (one_line) blank_line_ends(text, changed);

    auto lower_case = [&] {
        if (changed != nullptr) *changed = 1;
        change_case_of_text(text, 1);
    };
    switch (mode) {
        case kCaseLower:
            if (upper == 0) return 0;
            // The message goes out before the conversion, since the text is rewritten in place and
            // the old spelling would be lost.
            if (is_name && changed == nullptr)
                send_message(env, kMsgWarnings, "Warning: Variable name[%s] will be lowercased.", text);
            lower_case();
            return 0;
        case kCaseUpper:
            if (lower == 0) return 0;
            if (is_name && changed == nullptr)
                send_message(env, kMsgWarnings, "Warning:Variable name[%s] will be uppercased.", text);
            if (changed != nullptr) *changed = 1;
            change_case_of_text(text, 0);
            return 0;
        case kCasePreserveMixed:
            // Any mixture of two classes is kept: "Age" has upper 1 and lower 2, "AGE1" has upper
            // 3 and neutral 1. Only pure upper case such as "AGE" is lowered; "age" or "123" meets
            // neither condition and passes silently.
            if ((lower > 0 && (upper > 0 || neutral > 0)) || (upper > 0 && neutral > 0)) {
                if (is_name)
                    send_message(env, kMsgInfo,
                                 "Info:\tVariable name[%s] will be preserved because it mixes upper and lower case "
                                 "(or numbers and letters).",
                                 text);
            } else if (upper > 0 && lower == 0 && neutral == 0) {
                if (is_name && changed == nullptr)
                    send_message(env, kMsgWarnings, "Warning:Variable name[%s] will be lowercased.", text);
                lower_case();
            }
            return 0;
        // Any other mode leaves the letters alone, whatever the counts are.
        default:
            if (is_name)
                send_message(env, kMsgInfo,
                             "Info:\tVariable name[%s] contains lower and upper case ASCII characters, therefore  it "
                             "will be skipped.",
                             text);
            return 0;
    }
}

}  // namespace kr

// ---- Exports ----------------------------------------------------------------------------------

extern "C" KR_API char *KR_Utf8ToLower(char *text) { return kr::change_case_of_text(text, 1); }
extern "C" KR_API char *KR_Utf8ToUpper(char *text) { return kr::change_case_of_text(text, 0); }
extern "C" KR_API int KR_Utf8ChangeCase(char *text, int lower) {
    // Values other than 1 are folded to 0, meaning upper case. Null or invalid text is not
    // reported: the result is 0 either way.
    kr::change_case_of_text(text, lower == 1 ? 1 : 0);
    return 0;
}

namespace kr {

namespace {

// Compatibility mapping, composition and case folding together make different spellings equal:
// U+00C9 and "E" followed by U+0301 both become U+00E9. Decomposing and re-encoding must use the
// same set, as each step acts on its own part of the options.
constexpr utf8proc_option_t kNormalise =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

bool is_ascii(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The normalised UTF-8 form of a text, in a small inline buffer when it fits.
class Normalised {
public:
    // Returns false when the library rejects the text, for example as invalid UTF-8; text() and
    // length() are meaningful only after true.
    bool make(const char *s, size_t n) {
        const auto *in = reinterpret_cast<const utf8proc_uint8_t *>(s);
        auto len = utf8proc_decompose(in, static_cast<utf8proc_ssize_t>(n), inline_, kInline, kNormalise);
        utf8proc_int32_t *buf = inline_;
        // The first pass returns the number of code points needed even when that exceeds the room.
        // A result of 200 therefore means the inline buffer is incomplete, and the pass is
        // repeated on the heap.
        if (len > kInline) {
            heap_.resize(static_cast<size_t>(len));
            buf = heap_.data();
            len = utf8proc_decompose(in, static_cast<utf8proc_ssize_t>(n), buf, len, kNormalise);
        }
        if (len < 0) return false;
        // Re-encoding writes the UTF-8 bytes over the code points of the same buffer.
        const auto bytes = utf8proc_reencode(buf, len, kNormalise);
        if (bytes < 0) return false;
        text_ = reinterpret_cast<const char *>(buf);
        length_ = static_cast<size_t>(bytes);
        return true;
    }
    const char *text() const { return text_; }
    size_t length() const { return length_; }

private:
    // Counted in code points of four bytes each, so 128 entries take 512 bytes inside the object.
    static constexpr utf8proc_ssize_t kInline = 128;
    utf8proc_int32_t inline_[kInline];
    std::vector<utf8proc_int32_t> heap_;
    // Points into this object's own buffer, so it must not outlive the object, and a copied object
    // would still point into the original.
    const char *text_ = nullptr;
    size_t length_ = 0;
};

// Length decides before content, so "b" sorts ahead of "aa". The byte result counts only for equal
// lengths and is reduced to -1, 0 or 1.
int order(size_t a_length, size_t b_length, int bytes) {
    if (a_length != b_length) return a_length < b_length ? -1 : 1;
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

}  // namespace

// The order suits equality tests and lookups, not alphabetical listing. A result of -1 also covers
// text that cannot be normalised, so such text never compares equal.
int utf8_compare_normalised(const char *a, size_t a_length, const char *b, size_t b_length) {
    // Both texts must be ASCII for the shortcut: the Kelvin sign U+212A folds to "k" and so equals
    // a plain "K", which only the full path finds.
    if (is_ascii(a, a_length) && is_ascii(b, b_length)) {
        // ASCII normalises to itself, case folding to lower case.
        if (a_length != b_length) return a_length < b_length ? -1 : 1;
        for (size_t i = 0; i < a_length; ++i) {
            const char x = ascii_lower(a[i]);
            const char y = ascii_lower(b[i]);
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        return 0;
    }
    Normalised na;
    Normalised nb;
    if (!na.make(a, a_length) || !nb.make(b, b_length)) return -1;
    // Limits memcmp to the shorter text so that it does not read past its end.
    const size_t common = na.length() < nb.length() ? na.length() : nb.length();
    return order(na.length(), nb.length(), std::memcmp(na.text(), nb.text(), common));
}

// Both texts must be non-null and NUL-terminated, as their lengths are measured here.
int utf8_compare_normalised(const char *a, const char *b) {
    return utf8_compare_normalised(a, std::strlen(a), b, std::strlen(b));
}

}  // namespace kr
