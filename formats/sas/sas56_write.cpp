// The SAS version 6 dataset writer.
//
// After the file header come pages of one size P. Page 1 ends with the member header (M bytes);
// below it the variable descriptors ("NAME" records, D bytes each) grow downwards, while their
// pointers grow upwards from the page header: the full form {length code, zeros, offset}, or on
// a later page for its first descriptor (at P - D) only the offset. The pointer list of a page
// ends with its last pointer again, an end mark and zeros to a multiple of 8. Rows follow the
// pointer list on the last page of descriptors while they fit, then fill pages of their own from
// the page header on. The close writes the last page and patches the page count into the file
// header and the counts and page numbers into the member header.
#include "formats/sas/sas56_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "formats/sas/sas56_layout.h"
#include "formats/sas/sas_formats.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace sas56;

// lay_out cuts every string column to this width and sas6_write_record sizes its text buffer from
// it, so raising it grows both together.
constexpr uint32_t kWidestString = 200;

// big_endian sets the byte order of numbers. unix_form selects the long file header, 8-byte
// numbers and even string widths. wide selects the second offset table and the longer pointer
// entries.
struct Style {
    bool big_endian, unix_form, wide;
};

// Any number other than 2 and 4 falls back to the Windows form, so an unknown style still gives a
// usable writer.
Style style_of(int32_t style) {
    switch (style) {
        case 2: return {true, true, false};
        case 4: return {false, true, true};
        default: return {false, false, false};
    }
}

// offset and width place the value in the dataset row. The place in the record buffer is the
// variable's own offset, which sas6_write_record reads separately. The variable belongs to the
// dictionary, not to the writer.
struct Column {
    Variable *variable = nullptr;
    uint32_t offset = 0, width = 0;
    bool string = false;
};

// Holds the one page being built and the totals for the final patch. The free part of the page
// runs from low up to high: pointers and rows raise low, descriptors lower high, and a page is
// written out before the two can meet.
struct Sas6Writer final : ModuleState {
    Style style{};
    const Offsets *o = &kOffsets[0];
    uint32_t header_size = kPcHeaderLength, type_byte = kPageTypePc;
    uint8_t dot_tag = kTagDotPc;
    std::vector<Column> columns;
    // threshold is the free space a page must still have before another row is put on it. It is at
    // least row_length + 32.
    uint32_t row_length = 0, page_size = 0, threshold = 0;
    std::vector<uint8_t> page;
    // page_number is the page now in the buffer, counted from 1, so page_number - 1 pages are in
    // the file. descriptors and rows count this page alone and return to 0 with each page written.
    uint32_t page_number = 1, low = 0, high = 0, descriptors = 0, rows = 0;
    // Facts the close patches into the member header.
    bool rows_page_written = false;
    uint32_t pages_with_rows = 0, first_rows_page = 0, last_name_page = 0, names_on_first = 0, rows_on_first = 0;
    uint32_t last_page = 0, last_blocks = 0;
    uint64_t records = 0;
    // Set when a full page could not be written. sas6_close_output then reports failure without
    // touching the file again.
    bool failed = false;

    // Numbers in the byte order of the style the open chose.
    int32_t swap() const { return style.big_endian ? 1 : 0; }
    void u32(uint8_t *p, uint32_t v) const { put_u32(v, p, swap()); }
    // The cast to a signed number keeps all 16 bits, so values above 32767 are stored unchanged.
    void u16(uint8_t *p, uint16_t v) const { put_i16(static_cast<int16_t>(v), p, swap()); }
};

Sas6Writer *writer_of(Environment *env) { return state_as<Sas6Writer>(env->transfer.output_state); }

void put_blanks(uint8_t *p, size_t n) { std::memset(p, ' ', n); }
void put_padded(uint8_t *p, const char *text, size_t n) {
    sas6_put_text(p, text, static_cast<uint32_t>(n));
}

// ---- Layout ----------------------------------------------------------------------------------

uint32_t windows_number_width(uint16_t type) {
    // Narrow integers are stored as doubles cut to their most significant bytes. Three bytes keep
    // the sign, 11 exponent bits and 12 fraction bits, which is exact for whole numbers up to
    // 8192; four bytes are exact up to 2097152.
    switch (type) {
        case kTypeByte: return 3;
        case kTypeInt: return 4;
        case kTypeLong: return 6;
        default: return 8;
    }
}

