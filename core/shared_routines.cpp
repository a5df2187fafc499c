#include "core/shared_routines.h"

namespace kr {

namespace {

constexpr bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int keyword_ncmp(const char *keyword, const char *text, int n) {
    while (is_blank(*text)) ++text;
    for (int i = 0; i < n; ++i) {
        auto k = static_cast<signed char>(keyword[i]);
        auto t = static_cast<signed char>(ascii_upper(text[i]));
        if (k != t) return k - t;
        if (k == 0) return 0;
    }
    return 0;
}

}  // namespace kr
