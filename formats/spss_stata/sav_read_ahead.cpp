#include "formats/spss_stata/sav_read_ahead.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/transfer.h"
#include "formats/spss_stata/sav_read.h"
#include "formats/spss_stata/sav_read_internal.h"
#include "platform/file_object.h"

namespace kr {
namespace sav {

namespace {

constexpr int32_t kSavId = 22;
// A batch holds kBatchBytes of record images (at least kFewestCases, at most kMostCases cases).
// The thread fills the queue up to kDepth batches, then sleeps until the caller's thread took it
// down to kLowWater; a caller that waits is woken once kWakeCaller batches are ready (or the
// reading ended): both run in long stretches instead of waking each other for every batch (a
// thread woken often is moved between cores and finds its caches cold). The batches in flight,
// a few MiB, are more than a core's cache holds: a reused batch's lines have left the caller's
// caches by the time the thread writes them again.
constexpr size_t kBatchBytes = size_t{256} << 10;
constexpr size_t kFewestCases = 16;
constexpr size_t kMostCases = 4096;
constexpr size_t kDepth = 8;
constexpr size_t kLowWater = 4;
constexpr size_t kWakeCaller = 4;
std::atomic<size_t> g_batch_bytes_for_testing{0};
// Wider records are decoded on the caller's thread only.
constexpr int32_t kWidestRecord = 4 << 20;
constexpr uint32_t kReadBits = kFileErrorGetc | kFileErrorRead;
constexpr size_t kLine = 64;

// What ended a batch besides its size: nothing (more follow), a read error under its last case
// (the fetch raises it when that case is handed out), the end of the data, a damaged case, or a
// failure raised while decoding.
enum class Tail : uint8_t { more, read_error, end, failure, fatal };

// Aligned to cache lines, like the state the thread decodes with: a batch the caller's thread
// hands out and one the thread fills must not share a line.
struct alignas(64) CaseBatch {
    std::vector<unsigned char> images;
    std::vector<uint16_t> missing;       // by case, then by variable (the reader's order)
    std::vector<int64_t> ends;           // the file position after each case
    std::vector<uint64_t> blocks;        // the command block after each case
    std::vector<uint8_t> next_codes;     // and its next code
    std::vector<uint32_t> messages_end;  // the messages up to here came before or with the case
    MessageCapture messages;
    size_t count = 0;
    Tail tail = Tail::more;
    int32_t failure_code = 0;
    uint32_t tail_bits = 0;  // the read error bits the reading of the tail left (kept off the file)
    int fatal_resume = 0;
    std::string fatal_text;
    // A tail other than more or a read error: the record image and missing codes the reading of
    // it left (a case broken off part way, or the first variable cleared at the end of the data),
    // which the serial reader would have left in the record buffer and the variables.
    std::vector<unsigned char> tail_image;
    std::vector<uint16_t> tail_missing;
    // The caller's side: the next case to hand out and the messages delivered.
    alignas(64) size_t next = 0;
    uint32_t messages_done = 0;
};

}  // namespace

struct SavAhead {
    Environment *env = nullptr;
    SavReaderState *state = nullptr;
    FileObject *file = nullptr;  // the input file; the transfer's pointer is null while the thread reads it
    bool file_taken = false;
    CaseRules rules;
    size_t record_size = 0;
    size_t stride = 0;  // a case in a batch: its bytes rounded up to whole cache lines
    size_t batch_cases = 0;
    // The parts of the record a case writes (the values and the strings' texts up to their
    // width), merged where they nearly touch. A batch holds only these, packed, when they are
    // much less than the record (a string has room for its text in every output encoding, which
    // decoding never fills): the caller's thread clears its record and puts them back in place.
    // Empty: the batch holds whole record images.
    struct Run {
        uint32_t offset;
        uint32_t length;
    };
    std::vector<Run> runs;
    // The thread decodes through copies of the variables: the caller's thread writes each one's
    // missing code for every case, and reading the same cache lines would stall on them.
    const std::vector<SavVar> *source = nullptr;
    std::vector<Variable> variables;
    std::vector<SavVar> vars;
    std::vector<uint16_t> missing_before;  // the variables' missing codes when the thread started

