// Excel 2 worksheets (BIFF2) as output. The worksheet exports that place texts, heading rows and
// the names row (xls2_write_text, xls2_add_header_rows, xls2_write_names) are declared in
// wks_settings.h.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// BOF, DIMENSIONS, the column widths, the 24 formats and, unless names are off or the caller
// writes its own headings, the names row. 0, or -1 when the first record cannot be written.
int32_t xls2_write_header(Environment *env);
// One row; fatal past row 65,535.
int32_t xls2_write_record(Environment *env);
// EOF, and the number of rows into DIMENSIONS. 0, or -1 when the file could not be completed.
int32_t xls2_close_output(Environment *env);

}  // namespace kr
