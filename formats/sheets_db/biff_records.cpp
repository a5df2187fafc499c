// The BIFF2-BIFF8 record reader: one record (or one cell of a MULRK/MULBLANK) per call, with the
// workbook facts the cells need absorbed on the way: formats, XF records, the shared strings, the
// code page, the 1904 flag, column widths, sheets and defined names.
//
// Every field read from a record lies inside its body: a record shorter than its fields is a
// damaged file, and so is a stream that ends before its last EOF record. Zero bytes after the
// last EOF (xlwt pads its streams so) end the stream cleanly.
#include "formats/sheets_db/biff_records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/options.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xls_layout.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

using namespace xls;

namespace {

// One above the largest value normalized() passes through, so an unlisted type such as 0x0850 can
// never be mistaken for a one-byte record type.
constexpr uint16_t kUnknownType = 0x100;
// read_format drops the FORMAT records past this count without a message.
constexpr size_t kFormatLimit = 1012;
// XF records past this count are not kept; a cell that names one gets format index 0 in
// biff_cell_format.
constexpr size_t kXfLimit = 512;
// Bounds the writes into the externsheet array, over all EXTERNSHEET records of the workbook
// together.
constexpr uint32_t kExternLimit = 255;

// Values of BiffState::substream. Cells are delivered only in kSubWorksheet; in any other state
// biff_next_record classes the record as kRecOther, though its workbook facts are still absorbed.
constexpr uint32_t kSubGlobals = 1, kSubWorksheet = 2, kSubChart = 4, kSubOther = 8;

// RSTRING (BIFF5 on): a LABEL whose text has formatting runs after it, as Gnumeric writes a cell
// of rich text instead of a LABELSST. The runs say nothing the data need.
constexpr uint8_t kRichLabel = 0xD6;

// The record's type with the version bits of the high byte dropped, for the records that have
// such variants; any other type above 0xFF is none of the records read here.
uint16_t normalized(uint16_t type) {
    // One case label then serves all versions of a record: 0x0009, 0x0209, 0x0409 and 0x0809 all
    // become 0x09, and 0x027E becomes 0x7E. Types up to 0xFF pass through unchanged.
    switch (type) {
        case 0x0200: case 0x0201: case 0x0203: case 0x0204: case 0x0205: case 0x0206: case 0x0207:
        case 0x0208: case 0x0209: case 0x0218: case 0x0243: case 0x027E:
            return type & 0xFF;
        case 0x0406: case 0x0409: case 0x041E: case 0x0443: case 0x0809:
            return type & 0xFF;
        default:
            return type <= 0xFF ? type : kUnknownType;
    }
}

void latin1_to_utf8(const uint8_t *p, uint32_t n, std::string &out) {
    // Each byte is taken as the code point U+0000 to U+00FF, which is what the compressed
    // characters of BIFF8 are: the low bytes of UTF-16 units. 0xE9 thus becomes the two bytes C3
    // A9.
    for (uint32_t i = 0; i < n; ++i) utf8_append_char(out, p[i]);
}

// UTF-16LE units to UTF-8; a high surrogate waiting for its partner is kept in *pending (a pair
// may be split between an SST record and its CONTINUE). A lone surrogate becomes U+FFFD.
void utf16_to_utf8(const uint8_t *p, uint32_t n, std::string &out, uint32_t *pending) {
    // n counts 16-bit units, so the caller must have checked that 2 * n bytes are there.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t u = u16(p + 2 * i);
        if (*pending != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                utf8_append_char(out, 0x10000 + ((*pending - 0xD800) << 10) + (u - 0xDC00));
                *pending = 0;
                continue;
            }
            // The waiting high surrogate got no partner: it is replaced, and the current unit is
            // then handled in its own right below.
            utf8_append_char(out, 0xFFFD);
            *pending = 0;
        }
        // The unit may be the last of this stretch, so nothing is written yet. Whoever ends the
        // text must call flush_pending, or a trailing high surrogate would vanish without its
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF) *pending = u;
        else if (u >= 0xDC00 && u <= 0xDFFF) utf8_append_char(out, 0xFFFD);
        else utf8_append_char(out, u);
    }
}

void flush_pending(std::string &out, uint32_t *pending) {
    // Called where no partner can follow any more: at the end of a text, or before characters of
    // the compressed form.
    if (*pending != 0) utf8_append_char(out, 0xFFFD);
    *pending = 0;
}

const uint8_t *body(WorksheetContext *c) { return c->data.data(); }

void need(WorksheetContext *c, uint32_t bytes) {
    // Callers read their fields straight after this check, so they count on wks_damaged not coming
    // back. Where a length is itself a field, need() is called twice: first for the length byte,
    // then for the text it announces.
    if (c->length < bytes) wks_damaged(c, "a record is shorter than its fields");
}

