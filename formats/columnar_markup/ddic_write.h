// DDI Codebook documents written (output format 76): the delimited data file x.dat, filled record
// by record by the delimited writer during the transfer, and the DDI Codebook 2.5 document x.xml
// beside it, written whole at close because it gives the number of records the data file holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/environment.h"

namespace kr {

// The output path the document takes: its extension replaced by ".xml" unless it is ".xml"
// already (any case), so that no other file is ever created at the path asked for.
void ddic_output_name(char *path, size_t size);
// Opens the data file beside the document as the output file object. 0; failures are fatal.
int32_t ddic_open_output(Environment *env);
// One record into the data file (the delimited writer's line); a user-missing value the reader
// kept is written as the value. 0, or -1 when the data file reports an error.
int32_t ddic_write_record(Environment *env);
// Completes the data file and writes the document as the output file object. 0, or -1 with the
// message composed (the document and the data file are then deleted).
int32_t ddic_close_output(Environment *env);
// A new identifier into buffer (at least 33 bytes): a random UUID without its hyphens, whose
// first character is replaced by "Z" when it is a digit. The buffer, or null when the system's
// random source fails.
char *ddic_make_id(char *buffer);

}  // namespace kr
