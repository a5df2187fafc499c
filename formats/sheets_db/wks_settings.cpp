#include "formats/sheets_db/wks_settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/worksheet_reader.h"

namespace kr {

namespace {

WorksheetSettings &settings(Environment *env) { return env->transfer.worksheet_settings; }

// The open worksheet's reader with its loaded grid, or null before an input is open.
WksReader *open_reader(Environment *env) {
    WksReader *s = wks_reader(env);
    return s != nullptr && s->context != nullptr ? s : nullptr;
}

int32_t page_total(const WksReader *s) { return static_cast<int32_t>(s->context->grid.pages.size()); }

// The format id of Lotus-family inputs written by Quattro and Quattro Pro for Windows.
constexpr int32_t kQuattroFormatId = 11;

bool prefix_nocase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char x = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text + 32) : *text;
        if (x != *prefix) return false;
    }
    return true;
}

bool equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// Copies text into a caller buffer of size bytes (at most KR_WKS_TEXT_SIZE), ending on a whole
// UTF-8 character; its length.
int copy_out(char *buffer, int32_t size, const std::string &text) {
    if (size > kWksNameBufferSize) size = kWksNameBufferSize;
    if (size < 1) return 0;
    size_t n = text.size();
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

void select_page(Environment *env, WksReader *s, int32_t page) {
    WorksheetSettings &ws = settings(env);
    s->page_selected = 1;
    s->selected_page = page;
    ws.name_row_mode = ws.name_row_default;
    env->transfer.sheet_number = page + 1;
}

// A sheet part of a range text: 'My Data' (a doubled quote stands for one) or a bare name; the
// text after its '!' is returned, or null when the text has no sheet part. name gets the sheet.
const char *split_sheet(const char *text, std::string &name) {
    name.clear();
    if (*text == '\'') {
        const char *p = text + 1;
        for (; *p != '\0'; ++p) {
            if (*p == '\'') {
                if (p[1] == '\'') {
                    name += '\'';
                    ++p;
                    continue;
                }
                break;
            }
            name += *p;
        }
        if (*p != '\'' || p[1] != '!') return nullptr;
        return p + 2;
    }
    const char *bang = std::strchr(text, '!');
    if (bang == nullptr) return nullptr;
    name.assign(text, static_cast<size_t>(bang - text));
    return bang + 1;
}

// A sheet named before or after open: by number (a leading digit: page = number - 1) or by name.
int choose_sheet(Environment *env, const std::string &sheet) {
    if (sheet.empty()) return -1;
    if (sheet[0] >= '0' && sheet[0] <= '9') {
        const long n = std::strtol(sheet.c_str(), nullptr, 10);
        if (n < 1 || n > 65536) return -1;
        if (WksReader *s = open_reader(env)) {
            if (n - 1 >= page_total(s)) return -1;
            select_page(env, s, static_cast<int32_t>(n - 1));
            return 0;
        }
        settings(env).pending_page = static_cast<int32_t>(n - 1);
        settings(env).pending_page_set = 1;
        return 0;
    }
    return wks_set_page_by_name(env, sheet.c_str());
}

// One corner: optional '$', column letters, optional '$', the row number. p moves past it.
bool parse_corner(const char *&p, int32_t *column, int32_t *row) {
    if (*p == '$') ++p;
    int letters = 0;
    const int col = col_from_letters(p, &letters);
    if (col < 0 || *p == ' ') return false;
    p += letters;
    if (*p == '$') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > 1048576) return false;
    }
    if (n < 1) return false;
    *column = col;
    *row = static_cast<int32_t>(n - 1);
    return true;
}

// A cell range such as Sheet2!$B$3:D10 or B3 (an open end). 0, or -1 for a text of another form
// or a sheet that does not exist.
int parse_range_text(Environment *env, const char *text) {
    std::string sheet;
    const char *p = split_sheet(text, sheet);
    if (p == nullptr) p = text;
    int32_t c0, r0, c1 = -1, r1 = -1;
    if (!parse_corner(p, &c0, &r0)) return -1;
    if (*p == ':') {
        ++p;
        std::string second;
        if (const char *after = split_sheet(p, second)) p = after;
        if (!parse_corner(p, &c1, &r1)) return -1;
    }
    if (*p != '\0') return -1;
    if (!sheet.empty() && choose_sheet(env, sheet) != 0) return -1;
    if (r0 == 0 && c0 == 0 && r1 < 0) {
        // A1 alone: the whole sheet from its first cell.
        r1 = 65535;
        c1 = 255;
    }
    wks_set_range(env, r0, c0, r1, c1);
    return 0;
}

