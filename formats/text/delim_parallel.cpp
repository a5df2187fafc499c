#include "formats/text/delim_parallel.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/optimize.h"
#include "core/option_slots.h"
#include "core/record_run.h"
#include "core/transcode_dictionary.h"
#include "core/transfer.h"
#include "formats/text/delimited.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/text_input_stream.h"

namespace kr {

namespace {

constexpr int32_t kDelimitedId = 18;
// A batch ends at kBatchLines lines or once its text passes kBatchText bytes; the record images of
// one batch stay under kBatchImages bytes, and all batches read ahead under about kAheadBytes.
constexpr size_t kBatchLines = 1024;
constexpr size_t kBatchText = size_t{256} << 10;
constexpr size_t kBatchImages = size_t{4} << 20;
constexpr size_t kAheadBytes = size_t{40} << 20;
// A record wider than this is parsed on the caller's thread only.
constexpr int32_t kWidestRecord = 1 << 20;
constexpr int kMostThreads = 32;
// Splitting a seekable file's lines on the workers: the bytes read for a block (TextIoState's
// split_block_bytes when set), and how many times that a block may grow to for one line (32 MiB
// by default); a line longer than that is read by the stream itself, as every line after it. A
// block of half a batch's text keeps the batches' memory as it was when the stream read them.
constexpr size_t kBlockBytes = size_t{128} << 10;
constexpr size_t kMostBlockGrowth = 256;
constexpr uint32_t kReadBits = kFileErrorGetc | kFileErrorRead;

// An allocator whose vectors grow without filling the new room: a block's lines are written over
// room of the block's size, which zeroing first would only make slower.
template <class T>
struct UnfilledAllocator {
    using value_type = T;
    UnfilledAllocator() = default;
    template <class U>
    explicit UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
    T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnfilledAllocator<U> &) const noexcept {
        return true;
    }
};

struct AheadLine {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t messages_end = 0;  // the batch's messages up to here came before or with this line
    uint8_t substituted = 0;    // the stream replaced bytes in it
    uint8_t convert = 0;        // split by a worker: the stream converts it when it is handed out
};

// What the read after a batch's last line met.
enum class Tail : uint8_t { more, end, failure };

struct LineBatch {
    // Read ahead (by the reader thread, or the caller's): the lines back to back, each
    // NUL-terminated. When the workers split the lines, the block of the file they come from
    // (raw_length bytes of raw, whose room is kept from block to block), until one did (unsplit).
    std::vector<unsigned char> raw;
    size_t raw_length = 0;
    bool unsplit = false;
    std::vector<char, UnfilledAllocator<char>> text;
    std::vector<AheadLine> lines;
    // A worker parsed lines of a block in place (the parser splits them): the caller's thread
    // splits the block again before it parses any of them itself.
    bool spent = false;
    MessageCapture messages;
    Tail tail = Tail::more;
    uint32_t tail_bits = 0;  // the read error bits the failed read left
    int failure_resume = 0;
    std::string failure_text;
    // A worker's part: per line a record image, missing codes and string lengths by variable
    // number, whether it parsed, and the end of its output line in out.
    std::vector<unsigned char> images;
    std::vector<uint16_t> missing;
    std::vector<uint32_t> lengths;
    std::vector<uint8_t> parsed;
    std::string out;
    std::vector<uint32_t> out_end;
    // In a pre-pass with a plan: the statistics of the lines the worker parsed, and on the
    // caller's side the lines handed out as records whose statistics wait for the block, and
    // whether only those records reached the pass since the batch began.
    PrepassBlock block;
    // With the writer's run encoder: the batch's records in the writer's column form.
    RunPiece piece;
    std::vector<uint32_t> deferred;
    bool block_whole = true;
    bool done = false;  // the workers parsed it; under the mutex
    // The caller's side: the next line to hand out, the messages delivered, and whether the
    // worker's records may be used.
    size_t next = 0;
    uint32_t messages_done = 0;
    bool ready = false;

    void reset() {
        raw_length = 0;
        unsplit = false;
        spent = false;
        // The room a block grown for a long line took goes back.
        if (raw.size() > kBlockBytes * 4) std::vector<unsigned char>().swap(raw);
        text.clear();
        lines.clear();
        messages.clear();
        tail = Tail::more;
        tail_bits = 0;
        failure_resume = 0;
        failure_text.clear();
        out.clear();
        block.records = 0;
        piece.ok = false;
        deferred.clear();
        block_whole = true;
        done = false;
        next = 0;
        messages_done = 0;
        ready = false;
    }
};

// A copy of the variable list. Each worker has its own: the caller's thread writes each
// variable's current missing code and length for every record, and a worker reading the same
// cache lines would stall on them. The copies are made from one taken before the workers start.
struct WorkerVariables {
    std::vector<Variable> list;
    explicit WorkerVariables(const Variable *head) {
        for (const Variable *v = head; v != nullptr; v = v->next) list.push_back(*v);
        for (size_t i = 0; i < list.size(); ++i) list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    Variable *head() { return list.empty() ? nullptr : list.data(); }
};

}  // namespace

// The worker threads of one side and the batches handed to them; the mutex also guards the
// side's own shared state.
template <class Batch>
struct BatchWorkers {
    std::mutex mutex;
    std::condition_variable work_ready;  // the workers: a batch to work on, or stop
    std::condition_variable batch_done;  // the caller's side: a batch done (or read)
    std::deque<Batch *> todo;
    bool stopping = false;
    std::vector<std::thread> threads;

