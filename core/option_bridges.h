// The option code's links to routines of other areas of the library. Each forwards to its
// area's routine; where that area cannot do the work, the link answers a failure and changes
// nothing, so no option setting reports work that did not happen.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Whether a message of this kind (1 user message, 4 library diagnostic) and category would reach
// the caller's message callback; messages are formatted only when it would.
bool bridge_message_wanted(const Environment *env, int kind, uint32_t category);
// Sends a formatted message when it is wanted.
void bridge_send_message(Environment *env, int kind, uint32_t category, const char *text);

// Date and time patterns and names: KR_SetDateFmt (kind 1 input patterns, 2 output patterns).
int bridge_set_date_pattern(int handle, int kind, int index, const char *text);
// Missing-value texts of text files: KR_SetNaString (side 1 input, 2 output).
int bridge_set_na_string(int handle, int side, const char *text);
// The accepted spelling of an encoding name ("system" and "CHAR" give the system code set), or
// null when the name is unknown. May raise a fatal error.
const char *bridge_canonical_encoding(Environment *env, const char *name);
// The name of the system's code set.
const char *bridge_system_charset();
// Seed of the row filter's sampling functions (process-wide).
void bridge_set_sampling_seed(int32_t seed);
// Copies a compound-file stream out to a plain file or back (code 229).
int bridge_stream_copy(Environment *env, const char *text);
// Changes the storage type of the named variable (code 230): 0, -1 no such variable, -2 refused.
int bridge_change_variable_type(Environment *env, const char *name, int32_t type);
// The 16-bit dictionary checksum (code 231): 0, or -1 when it cannot be computed.
int bridge_dictionary_checksum(Environment *env, uint32_t *out);
// Whether variable index has a storage-type request (code 232): 1, 0, or -1 no such variable.
int bridge_variable_type_requested(Environment *env, int32_t index);

// Variables by 0-based index of the dictionary list; -1 when no variable has the index.
int bridge_variable_to_string(Environment *env, int32_t index, int32_t width);
int bridge_set_column_width(Environment *env, int32_t index, int32_t width);
int bridge_column_width(Environment *env, int32_t index, int32_t *width);
int bridge_set_cell_note(Environment *env, int32_t index, const char *text, int32_t kind);
// The storage type of a variable, or -1.
int bridge_storage_type(Environment *env, int32_t index);
// Sets a variable's storage type and its type-request mark: 0, or -1.
int bridge_request_storage_type(Environment *env, int32_t index, int32_t type);
// 1 when the dictionary holds a string variable, else 0.
int bridge_has_string_variable(Environment *env);
// Whether an encoder of the input (or output) area opens from the named encoding to UTF-8.
bool bridge_encoding_opens(Environment *env, bool input, const char *name);
// A copy of text in the environment's general arena, or null when it cannot be made.
char *bridge_arena_copy(Environment *env, const char *text);

}  // namespace kr
