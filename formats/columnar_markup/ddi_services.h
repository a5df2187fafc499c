// What the delimited record reader asks of the DDI readers for the data files of DDI 3 and DDI
// Codebook inputs: the date pattern a DDI variable declares and its DDI missing values.
#pragma once

#include "core/environment.h"

namespace kr {

struct Variable;

// The date pattern the DDI reader keeps with the variable (in Variable::date_pattern), or "".
const char *ddi_var_date_pattern(const Variable *variable);
// 1 when value is one of the variable's missing values: always 0 under user-miss none, and only
// the first missing value counts under user-miss first.
int ddi_is_missing_value(Environment *env, const Variable *variable, double value);

// Writes a new random (version 4) UUID into buffer, which holds at least 37 bytes: 36 lower-case
// hexadecimal digits in the groups 8-4-4-4-12 joined by hyphens, and a NUL. Returns 0, or -1 when
// the system's random source fails (the buffer then holds "").
int ddi_make_uuid(char *buffer);

}  // namespace kr
