// The Excel 2007 writer. A workbook is a zip package; this one holds, in this order:
//   xl/worksheets/sheet1.xml   the sheet "Data", streamed into its deflated entry while the
//                              records arrive
//   eight fixed parts          content types, relationships, properties, workbook, styles, theme
//   xl/sharedStrings.xml       every distinct text of the sheet once; cells refer to them by index
// The archive goes through minizip with file functions of our own over the output file object,
// so that a failed write, or a transfer that stops, leaves no package behind: the core deletes an
// incomplete output through that object. The sheet and the shared strings are written as text
// here and deflated by a ZipEntryDeflater (on a thread of its own when more than one thread may
// run), which makes the stream minizip makes of the same text; minizip stores it as it stands.
//
// A row is <row r="n" spans="1:k"> with one <c> per cell that has a value: r the cell's
// reference, s the cell style (see xlsx_parts.cpp), t="s" for a shared string, and <v> the
// string's index or the number in its shortest form that reads back as the same double.
// Missing values and empty texts leave their cell out; the next cell keeps its own reference.
#include "formats/sheets_db/xlsx_write.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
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
#include "core/transfer.h"
#include "formats/sheets_db/shared_strings.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/xlsx_parts.h"
#include "formats/sheets_db/xlsx_xml.h"
#include "formats/sheets_db/zip_entry_deflate.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"

namespace kr {

namespace {

using FindHandlerFn = void *(*)(const char *);

constexpr uint32_t kLastRow = 1048576;
constexpr size_t kLastColumn = 16384;
constexpr int32_t kSharedTextChars = 32767;
constexpr int32_t kWidthCap = 45;
constexpr int32_t kLabelWidthMin = 10;
constexpr int32_t kFileBuffer = 65536;
constexpr size_t kPathUnits = 260;

constexpr size_t kSinkBlock = 65536;  // text handed to a sink at a time

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

int64_t g_fail_writes_after = -1;

// How a column's cells are written.
enum class CellKind : uint8_t { number, string, labels, date, time, datetime };

struct Column {
    Variable *v = nullptr;
    CellKind kind = CellKind::number;
    int32_t width = 0;
    char letters[4] = {};
    const char *time_style = nullptr;  // time cells: the style of their digits of a second
};

struct XlsxOutput : ModuleState {
    Environment *env = nullptr;
    std::unique_ptr<SharedStringTable, void (*)(SharedStringTable *)> table{nullptr, sst_destroy};
    zipFile zip = nullptr;
    bool entry_open = false;
    std::unique_ptr<ZipEntryDeflater> deflater;
    bool sheet_open = false;    // the sheet's entry takes rows
    bool rows_started = false;  // <sheetData> has content
    zip_fileinfo info{};
    uint32_t next_row = 1;
    std::string spans;
    std::vector<Column> columns;
    std::string row;  // the row being built, reused
    int64_t bytes_written = 0;
    bool file_failed = false;  // a write or seek of the package failed: it cannot be completed

    ~XlsxOutput() override { abandon(); }

