/*
 * Keeps bytes in chains of equal-sized heap blocks and reads, writes and moves through them by
 * handle. Apart from creation, a handle is turned into its file by file_for, which clears
 * last_error and validates first, so the code found after a call belongs to that call. Writes and
 * seeks extend the chain with grow_to before place finds the block holding the position; reads
 * only place. Transfers then go block by block, keeping current_block and current_index in step
 * with position. Changes to the summed fields end with reseal, or the next call on a store with
 * self_check on is refused.
 */
#include "platform/memfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kr {

// One block of the chain: its neighbours, the bytes written into it, then block_size data bytes.
struct MemoryBlock {
    MemoryBlock *previous;
    MemoryBlock *next;
    // High-water mark: the end of the furthest write in this block, counted from the block's
    // start. Blocks added by a seek keep 0 until something is written to them.
    uint32_t used;
    // The data bytes follow the header in the same allocation, so this is valid only for blocks
    // made by new_block, and one free releases both.
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
};

namespace {

// Returns the code so that callers can leave with it directly, or write "fail(...), 0" when their
// own result is a handle or a count.
int fail(MemoryFileStore *store, int code) { return store->last_error = code; }

// The self-check sums: every store of the library runs without them, so they are kept simple.
uint32_t store_sum(const MemoryFileStore *s) {
    // Sums wrap modulo 2^32, which is harmless because they are only compared for equality.
    // Pointers, last_error and self_check are left out, so changing those needs no reseal.
    return s->magic + s->open_files * 3u + s->block_size * 5u + s->capacity * 7u + s->freed_hint * 11u +
           s->last_handle * 13u;
}

uint32_t file_sum(const MemoryFile *f) {
    // Covers the counters but not current_index, at_end or the block pointers, so place can move
    // the current block without resealing.
    return f->allocated + f->size * 3u + f->position * 5u + f->block_count * 7u + f->handle * 11u;
}

void reseal(MemoryFileStore *s) {
    if (s->self_check) s->header_sum = store_sum(s);
}

void reseal(MemoryFileStore *s, MemoryFile *f) {
    if (s->self_check) f->file_sum = file_sum(f);
}

// Clears the code, checks the store and the handle; the file, or null with the code left.
MemoryFile *file_for(MemoryFileStore *store, uint32_t handle) {
    store->last_error = 0;
    // The magic comes first because files and capacity mean nothing before initialisation; the
    // header sum is next, before capacity is used to bound the handle.
    if (store->magic != kMemoryFileStoreMagic) {
        fail(store, 2);
        return nullptr;
    }
    if (store->self_check && store->header_sum != store_sum(store)) {
        fail(store, 5);
        return nullptr;
    }
    // Handles start at 1 and the table at 0, so handle 1 is files[0] and handle 0 can serve as the
    // failure answer of memfile_create.
    if (handle == 0 || handle > store->capacity) {
        fail(store, 10);
        return nullptr;
    }
    MemoryFile *f = store->files[handle - 1];
    if (f == nullptr) {
        fail(store, 7);
        return nullptr;
    }
    if (store->self_check && f->file_sum != file_sum(f)) {
        fail(store, 8);
        return nullptr;
    }
    return f;
}

MemoryBlock *new_block(uint32_t block_size) {
    // calloc matters: seeking past the end exposes bytes nobody wrote, and they must read as zero.
    void *p = std::calloc(1, sizeof(MemoryBlock) + block_size);
    return static_cast<MemoryBlock *>(p);
}

void free_chain(MemoryBlock *b, uint32_t at_most) {
    // The count bounds the walk as well as the null link; next is fetched before the block holding
    // it is freed.
    for (uint32_t i = 0; b != nullptr && i < at_most; ++i) {
        MemoryBlock *next = b->next;
        std::free(b);
        b = next;
    }
}

// Appends zero-filled blocks until the file holds at least bytes; all or none of them.
bool grow_to(MemoryFileStore *store, MemoryFile *f, uint64_t bytes) {
    // From here on at least one block is wanted, so head and tail are non-null once the loop has
    // succeeded.
    if (bytes <= f->allocated) return true;
    uint32_t bs = store->block_size;
    // Rounds the shortfall up to whole blocks. With 4096-byte blocks, 4096 allocated and 5000
    // needed, (904 + 4095) / 4096 = 1 block, giving 8192.
    uint64_t wanted = (bytes - f->allocated + bs - 1) / bs;
    uint64_t new_allocated = f->allocated + wanted * bs;
    // The limit applies to whole blocks, so a request that itself fits 32 bits can still be
    // refused when rounding up passes it.
    if (new_allocated > UINT32_MAX) return false;
    MemoryBlock *head = nullptr, *tail = nullptr;
    for (uint64_t i = 0; i < wanted; ++i) {
        MemoryBlock *b = new_block(bs);
        if (b == nullptr) {
            // The new blocks are not yet linked to the file, so dropping them leaves the file as
            // it was.
            free_chain(head, static_cast<uint32_t>(i));
            return false;
        }
        b->previous = tail;
        if (tail != nullptr) tail->next = b;
        else head = b;
        tail = b;
    }
    // Splices the finished chain on in one go. current_block is not touched: if it was null at the
    // old end it stays null until place runs, so callers place after growing.
    head->previous = f->last_block;
    if (f->last_block != nullptr) f->last_block->next = head;
    else f->first_block = head;
    f->last_block = tail;
    f->block_count += static_cast<uint32_t>(wanted);
    f->allocated = static_cast<uint32_t>(new_allocated);
    return true;
}

// Points current_block at the block holding the position (null when the position is the end of
// the chain). Sequential access moves one block at a time; other moves walk from the nearer end.
void place(MemoryFileStore *store, MemoryFile *f) {
    // Position 10000 with 4096-byte blocks lies in block 2. A position equal to allocated gives
    // block_count, one past the last block.
    uint32_t index = f->position / store->block_size;
    if (index >= f->block_count) {
        f->current_block = nullptr;
        f->current_index = f->block_count;
        return;
    }
    MemoryBlock *b = f->current_block;
    uint32_t at = f->current_index;
    // Null means the position was at the end of the chain, or the file had no blocks; blocks may
    // have been added since, so the walk starts from the last one.
    if (b == nullptr) {
        b = f->last_block;
        at = f->block_count - 1;
    }
    // Restarts at the first block only when that is the shorter walk: from block 9 to block 2, 2 <
    // 7 does so, while to block 6, 6 < 3 fails and it steps back.
    if (index < at && index < at - index) {
        b = f->first_block;
        at = 0;
    }
    while (at < index) b = b->next, ++at;
    while (at > index) b = b->previous, --at;
    f->current_block = b;
    f->current_index = index;
}

void note_end(MemoryFile *f) { f->at_end = f->position == f->size ? -1 : 0; }

}  // namespace

