// OpenDocument spreadsheets written: one table "data" with a row of names, an optional row of
// labels and one row of typed cells per record.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Writes the package's fixed entries at the output path and starts content.xml: 0, or -1 when
// the archive cannot be reopened or its entry made. An output that cannot be replaced or written
// is fatal.
int32_t ods_open_output(Environment *env);
// One row; fatal past 65,536 records.
int32_t ods_write_record(Environment *env);
// Completes content.xml and the archive: 0, or -1 when they could not be written (the output is
// then removed).
int32_t ods_close_output(Environment *env);

}  // namespace kr
