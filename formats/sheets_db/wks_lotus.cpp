// Lotus 1-2-3 and Quattro record readers. Every record is a 16-bit type, a 16-bit length and its
// body, little-endian. The WKS/WK1/WQ1 cell header is {format byte, column u16, row u16}; Quattro
// Pro for Windows uses {column u8, page u8, row u16, format word u16}; WK3/WK4 {row u16, sheet u8,
// column u8}. Bodies are checked against the fields read before anything is taken from them.
#include "formats/sheets_db/wks_lotus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/worksheet_file.h"
#include "platform/file_object.h"

namespace kr {

namespace {

// Record numbers mean different things in the three dialects: 6 is kRange for WK1 but kWk3Column6
// for WK3, and 7 is kWindow1 or kWk3Widths. Each reader's switch must use its own dialect's names.
constexpr uint16_t kBof = 0, kEof = 1;
constexpr uint16_t kRange = 6, kWindow1 = 7, kColW1 = 8, kName = 11, kName2 = 71, kWindow2 = 50;
constexpr uint16_t kBlank = 12, kInteger = 13, kNumber = 14, kLabel = 15, kFormula = 16, kString = 51;
constexpr uint16_t kQpwPage = 202, kQpwFormat = 206, kQpwDefaultWidth = 212, kQpwColumnWidth = 216;
constexpr uint16_t kWk3Column6 = 6, kWk3Widths = 7, kWk3Name = 9, kWk3RowFormat = 19, kWk3Label = 22,
                   kWk3Number = 23, kWk3Small = 24, kWk3Formula = 25, kWk3String = 26, kWk3Extension = 27,
                   kWk3SheetEnd = 256;
constexpr uint16_t kSheetNameSubtype = 14000;
constexpr size_t kQpwFormatSlots = 1012;  // index 0 unused, 1..1,011
// Bounds the 16-bit column numbers that index column_widths, and the length of an expanded WK3
// format row.
constexpr int32_t kColumns = 256;
constexpr size_t kSheetLimit = 256;

// Built byte by byte, so neither alignment nor the host's byte order matters: 34 12 gives 0x1234.
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t i16(const uint8_t *p) { return static_cast<int16_t>(u16(p)); }
double f64(const uint8_t *p) {
    uint64_t bits = 0;
    // The last byte goes in first and ends up on top: six zero bytes, then F0 3F, give 1.0.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

[[noreturn]] void wks_reader_error(WorksheetContext *c) {
    raise_fatal_error(c->env, "Error reading worksheet", nullptr);
}

// Measures against the record's length, not the buffer's size: the buffer is reused and still
// holds bytes of earlier records past the current end.
void need(WorksheetContext *c, uint32_t bytes) {
    if (c->length < bytes) wks_reader_error(c);
}

// Column and row keep the values of the last cell, so is_cell must be consulted before they are
// used.
void not_cell(WorksheetContext *c, int32_t record_class) {
    c->record_class = record_class;
    c->is_cell = 0;
}

// The output ids for which lotus_decode_format picks different kinds for some date, time, text and
// other codes.
bool lotus_output(int32_t id) { return id == 0 || id == 1 || id == 15; }

// The text at `at` of the current record: up to its NUL, the record's end or `count` bytes, at
// most size - 1 bytes, trailing blanks removed.
int32_t deliver_text(WorksheetContext *c, uint32_t at, size_t count = SIZE_MAX) {
    // 0 means that nothing was written; 1 means that a text, perhaps empty, was delivered.
    if (c->requested_kind != kWantText || c->destination == nullptr || c->size < 1) return 0;
    const char *text = reinterpret_cast<const char *>(c->data.data() + at);
    // A start at or past the record's end leaves n at 0, which delivers the empty text rather than
    // reading stale bytes.
    size_t n = std::min<size_t>(at < c->length ? c->length - at : 0u, count);
    const void *nul = std::memchr(text, '\0', n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const char *>(nul) - text);
    // The cut to the caller's size comes before the trimming, so blanks that end up at the cut go
    // too: "ab cd" with size 4 becomes "ab " and then "ab".
    n = std::min(n, static_cast<size_t>(c->size - 1));
    while (n > 0 && text[n - 1] == ' ') --n;
    char *d = static_cast<char *>(c->destination);
    std::memcpy(d, text, n);
    d[n] = '\0';
    return 1;
}

// The result tells the form: 2 for a double copied into the destination, 1 for its text, 0 for
// nothing delivered. Dates are handed over as the raw serial number.
int32_t deliver_number(WorksheetContext *c, double number) {
    if (c->requested_kind == kWantNumber || c->requested_kind == kWantDate) {
        std::memcpy(c->destination, &number, sizeof number);
        return 2;
    }
    if (c->requested_kind == kWantText && c->destination != nullptr && c->size > 0)
        return wks_record_number_text(c, &number, static_cast<char *>(c->destination)) > 0 ? 1 : 0;
    return 0;
}

// A name of at most 15 characters from n bytes (NUL-terminated, or exactly counted).
std::string short_name(const uint8_t *p, size_t n) {
    const void *nul = std::memchr(p, '\0', n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p);
    // A 16-byte field without a NUL still yields no more than 15 characters.
    return std::string(reinterpret_cast<const char *>(p), std::min<size_t>(n, 15));
}

// Named ranges keep columns in a byte, so a larger column is held at the last one: 300 becomes
// 255.
uint8_t column_byte(uint32_t column) { return static_cast<uint8_t>(std::min<uint32_t>(column, 255)); }

// Reads the next header and body; false at a short header (the body must be complete).
bool read_record(WorksheetContext *c, bool *short_body) {
    uint8_t head[4];
    *short_body = false;
    if (fobj_read(c->file, head, 4) != 4) return false;
    c->type = u16(head);
    c->length = u16(head + 2);
    // The body is left unread and the file stands at its first byte. Callers must test the length
    // against max_record before they touch the buffer; they either raise an error or skip the
    // body.
    if (c->length > c->max_record) return true;
    if (c->length > 0 && fobj_read(c->file, c->data.data(), c->length) != c->length) *short_body = true;
    return true;
}

// ---- WKS/WK1/WQ1 ------------------------------------------------------------------------------

void wk1_name(WorksheetContext *c) {
    // 16 bytes of name and four 16-bit corners.
    need(c, 24);
    const uint8_t *p = c->data.data();
    NamedRange r;
    // Quattro puts a length byte before the name, while the others fill a NUL-terminated field of
    // 16 bytes. The corners start at byte 16 in both.
    r.name = c->kind == kWksQuattro ? short_name(p + 1, std::min<size_t>(p[0], 15)) : short_name(p, 16);
    r.first_column = column_byte(u16(p + 16));
    r.first_row = u16(p + 18);
    r.last_column = column_byte(u16(p + 20));
    r.last_row = u16(p + 22);
    // Further ranges are dropped silently once the list is full, but the record is still classed
    // as a name.
    if (c->collect_ranges && c->ranges.size() < 65536) c->ranges.push_back(std::move(r));
    not_cell(c, kRecName);
}

}  // namespace

int32_t wks_reader_wk1_next(WorksheetContext *c) {
    // A record handed back is delivered again without reading: the body and the fields decoded
    // from it are still in the context.
    if (c->pushed_back) {
        c->pushed_back = 0;
        return 0;
    }
    bool short_body = false;
    // The end of the file before a kEof record is an error here, not a normal end.
    if (!read_record(c, &short_body)) wks_reader_error(c);
    // Tested before short_body, since read_record does not read the body of a record that is too
    // long.
    if (c->length > c->max_record) raise_fatal_error(c->env, "worksheet record too long", nullptr);
    if (short_body) wks_reader_error(c);
    const uint8_t *p = c->data.data();
    // The cell header alone takes 5 bytes; each case adds what its value needs, such as 5 + 2 for
    // an integer and 5 + 8 for a number. A label needs its prefix byte but may have no text.
    uint32_t least = 5;
    switch (c->type) {
        case kEof: not_cell(c, kRecEnd); return 0;
        case kBlank: c->record_class = kRecBlank; break;
        case kInteger: c->record_class = kRecNumber; least = 7; break;
        case kNumber: c->record_class = kRecNumber; least = 13; break;
        case kLabel: c->record_class = kRecLabel; least = c->label_offset; break;
        case kFormula: c->record_class = kRecFormula; least = 15; break;
        case kString: c->record_class = kRecString; break;
        default: c->record_class = kRecOther; break;
    }
    // Cells are finished here, with every field set; the remaining types leave is_cell at 0 and
    // only update the context's sizes, widths or names.
    if (c->record_class != kRecOther) {
        need(c, least);
        c->is_cell = 1;
        c->column = u16(p + 1);
        // This dialect has a single sheet, so the row within the sheet is also the absolute row.
        c->row = c->absolute_row = u16(p + 3);
        c->page = 0;
        if (c->column > 255) raise_fatal_error(c->env, "Internal Error: Column out of range", nullptr);
        c->format_bytes[0] = p[0];
        // The byte after a label's header is its alignment prefix, not text; it is kept both as
        // the second format byte and as label_prefix.
        c->format_bytes[1] = c->type == kLabel ? p[5] : 0;
        c->label_prefix = c->type == kLabel ? p[5] : 0;
        return 0;
    }
    c->is_cell = 0;
    switch (c->type) {
        case kRange:
            need(c, 8);
            // The record holds the first and last corner, 0-based. Only the last is used, so a
            // last column of 3 gives 4 columns, counted from column 0.
            c->column_count = u16(p + 4) + 1;
            c->row_count = u16(p + 6) + 1;
            c->page_count = 1;
            c->record_class = kRecDimensions;
            break;
        case kWindow1:
            need(c, 8);
            c->default_column_width = u16(p + 6);
            break;
        case kWindow2:
            need(c, 24);
            c->default_column_width = u16(p + 22);
            break;
        case kColW1:
            need(c, 3);
            // A width for a column beyond the table is ignored, unlike a cell there, which is an
            // error.
            if (u16(p) < kColumns) c->column_widths[u16(p)] = p[2];
            break;
        case kName:
        case kName2: wk1_name(c); break;
        default: break;
    }
    return 0;
}

// Also serves Quattro Pro for Windows, whose records share these types but have a longer header;
// value_offset and the kind make the difference. Results are those of the deliver functions, and
// -2 for a tolerated formula error in that dialect.
int32_t wks_reader_wk1_value(WorksheetContext *c) {
    c->value_flags = 0;
    const uint8_t *p = c->data.data();
    const bool qpw = c->kind == kWksQuattroWin;
    const uint32_t at = c->value_offset;
    switch (c->type) {
        // The stored integer is signed: FE FF is -2.
        case kInteger: need(c, at + 2); return deliver_number(c, i16(p + at));
        case kNumber: need(c, at + 8); return deliver_number(c, f64(p + at));
        case kFormula: {
            need(c, at + 8);
            // 0 is an ordinary number, 1 an uncomputed formula, 2 ERR and 4 a formula without a
            // number, whose text a kString record carries.
            const int32_t special = lotus_special_value(p + at);
            const double number = f64(p + at);
            if (c->requested_kind == kWantText) {
                // When text is wanted, Quattro Pro for Windows passes even the codes 1 and 2 on to
                // the number formatting, where the other dialects deliver nothing.
                if (special == 0 || (qpw && special != 4)) return deliver_number(c, number);
                return 0;
            }
            if (special == 0) return deliver_number(c, number);
            if (special == 4) return 0;
            if (!c->tolerate_formula_errors)
                raise_fatal_error(c->env,
                                  special == 1 ? "An uncomputed numeric formula was detected"
                                               : "A formula with the value of ERR was detected",
                                  nullptr);
            // Reached only when formula errors are tolerated: -2 lets the caller tell the error
            // from an empty result, which 0 does not.
            return qpw ? -2 : 0;
        }
        case kLabel:
        case kString: {
            // Labels have a prefix byte before the text and strings do not, hence 6 against 5; in
            // Quattro Pro for Windows both start at 7.
            const uint32_t from = qpw ? 7 : (c->type == kLabel ? c->label_offset : 5);
            // WQ1 texts are counted by a length byte in front of them and carry no NUL.
            if (c->kind == kWksQuattro) return from < c->length ? deliver_text(c, from + 1, p[from]) : 0;
            return deliver_text(c, from);
        }
        default: return 0;
    }
}

int32_t wks_reader_wk1_format(WorksheetContext *c) {
    const LotusFormat f = lotus_decode_format(c->env, c->format_bytes[0]);
    c->format_kind = f.kind;
    c->decimals = f.decimals;
    c->format_flags = f.flags;
    return 0;
}

// ---- Quattro Pro for Windows --------------------------------------------------------------------

int32_t wks_reader_kind5_next(WorksheetContext *c) {
    if (c->pushed_back) {
        c->pushed_back = 0;
        return 0;
    }
    bool short_body = false;
    // Unlike the WK1 and WK3 readers, a truncated file is reported as -1 here and leaves the
    // decision to the caller; a record too short for its fields still raises the error through
    // need.
    if (!read_record(c, &short_body)) return -1;
    if (c->length > c->max_record) {
        // Longer records hold nothing read here: they are passed over.
        uint32_t left = c->length;
        // The body is read in pieces that fit the buffer, so that the next header is found: with a
        // max_record of 4,096, a body of 10,000 bytes takes 4,096, 4,096 and 1,808.
        while (left > 0) {
            const int32_t step = static_cast<int32_t>(std::min<uint32_t>(left, c->max_record));
            if (fobj_read(c->file, c->data.data(), step) != step) return -1;
            left -= static_cast<uint32_t>(step);
        }
        // With the length at 0, later checks refuse to take fields from the leftover bytes in the
        // buffer.
        c->length = 0;
        not_cell(c, kRecOther);
        return 0;
    }
    if (short_body) return -1;
    const uint8_t *p = c->data.data();
    // The header is 6 bytes here, one more than in WK1, and the minimum lengths grow with it.
    uint32_t least = 6;
    switch (c->type) {
        case kEof: not_cell(c, kRecEnd); return 0;
        case kBlank: c->record_class = kRecBlank; break;
        case kInteger: c->record_class = kRecNumber; least = 8; break;
        case kNumber: c->record_class = kRecNumber; least = 14; break;
        case kLabel: c->record_class = kRecLabel; least = 7; break;
        case kFormula: c->record_class = kRecFormula; least = 14; break;
        case kString: c->record_class = kRecString; break;
        default: c->record_class = kRecOther; break;
    }
    if (c->record_class != kRecOther) {
        need(c, least);
        c->is_cell = 1;
        // The column is a single byte, so it needs no range check. The page byte p[1] is not
        // taken: the page comes from counting the kQpwPage records.
        c->column = p[0];
        c->row = c->absolute_row = u16(p + 2);
        c->format_bytes[0] = p[4];
        c->format_bytes[1] = p[5];
        c->label_prefix = c->type == kLabel ? p[6] : 0;
        return 0;
    }
    c->is_cell = 0;
    switch (c->type) {
        // Page records open the pages, so counting starts at -1 and the first one makes it page 0.
        case kBof: c->page = -1; break;
        case kQpwPage: ++c->page; break;
        case kRange:
            need(c, 8);
            // Column and page are single bytes holding the last index: 255 gives 256.
            c->column_count = p[4] + 1;
            c->page_count = p[5] + 1;
            c->row_count = u16(p + 6) + 1;
            c->record_class = kRecDimensions;
            break;
        case kQpwFormat:
            need(c, 1);
            // Cells number the formats from 1, so a placeholder takes slot 0 before the first
            // format is appended. The order of these records is their numbering.
            if (c->lotus.formats.empty()) c->lotus.formats.push_back(0);
            if (c->lotus.formats.size() < kQpwFormatSlots) c->lotus.formats.push_back(p[0]);
            break;
        case kQpwDefaultWidth:
            need(c, 4);
            // The top bit is masked off and the rest is in hundredths of a character: 0x8384
            // becomes 0x0384, or 900, a width of 9.
            c->default_column_width = (u16(p + 2) & 0x7FFF) / 100u;
            break;
        case kQpwColumnWidth:
            need(c, 4);
            // The table stores a byte, so a width of 30,000 hundredths, 300 characters, is held at
            // 255.
            if (u16(p) < kColumns) c->column_widths[u16(p)] = static_cast<uint8_t>(std::min((u16(p + 2) & 0x7FFF) / 100, 255));
            break;
        default: break;
    }
    return 0;
}

int32_t wks_reader_kind5_value(WorksheetContext *c) { return wks_reader_wk1_value(c); }

int32_t wks_reader_kind5_format(WorksheetContext *c) {
    // The index is in the upper 13 bits of the format word: 0x0010 gives 2.
    const uint32_t index = static_cast<uint32_t>(u16(c->format_bytes)) >> 3;
    c->format_kind = kFmtGeneral;
    // 255 marks that no number of decimals is known; a code's own decimals are at most 15, so the
    // two cannot be confused.
    c->decimals = 255;
    c->format_flags = 0;
    // Index 0 and an index for which no format record was read leave the general format set above.
    if (index < 1 || index >= c->lotus.formats.size()) return 0;
    const uint8_t code = c->lotus.formats[index];
    // Codes below 16 carry no decimals: 5 to 9 are dates, the others stay general.
    if (code < 16) {
        if (code >= 5 && code <= 9) c->format_kind = kFmtDate;
    } else {
        static constexpr uint32_t kinds[] = {kFmtGeneral, kFmtFixed, kFmtScientific, kFmtCurrency,
                                             kFmtPercent, kFmtComma, kFmtDate};
        // The upper four bits choose the kind and the lower four the decimals: 0x32 is currency
        // with 2 decimals. Kinds past the table stay general.
        const uint32_t k = code >> 4;
        if (k < std::size(kinds)) {
            c->format_kind = kinds[k];
            c->decimals = code & 15;
        }
    }
    if (c->decimals != 255) c->format_flags |= kFmtFlagDecimals;
    if (c->format_kind == kFmtDate) c->format_flags |= kFmtFlagDate;
    return 0;
}

// ---- WK3/WK4 ------------------------------------------------------------------------------------

namespace {

// A compressed format run: groups of four bytes whose first byte is the next column's format;
// bit 7 of the fourth byte says a repeat count follows the group.
void wk3_expand_formats(const uint8_t *p, size_t n, std::vector<uint8_t> &columns) {
    columns.clear();
    size_t i = 0;
    while (i + 4 <= n && columns.size() < static_cast<size_t>(kColumns)) {
        const uint8_t format = p[i];
        columns.push_back(format);
        const bool repeat = (p[i + 3] & 0x80) != 0;
        i += 4;
        if (repeat && i < n) {
            // The count is in addition to the column already appended: 12 00 00 80 03 gives four
            // columns of format 0x12. It is capped so that a row never grows past 256 columns.
            const size_t count = std::min<size_t>(p[i], static_cast<size_t>(kColumns) - columns.size());
            columns.insert(columns.end(), count, format);
            i += 1;
        }
    }
}

void wk3_row_formats(WorksheetContext *c) {
    need(c, 4);
    const uint8_t *p = c->data.data();
    const uint32_t kind = p[1];
    auto &table = c->lotus.row_formats;
    // The table runs sheet by sheet, row by row: with 100 rows a sheet, row 5 of sheet 2 is entry
    // 205. wks_reader_wk3_format must compute the same index.
    const size_t entry = static_cast<size_t>(p[0]) * static_cast<size_t>(std::max(c->row_count, 0)) + u16(p + 2);
    // Rows outside the declared dimensions are ignored, as is every row while the table is empty.
    if (entry >= table.size()) return;
    if (kind == 0) {
        // A row given its own formats drops any earlier reference to another row.
        table[entry].same_as = -1;
        wk3_expand_formats(p + 4, c->length - 4u, table[entry].columns);
    } else if (kind == 2) {
        need(c, 8);
        const size_t other = static_cast<size_t>(u16(p + 4)) * static_cast<size_t>(c->row_count) + u16(p + 6);
        // A row may share the formats of another one. The reference is checked here, against the
        // table's size and against pointing to itself, because the lookup uses it as an index.
        if (other < table.size() && other != entry) table[entry].same_as = static_cast<int32_t>(other);
    }
}

void wk3_name(WorksheetContext *c) {
    // 2 bytes of type, 16 of name and two corners of 4 bytes (row, sheet, column).
    need(c, 26);
    const uint8_t *p = c->data.data();
    // Such a record is passed over and keeps the class kRecOther.
    if (u16(p) == 1) return;
    NamedRange r;
    r.name = short_name(p + 2, 16);
    r.first_row = static_cast<uint16_t>(i16(p + 18));
    r.first_page = p[20];
    r.first_column = p[21];
    r.last_row = static_cast<uint16_t>(i16(p + 22));
    r.last_page = p[24];
    r.last_column = p[25];
    if (c->collect_ranges && c->ranges.size() < 65536) c->ranges.push_back(std::move(r));
    not_cell(c, kRecName);
}

}  // namespace

int32_t wks_reader_wk3_next(WorksheetContext *c) {
    if (c->pushed_back) {
        c->pushed_back = 0;
        return 0;
    }
    bool short_body = false;
    if (!read_record(c, &short_body)) wks_reader_error(c);
    if (c->length > c->max_record) raise_fatal_error(c->env, "Internal Error - Worksheet record too long", nullptr);
    if (short_body) wks_reader_error(c);
    const uint8_t *p = c->data.data();
    uint32_t least = 4;
    switch (c->type) {
        case kEof:
        // The end of a sheet is reported in the same way as the end of the file.
        case kWk3SheetEnd: not_cell(c, kRecEnd); return 0;
        case kWk3Label: c->record_class = kRecLabel; least = 5; break;
        case kWk3Number: c->record_class = kRecNumber; least = 14; break;
        case kWk3Small: c->record_class = kRecNumber; least = 6; break;
        case kWk3Formula: c->record_class = kRecFormula; least = 14; break;
        case kWk3String: c->record_class = kRecString; break;
        default: c->record_class = kRecOther; break;
    }
    // Row, sheet and column fill 4 bytes; a number adds a 10-byte value, a small number 2 bytes
    // and a label its prefix.
    if (c->record_class != kRecOther) {
        need(c, least);
        c->is_cell = 1;
        c->row = u16(p);
        c->page = p[2];
        c->column = p[3];
        c->absolute_row = c->row;
        // The sheets are stacked into one long run of rows: with 100 rows a sheet, row 5 of sheet
        // 2 becomes 205.
        if (c->page_count > 1) c->absolute_row += c->page * c->row_count;
        c->label_prefix = c->type == kWk3Label ? p[4] : 0;
        return 0;
    }
    c->is_cell = 0;
    switch (c->type) {
        case kBof: {
            need(c, 12);
            const int32_t first_sheet = p[6], last_sheet = p[10];
            // A reversed pair of sheets still counts as one sheet, so the table below never gets a
            // negative size.
            c->page_count = std::max(last_sheet - first_sheet + 1, 1);
            c->column_count = p[11] + 1;
            c->row_count = u16(p + 8) + 1;
            c->record_class = kRecDimensions;
            // The table is sized from the dimensions before the row format records are read, since
            // wk3_row_formats drops entries outside it. A new kBof record also empties it.
            if (c->lotus.collect_tables)
                c->lotus.row_formats.assign(static_cast<size_t>(c->page_count) * static_cast<size_t>(c->row_count), {});
            break;
        }
        case kWk3Column6:
            need(c, 5);
            // The width is taken as a signed byte, so only 1 to 127 replace the default.
            if (p[0] == 0 && static_cast<int8_t>(p[4]) > 0) c->default_column_width = static_cast<uint32_t>(p[4]);
            break;
        case kWk3Widths:
            need(c, 4);
            // From byte 4 on come pairs of column and width; an odd last byte is left out. The
            // column is a byte and so stays below 256.
            if (p[0] == 0)
                for (uint32_t i = 4; i + 2 <= c->length; i += 2) c->column_widths[p[i]] = p[i + 1];
            break;
        case kWk3Name: wk3_name(c); break;
        case kWk3RowFormat:
            need(c, 2);
            // Kind 1 is passed over here, before the 4 bytes that the other kinds need are
            // demanded.
            if (p[1] != 1 && c->lotus.collect_tables) wk3_row_formats(c);
            break;
        case kWk3Extension:
            need(c, 2);
            // The extension record has many uses; only the subtype with a sheet's name is taken,
            // while names are being collected and the list has room.
            if (u16(p) == kSheetNameSubtype && c->collect_sheets && c->sheets.size() < kSheetLimit) {
                need(c, 4);
                SheetEntry e;
                e.page = u16(p + 2);
                e.name = short_name(p + 4, c->length - 4u);
                c->sheets.push_back(std::move(e));
            }
            break;
        default: break;
    }
    return 0;
}

// Formula errors are not raised here, whatever tolerate_formula_errors says: a value that cannot
// be delivered gives 0.
int32_t wks_reader_wk3_value(WorksheetContext *c) {
    c->value_flags = 0;
    const uint8_t *p = c->data.data();
    double number = 0;
    switch (c->type) {
        case kWk3Number:
            if (!tento8(p + 4, &number)) return 0;
            return deliver_number(c, number);
        case kWk3Small: return deliver_number(c, wk3_small_number(u16(p + 4)));
        case kWk3Formula:
            if (wk3_special_value(p + 4) != 0 || !tento8(p + 4, &number)) return 0;
            return deliver_number(c, number);
        case kWk3Label: return deliver_text(c, 5);
        // A string has no prefix byte, so its text starts right after the 4-byte header, one byte
        // earlier than a label's.
        case kWk3String: return deliver_text(c, 4);
        default: return 0;
    }
}

int32_t wks_reader_wk3_format(WorksheetContext *c) {
    const auto &table = c->lotus.row_formats;
    size_t entry = static_cast<size_t>(std::max(c->page, 0)) * static_cast<size_t>(std::max(c->row_count, 0)) +
                   static_cast<size_t>(std::max(c->row, 0));
    if (c->lotus.collect_tables && entry < table.size()) {
        // A reference is followed one step, to the row that holds the columns.
        if (table[entry].same_as >= 0) entry = static_cast<size_t>(table[entry].same_as);
        const auto &columns = table[entry].columns;
        // The stored formats may end before the last column; cells beyond them get the general
        // format and the result -1.
        if (static_cast<size_t>(c->column) < columns.size()) {
            const LotusFormat f = lotus_decode_format(c->env, columns[static_cast<size_t>(c->column)]);
            c->format_kind = f.kind;
            c->decimals = f.decimals;
            c->format_flags = f.flags;
            return 0;
        }
    }
    c->format_kind = kFmtGeneral;
    c->decimals = -1;
    c->format_flags = 0;
    return -1;
}

// ---- Shared decoders ----------------------------------------------------------------------------

LotusFormat lotus_decode_format(const Environment *env, uint8_t b) {
    // Bit 7 is ignored, bits 4 to 6 give the type and the low four bits the decimals or, for type
    // 7, a special code: 0xA2 is type 2 with 2, currency with 2 decimals.
    const uint32_t type = (b >> 4) & 7, code = b & 15;
    LotusFormat f;
    static constexpr uint32_t kinds[] = {kFmtFixed, kFmtScientific, kFmtCurrency, kFmtPercent, kFmtComma};
    if (type <= 4) {
        f.kind = kinds[type];
        f.decimals = static_cast<int32_t>(code);
    } else if (type <= 6) {
        f.kind = kFmtGeneral;
        f.decimals = static_cast<int32_t>(code);
    } else {
        const bool lotus = lotus_output(env->transfer.output_format_id);
        f.decimals = -1;
        switch (code) {
            case 1: case 15: f.kind = kFmtGeneral; break;
            case 2: case 3: case 4: f.kind = kFmtDate; break;
            case 5: f.kind = lotus ? kFmtText : kFmtOther; break;
            case 7: case 8: f.kind = kFmtDateTime; break;
            case 9: case 10: f.kind = lotus ? kFmtDateTime : kFmtDate; break;
            case 11: case 12:
                f.kind = kFmtTime;
                // Other outputs get the time marked as a date as well; the Lotus ones get the time
                // flag alone, from the line below the switch.
                if (!lotus) f.flags |= kFmtFlagDate | kFmtFlagTime;
                break;
            case 13: case 14: f.kind = lotus ? kFmtOther : kFmtGeneral; break;
            default: f.kind = kFmtOther; break;
        }
    }
    if (f.decimals != 255) f.flags |= kFmtFlagDecimals;
    if (f.kind == kFmtDate) f.flags |= kFmtFlagDate;
    if (f.kind == kFmtTime) f.flags |= kFmtFlagTime;
    if (f.kind == kFmtDateTime) f.flags |= kFmtFlagDate | kFmtFlagTime;
    if (f.kind == kFmtText) f.flags |= kFmtFlagText;
    return f;
}

int32_t lotus_special_value(const uint8_t *value) {
    // Only a double with all exponent bits set can be special; every finite number leaves here.
    if ((value[7] & 0x7F) != 0x7F || (value[6] & 0xF0) != 0xF0) return 0;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && value[i] == 0;
    const bool sign = (value[7] & 0x80) != 0;
    // With the low six bytes zero the sign decides: FF F0 on top is 1 (uncomputed) and 7F F0 is 2
    // (ERR). With other low bytes only the positive pattern is special.
    if (zero) return sign ? 1 : 2;
    return sign ? 0 : 4;
}

int32_t wk3_special_value(const uint8_t *value) {
    if (value[8] != 0xFF && value[9] != 0xFF) return 0;
    switch (value[7]) {
        case 0xC0: return 2;
        case 0xD0: return 1;
        case 0xE0: return 4;
        case 0x00: return 5;
        default: return 0;
    }
}

double wk3_small_number(uint16_t word) {
    static constexpr double factors[] = {5000, 500, 0.05, 0.005, 0.0005, 0.00005, 0.0625, 0.015625};
    const int16_t w = static_cast<int16_t>(word);
    // An even word is a signed integer shifted left by one: 10 is 5 and 0xFFFE is -1.
    if ((word & 1) == 0) return static_cast<double>(w >> 1);
    // An odd word has a factor index in bits 1 to 3 and a signed multiplier above them: 0x0075 is
    // 7 times factors[2], 0.35, and 0xFFF5 is -0.05.
    return static_cast<double>(w >> 4) * factors[(word >> 1) & 7];
}

// Converts the 10-byte extended format: 8 bytes of significand, then sign and 15-bit exponent. On
// false, *out is left untouched.
bool tento8(const uint8_t *value, double *out) {
    uint64_t significand = 0;
    for (int i = 7; i >= 0; --i) significand = (significand << 8) | value[i];
    const uint16_t top = u16(value + 8);
    const bool negative = (top & 0x8000) != 0;
    const int32_t exponent = top & 0x7FFF;
    // An exponent of 0 means zero or a number far too small for a double, so both become zero with
    // the sign kept.
    if (exponent == 0 || significand == 0) {
        *out = negative ? -0.0 : 0.0;
        return true;
    }
    // The top exponent is kept for infinities and NaNs, which have no number to deliver.
    if (exponent == 0x7FFF) return false;
    // The significand converts to the nearest double; the scaling by a power of two is exact
    // unless the result leaves the range of a double.
    const double d = std::ldexp(static_cast<double>(significand), exponent - 16383 - 63);
    // Values beyond the largest double overflow to infinity and are refused; those that are too
    // small fade to zero and are accepted.
    if (!std::isfinite(d)) return false;
    *out = negative ? -d : d;
    return true;
}

// Needs c->kind and c->max_record set beforehand, and must run before the first record is read,
// since it allocates the buffer that read_record fills.
void lotus_install(WorksheetContext *c) {
    // Nothing is left to do for a cell's address: the next_record functions decode the position
    // along with the header.
    c->cell_address = [](WorksheetContext *) -> int32_t { return 0; };
    c->data.assign(c->max_record + 16, 0);
    // For Quattro Pro for Windows the page records count up from here; WK3 cells bring their own
    // sheet number, and the single-sheet dialects set 0 below.
    c->page = -1;
    switch (c->kind) {
        case kWksLotus3:
            c->next_record = wks_reader_wk3_next;
            c->cell_value = wks_reader_wk3_value;
            c->cell_format = wks_reader_wk3_format;
            // The offsets count from the start of the body and must match the header that the
            // chosen next_record decodes: 4 bytes here, 6 and 5 in the other cases, with a label's
            // prefix byte added for label_offset.
            c->value_offset = 4;
            c->label_offset = 5;
            break;
        case kWksQuattroWin:
            c->next_record = wks_reader_kind5_next;
            c->cell_value = wks_reader_kind5_value;
            c->cell_format = wks_reader_kind5_format;
            c->value_offset = 6;
            c->label_offset = 7;
            c->lotus.formats.reserve(kQpwFormatSlots);
            break;
        // Every remaining kind shares the WK1 layout, including Quattro for DOS, whose counted
        // texts are told apart by the kind when names and values are read.
        default:
            c->next_record = wks_reader_wk1_next;
            c->cell_value = wks_reader_wk1_value;
            c->cell_format = wks_reader_wk1_format;
            c->value_offset = 5;
            c->label_offset = 6;
            c->page = 0;
            break;
    }
}

}  // namespace kr
