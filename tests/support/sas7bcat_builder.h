// Builds SAS format catalogs (.sas7bcat) in memory from a readable description, for the reader's
// tests, the oracle tests and the fuzz seeds: any of the ten platform classes in its byte order,
// the narrow, Windows 64-bit and wide layouts, a single directory page or an index of directory
// pages, entries chained over blocks and pages, numeric item kinds 1 and 2, character item kinds
// 3, 4, 10 and 11, several labels per range, OTHER, special-range flags and lettered missing
// values. The offsets are written out here on their own, from the format's description, so that
// the reader's layout tables are checked rather than shared.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr::test {

// The 8 stored bytes of a number: v >= 0 as the double -v, a negative v with all bits inverted,
// most significant byte first.
inline std::string sascat_sortable(double v) {
    // Both branches make a plain byte comparison follow numeric order: -2 gives 3F FF FF.., -1
    // gives 40 0F FF.., 0 gives 80 00.., 1 gives BF F0.. and 2 gives C0 00... The shift takes the
    // top byte first whatever the platform, so these strings must go in through puts, not through
    // putf, which follows the platform's byte order.
    uint64_t bits = v >= 0 ? std::bit_cast<uint64_t>(-v) : ~std::bit_cast<uint64_t>(v);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    return s;
}

// The stored bytes of a missing value: 00 00 X FF FF FF FF FF, X '.' for code 1, '_' - 0x32 (0x2D)
// for 29, 'A' + code - 2 for 2-27.
inline std::string sascat_missing(int code) {
    // The two leading zero bytes put missing values below every finite number, as the lowest
    // finite double is stored as 00 10 00... The code is not range-checked; the caller keeps to 1,
    // 2-27 and 29.
    std::string s(8, '\xFF');
    s[0] = s[1] = '\0';
    s[2] = static_cast<char>(code == 1 ? 0x2E : code == 29 ? 0x2D : 'A' + code - 2);
    return s;
}

// One stored range item. It refers to labels by their position in the owning CatFormat's list, so
// one label can serve several ranges.
struct CatRange {
    uint8_t item_kind = 1;  // numeric 1 or 2; character 3, 4, 10, 11
    uint8_t flags = 0;      // 0x10 is added for several labels
    // Numeric bounds must come from sascat_sortable or sascat_missing; payload only pads or cuts
    // them to 8 bytes and does not convert them.
    std::string start, end;  // numeric: 8 stored bytes; character: the texts
    std::vector<uint32_t> labels;  // label numbers (0-based); two or more make a several-labels range
    bool several = false;          // mark several labels even with one number (or none)
};

// The description of one format. The chained helpers add a range together with its own label; for
// shared labels, several labels per range or OTHER, the caller fills ranges, labels and other
// directly, and nothing checks that the numbers refer to existing labels.
struct CatFormat {
    std::string name;  // without "$"
    bool character = false;
    uint16_t kind = 0;  // 0: 1 numeric, 11 character
    std::vector<CatRange> ranges;
    std::vector<std::string> labels;  // label texts as stored
    // Counts from 1, unlike CatRange::labels: to make labels[2] the OTHER label, set 3 here.
    uint32_t other = 0;               // 1-based label number of OTHER, 0 none
    // Unset leaves the bytes as payload writes them otherwise, which is not the same as setting 0.
    std::optional<uint16_t> option_a;
    std::optional<uint32_t> option_b;
    std::string description;

    CatFormat &value(double v, std::string label, uint8_t flags = 0) {
        return numeric_range(sascat_sortable(v), sascat_sortable(v), std::move(label), flags);
    }
    CatFormat &missing_value(int code, std::string label) {
        return numeric_range(sascat_missing(code), sascat_missing(code), std::move(label), 0);
    }
    CatFormat &range(double low, double high, std::string label, uint8_t flags = 0) {
        return numeric_range(sascat_sortable(low), sascat_sortable(high), std::move(label), flags);
    }
    CatFormat &numeric_range(std::string start, std::string end, std::string label, uint8_t flags) {
        // The label number is read from labels.size() before the label is appended, so the push to
        // ranges must come first: the first call on an empty format stores 0, the next 1. Equal
        // label texts are not merged.
        ranges.push_back({1, flags, std::move(start), std::move(end), {static_cast<uint32_t>(labels.size())}, false});
        labels.push_back(std::move(label));
        return *this;
    }
    // A character value (kind 10 by default) with its own label.
    CatFormat &text(std::string v, std::string label, uint8_t item_kind = 10, uint8_t flags = 0) {
        // The value serves as both start and end, so it is copied twice rather than moved.
        ranges.push_back({item_kind, flags, v, v, {static_cast<uint32_t>(labels.size())}, false});
        labels.push_back(std::move(label));
        return *this;
    }
    CatFormat &text_range(std::string start, std::string end, std::string label, uint8_t item_kind = 11) {
        ranges.push_back({item_kind, 0, std::move(start), std::move(end), {static_cast<uint32_t>(labels.size())}, false});
        labels.push_back(std::move(label));
        return *this;
    }
};

