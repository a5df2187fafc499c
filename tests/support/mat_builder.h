// Builds MAT-files (Level 5 and Level 4) at test time, in either byte order: elements, arrays,
// compressed elements, object references and the class-system subsystem data from a
// description of its names, classes, property blocks, objects and cells.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kr::test {

struct MatBuilder {
    bool big = false;

    explicit MatBuilder(bool big_endian = false) : big(big_endian) {}

    template <class T>
    std::string put(T value) const {
        std::string s(sizeof(T), '\0');
        std::memcpy(s.data(), &value, sizeof(T));
        if (big) std::string(s.rbegin(), s.rend()).swap(s);
        return s;
    }
    std::string u16(uint16_t v) const { return put(v); }
    std::string u32(uint32_t v) const { return put(v); }
    std::string i32(int32_t v) const { return put(v); }

    // The 128-byte header: text, subsystem offset, version and the byte-order mark.
    std::string header(const std::string &text = "MATLAB 5.0 MAT-file, Platform: test, Created by the tests",
                       uint16_t version = 0x0100) const {
        std::string h = text;
        h.resize(116, ' ');
        h += std::string(8, '\0');
        h += u16(version);
        h += big ? "MI" : "IM";
        return h;
    }

    static std::string pad(std::string s, size_t to) {
        s.resize((s.size() + to - 1) / to * to, '\0');
        return s;
    }

    // A data element; data of at most 4 bytes take the small form unless `normal` is set.
    std::string element(uint32_t type, const std::string &data, bool normal = false) const {
        if (!normal && !data.empty() && data.size() <= 4) {
            const uint32_t word = static_cast<uint32_t>(data.size()) << 16 | type;
            return u32(word) + pad(data, 4);
        }
        return u32(type) + u32(static_cast<uint32_t>(data.size())) + pad(data, 8);
    }

    template <class T>
    std::string values(uint32_t type, std::initializer_list<T> list, bool normal = false) const {
        return values(type, std::vector<T>(list), normal);
    }
    template <class T>
    std::string values(uint32_t type, const std::vector<T> &list, bool normal = false) const {
        std::string data;
        for (T v : list) data += put(v);
        return element(type, data, normal);
    }
    std::string doubles(const std::vector<double> &v) const { return values(9, v); }

    // Text elements.
    std::string latin(const std::string &bytes, uint32_t type = 1) const { return element(type, bytes, true); }
    std::string utf16(const std::u16string &text, uint32_t type = 4) const {
        std::vector<uint16_t> units(text.begin(), text.end());
        return values(type, units);
    }
    std::string utf32(const std::u32string &text) const {
        std::vector<uint32_t> units(text.begin(), text.end());
        return values(18, units);
    }

    // An array element: flags, dimensions (none for opaque arrays), name, then the content.
    std::string array(uint32_t cls, const std::vector<int32_t> &dims, const std::string &name,
                      const std::string &content, uint32_t flag_bits = 0, uint32_t flags2 = 0) const {
        std::string body = element(6, u32(cls | flag_bits) + u32(flags2), true);
        if (cls != 17) body += values(5, dims, true);
        body += latin(name);
        body += content;
        return element(14, body, true);
    }

