// Quattro files (WQ1 and Quattro Pro for Windows) store their cells column by column; the
// worksheet reader wants them row by row. The file is copied record by record with each page's
// cell records gathered and written out in row order (a stable order, so cells of one row keep
// theirs) before the record that starts the next page (201, 202) and before the EOF record. Every
// other record is copied where it stands. Cells before the dimensions record or past the row
// count it gives are regrouped like the others.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/errors.h"
#include "formats/sheets_db/wks_lotus.h"
#include "formats/sheets_db/worksheet_file.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr uint16_t kEof = 1, kPageEnd = 201, kPageStart = 202;

bool is_cell_type(uint16_t t) { return (t >= 12 && t <= 16) || t == 51; }

struct PendingCell {
    uint32_t row;
    size_t at;      // where the whole record starts in the pool
    uint32_t size;  // header and body
};

}  // namespace

int32_t quattro_regroup_rows(WorksheetContext *c, FileObject *out) {
    // Where the row word of a cell lies: {format, column u16, row u16} in WQ1, {column, page,
    // row u16, ...} in Quattro Pro for Windows.
    const uint32_t row_at = c->kind == kWksQuattroWin ? 2 : 3;
    std::vector<uint8_t> record(4 + 65535);
    std::vector<uint8_t> pool;
    std::vector<PendingCell> cells;
    auto flush = [&]() -> bool {
        std::stable_sort(cells.begin(), cells.end(),
                         [](const PendingCell &a, const PendingCell &b) { return a.row < b.row; });
        for (const PendingCell &cell : cells)
            if (fobj_write(out, pool.data() + cell.at, static_cast<int32_t>(cell.size)) !=
                static_cast<int32_t>(cell.size))
                return false;
        cells.clear();
        pool.clear();
        return true;
    };
    if (fobj_seek(c->file, 0, SEEK_SET) != 0) raise_fatal_error(c->env, "Error reading worksheet", nullptr);
    for (;;) {
        if (fobj_read(c->file, record.data(), 4) != 4) raise_fatal_error(c->env, "Error reading worksheet", nullptr);
        const uint16_t type = static_cast<uint16_t>(record[0] | (record[1] << 8));
        const uint16_t length = static_cast<uint16_t>(record[2] | (record[3] << 8));
        if (length > 0 && fobj_read(c->file, record.data() + 4, length) != length)
            raise_fatal_error(c->env, "Error reading worksheet", nullptr);
        const uint32_t size = 4u + length;
        if (is_cell_type(type) && length >= row_at + 2) {
            const uint8_t *p = record.data() + 4 + row_at;
            cells.push_back({static_cast<uint32_t>(p[0] | (p[1] << 8)), pool.size(), size});
            pool.insert(pool.end(), record.begin(), record.begin() + size);
            continue;
        }
        if ((type == kEof || type == kPageEnd || type == kPageStart) && !flush()) return -1;
        if (fobj_write(out, record.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return -1;
        if ((out->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) return -1;
        if (type == kEof) break;
    }
    c->page = -1;
    c->pushed_back = 0;
    return 0;
}

}  // namespace kr
