// Turns a Level 5 MAT-file into the other byte order: every tag and every number of 16, 32 or
// 64 bits is reversed, compressed elements are inflated, turned and deflated again. Inside an
// array every subelement is either an array (walked) or numbers or text of its data type's width,
// so one walk serves every class. The subsystem data's nested stream stays as it is (files with
// class-system objects come from the MCOS builder, which writes either order itself).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/mat_builder.h"

namespace kr::test {

namespace mat_reverse_detail {

inline uint32_t load32(const std::string &s, size_t at, bool big) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return big ? __builtin_bswap32(v) : v;
}

inline size_t width_of(uint32_t type) {
    switch (type) {
        case 3: case 4: case 17: return 2;
        case 5: case 6: case 7: case 18: return 4;
        case 9: case 12: case 13: return 8;
        default: return 1;
    }
}

inline std::string swap_units(const std::string &data, size_t width) {
    std::string out = data;
    if (width > 1)
        for (size_t i = 0; i + width <= out.size(); i += width) std::reverse(out.begin() + i, out.begin() + i + width);
    return out;
}

inline std::string inflate_all(const std::string &z) {
    std::string out;
    z_stream s{};
    inflateInit(&s);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    char chunk[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(chunk);
        s.avail_out = sizeof chunk;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - s.avail_out);
    }
    inflateEnd(&s);
    if (r != Z_STREAM_END) throw std::runtime_error("damaged compressed element");
    return out;
}

// The elements in [from, to) of src (in order `big`), written in the other order.
inline std::string elements(const std::string &src, size_t from, size_t to, bool big, bool top) {
    const MatBuilder out(!big);
    std::string result;
    size_t p = from;
    while (p + 8 <= to) {
        const uint32_t first = load32(src, p, big);
        uint32_t type, count;
        size_t data, next;
        const bool small = (first >> 16) != 0;
        if (small) {
            type = first & 0xFFFF;
            count = first >> 16;
            data = p + 4;
            next = p + 8;
        } else {
            type = first;
            count = load32(src, p + 4, big);
            data = p + 8;
            next = type == 15 && top ? data + count : data + (count + 7) / 8 * 8;
        }
        std::string body;
        if (type == 14) body = elements(src, data, data + count, big, false);
        else if (type == 15) body = MatBuilder::deflate_bytes(elements(inflate_all(src.substr(data, count)), 0,
                                                                     inflate_all(src.substr(data, count)).size(), big,
                                                                     false));
        else body = swap_units(src.substr(data, count), width_of(type));
        if (small) {
            result += out.u32(count << 16 | type) + body;
            result.resize(result.size() + (4 - body.size()), '\0');
        } else {
            result += out.u32(type) + out.u32(static_cast<uint32_t>(body.size())) + body;
            if (!(type == 15 && top)) result.resize((result.size() + 7) / 8 * 8, '\0');
        }
        p = std::min(next, to);
    }
    return result;
}

}  // namespace mat_reverse_detail

inline std::string mat_reverse(const std::string &file) {
    if (file.size() < 128) throw std::runtime_error("no Level 5 header");
    const bool big = !(file[126] == 'I' && file[127] == 'M');
    std::string out = file.substr(0, 124);
    out += file[125];
    out += file[124];
    out += big ? "IM" : "MI";
    out += mat_reverse_detail::elements(file, 128, file.size(), big, true);
    return out;
}

}  // namespace kr::test
