// DDI 3 documents with delimited data (input format 66): the dictionary comes from the DDI 3.1
// instance, the records from the delimited data file beside it, which the delimited record reader
// reads (see ddi3_layout.h for the document's shape).
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Reads the document (the input file object, or the input path when none is open), makes the
// variables with their labels, value labels and missing codes, and leaves the data file open as
// the line stream of the delimited record reader. 0, or -1 when the XML library cannot be bound;
// every other failure is fatal.
int32_t ddi_read_dict(Environment *env);
// Back to the first record of the data file: 0, or -1 without a data file.
int32_t ddi_restore_position(Environment *env);
// Closes the line stream and gives back the caller's input delimiter. 0.
int32_t ddi_close_input(Environment *env);

}  // namespace kr
