// Writing SYSTAT v.8-11 files (format 16): doubles and 12-byte upper-case strings, dates and
// times as text, one framed record per case.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Writes everything before the data; 0.
int32_t syd_open_output(Environment *env);
// One record; 0, or -1 when it could not be written (the output is then marked incomplete).
int32_t syd_write_record(Environment *env);
// Writes the end byte; 0, or -1 when it could not be written.
int32_t syd_close_output(Environment *env);

}  // namespace kr
