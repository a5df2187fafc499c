// SAS format catalogs written in the Windows 32-bit or 64-bit layout: the entries from the
// dictionary, their items laid into entry pages as chains of blocks, the location pages (XLCH
// block, SYSRESR record, one XLSR record per format, the page-bitmap page), the directory (page 1
// alone for up to 77 formats, else an index over directory pages after the entry pages) and the
// file header. Every page is built once in memory and the file is created only when the whole
// catalog stands, so a failure leaves no file behind.
#include "formats/sas/sas7bcat_write.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output_staging.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas7bdat_write.h"
#include "formats/sas/sas7bdat_write_layout.h"
#include "formats/sas/sas_settings.h"
#include "formats/sas_library/sas_naming.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// Pages, block offsets and free-space counts are all computed from this one size, and offsets
// within a page are stored in 16 bits.
constexpr size_t kPage = 4096;
constexpr size_t kHeaderLength = 1024;
constexpr size_t kBlockHeader = 16;
constexpr size_t kUnit = 255;          // blocks occupy whole units of 255 bytes
constexpr size_t kLongestLabel = 4053;  // a label item of 4064 bytes fills a fresh page's block
// The bound is checked before any sorting or page building, so a list above it is refused at once.
constexpr size_t kMaxFormats = 7839;
// Page 1 holds the SYSRESR record plus one record per format after its first 28 bytes: 78 records
// of 52 bytes take 4056 and leave 40, while 79 would need 4108 and overrun the page.
constexpr size_t kSingleDirectoryMax = 77;
// On a directory page the free-space figure at offset 22 counts from here; on an index page the
// table of 16-bit offsets starts here.
constexpr size_t kDirectoryFirst = 28;
constexpr size_t kItem = 52;

// The offsets that differ between the layouts: d moves the header from 164 on and the location
// records from 12 on; entry items are wider in the 64-bit layout.
struct Geometry {
    bool w;
    size_t d;
    size_t record;         // location record
    // What is left of page 2 after its 16 first bytes, the XLCH block and the SYSRESR record: for
    // Windows 32-bit (4096 - 16 - 840 - 212) / 212 gives 14, for 64-bit (4096 - 16 - 848 - 216) /
    // 216 gives 13. A change of record or xlch has to change this too.
    size_t first_records;  // format records on page 2
    // The whole page after its first 16 bytes: 4080 / 212 gives 19 records and 4080 / 216 gives
    // 18.
    size_t more_records;   // on each further location page
    size_t xlch;           // XLCH block length
    size_t header_item;    // without the long name
    // Both end exactly after their last field: 16 bytes of text or four 8-byte numbers, starting
    // at 14 in the 32-bit layout and at 22 in the 64-bit one (14 + 32 = 46, 22 + 32 = 54).
    size_t char_item, num_item;
};
constexpr Geometry kWin32{false, 0, 212, 14, 19, 840, 106, 30, 46};
constexpr Geometry kWin64{true, 4, 216, 13, 18, 848, 126, 38, 54};

