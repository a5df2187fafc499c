// Writing S-PLUS data objects (format 17): one version-3 data frame with 4-byte words, in the
// byte order of the output setting. Every count and offset precedes the data it describes, so
// the columns are held in memory and the file is written when the output closes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

int32_t splus_open_output(Environment *env);
// 0 always: the values go to memory.
int32_t splus_write_record(Environment *env);
// 0, or 1 when the file could not be written whole (the output is then deleted).
int32_t splus_close_output(Environment *env);

}  // namespace kr
