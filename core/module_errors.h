// The sentence a user sees when a format module fails: which file, which format, reading or
// writing, dictionary or data, and the module's code; for codes the user can act on, a sentence of
// its own. The texts are compared by callers and kept exactly as they have always read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/environment.h"

namespace kr {

constexpr uint32_t kModuleErrorInput = 1;
constexpr uint32_t kModuleErrorOutput = 2;
constexpr uint32_t kModuleErrorDictionary = 1;  // opening, dictionary, output header
constexpr uint32_t kModuleErrorData = 2;        // records

// Writes the sentence for the module code into destination (of destination_size bytes; the
// callers pass the environment's message buffer) for the input (direction 1) or output (2) format
// of the environment, in the dictionary (phase 1) or data (2) phase. A format, direction and phase
// without texts leaves the destination's text in place and only appends. Then appends the line
// the file object's error word calls for, the support hint when hint_mode is 1 and the rows allow
// it, and the log hint for callers of kind 2. Records the code in last_module_error; an output
// error marks the output file incomplete, so that closing deletes it. Never fails.
void compose_module_error(Environment *env, uint32_t direction, int32_t code, uint32_t phase, char *destination,
                          int32_t hint_mode, size_t destination_size = kMessageBufferSize);

// The usual call of a failing module: composes into the environment's message buffer and points
// the environment's message at it.
void report_module_error(Environment *env, uint32_t direction, int32_t code, uint32_t phase, int32_t hint_mode);

}  // namespace kr
