#include "core/platform_checks.h"

namespace kr {

int os_is_64bit() { return sizeof(void *) == 8 ? 1 : 0; }

}  // namespace kr