// Cuts a text to at most max bytes; UTF-8 texts end on a whole character.
size_t cut_length(const char *text, size_t n, size_t max, bool utf8) {
    // Past this test text[n] is a byte inside the text, so the loop below may look at it.
    if (n <= max) return n;
    n = max;
    // text[n] is the first byte dropped; if it is a continuation byte, the cut fell inside a
    // character and moves back to that character's lead byte. For 61 C3 A9 and max 2, text[2] is
    // A9, so n becomes 1 and only the "a" stays.
    if (utf8) {
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    return n;
}

// ---- Texts continued -----------------------------------------------------------------------------

// A label (LABEL, RSTRING) or formula string (STRING) whose characters do not all fit in its
// record continues in the CONTINUE records that follow it. In BIFF8 each CONTINUE should start
// with the flags byte of the characters it holds (compressed or UTF-16), but Gnumeric cuts the
// record at its size, within a character if need be, and writes no flags byte: a CONTINUE whose
// first byte is not a flags value (0 or 1), or that follows half a character, goes on in the
// characters' width. The whole text is gathered when the record is read, so that every later
// request for the cell's value finds it.
void join_continued_text(WorksheetContext *c, uint16_t t) {
    BiffState &b = c->biff;
    const uint8_t *p = c->data.data();
    // A label has row, column and XF index (6 bytes) before its character count; a STRING starts
    // with the count.
    const uint32_t at = t == kString ? 0 : 6;
    // BIFF2 texts have a one-byte count and are left to biff_cell_value, as is a record too short
    // for its count, which is reported there when the value is requested.
    if (c->version < 3 || c->length < at + 2) return;
    // Counts the characters, not bytes, still to be gathered; it reaches 0 when the text is
    // complete.
    uint32_t left = u16(p + at);
    const uint32_t from = at + 2;
    const bool biff8 = c->version >= 8;
    uint32_t width = 1;
    if (biff8) {
        // Without a flags byte the width is unknown, and the subtraction in the next test would
        // wrap.
        if (c->length < from + 1) return;
        width = (p[from] & 1) ? 2 : 1;
        // The usual case: the text fits, joined stays false and biff_cell_value decodes it from
        // the record. Ten wide characters need 20 bytes after the flags byte.
        if (static_cast<uint64_t>(left) * width <= c->length - from - 1) return;
    } else if (left <= c->length - from) {
        return;
    }
    // From here on the text is known to continue, so CONTINUE records are consumed from the
    // stream.
    b.joined_text.clear();
    uint32_t surrogate = 0;
    int32_t half = -1;  // the low byte of a UTF-16 character cut by the record's end
    // The characters of one stretch of n bytes at q, in the current width.
    auto characters = [&](const uint8_t *q, uint32_t n) {
        // Finishes the character cut by the previous record: the saved byte is the low half, the
        // first byte here the high half.
        if (half >= 0 && n > 0) {
            const uint8_t pair[2] = {static_cast<uint8_t>(half), q[0]};
            utf16_to_utf8(pair, 1, b.joined_text, &surrogate);
            --left;
            half = -1;
            ++q;
            --n;
        }
        // Whole characters only, and never more than the text still lacks. With 10 characters left
        // and 7 bytes in the wide form, k is 3 and one byte remains.
        const uint32_t k = std::min(left, n / width);
        // Before BIFF8 the bytes belong to the code page and are kept as they are; BIFF8 texts
        // become UTF-8 here.
        if (width == 2) utf16_to_utf8(q, k, b.joined_text, &surrogate);
        else if (biff8) latin1_to_utf8(q, k, b.joined_text);
        else b.joined_text.append(reinterpret_cast<const char *>(q), k);
        left -= k;
        // The odd byte is kept only while characters are missing; after the last one it is padding
        // and is ignored.
        if (width == 2 && left > 0 && n - k * 2 == 1) half = q[k * 2];
    };
    // The first stretch is what the label or STRING record itself holds after its count and, in
    // BIFF8, its flags byte.
    characters(p + from + (biff8 ? 1 : 0), c->length - from - (biff8 ? 1 : 0));
    while (left > 0) {
        // Read directly from the stream, so these CONTINUE records never appear as records of
        // their own to the caller of biff_next_record.
        uint8_t head[4];
        if (fobj_read(c->file, head, 4) != 4 || u16(head) != kTypeContinue)
            wks_damaged(c, "a text runs past the end of its record");
        const uint16_t length = u16(head + 2);
        if (length > c->max_record) wks_damaged(c, "a text runs past the end of its record");
        // A separate buffer that only grows: c->data must keep the label's own record, whose
        // header and type later calls still use.
        b.continued.resize(std::max<size_t>(b.continued.size(), length));
        if (length > 0 && fobj_read(c->file, b.continued.data(), length) != length)
            wks_damaged(c, "the stream ends inside a record");
        // Bytes consumed beyond the record's own length, the 4-byte headers included;
        // biff_next_record sets the sum back to 0 for each record it reads.
        b.joined_bytes += 4u + length;
        const uint8_t *q = b.continued.data();
        uint32_t n = length;
        // After half a character the first byte is always that character's second half, even when
        // it is 0 or 1.
        if (biff8 && half < 0 && n > 0 && q[0] <= 1) {
            // The width may change from one CONTINUE to the next, as a writer may compress each
            // stretch separately.
            width = (q[0] & 1) ? 2 : 1;
            ++q;
            --n;
        }
        const uint32_t before = left;
        characters(q, n);
        // A CONTINUE that brought neither a character nor half of one cannot be part of the text.
        // An empty CONTINUE after whole characters ends here too.
        if (left == before && half < 0) wks_damaged(c, "a text runs past the end of its record");
    }
    flush_pending(b.joined_text, &surrogate);
    // Set last, when joined_text is complete: biff_cell_value then takes the text from there and
    // no longer looks at the record's count.
    b.joined = true;
}

// ---- Shared strings ----------------------------------------------------------------------------

struct SstReader {
    // The current record's body always lies in c->data. next_continue() overwrites it, so no
    // pointer into c->data may be held across a call of it, nor of take() or skip().
    WorksheetContext *c;
    // Read position in the body. The table starts with two 32-bit counts, so the first string is
    // at byte 8; in a CONTINUE the position restarts at 0.
    uint32_t pos = 8;
    uint32_t len = 0;

    // The code tells the cause: -5 the pool outgrows 32-bit offsets, -7 the table ends within a
    // string, -8 a record is too long, too short or unreadable, -10 the flags byte of continued
    // characters is neither 0 nor 1.
    [[noreturn]] void fail(int code) {
        char text[160];
        std::snprintf(text, sizeof text, "Internal error, during processing of SST/CONTINUE record[error code: %d].",
                      code);
        raise_fatal_error(c->env, text, nullptr);
    }

    // Reads the next record; true when it is a CONTINUE (its body now current). Anything else is
    // left unread (the stream steps back over its header); false.
    bool next_continue() {
        uint8_t head[4];
        // The end of the stream counts as "no CONTINUE"; the caller decides whether the table may
        // end at this point.
        if (fobj_read(c->file, head, 4) != 4) return false;
        const uint16_t type = u16(head), length = u16(head + 2);
        if (type != kTypeContinue) {
            // Back over the 4 header bytes, so that the next biff_next_record reads this record as
            // usual.
            if (wks_seek(c->file, wks_tell(c->file) - 4) != 0) fail(-8);
            return false;
        }
        // c->data is sized from max_record, so the length is checked before the body is read.
        if (length > c->max_record) fail(-8);
        if (length > 0 && fobj_read(c->file, c->data.data(), length) != length) fail(-8);
        c->type = type;
        c->length = length;
        len = length;
        pos = 0;
        return true;
    }

    // Bytes that carry no characters (counts, flags, runs, extended data) continue in the next
    // CONTINUE without a flags byte. at_start: a string begins here, and a record that is not a
    // CONTINUE ends the table.
    bool take(uint8_t *out, uint32_t n, bool at_start) {
        // Byte by byte, because a field may straddle records: with 2 bytes left, the third byte of
        // a string's head comes from byte 0 of the next CONTINUE.
        for (uint32_t i = 0; i < n; ++i) {
            // A loop, not a single test, since a CONTINUE may be empty.
            while (pos >= len) {
                if (!next_continue()) {
                    // Only before the first byte of a string may the table end; a string already
                    // begun must be completed.
                    if (at_start && i == 0) return false;
                    fail(-7);
                }
            }
            out[i] = c->data[pos++];
        }
        return true;
    }

    // 64 bits wide, as 65,535 runs of 4 bytes plus a 32-bit extended size do not fit in 32 bits.
    void skip(uint64_t n) {
        while (n > 0) {
            while (pos >= len)
                if (!next_continue()) fail(-7);
            const uint64_t k = std::min<uint64_t>(n, len - pos);
            pos += static_cast<uint32_t>(k);
            n -= k;
        }
    }

    // biff_next_record has read only the header: c->type and c->length are set, the body is still
    // in the stream. Hence the length check against max_record is made here as well.
    void read() {
        BiffState &b = c->biff;
        if (c->length > c->max_record) fail(-8);
        if (c->length > 0 && fobj_read(c->file, c->data.data(), c->length) != c->length) fail(-8);
        len = c->length;
        if (len < 8) fail(-8);
        // The second count, of distinct strings, which is the number stored in the table; the
        // first count is not used.
        const uint32_t unique = u32(c->data.data() + 4);
        b.sst_pool.clear();
        // String i spans sst_offsets[i] to sst_offsets[i + 1], so the list starts with a 0 and has
        // one entry more than there are strings: "ab" and "c" give 0, 2, 3.
        b.sst_offsets.assign(1, 0);
        // Kept apart from the number really read, so that biff_cell_value can tell an index beyond
        // the table from a string the file announced but does not hold.
        b.sst_declared = unique;
        // The table can hold no more strings than the stream has bytes for (3 bytes at least each).
        const int64_t stream = wks_length(c->file);
        // Keeps a wild count from reserving memory: 4,000,000,000 strings declared in a stream of
        // 30,000 bytes reserve 10,001 offsets.
        const uint64_t cap = stream > 0 ? static_cast<uint64_t>(stream) / 3 : 0;
        b.sst_offsets.reserve(static_cast<size_t>(std::min<uint64_t>(unique, cap)) + 1);
        for (uint32_t i = 0; i < unique; ++i) {
            uint8_t head[3];
            if (!take(head, 3, true)) break;  // the table ends early; missing strings are reported when used
            const uint32_t count = u16(head);
            uint8_t flags = head[2];
            uint32_t runs = 0, ext = 0;
            // The count of formatting runs precedes the extended size in the file, so the two
            // blocks must stay in this order.
            if (flags & 0x08) {
                uint8_t r[2];
                take(r, 2, false);
                runs = u16(r);
            }
            if (flags & 0x04) {
                uint8_t e[4];
                take(e, 4, false);
                ext = u32(e);
            }
            // pending lives across CONTINUE records, since a surrogate pair may be split between
            // them.
            uint32_t left = count, pending = 0;
            bool wide = (flags & 1) != 0;
            while (left > 0) {
                // Characters are read here and not through take(), because a CONTINUE that begins
                // among characters starts with a new flags byte. A single byte left over in the
                // wide form cannot hold a character and is passed over.
                if (pos >= len || (wide && len - pos < 2)) {
                    if (!next_continue()) fail(-7);
                    if (len < 1) fail(-8);
                    const uint8_t f = c->data[pos++];
                    if (f > 1) fail(-10);
                    wide = f == 1;
                    // Back to the test, because this CONTINUE may hold nothing but its flags byte.
                    continue;
                }
                const uint32_t width = wide ? 2 : 1;
                const uint32_t n = std::min(left, (len - pos) / width);
                if (wide) utf16_to_utf8(c->data.data() + pos, n, b.sst_pool, &pending);
                else {
                    // A high surrogate cannot be completed by compressed characters, so it is
                    // written as U+FFFD before them to keep the order.
                    flush_pending(b.sst_pool, &pending);
                    latin1_to_utf8(c->data.data() + pos, n, b.sst_pool);
                }
                pos += n * width;
                left -= n;
            }
            flush_pending(b.sst_pool, &pending);
            // The runs (4 bytes each) and the extended data follow the characters and may
            // themselves cross into CONTINUE records. With 3 runs and 20 extended bytes, 32 are
            // skipped.
            skip(static_cast<uint64_t>(runs) * 4 + ext);
            if (b.sst_pool.size() >= 0xFFFFFFF0u) fail(-5);
            // Pushed for empty strings too: the cells refer to strings by number, so every string
            // needs its entry.
            b.sst_offsets.push_back(static_cast<uint32_t>(b.sst_pool.size()));
        }
    }
};

// ---- Records of the workbook ---------------------------------------------------------------------

void start_multi(WorksheetContext *c) {
    BiffState &b = c->biff;
    const uint8_t *p = b.multi.data();
    // The last column stands in the final 2 bytes; a shorter body would make the read below start
    // outside it.
    if (c->length < 6) wks_damaged(c, "a record is shorter than its fields");
    // The body is row, first column, the elements, last column, 2 bytes each apart from the
    // elements.
    const uint32_t first = u16(p + 2), last = u16(p + c->length - 2);
    // A MULRK element is an XF index and a 4-byte RK value, a MULBLANK element the XF index alone.
    b.multi_size = c->type == kTypeMulRk ? 6 : 2;
    // Columns 2 to 4 of a MULRK need 3 * 6 + 6 = 24 bytes. The order test comes first, as last -
    // first would wrap otherwise.
    if (last < first || (static_cast<uint64_t>(last - first + 1) * b.multi_size + 6 > c->length))
        wks_damaged(c, "the columns of a multiple-cell record overrun its body");
    // A type other than 0 is the mark by which biff_next_record asks next_multi for an element
    // before it reads the stream again.
    b.multi_type = c->type;
    b.multi_length = c->length;
    b.multi_column = first;
    b.multi_last = last;
    b.multi_index = 0;
}

// Delivers the next element of a MULRK/MULBLANK as an RK or BLANK record; false after the last.
bool next_multi(WorksheetContext *c) {
    BiffState &b = c->biff;
    if (b.multi_column > b.multi_last) {
        // Clears the mark, and biff_next_record goes on with the next record of the stream.
        b.multi_type = 0;
        return false;
    }
    const uint8_t *p = b.multi.data();
    uint8_t *d = c->data.data();
    // Builds the record a single cell would have had: row, column, XF index, value.
    // biff_cell_value then finds the RK at offset 6 and needs no case for multiple-cell records.
    // The source is b.multi, so overwriting c->data loses nothing.
    d[0] = p[0];
    d[1] = p[1];
    d[2] = static_cast<uint8_t>(b.multi_column & 0xFF);
    d[3] = static_cast<uint8_t>(b.multi_column >> 8);
    std::memcpy(d + 4, p + 4 + b.multi_index * b.multi_size, b.multi_size);
    c->type = b.multi_size == 6 ? kTypeRk : kTypeBlank;
    c->length = static_cast<uint16_t>(4 + b.multi_size);
    // The element's own XF index, which biff_cell_format reads later.
    c->format_bytes[0] = d[4];
    c->format_bytes[1] = d[5];
    c->row = c->absolute_row = u16(d);
    c->column = static_cast<int32_t>(b.multi_column);
    if (c->column > 255) raise_fatal_error(c->env, "Internal Error: Column out of range", nullptr);
    ++b.multi_column;
    ++b.multi_index;
    return true;
}

// The text of a BIFF2-BIFF5 FORMAT, BOUNDSHEET or NAME: bytes of the code page, kept as they are;
// BIFF8: decoded by its flags byte.
void read_format(WorksheetContext *c) {
    BiffState &b = c->biff;
    const uint8_t *p = body(c);
    std::string text;
    uint16_t index = 0;
    // Up to BIFF3 the record has no index field, and index stays 0: for these versions
    // biff_cell_format finds a format by its place in the list.
    if (c->version <= 3) {
        need(c, 1);
        const uint32_t n = p[0];
        need(c, 1 + n);
        text.assign(reinterpret_cast<const char *>(p + 1), n);
    } else if (c->version < 8) {
        need(c, 3);
        index = u16(p);
        const uint32_t n = p[2];
        need(c, 3 + n);
        text.assign(reinterpret_cast<const char *>(p + 3), n);
    } else {
        need(c, 5);
        index = u16(p);
        // The 16-bit count is at offset 2 and the flags byte at 4, where biff_decode_text expects
        // to start.
        if (biff_decode_text(p + 4, c->length - 4, u16(p + 2), text) < 0)
            wks_damaged(c, "a text runs past the end of its record");
    }
    int32_t decimals = 0;
    uint32_t kind = 0;
    biff_classify_number_format(text.c_str(), &decimals, &kind);
    // The order of the list is the order of the file, on which the lookup by place for versions
    // below 5 depends.
    if (b.formats.size() < kFormatLimit)
        b.formats.push_back({static_cast<uint8_t>(kind), static_cast<uint8_t>(std::clamp(decimals, 0, 255)), index});
}

void read_codepage(WorksheetContext *c) {
    need(c, 2);
    const uint32_t page = u16(body(c));
    bool unknown = false;
    const char *name = biff_codepage_encoding(page, &unknown);
    // A null name means UTF-16, for which no converter is opened.
    if (name == nullptr || c->side != 1) return;
    Environment *env = c->env;
    // Not fatal: biff_codepage_encoding also set the name to "ASCII", and that converter is opened
    // below like any other.
    if (unknown)
        send_message(env, kMsgWarnings,
                     "Warning:The code page %u of the worksheet has no converter; its texts are read as ASCII.", page);
    c->biff.codepage_seen = true;
    env->transfer.file_input_encoding = mem_strdup(env, name);
    if (enc_open_input(env, ENC_FROM_MODULE) != 0)
        raise_fatal_error(env, "Error:\tThe input encoder for the code page of the worksheet could not be opened.",
                          nullptr);
}

void read_boundsheet(WorksheetContext *c) {
    const uint8_t *p = body(c);
    need(c, 7);
    // Leaving before page_count is raised keeps the page numbers in step with c->page, which rises
    // only at the BOF of a worksheet.
    if (p[5] != 0) return;  // charts, macro sheets and modules hold no data
    SheetEntry e;
    e.page = c->page_count;
    // The stream offset of the sheet's BOF record, by which biff_next_record recognises the sheet.
    e.position = u32(p);
    const uint32_t n = p[6];
    if (c->version >= 8) {
        need(c, 8);
        if (biff_decode_text(p + 7, c->length - 7, n, e.name) < 0)
            wks_damaged(c, "a text runs past the end of its record");
    } else {
        need(c, 7 + n);
        const uint8_t *name = p + 7;
        uint32_t k = n;
        // A zero byte before a name of at least two further bytes is not part of the name.
        if (k >= 3 && name[0] == 0) {
            ++name;
            --k;
        }
        e.name.assign(reinterpret_cast<const char *>(name), k);
    }
    if (c->collect_sheets) c->sheets.push_back(std::move(e));
    // Counted even when the sheets are not collected, because the test for the last sheet's EOF
    // relies on it.
    ++c->page_count;
}

void read_externsheet(WorksheetContext *c) {
    // Only BIFF8 names refer to sheets through this table; in older versions read_name takes the
    // sheet numbers from the formula itself.
    if (c->version < 8) return;
    need(c, 2);
    const uint8_t *p = body(c);
    const uint32_t count = u16(p);
    BiffState &b = c->biff;
    for (uint32_t i = 0; i < count && b.externsheet_count < kExternLimit; ++i) {
        // Entries have 6 bytes after the 2-byte count: workbook, first sheet, last sheet. For i =
        // 1 the entry is at 8 and the low byte of its first sheet, the part kept, at 10.
        const uint32_t at = 2 + i * 6;
        if (at + 6 > c->length) break;  // a CONTINUE would hold the rest; names past here are not read
        b.externsheet[b.externsheet_count++] = p[at + 2];
    }
}

void read_name(WorksheetContext *c) {
    const uint8_t *p = body(c);
    const uint32_t len = c->length;
    const uint32_t v = c->version;
    if (len < 4) wks_damaged(c, "a record is shorter than its fields");
    const uint32_t flags = u16(p), n = p[3];
    // The size of the fixed fields before the name. In BIFF8 a flags byte comes first at this
    // place, which biff_decode_text consumes with the name.
    uint32_t at = v >= 5 ? 14 : v >= 3 ? 6 : 5;
    std::string name;
    if (flags != 0) {
        // Bit 0x20 marks a built-in name, stored as a one-byte code instead of a text. Names with
        // other flags only, and all flagged names of BIFF2, are passed over.
        if (v == 2 || !(flags & 0x20)) return;
        // One byte further in BIFF8, past the flags byte of the text.
        const uint32_t code_at = v >= 8 ? 15 : at;
        if (code_at >= len || p[code_at] != 4) return;
        name = "Database";
        at = code_at + 1;
    } else if (v >= 8) {
        if (at >= len) wks_damaged(c, "a record is shorter than its fields");
        const int32_t taken = biff_decode_text(p + at, static_cast<int32_t>(len - at), n, name);
        if (taken < 0) wks_damaged(c, "a text runs past the end of its record");
        // taken includes the flags byte, so the position now is that of the formula.
        at += static_cast<uint32_t>(taken);
    } else {
        if (at + n > len) wks_damaged(c, "a text runs past the end of its record");
        name.assign(reinterpret_cast<const char *>(p + at), n);
        at += n;
    }
    while (!name.empty() && name[0] == '\0') name.erase(0, 1);
    // A name without a formula refers to no cells and adds no range.
    if (at >= len) return;
    // The formula: its first token decides the range; the class bits (0x20, 0x40) are ignored.
    uint8_t token = p[at++];
    // 0x5B and 0x7B both become 0x3B, and 0x44 becomes 0x24, so the switches below need only one
    // value for each kind of reference.
    if (token >= 0x20 && token < 0x80) token = static_cast<uint8_t>((token & 0x1F) | 0x20);
    const uint8_t *q = p + at;
    const uint32_t left = len - at;
    NamedRange r;
    r.name = name;
    uint32_t rf, rl, cf, cl;
    // 0x24 is a cell, 0x2D an area, 0x3A and 0x3B the same two with a sheet. Anything else, such
    // as a constant or an expression, is no range and the name is dropped.
    if (v >= 8) {
        uint32_t sheet = 0;
        switch (token) {
            case 0x24: if (left < 4) return; rf = rl = u16(q); cf = cl = u16(q + 2); break;
            case 0x2D: if (left < 8) return; rf = u16(q); rl = u16(q + 2); cf = u16(q + 4); cl = u16(q + 6); break;
            case 0x3A:
                if (left < 6) return;
                sheet = u16(q);
                rf = rl = u16(q + 2);
                cf = cl = u16(q + 4);
                break;
            case 0x3B:
                if (left < 10) return;
                sheet = u16(q);
                rf = u16(q + 2); rl = u16(q + 4); cf = u16(q + 6); cl = u16(q + 8);
                break;
            default: return;
        }
        // In BIFF8 the top two bits of a column word mark a relative row or column. Such a
        // reference has no fixed place, so both corners must be absolute.
        if ((cf | cl) & 0xC000) return;
        if (token == 0x3A || token == 0x3B) {
            // The table must already be filled, so a name is kept only if its EXTERNSHEET record
            // came earlier in the stream.
            if (sheet >= c->biff.externsheet_count) return;
            r.first_page = r.last_page = c->biff.externsheet[sheet];
        }
        cf &= 0xFF;
        cl &= 0xFF;
    } else {
        switch (token) {
            case 0x24: if (left < 3) return; rf = rl = u16(q); cf = cl = q[2]; break;
            case 0x2D: if (left < 6) return; rf = u16(q); rl = u16(q + 2); cf = q[4]; cl = q[5]; break;
            case 0x3A:
            case 0x3B: {
                const uint32_t need_bytes = token == 0x3A ? 17u : 20u;
                if (left < need_bytes) return;
                // Read as signed: a positive number, which points to another sheet table entry, is
                // refused; 0xFFFF is -1 and goes on.
                if (static_cast<int16_t>(u16(q)) > 0) return;
                // The sheet numbers stand at offsets 10 and 12 and the rows from 14, hence the
                // minimum of 17 bytes for a cell and 20 for an area.
                r.first_page = u16(q + 10);
                r.last_page = u16(q + 12);
                if (token == 0x3A) {
                    rf = rl = u16(q + 14);
                    cf = cl = q[16];
                } else {
                    rf = u16(q + 14); rl = u16(q + 16); cf = q[18]; cl = q[19];
                }
                break;
            }
            default: return;
        }
        // Before BIFF8 the two relative marks are in the row word, the columns being single bytes.
        if ((rf | rl) & 0xC000) return;
    }
    r.first_row = rf;
    r.last_row = rl;
    r.first_column = static_cast<uint8_t>(cf);
    r.last_column = static_cast<uint8_t>(cl);
    c->ranges.push_back(std::move(r));
}

void read_widths(WorksheetContext *c, uint8_t low) {
    const uint8_t *p = body(c);
    uint32_t first, last, width;
    // COLWIDTH has its two columns as single bytes, COLINFO as 16-bit words.
    if (low == kColWidth) {
        need(c, 4);
        first = p[0];
        last = p[1];
        width = u16(p + 2);
    } else {
        need(c, 6);
        first = u16(p);
        last = u16(p + 2);
        width = u16(p + 4);
    }
    // Widths come in 1/256 of a character and are taken to the next whole number: 2340 gives 9 + 1
    // = 10. The largest, 65535, would give 256 and is held at 255 to fit the byte.
    const uint8_t w = static_cast<uint8_t>(std::min<uint32_t>(width / 256 + 1, 255));
    // The second bound matters for COLINFO, whose last column may be given as 256 or more.
    for (uint32_t col = first; col <= last && col <= 255; ++col) c->column_widths[col] = w;
}

int32_t classify(WorksheetContext *c, uint16_t t, uint32_t *cell) {
    *cell = 1;
    // A chart stores its plotted values in cell records as well; they must not reach the caller as
    // cells of the sheet.
    if (c->biff.substream == kSubChart) {
        *cell = 0;
        return kRecOther;
    }
    switch (t) {
        case kFormula: return kRecFormula;
        case kDimensions: *cell = 0; return kRecDimensions;
        case kBlank: case kMulBlank: return kRecBlank;
        case kInteger: case kNumber: case kBoolErr: case kRk: case kMulRk: return kRecNumber;
        case kLabel: case kLabelSst: case kRichLabel: return kRecLabel;
        // A STRING counts as a cell though it has no cell header: it is the text result of the
        // formula before it, and biff_next_record leaves row and column as that formula set them.
        case kString: return kRecString;
        case kEof: *cell = 0; return kRecEnd;
        default: *cell = 0; return kRecOther;
    }
}

}  // namespace

