// The body of one zip entry at a time, deflated in order as its bytes arrive: with zlib's default
// level, raw deflate, memory level 8 and the default strategy, the stream the archive library
// makes of the same bytes. The caller's thread hands over blocks of text; with a thread of the
// deflater's own they are deflated there while the caller makes the next ones, and their output
// is given back to the caller's thread in order, so that the file is written by that thread only
// and holds the bytes one thread writes.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {

class ZipEntryDeflater {
   public:
    // Where the deflated bytes go, on the caller's thread and in order; false stops the entry.
    using Write = bool (*)(void *context, const unsigned char *bytes, size_t length);

    // With threaded, a thread of its own deflates (none when it cannot be started: the caller's
    // thread then deflates each block as it is handed over).
    explicit ZipEntryDeflater(bool threaded);
    ~ZipEntryDeflater();
    ZipEntryDeflater(const ZipEntryDeflater &) = delete;
    ZipEntryDeflater &operator=(const ZipEntryDeflater &) = delete;

    // Starts an entry's stream; false when zlib has no memory for it.
    bool begin(Write write, void *context);
    // Adds bytes to the entry; false once the entry has failed (a refused write or no memory).
    bool append(const char *bytes, size_t length);
    // Ends the stream and waits until every deflated byte has gone to the writer. False when
    // anything failed; crc() and size() then describe the entry's text.
    bool finish();
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }

   private:
    struct Block {
        std::vector<unsigned char> text;
        size_t used = 0;
        std::vector<unsigned char> out;
        size_t out_used = 0;
        bool last = false;
        bool failed = false;
    };
    static constexpr size_t kBlocks = 4;
    static constexpr size_t kBlockBytes = size_t{1} << 18;

    void deflate_block(Block &b);
    void hand_over(bool last);
    bool write_out(bool wait);
    void work();

    z_stream z_{};
    bool z_ready_ = false;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    Write write_ = nullptr;
    void *context_ = nullptr;
    bool failed_ = false;
    Block blocks_[kBlocks];
    // Blocks counted from the entry's start: handed over and written out (the caller's thread),
    // deflated (the deflater's thread, under the mutex).
    uint64_t handed_ = 0;
    uint64_t written_ = 0;
    uint64_t deflated_ = 0;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kr
