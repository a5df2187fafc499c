// The worksheet reader's grid back-end: the whole workbook is read once at open into a grid of
// pages, rows and cells; the dictionary and the records are then made from memory.
#include "formats/sheets_db/worksheet_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/sheets_db/cell_store.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/xlsx_read.h"
#include "formats/text/text_parse.h"
#include "platform/transcoder.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int32_t kTextRequest = 32768;
constexpr int32_t kOpenLastRow = 65535;
constexpr int32_t kStreamLastColumn = 255;
// Bounds of the grid: a hostile file cannot make it hold more than this.
constexpr size_t kGridRowLimit = size_t{1} << 22;
constexpr size_t kGridCellLimit = size_t{1} << 25;
constexpr size_t kGridTextLimit = size_t{1} << 28;
constexpr int32_t kNameMax = 255;

constexpr uint8_t kFlagText = 1, kFlagDate = 2, kFlagNumber = 4, kFlagTime = 8;

// A number cell whose text in a column of texts is the one its format shows (a date, a time, a
// percentage); any other number gives the shortest text of its value, every digit kept.
bool shows_format(const GridCell &cell) {
    return (cell.format_flags & (kFmtFlagDate | kFmtFlagTime)) != 0 || cell.format_kind == kFmtPercent;
}

double serial_date_value(const Environment *env, double serial);
bool excel_or_lotus(int32_t id);

// The streaming back-end's text of the current cell for a column of texts: a number record's
// text per wks_value_text (a date's serial counted from the workbook's date system and read as
// its records give it), else the text the dialect gives. True when the cell gave a text.
bool stream_value_text(WorksheetContext *c, char *destination, int32_t size) {
    if (c->record_class == kRecNumber || c->record_class == kRecFormula) {
        c->cell_format(c);
        double value = 0;
        const uint32_t kind = c->format_kind, flags = c->format_flags;
        const int32_t decimals = c->decimals;
        if ((flags & (kFmtFlagDate | kFmtFlagTime)) != 0) {
            c->requested_kind = kWantDate;
            c->destination = &value;
            c->size = 8;
            if (c->cell_value(c) == 2) {
                if ((flags & kFmtFlagDate) && excel_or_lotus(c->env->transfer.input_format_id))
                    value = serial_date_value(c->env, value);
                wks_number_text(c->env, &value, destination, size, kind, decimals, flags);
                return true;
            }
        } else if (kind != kFmtPercent && wks_request_number(c, &value) == 2) {
            wks_value_text(c->env, &value, destination, size, kind, decimals, flags);
            return true;
        }
    }
    return wks_request_text(c, destination, size) == 1;
}

enum BlankRows : int32_t { kBlankStop = 0, kBlankSkip = 1, kBlankUse = 2 };

WorksheetSettings &settings(Environment *env) { return env->transfer.worksheet_settings; }
int32_t *range(Environment *env) { return env->transfer.worksheet_range; }

[[noreturn]] void grid_full(Environment *env) { raise_fatal_error(env, "out of memory to store worksheet", nullptr); }

// ---- Loading the grid ----------------------------------------------------------------------------

struct GridLoader {
    Environment *env;
    WorksheetContext *c;
    WorksheetGrid &g;
    int32_t page = -1;        // page being filled
    int32_t row = -1;         // row gathered in the area
    int32_t row_cells = 0;    // the area's cell count (largest column + 1)
    int32_t row_values = 0;
    int32_t page_last_row = -1;
    bool page_has_cell = false;
    GridCell area[256];
    std::vector<char> text;

    GridLoader(Environment *e, WorksheetContext *ctx) : env(e), c(ctx), g(ctx->grid), text(kTextRequest + 1) {}

    const char *page_name(int32_t p, bool *found) {
        for (const SheetEntry &s : c->sheets)
            if (s.page == p) {
                *found = true;
                return s.name.c_str();
            }
        *found = false;
        return "";
    }

    void open_page(int32_t p) {
        GridPage &pg = g.pages[static_cast<size_t>(p)];
        pg.first_handle = static_cast<int32_t>(g.rows.size());
        pg.last_handle = pg.first_handle - 1;
        pg.row_count = 0;
        bool found = false;
        pg.name = page_name(p, &found);
        pg.has_name = found;
        page = p;
        page_last_row = -1;
        page_has_cell = false;
    }

    void close_page() {
        if (page < 0) return;
        flush_row();
        GridPage &pg = g.pages[static_cast<size_t>(page)];
        pg.row_count = page_last_row + 1;
        pg.last_handle = pg.first_handle + pg.row_count - 1;
        if (pg.row_count > 0) g.rows[static_cast<size_t>(pg.last_handle)].flags |= kRowLastOfPage;
    }

    void goto_page(int32_t p) {
        while (page < p) {
            close_page();
            open_page(page + 1);
        }
    }

    GridRow &row_at(int32_t r) {
        const size_t handle = static_cast<size_t>(g.pages[static_cast<size_t>(page)].first_handle) + static_cast<size_t>(r);
        if (handle >= g.rows.size()) {
            if (handle >= kGridRowLimit) grid_full(env);
            const size_t old = g.rows.size();
            g.rows.resize(handle + 1);
            const int32_t first = g.pages[static_cast<size_t>(page)].first_handle;
            for (size_t k = old; k <= handle; ++k) g.rows[k].row = static_cast<int32_t>(k) - first;
        }
        return g.rows[handle];
    }

    void flush_row() {
        if (row < 0 || row_cells == 0) {
            row = -1;
            return;
        }
        GridRow &r = row_at(row);
        if (g.cells.size() + static_cast<size_t>(row_cells) > kGridCellLimit) grid_full(env);
        r.cells = g.cells.size();
        r.cell_count = row_cells;
        r.value_count = row_values;
        g.cells.insert(g.cells.end(), area, area + row_cells);
        row = -1;
    }

    // Starts gathering row r; a row met again (cells out of row order) takes its cells back.
    void start_row(int32_t r) {
        flush_row();
        for (GridCell &cell : area) cell = GridCell{};
        row = r;
        row_cells = 0;
        row_values = 0;
        const size_t handle = static_cast<size_t>(g.pages[static_cast<size_t>(page)].first_handle) + static_cast<size_t>(r);
        if (handle < g.rows.size() && g.rows[handle].cell_count > 0) {
            const GridRow &old = g.rows[handle];
            std::copy_n(g.cells.begin() + static_cast<ptrdiff_t>(old.cells), old.cell_count, area);
            row_cells = old.cell_count;
            row_values = old.value_count;
        }
    }

    uint64_t keep_text(const char *t, size_t n) {
        const uint64_t at = g.texts.size();
        if (at + n + 1 > kGridTextLimit) grid_full(env);
        g.texts.append(t, n);
        g.texts.push_back('\0');
        return at;
    }

