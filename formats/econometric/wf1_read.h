// Reading EViews workfiles of versions 6 to 8 (input format 70). The whole workfile loads during
// the dictionary read; records are then served from memory.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -2 with the module's error sentence in the message buffer.
int32_t wf1_read_dict(Environment *env);
// One observation: 0, -1 after the last (the pass rewinds), -2 on a failure.
int32_t wf1_read_record(Environment *env);
int32_t wf1_restore_position(Environment *env);
int32_t wf1_close_input(Environment *env);

}  // namespace kr