int memfile_store_init(uint16_t block_size, uint32_t capacity, int self_check, MemoryFileStore *store) {
    store->last_error = 0;
    store->self_check = self_check;
    if (block_size == 0 || capacity == 0) return fail(store, 3);
    // The old magic is read here, so the structure must hold defined values before the call; a
    // default-constructed one has 0 and passes.
    if (store->magic == kMemoryFileStoreMagic) return fail(store, 1);
    // The table is obtained before the structure is reset, so running out of memory leaves the
    // store uninitialised. The zeroed entries mark all handles as free.
    auto **table = static_cast<MemoryFile **>(std::calloc(capacity, sizeof(MemoryFile *)));
    if (table == nullptr) return fail(store, 4);
    *store = MemoryFileStore{};
    store->self_check = self_check;
    store->files = table;
    store->magic = kMemoryFileStoreMagic;
    store->block_size = block_size;
    store->capacity = capacity;
    reseal(store);
    return 0;
}

int memfile_store_shutdown(MemoryFileStore *store) {
    store->last_error = 0;
    if (store->magic != kMemoryFileStoreMagic) return fail(store, 2);
    // Frees files still open too, so handles and window pointers are dead afterwards. The reset
    // that follows clears the magic, and the store can be initialised again.
    for (uint32_t h = 1; h <= store->capacity; ++h) {
        MemoryFile *f = store->files[h - 1];
        if (f == nullptr) continue;
        free_chain(f->first_block, f->block_count);
        delete f;
    }
    std::free(store->files);
    *store = MemoryFileStore{};
    return 0;
}

