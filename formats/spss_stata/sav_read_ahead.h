// SPSS system files read ahead for a whole transfer (KR_TransferAllRecords): a thread of its own
// decodes the cases (bytecode, zlib blocks or plain units) into batches of record images and
// missing codes, while the caller's thread hands them out one at a time through the reader, so
// that the fetch, the row filter, the counts and the writer see every case where they did, on
// the caller's thread, and the decoding no longer stands in the writer's way.
//
// What the reading said (progress reports of the file object, a failure) is kept with the case
// it came with and happens when that case is handed out; the end of the data, a damaged case and
// a read error under a case stop the thread where the serial reader would have stopped. When the
// transfer stops early, the cases read ahead stay queued and the next reads take them first, so
// one case at a time, saved positions and counts see the same sequence as without the thread.
#pragma once

#include <cstddef>

namespace kr {

struct Environment;

// Starts the thread for the current SPSS input when the transfer allows it; true when it did.
// The parallel_begin of the reader's row.
bool sav_parallel_begin(Environment *env);
// Stops the thread; cases read ahead stay queued for the next reads. The parallel_end.
void sav_parallel_end(Environment *env);

// For tests and fuzz targets: batches of about this many bytes of record images (0: the usual
// size), so that small files span several.
void sav_ahead_batch_bytes_for_testing(size_t bytes);
// For tests and fuzz targets: whole transfers without plans, every case decoded unit by unit as
// outside a whole transfer (true); the bytes at hand for decoding a case through a plan cut to at
// most this many (0: all of them), so that cases often reach beyond them.
void sav_plans_off_for_testing(bool off);
void sav_plan_window_for_testing(size_t bytes);

}  // namespace kr
