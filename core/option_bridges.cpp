#include "core/option_bridges.h"

#include "core/errors.h"
#include "core/utilities.h"
#include "platform/compound_stream.h"

namespace kr {

int bridge_stream_copy(Environment *env, const char *text) { return fobj_stream_copy_option(text, &env->ole_state); }

int bridge_dictionary_checksum(Environment *env, uint32_t *out) { return DictionaryChecksum(env, out); }

int bridge_type_request_list(Environment *env, int32_t, const char *) {
    set_message(env, "Error:\tVariable types cannot be changed by a type request list yet.");
    return -1;
}

}  // namespace kr