// ---- The slots ---------------------------------------------------------------------------------

int32_t biff_next_record(WorksheetContext *c) {
    // The sources are tried in order: the record pushed back, the rest of a multiple-cell record,
    // then the stream. Each return gives 0; the outcome is in record_class and is_cell, and
    // failures are raised.
    BiffState &b = c->biff;
    // The context still holds that record with its class and position, so leaving it untouched
    // delivers it again.
    if (c->pushed_back) {
        c->pushed_back = 0;
        return 0;
    }
    if (b.multi_type != 0 && next_multi(c)) return 0;
    // Once set, every further call answers kRecEnd without reading.
    if (b.ended) {
        c->record_class = kRecEnd;
        c->is_cell = 0;
        return 0;
    }
    // Saved before the header overwrites c->type: the tests for the end of the stream below ask
    // whether an EOF came last.
    b.previous_type = c->type;
    b.joined = false;
    b.joined_bytes = 0;
    uint8_t head[4];
    const int32_t got = fobj_read(c->file, head, 4);
    if (got != 4) {
        if (normalized(b.previous_type) == kEof) {
            b.ended = true;
            c->record_class = kRecEnd;
            c->is_cell = 0;
            return 0;
        }
        wks_damaged(c, "the stream ends before its last record");
    }
    c->type = u16(head);
    c->length = u16(head + 2);
    // Handled before the length check and the body read, because SstReader does both itself and
    // also consumes the CONTINUE records behind the table.
    if (c->type == kTypeSst) {
        c->record_class = kRecOther;
        c->is_cell = 0;
        SstReader{c}.read();
        return 0;
    }
    // Both buffers are sized from max_record, so this must precede the read of the body.
    if (c->length > c->max_record) {
        char text[160];
        std::snprintf(text, sizeof text, "worksheet record %x too long: %d bytes - max: %d\n", c->type, c->length,
                      static_cast<int>(c->max_record));
        raise_fatal_error(c->env, text, nullptr);
    }
    const uint16_t t = normalized(c->type);
    uint32_t cell = 0;
    c->record_class = classify(c, t, &cell);
    c->is_cell = cell;
    const bool multi = c->type == kTypeMulRk || c->type == kTypeMulBlank;
    // A multiple-cell record goes to its own buffer, since next_multi builds each single cell in
    // c->data while the rest is still needed.
    uint8_t *target = multi ? b.multi.data() : c->data.data();
    if (c->length > 0 && fobj_read(c->file, target, c->length) != c->length)
        wks_damaged(c, "the stream ends inside a record");
    const uint8_t *p = target;

    if (t == kBof) {
        need(c, 4);
        const uint16_t sub = u16(p + 2);
        if (sub == kBofGlobals) {
            b.substream = kSubGlobals;
            // The first worksheet BOF raises this to page 0.
            c->page = -1;
        } else if (sub == kBofWorksheet) {
            b.substream = kSubWorksheet;
            ++c->page;
            // The offset of this BOF: the position after the body, less the body and the 4-byte
            // header. At 1044 with a body of 16 bytes it is 1024.
            const int64_t own = wks_tell(c->file) - c->length - 4;
            c->current_sheet = -1;
            for (size_t i = 0; i < c->sheets.size(); ++i)
                if (c->sheets[i].position == own) c->current_sheet = static_cast<int32_t>(i);
            // No sheet starts at this offset, so the sheet with the same running number is taken.
            if (c->current_sheet < 0)
                for (size_t i = 0; i < c->sheets.size(); ++i)
                    if (c->sheets[i].page == c->page) c->current_sheet = static_cast<int32_t>(i);
        } else if (sub == kBofChart) {
            b.substream = kSubChart;
        } else {
            b.substream = kSubOther;
        }
    } else if (b.substream == kSubWorksheet && cell && t != kString) {
        // BIFF2 has three attribute bytes after row and column, later versions a 2-byte XF index.
        const uint32_t header = c->version == 2 ? 7 : 6;
        if (c->length < header) wks_damaged(c, "a cell record is shorter than its header");
        c->row = c->absolute_row = u16(p);
        c->column = u16(p + 2);
        if (c->column > 255) raise_fatal_error(c->env, "Internal Error: Column out of range", nullptr);
        std::memcpy(c->format_bytes, p + 4, c->version == 2 ? 3 : 2);
    }
    // An object of type 5 is a chart; the records after it are not cells of the sheet until a BOF
    // sets another substream.
    if (t == kObj && c->length >= 6 && u16(p + 4) == 5) b.substream = kSubChart;

    // Changes only what the caller sees. The switch further down still takes formats, XF records,
    // sheets and names from the globals.
    if (b.substream != kSubWorksheet) {
        c->record_class = kRecOther;
        c->is_cell = 0;
    }
    if (t == kEof) {
        // Only the EOF of the last worksheet ends the data: with page_count 3 that is page 2. The
        // EOF records before it are of no interest to the caller.
        c->record_class = (b.substream == kSubWorksheet && c->page + 1 >= c->page_count) ? kRecDataEnd : kRecOther;
        c->is_cell = 0;
    }
    // The first element is delivered by this same call, the others by the calls that follow.
    if (multi && c->is_cell) {
        start_multi(c);
        next_multi(c);
    }
    // The CONTINUE records come directly after this one, so they have to be gathered now, before
    // anything else is read from the stream.
    if (b.substream == kSubWorksheet && (t == kLabel || t == kRichLabel || t == kString)) join_continued_text(c, t);

    switch (t) {
        case kDimensions:
            // A DIMENSIONS record directly after an EOF, without a BOF between them, is treated as
            // the end of the stream.
            if (normalized(b.previous_type) == kEof) {
                b.ended = true;
                c->record_class = kRecEnd;
                c->is_cell = 0;
                return 0;
            }
            // BIFF8 has 32-bit rows, which moves the columns to offset 10; the row count is held
            // at the 65,536 rows a sheet can have.
            if (c->version >= 8) {
                need(c, 12);
                c->row_count = static_cast<int32_t>(std::min<uint32_t>(u32(p + 4), 65536));
                c->column_count = u16(p + 10);
            } else {
                need(c, 8);
                c->row_count = u16(p + 2);
                c->column_count = u16(p + 6);
            }
            // These versions hold a single sheet and BOUNDSHEET is not read for them, so the count
            // is set here.
            if (c->version <= 4) c->page_count = 1;
            c->record_class = kRecDimensions;
            break;
        case kFilePass: raise_fatal_error(c->env, "Cannot read password protected file", nullptr);
        case kExternSheet: if (c->collect_ranges) read_externsheet(c); break;
        case kName: if (c->collect_ranges) read_name(c); break;
        case kFormat: read_format(c); break;
        case k1904: need(c, 2); b.flag_1904 = u16(p) != 0; break;
        case kColWidth: case kColInfo: read_widths(c, static_cast<uint8_t>(t)); break;
        // BIFF8 texts name their own width and need no code page.
        case kCodePage: if (c->version < 8) read_codepage(c); break;
        case kXf2:
            // In BIFF3 and BIFF4 the format index is a single byte at offset 1; the later XF
            // record below has a 16-bit one at offset 2.
            if (c->version >= 3 && c->version <= 4) {
                need(c, 2);
                if (b.xf_formats.size() < kXfLimit) b.xf_formats.push_back(p[1]);
            }
            break;
        case kXf:
            need(c, 4);
            if (b.xf_formats.size() < kXfLimit) b.xf_formats.push_back(u16(p + 2));
            break;
        case kDefColWidth: need(c, 2); c->default_column_width = std::min<uint32_t>(u16(p) + 1u, 255); break;
        case kBoundSheet: if (c->version >= 5) read_boundsheet(c); break;
        default: break;
    }
    return 0;
}

