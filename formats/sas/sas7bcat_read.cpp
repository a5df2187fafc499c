// SAS format catalogs: the file loaded whole, the header, the directory (single page or index),
// the location records, the entries assembled from their block chains and split into range and
// label items; then the queries on the loaded catalog.
//
// Every offset, count and length taken from the file is checked against the file, its page or the
// assembled entry before it is used, and each such refusal has a code of its own (the 6xx codes of
// sas7bcat_read.h); loops driven by file counts move forward through bounded data.
#include "formats/sas/sas7bcat_read.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas7bcat_layout.h"
#include "formats/sas/sas7bdat_layout.h"
#include "formats/sas/sas7bdat_read.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace sas7bcat;

// The label of a record whose label is empty: a 16-bit length of 0.
constexpr unsigned char kEmptyLabel[2] = {0, 0};

// The values index kStageOk and kStageFailed, so the order here and in both tables must agree.
enum Stage { kStageLoading, kStageHeader, kStageXlch, kStageXlsr, kStageAssembly, kStageSplitting };

constexpr const char *kStageOk[] = {
    "\t<STATUS>:: SAS catalog was read successfully",
    "\t<STATUS>:: SAS catalog file header was processed successfully",
    "\t<STATUS>:: SAS catalog XLCH table was parsed successfully",
    "\t<STATUS>:: SAS catalog XLSR table was parsed successfully",
    "\t<STATUS>:: SAS catalog entries were parsed successfully",
    "\t<STATUS>:: SAS catalog entries were disassembled successfully",
};
// The null text makes run_stage report a refused header check by its code alone.
constexpr const char *kStageFailed[] = {
    "\t<STATUS>:: SAS catalog reading was failed",
    nullptr,
    "\t<STATUS>:: SAS catalog XLCH table parsing was failed",
    "\t<STATUS>:: SAS catalog XLSR table parsing was failed",
    "\t<STATUS>:: SAS catalog entries parsing was failed",
    "\t<STATUS>:: SAS catalog entries disassembling  was failed",
};

uint16_t u16(const unsigned char *p) { return get_u16_le(p); }
uint32_t u32(const unsigned char *p) { return get_u32_le(p); }

