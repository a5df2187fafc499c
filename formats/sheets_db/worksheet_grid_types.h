// The cell grid of the worksheet reader's grid mode: every page of a record-stream worksheet,
// loaded at open, row by row. A row handle is the page's first row handle plus the row number,
// so the rows of a page are dense from row 0 to its last row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

// Cell kinds.
constexpr uint8_t kCellEmpty = 0;
constexpr uint8_t kCellText = 1;
constexpr uint8_t kCellNumber = 2;
// Bit of GridCell::format_flags marking an error value such as #N/A.
constexpr uint8_t kCellErrorMark = 0x80;
constexpr uint32_t kNoText = 0xFFFFFFFFu;

struct GridCell {  // 24 bytes
    uint8_t kind = kCellEmpty;
    uint8_t format_kind = 0;
    uint8_t decimals = 0;
    uint8_t format_flags = 0;
    uint32_t text_length = 0;
    uint64_t text = kNoText;  // offset into WorksheetGrid::texts, kNoText none
    double value = 0;
};
static_assert(sizeof(GridCell) == 24);

constexpr uint32_t kRowLastOfPage = 1;

struct GridRow {  // 24 bytes
    int32_t row = 0;
    uint32_t flags = 0;
    int32_t cell_count = 0;  // last column with a cell + 1
    int32_t value_count = 0;
    uint64_t cells = 0;  // index of the first cell in WorksheetGrid::cells
};
static_assert(sizeof(GridRow) == 24);

struct GridPage {
    int32_t first_handle = 0;
    int32_t last_handle = -1;
    int32_t first_data_row = 0;
    int32_t row_count = 0;
    std::string name;
    bool has_name = false;
    std::vector<uint16_t> longest;  // by column: the longest text, in bytes (up to 65,535)
};

// A text of n bytes in column col of the page: the column's longest text follows it.
inline void grid_note_longest(GridPage &page, int32_t col, size_t n) {
    const auto k = static_cast<size_t>(col);
    if (k >= page.longest.size()) page.longest.resize(k + 1, 0);
    page.longest[k] = static_cast<uint16_t>(std::max<size_t>(page.longest[k], std::min<size_t>(n, 65535)));
}
inline uint16_t grid_longest(const GridPage &page, int32_t col) {
    const auto k = static_cast<size_t>(col);
    return k < page.longest.size() ? page.longest[k] : 0;
}

// The most columns a sheet of the grid can hold (the columns A to XFD of Excel 2007).
constexpr int32_t kGridColumnLimit = 16384;

struct WorksheetGrid {
    std::vector<GridPage> pages;
    std::vector<GridRow> rows;
    std::vector<GridCell> cells;
    std::string texts;  // the texts of the cells, each followed by a NUL
    int32_t current_handle = 0;
    int32_t end_handle = -1;
    bool loaded = false;
};

}  // namespace kr
