// Writing JMP data tables (formats 35 and 60): narrow tables of level 3, big-endian. Every column
// is stored whole, so the cells wait in memory, column by column, and the file is written when
// the output closes. Format 60 declares its texts UTF-8 and keeps long names; format 35 keeps
// names to 31 bytes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or a module error code after the message has been composed (1 no state, 4 names not made,
// 6 more variables than a table can hold).
int32_t jmp_open_output(Environment *env);
// Appends the record's cells: 0, or -2 (message set) when the table would pass 4 GiB.
int32_t jmp_write_record(Environment *env);
// Writes the whole table: 0, 3 without a writer state, or 5 when a write fell short or the table
// would pass 4 GiB (the message names the file and the output is marked incomplete).
int32_t jmp_close_output(Environment *env);

}  // namespace kr
