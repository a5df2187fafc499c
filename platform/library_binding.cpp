#include "platform/library_binding.h"

namespace kr {

int enc_bind_iconv(Environment *) { return 0; }

}  // namespace kr
