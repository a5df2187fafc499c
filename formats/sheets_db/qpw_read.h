// Quattro Pro 9 and later workbooks as worksheet input: the whole workbook is loaded into the
// worksheet reader's cell grid at open, one page per sheet, and read from there as Excel 2007
// workbooks are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;
struct WorksheetGrid;

// The open routine of format 82 (and of 11 for a ".qpw" path, which becomes 82): 0, or -1 when
// the workbook cannot be read (the core then reports "Error Reading Worksheet File: %s").
int32_t qpw_open_input(Environment *env);
// The open routine of format 11: ".qpw" paths (in any case) are Quattro Pro 9 workbooks, every
// other path a Quattro worksheet read through the record-stream reader.
int32_t quattro_open_input(Environment *env);
// True when the path ends in ".qpw" in any case.
bool qpw_path(const char *path);

// Loads the records of a "NativeContent_MAIN" stream into grid: 0, or -1 on any fault of the
// stream (nothing of the grid is then to be used). Messages go to the environment's callback;
// a grid beyond the cell store's bounds ends in the fatal out-of-memory error.
int32_t qpw_load_stream(Environment *env, const uint8_t *data, size_t size, WorksheetGrid &grid);

}  // namespace kr
