// Feather version 1 files built at test time: column buffers in the data area and metadata laid out
// by a small FlatBuffer writer (each table directly behind its vtable, children behind their
// parents, references patched once the children are placed).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kr::test {

using FeatherBytes = std::vector<unsigned char>;

// A FlatBuffer table: fields by vtable slot.
struct FbTable {
    struct Field {
        uint16_t slot;
        int kind;  // 1 u8, 4 i32, 8 i64, 's' string, 't' table, 'v' vector of tables
        int64_t number = 0;
        std::string text;
        std::vector<std::shared_ptr<FbTable>> tables;
    };
    std::vector<Field> fields;

    FbTable &u8(uint16_t slot, int64_t v) { return add({slot, 1, v, {}, {}}); }
    FbTable &i32(uint16_t slot, int64_t v) { return add({slot, 4, v, {}, {}}); }
    FbTable &i64(uint16_t slot, int64_t v) { return add({slot, 8, v, {}, {}}); }
    FbTable &str(uint16_t slot, std::string s) { return add({slot, 's', 0, std::move(s), {}}); }
    FbTable &table(uint16_t slot, FbTable t) { return add({slot, 't', 0, {}, {std::make_shared<FbTable>(std::move(t))}}); }
    FbTable &tables(uint16_t slot, std::vector<FbTable> ts) {
        Field f{slot, 'v', 0, {}, {}};
        for (FbTable &t : ts) f.tables.push_back(std::make_shared<FbTable>(std::move(t)));
        return add(std::move(f));
    }
    FbTable &add(Field f) {
        fields.push_back(std::move(f));
        return *this;
    }
};

inline void fb_put(FeatherBytes &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
inline size_t fb_append(FeatherBytes &b, uint64_t v, int n) {
    const size_t at = b.size();
    b.resize(at + static_cast<size_t>(n));
    fb_put(b, at, v, n);
    return at;
}

// Writes the table (vtable, then table, then its children) at the end of b; answers the table's
// position.
inline size_t fb_write(FeatherBytes &b, const FbTable &t) {
    uint16_t slots = 0, size = 4;
    for (const auto &f : t.fields) {
        slots = std::max<uint16_t>(slots, static_cast<uint16_t>(f.slot + 1));
        size = static_cast<uint16_t>(size + (f.kind == 1 ? 1 : f.kind == 8 ? 8 : 4));
    }
    const size_t vtable = fb_append(b, 4 + 2u * slots, 2);
    fb_append(b, size, 2);
    const size_t entries = b.size();
    b.resize(entries + 2u * slots, 0);
    const size_t table = fb_append(b, 0, 4);
    fb_put(b, table, table - vtable, 4);
    std::vector<size_t> places;
    for (const auto &f : t.fields) {
        fb_put(b, entries + 2u * f.slot, b.size() - table, 2);
        places.push_back(fb_append(b, static_cast<uint64_t>(f.number), f.kind == 1 ? 1 : f.kind == 8 ? 8 : 4));
    }
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const auto &f = t.fields[i];
        if (f.kind == 's') {
            fb_put(b, places[i], b.size() - places[i], 4);
            fb_append(b, f.text.size(), 4);
            b.insert(b.end(), f.text.begin(), f.text.end());
            b.resize(b.size() + 4 - f.text.size() % 4, 0);
        } else if (f.kind == 't') {
            const size_t child = fb_write(b, *f.tables[0]);
            fb_put(b, places[i], child - places[i], 4);
        } else if (f.kind == 'v') {
            fb_put(b, places[i], b.size() - places[i], 4);
            fb_append(b, f.tables.size(), 4);
            const size_t elements = b.size();
            b.resize(elements + 4 * f.tables.size(), 0);
            for (size_t k = 0; k < f.tables.size(); ++k) {
                const size_t child = fb_write(b, *f.tables[k]);
                fb_put(b, elements + 4 * k, child - (elements + 4 * k), 4);
            }
        }
    }
    return table;
}

// A whole file: magic, the data area, the metadata with root `ctable`, its length and magic.
struct FeatherFileBuilder {
    FeatherBytes data{'F', 'E', 'A', '1', 0, 0, 0, 0};

    // Appends a buffer padded to 8 bytes; answers its position.
    int64_t buffer(const FeatherBytes &bytes) {
        const size_t at = data.size();
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.resize((data.size() + 7) & ~size_t{7}, 0);
        return static_cast<int64_t>(at);
    }
    FeatherBytes finish(const FbTable &ctable) const {
        FeatherBytes meta;
        fb_append(meta, 0, 4);
        const size_t root = fb_write(meta, ctable);
        fb_put(meta, 0, root, 4);
        FeatherBytes out = data;
        out.insert(out.end(), meta.begin(), meta.end());
        fb_append(out, meta.size(), 4);
        out.insert(out.end(), {'F', 'E', 'A', '1'});
        return out;
    }
};

// Little-endian values of a buffer.
template <typename T>
FeatherBytes feather_values(std::initializer_list<T> values) {
    FeatherBytes b(values.size() * sizeof(T));
    size_t i = 0;
    for (T v : values) std::memcpy(b.data() + sizeof(T) * i++, &v, sizeof(T));
    return b;
}

// A PrimitiveArray table.
inline FbTable feather_array(int type, int64_t offset, int64_t length, int64_t null_count, int64_t total_bytes) {
    FbTable a;
    a.u8(0, type).i64(2, offset).i64(3, length).i64(4, null_count).i64(5, total_bytes);
    return a;
}

// A CTable of version 2 with the given rows and Column tables.
inline FbTable feather_ctable(int64_t rows, std::vector<FbTable> columns, int32_t version = 2) {
    FbTable t;
    t.i64(1, rows).tables(2, std::move(columns)).i32(3, version);
    return t;
}

inline FbTable feather_column(const std::string &name, FbTable values, int metadata_type = 0,
                              const FbTable *metadata = nullptr) {
    FbTable c;
    c.str(0, name).table(1, std::move(values));
    if (metadata != nullptr) c.u8(2, metadata_type).table(3, *metadata);
    return c;
}

}  // namespace kr::test
