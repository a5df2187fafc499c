#include "formats/spss_stata/sav_write_behind.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/transfer.h"
#include "formats/spss_stata/sav_write.h"
#include "formats/spss_stata/sav_write_internal.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int32_t kSavId = 22;
constexpr uint32_t kWriteBits = kFileErrorWrite | kFileErrorPutc;
// At most kDepth stretches wait for the thread; beyond that the record loop waits for it. The
// thread is woken once kWakeWriter are waiting and writes all it finds: woken for every stretch,
// it would cost the record loop more in wake-ups than the writes did.
constexpr size_t kDepth = 16;
constexpr size_t kWakeWriter = 8;
// Wider cases, or more variables, are written on the caller's thread: what is kept with every
// stretch for a write that might fail would cost more than the write.
constexpr int32_t kWidestRecord = 1 << 20;
constexpr size_t kMostVariables = 16384;

// One stretch of staged bytecode, as the writer would have handed it to the file, and (on the
// last stretch a case sent) the state at the end of that case: a write that fails returns there.
struct Stretch {
    std::vector<unsigned char> bytes;
    enum class Outcome : uint8_t { waiting, written, failed, skipped };
    Outcome outcome = Outcome::waiting;  // under the mutex
    uint64_t case_number = 0;            // the stretches one case sent share it
    bool has_state = false;
    double records_read = 0;
    double cases_accepted = 0;
    int32_t records_written = 0;
    uint64_t messages = 0;  // the messages sent up to the end of the case (since the transfer began)
    std::vector<unsigned char> image;
    std::vector<uint16_t> missing;
    std::vector<uint32_t> lengths;
};

}  // namespace

struct SavBehind {
    Environment *env = nullptr;
    FileObject *file = nullptr;  // the output file: the thread's alone while it runs
    size_t record_size = 0;
    size_t variable_count = 0;

    // The caller's thread: what was said and not yet delivered (behind the `dropped` messages
    // delivered before it) and how much went out, the stretches the case being encoded sent,
    // those handed to the thread (in order) and stretches to reuse, and whether a write failed.
    MessageCapture messages;
    uint64_t dropped = 0;
    uint64_t delivered = 0;
    std::unique_ptr<MessageCaptureScope> capture;
    std::unique_ptr<ProgressCaptureScope> progress;
    std::vector<std::unique_ptr<Stretch>> taken;
    std::deque<std::unique_ptr<Stretch>> sent;
    std::vector<std::unique_ptr<Stretch>> spare;
    uint64_t cases_handed = 0;
    bool failed = false;

    // Shared, under the mutex: the stretches the thread has still to write, whether it is told
    // to stop (it writes what it was handed first), and whether a write failed: the thread then
    // writes only the rest of that case, whose encoding went on after the failure, and nothing of
    // the cases after it, which the writer would not have reached.
    alignas(64) std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<Stretch *> todo;
    bool stopping = false;
    bool write_failed = false;
    uint64_t failed_case = 0;
    std::thread thread;

    void release_capture() {
        progress.reset();
        capture.reset();
    }

    uint64_t said() const { return dropped + messages.size(); }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        work.notify_all();
        if (thread.joinable()) thread.join();
    }

    ~SavBehind() {
        stop();
        release_capture();
    }
};

void SavBehindCloser::operator()(SavBehind *behind) const { delete behind; }

namespace {

void writer_main(SavBehind *w) {
    pthread_setname_np(pthread_self(), "kr-sav-writer");
    for (;;) {
        Stretch *x = nullptr;
        bool skip = false;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->work.wait(lock, [w] { return !w->todo.empty() || w->stopping; });
            if (w->todo.empty()) return;
            x = w->todo.front();
            w->todo.pop_front();
            skip = w->write_failed && x->case_number != w->failed_case;
        }
        bool ok = true;
        if (!skip) {
            fobj_write(w->file, x->bytes.data(), static_cast<int32_t>(x->bytes.size()));
            ok = (w->file->error_bits & kWriteBits) == 0;
        }
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            x->outcome = skip ? Stretch::Outcome::skipped : ok ? Stretch::Outcome::written : Stretch::Outcome::failed;
            if (!ok && !w->write_failed) {
                w->write_failed = true;
                w->failed_case = x->case_number;
            }
        }
        w->done.notify_one();
    }
}

