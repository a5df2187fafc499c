// HTML tables (format 31, output only): the selected variables as one table, an optional header
// row of names, then one row per record, for viewing in a browser or pasting into a spreadsheet.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// One table row (the opening tags and the header row before the first): 0, or -1 when the output
// file reports an error.
int32_t html_write_record(Environment *env);
// The header row of names: 0, or 1 when the output file reports an error.
int html_write_header_row(Environment *env);
// The closing tags (and, for a table without records, the opening tags and the header row before
// them): 0, or 1 when the output file reports an error.
int32_t html_close(Environment *env);

}  // namespace kr