// Changes ASCII letters alone, so the result does not depend on the locale and bytes of other
// encodings pass unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares exactly n bytes and does not stop at a zero byte, so both sides must hold that many.
bool equal_ignore_case(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Whether needle occurs in text, case ignored.
bool contains_ignore_case(const char *text, const char *needle) {
    // Both texts must end in a zero byte. A needle longer than the text does not enter the loop
    // and so does not occur.
    const size_t n = std::strlen(needle), t = std::strlen(text);
    for (size_t i = 0; i + n <= t; ++i)
        if (equal_ignore_case(text + i, needle, n)) return true;
    return false;
}

// wide is tested first because the wide class also has a header shift of 4 and would otherwise be
// taken for the Windows 64-bit layout.
const Layout &layout_of(const SasCatalog &c) {
    if (c.wide) return kWide;
    return c.header_shift != 0 ? kWindows64 : kNarrow;
}

// ---- The parse ------------------------------------------------------------------------------

struct Parser {
    // Refers to the catalog object, not to the pointer that owns it, so it stays valid when
    // parse_catalog moves that pointer into the caller's slot.
    SasCatalog &c;
    Environment *env;
    // Narrow until check_header knows the class; the later steps take their offsets through this
    // pointer.
    const Layout *L = &kNarrow;

    size_t size() const { return c.bytes.size(); }
    // Does no check of its own: each caller must have tested the position against the file first.
    const unsigned char *at(uint64_t position) const { return c.bytes.data() + position; }
    // Pages count from 1: with a header of 1024 and pages of 4096, page 3 starts at 9216. Page 0
    // would wrap below zero, so it has to be refused before this is used.
    uint64_t page_start(uint32_t page) const {
        return uint64_t{c.header_length} + (uint64_t{page} - 1) * c.page_size;
    }
    // Page p lies wholly inside the file.
    bool page_in_file(uint32_t page) const {
        return page >= 1 && page_start(page) + c.page_size <= size();
    }

    // Steps 2 and 3: the platform class and the header fields.
    int32_t check_header() {
        // Covers every fixed offset read in this method, shifted or not, so the header bytes can
        // be indexed freely below.
        if (size() < kHeaderFieldsEnd) return kCatHeaderLength;
        const unsigned char *b = c.bytes.data();
        // Each class byte adds one bit, and the sum is what sas_platform_index looks up.
        uint32_t code = 0;
        switch (b[kOffClassWidth]) {
            case 0x22: code |= 0x1; c.value_width = 4; c.release_shift = 0; break;
            case 0x33: code |= 0x2; c.value_width = 8; c.release_shift = 4; break;
            default: return kCatByte32;
        }
        // Decided before the remaining class bytes are examined, because the values this writer
        // leaves there would be refused by the switches below.
        c.other_writer = code == 0x1 && b[kOffClassAlign] == kOtherWriterAlign &&
                         b[kOffClassPlatform] == kOtherWriterPlatform && b[kOffClassOrder] == 1 &&
                         u16(b + kOffClassPair) == kOtherWriterPair;
        if (!c.other_writer) {
            switch (b[kOffClassAlign]) {
                case '1': code |= 0x4; break;
                case '2': code |= 0x8; break;
                case '3': code |= 0x10; break;
                default: return kCatByte35;
            }
            switch (b[kOffClassPlatform]) {
                case 0x20: code |= 0x20; break;
                case 0x22: code |= 0x40; break;
                case 0x33: code |= 0x80; break;
                default: return kCatByte36;
            }
            switch (b[kOffClassOrder]) {
                case 0: code |= 0x100; break;
                case 1: code |= 0x200; break;
                default: return kCatByte37;
            }
            switch (u16(b + kOffClassPair)) {
                case 305: code |= 0x400; break;
                case 545: code |= 0x800; break;
                case 1074: code |= 0x1000; break;
                case 2098: code |= 0x2000; break;
                default: return kCatBytes39;
            }
        }
        // A code that names none of the classes, and the other writer's catalogs, are read with the
        // narrow offsets, unswapped.
        if (int index = 0; !c.other_writer && sas_platform_index(code, &index) == 0) {
            // The index counts from 1 and the table from 0.
            const char *name = sas7::SasPlatformTable[index - 1].name;
            c.class_index = static_cast<uint8_t>(index);
            // Only an order byte of 1 needs no swapping. The message naming the platform is sent
            // before a big-endian catalog is refused, so the user sees what the file was.
            c.swap = b[kOffClassOrder] == 1 ? 0 : 1;
            send_message(env, kMsgInfo, "%s<Reading %s SAS catalog>", "Info:\t", name);
            if (c.swap != 0) {
                TransferState &t = env->transfer;
                format_message(t.message_buffer, sizeof t.message_buffer,
                               "Reading %s SAS catalogs is not currently supported.\n\tPlease use SAS to export "
                               "your catalog to a SAS dataset or a CPORT library.",
                               name);
                t.message = t.message_buffer;
                return kCatBigEndian;
            }
        }
        // Both 64-bit classes move the header fields by 4, but only one of them goes on to use the
        // wide layout.
        if (c.class_index == kClassWindows64 || c.class_index == kClassLinux64) {
            c.header_shift = 4;
            c.entry_shift = 8;
        }
        c.wide = c.class_index == kClassLinux64;
        // layout_of reads wide and header_shift, so both must be set by now.
        L = &layout_of(c);
        const size_t hs = static_cast<size_t>(c.header_shift);
        c.header_length = u32(b + kOffHeaderLength + hs);
        c.page_size = u32(b + kOffPageSize + hs);
        // The stated header must reach past the fields read from it and end inside the file.
        // check_host relies on this for the release and host.
        if (c.header_length < kHeaderFieldsEnd + hs || c.header_length > size()) return kCatHeaderLength;
        if (c.page_size == 0) return kCatPageSize;
        // Worked out from the file size, not read from the header. It is at least the number of
        // whole pages present, since the header's bytes are counted in, and it bounds both the
        // page walk and the length of a block chain.
        c.page_count = static_cast<uint32_t>(std::min<uint64_t>(size() / c.page_size, UINT32_MAX));
        return kCatOk;
    }

    // Step 4: the release and the host.
    int32_t check_host() {
        // These two fields move with both shifts, so in a 64-bit class with a 64-bit page count
        // they lie 8 bytes further on.
        const size_t shift = static_cast<size_t>(c.header_shift) + c.release_shift;
        std::memcpy(c.release, at(kOffRelease + shift), 8);
        std::memcpy(c.host, at(kOffHost + shift), 8);
        // The file pads these fields without ending them; the zero byte is needed by
        // contains_ignore_case and by the message.
        c.release[8] = c.host[8] = '\0';
        bool known = false;
        for (const char *h : kKnownHosts) known = known || contains_ignore_case(c.host, h);
        if (!known) return kCatUnknownHost;
        send_message(env, kMsgInfo, "%s<The SAS catalog was written by SAS v.%s / %s>", "Info:\t", c.release, c.host);
        return kCatOk;
    }

    // Step 5: the directory pages, then their items.
    int32_t read_directory() {
        // Finds the directory in one of three ways: items on page 1, an index on page 1 that names
        // other pages, or no directory at all, in which case the blocks are walked. Afterwards
        // entry 0 is the one that is not offered.
        if (!page_in_file(1)) return kCatDirectoryPage;
        const unsigned char *page1 = at(page_start(1));
        const uint32_t ps = c.page_size;
        // Every directory page starts with the same header fields; a page too small for them
        // holds no directory.
        const size_t header_end = std::max({L->dir_count, L->dir_base, L->dir_level}) + 2;
        if (ps < header_end || ps < L->dir_first) return kCatDirectoryPage;
        if (u16(page1 + L->dir_level) >= 2) return kCatLevel;
        // The stated base moves the first item. The index below ignores it: its offset table
        // starts at dir_first itself.
        const uint32_t first = static_cast<uint32_t>(L->dir_first) + u16(page1 + L->dir_base);
        // Page 1 lists items itself exactly when its first item is the SYSRESR one. The bounds
        // test comes first, so the comparison stays inside the page.
        const bool single = uint64_t{first} + 8 <= ps && std::memcmp(page1 + first, "SYSRESR", 7) == 0;
        if (c.other_writer && !single && u16(page1 + L->dir_count) == 0) return walk_pages();

        std::vector<uint32_t> pages;
        if (single) {
            pages.push_back(1);
        } else {
            // The index: M offsets within page 1, each of the first M - 1 pointing 4 bytes past the
            // (low half of the) number of a directory page; those pages are taken last named first,
            // then the page whose number closes page 1.
            const uint32_t m = u16(page1 + L->dir_count);
            // The count includes the page number that closes page 1, so 1 means a single directory
            // page and 0 names none.
            if (m < 1) return kCatDirectoryItems;
            if (L->dir_first + uint64_t{m} * 2 > ps) return kCatIndexOffset;
            // Runs from m - 2 down to 0: with m = 3 the offsets 1 and 0 are followed, then the
            // closing page number is taken.
            for (uint32_t j = m - 1; j-- > 0;) {
                const uint32_t o = u16(page1 + L->dir_first + size_t{j} * 2);
                // An offset below 4 would make the read 4 bytes before it leave the page.
                if (o < 4 || uint64_t{o} + 8 > ps) return kCatIndexOffset;
                pages.push_back(u16(page1 + o - 4));
            }
            pages.push_back(u32(page1 + ps - 4));
            for (uint32_t p : pages)
                if (!page_in_file(p)) return kCatDirectoryPage;
            // A page named twice would list its entries twice. Page 1 joins the sorted list
            // because it is the index itself and so cannot also be one of the pages it names.
            std::vector<uint32_t> sorted = pages;
            sorted.push_back(1);
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return kCatDirectoryTwice;
        }

        // This first pass checks the item count of each page against its size and adds them up;
        // the second pass reads the items without further checks. A 4096-byte narrow page with
        // base 0 holds at most 78 items.
        size_t total = 0;
        for (uint32_t p : pages) {
            const unsigned char *page = at(page_start(p));
            const uint64_t base = L->dir_first + uint64_t{u16(page + L->dir_base)};
            const uint32_t count = u16(page + L->dir_count);
            if (base + uint64_t{count} * L->item_stride > ps) return kCatDirectoryItems;
            total += count;
        }
        c.entries.reserve(total);
        for (uint32_t p : pages) {
            const unsigned char *page = at(page_start(p));
            const unsigned char *item = page + L->dir_first + u16(page + L->dir_base);
            const uint32_t count = u16(page + L->dir_count);
            for (uint32_t k = 0; k < count; ++k, item += L->item_stride) {
                CatalogEntry &e = c.entries.emplace_back();
                CatalogDirectoryItem &d = e.item;
                std::memcpy(d.type, item, 8);
                std::memcpy(d.name, item + 8, 32);
                d.xlsr_page = u32(item + L->item_xlsr_page);
                d.xlsr_offset = u16(item + L->item_xlsr_offset);
                // The length byte comes from the file and is capped at the 32 characters that were
                // copied.
                d.name_length = std::min<uint8_t>(item[L->item_name_length], 32);
                // These entries are kept out of the messages but still take a place in the list,
                // so indexes count them too.
                if (!equal_ignore_case(d.name, "PGBITMAP", 8))
                    send_message(env, kMsgInfo, "%sFound %s:<%s>", "Info:\t", d.type, d.name);
            }
        }
        // The first entry is never offered: it must be the SYSRESR item wherever the directory put it.
        auto sysresr = std::find_if(c.entries.begin(), c.entries.end(),
                                    [](const CatalogEntry &e) { return std::memcmp(e.item.type, "SYSRESR", 7) == 0; });
        // The rotation keeps the order of the other entries. If no such item exists, whichever
        // entry came first takes the hidden place.
        if (sysresr != c.entries.end()) std::rotate(c.entries.begin(), sysresr, sysresr + 1);
        return kCatOk;
    }

    // A SAS name of up to 32 characters: a letter or underscore, then letters, digits, underscores.
    static bool is_format_name(const unsigned char *name, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const unsigned char ch = name[i];
            const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
            if (!letter && !(i > 0 && ch >= '0' && ch <= '9')) return false;
        }
        // An empty name is refused here, as the loop does not run for it.
        return length > 0;
    }

    // The entry whose first block (n payload bytes) stands at (page, offset) in a catalog of the
    // other writer, when its header item names a format and holds its range items; other blocks
    // (continuations, free space) are passed over. The kind comes from the first range item: a
    // numeric one has zeros where a character one has its value's first 8 characters.
    void add_walked_entry(uint32_t page, uint32_t offset, const unsigned char *payload, uint64_t n) {
        // Guarantees the flag byte, the range count and the short name, which all lie within the
        // header item.
        if (n < kItemPrefix + kOtherEntryHeader) return;
        const bool long_name = (payload[2] & kOtherLongNameFlag) != 0;
        // 106 bytes with a short name, 138 with a long one. The range items start right after.
        const uint64_t header = kItemPrefix + kOtherEntryHeader + (long_name ? kOtherLongName : 0);
        const uint32_t ranges = u32(payload + L->entry_range_count);
        // The ranges must lie whole in this first block: a short name with 3 ranges needs 106 + 90
        // = 196 bytes. This test also screens out continuation blocks, whose bytes here are
        // arbitrary data.
        if (ranges == 0 || header + uint64_t{ranges} * kOtherRangeItem > n) return;
        const unsigned char *name = long_name ? payload + kItemPrefix + kOtherEntryHeader : payload + 8;
        // The name states no length, so it is found by dropping trailing blanks and zero bytes
        // from the full field.
        size_t length = long_name ? kOtherLongName : 8;
        while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
        if (!is_format_name(name, length)) return;
        const unsigned char *item = payload + header;
        bool numeric = true;
        // At least one range is known to be present, so these 8 bytes of the first item can be
        // read.
        for (size_t i = L->num_start; i < kOtherNumberAt; ++i) numeric = numeric && item[i] == 0;
        CatalogEntry &e = c.entries.emplace_back();
        // Tells read_locations that the block position is already known, so the stored location
        // record is not used.
        e.located = true;
        // The seventh character, a blank or a C, is what normalize_walked_entry later reads to
        // learn the kind again.
        std::memcpy(e.item.type, numeric ? "FORMAT  " : "FORMATC ", 8);
        std::memcpy(e.item.name, name, length);
        e.item.name_length = static_cast<uint8_t>(length);
        e.location.data_page = page;
        e.location.data_offset = offset;
        send_message(env, kMsgInfo, "%sFound %s:<%s>", "Info:\t", e.item.type, e.item.name);
    }

    // Step 5 for a catalog of the other writer without a directory: every page after the first
    // walked block by block (sas7bcat_layout.h). A placeholder takes the place of the SYSRESR item.
    int32_t walk_pages() {
        // Index 0 must be taken before any real entry is added, or the first format found would be
        // hidden from the queries. The placeholder has no data, and the later steps pass over it.
        CatalogEntry &first = c.entries.emplace_back();
        first.placeholder = true;
        std::memcpy(first.item.type, "SYSRESR ", 8);
        const uint32_t ps = c.page_size;
        for (uint32_t p = 2; p <= c.page_count && page_in_file(p); ++p) {
            const unsigned char *page = at(page_start(p));
            // Each block takes at least its header, so the walk moves forward and ends in the page.
            for (uint64_t o = kOtherPageHeader; o + L->block_header <= ps;) {
                const uint32_t payload = u16(page + o + L->block_payload_length);
                // An empty block, or one that would leave the page, ends the walk of this page;
                // the next page is still read.
                if (payload == 0 || o + L->block_header + payload > ps) break;
                add_walked_entry(p, static_cast<uint32_t>(o), page + o + L->block_header, payload);
                o += L->block_header + payload;
            }
        }
        return kCatOk;
    }

    // Step 6: one location record per entry.
    int32_t read_locations() {
        // Fills the location of each entry that came from a directory; placeholders and walked
        // entries have no record to read.
        for (CatalogEntry &e : c.entries) {
            if (e.placeholder || e.located) continue;
            const uint32_t o = e.item.xlsr_offset;
            // Covers the fixed part of the record. The description that follows is checked
            // separately, once its length is known.
            if (!page_in_file(e.item.xlsr_page) || uint64_t{o} + L->loc_description > c.page_size) return kCatLocation;
            const unsigned char *r = at(page_start(e.item.xlsr_page) + o);
            CatalogLocation &l = e.location;
            l.data_page = u32(r + L->loc_data_page);
            l.data_offset = u32(r + L->loc_data_offset);
            l.first_time = get_f64_le(r + L->loc_first_time);
            l.second_time = get_f64_le(r + L->loc_second_time);
            l.description_length = u16(r + L->loc_description_length);
            if (uint64_t{o} + L->loc_description + l.description_length > c.page_size) return kCatLocation;
            // The copy starts at the 16-bit length in front of the text, so the stored description
            // carries its own length, as the labels do.
            if (l.description_length > 0)
                l.description.assign(r + L->loc_description_length, r + L->loc_description + l.description_length);
        }
        return kCatOk;
    }

    // One block header, with position as the block's offset in the whole file. A zero in next_page
    // or next_offset means that no block follows.
    struct Block {
        uint64_t position;
        uint32_t next_page;
        uint16_t next_offset;
        uint16_t payload;
    };

    // The block at (page, offset), whole inside its page; 0 or a code.
    int32_t block_at(uint32_t page, uint32_t offset, Block *b) const {
        // The header is checked before it is read and the payload after its length is known. A
        // block that crosses the end of its page is refused.
        if (!page_in_file(page) || uint64_t{offset} + L->block_header > c.page_size) return kCatBlock;
        b->position = page_start(page) + offset;
        const unsigned char *h = at(b->position);
        b->next_page = u32(h + L->block_next_page);
        b->next_offset = u16(h + L->block_next_offset);
        b->payload = u16(h + L->block_payload_length);
        if (uint64_t{offset} + L->block_header + b->payload > c.page_size) return kCatPayload;
        return kCatOk;
    }

    // Step 7: each entry's chain joined into one copy.
    int32_t assemble_entry(CatalogEntry &e) {
        // Walks the chain twice: once to check each link and add up the sizes, once to copy.
        // Memory is thus reserved for a total that has been checked.
        const CatalogLocation &l = e.location;
        // Page 0 has to be caught before page_start is called with it.
        if (l.data_page == 0 || page_start(l.data_page) + l.data_offset >= size()) return kCatFirstBlock;
        Block first{};
        if (int32_t code = block_at(l.data_page, l.data_offset, &first)) return code;
        const size_t header = L->block_header;
        if (first.next_page == 0 || first.next_offset == 0) {
            e.data.assign(at(first.position), at(first.position) + header + first.payload);
        } else {
            uint64_t total = header + first.payload;
            uint64_t blocks = 1;
            for (Block b = first; b.next_page != 0 && b.next_offset != 0;) {
                // A chain with more blocks than the file has pages is refused. This also stops a
                // chain that leads back to itself.
                if (++blocks > c.page_count) return kCatChainTooLong;
                if (page_start(b.next_page) + b.next_offset >= size()) return kCatNextBlock;
                Block next{};
                if (int32_t code = block_at(b.next_page, b.next_offset, &next)) return code;
                total += next.payload;
                if (total > size()) return kCatEntryTooLong;
                b = next;
            }
            e.data.reserve(total);
            // The copy keeps the first block's header and appends only the payloads of the others.
            // Offsets into data therefore start block_header bytes before the payload.
            e.data.assign(at(first.position), at(first.position) + header + first.payload);
            for (Block b = first; b.next_page != 0 && b.next_offset != 0;) {
                Block next{};
                // The result can be ignored, because the first pass followed the same links and
                // refused any bad one.
                block_at(b.next_page, b.next_offset, &next);
                e.data.insert(e.data.end(), at(next.position + header), at(next.position + header + next.payload));
                b = next;
            }
        }
        // Replaces the first block's payload length by the size of the whole copy, header
        // included: payloads of 4000 and 500 with a 16-byte header give 4516. Larger sizes keep
        // their low 16 bits.
        put_u16_le(static_cast<uint16_t>(e.data.size()), e.data.data() + L->block_payload_length);
        return kCatOk;
    }

    int32_t assemble() {
        // The entries of a catalog occupy distinct blocks, so together they hold no more bytes than
        // the file; directory items that all name one long chain cannot multiply it.
        uint64_t total = 0;
        for (CatalogEntry &e : c.entries) {
            if (e.placeholder) continue;
            int32_t code = kCatOk;
            try {
                code = assemble_entry(e);
            } catch (const std::bad_alloc &) {
                // The code for lack of memory depends on the layout, which is why the exception is
                // caught here and not left to run_stage.
                code = c.wide ? kCatNoMemoryChainWide : kCatNoMemoryChain;
            }
            total += e.data.size();
            if (code == kCatOk && total > size()) code = kCatEntryTooLong;
            if (code != kCatOk) {
                // On failure the data of all entries is released. Swapping with an empty vector
                // gives the memory back, which clearing would not.
                for (CatalogEntry &x : c.entries) std::vector<unsigned char>().swap(x.data);
                return code;
            }
        }
        return kCatOk;
    }

    // One item at payload offset p (the payload being n bytes): its whole size, or a code.
    static int32_t item_size(const unsigned char *payload, uint64_t p, uint64_t n, uint32_t *out) {
        // An item must hold its prefix and at least one byte more, so its kind byte at offset 6
        // can be read by every later step. The smallest item is therefore 7 bytes.
        if (p + kItemPrefix > n) return kCatItemBounds;
        const uint32_t length = u16(payload + p + 2);
        if (length == 0) return kCatEmptyItem;
        if (p + kItemPrefix + length > n) return kCatItemBounds;
        *out = static_cast<uint32_t>(kItemPrefix + length);
        return kCatOk;
    }

    // An entry of the other writer rewritten into the form the splitting reads: the header item's
    // length and kind, the range items' kinds (2 a single number, moved to the start field; 10 a
    // character value) and the label items' lengths. Fields past the entry's end are left alone;
    // the splitting then refuses the entry.
    void normalize_walked_entry(CatalogEntry &e) const {
        const size_t hb = L->block_header;
        // Tested again although add_walked_entry did so for the payload, since the flag byte is
        // read next.
        if (e.data.size() < hb + kItemPrefix + kOtherEntryHeader) return;
        unsigned char *payload = e.data.data() + hb;
        const uint64_t n = e.data.size() - hb;
        // Must be read before the length is written below, because that overwrites the flag byte.
        const bool long_name = (payload[2] & kOtherLongNameFlag) != 0;
        const uint32_t length = static_cast<uint32_t>(kOtherEntryHeader + (long_name ? kOtherLongName : 0));
        if (n < kItemPrefix + length) return;
        const bool numeric = e.item.type[6] == ' ';
        // The same 32-bit field from which split_entry learns where the range items start.
        put_u32_le(length, payload + 2);
        put_u16_le(numeric ? kKindNumeric : kKindCharacter, payload + L->entry_kind);
        uint64_t p = kItemPrefix + length;
        const uint32_t ranges = u32(payload + L->entry_range_count);
        for (uint32_t i = 0; i < ranges && p + kOtherRangeItem <= n; ++i, p += kOtherRangeItem) {
            unsigned char *item = payload + p;
            item[6] = numeric ? 2 : 10;
            if (numeric) {
                // The other writer stores every number negated; a negative one goes into the
                // sortable form with its bits inverted.
                uint64_t bits = static_cast<uint64_t>(get_i64(item + kOtherNumberAt, 1));
                // A value of 0 or more is already in the expected form: 5 is stored as -5.0 and
                // stays so. For -5 the file holds +5.0, which is replaced by the inverted bits of
                // -5.0.
                if (const double value = -std::bit_cast<double>(bits); value < 0) bits = ~std::bit_cast<uint64_t>(value);
                // Moves the number from offset 22 to the start field at 14, where view_item looks
                // for it.
                put_i64(static_cast<int64_t>(bits), item + L->num_start, 1);
            }
        }
        const uint32_t labels = u32(payload + L->entry_label_count);
        for (uint32_t i = 0; i < labels && p + kLabelText <= n; ++i) {
            // Ten bytes before the text, the text and its zero byte: a label of 5 characters makes
            // an item of 16 bytes with a stated length of 10.
            const uint32_t item = kLabelText + u16(payload + p + 8) + 1;
            // The length would not fit its 16-bit field. The items from here on stay as they are.
            if (item - kItemPrefix > UINT16_MAX) return;
            put_u16_le(static_cast<uint16_t>(item - kItemPrefix), payload + p + 2);
            p += item;
        }
    }

    // Step 8: the header fields of every entry, and the items of the numeric and character ones.
    int32_t split_entry(CatalogEntry &e) {
        // Must come first, since the kind and the item lengths read below do not exist in such an
        // entry until it is rewritten.
        if (c.other_writer && e.located) normalize_walked_entry(e);
        const size_t header = L->block_header;
        if (e.data.size() < header + L->entry_kind + 2) return kCatOk;  // too short to name a kind: left as it is
        const unsigned char *payload = e.data.data() + header;
        const uint64_t n = e.data.size() - header;
        CatalogEntryHeader &h = e.header;
        h.kind = u16(payload + L->entry_kind);
        // Other kinds keep their number in the header, from which check_entry later chooses its
        // answer, but their items are not read.
        if (h.kind != kKindNumeric && h.kind != kKindCharacter) return kCatOk;
        // The slot is the furthest header field in each layout, so this one test covers all the
        // reads that follow.
        if (n < L->entry_slot + 4) return kCatItemBounds;
        h.read = true;
        h.created = get_f64_le(payload + L->entry_created);
        for (int i = 0; i < 4; ++i) h.widths[i] = u16(payload + L->entry_widths + 2 * size_t(i));
        h.range_count = u32(payload + L->entry_range_count);
        h.label_count = u32(payload + L->entry_label_count);
        h.fuzz = get_f64_le(payload + L->entry_fuzz);
        h.other = u32(payload + L->entry_other);
        h.option_a = u16(payload + L->entry_option_a);
        h.option_b = u32(payload + L->entry_option_b);
        if (h.range_count == 0 && h.label_count == 0) return kCatOk;

        // The header item states its own length; what follows it is first the range items, then
        // the label items, with nothing between them.
        uint64_t p = kItemPrefix + uint64_t{u32(payload + 2)};
        if (p > n) return kCatItemBounds;
        // Every item takes at least 7 bytes, so the lists never outgrow the payload.
        e.ranges.reserve(std::min<uint64_t>(h.range_count, n / 7));
        for (uint32_t i = 0; i < h.range_count; ++i) {
            uint32_t s = 0;
            if (int32_t code = item_size(payload, p, n, &s)) return code;
            // Spans are measured from the start of data, hence the block header added to the
            // payload offset.
            e.ranges.push_back({static_cast<uint32_t>(header + p), s});
            p += s;
        }
        e.has_other = h.other > 0;
        e.labels.reserve(std::min<uint64_t>(h.label_count, n / 7));
        for (uint32_t i = 0; i < h.label_count; ++i) {
            uint32_t s = 0;
            if (int32_t code = item_size(payload, p, n, &s)) return code;
            // The label's own 16-bit length must fit in the item, or fetch_label would read past
            // it.
            if (s < kLabelText || kLabelText + uint64_t{u16(payload + p + 8)} > s) return kCatItemBounds;
            // The span begins at the label's length field, so it covers 2 bytes more than the
            // text.
            e.labels.push_back({static_cast<uint32_t>(header + p + 8), 2u + u16(payload + p + 8)});
            p += s;
        }
        // The smallest buffer sascat_read_items accepts until sascat_count_items replaces it. It
        // counts one record for each range, even where a range has several labels.
        e.item_count_slot = static_cast<uint32_t>(e.ranges.size()) + (e.has_other ? 1u : 0u);
        e.split = true;
        return kCatOk;
    }

    int32_t split() {
        for (CatalogEntry &e : c.entries)
            if (int32_t code = split_entry(e)) return code;
        return kCatOk;
    }
};

