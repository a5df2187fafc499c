/*
 * Stores the SAS output styles that writers read: the SAS 7-9 style in two globals set together,
 * the SAS 6 style in the environment given.
 */
#include "formats/sas/sas_settings.h"

#include "core/environment.h"

namespace kr {

int32_t g_sas_output_style = 0;
int32_t g_sas_catalog_style = -1;

void SasOutputStyle(Environment *, int32_t style) {
    g_sas_output_style = style == 0 ? 1 : style;
    g_sas_catalog_style = g_sas_output_style;
}

void sas6_set_style(Environment *env, int32_t style) {
    bool known = style == 1 || style == 2 || style == 4;
    env->transfer.sas6_style = known ? style : 0;
    env->transfer.sas6_style_set = known ? 1 : 0;
}

}  // namespace kr
