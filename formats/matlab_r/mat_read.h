// MAT arrays as datasets: the dictionary of the selected member and its records.
#pragma once

#include <cstdint>

#include "formats/matlab_r/mat_container.h"

namespace kr {

}  // namespace kr