int range_by_name(Environment *env, WksReader *s, int32_t number, const char *name) {
    const WorksheetContext *c = s->context.get();
    for (size_t i = 0; i < c->ranges.size(); ++i) {
        const NamedRange &r = c->ranges[i];
        const bool match = name == nullptr ? static_cast<int32_t>(i) == number
                                           : equal_nocase(wks_range_name_utf8(env, s, static_cast<int32_t>(i)).c_str(), name);
        if (!match) continue;
        wks_set_range(env, static_cast<int32_t>(r.first_row), r.first_column, static_cast<int32_t>(r.last_row),
                      r.last_column);
        if (static_cast<int32_t>(r.first_page) < page_total(s)) select_page(env, s, static_cast<int32_t>(r.first_page));
        return 0;
    }
    return -1;
}

}  // namespace

void wks_set_range(Environment *env, int32_t first_row, int32_t first_col, int32_t last_row, int32_t last_col) {
    if (first_row == 0 && first_col == 0 && last_row < 0 && last_col < 0) return;
    WorksheetSettings &s = settings(env);
    s.range_open_end = 0;
    if (last_row < first_row) last_row = 65535;
    if (last_col < first_col) {
        last_col = 255;
        s.range_open_end = 1;
    }
    int32_t *range = env->transfer.worksheet_range;
    range[0] = first_row;
    range[1] = first_col;
    range[2] = last_row;
    range[3] = last_col;
    s.range_set = 1;
}

void wks_set_min_str_width(Environment *env, int32_t width) { settings(env).min_string_width = width; }
void wks_set_return_null_rows(Environment *env, int32_t flag) { settings(env).return_null_rows = flag; }
void wks_set_read_from_bottom(Environment *env, int32_t flag) {
    if (flag >= 0) settings(env).read_from_bottom = flag;
}

void wks_set_name_row(Environment *env, int32_t mode, int32_t row) {
    WorksheetSettings &s = settings(env);
    s.name_row_mode = mode;
    s.name_row_default = mode;
    if (mode == 2) s.name_row = row;
}

int wks_get_name_stat(Environment *env) { return settings(env).name_row_mode == 1 ? 1 : 0; }

int wks_set_page(Environment *env, int32_t page) {
    WorksheetSettings &ws = settings(env);
    WksReader *s = open_reader(env);
    if (s == nullptr) {
        if (page == 0) {
            ws.pending_page_set = 0;
            ws.pending_page = 0;
            return -1;
        }
        ws.pending_page = page;
        ws.pending_page_set = 1;
        return 0;
    }
    if (page < 0 || page >= page_total(s)) {
        s->page_selected = 0;
        return -1;
    }
    select_page(env, s, page);
    return 0;
}

int wks_set_page_by_name(Environment *env, const char *name) {
    if (name == nullptr) return -1;
    WksReader *s = open_reader(env);
    if (s == nullptr) {
        // Kept for the open, which fails the dictionary when no sheet has this name.
        std::snprintf(settings(env).pending_sheet, sizeof settings(env).pending_sheet, "%s", name);
        return 0;
    }
    for (int32_t page = 0; page < page_total(s); ++page) {
        const std::string sheet = wks_page_name_utf8(env, s, page);
        if (!sheet.empty() && equal_nocase(sheet.c_str(), name)) {
            select_page(env, s, page);
            return 0;
        }
    }
    // Pages without names are shown to callers as Sheet1, Sheet2, ... and answer to those
    // names. Quattro Pro keeps no page names at all: there the number after the first five
    // characters alone chooses the page, whatever the characters.
    const size_t n = std::strlen(name);
    const bool quattro = env->transfer.input_format_id == kQuattroFormatId;
    if (n <= 5 || (!quattro && !prefix_nocase(name, "sheet"))) return -1;
    int32_t number = 0;
    const auto [end, ec] = std::from_chars(name + 5, name + n, number);
    if (ec != std::errc{} || end != name + n || number < 1 || number > page_total(s)) return -1;
    const int32_t page = number - 1;
    if (!quattro && s->context->grid.pages[static_cast<size_t>(page)].has_name) return -1;
    select_page(env, s, page);
    return 0;
}