// Runs one stage: its status text, and the code of a failed allocation.
template <class Body>
int32_t run_stage(SasCatalogStatus status, Stage stage, int32_t no_memory, Body &&body) {
    // Turns a failed allocation inside the stage into the given code, so these exceptions do not
    // leave the reader. Other exceptions are not caught.
    int32_t code = kCatOk;
    try {
        code = body();
    } catch (const std::bad_alloc &) {
        code = no_memory;
    }
    const char *text = code == kCatOk ? kStageOk[stage] : kStageFailed[stage];
    if (status != nullptr && text != nullptr) status(text, 0);
    return code;
}

// Stages 2 to 6 on a catalog that is already in the slot.
int32_t parse_loaded(Parser &p, SasCatalogStatus status) {
    // Each stage uses what the one before it stored, so the first failure ends the parse and its
    // code is returned.
    if (int32_t code = run_stage(status, kStageHeader, kCatNoMemory, [&] { return p.check_host(); })) return code;
    if (int32_t code = run_stage(status, kStageXlch, kCatNoMemory, [&] { return p.read_directory(); })) return code;
    if (int32_t code = run_stage(status, kStageXlsr, kCatNoMemory, [&] { return p.read_locations(); })) return code;
    const int32_t array_code = p.c.wide ? kCatNoMemoryArrayWide : kCatNoMemoryArray;
    if (int32_t code = run_stage(status, kStageAssembly, array_code, [&] { return p.assemble(); })) return code;
    return run_stage(status, kStageSplitting, kCatNoMemory, [&] { return p.split(); });
}

