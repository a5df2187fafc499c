// The library's own schema language as input (formats 46, 53 and 55): a statement file that
// describes a text data file (fixed columns or delimited fields) with names, types, date
// patterns, labels, user-missing values, value labels and extended attributes.
//
// Format 46 reads a schema whose data lie in a separate fixed-column file, 55 one whose data are
// delimited, 53 a schema followed by the statement DATA and the fixed-column records in the same
// file. Whatever the id, the FORMAT statement decides the layout: the dictionary step moves the
// input id to 46 (fixed) or 55 (delimited and free) and installs the record reader of the layout.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Layout kinds of the FORMAT statement.
enum SchemaLayout : int32_t { kSchemaFixed = 0, kSchemaDelimited = 1, kSchemaFree = 2 };

// Parses the schema of the input file into the variable list and opens the data: 0 with the
// layout in *layout; -798 when the schema starts with a UTF-16 or UTF-32 byte-order mark; -1 when
// a statement could not be read. Other errors are fatal ("Schema Error at line %d - ...").
int32_t sch_read_dict(Environment *env, int32_t *layout);
// Passes over the records before FIRST LINE through the installed record reader: the last
// result, 0 when nothing was skipped.
int32_t sch_skip_header_lines(Environment *env);

// The format rows: the dictionary step (sch_read_dict, the record reader of the layout, the
// skipped records), the position restore (the records before FIRST LINE are skipped again) and
// the close (the text settings FORMAT changed go back).
int32_t sch_read_input_dict(Environment *env);
int32_t sch_restore_position(Environment *env);
int32_t sch_close_input(Environment *env);

}  // namespace kr