// Turns the formats into a complete file image. header makes the file header, payload the bytes of
// one format, and build places the payloads on pages and links them. The platform alone decides
// byte order and layout, so the offsets in all three methods depend on the same big, win64 and
// wide tests.
struct CatBuilder {
    // 1-10 in the platform table's order: 1 WINDOWS_32, 3 HP_64 (big-endian), 4 LINUX_32,
    // 7 LINUX 64 (wide), 9 WINDOWS_64.
    int platform = 1;
    std::string host = "WIN";
    std::string release = "9.0000M0";
    std::string member = "FORMATS";
    // Must be large enough for the fixed header fields, which reach byte 340 in the Windows 64-bit
    // layout; the number writers index without a bounds check.
    uint32_t header_length = 1024;
    uint32_t page_size = 4096;
    // Combined by XOR with each page's number in the first four bytes of that page; the header
    // carries the key itself except in the wide layout.
    uint32_t page_key = 0x5A17C3E1;
    size_t block_limit = 0;       // above 0: at most this many payload bytes per block
    bool indexed = false;         // an index on page 1 even for few formats (always above 77)
    // A full directory page must still fit: with 4096-byte pages at most 78 items in the narrow
    // layout (78 * 52 + 28 = 4084) and 72 in the wide one (72 * 56 + 48 = 4080).
    size_t items_per_page = 0;    // directory items per directory page of the index form; 0: 77 (72 wide)
    bool sysresr_page_last = false;  // index form: the reader meets the SYSRESR page last
    std::vector<CatFormat> formats;

    // Where the builder put things (filled by build).
    mutable std::vector<size_t> first_block;  // file position of each format's first block
    // These positions count from the start of the file, header included, so a test can patch the
    // bytes in the string that build returned. They are mutable because build is const, and each
    // build replaces them.
    mutable std::vector<size_t> location;     // file position of each format's location record
    mutable std::vector<size_t> directory_item;  // file position of each format's directory item

    // The returned reference points into the formats vector, so a later add may invalidate it;
    // finish describing one format before adding the next.
    CatFormat &add(std::string name, bool character = false) {
        CatFormat f;
        f.name = std::move(name);
        f.character = character;
        formats.push_back(f);
        return formats.back();
    }

    // Pages count from 1 and follow the header directly: with the defaults page 1 starts at 1024
    // and page 2 at 5120. Page 0 is not a valid argument.
    size_t page_position(uint32_t page) const { return header_length + size_t{page - 1} * page_size; }

    std::string build() const;

private:
    // Must agree with the class table in header, where these same three platforms have 0 in byte
    // 37.
    bool big() const { return platform == 2 || platform == 3 || platform == 6; }
    bool win64() const { return platform == 9; }
    bool wide() const { return platform == 7; }
    int d() const { return win64() || wide() ? 4 : 0; }  // shift of the 64-bit layouts

    // Keeps only the low 16 bits of v. The target bytes must already exist, as the number writers
    // never grow the string.
    void put16(std::string &s, size_t at, uint32_t v) const {
        for (int i = 0; i < 2; ++i) s[at + static_cast<size_t>(big() ? 1 - i : i)] = static_cast<char>(v >> (8 * i));
    }
    void put32(std::string &s, size_t at, uint32_t v) const {
        for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(big() ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
    }
    void put64(std::string &s, size_t at, uint64_t v) const {
        for (int i = 0; i < 8; ++i) s[at + static_cast<size_t>(big() ? 7 - i : i)] = static_cast<char>(v >> (8 * i));
    }
    void putf(std::string &s, size_t at, double v) const { put64(s, at, std::bit_cast<uint64_t>(v)); }
    // The length of s stays the same only if t ends within it; a longer t would extend the string
    // and shift whatever follows, so callers pad or cut fields to their width first.
    static void puts(std::string &s, size_t at, const std::string &t) { s.replace(at, t.size(), t); }
    // Also cuts: a text longer than n loses its end, which is how names and descriptions are held
    // to their fields.
    static std::string padded(std::string t, size_t n, char pad = ' ') {
        t.resize(n, pad);
        return t;
    }
    // Changes ASCII letters only, so bytes of other encodings pass through whatever the locale.
    static std::string upper(std::string t) {
        for (char &c : t)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return t;
    }
    // Four digits at most because of the mask: 18 gives "0012".
    static std::string hex4(size_t v) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v & 0xFFFF));
        return b;
    }

    std::string header(uint32_t pages) const;
    std::string payload(const CatFormat &f) const;
};

