// SAS output styles.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The process-wide SAS 7-9 dataset output style (0 is stored as 1) and the copy the catalog
// writer reads.
extern int32_t g_sas_output_style;
extern int32_t g_sas_catalog_style;

void SasOutputStyle(Environment *env, int32_t style);
// SAS 6 writer layout: 1 Windows/OS2 little-endian, 2 Unix big-endian, 4 64-bit DEC Alpha; any
// other value marks the style as not set.
void sas6_set_style(Environment *env, int32_t style);

}  // namespace kr
