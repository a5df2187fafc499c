// The SAS format each output variable gets: SAS datasets and transport files tell dates, times and
// datetimes from plain numbers only by the display format a column names, and value labels reach
// SAS as user-defined formats the column names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;
struct Variable;

// Callers pass a buffer of this size; format names are at most 79 bytes.
constexpr size_t kSasFormatNameBuffer = 80;

// Chooses the format name (into name, size bytes) and width of a variable for a SAS writer, and logs
// the choice. In this order: the value-label format when a catalog is written (not for transport
// outputs 12 and 88), the variable's own format name (numeric kinds), the built-in SAS format the
// input named (unless a sas-date-fmt, sas-time-fmt or sas-datetime-fmt other than its default
// names another for a date, time or datetime), the sas-date-fmt, sas-time-fmt and sas-datetime-fmt
// options for dates, times and datetimes. Width 0: no format, the buffer untouched. The input's
// own format gives its decimals in *decimals (when not null), which is left as it is otherwise.
uint16_t sas_assign_output_format(Environment *env, Variable *variable, char *name, size_t size,
                                  uint16_t *decimals = nullptr);

// The option text (null: none) checked as a date, time or datetime format name: 0 with its name and
// width; without a text the default name and width, 0; a text that names no such format gives the
// default, a warning and -1.
int sas_default_date_format(Environment *env, const Variable *variable, const char *option, const char *default_name,
                            int32_t default_width, char *name, size_t size, int32_t *width);

}  // namespace kr