    // The caller's thread, on cache lines of its own (the thread writes the reader's state
    // for every case, the caller's thread these): the batch being handed out, the position after
    // the last case handed out, and the variables whose missing codes it sets.
    alignas(64) std::unique_ptr<CaseBatch> current;
    SavPlace handed;  // the decoder's place after the last case handed out (its records unused)
    std::vector<Variable *> targets;

    // Shared, under the mutex: batches decoded and not yet handed out (in order), batches to
    // reuse, and whether the thread is told to stop or stopped reading.
    alignas(64) std::mutex mutex;
    std::condition_variable ready;  // the caller's thread: a batch, or the reading stopped
    std::condition_variable room;   // the thread: a batch taken, or stop
    std::deque<std::unique_ptr<CaseBatch>> queue;
    std::vector<std::unique_ptr<CaseBatch>> spare;
    bool stopping = false;
    bool reading_done = false;
    std::thread thread;

    // The file goes back to the transfer once the thread no longer reads it.
    void give_back_file() {
        if (thread.joinable()) thread.join();
        if (file_taken) env->transfer.input_file = file;
        file_taken = false;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        room.notify_all();
        give_back_file();
    }

    size_t queued_cases() const {
        size_t n = current ? current->count - current->next : 0;
        for (const auto &b : queue) n += b->count;
        return n;
    }

    ~SavAhead() { stop(); }
};

void SavAheadCloser::operator()(SavAhead *ahead) const { delete ahead; }

namespace {

// The thread's own record image and missing codes, the case packed for a batch, and what a
// batch keeps of each case (its missing codes, positions and message counts), gathered here and
// copied into the batch once it is full: the batch's own arrays were last read on the caller's
// core, and claiming their lines back case by case stalls the decoding.
struct Scratch {
    std::vector<unsigned char> image;
    std::vector<uint16_t> missing;
    std::vector<unsigned char> packed;
    std::vector<uint16_t> batch_missing;
    std::vector<int64_t> ends;
    std::vector<uint64_t> blocks;
    std::vector<uint8_t> next_codes;
    std::vector<uint32_t> messages_end;
    CasePlan plan;  // made from the thread's copies of the variables
};

// Copies the first b.count cases' entries of the scratch into the batch, however its decoding ends.
class BatchPublisher {
  public:
    BatchPublisher(CaseBatch &b, const Scratch &scratch, size_t variables)
        : b_(b), scratch_(scratch), variables_(variables) {}
    BatchPublisher(const BatchPublisher &) = delete;
    BatchPublisher &operator=(const BatchPublisher &) = delete;
    ~BatchPublisher() {
        const size_t n = b_.count;
        if (n == 0) return;
        std::memcpy(b_.missing.data(), scratch_.batch_missing.data(), n * variables_ * sizeof(uint16_t));
        std::memcpy(b_.ends.data(), scratch_.ends.data(), n * sizeof(int64_t));
        std::memcpy(b_.blocks.data(), scratch_.blocks.data(), n * sizeof(uint64_t));
        std::memcpy(b_.next_codes.data(), scratch_.next_codes.data(), n);
        std::memcpy(b_.messages_end.data(), scratch_.messages_end.data(), n * sizeof(uint32_t));
    }

