// The worksheet reader over the record-stream dialects: it opens the file, loads every page into
// the cell grid, senses the columns' types, names and widths, builds the dictionary and delivers
// one record per row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/sheets_db/worksheet_file.h"

namespace kr {

struct Environment;
struct Variable;

// Variable::input_position of the "SheetName" variable (other variables hold their column).
constexpr uint32_t kSheetNameColumn = 0xFFFFFFFFu;

struct WksReader final : ModuleState {
    std::unique_ptr<WorksheetContext> context;
    int32_t page_selected = 0;
    int32_t selected_page = 0;
    int32_t dict_page = 0;  // the page the dictionary was read from
    int32_t start_page = 0;
    int32_t start_row = 0;
    int64_t data_start = 0;
    int32_t data_page = 0;
    int64_t first_cell_position = 0;  // the first cell found at open, and its page
    int32_t first_cell_page = 0;
    // Read mode 0: the dictionary and the records come from the record stream.
    bool streaming = false;
    int32_t current_row = 0;
    int64_t saved_position = 0;
    int32_t saved_row = 0;
    bool saved_delivered = false;
    int32_t saved_name_mode = 0;
    int32_t name_row_handle = -1;
    int32_t scan_start = 0;  // row handles of the page's data, as the dictionary found them
    int32_t scan_end = -1;
    int32_t record_end = -1;
    bool delivered_any = false;
    bool label_walk = false;   // KR_GetWksLabel walks the stream from the first cell
    std::string open_error;    // a sheet or range named before open that the workbook lacks
    std::vector<uint8_t> cut_warned;  // by column: a text cut for the string limit was reported
    // The text of the number cell asked for last through the cell access exports, when the grid
    // keeps none for it: the cell-access text pointer stays valid until the next such call.
    char number_text[256] = {};
    uint8_t flags[5][kGridColumnLimit] = {};
    Variable *columns[kGridColumnLimit] = {};
};

// The worksheet reader's state, or null when no worksheet input is open.
WksReader *wks_reader(Environment *env);

void wks_init_input(Environment *env);
// Opens the worksheet named by source. 0, or -1 when it is not a worksheet of these dialects
// (fatal errors for the files the worksheet file refuses).
int32_t wks_open_source(Environment *env, const WorksheetSource &source);
// The open routine of the format table: the input path.
int32_t wks_open_input(Environment *env);
// Opens the input encoder for texts in the code page name when the caller named no input
// encoding (in the caller's encoding otherwise); a failure is fatal.
void wks_open_code_page(Environment *env, const char *name);
// Hands a workbook loaded whole into the cell grid (xlsx, ods, Quattro Pro 9) to the worksheet
// reader: its state, the first page or the one named before open, and the start row. A workbook
// without pages keeps no_sheets as the error its dictionary read gives. Returns 0.
int32_t wks_adopt_workbook(Environment *env, std::unique_ptr<WorksheetContext> context, const char *no_sheets);
int32_t wks_read_dict(Environment *env);
int32_t wks_read_record(Environment *env);
int32_t wks_save_position(Environment *env);
int32_t wks_restore_position(Environment *env);
int32_t wks_close_input(Environment *env);
void wks_reset_selection(Environment *env);

// A page's or a named range's name in UTF-8 (names before BIFF8 are in the workbook's code page).
std::string wks_page_name_utf8(Environment *env, WksReader *s, int32_t page);
std::string wks_range_name_utf8(Environment *env, WksReader *s, int32_t index);

// The text of a grid cell's number by the format stored in the cell.
int32_t wks_grid_cell_text(Environment *env, const GridCell &cell, char *destination, int32_t size);
// The same cell's text for a column of texts (wks_value_text).
int32_t wks_grid_value_text(Environment *env, const GridCell &cell, char *destination, int32_t size);
// 1 when a text cell stands for a missing value.
int32_t wks_is_missing_text(Environment *env, const char *text);

}  // namespace kr
