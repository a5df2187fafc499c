#include "formats/sheets_db/wks_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/environment.h"

namespace kr {

namespace {

WorksheetSettings &settings(Environment *env) { return env->transfer.worksheet_settings; }

// No worksheet reader or writer is present yet, so a worksheet is never open and no worksheet
// output exists: the routines below that need one answer as they do before an input is opened
// (or as for an output of another kind), and change nothing.
bool worksheet_open(const Environment *env) { return env->transfer.worksheet != nullptr; }

bool equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// One cell reference such as $B$12: column letters then a 1-based row; '$' marks are ignored.
// Stores the 0-based column and row; false when the text is not such a reference.
bool parse_cell(const char *p, const char *end, int32_t *column, int32_t *row) {
    int64_t col = 0, r = 0;
    int letters = 0, digits = 0;
    while (p < end && *p == '$') ++p;
    while (p < end && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) {
        col = col * 26 + ((*p | 0x20) - 'a' + 1);
        if (col > 16384 || ++letters > 3) return false;
        ++p;
    }
    while (p < end && *p == '$') ++p;
    while (p < end && *p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > 1048576 || ++digits > 7) return false;
        ++p;
    }
    if (p != end || letters == 0 || digits == 0 || r == 0) return false;
    *column = static_cast<int32_t>(col - 1);
    *row = static_cast<int32_t>(r - 1);
    return true;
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
    if (worksheet_open(env)) return -1;  // no open worksheet has sheets to choose from
    if (page == 0) return -1;
    settings(env).pending_page = page;
    return 0;
}

int wks_set_page_by_name(Environment *, const char *) { return -1; }

int wks_get_page_count(Environment *) { return 0; }
int wks_get_range_count(Environment *) { return 0; }
int wks_get_page_name(Environment *, int32_t, char *) { return -1; }
int wks_get_range_name(Environment *, int32_t, char *) { return -1; }
int wks_get_range_coord(Environment *, int32_t, char *) { return -1; }

int wks_set_range_by_name(Environment *env, int32_t number, const char *text, int by_number) {
    (void)number;
    WorksheetSettings &s = settings(env);
    if (by_number) return -1;  // there are no named ranges without an open worksheet
    if (text == nullptr) return -1;
    if (equal_nocase(text, "autosense")) {
        s.range_set = 0;
        s.range_open_end = 0;
        std::memset(env->transfer.worksheet_range, 0, sizeof env->transfer.worksheet_range);
        return 0;
    }
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) return -1;  // a range name needs the workbook's names
    const char *start = text;
    if (const char *bang = std::strchr(text, '!'); bang != nullptr && bang < colon) {
        // A sheet given by its 1-based number can be remembered; a sheet name needs the workbook.
        int32_t page = 0;
        for (const char *p = text; p < bang; ++p) {
            if (*p < '0' || *p > '9' || page > 100000) return -1;
            page = page * 10 + (*p - '0');
        }
        if (bang == text || page < 1) return -1;
        s.pending_page = page - 1;
        start = bang + 1;
    }
    int32_t c0, r0, c1, r1;
    if (!parse_cell(start, colon, &c0, &r0) || !parse_cell(colon + 1, colon + std::strlen(colon), &c1, &r1))
        return -1;
    int32_t *range = env->transfer.worksheet_range;
    range[0] = r0;
    range[1] = c0;
    range[2] = r1;
    range[3] = c1;
    s.range_set = 1;
    s.range_open_end = 0;
    return 0;
}

int wks_get_label(Environment *, char *, int32_t) { return -1; }

int wks_write_text(Environment *, const char *, int32_t, int32_t) { return -1; }
int xls2_write_text(Environment *, const char *, int32_t, int32_t) { return -1; }
void wks_add_header_rows(Environment *env, int32_t n) { settings(env).header_rows += n; }
void xls2_add_header_rows(Environment *env, int32_t n) { settings(env).header_rows += n; }
int wks_write_names(Environment *) { return -1; }
int xls2_write_names(Environment *) { return -1; }

int wks_cell_row_handle(Environment *, int32_t, int32_t) { return -2; }
int wks_cell_rows_in_sheet(Environment *, int32_t) { return -2; }
int wks_cell_cols_in_row(Environment *, int32_t) { return -2; }
int wks_cell_col_widths(Environment *, unsigned char *) { return -1; }
int wks_cell_data(Environment *, int32_t, int32_t, const double **, const char **, int32_t *) { return -2; }

}  // namespace kr
