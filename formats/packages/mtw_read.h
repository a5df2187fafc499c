// Reading Minitab worksheets (format 37) of versions 10 to 18.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The dictionary: every column is loaded into memory, the rows are delivered by mtw_read_record
// (mtw_state.h). 0, -3 when the state cannot be made; a damaged or foreign file is a fatal error.
int32_t mtw_read_dict(Environment *env);

}  // namespace kr
