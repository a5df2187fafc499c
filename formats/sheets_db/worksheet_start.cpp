#include "formats/sheets_db/worksheet_start.h"

#include "core/environment.h"

namespace kr {

// The worksheet reader keeps its start row and page in its context; until a workbook is open
// there is none, and data starts nowhere.
int32_t wks_get_start_row(Environment *env) {
    (void)env;
    return 0;
}

int32_t wks_get_start_page(Environment *env) {
    (void)env;
    return 0;
}

}  // namespace kr
