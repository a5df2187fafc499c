/*
 * Forwards two option requests and hands back each routine's result unchanged.
 */
#include "core/option_bridges.h"

#include "core/errors.h"
#include "core/utilities.h"
#include "platform/compound_stream.h"

namespace kr {

int bridge_stream_copy(Environment *env, const char *text) { return fobj_stream_copy_option(text, &env->ole_state); }

// On any nonzero result, code 231 returns -1 and leaves the caller's number unwritten.
int bridge_dictionary_checksum(Environment *env, uint32_t *out) { return DictionaryChecksum(env, out); }

}  // namespace kr
