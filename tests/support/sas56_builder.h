// Builds SAS datasets of versions 5 and 6 in memory from a readable description, for the reader's
// tests and the fuzz seeds: the version 5 layout of VAX/VMS (VAX D-floating numbers), the
// 6.03-6.06 flat layout with deleted records, and the paged 6.07+ layout under a PC, a 32-bit
// Unix (either byte order) or a 64-bit DEC Unix header, with NAME records running over to a
// second page, records after the index entries of the last NAME page, and the indexed
// arrangement of Unix hosts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace kr::test {

// A cell: a number, a text, or a missing code (1 ".", 2-27 .A-.Z).
struct Sas56Missing {
    int code;
};
using Sas56Value = std::variant<double, std::string, Sas56Missing>;

// The four 16-bit little-endian words of a VAX D-floating double, most significant word first.
inline void ieee_to_vax_d(double value, uint8_t out[8]) {
    std::memset(out, 0, 8);
    if (value == 0) return;
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t sign = bits >> 63;
    const int64_t exponent = static_cast<int64_t>((bits >> 52) & 0x7FF) - 1023 + 129;
    const uint64_t fraction = (bits & ((uint64_t{1} << 52) - 1)) << 3;
    const uint64_t vax = (sign << 63) | (static_cast<uint64_t>(exponent & 0xFF) << 55) | fraction;
    for (int w = 0; w < 4; ++w) {
        const uint16_t word = static_cast<uint16_t>(vax >> (48 - 16 * w));
        out[2 * w] = static_cast<uint8_t>(word & 0xFF);
        out[2 * w + 1] = static_cast<uint8_t>(word >> 8);
    }
}

struct Sas56Builder {
    enum Shape { kPc, kUnix, kAlpha };

    int layout = 3;      // 1 version 5 (VAX), 2 6.03-6.06, 3 6.07+
    Shape shape = kPc;   // layout 3
    bool big_endian = false;  // layout 3, Unix shape
    uint32_t page_size = 8192;
    std::string release;        // empty: "5.18", "6.04" or "6.08.04"/"6.11.00" by the layout
    std::string host;           // empty: "WIN_NT", "SunOS" or "DEC OSF1" by the shape
    uint32_t unix_header_length = 1024;
    // Layout 3: NAME records on page 1 at most (the others go on from the end of page 2).
    uint32_t names_on_page1 = 1000;
    // Layout 3: rows on the last page of NAME records after its index entries (page type 2),
    // with the member header's alignment kind (1 none, 5 four bytes, other: to a multiple of 8).
    uint32_t rows_on_name_page = 0;
    uint8_t alignment = 1;
    uint32_t index_entries = 2;  // index entries before the one that starts the records
    uint32_t rows_per_page = 0;  // 0: as many as fit
    bool member_one_byte_later = false;
    bool names_one_byte_earlier = false;  // 64-bit layout: each NAME record a byte below its place
    // Indexed arrangement (Unix hosts): the first entry and the records of the first data page.
    bool indexed = false;
    uint32_t index_first_entry = 1, index_first_rows = 0;
    uint32_t stated_records = UINT32_MAX;  // overrides the number of records in the header
    std::string compression = "NONE";
    size_t cut_at = 0;  // the file ends after this many bytes (0: whole)

    struct Column {
        std::string name;
        bool numeric = true;
        uint32_t width = 8;
        std::string format;
        std::string label;
        uint16_t format_width = 0, format_decimals = 0;
        uint16_t type = 0;           // 0: 1 numeric, 2 character
        uint16_t logical_number = 0;  // 0: the place in the file
    };
    std::vector<Column> columns;
    std::vector<std::vector<Sas56Value>> rows;
    std::vector<bool> deleted;  // layouts 2 and 3 (indexed): per row

    Sas56Builder &column(std::string name, bool numeric, uint32_t width = 8, std::string format = "",
                         std::string label = "") {
        Column c;
        c.name = std::move(name);
        c.numeric = numeric;
        c.width = width;
        c.format = std::move(format);
        c.label = std::move(label);
        columns.push_back(std::move(c));
        return *this;
    }
    Sas56Builder &row(std::vector<Sas56Value> values) {
        rows.push_back(std::move(values));
        return *this;
    }

