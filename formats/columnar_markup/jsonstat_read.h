// Reading JSON-stat documents (format 73): statistical cubes published as one `value` array and
// dimensions with categories, in the 1.x and 2.0 forms, unfolded into one record per cell.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Parses the document through the input file object and builds the variables: one string per
// dimension and one value variable, or one value variable per category of a metric dimension.
// 0, or -1 after closing the reader with the module error composed in the message.
int32_t jstat_read_dict(Environment *env);
// The next cell (or row of metric cells): 0, -1 at the end (the cursor rewound), -2 after a
// composed data error; 101 without a reader.
int32_t jstat_read_record(Environment *env);
int32_t jstat_close_input(Environment *env);

}  // namespace kr
