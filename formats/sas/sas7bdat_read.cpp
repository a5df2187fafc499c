// SAS 7-9 datasets: the header, the page scan for the dictionary subheaders, the variable list,
// and the rows, plain or compressed.
#include "formats/sas/sas7bdat_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "formats/econometric/ebcdic_table.h"
#include "formats/sas/sas7bdat_decompress.h"
#include "formats/sas/sas7bdat_layout.h"
#include "formats/sas/sas_formats.h"
#include "platform/byte_order.h"
#include "platform/encoding_names.h"
#include "platform/file_object.h"
#include "platform/foreign_float.h"

namespace kr {

namespace {

using namespace sas7;

// Module error codes (small positive numbers handed to the composer).
enum Sas7Error : int32_t {
    kErrNoMemory = 2,
    kErrPlatformCode = 4,
    kErrLayoutByte = 5,
    kErrByteOrderByte = 8,
    kErrShortHeader = 10,
    kErrPassword = 11,
    kErrFileType = 12,
    kErrPageSize = 13,
    kErrSeek = 14,
    kErrTell = 15,
    kErrPointer = 17,
    kErrShortSubheader = 18,
    kErrNoContext = 19,
    kErrListEmpty = 21,
    kErrListIndex = 22,
    kErrRowLength = 26,
    kErrLabelText = 30,
    kErrInformatRef = 33,
    kErrNameRef = 34,
    kErrFormatRef = 35,
    kErrColumnType = 36,
    kErrNoInput = 37,
    // Internal signal from the two row readers, not an error by itself. sas7_read_record turns it
    // into a plain end of data when total_rows has been reached, and into kErrDataEnded when rows
    // are still owed.
    kErrNoMoreRows = 38,
    kErrFileSize = 40,
    kErrRowSizeCount = 42,
    kErrColumnSizeCount = 43,
    kErrNameLength = 44,
    kErrAttributeLength = 46,
    kErrDataOffset = 47,
    kErrDataSeek = 48,
    kErrShortPage = 49,
    kErrColumnMissing = 50,
    kErrDataEnded = 53,
    kErrNoName = 69,
    kErrBitmapFlag = 82,
    kErrCompressionBytes = 84,
    kErrLabelNoZero = 85,
    kErrLabelRange = 86,
    kErrLabelNoText = 87,
    kErrLabelLength = 88,
    kErrColumnPlace = 90,  // a column outside the row, or a number not 1-8 bytes wide
};

constexpr int64_t kPageSizeMax = int64_t{1} << 28;  // no SAS page is larger; bounds the page buffer

// A copy of one dictionary subheader. The bytes have to leave the page buffer because read_page
// overwrites it with the next page, while texts, names and attributes are needed until read_column
// has run for the last column.
struct Entry {
    uint32_t page = 0;
    std::vector<uint8_t> bytes;
};

// Names a piece of text: index picks a text subheader in the order the scan met them, and offset
// counts from just past that subheader's signature, not from its first byte. A length of 0 means
// there is no text.
struct TextRef {
    uint16_t index = 0, offset = 0, length = 0;
};

// Where one column's value lies inside a row. read_column admits a column only when offset + width
// fits row_length and a number is 1 to 8 bytes wide; store_row copies without further checks and
// depends on that.
struct Column {
    Variable *variable = nullptr;
    uint32_t offset = 0, width = 0;
    uint8_t type = 0;  // 1 number, 2 string
};

// Reader state kept in env->transfer.input_state from sas7_read_dict until the close or a failure.
// The header and scan fields are filled once while the dictionary is read; the row reading fields
// below them are what rewind puts back to the start.
struct Sas7Reader final : ModuleState {
    // Borrowed from env->transfer.input_file; the reader does not close it.
    FileObject *file = nullptr;
    int64_t file_size = 0;
    uint8_t header[kHeaderRead] = {};
    std::vector<uint8_t> page;
    uint32_t page_size = 0, header_length = 0, page_count = 0;
    int platform = 0;  // 1-10, 0 for a platform of another writer
    int family = 0;
    // w is the byte width of offsets, lengths and counts in the file, 4 or 8. a1 and a2 are extra
    // bytes, 0 or 4, by which alignment and 64-bit layout push later header fields back.
    uint32_t w = 4, a1 = 0, a2 = 0;
    // 1 when the file stores its high byte first, 0 when the low byte comes first. It is handed to
    // the get_ helpers and also decides which half of an 8-byte field is the low one.
    int32_t swap = 0;
    const Offsets *o = &kOffsets[0];
    bool ebcdic = false, ibm = false;
    int compression = kCompressionNone;
    // Set by the row size subheader or by the first pointer to a compressed row. From then on
    // walk_page reports no rows by block count, and the scan runs through to the last page,
    // because subheaders and rows share the pointer lists.
    bool compressed_seen = false;

    uint32_t row_length = 0, total_rows = 0, deleted_rows = 0, column_count = 0;
    uint32_t first_data_page = 0, first_row_pointer = 0, row_flags = 0, bitmap_locator = 0, mix_max_rows = 0;
    uint8_t mix_offset_byte = 0;
    uint16_t label_offset = 0, label_length = 0;
    TextRef compression_ref;
    // Where the scan met the first rows: page (from 1) and, in compressed files, pointer (from 1).
    uint32_t scan_row_page = 0, scan_row_pointer = 0;
    bool continue_scan = false, counts_checked = false;
    // Tallies of pointers whose compression byte has bits 0 and 1 set, and bits 1 and 2 set.
    // read_dictionary requires the two to be equal, and both to be 0 in a file without
    // compression.
    uint32_t count_a = 0, count_b = 0;
    std::vector<Entry> row_size, column_size, attributes, format_label, names, texts;
    std::vector<Column> columns;

    // Row reading.
    std::vector<uint8_t> row;
    // True when the next read must load a page first: after rewind, and once the rows or pointers
    // of the current page are used up.
    bool page_needed = true, page_without_rows = false;
    uint32_t current_page = 0, pages_read = 0, taken_from_page = 0, page_rows = 0;
    uint64_t rows_read = 0;
    size_t row_offset = 0;
    uint32_t pointer_index = 0, block_count = 0, pointer_start = 0;
    bool mix_page = false;
    std::vector<uint8_t> bitmap;
    bool has_bitmap = false;