    void load_cell() {
        if (c->page < 0) return;
        const int32_t pages = static_cast<int32_t>(g.pages.size());
        if (c->page >= pages || c->page < page) return;
        if (c->page > page) goto_page(c->page);
        if (!page_has_cell) {
            g.pages[static_cast<size_t>(page)].first_data_row = c->row;
            page_has_cell = true;
        }
        if (c->row != row) start_row(c->row);
        page_last_row = std::max(page_last_row, c->row);
        c->cell_format(c);
        GridCell &cell = area[c->column];
        cell = GridCell{};
        cell.format_kind = static_cast<uint8_t>(c->format_kind);
        cell.decimals = static_cast<uint8_t>(c->decimals < 0 ? 255 : std::min(c->decimals, 254));
        cell.format_flags = static_cast<uint8_t>(c->format_flags & 0x7F);
        row_cells = std::max(row_cells, c->column + 1);
        GridPage &pg = g.pages[static_cast<size_t>(page)];
        if (c->record_class == kRecLabel || c->record_class == kRecString) {
            text[0] = '\0';
            if (wks_request_text(c, text.data(), kTextRequest) == 1 && text[0] != '\0') {
                const size_t n = std::strlen(text.data());
                cell.kind = kCellText;
                cell.text = keep_text(text.data(), n);
                cell.text_length = static_cast<uint32_t>(n);
                ++row_values;
                grid_note_longest(pg, c->column, n);
            }
            return;
        }
        double value = 0;
        const int32_t got = wks_request_number(c, &value);
        if (c->value_flags & 1) cell.format_flags |= kCellErrorMark;
        if (got != 2) return;
        if (c->biff.flag_1904 && (cell.format_flags & kFmtFlagDate)) value = wks_serial_from_1904(value);
        cell.kind = kCellNumber;
        cell.value = value;
        ++row_values;
        if (env->worksheet_read_mode == 1) {
            char buffer[256];
            const int32_t n = wks_grid_cell_text(env, cell, buffer, sizeof buffer);
            cell.text = keep_text(buffer, static_cast<size_t>(n));
            cell.text_length = static_cast<uint32_t>(n);
            grid_note_longest(pg, c->column, static_cast<size_t>(std::max<int32_t>(n, 0)));
        }
    }

    void run() {
        g.pages.assign(static_cast<size_t>(std::max(c->page_count, 1)), GridPage{});
        g.rows.reserve(4096);
        open_page(0);
        for (;;) {
            if (c->next_record(c) < 0) wks_damaged(c, "the worksheet could not be read");
            if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) break;
            if (!c->is_cell || c->record_class == kRecBlank || c->record_class == kRecDimensions ||
                c->record_class == kRecOther)
                continue;
            load_cell();
        }
        goto_page(static_cast<int32_t>(g.pages.size()) - 1);
        close_page();
        // The family's own front end is shown no page that has neither a name nor a row.
        if (caller_kind(env) == 1 && g.pages.size() > 1)
            std::erase_if(g.pages, [](const GridPage &p) { return !p.has_name && p.row_count == 0; });
        if (g.pages.empty()) g.pages.emplace_back();
        g.loaded = true;
    }
};

// ---- Dictionary ----------------------------------------------------------------------------------

const GridCell *cell_at(const WorksheetGrid &g, const GridRow &r, int32_t column) {
    if (column < 0 || column >= r.cell_count) return nullptr;
    return &g.cells[r.cells + static_cast<size_t>(column)];
}

const char *cell_text(const WorksheetGrid &g, const GridCell &cell) {
    return cell.text == kNoText ? "" : g.texts.data() + cell.text;
}

void copy_name(char *destination, const char *text, int32_t n) {
    while (*text == ' ') ++text;
    const size_t length = std::strlen(text);
    size_t k = std::min<size_t>(length, static_cast<size_t>(n));
    if (k < length)
        while (k > 0 && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) --k;
    std::memcpy(destination, text, k);
    destination[k] = '\0';
}

void set_name(Variable *v, const char *name) {
    copy_name(v->name, name, kNameMax);
    v->name_length = static_cast<uint16_t>(std::strlen(v->name));
}

// A cell record that can hold a value (blank cells and other records do not).
bool stream_cell(const WorksheetContext *c) {
    return c->is_cell && (c->record_class == kRecNumber || c->record_class == kRecLabel ||
                          c->record_class == kRecString || c->record_class == kRecFormula);
}

// Puts the stream on a record of the worksheet substream of the given page.
void stream_reposition(Environment *env, WksReader &s, int64_t position, int32_t page) {
    WorksheetContext *c = s.context.get();
    if (wks_seek_record(c, position) != 0) raise_fatal_error(env, "error reading worksheet file", nullptr);
    c->page = page;
    c->biff.substream = 2;
    c->biff.ended = false;
    c->type = 0;
}

// Whether a grid row gives a value to a selected column variable: the rows fill_record counts
// as holding data. Walks the row's cells (the grid bounds their sum), not the variables.
bool row_has_data(const WksReader &s, const WorksheetGrid &g, const GridRow &r) {
    const int32_t n = std::min(r.cell_count, kGridColumnLimit);
    for (int32_t col = 0; col < n; ++col) {
        const Variable *v = s.columns[col];
        if (v != nullptr && v->selected && cell_at(g, r, col)->kind != kCellEmpty) return true;
    }
    return false;
}

// Where reading enters a page after the first when pages are joined: the range's rows, or the
// page's rows from its first cell; the names row of the first-row mode is stepped over (the
// labels row only on the first page).
void later_page_bounds(const Environment *env, const WksReader &s, int32_t page, int32_t &current, int32_t &end) {
    const GridPage &pg = s.context->grid.pages[static_cast<size_t>(page)];
    const int32_t *rg = env->transfer.worksheet_range;
    const bool ranged = env->transfer.worksheet_settings.range_set != 0;
    current = pg.first_handle + (ranged ? rg[0] : pg.first_data_row);
    end = pg.last_handle;
    if (ranged && rg[2] != kOpenLastRow) end = pg.first_handle + rg[2];
    if (s.saved_name_mode == 4) ++current;
}

struct DictBuilder {
    Environment *env;
    WksReader &s;
    WorksheetContext *c;
    WorksheetGrid &g;
    std::deque<Variable> provisional;  // a column's record stays where it is while more are added
    int32_t first_col = 0, last_col = kStreamLastColumn;
    // Streaming: the longest text of each column, and the buffer its cells' texts are fetched in.
    uint32_t stream_longest[kStreamLastColumn + 1] = {};
    std::vector<char> stream_buffer;

    DictBuilder(Environment *e, WksReader &reader, WorksheetContext *ctx) : env(e), s(reader), c(ctx), g(ctx->grid) {}

    Variable *column_variable(int32_t col) {
        if (s.columns[col] == nullptr) {
            provisional.emplace_back();
            Variable &v = provisional.back();
            std::memset(&v, 0, sizeof v);
            v.print_width = 255;
            v.decimals = kDecimalsNone;
            v.input_position = static_cast<uint32_t>(col);
            s.columns[col] = &v;
        }
        return s.columns[col];
    }

    bool labels_row() const { return option_flag(env, kOptWksReadVarLabels); }