// The loading stage's end: the header check on the loaded bytes, the catalog into the slot, and
// the remaining stages.
int32_t parse_catalog(Environment *env, std::unique_ptr<SasCatalog> catalog, std::unique_ptr<SasCatalog> *slot,
                      SasCatalogStatus status) {
    // Kept for later: fetch_label needs the environment long after the load, for transcoding and
    // messages.
    catalog->env = env;
    Parser p{*catalog, env};
    const int32_t code = run_stage(status, kStageLoading, kCatNoMemory, [&] { return p.check_header(); });
    *slot = std::move(catalog);
    // The slot is already filled at this point, even when the header was refused. The caller
    // therefore has to close the catalog after a failed parse too.
    if (code != kCatOk) return code;
    return parse_loaded(p, status);
}

// For refusals before parse_catalog is reached: the status text is given and the slot is left as
// it was.
int32_t loading_failed(SasCatalogStatus status, int32_t code) {
    if (status != nullptr) status(kStageFailed[kStageLoading], 0);
    return code;
}

// ---- Items ----------------------------------------------------------------------------------

// What a range item says, read where its entry kind and item kind place the fields.
struct ItemView {
    // The view points into the entry's data and copies nothing, so it is valid only while that
    // data is unchanged.
    uint8_t item_kind = 0;
    uint8_t flags = 0;
    int32_t label = 0;              // label number, or the count n of several labels
    // An offset from the start of the item, set by view_item for most kinds and by
    // several_labels_at for character kinds 3 and 4.
    uint64_t several_at = 0;        // where the n label numbers begin
    const unsigned char *start = nullptr, *end = nullptr;
    int32_t start_length = 0, end_length = 0;
    bool known_kind = true;         // character kinds 3, 4, 10 and 11
};

