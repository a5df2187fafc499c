// The Parquet writer (output format 90, output only).
//
// parquet_open_output sizes the row groups, builds each column's Arrow field object and writes
// "PAR1"; parquet_write_record adds one record to the row group in memory and writes the group
// (one data page per column) before a record that would overfill it; parquet_close_output writes
// the last group and the footer with the Parquet schema, the row groups and the Arrow schema.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the module error composed into the message buffer.
int32_t parquet_open_output(Environment *env);
// 0, or -2 with the module error composed.
int32_t parquet_write_record(Environment *env);
// 0, or the module error code; a failure marks the output for deletion.
int32_t parquet_close_output(Environment *env);

}  // namespace kr