    // Fields in the file's order; w-wide fields by their low 32 bits.
    uint16_t u16(const uint8_t *p) const { return static_cast<uint16_t>(get_i16(p, swap)); }
    uint32_t u32(const uint8_t *p) const { return static_cast<uint32_t>(get_i32(p, swap)); }
    // In an 8-byte field with the high byte first, the low half is the last four bytes, hence p +
    // 4. The upper half is dropped, so a value of 2^32 or more would come back reduced.
    uint32_t wide(const uint8_t *p) const { return w == 8 && swap ? u32(p + 4) : u32(p); }
};

Sas7Reader *reader_of(Environment *env) { return state_as<Sas7Reader>(env->transfer.input_state); }

// Reads page n (from 1) into the page buffer: 0, kErrDataSeek or kErrShortPage.
int32_t read_page(Sas7Reader &s, uint32_t n) {
    // Pages are numbered from 1 and follow the header directly: with a header of 65536 bytes and
    // pages of 4096, page 3 starts at 65536 + 2 * 4096 = 73728. n must not be 0, since n - 1 is
    // unsigned and would wrap.
    const int64_t at = int64_t{s.header_length} + int64_t{n - 1} * s.page_size;
    if (fobj_seek64(s.file, at, SEEK_SET) != at) return kErrDataSeek;
    // The casts to int32_t lose nothing because read_header limits page_size to kPageSizeMax. A
    // partial page is refused whole, so later code may index up to page_size.
    if (fobj_read(s.file, s.page.data(), static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size))
        return kErrShortPage;
    return 0;
}

// ---- The page scan ------------------------------------------------------------------------

struct Pointer {
    uint32_t offset, length;
    uint8_t compression, type;
};

// A pointer is two w-wide fields followed by two single bytes, so the flag bytes stand at 8 and 9
// in the 32-bit layout and at 16 and 17 in the 64-bit one. The caller must have checked that the
// pointer list fits the page.
Pointer pointer_at(const Sas7Reader &s, const uint8_t *p) {
    return {s.wide(p), s.wide(p + s.w), p[2 * s.w], p[2 * s.w + 1]};
}

// The signature of a subheader: the low half first; in the 64-bit layout also the other half,
// where a known signature counts too, except that of the column names, which must stand in both.
uint32_t signature_of(const Sas7Reader &s, const uint8_t *p, uint32_t length) {
    // Too short to hold a signature, so nothing is read. The caller has checked that length bytes
    // lie inside the page, which covers the reads below for any longer subheader.
    if (length < s.w) return 0;
    const uint32_t low = s.w == 8 && s.swap ? s.u32(p + 4) : s.u32(p);
    if (low == kSigRowSize || s.w == 4) return low;
    const uint32_t high = s.swap ? s.u32(p) : s.u32(p + 4);
    // The low half is tried first, so it wins when both halves hold a known signature.
    for (uint32_t sig : {low, high}) {
        switch (sig) {
            case kSigRowSize: case kSigColumnSize: case kSigCounts: case kSigColumnText: case kSigColumnAttributes:
            case kSigFormatLabel: case kSigColumnList:
                return sig;
            default: break;
        }
    }
    return low == kSigColumnName && high == kSigColumnName ? kSigColumnName : low;
}

// Tells dictionary subheaders from rows stored uncompressed among the pointers. Such a row has
// compression 0 and type 1, which a subheader can have as well, so an unrecognised signature is
// what marks it as a row.
bool known_signature(uint32_t sig) {
    switch (sig) {
        case kSigRowSize: case kSigColumnSize: case kSigCounts: case kSigColumnText: case kSigColumnName:
        case kSigColumnAttributes: case kSigFormatLabel: case kSigColumnList:
            return true;
        default: return false;
    }
}

// A w-wide field of a stored subheader, or 0 when the subheader ends before it.
uint32_t wide_in(const Sas7Reader &s, const Entry &e, size_t at) {
    // The 0 for a field past the end acts as "not given" for the callers: a missing first data
    // page, for example, makes read_dictionary use the page found by the scan.
    return at + s.w <= e.bytes.size() ? s.wide(e.bytes.data() + at) : 0;
}
uint16_t u16_in(const Sas7Reader &s, const Entry &e, size_t at) {
    return at + 2 <= e.bytes.size() ? s.u16(e.bytes.data() + at) : 0;
}

// Appends a copy of the subheader to its list. keep is the shortest length accepted, and an empty
// subheader is refused even when keep is 0. The order of the lists matters, as text references and
// column numbers count along them.
int32_t store(std::vector<Entry> &list, uint32_t page, const uint8_t *p, uint32_t length, uint32_t keep) {
    if (length == 0 || length < keep) return kErrShortSubheader;
    list.push_back({page, std::vector<uint8_t>(p, p + length)});
    return 0;
}

// Where the column subheaders lie: may ask the scan to go on past the first page with rows.
void check_counts(Sas7Reader &s, const uint8_t *p, uint32_t length) {
    if (s.counts_checked || length <= s.o->counts_head) return;
    // Just the first counts subheader long enough to hold entries is examined; it settles the
    // question for the whole scan, even when a check below returns early.
    s.counts_checked = true;
    // The entries are expected in exactly this order. A different signature at any place ends the
    // check and leaves continue_scan as it was.
    constexpr uint32_t kinds[3] = {kSigColumnAttributes, kSigColumnText, kSigColumnName};
    const size_t last_page_at = s.w == 4 ? 12 : 24;
    for (int k = 0; k < 3; ++k) {
        const size_t e = s.o->counts_head + size_t(k) * s.o->counts_entry;
        if (e + s.o->counts_entry > length) return;
        const uint32_t sig = s.w == 8 && s.swap ? s.u32(p + e + 4) : s.u32(p + e);
        if (sig != kinds[k]) return;
        if (s.wide(p + e + s.w) > s.first_data_page) return;
        // The last page holding this kind of subheader lies beyond the first data page. With first
        // data page 3 and column names reaching page 5, stopping at page 3 would lose the later
        // names, so the scan is told to go on.
        if (s.wide(p + e + last_page_at) > s.first_data_page) {
            s.continue_scan = true;
            return;
        }
    }
}

// Sorts one subheader into the list its signature calls for, or notes it as the first row.
// walk_page must already have checked that offset and length stay inside the page. Unknown
// signatures are passed over without an error.
int32_t parse_subheader(Sas7Reader &s, uint32_t page_number, const Pointer &ptr, uint32_t index) {
    const uint8_t *p = s.page.data() + ptr.offset;
    const uint32_t sig = signature_of(s, p, ptr.length);
    const int L = s.w == 8 ? 1 : 0;
    // Rows stored as subheaders of a compressed file: remember the first one.
    const bool row = pointer_is_compressed_row(ptr.compression) || (ptr.compression == 0 && ptr.type == 1 && !known_signature(sig));
    if (row) {
        if (s.scan_row_page == 0) {
            s.scan_row_page = page_number;
            // Stored counting from 1, like first_row_pointer, which this value replaces when the
            // header names no usable first data page.
            s.scan_row_pointer = index + 1;
        }
        return 0;
    }
    switch (sig) {
        case kSigRowSize: {
            if (int32_t code = store(s.row_size, page_number, p, ptr.length, kKeepRowSize[L]); code != 0) return code;
            const Entry &e = s.row_size.back();
            // These fields are copied out now because the scan itself uses some of them:
            // first_data_page feeds check_counts, and compressed_seen decides whether the scan may
            // stop at the first page with rows. wide_in and u16_in give 0 for fields a shorter
            // subheader lacks.
            s.row_flags = wide_in(s, e, s.o->row_flags);
            s.deleted_rows = wide_in(s, e, s.o->row_deleted);
            s.mix_max_rows = wide_in(s, e, s.o->row_mix_rows);
            s.bitmap_locator = wide_in(s, e, s.o->row_bitmap_locator);
            if (wide_in(s, e, s.o->row_compressed) != 0) s.compressed_seen = true;
            s.first_data_page = wide_in(s, e, s.o->row_first_page);
            s.mix_offset_byte = s.o->row_mix_offset < e.bytes.size() ? e.bytes[s.o->row_mix_offset] : 0;
            s.first_row_pointer = u16_in(s, e, s.o->row_first_pointer);
            s.label_offset = u16_in(s, e, s.o->row_label_offset);
            s.label_length = u16_in(s, e, s.o->row_label_length);
            s.compression_ref = {u16_in(s, e, s.o->row_compression_ref), u16_in(s, e, s.o->row_compression_ref + 2),
                                 u16_in(s, e, s.o->row_compression_ref + 4)};
            return 0;
        }
        case kSigColumnSize: return store(s.column_size, page_number, p, ptr.length, kKeepColumnSize[L]);
        case kSigColumnAttributes: return store(s.attributes, page_number, p, ptr.length, s.o->text_first);
        case kSigColumnName: return store(s.names, page_number, p, ptr.length, s.o->text_first);
        case kSigColumnText: return store(s.texts, page_number, p, ptr.length, s.w + 2);
        case kSigFormatLabel: return store(s.format_label, page_number, p, ptr.length, kKeepFormatLabel[L]);
        case kSigCounts: check_counts(s, p, ptr.length); return 0;
        default: return 0;
    }
}

// Walks the pointers of the page in the buffer. *has_rows tells whether rows stand on it.
int32_t walk_page(Sas7Reader &s, uint32_t page_number, bool *has_rows) {
    *has_rows = false;
    const uint8_t *page = s.page.data();
    // The page type is the two bytes just before the block count. A page flagged kPageNothing has
    // no pointers to walk.
    if ((s.u16(page + s.o->page_block_count - 2) & kPageNothing) != 0) return 0;
    const uint32_t blocks = s.u16(page + s.o->page_block_count);
    const uint32_t count = s.u16(page + s.o->page_subheader_count);
    // Checked before the loop so that no pointer is read past the page buffer. The 64-bit product
    // keeps a large count from wrapping round to a small number.
    if (s.o->page_pointers + uint64_t{count} * s.o->pointer_size > s.page_size) return kErrPointer;
    for (uint32_t i = 0; i < count; ++i) {
        const Pointer ptr = pointer_at(s, page + s.o->page_pointers + size_t{i} * s.o->pointer_size);
        // Fillers are skipped before their offset and length are looked at, so odd values there do
        // not fail the file.
        if (pointer_is_filler(ptr.compression)) continue;
        if ((ptr.compression & 3) == 3) ++s.count_a;
        if ((ptr.compression & 6) == 6) ++s.count_b;
        // Written as a subtraction so that it cannot overflow: offset 4000 with length 0xFFFFFFFF
        // would wrap to 3999 if added in 32 bits, but here it is compared with page_size - 4000
        // and refused.
        if (ptr.offset > s.page_size || ptr.length > s.page_size - ptr.offset) return kErrPointer;
        if (pointer_is_compressed_row(ptr.compression)) s.compressed_seen = true;
        if ((ptr.compression & 1) == 0)
            if (int32_t code = parse_subheader(s, page_number, ptr, i); code != 0) return code;
    }
    // The block count covers subheaders and rows together, so a surplus over the pointers is the
    // number of rows: 50 blocks and 8 pointers leave 42 rows. In a compressed file rows have
    // pointers of their own and this sum says nothing.
    if (!s.compressed_seen && blocks > count) {
        *has_rows = true;
        if (s.scan_row_page == 0) s.scan_row_page = page_number;
    }
    return 0;
}

// ---- Texts and columns --------------------------------------------------------------------

// The bytes a text reference names, or null when it lies outside its text subheader.
const uint8_t *text_at(const Sas7Reader &s, const TextRef &r, int32_t *code, int32_t outside) {
    // The caller supplies the error code, so that a bad label, name or format is reported as its
    // own kind. *code is left alone on success, and the result points into s.texts without a
    // terminating zero.
    if (r.index >= s.texts.size()) {
        *code = outside;
        return nullptr;
    }
    const Entry &e = s.texts[r.index];
    if (uint64_t{s.w} + r.offset + r.length > e.bytes.size()) {
        *code = outside;
        return nullptr;
    }
    return e.bytes.data() + s.w + r.offset;
}

// Three consecutive 16-bit fields: index, offset, length. If the entry ends before them they read
// as 0, and the zero length makes the reference count as absent.
TextRef ref_at(const Sas7Reader &s, const Entry &e, size_t at) {
    return {u16_in(s, e, at), u16_in(s, e, at + 2), u16_in(s, e, at + 4)};
}

// The entry of column i (from 0) across the subheaders of a list with entries of entry_size bytes.
const uint8_t *column_entry(const Sas7Reader &s, const std::vector<Entry> &list, uint32_t i, uint32_t entry_size,
                            int32_t length_code, int32_t *code) {
    // Names and attributes pack many columns into one subheader, so i is reduced by the entries of
    // each subheader passed. With 10 entries in the first, column 12 is entry 2 of the second.
    for (const Entry &e : list) {
        const uint32_t r = u16_in(s, e, s.w);
        // The 16-bit field after the signature is 8 plus the bytes of all entries. With 8-byte
        // entries a value of 88 gives (88 - 8) / 8 = 10 columns; anything that does not divide
        // evenly is refused.
        if (r < 8 || (r - 8) % entry_size != 0) {
            *code = length_code;
            return nullptr;
        }
        const uint32_t n = (r - 8) / entry_size;
        // The entry count is the subheader's own claim, so it is held against the bytes really
        // stored before a pointer into them is returned.
        if (s.o->text_first + uint64_t{n} * entry_size > e.bytes.size()) {
            *code = length_code;
            return nullptr;
        }
        if (i < n) return e.bytes.data() + s.o->text_first + size_t{i} * entry_size;
        i -= n;
    }
    *code = kErrColumnMissing;
    return nullptr;
}

// Converts the copy, never the stored text: several references may share the same bytes, and
// converting those in place would translate them twice.
std::string text_copy(const Sas7Reader &s, const uint8_t *p, size_t n) {
    std::string text(reinterpret_cast<const char *>(p), n);
    if (s.ebcdic) ebcdic_to_ascii(text.data(), static_cast<long>(text.size()));
    return text;
}

// Builds variable i from four sources: its own format and label subheader, the text subheaders,
// and its entries in the name and attribute lists. The column joins s.columns last, after all
// checks, so that list holds just columns whose place in the row is valid.
int32_t read_column(Environment *env, Sas7Reader &s, uint32_t i, Variable *v) {
    // There is one format and label subheader per column, so i indexes the list directly, unlike
    // names and attributes, which go through column_entry.
    if (i >= s.format_label.size()) return s.format_label.empty() ? kErrListEmpty : kErrListIndex;
    const Entry &fl = s.format_label[i];
    const uint16_t format_width = u16_in(s, fl, s.o->fmt_width);
    const uint16_t format_decimals = u16_in(s, fl, s.o->fmt_decimals);
    int32_t code = 0;

    // Label: one outside its text is no label.
    const TextRef label_ref = ref_at(s, fl, s.o->fmt_label);
    if (label_ref.length != 0) {
        // A label that names a text subheader outside the list fails the file, while one that
        // merely runs past the end of an existing subheader is dropped below and the column is
        // kept.
        if (label_ref.index >= s.texts.size()) return kErrLabelText;
        int32_t ignored = 0;
        if (const uint8_t *p = text_at(s, label_ref, &ignored, 0)) {
            const std::string label = text_copy(s, p, label_ref.length);
            v->label = mem_strndup(env, label.data(), label.size());
            v->label_length = static_cast<uint32_t>(label.size());
        }
    }
    // Format and informat names (the informat is checked and dropped).
    const TextRef format_ref = ref_at(s, fl, s.o->fmt_format);
    std::string format;
    if (format_ref.length != 0) {
        const uint8_t *p = text_at(s, format_ref, &code, kErrFormatRef);
        if (p == nullptr) return code;
        format = text_copy(s, p, format_ref.length);
    }
    const TextRef informat_ref = ref_at(s, fl, s.o->fmt_informat);
    if (informat_ref.length != 0 && text_at(s, informat_ref, &code, kErrInformatRef) == nullptr) return code;

    // Name.
    const uint8_t *name_entry = column_entry(s, s.names, i, 8, kErrNameLength, &code);
    if (name_entry == nullptr) return code;
    const TextRef name_ref = {s.u16(name_entry), s.u16(name_entry + 2), s.u16(name_entry + 4)};
    if (name_ref.length == 0) return kErrNoName;
    const uint8_t *name_bytes = text_at(s, name_ref, &code, kErrNameRef);
    if (name_bytes == nullptr) return code;
    // Cut to kVarNameMax before the copy, because trimmed has room for that many bytes and the
    // terminator.
    std::string name = text_copy(s, name_bytes, std::min<size_t>(name_ref.length, kVarNameMax));
    char trimmed[kVarNameMax + 1];
    copy_field_trim(trimmed, name.data(), name.size());
    // A name made up of nothing but padding has a non-zero length and is caught here, after
    // trimming.
    if (trimmed[0] == '\0') return kErrNoName;

    // Place in the row and type.
    const uint8_t *attr = column_entry(s, s.attributes, i, s.w + 8, kErrAttributeLength, &code);
    if (attr == nullptr) return code;
    Column c;
    c.variable = v;
    c.offset = s.wide(attr);
    c.width = s.u32(attr + s.w);
    c.type = attr[s.w + 6];
    if (c.type != 1 && c.type != 2) return kErrColumnType;
    if (uint64_t{c.offset} + c.width > s.row_length || (c.type == 1 && (c.width < 1 || c.width > 8)))
        return kErrColumnPlace;

    var_set_name(env, v, trimmed);
    v->type = c.type == 1 ? kTypeFloat : kTypeString;
    v->input_position = c.offset;
    v->input_width = c.width;
    v->print_width = static_cast<int32_t>(c.width);
    v->column_format_info1 = format_width;
    v->column_format_info2 = format_decimals;
    // The cap keeps the value from wrapping in the one-byte field: 300 decimals become 254, where
    // a bare cast would give 44. Without a format name and width the variable gets kDecimalsNone
    // instead.
    v->decimals = format.empty() && format_width == 0 ? kDecimalsNone
                                                      : static_cast<uint8_t>(std::min<uint16_t>(format_decimals, 254));
    if (!format.empty()) {
        copy_field_trim(v->native_format, format.data(), std::min<size_t>(format.size(), kNativeFormatMax));
        v->native_format_full = mem_strndup(env, format.data(), format.size());
        // Just numbers can turn into a date or time type by their format; a string column stays a
        // string whatever its format is called.
        if (v->type != kTypeString) {
            const int kind = sasfmt_classify_date_format(v->native_format, nullptr);
            if (kind != 0) v->type = static_cast<uint16_t>(kind);
        }
    }
    // Taken after the date check, so the native type already includes a date or time type found
    // from the format.
    v->native_type = v->type;
    if (!format.empty() || format_width != 0)
        sasfmt_set_display(v, v->native_format_full != nullptr ? v->native_format_full : v->native_format, format_width,
                           format_decimals);
    s.columns.push_back(c);
    return 0;
}

// The label is optional, so every failure here ends in a warning and the dictionary goes on. It
// must run after the scan has collected the text subheaders, since the label lies in the first of
// them.
void read_dataset_label(Environment *env, Sas7Reader &s) {
    if (s.label_length == 0 || s.label_offset == 0) return;
    int32_t code = 0;
    // A label holds at most 256 bytes. Its offset is any place in the first text subheader:
    // writers that put the column names first (ReadStat) place it thousands of bytes in.
    if (s.label_length >= 257) {
        code = kErrLabelLength;
    } else if (s.texts.empty()) {
        code = kErrLabelNoText;
    } else if (const uint8_t *p = text_at(s, {0, s.label_offset, s.label_length}, &code, kErrLabelRange)) {
        if (p[0] == 0) {
            code = kErrLabelNoZero;
        } else {
            std::string text = text_copy(s, p, s.label_length);
            // Cuts the label at its first zero byte; the lines after it strip blanks from both
            // ends. A label with nothing left is ignored without a message.
            text.resize(strnlen(text.c_str(), text.size()));
            const size_t start = text.find_first_not_of(' ');
            text = start == std::string::npos ? std::string() : text.substr(start);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (!text.empty()) {
                env->transfer.file_label = mem_strdup(env, text.c_str());
                send_message(env, kMsgInfo, "%sSAS Dataset description was found and sucessfully parsed: %s",
                             "Info:\t", env->transfer.file_label);
            }
            return;
        }
    }
    send_message(env, kMsgWarnings, "%sSAS Dataset description was found but could not be parsed, error: %d",
                 "Warning:", static_cast<int>(code));
}

// ---- The dictionary -----------------------------------------------------------------------

int32_t read_header(Environment *env, Sas7Reader &s) {
    TransferState &t = env->transfer;
    s.file_size = fobj_length64(s.file);
    if (s.file_size < 0) return kErrTell;
    if (fobj_seek64(s.file, 0, SEEK_SET) != 0) return kErrSeek;
    if (fobj_read(s.file, s.header, kHeaderRead) != static_cast<int32_t>(kHeaderRead)) return kErrShortHeader;
    const uint8_t *h = s.header;

    // Platform bytes. Files of other writers (R haven, ReadStat) name no listed platform: layout,
    // alignment and byte order then come from bytes 32, 35 and 37 alone.
    const uint8_t b32 = h[kOffLayout], b35 = h[kOffAlign1], b36 = h[kOffPlatform], b37 = h[kOffByteOrder];
    if (b32 != 0x22 && b32 != 0x33) return kErrLayoutByte;
    if (b37 > 1) return kErrByteOrderByte;
    const uint16_t pair = get_u16_le(h + kOffPlatformPair);
    // Packs the header bytes into one key, a group of bits for each property. Layout 0x33, byte
    // order 1, alignment '3', platform byte 0x20 and pair 305 give 0x2 | 0x200 | 0x10 | 0x20 |
    // 0x400 = 0x632. Unknown values add no bit.
    uint32_t code = (b32 == 0x22 ? 0x1 : 0x2) | (b37 == 0 ? 0x100 : 0x200);
    code |= b35 == '1' ? 0x4 : b35 == '2' ? 0x8 : b35 == '3' ? 0x10 : 0;
    code |= b36 == 0x20 ? 0x20 : b36 == 0x22 ? 0x40 : b36 == 0x33 ? 0x80 : 0;
    code |= pair == 305 ? 0x400 : pair == 545 ? 0x800 : pair == 1074 ? 0x1000 : pair == 2098 ? 0x2000 : 0;
    s.platform = 0;
    s.family = kFamilyUnlisted;
    if (int index = 0; sas_platform_index(code, &index) == 0) {
        s.platform = index;
        // index counts from 1, leaving platform 0 free to mean unlisted, hence the - 1 into the
        // table.
        s.family = SasPlatformTable[index - 1].family;
    }
    s.w = b32 == 0x33 ? 8 : 4;
    s.a2 = b32 == 0x33 ? 4 : 0;
    s.a1 = b35 == '3' ? 4 : 0;
    s.swap = b37 == 0 ? 1 : 0;
    s.o = &kOffsets[s.w == 8 ? 1 : 0];
    s.ibm = s.platform == kPlatformMvs32;

    // The password field is shifted by both a1 and a2, while header length, page size and page
    // count below are shifted by a1 alone.
    double password = get_f64(h + kOffPassword + s.a1 + s.a2, s.swap);
    if (password != 0.0) return kErrPassword;

    // Encoding: named for the input encoder, which the core opens again after the dictionary.
    const int32_t encoding = h[kOffEncodingOld] | h[kOffEncoding];
    t.declared_encoding_code = encoding;
    int found = 0;
    const char *name = enc_name_from_sas_code(encoding, &found);
    if (found != 0 && name != nullptr && name[0] != '\0') {
        t.file_input_encoding = mem_strdup(env, name);
        std::snprintf(t.declared_encoding_text, sizeof t.declared_encoding_text, "%s", name);
    } else if (encoding != 0) {
        send_message(env, kMsgWarnings, "%s<%s>", "Warning:",
                     "The input SAS dataset uses the encoding that currently is not supported, therefore the "
                     "default codepage will be used.");
    }

    char type[9];
    std::memcpy(type, h + kOffFileType, 8);
    type[8] = '\0';
    // Captures type by reference, so the second call sees the text after its conversion. A type
    // that is known only after conversion is what marks the whole file as EBCDIC.
    auto is_known = [&] { return std::memcmp(type, "DATA", 4) == 0 || std::memcmp(type, "EXTATTR", 7) == 0; };
    if (!is_known()) {
        ebcdic_to_ascii(type, 8);
        if (!is_known()) return kErrFileType;
        s.ebcdic = true;
    }

    s.header_length = s.u32(h + kOffHeaderLength + s.a1);
    s.page_size = s.u32(h + kOffPageSize + s.a1);
    // A page holds at least its header and one pointer.
    if (s.page_size == 0 || (s.page_size & 1) != 0 || s.page_size > kPageSizeMax ||
        s.page_size < s.o->page_pointers + s.o->pointer_size)
        return kErrPageSize;
    if (s.header_length < kHeaderRead || s.header_length > s.file_size) return kErrFileSize;
    const int64_t body = s.file_size - s.header_length;
    // No page buffer larger than the file: a page size beyond it holds no page.
    if (s.page_size > body) return kErrFileSize;
    // When the pages fill the body exactly, the file size alone gives the count and the header's
    // figure is not consulted. With a remainder, just the two Windows platforms are accepted: for
    // 10 whole pages and a rest, a stated 10 passes, 9 passes with a warning, and 11 is an error.
    const int64_t whole = body / s.page_size;
    if (whole > UINT32_MAX) return kErrFileSize;
    if (body % s.page_size == 0) {
        s.page_count = static_cast<uint32_t>(whole);
    } else {
        const uint32_t stated = s.wide(h + kOffPageCount + s.a1);
        const bool windows = s.platform == kPlatformWindows32 || s.platform == kPlatformWindows64;
        if (!windows || stated > whole) return kErrFileSize;
        if (whole > stated)
            send_message(env, kMsgWarnings,
                         "%sAccording to the file header information, the file should contain %d pages but it's "
                         "longer than needed.",
                         "Warning:", static_cast<int>(stated));
        s.page_count = stated;
    }
    return 0;
}

int32_t read_dictionary(Environment *env, Sas7Reader &s) {
    TransferState &t = env->transfer;
    if (int32_t code = read_header(env, s); code != 0) return code;
    // Allocated after read_header has bounded page_size by both kPageSizeMax and the file's size,
    // so a damaged header cannot ask for a huge buffer. All page reads share this buffer.
    s.page.assign(s.page_size, 0);

    int32_t result = 0;
    for (uint32_t n = 1; n <= s.page_count; ++n) {
        if (int32_t code = read_page(s, n); code != 0) {
            // read_page reports failed seeks with the code meant for row reading; during the
            // dictionary it is changed to kErrSeek so the two stages stay distinguishable.
            result = code == kErrDataSeek ? kErrSeek : code;
            break;
        }
        bool has_rows = false;
        if (int32_t code = walk_page(s, n, &has_rows); code != 0) {
            result = code;
            break;
        }
        // In an uncompressed file the dictionary normally ends where the rows begin, which spares
        // reading the data pages. Compressed files, and files whose counts subheader points
        // further, are scanned on.
        if (has_rows && !s.compressed_seen && !s.continue_scan) break;
    }
    // There must be exactly one row size subheader: with none there is no row length, and with two
    // the fields copied during the scan would come from the later one while front() gives the
    // first.
    if (result == 0 && s.row_size.size() != 1) result = kErrRowSizeCount;
    if (result == 0) {
        const Entry &e = s.row_size.front();
        s.total_rows = wide_in(s, e, s.o->row_total);
        // All bits set is treated as no row count, and the file then reads as having no rows.
        if (s.total_rows == 0xFFFFFFFFu) s.total_rows = 0;
        s.row_length = wide_in(s, e, s.o->row_length);
        if (s.row_length == 0 || s.row_length >= s.page_size) result = kErrRowLength;
    }
    if (result == 0 && s.column_size.size() != 1) result = kErrColumnSizeCount;
    if (result != 0) return result;
    s.column_count = wide_in(s, s.column_size.front(), s.w);

    // Compression, by the name in the first text subheader, or by the row size subheader's
    // reference to it (files of other writers).
    if (!s.texts.empty()) {
        // Compares 8 bytes without a length of its own, so both calls below pass references of
        // length 8, which text_at has checked against the stored text.
        auto names = [&](const uint8_t *p) {
            if (p == nullptr) return kCompressionNone;
            if (std::memcmp(p, kRleName, 8) == 0) return kCompressionRle;
            if (std::memcmp(p, kRdcName, 8) == 0) return kCompressionRdc;
            return kCompressionNone;
        };
        int32_t ignored = 0;
        s.compression = names(text_at(s, {0, 12, 8}, &ignored, 0));
        if (s.compression == kCompressionNone && s.compression_ref.length == 8)
            s.compression = names(text_at(s, s.compression_ref, &ignored, 0));
    }
    if (s.compression == kCompressionRle) send_message(env, kMsgInfo, "%sThe input SAS dataset uses RLE compression.", "Info:\t");
    if (s.compression == kCompressionRdc) send_message(env, kMsgInfo, "%sThe input SAS dataset uses RDC compression.", "Info:\t");
    if (s.compression == kCompressionNone && s.compressed_seen) {
        raise_fatal_error(env, "Type of compression has not been identified correctly: ", t.input_path);
    }
    if (s.deleted_rows > 0) {
        if (s.deleted_rows == 1)
            send_message(env, kMsgInfo,
                         "%sThe input SAS dataset contains %d physical records but %d is marked as deleted and will "
                         "be excluded from the transfer.",
                         "Info:\t", static_cast<int>(s.total_rows), static_cast<int>(s.deleted_rows));
        else
            send_message(env, kMsgInfo,
                         "%sThe input SAS dataset contains %d physical records but %d are marked as deleted and will "
                         "be excluded from the transfer.",
                         "Info:\t", static_cast<int>(s.total_rows), static_cast<int>(s.deleted_rows));
    }
    // Catches files whose pointer flags contradict each other or the compression name, before any
    // row is unpacked on the strength of them.
    if (s.count_a != s.count_b || (s.compression == kCompressionNone && (s.count_a != 0 || s.count_b != 0)))
        return kErrCompressionBytes;

    // Files of other writers name no first data page: the scan found it.
    if (s.first_data_page == 0 || s.first_data_page > s.page_count) {
        // scan_row_page is still 0 when the scan met no rows; the row readers then start from page
        // 1. The pointer matters for compressed files alone, as plain rows are found by position.
        s.first_data_page = s.scan_row_page;
        if (s.compression != kCompressionNone) s.first_row_pointer = s.scan_row_pointer;
    }
    // Guarantees a format and label subheader for every column before the variables are allocated,
    // and caps the count at 2^20 so that a damaged value cannot cause a vast allocation.
    if (s.column_count > s.format_label.size() || s.column_count > (1u << 20)) return s.format_label.empty() ? kErrListEmpty : kErrListIndex;

    // The variable list takes a signed 32-bit case count, so larger totals are clamped here; the
    // row readers go on using the full total_rows. Deleted rows are still included in this number.
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(s.total_rows, INT32_MAX));
    t.input_case_count_stated = 1;
    var_list_alloc(env, static_cast<int32_t>(s.column_count));
    read_dataset_label(env, s);
    s.columns.reserve(s.column_count);
    Variable *v = t.variables;
    // Walks the list in step with the column numbers; it relies on var_list_alloc having made
    // column_count linked variables.
    for (uint32_t i = 0; i < s.column_count; ++i, v = v->next)
        if (int32_t code = read_column(env, s, i, v); code != 0) return code;
    // Sized once, to exactly row_length; both row readers and the decompressors write at most that
    // many bytes into it.
    s.row.assign(s.row_length, 0);
    return 0;
}

// ---- Rows ---------------------------------------------------------------------------------

void rewind(Sas7Reader &s) {
    s.page_needed = true;
    s.page_without_rows = false;
    s.current_page = 0;
    s.pages_read = 0;
    s.taken_from_page = 0;
    s.page_rows = 0;
    s.rows_read = 0;
    s.row_offset = 0;
    s.pointer_index = 0;
    s.block_count = 1;
    s.has_bitmap = false;
    s.bitmap.clear();
}

// The rows of an uncompressed page: their start, count and deletion bitmap.
int32_t parse_data_page(Sas7Reader &s) {
    const uint8_t *page = s.page.data();
    s.page_rows = 0;
    s.has_bitmap = false;
    const uint16_t type = s.u16(page + s.o->page_block_count - 2);
    if ((type & kPageNothing) != 0) return 0;
    const uint32_t blocks = s.u16(page + s.o->page_block_count);
    const uint32_t count = s.u16(page + s.o->page_subheader_count);
    if (s.o->page_pointers + uint64_t{count} * s.o->pointer_size > s.page_size) return kErrPointer;
    uint64_t end = s.o->page_pointers + uint64_t{count} * s.o->pointer_size;
    uint32_t last_subheader = s.page_size;
    for (uint32_t i = 0; i < count; ++i) {
        const Pointer ptr = pointer_at(s, page + s.o->page_pointers + size_t{i} * s.o->pointer_size);
        if (ptr.offset > s.page_size) return kErrPointer;
        // Pointers with bit 0 set push the start of the rows back by their length. Of the others
        // the offset of the last one is kept, or the page size when there is none; on a mixed page
        // the deletion bitmap ends there.
        if ((ptr.compression & 1) != 0) end += ptr.length;
        else last_subheader = ptr.offset;
    }
    // No rows on this page: page_rows stays 0 and next_plain_row moves on to the next page.
    if (blocks <= count) return 0;
    const bool mix = type == kPageMix;
    uint64_t data = end;
    // The offset byte of a mixed page counts from 1: a value of 1 puts the rows right at end, 5
    // leaves a gap of 4 bytes. Without it, an end that leaves a remainder of 4 moves to the next
    // multiple of 8, as 100 does to 104.
    if (mix && (s.row_flags & 1) != 0) data = end + s.mix_offset_byte - 1;
    else if (data % 8 != 0) data += data % 8;
    const uint32_t rows = blocks - count;
    // Makes the unchecked row copies in next_plain_row stay inside the page.
    if (data + uint64_t{rows} * s.row_length > s.page_size) return kErrPointer;
    s.row_offset = static_cast<size_t>(data);
    s.page_rows = rows;

    if (s.deleted_rows == 0) return 0;
    if ((s.row_flags & 1) == 0) return kErrBitmapFlag;
    uint64_t from = 0, to = 0;
    if (mix) {
        // One bit per row, rounded up to whole bytes and placed right before the last subheader:
        // for 20 rows that is 27 / 8 = 3 bytes, so with the subheader at 4000 the bitmap covers
        // 3997 to 3999.
        const uint64_t n = (uint64_t{s.mix_max_rows} + 7) / 8;
        if (n > last_subheader) return kErrPointer;
        from = last_subheader - n;
        to = last_subheader;
    } else {
        const int64_t d = s.bitmap_locator, r = s.row_length;
        const int64_t tt = d - r;
        if (tt <= 0) return kErrPointer;
        // 8 * r + 1 is the space of eight rows and their bitmap byte. With r = 100 and d = 4000,
        // tt is 3900, q is 4 and m is 696, more than r, so the bitmap starts at 4000 - 4 - 1 =
        // 3995. With d = 3354, m is 50 and it starts at tt, 3254.
        const int64_t q = tt / (8 * r + 1), m = tt - q * (8 * r + 1);
        from = static_cast<uint64_t>(m == 0 || m > r ? d - q - 1 : tt);
        to = s.page_size;
    }
    // Besides staying in the page, the bitmap must begin after the last row; an overlap would mean
    // that row data is taken for deletion marks.
    if (from >= to || to > s.page_size || from < data + uint64_t{rows} * s.row_length) return kErrPointer;
    s.bitmap.assign(page + from, page + to);
    s.has_bitmap = true;
    return 0;
}

// number counts rows from 0 within the page, highest bit first: row 10 is byte 1, mask 0x80 >> 2 =
// 0x20. A row beyond the end of the bitmap counts as present.
bool row_deleted(const Sas7Reader &s, uint32_t number) {
    if (s.deleted_rows == 0 || !s.has_bitmap) return false;
    const size_t byte = number / 8;
    return byte < s.bitmap.size() && (s.bitmap[byte] & (0x80 >> (number % 8))) != 0;
}

void log_deleted(Environment *env, uint64_t number) {
    if (env->transfer.optimize_state == nullptr) return;
    send_message(env, kMsgInfo, "%sThe input record number %d is marked as deleted and will be excluded from the transfer.",
                 "Info:\t", static_cast<int>(number));
}

// The next row of an uncompressed file into the row buffer: 0 or a code (38 at the end).
int32_t next_plain_row(Environment *env, Sas7Reader &s) {
    for (;;) {
        if (s.rows_read >= s.total_rows) return kErrNoMoreRows;
        if (s.page_needed) {
            // One before the first data page, as the page number is raised just before the read.
            if (s.current_page == 0) s.current_page = s.first_data_page > 0 ? s.first_data_page - 1 : 0;
            if (s.current_page >= s.page_count) return kErrNoMoreRows;
            ++s.current_page;
            ++s.pages_read;
            if (int32_t code = read_page(s, s.current_page); code != 0) return code;
            s.taken_from_page = 0;
            if (int32_t code = parse_data_page(s); code != 0) return code;
            // page_needed is still true here, so the loop loads the following page, until one has
            // rows or the pages run out.
            if (s.page_rows == 0) continue;
            if (s.row_offset == 0) return kErrDataOffset;
            s.page_needed = false;
        }
        // Kept before the counter moves, because the bitmap is indexed by the row's place on the
        // page, while rows_read below counts from 1 over the whole file.
        const uint32_t number = s.taken_from_page;
        std::memcpy(s.row.data(), s.page.data() + s.row_offset, s.row_length);
        s.row_offset += s.row_length;
        ++s.taken_from_page;
        // Deleted rows are counted too, because total_rows is the number of physical records.
        // Counting just the rows returned would make the end look too early and raise
        // kErrDataEnded.
        ++s.rows_read;
        if (s.taken_from_page >= s.page_rows) s.page_needed = true;
        if (!row_deleted(s, number)) return 0;
        log_deleted(env, s.rows_read);
    }
}

// The next row of a compressed file.
int32_t next_compressed_row(Environment *env, Sas7Reader &s) {
    for (;;) {
        if (s.rows_read >= s.total_rows) return kErrNoMoreRows;
        if (s.page_needed) {
            if (s.current_page == 0) {
                s.current_page = s.first_data_page > 0 ? s.first_data_page - 1 : 0;
                // first_row_pointer applies to the first data page alone, where dictionary
                // subheaders may stand ahead of the rows; later pages begin at pointer 0.
                s.pointer_start = s.first_row_pointer > 0 ? s.first_row_pointer - 1 : 0;
            } else {
                s.pointer_start = 0;
            }
            // The next page that is not passed over.
            for (;;) {
                if (s.current_page >= s.page_count) return kErrNoMoreRows;
                ++s.current_page;
                ++s.pages_read;
                if (int32_t code = read_page(s, s.current_page); code != 0) return code;
                const uint16_t type = s.u16(s.page.data() + s.o->page_block_count - 2);
                s.block_count = s.u16(s.page.data() + s.o->page_subheader_count);
                if ((type & kPageNothing) == 0) break;
                // The first data page itself was passed over, so its starting pointer must not be
                // carried to the page read next.
                s.pointer_start = 0;
            }
            if (s.o->page_pointers + uint64_t{s.block_count} * s.o->pointer_size > s.page_size) return kErrPointer;
            s.pointer_index = s.pointer_start;
            s.page_needed = false;
        }
        if (s.pointer_index >= s.block_count) {
            s.page_needed = true;
            continue;
        }
        const Pointer ptr =
            pointer_at(s, s.page.data() + s.o->page_pointers + size_t{s.pointer_index} * s.o->pointer_size);
        ++s.pointer_index;
        if (pointer_is_filler(ptr.compression)) {  // ends the page's rows
            s.page_needed = true;
            continue;
        }
        // Same flag test as count_a in walk_page. These pointers carry no row and are skipped
        // without being counted.
        if ((ptr.compression & 3) == 3) continue;
        if (ptr.offset > s.page_size || ptr.length > s.page_size - ptr.offset) return kErrPointer;
        const uint8_t *source = s.page.data() + ptr.offset;
        const bool row = pointer_is_compressed_row(ptr.compression) ||
                         (ptr.compression == 0 && ptr.type == 1 && !known_signature(signature_of(s, source, ptr.length)));
        if (!row) continue;  // a subheader among the rows
        // Counted before the deletion test, so deleted rows use up total_rows just as they do in
        // plain files.
        ++s.rows_read;
        if (pointer_is_deleted_row(ptr.compression)) {
            log_deleted(env, s.rows_read);
            continue;
        }
        // A compressed file may hold single rows as they are. Such a row needs at least row_length
        // bytes, and anything beyond that is ignored.
        if (!pointer_is_compressed_row(ptr.compression)) {
            if (ptr.length < s.row_length) return kErrPointer;
            std::memcpy(s.row.data(), source, s.row_length);
            return 0;
        }
        // sas7_read_record comes here just when a compression was identified, so anything other
        // than RDC is RLE. A non-zero code from either ends the reading through fail.
        const int32_t code = s.compression == kCompressionRdc
                                 ? SasRdcDecompress(source, ptr.length, s.row.data(), s.row_length)
                                 : SasRleDecompress(source, ptr.length, s.row.data(), s.row_length);
        return code;
    }
}

// The data trace of one value, when the caller asked for the data category.
void trace_value(Environment *env, const Variable *v, int number, const char *text) {
    send_message(env, kMsgData, "%s<%s> [%d]: <%s> = <%s>", "Data:\t", v->name, number, text,
                 v->label != nullptr ? v->label : "NULL");
}

// Moves the row buffer into the output record, one slot per selected variable, and sets
// missing_now for each of them. A missing number leaves its slot untouched, so missing_now has to
// be looked at before the slot.
void store_row(Environment *env, Sas7Reader &s) {
    unsigned char *record = env->transfer.record_buffer;
    const bool trace = message_wanted(env, kMsgData);
    if (trace) send_message(env, kMsgData, "%s<%s> [%d]", "Data:\t", " Current record: ", static_cast<int>(s.rows_read));
    int number = 0;
    for (const Column &c : s.columns) {
        Variable *v = c.variable;
        // Raised before unselected variables are skipped, so the number in the trace is the
        // column's position in the file.
        ++number;
        if (!v->selected || record == nullptr) continue;
        unsigned char *slot = record + v->offset;
        uint8_t *field = s.row.data() + c.offset;
        if (c.type == 2) {
            if (c.width < 1) {
                v->missing_now = kMissingSystem;
                continue;
            }
            // Converted in place, which is harmless because the row buffer is filled afresh for
            // every row.
            if (s.ebcdic) ebcdic_to_ascii(field, static_cast<long>(c.width));
            // print_width starts out as the column width; if it is smaller by now, the text is cut
            // to it, and a negative value leaves no text.
            const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
            char *text = reinterpret_cast<char *>(slot);
            copy_field_trim(text, reinterpret_cast<const char *>(field), std::min<size_t>(c.width, room));
            const size_t length = std::strlen(text);
            v->missing_now = length == 0 ? kMissingSystem : kMissingNone;
            if (trace && length > 0) {
                if (c.width > 32) trace_value(env, v, number, ("[First 32 bytes]:" + std::string(text, std::min<size_t>(length, 32))).c_str());
                else trace_value(env, v, number, text);
            }
            continue;
        }
        unsigned char bytes[8] = {};
        // A shortened number lacks its low-order bytes, which stay 0. With width 3 the bytes go to
        // 0 to 2 when the high byte comes first, and to 5 to 7 when it comes last.
        std::memcpy(bytes + (s.swap ? 0 : 8 - c.width), field, c.width);
        double value = 0;
        if (s.ibm) {
            unsigned char native[8];
            if (fp_convert_double(bytes, kFloatIbm, native, kFloatNative) != 0) {
                v->missing_now = kMissingSystem;
                continue;
            }
            value = get_f64_le(native);
        } else {
            value = get_f64(bytes, s.swap);
        }
        unsigned char le[8];
        std::memcpy(le, &value, 8);
        // Has to come before the date conversion, which would otherwise do arithmetic on a missing
        // value. The original width is passed because very short numbers have no byte for the kind
        // of missing.
        v->missing_now = sas_classify_missing(le, c.width, s.family);
        if (v->missing_now != kMissingNone) {
            if (trace) trace_value(env, v, number, ".");
            continue;
        }
        if (trace) {
            char shown[40];
            std::snprintf(shown, sizeof shown, "%015E", value);
            trace_value(env, v, number, shown);
        }
        // Done after the trace, which therefore shows the number as stored in the file.
        if (v->type >= kTypeDate) value = sas_date_to_internal(value, v);
        std::memcpy(slot, &value, sizeof value);
    }
}

// Reports a row error and ends the reading for good. The reset destroys the object s refers to, so
// callers must return straight away; a later sas7_read_record finds no reader and returns -1.
int32_t fail(Environment *env, Sas7Reader &s, int32_t code) {
    const uint64_t rows = s.rows_read, total = s.total_rows;
    report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
    if (code == kErrDataEnded || code == kErrShortPage) {
        TransferState &t = env->transfer;
        // The extra sentence is appended to the text already in the message buffer; strnlen keeps
        // the position inside it even if no terminator is found.
        const size_t used = strnlen(t.message_buffer, sizeof t.message_buffer);
        std::snprintf(t.message_buffer + used, sizeof t.message_buffer - used,
                      "\nThe data of %s ended after row %llu of %llu.", t.input_path,
                      static_cast<unsigned long long>(rows), static_cast<unsigned long long>(total));
    }
    env->transfer.input_state.reset();
    return -2;
}

}  // namespace

