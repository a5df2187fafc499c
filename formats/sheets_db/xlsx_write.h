// Excel 2007 workbooks (SpreadsheetML packages) as output: one worksheet "Data" with a row of
// variable names, an optional row of variable labels and a row per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kr {

struct Environment;
struct SharedStringTable;

// Creates the package, starts the worksheet and writes its heading rows. 0, or -1 when the XML
// library cannot be bound or the package or its first entry cannot be made (nothing is left on
// disk). An output that exists and cannot be removed, and a missing encoding handler, are fatal.
int32_t xlsx_open_output(Environment *env);
// One row; fatal once the sheet would pass its last row (1,048,576, heading rows included).
int32_t xlsx_write_record(Environment *env);
// Completes the worksheet and writes the fixed parts, the shared strings and the central
// directory. 0, or -1 with a message when any of them could not be written.
int32_t xlsx_close_output(Environment *env);

// The shared-strings part of table, written through an XML text writer into write (which answers
// the bytes it took, or -1). 0, or -1 when the XML library failed or a write was refused.
using XlsxSinkWrite = int (*)(void *context, const char *bytes, int length);
int32_t xlsx_write_shared_strings(const SharedStringTable &table, XlsxSinkWrite write, void *context);
// A text as the shared-strings part stores it: cut after 32,767 characters; tabs, line ends and
// the other control characters, bytes that begin no valid UTF-8 sequence and characters XML
// cannot carry become blanks.
void xlsx_clean_shared_text(const char *text, size_t length, std::string &out);

// Test hooks: every write of the package's file functions past `bytes` bytes fails (-1: off), and
// the worksheet row the next record goes to.
void xlsx_fail_writes_after_for_testing(int64_t bytes);
void xlsx_set_next_row_for_testing(Environment *env, uint32_t row);

}  // namespace kr
