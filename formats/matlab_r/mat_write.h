// Writing MAT-files.
//
// Formats 56 and 79 write the same Level 5 file: one workspace variable "kr_dataset", an object
// of MATLAB's class "dataset" whose properties (nobs, nvars, varnames, data) hold the record
// count, the names and one column per variable; names and texts are UTF-16. The two ids differ
// only in the code of a header that could not be written (827 for 56, 828 for 79).
//
// Format 29 writes a Level 4 file: one double matrix "data", a column per numeric, date or time
// variable (string variables are dropped with a warning), which every MAT reader opens.
//
// Both writers hold the values in memory, column by column, and write the file at close.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Level 5. Open writes the 128-byte header and the object element (280 bytes) and answers 0, or
// -1 with the module's error sentence. A record answers 0 or -1 (the writer is gone then).
// Close writes the rest and answers 0 or the module code (810 when no writer is left).
int32_t mat_open_output_7(Environment *env);
int32_t mat_write_record_7(Environment *env);
int32_t mat_close_output_7(Environment *env);
int32_t mat_open_output_2016(Environment *env);
int32_t mat_write_record_2016(Environment *env);
int32_t mat_close_output_2016(Environment *env);

// Level 4. Open answers 0 (with no numeric variable it stops with a fatal error); a record
// answers 0; close writes the file and answers 0, or -1 when it was not written in full.
int32_t mat_open_output_v4(Environment *env);
int32_t mat_write_record_v4(Environment *env);
int32_t mat_close_output_v4(Environment *env);

// Test hooks. The clock the Level 5 header's time comes from, in seconds since 1970 (below 0:
// the system clock), and the bound on the bytes a Level 5 file may hold after its header (0:
// the format's own, 2123833344).
void mat5_set_clock_for_testing(int64_t seconds);
void mat5_set_size_limit_for_testing(uint64_t limit);

}  // namespace kr