// The messages kept up to end, to the callbacks (outside the capture, which would keep them
// again); once all went out the capture starts empty again.
void deliver_kept(SavBehind &w, uint64_t end) {
    if (end <= w.delivered) return;
    MessageCaptureScope open(nullptr);
    const CapturedMessage *kept = w.messages.data();
    deliver_captured(w.env, kept + (w.delivered - w.dropped), kept + (end - w.dropped));
    w.delivered = end;
    if (w.delivered == w.said()) {
        w.dropped = w.delivered;
        w.messages.clear();
    }
}

void keep_state(SavBehind &w, Stretch &x) {
    const TransferState &t = w.env->transfer;
    x.has_state = true;
    x.records_read = t.records_read;
    x.cases_accepted = t.cases_accepted;
    x.records_written = t.records_written;
    x.messages = w.said();
    x.image.resize(w.record_size);
    std::memcpy(x.image.data(), t.record_buffer, w.record_size);
    x.missing.resize(w.variable_count);
    x.lengths.resize(w.variable_count);
    size_t k = 0;
    for (const Variable *v = t.variables; v != nullptr && k < w.variable_count; v = v->next, ++k) {
        x.missing[k] = v->missing_now;
        x.lengths[k] = v->string_length;
    }
}

// The stretches the last case sent go to the thread, the state of the case with the last one.
void hand_on(SavBehind &w) {
    keep_state(w, *w.taken.back());
    ++w.cases_handed;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (auto &x : w.taken) {
            x->outcome = Stretch::Outcome::waiting;
            x->case_number = w.cases_handed;
            w.todo.push_back(x.get());
            w.sent.push_back(std::move(x));
        }
        wake = w.todo.size() >= kWakeWriter;
    }
    w.taken.clear();
    if (wake) w.work.notify_one();
}

// A write failed: back to the end of the case whose encoding sent it (what was said up to there
// goes out, the rest is dropped), and the failure that case's write would have raised.
[[noreturn]] void fail_at(SavBehind &w) {
    Environment *env = w.env;
    TransferState &t = env->transfer;
    w.failed = true;
    w.stop();
    t.output_file = w.file;
    const Stretch *state = nullptr;
    for (const auto &x : w.sent)
        if (x->has_state) {
            state = x.get();
            break;
        }
    if (state != nullptr) {
        t.records_read = state->records_read;
        t.cases_accepted = state->cases_accepted;
        t.records_written = state->records_written;
        std::memcpy(t.record_buffer, state->image.data(), w.record_size);
        size_t k = 0;
        for (Variable *v = t.variables; v != nullptr && k < w.variable_count; v = v->next, ++k) {
            v->missing_now = state->missing[k];
            v->string_length = state->lengths[k];
        }
        w.messages.resize(static_cast<size_t>(state->messages - w.dropped));
    }
    deliver_kept(w, w.said());
    w.release_capture();
    report_module_error(env, kModuleErrorOutput, 0, kModuleErrorData, 0);
    raise_write_error(env);
}

// Takes the written stretches off the front, delivering what was said before their cases ended;
// waits for the front one while more than kDepth are out (all: until none is).
void settle(SavBehind &w, bool all) {
    while (!w.sent.empty()) {
        Stretch &x = *w.sent.front();
        const bool wait = all || w.sent.size() > kDepth;
        Stretch::Outcome outcome;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            if (x.outcome == Stretch::Outcome::waiting) {
                if (!wait) return;
                // Fewer than kWakeWriter may be waiting for a thread asleep.
                w.work.notify_one();
                w.done.wait(lock, [&x] { return x.outcome != Stretch::Outcome::waiting; });
            }
            outcome = x.outcome;
        }
        if (outcome != Stretch::Outcome::written) fail_at(w);
        if (x.has_state) deliver_kept(w, x.messages);
        x.has_state = false;
        w.spare.push_back(std::move(w.sent.front()));
        w.sent.pop_front();
    }
}