  private:
    CaseBatch &b_;
    const Scratch &scratch_;
    size_t variables_;
};

// Record image i of a batch, on a cache line boundary.
unsigned char *image_at(const SavAhead &a, CaseBatch &b, size_t i) {
    const auto base = (reinterpret_cast<uintptr_t>(b.images.data()) + kLine - 1) & ~uintptr_t{kLine - 1};
    return reinterpret_cast<unsigned char *>(base) + i * a.stride;
}

// Copies whole lines (n a multiple of kLine, to an aligned place) around the caches: the lines of
// a reused batch were last read on the caller's core, and claiming each back for a store costs
// more than the decoding. The thread's stores are made visible (sfence) before a batch is handed on.
void stream_copy(unsigned char *to, const unsigned char *from, size_t n) {
#if defined(__SSE2__)
    for (size_t k = 0; k < n; k += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k)));
#else
    std::memcpy(to, from, n);
#endif
}

void publish_stores() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void decode_batch(SavAhead &a, CaseBatch &b, Scratch &scratch) {
    SavReaderState &s = *a.state;
    const size_t variables = a.vars.size();
    b.count = 0;
    b.next = 0;
    b.messages.clear();
    b.messages_done = 0;
    b.tail = Tail::more;
    b.fatal_text.clear();
    b.tail_image.clear();
    b.tail_missing.clear();
    // The file's own progress reports wait with the messages for the case they came with.
    MessageCaptureScope capture(&b.messages);
    ProgressCaptureScope progress(a.file->progress.flag != 0 ? &a.file->progress : nullptr);
    FatalTextScope failure(&b.fatal_text);
    // The error bits a read leaves belong to the case (or the end) it was read for: they are
    // taken off the file and put back when that is handed out, so that the cases before it,
    // handed out after the thread stopped, do not see them.
    FileObject *file = a.file;
    const uint32_t bits_before = file->error_bits & kReadBits;
    auto keep_bits = [&] {
        b.tail_bits = file->error_bits & kReadBits;
        file->error_bits = (file->error_bits & ~kReadBits) | bits_before;
    };
    b.tail_bits = 0;
    // Packed cases are decoded straight into their packed form (the thread's copies of the
    // variables lie there); whole images into the record image.
    const bool packing = !a.runs.empty();
    unsigned char *const image = packing ? scratch.packed.data() : scratch.image.data();
    const size_t cleared = packing ? a.stride : a.record_size;
    auto keep_tail_case = [&] {
        if (!packing) {
            b.tail_image.assign(image, image + a.record_size);
        } else {
            b.tail_image.assign(a.record_size, 0);
            const unsigned char *from = image;
            for (const SavAhead::Run &run : a.runs) {
                std::memcpy(b.tail_image.data() + run.offset, from, run.length);
                from += run.length;
            }
        }
        b.tail_missing = scratch.missing;
    };
    const BatchPublisher publisher(b, scratch, variables);
    try {
        while (b.count < a.batch_cases) {
            // Decoded where the thread's stores stay in its own cache, then copied into the batch
            // on whole lines.
            std::memset(image, 0, cleared);
            const int32_t r = sav_decode_case_planned(a.rules, s, a.vars, scratch.plan, image, scratch.missing.data());
            if (r != kCaseRecord) {
                b.tail = r == kCaseEnd ? Tail::end : Tail::failure;
                b.failure_code = r;
                keep_bits();
                keep_tail_case();
                return;
            }
            stream_copy(image_at(a, b, b.count), image, a.stride);
            std::memcpy(scratch.batch_missing.data() + b.count * variables, scratch.missing.data(),
                        variables * sizeof(uint16_t));
            scratch.ends[b.count] = fobj_tell64(file);
            std::memcpy(&scratch.blocks[b.count], s.command_block, sizeof scratch.blocks[0]);
            scratch.next_codes[b.count] = static_cast<uint8_t>(s.command_index);
            scratch.messages_end[b.count] = static_cast<uint32_t>(b.messages.size());
            ++b.count;
            // The serial fetch would raise the error with this case: nothing is read after it.
            if ((file->error_bits & kFileErrorRead) != 0) {
                b.tail = Tail::read_error;
                keep_bits();
                return;
            }
        }
    } catch (...) {
        b.tail = Tail::fatal;
        b.fatal_resume = kept_failure(&b.fatal_text);
        try {
            keep_tail_case();
        } catch (...) {
            b.tail_image.clear();  // no memory: the record buffer stays as the fetch left it
        }
    }
    keep_bits();
}

// The runs of a case, when packing pays: the parts decoding writes, in record order, a gap of a
// few bytes taken along rather than starting a new run.
void plan_runs(SavAhead &a, const std::vector<SavVar> &vars) {
    constexpr uint32_t kGapTaken = 16;
    std::vector<SavAhead::Run> spans;
    for (const SavVar &e : vars) {
        uint32_t offset = 0, length = 0;
        if (!sav_case_span(e, &offset, &length)) return;
        if (length == 0) continue;
        if (offset > a.record_size || length > a.record_size - offset) return;
        spans.push_back({offset, length});
    }
    std::sort(spans.begin(), spans.end(), [](const auto &x, const auto &y) { return x.offset < y.offset; });
    std::vector<SavAhead::Run> runs;
    size_t packed = 0;
    for (const SavAhead::Run &span : spans) {
        if (!runs.empty() && span.offset <= runs.back().offset + runs.back().length + kGapTaken) {
            SavAhead::Run &last = runs.back();
            last.length = std::max(last.length, span.offset + span.length - last.offset);
        } else {
            runs.push_back(span);
        }
    }
    for (const SavAhead::Run &run : runs) packed += run.length;
    const size_t stride = (packed + kLine - 1) & ~(kLine - 1);
    // Whole images when packing saves little: the copies of the runs would cost more.
    if (stride == 0 || stride * 4 > a.stride * 3) return;
    a.runs = std::move(runs);
    a.stride = stride;
}

std::unique_ptr<CaseBatch> make_batch(const SavAhead &a) {
    auto b = std::make_unique<CaseBatch>();
    b->images.resize(a.batch_cases * a.stride + kLine);
    b->missing.resize(a.batch_cases * a.targets.size());
    b->ends.resize(a.batch_cases);
    b->blocks.resize(a.batch_cases);
    b->next_codes.resize(a.batch_cases);
    b->messages_end.resize(a.batch_cases);
    return b;
}

// What the thread writes for every case lives in memory it allocates itself (its own arena),
// away from anything the caller's thread writes: the decoder's unit buffer, and the copies of
// the variables it reads.
void take_copies(SavAhead &a) {
    SavReaderState &s = *a.state;
    std::vector<unsigned char>(s.work.size()).swap(s.work);
    a.vars = *a.source;
    a.variables.reserve(a.vars.size());
    for (SavVar &e : a.vars) {
        a.variables.push_back(*e.variable);
        e.variable = &a.variables.back();
    }
    // Packed cases: each copy's value lies where its run puts it in the packed case, so that the
    // thread decodes into that form without an image of the whole record.
    if (a.runs.empty()) return;
    for (SavVar &e : a.vars) {
        uint32_t offset = 0, length = 0;
        if (!sav_case_span(e, &offset, &length) || length == 0) continue;
        uint32_t packed = 0;
        for (const SavAhead::Run &run : a.runs) {
            if (offset >= run.offset && offset - run.offset < run.length) {
                e.variable->offset = packed + (offset - run.offset);
                break;
            }
            packed += run.length;
        }
    }
}

// The thread keeps up to kDepth batches decoded, until the data ends or it is told to stop.
void reader_main(SavAhead *a) {
    pthread_setname_np(pthread_self(), "kr-sav-reader");
    Scratch scratch;
    try {
        scratch.image.resize(a->runs.empty() ? (a->record_size + kLine - 1) & ~(kLine - 1) : 0);
        scratch.packed.resize(a->runs.empty() ? 0 : a->stride);
        scratch.batch_missing.resize(a->batch_cases * a->targets.size());
        scratch.ends.resize(a->batch_cases);
        scratch.blocks.resize(a->batch_cases);
        scratch.next_codes.resize(a->batch_cases);
        scratch.messages_end.resize(a->batch_cases);
        // A case broken off part way leaves the codes of the variables it did not reach as the
        // case before it set them.
        scratch.missing = a->missing_before;
        take_copies(*a);
        sav_plan_cases(*a->state, a->vars, scratch.plan);
    } catch (...) {
        // Nothing decoded: the caller's thread decodes the cases itself.
        std::lock_guard<std::mutex> lock(a->mutex);
        a->reading_done = true;
        a->ready.notify_all();
        return;
    }
    for (;;) {
        std::unique_ptr<CaseBatch> b;
        {
            std::unique_lock<std::mutex> lock(a->mutex);
            if (a->queue.size() >= kDepth)
                a->room.wait(lock, [a] { return a->stopping || a->queue.size() <= kLowWater; });
            if (a->stopping) return;
            if (!a->spare.empty()) {
                b = std::move(a->spare.back());
                a->spare.pop_back();
            }
        }
        bool last = false;
        try {
            if (!b) b = make_batch(*a);
        } catch (...) {
            // No batch, and no case decoded for it: the caller's thread decodes the rest itself.
            last = true;
        }
        if (b) {
            decode_batch(*a, *b, scratch);
            publish_stores();
            last = b->tail != Tail::more;
        }
        bool wake = last;
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            if (b) a->queue.push_back(std::move(b));
            if (last) a->reading_done = true;
            wake = wake || a->queue.size() >= kWakeCaller;
        }
        if (wake) a->ready.notify_all();
        if (last) return;
    }
}

