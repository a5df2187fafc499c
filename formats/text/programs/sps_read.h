// The SPSS program input: a command file whose FILE HANDLE and DATA LIST describe a fixed-column
// data file, completed by VARIABLE LABELS, VALUE LABELS, FORMATS and MISSING VALUES. The data
// file then replaces the command file as the input and its records are read by the fixed-column
// record reader.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// 0, or -2 with the message composed.
int32_t spsprog_read_dict(Environment *env);
// 0 a record, -1 at the end, -2 when the lines SKIP asks for are missing.
int32_t spsprog_read_record(Environment *env);
// The next record read applies SKIP again.
int32_t spsprog_restore_position(Environment *env);
int32_t spsprog_close(Environment *env);

}  // namespace kr