// Gives each selected variable its column and derives the page size from the row length. Columns
// are packed without alignment gaps, in dictionary order. False means that nothing is selected or
// that the row or page would be too large.
bool lay_out(Environment *env, Sas6Writer &s) {
    uint64_t offset = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        Column c;
        c.variable = v;
        c.string = v->type == kTypeString;
        if (c.string) {
            uint32_t width = static_cast<uint32_t>(std::max(v->print_width, 0));
            // The Windows form prefers an output width when one is set; the Unix forms go by the
            // print width alone.
            if (!s.style.unix_form && v->output_width != 0) width = v->output_width;
            width = std::max<uint32_t>(width, 1);
            // Odd widths grow by one: 5 becomes 6. The cap below is even, so it does not undo
            // this.
            if (s.style.unix_form) width += width & 1;
            if (width > kWidestString) {
                send_message(env, kMsgWarnings,
                             "%sThe width of the variable %s was cut to %d bytes, the widest string a SAS version 6 "
                             "dataset stores.",
                             "Warning:", v->name, static_cast<int>(kWidestString));
                width = kWidestString;
            }
            c.width = width;
        } else {
            c.width = s.style.unix_form ? 8 : windows_number_width(v->type);
        }
        c.offset = static_cast<uint32_t>(offset);
        offset += c.width;
        s.columns.push_back(c);
    }
    // The offset is summed in 64 bits, so a very long row is refused here instead of wrapping
    // round to a short one.
    if (s.columns.empty() || offset > 0x7FFFFFF0u) return false;
    const uint32_t r = static_cast<uint32_t>(offset);
    s.row_length = r;
    uint64_t p = 8192;
    // Long rows get a page sized for k rows, rounded up to a multiple of 512. For r = 300, k is 30
    // and 9000 bytes become 9216; for r = 1000, k is 16 and 16000 bytes become 16384.
    if (r >= 273) {
        const uint64_t k = r < 512 ? 30 : r < 16384 ? 16384 / r : 1;
        // The result must be a multiple of 8 first: the loop below steps by 8 and could not reach
        // a multiple of 512 from any other start.
        p = (k * r + 7) / 8 * 8;
        while (p % 512 != 0) p += 8;
    }
    // Short rows demand relatively more free space: 160 bytes for r = 8, 96 for r = 24, but 57 for
    // r = 25. In each case a row that passes the test leaves at least 32 bytes free.
    s.threshold = r < 9 ? 160 : r < 17 ? 128 : r < 25 ? 96 : r + 32;
    // A page of rows alone must hold one row under the threshold, or no row would ever fit.
    while (p - s.o->page_data < s.threshold) p += 512;
    // The limit keeps the page size within the signed 32-bit count that fobj_write is given.
    if (p > (1u << 30)) return false;
    s.page_size = static_cast<uint32_t>(p);
    return true;
}

// ---- Headers -------------------------------------------------------------------------------

void windows_header(const Sas6Writer &s, uint8_t *h) {
    // Fields that are not set here stay zero, so the caller must pass a zeroed buffer of
    // header_size bytes, as open_output does.
    static const uint8_t stamp[8] = {0x00, 0x00, 0xC0, 0x4C, 0x0F, 0x3B, 0xD1, 0x41};
    static const uint8_t a[12] = {0x95, 0x63, 0x91, 0x14, 0x54, 0x32, 0xC6, 0x1B, 0x23, 0x0E, 0x38, 0xDB};
    static const uint8_t b[12] = {0x77, 0x6D, 0x25, 0x1F, 0x77, 0xAD, 0xA9, 0x5C, 0xB7, 0x21, 0xEA, 0x68};
    put_padded(h + 0, "SAS", 8);
    put_padded(h + 8, "6.08.04", 8);
    put_padded(h + 16, "WIN", 8);
    put_padded(h + 24, " 3.10", 8);
    put_blanks(h + 32, 32);
    std::memcpy(h + 64, "KORRAPIN", 8);
    std::memcpy(h + 72, stamp, 8);
    std::memcpy(h + 80, a, 12);
    s.u32(h + kOffPcPageSize, s.page_size);
    // A provisional count, replaced by close_output once the number of pages is known.
    s.u32(h + kOffPageCountPc, 1);
    std::memcpy(h + 120, stamp, 8);
    std::memcpy(h + 128, b, 12);
}

