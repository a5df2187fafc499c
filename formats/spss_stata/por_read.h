// Reading SPSS portable files (format 13): the export files of SPSS, PSPP, ReadStat and others.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The header and every record up to the data; builds the variable list. 0, or -1 with the
// environment's message naming the record and line where the dictionary could not be read. A
// file without the signature stops through the error exit with "Not a SPSS Export File".
int32_t por_read_dict(Environment *env);
// One case into the record buffer: 0, -1 at the end of the data, -2 after an error (message set,
// naming the case).
int32_t por_read_record(Environment *env);
// Keep and restore the reader's place in its lines beside the file position the core keeps.
int32_t por_save_position(Environment *env);
int32_t por_restore_position(Environment *env);
int32_t por_close_input(Environment *env);

}  // namespace kr