    bool running() const { return !threads.empty(); }
    void hand(Batch *batch) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            todo.push_back(batch);
        }
        work_ready.notify_one();
    }
    // Every thread stops after the batch it works on; what was not taken stays undone.
    void tell_stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            todo.clear();
        }
        work_ready.notify_all();
    }
    void join() {
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

struct DelimAhead {
    Environment *env = nullptr;
    TextInputStream *stream = nullptr;
    FileObject *file = nullptr;  // the input file; the transfer's pointer is null while a reader thread reads it
    size_t record_size = 0;
    size_t variable_count = 0;
    size_t batch_lines = 0;
    size_t depth = 0;
    bool format_output = false;
    const char *line_end = "\r\n";
    int32_t input_format_id = 0;
    int32_t output_format_id = 0;
    std::unique_ptr<WorkerVariables> variables;  // the copy the workers copy
    // The caller's variables in list order, and the numbers of the selected strings among them.
    std::vector<Variable *> targets;
    std::vector<uint32_t> string_numbers;
    const PrepassPlan *plan = nullptr;           // a pre-pass's, whose statistics the workers gather
    const RunEncoder *run_encoder = nullptr;     // the writer's, whose runs the workers prepare
    // The workers split the lines of blocks the reader thread reads at offsets of the file (see
    // read_block), with a copy of the stream's settings, and parse at most most_parsed lines of a
    // block (a block of many short lines leaves the rest to the caller's thread).
    bool split = false;
    LineSplitSettings split_settings;
    size_t block_bytes = 0;
    size_t most_parsed = 0;

    // The caller's thread: the batch being handed out, and the worker's record for the line
    // handed out last. Written for every record, so kept off the cache lines the workers read
    // (the fields above, read for every line they parse): sharing one, each write would wait
    // for the line to come back from a worker's core.
    alignas(64) std::unique_ptr<LineBatch> current;
    DecodedRecord decoded{};
    bool has_decoded = false;
    // With the output formatted by the workers and nothing else looking at a record between the
    // reader and the writer (no row filter, no width check), a record handed out stays in its
    // batch: it reaches the record buffer and the variables only when something else would see
    // them (delim_settle). The fetch clears the buffer before the next record is read, which
    // retires the image: then only the variables are settled.
    bool lazy = false;
    bool has_pending = false;
    bool pending_retired = false;
    DecodedRecord pending{};
    std::vector<unsigned char> kept_image;  // the pending record's copy once its batch is reused
    std::vector<uint16_t> kept_missing;
    std::vector<uint32_t> kept_lengths;

    // Shared, under the mutex: batches read and not yet handed out (in reading order), batches to
    // reuse, batches for the workers, and whether the reading met the end or a failure.
    alignas(64) BatchWorkers<LineBatch> pool;
    std::condition_variable room;  // the reader thread: a batch handed out, or stop
    std::deque<std::unique_ptr<LineBatch>> queue;
    std::vector<std::unique_ptr<LineBatch>> spare;
    bool reading_done = false;
    int64_t blocks_end = 0;  // where the blocks queued end in the file
    std::thread reader;  // reads the stream when nothing the reading does needs the caller's thread

    // The reader thread's, when splitting: the offset of the next byte to read, and the start of
    // a line not yet whole that the next block begins with.
    int64_t read_at = 0;
    std::vector<unsigned char> carry;
    // The caller's, when splitting: the stream's line number when the blocks began, and the lines
    // of the blocks handed out since; the stream reads on after them once the blocks end.
    uint32_t first_line_number = 0;
    uint64_t block_lines = 0;

    bool running() const { return pool.running(); }

    void stop() {
        if (!pool.running() && !reader.joinable()) return;
        pool.tell_stop();
        room.notify_all();
        if (reader.joinable()) reader.join();
        pool.join();
        if (file != nullptr) env->transfer.input_file = file;
        // What the workers made is no longer used: the lines left are parsed as they are handed out,
        // from their block split again where a worker parsed them in place.
        if (current) unready(*current);
        for (auto &b : queue) unready(*b);
    }
    void unready(LineBatch &b) const;

    ~DelimAhead() { stop(); }
};

void DelimAheadCloser::operator()(DelimAhead *ahead) const { delete ahead; }

namespace {
void split_block(const DelimAhead &a, LineBatch &b);
}  // namespace

void DelimAhead::unready(LineBatch &b) const {
    b.ready = false;
    // The block's text has room for its lines already: splitting again takes no memory.
    if (b.spent) split_block(*this, b);
}

namespace {

void decode_batch(DelimAhead &a, LineBatch &b, std::vector<char> &scratch, WorkerVariables &own) {
    const size_t n = std::min(b.lines.size(), a.most_parsed);
    b.images.resize(n * a.record_size);
    b.missing.resize(n * a.variable_count);
    b.lengths.resize(n * a.variable_count);
    b.parsed.assign(b.lines.size(), 0);
    b.out_end.assign(b.lines.size(), 0);
    b.out.clear();
    b.piece.ok = false;
    if (a.plan != nullptr) b.block.start(*a.plan);
    // The parser splits its line in place. A line of a block is parsed where it lies: the block's
    // bytes stay, so its lines can be split again for a line the caller's thread parses after all.
    // Other lines are kept for the caller and parsed in a copy.
    const bool in_place = b.raw_length > 0;
    bool left = false;  // a line split in place went to the caller's thread
    for (size_t i = 0; i < n; ++i) {
        const AheadLine &line = b.lines[i];
        if (line.convert != 0) {
            b.out_end[i] = static_cast<uint32_t>(b.out.size());
            continue;
        }
        char *text = b.text.data() + line.offset;
        if (!in_place) {
            if (scratch.size() < static_cast<size_t>(line.length) + 1) scratch.resize(static_cast<size_t>(line.length) + 1);
            std::memcpy(scratch.data(), text, static_cast<size_t>(line.length) + 1);
            text = scratch.data();
        } else {
            b.spent = true;
        }
        unsigned char *image = b.images.data() + i * a.record_size;
        std::memset(image, 0, a.record_size);
        const RecordTarget target{own.head(), a.input_format_id, image, b.missing.data() + i * a.variable_count,
                                  b.lengths.data() + i * a.variable_count};
        if (txt_parse_delimited_line(a.env, text, static_cast<int32_t>(line.length), target)) {
            bool taken = true;
            if (a.format_output) {
                const size_t start = b.out.size();
                // A date the writer leaves empty is reported with its record: the caller's thread
                // takes the line.
                if (txt_format_delimited_fields(a.env, RecordView{own.head(), a.output_format_id, image, target.missing},
                                                b.out)) {
                    b.out.resize(start);
                    taken = false;
                } else {
                    b.out.append(a.line_end);
                }
            }
            if (taken) {
                b.parsed[i] = 1;
                if (a.plan != nullptr) b.block.add(*a.plan, image, target.missing);
            }
        }
        if (b.parsed[i] == 0) left = true;
        // A line left to the caller's thread has an empty output line.
        b.out_end[i] = static_cast<uint32_t>(b.out.size());
    }
    // Lines past the most parsed have empty output lines too.
    for (size_t i = n; i < b.lines.size(); ++i) b.out_end[i] = static_cast<uint32_t>(b.out.size());
    if (in_place && left) split_block(a, b);
    if (a.run_encoder != nullptr)
        a.run_encoder->encode(b.images.data(), a.record_size, b.missing.data(), a.variable_count, b.parsed.data(), n,
                              b.piece);
}

void take_split_line(void *context, uint32_t offset, uint32_t length, bool convert) {
    AheadLine line;
    line.offset = offset;
    line.length = length;
    line.convert = convert ? 1 : 0;
    static_cast<LineBatch *>(context)->lines.push_back(line);
}

// The lines of a block, split as the stream would have read them.
void split_block(const DelimAhead &a, LineBatch &b) {
    b.lines.clear();
    b.text.resize(b.raw_length + 1);
    b.text.resize(tstream_split_lines(a.split_settings, b.raw.data(), b.raw_length, b.text.data(), take_split_line, &b));
    b.unsplit = false;
    b.spent = false;
}

// The loop of a worker thread: the next batch the owner handed out, worked on outside the lock,
// then marked done for the thread that waits for it; until the owner stops. Threads are named
// for the tools that list a process's threads (top -H, perf, gdb).
template <class Batch, class Work>
void worker_loop(BatchWorkers<Batch> &pool, Work &&work) {
    pthread_setname_np(pthread_self(), "kr-text-worker");
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.work_ready.wait(lock, [&pool] { return pool.stopping || !pool.todo.empty(); });
        if (pool.stopping) return;
        Batch *batch = pool.todo.front();
        pool.todo.pop_front();
        lock.unlock();
        work(*batch);
        lock.lock();
        batch->done = true;
        pool.batch_done.notify_all();
    }
}

void worker_main(DelimAhead *a) {
    std::vector<char> scratch;
    WorkerVariables own(a->variables->head());
    worker_loop(a->pool, [&](LineBatch &b) {
        try {
            if (b.unsplit) split_block(*a, b);
            decode_batch(*a, b, scratch, own);
        } catch (...) {
            // Out of memory: the caller's thread splits or parses the batch itself.
            if (b.spent) b.unsplit = true;
            if (b.unsplit) {
                b.text.clear();
                b.lines.clear();
            }
            b.parsed.assign(b.lines.size(), 0);
            b.piece.ok = false;
        }
    });
}

// A batch the workers are done with, emptied, or a new one.
std::unique_ptr<LineBatch> spare_batch(DelimAhead &a) {
    std::unique_ptr<LineBatch> batch;
    {
        std::lock_guard<std::mutex> lock(a.pool.mutex);
        if (!a.spare.empty()) {
            batch = std::move(a.spare.back());
            a.spare.pop_back();
        }
    }
    if (batch) batch->reset();
    else batch = std::make_unique<LineBatch>();
    return batch;
}

// Reads the next batch of lines from the stream, on the caller's thread or the reader thread,
// and hands it to the workers. What the reading says is kept in the batch: its messages, and a
// failure, which ends the batch and the reading.
void read_batch(DelimAhead &a) {
    TextInputStream *stream = a.stream;
    FileObject *file = a.file;
    std::unique_ptr<LineBatch> batch = spare_batch(a);
    LineBatch &b = *batch;
    bool done = false;
    // A failure ends the batch where the serial reader would have met it: raised when reached.
    auto fail = [&](int resume) {
        b.tail = Tail::failure;
        b.failure_resume = resume;
        done = true;
    };
    {
        MessageCaptureScope capture(&b.messages);
        // The file's own progress reports wait with the messages for the line they came with.
        ProgressCaptureScope progress(file != nullptr && file->progress.flag != 0 ? &file->progress : nullptr);
        FatalTextScope failure(&b.failure_text);
        try {
            while (b.lines.size() < a.batch_lines && b.text.size() < kBatchText) {
                const uint32_t bits_before = file != nullptr ? file->error_bits & kReadBits : 0;
                const char *text = nullptr;
                uint32_t n = 0;
                if (tstream_read_line(stream, &text, &n) != 1) {
                    // The end of the file leaves its bits until the end is handed out.
                    b.tail = Tail::end;
                    if (file != nullptr) {
                        b.tail_bits = file->error_bits & kReadBits;
                        file->error_bits = (file->error_bits & ~kReadBits) | bits_before;
                    }
                    done = true;
                    break;
                }
                if (file != nullptr) file->error_bits &= ~kReadBits;
                AheadLine line;
                line.offset = static_cast<uint32_t>(b.text.size());
                line.length = n;
                line.substituted = stream->line_substituted != 0 ? 1 : 0;
                line.messages_end = static_cast<uint32_t>(b.messages.size());
                b.text.insert(b.text.end(), text, text + n);
                b.text.push_back('\0');
                b.lines.push_back(line);
            }
        } catch (...) {
            fail(kept_failure(&b.failure_text));
        }
    }
    LineBatch *raw = batch.get();
    {
        std::lock_guard<std::mutex> lock(a.pool.mutex);
        a.queue.push_back(std::move(batch));
        a.pool.todo.push_back(raw);
        if (done) a.reading_done = true;
    }
    a.pool.work_ready.notify_one();
    a.pool.batch_done.notify_all();
}

// When the workers split the lines: the next block of the file, read at its offset (the file
// object itself is not touched) and cut after its last whole line, handed to the workers; what
// follows the cut begins the next block. False when no block came: the end of the file, a
// failure to read, or a line longer than a block may grow. The stream then reads on from the
// end of the last block (after the end of the file, to meet it as it would have).
bool read_block(DelimAhead &a) {
    std::unique_ptr<LineBatch> batch = spare_batch(a);
    LineBatch &b = *batch;
    const int64_t start = a.read_at - static_cast<int64_t>(a.carry.size());
    size_t have = a.carry.size();
    size_t want = a.block_bytes;
    if (b.raw.size() < have + want) b.raw.resize(have + want);
    if (have > 0) std::memcpy(b.raw.data(), a.carry.data(), have);
    size_t cut = 0;
    for (;;) {
        if (b.raw.size() < have + want) b.raw.resize(have + want);
        const int64_t got = fobj_read_at(a.file, b.raw.data() + have, static_cast<int64_t>(want), a.read_at);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        a.read_at += got;
        cut = tstream_line_cut(a.split_settings, b.raw.data(), have);
        if (cut > 0) break;
        if (have >= a.block_bytes * kMostBlockGrowth) return false;
        want = std::max(want, have);
    }
    a.carry.assign(b.raw.begin() + static_cast<std::ptrdiff_t>(cut), b.raw.begin() + static_cast<std::ptrdiff_t>(have));
    b.raw_length = cut;
    b.unsplit = true;
    LineBatch *raw = batch.get();
    {
        std::lock_guard<std::mutex> lock(a.pool.mutex);
        a.queue.push_back(std::move(batch));
        a.pool.todo.push_back(raw);
        a.blocks_end = start + static_cast<int64_t>(cut);
    }
    a.pool.work_ready.notify_one();
    return true;
}

// The reader thread keeps the queue filled up to the depth.
void reader_main(DelimAhead *a) {
    pthread_setname_np(pthread_self(), "kr-text-reader");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(a->pool.mutex);
            a->room.wait(lock, [a] { return a->pool.stopping || a->queue.size() < a->depth; });
            if (a->pool.stopping || a->reading_done) return;
        }
        try {
            if (!a->split) {
                read_batch(*a);
            } else if (!read_block(*a)) {
                std::lock_guard<std::mutex> lock(a->pool.mutex);
                a->reading_done = true;
                a->pool.batch_done.notify_all();
                return;
            }
        } catch (...) {
            // No batch could be made, before any line was read: the caller's thread reads on.
            std::lock_guard<std::mutex> lock(a->pool.mutex);
            a->reading_done = true;
            a->pool.batch_done.notify_all();
            return;
        }
    }
}

