// dBASE and FoxPro tables (.dbf): one reader for every table, whose layout (the dBASE III family
// or dBASE II) comes from the first byte, and the dBASE III and dBASE II writers. Records are
// written by the fixed-width record writer (fixed_record.h).
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Dictionary routine: 0, or -1 for a field type the reader does not take (the core reports it).
// A damaged header is fatal ("Inconsistency in dBASE header").
int32_t dbf_read_dict(Environment *env);
// 0 a record delivered, -1 the end of the data. A file that ends inside a record is fatal.
int32_t dbf_read_record(Environment *env);
// After the core brought the input back to the saved position: the records are read again.
int32_t dbf_restore_position(Environment *env);

// dBASE III layout (ids 2, 3, 6, 8): open, write-record and close routines.
int32_t dbf_write_header(Environment *env);
int32_t dbf_write_record(Environment *env);
int32_t dbf_close_output(Environment *env);
// dBASE II layout (id 5).
int32_t dbf_write_header_v2(Environment *env);
int32_t dbf_close_output_v2(Environment *env);

}  // namespace kr
