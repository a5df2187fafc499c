/*
 * Checks an in-memory file store that hands out numbered handles and keeps each file in fixed-size
 * blocks. Calls report failure by their return value and leave a code in the store, which
 * memfile_last_error returns and clears. The table test runs each rule on a fresh store, and the
 * fixture tests follow longer sequences: reuse of handles, reads and seeks at the end, block
 * boundaries, shutdown and the self check. A store must be initialised before use and can be
 * initialised again after shutdown.
 */
#include "platform/memfile.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kr {
namespace {

struct Store : testing::Test {
    MemoryFileStore store;
    void SetUp() override { ASSERT_EQ(memfile_store_init(4096, 32, 0, &store), 0); }
    void TearDown() override {
        // A test may have shut the store down itself; the magic value tells whether there is still
        // something to release.
        if (store.magic == kMemoryFileStoreMagic) memfile_store_shutdown(&store);
    }
    // Makes a file whose byte at offset i is i modulo 256, rewound to the start, so that a test
    // can tell from a byte where it was read.
    uint32_t file_of(uint32_t size) {
        uint32_t h = memfile_create(&store);
        std::vector<unsigned char> bytes(size);
        std::iota(bytes.begin(), bytes.end(), 0);
        // With size 0 the file is created but never written.
        if (size > 0) {
            EXPECT_EQ(memfile_write(&store, h, bytes.data(), static_cast<int32_t>(size)), int32_t(size));
        }
        EXPECT_EQ(memfile_seek(&store, h, 0, 0), 0);
        return h;
    }
};

// The store's rules as one table: each row sets up a store of capacity 32 with 4096-byte blocks,
// acts, and names the answer and the code left behind.
struct StoreCase {
    const char *name;
    // Lambdas without captures convert to this plain function pointer, so a row can hold its own
    // steps.
    int64_t (*act)(MemoryFileStore *);
    int64_t result;
    // Compared with last_error directly after act, so it is the code that the last calls of the
    // row left.
    int code;
};

// Returns the handle of the last create, which equals n on a fresh store; 0 would mean that the
// last create failed.
uint32_t fill(MemoryFileStore *s, uint32_t n) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < n; ++i) last = memfile_create(s);
    return last;
}

// Unlike file_of this leaves the position at the end of the data, which the row for a read at the
// end depends on.
uint32_t file_with(MemoryFileStore *s, uint32_t size) {
    uint32_t h = memfile_create(s);
    std::vector<unsigned char> bytes(size, 0x5A);
    memfile_write(s, h, bytes.data(), static_cast<int32_t>(size));
    return h;
}