// Without a reader thread the caller's thread reads ahead itself.
void top_up(DelimAhead &a) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(a.pool.mutex);
            if (a.reading_done || a.queue.size() >= a.depth) return;
        }
        read_batch(a);
    }
}

// The next batch to hand out, once the workers parsed it; null when no batch will come (the
// reading ended, or the workers stopped and the queue is empty).
std::unique_ptr<LineBatch> next_batch(DelimAhead &a) {
    if (a.running() && !a.reader.joinable()) top_up(a);
    std::unique_lock<std::mutex> lock(a.pool.mutex);
    if (a.running()) {
        a.pool.batch_done.wait(lock, [&a] { return (!a.queue.empty() && a.queue.front()->done) || (a.queue.empty() && a.reading_done); });
    }
    if (a.queue.empty()) return nullptr;
    std::unique_ptr<LineBatch> b = std::move(a.queue.front());
    a.queue.pop_front();
    b->ready = a.running();
    lock.unlock();
    a.room.notify_one();
    // A block no worker split (they stopped, or ran out of memory) is split here.
    if (b->unsplit) {
        split_block(a, *b);
        b->ready = false;
    }
    if (a.split) a.block_lines += b->lines.size();
    return b;
}

// After the last block the stream reads on where the blocks ended, as if it had read their lines.
void resume_stream(Environment *env, DelimAhead &a) {
    if (!a.split) return;
    if (a.reader.joinable()) a.reader.join();  // it read its last block
    a.split = false;
    if (a.file != nullptr) env->transfer.input_file = a.file;
    tstream_resume_at(a.stream, a.blocks_end, static_cast<uint32_t>(a.first_line_number + a.block_lines));
}