    // Frees the writer and the archive without caring whether their last bytes reach the file:
    // a package given up here is deleted.
    void abandon() {
        sheet_open = false;
        deflater.reset();
        if (zip != nullptr) {
            if (entry_open) zipCloseFileInZip(zip);
            zipClose(zip, nullptr);
            zip = nullptr;
            entry_open = false;
        }
    }
};

// ---- The package's file functions, over the output file object ------------------------------

FileObject *output_of(voidpf opaque) { return static_cast<XlsxOutput *>(opaque)->env->transfer.output_file; }

zlib_filefunc64_def file_functions(XlsxOutput *s) {
    zlib_filefunc64_def f{};
    f.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
    f.zread_file = [](voidpf, voidpf, void *, uLong) -> uLong { return 0; };
    // minizip sees every write and seek succeed: it frees what an entry holds only on its paths
    // without errors. A failure is kept here instead, and the package is given up.
    f.zwrite_file = [](voidpf opaque, voidpf, const void *buffer, uLong size) -> uLong {
        auto *o = static_cast<XlsxOutput *>(opaque);
        FileObject *out = output_of(opaque);
        if (out == nullptr || size > INT32_MAX ||
            (g_fail_writes_after >= 0 && o->bytes_written + static_cast<int64_t>(size) > g_fail_writes_after))
            o->file_failed = true;
        if (!o->file_failed && fobj_write(out, buffer, static_cast<int32_t>(size)) != static_cast<int32_t>(size))
            o->file_failed = true;
        if (!o->file_failed) o->bytes_written += static_cast<int64_t>(size);
        return size;
    };
    f.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T {
        FileObject *out = output_of(opaque);
        const int64_t at = out != nullptr ? fobj_tell64(out) : -1;
        return at >= 0 ? static_cast<ZPOS64_T>(at) : 0;
    };
    f.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        auto *o = static_cast<XlsxOutput *>(opaque);
        FileObject *out = output_of(opaque);
        const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : SEEK_END;
        if (o->file_failed || out == nullptr || offset > static_cast<ZPOS64_T>(INT64_MAX) ||
            fobj_seek64(out, static_cast<int64_t>(offset), whence) < 0)
            o->file_failed = true;
        return 0;
    };
    // The core closes the file object and deletes the package when it is incomplete.
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf) -> int { return 0; };
    f.opaque = s;
    return f;
}

// A deflated entry with the package's parameters (default level, raw deflate, zip64 on); every
// entry is dated 1980-01-01 00:00, the first day DOS dates can tell. With deflated, the entry
// takes the stream of the writer's deflater as it stands.
bool open_entry(XlsxOutput &s, const char *name, bool deflated = false) {
    // minizip marks an entry it deflates as text when zlib found the first block to be text,
    // as it always finds the XML written here (no control characters other than line ends).
    s.info.internal_fa = deflated ? 1 : 0;
    s.entry_open = zipOpenNewFileInZip3_64(s.zip, name, &s.info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                           Z_DEFAULT_COMPRESSION, deflated ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, 1) == ZIP_OK;
    return s.entry_open;
}

bool close_entry(XlsxOutput &s) {
    s.entry_open = false;
    return zipCloseFileInZip(s.zip) == ZIP_OK;
}

// The deflater's output into the open entry.
bool entry_write(void *context, const unsigned char *bytes, size_t length) {
    auto *s = static_cast<XlsxOutput *>(context);
    while (length > 0) {
        const auto piece = static_cast<unsigned>(std::min<size_t>(length, 1u << 30));
        if (zipWriteInFileInZip(s->zip, bytes, piece) != ZIP_OK) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool open_deflated_entry(XlsxOutput &s, const char *name) {
    return open_entry(s, name, true) && s.deflater->begin(entry_write, &s);
}

// Ends the deflater's stream and the entry, with the text's size and checksum.
bool close_deflated_entry(XlsxOutput &s) {
    const bool deflated = s.deflater->finish();
    s.entry_open = false;
    return zipCloseFileInZipRaw64(s.zip, s.deflater->size(), s.deflater->crc()) == ZIP_OK && deflated;
}

bool append(XlsxOutput &s, const std::string &text) { return s.deflater->append(text.data(), text.size()); }

bool write_part(XlsxOutput &s, const XlsxPart &part) {
    if (!open_entry(s, part.name)) return false;
    const bool written = zipWriteInFileInZip(s.zip, part.text, static_cast<unsigned>(part.size)) == ZIP_OK;
    return close_entry(s) && written;
}

// ---- Layout ------------------------------------------------------------------------------------

bool is_number_type(int type) { return type >= kTypeByte && type <= kTypeDouble; }

// The column width of a variable; marks the columns whose values are written as their labels.
int32_t column_width(Environment *env, Column &c) {
    const Variable *v = c.v;
    int32_t w;
    if (option_flag(env, kOptXlsWriteValueLabels) && is_number_type(v->type) && v->label_count > 0) {
        c.kind = CellKind::labels;
        w = std::max(vlab_longest_label(v), kLabelWidthMin);
    } else {
        w = v->print_width != 0 ? v->print_width : 8;
        if (env->transfer.transfer_mode != 2) {
            switch (v->type) {
                case kTypeString: w = w == 255 ? 16 : w + 1; break;
                case kTypeDateTime: w = 18; break;
                case kTypeDate: case kTypeTime: w = 14; break;
                default: w += 2; break;
            }
        }
        if (v->column_width != 0) w = v->column_width;
    }
    w = std::min(w, kWidthCap);
    const auto name_length = static_cast<int32_t>(strnlen(v->name, sizeof v->name));
    if (name_length > w) w = name_length + 1;
    return w;
}

CellKind kind_of(const Variable *v) {
    switch (v->type) {
        case kTypeString: return CellKind::string;
        case kTypeDate: return CellKind::date;
        case kTypeTime: return CellKind::time;
        case kTypeDateTime: return CellKind::datetime;
        default: return CellKind::number;
    }
}

void lay_out(Environment *env, XlsxOutput &s) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        Column c;
        c.v = v;
        c.kind = kind_of(v);
        c.width = column_width(env, c);
        // Styles 4, 7, 8 and 9: elapsed hours with 0 to 3 digits of a second.
        static constexpr const char *kTimeStyles[] = {"4", "7", "8", "9"};
        c.time_style = kTimeStyles[wks_duration_decimals(v)];
        col_letters(static_cast<int32_t>(std::min<size_t>(s.columns.size(), kLastColumn)), c.letters);
        s.columns.push_back(c);
    }
}