    void scan(GridPage &pg) {
        int32_t *rg = range(env);
        const bool ranged = settings(env).range_set != 0;
        int32_t start = pg.first_handle + (ranged ? rg[0] : pg.first_data_row);
        int32_t end = pg.last_handle;
        s.record_end = end;
        if (ranged && rg[2] != kOpenLastRow) {
            s.record_end = pg.first_handle + rg[2];
            if (pg.first_handle + rg[2] <= pg.last_handle) end = pg.first_handle + rg[2];
        }
        const int32_t moved_from = start;
        while (start <= end && g.rows[static_cast<size_t>(start)].value_count == 0) ++start;
        // Read from the bottom: the data are the last block of non-empty rows among the first n.
        if (const int32_t n = settings(env).read_from_bottom; n > 0 && start <= end) {
            const int32_t limit = std::min<int64_t>(end, static_cast<int64_t>(start) + n - 1);
            int32_t last = -1;
            for (int32_t h = start; h <= limit; ++h)
                if (g.rows[static_cast<size_t>(h)].value_count > 0) last = h;
            for (int32_t h = last; h >= start; --h)
                if (g.rows[static_cast<size_t>(h)].value_count == 0) {
                    start = h + 1;
                    break;
                }
        }
        if (start != moved_from && start <= end) pg.first_data_row = start - pg.first_handle;
        env->transfer.input_case_count = std::max(end - start + 1, 0);
        s.scan_start = start;
        s.scan_end = end;
        // A range open to the right, or none, reaches the last column the dialect holds.
        const int32_t limit = c->column_limit - 1;
        first_col = ranged ? std::clamp(rg[1], 0, limit) : 0;
        last_col = ranged && settings(env).range_open_end == 0 ? std::clamp(rg[3], 0, limit) : limit;

        const int32_t data_row = labels_row() ? 2 : 1;
        for (int32_t h = start, i = 0; h <= end; ++h, ++i) {
            const GridRow &r = g.rows[static_cast<size_t>(h)];
            const int32_t stop = std::min(last_col, r.cell_count - 1);
            for (int32_t col = first_col; col <= stop; ++col) {
                const GridCell &cell = *cell_at(g, r, col);
                uint8_t f = s.flags[1][col];
                const bool date = (cell.format_flags & kFmtFlagDate) != 0, time = (cell.format_flags & kFmtFlagTime) != 0;
                const uint8_t display = static_cast<uint8_t>(16 + std::min<int>(cell.decimals == 255 ? 0 : cell.decimals, 16));
                if (cell.format_kind == kFmtText) f |= kFlagText;
                if (cell.kind == kCellEmpty || cell.kind == kCellNumber) {
                    if (!date && !time) {
                        if (s.flags[4][col] == 0 && cell.format_kind != kFmtGeneral) s.flags[4][col] = display;
                    } else {
                        if (date) f |= kFlagDate;
                        if (time) f |= kFlagTime;
                    }
                    if (cell.kind == kCellNumber) f |= kFlagNumber;
                } else if (wks_is_missing_text(env, cell_text(g, cell))) {
                    if (date || time) {
                        if (date) f |= kFlagDate;
                        if (time) f |= kFlagTime;
                    } else if (cell.format_kind == kFmtGeneral) {
                        f |= kFlagNumber;
                    } else if (s.flags[4][col] == 0) {
                        s.flags[4][col] = display;
                    }
                } else {
                    f |= kFlagText;
                }
                s.flags[0][col] |= f;
                if (i >= data_row || h == end) s.flags[1][col] |= f;
            }
            if (i == 0) std::memcpy(s.flags[2], s.flags[0], sizeof s.flags[0]);
            if (i == data_row) std::memcpy(s.flags[3], s.flags[1], sizeof s.flags[1]);
        }
    }

    void name_columns(const GridPage &pg, int32_t mode) {
        WorksheetSettings &ws = settings(env);
        int32_t name_handle = s.scan_start;
        if (mode == 2) {
            name_handle = pg.first_handle + ws.name_row;
            s.name_row_handle = name_handle;
            if (ws.name_row < 0 || name_handle > pg.last_handle) return;
        }
        if (name_handle < pg.first_handle || name_handle > pg.last_handle) return;
        const GridRow &r = g.rows[static_cast<size_t>(name_handle)];
        const GridRow *labels = nullptr;
        if (labels_row() && name_handle + 1 <= pg.last_handle) labels = &g.rows[static_cast<size_t>(name_handle) + 1];
        const bool split = option_number(env, 8) != 0;
        // A column without a name cell: "C5" in workbooks held whole (Excel 2007), else "Col5".
        const bool store = c->kind == kWksCellStore;
        for (int32_t col = first_col; col < r.cell_count && col <= last_col; ++col) {
            if (s.flags[0][col] == 0) continue;
            Variable *v = column_variable(col);
            const GridCell &cell = *cell_at(g, r, col);
            char name[64];
            if (cell.kind == kCellText) {
                const char *text = cell_text(g, cell);
                const char *dash = split ? std::strstr(text, " -") : nullptr;
                if (dash != nullptr) {
                    const char *label = dash + 2;
                    while (*label == ' ') ++label;
                    set_label(v, label, std::strlen(label));
                    std::string head(text, static_cast<size_t>(dash - text));
                    while (!head.empty() && head.back() == ' ') head.pop_back();
                    set_name(v, head.c_str());
                } else {
                    set_name(v, text);
                }
            } else if (cell.kind == kCellNumber) {
                std::snprintf(name, sizeof name, "%-.18g", cell.value);
                set_name(v, name);
            } else {
                std::snprintf(name, sizeof name, store ? "C%d" : "Col%d", col + 1);
                set_name(v, name);
            }
            if (v->name[0] == '\0') {
                std::snprintf(name, sizeof name, store ? "C%d" : "Col%d", col + 1);
                set_name(v, name);
            }
            if (labels != nullptr) {
                const GridCell *lc = cell_at(g, *labels, col);
                if (lc != nullptr && lc->kind == kCellText) set_label(v, cell_text(g, *lc), lc->text_length);
            }
        }
    }

    void set_label(Variable *v, const char *text, size_t n) {
        v->label = mem_strndup(env, text, n);
        v->label_length = static_cast<uint32_t>(n);
    }

    int32_t column_width(int32_t col) const {
        const uint32_t w = col < 256 ? c->column_widths[col] : 0;
        return w >= 2 ? static_cast<int32_t>(w) + 1 : static_cast<int32_t>(c->default_column_width);
    }