const StoreCase kStoreCases[] = {
    {"handles 1 to 32", [](MemoryFileStore *s) -> int64_t { return fill(s, 32); }, 32, 0},
    {"the 33rd create fails", [](MemoryFileStore *s) -> int64_t { fill(s, 32); return memfile_create(s); }, 0, 6},
    {"a deleted handle comes back",
     [](MemoryFileStore *s) -> int64_t {
         fill(s, 32);
         memfile_delete(s, 5);
         return memfile_create(s);
     },
     5, 0},
    {"an unwritten file frees its handle",
     [](MemoryFileStore *s) -> int64_t {
         uint32_t h = memfile_create(s);
         memfile_delete(s, h);
         return memfile_create(s);
     },
     1, 0},
    {"a read cut at the end",
     [](MemoryFileStore *s) -> int64_t {
         uint32_t h = file_with(s, 100);
         // The arguments are offset, then whence: 0 counts from the start, 1 from the position, 2
         // from the end. From 95 a 100-byte file has five bytes left, so the read returns 5 with
         // code 15.
         memfile_seek(s, h, 95, 0);
         unsigned char b[10];
         return memfile_read(s, h, b, 10);
     },
     5, 15},
    {"a read at the end",
     [](MemoryFileStore *s) -> int64_t {
         uint32_t h = file_with(s, 100);
         unsigned char b[10];
         return memfile_read(s, h, b, 10);
     },
     0, 11},
    {"a seek past the end grows the file",
     [](MemoryFileStore *s) -> int64_t {
         uint32_t h = file_with(s, 100);
         memfile_seek(s, h, 10, 2);
         return memfile_size(s, h);
     },
     110, 0},
    {"the grown bytes are zeros",
     [](MemoryFileStore *s) -> int64_t {
         uint32_t h = file_with(s, 100);
         memfile_seek(s, h, 10, 2);
         memfile_seek(s, h, 100, 0);
         int64_t sum = 0;
         // memfile_getc gives -1 at the end of a file, so if the file had not grown the sum would
         // be -10, not 0.
         for (int i = 0; i < 10; ++i) sum += memfile_getc(s, h);
         return sum;
     },
     0, 0},
    {"whence 3", [](MemoryFileStore *s) -> int64_t { return memfile_seek(s, file_with(s, 1), 0, 3); }, -1, 3},
    {"handle 0", [](MemoryFileStore *s) -> int64_t { return memfile_tell(s, 0); }, -1, 10},
    {"an empty entry", [](MemoryFileStore *s) -> int64_t { return memfile_tell(s, 3); }, -1, 7},
    {"shutdown deletes every file",
     [](MemoryFileStore *s) -> int64_t {
         // The files cover one block, two blocks (5000 is more than 4096) and no data at all.
         file_with(s, 10), file_with(s, 5000), file_with(s, 0);
         return memfile_store_shutdown(s) == 0 && s->magic != kMemoryFileStoreMagic;
     },
     1, 0},
};

TEST(StoreRules, Table) {
    for (const StoreCase &c : kStoreCases) {
        SCOPED_TRACE(c.name);
        // A new store for each row makes handles start at 1 again, as the expected results assume.
        MemoryFileStore store;
        ASSERT_EQ(memfile_store_init(4096, 32, 0, &store), 0);
        EXPECT_EQ(c.act(&store), c.result);
        EXPECT_EQ(store.last_error, c.code);
        // The shutdown row has closed its store already; this second call then just returns a
        // code, which is ignored.
        memfile_store_shutdown(&store);
    }
}

TEST_F(Store, InitialisationCodes) {
    // A store in use refuses to be initialised again with code 1, and the fixture's store stays
    // usable.
    EXPECT_EQ(memfile_store_init(4096, 32, 0, &store), 1);
    MemoryFileStore other;
    EXPECT_EQ(memfile_store_init(0, 32, 0, &other), 3);
    EXPECT_EQ(memfile_store_init(4096, 0, 0, &other), 3);
    // Both failed initialisations left other unusable, so each later call is refused with code 2.
    EXPECT_EQ(memfile_store_shutdown(&other), 2);
    EXPECT_EQ(memfile_create(&other), 0u);
    EXPECT_EQ(memfile_last_error(&other), 2);
    // The null buffer does no harm here because the store is refused before a byte is copied.
    EXPECT_EQ(memfile_read(&other, 1, nullptr, 1), 0);
    EXPECT_EQ(memfile_last_error(&other), 2);
}

TEST_F(Store, HandlesAreGivenOutAndReused) {
    for (uint32_t h = 1; h <= 32; ++h) ASSERT_EQ(memfile_create(&store), h);
    EXPECT_EQ(memfile_create(&store), 0u);
    EXPECT_EQ(memfile_last_error(&store), 6);
    EXPECT_EQ(memfile_last_error(&store), 0);  // reading clears it

    memfile_delete(&store, 5);
    EXPECT_EQ(memfile_last_error(&store), 0);
    // Every other handle is taken, so 5 is the one free place.
    EXPECT_EQ(memfile_create(&store), 5u);

    // The lowest freed handle comes back first, also for files never written.
    memfile_delete(&store, 9);
    // Freed in the order 9, 7, so handing handles back in order of deletion would give 9 first.
    memfile_delete(&store, 7);
    EXPECT_EQ(memfile_create(&store), 7u);
    // Without a hint the search goes on after the last handle.
    EXPECT_EQ(memfile_create(&store), 9u);
    EXPECT_EQ(memfile_create(&store), 0u);
    EXPECT_EQ(memfile_last_error(&store), 6);
    // Failed creates do not count as open files.
    EXPECT_EQ(store.open_files, 32u);
}

