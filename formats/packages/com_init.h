// Compound files need no platform component initialisation on this system.
#pragma once

#include <cstdint>

namespace kr {

// 0 when the flag pointer is null or the flag is set; otherwise sets the flag and answers 0.
int com_init_once(int32_t *flag);

}  // namespace kr
