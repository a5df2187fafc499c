// The Excel 2007 reader. A workbook is a zip package of XML parts, read in a fixed order:
//   xl/sharedStrings.xml          the shared strings (optional)
//   xl/styles.xml                 number formats and the cell styles (cellXfs) that use them
//   xl/_rels/workbook.xml.rels    relationship ids to part paths (optional: sheets by number)
//   xl/workbook.xml               the sheets in order, the 1904 flag, the defined names
//   each sheet part               rows of cells, streamed from the archive
// The shared strings and the sheets, which hold nearly all of a workbook's bytes, are read by the
// module's own XML scanner (the XML library only where the scanner leaves a part to it); the small
// parts by the XML library's text reader. Everything lands in the worksheet reader's cell grid through the workbook cell store. Element
// and attribute names are compared by their local name, so prefixed SpreadsheetML reads too.
// Parts are parsed without network access and without loading external entities; archive
// member names only look entries up, they never name a file of this machine.
#include "formats/sheets_db/xlsx_read.h"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/sheets_db/biff_records.h"
#include "formats/sheets_db/cell_store.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "formats/sheets_db/xlsx_memory.h"
#include "formats/sheets_db/xlsx_xml.h"
#include "formats/sheets_db/zip_memory_source.h"
#include "formats/text/text_parse.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "platform/zip_unicode.h"

namespace kr {

namespace {

// The XML library's text reader, reached through the binding with the library's prototypes.
using XmlReaderPtr = void *;
using XmlChar = unsigned char;
// Takes the function's address from the binding's table, so xml_load_library must have succeeded
// before the first call; xlsx_open_source sees to that. The cast checks nothing: Fn has to match
// the library's real prototype.
template <class Fn>
Fn xml_entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}
// Pastes the function's name onto kXml_ to pick the slot: XML_CALL(xmlTextReaderRead, ReaderFn)
// uses entries[kXml_xmlTextReaderRead]. A name without such a constant does not compile.
#define XML_CALL(name, type) xml_entry<type>(kXml_##name)
using ReaderFn = int (*)(XmlReaderPtr);
using ReaderTextFn = const XmlChar *(*)(XmlReaderPtr);
using FreeReaderFn = void (*)(XmlReaderPtr);
using FindHandlerFn = void *(*)(const char *);

// Node types of the text reader.
constexpr int XML_READER_TYPE_ELEMENT = 1, XML_READER_TYPE_TEXT = 3, XML_READER_TYPE_CDATA = 4,
              XML_READER_TYPE_WHITESPACE = 13, XML_READER_TYPE_SIGNIFICANT_WHITESPACE = 14,
              XML_READER_TYPE_END_ELEMENT = 15;
constexpr size_t kChunk = 262144;
// A part read whole may inflate to at most this many bytes, whatever its header claims.
constexpr size_t kPartLimit = size_t{1} << 28;
constexpr int kCaseInsensitive = 2;  // minizip's iCaseSensitivity

constexpr const char *kNonStandard =
    "This is a non-standard, unsupported worksheet - please submit an error report, along with the file";

// ---- Archive -------------------------------------------------------------------------------------

struct Archive {
    unzFile zip = nullptr;
    // True between open_entry and close_entry, so the destructor closes an entry left open when
    // reading stops early and does not close one twice.
    bool entry_open = false;
    // Its address goes to the zip functions when the workbook is held in memory, so the Archive
    // must stay in place while zip is open.
    ZipMemorySource memory;
    // The body runs before the members are destroyed, so memory still exists while zip is being
    // closed.
    ~Archive() {
        if (zip == nullptr) return;
        if (entry_open) unzCloseCurrentFile(zip);
        unzClose(zip);
    }
};

// ---- XML reader ----------------------------------------------------------------------------------

const char *local_name(const XmlChar *qualified) {
    if (qualified == nullptr) return "";
    const char *n = reinterpret_cast<const char *>(qualified);
    // The prefix ends at the first colon: x:row gives row. The result points into the qualified
    // name and lives no longer than that does.
    const char *colon = std::strchr(n, ':');
    return colon != nullptr ? colon + 1 : n;
}

const char *node_name(XmlReaderPtr r) { return local_name(XML_CALL(xmlTextReaderConstName, ReaderTextFn)(r)); }

// Calls f(local name, value) for each attribute of the element the reader stands on (namespace
// declarations left out). The reader is left on an attribute; the next read moves on as usual.
template <class F>
void each_attribute(XmlReaderPtr r, F f) {
    while (XML_CALL(xmlTextReaderMoveToNextAttribute, ReaderFn)(r) == 1) {
        const char *q = reinterpret_cast<const char *>(XML_CALL(xmlTextReaderConstName, ReaderTextFn)(r));
        // xmlns and xmlns:r both begin with these five characters. Without the test, the local
        // name of xmlns:r would reach f as an attribute named r.
        if (q == nullptr || std::strncmp(q, "xmlns", 5) == 0) continue;
        // The value belongs to the reader and may be gone after the next move, so f has to copy
        // what it keeps.
        const XmlChar *v = XML_CALL(xmlTextReaderConstValue, ReaderTextFn)(r);
        f(local_name(reinterpret_cast<const XmlChar *>(q)), v != nullptr ? reinterpret_cast<const char *>(v) : "");
    }
}

// Whitespace nodes count as text, so blanks that the reader reports as nodes of their own are not
// lost from a defined name's value.
bool is_text_node(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
}

// Skips leading blanks, takes one sign and reads digits up to the first other character, so "12a"
// gives 12. Text without a digit gives -1, the same as the text "-1", so callers must treat -1 as
// no usable number.
int32_t to_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t n = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        n = n * 10 + (text[i] - '0');
        // Tested after each digit, so n cannot overflow however many digits follow. 2147483648
        // gives 2147483647, and -2147483648 gives -1.
        if (n > INT32_MAX) return negative ? -1 : INT32_MAX;
    }
    if (!any) return -1;
    return static_cast<int32_t>(negative ? -n : n);
}

