// The Excel 97 writer. The workbook is assembled in memory and written when the files close:
//
//   globals   the template's workbook globals, record by record, with the SST replaced by the
//             output's shared strings, the first BOUNDSHEET by the output's sheet (its BOF
//             position patched once the globals are complete), and the sheet-dependent records
//             (GRIDSET, WINDOW1, SUPBOOK, EXTERNSHEET, built-in NAMEs) made to fit one sheet
//   sheet     the template's sheet head with the output's COLINFO records in place of its own,
//             the rows in blocks of at most 32 (ROW records, then their cells, then a DBCELL
//             giving the offsets of the block's rows), WINDOW2, EOF
//
// With a BIFF8 template the stream "Workbook" of a new compound file holds both; BIFF5 gives a
// "Book" stream. BIFF2-BIFF4 templates have no globals: the template is copied as the output
// file with the rows in place of its cells. Cells take the XF of the style cell of their
// section and type; numbers are RK values where one reads back exactly, else NUMBER records;
// texts are LABELSST cells (BIFF8) or LABEL cells in the template's code page.
#include "formats/sheets_db/xls_write.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/sheets_db/biff_records.h"
#include "formats/sheets_db/shared_strings.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xls_layout.h"
#include "formats/sheets_db/xls_style.h"
#include "formats/sheets_db/xls_write_common.h"
#include "platform/compound_file.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"

