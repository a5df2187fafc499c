// Minitab worksheets of versions 12 to 18 built at test time: the record stream of versions 12
// and 13 (plain, or as the stream "Worksheet" of a compound file), and the compound files of
// versions 14 to 18 with their worksheet stream, the column count behind its four blocks, and the
// LZH-coded inner compound file of "Shared" object streams in "Compressed/Data". Laid out from
// the format's tables; every field can be made to lie for the damage tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/compound_builder.h"
#include "support/lzh_encoder.h"

namespace kr::test {

using Bytes = std::vector<uint8_t>;

inline void put_le(Bytes &b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// UTF-8 to UTF-16LE bytes (surrogate pairs for characters above U+FFFF).
inline Bytes utf16le(const std::string &s) {
    Bytes out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = static_cast<uint8_t>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            put_le(out, 0xD800 + (c >> 10), 2);
            put_le(out, 0xDC00 + (c & 0x3FF), 2);
        } else {
            put_le(out, c, 2);
        }
    }
    return out;
}

constexpr uint64_t kMtwMissing = 0x462F2A2831AE5ED5ull;
inline double mtw_missing() { return std::bit_cast<double>(kMtwMissing); }

// ---- Versions 12 and 13 ----------------------------------------------------------------------

struct Mtw12Column {
    int32_t kind = 1;  // 1 numeric, 2 text, others as given
    std::string name;
    std::string label;
    int32_t value_size = 8;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    char pad = '\0';  // what fills a text slot behind the text
    int32_t format_class = 1;
    std::vector<std::string> extra;  // extra texts behind the values (flag 2)
    std::optional<int32_t> rows;     // the row count, when it should lie
    std::optional<int32_t> length;   // the record length, when it should lie
    std::optional<int32_t> stats_size;  // the statistics block's size, when it should lie

    int32_t row_count() const {
        return rows ? *rows : static_cast<int32_t>(kind == 1 ? numbers.size() : texts.size());
    }
    Bytes record(int32_t number) const {
        Bytes body;
        put_le(body, static_cast<uint32_t>(number), 4);
        put_le(body, static_cast<uint32_t>(kind), 4);
        put_le(body, static_cast<uint32_t>(value_size), 4);
        put_le(body, static_cast<uint32_t>(row_count()), 4);
        put_le(body, static_cast<uint32_t>(stats_size ? *stats_size : 28), 4);
        const bool numeric = kind == 1;
        for (uint32_t v : {static_cast<uint32_t>(row_count()), 0u, numeric ? 8u : 0u, 0u, numeric ? 8u : 0u,
                           static_cast<uint32_t>(extra.size()), extra.empty() ? 0u : 2u})
            put_le(body, v, 4);
        put_le(body, name.size(), 4);
        put_text(body, name);
        put_le(body, label.size(), 4);
        put_text(body, label);
        put_le(body, static_cast<uint32_t>(format_class), 4);
        const uint32_t k = format_class == 1 ? 39 : format_class == 2 ? 43 : 31;
        put_le(body, k, 4);
        body.insert(body.end(), k, 0);
        const uint32_t data_offset = static_cast<uint32_t>(12 + body.size());
        if (numeric) {
            for (double d : numbers) put_le(body, std::bit_cast<uint64_t>(d), 8);
        } else {
            for (const std::string &t : texts) {
                if (value_size < 4) {
                    body.insert(body.end(), static_cast<size_t>(std::max(value_size, 0)), 0);
                    continue;
                }
                const size_t slot = static_cast<size_t>(value_size) - 4;
                put_le(body, slot, 4);
                std::string s = t.substr(0, slot);
                s.resize(slot, pad);
                if (slot > 0) s[slot - 1] = '\0';
                put_text(body, s);
            }
        }
        for (const std::string &e : extra) {
            put_le(body, e.size(), 4);
            put_text(body, e);
        }
        Bytes r;
        put_le(r, 3, 4);
        put_le(r, static_cast<uint32_t>(length ? *length : static_cast<int32_t>(12 + body.size())), 4);
        put_le(r, data_offset, 4);
        r.insert(r.end(), body.begin(), body.end());
        return r;
    }
};