// Returns 2 when a number was stored, 1 when a text was, and 0 when the cell has no value of the
// requested kind.
int32_t biff_cell_value(WorksheetContext *c) {
    c->value_flags = 0;
    const uint16_t t = normalized(c->type);
    const uint8_t *p = c->data.data();
    const uint32_t header = c->version == 2 ? 7 : 6;
    const uint32_t want = c->requested_kind;
    double number = 0;
    bool have_number = false;
    std::string &decoded = c->biff.scratch;  // kept between cells: no allocation per label
    decoded.clear();
    const char *text = nullptr;
    size_t text_length = 0;
    bool newline_to_blank = false;

    switch (t) {
        case kInteger: need(c, header + 2); number = u16(p + header); have_number = true; break;
        case kNumber: need(c, header + 8); number = f64(p + header); have_number = true; break;
        case kLabel:
        case kRichLabel:
        case kString: {
            // The text ran over several records and was already converted and put together by
            // join_continued_text.
            if (c->biff.joined) {
                text = c->biff.joined_text.data();
                text_length = c->biff.joined_text.size();
                newline_to_blank = true;
                break;
            }
            uint32_t at = t == kString ? 0 : header;
            uint32_t count;
            if (c->version == 2) {
                need(c, at + 1);
                count = p[at];
                at += 1;
            } else {
                need(c, at + 2);
                count = u16(p + at);
                at += 2;
            }
            if (c->version >= 8) {
                // An empty text may come without a flags byte, so it is not decoded; decoded is
                // empty already.
                if (count > 0 && biff_decode_text(p + at, static_cast<int32_t>(c->length) - static_cast<int32_t>(at),
                                                  count, decoded) < 0)
                    wks_damaged(c, "a text runs past the end of its record");
                text = decoded.data();
                text_length = decoded.size();
            } else {
                // The text is not copied: it points into the record in code page bytes.
                need(c, at + count);
                text = reinterpret_cast<const char *>(p + at);
                text_length = count;
            }
            // A line break in a cell's text is a blank, whichever record holds the text.
            newline_to_blank = true;
            break;
        }
        case kBoolErr:
            need(c, header + 2);
            // The second byte tells an error (1) from a logical value (0), the first byte holds
            // the value itself: TRUE becomes the number 1.
            if (p[header + 1] == 0) {
                number = p[header];
                have_number = true;
            } else if (p[header] == kErrorNa) {
                // Only the N/A error is passed on, through the flag and, for a text with room for
                // it, "#NA" with its terminator. Other errors give 0 without a flag.
                c->value_flags |= 1;
                if (want == kWantText && c->destination != nullptr && c->size >= 4)
                    std::memcpy(c->destination, "#NA", 4);
                return 0;
            } else {
                return 0;
            }
            break;
        case kFormula: {
            need(c, header + 8);
            const uint8_t *r = p + header;
            // FF FF in the top two bytes marks a result that is no number. Type 1 is a logical
            // value with its value in byte 2; for the others 0 is returned, and a text result
            // arrives in the STRING record that follows.
            if (r[6] == 0xFF && r[7] == 0xFF) {
                if (r[0] != 1) return 0;
                number = r[2];
            } else {
                number = f64(r);
            }
            have_number = true;
            break;
        }
        case kRk: need(c, 10); number = rk_value(u32(p + 6)); have_number = true; break;
        case kLabelSst: {
            need(c, 10);
            const int32_t index = static_cast<int32_t>(u32(p + 6));
            const BiffState &b = c->biff;
            // The index was never valid by the file's own count; the next test catches one that
            // was announced but lost because the table ended early.
            if (index < 0 || static_cast<uint32_t>(index) >= b.sst_declared)
                raise_fatal_error(c->env, "Internal error - string index out of range", nullptr);
            if (static_cast<size_t>(index) + 1 >= b.sst_offsets.size())
                raise_fatal_error(c->env, "Requested string was not find in SST record. Processing will be stopped.",
                                  nullptr);
            // Points into the pool without a copy; the difference of neighbouring offsets is the
            // length in UTF-8 bytes.
            text = b.sst_pool.data() + b.sst_offsets[static_cast<size_t>(index)];
            text_length = b.sst_offsets[static_cast<size_t>(index) + 1] - b.sst_offsets[static_cast<size_t>(index)];
            newline_to_blank = true;
            break;
        }
        default: return 0;
    }

    if (have_number) {
        if (want == kWantNumber) {
            std::memcpy(c->destination, &number, sizeof number);
            return 2;
        }
        if (want == kWantDate) {
            // Only a date is shifted from the 1904 calendar; a request for a number gets the
            // serial as stored.
            if (c->biff.flag_1904) number = wks_serial_from_1904(number);
            std::memcpy(c->destination, &number, sizeof number);
            return 2;
        }
        if (want == kWantText) return wks_record_number_text(c, &number, static_cast<char *>(c->destination)) > 0;
        return 0;
    }
    if (want != kWantText || c->destination == nullptr || c->size < 1) return 0;
    if (newline_to_blank && std::memchr(text, '\n', text_length) != nullptr) {
        BiffState &b = c->biff;
        // A negative mode means that the option has not been looked up yet; the answer is kept for
        // all later cells.
        if (b.newline_mode < 0) b.newline_mode = excel_newline_text(c->env, b.newline) ? 1 : 0;
        // Done before the trailing blanks are cut, so a line break at the very end that turns into
        // a blank disappears with them.
        excel_replace_newlines(text, text_length, b.newline_mode == 0, b.newline, b.newline_scratch);
        text = b.newline_scratch.data();
        text_length = b.newline_scratch.size();
    }
    while (text_length > 0 && text[text_length - 1] == ' ') --text_length;
    // One byte of the destination is reserved for the terminator, so a size of 1 yields an empty
    // text.
    const size_t n = cut_length(text, text_length, static_cast<size_t>(c->size - 1), c->biff.texts_utf8);
    char *d = static_cast<char *>(c->destination);
    std::memcpy(d, text, n);
    d[n] = '\0';
    return 1;
}