int wks_get_page_count(Environment *env) {
    WksReader *s = open_reader(env);
    return s != nullptr ? page_total(s) : 0;
}

int wks_get_range_count(Environment *env) {
    WksReader *s = open_reader(env);
    return s != nullptr ? static_cast<int>(s->context->ranges.size()) : 0;
}

int wks_get_page_name(Environment *env, int32_t page, char *buffer) {
    WksReader *s = open_reader(env);
    if (s == nullptr) return -1;
    if (page < 0 || page >= page_total(s)) {
        copy_out(buffer, kWksNameBufferSize, "");
        return kWksNoSuchPage;
    }
    return copy_out(buffer, kWksNameBufferSize, wks_page_name_utf8(env, s, page));
}

int wks_get_range_name(Environment *env, int32_t n, char *buffer) {
    WksReader *s = open_reader(env);
    if (s == nullptr) return -1;
    if (n < 0 || static_cast<size_t>(n) >= s->context->ranges.size()) return copy_out(buffer, kWksNameBufferSize, "");
    return copy_out(buffer, kWksNameBufferSize, wks_range_name_utf8(env, s, n));
}

int wks_get_range_coord(Environment *env, int32_t n, char *buffer) {
    WksReader *s = open_reader(env);
    if (s == nullptr) return -1;
    if (n < 0 || static_cast<size_t>(n) >= s->context->ranges.size()) return copy_out(buffer, kWksNameBufferSize, "");
    const NamedRange &r = s->context->ranges[static_cast<size_t>(n)];
    char p0[8], c0[8], p1[8], c1[8];
    if (col_letters(static_cast<int32_t>(r.first_page), p0) < 0) p0[0] = '\0';
    if (col_letters(r.first_column, c0) < 0) c0[0] = '\0';
    if (col_letters(static_cast<int32_t>(r.last_page), p1) < 0) p1[0] = '\0';
    if (col_letters(r.last_column, c1) < 0) c1[0] = '\0';
    char text[96];
    std::snprintf(text, sizeof text, "%s:%s%u..%s:%s%u", p0, c0, r.first_row + 1, p1, c1, r.last_row + 1);
    return copy_out(buffer, kWksNameBufferSize, text);
}

int wks_set_range_by_name(Environment *env, int32_t number, const char *text, int by_number) {
    WorksheetSettings &ws = settings(env);
    WksReader *s = open_reader(env);
    if (by_number) return s != nullptr ? range_by_name(env, s, number, nullptr) : -1;
    if (text == nullptr) return -1;
    if (equal_nocase(text, "autosense")) {
        ws.range_set = 0;
        ws.range_open_end = 0;
        ws.pending_range[0] = '\0';
        std::memset(env->transfer.worksheet_range, 0, sizeof env->transfer.worksheet_range);
        return 0;
    }
    if (std::strchr(text, ':') != nullptr) return parse_range_text(env, text);
    if (s != nullptr && range_by_name(env, s, 0, text) == 0) return 0;
    // A single cell such as B3 reads from there to the open end.
    int32_t col, row;
    std::string sheet;
    const char *cell = split_sheet(text, sheet);
    if (parse_cell_ref(cell != nullptr ? cell : text, &col, &row) == 0 && parse_range_text(env, text) == 0) return 0;
    if (s != nullptr) return -1;
    // Kept for the open, which fails the dictionary when no range has this name.
    std::snprintf(ws.pending_range, sizeof ws.pending_range, "%s", text);
    return 0;
}

int wks_resolve_pending(Environment *env) {
    WorksheetSettings &ws = settings(env);
    WksReader *s = open_reader(env);
    if (s == nullptr) return 0;
    char text[kMessageBufferSize];
    if (ws.pending_sheet[0] != '\0') {
        const std::string name = ws.pending_sheet;
        ws.pending_sheet[0] = '\0';
        if (wks_set_page_by_name(env, name.c_str()) != 0) {
            std::snprintf(text, sizeof text, "Error:\tThe worksheet \"%s\" was not found in the input file %s.",
                          name.c_str(), env->transfer.input_path);
            set_message(env, text);
            return -1;
        }
    }
    if (ws.pending_range[0] != '\0') {
        const std::string name = ws.pending_range;
        ws.pending_range[0] = '\0';
        if (range_by_name(env, s, 0, name.c_str()) != 0) {
            std::snprintf(text, sizeof text, "Error:\tThe named range \"%s\" was not found in the input file %s.",
                          name.c_str(), env->transfer.input_path);
            set_message(env, text);
            return -1;
        }
    }
    return 0;
}

