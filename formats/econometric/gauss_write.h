// Gauss data sets written (format 9): single-file version 96, or the version 89 pair of ".dat"
// and ".dht", as gauss_set_v96 chose. Every element is 8 bytes: doubles little-endian, texts of up
// to 8 bytes, dates and times as their text.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Writes the header (version 96) or the ".dht" (version 89): 0; failures are fatal.
int32_t gauss_open_output(Environment *env);
// One row: 0, or -1 when the output reports an error.
int32_t gauss_write_record(Environment *env);
// Puts the number of rows written into the header: 0; a failure is fatal and the output goes.
int32_t gauss_close_output(Environment *env);

}  // namespace kr
