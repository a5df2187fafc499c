// The OpenDocument spreadsheet reader. Only content.xml is read (styles, metadata and settings
// say nothing the dictionary needs): it is streamed from the archive through the XML library's
// text reader, so that a sheet of a million rows never lies in memory as text, and every table
// lands in the worksheet reader's cell grid through the workbook cell store, empty tables
// included, so that pages, ranges and the name row work as for Excel 2007 workbooks.
//
// What the cells give (see ods_layout.h):
//   float, percentage, currency   a number from office:value, with the paragraphs as its text
//   date                          a DateValue; flags date, or date and time when a time is given
//   time                          a duration as days (any number of hour digits, days, a
//                                 fraction, a sign); flags time
//   string, boolean and others    the text of the paragraphs
// A cell's text is all its paragraphs joined by a line break, with the text of spans and links,
// text:s (text:c blanks), text:tab and text:line-break; annotations are not part of it. Each line
// break becomes one blank, or the newline text of the Excel-newline-str setting, as in Excel
// workbooks. A formula whose result is an error (LibreOffice's calcext:value-type "error", or
// Gnumeric's string value that is an error text) is missing, as an Excel error cell is. A date
// or time that cannot be read leaves the cell missing (never 0), with one warning a sheet.
// Repeated rows that hold a value are stored once per repeat, up to the sheet's row limit; blank
// repeats only move the row on, so the huge blank repeat that ends a LibreOffice sheet costs
// nothing. Covered cells take their columns. Named ranges (table:named-range) name a block of one
// sheet, as defined names do in Excel 2007 workbooks. The package is parsed without network access and
// without loading external entities.
#include "formats/sheets_db/ods_read.h"

#include <dlfcn.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "formats/sheets_db/biff_records.h"
#include "formats/sheets_db/cell_store.h"
#include "formats/sheets_db/ods_layout.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "formats/sheets_db/xlsx_memory.h"
#include "formats/sheets_db/zip_memory_source.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"

