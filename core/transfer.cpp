// The record loop. One record buffer carries every record from the reader to the writer: the
// fetch clears it and lets the reader fill it, the write hands it to the writer. Nothing here
// allocates or formats a message per record; messages are made only on the way out of a failure.
#include "core/transfer.h"

#include <cstring>
#include <thread>

#include "core/environment.h"
#include "core/errors.h"
#include "core/option_slots.h"
#include "core/record_run.h"
#include "core/transcode_dictionary.h"
#include "core/where.h"
#include "formats/registry.h"
#include "formats/sheets_db/wks_settings.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

namespace {

[[noreturn]] void raise_read_error(Environment *env) {
    raise_fatal_errorf(env,
                       "An error (0x%X) occurred while reading the input file\n [%s]\nNormally it happens when the "
                       "file is truncated (i.e. physically damaged)  or due to an I/O error.\nPlease make sure "
                       "that the input file is valid and readable.",
                       env->transfer.input_file->error_bits, env->transfer.input_path);
}

bool at_record_maximum(const Environment *env, int32_t maximum) {
    return maximum != 0 && env->transfer.records_read >= static_cast<double>(maximum);
}

bool files_open(const Environment *env) { return env->transfer.input_open != 0 && env->transfer.output_open != 0; }

// A whole transfer lets the reader work ahead on other threads and the writer format behind on
// them, where they can; the records still reach the filter, the counts and the writer one at a
// time on this thread. (A reader that formats the output itself leaves the writer nothing to do
// there: its writer declines.)
class ParallelTransfer {
public:
    explicit ParallelTransfer(Environment *env) : env_(env) {
        const ReaderOps &r = format_ops(env->transfer.input_format_id).reader;
        const WriterOps &w = format_ops(env->transfer.output_format_id).writer;
        // A writer that takes runs of records gives the reader's workers its encoder.
        const RunEncoder *encoder = nullptr;
        if (r.parallel_begin_runs != nullptr && r.take_run != nullptr && w.run_encoder != nullptr &&
            w.write_run != nullptr && env->transfer.write_record == w.write_record && runs_allowed(env))
            encoder = w.run_encoder(env);
        if (r.parallel_end != nullptr) {
            if (encoder != nullptr ? r.parallel_begin_runs(env, encoder)
                                   : r.parallel_begin != nullptr && r.parallel_begin(env))
                reader_end_ = r.parallel_end;
        }
        if (reader_end_ != nullptr && encoder != nullptr) {
            take_run_ = r.take_run;
            write_run_ = w.write_run;
        }
        try {
            if (w.parallel_begin != nullptr && w.parallel_flush != nullptr && w.parallel_end != nullptr &&
                env->transfer.write_record == w.write_record && w.parallel_begin(env)) {
                writer_flush_ = w.parallel_flush;
                writer_end_ = w.parallel_end;
            }
        } catch (...) {
            // No destructor runs for a constructor that throws: the reader's threads stop here.
            if (reader_end_ != nullptr) reader_end_(env);
            throw;
        }
    }
    ~ParallelTransfer() {
        if (writer_end_ != nullptr) writer_end_(env_);
        if (reader_end_ != nullptr) reader_end_(env_);
    }
    ParallelTransfer(const ParallelTransfer &) = delete;
    ParallelTransfer &operator=(const ParallelTransfer &) = delete;

    // Moves the next run of records from the reader to the writer in one step, counted as the
    // fetch and the write count each record; 0 when the next record must come the usual way (or
    // the output already failed, which the usual way reports).
    size_t move_run() {
        if (take_run_ == nullptr) return 0;
        TransferState &t = env_->transfer;
        if (t.output_file != nullptr && t.output_file->error_bits != 0) return 0;
        const size_t n = take_run_(env_, write_run_);
        if (n == 0) return 0;
        t.records_read += static_cast<double>(n);
        const Encoder *input = enc_slot(env_, kInputArea, 0);
        if (input == nullptr || (input->flags & ENC_PREPASS) == 0) t.cases_accepted += static_cast<double>(n);
        t.records_written += static_cast<int32_t>(n);
        if (t.record_strings != nullptr) t.record_strings->measured_record = -1;
        return n;
    }

