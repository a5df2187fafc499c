// Writing gretl data files (output format 67): a plain cross-section document in UTF-8 with one
// optional row-label variable; string variables other than it are left out.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Writes everything up to the observations line: 0, or -1 with the module's error sentence.
int32_t gdt_open_output(Environment *env);
// One obs element: 0, or -2 with the module's error sentence.
int32_t gdt_write_record(Environment *env);
// Ends the document and rewrites its counts in place: 0, or the failing step's code (the output
// is then marked incomplete).
int32_t gdt_close_output(Environment *env);

}  // namespace kr