void recycle(DelimAhead &a, std::unique_ptr<LineBatch> b) {
    if (a.has_pending && !b->images.empty() && a.pending.image >= b->images.data() &&
        a.pending.image < b->images.data() + b->images.size()) {
        a.kept_image.assign(a.pending.image, a.pending.image + a.record_size);
        a.kept_missing.assign(a.pending.missing, a.pending.missing + a.variable_count);
        a.kept_lengths.assign(a.pending.lengths, a.pending.lengths + a.variable_count);
        a.pending.image = a.kept_image.data();
        a.pending.missing = a.kept_missing.data();
        a.pending.lengths = a.kept_lengths.data();
    }
    std::lock_guard<std::mutex> lock(a.pool.mutex);
    a.spare.push_back(std::move(b));
}

void deliver_until(Environment *env, LineBatch &b, uint32_t end) {
    if (end > b.messages_done) deliver_captured(env, b.messages.data() + b.messages_done, b.messages.data() + end);
    b.messages_done = end;
}

// The records of the batch whose statistics wait for its block reach the pass one by one, in
// their order (before a record that did not come from the batch's block, or at the batch's end
// when the block does not hold exactly them).
void examine_deferred(Environment *env, const DelimAhead &a, LineBatch &b) {
    for (const uint32_t i : b.deferred)
        prepass_examine_image(env, b.images.data() + i * a.record_size, b.missing.data() + i * a.variable_count);
    b.deferred.clear();
}

// At a batch's end: its block's statistics, when the pass took every line the worker examined
// and nothing else came between them; else its waiting records one by one.
void finish_block(Environment *env, const DelimAhead &a, LineBatch &b) {
    if (a.plan == nullptr || b.deferred.empty()) return;
    if (b.block_whole && b.block.exact && b.deferred.size() == b.block.records) {
        prepass_merge_block(env, b.block);
        b.deferred.clear();
        return;
    }
    examine_deferred(env, a, b);
}

// Whether a record's output line depends on the record only: the writer is the delimited writer
// without label columns, and no output converter changes the strings (or the month names of dates)
// between the fields and the file.
bool output_unchanged(Environment *env) {
    const TransferState &t = env->transfer;
    if (t.write_record != txt_write_delimited_record || t.output_file == nullptr) return false;
    if (txt_writes_labels_columns(env) || enc_output_record_converts(env)) return false;
    const Encoder &out = t.output_encoders[0];
    return !out.has_converter() || (out.flags & ENC_NO_CONVERTER) != 0;
}

// Whether an output encoder converts text on the caller's thread (and so may spend the
// encoding-error budget there).
bool output_encoders_convert(const Environment *env) {
    for (const Encoder &e : env->transfer.output_encoders)
        if (e.has_converter() && (e.flags & ENC_NO_CONVERTER) == 0) return true;
    return false;
}

// Whether the workers that parse the lines may format the output lines too: nothing changes a
// record's bytes between the reader and the writer either.
bool output_formattable(Environment *env) { return output_unchanged(env) && !enc_input_record_converts(env); }

}  // namespace

