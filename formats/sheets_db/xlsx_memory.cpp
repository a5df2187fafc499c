/*
 * Ends a read of an Excel 2007 file that ran out of memory, through one fixed fatal message that
 * names a way round.
 */
#include "formats/sheets_db/xlsx_memory.h"

#include "core/errors.h"

namespace kr {

void xlsx_out_of_memory(Environment *env) {
    raise_fatal_error(env,
                      "Korrapin cannot obtain enough memory to read your Excel 2007 file\n"
                      " Please save it in Excel as a delimited ASCII (csv) file\n"
                      "Then read your newly saved file in Korrapin",
                      nullptr);
}

}  // namespace kr
