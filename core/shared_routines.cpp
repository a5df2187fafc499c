/*
 * Compares keywords with the start of a parsed text and writes fixed-width fields padded with zero
 * bytes. The two routines are independent and share no state.
 */
#include "core/shared_routines.h"

#include <cstring>
#include <new>

#include "platform/file_object.h"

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
        // k equals t here, so both strings end together; returning keeps a large n from reading
        // past the terminators.
        if (k == 0) return 0;
    }
    return 0;
}

int write_padded_field(FileObject *f, const char *text, int32_t length, int32_t width,
                       std::vector<unsigned char> *pad) {
    if (pad == nullptr) return -2;
    if (width < 0) width = 0;
    if (length < 0) length = 0;
    if (pad->size() < static_cast<size_t>(width)) {
        try {
            pad->resize(static_cast<size_t>(width), 0);
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    if (text == nullptr) {
        int32_t zeros = length < width ? width - length : 0;
        if (zeros > 0 && fobj_write(f, pad->data(), zeros) != zeros) return -5;
        return 0;
    }
    size_t n = length != 0 ? static_cast<size_t>(length) : std::strlen(text);
    // The cut keeps the field at its width: "abc" with length 0 and width 8 gives 3 bytes and then
    // 5 zeros, while width 2 gives "ab" and no zeros.
    int32_t taken = n < static_cast<size_t>(width) ? static_cast<int32_t>(n) : width;
    if (taken > 0 && fobj_write(f, text, taken) != taken) return -3;
    int32_t zeros = width - taken;
    if (zeros > 0 && fobj_write(f, pad->data(), zeros) != zeros) return -4;
    return 0;
}

}  // namespace kr