// Keeps the low 16 bits only, so a caller must know that its value fits. The string must already
// reach past the field, because the put functions write in place and do not extend it.
void put16(std::string &s, size_t at, uint32_t v) { put_u16_le(static_cast<uint16_t>(v), s.data() + at); }
void put32(std::string &s, size_t at, uint32_t v) { put_u32_le(v, s.data() + at); }
void putd(std::string &s, size_t at, double v) { put_f64_le(v, s.data() + at); }
// Overwrites as many bytes as t holds. The text has to end within s: past the end, replace would
// lengthen the string, and a page would no longer be 4096 bytes.
void puttext(std::string &s, size_t at, const std::string &t) { s.replace(at, t.size(), t); }
// Cuts as well as pads: a text longer than n loses its tail, which callers rely on for fixed-width
// fields.
std::string padded(std::string t, size_t n, char pad) {
    t.resize(n, pad);
    return t;
}
// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters lie outside a to z and pass
// unchanged, and the length stays the same, so lengths taken before or after agree.
std::string upper(std::string t) {
    for (char &c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}
std::string hex4(size_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return b;
}

// The sortable form of a number, most significant byte first: x >= 0 as -x, a negative x with
// all bits inverted.
std::string sortable(double x) {
    // Comparing the results byte by byte then gives numeric order. For example 1.0 becomes BF F0
    // 00..., 2.0 becomes C0 00 00..., and -1.0 becomes 40 0F FF..., which sorts below both.
    const uint64_t bits = x >= 0 ? std::bit_cast<uint64_t>(-x) : ~std::bit_cast<uint64_t>(x);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    return s;
}
// Codes 2 to 27 give the letters A to Z (2 is A, 27 is Z), 29 gives 0x2D and every other code
// 0x2E. The two leading zero bytes put these keys below the sortable form of any finite number, in
// line with the label order that sets missing values first.
std::string missing_bytes(uint32_t code) {
    std::string s(8, '\xFF');
    s[0] = s[1] = '\0';
    s[2] = static_cast<char>(code >= 2 && code <= 27 ? 'A' + code - 2 : code == 29 ? 0x2D : 0x2E);
    return s;
}

// Stops at the first zero byte even when the stored length is larger, and a null text or a length
// of 0 or less gives an empty string. Every length written for a label comes from this result, not
// from the dictionary's field.
std::string label_text(const ValueLabel *l) {
    if (l->label == nullptr || l->label_length <= 0) return {};
    return std::string(l->label, strnlen(l->label, static_cast<size_t>(l->label_length)));
}
std::string value_text(const ValueLabel *l) {
    if (l->value_text == nullptr || l->value_length <= 0) return {};
    return std::string(l->value_text, strnlen(l->value_text, static_cast<size_t>(l->value_length)));
}

// One entry's items, in file order, and the figures its location record and header carry.
struct Encoded {
    // The order matters: value item i refers to label item i by number, and place_entry copies the
    // items as they stand.
    std::vector<std::string> items;  // header item (with the long name), value items, label items
    size_t bytes = 0;                // all items: the size estimate less the block header
    uint32_t header_length = 0;
    uint32_t size_figure = 0;
    uint32_t longest_item = 0;
    size_t longest_label = 0;
    size_t longest_value = 0;
    uint32_t first_page = 0, last_page = 0;
    uint32_t first_offset = 0, last_offset = 0;
};

// Fills a fresh Encoded from an entry whose labels are already sorted, since the label numbers are
// taken from their positions. The first pass only measures and refuses; the header item needs
// those totals before any value or label item is built. The page and offset fields stay 0 until
// place_entry sets them.
int32_t encode_entry(Environment *env, const Geometry &g, const CatalogFormatEntry &e, double now, Encoded *out) {
    const size_t c = e.labels.size();
    size_t label_area = 0;
    for (const ValueLabel *l : e.labels) {
        const size_t n = label_text(l).size();
        out->longest_label = std::max(out->longest_label, n);
        // Each label counts as its text plus 5 bytes, rounded up to a multiple of 8: a text of 3
        // bytes adds 8, one of 4 bytes adds 16.
        label_area += (n + 5 + 7) / 8 * 8;
        if (e.string) out->longest_value = std::max(out->longest_value, value_text(l).size());
    }
    // A character value item has a fixed field of 16 bytes. Without this refusal padded would cut
    // the value silently, and two long values could become the same key.
    if (e.string && out->longest_value > 16) {
        send_message(env, kMsgErrors,
                     "%sWriting SAS catalog was stopped, the format [%s] contains 1 or more value value that is "
                     "longer 16 bytes",
                     "Error:\t", e.name.c_str());
        return kCatWriteLongValue;
    }
    // One byte more and the item would not fit even an empty page. As place_entry does not split
    // items, its loop would then open pages without end.
    if (out->longest_label > kLongestLabel) {
        send_message(env, kMsgErrors,
                     "%sWriting SAS catalog was stopped, the format [%s] contains 1 or more value labels longer than "
                     "4096 bytes",
                     "Error:\t", e.name.c_str());
        return kCatWriteLongLabel;
    }
    const bool long_name = e.name.size() > 8;
    const size_t w = g.w ? 1 : 0;
    // An item's length field leaves out the item's first 6 bytes, here as in the value and label
    // items. In the 32-bit layout that is 106 - 6 = 100, or 132 when the 32-byte long name
    // follows.
    out->header_length = static_cast<uint32_t>(g.header_item - 6 + (long_name ? 32 : 0));
    out->longest_item = out->header_length;

    std::string h(g.header_item, '\0');
    const size_t longest = out->longest_label;
    put16(h, 0, 3);
    put16(h, 2, out->header_length);
    // Only the first 8 characters fit here. A longer name is repeated in full after the header
    // item's fixed part, and the field at 56 (64 in the 64-bit layout) is then 6 instead of 4.
    puttext(h, 8, padded(upper(e.name.substr(0, 8)), 8, ' '));
    putd(h, w ? 22 : 18, now);
    put16(h, w ? 30 : 26, e.string ? 11 : 1);
    put16(h, w ? 32 : 28, 1);
    put16(h, w ? 34 : 30, static_cast<uint32_t>(std::max<size_t>(40, longest)));
    put16(h, w ? 36 : 32, static_cast<uint32_t>(longest));
    put16(h, w ? 38 : 34, static_cast<uint32_t>(longest));
    // The number of value items and the number of label items. They are equal because each label
    // gets an item of its own, even when two labels have the same text.
    put32(h, w ? 42 : 38, static_cast<uint32_t>(c));
    put32(h, w ? 46 : 42, static_cast<uint32_t>(c));
    putd(h, w ? 54 : 46, e.string ? 0.0 : 1e-12);
    put16(h, w ? 64 : 56, long_name ? 6 : 4);
    put32(h, w ? 74 : 66, static_cast<uint32_t>(label_area));
    put32(h, w ? 78 : 70, static_cast<uint32_t>(c * (e.string ? (w ? 32 : 24) : (w ? 48 : 40))));
    // For numeric entries this is a constant 16, which the location record repeats as the
    // hexadecimal text "0010"; for character entries both places carry the longest value found.
    const uint32_t value_width = e.string ? static_cast<uint32_t>(out->longest_value) : 16;
    put16(h, w ? 98 : 82, value_width);
    put16(h, w ? 100 : 84, value_width);
    put16(h, w ? 102 : 86, static_cast<uint32_t>(longest));
    put16(h, w ? 104 : 88, 1);
    put32(h, w ? 106 : 90, e.string ? 256 : 512);
    put32(h, w ? 110 : 94, e.string ? 2 : 0);
    // Appended to the same item rather than pushed as a separate one, so the header and its long
    // name stay in one block. The 32 extra bytes are already counted in header_length.
    if (long_name) h += padded(e.name, 32, ' ');
    out->items.push_back(std::move(h));

    for (size_t i = 0; i < c; ++i) {
        const ValueLabel *l = e.labels[i];
        std::string item(e.string ? g.char_item : g.num_item, '\0');
        put16(item, 0, 4);
        put16(item, 2, static_cast<uint32_t>(item.size() - 6));
        item[6] = e.string ? 10 : 1;
        // The label number counts from 0 and equals the position among the label items written
        // below, so both loops must run over e.labels in the same order.
        put32(item, w ? 14 : 10, static_cast<uint32_t>(i));
        if (e.string) {
            puttext(item, w ? 22 : 14, padded(value_text(l), 16, ' '));
        } else {
            out->longest_item = std::max<uint32_t>(out->longest_item, static_cast<uint32_t>(item.size() - 6));
            const bool missing = l->missing_code != 0;
            // The value itself twice, then the value less and plus 1e-12, the same tolerance that
            // the header item carries. For large values the tolerance is lost in rounding: 1000000
            // - 1e-12 is 1000000 again. A missing value has no neighbourhood and repeats its key
            // four times.
            const std::string v[4] = {
                missing ? missing_bytes(l->missing_code) : sortable(l->value),
                missing ? missing_bytes(l->missing_code) : sortable(l->value),
                missing ? missing_bytes(l->missing_code) : sortable(l->value - 1e-12),
                missing ? missing_bytes(l->missing_code) : sortable(l->value + 1e-12),
            };
            for (size_t k = 0; k < 4; ++k) puttext(item, (w ? 22 : 14) + 8 * k, v[k]);
        }
        out->items.push_back(std::move(item));
    }
    for (const ValueLabel *l : e.labels) {
        const std::string text = label_text(l);
        // Ten bytes of fields, the text, and one zero byte at the end. "Yes" makes an item of 14
        // bytes, with 8 in the length field at 2 and 3 in the text length at 8.
        std::string item(11 + text.size(), '\0');
        put16(item, 0, 5);
        put16(item, 2, static_cast<uint32_t>(text.size() + 5));
        item[6] = 6;
        put16(item, 8, static_cast<uint32_t>(text.size()));
        puttext(item, 10, text);
        out->longest_item = std::max<uint32_t>(out->longest_item, static_cast<uint32_t>(text.size() + 5));
        // Summed for every entry but read only for character ones; the location record of a
        // numeric entry works out its figure from the longest label instead.
        out->size_figure += static_cast<uint32_t>(text.size() + (e.string && g.w ? 37 : 29));
        out->items.push_back(std::move(item));
    }
    for (const std::string &item : out->items) out->bytes += item.size();
    return 0;
}

// The catalog under construction: pages 1 to N, each 4096 bytes.
struct Builder {
    const Geometry &g;
    uint32_t key;
    std::vector<std::string> pages;

    // The first word of each page is its number XORed with the key, and the file header stores the
    // same key, so a reader can get the number back. Adding a page may move the vector's strings:
    // a reference obtained from page() must be fetched again after this call.
    uint32_t new_page() {
        pages.emplace_back(kPage, '\0');
        const uint32_t p = static_cast<uint32_t>(pages.size());
        put32(pages.back(), 0, p ^ key);
        return p;
    }
    // Page numbers start at 1, as in the file; 0 means no page and must not be passed.
    std::string &page(uint32_t p) { return pages[p - 1]; }
};

// Lays one entry's items into blocks from the cursor: a new page when the whole entry does not fit
// the rest of a page that already holds a block; items are never split, a block cut before an item
// that does not fit continues at offset 16 of the next page.
void place_entry(Builder &b, Encoded &e, uint32_t *page, size_t *offset) {
    // Assumes a single block, hence one block header. An entry that needs several blocks is larger
    // than a page and still compares correctly.
    const size_t estimate = kBlockHeader + e.bytes;
    const size_t fresh = kPage - kBlockHeader;
    // An offset of 16 means the page is still empty, and a new one would offer no more room. So an
    // entry that does not fit one block starts at offset 16, which the linking of blocks below
    // depends on.
    if (estimate > kPage - *offset && kPage - *offset != fresh) {
        *page = b.new_page();
        *offset = kBlockHeader;
    }
    size_t next = 0;
    bool first = true;
    uint32_t previous_page = 0;
    while (true) {
        std::string payload;
        // Takes as many whole items as fit between the block header and the page end. On an empty
        // page that is 4096 - 32 = 4064 bytes, enough for the longest item allowed, so each round
        // places at least one item.
        while (next < e.items.size() && *offset + kBlockHeader + payload.size() + e.items[next].size() <= kPage)
            payload += e.items[next++];
        const bool complete = next == e.items.size();
        std::string &pg = b.page(*page);
        const size_t at = *offset;
        // A payload of 239 bytes makes 255 with its header and takes one unit; 240 bytes take two,
        // 510. The 4080 bytes after a page's start are exactly 16 units, so rounding up does not
        // run past the page.
        const size_t allocated = (payload.size() + kBlockHeader + kUnit - 1) / kUnit * kUnit;
        put16(pg, at + 6, static_cast<uint32_t>(payload.size()));
        // The block names its own page and offset. Its first 6 bytes, the link to the next block,
        // stay zero here and remain so in the last block of a chain.
        put32(pg, at + 8, *page);
        put16(pg, at + 12, static_cast<uint32_t>(at));
        put16(pg, at + 14, static_cast<uint32_t>(allocated));
        puttext(pg, at + kBlockHeader, payload);
        if (first) {
            e.first_page = *page;
            e.first_offset = static_cast<uint32_t>(at);
            first = false;
        } else {
            // The previous block stands at offset 16 of its page.
            std::string &pp = b.page(previous_page);
            // The link can be written only now, since the next page's number was unknown when the
            // previous block was laid. It goes into that block's first 6 bytes: the page as 32
            // bits, then offset 16 as 16 bits.
            put32(pp, 16, *page);
            put16(pp, 20, 16);
        }
        e.last_page = *page;
        e.last_offset = static_cast<uint32_t>(at);
        // The cursor moves past the whole allocation, not just the payload, so the next entry
        // starts on a unit boundary. It may end at 4096, and the next entry then opens a page.
        if (complete) {
            *offset = std::min(kPage, at + allocated);
            return;
        }
        previous_page = *page;
        *page = b.new_page();
        *offset = kBlockHeader;
    }
}

// The directory record of an entry (or of the SYSRESR item) at item.
void directory_record(std::string &pg, size_t at, const std::string &type, const std::string &name, uint32_t page,
                      uint32_t offset, bool sysresr) {
    puttext(pg, at, padded(type, 8, ' '));
    // The name is padded with zeros here, whereas the entry's header item pads it with blanks. A
    // name beyond 32 bytes is cut, and the length byte below is capped to match.
    puttext(pg, at + 8, padded(upper(name), 32, '\0'));
    put32(pg, at + 40, page);
    put16(pg, at + 44, offset);
    pg[at + 46] = sysresr ? 16 : 0;
    pg[at + 47] = static_cast<char>(std::min<size_t>(name.size(), 32));
}

// Holds pointers into the entry and encoded vectors, so neither may be resized while the directory
// is being built.
struct Placed {
    const CatalogFormatEntry *entry;
    Encoded *encoded;
    uint32_t location_page;
    uint32_t location_offset;
    std::string type() const { return entry->string ? "FORMATC" : "FORMAT"; }
    // Drops the first character of a character format's name; the type FORMATC carries the
    // distinction in the directory.
    std::string bare_name() const { return entry->string ? entry->name.substr(1) : entry->name; }
};

}  // namespace

