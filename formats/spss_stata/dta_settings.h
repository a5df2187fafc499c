// Settings of the Stata writer made before an output is opened.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The Stata version to emulate (option write-old-ver): 5 to 18 into the output-version slot
// (code 77); 1 means 17, 0 or a value out of range 18.
void dta_set_write_version(Environment *env, int32_t version);
// Release byte of the Stata output: 2 release 111 with the SE layout, 1 or more 108, a negative
// value 105, 0 release 110.
void dta_set_release(Environment *env, int32_t value);

}  // namespace kr