    int32_t build() {
        WorksheetSettings &ws = settings(env);
        std::memset(s.flags, 0, sizeof s.flags);
        std::memset(s.columns, 0, sizeof s.columns);
        s.name_row_handle = -1;
        s.dict_page = s.selected_page;
        // Workbooks held whole (Excel 2007) always read from the grid.
        s.streaming = env->worksheet_read_mode == 0 && c->kind != kWksCellStore;
        GridPage &pg = g.pages[static_cast<size_t>(s.selected_page)];
        if (s.streaming) {
            stream_search();
            stream_scan();
        } else {
            scan(pg);
        }

        int32_t mode = ws.name_row_mode;
        if (mode == 0) {
            mode = 1;
            for (int col = 0; col < kGridColumnLimit; ++col)
                if (s.flags[2][col] == kFlagText && s.flags[3][col] != 0 && s.flags[3][col] != kFlagText) mode = 4;
            ws.name_row_mode = mode;
        }
        s.saved_name_mode = mode;
        if (mode != 1) {
            if (s.streaming) stream_name_columns(mode);
            else name_columns(pg, mode);
        }

        const uint8_t *types = mode != 1 ? s.flags[1] : s.flags[0];
        int32_t last_used = -1;
        for (int col = 0; col < kGridColumnLimit; ++col)
            if (s.flags[0][col] != 0) last_used = col;
        const int32_t columns = std::min(last_used + 2, c->column_limit);
        const bool blank_columns = option_flag(env, kOptWksReadBlankColumns);
        const int32_t min_width = ws.min_string_width;
        // Widths count the code page's bytes; converted to UTF-8 a character takes up to three.
        const bool widen = !c->biff.texts_utf8 && env->transfer.input_encoders[0].has_converter();

        std::vector<Variable *> kept;
        int32_t mixed = 0;
        for (int32_t col = first_col; col <= std::min(last_col, columns - 1); ++col) {
            const uint8_t f = types[col];
            const bool named = s.columns[col] != nullptr;
            if (f == 0 && !named && !(blank_columns && col != columns - 1)) continue;
            if (f == 0 && !blank_columns && !named) continue;
            Variable *v = column_variable(col);
            if (!named) {
                char name[24];
                std::snprintf(name, sizeof name, "C%d", col + 1);
                set_name(v, name);
                v->flags |= kVarNameMadeUp;
            }
            if (f >= 16) {
                v->type = kTypeFloat;
                v->decimals = static_cast<uint8_t>(f - 16);
                v->flags |= kVarWksDecimals;
            } else if (f & kFlagText) {
                v->type = kTypeString;
            } else if (f & (kFlagDate | kFlagTime)) {
                const bool d = (f & kFlagDate) != 0, t = (f & kFlagTime) != 0;
                v->type = d && t ? kTypeDateTime : d ? kTypeDate : kTypeTime;
                if (d) v->flags |= kVarWksDate;
                if (t) v->flags |= kVarWksTime;
            } else if (f & kFlagNumber) {
                v->type = kTypeFloat;
                if (s.flags[4][col] >= 16) {
                    v->decimals = static_cast<uint8_t>(s.flags[4][col] - 16);
                    v->flags |= kVarWksDecimals;
                }
            } else {
                v->type = blank_columns ? kTypeString : kTypeFloat;
            }
            if ((f & (kFlagText | kFlagNumber)) == (kFlagText | kFlagNumber)) {
                v->flags |= kVarWksMixed;
                ++mixed;
            }
            v->print_width = column_width(col);
            if (v->type == kTypeString) {
                const uint32_t longest = !s.streaming ? grid_longest(pg, col) : col <= kStreamLastColumn ? stream_longest[col] : 0;
                if (longest > 0) v->print_width = static_cast<int32_t>(std::min<uint32_t>(longest, INT32_MAX));
                if (v->print_width < min_width) v->print_width = min_width;
                if (widen) v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{v->print_width} * 3, INT32_MAX));
            }
            kept.push_back(v);
        }
        // Only the kept columns keep a variable: the provisional records die with the builder.
        std::memset(s.columns, 0, sizeof s.columns);
        if (kept.empty()) {
            set_message(env, "The input worksheet is empty and does not contain any variables.");
            return -1;
        }
        const bool sheet_var = option_flag(env, kOptSheetNameVar);
        var_list_alloc(env, static_cast<int32_t>(kept.size()) + (sheet_var ? 1 : 0));
        Variable *out = env->transfer.variables;
        for (Variable *v : kept) {
            Variable *next = out->next;
            std::memcpy(out, v, sizeof *out);
            out->next = next;
            s.columns[v->input_position] = out;
            out = next;
        }
        if (sheet_var) {
            set_name(out, "SheetName");
            out->type = kTypeString;
            out->print_width = 32;
            out->decimals = kDecimalsNone;
            out->input_position = kSheetNameColumn;
        }
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;

        if (s.streaming) {
            stream_begin_records(mode);
            return 0;
        }
        begin_records(mode);
        if (mixed > 0 && env->worksheet_read_mode == 2) keep_mixed_texts();
        return 0;
    }

    // ---- Streaming: the dictionary made from the record stream ----

    // The first non-blank cell of the selected page inside the range.
    void stream_search() {
        WorksheetSettings &ws = settings(env);
        int32_t *rg = range(env);
        if (!ws.range_set)
            for (const NamedRange &r : c->ranges)
                if (r.name == "DATA") {
                    wks_set_range(env, static_cast<int32_t>(r.first_row), r.first_column, static_cast<int32_t>(r.last_row),
                                  r.last_column);
                    break;
                }
        const bool ranged = ws.range_set != 0;
        stream_reposition(env, s, s.first_cell_position, s.first_cell_page);
        for (;;) {
            if (c->next_record(c) < 0) raise_fatal_error(env, "fsheet", nullptr);
            if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) no_cells();
            if (!stream_cell(c)) continue;
            if (c->page < s.selected_page) continue;
            if (c->page > s.selected_page) no_cells();
            if (ranged) {
                if (c->row < rg[0] || c->column < rg[1] || c->column > rg[3]) continue;
                if (rg[2] != kOpenLastRow && c->row > rg[2]) no_cells();
            }
            break;
        }
        wks_push_back(c);
        s.start_row = c->row;
        s.start_page = c->page;
        if (ws.name_row_mode != 2) {
            s.data_start = wks_record_position(c);
            s.data_page = c->page;
        }
        if (ws.read_from_bottom > 0) stream_from_bottom(ranged ? rg : nullptr);
    }

    // The rows from the start row (at most n of them): the data start moves to the row after the
    // last empty row above the last row with cells.
    void stream_from_bottom(const int32_t *rg) {
        struct RowStart {
            int32_t row;
            int64_t position;
        };
        const int32_t n = settings(env).read_from_bottom;
        std::vector<RowStart> rows;
        int32_t current = -1;
        for (;;) {
            const int64_t position = wks_record_position(c);
            if (c->next_record(c) < 0) raise_fatal_error(env, "Error reading worksheet", nullptr);
            if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) break;
            if (!stream_cell(c) || c->page < s.selected_page) continue;
            if (c->page > s.selected_page) break;
            if (rg != nullptr && (c->column < rg[1] || c->column > rg[3])) continue;
            if (rg != nullptr && rg[2] != kOpenLastRow && c->row > rg[2]) break;
            if (c->row == current) continue;
            if (c->row < s.start_row || static_cast<int32_t>(rows.size()) >= n) break;
            current = c->row;
            rows.push_back({c->row, position});
        }
        // A gap between two kept rows is an empty row: the data begin after the last gap.
        for (size_t i = rows.size(); i-- > 1;)
            if (rows[i].row > rows[i - 1].row + 1) {
                s.start_row = rows[i].row;
                s.data_start = rows[i].position;
                s.data_page = s.selected_page;
                break;
            }
        stream_reposition(env, s, s.data_start, s.data_page);
        c->next_record(c);
        wks_push_back(c);
    }

    [[noreturn]] void no_cells() { raise_fatal_error(env, "No cells found in file or selected range", nullptr); }

    // The streaming code of the current cell, 0 for none; a label's or formula string's text is
    // fetched (the length noted for its column's width) first.
    uint8_t stream_code() {
        if (c->record_class == kRecLabel || c->record_class == kRecString) {
            const char *text = stream_text();
            if (text == nullptr || text[0] != '.') return kFlagText;
            c->cell_format(c);
            return (c->format_flags & kFmtFlagDecimals) && c->decimals > 0
                       ? static_cast<uint8_t>(16 + std::min(c->decimals, 16))
                       : kFlagNumber;
        }
        double value;
        if (wks_request_number(c, &value) != 2) return 0;
        c->cell_format(c);
        if (c->format_kind == kFmtText) return kFlagText;
        if (c->format_flags & (kFmtFlagDate | kFmtFlagTime))
            return static_cast<uint8_t>(((c->format_flags & kFmtFlagDate) ? kFlagDate : 0) |
                                        ((c->format_flags & kFmtFlagTime) ? kFlagTime : 0));
        if (c->format_kind == kFmtGeneral) return kFlagNumber;
        return static_cast<uint8_t>(16 + std::clamp(c->decimals, 0, 16));
    }

    // The text of the current label or formula-string cell, null when it has none. Its length
    // is noted for the column: a column of texts is as wide as its longest, as through the grid.
    const char *stream_text() {
        if (stream_buffer.empty()) stream_buffer.resize(kTextRequest + 1);
        stream_buffer[0] = '\0';
        if (wks_request_text(c, stream_buffer.data(), kTextRequest) != 1) return nullptr;
        const auto n = static_cast<uint32_t>(std::strlen(stream_buffer.data()));
        uint32_t &longest = stream_longest[static_cast<size_t>(std::clamp(c->column, 0, kStreamLastColumn))];
        longest = std::max(longest, n);
        return stream_buffer.data();
    }

    // The column scan types the columns from at most 512 rows; after 16 rows it stops once every
    // column named in the first row has a code. The rest of the page is then passed over without
    // retyping, only so that no value is lost: a column typed by a number, date or time that
    // holds a text in a later row becomes a column of texts, as the grid makes it (the numbers
    // then come as their texts), and a column whose first cell lies below the rows that typed the
    // others gets the code of that cell (it was left out of the dictionary).
    void stream_scan() {
        int32_t *rg = range(env);
        const bool ranged = settings(env).range_set != 0;
        first_col = ranged ? std::clamp(rg[1], 0, 255) : 0;
        last_col = ranged ? std::clamp(rg[3], 0, 255) : kStreamLastColumn;
        const int32_t first_row = c->row;
        const int32_t name_row = settings(env).name_row_mode == 2 ? settings(env).name_row : -1;
        int32_t current = first_row, rows = 0;
        bool first_done = false, data_done = false, row_has_cells = false, typing = true;
        constexpr int kColumns = kStreamLastColumn + 1;
        bool later_text[kColumns] = {};
        uint8_t later_code[kColumns] = {};  // the first code below the rows that typed the column
        bool number_seen[kColumns] = {};
        auto end_row = [&] {
            if (!first_done) {
                std::memcpy(s.flags[2], s.flags[0], sizeof s.flags[0]);
                bool texts_only = true;
                for (int col = 0; col < kGridColumnLimit; ++col) texts_only &= s.flags[0][col] <= kFlagText;
                if (texts_only) std::memset(s.flags[0], 0, sizeof s.flags[0]);
                first_done = true;
            } else if (!data_done && row_has_cells) {
                std::memcpy(s.flags[3], s.flags[1], sizeof s.flags[1]);
                data_done = true;
            }
            row_has_cells = false;
        };
        auto end_typing = [&] {
            end_row();
            if (!data_done) std::memcpy(s.flags[3], s.flags[1], sizeof s.flags[1]);
            typing = false;
        };
        while (stream_next_page_cell()) {
            if (ranged && rg[2] != kOpenLastRow && c->row > rg[2]) break;
            if (typing && c->row != current) {
                end_row();
                current = c->row;
                ++rows;
                if (c->row > first_row + 512) {
                    end_typing();
                } else if (data_done && rows > 16) {
                    bool typed = true;
                    for (int col = 0; col < kGridColumnLimit; ++col) typed &= s.flags[2][col] == 0 || s.flags[0][col] != 0;
                    if (typed) end_typing();
                }
            }
            if (c->column < first_col || c->column > last_col) continue;
            const int col = c->column;
            if (c->record_class == kRecNumber || c->record_class == kRecFormula) number_seen[col] = true;
            if (!typing) {
                // Past the typing rows only a column that is not yet all texts needs its cell's
                // code; a text's length is noted whatever the column.
                const bool settled = s.flags[0][col] != 0 && s.flags[1][col] != 0 &&
                                     (later_text[col] || (s.flags[0][col] == kFlagText && s.flags[1][col] == kFlagText));
                if (settled || c->row == name_row) {
                    if (c->record_class == kRecLabel || c->record_class == kRecString) stream_text();
                    continue;
                }
                // A number in a typed column matters only when its format makes it a text.
                if (c->record_class == kRecNumber && s.flags[0][col] != 0 && s.flags[1][col] != 0) {
                    c->cell_format(c);
                    if (c->format_kind == kFmtText) later_text[col] = true;
                    continue;
                }
            }
            const uint8_t code = stream_code();
            if (code == 0) continue;
            if (typing) {
                row_has_cells = true;
                if (s.flags[0][col] == 0) s.flags[0][col] = code;
                if (!data_done) s.flags[1][col] = code;
            }
            if (!typing || data_done) {
                if (later_code[col] == 0) later_code[col] = code;
            }
            if (code == kFlagText && c->row != first_row && c->row != name_row) later_text[col] = true;
        }
        if (typing) end_typing();
        for (int col = 0; col < kColumns; ++col) {
            for (uint8_t *f : {&s.flags[0][col], &s.flags[1][col]}) {
                if (*f == 0) *f = later_code[col];
                if (later_text[col] && *f != 0 && *f != kFlagText)
                    *f = *f >= 16 || (*f & kFlagNumber) ? kFlagText | kFlagNumber : *f | kFlagText;
            }
        }
        // A column of texts that holds numbers gives them as their texts: its width must hold
        // those too (a date's text is often longer than the column's other texts).
        bool measure[kColumns] = {}, any = false;
        for (int col = 0; col < kColumns; ++col) {
            measure[col] = number_seen[col] && ((s.flags[0][col] | s.flags[1][col]) & kFlagText) != 0;
            any |= measure[col];
        }
        if (any) stream_measure_numbers(measure);
        stream_reposition(env, s, s.data_start, s.data_page);
    }

    // The longest text of the number cells of the marked columns, from the data start to the end
    // of the page or range.
    void stream_measure_numbers(const bool *measure) {
        const int32_t *rg = range(env);
        const bool ranged = settings(env).range_set != 0;
        stream_reposition(env, s, s.data_start, s.data_page);
        while (stream_next_page_cell()) {
            if (ranged && rg[2] != kOpenLastRow && c->row > rg[2]) break;
            if (c->column < first_col || c->column > last_col || !measure[c->column]) continue;
            if (c->record_class != kRecNumber && c->record_class != kRecFormula) continue;
            char text[256];
            if (!stream_value_text(c, text, sizeof text)) continue;
            uint32_t &longest = stream_longest[c->column];
            longest = std::max(longest, static_cast<uint32_t>(std::strlen(text)));
        }
    }

    // The next cell of the selected page in file order; false at the end of the page or the data
    // (a read failure ends the loops that pass over the page as its end does).
    bool stream_next_page_cell() {
        for (;;) {
            if (c->next_record(c) < 0) return false;
            if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) return false;
            if (!stream_cell(c) || c->page < s.selected_page) continue;
            return c->page == s.selected_page;
        }
    }

    void stream_name_columns(int32_t mode) {
        const int32_t name_row = mode == 2 ? settings(env).name_row : s.start_row;
        stream_reposition(env, s, s.data_start, s.data_page);
        while (stream_next_page_cell()) {
            if (c->row < name_row) continue;
            if (c->row > name_row) break;
            if (c->column < first_col || c->column > last_col || c->record_class == kRecFormula) continue;
            char text[256];
            if (wks_request_text(c, text, 255) != 1) continue;
            Variable *v = column_variable(c->column);
            set_name(v, text);
        }
        stream_reposition(env, s, s.data_start, s.data_page);
    }

    void stream_begin_records(int32_t mode) {
        const int32_t *rg = range(env);
        stream_reposition(env, s, s.data_start, s.data_page);
        s.current_row = settings(env).range_set ? rg[0] : s.start_row;
        if (mode != 1 && mode != 2) ++s.current_row;
        s.delivered_any = false;
        // A restore before any save goes back to the first record, as in the grid.
        s.saved_position = s.data_start;
        s.saved_row = s.current_row;
        s.saved_delivered = false;
        // A closed range delivers each of its rows; otherwise the count of records would take
        // a walk of the whole stream (blank rows, and the extent the sheet declares is often
        // wrong), so it is left unknown.
        TransferState &t = env->transfer;
        const bool closed = settings(env).range_set != 0 && rg[2] != kOpenLastRow;
        t.input_case_count = closed ? std::max(rg[2] - s.current_row + 1, 0) : 0;
        t.input_case_count_stated = closed ? 1 : 0;
        set_sheet(env, s, s.selected_page);
    }

    void begin_records(int32_t mode) {
        g.current_handle = s.scan_start;
        g.end_handle = s.record_end;
        if (mode == 4) ++g.current_handle;
        if (labels_row()) ++g.current_handle;
        s.delivered_any = false;
        set_sheet(env, s, s.selected_page);
        env->transfer.input_case_count = grid_record_count(mode);
        env->transfer.input_case_count_stated = 1;
    }

    // The records wks_read_record delivers, counted as it walks the rows: the names and labels
    // rows are not records, nor are empty rows before a page's first record; an empty row after
    // one ends the page's records, is passed over or is a record as the blank-row setting says
    // (a range delivers each of its rows). Pages joined add the count of each page after the
    // first, walked from where reading enters it.
    int32_t grid_record_count(int32_t mode) const {
        int64_t count = page_record_count(s.selected_page, g.current_handle, g.end_handle, mode);
        if (option_flag(env, kOptConcatenatePages))
            for (int32_t p = s.selected_page + 1; p < static_cast<int32_t>(g.pages.size()); ++p) {
                int32_t current = 0, end = 0;
                later_page_bounds(env, s, p, current, end);
                count += page_record_count(p, current, end, mode);
            }
        return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    }

    int64_t page_record_count(int32_t page, int32_t current, int32_t end, int32_t mode) const {
        const GridPage &pg = g.pages[static_cast<size_t>(page)];
        const bool skip_name = mode == 2 && s.name_row_handle >= current && s.name_row_handle <= end;
        if (settings(env).range_set != 0) return std::max<int64_t>(int64_t{end} - current + 1 - (skip_name ? 1 : 0), 0);
        const int32_t blank_rows = option_number(env, kOptWksBlankRows);
        const bool deliver_blank = settings(env).return_null_rows || blank_rows == kBlankUse;
        int64_t count = 0;
        bool delivered = false;
        for (int32_t h = std::max(current, pg.first_handle); h <= std::min(end, pg.last_handle); ++h) {
            if (mode == 2 && h == s.name_row_handle) continue;
            if (row_has_data(s, g, g.rows[static_cast<size_t>(h)])) {
                ++count;
                delivered = true;
            } else if (delivered) {
                if (deliver_blank) ++count;
                else if (blank_rows == kBlankStop) break;
            }
        }
        return count;
    }

    // Mixed columns deliver their numbers in the text form of the cells' formats.
    void keep_mixed_texts() {
        const GridPage &pg = g.pages[static_cast<size_t>(s.selected_page)];
        const int32_t last = std::min(g.end_handle, pg.last_handle);
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
            if (!(v->flags & kVarWksMixed) || v->input_position == kSheetNameColumn) continue;
            const int32_t col = static_cast<int32_t>(v->input_position);
            for (int32_t h = std::max(g.current_handle, pg.first_handle); h <= last; ++h) {
                const GridRow &r = g.rows[static_cast<size_t>(h)];
                if (col >= r.cell_count) continue;
                GridCell &cell = g.cells[r.cells + static_cast<size_t>(col)];
                if (cell.kind != kCellNumber || (cell.text != kNoText && shows_format(cell))) continue;
                char buffer[256];
                const int32_t n = wks_grid_value_text(env, cell, buffer, sizeof buffer);
                cell.text = g.texts.size();
                cell.text_length = static_cast<uint32_t>(n);
                g.texts.append(buffer, static_cast<size_t>(n));
                g.texts.push_back('\0');
                if (v->print_width < n) v->print_width = n;
            }
        }
    }

    static void set_sheet(Environment *env, WksReader &s, int32_t page) {
        const GridPage &pg = s.context->grid.pages[static_cast<size_t>(page)];
        env->transfer.sheet_name = mem_strdup(env, pg.name.c_str());
        env->transfer.sheet_number = page + 1;
    }
};