bool excel_newline_text(Environment *env, std::string &out) {
    out.clear();
    const char *o = env != nullptr ? option_text(env, kOptExcelNewlineString) : nullptr;
    // False stands for "use a blank", which is also the answer without an environment or an option
    // value.
    if (o == nullptr || *o == '\0' || opt_equal_nocase(o, "blanks")) return false;
    // At most 15 bytes are kept. The sequences \n and \r become the control characters, so \r\n
    // yields two bytes; a backslash before anything else is copied.
    for (const char *p = o; *p != '\0' && out.size() < 15; ++p) {
        if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'r')) {
            out.push_back(p[1] == 'n' ? '\n' : '\r');
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return true;
}

void excel_replace_newlines(const char *text, size_t n, bool to_blank, const std::string &newline, std::string &out) {
    // out is emptied first, so text must not point into it.
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        const char ch = text[i];
        // The CR of a CR LF pair is dropped and the LF replaced, so the pair gives one
        // replacement, not two; a CR alone is kept.
        if (ch == '\r' && i + 1 < n && text[i + 1] == '\n') continue;
        if (ch != '\n')
            out.push_back(ch);
        else if (to_blank)
            out.push_back(' ');
        else
            out.append(newline);
    }
}

int32_t biff_cell_format(WorksheetContext *c) {
    const BiffState &b = c->biff;
    uint32_t index;
    if (c->version == 2) {
        // BIFF2 cells carry the format number themselves, in the low six bits of the second
        // attribute byte.
        index = c->format_bytes[1] & 0x3F;
    } else {
        const uint32_t xf = u16(c->format_bytes);
        // format_bytes were set with the cell by biff_next_record or next_multi. An XF number
        // beyond the table falls back to format 0.
        index = xf < b.xf_formats.size() ? b.xf_formats[xf] : 0;
    }
    size_t position = index;
    // From BIFF5 on the index is a number written in the FORMAT record, not its place in the list,
    // so it has to be searched for.
    if (c->version >= 5) {
        position = b.formats.size();
        for (size_t i = 0; i < b.formats.size(); ++i)
            if (b.formats[i].index == index) {
                position = i;
                break;
            }
        if (position == b.formats.size()) {
            // No FORMAT record defines this index: it is a built-in one, whose meaning is fixed.
            biff_builtin_format_class(index, &c->format_kind, &c->format_flags, &c->decimals);
            return 0;
        }
    }
    // Reached only by versions below 5, where the number is used as a place directly and may lie
    // beyond the list.
    if (position >= b.formats.size()) position = 0;
    if (b.formats.empty()) {
        c->format_kind = kFmtGeneral;
        c->decimals = 0;
    } else {
        c->format_kind = b.formats[position].kind;
        c->decimals = b.formats[position].decimals;
    }
    uint32_t flags = 0;
    switch (c->format_kind) {
        case kFmtText: flags |= kFmtFlagText; break;
        case kFmtDate: flags = kFmtFlagDate; break;
        case kFmtTime: flags = kFmtFlagTime; break;
        case kFmtDateTime: flags = kFmtFlagDate | kFmtFlagTime; break;
        default: flags |= kFmtFlagDecimals; break;
    }
    c->format_flags = flags;
    return 0;
}

