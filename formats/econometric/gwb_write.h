// Writing GenStat books (output format 68): one spreadsheet holding the selected variables.
// Values wait in memory, per variable, in chains of 1 KB blocks; the book is written at close.
// Numbers with value labels become factor columns, strings text columns, everything else number
// columns (dates and times with GenStat date formats).
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Prepares the stores. 0, or -1 with the module's error sentence.
int32_t gwb_open_output(Environment *env);
// Appends one record. 0, or -2 with the module's error sentence.
int32_t gwb_write_record(Environment *env);
// Writes the book. 0, or the failing step's code; a failure marks the output for deletion and is
// logged.
int32_t gwb_close_output(Environment *env);

}  // namespace kr
