// Writing Minitab 12+ worksheets (format 81): a compound file with the one stream "Worksheet",
// which holds the version-13 record stream every later Minitab opens. Column records need their
// final row count before their values, so every column is kept in memory and written at close.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or a module error code after the output's error sentence has been composed (the open fails).
int32_t mtw12_open_output(Environment *env);
// 0, or -1 after the output's error sentence has been composed.
int32_t mtw12_write_record(Environment *env);
// Writes the counts, description and display-settings records and the columns: 0, or a module
// error code after the output's error sentence has been composed (the output is then deleted).
int32_t mtw12_close_output(Environment *env);

}  // namespace kr