// ---- Records -------------------------------------------------------------------------------------

bool excel_or_lotus(int32_t id) { return id == 7 || id == 48 || id == 54 || id == 0 || id == 1 || id == 11 || id == 15; }
bool lotus_input(int32_t id) { return id == 0 || id == 1 || id == 11 || id == 15; }

// A date cell's serial as a DateValue, as the input's dialect counts the days before 1900.
double serial_date_value(const Environment *env, double serial) {
    return lotus_input(env->transfer.input_format_id) ? wks_lotus_serial_date_value(serial) : wks_serial_date_value(serial);
}

void set_missing(Environment *env, Variable *v) {
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    v->missing_now = kMissingSystem;
    slot[0] = 0;
    if (v->type == kTypeString) v->string_length = 0;
}

// Puts a text into the variable's slot; the bytes cut from its end for want of room.
size_t put_text(Environment *env, Variable *v, const char *text, size_t n, bool utf8) {
    char *slot = reinterpret_cast<char *>(env->transfer.record_buffer + v->offset);
    const size_t room = v->storage_width > 0 ? v->storage_width - 1 : 0;
    const size_t whole = n;
    if (n > room) {
        n = room;
        if (utf8)
            while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(slot, text, n);
    slot[n] = '\0';
    v->string_length = static_cast<uint32_t>(n);
    v->missing_now = kMissingNone;
    return whole - n;
}

// A cell text longer than the string limit is cut with a word, once per variable.
void warn_cut(Environment *env, WksReader &s, const Variable *v, size_t cut, int32_t row) {
    const auto k = static_cast<size_t>(v->input_position);
    if (k >= s.cut_warned.size()) s.cut_warned.resize(k + 1, 0);
    if (s.cut_warned[k] != 0) return;
    s.cut_warned[k] = 1;
    send_message(env, kMsgWarnings,
                 "%s Trimming %lld bytes from the end of over-limit text - row: %d - variable: %s (the limit is "
                 "max-string-length, %d).",
                 "Warning:", static_cast<long long>(cut), static_cast<int>(row), v->name,
                 static_cast<int>(opt_max_string_length(env)));
}

void put_number(Environment *env, Variable *v, double value) {
    std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
    v->missing_now = kMissingNone;
}

// Fills the record from one grid row; true when some cell gave a value.
bool fill_record(Environment *env, WksReader &s, const GridRow *r, const GridPage &pg) {
    const WorksheetGrid &g = s.context->grid;
    const bool utf8 = s.context->biff.texts_utf8;
    const bool shift = excel_or_lotus(env->transfer.input_format_id);
    bool data = false;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        set_missing(env, v);
        if (v->input_position == kSheetNameColumn) {
            put_text(env, v, pg.name.data(), pg.name.size(), utf8);
            continue;
        }
        if (r == nullptr) continue;
        const GridCell *cell = cell_at(g, *r, static_cast<int32_t>(v->input_position));
        if (cell == nullptr || cell->kind == kCellEmpty) continue;
        data = true;
        if (v->type == kTypeString) {
            if (cell->text != kNoText && (cell->kind != kCellNumber || shows_format(*cell))) {
                if (const size_t cut = put_text(env, v, cell_text(g, *cell), cell->text_length, utf8); cut > 0)
                    warn_cut(env, s, v, cut, r->row + 1);
            } else {
                char buffer[256];
                const int32_t n = wks_grid_value_text(env, *cell, buffer, sizeof buffer);
                put_text(env, v, buffer, static_cast<size_t>(n), true);
            }
        } else if (cell->kind == kCellNumber) {
            double value = cell->value;
            if (shift && (v->type == kTypeDate || v->type == kTypeDateTime)) value = serial_date_value(env, value);
            put_number(env, v, value);
        } else {
            double value = 0;
            if (txt_parse_number_cstr(env, cell_text(g, *cell), &value) == 0) put_number(env, v, value);
        }
    }
    return data;
}

