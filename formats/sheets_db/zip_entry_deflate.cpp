// The deflate stream of an entry is one zlib stream whatever the thread: blocks go through it in
// the order they were handed over, with no flush between them, so the output does not depend on
// where the blocks end nor on which thread ran deflate.
#include "formats/sheets_db/zip_entry_deflate.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace kr {

ZipEntryDeflater::ZipEntryDeflater(bool threaded) {
    if (!threaded) return;
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kr-zip-deflate");
            work();
        });
    } catch (const std::system_error &) {
        // No thread: the caller's thread deflates.
    }
}

ZipEntryDeflater::~ZipEntryDeflater() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        thread_.join();
    }
    if (z_ready_) deflateEnd(&z_);
}

bool ZipEntryDeflater::begin(Write write, void *context) {
    // Any block still out belongs to an entry given up; none is deflated any more once its
    // counts are reset here, because the deflater's thread waits for handed_ to pass deflated_.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return deflated_ == handed_; });
        handed_ = written_ = deflated_ = 0;
    }
    for (Block &b : blocks_) b.used = b.out_used = 0, b.last = b.failed = false;
    write_ = write;
    context_ = context;
    failed_ = false;
    crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    size_ = 0;
    if (z_ready_) {
        failed_ = deflateReset(&z_) != Z_OK;
    } else {
        z_ = z_stream{};
        z_ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        failed_ = !z_ready_;
    }
    return !failed_;
}

void ZipEntryDeflater::deflate_block(Block &b) {
    try {
        crc_ = static_cast<uint32_t>(crc32(crc_, b.text.data(), static_cast<uInt>(b.used)));
        size_ += b.used;
        z_.next_in = b.text.data();
        z_.avail_in = static_cast<uInt>(b.used);
        for (;;) {
            if (b.out.size() - b.out_used < 4096) b.out.resize(std::max<size_t>(b.out.size() * 2, 65536));
            z_.next_out = b.out.data() + b.out_used;
            z_.avail_out = static_cast<uInt>(b.out.size() - b.out_used);
            const int rc = deflate(&z_, b.last ? Z_FINISH : Z_NO_FLUSH);
            b.out_used = b.out.size() - z_.avail_out;
            if (rc == Z_STREAM_END) break;
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || (b.last && rc == Z_BUF_ERROR && z_.avail_out != 0)) {
                b.failed = true;
                break;
            }
            // Without finishing, deflate has taken everything once it leaves room unused.
            if (!b.last && z_.avail_in == 0 && z_.avail_out != 0) break;
        }
    } catch (const std::bad_alloc &) {
        b.failed = true;
    }
}

void ZipEntryDeflater::work() {
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || deflated_ < handed_; });
            if (stopping_) return;
            next = deflated_;
        }
        deflate_block(blocks_[next % kBlocks]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++deflated_;
        }
        done_.notify_all();
    }
}

// Gives the writer the output of the blocks deflated, oldest first; with wait, of the oldest
// block out even when it is still being deflated. False when nothing could be written out.
bool ZipEntryDeflater::write_out(bool wait) {
    uint64_t ready;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait) done_.wait(lock, [&] { return deflated_ > written_; });
        ready = deflated_;
    }
    if (ready == written_) return false;
    for (; written_ < ready; ++written_) {
        Block &b = blocks_[written_ % kBlocks];
        if (b.failed) failed_ = true;
        if (!failed_ && b.out_used > 0 && !write_(context_, b.out.data(), b.out_used)) failed_ = true;
        b.used = b.out_used = 0;
        b.last = false;
    }
    return true;
}

void ZipEntryDeflater::hand_over(bool last) {
    Block &b = blocks_[handed_ % kBlocks];
    b.last = last;
    if (!thread_.joinable()) {
        deflate_block(b);
        ++handed_;
        ++deflated_;
        write_out(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handed_;
    }
    work_.notify_one();
    write_out(false);
    // The next block to fill must have gone out.
    while (handed_ - written_ >= kBlocks) write_out(true);
}

bool ZipEntryDeflater::append(const char *bytes, size_t length) {
    while (length > 0 && !failed_) {
        Block &b = blocks_[handed_ % kBlocks];
        if (b.text.size() < kBlockBytes) {
            try {
                b.text.resize(kBlockBytes);
            } catch (const std::bad_alloc &) {
                failed_ = true;
                break;
            }
        }
        const size_t piece = std::min(length, kBlockBytes - b.used);
        std::memcpy(b.text.data() + b.used, bytes, piece);
        b.used += piece;
        bytes += piece;
        length -= piece;
        if (b.used == kBlockBytes) hand_over(false);
    }
    return !failed_;
}

bool ZipEntryDeflater::finish() {
    if (!failed_) hand_over(true);
    while (written_ < handed_) write_out(true);
    return !failed_;
}

}  // namespace kr
