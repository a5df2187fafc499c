// Minitab projects built at test time: "UI/Description" with the project's texts, one storage per
// worksheet under "Worksheets" (its data stream naming it and listing its column ids, its
// information stream with its texts) and "Compressed/Data", the LZH-coded inner compound file
// whose "Shared" storage holds the key table and, per column, a CmColumnVar object pointing at
// the column's body (laid out as a worksheet of version 16 stores it). Every field can lie.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/compound_builder.h"
#include "support/lzh_encoder.h"
#include "support/mtw12_builder.h"

namespace kr::test {

// A text entry: a 64-bit and a 32-bit field, the count of UTF-16 units, the units.
inline Bytes mpj_text(const std::string &s, std::optional<int32_t> units = std::nullopt) {
    const Bytes u = utf16le(s);
    Bytes b;
    put_le(b, 0x1122334455667788ull, 8);
    put_le(b, 7, 4);
    put_le(b, static_cast<uint32_t>(units ? *units : static_cast<int32_t>(u.size() / 2)), 4);
    b.insert(b.end(), u.begin(), u.end());
    return b;
}

struct MpjWorksheet {
    std::u16string storage = u"Sheet";
    std::string name = "Sheet";  // the name its data stream gives
    std::vector<Mtw14Column> columns;
    std::optional<std::vector<std::string>> info = std::vector<std::string>{"", "", ""};  // creator, date, comment
    std::vector<CfbNode> extra;              // more children of its storage
    std::optional<int32_t> column_count;     // the count its data stream gives, when it should lie
    std::optional<size_t> data_cut;          // its data stream cut to this many bytes

    Mtw14Column &numeric(const std::string &n, std::vector<double> values) {
        Mtw14Column c;
        c.name = n;
        c.numbers = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
    Mtw14Column &text(const std::string &n, int32_t width, std::vector<std::string> values) {
        Mtw14Column c;
        c.type = 3;
        c.name = n;
        c.width = width;
        c.texts = std::move(values);
        columns.push_back(c);
        return columns.back();
    }
};

struct MpjBuilder {
    std::optional<std::vector<std::string>> description = std::vector<std::string>{"Minitab 17", "1/2/2020", ""};
    std::vector<MpjWorksheet> sheets;
    std::set<int32_t> missing_ids;  // ids left out of the key table
    LzhEncodeOptions lzh;

    MpjWorksheet &sheet(const std::string &name, std::u16string storage = {}) {
        MpjWorksheet w;
        w.name = name;
        const size_t n = sheets.size() + 1;
        const char16_t digits[3] = {static_cast<char16_t>(u'0' + n / 10 % 10), static_cast<char16_t>(u'0' + n % 10), 0};
        w.storage = storage.empty() ? u"Sheet" + std::u16string(digits) : storage;
        sheets.push_back(std::move(w));
        return sheets.back();
    }

    // Ids and object numbers of column k of all worksheets: the CmColumnVar object and the body.
    static int32_t column_id(size_t k) { return 1000 + 10 * static_cast<int32_t>(k); }
    static int32_t body_id(size_t k) { return column_id(k) + 5; }
    static int32_t column_object(size_t k) { return 3 + 2 * static_cast<int32_t>(k); }
    static int32_t body_object(size_t k) { return 4 + 2 * static_cast<int32_t>(k); }

    Bytes data_stream(const MpjWorksheet &w, size_t first) const {
        Bytes b(24, 0xAB);
        const Bytes unused = mpj_text("unused"), name = mpj_text(w.name);
        b.insert(b.end(), unused.begin(), unused.end());
        b.insert(b.end(), name.begin(), name.end());
        put_le(b, 8 + 3, 8);
        b.insert(b.end(), 3, 0x44);
        put_le(b, 8 + 5, 8);
        b.insert(b.end(), 5, 0x55);
        b.push_back(0x01);
        put_le(b, static_cast<uint32_t>(w.column_count ? *w.column_count : static_cast<int32_t>(w.columns.size())), 4);
        for (size_t k = 0; k < w.columns.size(); ++k) {
            put_le(b, 0, 4);
            put_le(b, static_cast<uint32_t>(column_id(first + k)), 4);
            put_le(b, 1, 4);
            put_le(b, 2, 4);
            put_text(b, std::string("CmColumnVar", 12));
        }
        if (w.data_cut && *w.data_cut < b.size()) b.resize(*w.data_cut);
        return b;
    }
    static Bytes info_stream(const std::vector<std::string> &texts) {
        Bytes b;
        put_le(b, 8 + 6, 8);
        b.insert(b.end(), 6, 0x66);
        b.insert(b.end(), 40, 0x77);
        for (const std::string &t : texts) {
            const Bytes e = mpj_text(t);
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    }
    static Bytes column_var(int32_t body) {
        Bytes b(39, 0x5A);
        put_le(b, 0, 4);
        put_le(b, static_cast<uint32_t>(body), 4);
        put_le(b, 1, 4);
        put_le(b, 2, 4);
        put_text(b, std::string("CmWorksheetVarBody", 19));
        return b;
    }

    Bytes inner() const {
        std::vector<std::pair<int32_t, int32_t>> key;
        std::vector<CfbNode> shared;
        size_t k = 0;
        for (const MpjWorksheet &w : sheets) {
            for (const Mtw14Column &c : w.columns) {
                key.emplace_back(column_id(k), column_object(k));
                key.emplace_back(body_id(k), body_object(k));
                auto name = [](int32_t n) {
                    const std::string s = "Object" + std::to_string(n);
                    return std::u16string(s.begin(), s.end());
                };
                shared.push_back(cfb_stream(name(column_object(k)), column_var(body_id(k))));
                shared.push_back(cfb_stream(name(body_object(k)), c.object()));
                ++k;
            }
        }
        key.emplace_back(1, 1);  // the worksheet objects themselves, never looked up here
        std::sort(key.begin(), key.end());
        Bytes key_bytes;
        for (const auto &[id, number] : key) {
            if (missing_ids.count(id) != 0) continue;
            put_le(key_bytes, static_cast<uint32_t>(id), 4);
            put_le(key_bytes, static_cast<uint32_t>(number), 4);
        }
        shared.insert(shared.begin(), cfb_stream(u"Key", key_bytes));
        return build_compound({cfb_storage(u"Shared", shared)}).bytes;
    }
    Bytes compressed() const {
        const Bytes image = inner();
        Bytes d;
        put_le(d, image.size(), 8);
        const Bytes packed = lzh_encode(image, lzh);
        d.insert(d.end(), packed.begin(), packed.end());
        return d;
    }
    Bytes build() const {
        std::vector<CfbNode> root;
        if (description) {
            Bytes d;
            for (const std::string &t : *description) {
                const Bytes e = mpj_text(t);
                d.insert(d.end(), e.begin(), e.end());
            }
            root.push_back(cfb_storage(u"UI", {cfb_stream(u"Description", d)}));
        }
        std::vector<CfbNode> storages;
        size_t first = 0;
        for (const MpjWorksheet &w : sheets) {
            std::vector<CfbNode> children = {cfb_stream(u"WorksheetData16", data_stream(w, first))};
            if (w.info) children.push_back(cfb_stream(u"WorksheetInfo", info_stream(*w.info)));
            for (const CfbNode &n : w.extra) children.push_back(n);
            storages.push_back(cfb_storage(w.storage, children));
            first += w.columns.size();
        }
        root.push_back(cfb_storage(u"Worksheets", storages));
        root.push_back(cfb_storage(u"Compressed", {cfb_stream(u"Data", compressed())}));
        return build_compound(root).bytes;
    }
};

}  // namespace kr::test
