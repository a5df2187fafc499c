// Gauss data sets read (format 9): the version 89 pair of ".dat" and ".dht", single-file version 96
// and the older single-file layout.
#pragma once

#include <cstdint>
#include <string>

namespace kr {

struct Environment;

// The path with its extension (the part after the last dot of the file name) replaced by
// extension, given without its dot; a path without one gets it appended.
std::string gauss_make_path(const char *path, const char *extension);

// The columns: 0, or -1 when a ".dht" beside the input does not begin with DA DA. Headers that
// cannot be read are fatal.
int32_t gauss_read_dict(Environment *env);
// One row: 0, or -1 at the end of the data. A row cut short, or fewer rows than the header
// announced, is fatal.
int32_t gauss_read_record(Environment *env);
// The row count goes with the file position the core saves and restores.
int32_t gauss_save_position(Environment *env);
int32_t gauss_restore_position(Environment *env);
int32_t gauss_close_input(Environment *env);

}  // namespace kr
