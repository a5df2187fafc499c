// Where the data of the worksheet input begins, for the dictionary exports.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The row where data begins in the worksheet input; 0 without one.
int32_t wks_get_start_row(Environment *env);
// The page (sheet) where data begins in the worksheet input; 0 without one.
int32_t wks_get_start_page(Environment *env);

}  // namespace kr