namespace {

bool begin_ahead(Environment *env, const RunEncoder *runs) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    const int count = std::min(transfer_thread_count(env), kMostThreads + 1);
    if (count < 2) return false;
    if (t.input_format_id != kDelimitedId || t.read_record != txt_read_delimited_record || !r.stream || r.ahead)
        return false;
    if (t.record_buffer == nullptr || t.record_buffer_size <= 0 || t.record_buffer_size > kWidestRecord ||
        (t.input_kind & 1) != 0)
        return false;
    const int32_t variables = var_list_length(env);
    if (variables <= 0) return false;
    // A stream that converts spends the encoding-error budget while reading ahead; so does the
    // output converter at each write: with both, the order of the two would change.
    const TextInputStream *stream = r.stream.get();
    const bool stream_converts = stream->converter != nullptr || stream->unit_size != 1;
    if (stream_converts && (enc_output_record_converts(env) || enc_input_record_converts(env))) return false;
    auto ahead = std::unique_ptr<DelimAhead>(new DelimAhead);
    DelimAhead &a = *ahead;
    a.env = env;
    a.record_size = static_cast<size_t>(t.record_buffer_size);
    a.variable_count = static_cast<size_t>(variables);
    a.batch_lines = std::clamp<size_t>(kBatchImages / a.record_size, 1, kBatchLines);
    a.format_output = output_formattable(env);
    a.lazy = a.format_output && t.where_code == nullptr && opt_recs_to_optimize(env) == kOptimizeAllRecords;
    a.input_format_id = t.input_format_id;
    a.variables = std::make_unique<WorkerVariables>(t.variables);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (v->selected && v->type == kTypeString) a.string_numbers.push_back(static_cast<uint32_t>(a.targets.size()));
        a.targets.push_back(v);
    }
    a.plan = prepass_plan(env);
    // Runs go to the writer only when the records reach nothing else on the way (no pass that
    // examines them, no output line the workers make).
    if (a.plan == nullptr && !a.format_output) a.run_encoder = runs;
    a.output_format_id = t.output_format_id;
    a.line_end = txt_delimited_line_end(env);
    const int threads = count - 1;
    const size_t per_batch = a.batch_lines * (a.record_size + a.variable_count * 6) + 2 * kBatchText;
    a.depth = std::clamp<size_t>(kAheadBytes / per_batch, 2, static_cast<size_t>(threads) * 2 + 2);
    // Read once here, so that the workers only read them: the two-digit-year cutoff of the date names.
    env_date_names(env);
    // A reader thread when reading does nothing that needs the caller's thread: a converting
    // stream spends the encoding-error budget, which the caller's thread then must not touch (it
    // does not when the workers format the output, or when no output encoder converts: nothing
    // converts there), and the quoted line-end policy's warning changes the message mask.
    bool own_reader =
        (!stream_converts || a.format_output || !output_encoders_convert(env)) && stream->nl_policy == 0;
    a.file = t.input_file;
    a.stream = r.stream.get();
    // The workers split the lines themselves where the file can be read at offsets and nothing
    // reading it says needs its place (the file object's progress reports): then the reader
    // thread only reads blocks, and the stream converts the lines that need it, on the caller's
    // thread as they are handed out.
    a.most_parsed = SIZE_MAX;
    if (a.file != nullptr && a.stream->file == a.file && a.file->progress.flag == 0 && tstream_can_split(a.stream)) {
        const int64_t at = tstream_position(a.stream);
        if (at >= 0) {
            a.split = true;
            own_reader = true;
            a.split_settings = tstream_split_settings(a.stream);
            a.block_bytes = r.split_block_bytes > 0 ? r.split_block_bytes : kBlockBytes;
            a.most_parsed = std::max(a.batch_lines * 4, 2 * kBatchImages / a.record_size);
            a.read_at = at;
            a.blocks_end = at;
            a.first_line_number = a.stream->line_number;
        }
    }
    try {
        for (int i = 0; i < threads; ++i) a.pool.threads.emplace_back(worker_main, &a);
        if (own_reader) {
            // The reader thread has the input file to itself; the transfer sees none meanwhile.
            t.input_file = nullptr;
            a.reader = std::thread(reader_main, &a);
        }
    } catch (const std::system_error &) {
        a.stop();
        return false;
    }
    r.ahead.reset(ahead.release());
    // A record the workers parse comes whole; the reader clears the buffer where one does not.
    if (!r.ahead->lazy) t.record_cleared_by = txt_read_delimited_record;
    return true;
}

}  // namespace

bool delim_parallel_begin(Environment *env) { return begin_ahead(env, nullptr); }

bool delim_parallel_begin_runs(Environment *env, const RunEncoder *encoder) { return begin_ahead(env, encoder); }

void delim_parallel_end(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    if (!r.ahead) return;
    DelimAhead &a = *r.ahead;
    env->transfer.record_cleared_by = nullptr;
    delim_settle(env);
    a.stop();
    // The pass's plan ends with the threads: later records reach the pass one by one.
    a.plan = nullptr;
    a.has_decoded = false;
    if (!a.current && a.queue.empty()) {
        resume_stream(env, a);
        r.ahead.reset();
    }
}

