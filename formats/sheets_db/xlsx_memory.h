// Out-of-memory end of the Excel 2007 reader.
#pragma once

namespace kr {

struct Environment;

// Raises the fatal error that asks the user to save the workbook as delimited text; never returns.
[[noreturn]] void xlsx_out_of_memory(Environment *env);

}  // namespace kr
