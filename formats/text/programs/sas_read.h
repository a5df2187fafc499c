// The SAS program input: a DATA step whose FILENAME and INPUT describe a fixed-column data file,
// completed by IF (user-missing values), FORMAT, LABEL and the VALUE blocks of PROC FORMAT. The
// data file then replaces the program as the input and its records are read by the fixed-column
// record reader.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// 0, or -2 with the message composed.
int32_t sasprog_read_dict(Environment *env);
// 0 a record, -1 at the end, another negative value on failure.
int32_t sasprog_read_record(Environment *env);
int32_t sasprog_restore_position(Environment *env);
int32_t sasprog_close(Environment *env);

}  // namespace kr
