// Reading XML Document files (input format 59): the own layout with its dictionary and any row
// set. The whole document is held in memory from the dictionary read until the input closes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Parses the document, validates it against its schema when asked, recognises the layout and
// builds the variables: 1, or -1 with the module's error sentence.
int32_t xmldoc_read_dict(Environment *env);
// One row into the record buffer: 0, -1 after the last row (the next call starts again at the
// first), -2 on failure.
int32_t xmldoc_read_record(Environment *env);
int32_t xmldoc_close_input(Environment *env);

}  // namespace kr
