// Lotus 1-2-3 (ids 0, 1, 15) and Quattro (id 11) outputs in the WK1 record layout. The worksheet
// exports that place texts, heading rows and the names row (wks_write_text, wks_add_header_rows,
// wks_write_names) are declared in wks_settings.h.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The writer's state; Quattro layout (BOF 0x5120, labels with a length byte) for id 11.
void wks_set_quattro(Environment *env, int32_t output_id);
// BOF, RANGE, the column widths and, unless names are off or the caller writes its own
// headings, the names row. 0, or -1 when the output reports an error.
int32_t wks_write_header(Environment *env);
// The open routine of the format table: wks_set_quattro and wks_write_header.
int32_t wks_open_output(Environment *env);
// One row of cells; fatal once more than 8,192 records were written.
int32_t wks_write_record(Environment *env);
// EOF, and records + 2 into the RANGE end row. 0, or -1 when the file could not be completed.
int32_t wks_close_output(Environment *env);

}  // namespace kr