    bool wide() const { return layout == 3 && shape == kAlpha; }
    bool big() const { return layout == 3 && shape == kUnix && big_endian; }
    bool row_deleted(size_t i) const { return i < deleted.size() && deleted[i]; }

    void u16(std::string &b, size_t at, uint32_t v) const { put(b, at, v, 2); }
    void u32(std::string &b, size_t at, uint32_t v) const { put(b, at, v, 4); }
    void put(std::string &b, size_t at, uint64_t v, int n) const {
        for (int i = 0; i < n; ++i) {
            const int shift = 8 * (big() ? n - 1 - i : i);
            b[at + static_cast<size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    static void text(std::string &b, size_t at, const std::string &t, size_t n) {
        for (size_t i = 0; i < n; ++i) b[at + i] = i < t.size() ? t[i] : ' ';
    }

    uint32_t record_length() const {
        uint32_t r = layout == 2 ? 4 : 0;
        for (const Column &c : columns) r += c.width;
        return r;
    }

    // One field of a record: the leading bytes of the double in the file's order, the missing
    // pattern of the shape, VAX doubles in layout 1, blank-padded texts.
    void field(std::string &b, size_t at, const Column &c, const Sas56Value &v) const {
        if (!c.numeric) {
            const std::string *s = std::get_if<std::string>(&v);
            text(b, at, s != nullptr ? *s : "", c.width);
            return;
        }
        uint8_t le[8] = {};
        if (const double *d = std::get_if<double>(&v)) {
            if (layout == 1) {
                uint8_t vax[8];
                ieee_to_vax_d(*d, vax);
                std::memcpy(b.data() + at, vax, 8);
                return;
            }
            const uint64_t bits = std::bit_cast<uint64_t>(*d);
            for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(bits >> (8 * i));
        } else {
            const int code = std::get<Sas56Missing>(v).code;
            const bool unix = layout == 3 && shape != kPc;
            le[6] = le[7] = 0xFF;
            le[5] = static_cast<uint8_t>(code == 1 ? (unix ? 0xFE : 0xD1) : unix ? 255 - code : 192 - code);
        }
        for (uint32_t i = 0; i < c.width; ++i)
            b[at + i] = static_cast<char>(big() ? le[7 - i] : le[8 - c.width + i]);
    }

    std::string build() const {
        std::string b = layout == 1 ? build_v5() : layout == 2 ? build_v603() : build_v6();
        if (cut_at != 0 && cut_at < b.size()) b.resize(cut_at);
        return b;
    }

    std::string build_v5() const {
        const uint32_t n = static_cast<uint32_t>(columns.size()), r = record_length();
        std::string b(260 + 136 * n, '\0');
        auto le32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i)); };
        auto le16 = [&](size_t at, uint32_t v) { for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i)); };
        le32(0, 100);
        le32(4, 160);
        le32(20, 136);
        le32(24, n);
        le32(52, 260 + 136 * n);
        le32(56, r);
        le32(60, stated_records != UINT32_MAX ? stated_records : static_cast<uint32_t>(rows.size()));
        std::memcpy(b.data() + 64, "DISK", 4);
        text(b, 100, "SAS", 8);
        text(b, 116, "DATA", 8);
        text(b, 124, release.empty() ? "5.18" : release, 8);
        text(b, 132, "VMS", 8);
        text(b, 196, "DATA", 8);
        text(b, 204, "COPY", 8);
        for (uint32_t i = 0; i < n; ++i) descriptor(b, 260 + 136 * i, i, le16);
        for (const auto &values : rows) {
            const size_t at = b.size();
            b.append(r, '\0');
            size_t off = at;
            for (size_t i = 0; i < columns.size(); ++i) {
                field(b, off, columns[i], values[i]);
                off += columns[i].width;
            }
        }
        return b;
    }

    template <typename Le16>
    void descriptor(std::string &b, size_t at, uint32_t i, Le16 le16) const {
        const Column &c = columns[i];
        le16(at + 0, c.type != 0 ? c.type : c.numeric ? 1 : 2);
        le16(at + 4, c.width);
        le16(at + 6, c.logical_number != 0 ? c.logical_number : i + 1);
        text(b, at + 8, c.name, 8);
        text(b, at + 16, c.label, 40);
        text(b, at + 56, c.format, 8);
    }

    std::string build_v603() const {
        const uint32_t n = static_cast<uint32_t>(columns.size()), r = record_length();
        std::string b(216 + 106 * n, '\0');
        auto le16 = [&](size_t at, uint32_t v) { for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i)); };
        text(b, 0, "SAS", 8);
        text(b, 8, release.empty() ? "6.04" : release, 8);
        text(b, 16, "IBMPC", 8);
        text(b, 24, "DOS", 8);
        le16(122, n);
        le16(124, r);
        const uint32_t records = stated_records != UINT32_MAX ? stated_records : static_cast<uint32_t>(rows.size());
        le16(126, records & 0xFFFF);
        le16(128, records >> 16);
        for (uint32_t i = 0; i < n; ++i) descriptor(b, 216 + 106 * i, i, le16);
        for (size_t k = 0; k < rows.size(); ++k) {
            const size_t at = b.size();
            b.append(r, '\0');
            if (row_deleted(k)) b[at] = 1;
            size_t off = at + 4;
            for (size_t i = 0; i < columns.size(); ++i) {
                field(b, off, columns[i], rows[k][i]);
                off += columns[i].width;
            }
        }
        return b;
    }

    // ---- Layout 3 ----

    uint32_t header_length() const { return shape == kPc ? 256 : unix_header_length; }
    uint32_t name_size() const { return wide() ? 144 : 112; }
    uint32_t member_size() const { return wide() ? 416 : 280; }
    uint32_t page_data() const { return wide() ? 24 : 16; }
    uint32_t type_byte() const { return wide() ? 19 : shape == kUnix ? 10 : 11; }
    uint32_t count_at() const { return wide() ? 16 : 8; }

    void record_bytes(std::string &page, size_t at, size_t k) const {
        size_t off = at;
        for (size_t i = 0; i < columns.size(); ++i) {
            field(page, off, columns[i], rows[k][i]);
            off += columns[i].width;
        }
    }

    std::string build_v6() const {
        const bool w = wide();
        const uint32_t p = page_size, r = record_length(), d = name_size(), m = member_size();
        const uint32_t hl = header_length();
        std::string h(hl, '\0');
        text(h, 0, "SAS", 8);
        text(h, 8, release.empty() ? (shape == kPc ? "6.08.04" : "6.11.00") : release, 8);
        if (shape == kPc) {
            text(h, 16, host.empty() ? "WIN_NT" : host, 8);
            for (int i = 0; i < 4; ++i) h[92 + i] = static_cast<char>(p >> (8 * i));
        } else {
            text(h, 32, host.empty() ? (w ? "DEC OSF1" : "SunOS") : host, 8);
            if (w) std::memcpy(h.data() + 64, "Alpha", 5);
            h[110] = big() ? 0 : 1;
            u32(h, 112, p);
            u32(h, w ? 144 : 128, hl);
        }

        std::vector<std::string> pages;
        pages.reserve(columns.size() + rows.size() + 2);  // `one` below stays valid
        pages.emplace_back(p, '\0');
        // Page 1: the member header at its end, NAME records below it.
        const uint32_t member = p - m;
        u32(pages[0], w ? 48 : 28, member_one_byte_later ? member - 1 : member);
        if (member_one_byte_later) pages[0][member - 1] = 'x';
        std::string &one = pages[0];
        std::memcpy(one.data() + member, "XOEH", 4);
        const uint32_t records = stated_records != UINT32_MAX ? stated_records : static_cast<uint32_t>(rows.size());
        u32(one, member + (w ? 16 : 8), static_cast<uint32_t>(columns.size()));
        u32(one, member + (w ? 192 : 140), r);
        u32(one, member + (w ? 200 : 144), records);
        std::memcpy(one.data() + member + (w ? 368 : 232), compression.data(), std::min<size_t>(compression.size(), 4));
        one[member + (w ? 387 : 251)] = static_cast<char>(alignment);

        uint32_t end = member;
        size_t on_page = 0, page = 0;
        std::vector<uint32_t> name_offsets;
        uint32_t offset = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            if ((page == 0 && on_page == names_on_page1) || end < d + 64) {
                pages.emplace_back(p, '\0');
                ++page;
                end = p;
                on_page = 0;
            }
            const Column &c = columns[i];
            const uint32_t at = end - d - (w && names_one_byte_earlier ? 1 : 0);
            std::string &pg = pages[page];
            std::memcpy(pg.data() + at, "NAME", 4);
            text(pg, at + 4, c.name, 8);
            pg[at + 12] = static_cast<char>(c.type != 0 ? c.type : c.numeric ? 1 : 2);
            text(pg, at + 20, c.label, 40);
            u32(pg, at + (w ? 72 : 64), offset);
            u16(pg, at + (w ? 80 : 68), c.width);
            u16(pg, at + (w ? 82 : 70), static_cast<uint32_t>(i + 1));
            text(pg, at + (w ? 84 : 72), c.format, 8);
            u16(pg, at + (w ? 92 : 80), c.format_width);
            u16(pg, at + (w ? 94 : 82), c.format_decimals);
            text(pg, at + (w ? 96 : 84), "", 8);
            offset += c.width;
            end = at;
            ++on_page;
        }
        const size_t last_name_page = page;

        size_t next_row = 0;
        uint32_t first_rows = 0;
        if (rows_on_name_page > 0 && !indexed) {
            // Index entries, the entry that starts the records, then the records aligned.
            std::string &pg = pages[last_name_page];
            pg[type_byte()] = 2;
            // The entries before the last keep a zero flag byte (4, or 8 in the 64-bit layout).
            const uint32_t start = w ? 56 : 20, size = w ? 24 : 12;
            const uint32_t last = start + index_entries * size;
            pg[last + (w ? 8 : 4)] = 1;
            uint32_t at = last + (w ? 16 : 8);
            if (alignment == 5) at += 4;
            else if (alignment != 1) at = (at + 7) / 8 * 8;
            for (; next_row < rows.size() && next_row < rows_on_name_page; ++next_row, at += r) {
                record_bytes(pg, at, next_row);
                ++first_rows;
            }
        }

        if (indexed) {
            // Indexed: entries {offset, 4 bytes, deletion word} from 16; records from the end.
            one[member + (w ? 377 : 241)] = 'R';
            const uint32_t per_page = (p - 28) / (r + 12);
            const uint32_t first_page = static_cast<uint32_t>(pages.size()) + 1;
            u32(one, member + (w ? 264 : 176), first_page);
            u16(one, member + (w ? 272 : 180), index_first_entry);
            first_rows = std::min<uint32_t>(index_first_rows, static_cast<uint32_t>(rows.size()));
            size_t k = 0;
            bool first = true;
            while (k < rows.size()) {
                pages.emplace_back(p, '\0');
                std::string &pg = pages.back();
                const uint32_t count = first ? first_rows : per_page;
                const uint32_t entry0 = first ? index_first_entry : 1;
                for (uint32_t j = 0; j < count && k < rows.size(); ++j, ++k) {
                    const uint32_t entry = entry0 + j;
                    const uint32_t at = p - (j + 1) * r;
                    record_bytes(pg, at, k);
                    u32(pg, 16 + 12 * (entry - 1), at);
                    if (row_deleted(k)) u32(pg, 16 + 12 * (entry - 1) + 8, 1);
                }
                first = false;
            }
        } else {
            const uint32_t fit = (p - page_data()) / r;
            const uint32_t per_page = rows_per_page != 0 ? std::min(rows_per_page, fit) : fit;
            if (rows_on_name_page == 0) first_rows = std::min<uint32_t>(per_page, static_cast<uint32_t>(rows.size()));
            while (next_row < rows.size()) {
                pages.emplace_back(p, '\0');
                std::string &pg = pages.back();
                pg[type_byte()] = 1;
                uint32_t count = 0;
                for (uint32_t at = page_data(); count < per_page && next_row < rows.size(); ++count, ++next_row, at += r)
                    record_bytes(pg, at, next_row);
                u16(pg, count_at(), count);
            }
        }
        u32(one, member + (w ? 224 : 156), first_rows);

        std::string b = h;
        for (const std::string &pg : pages) b += pg;
        return b;
    }
};

}  // namespace kr::test
