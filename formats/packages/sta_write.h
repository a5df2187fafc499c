// Writing Statistica 7+ data files (format 61): the header at open, one fixed-length case per
// call, and the dictionary, built at open in a memory file, appended at close; the case count is
// patched into the header and the closing block last.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or the module's code after the message was set.
int32_t sta_open_output(Environment *env);
// 0, or -1 after the message was set.
int32_t sta_write_record(Environment *env);
// 0; a file that cannot be finished is marked incomplete and the close ends with a fatal error.
int32_t sta_close_output(Environment *env);

}  // namespace kr