void unix_header(const Sas6Writer &s, uint8_t *h) {
    // The two Unix forms share the text fields and differ in the offsets of the numbers. As in the
    // Windows header, the bytes not set rely on the zeroed buffer.
    const bool wide = s.style.wide;
    put_padded(h + 0, "SAS", 8);
    put_padded(h + 8, "6.11.00", 8);
    put_padded(h + 16, "KORRAPIN", 8);
    put_padded(h + 24, "DATA", 8);
    put_padded(h + 32, wide ? "DEC OSF1" : "SunOS", 8);
    put_padded(h + 40, wide ? "V3.2C" : "4.1", 8);
    put_padded(h + 48, wide ? "DEC" : "SUN", 8);
    put_padded(h + 56, wide ? "AXP" : "SUN 4", 8);
    s.u32(h + kOffUnixPageSize, s.page_size);
    if (wide) {
        static const uint8_t a[4] = {0x5D, 0x1E, 0xB4, 0x32}, b[4] = {0x38, 0x71, 0xFA, 0x7E};
        std::memcpy(h + 64, "Alpha AXP OSF/1 ", 16);
        s.u32(h + 96, 1);
        h[107] = 1;
        h[109] = 5;
        h[110] = 1;
        std::memcpy(h + 128, a, 4);
        std::memcpy(h + 136, a, 4);
        s.u32(h + kOffHeaderLength64, kUnixHeaderLength);
        for (uint32_t at : {152u, 160u, 168u}) std::memcpy(h + at, b, 4);
    } else {
        static const uint8_t a[8] = {0x32, 0xA1, 0x86, 0xB2, 0x32, 0xA1, 0x86, 0xB3}, b[4] = {0x7E, 0xEF, 0xE9, 0xD7};
        std::memcpy(h + 64, "SPARC", 5);
        s.u32(h + 104, 1);
        s.u16(h + 108, 2);
        std::memcpy(h + 120, a, 8);
        s.u32(h + kOffHeaderLength32, kUnixHeaderLength);
        for (uint32_t at : {132u, 136u, 140u}) std::memcpy(h + at, b, 4);
    }
}

// The member header as the open writes it; the close fills in the counts.
void member_header(const Sas6Writer &s, uint8_t *m, uint32_t variables) {
    // m points into the buffer of page 1, at its last member_size bytes, so this header reaches
    // the file together with that page. The counts stay zero until close_output patches them.
    const Offsets &o = *s.o;
    const bool wide = s.style.wide;
    std::memcpy(m, "XOEH", 4);
    s.u32(m + (wide ? 8 : 4), 1);
    s.u32(m + o.m_variables, variables);
    put_blanks(m + (wide ? 60 : 32), 48);
    std::memcpy(m + (wide ? 108 : 80), "DATASTEP", 8);
    put_blanks(m + (wide ? 116 : 88), 8);
    std::memcpy(m + (wide ? 152 : 120), "YZRH", 4);
    s.u32(m + (wide ? 160 : 124), 101);
    s.u32(m + o.m_variables2, variables);
    s.u32(m + (wide ? 184 : 136), 228);
    s.u32(m + o.m_record_length, s.row_length);
    s.u32(m + o.m_page_size, s.page_size);
    s.u32(m + (wide ? 232 : 160), 1);
    s.u16(m + (wide ? 240 : 164), 2);
    static const uint8_t windows[5] = {0x0F, 0x3B, 0x11, 0x0D, 0x00}, unix32[5] = {0xCD, 0x51, 0x5C, 0x5F, 0x00};
    static const uint8_t alpha[7] = {0x40, 0x77, 0x05, 0x61, 0xD1, 0x41, 0x00};
    if (wide) std::memcpy(m + o.m_platform, alpha, sizeof alpha);
    else std::memcpy(m + o.m_platform, s.style.unix_form ? unix32 : windows, 5);
    std::memcpy(m + o.m_compression, "NONE    EL", 10);
    if (wide) {
        m[389] = 2;
        put_blanks(m + 390, 8);
    }
}

