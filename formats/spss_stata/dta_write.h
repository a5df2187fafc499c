// The Stata dataset writer (output format 14): release 118 by default, 119 past 32767
// variables, 117 and the classic releases 104 to 115 on request (write-old-ver, KR_SetStataVer4).
//
// dta_open_output chooses the release and writes everything before the data, dta_write_record
// one observation per call, dta_close_output the strLs and value-label tables and then patches
// the observation count (and, in tagged files, the section map). Every failure is fatal, so the
// core deletes the incomplete output.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

int32_t dta_open_output(Environment *env);
int32_t dta_write_record(Environment *env);
int32_t dta_close_output(Environment *env);
// True when the SE layout is asked for (KR_SetStataVer4 2, or write-stata-se).
bool dta_is_se(Environment *env);

}  // namespace kr
