// Database sources reached through driver libraries loaded at run time.
#pragma once

#include "core/environment.h"

namespace kr {

struct DbDriverBlock;

// Releases one driver block (side 1 input, 0 output); null does nothing.
void db_free_driver_block(Environment *env, DbDriverBlock *block, int side);

}  // namespace kr