TEST_F(Store, BadHandles) {
    struct Case {
        uint32_t handle;
        int code;
    } cases[] = {{0, 10}, {33, 10}, {4, 7}};
    for (const Case &c : cases) {
        unsigned char b;
        EXPECT_EQ(memfile_read(&store, c.handle, &b, 1), 0);
        // Reading the code also clears it, so each of the following checks sees the code of its
        // own call.
        EXPECT_EQ(memfile_last_error(&store), c.code);
        EXPECT_EQ(memfile_write(&store, c.handle, &b, 1), 0);
        EXPECT_EQ(memfile_last_error(&store), c.code);
        EXPECT_EQ(memfile_tell(&store, c.handle), -1);
        EXPECT_EQ(memfile_last_error(&store), c.code);
        EXPECT_EQ(memfile_seek(&store, c.handle, 0, 0), -1);
        EXPECT_EQ(memfile_last_error(&store), c.code);
    }
}

TEST_F(Store, ReadsAreCutAtTheEnd) {
    uint32_t h = file_of(100);
    ASSERT_EQ(memfile_seek(&store, h, 95, 0), 0);
    unsigned char buf[10];
    EXPECT_EQ(memfile_read(&store, h, buf, 10), 5);
    EXPECT_EQ(memfile_last_error(&store), 15);
    // The content repeats the offset, so the values 95 to 99 show that the read began at the
    // position sought.
    EXPECT_EQ(buf[0], 95);
    EXPECT_EQ(buf[4], 99);
    EXPECT_EQ(memfile_read(&store, h, buf, 10), 0);
    EXPECT_EQ(memfile_last_error(&store), 11);
    EXPECT_EQ(memfile_getc(&store, h), -1);
    EXPECT_EQ(memfile_last_error(&store), 11);
    // Counts of zero or less move nothing and return 0.
    EXPECT_EQ(memfile_read(&store, h, buf, 0), 0);
    EXPECT_EQ(memfile_read(&store, h, buf, -1), 0);
    EXPECT_EQ(memfile_write(&store, h, buf, -1), 0);
}

TEST_F(Store, SeekPastTheEndGrowsWithZeros) {
    uint32_t h = file_of(100);
    ASSERT_EQ(memfile_seek(&store, h, 10, 2), 0);
    EXPECT_EQ(memfile_size(&store, h), 110);
    EXPECT_EQ(memfile_tell(&store, h), 110);
    ASSERT_EQ(memfile_seek(&store, h, 100, 0), 0);
    unsigned char buf[10];
    // The filler distinguishes zeros that the read delivered from bytes it never touched.
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    EXPECT_EQ(memfile_read(&store, h, buf, 10), 10);
    for (unsigned char b : buf) EXPECT_EQ(b, 0);
    // Across block boundaries too.
    ASSERT_EQ(memfile_seek(&store, h, 9000, 1), 0);
    EXPECT_EQ(memfile_size(&store, h), 9110);
    EXPECT_EQ(memfile_putc('x', &store, h), 'x');
    ASSERT_EQ(memfile_seek(&store, h, 9000, 0), 0);
    EXPECT_EQ(memfile_getc(&store, h), 0);
    ASSERT_EQ(memfile_seek(&store, h, 9110, 0), 0);
    EXPECT_EQ(memfile_getc(&store, h), 'x');

    EXPECT_EQ(memfile_seek(&store, h, 0, 3), -1);
    EXPECT_EQ(memfile_last_error(&store), 3);
}

