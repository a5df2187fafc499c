#include "formats/sheets_db/worksheet_start.h"

#include "core/environment.h"
#include "formats/sheets_db/worksheet_reader.h"

namespace kr {

// A BIFF8 workbook loaded into the grid answers the first data row of the sheet being read;
// other worksheets the row of the first cell found at open; 0 without a worksheet.
int32_t wks_get_start_row(Environment *env) {
    const WksReader *s = wks_reader(env);
    if (s == nullptr || s->context == nullptr) return 0;
    const WorksheetContext *c = s->context.get();
    const int32_t page = static_cast<int32_t>(env->transfer.sheet_number) - 1;
    if (c->kind == kWksBiff && c->version == 8 && c->grid.loaded && page >= 0 &&
        static_cast<size_t>(page) < c->grid.pages.size())
        return c->grid.pages[static_cast<size_t>(page)].first_data_row;
    return s->start_row;
}

int32_t wks_get_start_page(Environment *env) {
    const WksReader *s = wks_reader(env);
    return s != nullptr && s->context != nullptr ? s->start_page : 0;
}

}  // namespace kr