namespace {
// The slot has nothing to do, since biff_next_record sets row and column along with the record.
int32_t no_address(WorksheetContext *) { return 0; }
}  // namespace

void biff_install(WorksheetContext *c) {
    // c->version and c->max_record must be set before this call: the buffers, the first substream
    // and the text encoding follow from them.
    c->next_record = biff_next_record;
    c->cell_address = no_address;
    c->cell_value = biff_cell_value;
    c->cell_format = biff_cell_format;
    c->data.assign(c->max_record + 16, 0);
    c->biff.multi.assign(c->max_record + 16, 0);
    // The older versions start directly in their only sheet; the others deliver no cells before a
    // worksheet BOF.
    c->biff.substream = c->version <= 4 ? kSubWorksheet : 0;
    // Tells cut_length whether a cut must respect whole characters; older texts are code page
    // bytes and are cut anywhere.
    c->biff.texts_utf8 = c->version >= 8;
    c->page = -1;
    c->biff.formats.reserve(64);
}

// ---- Number formats ------------------------------------------------------------------------------

namespace {

// The date and time codes of a format: y, d and m (month) make a date, h, s and m (minutes) a
// time. An m run means minutes when the code before it is an hour or the code after it a second
// ("h:mm", "mm:ss", "h:mm dd/mm"), else a month. A bracket holding only h, m or s letters is an
// elapsed-time code ("[h]:mm:ss", "[mm]:ss", "[ss]"); other brackets (colours, locales,
// conditions) and quoted or escaped text show no format character.
struct FormatCodes {
    const char *text;
    // May be less than the length of the string, as the classifier looks at no more than 100
    // characters.
    size_t n;