void append_number(std::string &out, uint64_t n) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
}

// The shortest text that reads back as the same double (at most 17 significant digits).
void append_double(std::string &out, double d) {
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, d);
    out.append(digits, r.ptr);
}

// Runs of equal widths as <col> elements.
void append_cols(std::string &out, const std::vector<Column> &columns) {
    if (columns.empty()) return;
    out.append("<cols>");
    for (size_t first = 0; first < columns.size();) {
        size_t last = first;
        while (last + 1 < columns.size() && columns[last + 1].width == columns[first].width) ++last;
        out.append("<col min=\"");
        append_number(out, first + 1);
        out.append("\" max=\"");
        append_number(out, last + 1);
        out.append("\" width=\"");
        append_number(out, static_cast<uint64_t>(columns[first].width));
        out.append("\" customWidth=\"1\"/>");
        first = last + 1;
    }
    out.append("</cols>");
}

// Everything before the first row. <sheetData> stays open: it is closed by the first row, or
// as an empty element by the sheet's end.
bool write_sheet_head(XlsxOutput &s) {
    std::string head = kXmlDeclaration;
    head.append("<worksheet xmlns=\"");
    head.append(kMainNamespace);
    head.append("\" xmlns:r=\"");
    head.append(kRelationshipsNamespace);
    head.append("\"><sheetPr syncVertical=\"1\" transitionEvaluation=\"1\"/><sheetViews><sheetView "
                "showGridLines=\"1\" workbookViewId=\"0\"><selection activeCell=\"A2\" sqref=\"A2\"/></sheetView>"
                "</sheetViews><sheetFormatPr defaultColWidth=\"9.625\" defaultRowHeight=\"12\"/>");
    append_cols(head, s.columns);
    head.append("<sheetData");
    return append(s, head);
}

// ---- Rows --------------------------------------------------------------------------------------

void begin_row(XlsxOutput &s) {
    s.row.clear();
    if (!s.rows_started) s.row.push_back('>');
    s.rows_started = true;
    s.row.append("<row r=\"");
    append_number(s.row, s.next_row);
    s.row.append("\" spans=\"");
    s.row.append(s.spans);
    s.row.append("\">");
}

// <c r="ref"[ s=".."][ t="s"]><v>
void begin_cell(XlsxOutput &s, const Column &c, const char *style, bool shared) {
    s.row.append("<c r=\"");
    s.row.append(c.letters);
    append_number(s.row, s.next_row);
    s.row.push_back('"');
    if (style != nullptr) {
        s.row.append(" s=\"");
        s.row.append(style);
        s.row.push_back('"');
    }
    if (shared) s.row.append(" t=\"s\"");
    s.row.append("><v>");
}

