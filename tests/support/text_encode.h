// Builds text fixtures in the Unicode encoding forms from readable UTF-8, with or without a
// byte-order mark, so that the same lines can be written as UTF-8, UTF-16 and UTF-32 in both byte
// orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::test {

enum class TextForm { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

inline std::vector<uint32_t> code_points(const std::string &utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

inline void put_unit(std::string &out, uint32_t u, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i) {
        int shift = little ? 8 * i : 8 * (bytes - 1 - i);
        out.push_back(static_cast<char>((u >> shift) & 0xFF));
    }
}

// The text in the given form, led by its byte-order mark when bom is set.
inline std::string encode_text(const std::string &utf8, TextForm form, bool bom = true) {
    std::string out;
    if (form == TextForm::Utf8) return (bom ? std::string("\xEF\xBB\xBF") : std::string()) + utf8;
    const bool little = form == TextForm::Utf16Le || form == TextForm::Utf32Le;
    const int width = form == TextForm::Utf16Le || form == TextForm::Utf16Be ? 2 : 4;
    if (bom) put_unit(out, 0xFEFF, width, little);
    for (uint32_t cp : code_points(utf8)) {
        if (width == 2 && cp >= 0x10000) {
            cp -= 0x10000;
            put_unit(out, 0xD800 + (cp >> 10), 2, little);
            put_unit(out, 0xDC00 + (cp & 0x3FF), 2, little);
        } else {
            put_unit(out, cp, width, little);
        }
    }
    return out;
}

}  // namespace kr::test