// Takes the entries by value because it sorts them and their label lists. The result goes to *file
// only at the end, so on any refusal *file keeps what it held. The key and member name come from
// the caller; the time is taken here.
int32_t sascat_encode_catalog(Environment *env, std::vector<CatalogFormatEntry> entries, bool windows64,
                              const std::string &member, uint32_t page_key, std::string *file) {
    const Geometry &g = windows64 ? kWin64 : kWin32;
    const size_t f = entries.size();
    if (f > kMaxFormats) return kCatWriteTooMany;
    // Character entries come first, then numeric ones, each by name. Entry pages, location records
    // and both forms of the directory build on this order.
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogFormatEntry &a, const CatalogFormatEntry &b) {
        if (a.string != b.string) return a.string;
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    // The labels in the catalog's order: texts by their bytes; numbers with the labelled missing
    // values first (by code), then ascending. The dictionary keeps its own order, in which the
    // ordinary labels come first.
    for (CatalogFormatEntry &e : entries) {
        if (e.string) {
            std::stable_sort(e.labels.begin(), e.labels.end(), [](const ValueLabel *a, const ValueLabel *b) {
                return value_text(a) < value_text(b);
            });
        } else {
            std::stable_sort(e.labels.begin(), e.labels.end(), [](const ValueLabel *a, const ValueLabel *b) {
                if ((a->missing_code != 0) != (b->missing_code != 0)) return a->missing_code != 0;
                if (a->missing_code != 0) return a->missing_code < b->missing_code;
                return a->value < b->value;
            });
        }
    }
    unsigned char stamp[8];
    sas_datetime_now(stamp);
    // One moment serves the file header, each entry and each location record, so all of them
    // agree.
    const double now = get_f64_le(stamp);

    // Sized once and not changed later, because the placed records point into it. All entries are
    // encoded before the first page exists, so one that is refused costs no page work.
    std::vector<Encoded> encoded(f);
    for (size_t i = 0; i < f; ++i)
        if (int32_t code = encode_entry(env, g, entries[i], now, &encoded[i])) return code;

    // Location pages: page 2 (XLCH, SYSRESR and the first records), page 3 the page bitmap, pages
    // 4 on the further records.
    const size_t x = f <= g.first_records ? 1 : 1 + (f - g.first_records + g.more_records - 1) / g.more_records;
    Builder b{g, page_key, {}};
    // The order of these calls fixes the page numbers: 1 for the directory, 2 for the first
    // location page, 3 for the bitmap. The SYSRESR record writes page 3 as a constant.
    b.new_page();  // 1: directory or index
    const uint32_t location_first = b.new_page();
    const uint32_t bitmap = b.new_page();
    for (size_t p = 1; p < x; ++p) b.new_page();

    // Entry pages.
    uint32_t page = b.new_page();
    size_t offset = kBlockHeader;
    for (size_t i = 0; i < f; ++i) {
        place_entry(b, encoded[i], &page, &offset);
        const int labels = static_cast<int>(entries[i].labels.size());
        if (entries[i].string)
            send_message(env, kMsgInfo, "%sChar. format [%s] (%d value labels) was processed", "Info:\t",
                         entries[i].name.c_str(), labels);
        else
            send_message(env, kMsgInfo, "%sNum. format [%s] (%d value labels) was processed", "Info:\t",
                         entries[i].name.c_str(), labels);
    }
    const uint32_t last_entry_page = page;

    // The location records: character entries first, then numeric ones (the list's order).
    std::vector<Placed> placed;
    {
        uint32_t lp = location_first;
        // The first format record follows the XLCH block and the SYSRESR record: 16 + 840 + 212 =
        // 1068 in the 32-bit layout.
        size_t lo = 16 + g.xlch + g.record;
        for (size_t i = 0; i < f; ++i) {
            // After 14 records from 1068 the offset is 4036, and 212 more would pass 4096, so the
            // fifteenth goes to offset 16 of the next location page. No page is opened here; the
            // turn must match the count x.
            if (lo + g.record > kPage) {
                // Page 3 is the bitmap, so the step from page 2 goes to page 4; from there on the
                // pages follow each other.
                lp = lp == location_first ? bitmap + 1 : lp + 1;
                lo = 16;
            }
            placed.push_back({&entries[i], &encoded[i], lp, static_cast<uint32_t>(lo)});
            const Encoded &e = encoded[i];
            const CatalogFormatEntry &c = entries[i];
            std::string &r = b.page(lp);
            const size_t at = lo, d = g.d;
            const size_t n = c.labels.size();
            puttext(r, at, "XLSR");
            put32(r, at + 4, e.first_page);
            put32(r, at + 8, e.first_offset);
            putd(r, at + 12 + d, now);
            putd(r, at + 20 + d, now);
            // The number of items: the header item, n value items and n label items.
            put32(r, at + 32 + d, static_cast<uint32_t>(2 * n + 1));
            // For a numeric entry each label counts with the longest label's length. Two labels of
            // 3 and 5 bytes under a short name give 45 * 2 + 5 * 2 + 100 = 200 in the 32-bit
            // layout.
            put32(r, at + 36 + d,
                  c.string ? e.size_figure + e.header_length
                           : static_cast<uint32_t>((g.w ? 53 : 45) * n + e.longest_label * n + e.header_length));
            put32(r, at + 40 + d, e.longest_item);
            put32(r, at + 44 + d, 4096);
            r[at + 50 + d] = 'O';
            const std::string vl = c.string ? hex4(e.longest_value) : "0010";
            // Four-digit hexadecimal texts. A character entry whose longest value has 3 bytes and
            // longest label 12 gets "00030003000C0000 ".
            puttext(r, at + 51 + d, vl + vl + hex4(e.longest_label) + "0000 ");
            put32(r, at + 72 + d, e.last_page);
            put16(r, at + 76 + d, e.last_offset);
            puttext(r, at + 111 + d, std::string(c.name.size() > 8 ? "Z" : "F") + std::string(8, ' '));
            // First to last page is also the number of blocks: place_entry opens the pages of one
            // entry one after another and lays one block on each.
            put32(r, at + 120 + d, e.last_page - e.first_page + 1);
            put32(r, at + 124 + d, e.last_page - e.first_page + 1);
            if (!c.description.empty()) put16(r, at + 170 + d, static_cast<uint32_t>(c.description.size()));
            // The last field of the record: 172 + 40 is 212, and with the shift of 4 it is 216.
            // More than 40 bytes would run into the next record, hence the cut.
            puttext(r, at + 172 + d, padded(c.description.substr(0, 40), 40, ' '));
            lo += g.record;
        }
        // XLCH block and the SYSRESR record.
        std::string &p2 = b.page(location_first);
        const size_t xb = 16;
        puttext(p2, xb, "XLCH");
        put32(p2, xb + 268, 16);
        put32(p2, xb + 276, 4096);
        put32(p2, xb + 286, 4096);
        // The position just after the last format record, so this has to follow the loop. Without
        // formats it is the place right after the SYSRESR record.
        put32(p2, xb + 292, f == 0 ? location_first : lp);
        put32(p2, xb + 296, static_cast<uint32_t>(f == 0 ? 16 + g.xlch + g.record : lo));
        put32(p2, xb + 308, 1);
        p2[xb + 314] = 40;
        put32(p2, xb + 316, static_cast<uint32_t>(f));
        put32(p2, xb + 320, static_cast<uint32_t>(f));
        const size_t s = 16 + g.xlch, d = g.d;
        puttext(p2, s, "XLSR");
        // The SYSRESR record points at the block at offset 16 of page 3 and names the same block
        // again as its last, being a chain of one.
        put32(p2, s + 4, 3);
        put32(p2, s + 8, 16);
        putd(p2, s + 12 + d, now);
        putd(p2, s + 20 + d, now);
        put32(p2, s + 28 + d, 20);
        put32(p2, s + 32 + d, g.w ? 1 : 256);
        put32(p2, s + 36 + d, 256);
        put32(p2, s + 40 + d, 256);
        put32(p2, s + 44 + d, g.w ? 4096 : 256);
        puttext(p2, s + 50 + d, std::string(18, ' '));
        put32(p2, s + 72 + d, 3);
        put32(p2, s + 76 + d, 16);
        puttext(p2, s + 112 + d, std::string(8, ' '));
        put32(p2, s + 120 + d, 1);
        put32(p2, s + 124 + d, 1);
        // The page bitmap.
        std::string &pb = b.page(bitmap);
        // Page 3 carries a block header in the same places as the blocks of place_entry: payload
        // length at 22, own page at 24, own offset at 28 and the allocation at 30, where 0x0FF0 is
        // 4080, all of the page after its start.
        put32(pb, 12, 1);
        pb[22] = 0x06, pb[23] = 0x01;
        put32(pb, 24, 3);
        put16(pb, 28, 16);
        pb[30] = static_cast<char>(0xF0), pb[31] = 0x0F, pb[32] = 0x6A, pb[35] = 0x01;
    }

    const uint32_t sysresr_offset = static_cast<uint32_t>(16 + g.xlch);
    if (f <= kSingleDirectoryMax) {
        // Page 1 alone: SYSRESR, the FORMATC records descending, then the FORMAT records descending.
        std::string &p1 = b.page(1);
        // The records are pushed to the page's end: with 3 formats they start at 4096 - 4 * 52 =
        // 3888 and the last one ends at 4096.
        size_t at = kPage - (f + 1) * kItem;
        directory_record(p1, at, "SYSRESR", "PGBITMAP", location_first, sysresr_offset, true);
        at += kItem;
        for (bool string : {true, false})
            for (size_t i = f; i-- > 0;)
                if (placed[i].entry->string == string) {
                    directory_record(p1, at, placed[i].type(), placed[i].bare_name(), placed[i].location_page,
                                     placed[i].location_offset, false);
                    at += kItem;
                }
        put16(p1, 12, 1);
        put16(p1, 16, 4096);
        put16(p1, 18, static_cast<uint32_t>(f + 3));
        put16(p1, 20, static_cast<uint32_t>(f + 1));
        // The free bytes between offset 28 and the first record. With the most formats allowed
        // here, 77, that is 4096 - (4056 + 28) = 12, so the subtraction stays above zero.
        put16(p1, 22, static_cast<uint32_t>(kPage - ((f + 1) * kItem + kDirectoryFirst)));
    } else {
        // The list: numeric entries then character entries, each by name, placed from its last
        // element to its first; the first directory page starts with the SYSRESR record at 92.
        std::vector<const Placed *> list;
        for (bool string : {false, true})
            for (const Placed &p : placed)
                if (p.entry->string == string) list.push_back(&p);
        struct DirPage {
            uint32_t page;
            const Placed *last;  // its last-placed record
            bool holds_first;
        };
        std::vector<DirPage> dir;
        size_t remaining = list.size();
        // The directory pages come after all entry pages and are opened back to back; close_page
        // relies on that when it links to dp - 1.
        uint32_t dp = b.new_page();
        size_t at = 92;
        directory_record(b.page(dp), at, "SYSRESR", "PGBITMAP", location_first, sysresr_offset, true);
        at += kItem;
        size_t records = 1;
        bool first_page = true;
        // Reads dp, records and remaining by reference, so it must run after the last record is
        // counted and before the next page resets them.
        auto close_page = [&](const Placed *last) {
            std::string &pg = b.page(dp);
            if (!first_page) put32(pg, 8, dp - 1);
            put16(pg, 12, 1);
            put16(pg, 16, first_page ? 4096 : 0);
            put16(pg, 18, first_page ? static_cast<uint32_t>(records + 2) : 0);
            put16(pg, 20, static_cast<uint32_t>(records));
            put16(pg, 22, static_cast<uint32_t>(kPage - (records * kItem + kDirectoryFirst)));
            // Nothing remaining means that this page took the list's first element, which only the
            // final page does.
            dir.push_back({dp, last, remaining == 0});
            first_page = false;
        };
        while (remaining > 0) {
            const Placed *p = list[--remaining];
            directory_record(b.page(dp), at, p->type(), p->bare_name(), p->location_page, p->location_offset, false);
            at += kItem;
            ++records;
            // A record starting at 4045 or later would end beyond 4096. From 92 a page takes 77
            // records, the last starting at 4044; on the first page one of them is SYSRESR,
            // leaving 76 formats.
            if (at >= 4045 || remaining == 0) {
                close_page(p);
                if (remaining > 0) {
                    dp = b.new_page();
                    // The final page sets its records flush with the page end. With 100 formats
                    // the first page takes 76, and the other 24 start at 4096 - 24 * 52 = 2848; 77
                    // remaining give 92 again, so both cases meet.
                    at = remaining < 78 ? kPage - remaining * kItem : 92;
                    records = 0;
                }
            }
        }
        // Index page 1, from its end downwards: the page holding the list's first element by its
        // number alone at 4092, then the others, last first, each as page number, type and name.
        std::string &p1 = b.page(1);
        // Starts of the keys in the order they are laid. As the pages are visited last to first,
        // the keys ascend: numeric formats by name, then character ones, then the sentinel.
        std::vector<uint16_t> offsets;
        // The lowest byte in use. Keys grow down from here while the offset table grows up from
        // 28, and the checks below keep them from meeting.
        size_t low = kPage - 4;
        for (size_t k = dir.size(); k-- > 0;) {
            const DirPage &d = dir[k];
            // This is the last directory page and so the first one visited. It has no key and no
            // entry in the offset table.
            if (d.holds_first) {
                put32(p1, kPage - 4, d.page);
                continue;
            }
            const std::string name = upper(d.last->bare_name());
            const size_t item = 4 + 8 + name.size();
            // An item is laid only while 49 bytes are free above the offset table (with room for its
            // own offset and the sentinel's); an index that cannot name every page is refused.
            const size_t table_end = kDirectoryFirst + 2 * (offsets.size() + 2);
            if (low < table_end + 49) return kCatWriteTooMany;
            low -= item;
            put32(p1, low, d.page);
            puttext(p1, low + 4, padded(d.last->type(), 8, ' '));
            puttext(p1, low + 12, name);
            // Points at the type, 4 bytes after the page number. A name of 8 bytes makes an item
            // of 20: the page number at 4072, the type at 4076, the name at 4084, ending at 4092.
            offsets.push_back(static_cast<uint16_t>(low + 4));
        }
        if (low < kDirectoryFirst + 2 * (offsets.size() + 1) + 40) return kCatWriteTooMany;
        low -= 40;
        // As wide as a blank-padded type and a 32-byte name. Bytes of 0xFF sort above every key
        // laid before it, which closes the ascending table.
        puttext(p1, low, std::string(40, '\xFF'));
        offsets.push_back(static_cast<uint16_t>(low));
        for (size_t j = 0; j < offsets.size(); ++j) put16(p1, kDirectoryFirst + 2 * j, offsets[j]);
        const size_t m = offsets.size();
        put16(p1, 12, 1);
        put16(p1, 16, 4096);
        put16(p1, 18, static_cast<uint32_t>(f + 2));
        put16(p1, 20, static_cast<uint32_t>(m));
        // The free bytes between the end of the offset table, sentinel included, and the lowest
        // key.
        put16(p1, 22, static_cast<uint32_t>(low - (m * 2 + kDirectoryFirst)));
        put32(p1, 24, 1);
    }
    (void)last_entry_page;
    const uint32_t n = static_cast<uint32_t>(b.pages.size());
    // The total page count goes into the XLCH block only now, because a large directory adds pages
    // after that block was filled.
    put32(b.page(location_first), 16 + 280, n);

    // The file header.
    std::string h(kHeaderLength, '\0');
    static const unsigned char kMagic[16] = {0xC2, 0xEA, 0x81, 0x63, 0xB3, 0x14, 0x11, 0xCF,
                                             0xBD, 0x92, 0x08, 0x00, 0x09, 0xC7, 0x31, 0x8C};
    std::memcpy(h.data() + 12, kMagic, 16);
    h[28] = 0x18, h[29] = 0x1F, h[30] = 0x10, h[31] = 0x11;
    h[32] = 0x22, h[33] = 0x22, h[35] = g.w ? '3' : '2', h[36] = g.w ? 0x33 : 0x22, h[37] = 1, h[38] = 2;
    put16(h, 39, 1074);
    h[50] = 3, h[51] = 1;
    // Repeats the bytes 28 to 40 at 52 to 64, so it must come after all of them are set, including
    // the 16-bit number at 39.
    h.replace(52, 13, h.substr(28, 13));
    puttext(h, 65, g.w ? std::string("\x33\x01\x23\x33", 4) : std::string("\x32\x01\x22\x22", 4));
    // The explicit length is needed: the literal starts with a zero byte, and without the length
    // the string would be empty.
    puttext(h, 72, std::string("\x00\x10\x03\x01", 4));
    puttext(h, 84, "SAS FILE");
    puttext(h, 92, padded(upper(member.substr(0, 62)), 64, ' '));
    puttext(h, 156, "CATALOG ");
    const size_t d = g.d;
    putd(h, 164 + d, now);
    putd(h, 172 + d, now);
    putd(h, 180 + d, 7200.0);
    putd(h, 188 + d, 7200.0);
    put32(h, 196 + d, kHeaderLength);
    put32(h, 200 + d, kPage);
    // Counts the pages only; the header's own 1024 bytes are given separately at 196.
    put32(h, 204 + d, n);
    puttext(h, 216 + d, "9.0000M0");
    puttext(h, 224 + d, "WIN");
    puttext(h, 256 + d, "WIN");
    // The low 32 bits of the time's bit pattern, stored once plain and three times XORed with the
    // mask.
    const uint32_t check = static_cast<uint32_t>(std::bit_cast<uint64_t>(now));
    put32(h, 288 + d, check);
    for (size_t i = 0; i < 3; ++i) put32(h, 292 + d + 4 * i, check ^ sas7w::kStampMask);
    // The key that every page's first word was XORed with. It has to be the one given to Builder,
    // or the page numbers cannot be recovered.
    put32(h, 320 + d, page_key);
    putd(h, 328 + d, now);

    file->clear();
    // Header plus whole pages. A catalog with no format still has 4 pages, since an entry page is
    // opened in any case: 1024 + 4 * 4096 = 17408 bytes.
    file->reserve(kHeaderLength + b.pages.size() * kPage);
    *file += h;
    for (const std::string &p : b.pages) *file += p;
    return 0;
}

