// Changing the storage type of one variable before the output is opened (option code 230).
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Whether an input of the environment's format lets a variable change from old_type to
// new_type: worksheets and delimited text allow every change, the others only within the
// numeric kinds (2-6), within the date and time kinds (7-9), or string to string.
bool type_change_allowed(const Environment *env, int old_type, int new_type);

// Finds the first variable whose output name equals name ignoring case and gives it new_type,
// its type class following: 0; -1 when no variable has the name, -2 when the input format does
// not allow the change (or the type code means nothing). Reports through the message callback.
int change_variable_type(Environment *env, const char *name, int32_t new_type);

}  // namespace kr
