// Settings of the R writers.
#pragma once

namespace kr {

struct Environment;

// Replaces the name of the data frame an R output writes (an empty name clears it): 0, or -1
// without an R output state or when the copy fails.
int rda_set_object_name(Environment *env, const char *name);

}  // namespace kr