namespace kr {

namespace {

// The XML library's text reader, reached through the binding with the library's prototypes.
using XmlReaderPtr = void *;
using XmlChar = unsigned char;
template <class Fn>
Fn xml_entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}
#define XML_CALL(name, type) xml_entry<type>(kXml_##name)
using ReaderFn = int (*)(XmlReaderPtr);
using ReaderTextFn = const XmlChar *(*)(XmlReaderPtr);
using FreeReaderFn = void (*)(XmlReaderPtr);
using InputReadFn = int (*)(void *, char *, int);
using InputCloseFn = int (*)(void *);
using ReaderForIoFn = XmlReaderPtr (*)(InputReadFn, InputCloseFn, void *, const char *, const char *, int);
using ErrorHandlerFn = void (*)(void *, const char *, int, void *);
using SetErrorHandlerFn = void (*)(XmlReaderPtr, ErrorHandlerFn, void *);

constexpr int XML_READER_TYPE_ELEMENT = 1, XML_READER_TYPE_TEXT = 3, XML_READER_TYPE_CDATA = 4,
              XML_READER_TYPE_WHITESPACE = 13, XML_READER_TYPE_SIGNIFICANT_WHITESPACE = 14,
              XML_READER_TYPE_END_ELEMENT = 15;
constexpr int XML_PARSE_NONET = 1 << 11;
constexpr int kCaseSensitive = 1;  // minizip's iCaseSensitivity: "content.xml" compared exactly

constexpr const char *kXmlError = "XML error reading worksheet";
// Tables read as pages; later ones are passed over.
constexpr size_t kTableLimit = 65536;

// Entries of the XML library outside the binding's table: the reader's interned local names and
// namespace names (no copy per node) and its error handler. Looked up for each package, so that
// a library loaded again at another address is never called through stale pointers.
struct ExtraEntries {
    ReaderTextFn local_name = nullptr;
    ReaderTextFn namespace_uri = nullptr;
    SetErrorHandlerFn set_error_handler = nullptr;
};

ExtraEntries extra_entries() {
    ExtraEntries e;
    void *module = dlopen(xml_library_name(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return e;
    e.local_name = reinterpret_cast<ReaderTextFn>(dlsym(module, "xmlTextReaderConstLocalName"));
    e.namespace_uri = reinterpret_cast<ReaderTextFn>(dlsym(module, "xmlTextReaderConstNamespaceUri"));
    e.set_error_handler = reinterpret_cast<SetErrorHandlerFn>(dlsym(module, "xmlTextReaderSetErrorHandler"));
    dlclose(module);  // the binding keeps its own reference
    return e;
}

// ---- Archive -------------------------------------------------------------------------------------

struct Archive {
    unzFile zip = nullptr;
    bool entry_open = false;
    ZipMemorySource memory;
    ~Archive() { close(); }
    void close() {
        if (zip == nullptr) return;
        if (entry_open) unzCloseCurrentFile(zip);
        unzClose(zip);
        zip = nullptr;
        entry_open = false;
    }
};

// content.xml read and inflated here rather than by minizip, whose reading of an entry's data
// fails near the end of entries that inflate past 2 GiB (a sheet of a million rows is larger):
// minizip finds the entry and where its data start, the bytes are read from the package
// directly, and the length and CRC of what comes out are checked against the entry's, in 64 bits.
struct Inflater {
    FILE *file = nullptr;           // the package, when read from a path
    const uint8_t *data = nullptr;  // or its bytes in memory
    uint64_t at = 0, left = 0;      // the entry's data still to read
    z_stream z{};
    bool active = false;  // inflateInit2 succeeded
    bool stored = false;
    bool input_done = false, output_done = false;
    uint32_t crc = 0;
    uint64_t total = 0;
    unsigned char input[1 << 16];
    ~Inflater() {
        if (active) inflateEnd(&z);
        if (file != nullptr) std::fclose(file);
    }
    // The next raw bytes of the entry: their count, 0 at its end, -1 when the package ends first.
    int raw(void *buffer, size_t n) {
        n = static_cast<size_t>(std::min<uint64_t>(n, left));
        if (n == 0) return 0;
        if (file != nullptr) {
            if (std::fread(buffer, 1, n, file) != n) return -1;
        } else {
            std::memcpy(buffer, data + at, n);
        }
        at += n;
        left -= n;
        return static_cast<int>(n);
    }
};

struct Reader {
    XmlReaderPtr r = nullptr;
    ~Reader() {
        if (r != nullptr) XML_CALL(xmlFreeTextReader, FreeReaderFn)(r);
    }
};

bool is_text_node(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
}

// A repeat count: digits only, at least 1, at most limit (a larger count is as good as limit).
int64_t repeat_count(const char *text, int64_t limit) {
    int64_t n = 0;
    bool any = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        any = true;
        n = std::min<int64_t>(n * 10 + (*text - '0'), limit);
    }
    return any && n >= 1 ? n : 1;
}

// Sizes of 0xFFFFFFFF stand for the 64-bit sizes of the zip64 extra field (id 1: the
// uncompressed size, then the compressed size, each present only when its 32-bit field is
// 0xFFFFFFFF). minizip leaves them unread for some writers (Python's zipfile among them).
void zip64_sizes(const unsigned char *extra, size_t n, unz_file_info64 *info) {
    auto u16 = [](const unsigned char *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
    auto u64 = [](const unsigned char *p) {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
        return v;
    };
    for (size_t at = 0; at + 4 <= n;) {
        const uint32_t id = u16(extra + at), size = u16(extra + at + 2);
        if (at + 4 + size > n) return;
        if (id == 1) {
            const unsigned char *p = extra + at + 4;
            size_t left = size;
            if (info->uncompressed_size == 0xFFFFFFFFu && left >= 8) {
                info->uncompressed_size = u64(p);
                p += 8;
                left -= 8;
            }
            if (info->compressed_size == 0xFFFFFFFFu && left >= 8) info->compressed_size = u64(p);
            return;
        }
        at += 4 + size;
    }
}

// ---- Dates and times -----------------------------------------------------------------------------

// Reads up to max_digits digits (at least one); false when there are none or too many.
bool read_digits(const char *&p, int max_digits, int64_t *out) {
    int64_t n = 0;
    int count = 0;
    while (*p >= '0' && *p <= '9') {
        if (++count > max_digits) return false;
        n = n * 10 + (*p++ - '0');
    }
    *out = n;
    return count > 0;
}

// A fraction after its point: digits read as a part of one (at least one digit).
bool read_fraction(const char *&p, double *out) {
    double f = 0, scale = 0.1;
    int count = 0;
    while (*p >= '0' && *p <= '9') {
        if (count++ < 17) f += (*p - '0') * scale;
        scale /= 10;
        ++p;
    }
    *out = f;
    return count > 0;
}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

// office:date-value: YYYY-MM-DD with an optional THH:MM[:SS[.fraction]] and an optional time
// zone (Z or +hh:mm, not applied). The DateValue, and whether a time was given.
bool parse_date_value(const char *text, double *value, bool *has_time) {
    const char *p = skip_blanks(text);
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (!read_digits(p, 4, &year) || *p++ != '-' || !read_digits(p, 2, &month) || *p++ != '-' ||
        !read_digits(p, 2, &day))
        return false;
    *has_time = false;
    if (*p == 'T' || *p == 't') {
        ++p;
        if (!read_digits(p, 2, &hour) || *p++ != ':' || !read_digits(p, 2, &minute)) return false;
        if (*p == ':') {
            ++p;
            if (!read_digits(p, 2, &second)) return false;
            if ((*p == '.' || *p == ',') && !read_fraction(++p, &fraction)) return false;
        }
        *has_time = true;
    }
    if (*p == 'Z') {
        ++p;
    } else if ((*p == '+' || *p == '-') && *has_time) {
        int64_t zh = 0, zm = 0;
        ++p;
        if (!read_digits(p, 2, &zh)) return false;
        if (*p == ':') ++p;
        if (*p >= '0' && *p <= '9' && !read_digits(p, 2, &zm)) return false;
    }
    if (*skip_blanks(p) != '\0') return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > date_month_length(static_cast<int32_t>(year), static_cast<int32_t>(month - 1)))
        return false;
    if (hour > 24 || minute > 59 || second > 60 || (hour == 24 && (minute != 0 || second != 0 || fraction != 0)))
        return false;
    DateParts parts;
    parts.year = static_cast<int32_t>(year);
    parts.month = static_cast<int32_t>(month - 1);
    parts.day = static_cast<int32_t>(day);
    const DayNumber n = date_parts_to_day(parts);
    if (n < kFirstDayNumber) return false;
    const double days = static_cast<double>(n - kEpochDayNumber);
    const double time = (static_cast<double>(hour * 3600 + minute * 60 + second) + fraction) / 86400.0;
    // Before the epoch the fraction counts forward from the day's midnight, with the sign of the
    // whole value (1899-12-29 06:00 is -1.25).
    *value = days >= 0 ? days + time : days - time;
    return true;
}

// office:time-value: an ISO 8601 duration [-]P[nD][T[nH][nM][n[.f]S]] as days. Gnumeric writes
// hours with a leading zero (PT013H45M30S); LibreOffice writes durations of more than a day as
// hours (PT36H00M00S).
bool parse_duration(const char *text, double *value) {
    const char *p = skip_blanks(text);
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p != 'P' && *p != 'p') return false;
    ++p;
    double seconds = 0;  // summed in seconds, so that whole units give exact parts of a day
    bool any = false, in_time = false;
    // Units in their order: D before T; H, M, S after it.
    int last_unit = 0;
    while (*p != '\0' && *p != ' ') {
        if (*p == 'T' || *p == 't') {
            if (in_time) return false;
            in_time = true;
            ++p;
            continue;
        }
        int64_t whole = 0;
        double fraction = 0;
        if (!read_digits(p, 12, &whole)) return false;
        if ((*p == '.' || *p == ',') && !read_fraction(++p, &fraction)) return false;
        const double n = static_cast<double>(whole) + fraction;
        const char unit = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
        ++p;
        int order = 0;
        double scale = 0;
        if (!in_time && unit == 'D') {
            order = 1;
            scale = 86400;
        } else if (in_time && unit == 'H') {
            order = 2;
            scale = 3600;
        } else if (in_time && unit == 'M') {
            order = 3;
            scale = 60;
        } else if (in_time && unit == 'S') {
            order = 4;
            scale = 1;
        } else {
            return false;
        }
        if (order <= last_unit) return false;
        last_unit = order;
        seconds += n * scale;
        any = true;
    }
    if (!any || *skip_blanks(p) != '\0') return false;
    *value = (negative ? -seconds : seconds) / 86400.0;
    return true;
}

// ---- Loading -------------------------------------------------------------------------------------

enum class ValueKind : uint8_t { None, Number, Date, Time, Text };

// The kind of an office:value-type and the office attribute that holds its value (null: the
// value is the cell's text).
ValueKind ods_value_kind(const char *type, const char **attribute) {
    if (std::strcmp(type, "float") == 0 || std::strcmp(type, "percentage") == 0 || std::strcmp(type, "currency") == 0) {
        *attribute = "value";
        return ValueKind::Number;
    }
    if (std::strcmp(type, "date") == 0) {
        *attribute = "date-value";
        return ValueKind::Date;
    }
    if (std::strcmp(type, "time") == 0) {
        *attribute = "time-value";
        return ValueKind::Time;
    }
    *attribute = nullptr;
    return ValueKind::Text;
}

// The attributes of one table:table-cell that the value needs. The texts keep their room from
// cell to cell, so that reading a cell allocates nothing once the longest value was met.
struct CellAttributes {
    int64_t repeat = 1;
    ValueKind kind = ValueKind::None;
    bool has_value = false;  // the value attribute of the kind was present
    std::string type;
    std::string values[3];  // office:value, office:date-value, office:time-value
    bool present[3] = {};
    std::string fallback;   // office:string-value or office:boolean-value
    const std::string *value = nullptr;
    bool error = false;    // calcext:value-type "error"
    bool formula = false;  // table:formula

