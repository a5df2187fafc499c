// Reading JMP data tables (formats 35 and 60): levels 2 to 7, narrow and wide tables, in either
// byte order. The whole table is loaded when the dictionary is read; records are built from memory.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The dictionary: every column header, property and the data of every column.
// 0, or -1 with the module error composed into the environment's message.
int32_t jmp_read_dict(Environment *env);
// One row into the record buffer: 0, -1 at the end of the table (the next call starts again at
// row 0), -2 after an error (message set).
int32_t jmp_read_record(Environment *env);
// Back to row 0 for another pass: 0.
int32_t jmp_restore_position(Environment *env);
int32_t jmp_close_input(Environment *env);

}  // namespace kr