// ---- Pages ---------------------------------------------------------------------------------

bool sas6_write_page(Environment *env, Sas6Writer &s) {
    // Completes the page header, notes what the close will need, writes the buffer and starts an
    // empty page. The notes must be taken before the counters are reset at the end.
    const Offsets &o = *s.o;
    uint8_t *p = s.page.data();
    // The block count includes more than descriptors and rows: page 1 with 5 descriptors and 100
    // rows states 108, a later page with 5 descriptors states 6 plus its rows, and a page of rows
    // alone states just the rows.
    const uint32_t extra = s.page_number == 1 ? 3 : s.descriptors > 0 ? 1 : 0;
    const uint32_t blocks = s.descriptors + s.rows + extra;
    s.u16(p + o.page_count, static_cast<uint16_t>(blocks));
    p[s.type_byte] = s.descriptors > 0 && s.rows > 0 ? kPageBoth : s.rows > 0 ? kPageRecords : kPageNamesOnly;
    if (s.page_number == 1) {
        if (s.style.wide) {
            p[8] = 0x51;
            p[9] = 23;
            s.u32(p + 24, s.page_size - 264);
            s.u32(p + 32, 264);
            // The offset of the member header, the same position at which open_output placed it.
            s.u32(p + 48, s.page_size - o.member_size);
        } else {
            s.u32(p + 16, s.page_size - 160);
            s.u32(p + 20, 160);
            s.u32(p + 28, s.page_size - o.member_size);
        }
    }
    // Taken once, from the first page that carries rows. If that page has no descriptors, the page
    // before it was the last one with any, hence page_number - 1.
    if (s.rows > 0 && !s.rows_page_written) {
        s.names_on_first = s.descriptors;
        s.rows_on_first = s.rows;
        s.last_name_page = s.descriptors > 0 ? s.page_number : s.page_number - 1;
    }
    // Overwritten for each page, so after the close these describe the last page of the file.
    s.last_page = s.page_number;
    s.last_blocks = blocks;
    FileObject *f = env->transfer.output_file;
    if (f == nullptr || fobj_write(f, p, static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size))
        return false;
    // Follows the page number until a page with rows has gone out and then stays. With descriptors
    // filling pages 1 and 2 and rows from page 3 on, it takes the values 1, 2 and 3.
    if (!s.rows_page_written) s.first_rows_page = s.page_number;
    if (s.rows > 0) {
        s.rows_page_written = true;
        ++s.pages_with_rows;
    }
    ++s.page_number;
    // put_pointer_full and the end of the pointer list leave their zero bytes unwritten, so the
    // buffer must be cleared before reuse.
    std::fill(s.page.begin(), s.page.end(), 0);
    s.low = o.page_data;
    // Later pages have no member header, so descriptors may start at the very end of the page.
    s.high = s.page_size;
    s.descriptors = s.rows = 0;
    return true;
}

// The word or words between the length code and the offset are not written; they are zero because
// the page was cleared.
void put_pointer_full(Sas6Writer &s, uint32_t length_code, uint32_t offset) {
    uint8_t *p = s.page.data() + s.low;
    s.u32(p, length_code);
    s.u32(p + (s.style.wide ? 16 : 8), offset);
    s.low += s.o->pointer_size;
}