// Read mode 0: one record from the stream, row by row (the record that ends a row is pushed
// back for the next call).
int32_t stream_read_record(Environment *env, WksReader &s) {
    WorksheetContext *c = s.context.get();
    const WorksheetSettings &ws = settings(env);
    const int32_t *rg = range(env);
    const bool ranged = ws.range_set != 0;
    const bool closed = ranged && rg[2] != kOpenLastRow;
    const bool shift = excel_or_lotus(env->transfer.input_format_id);
    const GridPage &pg = c->grid.pages[static_cast<size_t>(s.selected_page)];
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        set_missing(env, v);
        if (v->input_position == kSheetNameColumn) put_text(env, v, pg.name.data(), pg.name.size(), c->biff.texts_utf8);
    }
    int32_t count = 0;
    auto deliver = [&] {
        wks_push_back(c);
        ++s.current_row;
        s.delivered_any = true;
        return 0;
    };
    for (;;) {
        if (c->next_record(c) < 0) raise_fatal_error(env, "error reading worksheet file", nullptr);
        if (c->record_class == kRecEnd || c->record_class == kRecDataEnd) {
            if (closed && s.current_row <= rg[2]) return deliver();
            if (count > 0) return deliver();
            wks_push_back(c);
            return -1;
        }
        if (!stream_cell(c) || c->page < s.selected_page) continue;
        if (c->page > s.selected_page || (closed && c->row > rg[2])) {
            wks_push_back(c);
            if (count > 0 || closed) {
                if (count == 0 && s.current_row > rg[2]) return -1;
                ++s.current_row;
                return 0;
            }
            return -1;
        }
        if (c->row < s.current_row) continue;
        if (ws.name_row_mode == 2 && c->row == ws.name_row && s.current_row == ws.name_row) continue;
        if (ranged && (c->column < rg[1] || c->column > rg[3])) continue;
        if (c->row > s.current_row) {
            if (ranged || count > 0) return deliver();
            if (!s.delivered_any) {
                s.current_row = c->row;
            } else if (ws.return_null_rows || option_number(env, kOptWksBlankRows) == kBlankUse) {
                return deliver();
            } else if (option_number(env, kOptWksBlankRows) == kBlankSkip) {
                s.current_row = c->row;
            } else {
                wks_push_back(c);
                return -1;
            }
        }
        Variable *v = s.columns[c->column];
        if (v == nullptr || !v->selected) continue;
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kTypeString) {
            const int32_t room = static_cast<int32_t>(std::max<uint32_t>(v->storage_width, 1) - 1);
            if (stream_value_text(c, reinterpret_cast<char *>(slot), room + 1) && slot[0] != '\0') {
                v->string_length = static_cast<uint32_t>(std::strlen(reinterpret_cast<char *>(slot)));
                v->missing_now = kMissingNone;
                ++count;
            } else {
                slot[0] = '\0';
            }
            continue;
        }
        if (c->record_class == kRecLabel || c->record_class == kRecString) {
            char text[256];
            double value = 0;
            if (wks_request_text(c, text, sizeof text) == 1 && text[0] != '\0') {
                ++count;
                if (txt_parse_number_cstr(env, text, &value) == 0) put_number(env, v, value);
            }
            continue;
        }
        double value = 0;
        c->requested_kind = v->type >= kTypeDate ? kWantDate : kWantNumber;
        c->destination = &value;
        c->size = 8;
        if (c->cell_value(c) != 2) continue;
        if (shift && (v->type == kTypeDate || v->type == kTypeDateTime)) value = serial_date_value(env, value);
        put_number(env, v, value);
        ++count;
    }
}

