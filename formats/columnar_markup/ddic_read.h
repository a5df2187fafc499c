// DDI Codebook documents read (input format 76): a `codeBook` (DDI 2.x) whose `var` elements
// describe the variables of a delimited data file beside it, one field per `var` in document
// order. The dictionary comes from the document; the records come from the data file through the
// indexed delimited record reader.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Reads the document that the input file object holds, makes one variable per `var` of
// `dataDscr` and opens the data file as the input. 0, or -1 with the message composed; a data
// file that cannot be opened is fatal.
int32_t ddic_read_dict(Environment *env);
// Before the core seeks the data file back to the saved position (after a pre-pass): the
// byte-order mark is looked for again at the start. 0.
int32_t ddic_restore_position(Environment *env);
// Puts back the text settings the dictionary routine changed.
int32_t ddic_close_input(Environment *env);

}  // namespace kr
