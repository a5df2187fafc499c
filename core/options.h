// The process-wide option table and its application to environments.
#pragma once

namespace kr {

// Loads every option record's current value from its default.
void InitOptionTable();
// Frees the option table's owned values.
void option_table_free_values();

}  // namespace kr