bool next_page(Environment *env, WksReader &s) {
    WorksheetGrid &g = s.context->grid;
    if (s.selected_page + 1 >= static_cast<int32_t>(g.pages.size())) return false;
    ++s.selected_page;
    int32_t current = 0, end = 0;
    later_page_bounds(env, s, s.selected_page, current, end);
    g.current_handle = current;
    g.end_handle = end;
    // Empty rows above a page's first record are passed over on every page, as on the first.
    s.delivered_any = false;
    DictBuilder::set_sheet(env, s, s.selected_page);
    return true;
}

}  // namespace

WksReader *wks_reader(Environment *env) {
    ModuleState *m = env->transfer.input_state.get();
    return dynamic_cast<WksReader *>(m);
}

void wks_init_input(Environment *env) { env->transfer.worksheet = nullptr; }

int32_t wks_open_source(Environment *env, const WorksheetSource &source) {
    // Excel 2007 packages are loaded whole into the grid by their own reader.
    if (xlsx_is_package(source)) return xlsx_open_source(env, source);
    TransferState &t = env->transfer;
    std::unique_ptr<WorksheetContext> context;
    if (wks_file_open(env, context, source, 1) == 0) return -1;
    WksReader &s = make_state<WksReader>(t.input_state);
    s.context = std::move(context);
    WorksheetContext *c = s.context.get();
    t.worksheet = c;
    c->collect_ranges = 1;
    c->collect_sheets = 1;
    c->tolerate_formula_errors = 1;

    for (;;) {
        if (c->next_record(c) < 0) return -1;
        if (c->record_class == kRecEnd || c->record_class == kRecDataEnd)
            raise_fatal_error(env, "Worksheet is empty", nullptr);
        if (c->is_cell && c->record_class != kRecBlank && c->record_class != kRecDimensions &&
            c->record_class != kRecOther)
            break;
    }
    // Texts before BIFF8 are bytes of the workbook's code page, and a file without a CODEPAGE
    // record (every Lotus and Quattro file) names none. Unless the caller names the input
    // encoding they are read in the code page the dialect's programs wrote, as Gnumeric and
    // LibreOffice read them: 1-2-3 for DOS in code page 850 (1-2-3 for Windows in LMBCS, whose
    // default group is code page 850), Quattro for DOS in code page 437, Quattro Pro for Windows
    // and Excel in Windows Latin-1.
    if (!c->biff.texts_utf8 && !c->biff.codepage_seen) {
        const char *page = c->kind == kWksLotus || c->kind == kWksLotus3 ? "CP850"
                           : c->kind == kWksQuattro                      ? "CP437"
                                                                         : "CP1252";
        wks_open_code_page(env, page);
    }

    WorksheetSettings &ws = settings(env);
    if (ws.pending_page_set) {
        s.page_selected = 1;
        s.selected_page = ws.pending_page;
    } else {
        s.selected_page = c->page;
    }
    wks_push_back(c);
    s.data_start = wks_record_position(c);
    s.data_page = c->page;
    s.first_cell_position = s.data_start;
    s.first_cell_page = c->page;
    s.start_page = c->page;
    s.start_row = c->row;
    if (env->worksheet_read_mode == 1 || env->worksheet_read_mode == 2) GridLoader(env, c).run();
    if (s.selected_page < 0 || s.selected_page >= static_cast<int32_t>(c->grid.pages.size())) {
        s.selected_page = std::clamp(s.start_page, 0, static_cast<int32_t>(c->grid.pages.size()) - 1);
        s.page_selected = 0;
    }
    if (wks_resolve_pending(env) != 0) s.open_error = current_message(env);
    return 0;
}

void wks_open_code_page(Environment *env, const char *name) {
    TransferState &t = env->transfer;
    if (t.input_encoding_name == nullptr) t.file_input_encoding = mem_strdup(env, name);
    if (enc_open_input(env, ENC_FROM_MODULE) != 0)
        raise_fatal_error(env, "Error:\tThe input encoder for the worksheet could not be opened.", nullptr);
}

int32_t wks_adopt_workbook(Environment *env, std::unique_ptr<WorksheetContext> context, const char *no_sheets) {
    TransferState &t = env->transfer;
    WorksheetContext *c = context.get();
    WksReader &s = make_state<WksReader>(t.input_state);
    s.context = std::move(context);
    t.worksheet = c;
    const int32_t pages = static_cast<int32_t>(c->grid.pages.size());
    if (pages == 0) {
        s.open_error = no_sheets;
        return 0;
    }
    WorksheetSettings &ws = t.worksheet_settings;
    s.selected_page = 0;
    if (ws.pending_page_set && ws.pending_page >= 0 && ws.pending_page < pages) {
        s.page_selected = 1;
        s.selected_page = ws.pending_page;
    }
    s.start_page = 0;
    s.data_page = 0;
    s.start_row = c->grid.pages[0].first_data_row;
    if (wks_resolve_pending(env) != 0) s.open_error = current_message(env);
    return 0;
}

int32_t wks_open_input(Environment *env) {
    wks_init_input(env);
    WorksheetSource source;
    source.path = env->transfer.input_path;
    return wks_open_source(env, source);
}

int32_t wks_read_dict(Environment *env) {
    WksReader *s = wks_reader(env);
    WorksheetSettings &ws = settings(env);
    if (ws.range_open_end == 1) {
        ws.range_open_end = 2;
        send_message(env, kMsgWarnings, "%sThe end  of data range was not specified and will be set to %d", "Warning:",
                     kStreamLastColumn);
    }
    if (s == nullptr || s->context == nullptr) return -1;
    if (!s->open_error.empty()) {
        set_message(env, s->open_error.c_str());
        return -1;
    }
    WorksheetContext *c = s->context.get();
    if (!c->grid.loaded) GridLoader(env, c).run();
    return DictBuilder(env, *s, c).build();
}