// One descriptor into the page (a new page first when it does not fit): false when a page
// cannot be written.
bool add_descriptor(Environment *env, Sas6Writer &s, const uint8_t *descriptor, bool last) {
    const Offsets &o = *s.o;
    const uint32_t d = o.name_size;
    // True just after the previous call closed the pointer list: closing leaves less than d + 42
    // bytes free, while an open list is left with more. So a page goes out with its list ended.
    if (s.high - s.low < d + 42 && !sas6_write_page(env, s)) return false;
    s.high -= d;
    std::memcpy(s.page.data() + s.high, descriptor, d);
    // Tested before the descriptor is counted; the first descriptor of page 1 carries a length
    // code 8 higher than the others.
    const bool first_of_page1 = s.page_number == 1 && s.descriptors == 0;
    const uint32_t code = first_of_page1 ? d + 8 : d;
    // Holds for the first descriptor of a later page alone. On page 1 the member header lies at
    // the end, so high is lower than this from the start.
    if (s.high == s.page_size - d) {
        s.u32(s.page.data() + s.low, s.high);
        s.low += s.style.wide ? 8 : 4;
    } else {
        put_pointer_full(s, code, s.high);
    }
    // Asks whether one more descriptor would still leave room to end the list. If not, or after
    // the last descriptor, the list is ended now, while its closing entries still fit.
    if (last || s.high - s.low - o.pointer_size < d + 42) {
        put_pointer_full(s, code, s.high);
        const uint32_t mark = s.style.wide ? 16 : 8;
        s.page[s.low + (s.style.wide ? 8 : 4)] = 1;
        s.low += mark;
        // Rows that follow the list start on a multiple of 8: after a mark ending at 100, low
        // becomes 104.
        s.low = (s.low + 7) / 8 * 8;
    }
    ++s.descriptors;
    return true;
}

// Fills one descriptor from scratch. The caller reuses the same buffer for every column, so
// clearing it first keeps one variable's fields out of the next.
void build_descriptor(const Sas6Writer &s, const Column &c, uint32_t number, uint8_t *d) {
    const Offsets &o = *s.o;
    const Variable *v = c.variable;
    std::memset(d, 0, o.name_size);
    std::memcpy(d, "NAME", 4);
    put_padded(d + kNameName, v->name, 8);
    d[kNameType] = c.string ? 2 : 1;
    put_padded(d + kNameLabel, v->label, 40);
    s.u32(d + o.n_offset, c.offset);
    s.u16(d + o.n_width, static_cast<uint16_t>(c.width));
    s.u16(d + o.n_number, static_cast<uint16_t>(number));
    const char *format = "";
    uint16_t format_width = 0;
    if (!c.string) {
        // Date and time variables get a display format, because their stored values are plain
        // numbers. Strings and other numbers keep a blank format of width 0.
        if (v->type == kTypeDate) format = "MMDDYY", format_width = 10;
        else if (v->type == kTypeDateTime) format = "DATETIME", format_width = 18;
        else if (v->type == kTypeTime) format = "TIME", format_width = 18;
    }
    put_padded(d + o.n_format, format, 8);
    s.u16(d + o.n_format_width, format_width);
    s.u16(d + o.n_format_decimals, 0);
    put_blanks(d + o.n_informat, 8);
}

// Writes the file header and builds the descriptor pages. The last of these pages stays in the
// buffer, so that rows can follow on it.
int32_t open_output(Environment *env, Sas6Writer &s) {
    TransferState &t = env->transfer;
    const int32_t style = t.sas6_style_set ? t.sas6_style : 1;
    s.style = style_of(style);
    s.o = &kOffsets[s.style.wide ? 1 : 0];
    s.header_size = s.style.unix_form ? kUnixHeaderLength : kPcHeaderLength;
    s.type_byte = s.style.wide ? kPageType64 : s.style.unix_form ? kPageTypeUnix : kPageTypePc;
    s.dot_tag = s.style.unix_form ? kTagDotUnix : kTagDotPc;
    // Needs the style and the offset table chosen above, since the column widths and the smallest
    // page size depend on them.
    if (!lay_out(env, s)) return -1;
    s.page.assign(s.page_size, 0);

    std::vector<uint8_t> header(s.header_size, 0);
    if (s.style.unix_form) unix_header(s, header.data());
    else windows_header(s, header.data());
    FileObject *f = t.output_file;
    if (f == nullptr || fobj_write(f, header.data(), static_cast<int32_t>(header.size())) !=
                            static_cast<int32_t>(header.size()))
        return -1;

    const Offsets &o = *s.o;
    // Page 1 differs from later pages at both ends: its pointers start at first_pointer and its
    // descriptors grow down from the member header.
    s.low = o.first_pointer;
    s.high = s.page_size - o.member_size;
    member_header(s, s.page.data() + s.high, static_cast<uint32_t>(s.columns.size()));
    // Runs before the loop because build_descriptor takes the name from v->name and cuts it to 8
    // characters.
    sas_convert_names_v5(env);
    std::vector<uint8_t> descriptor(o.name_size);
    for (size_t i = 0; i < s.columns.size(); ++i) {
        build_descriptor(s, s.columns[i], static_cast<uint32_t>(i + 1), descriptor.data());
        if (!add_descriptor(env, s, descriptor.data(), i + 1 == s.columns.size())) return -1;
    }
    return 0;
}

