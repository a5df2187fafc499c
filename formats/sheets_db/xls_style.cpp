// Reading a style sheet: the template's record stream is kept whole; its workbook globals and the
// head of its first sheet are cut out of it as raw records, and its cells are read through the
// worksheet reader (which resolves shared strings and multi-cell records) to find the keyword
// rows and the styled cells below them.
//
// Keywords are matched on their first blank-separated word, upper-cased, in the order of the
// table, each on its own number of leading characters: "!DEFAULT_RIGHT" (13) comes before
// "!DEFAULT" (8), and "!datalines" is DATALINE. A section's cells run from the row after its
// keyword to the next text starting with "!"; "!*" texts are comments inside a section, "!!"
// texts comments that end it, and "!rtglr" leaves out the texts up to the next "!" text.
#include "formats/sheets_db/xls_style.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xls_layout.h"
#include "platform/file_object.h"

namespace kr {

namespace {

// One row of the keyword table: the upper-case word, how many leading characters must match, and
// the index of the list in StyleSheet::sections that collects its cells. A count shorter than the
// word admits variants: "!DATALINE" compares 8 characters, so "!DATALIN" and "!DATALINES" match
// too, while a shorter word fails at its terminator.
struct Keyword {
    const char *word;
    size_t compared;
    int section;
};
// The first match wins, so a word must stand before any entry whose compared part is a prefix of
// it. With the first two swapped, "!DEFAULT_RIGHT" would match the 8 characters of "!DEFAULT" and
// fill the wrong section.
constexpr Keyword kKeywords[] = {
    {"!DEFAULT_RIGHT", 13, kSectionDefaultRight}, {"!DEFAULT", 8, kSectionDefault},
    {"!HEADSMALL", 8, kSectionSmallHead},         {"!HEADLARGE", 8, kSectionLargeHead},
    {"!COLHEADS", 8, kSectionColHead},            {"!SUBHEAD", 8, kSectionSubHead},
    {"!DATALINE", 8, kSectionDataLine},           {"!SUBTOT", 7, kSectionSubTotal},
    {"!TOTALS", 7, kSectionTotal},                {"!COLTOP", 7, kSectionColTop},
};

// Indexed by the kSection numbers for the missing-style messages, so the order must follow them:
// entry 5 is "total" because kSectionTotal is 5.
constexpr const char *kSectionNames[kStyleSections] = {"default", "colhead",  "subhead",   "dataline",  "subtot",
                                                       "total",   "SmallHead", "LargeHead", "ColTop", "Default Right"};
// Indexed by the kStyleType numbers, which are also the template columns: entry 6, "date", names
// column G.
constexpr const char *kTypeNames[kStyleCellTypes] = {"text", "alpha", "numb-g", "numb-0", "numb-1",
                                                     "numb2", "date", "time", "datetime"};

// A template stream beyond this is not a style sheet.
constexpr size_t kStreamMax = 64u << 20;
// Bounds both the text buffer of Reader and the word that upper_word builds.
constexpr size_t kKeywordMax = 256;

// Cell records of every BIFF version (BIFF2 types, their BIFF3 and later forms, RK, the
// multi-cell records, RSTRING and LABELSST).
bool cell_type(uint16_t type) {
    // Full types are compared, not low bytes, so that a record which merely shares a low byte with
    // a cell record does not count as a cell. STRING (0x0007, 0x0207) is absent: it carries the
    // result of the formula before it and is no cell itself.
    switch (type) {
        case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0201: case 0x0203:
        case 0x0204: case 0x0205: case 0x0206: case 0x0406: case 0x007E: case 0x027E: case 0x00BD: case 0x00BE:
        case 0x00D6: case 0x00FD: return true;
        default: return false;
    }
}

// ROW, INDEX and DBCELL records. They stay out of the copied head because INDEX and DBCELL hold
// stream positions that fit only the template, and the ROW records are kept separately in
// StyleSheet::rows.
bool row_block_byte(uint8_t low) { return low == xls::kRow || low == 0x0B || low == 0xD7; }

uint8_t low_byte(uint16_t type) { return static_cast<uint8_t>(type & 0xFF); }

// Reads the whole record stream of the opened template.
bool read_stream(WorksheetContext *c, std::vector<uint8_t> &out) {
    out.clear();
    uint8_t block[8192];
    for (;;) {
        // A block that is not full ends the loop: 20000 bytes arrive as 8192, 8192 and 3616, and a
        // stream of exactly 16384 bytes takes a third read that returns nothing. The size limit is
        // tested after each append, so the buffer passes it by one block at most.
        const int32_t n = fobj_read(c->file, block, sizeof block);
        if (n > 0) out.insert(out.end(), block, block + n);
        if (out.size() > kStreamMax) return false;
        if (n < static_cast<int32_t>(sizeof block)) break;
    }
    // The raw pass has used up the file position; without the rewind the cell reader, which shares
    // this context, would not start at the first record.
    return wks_rewind(c) == 0;
}

// Cuts the globals, the sheet head and the row table out of the raw records.
bool split_stream(StyleSheet &s) {
    const std::vector<uint8_t> &b = s.stream;
    const bool workbook = s.version >= 5;
    // Phases only move forward. BIFF5 and BIFF8 start with the workbook globals, then comes the
    // first sheet; older versions have a single sheet stream, so they start at the cells and leave
    // globals and head empty.
    enum { kGlobals, kHead, kCells, kDone } phase = workbook ? kGlobals : kCells;
    for (size_t at = 0; at + 4 <= b.size() && phase != kDone;) {
        const uint16_t type = xls::u16(&b[at]);
        const size_t length = xls::u16(&b[at + 2]);
        // A body that runs past the end of the stream rejects the template before anything is
        // copied from it. Fewer than 4 bytes left over at the end are ignored by the loop
        // condition.
        if (at + 4 + length > b.size()) return false;
        const uint8_t *body = &b[at + 4];
        const uint8_t low = low_byte(type);
        // Header and body together, so that globals and head are runs of complete records that can
        // be written out unchanged.
        const std::string raw(reinterpret_cast<const char *>(&b[at]), 4 + length);
        at += 4 + length;
        // The first CODEPAGE record with a nonzero value wins, whichever phase it turns up in.
        if (low == xls::kCodePage && length >= 2 && s.codepage == 0) s.codepage = xls::u16(body);
        switch (phase) {
            case kGlobals:
                // A cell before the EOF of the globals means the stream does not begin with
                // workbook globals, so there is nothing to copy.
                if (cell_type(type)) return false;
                s.globals += raw;
                if (low == xls::kEof) phase = kHead;
                break;
            case kHead:
                if (cell_type(type)) {
                    phase = kCells;
                } else if (low == xls::kEof) {
                    phase = kDone;
                    break;
                } else if (!row_block_byte(low)) {
                    s.head += raw;
                }
                // The falling through lets ROW records, which come before the first cell, reach
                // the row table below; the other head records pass through it without effect.
                [[fallthrough]];
            case kCells:
                if (low == xls::kEof) phase = kDone;
                // BIFF2 rows have at least 13 bytes of body, later ones 16. A shorter BIFF2 body
                // leaves the rest of the 16-byte entry zero, and from BIFF3 on bytes 8 to 11 are
                // cleared. emplace keeps the first record when a row number comes twice.
                if (low == xls::kRow && length >= (s.version == 2 ? 13 : 16)) {
                    std::array<uint8_t, 16> row{};
                    std::memcpy(row.data(), body, std::min<size_t>(length, 16));
                    if (s.version >= 3) std::fill(row.begin() + 8, row.begin() + 12, 0);
                    s.rows.emplace(xls::u16(body), row);
                }
                break;
            case kDone: break;
        }
    }
    // A workbook must have reached the EOF of its globals; a sheet without a closing EOF is still
    // accepted.
    return !workbook || phase != kGlobals;
}

std::string upper_word(const char *text) {
    while (*text == ' ') ++text;
    std::string w;
    for (; *text != '\0' && *text != ' ' && w.size() < kKeywordMax; ++text)
        w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*text))));
    return w;
}

