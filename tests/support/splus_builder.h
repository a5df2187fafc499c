// S-PLUS data object files built in memory for the tests: an object tree serialized as version 3
// or 4, with 4- or 8-byte words in either byte order. Component bodies follow their container's
// descriptor, each at an absolute offset (aligned in version 4 as the format asks).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

// Describes an object tree and writes it out as one byte string. The builder writes the file
// header and the root's mode and length, then calls body(), which writes leaf payloads itself and
// passes other modes to container(); that in turn calls body() for each part, so nesting is plain
// recursion. Offsets are positions in the shared output string, which must therefore hold the file
// from its first byte. Start with file(), since it clears that string first.
struct SObj {
    std::string name;  // as the parent lists it
    std::string cls;   // version 4 class name
    int32_t mode = 0;
    int32_t length = INT32_MIN;  // INT32_MIN: from the payload
    std::vector<int64_t> ints;     // modes 1, 2
    std::vector<float> singles;    // mode 3
    std::vector<double> doubles;   // mode 4 (also raw bit patterns through bits)
    std::vector<uint64_t> bits;    // mode 4 as bit patterns, when set
    std::vector<std::string> texts;  // mode 5
    std::vector<SObj> parts;       // containers
    std::string raw;               // mode 257, or a mode 5 block written as it stands
    bool raw_block = false;

    int32_t count() const {
        // An explicit length wins over the payload, so a test can declare a length that differs
        // from the data.
        if (length != INT32_MIN) return length;
        switch (mode) {
            case 1: case 2: return static_cast<int32_t>(ints.size());
            case 3: return static_cast<int32_t>(singles.size());
            case 4: return static_cast<int32_t>(bits.empty() ? doubles.size() : bits.size());
            case 5: return static_cast<int32_t>(texts.size());
            // Mode 7 has no payload field; body() writes a fixed pair of doubles for each counted
            // element.
            case 7: return 1;
            case 0: case 257: case 1280: return 0;
            default: return static_cast<int32_t>(parts.size());
        }
    }
    SObj &named(const std::string &n) { name = n; return *this; }
    SObj &classed(const std::string &c) { cls = c; return *this; }
};

// The mode also picks the class name: 1 gives "logical", any other value "integer".
inline SObj s_ints(std::vector<int64_t> v, int32_t mode = 2) { SObj o; o.mode = mode; o.ints = std::move(v); o.cls = mode == 1 ? "logical" : "integer"; return o; }
inline SObj s_doubles(std::vector<double> v) { SObj o; o.mode = 4; o.doubles = std::move(v); o.cls = "numeric"; return o; }
inline SObj s_bits(std::vector<uint64_t> v) { SObj o; o.mode = 4; o.bits = std::move(v); o.cls = "numeric"; return o; }
inline SObj s_singles(std::vector<float> v) { SObj o; o.mode = 3; o.singles = std::move(v); o.cls = "single"; return o; }
inline SObj s_texts(std::vector<std::string> v) { SObj o; o.mode = 5; o.texts = std::move(v); o.cls = "character"; return o; }
inline SObj s_container(int32_t mode, std::string cls, std::vector<SObj> parts) {
    SObj o; o.mode = mode; o.cls = std::move(cls); o.parts = std::move(parts); return o;
}
inline SObj s_struct(std::string cls, std::vector<SObj> parts) { return s_container(21, std::move(cls), std::move(parts)); }
inline SObj s_list(std::vector<SObj> parts, std::string cls = "list") { return s_container(6, std::move(cls), std::move(parts)); }

struct SPlusBuilder {
    int version = 3;  // 3 or 4
    int word = 4;     // 4 or 8
    bool big = false;
    std::string out;

    SPlusBuilder(int v, int w, bool b) : version(v), word(w), big(b) {}

