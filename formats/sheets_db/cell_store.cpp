/*
 * Gathers the cells of one row in a buffer covering the sheet's columns and appends them to a grid
 * that holds the rows, cells and texts of the whole workbook. A sheet runs from begin_sheet
 * through begin_row, cell and count_value to end_sheet, which either adds a page or takes the
 * sheet's rows back out. Rows refer to cells, and cells to texts, by index and not by pointer,
 * since the storage moves as it grows. The walk functions at the end serve the filled grid as
 * label records and keep their position in the context.
 */
#include "formats/sheets_db/cell_store.h"

#include <algorithm>
#include <cstring>

#include "core/environment.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xlsx_memory.h"

namespace kr {

namespace {

// What the grid may hold, whatever a package claims: beyond, the workbook is refused with the
// out-of-memory message rather than exhausting the machine.
constexpr size_t kRowBound = size_t{1} << 22;
// With at most 2^25 cells, an index still fits the int32_t cursor that walk_next keeps in
// absolute_row.
constexpr size_t kCellBound = size_t{1} << 25;
constexpr size_t kTextBound = size_t{1} << 28;

}  // namespace

size_t cellstore_text_cut(const char *text, size_t n) {
    if (n <= kStoreTextUnits) return n;  // never more units than bytes
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) == 0x80) continue;
        const size_t u = b >= 0xF0 ? 2 : 1;
        // The index i is at the first byte of a character here, so the cut falls between
        // characters: after 32,766 ASCII letters a four-byte character would make 32,768 units,
        // and 32,766 is returned.
        if (units + u > kStoreTextUnits) return i;
        units += u;
    }
    return n;
}

WorkbookCellStore::WorkbookCellStore(Environment *env, WorksheetGrid &grid)
    : env_(env), grid_(grid), area_(kStoreColumnLimit) {}

// Gives an offset instead of a pointer because a later append may move the whole text area. The
// extra byte in the bound is the terminator.
uint64_t WorkbookCellStore::keep_text(const char *text, size_t n) {
    const uint64_t at = grid_.texts.size();
    if (at + n + 1 > kTextBound) xlsx_out_of_memory(env_);
    grid_.texts.append(text, n);
    grid_.texts.push_back('\0');
    return at;
}

void WorkbookCellStore::begin_sheet(const std::string &name) {
    page_ = GridPage{};
    page_.name = name;
    page_.has_name = true;
    // Row r of the sheet lives at grid index first_handle + r. The three marks below let end_sheet
    // cut the grid back when no value arrives.
    page_.first_handle = static_cast<int32_t>(grid_.rows.size());
    page_.first_data_row = -1;
    rows_at_start_ = grid_.rows.size();
    cells_at_start_ = grid_.cells.size();
    texts_at_start_ = grid_.texts.size();
    last_row_ = -1;
    values_ = 0;
    row_ = -1;
    row_open_ = false;
}

void WorkbookCellStore::grow_rows(size_t handle) {
    if (handle < grid_.rows.size()) return;
    if (handle >= kRowBound) xlsx_out_of_memory(env_);
    const size_t old = grid_.rows.size();
    grid_.rows.resize(handle + 1);
    // Rows the sheet skipped get their number too: with first_handle 100 and 102 rows present,
    // handle 104 adds the entries for rows 2, 3 and 4.
    for (size_t k = old; k <= handle; ++k) grid_.rows[k].row = static_cast<int32_t>(k) - page_.first_handle;
}

void WorkbookCellStore::begin_row(int32_t row) {
    // The buffer serves one row at a time, so the previous row must be stored before its counters
    // are reset.
    flush_row();
    row_ = row;
    row_open_ = true;
    row_cells_ = 0;
    row_values_ = 0;
    const size_t handle = static_cast<size_t>(page_.first_handle) + static_cast<size_t>(row);
    if (handle < grid_.rows.size() && grid_.rows[handle].cell_count > 0) {
        // Rows out of order: the cells stored for this row come back into the buffer.
        const GridRow &old = grid_.rows[handle];
        std::copy_n(grid_.cells.begin() + static_cast<ptrdiff_t>(old.cells), old.cell_count, area_.begin());
        // These values were added to values_ when they were first counted, so only the row's own
        // counters are restored.
        row_cells_ = old.cell_count;
        row_values_ = old.value_count;
    }
}

GridCell *WorkbookCellStore::cell(int32_t column) {
    if (!row_open_ || column < 0 || column >= kStoreColumnLimit) return nullptr;
    return &area_[static_cast<size_t>(column)];
}

void WorkbookCellStore::count_value(int32_t column, const GridCell &c) {
    row_cells_ = std::max(row_cells_, column + 1);
    ++row_values_;
    ++values_;
    if (page_.first_data_row < 0) page_.first_data_row = row_;
    if (c.text != kNoText) grid_note_longest(page_, column, c.text_length);
}

void WorkbookCellStore::note_width(int32_t column, size_t n) { grid_note_longest(page_, column, n); }

void WorkbookCellStore::flush_row() {
    if (!row_open_) return;
    row_open_ = false;
    // Rows without values (styled cells only) are left out, so that a formatted row far below
    // the data neither grows the grid nor lengthens the page.
    if (row_values_ == 0) {
        std::fill_n(area_.begin(), row_cells_, GridCell{});
        return;
    }
    const size_t handle = static_cast<size_t>(page_.first_handle) + static_cast<size_t>(row_);
    grow_rows(handle);
    last_row_ = std::max(last_row_, row_);
    const int32_t n = row_cells_;
    if (grid_.cells.size() + static_cast<size_t>(n) > kCellBound) xlsx_out_of_memory(env_);
    GridRow &r = grid_.rows[handle];
    r.cells = grid_.cells.size();
    r.cell_count = n;
    r.value_count = row_values_;
    grid_.cells.insert(grid_.cells.end(), area_.begin(), area_.begin() + n);
    std::fill_n(area_.begin(), n, GridCell{});
}