// Looks the packed header key up in the table and gives its position counting from 1. Key 0
// returns 3 and an unlisted key 4, both with *index 0; read_header treats either as an unlisted
// platform.
int sas_platform_index(uint32_t code, int *index) {
    *index = 0;
    if (code == 0) return 3;
    for (int i = 0; i < static_cast<int>(std::size(SasPlatformTable)); ++i)
        if (SasPlatformTable[i].code == code) {
            *index = i + 1;
            return 0;
        }
    return 4;
}

// Expects the double with its high byte last. Returns kMissingNone for ordinary numbers, 2 to 27
// for the lettered missings .A to .Z, and the system or underscore code otherwise.
uint8_t sas_classify_missing(const unsigned char *bytes, uint32_t width, int family) {
    const uint16_t top = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
    // Missing values have all exponent bits set. The kind is in the third byte from the top, which
    // a number of fewer than 3 bytes does not store.
    if ((top & 0x7FF0) != 0x7FF0 || width < 3) return kMissingNone;
    const unsigned t = bytes[5];
    if (family == 1) {
        // Here the byte is the complement of an EBCDIC letter, whose alphabet has gaps, hence
        // three ranges: 62 gives 193, the letter A, and code 2; 22 gives 233, the letter Z, and
        // code 27.
        const unsigned e = 255 - t;
        if (t < 22 || t > 62) return kMissingSystem;
        if (e >= 193 && e <= 201) return static_cast<uint8_t>(e - 193 + 2);
        if (e >= 209 && e <= 217) return static_cast<uint8_t>(e - 209 + 11);
        if (e >= 226 && e <= 233) return static_cast<uint8_t>(e - 226 + 20);
        return kMissingSystem;
    }
    // An unlisted platform is tested against both sets of values. That works because the ranges
    // 165 to 190 and 228 to 253 do not meet: 190 and 253 both give 2, 165 and 228 both give 27.
    const bool windows = family == 0 || family == kFamilyUnlisted;
    const bool unix = family == 2 || family == kFamilyUnlisted;
    if (windows && t >= 165 && t <= 190) return static_cast<uint8_t>(192 - t);
    if (unix && t >= 228 && t <= 253) return static_cast<uint8_t>(255 - t);
    if ((windows && (t == 210 || t == 0xA0)) || (unix && t == 255)) return kMissingUnderscore;
    return kMissingSystem;
}

