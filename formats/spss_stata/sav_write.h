// The SPSS system file writer (output format 22): a plain bytecode-compressed .sav file.
//
// sav_open_output writes the header and the whole dictionary, sav_write_record one case per call,
// sav_close_output ends the data and patches the header's case size and case count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 with the module error composed into the message buffer.
int32_t sav_open_output(Environment *env);
// 0, or -2 when the output file failed while the case was written. Written behind a whole
// transfer (sav_write_behind.h), a failed write is raised at a later case, as this one's.
int32_t sav_write_record(Environment *env);
// 0; 67 without a writer state; 96 when the end of the data or the header patch failed.
int32_t sav_close_output(Environment *env);

// Testing hook: the stage goes to the file once more than this many bytes are staged (0: the
// usual 32 KiB), taken by the next output opened, so that small files make many writes.
void sav_stage_bytes_for_testing(size_t bytes);

}  // namespace kr
