/*
 * Serves memory from two arenas per environment and from two heap routes that bypass them. All
 * heap requests pass through heap_get, which can be told to fail for tests. arena_alloc cuts small
 * requests from the current block and records large ones in linked tables, so arena_destroy can
 * release everything by walking both chains. mem_alloc draws on the general arena, which must have
 * been created first, and turns a null result into a fatal error unless the tag asks for null.
 * Blocks from huge_alloc and mem_raw_alloc belong to no arena and are freed by their caller.
 */
#include "core/memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/xlsx_memory.h"

namespace kr {

int64_t huge_alloc_total = 0;

namespace {

int heap_successes_left = -1;  // negative: no failure injected

void *heap_get(size_t size, bool zero_fill) {
    // With 2 injected, two requests pass and count down to 0, after which this line refuses the
    // rest. A negative counter is never changed.
    if (heap_successes_left == 0) return nullptr;
    if (heap_successes_left > 0) --heap_successes_left;
    // malloc(0) may return null, which callers would take for an exhausted heap, so an empty
    // request asks for one byte.
    if (size == 0) size = 1;
    return zero_fill ? std::calloc(1, size) : std::malloc(size);
}

constexpr uint32_t kGeneralThreshold = 32768;
constexpr uint32_t kGeneralBlockSize = 0xffff8;
constexpr uint32_t kVariableThreshold = 912;
constexpr uint32_t kVariableBlockSize = 65536;

// A block carries its link in the first 8 bytes and 7 bytes of slack beyond block_size, so the
// rounding of block_used up to 8 never leaves it.
constexpr size_t kBlockLink = 8;
constexpr size_t kBlockSlack = 15;

unsigned char *&block_link(unsigned char *block) { return *reinterpret_cast<unsigned char **>(block); }

// Records one large allocation in the arena's tables; null (and nothing changed) on failure.
void *large_alloc(MemoryArena *a, uint64_t size, bool zero_fill) {
    if (size > SIZE_MAX) return nullptr;
    if (a->table_used >= kArenaTableSlots) {
        // Table and allocation are both obtained before the arena is touched, so either failure
        // leaves the chain and the count as they were. The table must be zero-filled because
        // arena_destroy stops at the first null slot and ends the chain at a null word 0.
        auto **table = static_cast<void **>(heap_get(kArenaTableBytes, true));
        if (table == nullptr) return nullptr;
        void *memory = heap_get(static_cast<size_t>(size), zero_fill);
        if (memory == nullptr) {
            std::free(table);
            return nullptr;
        }
        a->current_table[0] = table;
        a->current_table = table;
        table[1] = memory;
        a->table_used = 1;
        return memory;
    }
    void *memory = heap_get(static_cast<size_t>(size), zero_fill);
    if (memory == nullptr) return nullptr;
    // Slot 0 is the link, so with table_used at 1022 the pointer lands in slot 1023, the last one;
    // the next call starts a new table.
    a->current_table[1 + a->table_used] = memory;
    ++a->table_used;
    return memory;
}

}  // namespace

void mem_inject_heap_failure(int successes) { heap_successes_left = successes; }

MemoryArena *arena_create(uint32_t threshold, uint32_t block_size) {
    auto *a = static_cast<MemoryArena *>(heap_get(sizeof(MemoryArena), true));
    if (a == nullptr) return nullptr;
    new (a) MemoryArena();
    // Zero filling makes the first block's link null, which is the end mark arena_destroy relies
    // on. Later blocks have their link cleared explicitly.
    a->first_block = static_cast<unsigned char *>(heap_get(size_t{block_size} + kBlockSlack, true));
    a->first_table = static_cast<void **>(heap_get(kArenaTableBytes, true));
    if (a->first_block == nullptr || a->first_table == nullptr) {
        std::free(a->first_block);
        std::free(a->first_table);
        std::free(a);
        return nullptr;
    }
    a->current_block = a->first_block;
    a->block_used = kBlockLink;
    a->current_table = a->first_table;
    a->threshold = threshold;
    a->block_size = block_size;
    // A missing reserve does not fail the creation; mem_alloc tests for null before releasing it.
    a->reserve = heap_get(kArenaReserveBytes, true);
    return a;
}

void *arena_alloc(MemoryArena *a, uint64_t size, int zero_fill, int32_t tag) {
    if (a == nullptr) return nullptr;
    // A request that could not fit even a fresh block goes to the large path whatever the
    // threshold says (an arena made with a threshold above its block size).
    bool small = size < a->threshold && tag >= 0 && size + kBlockLink <= a->block_size;
    if (!small) return large_alloc(a, size, zero_fill != 0);

    unsigned char *result;
    // Ten bytes in a fresh block start at offset 8 and move block_used to 18, then to 24 by the
    // rounding below. If the sum reaches block_size, a new block is opened and the rest of the old
    // one stays unused.
    if (static_cast<uint64_t>(a->block_used) + size < a->block_size) {
        result = a->current_block + a->block_used;
        a->block_used += static_cast<int32_t>(size);
    } else {
        auto *block = static_cast<unsigned char *>(heap_get(size_t{a->block_size} + kBlockSlack, false));
        if (block == nullptr) return nullptr;
        block_link(block) = nullptr;
        block_link(a->current_block) = block;
        a->current_block = block;
        result = block + kBlockLink;
        a->block_used = static_cast<int32_t>(size + kBlockLink);
    }
    a->block_used = (a->block_used + 7) & ~7;
    if (zero_fill) std::memset(result, 0, static_cast<size_t>(size));
    return result;
}

void arena_destroy(MemoryArena *a) {
    if (a == nullptr) return;
    for (unsigned char *block = a->first_block; block != nullptr;) {
        // The link lives inside the block, so it is read before the block is freed.
        unsigned char *next = block_link(block);
        std::free(block);
        block = next;
    }
    for (void **table = a->first_table; table != nullptr;) {
        for (int i = 1; i <= kArenaTableSlots && table[i] != nullptr; ++i) std::free(table[i]);
        void **next = static_cast<void **>(table[0]);
        std::free(table);
        table = next;
    }
    std::free(a->reserve);
    std::free(a);
}

void *mem_alloc(Environment *env, uint64_t size, int zero_fill, int32_t tag) {
    MemoryArena *a = env->transfer.general_arena;
    if (size <= UINT32_MAX) {
        if (void *memory = arena_alloc(a, size, zero_fill, tag)) return memory;
    }
    if (a != nullptr && a->reserve != nullptr) {
        // The reserve returns to the heap before any message is built, giving the error report
        // memory to work with. Setting it to null keeps arena_destroy from freeing it twice.
        std::free(a->reserve);
        a->reserve = nullptr;
    }
    if (tag == kTagXlsxCells) xlsx_out_of_memory(env);
    if (tag >= kTagNullFirst && tag <= kTagNullLast) return nullptr;
    if (tag < 1) raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
    char number[16];
    std::snprintf(number, sizeof number, "%" PRId32, tag);
    raise_fatal_error(env, "Out of memory at position %s", number);
}

char *mem_strndup(Environment *env, const char *bytes, size_t n) {
    if (bytes == nullptr) return nullptr;
    // Tag 0 lies outside the range that is answered with null, so a failure raises a fatal error
    // and the copy needs no test.
    auto *copy = static_cast<char *>(mem_alloc(env, static_cast<uint64_t>(n) + 1, 0, 0));
    std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

char *mem_strdup(Environment *env, const char *text) {
    return text == nullptr ? nullptr : mem_strndup(env, text, std::strlen(text));
}

char *mem_strdup_room(Environment *env, const char *text, int factor) {
    if (text == nullptr) return nullptr;
    if (factor < 1) factor = 1;
    uint64_t length = std::strlen(text);
    // For "abc" and factor 3 this gives 10 bytes, of which the copy fills 4 with the terminator;
    // the rest is not cleared.
    uint64_t room = length * static_cast<uint64_t>(factor) + 1;
    auto *copy = static_cast<char *>(mem_alloc(env, room, 0, 0));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void mem_arenas_destroy(Environment *env) {
    TransferState &t = env->transfer;
    arena_destroy(t.general_arena);
    t.general_arena = nullptr;
    arena_destroy(t.variable_arena);
    t.variable_arena = nullptr;
    huge_alloc_total = 0;
}

int mem_general_arena_create(Environment *env) {
    TransferState &t = env->transfer;
    if (t.general_arena != nullptr) return 0;
    t.general_arena = arena_create(kGeneralThreshold, kGeneralBlockSize);
    return t.general_arena != nullptr ? 0 : -1;
}

int mem_var_arena_create(Environment *env, int32_t) {
    TransferState &t = env->transfer;
    if (t.variable_arena != nullptr) return 0;
    t.variable_arena = arena_create(kVariableThreshold, kVariableBlockSize);
    return t.variable_arena != nullptr ? 0 : -1;
}

void *huge_alloc(Environment *env, uint64_t size) {
    if (size == 0) size = 8;
    void *memory = size <= UINT32_MAX ? heap_get(static_cast<size_t>(size), true) : nullptr;
    huge_alloc_total += static_cast<int64_t>(size);
    if (memory == nullptr) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "total %" PRId64 " - this one %" PRIu64, huge_alloc_total, size);
        raise_fatal_error(env, "Out of memory in huge_alloc - %s", detail);
    }
    return memory;
}

void *mem_raw_alloc(size_t size, int zero_fill) { return heap_get(size, zero_fill != 0); }

}  // namespace kr
