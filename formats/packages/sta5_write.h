// Writing Statistica 5/6 data files (format 30): numbers only. The open writes the whole
// dictionary, each record appends one case, and the close patches the number of cases.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or the module's code (negative) after the message was set.
int32_t sta5_open_output(Environment *env);
// 0, or -1 after the message was set; the 65,536th record ends the transfer fatally.
int32_t sta5_write_record(Environment *env);
// 0; a file that cannot be finished is marked incomplete and the close ends with a fatal error.
int32_t sta5_close_output(Environment *env);

}  // namespace kr