void shared_cell(XlsxOutput &s, const Column &c, const char *style, const char *text, size_t length) {
    if (length == 0) return;  // an empty text leaves its cell out, as a missing value does
    const int32_t index = sst_add_bytes(s.table.get(), text, length, static_cast<uint32_t>(length));
    begin_cell(s, c, style, true);
    append_number(s.row, static_cast<uint64_t>(index));
    s.row.append("</v></c>");
}

void number_cell(XlsxOutput &s, const Column &c, const char *style, double value) {
    if (!std::isfinite(value)) return;
    begin_cell(s, c, style, false);
    append_double(s.row, value);
    s.row.append("</v></c>");
}

bool end_row(XlsxOutput &s) {
    s.row.append("</row>");
    ++s.next_row;
    return append(s, s.row);
}

// The names row, or the labels row (only the variables that have a label).
bool heading_row(XlsxOutput &s, bool labels) {
    begin_row(s);
    for (const Column &c : s.columns) {
        const Variable *v = c.v;
        const char *style = v->type == kTypeString ? "1" : "2";
        if (labels) {
            if (v->label != nullptr) shared_cell(s, c, style, v->label, std::strlen(v->label));
        } else {
            shared_cell(s, c, style, v->name, strnlen(v->name, sizeof v->name));
        }
    }
    return end_row(s);
}

bool data_row(Environment *env, XlsxOutput &s) {
    const unsigned char *record = env->transfer.record_buffer;
    begin_row(s);
    for (const Column &c : s.columns) {
        const Variable *v = c.v;
        if (v->missing_now != kMissingNone) continue;
        const unsigned char *slot = record + v->offset;
        if (c.kind == CellKind::string) {
            const char *text = reinterpret_cast<const char *>(slot);
            shared_cell(s, c, "3", text, strnlen(text, v->storage_width));
            continue;
        }
        double value;
        std::memcpy(&value, slot, sizeof value);
        switch (c.kind) {
            case CellKind::labels: {
                if (!std::isfinite(value)) break;
                char buffer[kNumberTextSize];
                const char *label = nullptr;
                vlab_label_for_number(v, value, &label, buffer);
                shared_cell(s, c, "0", label, std::strlen(label));
                break;
            }
            case CellKind::date:
                wks_date_shift(env, &value);
                number_cell(s, c, "6", value);
                break;
            case CellKind::datetime:
                wks_date_shift(env, &value);
                number_cell(s, c, "5", value);
                break;
            case CellKind::time: number_cell(s, c, c.time_style, value); break;
            default: number_cell(s, c, nullptr, value); break;
        }
    }
    return end_row(s);
}

// ---- Shared strings ----------------------------------------------------------------------------

// The code point of the well-formed UTF-8 sequence at p (n bytes left) and its length, or -1.
int32_t decode_utf8(const unsigned char *p, size_t n, int *length) {
    const unsigned lead = p[0];
    int32_t cp;
    int need;
    if (lead < 0x80) {
        *length = 1;
        return static_cast<int32_t>(lead);
    }
    if (lead >= 0xC2 && lead <= 0xDF) cp = lead & 0x1F, need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) cp = lead & 0x0F, need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) cp = lead & 0x07, need = 4;
    else return -1;
    if (static_cast<size_t>(need) > n) return -1;
    for (int i = 1; i < need; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return -1;
    *length = need;
    return cp;
}

bool xml_char(int32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           cp >= 0x10000;
}

// ---- The close steps ----------------------------------------------------------------------------

bool finish_sheet(XlsxOutput &s) {
    s.sheet_open = false;
    const bool ok = append(s, s.rows_started ? std::string("</sheetData></worksheet>\n") : std::string("/></worksheet>\n"));
    return close_deflated_entry(s) && ok;
}

int deflater_sink(void *context, const char *bytes, int length) {
    return length >= 0 && static_cast<ZipEntryDeflater *>(context)->append(bytes, static_cast<size_t>(length)) ? length
                                                                                                                 : -1;
}