// The prefix must be given in upper case, since only the text is folded. A text shorter than the
// prefix fails at its terminator, so nothing behind it is read.
bool starts_with_nocase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

// Texts that a template means literally get class 0 (they end a style row's walk).
bool literal_text(const std::string &t) {
    // Any "%" counts, but "<", ">" and "{" only when no blank follows: "<b" and a final ">" are
    // literal, "a < b" is not.
    for (size_t i = 0; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch == '%') return true;
        if ((ch == '<' || ch == '>' || ch == '{') && (i + 1 >= t.size() || t[i + 1] != ' ')) return true;
    }
    return false;
}

// Walks the template's cells through the worksheet context. The context holds one current record,
// so whatever is needed from a cell must be taken before the next call of next(); a method that
// reads one record too far pushes it back for the one that follows.
struct Reader {
    Environment *env;
    StyleSheet &s;
    WorksheetContext *c;
    int32_t page = -1;  // the page of the first cell read; cells of later pages end the reading
    char text[kKeywordMax + 1] = {};

    bool next() {
        c->next_record(c);
        return c->record_class != kRecEnd && c->record_class != kRecDataEnd;
    }
    // The first cell asked about fixes the page; until then every record passes.
    bool in_sheet() {
        if (page < 0 && c->is_cell) page = c->page;
        return c->page == page || page < 0;
    }
    bool text_cell() const { return c->is_cell && c->record_class == kRecLabel; }
    std::string cell_text() {
        text[0] = '\0';
        wks_request_text(c, text, sizeof text);
        return text;
    }

