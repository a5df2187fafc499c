// Text-format settings kept in the environment across transfers.
#pragma once

#include "core/environment.h"

namespace kr {

// Stores the text defaults unless the settings were already made (line width not 0).
void txt_set_defaults(Environment *env);
// Releases the date-name tables and the ten owned date patterns.
void txt_free_formats(Environment *env);

}  // namespace kr