void WorkbookCellStore::repeat_row(int32_t count) {
    if (!row_open_) return;
    const int32_t values = row_values_;
    flush_row();
    if (values == 0 || count <= 1) return;
    const size_t handle = static_cast<size_t>(page_.first_handle) + static_cast<size_t>(row_);
    const size_t copies = static_cast<size_t>(count) - 1;
    // A copy, because grow_rows may move the rows; the data pointers below are likewise taken only
    // after both arrays have their final size.
    const GridRow first = grid_.rows[handle];
    const size_t n = static_cast<size_t>(first.cell_count);
    if (handle + copies >= kRowBound || grid_.cells.size() + n * copies > kCellBound) xlsx_out_of_memory(env_);
    grow_rows(handle + copies);
    const size_t base = grid_.cells.size();
    grid_.cells.resize(base + n * copies);
    GridCell *cells = grid_.cells.data();
    GridRow *rows = grid_.rows.data() + handle;
    for (size_t k = 1; k <= copies; ++k) {
        rows[k].cells = base + (k - 1) * n;
        rows[k].cell_count = first.cell_count;
        rows[k].value_count = first.value_count;
        std::memcpy(cells + rows[k].cells, cells + first.cells, n * sizeof(GridCell));
    }
    // The last copy becomes the current row: row 5 with count 3 fills rows 5, 6 and 7 and leaves
    // row_ at 7.
    row_ += count - 1;
    last_row_ = std::max(last_row_, row_);
    values_ += static_cast<int64_t>(values) * static_cast<int64_t>(copies);
}

bool WorkbookCellStore::end_sheet(bool keep_empty) {
    flush_row();
    if (values_ == 0 && keep_empty) {
        grid_.rows.resize(rows_at_start_);
        page_.row_count = 0;
        // A last handle one below the first marks an empty range, and the next page starts at the
        // same handle.
        page_.last_handle = page_.first_handle - 1;
        page_.first_data_row = 0;
        grid_.pages.push_back(std::move(page_));
        page_ = GridPage{};
        return true;
    }
    if (values_ == 0) {
        // Texts kept since begin_sheet go too, so their offsets are no longer valid. Texts kept
        // before it stay, and cells of later sheets can still point at them.
        grid_.rows.resize(rows_at_start_);
        grid_.cells.resize(cells_at_start_);
        grid_.texts.resize(texts_at_start_);
        return false;
    }
    page_.row_count = last_row_ + 1;
    grow_rows(static_cast<size_t>(page_.first_handle) + static_cast<size_t>(last_row_));
    page_.last_handle = page_.first_handle + page_.row_count - 1;
    grid_.rows[static_cast<size_t>(page_.last_handle)].flags |= kRowLastOfPage;
    if (page_.first_data_row < 0) page_.first_data_row = 0;
    grid_.pages.push_back(std::move(page_));
    page_ = GridPage{};
    return true;
}

// ---- Label walk ----------------------------------------------------------------------------------
// The cursor is the index of the next cell of the grid to look at, kept in absolute_row; the
// current label's index is kept in row_offset.

namespace {

const GridCell &walk_cell(const WorksheetContext *c) { return c->grid.cells[static_cast<size_t>(c->row_offset)]; }

int32_t walk_next(WorksheetContext *c) {
    const WorksheetGrid &g = c->grid;
    // The end state is set first, so a search without a hit only has to park the cursor. The
    // result is 0 either way; record_class tells the two apart.
    c->is_cell = 0;
    c->record_class = kRecDataEnd;
    for (size_t i = static_cast<size_t>(std::max(c->absolute_row, 0)); i < g.cells.size(); ++i) {
        if (g.cells[i].kind != kCellText || g.cells[i].text == kNoText) continue;
        c->row_offset = static_cast<int32_t>(i);
        c->absolute_row = static_cast<int32_t>(i + 1);
        c->is_cell = 1;
        c->record_class = kRecLabel;
        return 0;
    }
    c->absolute_row = static_cast<int32_t>(g.cells.size());
    return 0;
}

int32_t walk_value(WorksheetContext *c) {
    if (c->record_class != kRecLabel || c->requested_kind != kWantText || c->size < 1) return 0;
    const GridCell &cell = walk_cell(c);
    const char *text = c->grid.texts.data() + cell.text;
    // One byte is held back for the terminator. With size 10 and eight letters followed by a
    // three-byte character, n starts at 9, lands inside that character and steps back to 8.
    size_t n = std::min<size_t>(cell.text_length, static_cast<size_t>(c->size - 1));
    while (n > 0 && n < cell.text_length && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    char *out = static_cast<char *>(c->destination);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return 1;
}

int32_t walk_format(WorksheetContext *c) {
    // These defaults are what the caller gets when the walk does not stand on a label.
    c->format_kind = kFmtGeneral;
    c->decimals = 0;
    c->format_flags = kFmtFlagDecimals;
    if (c->record_class != kRecLabel) return 0;
    const GridCell &cell = walk_cell(c);
    c->format_kind = cell.format_kind;
    c->decimals = cell.decimals;
    c->format_flags = cell.format_flags & 0x7F;
    return 0;
}

int32_t walk_address(WorksheetContext *) { return 0; }

}  // namespace

void cellstore_install(WorksheetContext *c) {
    c->kind = kWksCellStore;
    c->next_record = walk_next;
    c->cell_value = walk_value;
    c->cell_format = walk_format;
    c->cell_address = walk_address;
    c->absolute_row = 0;
}

}  // namespace kr
