// DDI 3 documents with delimited data (output format 66): the DDI 3.1 instance at the output path,
// written whole when the output opens, and the data file beside it (the output path with the
// extension ".dat"), which the delimited record writer fills (see ddi3_layout.h).
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Writes the document and opens the data file as the output file object. 0, or -1 (the message
// set) when the XML library cannot be bound, the output slot is taken or the document cannot be
// written; the document is then removed. A data file that cannot be replaced or created is fatal.
int32_t ddi_open_output(Environment *env);
// The data file's records: user-missing values a reader kept are written as their values, which
// the document declares missing.
int32_t ddi_write_record(Environment *env);

// Test hook: the document's writes fail once more than bytes have been written (-1: never).
void ddi_fail_document_writes_after_for_testing(int64_t bytes);

}  // namespace kr