    // The position after the literal or bracket at i, or i when none starts there.
    size_t skip_literal(size_t i) const {
        // The limit to n covers a backslash that is the last character. An unclosed quote or
        // bracket below likewise runs to the end.
        if (text[i] == '\\') return std::min(i + 2, n);
        if (text[i] == '"') {
            size_t j = i + 1;
            while (j < n && text[j] != '"') ++j;
            return std::min(j + 1, n);
        }
        if (text[i] == '[') {
            size_t j = i + 1;
            while (j < n && text[j] != ']') ++j;
            return std::min(j + 1, n);
        }
        return i;
    }
    // The lower-case elapsed-time letter of the bracket at i ('h', 'm' or 's'), or 0.
    char elapsed(size_t i) const {
        // text[i] must be the opening bracket. "[hh]" gives 'h'; "[Red]" fails at its first letter
        // and "[hm]" at the second, since the letters must all be the same.
        char letter = 0;
        size_t j = i + 1;
        for (; j < n && text[j] != ']'; ++j) {
            const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
            if ((ch != 'h' && ch != 'm' && ch != 's') || (letter != 0 && ch != letter)) return 0;
            letter = ch;
        }
        // 0 for a bracket that is never closed, and also for an empty one.
        return j < n ? letter : 0;
    }
    // The next date or time code letter from i on (lower case), or 0.
    char next_code(size_t i) const {
        while (i < n) {
            const size_t after = skip_literal(i);
            if (after != i) {
                // An elapsed-time bracket is skipped by skip_literal like the others but does
                // count as a code: in "mm:[ss]" it makes the m run minutes.
                if (text[i] == '[' && elapsed(i) != 0) return elapsed(i);
                i = after;
                continue;
            }
            const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            if (ch == 'y' || ch == 'd' || ch == 'h' || ch == 'm' || ch == 's') return ch;
            ++i;
        }
        return 0;
    }
};

}  // namespace