// The 16-character value field without its trailing blanks.
int32_t trimmed16(const unsigned char *p) {
    // A value of blanks alone has length 0; leading blanks are kept.
    int32_t n = 16;
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
}

int32_t view_item(const Layout &L, bool numeric, const unsigned char *item, uint32_t size, ItemView *v) {
    v->item_kind = item[6];
    // Byte 7 may be missing, as an item can be as short as 7 bytes; it then has no flags.
    v->flags = size > 7 ? item[7] : 0;
    auto need = [&](uint64_t end) { return end <= size; };
    if (numeric) {
        // Kind 2 is a single number: it has no end field, so start and end are the same bytes.
        const bool single = v->item_kind == 2;
        if (!need((single ? L.num_start : L.num_end) + 8)) return kCatItemBounds;
        v->label = static_cast<int32_t>(u32(item + L.num_label));
        v->start = item + L.num_start;
        v->end = single ? v->start : item + L.num_end;
        v->start_length = v->end_length = 8;
        v->several_at = L.num_labels;
        return kCatOk;
    }
    switch (v->item_kind) {
        case 3: {
            // The fixed fields are checked first because the text length is one of them; the text
            // itself is checked next.
            if (!need(L.c3_text)) return kCatItemBounds;
            const uint32_t length = u16(item + 8);
            if (!need(L.c3_text + uint64_t{length})) return kCatItemBounds;
            // This kind keeps its flags beside the text, so the value taken from byte 7 above is
            // replaced.
            v->flags = item[L.c3_flags];
            v->label = static_cast<int32_t>(u32(item + L.c3_label));
            v->start = v->end = item + L.c3_text;
            v->start_length = v->end_length = static_cast<int32_t>(length);
            v->several_at = 0;  // from the end of the item (below)
            return kCatOk;
        }
        case 4: {
            if (!need(L.c4_text)) return kCatItemBounds;
            // Two texts of their own lengths stand one after the other. In the narrow layout,
            // texts of 3 and 4 characters lie at 18 and 21, and the item must have 25 bytes.
            const uint32_t sl = u16(item + 8), el = u16(item + L.c4_end_length);
            if (!need(L.c4_text + uint64_t{sl} + el)) return kCatItemBounds;
            v->label = static_cast<int32_t>(u32(item + L.c4_label));
            v->start = item + L.c4_text;
            v->end = v->start + sl;
            v->start_length = static_cast<int32_t>(sl);
            v->end_length = static_cast<int32_t>(el);
            return kCatOk;
        }
        case 10:
            if (!need(L.c10_value + 16)) return kCatItemBounds;
            v->label = static_cast<int32_t>(u32(item + L.c10_label));
            v->start = v->end = item + L.c10_value;
            // The value has a fixed 16-character field, so its length is found by dropping the
            // blanks that fill it.
            v->start_length = v->end_length = trimmed16(v->start);
            v->several_at = L.c10_labels;
            return kCatOk;
        case 11:
            if (!need(L.c11_end + 16)) return kCatItemBounds;
            v->label = static_cast<int32_t>(u32(item + L.c11_label));
            v->start = item + L.c11_start;
            v->end = item + L.c11_end;
            v->start_length = trimmed16(v->start);
            v->end_length = trimmed16(v->end);
            v->several_at = L.c11_labels;
            return kCatOk;
        default:
            // Counted by their flags and the usual count field; fetching them gives 23.
            if (!need(L.c10_label + 4)) return kCatItemBounds;
            v->label = static_cast<int32_t>(u32(item + L.c10_label));
            // start and end stay null. sascat_read_items checks this mark before it fills a record
            // from the view.
            v->known_kind = false;
            return kCatOk;
    }
}

