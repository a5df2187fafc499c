// The Feather version 1 reader (input format 80).
//
// feather_read_dict parses the FlatBuffer metadata piece by piece through the input file object,
// turns each column into a variable and loads every column's buffers; feather_read_record then
// decodes one row from memory per call and rewinds itself after the last row.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the module error composed into the message buffer.
int32_t feather_read_dict(Environment *env);
// 0 with a record, -1 after the last row (the next call starts again at the first), -2 after a
// composed data error.
int32_t feather_read_record(Environment *env);
int32_t feather_close_input(Environment *env);

}  // namespace kr