    void clear() {
        repeat = 1;
        kind = ValueKind::None;
        has_value = false;
        type.clear();
        fallback.clear();
        error = formula = false;
        for (int k = 0; k < 3; ++k) {
            values[k].clear();
            present[k] = false;
        }
        value = &values[0];
    }
};

struct Loader {
    Environment *env;
    WorksheetContext &c;
    const WorksheetSource &source;
    std::string display;
    Archive archive;
    WorkbookCellStore store;
    ExtraEntries xml;
    Reader reader;

    // The row being read: its cells by column and which of them hold a value.
    std::vector<GridCell> cells;
    std::vector<uint8_t> valued;
    int32_t row_width = 0;  // last column with a value + 1
    int32_t row_values = 0;

    bool in_table = false, in_row = false, in_cell = false, in_paragraph = false;
    int table_depth = 0, row_depth = 0, cell_depth = 0, paragraph_depth = 0;
    int skip_depth = -1;  // inside an element left out (annotations, nested tables) when >= 0
    int64_t next_row = 0;
    int64_t row_repeat = 1;
    int64_t column = 0;
    CellAttributes cell;
    std::string text;
    int paragraphs = 0;
    // A line break in a cell's text (between paragraphs, or a text:line-break) becomes what it
    // becomes in an Excel workbook: one blank, or the newline text of the setting.
    bool newline_to_blank = true;
    std::string newline, scratch;
    std::string sheet_name;
    bool warned = false;  // the sheet's warning about an unreadable date or time was given
    bool warned_wide = false;  // the sheet's warning about values past the last column was given
    // Named ranges (table:named-range), resolved once every table is known.
    std::vector<std::pair<std::string, std::string>> named;