int wks_get_label(Environment *env, char *buffer, int32_t size) {
    WksReader *s = open_reader(env);
    if (s == nullptr) return -1;
    WorksheetContext *c = s->context.get();
    if (size > kWksNameBufferSize) size = kWksNameBufferSize;
    if (size < 1) return -1;
    return guarded(env, -1, [&] {
        if (!s->label_walk) {
            // The grid read the stream to its end: the walk starts again at the first cell.
            if (wks_seek_record(c, s->data_start) != 0) return -1;
            c->page = s->start_page;
            c->biff.ended = false;
            c->biff.substream = 2;  // the worksheet substream the first cell lies in
            s->label_walk = true;
        }
        for (;;) {
            if (c->next_record(c) < 0) return -1;
            if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) return -1;
            if (c->record_class == kRecLabel || c->record_class == kRecString) {
                buffer[0] = '\0';
                return wks_request_text(c, buffer, size);
            }
        }
    });
}


int wks_cell_row_handle(Environment *env, int32_t sheet, int32_t row) {
    WksReader *s = open_reader(env);
    if (s == nullptr || sheet < 0 || sheet >= page_total(s)) return -2;
    const GridPage &pg = s->context->grid.pages[static_cast<size_t>(sheet)];
    if (row < 0 || row >= pg.row_count) return -1;
    return pg.first_handle + row;
}

int wks_cell_rows_in_sheet(Environment *env, int32_t sheet) {
    WksReader *s = open_reader(env);
    if (s == nullptr || sheet < 0 || sheet >= page_total(s)) return -2;
    return s->context->grid.pages[static_cast<size_t>(sheet)].row_count;
}

int wks_cell_cols_in_row(Environment *env, int32_t row_handle) {
    WksReader *s = open_reader(env);
    if (s == nullptr || row_handle < 0 || static_cast<size_t>(row_handle) >= s->context->grid.rows.size()) return -2;
    return s->context->grid.rows[static_cast<size_t>(row_handle)].cell_count;
}

int wks_cell_col_widths(Environment *env, unsigned char *widths) {
    WksReader *s = open_reader(env);
    if (s == nullptr) return -1;
    const WorksheetContext *c = s->context.get();
    for (int i = 0; i < 256; ++i)
        widths[i] = c->column_widths[i] >= 2 ? c->column_widths[i] : static_cast<unsigned char>(c->default_column_width);
    return 0;
}

int wks_cell_data(Environment *env, int32_t row_handle, int32_t column, const double **value, const char **text,
                  int32_t *kind) {
    static const double kZero = 0;
    WksReader *s = open_reader(env);
    if (s == nullptr || row_handle < 0 || static_cast<size_t>(row_handle) >= s->context->grid.rows.size()) return -2;
    const WorksheetGrid &g = s->context->grid;
    const GridRow &r = g.rows[static_cast<size_t>(row_handle)];
    if (column < 0 || column >= r.cell_count) return -1;
    const GridCell &cell = g.cells[r.cells + static_cast<size_t>(column)];
    *value = &kZero;
    *text = cell.text == kNoText ? "" : g.texts.data() + cell.text;
    if (cell.format_flags & kCellErrorMark) {
        *text = "#NA";
        *kind = 1;
    } else if (cell.kind == kCellEmpty) {
        *kind = 0;
    } else if (cell.kind == kCellText) {
        *kind = 2;
    } else {
        *value = &cell.value;
        // A number cell answers with its text: the one the workbook shows for it where the grid
        // keeps it (OpenDocument, read mode 1), else the number written by the cell's format.
        if (cell.text == kNoText) {
            wks_grid_cell_text(env, cell, s->number_text, static_cast<int32_t>(sizeof s->number_text));
            *text = s->number_text;
        }
        *kind = cell.format_kind == kFmtDateTime ? 16 : cell.format_kind == kFmtDate ? 4 : cell.format_kind == kFmtTime ? 8 : 1;
    }
    return 0;
}

}  // namespace kr
