// The SAS 7-9 dataset writer (output formats 38, release 8, and 62, release 9; 75, the dataset of
// extended attributes): an uncompressed .sas7bdat file for the platform of the SAS output style.
//
// sas7_open_output lays out the dictionary (column texts, names, attributes, formats and labels)
// on as many pages as it needs and reserves the three fixed subheaders on page 1;
// sas7_write_record puts one row per call straight into the page buffer; sas7_close_output writes
// the last page and the file header, then reads page 1 back to fill in the fixed subheaders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the module error composed into the message buffer.
int32_t sas7_open_output(Environment *env);
// 0, or -1 with the data error composed (the writer's state is then gone).
int32_t sas7_write_record(Environment *env);
// 0; without a state (a failed open or record) 0 as well; 108 or 109 when the last page, the
// header or the rewrite of page 1 failed (the output is then marked incomplete).
int32_t sas7_close_output(Environment *env);

// size bytes from the C library's allocator, each set to fill, into *out: 0, or 2 when the
// allocation fails (*out is then null). Release with std::free.
int32_t sas7_alloc_filled(Environment *env, void **out, size_t size, unsigned char fill);

// The current time as a SAS datetime (seconds since 1960-01-01), little-endian, into out.
unsigned char *sas_datetime_now(unsigned char out[8]);

}  // namespace kr
