// The input side of a transfer: opening the input by format id, the members of containers,
// dictionary reading, saving and restoring the input position, and the reader's close.
//
// Exports (korrapin.h): KR_OpenInputFile, KR_GetNCases, KR_ReadDict, the member and table
// exports, KR_SavePosn and KR_RestorePosn.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// The reader's close by input format id: the worksheet reader for worksheet inputs (then
// input_is_worksheet is 0), the driver's close for database sources, else the module's close.
// Module state and file objects stay for release_transfer. Runs whatever the module answers.
void close_input(Environment *env);

// Zeroes the transfer group and releases what it owns (file objects, encoders, arenas, module
// state). Mode 0 keeps the per-item encoding error counters and last_module_error; mode 1
// clears everything.
void ResetEnvironmentState(Environment *env, int mode);

// Test hook: the routine that opens input file objects (fobj_open by default; null restores it).
using InputFileOpener = FileObject *(*)(Environment *env, const char *path, const char *mode, int32_t buffer_size);
void input_file_opener_for_testing(InputFileOpener opener);

}  // namespace kr