int delim_ahead_line(Environment *env, const char **text, uint32_t *length) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    DelimAhead &a = *r.ahead;
    a.has_decoded = false;
    for (;;) {
        if (!a.current) {
            a.current = next_batch(a);
            if (!a.current) {
                // Nothing more read ahead: the stream is read directly again (after the end, to
                // meet it once more as the serial reader would).
                resume_stream(env, a);
                if (!a.running()) r.ahead.reset();
                return 0;
            }
        }
        LineBatch &b = *a.current;
        if (b.next < b.lines.size()) {
            const size_t i = b.next++;
            const AheadLine &line = b.lines[i];
            deliver_until(env, b, line.messages_end);
            r.line_substituted = line.substituted != 0;
            *text = b.text.data() + line.offset;
            *length = line.length;
            if (line.convert != 0) {
                tstream_convert_line(a.stream, reinterpret_cast<const unsigned char *>(*text), line.length, text, length);
                r.line_substituted = a.stream->line_substituted != 0;
            }
            if (b.ready && b.parsed[i] != 0) {
                DecodedRecord &d = a.decoded;
                d.image = b.images.data() + i * a.record_size;
                d.missing = b.missing.data() + i * a.variable_count;
                d.lengths = b.lengths.data() + i * a.variable_count;
                d.line = nullptr;
                d.line_length = 0;
                if (a.format_output) {
                    const uint32_t start = i == 0 ? 0 : b.out_end[i - 1];
                    d.line = b.out.data() + start;
                    d.line_length = b.out_end[i] - start;
                }
                a.has_decoded = true;
                // The worker's records come from another core's cache: ask for the one after
                // next now, so that its lines are here when it is handed out.
                if (i + 2 < b.lines.size() && b.parsed[i + 2] != 0) {
                    const auto *image = reinterpret_cast<const char *>(d.image) + 2 * a.record_size;
                    for (size_t at = 0; at < a.record_size; at += 64) __builtin_prefetch(image + at);
                    __builtin_prefetch(d.missing + 2 * a.variable_count);
                    __builtin_prefetch(d.lengths + 2 * a.variable_count);
                }
            }
            return 1;
        }
        deliver_until(env, b, static_cast<uint32_t>(b.messages.size()));
        const Tail tail = b.tail;
        const uint32_t bits = b.tail_bits;
        const int resume = b.failure_resume;
        std::string failure;
        if (tail == Tail::failure) failure.swap(b.failure_text);
        finish_block(env, a, b);
        recycle(a, std::move(a.current));
        if (tail == Tail::more) continue;
        if (tail == Tail::end) {
            if (a.file != nullptr) a.file->error_bits |= bits;
            return -1;
        }
        set_message(env, failure.c_str());
        throw FatalError{resume};
    }
}

const DecodedRecord *delim_take_decoded(Environment *env) {
    const TextIoState &r = env->transfer.text_io;
    return r.ahead && r.ahead->has_decoded ? &r.ahead->decoded : nullptr;
}

namespace {

void apply_variables(Environment *env, const uint16_t *missing, const uint32_t *lengths) {
    // While the threads run the variables stay as they were at the start: their list, gathered
    // then, spares the walk down the chain for every record.
    const DelimAhead *a = env->transfer.text_io.ahead.get();
    if (a != nullptr && a->running() && !a->targets.empty()) {
        Variable *const *targets = a->targets.data();
        const size_t count = a->targets.size();
        for (size_t i = 0; i < count; ++i) targets[i]->missing_now = missing[i];
        for (const uint32_t i : a->string_numbers) targets[i]->string_length = lengths[i];
        return;
    }
    int32_t number = -1;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        ++number;
        v->missing_now = missing[number];
        if (v->selected && v->type == kTypeString) v->string_length = lengths[number];
    }
}

}  // namespace

void delim_apply_decoded(Environment *env, const DecodedRecord &record) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    DelimAhead *a = r.ahead.get();
    if (a != nullptr && a->lazy) {
        a->pending = record;
        a->has_pending = true;
        a->pending_retired = false;
    } else {
        std::memcpy(t.record_buffer, record.image, static_cast<size_t>(t.record_buffer_size));
        t.record_clear_due = 0;  // every byte of the record is the worker's
        apply_variables(env, record.missing, record.lengths);
        // In a pre-pass with a plan the record's statistics come with its batch's block.
        if (a != nullptr && a->plan != nullptr && a->current && a->current->ready) {
            LineBatch &b = *a->current;
            const unsigned char *images = b.images.data();
            if (record.image >= images && record.image < images + b.images.size()) {
                b.deferred.push_back(static_cast<uint32_t>(static_cast<size_t>(record.image - images) / a->record_size));
                t.optimize_state->record_in_block = 1;
            }
        }
    }
    if (record.line != nullptr) {
        r.prepared_line = record.line;
        r.prepared_length = record.line_length;
        // The fetch counts this record after the reader returns.
        r.prepared_record = t.records_read + 1;
    }
}

size_t delim_take_run(Environment *env, size_t (*write)(Environment *, const RecordRun &)) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    DelimAhead *a = r.ahead.get();
    if (a == nullptr || a->run_encoder == nullptr || !a->running() || !a->current || a->lazy || a->has_pending)
        return 0;
    if (t.read_record != txt_read_delimited_record || t.input_format_id != kDelimitedId || r.reading_started == 0)
        return 0;
    // The names and labels lines lie behind, and the last row ahead.
    const TextOptions &o = env->text_options;
    int64_t header = o.names_line > 0 ? o.names_line : 0;
    if (option_flag(env, kOptAsciiVarLabels2ndRow)) header = std::max<int64_t>(header, int64_t{o.names_line} + 1);
    if (r.line_counter + 1 <= header) return 0;
    size_t most = SIZE_MAX;
    if (o.last_row > 0) {
        const int64_t left = int64_t{o.last_row} - r.first_row_given + 1 - r.line_counter;
        if (left <= 0) return 0;
        most = static_cast<size_t>(left);
    }
    LineBatch &b = *a->current;
    if (!b.ready || !b.piece.ok || b.piece.count != b.lines.size()) return 0;
    // The run: parsed, non-blank lines with nothing said before them, the stream's text as it was,
    // no record the writer wants one at a time, and none whose line brings a progress report.
    const bool progress = t.progress.callback != nullptr;
    uint32_t pending = t.progress.pending;
    const size_t from = b.next;
    size_t end = from;
    while (end < b.lines.size() && end - from < most) {
        const AheadLine &line = b.lines[end];
        if (b.parsed[end] == 0 || line.length == 0 || line.substituted != 0 || line.messages_end > b.messages_done ||
            b.piece.single[end] != 0)
            break;
        if (progress) {
            pending += line.length;
            if (static_cast<int32_t>(pending) > t.progress.threshold) break;
        }
        ++end;
    }
    if (end == from) return 0;
    const size_t n = write(env, RecordRun{&b.piece, from, end - from});
    if (n == 0) return 0;
    // The reader's state after the run's last record, as reading it alone leaves it (no report
    // falls due inside the run).
    if (progress)
        for (size_t i = from; i < from + n; ++i) progress_add(&t.progress, static_cast<int32_t>(b.lines[i].length));
    if (t.input_file != nullptr) t.input_file->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    r.line_counter += static_cast<int64_t>(n);
    r.line_substituted = false;
    r.prepared_line = nullptr;
    b.next = from + n;
    const size_t last = from + n - 1;
    DecodedRecord &d = a->decoded;
    d.image = b.images.data() + last * a->record_size;
    d.missing = b.missing.data() + last * a->variable_count;
    d.lengths = b.lengths.data() + last * a->variable_count;
    d.line = nullptr;
    d.line_length = 0;
    a->has_decoded = true;
    std::memcpy(t.record_buffer, d.image, a->record_size);
    t.record_clear_due = 0;
    apply_variables(env, d.missing, d.lengths);
    return n;
}

