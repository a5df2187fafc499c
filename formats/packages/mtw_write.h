// Writing legacy Minitab worksheets (format 37, version 10): single-precision numbers and texts of
// at most 80 bytes. Every value is kept in memory and the file is written when it closes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

int32_t mtw6_open_output(Environment *env);
int32_t mtw6_write_record(Environment *env);
// Writes the whole file: 0, or a non-zero code when the file could not be written (the output
// is then marked incomplete, so that closing deletes it).
int32_t mtw6_close_output(Environment *env);

}  // namespace kr
