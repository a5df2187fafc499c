// The row filter at transfer time: the compiled condition that decides whether a record is kept.
#pragma once

#include "core/environment.h"

namespace kr {

// Evaluates the environment's compiled row filter (where_code, which must be set) on the
// current record: true keeps the record. May raise a fatal error.
bool where_evaluate(Environment *env);

}  // namespace kr
