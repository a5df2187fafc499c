// The record loop: fetching records from the reader and handing them to the writer.
//
// Exports (korrapin.h): KR_TransferOneRecord, KR_TransferNRecords, KR_TransferAllRecords,
// KR_GetPercentTransferred, KR_GetCasesMoved, KR_GetCasesDropped.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The core fetch routine installed in every environment (callers go through env->fetch_record):
// 0 with the next accepted record in the record buffer, -1 at the end of the data or at the record
// maximum, or the reader's other non-zero result. Applies the skip count, the record maximum and
// the row filter, and counts every reader call in records_read.
int32_t FetchRecord(Environment *env);

// Hands the record buffer to the writer: 0 when written (counted in records_written), the
// writer's non-zero result, -1 when the output file reports an error after a zero result, or 1
// when the row filter rejected a caller-built record. A writer failure that the output file
// reports as a write error is fatal.
int32_t WriteOneRecord(Environment *env);

// The fatal error of an output file that reports a failed write.
[[noreturn]] void raise_write_error(Environment *env);

// Marks the output file, when there is one, as incomplete: closing the files then deletes it.
void mark_output_incomplete(Environment *env);

// The threads a whole transfer may use, the caller's included: KR_SetWorkerCount's count, or one
// per processor when it is 0 (the default). Below 2 the transfer runs on the caller's thread only.
int transfer_thread_count(const Environment *env);

}  // namespace kr
