// The Feather version 1 writer (output format 80).
//
// It needs the optimisation pre-pass (the number of rows and each string variable's byte total):
// feather_open_output sizes one set of buffers per column in their file form and builds the
// metadata pieces that do not depend on the data; feather_write_record fills one row; and
// feather_close_output writes the whole file.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or the module error code after it has been composed.
int32_t feather_open_output(Environment *env);
// 0, or -1 after the module error has been composed.
int32_t feather_write_record(Environment *env);
// 0, or the module error code after it has been composed (the output is then deleted).
int32_t feather_close_output(Environment *env);

}  // namespace kr
