#include "platform/utf8_case.h"

#include <utf8proc.h>

#include <cstring>
#include <vector>

namespace kr {

namespace {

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
    bool make(const char *s, size_t n) {
        const auto *in = reinterpret_cast<const utf8proc_uint8_t *>(s);
        auto len = utf8proc_decompose(in, static_cast<utf8proc_ssize_t>(n), inline_, kInline, kNormalise);
        utf8proc_int32_t *buf = inline_;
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
    static constexpr utf8proc_ssize_t kInline = 128;
    utf8proc_int32_t inline_[kInline];
    std::vector<utf8proc_int32_t> heap_;
    const char *text_ = nullptr;
    size_t length_ = 0;
};

int order(size_t a_length, size_t b_length, int bytes) {
    if (a_length != b_length) return a_length < b_length ? -1 : 1;
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

}  // namespace

int utf8_compare_normalised(const char *a, size_t a_length, const char *b, size_t b_length) {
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
    const size_t common = na.length() < nb.length() ? na.length() : nb.length();
    return order(na.length(), nb.length(), std::memcmp(na.text(), nb.text(), common));
}

int utf8_compare_normalised(const char *a, const char *b) {
    return utf8_compare_normalised(a, std::strlen(a), b, std::strlen(b));
}

}  // namespace kr
