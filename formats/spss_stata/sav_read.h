// Reading SPSS system files (format 22): plain, bytecode-compressed and zlib-compressed (.zsav),
// in either byte order.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The dictionary: header and every record up to the end record; builds the variable list.
// 0, or -1 with the module error composed into the environment's message.
int32_t sav_read_dict(Environment *env);
// One case into the record buffer: 0, -1 at the end of the data, -2 after an error (message set).
int32_t sav_read_record(Environment *env);
// The position of the data for a second pass: 0; 67 without a reader; 86 for a zlib file that is
// no longer at the start of its data.
int32_t sav_save_position(Environment *env);
// Prepares the decoder to read the cases again from the saved position (which the core seeks to).
int32_t sav_restore_position(Environment *env);
int32_t sav_close_input(Environment *env);

}  // namespace kr