    Loader(Environment *e, WorksheetContext &ctx, const WorksheetSource &s)
        : env(e),
          c(ctx),
          source(s),
          display(s.path != nullptr ? s.path : s.name),
          store(e, ctx.grid),
          cells(kOdsColumnLimit),
          valued(kOdsColumnLimit) {}

    void open_archive() {
        if (source.path != nullptr) {
            archive.zip = unzOpen64(source.path);
        } else {
            archive.memory.data = source.data;
            archive.memory.size = static_cast<uint64_t>(std::max<int64_t>(source.size, 0));
            zlib_filefunc64_def f = zip_memory_functions(&archive.memory);
            archive.zip = unzOpen2_64(source.name, &f);
        }
        if (archive.zip == nullptr) raise_fatal_error(env, "Error opening zip archive %s", display.c_str());
    }

    Inflater inflater;

    // The text reader's read callback: the next inflated bytes of content.xml, 0 at its end, -1
    // for damaged data.
    static int read_entry(void *context, char *buffer, int length) {
        auto *self = static_cast<Loader *>(context);
        Inflater &f = self->inflater;
        if (length <= 0) return 0;
        if (f.stored) {
            const int n = f.raw(buffer, static_cast<size_t>(length));
            if (n < 0) return -1;
            f.crc = static_cast<uint32_t>(crc32(f.crc, reinterpret_cast<const Bytef *>(buffer), static_cast<uInt>(n)));
            f.total += static_cast<uint64_t>(n);
            return n;
        }
        while (!f.output_done) {
            if (f.z.avail_in == 0 && !f.input_done) {
                const int n = f.raw(f.input, sizeof f.input);
                if (n < 0) return -1;
                if (n == 0) f.input_done = true;
                f.z.next_in = f.input;
                f.z.avail_in = static_cast<uInt>(n);
            }
            f.z.next_out = reinterpret_cast<Bytef *>(buffer);
            f.z.avail_out = static_cast<uInt>(length);
            const int rc = inflate(&f.z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                f.output_done = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return -1;
            }
            const int produced = length - static_cast<int>(f.z.avail_out);
            if (produced > 0) {
                f.crc = static_cast<uint32_t>(crc32(f.crc, reinterpret_cast<const Bytef *>(buffer), static_cast<uInt>(produced)));
                f.total += static_cast<uint64_t>(produced);
                return produced;
            }
            if (f.input_done && f.z.avail_in == 0 && !f.output_done) return -1;  // cut short
        }
        return 0;
    }

    // ---- Names

    bool is(const char *ns, const char *local) const {
        const XmlChar *l = xml.local_name(reader.r);
        if (l == nullptr || std::strcmp(reinterpret_cast<const char *>(l), local) != 0) return false;
        const XmlChar *u = xml.namespace_uri(reader.r);
        return u != nullptr && std::strcmp(reinterpret_cast<const char *>(u), ns) == 0;
    }

    // Calls f(namespace, local name, value) for each attribute of the current element; the reader
    // is left on an attribute and the next read moves on as usual.
    template <class F>
    void each_attribute(F f) {
        while (XML_CALL(xmlTextReaderMoveToNextAttribute, ReaderFn)(reader.r) == 1) {
            const XmlChar *u = xml.namespace_uri(reader.r);
            const XmlChar *l = xml.local_name(reader.r);
            const XmlChar *v = XML_CALL(xmlTextReaderConstValue, ReaderTextFn)(reader.r);
            if (u == nullptr || l == nullptr) continue;
            f(reinterpret_cast<const char *>(u), reinterpret_cast<const char *>(l),
              v != nullptr ? reinterpret_cast<const char *>(v) : "");
        }
    }

    void append(const char *t, size_t n) {
        // Texts are cut when stored; what lies far beyond the cut is not even gathered.
        const size_t room = kStoreTextLimit + 8 > text.size() ? kStoreTextLimit + 8 - text.size() : 0;
        text.append(t, std::min(n, room));
    }

    // ---- Tables, rows and cells

