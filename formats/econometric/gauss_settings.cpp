/*
 * Stores the layout choice in the transfer, where gauss_open_output reads it.
 */
#include "formats/econometric/gauss_settings.h"

#include "core/environment.h"

namespace kr {

void gauss_set_v96(Environment *env, int32_t flag) { env->transfer.gauss_v96 = flag; }

}  // namespace kr
