// Writing SAS transport files: version 5 (format 12; 8-character names, strings of at most 200
// bytes, 40-character labels) and version 8 (format 88; 32-character names, strings of up to
// 32,767 bytes, long labels and format names in label records). One member per file.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Writes every record up to the observations: 0, or -1 with the message set.
int32_t xpt_open_output(Environment *env);
// One observation: 0; -1 when the output stream failed; -2 with the message set (version 8).
int32_t xpt_write_record(Environment *env);
// Pads the data and, in version 8, writes the "OBSV8" header with the count: 0 or a module
// error code (message set).
int32_t xpt_close_output(Environment *env);

}  // namespace kr
