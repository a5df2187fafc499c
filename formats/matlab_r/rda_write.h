// Writing R data frames: ASCII workspaces (format 51, save(ascii = TRUE)), XDR workspaces of
// serialization versions 2 (83) and 3 (84), and single objects (87, saveRDS()).
//
// R stores a data frame column by column, so the writer keeps every value in memory, per column,
// while the records arrive, and lays the whole file out when the output closes. The object name
// of a workspace is set with rda_set_object_name (formats/matlab_r/rda_settings.h).
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Makes the writer's state and one empty column per selected variable: 0, or -1 with the
// module's error sentence.
int32_t rda_open_output(Environment *env);
// Appends the record's values to the columns: 0, or -2 with the module's error sentence.
int32_t rda_write_record(Environment *env);
// Writes the file: 0, or the failed steps' codes (the incomplete output is removed, an error
// logged). The state is released whatever happens.
int32_t rda_close_output(Environment *env);

}  // namespace kr
