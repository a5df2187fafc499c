#include "formats/matlab_r/rda_settings.h"

#include "core/environment.h"

namespace kr {

// The R writers keep the object name in their output state; no R writer is present yet, so
// there is never a state to take the name.
int rda_set_object_name(Environment *, const char *) { return -1; }

}  // namespace kr
