// Arenas: large blocks cut into 8-byte-aligned pieces that all die together, plus tables of the
// requests too large for a block. Each environment has a variable arena (Variable records) and a
// general arena (everything else a transfer allocates); both are released when its files close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

struct MemoryArena {
    unsigned char *first_block = nullptr;
    unsigned char *current_block = nullptr;  // a block's first 8 bytes link to the next block
    int32_t block_used = 0;                  // bytes used in current_block; 8 in a fresh block
    void **first_table = nullptr;            // word 0 links the next table, words 1-1023 hold allocations
    void **current_table = nullptr;
    int32_t table_used = 0;  // slots used in current_table, 0 to 1023
    uint32_t threshold = 0;  // requests of this many bytes or more bypass the blocks
    uint32_t block_size = 0;
    void *reserve = nullptr;  // released on the first failure so that it can be reported
};

constexpr size_t kArenaTableBytes = 8192;
constexpr int32_t kArenaTableSlots = 1023;
constexpr size_t kArenaReserveBytes = 65536;

// Allocation tags whose callers handle a failure themselves: mem_alloc answers null for them.
constexpr int32_t kTagNullFirst = 4054;
constexpr int32_t kTagNullLast = 4079;
// The Excel 2007 cell store: a failure ends the run with the Excel reader's own message.
constexpr int32_t kTagXlsxCells = 2007;

// Null when a part of the arena cannot be allocated.
MemoryArena *arena_create(uint32_t threshold, uint32_t block_size);
// Null on failure, the arena unchanged. A negative tag always takes the large path.
void *arena_alloc(MemoryArena *arena, uint64_t size, int zero_fill, int32_t tag);
void arena_destroy(MemoryArena *arena);

// Memory from the general arena. Never null, except for the tags 4054 to 4079; any other failure
// raises a fatal error naming the tag. Requests are 32-bit: a larger size (a product that would
// have been cut to 32 bits on the way in) fails like an exhausted heap.
void *mem_alloc(Environment *env, uint64_t size, int zero_fill, int32_t tag);
// Arena memory is released with its arena; this only marks where an object dies.
inline void mem_free(Environment *, void *) {}
char *mem_strdup(Environment *env, const char *text);
char *mem_strndup(Environment *env, const char *bytes, size_t n);
// Room for strlen(text) x factor + 1 bytes holding a copy of text (room for escaping or
// transcoding in place); a factor below 1 counts as 1.
char *mem_strdup_room(Environment *env, const char *text, int factor);
// Destroys the general and then the variable arena and sets the large-allocation total to 0.
void mem_arenas_destroy(Environment *env);

// 0 when made or already present, -1 when it cannot be made.
int mem_general_arena_create(Environment *env);
int mem_var_arena_create(Environment *env, int32_t count_unused);

// A zero-filled heap block the caller frees; size 0 counts as 8. Never null (fatal error); sizes
// above 32 bits fail.
void *huge_alloc(Environment *env, uint64_t size);
// A heap block, zero-filled when asked, or null.
void *mem_raw_alloc(size_t size, int zero_fill);

// Bytes obtained through huge_alloc since the arenas were last destroyed (process-wide).
extern int64_t huge_alloc_total;

}  // namespace kr

namespace kr {

// Test seam: after `successes` more heap requests of this module succeed, every later one fails
// until the seam is reset with a negative value.
void mem_inject_heap_failure(int successes);

}  // namespace kr