// The next batch to hand out; null when none will come (the reading stopped, or the thread did
// and nothing is queued).
std::unique_ptr<CaseBatch> next_batch(SavAhead &a) {
    std::unique_lock<std::mutex> lock(a.mutex);
    a.ready.wait(lock, [&a] { return !a.queue.empty() || a.reading_done || a.stopping; });
    if (a.queue.empty()) return nullptr;
    std::unique_ptr<CaseBatch> b = std::move(a.queue.front());
    a.queue.pop_front();
    const bool wake = a.queue.size() == kLowWater;
    lock.unlock();
    if (wake) a.room.notify_one();
    return b;
}

void recycle(SavAhead &a) {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.spare.push_back(std::move(a.current));
}

// The messages of b up to end not yet delivered, taken out of the batch: they reach the
// callbacks as the last thing a hand-out does, since a callback may rewind the input, which drops
// the batches.
void take_messages(CaseBatch &b, uint32_t end, MessageCapture &out) {
    if (end > b.messages_done) out.assign(b.messages.begin() + b.messages_done, b.messages.begin() + end);
    b.messages_done = end;
}

void deliver(Environment *env, const MessageCapture &messages) {
    if (!messages.empty()) deliver_captured(env, messages.data(), messages.data() + messages.size());
}

}  // namespace