// Reads n bytes at the position, lets patch change them and writes them back: false on failure.
template <typename Patch>
bool patch_at(FileObject *f, int64_t at, uint32_t n, Patch patch) {
    // The second seek is needed because the read has moved the position past the bytes to be
    // rewritten. The output file must therefore be readable as well as writable.
    std::vector<uint8_t> bytes(n);
    if (fobj_seek64(f, at, SEEK_SET) != at || fobj_read(f, bytes.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n))
        return false;
    patch(bytes.data());
    return fobj_seek64(f, at, SEEK_SET) == at &&
           fobj_write(f, bytes.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

int32_t close_output(Environment *env, Sas6Writer &s) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return -1;
    // The last page is still in the buffer, since sas6_write_record writes a page out when the
    // next row no longer fits.
    if ((s.descriptors > 0 || s.rows > 0) && !sas6_write_page(env, s)) return -1;
    const Offsets &o = *s.o;
    const uint32_t pages = s.page_number - 1;
    if (pages > 0) {
        // The 32-bit Unix form keeps its page count at the same offset as the Windows form; the
        // wide form has its own.
        const uint32_t at = s.style.wide ? kOffPageCount64 : kOffPageCountPc;
        if (!patch_at(f, 0, kProbeSize, [&](uint8_t *h) { s.u32(h + at, pages); })) return -1;
    }
    const uint32_t variables = static_cast<uint32_t>(s.columns.size());
    // The member header ends page 1, and page 1 directly follows the file header.
    const int64_t member = int64_t{s.header_size} + s.page_size - o.member_size;
    const bool ok = patch_at(f, member, o.member_size, [&](uint8_t *m) {
        s.u32(m + o.m_records, static_cast<uint32_t>(std::min<uint64_t>(s.records, UINT32_MAX)));
        s.u32(m + o.m_first_rows, s.rows_on_first);
        s.u32(m + o.m_last_name_page, s.last_name_page);
        uint32_t x = 0;
        // Descriptors and rows share page 1: with 5 variables the name count is 7 and the first
        // row's entry is 9. Otherwise the numbers describe the first page with rows: 3 descriptors
        // there give entry 5, and none give entry 1.
        if (s.last_name_page == 1 && s.first_rows_page == 1) {
            s.u16(m + o.m_name_count, static_cast<uint16_t>(variables + 2));
            x = variables + 4;
        } else {
            s.u16(m + o.m_name_count, static_cast<uint16_t>(s.names_on_first));
            x = s.names_on_first == 0 ? 1 : s.names_on_first + 2;
        }
        s.u32(m + o.m_first_data_page, s.first_rows_page);
        s.u16(m + o.m_first_entry, static_cast<uint16_t>(x));
        s.u32(m + o.m_last_page, s.last_page);
        s.u16(m + o.m_last_blocks, static_cast<uint16_t>(s.last_blocks));
        // An even number gives 5 and an odd one 1. With rows on page 1, 5 variables make x = 9 and
        // store 1, while 6 variables make x = 10 and store 5.
        const uint32_t parity = x == 1 ? variables : x;
        m[o.m_alignment] = s.style.wide ? 1 : (parity & 1) != 0 ? 1 : 5;
    });
    if (!ok || fobj_flush(f) != 0) return -1;
    return 0;
}

}  // namespace

void sas6_put_text(unsigned char *destination, const char *text, uint32_t width) {
    // n stops at width, so the count of blanks below cannot wrap below zero. No zero byte is
    // added.
    uint32_t n = 0;
    if (text != nullptr)
        while (n < width && text[n] != '\0') {
            destination[n] = static_cast<unsigned char>(text[n]);
            ++n;
        }
    std::memset(destination + n, ' ', width - n);
}

