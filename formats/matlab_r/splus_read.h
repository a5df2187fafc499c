// Reading S-PLUS data object files (format 17, versions 3 and 4): the dictionary reads the whole
// object tree, keeping the bodies of numeric vectors in the file, and chooses the object kind
// (data frame, matrix, factor or vector, named vector); records fetch one element per variable.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the message set.
int32_t splus_read_dict(Environment *env);
// 0 a record, -1 no more rows, -2 an error (message set).
int32_t splus_read_record(Environment *env);
// Back to the first row; 0.
int32_t splus_restore_position(Environment *env);
// Releases the reader's state; 0.
int32_t splus_close_input(Environment *env);

}  // namespace kr