// ---- The builder (header-only, so that the oracle tests can use it too) ------------------

inline std::string CatBuilder::header(uint32_t pages) const {
    // One row per platform, row 0 being platform 1. The first four values go to the header bytes
    // their names give, and pair goes to bytes 39 and 40.
    struct Class {
        uint8_t b32, b35, b36, b37;
        uint16_t pair;
    };
    static constexpr Class kClasses[] = {
        {0x22, '2', 0x22, 1, 1074}, {0x22, '3', 0x22, 0, 305}, {0x33, '3', 0x33, 0, 305}, {0x22, '2', 0x22, 1, 305},
        {0x22, '2', 0x22, 1, 2098}, {0x22, '3', 0x22, 0, 545}, {0x33, '3', 0x33, 1, 305}, {0x22, '3', 0x33, 1, 305},
        {0x22, '3', 0x33, 1, 1074}, {0x22, '3', 0x22, 1, 305},
    };
    // Has to precede the table lookup, which would otherwise read outside the ten rows.
    if (platform < 1 || platform > 10) throw std::invalid_argument("platform");
    const Class &k = kClasses[platform - 1];
    std::string h(header_length, '\0');
    static const unsigned char kSignature[16] = {0xc2, 0xea, 0x81, 0x63, 0xb3, 0x14, 0x11, 0xcf,
                                                 0xbd, 0x92, 0x08, 0x00, 0x09, 0xc7, 0x31, 0x8c};
    std::memcpy(&h[12], kSignature, 16);
    h[28] = 0x18, h[29] = 0x1f, h[30] = 0x10, h[31] = 0x11;
    h[32] = static_cast<char>(k.b32), h[33] = 0x22, h[35] = static_cast<char>(k.b35);
    h[36] = static_cast<char>(k.b36), h[37] = static_cast<char>(k.b37), h[38] = 2;
    h[39] = static_cast<char>(k.pair & 0xFF), h[40] = static_cast<char>(k.pair >> 8);  // always little-endian
    h[50] = 3, h[51] = 1;
    // Repeats bytes 28-40 at 52-64, so it must run after all of them are set.
    h.replace(52, 13, h.substr(28, 13));
    puts(h, 65, win64() ? std::string("\x33\x01\x23\x33", 4) : std::string("\x32\x01\x22\x22", 4));
    // The explicit length is needed because the literal begins with a NUL, which would otherwise
    // end the string at once.
    puts(h, 72, std::string("\x00\x10\x03\x01", 4));
    puts(h, 84, "SAS FILE");
    puts(h, 92, padded(upper(member), 64));
    puts(h, 156, "CATALOG ");
    const size_t hs = static_cast<size_t>(d());
    // Where byte 32 is 0x33 the page count takes eight bytes instead of four, and the release and
    // host fields move up by 4. This is separate from the shift in hs: platform 3 has only this
    // one, platform 9 only hs, platform 7 both, which puts its release at 224.
    const size_t rs = k.b32 == 0x33 ? 4 : 0;
    // A fixed time instead of the clock, so the same description always gives the same bytes.
    const double now = 2.0e9;
    if (!wide()) {
        putf(h, 164 + hs, now);
        putf(h, 172 + hs, now);
        putf(h, 180 + hs, 7200.0);
        putf(h, 188 + hs, 7200.0);
    }
    put32(h, 196 + hs, header_length);
    put32(h, 200 + hs, page_size);
    if (k.b32 == 0x33) put64(h, 204 + hs, pages);
    else put32(h, 204 + hs, pages);
    puts(h, 216 + hs + rs, padded(release, 8));
    puts(h, 224 + hs + rs, padded(host, 32, '\0'));
    if (!wide()) {
        puts(h, 256 + hs, padded(host, 32, '\0'));
        put32(h, 320 + hs, page_key);
        putf(h, 328 + hs, now);
    }
    return h;
}

