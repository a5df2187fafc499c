// The workbook cell store: a workbook parsed whole at open (Excel 2007 packages) lands in the
// worksheet reader's cell grid, one page per sheet that holds a value, so that pages, ranges,
// names, the dictionary, the records and single cells come from the grid exactly as for the
// record-stream dialects. The store is the filling side: it gathers the cells of one row in a row
// buffer of every column, copies each row out once, and drops a sheet without values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/sheets_db/worksheet_grid_types.h"

namespace kr {

struct Environment;
struct WorksheetContext;

// Dialect of a context filled from a cell store (WorksheetContext::kind): no record stream.
constexpr uint32_t kWksCellStore = 54;

// A sheet holds at most the columns A to XFD and the rows 1 to 1,048,576.
constexpr int32_t kStoreColumnLimit = 16384;
constexpr int32_t kStoreRowLimit = 1048576;
// The longest text a cell keeps: 32,767 characters as Excel counts them (UTF-16 units), so up
// to four times as many UTF-8 bytes; kStoreTextLimit bounds the bytes any cell text is read to.
constexpr size_t kStoreTextUnits = 32767;
constexpr size_t kStoreTextLimit = 4 * kStoreTextUnits;

// Bytes of UTF-8 text cut to at most kStoreTextUnits characters (a character beyond the basic
// plane counting 2), ending on a whole character.
size_t cellstore_text_cut(const char *text, size_t n);

class WorkbookCellStore {
public:
    WorkbookCellStore(Environment *env, WorksheetGrid &grid);

    // Keeps a text in the grid's text area; its offset. Shared strings are kept once and their
    // cells point at them.
    uint64_t keep_text(const char *text, size_t n);

    void begin_sheet(const std::string &name);
    // Starts row `row` (0-based); a row met again takes its cells back.
    void begin_row(int32_t row);
    // The cell of the current row at column; it counts as a value when kind is not empty or it
    // carries an error mark (the caller fills it). Columns outside A to XFD give null.
    GridCell *cell(int32_t column);
    // Marks the cell just filled as holding a value: the row's last column and the column's
    // longest text follow it.
    void count_value(int32_t column, const GridCell &cell);
    // A cell without a kept text shown in n bytes: the column is as wide as its longest.
    void note_width(int32_t column, size_t n);
    // Ends the current row and stores it count - 1 more times in the rows below it (a row that
    // OpenDocument repeats), in bulk; the next row to begin lies below the copies.
    void repeat_row(int32_t count);
    // Ends the sheet: a sheet with values becomes the next page; one without is dropped unless
    // keep_empty asks for it (OpenDocument counts every table as a page). True when it was kept.
    bool end_sheet(bool keep_empty = false);

    int32_t current_row() const { return row_; }
    int32_t page_count() const { return static_cast<int32_t>(grid_.pages.size()); }

private:
    void flush_row();
    void grow_rows(size_t handle);

    Environment *env_;
    WorksheetGrid &grid_;
    std::vector<GridCell> area_;
    int32_t row_ = -1;
    int32_t row_cells_ = 0;  // last column with a value + 1
    int32_t row_values_ = 0;
    bool row_open_ = false;
    // The sheet being filled, and where the grid stood when it began.
    GridPage page_;
    size_t rows_at_start_ = 0, cells_at_start_ = 0, texts_at_start_ = 0;
    int32_t last_row_ = -1;
    int64_t values_ = 0;
};

// The record slots of a context filled from a cell store: a walk over the grid's text cells in
// grid order (the label walk of the worksheet settings), with no other records.
void cellstore_install(WorksheetContext *c);

}  // namespace kr