namespace {

// A blank row ends the sheet's data by default; rows with values below it are named, once, with
// the setting that reads them, since readers of other programs read them all.
void warn_rows_left(Environment *env, const WorksheetGrid &g, const GridPage &pg, int32_t blank) {
    int64_t left = 0;
    for (int32_t h = blank + 1; h <= g.end_handle && h <= pg.last_handle; ++h)
        if (g.rows[static_cast<size_t>(h)].value_count > 0) ++left;
    if (left == 0) return;
    send_message(env, kMsgWarnings,
                 "Warning:Reading stopped at the blank row %d of the sheet; %lld rows with values below it were "
                 "not read (wks-blank-rows=skip or use reads them).",
                 static_cast<int>(blank - pg.first_handle + 1), static_cast<long long>(left));
}

}  // namespace

int32_t wks_read_record(Environment *env) {
    WksReader *s = wks_reader(env);
    if (s == nullptr || s->context == nullptr) return -1;
    if (s->streaming) return stream_read_record(env, *s);
    WorksheetGrid &g = s->context->grid;
    const int32_t blank_rows = option_number(env, kOptWksBlankRows);
    const bool ranged = settings(env).range_set != 0;
    for (;;) {
        const GridPage &pg = g.pages[static_cast<size_t>(s->selected_page)];
        if (g.current_handle > g.end_handle) {
            if (!option_flag(env, kOptConcatenatePages) || !next_page(env, *s)) return -1;
            continue;
        }
        const int32_t h = g.current_handle;
        if (s->saved_name_mode == 2 && h == s->name_row_handle) {
            ++g.current_handle;
            continue;
        }
        const GridRow *r = h <= pg.last_handle && h >= pg.first_handle ? &g.rows[static_cast<size_t>(h)] : nullptr;
        if (r == nullptr && !ranged) {
            g.current_handle = g.end_handle + 1;
            continue;
        }
        const bool data = fill_record(env, *s, r, pg);
        ++g.current_handle;
        if (ranged) return 0;
        if (data) {
            s->delivered_any = true;
            return 0;
        }
        if (!s->delivered_any) continue;
        if (settings(env).return_null_rows || blank_rows == kBlankUse) return 0;
        if (blank_rows == kBlankStop) {
            warn_rows_left(env, g, pg, h);
            g.current_handle = g.end_handle + 1;
        }
    }
}

int32_t wks_save_position(Environment *env) {
    WksReader *s = wks_reader(env);
    if (s == nullptr || s->context == nullptr || !s->streaming) return 0;
    s->saved_position = wks_record_position(s->context.get());
    s->saved_row = s->current_row;
    s->saved_delivered = s->delivered_any;
    return 0;
}

int32_t wks_restore_position(Environment *env) {
    WksReader *s = wks_reader(env);
    if (s == nullptr || s->context == nullptr || !s->context->grid.loaded) return -1;
    if (s->streaming) {
        stream_reposition(env, *s, s->saved_position, s->selected_page);
        s->current_row = s->saved_row;
        s->delivered_any = s->saved_delivered;
        return 0;
    }
    WorksheetGrid &g = s->context->grid;
    if (s->selected_page < 0 || s->selected_page >= static_cast<int32_t>(g.pages.size())) return -1;
    // Back to the page the dictionary was read from, at the row where its data began.
    s->selected_page = s->dict_page;
    g.current_handle = s->scan_start;
    g.end_handle = s->record_end;
    if (s->saved_name_mode == 4) ++g.current_handle;
    if (option_flag(env, kOptWksReadVarLabels)) ++g.current_handle;
    s->delivered_any = false;
    DictBuilder::set_sheet(env, *s, s->selected_page);
    return 0;
}

int32_t wks_close_input(Environment *env) {
    TransferState &t = env->transfer;
    t.worksheet = nullptr;
    if (wks_reader(env) != nullptr) t.input_state.reset();
    WorksheetSettings &ws = settings(env);
    ws.name_row_mode = ws.name_row_default;
    wks_reset_selection(env);
    return 0;
}

void wks_reset_selection(Environment *env) {
    WorksheetSettings &ws = settings(env);
    ws.range_set = 0;
    ws.range_open_end = 0;
    ws.pending_page = 0;
    ws.name_row = 0;
    ws.name_row_mode = ws.name_row_default;
    std::memset(range(env), 0, sizeof env->transfer.worksheet_range);
}

namespace {

std::string name_utf8(Environment *env, const WksReader *s, const std::string &name) {
    Encoder &e = env->transfer.input_encoders[0];
    if (s->context->biff.texts_utf8 || name.empty() || !e.has_converter()) return name;
    char *out = nullptr;
    int kind = 0;
    uint32_t errors = 0;
    const int32_t n = enc_transcode(env, &e, reinterpret_cast<const unsigned char *>(name.data()),
                                    static_cast<int32_t>(name.size()), &out, 0, 1, 0, 0, 1, 0, &kind,
                                    "Error encoding input sheet name, ", -1, -1, &errors);
    return out != nullptr && n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

// Conversion failures (an encoding error under the stop policy) give the empty name, never a
// fatal error inside a query.
std::string guarded_name(Environment *env, const WksReader *s, const std::string &name) {
    std::string out;
    guarded(env, -1, [&] {
        out = name_utf8(env, s, name);
        return 0;
    });
    return out;
}

}  // namespace

std::string wks_page_name_utf8(Environment *env, WksReader *s, int32_t page) {
    const WorksheetGrid &g = s->context->grid;
    if (page < 0 || static_cast<size_t>(page) >= g.pages.size()) return {};
    return guarded_name(env, s, g.pages[static_cast<size_t>(page)].name);
}

std::string wks_range_name_utf8(Environment *env, WksReader *s, int32_t index) {
    const auto &ranges = s->context->ranges;
    if (index < 0 || static_cast<size_t>(index) >= ranges.size()) return {};
    return guarded_name(env, s, ranges[static_cast<size_t>(index)].name);
}

int32_t wks_grid_cell_text(Environment *env, const GridCell &cell, char *destination, int32_t size) {
    double value = cell.value;
    // A date cell of Excel or Lotus holds its serial, which names the day its records give only
    // from 1 March 1900: the text shows the same day as the records.
    if ((cell.format_flags & kFmtFlagDate) && excel_or_lotus(env->transfer.input_format_id))
        value = serial_date_value(env, value);
    return wks_number_text(env, &value, destination, size, cell.format_kind,
                           cell.decimals == 255 ? -1 : cell.decimals, cell.format_flags & 0x7F);
}

int32_t wks_grid_value_text(Environment *env, const GridCell &cell, char *destination, int32_t size) {
    // Dates, times and percentages as their format shows them.
    if (shows_format(cell)) return wks_grid_cell_text(env, cell, destination, size);
    const double value = cell.value;
    return wks_value_text(env, &value, destination, size, cell.format_kind, cell.decimals == 255 ? -1 : cell.decimals,
                          cell.format_flags & 0x7F);
}

int32_t wks_is_missing_text(Environment *env, const char *text) {
    if (caller_kind(env) == 1) return std::strcmp(text, "NA") == 0 || std::strcmp(text, "#N/A") == 0;
    if (std::strcmp(text, ".") == 0) return 1;
    const char *na = option_text(env, kOptWksNaString);
    if (na == nullptr || *na == '\0') return 0;
    size_t i = 0;
    for (; na[i] != '\0' && text[i] != '\0'; ++i) {
        char a = na[i], b = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return 0;
    }
    return na[i] == '\0' && text[i] == '\0';
}

}  // namespace kr
