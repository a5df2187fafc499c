// Writing EViews workfiles (output format 71): an undated single-page workfile of version 800484.
// The open lays out and writes every structure of the file, leaving a data area per series; the
// records fill those areas in blocks of at most 1,000 observations. The number of observations
// must therefore be known when the output opens.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or the module's code with its sentence in the message buffer.
int32_t wf1_open_output(Environment *env);
// 0, or -1 with the module's sentence composed for the data phase.
int32_t wf1_write_record(Environment *env);
// Completes a short transfer (the unfinished block, NA for the rest) and frees the context: 0, or
// the module's code when a write failed.
int32_t wf1_close_output(Environment *env);

}  // namespace kr