    // The cells of a section (or of the prologue) up to the record that ends it, pushed back.
    void section(std::vector<CellStyle> *list, uint32_t first_row) {
        // Set by "!rtglr" and cleared by the next "!" text, which is used up and does not end the
        // section. Meanwhile only texts are dropped; numbers, blanks and formulas are still
        // collected.
        bool skipping = false;
        while (next()) {
            const uint8_t low = low_byte(c->type);
            // STRING and row records can stand between the cells of a section, so they must not
            // end it.
            if (c->record_class == kRecString || row_block_byte(low)) continue;
            if (!c->is_cell || !in_sheet()) break;
            std::string t;
            if (text_cell()) {
                t = cell_text();
                if (t[0] == '!') {
                    if (t.size() > 1 && t[1] == '*') continue;
                    if (starts_with_nocase(t.c_str(), "!RTGLR")) {
                        skipping = true;
                        continue;
                    }
                    if (skipping) {
                        skipping = false;
                        continue;
                    }
                    const auto row = static_cast<uint32_t>(c->row);
                    // Rows left empty before the closing "!" text are recorded by an end marker.
                    // With first_row 5, the last cell in row 5 and the next keyword in row 8, the
                    // marker gets row 7 and relative row 2. When the keyword follows directly,
                    // none is added.
                    if (list != nullptr && !list->empty() && list->back().row + 1 < row) {
                        CellStyle end;
                        end.cls = kStyleSectionEnd;
                        end.row = row - 1;
                        end.relative_row = row - 1 - std::min(first_row, row - 1);
                        list->push_back(end);
                    }
                    break;
                }
                if (skipping) continue;
            }
            if (list == nullptr) continue;
            CellStyle d;
            d.record_type = c->type;
            d.row = static_cast<uint32_t>(c->row);
            d.column = static_cast<uint32_t>(c->column);
            d.relative_row = d.row >= first_row ? d.row - first_row : 0;
            std::memcpy(d.format, c->format_bytes, sizeof d.format);
            switch (c->record_class) {
                case kRecBlank: d.cls = kStyleBlank; break;
                case kRecNumber: d.cls = kStyleNumber; break;
                case kRecFormula: d.cls = kStyleFormula; break;
                case kRecLabel:
                    d.text = t;
                    // A literal text is still listed, with class 0, because build_table stops its
                    // walk there.
                    d.cls = literal_text(t) ? 0 : kStyleText;
                    break;
                default: continue;
            }
            list->push_back(std::move(d));
        }
        // The record that broke the loop belongs to the caller, so it is handed back; at the end
        // of the data there is none to return.
        if (c->record_class != kRecEnd && c->record_class != kRecDataEnd) wks_push_back(c);
    }

    // The other cells of the keyword's row.
    void skip_row(int32_t row) {
        while (next()) {
            if (!c->is_cell || c->row != row || !in_sheet()) break;
        }
        if (c->record_class != kRecEnd && c->record_class != kRecDataEnd) wks_push_back(c);
    }

    // Expects section(nullptr, 0) to have passed the prologue. Word and row are saved before
    // skip_row moves the context on. A lone "!" ends the template, "!!" and "!*" texts are passed
    // over, and a "!" word outside the table is fatal. A keyword that comes twice appends to the
    // same list.
    void keywords() {
        while (next()) {
            if (c->is_cell && !in_sheet()) return;
            if (!text_cell()) continue;
            const std::string word = upper_word(cell_text().c_str());
            const int32_t row = c->row;
            skip_row(row);
            if (word.empty() || word[0] != '!') continue;
            if (word.size() == 1) return;
            if (word[1] == '!' || word[1] == '*') continue;
            const Keyword *k = nullptr;
            for (const Keyword &candidate : kKeywords)
                if (std::strncmp(word.c_str(), candidate.word, candidate.compared) == 0) {
                    k = &candidate;
                    break;
                }
            if (k == nullptr) raise_fatal_error(env, "Do not understand the word %s\n", word.c_str());
            section(&s.sections[k->section], static_cast<uint32_t>(row) + 1);
        }
    }
};

// Maps the cell types to the first row of each section, the column being the type. In the built-in
// template "!DATALINE" has cells in columns 1 to 8, so types 1 to 8 get indexes 0 to 7 and type 0
// stays -1. Indexes hold when a list is copied or moved, where pointers would not.
void build_table(StyleSheet &s) {
    for (int section = 0; section < kStyleSections; ++section) {
        const std::vector<CellStyle> &list = s.sections[section];
        for (size_t i = 0; i < list.size(); ++i) {
            const CellStyle &d = list[i];
            if (d.cls == 0 || d.row != list[0].row) break;
            if (d.column < kStyleCellTypes) s.table[section][d.column] = static_cast<int32_t>(i);
        }
    }
}