struct Mtw12Builder {
    std::string tag = "MTB13   WIN     ";  // the 16 characters of the header's body
    bool header = true;
    std::vector<Mtw12Column> columns;
    std::vector<std::pair<size_t, Bytes>> inserted;  // records placed before column i

    Mtw12Column &numeric(const std::string &name, std::vector<double> values) {
        Mtw12Column c;
        c.name = name;
        c.numbers = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
    Mtw12Column &text(const std::string &name, int32_t value_size, std::vector<std::string> values) {
        Mtw12Column c;
        c.kind = 2;
        c.name = name;
        c.value_size = value_size;
        c.texts = std::move(values);
        c.format_class = 3;
        columns.push_back(c);
        return columns.back();
    }
    // A record of any type with body bytes of the given size.
    static Bytes other_record(int32_t type, size_t body) {
        Bytes r;
        put_le(r, static_cast<uint32_t>(type), 4);
        put_le(r, 12 + body, 4);
        put_le(r, 12, 4);
        r.insert(r.end(), body, 0x5A);
        return r;
    }
    Bytes build() const {
        Bytes out;
        if (header) {
            put_le(out, 1, 4);
            put_le(out, 36, 4);
            put_le(out, 12, 4);
            put_le(out, 0, 4);
            std::string t = tag;
            t.resize(16, ' ');
            put_text(out, t);
            put_le(out, 0, 4);
        }
        size_t rows = 0;
        for (const auto &c : columns) rows = std::max(rows, static_cast<size_t>(std::max(c.row_count(), 0)));
        Bytes counts;
        put_le(counts, 5, 4);
        put_le(counts, 32, 4);
        put_le(counts, 12, 4);
        put_le(counts, columns.size(), 4);
        put_le(counts, rows, 4);
        put_le(counts, columns.size() * rows, 4);
        put_le(counts, 0, 8);
        out.insert(out.end(), counts.begin(), counts.end());
        for (size_t i = 0; i <= columns.size(); ++i) {
            for (const auto &[at, record] : inserted)
                if (at == i) out.insert(out.end(), record.begin(), record.end());
            if (i < columns.size()) {
                const Bytes r = columns[i].record(static_cast<int32_t>(i + 1));
                out.insert(out.end(), r.begin(), r.end());
            }
        }
        return out;
    }
    Bytes compound(const std::u16string &stream = u"Worksheet") const {
        return build_compound({cfb_stream(stream, build())}).bytes;
    }
};

// ---- Versions 14 to 18 -----------------------------------------------------------------------

struct Mtw14Column {
    int32_t type = 1;  // 1 numeric, 2 date, 3 text
    std::string name;  // UTF-8, written as UTF-16LE
    std::string label;
    std::optional<int32_t> name_units;   // the name length, when it should lie
    std::optional<int32_t> label_units;  // the label length, when it should lie
    std::vector<double> numbers;
    std::vector<std::string> texts;  // "" is an empty value
    int32_t width = 10;              // text width in units
    std::optional<int32_t> rows;
    std::optional<int32_t> count;          // the count of doubles
    std::optional<uint64_t> text_size;     // the text data size
    std::optional<uint32_t> entry_length;  // every entry's length, when it should lie
    std::optional<uint64_t> block_length;  // item 8's length

