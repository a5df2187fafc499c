// The Excel 2007 writer. A workbook is a zip package; this one holds, in this order:
//   xl/worksheets/sheet1.xml   the sheet "Data", streamed into its deflated entry while the
//                              records arrive
//   eight fixed parts          content types, relationships, properties, workbook, styles, theme
//   xl/sharedStrings.xml       every distinct text of the sheet once; cells refer to them by index
// The archive goes through minizip with file functions of our own over the output file object,
// so that a failed write, or a transfer that stops, leaves no package behind: the core deletes an
// incomplete output through that object.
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
#include "formats/sheets_db/shared_strings.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/xlsx_parts.h"
#include "formats/sheets_db/xlsx_xml.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"

namespace kr {

namespace {

// The XML library's text writer, reached through the binding with the library's prototypes.
using XmlChar = unsigned char;
using XmlWriterPtr = void *;
using OutputWriteFn = int (*)(void *, const char *, int);
using OutputCloseFn = int (*)(void *);
using OutputBufferCreateFn = void *(*)(OutputWriteFn, OutputCloseFn, void *, void *);
using NewTextWriterFn = XmlWriterPtr (*)(void *);
using StartDocumentFn = int (*)(XmlWriterPtr, const char *, const char *, const char *);
using WriterNameFn = int (*)(XmlWriterPtr, const XmlChar *);
using WriterAttributeFn = int (*)(XmlWriterPtr, const XmlChar *, const XmlChar *);
using WriterFn = int (*)(XmlWriterPtr);
using WriterIndentFn = int (*)(XmlWriterPtr, int);
using WriterRawFn = int (*)(XmlWriterPtr, const XmlChar *, int);
using FreeWriterFn = void (*)(XmlWriterPtr);
using FindHandlerFn = void *(*)(const char *);

template <class Fn>
Fn xml_entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}
#define XML_CALL(name, type) xml_entry<type>(kXml_##name)

const XmlChar *x(const char *text) { return reinterpret_cast<const XmlChar *>(text); }

constexpr uint32_t kLastRow = 1048576;
constexpr size_t kLastColumn = 16384;
constexpr int32_t kSharedTextChars = 32767;
constexpr int32_t kWidthCap = 45;
constexpr int32_t kLabelWidthMin = 10;
constexpr int32_t kFileBuffer = 65536;
constexpr size_t kPathUnits = 260;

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

// One XML writer's output into the open zip entry.
struct EntrySink {
    zipFile zip = nullptr;
    bool failed = false;
};

// A refused write is kept in the sink rather than answered: the XML library would report it on
// the standard error stream.
int sink_write(void *context, const char *bytes, int length) {
    auto *s = static_cast<EntrySink *>(context);
    if (!s->failed && (length < 0 || zipWriteInFileInZip(s->zip, bytes, static_cast<unsigned>(length)) != ZIP_OK))
        s->failed = true;
    return length;
}

struct XlsxOutput : ModuleState {
    Environment *env = nullptr;
    std::unique_ptr<SharedStringTable, void (*)(SharedStringTable *)> table{nullptr, sst_destroy};
    zipFile zip = nullptr;
    bool entry_open = false;
    XmlWriterPtr sheet_writer = nullptr;
    EntrySink sheet_sink;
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
        if (sheet_writer != nullptr) {
            sheet_sink.failed = true;
            XML_CALL(xmlFreeTextWriter, FreeWriterFn)(sheet_writer);
            sheet_writer = nullptr;
        }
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
// entry is dated 1980-01-01 00:00, the first day DOS dates can tell.
bool open_entry(XlsxOutput &s, const char *name) {
    s.entry_open = zipOpenNewFileInZip3_64(s.zip, name, &s.info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                           Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, 1) == ZIP_OK;
    return s.entry_open;
}

bool close_entry(XlsxOutput &s) {
    s.entry_open = false;
    return zipCloseFileInZip(s.zip) == ZIP_OK;
}

bool write_part(XlsxOutput &s, const XlsxPart &part) {
    if (!open_entry(s, part.name)) return false;
    const bool written = zipWriteInFileInZip(s.zip, part.text, static_cast<unsigned>(part.size)) == ZIP_OK;
    return close_entry(s) && written;
}

// An XML text writer whose output goes to sink.
XmlWriterPtr new_writer(XlsxSinkWrite write, void *context) {
    void *buffer = XML_CALL(xmlOutputBufferCreateIO, OutputBufferCreateFn)(write, nullptr, context, nullptr);
    if (buffer == nullptr) return nullptr;
    return XML_CALL(xmlNewTextWriter, NewTextWriterFn)(buffer);
}

bool start_document(XmlWriterPtr w) {
    return XML_CALL(xmlTextWriterStartDocument, StartDocumentFn)(w, "1.0", "UTF-8", "yes") >= 0;
}
bool start(XmlWriterPtr w, const char *name) { return XML_CALL(xmlTextWriterStartElement, WriterNameFn)(w, x(name)) >= 0; }
bool attribute(XmlWriterPtr w, const char *name, const char *value) {
    return XML_CALL(xmlTextWriterWriteAttribute, WriterAttributeFn)(w, x(name), x(value)) >= 0;
}
bool end(XmlWriterPtr w) { return XML_CALL(xmlTextWriterEndElement, WriterFn)(w) >= 0; }
bool raw(XmlWriterPtr w, const std::string &text) {
    return XML_CALL(xmlTextWriterWriteRawLen, WriterRawFn)(w, x(text.data()), static_cast<int>(text.size())) >= 0;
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
bool write_cols(XmlWriterPtr w, const std::vector<Column> &columns) {
    if (columns.empty()) return true;
    bool ok = start(w, "cols");
    for (size_t first = 0; first < columns.size() && ok;) {
        size_t last = first;
        while (last + 1 < columns.size() && columns[last + 1].width == columns[first].width) ++last;
        std::string min, max, width;
        append_number(min, first + 1);
        append_number(max, last + 1);
        append_number(width, static_cast<uint64_t>(columns[first].width));
        ok = start(w, "col") && attribute(w, "min", min.c_str()) && attribute(w, "max", max.c_str()) &&
             attribute(w, "width", width.c_str()) && attribute(w, "customWidth", "1") && end(w);
        first = last + 1;
    }
    return ok && end(w);
}

bool write_sheet_head(XlsxOutput &s) {
    XmlWriterPtr w = s.sheet_writer;
    return start_document(w) && start(w, "worksheet") && attribute(w, "xmlns", kMainNamespace) &&
           attribute(w, "xmlns:r", kRelationshipsNamespace) && start(w, "sheetPr") &&
           attribute(w, "syncVertical", "1") && attribute(w, "transitionEvaluation", "1") && end(w) &&
           start(w, "sheetViews") && start(w, "sheetView") && attribute(w, "showGridLines", "1") &&
           attribute(w, "workbookViewId", "0") && start(w, "selection") && attribute(w, "activeCell", "A2") &&
           attribute(w, "sqref", "A2") && end(w) && end(w) && end(w) && start(w, "sheetFormatPr") &&
           attribute(w, "defaultColWidth", "9.625") && attribute(w, "defaultRowHeight", "12") && end(w) &&
           write_cols(w, s.columns) && start(w, "sheetData");
}

// ---- Rows --------------------------------------------------------------------------------------

void begin_row(XlsxOutput &s) {
    s.row.clear();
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
    return raw(s.sheet_writer, s.row);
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
    XmlWriterPtr w = s.sheet_writer;
    bool ok = end(w) && end(w) && XML_CALL(xmlTextWriterEndDocument, WriterFn)(w) >= 0;
    XML_CALL(xmlFreeTextWriter, FreeWriterFn)(w);
    s.sheet_writer = nullptr;
    ok = ok && !s.sheet_sink.failed;
    return close_entry(s) && ok;
}

bool write_shared_strings_entry(XlsxOutput &s) {
    if (!open_entry(s, "xl/sharedStrings.xml")) return false;
    EntrySink sink;
    sink.zip = s.zip;
    const bool written = xlsx_write_shared_strings(*s.table, sink_write, &sink) == 0 && !sink.failed;
    return close_entry(s) && written;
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
        if (cp < 0 || !xml_char(cp) || cp < 0x20 || cp == 0x7F) {
            out.push_back(' ');
            n = cp < 0 ? 1 : n;
        } else if (cp == '_' && xlsx_escape_at(text, length, i)) {
            out.append("_x005F_");  // a text that looks like an escape is not read as one
        } else {
            out.append(text + i, static_cast<size_t>(n));
        }
        i += static_cast<size_t>(n);
        ++characters;
    }
}

int32_t xlsx_write_shared_strings(const SharedStringTable &table, XlsxSinkWrite write, void *context) {
    XmlWriterPtr w = new_writer(write, context);
    if (w == nullptr) return -1;
    uint32_t total = 0;
    const int32_t unique = sst_counts(&table, &total);
    std::string count, unique_count, text;
    append_number(count, total);
    append_number(unique_count, static_cast<uint64_t>(unique));
    bool ok = XML_CALL(xmlTextWriterSetIndent, WriterIndentFn)(w, 1) >= 0 && start_document(w) && start(w, "sst") &&
              attribute(w, "xmlns", kMainNamespace) && attribute(w, "count", count.c_str()) &&
              attribute(w, "uniqueCount", unique_count.c_str());
    for (int32_t i = 0; i < unique && ok; ++i) {
        const char *entry = sst_entry(&table, i, nullptr);
        xlsx_clean_shared_text(entry, std::strlen(entry), text);
        // Blanks at either end survive only with xml:space="preserve".
        const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
        ok = start(w, "si") && start(w, "t") && (!preserve || attribute(w, "xml:space", "preserve")) &&
             XML_CALL(xmlTextWriterWriteString, WriterNameFn)(w, x(text.c_str())) >= 0 && end(w) && end(w);
    }
    ok = ok && end(w) && XML_CALL(xmlTextWriterEndDocument, WriterFn)(w) >= 0;
    XML_CALL(xmlFreeTextWriter, FreeWriterFn)(w);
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

    if (XML_CALL(xmlFindCharEncodingHandler, FindHandlerFn)("ISO-8859-1") == nullptr)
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
    if (s.zip == nullptr || !open_entry(s, "xl/worksheets/sheet1.xml")) return abandon_open(env);
    s.sheet_sink.zip = s.zip;
    s.sheet_writer = new_writer(sink_write, &s.sheet_sink);
    if (s.sheet_writer == nullptr) return abandon_open(env);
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
    if (s == nullptr || s->sheet_writer == nullptr) return -1;
    // The heading rows count: the sheet never passes Excel's last row.
    if (s->next_row > kLastRow) raise_fatal_error(env, "Excel record limit (1,048,576) has been exceeded", "");
    if (!data_row(env, *s) || s->file_failed) write_failed(env);
    return 0;
}

int32_t xlsx_close_output(Environment *env) {
    TransferState &t = env->transfer;
    XlsxOutput *s = state_as<XlsxOutput>(t.output_state);
    if (s == nullptr || s->zip == nullptr) return 0;
    bool ok = s->sheet_writer != nullptr && finish_sheet(*s);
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