bool write_shared_strings_entry(XlsxOutput &s) {
    if (!open_deflated_entry(s, "xl/sharedStrings.xml")) return false;
    const bool written = xlsx_write_shared_strings(*s.table, deflater_sink, s.deflater.get()) == 0;
    return close_deflated_entry(s) && written;
}

// Text as element content: the characters markup gives a meaning to, as entities.
void append_escaped(std::string &out, const std::string &text) {
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char *entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\r': entity = "&#13;"; break;
            default: continue;
        }
        out.append(text, from, i - from);
        out.append(entity);
        from = i + 1;
    }
    out.append(text, from, std::string::npos);
}

[[noreturn]] void write_failed(Environment *env) {
    raise_fatal_errorf(env, "Error writing the Excel file [%.259s].", env->transfer.output_path);
}

// Gives up an output that could not be opened: nothing of it stays on disk.
int32_t abandon_open(Environment *env) {
    TransferState &t = env->transfer;
    if (auto *s = state_as<XlsxOutput>(t.output_state)) s->abandon();
    t.output_state.reset();
    fobj_close(t.output_file);
    t.output_file = nullptr;
    // The package was written under its temporary name, which closing removes.
    return -1;
}

size_t utf16_units(const char *path) {
    size_t units = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; ++p) {
        if ((*p & 0xC0) == 0x80) continue;
        units += *p >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

void xlsx_clean_shared_text(const char *text, size_t length, std::string &out) {
    out.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    int32_t characters = 0;
    const bool cut = length > static_cast<size_t>(kSharedTextChars);
    while (i < length && (!cut || characters < kSharedTextChars)) {
        int n = 1;
        const int32_t cp = decode_utf8(p + i, length - i, &n);
        if (cp < 0 && cut) break;  // a long text ends at the first byte that begins no character
        // Excel counts UTF-16 units, as the BIFF8 writer does: a character outside the BMP is two.
        const int32_t units = cp > 0xFFFF ? 2 : 1;
        if (cut && characters + units > kSharedTextChars) break;
        if (cp < 0 || !xml_char(cp) || cp < 0x20 || cp == 0x7F) {
            out.push_back(' ');
            n = cp < 0 ? 1 : n;
        } else if (cp == '_' && xlsx_escape_at(text, length, i)) {
            out.append("_x005F_");  // a text that looks like an escape is not read as one
        } else {
            out.append(text + i, static_cast<size_t>(n));
        }
        i += static_cast<size_t>(n);
        characters += units;
    }
}

// One <si> a text, indented a level more than its parent; the part's order is the table's.
int32_t xlsx_write_shared_strings(const SharedStringTable &table, XlsxSinkWrite write, void *context) {
    uint32_t total = 0;
    const int32_t unique = sst_counts(&table, &total);
    std::string out = kXmlDeclaration, text;
    out.reserve(kSinkBlock + 4096);
    bool ok = true;
    const auto flush = [&] {
        ok = ok && (out.empty() || write(context, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size()));
        out.clear();
    };
    out.append("<sst xmlns=\"");
    out.append(kMainNamespace);
    out.append("\" count=\"");
    append_number(out, total);
    out.append("\" uniqueCount=\"");
    append_number(out, static_cast<uint64_t>(unique));
    out.append(unique > 0 ? "\">\n" : "\"/>\n");
    for (int32_t i = 0; i < unique && ok; ++i) {
        const char *entry = sst_entry(&table, i, nullptr);
        xlsx_clean_shared_text(entry, std::strlen(entry), text);
        // Blanks at either end survive only with xml:space="preserve".
        const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
        out.append(preserve ? " <si>\n  <t xml:space=\"preserve\">" : " <si>\n  <t>");
        append_escaped(out, text);
        out.append("</t>\n </si>\n");
        if (out.size() >= kSinkBlock) flush();
    }
    if (unique > 0) out.append("</sst>\n");
    flush();
    return ok ? 0 : -1;
}

int32_t xlsx_open_output(Environment *env) {
    TransferState &t = env->transfer;
    if (xml_load_library(env) != 0) return -1;
    XlsxOutput &s = make_state<XlsxOutput>(t.output_state);
    s.env = env;
    s.table.reset(sst_create(env));
    s.info.tmz_date.tm_mday = 1;
    s.info.tmz_date.tm_year = 1980;

    if (reinterpret_cast<FindHandlerFn>(g_xml_binding.entries[kXml_xmlFindCharEncodingHandler])("ISO-8859-1") == nullptr)
        raise_fatal_error(env, "no encoding handler found for '%s'", "ISO-8859-1");

    lay_out(env, s);
    // Cells past column XFD make a sheet that Excel refuses as damaged.
    if (s.columns.size() > kLastColumn)
        raise_fatal_error(env, "Sorry, Too many variables, Excel has a 16,384 column limit", "");
    s.spans = "1:";
    append_number(s.spans, s.columns.size());

    const char *path = t.output_path;
    if (utf16_units(path) > kPathUnits) return abandon_open(env);

    fobj_close(t.output_file);
    t.output_file = fobj_open(env, path, "wb", kFileBuffer);
    if (t.output_file == nullptr) return abandon_open(env);
    zlib_filefunc64_def functions = file_functions(&s);
    s.zip = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
    if (s.zip == nullptr) return abandon_open(env);
    // The deflate of the texts runs beside the records when another thread may.
    s.deflater = std::make_unique<ZipEntryDeflater>(transfer_thread_count(env) > 1);
    if (!open_deflated_entry(s, "xl/worksheets/sheet1.xml")) return abandon_open(env);
    s.sheet_open = true;
    if (!write_sheet_head(s) || s.file_failed) return abandon_open(env);

    bool labels = false;
    if (option_flag(env, kOptWksWriteVarLabels))
        for (const Column &c : s.columns) labels = labels || (c.v->label != nullptr && c.v->label[0] != '\0');
    if ((t.no_name_row == 0 && !heading_row(s, false)) || (labels && !heading_row(s, true)))
        return abandon_open(env);
    return s.file_failed ? abandon_open(env) : 0;
}

int32_t xlsx_write_record(Environment *env) {
    XlsxOutput *s = state_as<XlsxOutput>(env->transfer.output_state);
    if (s == nullptr || !s->sheet_open) return -1;
    // The heading rows count: the sheet never passes Excel's last row.
    if (s->next_row > kLastRow) raise_fatal_error(env, "Excel record limit (1,048,576) has been exceeded", "");
    if (!data_row(env, *s) || s->file_failed) write_failed(env);
    return 0;
}

int32_t xlsx_close_output(Environment *env) {
    TransferState &t = env->transfer;
    XlsxOutput *s = state_as<XlsxOutput>(t.output_state);
    if (s == nullptr || s->zip == nullptr) return 0;
    bool ok = s->sheet_open && finish_sheet(*s);
    const XlsxPart *parts = xlsx_fixed_parts();
    for (int i = 0; i < kXlsxFixedPartCount && ok; ++i) ok = write_part(*s, parts[i]);
    // Written even without texts: the content types and relationships name it.
    ok = ok && write_shared_strings_entry(*s);
    if (ok) {
        ok = zipClose(s->zip, nullptr) == ZIP_OK;
        s->zip = nullptr;
    }
    sst_free_entries(s->table.get());
    ok = ok && !s->file_failed;
    if (!ok) {
        s->abandon();
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error writing the Excel file [%.259s].", t.output_path);
        t.message = t.message_buffer;
        // The error message and the transfer's message are one text, so it is shown once.
        send_message(env, kMsgErrors, "%s", t.message_buffer);
        return -1;
    }
    return 0;
}

void xlsx_fail_writes_after_for_testing(int64_t bytes) { g_fail_writes_after = bytes; }

void xlsx_set_next_row_for_testing(Environment *env, uint32_t row) {
    if (XlsxOutput *s = state_as<XlsxOutput>(env->transfer.output_state)) s->next_row = row;
}

}  // namespace kr