    // Runs the record loop; what the writer still holds is written when it ends, however it ends.
    template <class Loop>
    int run(Loop &&loop) {
        int result;
        try {
            result = loop();
        } catch (...) {
            if (writer_flush_ != nullptr) writer_flush_(env_);
            throw;
        }
        if (writer_flush_ != nullptr) writer_flush_(env_);
        return result;
    }

private:
    // Runs skip the fetch and the write, so only where those would do nothing per record but
    // count: no filter, maximum or skipped records, no text conversion or width check, the
    // default fetch, and a transfer of the reader's records.
    static bool runs_allowed(Environment *env) {
        const TransferState &t = env->transfer;
        return t.transfer_mode == 0 && t.where_code == nullptr && opt_max_records(env) == 0 &&
               opt_skip_count(env) <= 1 && env->fetch_record == &FetchRecord &&
               opt_recs_to_optimize(env) == kOptimizeAllRecords && !enc_input_record_converts(env) &&
               !enc_output_record_converts(env);
    }

    Environment *env_;
    size_t (*take_run_)(Environment *, size_t (*)(Environment *, const RecordRun &)) = nullptr;
    size_t (*write_run_)(Environment *, const RecordRun &) = nullptr;
    void (*reader_end_)(Environment *) = nullptr;
    void (*writer_flush_)(Environment *) = nullptr;
    void (*writer_end_)(Environment *) = nullptr;
};

}  // namespace

void raise_write_error(Environment *env) {
    raise_fatal_errorf(env,
                       "An error occurred while writing the output file\n [%s]\nNormally it happens due to an I/O "
                       "error or lack of available hard drive space.",
                       env->transfer.output_path);
}

void mark_output_incomplete(Environment *env) {
    if (env->transfer.output_file != nullptr) env->transfer.output_file->error_bits |= kFileIncompleteOutput;
    else if (env->transfer.output_open) env->transfer.output_incomplete = 1;
}

int32_t FetchRecord(Environment *env) {
    TransferState &t = env->transfer;
    const int32_t maximum = opt_max_records(env);
    const int32_t skip = opt_skip_count(env);
    if (at_record_maximum(env, maximum)) return -1;
    // A database driver sets every selected value of each row (a missing text gets its
    // terminator), so its rows need no clearing; wide text columns would make that the cost of
    // the whole transfer.
    if (t.record_buffer != nullptr && (t.input_kind & 1) == 0) {
        if (t.read_record != nullptr && t.record_cleared_by == t.read_record) t.record_clear_due = 1;
        else std::memset(t.record_buffer, 0, static_cast<size_t>(t.record_buffer_size));
    }
    if (t.read_record == nullptr) return -2;

    for (;;) {
        const int32_t rc = t.read_record(env);
        // A reader that answered "record" although its file failed under it would hand on garbage.
        if (rc == 0 && t.input_file != nullptr && (t.input_file->error_bits & kFileErrorRead) != 0)
            raise_read_error(env);
        t.records_read += 1;
        if (rc != 0) return rc;
        // With skip count s the first s - 1 records are read and dropped.
        bool keep = skip == 0 || static_cast<double>(skip) <= t.records_read;
        if (keep) {
            if (t.transfer_mode == 1) t.records_written += 1;
            keep = t.where_code == nullptr || where_evaluate(env);
        }
        if (keep) break;
        // The maximum counts reader calls, dropped records included.
        if (at_record_maximum(env, maximum)) return -1;
    }

    const Encoder *input = enc_slot(env, kInputArea, 0);
    if (input == nullptr || (input->flags & ENC_PREPASS) == 0) t.cases_accepted += 1;
    enc_transcode_input_record(env, static_cast<int>(t.records_read));
    return 0;
}

