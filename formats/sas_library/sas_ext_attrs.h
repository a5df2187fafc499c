// SAS extended attributes: named values of a dataset or of its variables, kept by SAS in a
// companion SAS dataset (".sas7bxat", member type "EXTATTR ") of eight columns: ATTR_NAME,
// COLUMN_NAME, CHARVALUE, NUMVALUE, SEGLEN, FLAGS, COLNUM, SEGNUM. The first row is the "length
// row" (no name, no column number; NUMVALUE the longest value length); values longer than a row
// holds are split over rows with segment numbers from 1. Both directions go through a nested
// environment: the companion is read as a SAS 7-9 input and written as the attribute dataset
// output (format 75).
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Reads the companion named by read-ext-attr-name and hangs its attributes on the environment and
// its variables: 0, or a negative code; a failure with a message is raised as a fatal error.
int32_t sas_read_extended_attributes(Environment *env);
// Writes the companion beside the SAS output: 0, or a code (the main output stays as written).
int32_t sas_write_extended_attributes(Environment *env);

// Read codes of rows the attribute table cannot hold (beside those of the file's own checks).
constexpr int32_t kAttrColumnOutside = 91;   // COLNUM outside 0..number of variables
constexpr int32_t kAttrSegmentOutside = 92;  // SEGNUM outside 1-4095
constexpr int32_t kAttrNoLengthRow = 93;     // segmented rows without a length row
constexpr int32_t kAttrJoinTooLong = 94;     // joined text longer than the length row's NUMVALUE
constexpr int32_t kAttrLengthTooLarge = 95;  // a length row's NUMVALUE above 1 MiB

}  // namespace kr
