// SPSS system file output written behind the record loop. In a whole transfer the writer still
// encodes each case on the caller's thread, but the full stretches of bytecode it stages go to
// the file on a thread of their own, so that the record loop does not wait for the system's
// write calls.
//
// A write fails later than it would have without the thread, when later cases are already
// encoded. Everything those cases could show is held back until the write before them is known
// to have succeeded: the messages (and progress reports) sent meanwhile are kept in their order
// and delivered once the bytes sent before them reached the file, and a failed write puts the
// counts, the record and the variables back to what they were when the case whose encoding sent
// those bytes ended, drops what was said after it, and fails as that case would have.
#pragma once

#include <cstddef>

namespace kr {

struct Environment;
struct SavWriterState;

// The parallel_begin, parallel_flush and parallel_end of the writer's row: true when the thread
// started. The flush writes everything staged and raises a write that failed (in the failing
// case's place); the end stops the thread and hands the file back.
bool sav_writer_parallel_begin(Environment *env);
void sav_writer_parallel_flush(Environment *env);
void sav_writer_parallel_end(Environment *env);

// The record writer's side, while a thread writes behind it (SavWriterState::behind): staged
// bytes to write (kept with the case being encoded until it ends), and the end of a case, which
// hands them on and raises a failure of an earlier write.
void sav_behind_take(SavWriterState &s, const unsigned char *bytes, size_t count);
void sav_behind_case_end(SavWriterState &s);

}  // namespace kr
