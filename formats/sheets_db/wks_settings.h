// Worksheet reading settings and the worksheet routines the core's settings and cell exports
// reach. Settings made before an input is opened are kept here for the worksheet reader; the
// answers that need an open worksheet come from the worksheet back-end held in
// env->transfer.worksheet.
#pragma once

#include <cstdint>

#include "korrapin.h"

namespace kr {

struct Environment;

struct WorksheetSettings {
    int32_t range_set = 0;
    int32_t range_open_end = 0;  // the last column was left open (read to the last cell)
    int32_t min_string_width = 0;
    int32_t return_null_rows = 0;
    int32_t read_from_bottom = 0;
    int32_t name_row_mode = 0;  // 0 autosense, 1 none, 2 the given row, 4 the first row
    int32_t name_row_default = 0;
    int32_t name_row = 0;
    int32_t pending_page = 0;  // a page chosen before the input was opened (pending_page_set)
    int32_t pending_page_set = 0;
    // A sheet or a named range chosen by name before the input was opened, resolved at open.
    char pending_sheet[256] = {};
    char pending_range[256] = {};
    int32_t header_rows = 0;   // rows added above the data of worksheet outputs
};

// Area of worksheet input: ignored when the first bounds are 0 and the last ones negative; a
// last row before the first becomes 65535, a last column before the first 255 with the
// open-end mark.
void wks_set_range(Environment *env, int32_t first_row, int32_t first_col, int32_t last_row, int32_t last_col);
void wks_set_min_str_width(Environment *env, int32_t width);
void wks_set_return_null_rows(Environment *env, int32_t flag);
// A negative flag changes nothing.
void wks_set_read_from_bottom(Environment *env, int32_t flag);
// Stores the name-row mode and its default, and for mode 2 the row holding the names.
void wks_set_name_row(Environment *env, int32_t mode, int32_t row);
// 1 when the name-row mode is 1 (no names), else 0.
int wks_get_name_stat(Environment *env);
// Before the input is open a non-zero page is remembered (page 0 gives -1); afterwards the page
// must lie within the sheets. 0 or -1.
int wks_set_page(Environment *env, int32_t page);
int wks_set_page_by_name(Environment *env, const char *name);
int wks_get_page_count(Environment *env);
int wks_get_range_count(Environment *env);
// Sheet name of a page into buffer (of at least kWksNameBufferSize bytes): its length (0 for a
// page without a name); -1 before the input is open (buffer untouched); kWksNoSuchPage, with an
// empty text, for a page the workbook lacks.
constexpr int kWksNoSuchPage = -2;
int wks_get_page_name(Environment *env, int32_t page, char *buffer);
int wks_get_range_name(Environment *env, int32_t n, char *buffer);
int wks_get_range_coord(Environment *env, int32_t n, char *buffer);
// "autosense" clears the range; by number or by name a named range; a text with ':' a cell
// range such as A1:D20, optionally after "sheet!". 0 or -1.
int wks_set_range_by_name(Environment *env, int32_t number, const char *text, int by_number);
// The next label cell's text into buffer (size bytes, at most KR_WKS_TEXT_SIZE); -1 before open
// or at the end.
int wks_get_label(Environment *env, char *buffer, int32_t size);
// The sheet or range chosen by name before open, applied once the workbook is loaded. 0, or -1
// with a message naming what no sheet or range of the workbook matched.
int wks_resolve_pending(Environment *env);

// Worksheet outputs (Lotus 1-2-3 / Quattro Pro, Excel 2).
int wks_write_text(Environment *env, const char *text, int32_t column, int32_t row);
int xls2_write_text(Environment *env, const char *text, int32_t column, int32_t row);
void wks_add_header_rows(Environment *env, int32_t n);
void xls2_add_header_rows(Environment *env, int32_t n);
int wks_write_names(Environment *env);
int xls2_write_names(Environment *env);

// Cell-grid answers; see the cell exports for the results.
int wks_cell_row_handle(Environment *env, int32_t sheet, int32_t row);
int wks_cell_rows_in_sheet(Environment *env, int32_t sheet);
int wks_cell_cols_in_row(Environment *env, int32_t row_handle);
int wks_cell_col_widths(Environment *env, unsigned char *widths);
int wks_cell_data(Environment *env, int32_t row_handle, int32_t column, const double **value, const char **text,
                  int32_t *kind);

// The longest sheet, range or cell text handed to a caller's buffer, its NUL included.
constexpr int kWksNameBufferSize = KR_WKS_TEXT_SIZE;

}  // namespace kr