// Where the n label numbers of a several-labels item begin, checked to lie inside the item.
int32_t several_labels_at(const Layout &L, bool numeric, const unsigned char *item, uint32_t size,
                          ItemView *v) {
    // Here the label field holds a count. Taken as unsigned, a negative one becomes huge and fails
    // the bounds tests below.
    const uint64_t n = static_cast<uint32_t>(v->label);
    // These kinds hold text of varying length, so the list has no fixed offset and is counted back
    // from the end of the item.
    if (!numeric && (v->item_kind == 3 || v->item_kind == 4)) {
        // The item's end from the 32-bit length at 2; the numbers are its last 4n bytes.
        const uint64_t end = kItemPrefix + uint64_t{u32(item + 2)};
        const uint64_t fixed = v->item_kind == 3 ? L.c3_text + uint64_t(v->start_length)
                                                 : L.c4_text + uint64_t(v->start_length) + uint64_t(v->end_length);
        // The list must not reach back into the text. A narrow kind 3 item of 40 bytes with 2
        // labels and 5 characters has its numbers at 32, and its text ends at 20.
        if (end > size || n * 4 > end || end - n * 4 < fixed) return kCatLabelCount;
        v->several_at = end - n * 4;
        return kCatOk;
    }
    // An unknown kind has no known place for its list; counting needs the number alone.
    if (!v->known_kind) return kCatOk;
    if (v->several_at + n * 4 > size) return kCatLabelCount;
    return kCatOk;
}

bool left_out(uint8_t flags, uint8_t selector) {
    // Exactly one selected bit must be set. Flags 0x12 with selector 0x02 leave the item out,
    // while flags 0x03 with selector 0x03 keep it, because both bits remain.
    const uint8_t m = flags & selector;
    return m == 0x1 || m == 0x2 || m == 0x4 || m == 0x8 || m == 0x10;
}

// Index and kind checks shared by counting and fetching.
int32_t check_entry(const SasCatalog *c, int32_t index) {
    // Index 0 is refused because it is the hidden entry, so the largest valid index equals
    // sascat_entry_count.
    if (c == nullptr || index < 1 || static_cast<size_t>(index) >= c->entries.size()) return kCatBadIndex;
    const uint16_t kind = c->entries[static_cast<size_t>(index)].header.kind;
    if (kind == 3 || kind == 20 || kind == 30) return kCatNotNumericOrChar;
    if (kind != kKindNumeric && kind != kKindCharacter) return kCatOtherKind;
    return kCatOk;
}

// Step 4 of fetching: label number k of the entry, transcoded into the working encoding.
int32_t fetch_label(SasCatalog &c, const CatalogEntry &e, uint64_t k, const unsigned char **out) {
    // Labels count from 0. A negative number from a range item arrives here as a very large one
    // and is refused.
    if (k >= e.labels.size()) return kCatLabelNumber;
    const unsigned char *copy = e.data.data() + e.labels[k].offset;
    const int32_t length = u16(copy);
    Environment *env = c.env;
    // An empty label is a normal result: the caller gets the shared zero length, which must not be
    // written to.
    if (length == 0) {
        send_message(env, kMsgInfo, "%s<%s>", "Info:\t", "The value label has 0 length");
        *out = kEmptyLabel;
        return kCatOk;
    }
    mem_general_arena_create(env);
    uint32_t *counter = &env->transfer.encoding_error_counts[kCountInputValueLabels];
    char *text = nullptr;
    int kind = 0;
    // The transcoded text starts at text + 2; the 2 bytes before it take the length stored below.
    int32_t n = enc_transcode(env, &env->transfer.input_encoders[0], copy + 2, length, &text, 2, 1, 0, 0, 4, 0, &kind,
                              "Error encoding input value label, ", 0, 0, counter);
    // The caller still gets a usable empty label beside the code, so it may carry on with the next
    // item.
    if (n < 1 || text == nullptr) {
        send_message(env, kMsgErrors, "%s%s", "Error:\t",
                     "One or more value labels could not be transcoded due to encoding errors.");
        ++*counter;
        *out = kEmptyLabel;
        return kCatLabelEncoding;
    }
    // The length must fit 16 bits, so a longer text is cut to at most 65535 bytes, with
    // utf8_fit_bytes choosing where.
    if (n > UINT16_MAX) {
        text[2 + n] = '\0';
        n = utf8_fit_bytes(text + 2, UINT16_MAX);
    }
    const uint16_t stored = static_cast<uint16_t>(n);
    // Stored in the byte order of the running machine, through memcpy because the position need
    // not be aligned.
    std::memcpy(text, &stored, 2);
    *out = reinterpret_cast<const unsigned char *>(text);
    return kCatOk;
}

}  // namespace

