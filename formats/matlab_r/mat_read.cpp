// MAT arrays as datasets: the dictionary of the selected member and its records.
#include "formats/matlab_r/mat_read.h"

#include "core/environment.h"

namespace kr {

int32_t mat_restore_records(Environment *, MatlabInputState &) { return 0; }

}  // namespace kr