    void begin_table() {
        sheet_name.clear();
        each_attribute([&](const char *ns, const char *local, const char *v) {
            if (std::strcmp(local, "name") == 0 && std::strcmp(ns, kOdsTableNs) == 0) sheet_name = v;
        });
        store.begin_sheet(sheet_name);
        in_table = true;
        next_row = 0;
        warned = false;
        warned_wide = false;
    }

    void end_table() {
        in_table = in_row = in_cell = in_paragraph = false;
        store.end_sheet(true);
    }

    void begin_row() {
        row_repeat = 1;
        each_attribute([&](const char *ns, const char *local, const char *v) {
            if (std::strcmp(local, "number-rows-repeated") == 0 && std::strcmp(ns, kOdsTableNs) == 0)
                row_repeat = repeat_count(v, kOdsRowLimit);
        });
        in_row = true;
        column = 0;
    }

    void end_row() {
        in_row = in_cell = in_paragraph = false;
        if (row_values > 0) {
            if (next_row < kOdsRowLimit) {
                store.begin_row(static_cast<int32_t>(next_row));
                for (int32_t col = 0; col < row_width; ++col) {
                    if (valued[static_cast<size_t>(col)] == 0) continue;
                    GridCell *slot = store.cell(col);
                    if (slot == nullptr) continue;
                    *slot = cells[static_cast<size_t>(col)];
                    store.count_value(col, *slot);
                }
                store.repeat_row(static_cast<int32_t>(std::min<int64_t>(row_repeat, kOdsRowLimit - next_row)));
            }
            std::fill_n(cells.begin(), row_width, GridCell{});
            std::fill_n(valued.begin(), row_width, uint8_t{0});
        }
        row_width = 0;
        row_values = 0;
        next_row = std::min<int64_t>(next_row + row_repeat, kOdsRowLimit);
    }

    void read_cell_attributes() {
        cell.clear();
        static const char *const kValueNames[3] = {"value", "date-value", "time-value"};
        each_attribute([&](const char *ns, const char *local, const char *v) {
            if (std::strcmp(ns, kOdsTableNs) == 0) {
                if (std::strcmp(local, "number-columns-repeated") == 0) cell.repeat = repeat_count(v, kOdsColumnLimit);
                if (std::strcmp(local, "formula") == 0) cell.formula = true;
                return;
            }
            if (std::strcmp(ns, kOdsCalcExtNs) == 0) {
                if (std::strcmp(local, "value-type") == 0 && std::strcmp(v, "error") == 0) cell.error = true;
                return;
            }
            if (std::strcmp(ns, kOdsOfficeNs) != 0) return;
            if (std::strcmp(local, "value-type") == 0) {
                cell.type = v;
            } else if (std::strcmp(local, "string-value") == 0 || std::strcmp(local, "boolean-value") == 0) {
                cell.fallback = v;
            } else {
                for (int k = 0; k < 3; ++k)
                    if (std::strcmp(local, kValueNames[k]) == 0) {
                        cell.values[k] = v;
                        cell.present[k] = true;
                    }
            }
        });
        if (cell.type.empty()) return;
        const char *attribute = nullptr;
        cell.kind = ods_value_kind(cell.type.c_str(), &attribute);
        if (attribute == nullptr) return;
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(attribute, kValueNames[k]) == 0) {
                cell.has_value = cell.present[k];
                cell.value = &cell.values[k];
            }
    }

    void begin_cell(bool covered, bool empty) {
        if (covered) {
            cell.clear();
            each_attribute([&](const char *ns, const char *local, const char *v) {
                if (std::strcmp(local, "number-columns-repeated") == 0 && std::strcmp(ns, kOdsTableNs) == 0)
                    cell.repeat = repeat_count(v, kOdsColumnLimit);
            });
            column = std::min<int64_t>(column + cell.repeat, kOdsColumnLimit);
            return;
        }
        read_cell_attributes();
        text.clear();
        paragraphs = 0;
        if (empty) {
            end_cell();
        } else {
            in_cell = true;
        }
    }

    void warn_unreadable(const std::string &value) {
        if (warned) return;
        warned = true;
        const std::string shown = value.substr(0, 64), sheet = sheet_name.substr(0, 64);
        send_message(env, kMsgWarnings,
                     "Warning:A date or time value (%s) in sheet %s could not be read; such cells are missing.",
                     shown.c_str(), sheet.c_str());
    }

    // A value past the last column a sheet holds is left out, with a word.
    void warn_wide() {
        if (warned_wide) return;
        warned_wide = true;
        const std::string sheet = sheet_name.substr(0, 64);
        send_message(env, kMsgWarnings, "Warning:Sheet %s holds values past column %d; those columns are left out.",
                     sheet.c_str(), static_cast<int>(kOdsColumnLimit));
    }

