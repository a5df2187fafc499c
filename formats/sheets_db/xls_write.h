// Excel 97-2003 workbooks (BIFF8 in an OLE2 compound file) as output, laid out by a style sheet:
// the template's globals and sheet head are copied and its style rows give the cell formats.
// A BIFF5 template gives a "Book" stream, a BIFF2-BIFF4 template a plain worksheet file.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Reads the template, sets the column widths and writes the names and labels rows. Fatal for more
// than 255 variables and for a template that cannot be read. 0.
int32_t xls_open_output(Environment *env);
// One row; fatal once the sheet would pass row 65,535.
int32_t xls_write_record(Environment *env);
// Assembles the workbook and writes the file. 0, or -1 with an error message when it could not
// be written (the core then removes what was left of it).
int32_t xls_close_output(Environment *env);

// Test hook: the sheet row the next record goes to.
void xls_set_next_row_for_testing(Environment *env, uint32_t row);

}  // namespace kr
