// Fixed-column text (format 19): read through a layout file beside the data or through the
// columns the caller defines, and written with one field per variable at fixed columns, with a
// layout file beside it when asked.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// The dictionary step: the layout file beside the input into the variable list. 0; -1 when the
// text reader cannot be opened; 1 when there is no layout file or it holds no Field line.
int32_t fixed_read_dict(Environment *env);
// One record into the record buffer: 0, -1 at the end of the data, below -1 after an error. A
// record in which no field was read is passed over unless option ascii-blank-rows is use.
int32_t txt_read_fixed_record(Environment *env);
int32_t fixed_close_input(Environment *env);

// Lays out the columns (and the layout file, when asked); 0, or -1 when the layout file cannot
// be written.
int32_t fixed_open_output(Environment *env);
// One record at its columns, ended by CR LF: 0, or -1 when the output reports an error.
int32_t txt_write_fixed_record(Environment *env);

}  // namespace kr
