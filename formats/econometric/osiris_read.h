// OSIRIS datasets read (format 36, input only): a dictionary of 80-byte EBCDIC records (".dct",
// ".dict") and the fixed-column data file beside it (".data", else ".dat"), in EBCDIC or ASCII.
#pragma once

#include <cstdint>
#include <string>

namespace kr {

struct Environment;

// The data file of a dictionary: the path with the extension ".data", or ".dat" when no file of
// the first name can be read.
std::string osiris_data_path(const char *dictionary_path);

// The variables: their number, or -1 when the first record is not the big-endian integer 1.
// Afterwards the input file object is the data file. Failures are fatal.
int32_t osiris_read_dict(Environment *env);
// One data record: 0, or -1 at the end. A record cut short is fatal.
int32_t osiris_read_record(Environment *env);
// The record count goes with the file position the core saves and restores.
int32_t osiris_save_position(Environment *env);
int32_t osiris_restore_position(Environment *env);
int32_t osiris_close_input(Environment *env);

}  // namespace kr