bool sav_ahead_next(Environment *env, SavReaderState &s, int32_t *result) {
    TransferState &t = env->transfer;
    SavAhead &a = *s.ahead;
    MessageCapture said;
    for (;;) {
        if (!a.current) {
            a.current = next_batch(a);
            if (!a.current) {
                // Nothing more read ahead: the rest is decoded here, from where the thread stood.
                if (a.reading_done || a.stopping) {
                    a.give_back_file();
                    s.ahead.reset();
                }
                return false;
            }
        }
        CaseBatch &b = *a.current;
        if (b.next < b.count) {
            const size_t i = b.next++;
            if (b.messages_end[i] > b.messages_done) take_messages(b, b.messages_end[i], said);
            if (i + 4 < b.count) {
                const unsigned char *ahead = image_at(a, b, i + 4);
                for (size_t k = 0; k < a.stride; k += kLine) __builtin_prefetch(ahead + k);
            }
            // The missing codes of the cases ahead, written last on the thread's core: asked
            // for early, they come while the cases before them are handed out.
            if (i + 16 < b.count) __builtin_prefetch(b.missing.data() + (i + 16) * a.targets.size());
            if (t.record_buffer != nullptr) {
                const unsigned char *image = image_at(a, b, i);
                if (a.runs.empty()) {
                    std::memcpy(t.record_buffer, image, a.record_size);
                } else {
                    // The fetch cleared the record before its first read, and a case read and
                    // passed over since then wrote only inside the runs, as decoding on one
                    // thread would: the bytes around them are still zero. A record the fetch
                    // leaves as it is (an input marked as a database source) is cleared here.
                    if ((t.input_kind & 1) != 0) std::memset(t.record_buffer, 0, a.record_size);
                    for (const SavAhead::Run &run : a.runs) {
                        std::memcpy(t.record_buffer + run.offset, image, run.length);
                        image += run.length;
                    }
                }
            }
            const size_t variables = a.targets.size();
            const uint16_t *missing = b.missing.data() + i * variables;
            for (size_t k = 0; k < variables; ++k) a.targets[k]->missing_now = missing[k];
            a.handed.position = b.ends[i];
            a.handed.block = b.blocks[i];
            a.handed.next_code = b.next_codes[i];
            if (b.next == b.count && b.tail == Tail::read_error) {
                a.give_back_file();
                a.file->error_bits |= b.tail_bits;
            }
            *result = 0;
            deliver(env, said);
            return true;
        }
        take_messages(b, static_cast<uint32_t>(b.messages.size()), said);
        const Tail tail = b.tail;
        if (tail == Tail::more || tail == Tail::read_error) {
            recycle(a);
            if (!said.empty()) {
                // What came after the batch's last case comes before the next one.
                deliver(env, said);
                said.clear();
                if (!s.ahead) return false;
            }
            continue;
        }
        a.give_back_file();
        a.file->error_bits |= b.tail_bits;
        if (t.record_buffer != nullptr && b.tail_image.size() == a.record_size)
            std::memcpy(t.record_buffer, b.tail_image.data(), a.record_size);
        if (b.tail_missing.size() == a.targets.size())
            for (size_t k = 0; k < a.targets.size(); ++k) a.targets[k]->missing_now = b.tail_missing[k];
        const int32_t code = b.failure_code;
        const std::string text = tail == Tail::fatal ? std::move(b.fatal_text) : std::string();
        const int resume = b.fatal_resume;
        // Nothing comes after the end or a failure: the reader's own state is where the serial
        // reader would stand (a position saved now is the one the failed read left).
        s.ahead.reset();
        deliver(env, said);
        if (tail == Tail::end) {
            *result = -1;
            return true;
        }
        if (tail == Tail::failure) {
            *result = sav_case_failure(env, s, code);
            return true;
        }
        set_message(env, text.c_str());
        throw FatalError{resume};
    }
}