    // A zlib-compressed element (not padded, as writers store them).
    static std::string deflate_bytes(const std::string &raw) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  static_cast<uLong>(raw.size()), 6);
        out.resize(size);
        return out;
    }
    std::string compressed(const std::string &element_bytes) const {
        const std::string z = deflate_bytes(element_bytes);
        return u32(15) + u32(static_cast<uint32_t>(z.size())) + z;
    }

    // A double matrix, column-major values.
    std::string matrix(const std::string &name, int32_t rows, int32_t cols, const std::vector<double> &v) const {
        return array(6, {rows, cols}, name, doubles(v));
    }
    // A character matrix of equal-length rows, stored column-major as UTF-16 units.
    std::string chars(const std::string &name, const std::vector<std::u16string> &rows) const {
        const size_t r = rows.size(), c = r != 0 ? rows[0].size() : 0;
        std::u16string units;
        for (size_t j = 0; j < c; ++j)
            for (size_t i = 0; i < r; ++i) units += rows[i][j];
        return array(4, {static_cast<int32_t>(r), static_cast<int32_t>(c)}, name, utf16(units));
    }

    // An object reference: the opaque array that names object `object` of class `cls`.
    std::string reference(const std::string &name, const std::string &class_name, uint32_t object,
                          uint32_t cls = 1) const {
        const std::string ref = array(13, {6, 1}, "", values<uint32_t>(6, {0xDD000000u, 2, 1, 1, object, cls}));
        return array(17, {}, name, latin("MCOS") + latin(class_name) + ref);
    }

    // ---- The class-system subsystem data ----
    struct Property {
        uint32_t name, type, value;
    };
    struct Object {
        uint32_t class_number, block2, block4, dependency;
    };
    struct Mcos {
        int version = 4;
        std::vector<std::string> names;
        std::vector<std::pair<uint32_t, uint32_t>> classes;  // package and class name numbers
        // Property blocks, numbered from 1; an empty one is an object without properties.
        std::vector<std::vector<Property>> blocks2, blocks4;
        bool packed = false;  // blocks without the pad word after an even count
        std::vector<Object> objects;
        std::vector<std::string> cells;  // array elements after cell 1, that is cells 2, 3, ...
        // Cells after the property cells; MATLAB writes three, the last holding the classes'
        // default property values.
        std::vector<std::string> tail;
    };

    // As MATLAB writes them: each block padded to a multiple of 8 bytes.
    static std::string blocks_bytes(const MatBuilder &b, const std::vector<std::vector<Property>> &blocks,
                                    bool packed) {
        std::string out(8, '\0');
        for (const auto &block : blocks) {
            out += b.u32(static_cast<uint32_t>(block.size()));
            for (const Property &p : block) out += b.u32(p.name) + b.u32(p.type) + b.u32(p.value);
            if (!packed) out = pad(out, 8);
        }
        return pad(out, 8);
    }

    std::string metadata(const Mcos &m) const {
        std::string names;
        for (const std::string &n : m.names) names += n + '\0';
        names = pad(names, 8);
        std::string r1(16, '\0');
        for (const auto &c : m.classes) r1 += u32(c.first) + u32(c.second) + std::string(8, '\0');
        const std::string r2 = blocks_bytes(*this, m.blocks2, m.packed);
        std::string r3(24, '\0');
        for (const Object &o : m.objects)
            r3 += u32(o.class_number) + std::string(8, '\0') + u32(o.block2) + u32(o.block4) + u32(o.dependency);
        const std::string r4 = blocks_bytes(*this, m.blocks4, m.packed);
        const std::string r5(8, '\0');
        const uint32_t o1 = 40 + static_cast<uint32_t>(names.size());
        const uint32_t o2 = o1 + static_cast<uint32_t>(r1.size());
        const uint32_t o3 = o2 + static_cast<uint32_t>(r2.size());
        const uint32_t o4 = o3 + static_cast<uint32_t>(r3.size());
        const uint32_t o5 = o4 + static_cast<uint32_t>(r4.size());
        const uint32_t end = o5 + static_cast<uint32_t>(r5.size());
        std::string head = u32(static_cast<uint32_t>(m.version)) + u32(static_cast<uint32_t>(m.names.size())) +
                           u32(o1) + u32(o2) + u32(o3) + u32(o4) + u32(o5);
        if (m.version >= 4) head += u32(end) + u32(end) + u32(end);
        else head += u32(end) + std::string(8, '\0');
        return head + names + r1 + r2 + r3 + r4 + r5;
    }

    // The unnamed uint8 array that carries the subsystem data.
    std::string subsystem(const Mcos &m) const {
        const std::string meta = metadata(m);
        std::string cells = array(9, {static_cast<int32_t>(meta.size()), 1}, "", element(2, meta, true));
        cells += element(14, "", true);  // cell 1: MATLAB leaves it empty
        for (const std::string &c : m.cells) cells += c;
        for (const std::string &c : m.tail) cells += c;
        const int32_t count = static_cast<int32_t>(m.cells.size() + m.tail.size()) + 2;
        const std::string cell_array = array(1, {count, 1}, "", cells);
        const std::string wrapper = array(17, {}, "", latin("MCOS") + latin("FileWrapper__") + cell_array);
        const std::string field_names = element(1, pad(std::string("MCOS"), 32), true);
        const std::string st =
            array(2, {1, 1}, "", element(5, u32(32)) + field_names + wrapper);
        const std::string stream = u16(0x0100) + (big ? "MI" : "IM") + std::string(4, '\0') + st;
        return array(9, {static_cast<int32_t>(stream.size()), 1}, "", element(2, stream, true));
    }
};

// A Level 4 matrix: the type word (M x 1000 + O x 100 + P x 10 + T), rows, columns, imagf and
// the name's length with its NUL, then the name and the column-major values (real, then
// imaginary parts).
inline std::string mat4_matrix(bool big, int32_t type, const std::string &name, int32_t rows, int32_t cols,
                               const std::string &real, const std::string &imag = "") {
    MatBuilder b(big);
    return b.i32(type) + b.i32(rows) + b.i32(cols) + b.i32(imag.empty() ? 0 : 1) +
           b.i32(static_cast<int32_t>(name.size() + 1)) + name + '\0' + real + imag;
}

}  // namespace kr::test