// Returns a format's bytes as one run of items: the head, then the ranges, then the labels. Blocks
// and pages play no part here; build cuts the result wherever a block ends.
inline std::string CatBuilder::payload(const CatFormat &f) const {
    const bool w = win64() || wide();
    const std::string full = (f.character ? "$" : "") + upper(f.name);
    const bool long_name = full.size() > 8;
    // Length of the head after its first 6 bytes. A name above 8 characters, "$" included, adds a
    // 32-byte field at the end; the wide layout has room for it in its 136 bytes already. So
    // "$REGIONS" is short and "$REGIONAL" is long.
    const uint32_t hl = wide() ? 136 : (win64() ? 120 : 100) + (long_name ? 32 : 0);
    std::string p(6 + hl, '\0');
    size_t longest_label = 0, longest_value = 0, label_area = 0;
    for (const std::string &l : f.labels) {
        longest_label = std::max(longest_label, l.size());
        // Each label counts as its size plus 5, rounded up to a multiple of 8: 3 characters count
        // 8, 4 characters count 16. This is only the total stored in the head; the label items
        // below are written without such rounding.
        label_area += (l.size() + 5 + 7) / 8 * 8;
    }
    for (const CatRange &r : f.ranges) longest_value = std::max({longest_value, r.start.size(), r.end.size()});
    const uint16_t kind = f.kind != 0 ? f.kind : (f.character ? 11 : 1);
    put16(p, 0, 3);
    put16(p, 2, hl);
    if (!wide()) puts(p, 8, padded(full.substr(0, 8), 8));
    putf(p, w ? 22 : 18, 2.0e9);
    put16(p, w ? 30 : 26, kind);
    const size_t widths = w ? 32 : 28;
    put16(p, widths, 1);
    put16(p, widths + 2, static_cast<uint32_t>(std::max<size_t>(40, longest_label)));
    put16(p, widths + 4, static_cast<uint32_t>(longest_label));
    put16(p, widths + 6, static_cast<uint32_t>(longest_label));
    put32(p, wide() ? 46 : w ? 42 : 38, static_cast<uint32_t>(f.ranges.size()));
    put32(p, wide() ? 54 : w ? 46 : 42, static_cast<uint32_t>(f.labels.size()));
    putf(p, wide() ? 62 : w ? 54 : 46, f.character ? 0.0 : 1e-12);
    put32(p, wide() ? 78 : w ? 70 : 62, f.other);
    const uint32_t value_length = f.character ? static_cast<uint32_t>(longest_value) : 16;
    if (!wide()) {
        put16(p, w ? 64 : 56, long_name ? 6 : 4);
        put32(p, w ? 74 : 66, static_cast<uint32_t>(label_area));
        put32(p, w ? 78 : 70, static_cast<uint32_t>(f.ranges.size() * (f.character ? (w ? 32 : 24) : (w ? 48 : 40))));
        // The writer's tail: in the Windows 64-bit layout 16 bytes after the narrow offsets.
        const size_t t = w ? 16 : 0;
        put16(p, 82 + t, value_length);
        put16(p, 84 + t, value_length);
        put16(p, 86 + t, static_cast<uint32_t>(longest_label));
        put16(p, 88 + t, 1);
        put32(p, 90 + t, f.character ? 256 : 512);
        put32(p, 94 + t, f.character ? 2 : 0);
    }
    // The options must come after the tail because they can share its bytes: in the narrow layout
    // option_a replaces the 1 at offset 88, and in the Windows 64-bit layout option_b replaces the
    // 256 or 512 at 106.
    if (f.option_a) put16(p, wide() ? 124 : w ? 96 : 88, *f.option_a);
    if (f.option_b) put32(p, wide() ? 134 : w ? 106 : 98, *f.option_b);
    if (long_name) puts(p, 6 + hl - 32, padded(full, 32));

    for (const CatRange &r : f.ranges) {
        const bool several = r.several || r.labels.size() > 1;
        const uint32_t n = static_cast<uint32_t>(r.labels.size());
        // The field has two meanings, told apart by flag 0x10. Labels {5} store 5 with the flag
        // clear; labels {2, 5} store the count 2, set the flag, and put 2 and 5 in 8 extra bytes
        // at the end of the item. A range with no label and several unset stores 0, the same as
        // label 0.
        const uint32_t label_field = several ? n : (r.labels.empty() ? 0 : r.labels[0]);
        const uint8_t flags = static_cast<uint8_t>(r.flags | (several ? 0x10 : 0));
        const size_t nl = several ? 4 * size_t{n} : 0;
        std::string item;
        // Writes into the shared item string, so each branch must size item, nl included, before
        // calling it.
        auto label_numbers = [&](size_t at) {
            if (several)
                for (size_t k = 0; k < n; ++k) put32(item, at + 4 * k, r.labels[k]);
        };
        // The format's type decides first: ranges of a numeric format take this shape whatever
        // their item_kind, which is only stored in byte 6.
        if (!f.character) {
            item.assign((w ? 54 : 46) + nl, '\0');
            if (w) put64(item, 14, label_field);
            else put32(item, 10, label_field);
            puts(item, w ? 22 : 14, padded(r.start, 8));
            puts(item, w ? 30 : 22, padded(r.end, 8));
            // Start and end are each stored twice, which fills the item exactly: 14 + 4 * 8 = 46
            // bytes in the narrow layout, 22 + 32 = 54 in the others.
            puts(item, w ? 38 : 30, padded(r.start, 8));
            puts(item, w ? 46 : 38, padded(r.end, 8));
            label_numbers(w ? 54 : 46);
            item[7] = static_cast<char>(flags);
        } else if (r.item_kind == 10 || r.item_kind == 11) {
            const bool pair = r.item_kind == 11;
            const size_t base = (w ? 38 : 30) + (pair ? 16 : 0);
            item.assign(base + nl, '\0');
            if (w) put64(item, 14, label_field);
            else put32(item, 10, label_field);
            // Kinds 10 and 11 have fixed 16-byte text fields filled with blanks, so longer texts
            // are cut here. Kinds 3 and 4 store a length and the whole text instead. Kind 10
            // ignores end.
            puts(item, w ? 22 : 14, padded(r.start, 16));
            if (pair) puts(item, w ? 38 : 30, padded(r.end, 16));
            label_numbers(base);
            item[7] = static_cast<char>(flags);
        } else if (r.item_kind == 3) {
            const size_t text = w ? 23 : 15;
            item.assign(text + r.start.size() + nl, '\0');
            put16(item, 8, static_cast<uint32_t>(r.start.size()));
            put32(item, w ? 14 : 10, label_field);
            // Kind 3 alone keeps its flags directly before the text rather than in byte 7, and
            // like kind 10 it stores only the start text.
            item[w ? 22 : 14] = static_cast<char>(flags);
            puts(item, text, r.start);
            label_numbers(text + r.start.size());
        } else if (r.item_kind == 4) {
            const size_t text = w ? 26 : 18;
            item.assign(text + r.start.size() + r.end.size() + nl, '\0');
            put16(item, 8, static_cast<uint32_t>(r.start.size()));
            put16(item, w ? 14 : 10, static_cast<uint32_t>(r.end.size()));
            put32(item, w ? 22 : 14, label_field);
            // The two texts stand back to back without a separator; the lengths at 8 and at 10 or
            // 14 are what divides them.
            puts(item, text, r.start + r.end);
            label_numbers(text + r.start.size() + r.end.size());
            item[7] = static_cast<char>(flags);
        } else {
            // A kind outside the list still gets a well-sized item with its flags and label field,
            // but no texts and no trailing label numbers.
            item.assign(w ? 38 : 30, '\0');
            put32(item, w ? 14 : 10, label_field);
            item[7] = static_cast<char>(flags);
        }
        // The common start of an item goes in last because assign in the branches resets the whole
        // string. The stored size leaves out these first 6 bytes: 40 for a narrow numeric item of
        // 46.
        put16(item, 0, 4);
        put16(item, 2, static_cast<uint32_t>(item.size() - 6));
        item[6] = static_cast<char>(r.item_kind);
        p += item;
    }
    for (const std::string &l : f.labels) {
        // Labels carry no number of their own; their order here is what the ranges refer to, so it
        // must stay that of f.labels. "Yes" makes a 14-byte item with stored size 8, the text at
        // 10-12 and a zero byte after it.
        std::string item(11 + l.size(), '\0');
        put16(item, 0, 5);
        put16(item, 2, static_cast<uint32_t>(l.size() + 5));
        item[6] = 6;
        put16(item, 8, static_cast<uint32_t>(l.size()));
        puts(item, 10, l);
        p += item;
    }
    return p;
}

