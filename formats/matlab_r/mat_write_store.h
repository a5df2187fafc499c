// The column store of the MAT writers: bytes appended to a chain of heap blocks while the records
// arrive and written out block by block when the file is written.
//
// Blocks start small (a short column costs a few hundred bytes) and double up to 1 MiB, so a
// long column needs few of them and no value costs an allocation of its own. A block's capacity
// is always a multiple of 8, so values of 4 or 8 bytes appended one by one never straddle two
// blocks and can be read back in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kr {

struct MatBlock {
    MatBlock *next;
    uint32_t capacity;
    uint32_t used;
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};
static_assert(sizeof(MatBlock) % 8 == 0, "block data stay 8-byte aligned");

class MatByteStore {
public:
    static constexpr uint32_t kLargestBlock = 1u << 20;

    explicit MatByteStore(uint32_t first_capacity = 256) : next_capacity_((first_capacity + 7u) & ~7u) {}
    MatByteStore(const MatByteStore &) = delete;
    MatByteStore &operator=(const MatByteStore &) = delete;
    MatByteStore(MatByteStore &&o) noexcept { take(o); }
    MatByteStore &operator=(MatByteStore &&o) noexcept {
        if (this != &o) {
            clear();
            take(o);
        }
        return *this;
    }
    ~MatByteStore() { clear(); }

    // Appends n bytes, across blocks when they do not fit the last one. False when memory ran
    // out (what was appended before stays).
    bool append(const void *source, size_t n) {
        const auto *p = static_cast<const unsigned char *>(source);
        while (n > 0) {
            if ((last_ == nullptr || last_->used == last_->capacity) && !grow()) return false;
            const size_t room = last_->capacity - last_->used;
            const size_t k = n < room ? n : room;
            std::memcpy(last_->bytes() + last_->used, p, k);
            last_->used += static_cast<uint32_t>(k);
            size_ += k;
            p += k;
            n -= k;
        }
        return true;
    }

    uint64_t size() const { return size_; }
    const MatBlock *first() const { return first_; }

    void clear() {
        for (MatBlock *b = first_; b != nullptr;) {
            MatBlock *next = b->next;
            std::free(b);
            b = next;
        }
        first_ = last_ = nullptr;
        size_ = 0;
    }

private:
    bool grow() {
        const uint32_t capacity = next_capacity_;
        auto *b = static_cast<MatBlock *>(std::malloc(sizeof(MatBlock) + capacity));
        if (b == nullptr) return false;
        b->next = nullptr;
        b->capacity = capacity;
        b->used = 0;
        if (last_ != nullptr) last_->next = b;
        else first_ = b;
        last_ = b;
        if (next_capacity_ < kLargestBlock) next_capacity_ = next_capacity_ * 2 < kLargestBlock ? next_capacity_ * 2 : kLargestBlock;
        return true;
    }
    void take(MatByteStore &o) {
        first_ = o.first_;
        last_ = o.last_;
        size_ = o.size_;
        next_capacity_ = o.next_capacity_;
        o.first_ = o.last_ = nullptr;
        o.size_ = 0;
    }

    MatBlock *first_ = nullptr;
    MatBlock *last_ = nullptr;
    uint64_t size_ = 0;
    uint32_t next_capacity_ = 256;
};

}  // namespace kr
