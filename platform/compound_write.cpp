// Writing compound files (major version 3, 512-byte sectors).
//
// The bytes of a stream are written while it is written: once a stream reaches the mini-stream
// cutoff its whole sectors go to the file as they fill, numbered in the order they are written
// (sector n at byte 512 x (n + 1)), so the per-write path only copies and writes. A stream that
// stays below the cutoff is kept in memory and goes to the mini stream. Closing the root appends,
// after the last stream sector, the mini stream, the mini FAT, the directory, the FAT and, when more
// than 109 FAT sectors are needed, the DIFAT sectors, and then writes the header in front.
//
// The directory holds the root entry and the streams in the order they were created; the streams
// form a balanced binary tree in the format's name order, coloured as a red-black tree (the nodes of
// an incomplete last level red, all others black).
#include <algorithm>
#include <cstring>

#include "platform/compound_internal.h"
#include "platform/compound_layout.h"

namespace kr {

namespace L = cfb_layout;

namespace {

constexpr uint32_t kShift = 9;
constexpr uint32_t kSector = 1u << kShift;
constexpr uint32_t kFatPerSector = kSector / 4;
constexpr uint32_t kDifatPerSector = kFatPerSector - 1;
// Streams of version 3 files are limited to 2 GB.
constexpr uint64_t kMaxStreamSize = 0x80000000u;

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Writes whole sectors of a stream at the end of the sectors written so far.
int append_sectors(CompoundRoot *root, CfbCreatedStream &c, const uint8_t *data, size_t bytes) {
    uint64_t count = bytes >> kShift;
    if (count == 0) return kCfbOk;
    if (root->next_sector + count > L::kMaxRegularSector) return kCfbTooLarge;
    uint32_t first = root->next_sector;
    uint64_t offset = (static_cast<uint64_t>(first) + 1) << kShift;
    if (int rc = cfb_source_write_at(root, offset, data, bytes); rc != kCfbOk) return rc;
    root->next_sector += static_cast<uint32_t>(count);
    if (!c.runs.empty() && c.runs.back().first + c.runs.back().count == first)
        c.runs.back().count += static_cast<uint32_t>(count);
    else
        c.runs.push_back(CfbRun{first, static_cast<uint32_t>(count)});
    return kCfbOk;
}

void put_entry(uint8_t *p, const char16_t *name, uint32_t units, uint8_t type, uint8_t color, uint32_t left,
               uint32_t right, uint32_t child, uint32_t start, uint64_t size) {
    std::memset(p, 0, L::kDirEntrySize);
    for (uint32_t i = 0; i < units; ++i) L::put16(p + L::dirent::kName + 2 * i, name[i]);
    L::put16(p + L::dirent::kNameLength, static_cast<uint16_t>(units == 0 ? 0 : 2 * (units + 1)));
    p[L::dirent::kType] = type;
    p[L::dirent::kColor] = color;
    L::put32(p + L::dirent::kLeftSibling, left);
    L::put32(p + L::dirent::kRightSibling, right);
    L::put32(p + L::dirent::kChild, child);
    L::put32(p + L::dirent::kStartSector, start);
    L::put64(p + L::dirent::kSize, size);
}

struct TreeNode {
    uint32_t left = L::kNoStream;
    uint32_t right = L::kNoStream;
    uint32_t depth = 0;
};

// Builds a balanced tree over order[lo, hi) (directory indexes in name order); answers its top.
uint32_t build_tree(const std::vector<uint32_t> &order, size_t lo, size_t hi, uint32_t depth,
                    std::vector<TreeNode> &nodes) {
    if (lo >= hi) return L::kNoStream;
    size_t mid = lo + (hi - lo) / 2;
    uint32_t index = order[mid];
    TreeNode &n = nodes[index];
    n.depth = depth;
    uint32_t left = build_tree(order, lo, mid, depth + 1, nodes);
    uint32_t right = build_tree(order, mid + 1, hi, depth + 1, nodes);
    nodes[index].left = left;
    nodes[index].right = right;
    return index;
}

}  // namespace

int cfb_write_stream_bytes(CompoundStream *stream, const uint8_t *data, uint32_t *count) {
    CompoundRoot *root = stream->root;
    CfbCreatedStream &c = root->created[stream->index];
    uint32_t asked = *count;
    *count = 0;
    if (!c.open) return kCfbAccessDenied;
    if (root->write_code != kCfbOk) return root->write_code;
    if (asked == 0) return kCfbOk;
    if (c.size + asked > kMaxStreamSize) return kCfbTooLarge;
    if (!c.in_sectors && c.pending.size() + asked < L::kMiniStreamCutoff) {
        c.pending.insert(c.pending.end(), data, data + asked);
        c.size += asked;
        *count = asked;
        return kCfbOk;
    }
    c.in_sectors = true;
    const uint8_t *p = data;
    size_t n = asked;
    int rc = kCfbOk;
    if (!c.pending.empty()) {
        // Complete the sector the stream stands in (pending never holds more than the cutoff, so
        // this stays within the room reserved for it).
        size_t fill = std::min<size_t>((kSector - c.pending.size() % kSector) % kSector, n);
        c.pending.insert(c.pending.end(), p, p + fill);
        p += fill;
        n -= fill;
        if (c.pending.size() % kSector == 0) {
            rc = append_sectors(root, c, c.pending.data(), c.pending.size());
            c.pending.clear();
        }
    }
    if (rc == kCfbOk) {
        size_t whole = n & ~static_cast<size_t>(kSector - 1);
        rc = append_sectors(root, c, p, whole);
        p += whole;
        n -= whole;
        if (rc == kCfbOk) c.pending.insert(c.pending.end(), p, p + n);
    }
    if (rc != kCfbOk) {
        root->write_code = rc;
        return rc;
    }
    c.size += asked;
    *count = asked;
    return kCfbOk;
}

int cfb_finish_stream(CompoundRoot *root, CfbCreatedStream &c) {
    if (!c.open) return root->write_code;
    c.open = false;
    if (c.in_sectors) {
        if (!c.pending.empty() && root->write_code == kCfbOk) {
            c.pending.resize(kSector, 0);
            if (int rc = append_sectors(root, c, c.pending.data(), kSector); rc != kCfbOk) root->write_code = rc;
        }
        c.pending.clear();
        c.pending.shrink_to_fit();
    }
    return root->write_code;
}

int cfb_write_file(CompoundRoot *root) {
    for (CfbCreatedStream &c : root->created) cfb_finish_stream(root, c);
    if (root->write_code != kCfbOk) return root->write_code;
    const std::vector<CfbCreatedStream> &created = root->created;

    // Small streams go to the mini stream, one after another from mini sector 0.
    std::vector<uint32_t> mini_start(created.size(), L::kEndOfChain);
    uint64_t mini_sectors = 0;
    for (size_t i = 0; i < created.size(); ++i) {
        if (created[i].in_sectors || created[i].size == 0) continue;
        mini_start[i] = static_cast<uint32_t>(mini_sectors);
        mini_sectors += ceil_div(created[i].size, L::kMiniSectorSize);
    }
    uint64_t mini_bytes = mini_sectors * L::kMiniSectorSize;
    uint64_t mini_stream_sectors = ceil_div(mini_bytes, kSector);
    uint64_t mini_fat_sectors = ceil_div(mini_sectors * 4, kSector);
    uint64_t dir_entries = 1 + created.size();
    uint64_t dir_sectors = ceil_div(dir_entries * L::kDirEntrySize, kSector);
    uint64_t before_fat = root->next_sector + mini_stream_sectors + mini_fat_sectors + dir_sectors;

    // The FAT covers every sector, its own and the DIFAT's included.
    uint64_t fat_sectors = 1, difat_sectors = 0;
    for (;;) {
        difat_sectors = fat_sectors > L::kHeaderDifatEntries
                            ? ceil_div(fat_sectors - L::kHeaderDifatEntries, kDifatPerSector)
                            : 0;
        uint64_t needed = ceil_div(before_fat + fat_sectors + difat_sectors, kFatPerSector);
        if (needed <= fat_sectors) break;
        fat_sectors = needed;
    }
    uint64_t total = before_fat + fat_sectors + difat_sectors;
    if (total > L::kMaxRegularSector) return kCfbTooLarge;

    auto mini_first = static_cast<uint32_t>(root->next_sector);
    auto mini_fat_first = static_cast<uint32_t>(mini_first + mini_stream_sectors);
    auto dir_first = static_cast<uint32_t>(mini_fat_first + mini_fat_sectors);
    auto fat_first = static_cast<uint32_t>(dir_first + dir_sectors);
    auto difat_first = static_cast<uint32_t>(fat_first + fat_sectors);

    std::vector<uint8_t> tail((total - root->next_sector) * kSector, 0);
    auto at = [&](uint32_t sector) { return tail.data() + (static_cast<size_t>(sector - mini_first) << kShift); };

    // Mini stream and mini FAT.
    if (mini_fat_sectors > 0) std::memset(at(mini_fat_first), 0xFF, mini_fat_sectors * kSector);
    for (size_t i = 0; i < created.size(); ++i) {
        if (mini_start[i] == L::kEndOfChain) continue;
        const CfbCreatedStream &c = created[i];
        std::memcpy(at(mini_first) + static_cast<size_t>(mini_start[i]) * L::kMiniSectorSize, c.pending.data(),
                    c.size);
        auto k = static_cast<uint32_t>(ceil_div(c.size, L::kMiniSectorSize));
        for (uint32_t j = 0; j < k; ++j)
            L::put32(at(mini_fat_first) + 4 * (size_t{mini_start[i]} + j),
                     j + 1 < k ? mini_start[i] + j + 1 : L::kEndOfChain);
    }

    // Directory.
    std::vector<uint32_t> order(created.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i + 1);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const CfbCreatedStream &x = created[a - 1], &y = created[b - 1];
        return cfb_compare_names(x.name, x.name_units, y.name, y.name_units) < 0;
    });
    std::vector<TreeNode> nodes(dir_entries);
    uint32_t top = build_tree(order, 0, order.size(), 0, nodes);
    uint32_t full_levels = 0;
    while ((uint64_t{1} << (full_levels + 1)) - 1 <= created.size()) ++full_levels;
    uint8_t *dir = at(dir_first);
    static constexpr char16_t kRootName[] = u"Root Entry";
    put_entry(dir, kRootName, 10, L::kTypeRoot, L::kColorBlack, L::kNoStream, L::kNoStream, top,
              mini_bytes > 0 ? mini_first : L::kEndOfChain, mini_bytes);
    for (size_t i = 0; i < created.size(); ++i) {
        const CfbCreatedStream &c = created[i];
        const TreeNode &n = nodes[i + 1];
        uint32_t start = c.in_sectors ? c.runs.front().first : mini_start[i];
        put_entry(dir + (i + 1) * L::kDirEntrySize, c.name, c.name_units, L::kTypeStream,
                  n.depth >= full_levels ? L::kColorRed : L::kColorBlack, n.left, n.right, L::kNoStream, start,
                  c.size);
    }
    for (uint64_t i = dir_entries; i < dir_sectors * kSector / L::kDirEntrySize; ++i)
        put_entry(dir + i * L::kDirEntrySize, nullptr, 0, L::kTypeUnused, L::kColorRed, L::kNoStream, L::kNoStream,
                  L::kNoStream, 0, 0);

    // FAT.
    uint8_t *fat = at(fat_first);
    std::memset(fat, 0xFF, fat_sectors * kSector);
    auto link = [&](uint32_t sector, uint32_t next) { L::put32(fat + 4 * size_t{sector}, next); };
    auto link_run = [&](uint32_t first, uint64_t count) {
        for (uint64_t j = 0; j < count; ++j)
            link(static_cast<uint32_t>(first + j), j + 1 < count ? static_cast<uint32_t>(first + j + 1) : L::kEndOfChain);
    };
    for (const CfbCreatedStream &c : created) {
        if (!c.in_sectors) continue;
        for (size_t r = 0; r < c.runs.size(); ++r) {
            link_run(c.runs[r].first, c.runs[r].count);
            if (r + 1 < c.runs.size()) link(c.runs[r].first + c.runs[r].count - 1, c.runs[r + 1].first);
        }
    }
    link_run(mini_first, mini_stream_sectors);
    link_run(mini_fat_first, mini_fat_sectors);
    link_run(dir_first, dir_sectors);
    for (uint64_t j = 0; j < fat_sectors; ++j) link(static_cast<uint32_t>(fat_first + j), L::kFatSector);
    for (uint64_t j = 0; j < difat_sectors; ++j) link(static_cast<uint32_t>(difat_first + j), L::kDifatSector);

    // Header and DIFAT.
    uint8_t header[L::kHeaderSize] = {};
    std::memcpy(header + L::header::kSignature, L::kSignature, sizeof L::kSignature);
    L::put16(header + L::header::kMinorVersion, L::kMinorVersion);
    L::put16(header + L::header::kMajorVersion, 3);
    L::put16(header + L::header::kByteOrder, L::kByteOrderMark);
    L::put16(header + L::header::kSectorShift, kShift);
    L::put16(header + L::header::kMiniSectorShift, 6);
    L::put32(header + L::header::kFatSectorCount, static_cast<uint32_t>(fat_sectors));
    L::put32(header + L::header::kFirstDirectorySector, dir_first);
    L::put32(header + L::header::kMiniStreamCutoff, L::kMiniStreamCutoff);
    L::put32(header + L::header::kFirstMiniFatSector, mini_fat_sectors > 0 ? mini_fat_first : L::kEndOfChain);
    L::put32(header + L::header::kMiniFatSectorCount, static_cast<uint32_t>(mini_fat_sectors));
    L::put32(header + L::header::kFirstDifatSector, difat_sectors > 0 ? difat_first : L::kEndOfChain);
    L::put32(header + L::header::kDifatSectorCount, static_cast<uint32_t>(difat_sectors));
    std::memset(header + L::header::kDifat, 0xFF, 4 * L::kHeaderDifatEntries);
    if (difat_sectors > 0) std::memset(at(difat_first), 0xFF, difat_sectors * kSector);
    for (uint64_t j = 0; j < fat_sectors; ++j) {
        auto sector = static_cast<uint32_t>(fat_first + j);
        if (j < L::kHeaderDifatEntries) {
            L::put32(header + L::header::kDifat + 4 * j, sector);
            continue;
        }
        uint64_t k = j - L::kHeaderDifatEntries;
        uint8_t *d = at(static_cast<uint32_t>(difat_first + k / kDifatPerSector));
        L::put32(d + 4 * (k % kDifatPerSector), sector);
    }
    for (uint64_t j = 0; j < difat_sectors; ++j)
        L::put32(at(static_cast<uint32_t>(difat_first + j)) + 4 * kDifatPerSector,
                 j + 1 < difat_sectors ? static_cast<uint32_t>(difat_first + j + 1) : L::kEndOfChain);

    uint64_t tail_offset = (static_cast<uint64_t>(mini_first) + 1) << kShift;
    if (int rc = cfb_source_write_at(root, tail_offset, tail.data(), tail.size()); rc != kCfbOk) return rc;
    return cfb_source_write_at(root, 0, header, sizeof header);
}

}  // namespace kr
