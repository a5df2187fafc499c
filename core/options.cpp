#include "core/options.h"

#include "core/environment.h"
#include "core/errors.h"

namespace kr {

// The option records are not defined yet: the table is empty, so loading and applying it
// change nothing.
void InitOptionTable() {}
void option_table_free_values() {}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_ApplyOptionDefaults(int handle, int format_id, int output_only) {
    (void)format_id;
    (void)output_only;
    if (env_lookup(handle) == nullptr) return KR_ERR_BAD_HANDLE;
    return 0;
}