TEST_F(Store, WritesAcrossBlocksReadBackAndOverwrite) {
    uint32_t h = memfile_create(&store);
    // 12305 bytes, three full blocks and 17 bytes of a fourth.
    std::vector<unsigned char> data(3 * 4096 + 17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    // Mixed write sizes, some ending exactly on a block boundary.
    size_t at = 0;
    // The writes end at 1, 4096, 8192 and 8193, and the fifth is cut to the remaining 4112 bytes,
    // so it runs across the boundary at 12288.
    const size_t sizes[] = {1, 4095, 4096, 1, 5000};
    for (size_t i = 0; at < data.size(); ++i) {
        size_t n = std::min(sizes[i % 5], data.size() - at);
        ASSERT_EQ(memfile_write(&store, h, data.data() + at, static_cast<int32_t>(n)), int32_t(n));
        at += n;
    }
    EXPECT_EQ(store.files[h - 1]->block_count, 4u);
    // at_end is a flag with -1 for true; the seek below must reset it to 0, or the next write
    // would be taken for an append.
    EXPECT_EQ(store.files[h - 1]->at_end, -1);
    ASSERT_EQ(memfile_seek(&store, h, 4090, 0), 0);
    EXPECT_EQ(store.files[h - 1]->at_end, 0);
    // Covers offsets 4090 to 4101: six bytes in the first block and six in the second.
    ASSERT_EQ(memfile_write(&store, h, "ABCDEFGHIJKL", 12), 12);
    std::copy_n("ABCDEFGHIJKL", 12, data.begin() + 4090);
    ASSERT_EQ(memfile_seek(&store, h, 0, 0), 0);
    std::vector<unsigned char> back(data.size());
    for (size_t i = 0; i < back.size(); i += 1000)
        ASSERT_EQ(memfile_read(&store, h, back.data() + i, static_cast<int32_t>(std::min<size_t>(1000, back.size() - i))),
                  int32_t(std::min<size_t>(1000, back.size() - i)));
    EXPECT_EQ(back, data);
    // Overwriting inside the file must not change its size.
    EXPECT_EQ(memfile_size(&store, h), int64_t(data.size()));
}

TEST_F(Store, ShutdownDeletesEveryFile) {
    for (int i = 0; i < 3; ++i) file_of(5000);
    EXPECT_EQ(store.open_files, 3u);
    EXPECT_EQ(memfile_store_shutdown(&store), 0);
    EXPECT_NE(store.magic, kMemoryFileStoreMagic);
    EXPECT_EQ(memfile_store_shutdown(&store), 2);
    // The store can be used again after a new initialisation.
    ASSERT_EQ(memfile_store_init(16, 2, 0, &store), 0);
    EXPECT_EQ(memfile_create(&store), 1u);
}

TEST_F(Store, SelfCheckCatchesAForeignWrite) {
    MemoryFileStore checked;
    // The third argument of 1 turns the self check on; the fixture's store runs with 0.
    ASSERT_EQ(memfile_store_init(64, 4, 1, &checked), 0);
    uint32_t h = memfile_create(&checked);
    ASSERT_EQ(memfile_write(&checked, h, "abc", 3), 3);
    // The store's own changes to the header must not set off the check.
    EXPECT_EQ(memfile_last_error(&checked), 0);
    checked.files[h - 1]->size = 1000;  // damage the file header behind the store's back
    unsigned char b;
    EXPECT_EQ(memfile_read(&checked, h, &b, 1), 0);
    EXPECT_EQ(memfile_last_error(&checked), 8);
    // Repaired first, so that the next code can only come from the damaged store header: 5 for the
    // store, 8 for a file.
    checked.files[h - 1]->size = 3;
    checked.capacity = 5;
    EXPECT_EQ(memfile_tell(&checked, h), -1);
    EXPECT_EQ(memfile_last_error(&checked), 5);
    // The capacity is put back so that the shutdown sees a sound store and returns 0.
    checked.capacity = 4;
    EXPECT_EQ(memfile_store_shutdown(&checked), 0);
}

}  // namespace
}  // namespace kr