// Folds only A to Z. Bytes of letters outside ASCII must be equal as they stand.
bool equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter string, so this is true only when both have ended:
    // Data and Data2 compare a zero byte with 2 and differ.
    return *a == *b;
}

// ---- Workbook loading ----------------------------------------------------------------------------

struct Style {
    // The zeros also serve as the style of a cell whose style number lies outside cellXfs.
    uint8_t kind = 0, decimals = 0, flags = 0;
};

// One numFmt element, classified once when it is read, so style_of only has to match the id.
struct CustomFormat {
    uint32_t id;
    uint8_t kind, decimals;
};

// A relationship whose type names a worksheet, or that has no type. read_workbook matches id
// against a sheet's rel_id.
struct SheetRelation {
    std::string id, target;
};

// has_target is false only when the package has no relationships part; sheet_path then builds the
// path from the sheet's position.
struct SheetInfo {
    std::string name, target, rel_id;
    bool has_target = false;
};

// value stays raw reference text until the sheets are read, since parse_name needs their pages.
struct DefinedName {
    std::string name, value;
};

// What the t attribute says about the stored value, not the kind the grid gets: a Shared or Date
// cell may still end as a number in finish_cell.
enum class CellClass { Number, Error, Shared, Text, Date };

// A date with time carries both flags, so a test for either one finds it. Kinds not listed fall to
// the decimals flag.
uint8_t flags_of_kind(uint32_t kind) {
    switch (kind) {
        case kFmtText: return kFmtFlagText;
        case kFmtDate: return kFmtFlagDate;
        case kFmtTime: return kFmtFlagTime;
        case kFmtDateTime: return kFmtFlagDate | kFmtFlagTime;
        default: return kFmtFlagDecimals;
    }
}

// All the state of reading one workbook. It must not be moved while the archive is open, since the
// zip functions and read_entry are given addresses of it or its members, and the context and
// source must outlive it. The buffers text and scratch serve both the shared strings and the
// cells, so one text has to be stored before the next is gathered.
struct Loader {
    Environment *env;
    WorksheetContext &c;
    const WorksheetSource &source;
    std::string display;
    Archive archive;
    WorkbookCellStore store;
    std::string part;              // the part read whole
    std::vector<uint64_t> shared;  // offsets of the shared strings in the grid's texts
    // Runs parallel to shared: finish_string appends to both, and one index serves the two.
    std::vector<uint32_t> shared_length;
    std::vector<CustomFormat> formats;
    std::vector<Style> styles;
    std::vector<SheetRelation> relations;
    bool no_relations = false;
    std::vector<SheetInfo> sheets;
    std::vector<DefinedName> names;
    bool date1904 = false;
    bool newline_to_blank = true;
    std::string newline;
    std::string text, scratch;
    std::vector<uint16_t> number_widths;  // the current sheet's widest number by column

    Loader(Environment *e, WorksheetContext &ctx, const WorksheetSource &s)
        : env(e), c(ctx), source(s), display(s.path != nullptr ? s.path : s.name), store(e, ctx.grid) {}

    void open_archive() {
        if (source.path != nullptr) {
            archive.zip = unzOpen64(source.path);
        } else {
            archive.memory.data = source.data;
            // A negative size becomes 0 here; cast directly to an unsigned type, -1 would become
            // an enormous length.
            archive.memory.size = static_cast<uint64_t>(std::max<int64_t>(source.size, 0));
            // f may be local because the library copies the function table. archive.memory has to
            // last until the archive is closed.
            zlib_filefunc64_def f = zip_memory_functions(&archive.memory);
            archive.zip = unzOpen2_64(source.name, &f);
        }
        if (archive.zip == nullptr) raise_fatal_error(env, "Error opening zip archive %s", display.c_str());
    }

    // Must run before the first finish_text, which is why run calls it ahead of the shared
    // strings. A false result from excel_newline_text selects the blank.
    void newline_setting() { newline_to_blank = !excel_newline_text(env, newline); }

    // A cell text gathered whole: its escapes decoded, then each line break made one blank or
    // the newline text.
    void finish_text(std::string &t) {
        // Escapes are decoded first because a decoded one may itself be a line break, which the
        // search below then has to find.
        t.resize(xlsx_unescape(t.data(), t.size()));
        if (t.find('\n') == std::string::npos) return;
        // The result is built in scratch, as the newline text may be longer than the break it
        // replaces. The swap lets both buffers keep their memory for later texts.
        excel_replace_newlines(t.data(), t.size(), newline_to_blank, newline, scratch);
        t.swap(scratch);
    }

    // Makes the entry current; false when the package has no such part.
    bool locate(const std::string &name) {
        return zip_locate_file_any_sep(archive.zip, name.c_str(), kCaseInsensitive, 0) == UNZ_OK;
    }