int32_t read_template(Environment *env, const WorksheetSource &source, const char *display,
                      std::unique_ptr<StyleSheet> &out) {
    auto s = std::make_unique<StyleSheet>();
    s->env = env;
    s->display = display;
    if (source.data != nullptr) s->image.assign(source.data, source.data + source.size);
    WorksheetSource own = source;
    // The context goes on reading from this memory for as long as the style sheet lives, so it is
    // pointed at the sheet's own copy, not at the caller's buffer.
    if (source.data != nullptr) own.data = s->image.data();
    if (wks_file_open(env, s->context, own, 2) != 1 || s->context == nullptr) return -1;
    WorksheetContext *c = s->context.get();
    if (c->kind != kWksBiff) return -1;
    c->env = env;
    // split_stream chooses its phases and row sizes by the version, so this must be set first.
    s->version = c->version;
    if (!read_stream(c, s->stream) || !split_stream(*s)) return -1;

    Reader r{env, *s, c};
    r.section(nullptr, 0);
    r.keywords();
    build_table(*s);
    out = std::move(s);
    return 0;
}

}  // namespace

StyleSheet::StyleSheet() {
    // 0 is a valid list index, so an absent style needs -1.
    for (auto &row : table) std::fill(std::begin(row), std::end(row), -1);
}
// Defined here, where WorksheetContext is a complete type, as the unique_ptr member needs that to
// delete it.
StyleSheet::~StyleSheet() = default;

int32_t xls_style_open(Environment *env, const char *path, std::unique_ptr<StyleSheet> &out) {
    out.reset();
    if (path == nullptr || path[0] == '\0') {
        const std::vector<uint8_t> &image = xls_builtin_template();
        WorksheetSource source;
        source.data = image.data();
        source.size = static_cast<int64_t>(image.size());
        source.name = "style_sheet";
        const int32_t rc = read_template(env, source, "(built-in)", out);
        if (rc == 0) out->builtin = true;
        return rc;
    }
    WorksheetSource source;
    source.path = path;
    return read_template(env, source, path, out);
}

// The bytes are copied, so the caller may release data afterwards. The name also becomes the
// display string and must not be null.
int32_t xls_style_open_memory(Environment *env, const uint8_t *data, size_t size, const char *name,
                              std::unique_ptr<StyleSheet> &out) {
    out.reset();
    WorksheetSource source;
    source.data = data;
    source.size = static_cast<int64_t>(size);
    source.name = name;
    return read_template(env, source, name, out);
}

// Section and type index the table unchecked, so they must lie in 0 to 9 and 0 to 8.
CellStyle xls_style_cell_style(Environment *env, const StyleSheet &s, int section, int type) {
    const int32_t i = s.table[section][type];
    if (i < 0)
        raise_fatal_errorf(env, "Missing Style for: %s - %s - substituting default text", kSectionNames[section],
                           kTypeNames[type]);
    return s.sections[section][static_cast<size_t>(i)];
}

void xls_style_add_text(Environment *env, StyleSheet &s, uint32_t column, const char *text, int section, int type) {
    if (s.table[section][type] < 0)
        raise_fatal_errorf(env, "missing style for: %s - %s - substituting default text", kSectionNames[section],
                           kTypeNames[type]);
    // A copy, so the template's cell stays as it is. Format, record type and row are kept from it,
    // while class, column and text are replaced: a text added in the date style still carries the
    // date cell's XF.
    CellStyle d = s.sections[section][static_cast<size_t>(s.table[section][type])];
    d.cls = kStyleText;
    d.column = column;
    d.text = text != nullptr ? text : "";
    s.line.push_back(std::move(d));
}

// The type serves directly as column index, since the template gives each cell type its own
// column. Without a context the width is 0.
uint32_t xls_style_column_width(const StyleSheet &s, int type) {
    return s.context != nullptr ? s.context->column_widths[type] : 0;
}

int xls_cell_type(const Variable *v) {
    switch (v->type) {
        case kTypeString: return kStyleTypeAlpha;
        case kTypeDate: return kStyleTypeDate;
        case kTypeTime: return kStyleTypeTime;
        case kTypeDateTime: return kStyleTypeDateTime;
        case kTypeByte: case kTypeInt: case kTypeLong: return kStyleTypeNumber0;
        default: break;
    }
    // Only variables that are neither strings, dates, times nor integers get here. Two decimals
    // give numb2; none, or three and more, give the general format, not numb-0.
    if (v->decimals == 1) return kStyleTypeNumber1;
    if (v->decimals == 2) return kStyleTypeNumber2;
    return kStyleTypeNumberG;
}

}  // namespace kr
