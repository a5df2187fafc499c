// Epi Info data files (format 32, ".rec"), the data of the Epi Info and EpiData survey tools.
//
// A file is a header line counting the field descriptors ("%d 1"), one descriptor line per field
// at fixed columns (name 0-11, type code 32-35, width 36-39, prompt from 45), then the records:
// the fields of one record side by side, wrapped in lines of 78 characters, each line ended by
// "!" (any character) and CR LF. The character after the data on a record's last line marks it;
// '?' marks a deleted record.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// The descriptors as variables: 0, or -1 when the header counts no field (message set).
int32_t epi_read_dict(Environment *env);
// The next record that is neither deleted nor blank: 0, or -1 at the end of the data.
int32_t epi_read_record(Environment *env);
// One record's lines into the record area: 0 a record to use, 1 one to skip, or -1 at the end.
int32_t epi_read_raw_record(Environment *env);
int32_t epi_close_input(Environment *env);

// Lays out the fields and writes the header and the descriptors: 0, or -1 (message set).
int32_t epi_open_output(Environment *env);
// One record: 0, or -1 when the output file reports an error.
int32_t epi_write_record(Environment *env);
// The record area in lines of 78 characters, each ended by "!" and CR LF: 0, or -1.
int32_t epi_write_lines(Environment *env);
// Reports the numbers that did not fit their fields: 0.
int32_t epi_close_output(Environment *env);

}  // namespace kr
