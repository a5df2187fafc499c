// Reading SYSTAT files (format 16): old rectangular files, v.8-11 files with their comment and
// format block, and v.12-13 files, plain or LZW-coded.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The dictionary: 0, or -1 with the message set.
int32_t syd_read_dict(Environment *env);
// One record: 0 a record, -1 the end of the data, -2 a failure with the message set. The record
// after the end starts the next pass at the first record.
int32_t syd_read_record(Environment *env);
// v.12-13 files: the next record read is the first one again. 0, or a module code below 0.
int32_t syd_restore_position(Environment *env);
// Releases the reader state; 0.
int32_t syd_close_input(Environment *env);

}  // namespace kr
