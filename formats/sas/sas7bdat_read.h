// Reading SAS 7-9 datasets (formats 38 and 62: .sas7bdat, .sd7) of every platform, with rows
// stored plain or compressed by run-length (RLE) or Ross Data Compression (RDC).
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The header and the whole dictionary: names, types, widths, formats, labels, the dataset label.
// 0, or -1 with the module error composed into the environment's message.
int32_t sas7_read_dict(Environment *env);
// The next row that is not deleted into the record buffer: 0, -1 after the last row (the reader
// then starts over at the first), -2 after an error (message set).
int32_t sas7_read_record(Environment *env);
// Back to the first row: 0; 37 without an input file.
int32_t sas7_restore_position(Environment *env);
int32_t sas7_close_input(Environment *env);

// The row compression of the open input: 0 none, 1 RLE, 2 RDC; -1 without a SAS 7-9 input.
int32_t sas7_compression_kind(Environment *env);

// 0 and the index (1-10) of a platform code; 3 for the code 0; 4 for a code not in the table.
int sas_platform_index(uint32_t code, int *index);

// The missing code of a number widened to an 8-byte little-endian double (bytes), stored in a column
// of width bytes, by missing-value family (0 Windows, 1 MVS, 2 Unix, 3 other writers): 0 for an
// ordinary number, 1 ".", 2-27 .A-.Z, 29 "._".
uint8_t sas_classify_missing(const unsigned char *bytes, uint32_t width, int family);

}  // namespace kr