// Entry point that builds the reader and the variable list. The row function is installed on
// success alone; on failure the state is dropped, so no half-read dictionary is left for later
// calls.
int32_t sas7_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<Sas7Reader>(t.input_state);
    s.file = t.input_file;
    const int32_t code = s.file != nullptr ? read_dictionary(env, s) : kErrNoContext;
    if (code == 0) {
        // The scan leaves some later page in the buffer, so the row position has to be set before
        // the first read.
        rewind(s);
        t.read_record = sas7_read_record;
        return 0;
    }
    t.input_state.reset();
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -1;
}

// Returns 0 with a row in the record buffer, -1 at the end of the data or without a reader, and -2
// after an error that was reported.
int32_t sas7_read_record(Environment *env) {
    Sas7Reader *s = reader_of(env);
    if (s == nullptr) return -1;
    const int32_t code = s->compression == kCompressionNone ? next_plain_row(env, *s) : next_compressed_row(env, *s);
    if (code == kErrNoMoreRows) {
        // Every row the header counts must come; pages that end before are a damaged file.
        if (s->rows_read < s->total_rows) return fail(env, *s, kErrDataEnded);
        // After a regular end the reader stands before the first row again, so another call starts
        // a second pass.
        rewind(*s);
        return -1;
    }
    if (code != 0) return fail(env, *s, code);
    store_row(env, *s);
    return 0;
}

int32_t sas7_restore_position(Environment *env) {
    Sas7Reader *s = reader_of(env);
    if (s == nullptr || s->file == nullptr) return kErrNoInput;
    // read_page seeks to an absolute place by itself, so this seek just shows that the file can
    // still be positioned before the state is rewound.
    if (fobj_seek64(s->file, 0, SEEK_SET) != 0) return kErrDataSeek;
    rewind(*s);
    return 0;
}

// Frees the reader and its buffers; a second call finds none and returns kErrNoContext.
int32_t sas7_close_input(Environment *env) {
    if (reader_of(env) == nullptr) return kErrNoContext;
    env->transfer.input_state.reset();
    return 0;
}

int32_t sas7_compression_kind(Environment *env) {
    const int id = env->transfer.input_format_id;
    // The format id is checked before the state is fetched, so another format's state is not taken
    // for this reader. Without a reader the answer is -1, which differs from kCompressionNone for
    // an uncompressed file.
    Sas7Reader *s = id == 38 || id == 62 ? reader_of(env) : nullptr;
    return s != nullptr ? s->compression : -1;
}

}  // namespace kr