// Style 2 is the big-endian one; an environment without a style writes style 1.
void sas6_put_u32(Environment *env, unsigned char *destination, uint32_t value) {
    // The style comes from the environment, not from the writer's state, so no dataset needs to be
    // open.
    const bool big = env->transfer.sas6_style_set && style_of(env->transfer.sas6_style).big_endian;
    put_u32(value, destination, big ? 1 : 0);
}

void sas6_put_u16(Environment *env, unsigned char *destination, uint16_t value) {
    const bool big = env->transfer.sas6_style_set && style_of(env->transfer.sas6_style).big_endian;
    put_i16(static_cast<int16_t>(value), destination, big ? 1 : 0);
}

// On failure the state is dropped at once, so a following sas6_close_output finds nothing to
// complete.
int32_t sas6_open_output(Environment *env) {
    auto &s = make_state<Sas6Writer>(env->transfer.output_state);
    if (open_output(env, s) != 0) {
        env->transfer.output_state.reset();
        return -1;
    }
    return 0;
}

int32_t sas6_write_record(Environment *env) {
    Sas6Writer *sp = writer_of(env);
    const unsigned char *record = env->transfer.record_buffer;
    if (sp == nullptr || record == nullptr) return -1;
    Sas6Writer &s = *sp;
    // The page is written before the row is placed, not after it fills. Since threshold exceeds
    // the row length, the row fits in what remains.
    if (s.high - s.low < s.threshold && !sas6_write_page(env, s)) {
        s.failed = true;
        return -1;
    }
    // Must follow the page change above, which moves low back to the start of a page.
    uint8_t *row = s.page.data() + s.low;
    for (const Column &c : s.columns) {
        const Variable *v = c.variable;
        uint8_t *dest = row + c.offset;
        if (c.string) {
            // The record's text, bounded by its slot.
            char text[kWidestString + 1];
            // The column may be wider than the stored slot, for instance after rounding 5 up to 6.
            // Copying the smaller of the two avoids reading into the next variable, and blanks
            // fill the rest.
            const size_t room = std::min<size_t>(c.width, v->storage_width);
            std::memcpy(text, record + v->offset, room);
            text[room] = '\0';
            // A missing string has no code of its own in the row; the null text turns it into
            // blanks.
            sas6_put_text(dest, v->missing_now != kMissingNone ? nullptr : text, c.width);
            continue;
        }
        // Starts as the missing value: a NaN, least significant byte first, whose byte 5 holds the
        // tag. A letter code replaces the tag, a present value replaces all 8 bytes, and any other
        // missing code keeps the dot.
        uint8_t le[8] = {0, 0, 0, 0, 0, s.dot_tag, 0xFF, 0xFF};
        const uint8_t code = v->missing_now;
        if (code >= kMissingLetterA && code <= kMissingLetterZ) {
            le[5] = static_cast<uint8_t>(s.style.unix_form ? 255 - code : 192 - code);
        } else if (code == kMissingNone) {
            double value = 0;
            std::memcpy(&value, record + v->offset, sizeof value);
            if (v->type >= kTypeDate) {
                value = sas_date_from_internal(value, v);
                // Seconds made from fractions of a day are kept to the millisecond.
                if (v->type != kTypeDate && std::isfinite(value)) value = std::nearbyint(value * 1e3) / 1e3;
            }
            put_u64_le(std::bit_cast<uint64_t>(value), le);
        }
        // The most significant bytes are kept. With width 3 these are le[5] to le[7], so 1.0 is
        // stored as 00 F0 3F, and the missing tag in le[5] survives even the narrowest column. The
        // big-endian style uses width 8 alone.
        for (uint32_t i = 0; i < c.width; ++i) dest[i] = s.style.big_endian ? le[7 - i] : le[8 - c.width + i];
    }
    s.low += s.row_length;
    ++s.rows;
    ++s.records;
    return 0;
}

int32_t sas6_close_output(Environment *env) {
    Sas6Writer *sp = writer_of(env);
    // Closing without an open writer, or a second time, counts as success.
    if (sp == nullptr) return 0;
    const int32_t rc = sp->failed ? -1 : close_output(env, *sp);
    // The state goes whatever the result, so a failed close cannot be repeated.
    env->transfer.output_state.reset();
    return rc;
}

}  // namespace kr
