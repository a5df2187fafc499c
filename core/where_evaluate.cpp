#include "core/errors.h"
#include "core/where.h"

namespace kr {

// No filter can be compiled yet, so where_code is never set; should one appear without an
// evaluator, the transfer stops rather than let records through unfiltered.
bool where_evaluate(Environment *env) { raise_fatal_error(env, "Error:\tThe row filter cannot be evaluated.", ""); }

}  // namespace kr