void delim_retire_pending(Environment *env) {
    DelimAhead *a = env->transfer.text_io.ahead.get();
    if (a != nullptr && a->has_pending) a->pending_retired = true;
}

void delim_settle(Environment *env) {
    TransferState &t = env->transfer;
    DelimAhead *a = t.text_io.ahead.get();
    // Whatever the reader does now other than hand out the batch's next record comes after the
    // records of the batch so far.
    if (a != nullptr && a->plan != nullptr && a->current) {
        examine_deferred(env, *a, *a->current);
        a->current->block_whole = false;
    }
    if (a == nullptr || !a->has_pending) return;
    a->has_pending = false;
    if (!a->pending_retired)
        std::memcpy(t.record_buffer, a->pending.image, static_cast<size_t>(t.record_buffer_size));
    apply_variables(env, a->pending.missing, a->pending.lengths);
}

void delim_drop_ahead(Environment *env) {
    env->transfer.record_cleared_by = nullptr;
    TextIoState &r = env->transfer.text_io;
    r.ahead.reset();
    r.prepared_line = nullptr;
}

// ---- Formatting behind a reader of the caller's thread ------------------------------------------
//
// The writer takes each record it is handed into a batch (its bytes, missing codes and string
// lengths, and the counts of the moment) and answers at once; workers format whole batches, and
// the caller's thread writes their lines, in order, while later records are read. Messages sent
// on the caller's thread meanwhile are kept and delivered in their place between the lines, so
// that a write that fails stops the transfer where it would have without threads: the counts,
// the record and the variables go back to what they were when that record came, and what was
// said after it never reaches the callback.

namespace {

struct StagedRecord {
    double records_read = 0;
    double cases_accepted = 0;
    int32_t records_written = 0;
    uint32_t messages_before = 0;  // messages sent before the record reached the writer
};

struct RecordBatch {
    std::vector<unsigned char> images;
    std::vector<uint16_t> missing;
    std::vector<uint32_t> lengths;
    std::vector<StagedRecord> staged;
    std::string out;
    std::vector<uint32_t> out_end;
    std::vector<uint8_t> unwritten;  // per record: a date was left empty, reported as it is written
    size_t count = 0;
    bool done = false;  // the workers formatted it; under the mutex
};

}  // namespace

struct DelimBehind {
    Environment *env = nullptr;
    size_t record_size = 0;
    size_t variable_count = 0;
    size_t batch_records = 0;
    size_t depth = 0;
    const char *line_end = "\r\n";
    int32_t output_format_id = 0;
    std::unique_ptr<WorkerVariables> variables;

    // The caller's thread: the messages kept since the transfer began and how many went out,
    // the batch being filled, and whether a write failed (nothing more is written then).
    MessageCapture messages;
    uint32_t delivered = 0;
    std::unique_ptr<MessageCaptureScope> capture;
    std::unique_ptr<ProgressCaptureScope> progress;
    std::unique_ptr<RecordBatch> filling;
    std::deque<std::unique_ptr<RecordBatch>> queue;  // handed to the workers, in order
    std::vector<std::unique_ptr<RecordBatch>> spare;
    bool failed = false;

    void release_capture() {
        progress.reset();
        capture.reset();
    }

    BatchWorkers<RecordBatch> pool;

    void stop() {
        release_capture();
        pool.tell_stop();
        pool.join();
    }

    ~DelimBehind() { stop(); }
};

void DelimBehindCloser::operator()(DelimBehind *behind) const { delete behind; }

namespace {

void format_batch(DelimBehind &w, RecordBatch &b, WorkerVariables &own) {
    b.out.clear();
    b.unwritten.assign(b.count, 0);
    b.out_end.resize(b.count);
    for (size_t i = 0; i < b.count; ++i) {
        const RecordView view{own.head(), w.output_format_id, b.images.data() + i * w.record_size,
                              b.missing.data() + i * w.variable_count};
        if (txt_format_delimited_fields(w.env, view, b.out)) b.unwritten[i] = 1;
        b.out.append(w.line_end);
        b.out_end[i] = static_cast<uint32_t>(b.out.size());
    }
}

void formatter_main(DelimBehind *w) {
    WorkerVariables own(w->variables->head());
    worker_loop(w->pool, [&](RecordBatch &b) {
        try {
            format_batch(*w, b, own);
        } catch (...) {
            b.out_end.clear();  // out of memory: the caller's thread formats the batch itself
        }
    });
}

void deliver_kept(DelimBehind &w, uint32_t end) {
    if (end <= w.delivered) return;
    // Delivered outside the capture, which would keep them again.
    MessageCaptureScope open(nullptr);
    deliver_captured(w.env, w.messages.data() + w.delivered, w.messages.data() + end);
    w.delivered = end;
}

// A write failed at record i of b: back to the moment that record reached the writer, and the
// failure the writer would have raised then.
[[noreturn]] void fail_at(DelimBehind &w, RecordBatch &b, size_t i) {
    Environment *env = w.env;
    TransferState &t = env->transfer;
    w.failed = true;
    const StagedRecord &s = b.staged[i];
    t.records_read = s.records_read;
    t.cases_accepted = s.cases_accepted;
    t.records_written = s.records_written;
    std::memcpy(t.record_buffer, b.images.data() + i * w.record_size, w.record_size);
    int32_t number = -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        v->missing_now = b.missing[i * w.variable_count + static_cast<size_t>(number)];
        if (v->selected && v->type == kTypeString) v->string_length = b.lengths[i * w.variable_count + static_cast<size_t>(number)];
    }
    w.messages.resize(s.messages_before);
    w.release_capture();
    raise_write_error(env);
}

