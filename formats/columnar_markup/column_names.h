// Column names of the columnar outputs (Parquet, Feather). Their names are case-sensitive UTF-8 of
// any characters, so the core gives them no name step; but two columns of one name lose one of
// them in readers that key a table by its column names (data frames, JavaScript objects), and some
// readers refuse such a file. A delimited input with a repeated heading gives exactly that.
#pragma once

namespace kr {

struct Environment;

// Gives every selected variable whose output name an earlier selected variable already uses the
// name with the first decimal counter (0, 1, ...) appended that no selected variable uses, cut at a
// character boundary so that it fits a name, with one warning for each name changed.
void make_column_names_distinct(Environment *env);

}  // namespace kr
