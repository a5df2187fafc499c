// What the delimited record reader asks of the DDI readers for the data files of DDI 3 and DDI
// Codebook inputs: the date pattern a DDI variable declares and its DDI missing values.
#pragma once

#include <cstdint>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/environment.h"

namespace kr {

struct Variable;

// The date pattern the DDI reader keeps with the variable (in Variable::date_pattern), or "".
const char *ddi_var_date_pattern(const Variable *variable);
// 1 when value is one of the variable's missing values (the DdiMissingValues list the DDI 3
// reader hangs on module_data[0]): always 0 under user-miss none, only the first entry under
// user-miss first, every entry under all. Equality is exact (a NaN equals nothing); a variable
// without a list gives 0.
int ddi_is_missing_value(Environment *env, const Variable *variable, double value);

// Writes a new random (version 4) UUID into buffer, which holds at least 37 bytes: 36 lower-case
// hexadecimal digits in the groups 8-4-4-4-12 joined by hyphens, and a NUL. Returns 0, or -1 when
// the system's random source fails (the buffer then holds "").
int ddi_make_uuid(char *buffer);

// Variables whose missing mark a DDI writer lifts for one record, with the mark to put back.
using DdiUnmarked = std::vector<std::pair<Variable *, uint16_t>>;

// Writes the current record to a DDI data file with the delimited record writer, but user-missing
// values a reader kept are written as their values: the document declares them missing, and the
// delimited writer would leave their fields empty. unmarked is the caller's scratch list (reserve
// it once for the variable count, so the record path allocates nothing).
int32_t ddi_write_delimited_record(Environment *env, DdiUnmarked &unmarked);

// The missing codes of a DDI 3 code scheme in document order, in the general arena; every
// variable of the scheme points at the one list.
struct DdiMissingValues {
    uint32_t count = 0;
    const double *values = nullptr;
};

}  // namespace kr