    void end_cell() {
        in_cell = in_paragraph = false;
        const int64_t first = column;
        const bool past = first + cell.repeat > kOdsColumnLimit;
        column = std::min<int64_t>(column + cell.repeat, kOdsColumnLimit);
        const int32_t n = static_cast<int32_t>(column - first);
        if (cell.kind == ValueKind::None) return;
        if (past) warn_wide();
        if (n <= 0) return;

        GridCell made;
        bool value = false;
        if (is_error_cell()) {
            // Missing, as an error cell of an Excel workbook reads.
            made.format_flags = kCellErrorMark;
            store_cells(made, first, n);
            return;
        }
        line_breaks(text);
        line_breaks(cell.fallback);
        const std::string &shown = text.empty() && paragraphs == 0 ? cell.fallback : text;
        auto keep = [&](const std::string &t) {
            if (t.empty()) return;
            const size_t length = cellstore_text_cut(t.data(), t.size());
            made.text = store.keep_text(t.data(), length);
            made.text_length = static_cast<uint32_t>(length);
        };
        switch (cell.kind) {
            case ValueKind::Number:
                if (cell.has_value && !cell.value->empty()) {
                    made.kind = kCellNumber;
                    made.value = parse_double(skip_blanks(cell.value->c_str()));
                    keep(text);
                    value = true;
                } else if (!shown.empty()) {
                    made.kind = kCellText;
                    keep(shown);
                    value = true;
                }
                break;
            case ValueKind::Date:
            case ValueKind::Time: {
                double d = 0;
                bool has_time = false;
                const bool ok = cell.kind == ValueKind::Date ? parse_date_value(cell.value->c_str(), &d, &has_time)
                                                             : (has_time = true, parse_duration(cell.value->c_str(), &d));
                made.format_flags = static_cast<uint8_t>(
                    cell.kind == ValueKind::Time ? kFmtFlagTime : (has_time ? kFmtFlagDate | kFmtFlagTime : kFmtFlagDate));
                if (ok) {
                    made.kind = kCellNumber;
                    made.value = d;
                    keep(text);
                } else {
                    // Missing, never 0: an empty cell that still types its column.
                    made.format_flags |= kCellErrorMark;
                    warn_unreadable(*cell.value);
                }
                value = true;
                break;
            }
            case ValueKind::Text:
                if (!shown.empty()) {
                    made.kind = kCellText;
                    keep(shown);
                    value = true;
                }
                break;
            case ValueKind::None: break;
        }
        if (!value) return;
        store_cells(made, first, n);
    }