// ---- Loading --------------------------------------------------------------------------------

int32_t sascat_read_catalog(Environment *env, const char *path, std::unique_ptr<SasCatalog> *slot,
                            SasCatalogStatus status) {
    // The slot must exist and be empty, so loading cannot replace an open catalog. Close the old
    // one first.
    if (slot == nullptr || *slot != nullptr) return loading_failed(status, kCatSlotInUse);
    if (path == nullptr || path[0] == '\0') return loading_failed(status, kCatNoPath);
    FILE *f = fopen_utf8(path, "rb");
    if (f == nullptr) return loading_failed(status, kCatCannotOpen);
    // Closes the file on every way out, including the early returns below.
    struct Closer {
        FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (fseeko(f, 0, SEEK_END) != 0) return loading_failed(status, kCatShortRead);
    const off_t size = ftello(f);
    if (size < 0) return loading_failed(status, kCatShortRead);
    if (size == 0) return loading_failed(status, kCatEmptyFile);
    // Checked before the memory is requested, so an oversized file costs no allocation.
    if (static_cast<uint64_t>(size) > kMaxFileSize) return loading_failed(status, kCatFileTooLarge);
    std::unique_ptr<SasCatalog> catalog(new (std::nothrow) SasCatalog);
    if (catalog == nullptr) return loading_failed(status, kCatNoMemoryCatalog);
    try {
        catalog->bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        return loading_failed(status, kCatNoMemoryFile);
    }
    std::rewind(f);
    if (std::fread(catalog->bytes.data(), 1, catalog->bytes.size(), f) != catalog->bytes.size())
        return loading_failed(status, kCatShortRead);
    return parse_catalog(env, std::move(catalog), slot, status);
}

int32_t sascat_read_catalog_bytes(Environment *env, const unsigned char *bytes, size_t size,
                                  std::unique_ptr<SasCatalog> *slot, SasCatalogStatus status) {
    // Follows the same order of checks as the file version. The bytes are copied, so the caller
    // may release them after the call.
    if (slot == nullptr || *slot != nullptr) return loading_failed(status, kCatSlotInUse);
    if (size == 0 || bytes == nullptr) return loading_failed(status, kCatEmptyFile);
    if (size > kMaxFileSize) return loading_failed(status, kCatFileTooLarge);
    std::unique_ptr<SasCatalog> catalog(new (std::nothrow) SasCatalog);
    if (catalog == nullptr) return loading_failed(status, kCatNoMemoryCatalog);
    try {
        catalog->bytes.assign(bytes, bytes + size);
    } catch (const std::bad_alloc &) {
        return loading_failed(status, kCatNoMemoryFile);
    }
    return parse_catalog(env, std::move(catalog), slot, status);
}

int32_t sascat_entry_count(const SasCatalog *catalog) {
    if (catalog == nullptr || catalog->entries.empty()) return 0;
    // Entry 0 is not offered, so valid indexes run from 1 to this count.
    return static_cast<int32_t>(catalog->entries.size() - 1);
}

int32_t sascat_close(std::unique_ptr<SasCatalog> *slot) {
    if (slot == nullptr || *slot == nullptr) return kCatNoEntries;
    // Read before the catalog is freed. One without entries, such as after a refused header, is
    // released too, although the code says it held none.
    const bool empty = (*slot)->entries.empty();
    slot->reset();
    return empty ? kCatNoEntries : kCatOk;
}

// ---- Queries --------------------------------------------------------------------------------

uint8_t sascat_kind_bit(uint16_t kind) {
    // Each format kind gets a bit of its own. 0 means a kind that has none, and 255 a kind not
    // known here.
    switch (kind) {
        case 1: return 1;
        case 3: return 2;
        case 11: return 4;
        case 20: return 8;
        case 30: return 16;
        case 0:
        case 31: return 0;
        default: return 255;
    }
}

double sascat_decode_number(double stored) {
    // A negative number is stored with all its bits inverted, which makes a positive number of it,
    // or, for a negative subnormal, a NaN without its sign bit: both are inverted back.
    if (stored > 0 || (std::isnan(stored) && !std::signbit(stored)))
        return std::bit_cast<double>(~std::bit_cast<uint64_t>(stored));
    // Values of 0 or more are stored negated: -5.0 gives 5. For a negative one, -1.0 is stored as
    // 0x400FFFFFFFFFFFFF, slightly below 4, and the inversion above restores it.
    return -stored;
}

// The bytes are read most significant first, whatever the byte order of the catalog's integers.
double sascat_decode_bytes(const unsigned char *bytes) { return sascat_decode_number(get_f64(bytes, 1)); }

int32_t sascat_find_format(Environment *env, SasCatalog *catalog, const char *name, CatalogEntryInfo *info,
                           int32_t *index, Variable *variable) {
    // Both results are reset before the search, so a caller that gets an error does not see values
    // from an earlier call.
    if (info != nullptr) *info = CatalogEntryInfo{};
    if (index != nullptr) *index = 0;
    if (catalog == nullptr || name == nullptr) return kCatNotFound;
    const bool dollar = name[0] == '$';
    for (size_t i = 1; i < catalog->entries.size(); ++i) {
        CatalogEntry &e = catalog->entries[i];
        // The dollar sign is dropped only against character formats: $ABC finds the character
        // entry ABC. Against any other entry the name is compared as given.
        const char *wanted = e.header.kind == kKindCharacter && dollar ? name + 1 : name;
        if (std::strlen(wanted) != e.item.name_length || !equal_ignore_case(wanted, e.item.name, e.item.name_length))
            continue;
        // The name matched without a dollar sign being dropped, so it asked for a numeric format.
        // If the entry is of another kind, the search ends here.
        if (wanted == name && e.header.kind != kKindNumeric) return kCatNotNumericOrChar;
        const CatalogEntryHeader &h = e.header;
        if (info != nullptr) {
            info->assembled_length = static_cast<uint16_t>(e.data.size());
            info->created = h.created;
            // The description and the name point into the catalog, so they are valid only until it
            // is closed.
            info->description = e.location.description.empty() ? nullptr : e.location.description.data();
            info->entry_name = e.item.name;
            info->name_length = e.item.name_length;
            info->options = static_cast<uint8_t>(((h.option_b & kOptionSeveralLabels) ? 1 : 0) |
                                                 ((h.option_a & 0x100) ? 2 : 0) | ((h.option_a & 0x1) ? 4 : 0));
            info->fuzz = h.fuzz;
            std::copy(std::begin(h.widths), std::end(h.widths), info->widths);
            info->kind_bit = sascat_kind_bit(h.kind);
        }
        if (index != nullptr) *index = static_cast<int32_t>(i);
        if (variable != nullptr) {
            variable->label_set_name = intern_name(env, name);
            // The count stops at 32767, and variables beyond that share the same mark.
            if (e.item.variable_count < INT16_MAX) ++e.item.variable_count;
            variable->label_mark = static_cast<uint16_t>(e.item.variable_count);
            // Variables that use the same format form a chain in the order they were looked up:
            // each one points to the next. Looking up the same variable twice in a row does not
            // link it to itself.
            if (e.item.last_variable != nullptr && e.item.last_variable != variable)
                e.item.last_variable->label_sharers = variable;
            e.item.last_variable = variable;
        }
        return kCatOk;
    }
    return kCatNotFound;
}

int32_t sascat_count_items(SasCatalog *catalog, int32_t index, uint8_t selector, int32_t *count) {
    int32_t counted = 0;
    // Every return goes through this, so the caller gets the number counted so far even with an
    // error code.
    auto done = [&](int32_t code) {
        if (count != nullptr) *count = counted;
        return code;
    };
    if (int32_t code = check_entry(catalog, index)) return done(code);
    CatalogEntry &e = catalog->entries[static_cast<size_t>(index)];
    const Layout &L = layout_of(*catalog);
    const bool numeric = e.header.kind == kKindNumeric;
    bool any_left_out = false;
    for (const CatalogSpan &s : e.ranges) {
        const unsigned char *item = e.data.data() + s.offset;
        ItemView v;
        if (int32_t code = view_item(L, numeric, item, s.size, &v)) return done(code);
        if (left_out(v.flags, selector)) {
            any_left_out = true;
        } else if (v.flags & kFlagSeveralLabels) {
            // A range marked as having several labels must name at least one, and the entry's
            // options must allow it.
            if (v.label < 1) return done(kCatNoSeveralLabels);
            if (!(e.header.option_b & kOptionSeveralLabels)) return done(kCatSeveralNotAllowed);
            if (int32_t code = several_labels_at(L, numeric, item, s.size, &v)) return done(code);
            // Each label of such a range becomes a record of its own, so a range with 3 labels
            // counts as 3.
            counted += v.label;
        } else {
            ++counted;
        }
    }
    if (e.has_other && !(selector & kFlagOther)) ++counted;
    // Items that were left out by the selector are not an error; only an entry that holds nothing
    // at all is.
    if (counted == 0 && !e.has_other && !any_left_out) return done(kCatNoItems);
    // Raises or lowers the capacity sascat_read_items demands. Four plain ranges, one with 3
    // labels and an OTHER range had a slot of 6 after loading and get 8 here. Counting and reading
    // should therefore use the same selector.
    if (counted > 0) e.item_count_slot = static_cast<uint32_t>(counted);
    return done(kCatOk);
}

int32_t sascat_read_items(SasCatalog *catalog, int32_t index, uint8_t selector, int32_t capacity,
                          CatalogItemRecord *records) {
    // A bad index has to be refused before the entry is touched; the other codes wait until the
    // capacity has been checked.
    if (int32_t code = check_entry(catalog, index); code == kCatBadIndex) return code;
    CatalogEntry &e = catalog->entries[static_cast<size_t>(index)];
    if (capacity < 1 || records == nullptr || static_cast<uint32_t>(capacity) < e.item_count_slot) return kCatCapacity;
    if (int32_t code = check_entry(catalog, index)) return code;
    // Records that are not filled stay empty, which lets the caller tell where the results end.
    std::fill(records, records + capacity, CatalogItemRecord{});
    const Layout &L = layout_of(*catalog);
    const bool numeric = e.header.kind == kKindNumeric;
    const uint8_t kind_bit = sascat_kind_bit(e.header.kind);
    int32_t filled = 0;
    // Prepares the next record but does not advance filled, so whoever calls it must do that.
    auto fresh = [&]() -> CatalogItemRecord & {
        CatalogItemRecord &r = records[filled];
        r.kind_bit = kind_bit;
        r.entry_name = e.item.name;
        r.name_length = e.item.name_length;
        return r;
    };
    for (const CatalogSpan &s : e.ranges) {
        // Running out of records is not an error: the rest is left out and the call succeeds.
        if (filled >= capacity) return kCatOk;
        const unsigned char *item = e.data.data() + s.offset;
        ItemView v;
        if (int32_t code = view_item(L, numeric, item, s.size, &v)) return code;
        if (left_out(v.flags, selector)) continue;
        // Comes after the selector test, so an item of unknown kind that is left out does not stop
        // the reading.
        if (!numeric && !v.known_kind) return kCatCharItemKind;
        auto fill = [&](uint64_t label_number, bool single) -> int32_t {
            CatalogItemRecord &r = fresh();
            r.start = v.start;
            r.start_length = v.start_length;
            r.end = v.end;
            r.end_length = v.end_length;
            r.flags = v.flags;
            const int32_t code = fetch_label(*catalog, e, label_number, &r.label);
            // The record counts as filled before the code is judged, so it keeps its range even
            // when its label failed.
            ++filled;
            // A label that could not be transcoded is left empty and reading goes on. The
            // exception is a numeric range with one label outside the wide layout, where the code
            // ends the call.
            if (code == kCatLabelEncoding && !(numeric && single && !catalog->wide)) return kCatOk;
            return code;
        };
        if (v.flags & kFlagSeveralLabels) {
            if (int32_t code = several_labels_at(L, numeric, item, s.size, &v)) return code;
            // A negative count is treated as none.
            const uint32_t n = static_cast<uint32_t>(std::max(v.label, 0));
            for (uint32_t k = 0; k < n && filled < capacity; ++k)
                if (int32_t code = fill(u32(item + v.several_at + 4 * uint64_t{k}), false)) return code;
        } else if (int32_t code = fill(static_cast<uint32_t>(v.label), true)) {
            return code;
        }
    }
    if (e.has_other && !(selector & kFlagOther) && filled < capacity) {
        // The number of the OTHER label counts from 1, unlike the label numbers in range items, so
        // 1 is taken off below.
        if (e.header.other > e.labels.size()) return kCatOtherNumber;
        CatalogItemRecord &r = fresh();
        // The record has no start or end; this flag alone tells that it stands for all values not
        // covered by a range.
        r.flags = kFlagOther;
        const int32_t code = fetch_label(*catalog, e, e.header.other - 1, &r.label);
        ++filled;
        if (code != kCatOk && code != kCatLabelEncoding) return code;
    }
    return kCatOk;
}

}  // namespace kr