uint32_t memfile_create(MemoryFileStore *store) {
    store->last_error = 0;
    if (store->magic != kMemoryFileStoreMagic) return fail(store, 2), 0;
    if (store->open_files >= store->capacity) return fail(store, 6), 0;
    uint32_t entry;
    // The hint is needed only at or below last_handle; the upward scan reaches higher gaps by
    // itself. With handles 1-5 open and 2 deleted, the next file gets 2, and the one after scans
    // from index 2 past 3, 4 and 5 to give 6.
    if (store->freed_hint != 0 && store->freed_hint <= store->last_handle) {
        entry = store->freed_hint - 1;
        store->freed_hint = 0;
    } else {
        entry = store->last_handle;
    }
    bool allocation_failed = false;
    for (; entry < store->capacity; ++entry) {  // upward to the end of the table, no wrap
        if (store->files[entry] != nullptr) continue;
        auto *f = new (std::nothrow) MemoryFile();
        if (f == nullptr) {
            allocation_failed = true;
            continue;
        }
        f->handle = entry + 1;
        store->files[entry] = f;
        store->last_handle = f->handle;
        store->open_files++;
        reseal(store, f);
        reseal(store);
        return f->handle;
    }
    reseal(store);
    fail(store, allocation_failed ? 4 : 6);
    return 0;
}

void memfile_delete(MemoryFileStore *store, uint32_t handle) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr) return;
    free_chain(f->first_block, f->block_count);
    // Keeps the lowest freed handle, since the scan from it passes the higher ones.
    if (store->freed_hint == 0 || store->freed_hint > handle) store->freed_hint = handle;
    store->open_files--;
    delete f;
    store->files[handle - 1] = nullptr;
    reseal(store);
}

int memfile_last_error(MemoryFileStore *store) {
    int code = store->last_error;
    store->last_error = 0;
    return code;
}

int32_t memfile_read(MemoryFileStore *store, uint32_t handle, void *destination, int32_t count) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr || count <= 0) return 0;
    // Also keeps the unsigned subtraction below from wrapping.
    if (f->position >= f->size) return fail(store, 11), 0;
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), f->size - f->position);
    auto *out = static_cast<unsigned char *>(destination);
    uint32_t bs = store->block_size;
    uint32_t done = 0;
    place(store, f);
    while (done < n) {
        MemoryBlock *b = f->current_block;
        if (b == nullptr) {
            fail(store, 14);
            break;
        }
        uint32_t offset = f->position % bs;
        uint32_t take = std::min(bs - offset, n - done);
        std::memcpy(out + done, b->data() + offset, take);
        done += take;
        f->position += take;
        // Stepping on exactly at the boundary keeps current_block the holder of position; after
        // the last block it becomes null and the index equals block_count.
        if (offset + take == bs) {
            f->current_block = b->next;
            f->current_index++;
        }
    }
    note_end(f);
    // With size 10, position 8 and count 5, two bytes are copied and code 15 is left. A code 14
    // from the loop is not overwritten.
    if (done < static_cast<uint32_t>(count) && store->last_error == 0) fail(store, 15);
    reseal(store, f);
    return static_cast<int32_t>(done);
}

int32_t memfile_write(MemoryFileStore *store, uint32_t handle, const void *source, int32_t count) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr || count <= 0) return 0;
    // Added in 64 bits so that a write crossing 4 GiB is detected instead of wrapping to a small
    // end.
    uint64_t end = static_cast<uint64_t>(f->position) + static_cast<uint32_t>(count);
    if (end > UINT32_MAX || !grow_to(store, f, end)) {
        fail(store, 4);
        return count;
    }
    auto *in = static_cast<const unsigned char *>(source);
    uint32_t bs = store->block_size;
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t done = 0;
    place(store, f);
    while (done < n) {
        // Not tested for null: grow_to has made sure the chain reaches end.
        MemoryBlock *b = f->current_block;
        uint32_t offset = f->position % bs;
        uint32_t take = std::min(bs - offset, n - done);
        std::memcpy(b->data() + offset, in + done, take);
        b->used = std::max(b->used, offset + take);
        done += take;
        f->position += take;
        if (offset + take == bs) {
            f->current_block = b->next;
            f->current_index++;
        }
    }
    f->size = std::max(f->size, f->position);
    note_end(f);
    reseal(store, f);
    return count;
}

