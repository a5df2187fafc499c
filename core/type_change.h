// Changing the storage type of one variable before the output is opened (option code 230).
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

struct Variable;

// Whether an input of the environment's format lets a variable change from old_type to
// new_type: worksheets and delimited text allow every change, the others only within the
// numeric kinds (2-6), within the date and time kinds (7-9), or string to string.
bool type_change_allowed(const Environment *env, int old_type, int new_type);

// Whether a type request (the keep/drop-style type lists) may turn a variable of old_type into
// new_type (1-9). Strings change type only where the input stores no types of its own
// (delimited text, worksheets, Gauss datasets), dates and times only in worksheets; a number may
// always become another number, a date or a time, and a string where strings may change.
bool type_request_allowed(const Environment *env, int old_type, int new_type);

// Gives the variable the type code and the type class that goes with it.
void var_apply_type(Variable *v, int new_type);

// Finds the first variable whose output name equals name ignoring case and gives it new_type,
// its type class following: 0; -1 when no variable has the name, -2 when the input format does
// not allow the change (or the type code means nothing). Reports through the message callback.
int change_variable_type(Environment *env, const char *name, int32_t new_type);

}  // namespace kr