inline std::string CatBuilder::build() const {
    const bool w = win64() || wide();
    const size_t ps = page_size;
    const size_t block_header = wide() ? 32 : 16;
    const size_t record = wide() ? 288 : (win64() ? 216 : 212);
    const size_t stride = wide() ? 56 : 52;
    const size_t dir_first = wide() ? 48 : 28;
    const size_t per_page = items_per_page != 0 ? items_per_page : (wide() ? 72 : 77);
    const size_t items = formats.size() + 1;
    // A single page holds the directory as long as all items fit, SYSRESR included. With 4096-byte
    // pages the narrow layout manages 78 items, thus 77 formats, and the wide one 72 items, thus
    // 71 formats.
    const bool index_form = indexed || items * stride + dir_first > ps;
    std::vector<std::string> pages;
    // Adding a page may move the page strings, so a reference obtained from page must not be used
    // after the next new_page; the code below fetches it anew each time.
    auto new_page = [&]() {
        pages.emplace_back(ps, '\0');
        return static_cast<uint32_t>(pages.size());
    };
    auto page = [&](uint32_t p) -> std::string & { return pages[p - 1]; };
    new_page();  // 1: the directory or its index

    // 2: the XLCH block, the SYSRESR location record and the first location records; 3: the
    // page-bitmap page; 4 on: further location records.
    const uint32_t xlsr_first = new_page();
    const uint32_t bitmap = new_page();
    std::string &p2 = page(xlsr_first);
    puts(p2, 16, "XLCH");
    const size_t sysresr_at = 16 + (w ? 848 : 840);
    std::vector<std::pair<uint32_t, size_t>> locations;  // page and offset of each format's record
    uint32_t lp = xlsr_first;
    size_t lo = sysresr_at + record;
    for (size_t i = 0; i < formats.size(); ++i) {
        // Only the places are reserved here; the records are filled once the entry pages exist. In
        // the narrow layout with 4096-byte pages the first record is at 1068 and 14 fit on page 2;
        // the 15th would start at 4036 and goes to offset 16 of a new page.
        if (lo + record > ps) {
            lp = new_page();
            lo = 16;
        }
        locations.push_back({lp, lo});
        lo += record;
    }
    {
        std::string &b = page(bitmap);
        put32(b, 12, 1);
        b[22] = 0x06, b[23] = 0x01;
        put32(b, 24, 3);
        put16(b, 28, 16);
        b[30] = static_cast<char>(0xf0), b[31] = 0x0f, b[32] = 0x6a, b[35] = 0x01;
    }
    // The SYSRESR location record names the bitmap page's block.
    {
        std::string &r = page(xlsr_first);
        const size_t at = sysresr_at;
        puts(r, at, "XLSR");
        put32(r, at + (wide() ? 8 : 4), bitmap);
        put32(r, at + (wide() ? 16 : 8), 16);
        if (!wide()) {
            const size_t s = w ? 4 : 0;
            putf(r, at + 12 + s, 2.0e9);
            putf(r, at + 20 + s, 2.0e9);
            put32(r, at + 28 + s, 20);
            if (w) {
                put32(r, at + 36, 1);
                put32(r, at + 40, 256), put32(r, at + 44, 256), put32(r, at + 48, 4096);
            } else {
                for (size_t k : {32, 36, 40, 44}) put32(r, at + k, 256);
            }
            puts(r, at + 50 + s, std::string(18, ' '));
            put32(r, at + 72 + s, 3);
            put32(r, at + 76 + s, 16);
            puts(r, at + 112 + s, std::string(8, ' '));
            put32(r, at + 120 + s, 1), put32(r, at + 124 + s, 1);
        }
    }

    // Entry pages: each format's payload in blocks, a new page when it does not fit the rest of one.
    first_block.assign(formats.size(), 0);
    location.assign(formats.size(), 0);
    directory_item.assign(formats.size(), 0);
    uint32_t cp = new_page();
    size_t co = 16;
    struct Placed {
        uint32_t first_page, last_page;
        size_t first_offset, last_offset;
    };
    std::vector<Placed> placed;
    for (size_t i = 0; i < formats.size(); ++i) {
        const std::string data = payload(formats[i]);
        // Keeps a format on one page where possible. The test co > 16 leaves a fresh page alone: a
        // payload too big for any page would gain nothing from another one and is split below.
        if (co > 16 && co + block_header + data.size() > ps) {
            cp = new_page();
            co = 16;
        }
        Placed pl{cp, cp, co, co};
        size_t done = 0, prev_page = 0, prev_offset = 0;
        do {
            // Guarantees at least one payload byte per block, without which the loop would make no
            // progress.
            if (co + block_header + 1 > ps) {
                cp = new_page();
                co = 16;
            }
            // With 4096-byte pages and 16-byte block headers, a payload of 5000 bytes starting at
            // offset 16 becomes a block of 4064 and, on the next page, one of 936. A block_limit
            // only makes the pieces smaller, so several blocks can then share a page.
            size_t chunk = std::min(ps - co - block_header, data.size() - done);
            if (block_limit > 0) chunk = std::min(chunk, block_limit);
            std::string &pg = page(cp);
            // The link to the next block goes into the previous block's header once the new place
            // is known. The last block keeps zeros there, which ends the chain; page 0 can stand
            // for "none" because pages count from 1.
            if (prev_page != 0) {
                std::string &pp = page(static_cast<uint32_t>(prev_page));
                put32(pp, prev_offset, cp);
                put16(pp, prev_offset + (wide() ? 8 : 4), static_cast<uint32_t>(co));
            } else {
                // Recorded here and not before the loop, since the room check above may just have
                // moved the first block to a new page.
                pl.first_page = cp;
                pl.first_offset = co;
            }
            put16(pg, co + (wide() ? 10 : 6), static_cast<uint32_t>(chunk));
            if (!wide()) {
                put32(pg, co + 8, cp);
                put16(pg, co + 12, static_cast<uint32_t>(co));
                put16(pg, co + 14, static_cast<uint32_t>((chunk + 16 + 254) / 255 * 255));
            }
            puts(pg, co + block_header, data.substr(done, chunk));
            pl.last_page = cp;
            pl.last_offset = co;
            prev_page = cp;
            prev_offset = co;
            done += chunk;
            const size_t used = block_header + chunk;
            // Narrow blocks take space in units of 255 bytes, cut off at the page end, and wide
            // ones in units of 8: 300 used bytes advance the offset by 510 or by 304.
            co += wide() ? (used + 7) / 8 * 8 : std::min(ps - co, (used + 254) / 255 * 255);
        } while (done < data.size());
        placed.push_back(pl);
        first_block[i] = page_position(pl.first_page) + pl.first_offset;
    }

    // The location records of the formats.
    for (size_t i = 0; i < formats.size(); ++i) {
        const CatFormat &f = formats[i];
        std::string &r = page(locations[i].first);
        const size_t at = locations[i].second;
        location[i] = page_position(locations[i].first) + at;
        puts(r, at, "XLSR");
        if (wide()) {
            put32(r, at + 8, placed[i].first_page);
            put32(r, at + 16, static_cast<uint32_t>(placed[i].first_offset));
            putf(r, at + 28, 2.0e9), putf(r, at + 36, 2.0e9);
            if (!f.description.empty()) put16(r, at + 246, static_cast<uint32_t>(f.description.size()));
            puts(r, at + 248, padded(f.description, 40));
            continue;
        }
        const size_t s = w ? 4 : 0;
        size_t longest_label = 0, longest_value = 0;
        for (const std::string &l : f.labels) longest_label = std::max(longest_label, l.size());
        for (const CatRange &x : f.ranges) longest_value = std::max(longest_value, x.start.size());
        put32(r, at + 4, placed[i].first_page);
        put32(r, at + 8, static_cast<uint32_t>(placed[i].first_offset));
        putf(r, at + 12 + s, 2.0e9), putf(r, at + 20 + s, 2.0e9);
        put32(r, at + 32 + s, static_cast<uint32_t>(2 * f.labels.size() + 1));
        // The length of the whole payload, not of its first block.
        put32(r, at + 40 + s, static_cast<uint32_t>(payload(f).size()));
        put32(r, at + 44 + s, 4096);
        r[at + 50 + s] = 'O';
        const std::string vl = f.character ? hex4(longest_value) : "0010";
        // The value length in hex twice, then the label length: a longest value of 5 and a longest
        // label of 18 give "000500050012", followed by "0000 ".
        puts(r, at + 51 + s, vl + vl + hex4(longest_label) + "0000 ");
        put32(r, at + 72 + s, placed[i].last_page);
        put16(r, at + 76 + s, static_cast<uint32_t>(placed[i].last_offset));
        const std::string full = (f.character ? "$" : "") + f.name;
        puts(r, at + 111 + s, (full.size() > 8 ? "Z" : "F") + std::string(8, ' '));
        // The entry pages are numbered without gaps while the blocks are placed, so last minus
        // first plus 1 is the number of pages the format touches.
        put32(r, at + 120 + s, placed[i].last_page - placed[i].first_page + 1);
        put32(r, at + 124 + s, placed[i].last_page - placed[i].first_page + 1);
        if (!f.description.empty()) put16(r, at + 170 + s, static_cast<uint32_t>(f.description.size()));
        puts(r, at + 172 + s, padded(f.description, 40));
    }

    // The directory: SYSRESR first, then the formats in their order.
    struct Item {
        std::string type, name;
        uint32_t page;
        size_t offset;
        int format;  // -1 for SYSRESR
    };
    // SYSRESR takes position 0, so format i is list[i + 1]; Item::format keeps the original index
    // for directory_item.
    std::vector<Item> list{{"SYSRESR", "PGBITMAP", xlsr_first, sysresr_at, -1}};
    for (size_t i = 0; i < formats.size(); ++i)
        list.push_back({formats[i].character ? "FORMATC" : (formats[i].kind == 0 || formats[i].kind == 1 ? "FORMAT" : "FORMATP"),
                        upper(formats[i].name), locations[i].first, locations[i].second, static_cast<int>(i)});
    auto write_items = [&](uint32_t p, size_t from, size_t count) {
        std::string &pg = page(p);
        // Items are packed against the page end, and base is the free space left between the head
        // and the first item. Two narrow items on a 4096-byte page give base 3964: they start at
        // 3992 and 4044 and end exactly at 4096. The count must fit the page, or this subtraction
        // wraps.
        const size_t base = ps - (count * stride + dir_first);
        put16(pg, wide() ? 36 : 20, static_cast<uint32_t>(count));
        put16(pg, wide() ? 38 : 22, static_cast<uint32_t>(base));
        if (!wide()) put16(pg, 12, 1);
        for (size_t k = 0; k < count; ++k) {
            const Item &it = list[from + k];
            const size_t at = dir_first + base + k * stride;
            puts(pg, at, padded(it.type, 8));
            puts(pg, at + 8, padded(it.name, 32, '\0'));
            put32(pg, at + 40, it.page);
            put16(pg, at + (wide() ? 48 : 44), static_cast<uint32_t>(it.offset));
            if (!wide()) pg[at + 46] = it.format < 0 ? 16 : 0;
            pg[at + (wide() ? 51 : 47)] = static_cast<char>(it.name.size());
            if (it.format >= 0) directory_item[static_cast<size_t>(it.format)] = page_position(p) + at;
        }
    };
    if (!index_form) {
        write_items(1, 0, list.size());
    } else {
        std::vector<uint32_t> dir_pages;
        std::vector<size_t> last_item;
        for (size_t from = 0; from < list.size(); from += per_page) {
            const size_t count = std::min(per_page, list.size() - from);
            const uint32_t p = new_page();
            write_items(p, from, count);
            dir_pages.push_back(p);
            // The last item on each directory page supplies the type and name under which the
            // index lists that page.
            last_item.push_back(from + count - 1);
        }
        // The order the reader meets them: the named items from the lowest table entry up to the
        // highest, then the page named at the end of page 1.
        std::vector<size_t> order(dir_pages.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Turns the order 0, 1, 2 into 1, 2, 0; page 0 of the list is the one that starts with
        // SYSRESR.
        if (sysresr_page_last) std::rotate(order.begin(), order.begin() + 1, order.end());
        const size_t m = dir_pages.size();
        std::string &p1 = page(1);
        // The last page in the order is named only by number in the final four bytes, without a
        // type or name. With a single directory page this and the filler entry are the whole
        // index.
        put32(p1, ps - 4, dir_pages[order[m - 1]]);
        size_t cur = ps - 4;
        std::vector<size_t> offsets(m);
        // Records are laid down from the page end towards the front while the table runs forwards,
        // so entry 0 is the record nearest the end. With three pages in plain order, entry 0 names
        // the second page and entry 1 the first.
        for (size_t j = 0; j + 1 < m; ++j) {
            const size_t k = order[m - 2 - j];  // table entry j
            const Item &it = list[last_item[k]];
            const size_t at = cur - (4 + 8 + it.name.size());
            put32(p1, at, dir_pages[k]);
            puts(p1, at + 4, padded(it.type, 8));
            puts(p1, at + 12, it.name);
            // The offset points at the type, past the page number, which therefore lies in the
            // four bytes before it.
            offsets[j] = at + 4;
            cur = at;
        }
        // The lowest entry is a filler as long as a full type and name (8 + 32 bytes). It brings
        // the table to m offsets for m pages, though only m - 1 records carry a name, and its
        // offset points at its first byte, with no page number of its own.
        puts(p1, cur - 40, std::string(40, '\xFF'));
        offsets[m - 1] = cur - 40;
        for (size_t j = 0; j < m; ++j) put16(p1, dir_first + 2 * j, static_cast<uint32_t>(offsets[j]));
        put16(p1, wide() ? 36 : 20, static_cast<uint32_t>(m));
        // As on the item pages, this field holds the free bytes, here between the end of the
        // offset table and the lowest entry.
        put16(p1, wide() ? 38 : 22, static_cast<uint32_t>(offsets[m - 1] - (m * 2 + dir_first)));
        if (!wide()) put32(p1, 24, 1);
        else put16(p1, 40, 1);
    }

    // Runs after the last new_page so that every page gets its mark; nothing above writes to bytes
    // 0-3 of a page. With the default key page 1 begins with the number 0x5A17C3E0 and page 2 with
    // 0x5A17C3E3, in the platform's byte order.
    for (size_t p = 1; p <= pages.size(); ++p) put32(pages[p - 1], 0, static_cast<uint32_t>(p) ^ page_key);
    // The header stores the number of pages, so it can only be made once the directory pages have
    // been added.
    std::string file = header(static_cast<uint32_t>(pages.size()));
    for (const std::string &p : pages) file += p;
    return file;
}

}  // namespace kr::test
