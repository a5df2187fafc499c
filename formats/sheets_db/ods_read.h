// OpenDocument spreadsheets (zip packages whose content.xml holds the tables) as worksheet input.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct WorksheetSource;

// Loads content.xml of the package into the worksheet reader's cell grid, one page per table,
// and makes the reader's state: 0, or -1 when the XML library cannot be bound. Every fault of the
// package is fatal; a package without content.xml leaves a workbook without pages.
int32_t ods_open_source(Environment *env, const WorksheetSource &source);
// The open routine of the format table: the input path.
int32_t ods_open_input(Environment *env);

}  // namespace kr