// Collects the entries from the dictionary, has the whole file built in memory, then writes it
// under a staging name. Each failure is both sent as a message and left in the transfer state's
// message field for the caller, along with the returned code.
int32_t sascat_write_catalog(Environment *env, const char *path) {
    TransferState &t = env->transfer;
    const int32_t style = g_sas_catalog_style;
    const bool windows64 = style == 5;
    if (style != 1 && style != 5) {
        send_message(env, kMsgErrors,
                     "%sThe current version of Korrapin only supports writing Windows 32 bit and 64 bit SAS catalogs",
                     "Error:\t");
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "%sThe current version of Korrapin only supports writing Windows 32 bit and 64 bit SAS catalogs",
                       "Error:\t");
        t.message = t.message_buffer;
        return kCatWriteStyle;
    }
    if (windows64) send_message(env, kMsgInfo, "%sWriting Windows 64 bit SAS catalog [%s] was started", "Info:\t", path);
    else send_message(env, kMsgInfo, "%sWriting Windows 32 bit SAS catalog [%s] was started", "Info:\t", path);

    int32_t code = 0;
    std::string file;
    try {
        // The entries: string variables first, then the others, in dictionary order; a variable
        // that shares the set of an earlier one gives none.
        const bool describe = option_flag(env, kOptWriteSasCatalogVlabDescr);
        std::vector<CatalogFormatEntry> entries;
        for (bool strings : {true, false}) {
            // The walk ends at the list's end or after variable_count steps, whichever comes
            // first; a negative count gives no steps.
            int64_t steps = std::max<int64_t>(t.variable_count, 0);
            for (Variable *v = t.variables; v != nullptr && steps-- > 0; v = v->next) {
                if ((v->type == kTypeString) != strings || !v->selected || v->labels == nullptr) continue;
                const uint32_t count = static_cast<uint32_t>(v->label_count) + v->missing_label_count;
                if (count == 0 || v->label_mark >= 2) continue;
                CatalogFormatEntry e;
                e.string = strings;
                // A variable without a set name gets its own name as one, and the change stays in
                // the dictionary after the write.
                if (v->label_set_name == nullptr || v->label_set_name[0] == '\0') v->label_set_name = intern_name(env, v->name);
                char name[64] = {};
                sas_user_format_name(env, v, name, sizeof name);
                e.name = name;
                if (describe && v->label_sharers == nullptr)
                    e.description.assign(v->name, std::min<size_t>(v->name_length, 40));
                // Only pointers are collected. The later sorting rearranges them and leaves the
                // dictionary's label array in its order, and that array must stay in place until
                // the encoding is done.
                for (uint32_t i = 0; i < count; ++i) e.labels.push_back(&v->labels[i]);
                entries.push_back(std::move(e));
            }
        }
        // The member name: the file's base name without its extension.
        std::string member = path;
        // The directory part goes first, so that a dot in a folder name is not taken for the
        // extension: "/a.b/formats.v2.sas7bcat" becomes "formats.v2".
        if (size_t slash = member.find_last_of("/\\"); slash != std::string::npos) member.erase(0, slash + 1);
        if (size_t dot = member.rfind('.'); dot != std::string::npos) member.erase(dot);
        std::random_device random;
        const uint32_t key = static_cast<uint32_t>(random());
        code = sascat_encode_catalog(env, std::move(entries), windows64, member, key, &file);
        if (code == 0) {
            // Written under its temporary name until the dataset is whole.
            const std::string written = staging_file_name(env, path);
            // An empty staging name counts as a file that cannot be created, and nothing is
            // opened.
            FILE *out = written.empty() ? nullptr : fopen_utf8(written.c_str(), "wb");
            if (out == nullptr) {
                code = kCatWriteCreate;
            } else {
                // The header and the pages are written separately only so that a failure can be
                // told apart by its code.
                if (std::fwrite(file.data(), 1, kHeaderLength, out) != kHeaderLength) code = kCatWriteHeader;
                else if (std::fwrite(file.data() + kHeaderLength, 1, file.size() - kHeaderLength, out) !=
                         file.size() - kHeaderLength)
                    code = kCatWritePage;
                // Buffered data may reach the disk only at closing, so a failure here counts as a
                // page failure, unless an earlier error has already set the code.
                if (std::fclose(out) != 0 && code == 0) code = kCatWritePage;
                if (code != 0) remove_utf8(written.c_str());
            }
        }
    } catch (const std::bad_alloc &) {
        code = kCatWriteNoMemory;
    }
    if (code == 0) {
        const int32_t formats = t.labelled_variable_count;
        if (windows64)
            send_message(env, kMsgInfo,
                         "%sWriting Windows 64 bit SAS catalog [%s] has been completed, %d formats were written",
                         "Info:\t", path, static_cast<int>(formats));
        else
            send_message(env, kMsgInfo,
                         "%sWriting Windows 32 bit SAS catalog [%s] has been completed, %d formats were written",
                         "Info:\t", path, static_cast<int>(formats));
        return 0;
    }
    // The sign of the code chooses the wording. For a value or label that is too long,
    // encode_entry has already sent a message naming the format, and this one follows it.
    if (code > 0)
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "%sWriting SAS catalog [%s] was stopped because KR ran out of the memory (%d), the incomplete "
                       "file will be deleted",
                       "Error:\t", path, static_cast<int>(code));
    else
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "%sWriting SAS catalog [%s] was stopped, the error %d, the incomplete file will be deleted",
                       "Error:\t", path, static_cast<int>(code));
    // The finished text is passed as an argument, not as the format, because the path in it may
    // contain a percent sign.
    send_message(env, kMsgErrors, "%s", static_cast<const char *>(t.message_buffer));
    t.message = t.message_buffer;
    return code;
}

}  // namespace kr