    void store_cells(const GridCell &made, int64_t first, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
            const size_t col = static_cast<size_t>(first + k);
            cells[col] = made;
            if (valued[col] == 0) ++row_values;
            valued[col] = 1;
        }
        row_width = std::max<int32_t>(row_width, static_cast<int32_t>(first) + n);
    }

    // LibreOffice marks a formula's error result; Gnumeric writes it as the formula's string
    // value, one of the error texts of the OpenDocument formula language.
    bool is_error_cell() const {
        if (cell.error) return true;
        if (!cell.formula || cell.kind != ValueKind::Text) return false;
        static const char *const kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
        const std::string &shown = cell.fallback.empty() ? text : cell.fallback;
        return std::any_of(std::begin(kErrors), std::end(kErrors), [&](const char *e) { return shown == e; });
    }

    void line_breaks(std::string &t) {
        if (t.find('\n') == std::string::npos) return;
        excel_replace_newlines(t.data(), t.size(), newline_to_blank, newline, scratch);
        t.swap(scratch);
    }

    // ---- The walk

    void element(int depth, bool empty) {
        if (in_cell) {
            if (in_paragraph && depth > paragraph_depth) {
                if (is(kOdsTextNs, "s")) {
                    int64_t count = 1;
                    each_attribute([&](const char *ns, const char *local, const char *v) {
                        if (std::strcmp(local, "c") == 0 && std::strcmp(ns, kOdsTextNs) == 0)
                            count = repeat_count(v, static_cast<int64_t>(kStoreTextLimit));
                    });
                    const size_t room = kStoreTextLimit + 8 > text.size() ? kStoreTextLimit + 8 - text.size() : 0;
                    text.append(std::min<size_t>(static_cast<size_t>(count), room), ' ');
                } else if (is(kOdsTextNs, "tab")) {
                    append("\t", 1);
                } else if (is(kOdsTextNs, "line-break")) {
                    append("\n", 1);
                } else if ((is(kOdsOfficeNs, "annotation") || is(kOdsTextNs, "note")) && !empty) {
                    skip_depth = depth;
                }
                return;
            }
            if (depth == cell_depth + 1 && (is(kOdsTextNs, "p") || is(kOdsTextNs, "h"))) {
                if (paragraphs++ > 0) append("\n", 1);
                in_paragraph = !empty;
                paragraph_depth = depth;
            } else if (!empty) {
                skip_depth = depth;  // annotations, drawings: not the cell's text
            }
            return;
        }
        if (in_row) {
            if (is(kOdsTableNs, "table-cell")) {
                cell_depth = depth;
                begin_cell(false, empty);
            } else if (is(kOdsTableNs, "covered-table-cell")) {
                begin_cell(true, empty);
                if (!empty) skip_depth = depth;
            } else if (!empty) {
                skip_depth = depth;
            }
            return;
        }
        if (is(kOdsTableNs, "named-range")) {
            std::string name, address;
            each_attribute([&](const char *ns, const char *local, const char *v) {
                if (std::strcmp(ns, kOdsTableNs) != 0) return;
                if (std::strcmp(local, "name") == 0) name = v;
                else if (std::strcmp(local, "cell-range-address") == 0) address = v;
            });
            if (!name.empty() && address.size() < 4096 && named.size() < 65536) named.emplace_back(name, address);
            if (!empty) skip_depth = depth;
            return;
        }
        if (in_table) {
            if (is(kOdsTableNs, "table-row")) {
                row_depth = depth;
                begin_row();
                if (empty) end_row();
            } else if (is(kOdsTableNs, "table") && !empty) {
                skip_depth = depth;  // a table inside a table is no sheet of its own
            }
            return;
        }
        if (is(kOdsTableNs, "table")) {
            // Pages beyond any real workbook's count would only cost memory.
            if (c.grid.pages.size() >= kTableLimit) {
                if (!empty) skip_depth = depth;
                return;
            }
            table_depth = depth;
            begin_table();
            if (empty) end_table();
        }
    }

    void end_element(int depth) {
        if (in_paragraph && depth == paragraph_depth) {
            in_paragraph = false;
        } else if (in_cell && depth == cell_depth) {
            end_cell();
        } else if (in_row && !in_cell && depth == row_depth) {
            end_row();
        } else if (in_table && !in_row && depth == table_depth) {
            end_table();
        }
    }

    bool read_content() {
        if (unzLocateFile(archive.zip, kOdsContentEntry, kCaseSensitive) != UNZ_OK) return false;
        unz_file_info64 info;
        std::vector<unsigned char> extra(65536);
        if (unzGetCurrentFileInfo64(archive.zip, &info, nullptr, 0, extra.data(), static_cast<uLong>(extra.size()),
                                    nullptr, 0) != UNZ_OK)
            raise_fatal_error(env, "Invalid Excel file -- Error obtaining characteristics of %s", kOdsContentEntry);
        zip64_sizes(extra.data(), std::min<size_t>(info.size_file_extra, extra.size()), &info);
        int method = 0, level = 0;
        if ((info.compression_method != 0 && info.compression_method != Z_DEFLATED) ||
            unzOpenCurrentFile2(archive.zip, &method, &level, 1) != UNZ_OK)
            raise_fatal_error(env, "Error opening Excel stream: %s", kOdsContentEntry);
        archive.entry_open = true;
        // The entry's data as minizip found them, inside the package.
        const uint64_t start = unzGetCurrentFileZStreamPos64(archive.zip);
        uint64_t package_size = 0;
        if (source.path != nullptr) {
            inflater.file = std::fopen(source.path, "rb");
            if (inflater.file == nullptr || fseeko(inflater.file, 0, SEEK_END) != 0)
                raise_fatal_error(env, "Error opening Excel stream: %s", kOdsContentEntry);
            package_size = static_cast<uint64_t>(std::max<off_t>(ftello(inflater.file), 0));
        } else {
            inflater.data = source.data;
            package_size = archive.memory.size;
        }
        if (start > package_size || info.compressed_size > package_size - start ||
            (inflater.file != nullptr && fseeko(inflater.file, static_cast<off_t>(start), SEEK_SET) != 0))
            raise_fatal_error(env, "Error opening Excel stream: %s", kOdsContentEntry);
        inflater.at = start;
        inflater.left = info.compressed_size;
        inflater.stored = info.compression_method == 0;
        if (!inflater.stored) {
            if (inflateInit2(&inflater.z, -MAX_WBITS) != Z_OK) xlsx_out_of_memory(env);
            inflater.active = true;
        }
        reader.r = XML_CALL(xmlReaderForIO, ReaderForIoFn)(read_entry, nullptr, this, nullptr, nullptr, XML_PARSE_NONET);
        if (reader.r == nullptr) raise_fatal_error(env, kXmlError, nullptr);
        if (xml.set_error_handler != nullptr)
            xml.set_error_handler(reader.r, [](void *, const char *, int, void *) {}, nullptr);
        for (;;) {
            const int rc = XML_CALL(xmlTextReaderRead, ReaderFn)(reader.r);
            if (rc < 0) raise_fatal_error(env, kXmlError, nullptr);
            if (rc == 0) break;
            const int type = XML_CALL(xmlTextReaderNodeType, ReaderFn)(reader.r);
            const int depth = XML_CALL(xmlTextReaderDepth, ReaderFn)(reader.r);
            if (skip_depth >= 0) {
                if (depth == skip_depth && type == XML_READER_TYPE_END_ELEMENT) skip_depth = -1;
                continue;
            }
            if (type == XML_READER_TYPE_ELEMENT) {
                element(depth, XML_CALL(xmlTextReaderIsEmptyElement, ReaderFn)(reader.r) == 1);
            } else if (type == XML_READER_TYPE_END_ELEMENT) {
                end_element(depth);
            } else if (in_paragraph && is_text_node(type)) {
                const XmlChar *v = XML_CALL(xmlTextReaderConstValue, ReaderTextFn)(reader.r);
                if (v != nullptr) append(reinterpret_cast<const char *>(v), std::strlen(reinterpret_cast<const char *>(v)));
            }
        }
        // A document cut inside a table still ends with the sheet it was reading.
        if (in_table) {
            if (in_row) end_row();
            end_table();
        }
        XML_CALL(xmlFreeTextReader, FreeReaderFn)(reader.r);
        reader.r = nullptr;
        // What follows the document is read too, so that the whole entry is checked.
        static char rest[1 << 14];
        int n;
        while ((n = read_entry(this, rest, sizeof rest)) > 0) {
        }
        archive.entry_open = false;
        unzCloseCurrentFile(archive.zip);
        if (n < 0) raise_fatal_error(env, "CRC error in zip archive", nullptr);
        if (inflater.crc != info.crc || inflater.total != info.uncompressed_size)
            raise_fatal_error(env, "CRC error in zip archive", nullptr);
        return true;
    }

    // One end of a range address: [$]['sheet name'|sheet].[$]COL[$]ROW, where a sheet name in
    // quotes doubles its quotes. An end without a sheet name keeps the other end's.
    static bool parse_end(const char *&p, std::string &sheet, int32_t *column, int32_t *row) {
        if (*p == '$') ++p;
        if (*p == '\'') {
            sheet.clear();
            for (++p;; ++p) {
                if (*p == '\0') return false;
                if (*p == '\'') {
                    if (p[1] != '\'') break;
                    ++p;
                }
                sheet.push_back(*p);
            }
            ++p;
        } else if (*p != '.') {
            sheet.clear();
            while (*p != '\0' && *p != '.') sheet.push_back(*p++);
        }
        if (*p++ != '.') return false;
        std::string cell;
        while (*p != '\0' && *p != ':' && *p != ' ') {
            if (*p != '$') cell.push_back(*p);
            ++p;
        }
        return parse_cell_ref(cell.c_str(), column, row) == 0;
    }

    void resolve_named_ranges() {
        for (const auto &[name, address] : named) {
            const char *p = address.c_str();
            std::string sheet, last_sheet;
            int32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
            if (!parse_end(p, sheet, &c0, &r0)) continue;
            c1 = c0;
            r1 = r0;
            last_sheet = sheet;
            if (*p == ':' && !parse_end(++p, last_sheet, &c1, &r1)) continue;
            int32_t page = -1;
            for (size_t k = 0; k < c.grid.pages.size(); ++k)
                if (c.grid.pages[k].name == sheet) {
                    page = static_cast<int32_t>(k);
                    break;
                }
            if (page < 0 || last_sheet != sheet) continue;
            NamedRange range;
            range.name = name;
            range.first_page = range.last_page = static_cast<uint32_t>(page);
            range.first_column = static_cast<uint8_t>(std::min(std::min(c0, c1), 255));
            range.last_column = static_cast<uint8_t>(std::min(std::max(c0, c1), 255));
            range.first_row = static_cast<uint32_t>(std::min(r0, r1));
            range.last_row = static_cast<uint32_t>(std::max(r0, r1));
            c.ranges.push_back(std::move(range));
        }
    }

    void run() {
        xml = extra_entries();
        if (xml.local_name == nullptr || xml.namespace_uri == nullptr) raise_fatal_error(env, kXmlError, nullptr);
        newline_to_blank = !excel_newline_text(env, newline);
        open_archive();
        read_content();
        archive.close();
        resolve_named_ranges();
        c.page_count = static_cast<int32_t>(c.grid.pages.size());
        if (!c.grid.pages.empty())
            for (int k = 0; k < 256; ++k)
                c.column_widths[k] = static_cast<uint8_t>(std::min<uint16_t>(grid_longest(c.grid.pages[0], k), 255));
        c.grid.loaded = true;
    }
};

const uint8_t kNoBytes[1] = {0};

}  // namespace

int32_t ods_open_source(Environment *env, const WorksheetSource &source) {
    if (xml_load_library(env) != 0) return -1;
    env->worksheet_read_mode = 2;

    auto context = std::make_unique<WorksheetContext>();
    WorksheetContext *c = context.get();
    c->env = env;
    c->side = 1;
    c->file_name = source.path != nullptr ? source.path : source.name;
    c->file = fobj_open_memory(env, kNoBytes, 0, "workbook cells");
    if (c->file == nullptr) xlsx_out_of_memory(env);
    c->biff.texts_utf8 = true;
    c->default_column_width = 12;
    cellstore_install(c);
    c->column_limit = kOdsColumnLimit;
    Loader(env, *c, source).run();
    return wks_adopt_workbook(env, std::move(context), "The input file does not contain any sheets.");
}

int32_t ods_open_input(Environment *env) {
    wks_init_input(env);
    WorksheetSource source;
    source.path = env->transfer.input_path;
    return ods_open_source(env, source);
}

}  // namespace kr
