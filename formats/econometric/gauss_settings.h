// Settings of the Gauss writer made before an output is opened.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 1 the single-file layout of version 96, 0 the version 89 pair of data and header files.
void gauss_set_v96(Environment *env, int32_t flag);

}  // namespace kr