    void open_entry(const std::string &name) {
        unz_file_info64 info;
        // The entry's data is requested only to learn that its header can be read. The size it
        // states is not used; load_bytes goes by the bytes that arrive.
        if (unzGetCurrentFileInfo64(archive.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            raise_fatal_error(env, "Invalid Excel file -- Error obtaining characteristics of %s", name.c_str());
        if (unzOpenCurrentFile(archive.zip) != UNZ_OK)
            raise_fatal_error(env, "Error opening Excel stream: %s", name.c_str());
        archive.entry_open = true;
    }

    void close_entry() {
        // Cleared before the close, so the destructor does not close the entry again after a CRC
        // error.
        archive.entry_open = false;
        // minizip compares the CRC only when the entry was read to its end, so leaving one early,
        // as read_sheet does before it turns to the library, raises no error.
        if (unzCloseCurrentFile(archive.zip) == UNZ_CRCERROR)
            raise_fatal_error(env, "CRC error in zip archive", nullptr);
    }

    // The part read whole into `part`, sized by the bytes it inflates to; false when absent.
    bool load_bytes(const std::string &name) {
        if (!locate(name)) return false;
        open_entry(name);
        part.clear();
        for (;;) {
            const size_t at = part.size();
            if (at + kChunk > kPartLimit + kChunk) xlsx_out_of_memory(env);
            // Grows by a whole chunk and is then cut to what arrived. A part of 300000 bytes comes
            // as 262144 and 37856, and the short read ends the loop; one of exactly 262144 bytes
            // takes a second read that returns 0.
            part.resize(at + kChunk);
            const int n = unzReadCurrentFile(archive.zip, part.data() + at, static_cast<unsigned>(kChunk));
            if (n < 0) raise_fatal_error(env, "Error reading Excel stream: %s", name.c_str());
            part.resize(at + static_cast<size_t>(n));
            // Measures the bytes really inflated, so a small entry that expands enormously is
            // stopped at most one chunk past the limit.
            if (part.size() > kPartLimit) xlsx_out_of_memory(env);
            if (static_cast<size_t>(n) < kChunk) break;
        }
        close_entry();
        return true;
    }

    // The reader is made over part, which the next load_bytes clears, so one part must be finished
    // before another is loaded.
    void library_over_part(XmlLibraryReader &reader) {
        reader = XmlLibraryReader::over_memory(part.data(), part.size());
        if (reader.get() == nullptr) xlsx_out_of_memory(env);
    }

    // The part read whole, and the XML library's reader over it; false when absent.
    bool load_part(const std::string &name, XmlLibraryReader &reader) {
        if (!load_bytes(name)) return false;
        library_over_part(reader);
        return true;
    }

    // Serves both the scanner and the library's reader, with the Loader as context. It continues
    // from where the current entry stands, so a second pass needs the entry opened again. It
    // returns 0 at the end and -1 for an error; a negative length is raised to 0, since as an
    // unsigned number it would be huge.
    static int read_entry(void *context, char *buffer, int length) {
        auto *self = static_cast<Loader *>(context);
        const int n = unzReadCurrentFile(self->archive.zip, buffer, static_cast<unsigned>(std::max(length, 0)));
        return n < 0 ? -1 : n;
    }

    // Reads nodes; false at the end of the part; a reader error is fatal with message.
    static bool next(XmlLibraryReader &reader, Environment *env, const char *message) {
        // The library answers 1 for a node, 0 at the end of the part and a negative number for an
        // error.
        const int rc = XML_CALL(xmlTextReaderRead, ReaderFn)(reader.get());
        if (rc < 0) raise_fatal_error(env, message, nullptr);
        return rc == 1;
    }

    // ---- Shared strings

    void finish_string() {
        // Decoded once here, so the cells that share the string need no work of their own. An
        // empty text must be stored too: cells name strings by position, and a gap would shift all
        // the later ones.
        finish_text(text);
        const size_t n = cellstore_text_cut(text.data(), text.size());
        shared.push_back(store.keep_text(text.data(), n));
        shared_length.push_back(static_cast<uint32_t>(n));
    }

    // The string table: each si is one text, its t runs joined, phonetic runs (rPh) left out.
    struct StringEvents final : XmlEvents {
        Loader &l;
        // in_item is true within an si and in_t within a t whose text counts. phonetic is the
        // depth of open rPh elements, and a t is taken only at depth 0.
        bool in_item = false, in_t = false;
        int phonetic = 0;
        explicit StringEvents(Loader &loader) : l(loader) {}

        void element(std::string_view n, const XmlAttribute *a, size_t count, bool empty) override {
            if (n == "sst") {
                int32_t unique = -1;
                for (size_t k = 0; k < count; ++k)
                    if (a[k].name == "uniqueCount") unique = to_int(a[k].value);
                // The count only reserves room: too small, the table grows; too large, the
                // part's length caps it.
                const size_t cap = l.part.size() / 16;
                // A part of 1600 bytes reserves at most 100 entries, whatever uniqueCount says. A
                // missing, zero or unreadable count takes the cap itself.
                const size_t want = unique > 0 ? std::min<size_t>(static_cast<size_t>(unique), cap) : cap;
                l.shared.reserve(want);
                l.shared_length.reserve(want);
            } else if (n == "si") {
                // An si that opens while another is still open ends the earlier one, which thus
                // keeps its position in the table.
                if (in_item) l.finish_string();
                l.text.clear();
                in_item = !empty;
                phonetic = 0;
                in_t = false;
                // An si without content is stored at once as an empty string. in_item stays false,
                // so an end event for it would not store it twice.
                if (empty) l.finish_string();
            } else if (n == "rPh" && !empty) {
                ++phonetic;
            } else if (n == "t" && !empty && in_item && phonetic == 0) {
                in_t = true;
            }
        }
        void end_element(std::string_view n) override {
            if (n == "t") {
                in_t = false;
            } else if (n == "rPh" && phonetic > 0) {
                --phonetic;
            } else if (n == "si" && in_item) {
                l.finish_string();
                in_item = false;
            }
        }
        void text(std::string_view v) override {
            // Bounds memory and is not the final cut: a fragment is added whole while the text is
            // at most twice the store's limit, and finish_string shortens the result.
            if (in_t && l.text.size() <= kStoreTextLimit * 2) l.text.append(v);
        }
    };

    void read_shared_strings() {
        // Tested before the part is looked for, so a library without this encoding ends the read
        // even when the workbook has no shared strings.
        if (XML_CALL(xmlFindCharEncodingHandler, FindHandlerFn)("ISO-8859-1") == nullptr)
            raise_fatal_error(env, "no encoding handler found", nullptr);
        if (!load_bytes("xl/sharedStrings.xml")) return;
        const char *error = "XML error reading string table";
        StringEvents events(*this);
        XmlScanner scanner(part.data(), part.size());
        switch (scanner.run(events)) {
            case XmlScanResult::Done: break;
            // The same events object goes on to the library, which relies on the scanner having
            // delivered nothing before it gave up. Otherwise strings would be stored twice and the
            // positions would shift.
            case XmlScanResult::NeedsLibrary: {
                XmlLibraryReader reader;
                library_over_part(reader);
                if (!reader.run(events)) raise_fatal_error(env, error, nullptr);
                break;
            }
            default: raise_fatal_error(env, error, nullptr);
        }
        // Stores the last string when the table ends with its si still open.
        if (events.in_item) finish_string();
    }

    // ---- Styles

    Style style_of(uint32_t id) const {
        Style s;
        // Searched from the back, so the last numFmt wins when an id is repeated. The workbook's
        // own format also goes ahead of a built-in one with the same id.
        for (auto it = formats.rbegin(); it != formats.rend(); ++it)
            if (it->id == id) {
                s.kind = it->kind;
                s.decimals = it->decimals;
                s.flags = flags_of_kind(it->kind);
                return s;
            }
        uint32_t kind = 0, flags = 0;
        int32_t decimals = 0;
        biff_builtin_format_class(id, &kind, &flags, &decimals);
        s.kind = static_cast<uint8_t>(kind);
        // The clamp keeps the value within a byte and short of 255, which note_number_width treats
        // apart.
        s.decimals = static_cast<uint8_t>(std::clamp(decimals, 0, 254));
        s.flags = static_cast<uint8_t>(flags);
        return s;
    }

    // Relies on numFmts standing before cellXfs, the order the SpreadsheetML schema sets: style_of
    // resolves each xf as it is read and would not find a numFmt that came later.
    void read_styles() {
        XmlLibraryReader reader;
        if (!load_part("xl/styles.xml", reader))
            raise_fatal_error(
                env, "Excel .xlxb binary files are not supported, Please resave in Excel as an .xlsx file", nullptr);
        const char *error = "XML error reading style sheet";
        bool in_xfs = false;
        constexpr size_t kStyleLimit = size_t{1} << 20;
        while (next(reader, env, error)) {
            const int type = XML_CALL(xmlTextReaderNodeType, ReaderFn)(reader.get());
            const char *n = node_name(reader.get());
            if (type == XML_READER_TYPE_END_ELEMENT) {
                if (std::strcmp(n, "cellXfs") == 0) break;
                continue;
            }
            if (type != XML_READER_TYPE_ELEMENT) continue;
            if (std::strcmp(n, "numFmt") == 0) {
                int32_t id = -1;
                bool has_code = false;
                int32_t decimals = 0;
                uint32_t kind = 0;
                each_attribute(reader.get(), [&](const char *a, const char *v) {
                    if (std::strcmp(a, "numFmtId") == 0)
                        id = to_int(v);
                    else if (std::strcmp(a, "formatCode") == 0) {
                        has_code = true;
                        biff_classify_number_format(v, &decimals, &kind);
                    }
                });
                // An element without a code or with an unreadable id is dropped; cells that use
                // the id are then classed as a built-in format.
                if (has_code && id >= 0 && formats.size() < kStyleLimit)
                    formats.push_back({static_cast<uint32_t>(id), static_cast<uint8_t>(kind),
                                       static_cast<uint8_t>(std::clamp(decimals, 0, 254))});
            } else if (std::strcmp(n, "cellXfs") == 0) {
                // Only the xf elements in cellXfs count. cellStyleXfs holds some too, and taking
                // those would shift the positions that cells refer to. An empty cellXfs leaves
                // in_xfs false, as no end element would follow to close it.
                in_xfs = XML_CALL(xmlTextReaderIsEmptyElement, ReaderFn)(reader.get()) != 1;
                styles.clear();
            } else if (in_xfs && std::strcmp(n, "xf") == 0) {
                int32_t id = 0;
                each_attribute(reader.get(), [&](const char *a, const char *v) {
                    // A negative or unreadable id becomes 0, the General format.
                    if (std::strcmp(a, "numFmtId") == 0) id = std::max(to_int(v), 0);
                });
                if (styles.size() < kStyleLimit) styles.push_back(style_of(static_cast<uint32_t>(id)));
            }
        }
    }

    // ---- Relationships and workbook

    void read_relations() {
        XmlLibraryReader reader;
        if (!load_part("xl/_rels/workbook.xml.rels", reader)) {
            // Differs from an empty list: without the part sheets are found by number, while with
            // it a sheet whose id is not listed is skipped.
            no_relations = true;
            return;
        }
        const char *error = "XML error workbook 'rels' file";
        while (next(reader, env, error)) {
            if (XML_CALL(xmlTextReaderNodeType, ReaderFn)(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
            if (std::strcmp(node_name(reader.get()), "Relationship") != 0) continue;
            SheetRelation rel;
            // Starts true, so a relationship without a Type is kept. The types of styles, themes
            // and chart sheets do not contain the word worksheet and are dropped.
            bool worksheet = true;
            each_attribute(reader.get(), [&](const char *a, const char *v) {
                if (std::strcmp(a, "Id") == 0)
                    rel.id = v;
                else if (std::strcmp(a, "Target") == 0)
                    rel.target = v;
                else if (std::strcmp(a, "Type") == 0)
                    worksheet = std::strstr(v, "worksheet") != nullptr;
            });
            if (worksheet && relations.size() < 65536) relations.push_back(std::move(rel));
        }
    }

    void read_workbook() {
        XmlLibraryReader reader;
        const char *error = "XML error reading style sheet";
        if (!load_part("xl/workbook.xml", reader)) raise_fatal_error(env, error, nullptr);
        size_t pending = SIZE_MAX;  // the definedName whose text is being read
        while (next(reader, env, error)) {
            const int type = XML_CALL(xmlTextReaderNodeType, ReaderFn)(reader.get());
            if (type == XML_READER_TYPE_END_ELEMENT) {
                if (std::strcmp(node_name(reader.get()), "definedName") == 0) pending = SIZE_MAX;
                continue;
            }
            if (pending != SIZE_MAX && is_text_node(type)) {
                const XmlChar *v = XML_CALL(xmlTextReaderConstValue, ReaderTextFn)(reader.get());
                std::string &value = names[pending].value;
                // A value may arrive in several nodes, which are joined here. Growth stops once
                // 4096 bytes are reached, though the last piece is added whole.
                if (v != nullptr && value.size() < 4096) value += reinterpret_cast<const char *>(v);
                continue;
            }
            if (type != XML_READER_TYPE_ELEMENT) continue;
            const char *n = node_name(reader.get());
            // Has to be asked before each_attribute runs: once the reader stands on an attribute,
            // the library answers 0 even for an empty element.
            const bool empty = XML_CALL(xmlTextReaderIsEmptyElement, ReaderFn)(reader.get()) == 1;
            if (std::strcmp(n, "sheet") == 0) {
                SheetInfo sheet;
                // Names are compared without their prefix, so id is the r:id of the relationship.
                // sheetId is another name and is passed over.
                each_attribute(reader.get(), [&](const char *a, const char *v) {
                    if (std::strcmp(a, "name") == 0)
                        sheet.name = v;
                    else if (std::strcmp(a, "id") == 0)
                        sheet.rel_id = v;
                });
                const SheetRelation *rel = nullptr;
                for (const SheetRelation &r : relations)
                    if (r.id == sheet.rel_id) {
                        rel = &r;
                        break;
                    }
                // Leaves out a sheet that is not a worksheet, such as a chart sheet, because
                // read_relations did not keep its relationship.
                if (rel == nullptr && !no_relations) continue;
                if (rel != nullptr) {
                    sheet.target = rel->target;
                    sheet.has_target = true;
                }
                if (sheets.size() < 65536) sheets.push_back(std::move(sheet));
            } else if (std::strcmp(n, "workbookPr") == 0) {
                each_attribute(reader.get(), [&](const char *a, const char *v) {
                    if (std::strcmp(a, "date1904") == 0) date1904 = v[0] == '1' || v[0] == 't' || v[0] == 'T';
                });
            } else if (std::strcmp(n, "definedName") == 0) {
                DefinedName name;
                each_attribute(reader.get(), [&](const char *a, const char *v) {
                    if (std::strcmp(a, "name") == 0) name.name = v;
                });
                // Names with a leading underscore are left out, among them Excel's own such as
                // _xlnm.Print_Area. pending stays at SIZE_MAX, so the text of a skipped name is
                // passed over too.
                if (name.name.empty() || name.name[0] == '_' || names.size() >= 65536) continue;
                names.push_back(std::move(name));
                // An empty element brings no end element that would reset pending, so it must not
                // set it.
                pending = empty ? SIZE_MAX : names.size() - 1;
            }
        }
    }

    // ---- Sheets

    std::string sheet_path(const SheetInfo &sheet, size_t i) const {
        // Positions count from 0 and file names from 1: i = 0 gives xl/worksheets/sheet1.xml.
        if (no_relations || !sheet.has_target) return "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        const std::string &t = sheet.target;
        // A target is relative to xl/, the folder of workbook.xml, so worksheets/sheet2.xml gets
        // that prefix. One with a leading slash starts at the package root, where entry names have
        // no slash: /xl/worksheets/sheet2.xml only loses it.
        if (!t.empty() && (t[0] == '/' || t[0] == '\\')) return t.substr(1);
        return "xl/" + t;
    }

    // What the events learn about the open cell, while its value gathers in Loader::text. active
    // stays false for a cell to be ignored, and the v and is elements inside it then have no
    // effect.
    struct CellState {
        bool active = false;
        int32_t column = 0;
        int32_t style = 0;
        CellClass kind = CellClass::Number;
        bool has_value = false;
    };

    static CellClass class_of(std::string_view t) {
        // Without t the cell is a number. A boolean is read as its stored 1 or 0.
        if (t.empty() || t[0] == 'n' || t[0] == 'f' || t[0] == 'b') return CellClass::Number;
        if (t[0] == 'e') return CellClass::Error;
        // Compared whole, because str, the text result of a formula, also begins with s. It ends
        // as Text, as inlineStr does.
        if (t == "s") return CellClass::Shared;
        if (t == "d") return CellClass::Date;
        return CellClass::Text;
    }

    // The cell holds only an offset and a length in the grid's texts, so the caller's buffer can
    // be reused at once.
    void put_text_cell(GridCell &cell, const std::string &value) {
        const size_t n = cellstore_text_cut(value.data(), value.size());
        cell.kind = kCellText;
        cell.text = store.keep_text(value.data(), n);
        cell.text_length = static_cast<uint32_t>(n);
    }

    // A number's column is as wide as the number's text: its digits as stored, or its whole
    // digits and the decimals its format shows when those are more (a column typed by its names
    // alone was too narrow to show its numbers). Only a width beyond the sheet's widest so far
    // goes to the store.
    void note_number_width(int32_t column, const char *p, size_t n, const Style &style) {
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
        // 5 shown with two decimals has whole = 1 and needs 1 + 1 + 2 = 4 characters (5.00).
        // 3.14159 with the same format keeps its stored 7.
        if (style.decimals != 0 && style.decimals != 255) {
            size_t whole = 0;
            while (whole < n && p[whole] != '.' && p[whole] != 'e' && p[whole] != 'E') ++whole;
            n = std::max<size_t>(n, whole + 1 + style.decimals);
        }
        if (style.kind == kFmtPercent) n += 3;  // a hundred times the value, and the sign
        const auto k = static_cast<size_t>(column);
        if (k >= number_widths.size()) number_widths.resize(k + 1, 0);
        if (n <= number_widths[k]) return;
        number_widths[k] = static_cast<uint16_t>(std::min<size_t>(n, 65535));
        store.note_width(column, n);
    }

    void finish_cell(const CellState &st) {
        if (!st.has_value) return;
        GridCell *slot = store.cell(st.column);
        if (slot == nullptr) return;
        // Put together apart and copied at the end, so the returns on the way leave the store's
        // slot as it was.
        GridCell made;
        GridCell *cell = &made;
        // A cell without a style number has 0, the first xf. A number outside the table, or -1
        // from unreadable text, takes the plain Style.
        const Style style = st.style >= 0 && static_cast<size_t>(st.style) < styles.size()
                                ? styles[static_cast<size_t>(st.style)]
                                : Style{};
        cell->format_kind = style.kind;
        cell->decimals = style.decimals;
        cell->format_flags = style.flags;
        const bool dated = (style.flags & (kFmtFlagDate | kFmtFlagTime)) != 0;
        switch (st.kind) {
            case CellClass::Number: {
                const char *p = text.c_str();
                while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
                if (*p == '\0') return;
                double v = parse_double(p);
                // Only formats with a date part are shifted. A pure time is a length in days and
                // means the same in both date systems.
                if (date1904 && (style.flags & kFmtFlagDate)) v = wks_serial_from_1904(v);
                cell->kind = kCellNumber;
                cell->value = v;
                // A date or time is not shown as its serial number, so the stored digits say
                // nothing about the width it needs.
                if (!dated) note_number_width(st.column, p, text.size() - static_cast<size_t>(p - text.c_str()), style);
                break;
            }
            case CellClass::Error: cell->format_flags |= kCellErrorMark; break;
            case CellClass::Shared: {
                const int32_t index = to_int(text.c_str());
                // An index that is unreadable or past the table leaves the cell blank instead of
                // ending the read.
                if (index < 0 || static_cast<size_t>(index) >= shared.size()) return;
                const uint64_t at = shared[static_cast<size_t>(index)];
                const uint32_t n = shared_length[static_cast<size_t>(index)];
                // Points into the grid's texts, which may move when another text is kept. This
                // branch keeps none, so the pointer holds.
                const char *s = c.grid.texts.data() + at;
                // A string of blanks counts as no value unless the cell is formatted as text.
                // all_of is true for an empty range, so an empty string is covered as well.
                if (style.kind != kFmtText && std::all_of(s, s + n, [](char ch) { return ch == ' '; })) return;
                double d = 0;
                int32_t kind = kDateKindInfer;
                // Text in a cell with a date or time format is tried as a date. On success the
                // cell becomes a number but still refers to its text.
                if (dated &&
                    txt_parse_date(env, &d, s, static_cast<int32_t>(std::min<uint32_t>(n, 254)), &kind, nullptr) == 0) {
                    cell->kind = kCellNumber;
                    cell->value = d;
                } else {
                    cell->kind = kCellText;
                }
                // Refers to the table's own copy, so a string used by many cells is held once.
                cell->text = at;
                cell->text_length = n;
                break;
            }
            case CellClass::Date: {
                double d = 0;
                int32_t kind = kDateKindInfer;
                // The value is date text such as 2024-03-05T14:30. Text that cannot be parsed is
                // kept as a text cell and not lost.
                if (!text.empty() && txt_parse_date(env, &d, text.c_str(), kDateTextNulTerminated, &kind,
                                                    "[%Y-%m-%d][T%H:%M[:%S]]") == 0) {
                    cell->kind = kCellNumber;
                    cell->value = d;
                    const size_t n = cellstore_text_cut(text.data(), text.size());
                    cell->text = store.keep_text(text.data(), n);
                    cell->text_length = static_cast<uint32_t>(n);
                } else if (!text.empty()) {
                    finish_text(text);
                    put_text_cell(*cell, text);
                } else {
                    return;
                }
                break;
            }
            case CellClass::Text:
                finish_text(text);
                if (text.empty()) return;
                put_text_cell(*cell, text);
                break;
        }
        *slot = made;
        // Reached only by cells that were filled, so the blank ones that returned above are not
        // counted.
        store.count_value(st.column, made);
    }

    // The rows of a sheet: row elements (r, 1-based, else the next row) holding c elements (r
    // the cell reference, else the next column; s the style; t the type) whose value is the text
    // of v, or of the t runs of an inline string (is) without its phonetic runs. A formula (f) is
    // read by its cached value.
    struct SheetEvents final : XmlEvents {
        Loader &l;
        // Both count from 0, and row starts at -1 so that a first row element without r becomes
        // row 0.
        int32_t row = -1, next_column = 0;
        bool row_ok = false;
        bool in_value = false, in_inline = false;
        int phonetic = 0;
        CellState st;
        explicit SheetEvents(Loader &loader) : l(loader) {}

        void element(std::string_view n, const XmlAttribute *a, size_t count, bool empty) override {
            if (n == "c") {
                // Reset even when the cell is then ignored, so nothing of the cell before can
                // reach it.
                st = CellState{};
                in_value = in_inline = false;
                phonetic = 0;
                if (!row_ok) return;  // a cell outside a row
                std::string_view t;
                int32_t column = next_column;
                bool bad = false;
                for (size_t k = 0; k < count; ++k) {
                    if (a[k].name == "r") {
                        int letters = 0;
                        // Only the column is taken from the reference; the row comes from the
                        // enclosing row element.
                        const int col = col_from_letters(a[k].value, &letters);
                        if (col < 0 || letters == 0)
                            bad = true;
                        else
                            column = col;
                    } else if (a[k].name == "s") {
                        st.style = to_int(a[k].value);
                    } else if (a[k].name == "t") {
                        t = a[k].value;
                    }
                }
                if (bad || column >= kStoreColumnLimit) return;
                // Moved on before the test for an empty cell, since a cell with only a style still
                // takes its place: the next c without r comes after it.
                next_column = column + 1;
                if (empty) return;
                st.active = true;
                st.column = column;
                st.kind = class_of(t);
                l.text.clear();
            } else if (n == "v") {
                // A formula's f element sets no flag, so its text is not mixed with the cached
                // value.
                if (st.active && !empty) in_value = true;
            } else if (n == "is") {
                if (st.active && !empty) in_inline = true;
            } else if (n == "rPh") {
                if (in_inline && !empty) ++phonetic;
            } else if (n == "t") {
                if (in_inline && phonetic == 0 && !empty) in_value = true;
            } else if (n == "row") {
                // r = 5 gives row 4. An unreadable r gives -1 - 1 = -2, fails the range test and
                // has the row's cells ignored.
                int32_t r = row + 1;
                for (size_t k = 0; k < count; ++k)
                    if (a[k].name == "r") r = to_int(a[k].value) - 1;
                row_ok = r >= 0 && r < kStoreRowLimit;
                next_column = 0;
                if (!row_ok) return;
                // Moves only for an accepted row, so a bad r does not shift later rows that are
                // numbered by their order.
                row = r;
                l.store.begin_row(r);
            }
        }
        void end_element(std::string_view n) override {
            if (n == "v" || n == "t") {
                in_value = false;
            } else if (n == "rPh") {
                if (phonetic > 0) --phonetic;
            } else if (n == "is") {
                in_inline = false;
            } else if (n == "c") {
                if (st.active) l.finish_cell(st);
                st = CellState{};
                in_value = in_inline = false;
            }
        }
        void text(std::string_view v) override {
            if (!in_value) return;
            st.has_value = true;
            if (l.text.size() > kStoreTextLimit * 2) return;
            l.text.append(v);
        }
    };

    // True when the sheet yielded a value (and became a page).
    bool read_sheet(const SheetInfo &sheet, size_t i) {
        const std::string path = sheet_path(sheet, i);
        if (!locate(path)) raise_fatal_error(env, kNonStandard, nullptr);
        open_entry(path);
        store.begin_sheet(sheet.name);
        // Widths are compared within one sheet; kept from the last sheet, they would hide this
        // sheet's narrower numbers from the store.
        number_widths.clear();
        const char *error = "XML error reading worksheet";
        SheetEvents events(*this);
        XmlScanResult result;
        {
            // Lives in its own block, so the scanner is gone before the entry is closed and read
            // again.
            XmlScanner scanner(read_entry, this);
            result = scanner.run(events);
        }
        if (result == XmlScanResult::NeedsLibrary) {
            // Nothing was taken from the part yet: the library reads it again from its start.
            close_entry();
            // Opening the entry again puts read_entry back at the first byte. The events object is
            // still in its first state and serves the second pass too.
            if (!locate(path)) raise_fatal_error(env, kNonStandard, nullptr);
            open_entry(path);
            XmlLibraryReader reader = XmlLibraryReader::over_reads(read_entry, this);
            if (reader.get() == nullptr) raise_fatal_error(env, kNonStandard, nullptr);
            if (!reader.run(events)) raise_fatal_error(env, error, nullptr);
        } else if (result != XmlScanResult::Done) {
            raise_fatal_error(env, error, nullptr);
        }
        close_entry();
        return store.end_sheet();
    }

    // ---- Defined names

    // 'My Data'!$A$3:$C$8 or Sheet1!B2 (a leading '=' allowed): the named range, or false.
    bool parse_name(const std::string &value, NamedRange &out) const {
        const char *p = value.c_str();
        if (*p == '=') ++p;
        std::string sheet;
        if (*p == '\'') {
            ++p;
            for (;; ++p) {
                if (*p == '\0') return false;
                // A quote inside a quoted sheet name is doubled: 'It''s'!A1 names the sheet It's.
                // A single quote ends the name.
                if (*p == '\'') {
                    if (p[1] != '\'') break;
                    ++p;
                }
                sheet.push_back(*p);
            }
            ++p;
            if (*p != '!') return false;
            ++p;
        } else {
            const char *bang = std::strchr(p, '!');
            if (bang == nullptr) return false;
            sheet.assign(p, static_cast<size_t>(bang - p));
            p = bang + 1;
        }
        int32_t page = -1;
        // Looked up by name because a sheet without values has no page, so page numbers may differ
        // from sheet positions.
        for (size_t k = 0; k < c.grid.pages.size(); ++k)
            if (equal_nocase(c.grid.pages[k].name.c_str(), sheet.c_str())) {
                page = static_cast<int32_t>(k);
                break;
            }
        if (page < 0) return false;
        std::string corners;
        // The marks of absolute references are dropped: $A$3:$C$8 becomes A3:C8.
        for (; *p != '\0'; ++p)
            if (*p != '$') corners.push_back(*p);
        const size_t colon = corners.find(':');
        int32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        // Without a colon substr takes the whole text, and the range is one cell with both corners
        // equal.
        if (parse_cell_ref(corners.substr(0, colon).c_str(), &c0, &r0) != 0) return false;
        c1 = c0;
        r1 = r0;
        if (colon != std::string::npos && parse_cell_ref(corners.substr(colon + 1).c_str(), &c1, &r1) != 0)
            return false;
        out.first_page = out.last_page = static_cast<uint32_t>(page);
        // The corners may come in either order, so each pair is sorted. Columns are stored in a
        // byte, and any past 255 becomes 255.
        out.first_column = static_cast<uint8_t>(std::min(std::min(c0, c1), 255));
        out.last_column = static_cast<uint8_t>(std::min(std::max(c0, c1), 255));
        out.first_row = static_cast<uint32_t>(std::min(r0, r1));
        out.last_row = static_cast<uint32_t>(std::max(r0, r1));
        return true;
    }

    // The order of the steps matters. The shared strings and styles must be complete before a cell
    // refers to them by position, the relationships before read_workbook looks up a sheet's id,
    // and the sheets before parse_name searches the pages. The grid is marked as loaded last,
    // after everything has succeeded.
    void run() {
        open_archive();
        newline_setting();
        read_shared_strings();
        read_styles();
        read_relations();
        read_workbook();
        for (size_t i = 0; i < sheets.size(); ++i) read_sheet(sheets[i], i);
        for (const DefinedName &n : names) {
            NamedRange range;
            // A name that is not one range on a page with data is dropped without a message.
            if (!parse_name(n.value, range)) continue;
            range.name = n.name;
            c.ranges.push_back(std::move(range));
        }
        c.page_count = static_cast<int32_t>(c.grid.pages.size());
        // Widths come from the first page alone, each cut to 255 to fit its byte.
        if (!c.grid.pages.empty())
            for (int k = 0; k < 256; ++k)
                c.column_widths[k] = static_cast<uint8_t>(std::min<uint16_t>(grid_longest(c.grid.pages[0], k), 255));
        c.grid.loaded = true;
    }
};

// Gives fobj_open_memory an address to go with the length 0. The cells come from the Loader and
// not from that file.
const uint8_t kNoBytes[1] = {0};

}  // namespace

bool xlsx_is_package(const WorksheetSource &source) {
    uint8_t head[4] = {};
    if (source.path != nullptr) {
        FILE *f = std::fopen(source.path, "rb");
        if (f == nullptr) return false;
        const size_t n = std::fread(head, 1, 4, f);
        std::fclose(f);
        if (n != 4) return false;
    } else {
        if (source.data == nullptr || source.size < 4) return false;
        std::memcpy(head, source.data, 4);
    }
    // The signature of a local file header, with which a zip that has entries normally begins. Any
    // such zip passes, so true does not prove that it holds a workbook.
    return head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
}

int32_t xlsx_open_source(Environment *env, const WorksheetSource &source) {
    TransferState &t = env->transfer;
    // Comes first because the reader's XML calls go through the binding. On failure this function
    // has not yet changed the transfer state.
    if (xml_load_library(env) != 0) return -1;
    if (t.input_format_id == 7) t.input_format_id = 54;
    env->worksheet_read_mode = 2;

    auto context = std::make_unique<WorksheetContext>();
    // A plain pointer for the setup below; the last line gives the ownership to
    // wks_adopt_workbook.
    WorksheetContext *c = context.get();
    c->env = env;
    c->side = 1;
    c->file_name = source.path != nullptr ? source.path : source.name;
    c->file = fobj_open_memory(env, kNoBytes, 0, "workbook cells");
    if (c->file == nullptr) xlsx_out_of_memory(env);
    c->biff.texts_utf8 = true;
    c->default_column_width = 12;
    cellstore_install(c);
    c->column_limit = kStoreColumnLimit;
    // The Loader is a temporary, so its destructor closes the archive at the end of this
    // statement, before the context is handed on.
    Loader(env, *c, source).run();
    return wks_adopt_workbook(env, std::move(context), "The input file does not contain any sheets that have data.");
}

}  // namespace kr