int32_t WriteOneRecord(Environment *env) {
    TransferState &t = env->transfer;
    const int record_number = t.records_read > 0 ? static_cast<int>(t.records_read - 1) : 0;
    if (int rc = enc_encode_output_record(env, record_number); rc != 0) return rc;
    if (t.transfer_mode == 2 && t.where_code != nullptr) {
        // Caller-built records reach the filter here: no reader counted them.
        t.records_read += 1;
        if (!where_evaluate(env)) return 1;
    }
    if (t.write_record == nullptr) return -1;
    int32_t rc = t.write_record(env);
    if (FileObject *f = t.output_file) {
        if (rc != 0 && (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) raise_write_error(env);
        if (rc == 0 && f->error_bits != 0) rc = -1;
    }
    if (rc >= 0) t.records_written += 1;
    return rc;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_TransferOneRecord(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (!files_open(env)) return KR_ERR_RECOVERY;

    int32_t fetched = -1;
    int rc = guarded(
        env, [&] { return fetched = env->fetch_record(env); },
        [&](int) {
            mark_output_incomplete(env);
            return -1;
        });
    if (rc != 0) {
        // The end of the data is no failure; a read error leaves an incomplete output.
        if (fetched < -1) mark_output_incomplete(env);
        return -1;
    }
    rc = guarded(env, -2, [&] { return WriteOneRecord(env); });
    if (rc != 0) {
        if (rc < 0) mark_output_incomplete(env);
        return -2;
    }
    return 0;
}

extern "C" KR_API int KR_TransferNRecords(int handle, uint32_t n) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (!files_open(env)) return KR_ERR_RECOVERY;
    int rc = guarded(
        env,
        [&] {
            uint32_t written = 0;
            while (written < n) {
                const int32_t f = env->fetch_record(env);
                if (f == -1) break;
                if (f < -1) return -2;
                const int32_t w = WriteOneRecord(env);
                if (w < 0) return -3;
                if (w == 0) ++written;
            }
            return static_cast<int>(written);
        },
        [](int) { return -4; });
    if (rc < 0) mark_output_incomplete(env);
    return rc;
}

extern "C" KR_API int KR_TransferAllRecords(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    wks_set_return_null_rows(env, 0);
    if (!files_open(env)) return KR_ERR_RECOVERY;
    int rc = guarded(
        env,
        [&] {
            ParallelTransfer parallel(env);
            const RecordStringScope strings(env);
            const int rc = parallel.run([&] {
                for (;;) {
                    if (parallel.move_run() != 0) continue;
                    const int32_t f = env->fetch_record(env);
                    if (f == -1) break;
                    if (f < -1) return -1;
                    if (WriteOneRecord(env) < 0) return -2;
                }
                return 0;
            });
            return rc < 0 ? rc : static_cast<int>(env->transfer.records_written);
        },
        [](int) { return KR_ERR_RECOVERY; });
    if (rc < 0) mark_output_incomplete(env);
    return rc;
}

int kr::transfer_thread_count(const Environment *env) {
    return env->worker_count > 0 ? env->worker_count : static_cast<int>(std::thread::hardware_concurrency());
}

extern "C" KR_API int KR_SetWorkerCount(int handle, int count) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (count < 0) return -1;
    env->worker_count = count;
    return 0;
}

extern "C" KR_API int KR_GetPercentTransferred(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    TransferState &t = env->transfer;
    if (t.percent_per_case == 0.0) return -1;
    // Recomputed only every eighth record or so (whenever bit 3 of the count is set), which is
    // all a progress display needs.
    const uint32_t written = static_cast<uint32_t>(t.records_written);
    if ((written & 8u) != 0) {
        const double percent = static_cast<double>(written) * t.percent_per_case;
        t.percent_done = percent > 100.0 ? 100 : static_cast<int32_t>(percent);
    }
    return t.percent_done;
}

extern "C" KR_API int KR_GetCasesMoved(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return env->transfer.records_written;
}

extern "C" KR_API int KR_GetCasesDropped(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return env->transfer.cases_dropped;
}
