#include "formats/packages/com_init.h"

namespace kr {

// The compound-file layer is the library's own and needs no initialisation, so this always
// succeeds.
int com_init_once(int32_t *flag) {
    if (flag == nullptr || *flag != 0) return 0;
    *flag = 1;
    return 0;
}

}  // namespace kr
