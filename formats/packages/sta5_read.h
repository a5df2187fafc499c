// Reading Statistica 5/6 data files (format 30): the dictionary blocks after the header, then
// one case per call from the data area.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0 when the dictionary is built, -1 after the message was set.
int32_t sta5_read_dict(Environment *env);
// 0 a case in the record buffer, -1 no more cases (the next call starts again), -2 without a
// state or after the message was set.
int32_t sta5_read_record(Environment *env);
// Back to the first case: 0, -1 when the seek fails, -2 without a state.
int32_t sta5_restore_position(Environment *env);
// 0, or -3 without a state.
int32_t sta5_close_input(Environment *env);

}  // namespace kr
