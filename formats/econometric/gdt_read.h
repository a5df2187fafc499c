// Reading gretl data files (input format 67): the whole document is parsed during the dictionary
// read and the observations are held in memory.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Parses the document and builds the variables: 1, or -1 with the module's error sentence.
int32_t gdt_read_dict(Environment *env);
// One observation into the record buffer: 0, -1 at the end (the next call starts again at the
// first observation), -2 without a dictionary.
int32_t gdt_read_record(Environment *env);
int32_t gdt_close_input(Environment *env);

}  // namespace kr
