// Excel 2007 workbooks (SpreadsheetML packages) as worksheet input.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct WorksheetSource;

// True when the source begins with the zip signature (50 4B 03 04).
bool xlsx_is_package(const WorksheetSource &source);

// Loads the whole package into the worksheet reader's cell grid and makes the reader's state:
// 0, or -1 when the XML library cannot be bound. Every fault of the package is fatal.
int32_t xlsx_open_source(Environment *env, const WorksheetSource &source);

}  // namespace kr
