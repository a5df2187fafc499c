// Reading Statistica 7+ data files (format 61): the dictionary at the end of the file, then one
// fixed-length case per call from the data area after the header.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0 when the dictionary is built, -2 after the message was set.
int32_t sta_read_dict(Environment *env);
// 0 a case in the record buffer, -1 no more cases (the input is back at the first), -2 failure.
int32_t sta_read_record(Environment *env);
// Remembers the next case to read / goes back to it. 0, or -1 after a message when the input
// cannot be brought back. Nothing without a state.
int32_t sta_save_position(Environment *env);
int32_t sta_restore_position(Environment *env);
int32_t sta_close_input(Environment *env);

}  // namespace kr
