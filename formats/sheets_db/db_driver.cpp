#include "formats/sheets_db/db_driver.h"

namespace kr {

// No driver library can be loaded yet, so no block is ever made; there is nothing to release.
void db_free_driver_block(Environment *, DbDriverBlock *, int) {}

}  // namespace kr