int32_t biff_classify_number_format(const char *text, int32_t *decimals, uint32_t *kind) {
    // Returns 1 only for this exact text, 0 for every format that had to be examined.
    if (std::strcmp(text, "General") == 0) {
        *kind = kFmtGeneral;
        *decimals = 0;
        return 1;
    }
    bool date = false, time = false, digits = false, percent = false, currency = false, thousands = false,
         exponent = false, point = false;
    int32_t places = 0;
    const size_t n = std::min<size_t>(std::strlen(text), 100);
    const FormatCodes codes{text, n};
    char previous = 0;  // the last date or time code letter
    auto examine = [&](char ch) {
        switch (ch) {
            case '0': case '#': case '?': digits = true; break;
            case '%': percent = true; break;
            case '$': currency = true; break;
            case ',': thousands = true; break;
            case 'E': exponent = true; break;
            default: break;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const char ch = text[i];
        const size_t after = codes.skip_literal(i);
        if (after != i) {
            if (ch == '[') {
                if (const char letter = codes.elapsed(i); letter != 0) {
                    time = true;
                    // Remembered like a plain letter, so the mm of "[h]:mm" is taken as minutes.
                    previous = letter;
                }
            }
            // One less than the position wanted, because the loop adds 1.
            i = after - 1;
            continue;
        }
        if (ch == '.' && !point) {
            point = true;
            size_t j = i + 1;
            while (j < n && (text[j] == '0' || text[j] == '#' || text[j] == '?')) ++j;
            // For "0.00" the point is at 1 and j stops at 4, so places is 2. Only the first point
            // is counted.
            places = static_cast<int32_t>(j - i - 1);
            if (places > 0) {
                // The run of places is jumped over, so one of its characters is examined here; a
                // format such as ".00" would otherwise show no digit at all.
                examine(text[j - 1]);
                i = j - 1;
            }
            continue;
        }
        // AM/PM and A/P mark a 12-hour clock, not a month.
        if ((ch == 'A' || ch == 'a') && (std::strncmp(text + i + 1, "M/PM", 4) == 0 || std::strncmp(text + i + 1, "m/pm", 4) == 0)) {
            i += 4;
            continue;
        }
        if ((ch == 'A' || ch == 'a') && i + 2 < n && text[i + 1] == '/' && (text[i + 2] == 'P' || text[i + 2] == 'p')) {
            i += 2;
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        switch (lower) {
            case 'y': case 'd': date = true; previous = lower; break;
            case 'h': case 's': time = true; previous = lower; break;
            case 'm': {
                size_t j = i;
                while (j + 1 < n && (text[j + 1] == 'm' || text[j + 1] == 'M')) ++j;
                // In "h:mm" the code before is h, in "mm:ss" the code after is s, so both are
                // minutes; in "dd/mm" neither holds and the run is a month.
                const bool minutes = previous == 'h' || codes.next_code(j + 1) == 's';
                (minutes ? time : date) = true;
                previous = 'm';
                // The whole run is one code: its second m must not be judged again with 'm' as the
                // previous letter.
                i = j;
                break;
            }
            default: examine(ch); break;
        }
    }
    *decimals = places;
    // Dates and times outrank digits: "mm:ss.0" is a time with one decimal place. Among numbers
    // the first match wins, so "$#,##0.00" is currency although it also has a thousands separator.
    if (date && time) *kind = kFmtDateTime;
    else if (date) *kind = kFmtDate;
    else if (time) *kind = kFmtTime;
    else if (digits) *kind = currency ? kFmtCurrency : thousands ? kFmtComma : percent ? kFmtPercent
                                     : exponent ? kFmtScientific : kFmtFixed;
    else *kind = kFmtGeneral;
    return 0;
}

void biff_builtin_format_class(uint32_t index, uint32_t *kind, uint32_t *flags, int32_t *decimals) {
    *flags = kFmtFlagDecimals;
    *decimals = 0;
    // Used when no FORMAT record carries the index. Indexes not listed are treated as general with
    // no decimals.
    switch (index) {
        case 1: case 3: *kind = kFmtFixed; break;
        case 2: case 4: case 7: case 11: case 39: case 40: case 43: case 44: *kind = kFmtFixed; *decimals = 2; break;
        case 9: *kind = kFmtPercent; break;
        case 10: *kind = kFmtPercent; *decimals = 2; break;
        case 14: case 15: case 16: case 17: *kind = kFmtDate; *flags = kFmtFlagDate; break;
        case 18: case 19: case 20: case 21: case 45: case 46: case 47: *kind = kFmtTime; *flags = kFmtFlagTime; break;
        case 22: *kind = kFmtDateTime; *flags = kFmtFlagDate | kFmtFlagTime; break;
        case 49: *kind = kFmtText; break;
        default: *kind = kFmtGeneral; break;
    }
}

// ---- Texts ---------------------------------------------------------------------------------------

const char *biff_codepage_encoding(uint32_t codepage, bool *unknown) {
    *unknown = false;
    switch (codepage) {
        // No converter is needed, and unknown stays false: the caller does nothing for this page.
        case kCodePageUtf16: return nullptr;
        case 10000: case 32768: return "MACINTOSH";
        case 32769: return "CP1252";
        case 367: return "ASCII";
        case 850: return "CP850";
        case 852: return "CP852";
        case 855: return "CP855";
        case 857: return "CP857";
        case 862: return "CP862";
        case 864: return "CP864";
        case 866: return "CP866";
        case 874: return "CP874";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1252: return "CP1252";
        case 1253: return "CP1253";
        case 1254: return "CP1254";
        case 1255: return "CP1255";
        case 1256: return "CP1256";
        case 1257: return "CP1257";
        case 1258: return "CP1258";
        case 1361: return "CP1361";
        case 65001: return "UTF-8";
        // Both results are set, so the caller can warn and still go on with a usable converter.
        default: *unknown = true; return "ASCII";
    }
}

int32_t biff_decode_text(const uint8_t *p, int32_t available, uint32_t count, std::string &out) {
    // Callers pass the record length less an offset, which may be zero or negative.
    if (available < 1) return -1;
    const uint8_t flags = p[0];
    const uint32_t width = (flags & 1) ? 2 : 1;
    // In 64 bits, so that a large count times 2 cannot wrap and pass the check below.
    const int64_t bytes = static_cast<int64_t>(count) * width;
    if (bytes > available - 1) return -1;
    if (width == 2) {
        uint32_t pending = 0;
        utf16_to_utf8(p + 1, count, out, &pending);
        flush_pending(out, &pending);
    } else {
        // Both branches append to out without emptying it, so the caller must hand over an empty
        // string if it wants this text alone.
        latin1_to_utf8(p + 1, count, out);
    }
    // The flags byte plus the characters: 3 wide characters give 7. read_name uses this to find
    // the formula behind the name.
    return static_cast<int32_t>(1 + bytes);
}

}  // namespace kr