SavPlace sav_ahead_position(SavReaderState &s) {
    SavAhead &a = *s.ahead;
    // Asked from a callback while the thread reads: it stops, and the transfer goes on with what
    // it read ahead.
    a.stop();
    SavPlace place = a.handed;
    place.records = s.records_read - static_cast<int32_t>(a.queued_cases());
    return place;
}

}  // namespace sav

bool sav_parallel_begin(Environment *env) {
    using namespace sav;
    TransferState &t = env->transfer;
    if (t.input_format_id != kSavId || t.read_record != sav_read_record) return false;
    auto *s = state_as<SavReaderState>(t.input_state);
    if (s == nullptr || s->ahead || s->plan || s->vars.empty() || s->read_error != 0) return false;
    // The record's layout is the one the cases are decoded for until the end of the transfer.
    if (t.record_buffer == nullptr || t.record_buffer_size <= 0) return false;
    // Without a thread the cases are decoded here, through a plan of the variables made now (as
    // the thread makes one of its copies).
    auto on_this_thread = [s] {
        s->plan = std::make_unique<CasePlan>();
        sav_plan_cases(*s, s->vars, *s->plan);
        return true;
    };
    if (transfer_thread_count(env) < 2 || t.record_buffer_size > kWidestRecord) return on_this_thread();
    FileObject *file = t.input_file;
    if (file == nullptr || file != s->file || (file->error_bits & kFileErrorRead) != 0) return false;

    auto ahead = std::unique_ptr<SavAhead, SavAheadCloser>(new SavAhead);
    SavAhead &a = *ahead;
    a.env = env;
    a.state = s;
    a.file = file;
    a.rules = sav_case_rules(env);
    a.record_size = static_cast<size_t>(t.record_buffer_size);
    a.stride = (a.record_size + kLine - 1) & ~(kLine - 1);
    plan_runs(a, s->vars);
    const size_t batch_bytes = g_batch_bytes_for_testing != 0 ? g_batch_bytes_for_testing.load() : kBatchBytes;
    a.batch_cases = std::clamp<size_t>(batch_bytes / a.record_size, kFewestCases, kMostCases);
    a.source = &s->vars;
    for (SavVar &e : s->vars) {
        a.targets.push_back(e.variable);
        a.missing_before.push_back(e.variable->missing_now);
    }
    a.handed.position = fobj_tell64(file);
    std::memcpy(&a.handed.block, s->command_block, sizeof a.handed.block);
    a.handed.next_code = s->command_index;
    // The thread has the input file to itself; the transfer sees none meanwhile.
    t.input_file = nullptr;
    a.file_taken = true;
    try {
        a.thread = std::thread(reader_main, &a);
    } catch (const std::system_error &) {
        a.give_back_file();
        return on_this_thread();
    }
    s->ahead = std::move(ahead);
    return true;
}

void sav_parallel_end(Environment *env) {
    using namespace sav;
    auto *s = state_as<SavReaderState>(env->transfer.input_state);
    if (s == nullptr) return;
    s->plan.reset();
    if (!s->ahead) return;
    s->ahead->stop();
    // Nothing left to hand out: the reader decodes on from where the thread stood.
    if (!s->ahead->current && s->ahead->queue.empty()) s->ahead.reset();
}

void sav_ahead_batch_bytes_for_testing(size_t bytes) { sav::g_batch_bytes_for_testing = bytes; }

}  // namespace kr
