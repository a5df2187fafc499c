// SAS output styles.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The process-wide SAS 7-9 dataset output style (0 until first set, 0 is then stored as 1) and
// the copy the catalog writer reads (-1 until first set). Shared by every environment of the
// process: a style set in one environment holds for the SAS 7-9 outputs that any environment opens
// afterwards; an output already open keeps the style it read at its open.
// writer reads.
extern int32_t g_sas_output_style;
extern int32_t g_sas_catalog_style;

void SasOutputStyle(Environment *env, int32_t style);
// SAS 6 writer layout: 1 Windows/OS2 little-endian, 2 Unix big-endian, 4 64-bit DEC Alpha; any
// other value marks the style as not set.
void sas6_set_style(Environment *env, int32_t style);

}  // namespace kr
