// LIMDEP/NLOGIT projects read (format 33): the header walked by its counts to the data
// description, the names and the rows of doubles.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The variables, all numeric: 0; failures are fatal.
int32_t lpj_read_dict(Environment *env);
// One row: 0, -1 after the last row, -2 when the file ends early (message composed).
int32_t lpj_read_record(Environment *env);
// The row count goes with the file position the core saves and restores.
int32_t lpj_save_position(Environment *env);
int32_t lpj_restore_position(Environment *env);
int32_t lpj_close_input(Environment *env);

}  // namespace kr