namespace kr {

namespace {

// The template's path; the option slot is shared with xml-use-external-schema.
constexpr int kOptStyleSheet = kOptXmlUseExternalSchema;
constexpr uint32_t kMaxColumns = 255;
constexpr uint32_t kLastRow = 65535;
constexpr uint32_t kStringWidthMax = 35;
constexpr uint32_t kBlockRows = 32;
constexpr uint16_t kXfDefault = 15;
constexpr size_t kLabelMax = 255;     // bytes of a BIFF2-BIFF5 LABEL
constexpr size_t kSstTextMax = 32767;  // characters of a BIFF8 text

constexpr uint16_t kRow = 0x0208, kRow2 = 0x0008, kRk = 0x027E, kNumber = 0x0203, kNumber2 = 0x0003,
                   kLabelSst = 0x00FD, kLabel = 0x0204, kLabel2 = 0x0004, kDbCell = 0x00D7, kColInfo = 0x007D,
                   kWindow2 = 0x023E, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                   kExtSst = 0x00FF, kGridSet = 0x0082, kWindow1 = 0x003D, kSxIdStm = 0x00D5, kSupBook = 0x01AE,
                   kExternSheet = 0x0017, kExternCount = 0x0016, kExternCount2 = 0x0216, kName = 0x0018,
                   kName2 = 0x0218;

void put8(std::string &b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string &b, uint32_t v) { put8(b, v), put8(b, v >> 8); }
void put32(std::string &b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
void patch16(std::string &b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void patch32(std::string &b, size_t at, uint32_t v) { patch16(b, at, v & 0xFFFF), patch16(b, at + 2, v >> 16); }
uint16_t get16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
void header(std::string &b, uint16_t type, size_t length) { put16(b, type), put16(b, static_cast<uint32_t>(length)); }

// Records of a buffer, one after another.
struct RecordWalk {
    const std::string &b;
    size_t at = 0;
    uint16_t type = 0;
    size_t length = 0, start = 0;
    bool next() {
        if (at + 4 > b.size()) return false;
        type = get16(b, at);
        length = get16(b, at + 2);
        if (at + 4 + length > b.size()) return false;
        start = at;
        at += 4 + length;
        return true;
    }
    std::string raw() const { return b.substr(start, 4 + length); }
    size_t body() const { return start + 4; }
};

struct XlsWriter : ModuleState {
    Environment *env = nullptr;
    std::unique_ptr<StyleSheet> style;
    SharedStringTable *strings = nullptr;
    std::string sheet;   // the sheet's records
    std::string cells;   // cells of the row block being built
    std::string rows;    // ROW records of the block
    uint32_t block_rows = 0, block_first = 0;
    uint32_t block_offsets[kBlockRows] = {};
    uint32_t row = 0;  // the next output row
    uint8_t widths[256] = {};
    uint32_t highest_column = 0;
    char sheet_name[kXlsSheetNameMax + 1] = {};
    std::vector<CellStyle> data_line;
    std::string record;  // a cell record being built
    std::string label;   // a text converted for a LABEL record
    iconv_t to_codepage = reinterpret_cast<iconv_t>(-1);

    ~XlsWriter() override {
        if (strings != nullptr) sst_destroy(strings);
        if (to_codepage != reinterpret_cast<iconv_t>(-1)) iconv_close(to_codepage);
    }
    bool biff8() const { return style->version >= 8; }
    bool workbook() const { return style->version >= 5; }
};

XlsWriter *writer_of(Environment *env) { return state_as<XlsWriter>(env->transfer.output_state); }

// ---- Open --------------------------------------------------------------------------------------

void set_widths(XlsWriter &w) {
    uint32_t column = 0;
    for (const Variable *v = w.env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        uint32_t width;
        if (v->type == kTypeString) width = std::min<uint32_t>(static_cast<uint32_t>(std::max(v->print_width, 0)), kStringWidthMax);
        else if (v->output_width != 0) width = v->output_width;
        else width = xls_style_column_width(*w.style, xls_cell_type(v));
        const size_t name = std::strlen(v->name);
        if (name > width) width = static_cast<uint32_t>(name) + 3;
        w.widths[column] = static_cast<uint8_t>(std::min<uint32_t>(width, 255));
        w.highest_column = column;
        ++column;
    }
}

// One COLINFO per run of columns with the same width (0 < width < 255).
std::string colinfo_records(const XlsWriter &w) {
    std::string out;
    for (uint32_t first = 0; first < 255;) {
        const uint8_t width = w.widths[first];
        uint32_t last = first;
        while (last + 1 < 255 && w.widths[last + 1] == width) ++last;
        if (width > 0 && width < 255) {
            header(out, kColInfo, 12);
            put16(out, first), put16(out, last), put16(out, width * 256u), put16(out, kXfDefault), put16(out, 0),
                put16(out, 2);
        }
        first = last + 1;
    }
    return out;
}

// The template's sheet head with the output's COLINFO records where its first one stood.
void copy_head(XlsWriter &w) {
    const std::string colinfo = colinfo_records(w);
    bool placed = false;
    RecordWalk r{w.style->head};
    while (r.next()) {
        if ((r.type & 0xFF) == xls::kColInfo) {
            if (!placed) w.sheet += colinfo;
            placed = true;
            continue;
        }
        w.sheet += r.raw();
    }
    if (!placed) w.sheet += colinfo;
}

void open_codepage(XlsWriter &w) {
    bool unknown = false;
    const uint16_t page = w.style->codepage;
    const char *name = page == 0 || page == xls::kCodePageUtf16 ? "CP1252" : biff_codepage_encoding(page, &unknown);
    if (name == nullptr || unknown) name = "CP1252";
    w.to_codepage = iconv_open(name, "UTF-8");
}

// ---- The line writer ---------------------------------------------------------------------------

// The ROW record of an output row: the template's for the style cell's row, or one of default
// height when the template has none for it.
void row_record(XlsWriter &w, std::string &out, uint32_t row, const CellStyle &style) {
    const bool biff2 = w.style->version == 2;
    const auto found = w.style->rows.find(style.row);
    const bool usable = found != w.style->rows.end() && (xls::u16(found->second.data() + 6) != 0 || style.row == 0);
    header(out, biff2 ? kRow2 : kRow, biff2 ? 13 : 16);
    const size_t body = out.size();
    if (usable) {
        out.append(reinterpret_cast<const char *>(found->second.data()), biff2 ? 13 : 16);
    } else {
        put16(out, 0), put16(out, 0), put16(out, w.highest_column + 1), put16(out, 0x00FF);
        if (biff2) put16(out, 0), put8(out, 0), put16(out, 0);
        else put16(out, 0), put16(out, 0), put16(out, 0x0100), put16(out, kXfDefault);
    }
    patch16(out, body, row);
}

void flush_block(XlsWriter &w) {
    if (w.block_rows == 0) return;
    const size_t first_row = w.sheet.size();
    w.sheet += w.rows;
    const size_t first_cell = w.sheet.size();
    w.sheet += w.cells;
    header(w.sheet, kDbCell, 4 + 2 * w.block_rows);
    put32(w.sheet, static_cast<uint32_t>(w.sheet.size() - 4 - first_row));
    // The first row's offset counts from the second ROW record; each further one from the
    // previous row's first cell.
    put16(w.sheet, static_cast<uint32_t>(first_cell + w.block_offsets[0] - (first_row + 20)));
    for (uint32_t i = 1; i < w.block_rows; ++i) put16(w.sheet, w.block_offsets[i] - w.block_offsets[i - 1]);
    w.rows.clear();
    w.cells.clear();
    w.block_rows = 0;
}

void start_row(XlsWriter &w, uint32_t row, const CellStyle &style) {
    if (!w.biff8()) {
        row_record(w, w.sheet, row, style);
        return;
    }
    if (w.block_rows > 0 && (w.block_rows == kBlockRows || row - w.block_first >= kBlockRows)) flush_block(w);
    if (w.block_rows == 0) w.block_first = row;
    w.block_offsets[w.block_rows++] = static_cast<uint32_t>(w.cells.size());
    row_record(w, w.rows, row, style);
}

void cell_head(XlsWriter &w, uint16_t type, size_t length, uint32_t row, const CellStyle &style) {
    w.record.clear();
    header(w.record, type, length);
    put16(w.record, row), put16(w.record, style.column);
    if (w.style->version == 2) w.record.append(reinterpret_cast<const char *>(style.format), 3);
    else w.record.append(reinterpret_cast<const char *>(style.format), 2);
}

void number_cell(XlsWriter &w, uint32_t row, const CellStyle &style, double value) {
    uint32_t rk = 0;
    if (w.style->version >= 3 && xls_rk_encode(value, &rk)) {
        cell_head(w, kRk, 10, row, style);
        put32(w.record, rk);
    } else {
        const bool biff2 = w.style->version == 2;
        cell_head(w, biff2 ? kNumber2 : kNumber, biff2 ? 15 : 14, row, style);
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        put32(w.record, static_cast<uint32_t>(bits)), put32(w.record, static_cast<uint32_t>(bits >> 32));
    }
}

// The first count bytes of text, complete UTF-8 characters only, at most `limit` characters.
size_t cut_characters(const char *text, size_t count, size_t limit) {
    size_t chars = 0, at = 0;
    while (at < count && chars < limit) {
        size_t n = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0) n = 4;
        else if (lead >= 0xE0) n = 3;
        else if (lead >= 0xC0) n = 2;
        if (at + n > count) break;
        at += n;
        chars += n == 4 ? 2 : 1;  // UTF-16 units
    }
    return at;
}

void convert_label(XlsWriter &w, const char *text, size_t count) {
    w.label.clear();
    if (w.to_codepage == reinterpret_cast<iconv_t>(-1)) {
        w.label.assign(text, std::min(count, kLabelMax));
        return;
    }
    iconv(w.to_codepage, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(text);
    size_t in_left = count;
    char buffer[kLabelMax];
    char *out = buffer;
    size_t out_left = sizeof buffer;
    while (in_left > 0 && out_left > 0) {
        if (iconv(w.to_codepage, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // A character the code page lacks (or a broken sequence) becomes "?".
        *out++ = '?';
        --out_left;
        size_t skip = 1;
        while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        in += skip;
        in_left -= skip;
    }
    w.label.assign(buffer, static_cast<size_t>(out - buffer));
}

void text_cell(XlsWriter &w, uint32_t row, const CellStyle &style, const char *text, size_t count) {
    if (w.biff8()) {
        count = cut_characters(text, count, kSstTextMax);
        const int32_t index = sst_add_bytes(w.strings, text, count, static_cast<uint32_t>(count));
        if (index < 0) raise_fatal_error(w.env, "Cannot open memory file", nullptr);
        cell_head(w, kLabelSst, 10, row, style);
        put32(w.record, static_cast<uint32_t>(index));
        return;
    }
    convert_label(w, text, count);
    const bool biff2 = w.style->version == 2;
    const size_t n = w.label.size();
    cell_head(w, biff2 ? kLabel2 : kLabel, 8 + n, row, style);
    if (biff2) put8(w.record, static_cast<uint32_t>(n));
    else put16(w.record, static_cast<uint32_t>(n));
    w.record += w.label;
}

// Writes a line: the data line with values from the record buffer, or a line of texts.
void write_line(XlsWriter &w, const std::vector<CellStyle> &line) {
    const unsigned char *record = w.env->transfer.record_buffer;
    bool started = false;
    uint32_t row = 0;
    for (const CellStyle &cell : line) {
        if (cell.skip) continue;
        const char *text = nullptr;
        size_t count = 0;
        double value = 0;
        if (cell.cls == kStyleRecordNumber) {
            std::memcpy(&value, record + cell.variable->offset, sizeof value);
            // Excel has no NaN nor infinity: such a number leaves its cell empty, as a missing value does.
            if (!std::isfinite(value)) continue;
            if (cell.variable->type == kTypeDate || cell.variable->type == kTypeDateTime) wks_date_shift(w.env, &value);
        } else if (cell.cls == kStyleRecordText) {
            text = reinterpret_cast<const char *>(record + cell.variable->offset);
            count = strnlen(text, cell.variable->storage_width);
            while (count > 0 && text[count - 1] == ' ') --count;
            if (count == 0) continue;  // an empty text leaves its cell empty
        } else {
            text = cell.text.c_str();
            count = cell.text.size();
        }
        if (!started) {
            row = w.row + cell.relative_row;
            if (row > kLastRow) raise_fatal_error(w.env, "Excel record limit (65,536) has been exceeded", nullptr);
            start_row(w, row, cell);
            started = true;
        }
        if (text == nullptr) number_cell(w, row, cell, value);
        else text_cell(w, row, cell, text, count);
        (w.biff8() ? w.cells : w.sheet) += w.record;
    }
    if (started) ++w.row;
}

// ---- Close -------------------------------------------------------------------------------------

void write_window2(XlsWriter &w) {
    if (w.biff8()) {
        header(w.sheet, kWindow2, 18);
        put16(w.sheet, 0x0636), put16(w.sheet, 0), put16(w.sheet, 0), put16(w.sheet, 64), put16(w.sheet, 0),
            put16(w.sheet, 0), put16(w.sheet, 0), put32(w.sheet, 0);
    } else {
        header(w.sheet, kWindow2, 10);
        put16(w.sheet, 0x0636), put16(w.sheet, 0), put16(w.sheet, 0), put32(w.sheet, 0);
    }
    header(w.sheet, kEof, 0);
}

// DIMENSIONS of the sheet: the rows written and the columns used.
void patch_dimensions(XlsWriter &w, std::string &b) {
    RecordWalk r{b};
    while (r.next()) {
        if ((r.type & 0xFF) != xls::kDimensions) continue;
        const size_t p = r.body();
        if (w.biff8() && r.length >= 12) {
            patch32(b, p, 0), patch32(b, p + 4, w.row), patch16(b, p + 8, 0), patch16(b, p + 10, w.highest_column + 1);
        } else if (r.length >= 8) {
            patch16(b, p, 0), patch16(b, p + 2, std::min(w.row, 0xFFFFu)), patch16(b, p + 4, 0),
                patch16(b, p + 6, w.highest_column + 1);
        }
        return;
    }
}

std::string boundsheet(const XlsWriter &w) {
    std::string out;
    const size_t n = std::strlen(w.sheet_name);
    header(out, kBoundSheet, 7 + n + (w.biff8() ? 1 : 0));
    put32(out, 0), put8(out, 0), put8(out, 0), put8(out, static_cast<uint32_t>(n));
    if (w.biff8()) put8(out, 0);
    out.append(w.sheet_name, n);
    return out;
}

// The output's SST, CONTINUE and EXTSST records, appended to out through a memory file. The
// EXTSST positions count from the memory file's start; they are moved to where the SST stands
// in the stream.
bool shared_strings(XlsWriter &w, std::string &out) {
    struct Closer {
        FileObject *f;
        ~Closer() { fobj_close(f); }
    } file{fobj_open_memory_file(w.env)};
    FileObject *f = file.f;
    if (f == nullptr) return false;
    const size_t base = out.size();
    bool ok = sst_write_biff8(w.strings, f) == 0 && (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
    ok = ok && fobj_seek(f, 0, SEEK_SET) == 0;
    char block[8192];
    for (int32_t n; ok && (n = fobj_read(f, block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
    if (!ok) return false;
    RecordWalk r{out, base};
    while (r.next()) {
        if (r.type != kExtSst) continue;
        for (size_t at = r.body() + 2; at + 8 <= r.body() + r.length; at += 8)
            patch32(out, at, static_cast<uint32_t>(xls::u32(reinterpret_cast<const uint8_t *>(out.data()) + at) + base));
    }
    return true;
}

bool builtin_name(const std::string &b, const RecordWalk &r, bool biff8, uint8_t *code) {
    const size_t p = r.body();
    const size_t at = biff8 ? 15 : 14;
    if (r.length <= at || (get16(b, p) & 0x0020) == 0) return false;
    *code = static_cast<uint8_t>(b[p + at]);
    return true;
}

bool assemble_globals(XlsWriter &w, std::string &out) {
    const std::string &g = w.style->globals;
    const bool biff8 = w.biff8();
    const uint32_t sheets = 1;
    size_t bound_at = std::string::npos;
    bool sst_done = !biff8;
    uint32_t extern_pending = 0;
    bool extern_due = false;
    RecordWalk r{g};
    bool in_sst = false;
    while (r.next()) {
        const size_t p = r.body();
        if (in_sst && (r.type == kContinue || r.type == kExtSst)) continue;
        in_sst = false;
        if (extern_due && !(r.type == kExternSheet && extern_pending > 0)) {
            const size_t n = std::strlen(w.sheet_name);
            header(out, kExternSheet, 2 + n);
            put8(out, static_cast<uint32_t>(n)), put8(out, 3);
            out.append(w.sheet_name, n);
            extern_due = false;
        }
        std::string raw = r.raw();
        switch (r.type) {
            case kSst:
                if (biff8 && !sst_done) {
                    if (!shared_strings(w, out)) return false;
                    sst_done = true;
                }
                in_sst = true;
                continue;
            case kBoundSheet:
                if (bound_at == std::string::npos) {
                    bound_at = out.size();
                    out += boundsheet(w);
                }
                continue;
            case kEof:
                if (!sst_done && !shared_strings(w, out)) return false;
                if (bound_at == std::string::npos) {
                    bound_at = out.size();
                    out += boundsheet(w);
                }
                out += raw;
                patch32(out, bound_at + 4, static_cast<uint32_t>(out.size()));
                return true;
            case kGridSet:
                if (r.length >= 2) patch16(raw, 4, 1);
                break;
            case kWindow1:
                // One sheet, active, first and the only one selected.
                if (r.length >= 16) patch16(raw, 4 + 10, 0), patch16(raw, 4 + 12, 0), patch16(raw, 4 + 14, sheets);
                break;
            case kSxIdStm: continue;
            case kSupBook:
                // The workbook's own sheets: as many as the output has.
                if (biff8 && r.length == 4 && get16(g, p + 2) == 0x0401) patch16(raw, 4, sheets);
                break;
            case kExternSheet:
                if (biff8) {
                    raw.clear();
                    header(raw, kExternSheet, 2 + 6 * sheets);
                    put16(raw, sheets);
                    for (uint32_t i = 0; i < sheets; ++i) put16(raw, 0), put16(raw, i), put16(raw, i);
                } else if (extern_pending > 0 && --extern_pending == 0) {
                    out += raw;
                    continue;  // our own follows at the next record
                }
                break;
            case kExternCount:
            case kExternCount2:
                if (!biff8 && r.length >= 2) {
                    extern_pending = get16(g, p);
                    patch16(raw, 4, extern_pending + sheets);
                    extern_due = true;
                }
                break;
            case kName:
            case kName2: {
                uint8_t code = 0;
                if (builtin_name(g, r, biff8, &code)) {
                    const uint16_t sheet_field = get16(g, p + 6);
                    if (!biff8 && code == 7 && sheet_field == 1) continue;
                    if (biff8 && (code == 7 || code == 6) && sheet_field == 0) continue;
                    if (biff8 && (get16(g, p) & 0xFF) == 0x21 && code == 13) continue;
                }
                break;
            }
            default: break;
        }
        out += raw;
    }
    return false;  // the globals never ended
}

// The stream of the workbook: the globals, then the sheet.
bool write_compound(XlsWriter &w, const std::string &globals) {
    const char *path = w.env->transfer.output_path;
    CompoundRoot *root = nullptr;
    if (cfb_create_root_file(path, 1, &root) != kCfbOk) return false;
    CompoundStorage *storage = nullptr;
    CompoundStream *s = nullptr;
    const char16_t *name = w.biff8() ? u"Workbook" : u"Book";
    bool ok = cfb_root_storage(root, &storage) == kCfbOk && cfb_create_stream(storage, name, &s) == kCfbOk;
    const std::string *parts[] = {&globals, &w.sheet};
    for (const std::string *part : parts) {
        for (size_t at = 0; ok && at < part->size();) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(part->size() - at, 1u << 20));
            ok = cfb_stream_write(s, part->data() + at, &n) == kCfbOk && n > 0;
            at += n;
        }
    }
    ok = ok && cfb_close_stream(s) == kCfbOk;
    if (!ok) {
        cfb_discard_root(&root);
        return false;
    }
    return cfb_close_root(&root) == kCfbOk;
}

// BIFF2-BIFF4: the template again, its cells replaced by the sheet's.
bool write_plain(XlsWriter &w) {
    const std::string tmpl(w.style->stream.begin(), w.style->stream.end());
    std::string out;
    const std::string colinfo = colinfo_records(w);
    bool colinfo_done = false;
    RecordWalk r{tmpl};
    while (r.next()) {
        const uint8_t low = static_cast<uint8_t>(r.type & 0xFF);
        if (low == xls::kRow || low == 0x0B || low == 0xD7 || low == 0x14) continue;
        if (low == xls::kColInfo) {
            if (!colinfo_done) out += colinfo;
            colinfo_done = true;
            continue;
        }
        if (r.type <= 0x0006 || r.type == 0x0201 || r.type == 0x0203 || r.type == 0x0204 || r.type == 0x0205 ||
            r.type == 0x0206 || r.type == 0x0406 || r.type == 0x027E || r.type == 0x00BD || r.type == 0x00BE ||
            low == xls::kEof) {
            if (r.type == 0x0000) {  // BIFF2 DIMENSIONS
                out += r.raw();
                continue;
            }
            if (!colinfo_done && w.style->version >= 3) out += colinfo;
            out += w.sheet;
            header(out, kEof, 0);
            break;
        }
        out += r.raw();
    }
    patch_dimensions(w, out);
    FileObject *f = fobj_open(w.env, w.env->transfer.output_path, "wb+", 8192);
    if (f == nullptr) raise_fatal_error(w.env, "Error opening file: %s", w.env->transfer.output_path);
    bool ok = fobj_write(f, out.data(), static_cast<int32_t>(out.size())) == static_cast<int32_t>(out.size());
    ok = ok && (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
    ok = fobj_close(f) == 0 && ok;
    return ok;
}

void report_failure(Environment *env, const char *text) {
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer, "%s", text);
    t.message = t.message_buffer;
    send_message(env, kMsgErrors, "Error:\t%s", t.message_buffer);
}

}  // namespace

int32_t xls_open_output(Environment *env) {
    TransferState &t = env->transfer;
    uint32_t selected = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) selected += v->selected ? 1 : 0;
    if (selected > kMaxColumns) raise_fatal_error(env, "Sorry, Too many variables, Excel has a 255 column limit", nullptr);

    XlsWriter &w = make_state<XlsWriter>(t.output_state);
    w.env = env;
    // The workbook is written only at the close. Meanwhile a memory file stands in as the output
    // file object, so that the core's mark of an incomplete output (a transfer that stopped)
    // reaches the close, which then writes nothing.
    fobj_close(t.output_file);
    t.output_file = fobj_open_memory_file(env);
    if (t.output_file == nullptr) raise_fatal_error(env, "Cannot open memory file", nullptr);
    const char *path = option_text(env, kOptStyleSheet);
    if (xls_style_open(env, path, w.style) != 0)
        raise_fatal_error(env, "Cannot read style sheet: %s", path != nullptr && path[0] != '\0' ? path : "(built-in)");
    set_widths(w);
    if (w.biff8()) {
        // The shared strings are converted to UTF-16 through the converter the library binding
        // provides.
        xml_load_library(env);
        w.strings = sst_create(env);
        if (w.strings == nullptr) raise_fatal_error(env, "Cannot open memory file", nullptr);
    } else {
        open_codepage(w);
    }
    xls_sheet_name(t.output_path, w.sheet_name);
    if (w.workbook()) copy_head(w);

    StyleSheet &s = *w.style;
    uint32_t column = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const int type = xls_cell_type(v);
        CellStyle cell = xls_style_cell_style(env, s, kSectionDataLine, type);
        cell.cls = v->type == kTypeString ? kStyleRecordText : kStyleRecordNumber;
        // The built-in template shows a time's digits of a second when its variable has them.
        if (const int digits = wks_duration_decimals(v); s.builtin && v->type == kTypeTime && digits > 0) {
            const auto xf = static_cast<uint16_t>(kBuiltinTimeFractionXf + digits - 1);
            cell.format[0] = static_cast<uint8_t>(xf & 0xFF);
            cell.format[1] = static_cast<uint8_t>(xf >> 8);
        }
        cell.column = column;
        cell.variable = v;
        cell.text.clear();
        w.data_line.push_back(std::move(cell));
        if (t.no_name_row == 0) xls_style_add_text(env, s, column, v->name, kSectionColTop, type);
        ++column;
    }
    if (t.no_name_row == 0) write_line(w, s.line);
    s.line.clear();

    bool labels = false;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        labels = labels || (v->selected && v->label != nullptr && v->label[0] != '\0');
    if (labels && option_flag(env, kOptWksWriteVarLabels)) {
        column = 0;
        for (const Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            if (v->label != nullptr && v->label[0] != '\0')
                xls_style_add_text(env, s, column, v->label, kSectionColTop, xls_cell_type(v));
            ++column;
        }
        write_line(w, s.line);
        s.line.clear();
    }
    return 0;
}

int32_t xls_write_record(Environment *env) {
    XlsWriter *w = writer_of(env);
    if (w == nullptr) return -1;
    if (w->row > kLastRow) raise_fatal_error(env, "Excel record limit (65,536) has been exceeded", nullptr);
    for (CellStyle &cell : w->data_line) cell.skip = cell.variable->missing_now != kMissingNone;
    write_line(*w, w->data_line);
    return 0;
}

int32_t xls_close_output(Environment *env) {
    XlsWriter *w = writer_of(env);
    if (w == nullptr || w->style == nullptr) return 0;
    const FileObject *stand_in = env->transfer.output_file;
    if (stand_in != nullptr && (stand_in->error_bits & kFileIncompleteOutput) != 0) return 0;
    flush_block(*w);
    bool ok;
    if (w->workbook()) {
        write_window2(*w);
        patch_dimensions(*w, w->sheet);
        std::string globals;
        ok = assemble_globals(*w, globals) && write_compound(*w, globals);
    } else {
        ok = write_plain(*w);
    }
    if (!ok) {
        report_failure(env, "Error Writing XLS file");
        return -1;
    }
    return 0;
}

void xls_set_next_row_for_testing(Environment *env, uint32_t row) {
    if (XlsWriter *w = writer_of(env)) w->row = row;
}

}  // namespace kr
