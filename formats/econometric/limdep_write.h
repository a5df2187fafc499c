// LIMDEP/NLOGIT projects written (format 33): numbers only, at most 3,000,000 cells, held in
// memory and written whole at close behind a fixed header.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Leaves out text variables (with a warning); an output without any numeric variable is refused.
int32_t lpj_open_output(Environment *env);
// Keeps one row: 0, or -1 beyond the cell limit (message sent).
int32_t lpj_write_record(Environment *env);
// Writes the file: 0, or -1 when the output reports an error; fatal when no row was kept.
int32_t lpj_close_output(Environment *env);

}  // namespace kr
