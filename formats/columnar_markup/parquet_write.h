// The Parquet writer (output format 90, output only).
//
// parquet_open_output sizes the row groups, builds each column's Arrow field object and writes
// "PAR1"; parquet_write_record adds one record to the row group in memory and writes the group
// (one data page per column) before a record that would overfill it; parquet_close_output writes
// the last group and the footer with the Parquet schema, the row groups and the Arrow schema.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/record_run.h"

namespace kr {

struct Environment;

// 0, or -1 with the module error composed into the message buffer.
int32_t parquet_open_output(Environment *env);
// 0, or -2 with the module error composed.
int32_t parquet_write_record(Environment *env);
// Whole transfers: the encoder of record runs for the reader's workers (null without an open
// writer), and the run's leading records added to the row group in one step, up to the first that
// starts a new group or needs a warning or a failure of its own; answers how many.
const RunEncoder *parquet_run_encoder(Environment *env);
size_t parquet_write_run(Environment *env, const RecordRun &run);
// 0, or the module error code; a failure marks the output for deletion.
int32_t parquet_close_output(Environment *env);

}  // namespace kr