SavBehind *behind_of(Environment *env) {
    SavWriterState *s = sav_writer_state(env);
    return s != nullptr ? s->behind.get() : nullptr;
}

}  // namespace

void sav_behind_take(SavWriterState &s, const unsigned char *bytes, size_t count) {
    SavBehind &w = *s.behind;
    std::unique_ptr<Stretch> x;
    if (!w.spare.empty()) {
        x = std::move(w.spare.back());
        w.spare.pop_back();
    } else {
        x = std::make_unique<Stretch>();
    }
    x->bytes.assign(bytes, bytes + count);
    w.taken.push_back(std::move(x));
}

void sav_behind_case_end(SavWriterState &s) {
    SavBehind &w = *s.behind;
    if (w.taken.empty()) return;
    hand_on(w);
    // Past the most messages kept, every case handed on is written and what was said before its
    // end delivered; the capture then starts empty again.
    settle(w, w.messages.size() > kMostKeptMessages);
}

bool sav_writer_parallel_begin(Environment *env) {
    TransferState &t = env->transfer;
    // Records the caller builds come one at a time.
    if (transfer_thread_count(env) < 2 || t.output_format_id != kSavId || t.transfer_mode == 2) return false;
    SavWriterState *s = sav_writer_state(env);
    if (s == nullptr || s->behind || s->ended) return false;
    FileObject *f = t.output_file;
    // A stream of a compound file shares its root with the others: it is written here only.
    if (f == nullptr || f->kind == kFileKindCompoundStream || (f->error_bits & kWriteBits) != 0) return false;
    if (t.record_buffer == nullptr || t.record_buffer_size <= 0 || t.record_buffer_size > kWidestRecord) return false;
    const auto variables = static_cast<size_t>(var_list_length(env));
    if (variables > kMostVariables) return false;

    auto behind = std::unique_ptr<SavBehind, SavBehindCloser>(new SavBehind);
    SavBehind &w = *behind;
    w.env = env;
    w.file = f;
    w.record_size = static_cast<size_t>(t.record_buffer_size);
    w.variable_count = variables;
    try {
        w.thread = std::thread(writer_main, &w);
    } catch (const std::system_error &) {
        return false;
    }
    w.capture = std::make_unique<MessageCaptureScope>(&w.messages);
    // The input file's progress reports are kept in their place among the messages too (a file
    // a reading thread holds reports through that thread's capture).
    FileObject *in = t.input_file;
    w.progress = std::make_unique<ProgressCaptureScope>(in != nullptr && in->progress.flag != 0 ? &in->progress : nullptr);
    // The thread has the output file to itself; the transfer sees none meanwhile.
    t.output_file = nullptr;
    s->behind = std::move(behind);
    return true;
}

void sav_writer_parallel_flush(Environment *env) {
    SavBehind *w = behind_of(env);
    if (w == nullptr || w->failed) return;
    // A case cut short by a failure still sent its bytes: they go out in their order.
    if (!w->taken.empty()) hand_on(*w);
    settle(*w, true);
    // What was said after the last stretch (the end of the data, or the failure under way).
    deliver_kept(*w, w->said());
    w->release_capture();
}

void sav_writer_parallel_end(Environment *env) {
    SavWriterState *s = sav_writer_state(env);
    if (s == nullptr || !s->behind) return;
    SavBehind &w = *s->behind;
    // The thread writes what it still holds; a write failed there shows when the file is closed.
    if (!w.failed && !w.taken.empty()) {
        try {
            hand_on(w);
        } catch (...) {
            w.taken.clear();  // no memory for the state: the output is incomplete anyway
        }
    }
    w.stop();
    if (!w.failed) deliver_kept(w, w.said());
    w.release_capture();
    env->transfer.output_file = w.file;
    s->behind.reset();
}

}  // namespace kr
