// Paradox tables (.db): the reader and writer over the engine of px_engine.h.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

int32_t pdx_read_dict(Environment *env);
// 0 a record delivered, -1 the end of the table.
int32_t pdx_read_record(Environment *env);
int32_t pdx_restore_position(Environment *env);
int32_t pdx_close_input(Environment *env);

int32_t pdx_open_output(Environment *env);
int32_t pdx_write_record(Environment *env);
int32_t pdx_close_output(Environment *env);

}  // namespace kr
