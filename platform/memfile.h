// The memory-file store: growable in-memory files addressed by small integer handles, each held
// as a chain of fixed-size blocks, so that a file grows without its data ever moving.
//
// Every environment owns one store (blocks of 4096 bytes, 32 files); readers of program text keep
// larger ones of their own. No operation raises a fatal error: each leaves a code in the store's
// last_error, which the caller reads and clears with memfile_last_error.
//
// Codes: 0 success, 1 already initialised, 2 not initialised, 3 block size or capacity 0 / bad
// whence, 4 out of memory (also a file that would pass 4 GiB), 5 store header failed the
// self-check, 6 all handles in use, 7 no file under the handle, 8 file header failed the
// self-check, 10 handle 0 or above the capacity, 11 read at the end, 12 chain ended before the
// bytes to read, 13 block failed the self-check, 14 block of the chain missing, 15 short read,
// 16 seek moved fewer bytes than asked. There is no code 9.
#pragma once

#include <cstdint>

namespace kr {

struct MemoryBlock;

struct MemoryFile {
    uint32_t allocated = 0;  // bytes of all blocks (blocks x block size)
    uint32_t size = 0;       // bytes in the file
    uint32_t position = 0;   // 0 .. size
    MemoryBlock *current_block = nullptr;  // the block holding position; null past the chain
    uint32_t current_index = 0;            // index of current_block in the chain
    uint32_t block_count = 0;
    MemoryBlock *first_block = nullptr;
    MemoryBlock *last_block = nullptr;
    uint32_t handle = 0;
    int32_t at_end = -1;  // -1 when position equals size, else 0
    uint32_t file_sum = 0;
};

struct MemoryFileStore {
    uint32_t magic = 0;  // kMemoryFileStoreMagic while initialised
    uint32_t open_files = 0;
    uint32_t block_size = 0;
    uint32_t capacity = 0;
    MemoryFile **files = nullptr;  // entry h-1 holds handle h
    uint32_t header_sum = 0;
    int32_t last_error = 0;
    int32_t self_check = 0;  // every store of the library is made with it off
    uint32_t check_scratch = 0;
    uint32_t freed_hint = 0;   // lowest handle freed since it was last used, 0 for none
    uint32_t last_handle = 0;  // the handle given out last
};

constexpr uint32_t kMemoryFileStoreMagic = 0xA5148469u;

// Both answer the code they leave in last_error (0 success).
int memfile_store_init(uint16_t block_size, uint32_t capacity, int self_check, MemoryFileStore *store);
int memfile_store_shutdown(MemoryFileStore *store);

// A new empty file: its handle, or 0 (code 6 all handles in use, 4 out of memory).
uint32_t memfile_create(MemoryFileStore *store);
void memfile_delete(MemoryFileStore *store, uint32_t handle);
// The last code; the field is cleared.
int memfile_last_error(MemoryFileStore *store);

// Bytes read (cut at the end of the file: code 15; nothing left: 0 with code 11).
int32_t memfile_read(MemoryFileStore *store, uint32_t handle, void *destination, int32_t count);
// Answers the count asked for (0 for a count below 1), even when memory ran out (code 4): test
// memfile_last_error.
int32_t memfile_write(MemoryFileStore *store, uint32_t handle, const void *source, int32_t count);
int32_t memfile_getc(MemoryFileStore *store, uint32_t handle);
// The byte on success, else -1.
int32_t memfile_putc(int byte, MemoryFileStore *store, uint32_t handle);
int32_t memfile_tell(MemoryFileStore *store, uint32_t handle);
// Moves forward by offset from the start (0), the position (1) or the end (2); past the end the
// file grows with zero bytes. 0 on success; -1 for a bad whence or handle; the bytes moved when
// the move fell short (code 16).
int32_t memfile_seek(MemoryFileStore *store, uint32_t handle, uint32_t offset, int whence);
// The file's size, or -1 on a bad handle.
int64_t memfile_size(MemoryFileStore *store, uint32_t handle);

// Direct access for the memory-file objects' inline reads and writes: the bytes of the block that
// holds the position, from the position to the file's end within the block (reading) or to the
// block's end (writing). False when there is none (bad handle, position at the end of the chain,
// nothing left to read, or a store with the self-check on). memfile_advance then records n bytes
// read or written through the window, as memfile_read or memfile_write would have.
bool memfile_window(MemoryFileStore *store, uint32_t handle, bool writing, unsigned char **begin,
                    unsigned char **end);
void memfile_advance(MemoryFileStore *store, uint32_t handle, uint32_t n, bool written);

}  // namespace kr