int32_t memfile_getc(MemoryFileStore *store, uint32_t handle) {
    unsigned char byte;
    if (memfile_read(store, handle, &byte, 1) == 1) return byte;
    if (store->last_error == 0) fail(store, 15);
    return -1;
}

int32_t memfile_putc(int byte, MemoryFileStore *store, uint32_t handle) {
    unsigned char b = static_cast<unsigned char>(byte);
    memfile_write(store, handle, &b, 1);
    // Tests the code, not the result, because memfile_write answers the count even when it fails.
    return store->last_error == 0 ? b : -1;
}

// A position above INT32_MAX also gives -1, but with last_error 0, which tells it apart from a bad
// handle.
int32_t memfile_tell(MemoryFileStore *store, uint32_t handle) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr) return -1;
    // Files are bounded at 4 GiB; the 32-bit answer saturates like any tell above 2 GiB.
    return f->position > INT32_MAX ? -1 : static_cast<int32_t>(f->position);
}

int32_t memfile_seek(MemoryFileStore *store, uint32_t handle, uint32_t offset, int whence) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr) return -1;
    uint32_t start;
    switch (whence) {
        case 0: start = 0; break;
        case 1: start = f->position; break;
        case 2: start = f->size; break;
        default: fail(store, 3); return -1;
    }
    // offset is unsigned, so moving back means whence 0 with a smaller offset.
    uint64_t target = static_cast<uint64_t>(start) + offset;
    uint64_t reached = target;
    // If growth fails, the move stops at the end of the blocks already held. From size 100 in one
    // 4096-byte block, 10000 past the end lands on 4096 and answers 3996.
    if (target > f->allocated && !grow_to(store, f, target)) reached = f->allocated;
    f->position = static_cast<uint32_t>(std::max<uint64_t>(reached, start));
    // Seeking past the end lengthens the file at once, without any write.
    f->size = std::max(f->size, f->position);
    place(store, f);
    note_end(f);
    reseal(store, f);
    if (reached < target) {
        fail(store, 16);
        return static_cast<int32_t>(std::min<uint64_t>(f->position - start, INT32_MAX));
    }
    return 0;
}

int64_t memfile_size(MemoryFileStore *store, uint32_t handle) {
    MemoryFile *f = file_for(store, handle);
    return f == nullptr ? -1 : f->size;
}

bool memfile_window(MemoryFileStore *store, uint32_t handle, bool writing, unsigned char **begin,
                    unsigned char **end) {
    MemoryFile *f = file_for(store, handle);
    // With self_check on, callers are sent back to memfile_read and memfile_write.
    if (f == nullptr || store->self_check) return false;
    place(store, f);
    MemoryBlock *b = f->current_block;
    if (b == nullptr) return false;
    uint32_t bs = store->block_size;
    uint32_t offset = f->position % bs;
    uint32_t base = f->position - offset;
    // A writing window never grows the file; at the end of the chain the caller needs
    // memfile_write. For reading with 4096-byte blocks, position 5000 and size 6000, offset is 904
    // and stop 1904: 1000 bytes.
    uint32_t stop = writing ? bs : std::min(bs, f->size - base);
    if (stop <= offset) return false;
    *begin = b->data() + offset;
    *end = b->data() + stop;
    return true;
}

void memfile_advance(MemoryFileStore *store, uint32_t handle, uint32_t n, bool written) {
    MemoryFile *f = file_for(store, handle);
    if (f == nullptr || n == 0) return;
    // Relies on current_block as memfile_window placed it, so no other move of this file may come
    // between the two calls.
    MemoryBlock *b = f->current_block;
    uint32_t bs = store->block_size;
    uint32_t offset = f->position % bs;
    if (b == nullptr || n > bs - offset) return;  // not a window this file handed out
    f->position += n;
    if (written) {
        b->used = std::max(b->used, offset + n);
        f->size = std::max(f->size, f->position);
    }
    if (offset + n == bs) {
        f->current_block = b->next;
        f->current_index++;
    }
    note_end(f);
    reseal(store, f);
}

}  // namespace kr
