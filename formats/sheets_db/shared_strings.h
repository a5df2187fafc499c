// The shared string table of the Excel writers: every distinct text once, in order of first use,
// so that cells refer to texts by a 0-based index. The Excel 2007 writer serialises it as the
// package's shared-strings part; the Excel 97 writer as the workbook's SST record with its
// CONTINUE records and the EXTSST index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

struct Environment;
struct FileObject;

// An entry is identified by its text and a kind. The writers pass the text's byte length as the
// kind; in the BIFF8 form a non-zero kind gives 16-bit characters.
struct SharedStringEntry {
    uint32_t kind = 0;
    uint32_t length = 0;         // bytes of text
    uint64_t hash = 0;           // of the text and the kind, for the index
    const char *text = nullptr;  // the table's own copy, in the environment's general arena
};

struct SharedStringTable {
    Environment *env = nullptr;
    std::vector<SharedStringEntry> entries;  // index order; room for `capacity`
    uint32_t unique_count = 0;
    uint32_t capacity = 0;      // 255 to begin with, then 255 more each time it is full
    uint32_t total_count = 0;   // successful adds, new texts and repeats alike
    // Open-addressing index over the entries, a power of two in size and at most half full, so
    // that a workbook of many distinct texts is built in linear time. A slot holds the entry
    // index plus 1 in its low half (0: empty) and the high half of the entry's hash in its high
    // half, so that a probe past another text seldom reads that entry.
    std::vector<uint64_t> slots;
};

// The initial room and the growth of the entry array (a count the table reports; the array
// itself grows geometrically).
constexpr uint32_t kSstGrowth = 255;

// A new empty table (owned by the caller) whose texts go to env's general arena.
SharedStringTable *sst_create(Environment *env);
void sst_destroy(SharedStringTable *table);
// The index of text with kind, added at the end when new. A null or empty text is stored as a
// single blank with kind 1.
int32_t sst_add(SharedStringTable *table, const char *text, uint32_t kind);
// The same for the first length bytes of text (which need no terminator).
int32_t sst_add_bytes(SharedStringTable *table, const char *text, size_t length, uint32_t kind);
// The number of distinct texts, *total (when given) the number of adds; a null table gives 0
// and leaves *total as it is.
int32_t sst_counts(const SharedStringTable *table, uint32_t *total);
// The text of entry i and its kind; the empty text and kind 0 when i is out of range.
const char *sst_entry(const SharedStringTable *table, int32_t i, uint32_t *kind);
// Gives up the entry array (the texts stay in the arena); the table is empty afterwards.
void sst_free_entries(SharedStringTable *table);
// The hash chain of a text, 0 to 255: the bytes summed with those at odd positions shifted left
// by 8, times 40499, shifted right by 8 and masked to 8 bits (all 32-bit arithmetic). "abc"
// gives 165.
int32_t sst_hash(const char *text);

// Writes the table as an SST record, the CONTINUE records it needs and an EXTSST record at the
// output's current position, then frees the entry array. 0, or -1 when a conversion cannot be
// opened. Write failures show in the output's error bits.
int32_t sst_write_biff8(SharedStringTable *table, FileObject *out);

// BIFF8 record limits of the SST form.
constexpr int32_t kBiffRecordMax = 8228;   // header and body of one record
constexpr int32_t kBiffBodyMax = 8224;

}  // namespace kr
