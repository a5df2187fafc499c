// Writing Minitab worksheets of version 19 (format 86, .mwx): a zip archive of a metadata
// document and one worksheet document, both JSON (mtw19_layout.h). Every value is kept in the
// worksheet document until the files close, when the document is written and the archive
// completed; a failure on the way leaves no file behind.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Creates the archive, writes the metadata and starts the worksheet document. 0 or a negative
// code, with the format's sentence as the environment's message.
int32_t mtw19_open_output(Environment *env);
// Appends one value of every selected variable. 0, or -1 after a failure (the sentence set).
int32_t mtw19_write_record(Environment *env);
// Completes the counts, writes the worksheet document and closes the archive. 0 or a code; a
// failure composes the sentence and marks the output for deletion.
int32_t mtw19_close_output(Environment *env);

// Test hook: the number of rows a worksheet may hold (0 restores the default).
void mtw19_set_row_limit_for_testing(uint64_t rows);

}  // namespace kr
