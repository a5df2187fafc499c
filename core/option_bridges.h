// The option code's links to routines of areas that do not take these requests yet. Each link
// answers a failure and changes nothing, so no option setting reports work that did not happen.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Copies a compound-file stream out to a plain file or back (code 229).
int bridge_stream_copy(Environment *env, const char *text);
// The 16-bit dictionary checksum (code 231): 0, or -1 when it cannot be computed.
int bridge_dictionary_checksum(Environment *env, uint32_t *out);

}  // namespace kr