// Writes the lines of the batch at the front of the queue, waiting for its workers when `wait`.
// False when it is not formatted yet.
bool write_front(DelimBehind &w, bool wait) {
    RecordBatch *b = w.queue.front().get();
    {
        std::unique_lock<std::mutex> lock(w.pool.mutex);
        if (!b->done) {
            if (!wait) return false;
            w.pool.batch_done.wait(lock, [b] { return b->done; });
        }
    }
    // A batch the workers could not format is formatted here.
    if (b->out_end.size() != b->count) {
        WorkerVariables own(w.env->transfer.variables);
        format_batch(w, *b, own);
    }
    FileObject *f = w.env->transfer.output_file;
    uint32_t start = 0;
    for (size_t i = 0; i < b->count; ++i) {
        deliver_kept(w, b->staged[i].messages_before);
        if (b->unwritten[i] != 0) [[unlikely]] {
            MessageCaptureScope open(nullptr);
            txt_report_unwritten_dates(w.env,
                                       RecordView{w.env->transfer.variables, w.output_format_id,
                                                  b->images.data() + i * w.record_size,
                                                  b->missing.data() + i * w.variable_count},
                                       b->staged[i].records_read);
        }
        fobj_write(f, b->out.data() + start, static_cast<int32_t>(b->out_end[i] - start));
        if ((f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) fail_at(w, *b, i);
        start = b->out_end[i];
    }
    w.spare.push_back(std::move(w.queue.front()));
    w.queue.pop_front();
    return true;
}

void submit(DelimBehind &w);

// Every staged record goes out with what was said before it, and so does what was said since:
// the capture starts empty again.
void write_all_kept(DelimBehind &w) {
    submit(w);
    while (!w.queue.empty()) write_front(w, true);
    deliver_kept(w, static_cast<uint32_t>(w.messages.size()));
    w.messages.clear();
    w.delivered = 0;
}

void submit(DelimBehind &w) {
    if (!w.filling || w.filling->count == 0) return;
    RecordBatch *raw = w.filling.get();
    raw->done = false;
    w.queue.push_back(std::move(w.filling));
    w.pool.hand(raw);
}

std::unique_ptr<RecordBatch> fresh_batch(DelimBehind &w) {
    std::unique_ptr<RecordBatch> b;
    if (!w.spare.empty()) {
        b = std::move(w.spare.back());
        w.spare.pop_back();
    } else {
        b = std::make_unique<RecordBatch>();
        b->images.resize(w.batch_records * w.record_size);
        b->missing.resize(w.batch_records * w.variable_count);
        b->lengths.resize(w.batch_records * w.variable_count);
        b->staged.resize(w.batch_records);
    }
    b->count = 0;
    return b;
}

}  // namespace

bool delim_writer_parallel_begin(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    const int count = std::min(transfer_thread_count(env), kMostThreads + 1);
    if (count < 2 || r.behind || r.ahead) return false;
    if (t.output_format_id != kDelimitedId || t.record_buffer == nullptr || t.record_buffer_size <= 0 ||
        t.record_buffer_size > kWidestRecord)
        return false;
    // Records the caller builds come one at a time; so do outputs whose bytes change after the
    // fields are formatted. The delimited reader reads ahead itself when it can.
    if (t.transfer_mode == 2 || t.read_record == txt_read_delimited_record || !output_unchanged(env)) return false;
    const int32_t variables = var_list_length(env);
    if (variables <= 0) return false;

    auto behind = std::unique_ptr<DelimBehind>(new DelimBehind);
    DelimBehind &w = *behind;
    w.env = env;
    w.record_size = static_cast<size_t>(t.record_buffer_size);
    w.variable_count = static_cast<size_t>(variables);
    w.batch_records = std::clamp<size_t>(kBatchImages / w.record_size, 1, kBatchLines);
    w.line_end = txt_delimited_line_end(env);
    w.output_format_id = t.output_format_id;
    w.variables = std::make_unique<WorkerVariables>(t.variables);
    const int threads = count - 1;
    const size_t per_batch = w.batch_records * (w.record_size + w.variable_count * 6) + 2 * kBatchText;
    w.depth = std::clamp<size_t>(kAheadBytes / per_batch, 2, static_cast<size_t>(threads) * 2 + 2);
    env_date_names(env);
    try {
        for (int i = 0; i < threads; ++i) w.pool.threads.emplace_back(formatter_main, &w);
    } catch (const std::system_error &) {
        w.stop();
        return false;
    }
    w.capture = std::make_unique<MessageCaptureScope>(&w.messages);
    // The input file's progress reports are kept in their place among the messages too.
    FileObject *in = t.input_file;
    w.progress = std::make_unique<ProgressCaptureScope>(in != nullptr && in->progress.flag != 0 ? &in->progress : nullptr);
    r.behind.reset(behind.release());
    return true;
}

int32_t delim_stage_record(Environment *env) {
    TransferState &t = env->transfer;
    DelimBehind &w = *t.text_io.behind;
    if (!w.filling) w.filling = fresh_batch(w);
    RecordBatch &b = *w.filling;
    const size_t i = b.count++;
    std::memcpy(b.images.data() + i * w.record_size, t.record_buffer, w.record_size);
    int32_t number = -1;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        b.missing[i * w.variable_count + static_cast<size_t>(number)] = v->missing_now;
        b.lengths[i * w.variable_count + static_cast<size_t>(number)] = v->string_length;
    }
    b.staged[i] = StagedRecord{t.records_read, t.cases_accepted, t.records_written,
                               static_cast<uint32_t>(w.messages.size())};
    if (w.messages.size() > kMostKeptMessages) {
        write_all_kept(w);
    } else if (b.count == w.batch_records) {
        submit(w);
        // Lines already formatted go out; beyond the depth the reader waits for the workers.
        while (!w.queue.empty() && write_front(w, w.queue.size() > w.depth)) {
        }
    }
    return 0;
}

void delim_writer_parallel_flush(Environment *env) {
    DelimBehind *w = env->transfer.text_io.behind.get();
    if (w == nullptr || w->failed) return;
    submit(*w);
    while (!w->queue.empty()) write_front(*w, true);
    // What was said after the last record (the end of the data, or the failure under way).
    deliver_kept(*w, static_cast<uint32_t>(w->messages.size()));
    w->release_capture();
}

void delim_writer_parallel_end(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    if (!r.behind) return;
    DelimBehind &w = *r.behind;
    // Whatever was kept and not yet delivered when a failure cut the transfer short.
    if (!w.failed) deliver_kept(w, static_cast<uint32_t>(w.messages.size()));
    r.behind.reset();
}

}  // namespace kr