    Bytes object() const {
        Bytes b(24, 0);
        const Bytes n16 = utf16le(name), l16 = utf16le(label);
        put_le(b, static_cast<uint32_t>(name_units ? *name_units : static_cast<int32_t>(n16.size() / 2)), 4);
        b.insert(b.end(), n16.begin(), n16.end());
        b.insert(b.end(), 12, 0);
        put_le(b, static_cast<uint32_t>(label_units ? *label_units : static_cast<int32_t>(l16.size() / 2)), 4);
        b.insert(b.end(), l16.begin(), l16.end());
        put_le(b, static_cast<uint32_t>(type), 4);
        put_le(b, block_length ? *block_length : 24, 8);
        put_le(b, 7, 4);
        put_le(b, 9, 4);
        if (!block_length) b.insert(b.end(), 8, 0x33);
        b.insert(b.end(), 20, 0);
        Bytes data;
        if (type == 3) {
            for (const std::string &t : texts) {
                const Bytes u = utf16le(t);
                Bytes unit = u.empty() ? Bytes{0, 0} : u;
                put_le(data, entry_length ? *entry_length : 16 + unit.size(), 4);
                data.insert(data.end(), 12, 0);
                data.insert(data.end(), unit.begin(), unit.end());
            }
        } else {
            for (double d : numbers) put_le(data, std::bit_cast<uint64_t>(d), 8);
        }
        put_le(b, text_size ? *text_size : (type == 3 ? data.size() : 0), 8);
        put_le(b, 0, 4);
        put_le(b, static_cast<uint32_t>(rows ? *rows : static_cast<int32_t>(type == 3 ? texts.size() : numbers.size())), 4);
        put_le(b, 0, 4);
        put_le(b, static_cast<uint32_t>(width), 4);
        if (type == 3) b.push_back(0);
        b.push_back(0);
        put_le(b, static_cast<uint32_t>(count ? *count : static_cast<int32_t>(type == 3 ? 0 : numbers.size())), 4);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

struct Mtw14Builder {
    std::u16string stream = u"WorksheetData16";
    std::vector<Mtw14Column> columns;
    std::optional<int32_t> column_count;
    std::optional<uint64_t> fourth_block;  // the fourth block's length, when it should lie
    bool key = true;
    Bytes key_bytes = {1, 2, 3, 4};
    std::vector<CfbNode> extra_shared;  // more streams in "Shared"
    std::optional<Bytes> data_stream;    // "Compressed/Data" as given
    LzhEncodeOptions lzh;
    bool compressed = true;
    std::optional<size_t> worksheet_cut;  // the worksheet stream cut to this many bytes
    std::optional<size_t> object_cut;     // the first column's object cut to this many bytes

    Mtw14Column &numeric(const std::string &name, std::vector<double> values) {
        Mtw14Column c;
        c.name = name;
        c.numbers = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
    Mtw14Column &text(const std::string &name, int32_t width, std::vector<std::string> values) {
        Mtw14Column c;
        c.type = 3;
        c.name = name;
        c.width = width;
        c.texts = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
    Bytes worksheet_stream() const {
        Bytes b(24, 0xEE);
        for (int i = 0; i < 4; ++i) {
            const uint64_t length = i == 3 && fourth_block ? *fourth_block : 8 + 5 * (i + 1);
            put_le(b, length, 8);
            b.insert(b.end(), 5 * (i + 1), static_cast<uint8_t>(i));
        }
        b.push_back(0x01);  // the byte behind the fourth block
        put_le(b, static_cast<uint32_t>(column_count ? *column_count : static_cast<int32_t>(columns.size())), 4);
        b.insert(b.end(), 16, 0);
        if (worksheet_cut && *worksheet_cut < b.size()) b.resize(*worksheet_cut);
        return b;
    }
    Bytes inner() const {
        std::vector<CfbNode> shared;
        if (key) shared.push_back(cfb_stream(u"Key", key_bytes));
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string n = "Object" + std::to_string(2 * (i + 1));
            Bytes object = columns[i].object();
            if (i == 0 && object_cut && *object_cut < object.size()) object.resize(*object_cut);
            shared.push_back(cfb_stream(std::u16string(n.begin(), n.end()), object));
        }
        for (const CfbNode &n : extra_shared) shared.push_back(n);
        return build_compound({cfb_storage(u"Shared", shared)}).bytes;
    }
    Bytes data() const {
        if (data_stream) return *data_stream;
        const Bytes image = inner();
        Bytes d;
        put_le(d, image.size(), 8);
        const Bytes packed = lzh_encode(image, lzh);
        d.insert(d.end(), packed.begin(), packed.end());
        return d;
    }
    Bytes build() const {
        std::vector<CfbNode> root = {cfb_stream(stream, worksheet_stream())};
        if (compressed) root.push_back(cfb_storage(u"Compressed", {cfb_stream(u"Data", data())}));
        return build_compound(root).bytes;
    }
};

}  // namespace kr::test
