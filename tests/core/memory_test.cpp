/*
 * Checks the block-and-table arena and the environment-level allocators above it, mostly by
 * reading the arena's own bookkeeping fields after a request. The ArenaTest cases work on a bare
 * arena that the fixture owns, while the MemAllocTest cases go through an environment whose
 * transfer holds a general and a variable arena. Out-of-memory paths are reached with
 * mem_inject_heap_failure, where 0 makes heap requests fail and -1 turns that off. The switch
 * belongs to no arena or environment, so whoever sets it must reset it before other code needs the
 * heap.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "support/env_fixture.h"

namespace kr {
namespace {

// Signed byte count from a to b, positive when b lies higher. It only means something for two
// pointers into the same block.
std::ptrdiff_t distance(const void *a, const void *b) {
    return static_cast<const char *>(b) - static_cast<const char *>(a);
}

struct ArenaTest : testing::Test {
    // Owned by the fixture. A test that destroys it has to store a new arena here, because
    // TearDown destroys whatever the pointer holds.
    MemoryArena *arena = nullptr;
    void SetUp() override {
        // The threshold comes first, then the block size: requests of 912 bytes or more leave the
        // 65536-byte blocks and are entered in a table.
        arena = arena_create(912, 65536);
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override {
        // Without this reset, the failure left on by one test would make the arena_create of the
        // next SetUp return null.
        mem_inject_heap_failure(-1);
        arena_destroy(arena);
    }
};

TEST_F(ArenaTest, SmallRequestsArePackedAndAligned) {
    void *a = arena_alloc(arena, 3, 0, 0);
    void *b = arena_alloc(arena, 3, 0, 0);
    EXPECT_EQ(distance(a, b), 8);
    EXPECT_EQ(distance(arena->first_block, a), 8);  // after the block link
    // The third argument asks for zero fill, which the loop below checks over the 17 requested
    // bytes.
    void *c = arena_alloc(arena, 17, 1, 5);
    EXPECT_EQ(distance(b, c), 8);
    // The count includes the block link: 8 + 8 for a gives 16, b adds 8, and the 17 bytes of c are
    // rounded up to 24, so 48 in all.
    EXPECT_EQ(arena->block_used, 16 + 8 + 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(static_cast<unsigned char *>(c)[i], 0);
}

TEST_F(ArenaTest, ThresholdDecidesTheLargePath) {
    // The threshold is compared with the size as requested: 911 would round up to 912, yet it
    // stays in the block.
    void *below = arena_alloc(arena, 911, 0, 0);
    EXPECT_EQ(arena->table_used, 0);
    EXPECT_EQ(distance(arena->first_block, below), 8);
    void *at = arena_alloc(arena, 912, 1, 0);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(arena->table_used, 1);
    // Slot 0 of a table is kept for the link to the next table, so the first large pointer lands
    // in slot 1.
    EXPECT_EQ(arena->first_table[1], at);
    // A negative tag always takes the large path.
    void *tiny = arena_alloc(arena, 1, 0, -1);
    EXPECT_EQ(arena->table_used, 2);
    EXPECT_EQ(arena->first_table[2], tiny);
}

TEST_F(ArenaTest, RequestThatDoesNotFitStartsANewBlock) {
    // 8 + 904 x 72 = 65096; the next 904 would reach 66000 > 65536.
    for (int i = 0; i < 72; ++i) ASSERT_NE(arena_alloc(arena, 904, 0, 0), nullptr);
    EXPECT_EQ(arena->current_block, arena->first_block);
    void *p = arena_alloc(arena, 904, 0, 0);
    EXPECT_NE(arena->current_block, arena->first_block);
    // The first 8 bytes of a full block hold the address of its successor, which is why payload
    // starts at offset 8.
    EXPECT_EQ(*reinterpret_cast<unsigned char **>(arena->first_block), arena->current_block);
    EXPECT_EQ(distance(arena->current_block, p), 8);
    // The count restarts with each block: 8 for the link + 904 = 912.
    EXPECT_EQ(arena->block_used, 912);
}

TEST_F(ArenaTest, StrictFitLeavesTheLastByteOfABlockUnused) {
    // block_used + size must stay below the block size.
    arena_destroy(arena);
    // With a threshold this high both small requests stay on the block path, so only the fit test
    // decides.
    arena = arena_create(100000, 64);
    ASSERT_NE(arena, nullptr);
    ASSERT_NE(arena_alloc(arena, 48, 0, 0), nullptr);  // 8 + 48 = 56
    arena_alloc(arena, 8, 0, 0);                       // 56 + 8 = 64, not below 64: new block
    EXPECT_NE(arena->current_block, arena->first_block);
}

TEST_F(ArenaTest, The1024thLargeAllocationStartsASecondTable) {
    // 1000 bytes is over the threshold of 912, so each request takes one slot. Slots 1 to 1023 are
    // then full and the next pointer needs another table.
    for (int i = 0; i < 1023; ++i) ASSERT_NE(arena_alloc(arena, 1000, 0, 0), nullptr);
    EXPECT_EQ(arena->current_table, arena->first_table);
    EXPECT_EQ(arena->table_used, 1023);
    void *p = arena_alloc(arena, 1000, 0, 0);
    ASSERT_NE(arena->current_table, arena->first_table);
    EXPECT_EQ(arena->first_table[0], arena->current_table);
    EXPECT_EQ(arena->current_table[1], p);
    // table_used counts the slots of the current table only, not the large allocations of the
    // whole arena.
    EXPECT_EQ(arena->table_used, 1);
}

TEST_F(ArenaTest, FailuresReturnNullAndLeaveTheArena) {
    mem_inject_heap_failure(0);
    int32_t used = arena->table_used;
    EXPECT_EQ(arena_alloc(arena, 5000, 0, 0), nullptr);
    // A large request that fails must not use up a slot, or the table would hold an entry without
    // memory behind it.
    EXPECT_EQ(arena->table_used, used);
    // 900 rounds up to 904, so 72 requests still fit the existing block without touching the heap;
    // the others need a new block and get null.
    for (int i = 0; i < 20000; ++i) arena_alloc(arena, 900, 0, 0);  // fills the block, then fails
    EXPECT_EQ(arena->current_block, arena->first_block);
    EXPECT_EQ(arena_create(912, 65536), nullptr);
}

TEST_F(ArenaTest, ArenaWithThresholdAboveItsBlockNeverOverrunsABlock) {
    arena_destroy(arena);
    arena = arena_create(1 << 20, 256);
    ASSERT_NE(arena, nullptr);
    // 4096 is below the threshold of 1048576 but cannot fit a block of 256 bytes, so it must go to
    // the table as well.
    void *p = arena_alloc(arena, 4096, 1, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(arena->table_used, 1);
}

// Adds a general arena to the environment that EnvTest opens, so the base SetUp has to run first.
// On the way down, failure injection ends before the base class cleans up.
struct MemAllocTest : EnvTest {
    void SetUp() override {
        EnvTest::SetUp();
        ASSERT_EQ(mem_general_arena_create(env), 0);
    }
    void TearDown() override {
        mem_inject_heap_failure(-1);
        EnvTest::TearDown();
    }
    // Runs mem_alloc with every heap request failing; answers the export code and the message.
    std::pair<int, std::string> failing_alloc(int32_t tag, void **out) {
        // The 100000 bytes requested below exceed the general arena's threshold of 32768, so the
        // request needs the heap even while the current block has room.
        mem_inject_heap_failure(0);
        // guarded answers its second argument, -1, when mem_alloc abandons the call instead of
        // returning. In that case *out is never assigned.
        int rc = guarded(env, -1, [&] {
            *out = mem_alloc(env, 100000, 0, tag);
            return 0;
        });
        mem_inject_heap_failure(-1);
        return {rc, KR_GetErrorMsg(handle)};
    }
};

TEST_F(MemAllocTest, FailureTagsChooseThePath) {
    // 4053 and 4080 pin the two ends of the quiet range 4054 to 4079, where the caller gets null
    // and no message. Tags 0 and -3 cancel the transfer, and 2007 has a text of its own.
    struct Case {
        int32_t tag;
        int rc;
        const char *message;
    } cases[] = {
        {4054, 0, ""},
        {4060, 0, ""},
        {4079, 0, ""},
        {0, -1, "Required could not be allocated, the transfer will be canceled."},
        {-3, -1, "Required could not be allocated, the transfer will be canceled."},
        {2040, -1, "Out of memory at position 2040"},
        {4080, -1, "Out of memory at position 4080"},
        {4053, -1, "Out of memory at position 4053"},
        {2007, -1,
         "Korrapin cannot obtain enough memory to read your Excel 2007 file\n Please save it in Excel as a "
         "delimited ASCII (csv) file\nThen read your newly saved file in Korrapin"},
    };
    for (const Case &c : cases) {
        KR_Control(handle, 14, 0, 0);
        // Starts out non-null so that a null result is told apart from a pointer that was never
        // written.
        void *out = reinterpret_cast<void *>(1);
        auto [rc, message] = failing_alloc(c.tag, &out);
        EXPECT_EQ(rc, c.rc) << c.tag;
        EXPECT_EQ(message, c.message) << c.tag;
        if (c.rc == 0) {
            EXPECT_EQ(out, nullptr) << c.tag;
        }
    }
}

TEST_F(MemAllocTest, SizesBeyond32BitsFailInsteadOfBeingCut) {
    // 2^32 + 16 would be 16 bytes after a cut to 32 bits.
    const uint64_t too_big = (uint64_t{1} << 32) + 16;
    // No failure is injected here: the size alone has to be refused, and a quiet tag turns that
    // into null.
    EXPECT_EQ(mem_alloc(env, too_big, 0, 4060), nullptr);
    int rc = guarded(env, -1, [&] {
        mem_alloc(env, too_big, 0, 2040);
        return 0;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Out of memory at position 2040");
    // Starting from zero makes the total in the message equal to this one request, 4294967296 + 16
    // = 4294967312.
    huge_alloc_total = 0;
    rc = guarded(env, -1, [&] {
        huge_alloc(env, too_big);
        return 0;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Out of memory in huge_alloc - total 4294967312 - this one 4294967312");
}

TEST_F(MemAllocTest, FirstFailureReleasesTheReserve) {
    ASSERT_NE(env->transfer.general_arena->reserve, nullptr);
    void *out = nullptr;
    // Tag 4060 fails quietly, yet the reserve is given up all the same.
    failing_alloc(4060, &out);
    EXPECT_EQ(env->transfer.general_arena->reserve, nullptr);
    failing_alloc(4060, &out);  // a second failure has nothing left to release
    EXPECT_EQ(env->transfer.general_arena->reserve, nullptr);
}

TEST_F(MemAllocTest, CopiesOfTexts) {
    EXPECT_EQ(mem_strdup(env, nullptr), nullptr);
    EXPECT_EQ(mem_strndup(env, nullptr, 3), nullptr);
    EXPECT_EQ(mem_strdup_room(env, nullptr, 3), nullptr);
    MemoryArena *a = env->transfer.general_arena;
    int32_t used = a->block_used;
    EXPECT_EQ(mem_strdup(env, nullptr), nullptr);
    EXPECT_EQ(a->block_used, used);  // null allocates nothing

    EXPECT_STREQ(mem_strdup(env, "label"), "label");
    EXPECT_STREQ(mem_strndup(env, "abcdef", 3), "abc");
    used = a->block_used;
    char *room = mem_strdup_room(env, "abcd", 3);
    EXPECT_STREQ(room, "abcd");
    EXPECT_EQ(a->block_used - used, 16);  // 4 x 3 + 1 = 13, rounded to 16
    used = a->block_used;
    mem_strdup_room(env, "abcd", 0);      // factor below 1 counts as 1
    // 4 x 1 + 1 = 5, rounded to 8.
    EXPECT_EQ(a->block_used - used, 8);
}

TEST_F(MemAllocTest, CreatorsKeepAnExistingArena) {
    MemoryArena *general = env->transfer.general_arena;
    EXPECT_EQ(mem_general_arena_create(env), 0);
    EXPECT_EQ(env->transfer.general_arena, general);
    EXPECT_EQ(general->threshold, 32768u);
    // 1048568 bytes, 8 short of 1 MiB.
    EXPECT_EQ(general->block_size, 0xffff8u);
    EXPECT_EQ(mem_var_arena_create(env, 12), 0);
    MemoryArena *variables = env->transfer.variable_arena;
    ASSERT_NE(variables, nullptr);
    EXPECT_EQ(variables->threshold, 912u);
    EXPECT_EQ(variables->block_size, 65536u);
    // The second argument differs from the first call, but an existing arena is kept as it is.
    EXPECT_EQ(mem_var_arena_create(env, 0), 0);
    EXPECT_EQ(env->transfer.variable_arena, variables);

    // The arenas must be gone first, since the creators answer 0 for an existing arena without
    // needing the heap.
    mem_arenas_destroy(env);
    EXPECT_EQ(env->transfer.general_arena, nullptr);
    EXPECT_EQ(env->transfer.variable_arena, nullptr);
    mem_inject_heap_failure(0);
    EXPECT_EQ(mem_general_arena_create(env), -1);
    EXPECT_EQ(mem_var_arena_create(env, 0), -1);
}

TEST_F(MemAllocTest, HugeAllocCountsAndReportsItsTotal) {
    mem_arenas_destroy(env);
    EXPECT_EQ(huge_alloc_total, 0);
    void *a = huge_alloc(env, 0);
    void *b = huge_alloc(env, 100);
    // A request for 0 bytes counts as 8, and 100 is counted without rounding.
    EXPECT_EQ(huge_alloc_total, 108);
    EXPECT_EQ(static_cast<unsigned char *>(b)[99], 0);
    // These blocks belong to the caller, not to an arena. Freeing them does not lower
    // huge_alloc_total.
    std::free(a);
    std::free(b);
    mem_inject_heap_failure(0);
    int rc = guarded(env, -1, [&] {
        huge_alloc(env, 50);
        return 0;
    });
    EXPECT_EQ(rc, -1);
    // The failed request is already in the total: 108 + 50 = 158.
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Out of memory in huge_alloc - total 158 - this one 50");
    mem_inject_heap_failure(-1);
    ASSERT_EQ(mem_general_arena_create(env), 0);
    // Destroying the arenas is what sets the running total back to zero.
    mem_arenas_destroy(env);
    EXPECT_EQ(huge_alloc_total, 0);
}

TEST_F(MemAllocTest, ClosingReleasesTheArenas) {
    // Leak checking of the sanitizer build catches anything left behind.
    for (int i = 0; i < 2000; ++i) mem_alloc(env, 40000, 0, 1);
    mem_var_arena_create(env, 0);
    arena_alloc(env->transfer.variable_arena, 64, 0, 0);
    env->transfer.arenas_in_use = 1;
    release_transfer(env);
    EXPECT_EQ(env->transfer.general_arena, nullptr);
    EXPECT_EQ(env->transfer.variable_arena, nullptr);
    // The environment stays usable after the release; this new arena is left for TearDown to free.
    ASSERT_EQ(mem_general_arena_create(env), 0);
    mem_alloc(env, 10, 0, 1);
}

TEST(MemRawAlloc, ZeroFillOnRequest) {
    auto *p = static_cast<unsigned char *>(mem_raw_alloc(64, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 0);
    std::free(p);
    mem_inject_heap_failure(0);
    EXPECT_EQ(mem_raw_alloc(8, 0), nullptr);
    // This test has no fixture, so it has to switch the failure off itself.
    mem_inject_heap_failure(-1);
}

}  // namespace
}  // namespace kr
