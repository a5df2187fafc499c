// Reading Stata datasets (format 14): classic releases 102 to 115 and tagged releases 117 to 119,
// in either byte order.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The whole dictionary: 1 after a classic file, 0 after a tagged one; every failure is fatal.
int32_t dta_read_dict(Environment *env);
// The tagged branch, from the start of the input file: 0; every failure is fatal.
int32_t dta_read_tagged_dict(Environment *env);
// One observation into the record buffer: 0, or -1 when all observations were read. A file that
// ends inside its observations is a fatal error naming the file and the observation.
int32_t dta_read_record(Environment *env);
// Observations are read again from the start (the core seeks the file to the saved position).
int32_t dta_restore_position(Environment *env);
int32_t dta_close_input(Environment *env);

}  // namespace kr
