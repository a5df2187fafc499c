// Delimited text on several cores. For a whole transfer (KR_TransferAllRecords) a reader thread
// (or the caller's) reads the stream's lines ahead in batches and worker threads parse each batch
// into record images and, when the output is delimited text too and its bytes cannot change on
// the way, format each record's output line. From a file that can be read at offsets the reader
// thread only reads blocks of it, cut after their last line end outside quotes, and the workers
// split each block's lines as the stream would; the stream reads on after the last block (the
// end of the file, an unmatched quote, a line too long for a block) with the line number of the
// lines before. The caller's thread still hands the records out one by
// one, in order, through the delimited reader: line counting, the names and labels lines, blank
// rows, the last row, progress, substitution counts, the skip count, the maximum and the row
// filter stay where they were, and a record the workers could not take (a text to cut, whose
// warning belongs to its record) is parsed again on the caller's thread by the same parser.
//
// What reading ahead says (messages of the text stream, an encoding failure, the end of the
// file) is kept with the line it came with and happens when that line is handed out. When the
// transfer stops early, the lines read ahead stay queued and the next reads take them first, so
// one record at a time, positions and counts see the same sequence as without threads.
//
// Other readers read on the caller's thread; when they are written as delimited text, worker
// threads format their records behind them instead (the writer's side, at the end).
#pragma once

#include <cstdint>

#include "core/environment.h"
#include "core/record_run.h"

namespace kr {

// A record a worker parsed: its image, missing codes and string lengths by variable number, and
// its output line when one was formatted (null otherwise).
struct DecodedRecord {
    const unsigned char *image = nullptr;
    const uint16_t *missing = nullptr;
    const uint32_t *lengths = nullptr;
    const char *line = nullptr;
    uint32_t line_length = 0;
};

// Starts the workers for the current delimited input when the transfer allows it (see the
// conditions in the module); true when they started. The parallel_begin of the reader's row.
bool delim_parallel_begin(Environment *env);
// The same with the writer's run encoder (see delim_take_run). The parallel_begin_runs.
bool delim_parallel_begin_runs(Environment *env, const RunEncoder *encoder);
// Stops the workers; lines read ahead stay queued for the next reads. The parallel_end.
void delim_parallel_end(Environment *env);

// The delimited reader's side. The next line read ahead: 1 with *text / *length, -1 at the end of
// the data (a failure met while reading ahead is raised here), 0 when nothing is queued (read the
// stream). Messages kept with the line are delivered first.
int delim_ahead_line(Environment *env, const char **text, uint32_t *length);
// The worker's record for the line handed out last, or null (parse the line here).
const DecodedRecord *delim_take_decoded(Environment *env);
// Puts a worker's record into the record buffer and the variables, as the parser would have.
void delim_apply_decoded(Environment *env, const DecodedRecord &record);
// Keeping a record in its batch (see the module): the fetch cleared the record buffer since
// the last record was handed out (called when the next read starts), and the last record
// reaches the variables (and the buffer, unless retired) because something else will look at them.
void delim_retire_pending(Environment *env);
void delim_settle(Environment *env);
// Hands the writer the records read ahead that reach nothing but the writer, as one run (see
// core/record_run.h), and answers how many it took; the caller counts them. The take_run of the
// reader's row.
size_t delim_take_run(Environment *env, size_t (*write)(Environment *, const RecordRun &));
// Drops whatever is queued (the stream is rewound or closed). Needs the workers stopped.
void delim_drop_ahead(Environment *env);

// The writer's side, for readers that read on the caller's thread (a .sav to CSV): the
// parallel_begin, parallel_flush and parallel_end of the delimited writer's row. While it runs the
// writer stages each record (delim_stage_record) instead of writing it; the lines reach the file
// in order, and a write that fails raises its error as the record it belongs to would have.
bool delim_writer_parallel_begin(Environment *env);
void delim_writer_parallel_flush(Environment *env);
void delim_writer_parallel_end(Environment *env);
int32_t delim_stage_record(Environment *env);

}  // namespace kr