    // Always 4 bytes, whatever the word size.
    void raw32(uint32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        if (big) std::reverse(b, b + 4);
        out.append(reinterpret_cast<char *>(b), 4);
    }
    // The bytes are laid out low end first, and only the first word bytes are reversed and
    // written. With 4-byte words 258 becomes 02 01 00 00, or 00 00 01 02 when big; higher bits are
    // dropped.
    void put_word(int64_t value) {
        unsigned char b[8];
        const auto u = static_cast<uint64_t>(value);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
        if (big) std::reverse(b, b + word);
        out.append(reinterpret_cast<char *>(b), static_cast<size_t>(word));
    }
    template <class T>
    void put_value(T v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if (big) std::reverse(b, b + sizeof(T));
        out.append(reinterpret_cast<char *>(b), sizeof(T));
    }
    // Pads relative to the start of the file, and does nothing in version 3.
    void align(size_t a) {
        if (version != 4) return;
        while (out.size() % a != 0) out.push_back('\0');
    }
    // Each text ends in a zero byte that counts towards the size: "a" and "bc" give 5 bytes.
    static std::string block(const std::vector<std::string> &texts) {
        std::string b;
        for (const std::string &t : texts) b += t, b.push_back('\0');
        return b;
    }
    // put_word() can only append, so the output is set aside while the word is encoded alone. The
    // word then replaces one of equal size, and no later offset shifts.
    void patch_word(size_t at, int64_t value) {
        std::string saved;
        saved.swap(out);
        put_word(value);
        std::string w = out;
        out.swap(saved);
        out.replace(at, w.size(), w);
    }

    void body(const SObj &o) {
        switch (o.mode) {
            case 0: case 1280: return;
            case 1: case 2:
                align(static_cast<size_t>(word));
                for (int64_t v : o.ints) put_word(v);
                return;
            case 3:
                align(4);
                for (float v : o.singles) put_value(v);
                return;
            case 4:
                align(8);
                if (!o.bits.empty()) for (uint64_t v : o.bits) put_value(v);
                else for (double v : o.doubles) put_value(v);
                return;
            case 7:
                align(16);
                for (int i = 0; i < o.count(); ++i) put_value(1.0), put_value(2.0);
                return;
            case 5:
            case 257: {
                // An empty text vector has no size word either. Mode 257 does not stop here,
                // although its count is 0 by default.
                if (o.count() == 0 && o.mode == 5) return;
                const std::string b = o.raw_block || o.mode == 257 ? o.raw : block(o.texts);
                put_word(static_cast<int64_t>(b.size()));
                out += b;
                return;
            }
            default: container(o);
        }
    }
    void container(const SObj &o) {
        const size_t k = o.parts.size();
        // An empty container takes no bytes in version 3, while version 4 still writes two zero
        // sizes, for classes and for names.
        if (version == 3 && k == 0) return;
        std::vector<std::string> names, classes;
        for (const SObj &p : o.parts) names.push_back(p.name), classes.push_back(p.cls);
        if (version == 4) {
            const std::string c = block(classes);
            put_word(static_cast<int64_t>(c.size()));
            out += c;
        }
        const bool any_name = std::any_of(names.begin(), names.end(), [](const std::string &n) { return !n.empty(); });
        // Version 4 drops the name block when no part is named; version 3 writes one zero byte per
        // unnamed part.
        const std::string n = version == 4 && !any_name ? std::string() : block(names);
        put_word(static_cast<int64_t>(n.size()));
        out += n;
        for (const SObj &p : o.parts) put_word(p.mode);
        for (const SObj &p : o.parts) put_word(p.count());
        const size_t offsets = out.size();
        // Reserves the offset table, because the positions of the bodies are not known yet.
        for (size_t i = 0; i < k; ++i) put_word(0);
        for (size_t i = 0; i < k; ++i) {
            const SObj &p = o.parts[i];
            // Align first, so that the offset names the body itself.
            if (version == 4) {
                const int m = p.mode;
                // Must match the alignment that body() applies for the same mode. Otherwise body()
                // would pad after the offset was stored, and the offset would point at padding.
                align(m == 1 || m == 2 ? static_cast<size_t>(word) : m == 3 ? 4 : m == 4 ? 8 : m == 7 ? 16 : 1);
            }
            // In version 3 with 4-byte words, a root with parts "a" and "b" has its offset table
            // at 40, so the first body starts at 48.
            patch_word(offsets + i * static_cast<size_t>(word), static_cast<int64_t>(out.size()));
            body(p);
        }
    }

    std::string file(const SObj &root) {
        out.clear();
        if (version == 3) {
            out.append("\0S data\1", 8);
        } else {
            out.append("\0S V4-M", 7);
            out.push_back(static_cast<char>(word == 8 ? 0x43 : 0x03));
            // The class length includes the terminating zero. For "list" the header reaches 8 + 4
            // + 5 = 17 bytes, then pads to 20 or, with 8-byte words, to 24.
            raw32(static_cast<uint32_t>(root.cls.size() + 1));
            out += root.cls;
            out.push_back('\0');
            align(static_cast<size_t>(word));
        }
        put_word(root.mode);
        put_word(root.count());
        // The root has no offset entry; its body follows its mode and length directly, apart from
        // alignment.
        body(root);
        return out;
    }
};

}  // namespace kr::test
