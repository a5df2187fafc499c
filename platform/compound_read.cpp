// Reading compound files: the header, the FAT through the DIFAT, the directory tree, and the
// chains of streams in sectors or in the mini stream.
//
// Everything a file says is checked before it is followed. Sector numbers must name sectors that
// begin inside the file; chains must end where the size says and must not visit a sector twice;
// every chain is walked at most as many steps as the file has sectors, so no file can make a walk
// endless; directory links must stay inside the directory and no entry may be reached twice;
// nothing is allocated beyond what the file's size can hold.
#include <algorithm>
#include <cstring>

#include "platform/compound_internal.h"
#include "platform/compound_layout.h"

namespace kr {

namespace L = cfb_layout;

namespace {

// Reads a list of sectors into out (sector size bytes each), one source read per run of
// consecutive sector numbers.
int read_sectors(CompoundRoot *root, const std::vector<uint32_t> &sectors, uint8_t *out) {
    size_t i = 0;
    while (i < sectors.size()) {
        size_t j = i + 1;
        while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1) ++j;
        uint64_t offset = (static_cast<uint64_t>(sectors[i]) + 1) << root->sector_shift;
        size_t bytes = (j - i) << root->sector_shift;
        if (int rc = cfb_source_read_at(root, offset, out + (i << root->sector_shift), bytes); rc != kCfbOk)
            return rc;
        i = j;
    }
    return kCfbOk;
}

// True when some sector number occurs twice: a chain that loops back on itself.
bool has_repeats(std::vector<uint32_t> sectors) {
    std::sort(sectors.begin(), sectors.end());
    return std::adjacent_find(sectors.begin(), sectors.end()) != sectors.end();
}

// Follows a chain through table from start. With a wanted length it takes exactly that many
// sectors (a chain that ends earlier is refused; what follows is not looked at); without one
// (wanted = 0 meaning "to the end") it takes every sector up to the end-of-chain marker. limit is
// the number of valid sector numbers.
int walk_chain(const std::vector<uint32_t> &table, uint32_t limit, uint32_t start, uint64_t wanted,
               std::vector<uint32_t> &out) {
    out.clear();
    bool to_end = wanted == 0;
    if (!to_end && wanted > limit) return kCfbBadFile;  // larger than the file can hold
    uint32_t current = start;
    while (to_end || out.size() < wanted) {
        if (current == L::kEndOfChain && to_end) break;
        if (current >= limit || current >= table.size()) return kCfbBadFile;
        if (out.size() >= limit) return kCfbBadFile;  // more steps than sectors: a loop
        out.push_back(current);
        current = table[current];
    }
    return has_repeats(out) ? kCfbBadFile : kCfbOk;
}

// Appends a piece to an extent list, merging it with the last one when both follow on.
void add_extent(std::vector<CfbExtent> &extents, uint64_t stream_pos, uint64_t file_offset, uint64_t length) {
    if (!extents.empty()) {
        CfbExtent &last = extents.back();
        if (last.stream_pos + last.length == stream_pos && last.file_offset + last.length == file_offset) {
            last.length += length;
            return;
        }
    }
    extents.push_back(CfbExtent{stream_pos, file_offset, length});
}

// Extents of size bytes laid in whole sectors of the file.
int sector_extents(CompoundRoot *root, uint32_t start, uint64_t size, std::vector<CfbExtent> &extents) {
    extents.clear();
    if (size == 0) return kCfbOk;
    // Rounded up without passing 2^64: a version-4 size may be any 64-bit number.
    uint64_t wanted = (size >> root->sector_shift) + ((size & (root->sector_size - 1)) != 0 ? 1 : 0);
    std::vector<uint32_t> chain;
    if (int rc = walk_chain(root->fat, root->sector_count, start, wanted, chain); rc != kCfbOk) return rc;
    uint64_t pos = 0;
    for (uint32_t sector : chain) {
        uint64_t length = std::min<uint64_t>(root->sector_size, size - pos);
        uint64_t offset = (static_cast<uint64_t>(sector) + 1) << root->sector_shift;
        if (offset + length > root->file_size) return kCfbBadFile;  // the file stops short
        add_extent(extents, pos, offset, length);
        pos += length;
    }
    return kCfbOk;
}

// Where the byte at pos of an extent list lies in the file; false beyond the list.
bool file_offset_of(const std::vector<CfbExtent> &extents, uint64_t pos, uint64_t *offset, uint64_t *room) {
    auto it = std::upper_bound(extents.begin(), extents.end(), pos,
                               [](uint64_t p, const CfbExtent &e) { return p < e.stream_pos; });
    if (it == extents.begin()) return false;
    --it;
    if (pos - it->stream_pos >= it->length) return false;
    *offset = it->file_offset + (pos - it->stream_pos);
    *room = it->length - (pos - it->stream_pos);
    return true;
}

// The mini FAT and the mini stream, read when the first small stream is opened: a file whose
// mini stream is damaged still gives its large streams.
int load_mini_stream(CompoundRoot *root) {
    if (root->mini_loaded) return root->mini_code;
    root->mini_loaded = true;
    int &rc = root->mini_code;
    std::vector<uint32_t> chain;
    if (root->first_mini_fat != L::kEndOfChain) {
        rc = walk_chain(root->fat, root->sector_count, root->first_mini_fat, 0, chain);
        if (rc != kCfbOk) return rc;
    }
    std::vector<uint8_t> bytes(chain.size() << root->sector_shift);
    if ((rc = read_sectors(root, chain, bytes.data())) != kCfbOk) return rc;
    root->mini_fat.resize(bytes.size() / 4);
    for (size_t i = 0; i < root->mini_fat.size(); ++i) root->mini_fat[i] = L::get32(&bytes[i * 4]);

    const CfbDirEntry &r = root->dir[0];
    if ((rc = sector_extents(root, r.start, r.size, root->mini_stream)) != kCfbOk) return rc;
    root->mini_stream_bytes = r.size;
    return rc;
}

int mini_extents(CompoundRoot *root, uint32_t start, uint64_t size, std::vector<CfbExtent> &extents) {
    extents.clear();
    if (size == 0) return kCfbOk;
    if (int rc = load_mini_stream(root); rc != kCfbOk) return rc;
    uint64_t mini_sectors = std::min<uint64_t>(
        root->mini_fat.size(), (root->mini_stream_bytes + L::kMiniSectorSize - 1) / L::kMiniSectorSize);
    auto limit = static_cast<uint32_t>(std::min<uint64_t>(mini_sectors, L::kMaxRegularSector));
    uint64_t wanted = (size + L::kMiniSectorSize - 1) / L::kMiniSectorSize;
    std::vector<uint32_t> chain;
    if (int rc = walk_chain(root->mini_fat, limit, start, wanted, chain); rc != kCfbOk) return rc;
    uint64_t pos = 0;
    for (uint32_t mini : chain) {
        uint64_t length = std::min<uint64_t>(L::kMiniSectorSize, size - pos);
        uint64_t offset = 0, room = 0;
        // A mini sector never straddles two sectors: 64 divides every sector size.
        if (!file_offset_of(root->mini_stream, static_cast<uint64_t>(mini) * L::kMiniSectorSize, &offset, &room) ||
            room < length)
            return kCfbBadFile;
        add_extent(extents, pos, offset, length);
        pos += length;
    }
    return kCfbOk;
}

int read_header(CompoundRoot *root, uint8_t *h) {
    if (root->file_size < L::kHeaderSize) return kCfbBadFile;
    if (int rc = cfb_source_read_at(root, 0, h, L::kHeaderSize); rc != kCfbOk) return rc;
    if (std::memcmp(h + L::header::kSignature, L::kSignature, sizeof L::kSignature) != 0) return kCfbBadFile;
    if (L::get16(h + L::header::kByteOrder) != L::kByteOrderMark) return kCfbBadFile;
    uint16_t major = L::get16(h + L::header::kMajorVersion);
    uint16_t shift = L::get16(h + L::header::kSectorShift);
    if ((major != 3 && major != 4) || (shift != 9 && shift != 12)) return kCfbBadFile;
    if (L::get16(h + L::header::kMiniSectorShift) != 6) return kCfbBadFile;
    root->version3 = major == 3;
    root->sector_shift = shift;
    root->sector_size = 1u << shift;
    root->mini_cutoff = L::get32(h + L::header::kMiniStreamCutoff);
    root->first_mini_fat = L::get32(h + L::header::kFirstMiniFatSector);
    // Sectors that begin inside the file; the first sector's room is the header's.
    uint64_t sectors = root->file_size > root->sector_size
                           ? (root->file_size - root->sector_size + root->sector_size - 1) >> shift
                           : 0;
    root->sector_count = static_cast<uint32_t>(std::min<uint64_t>(sectors, uint64_t{L::kMaxRegularSector} + 1));
    return kCfbOk;
}

// The FAT's sector numbers from the header and the DIFAT chain, then the FAT itself.
int read_fat(CompoundRoot *root, const uint8_t *h) {
    uint32_t fat_sectors = L::get32(h + L::header::kFatSectorCount);
    if (fat_sectors > root->sector_count) return kCfbBadFile;
    std::vector<uint32_t> fat_list;
    fat_list.reserve(fat_sectors);
    for (uint32_t i = 0; i < L::kHeaderDifatEntries && fat_list.size() < fat_sectors; ++i)
        fat_list.push_back(L::get32(h + L::header::kDifat + 4 * i));

    uint32_t per_difat = root->sector_size / 4 - 1;
    uint32_t difat = L::get32(h + L::header::kFirstDifatSector);
    std::vector<uint32_t> visited;
    std::vector<uint8_t> sector(root->sector_size);
    while (fat_list.size() < fat_sectors) {
        if (difat >= root->sector_count || visited.size() >= root->sector_count) return kCfbBadFile;
        visited.push_back(difat);
        uint64_t offset = (static_cast<uint64_t>(difat) + 1) << root->sector_shift;
        if (int rc = cfb_source_read_at(root, offset, sector.data(), sector.size()); rc != kCfbOk) return rc;
        for (uint32_t i = 0; i < per_difat && fat_list.size() < fat_sectors; ++i)
            fat_list.push_back(L::get32(&sector[4 * i]));
        difat = L::get32(&sector[4 * per_difat]);
    }
    if (has_repeats(visited)) return kCfbBadFile;
    for (uint32_t s : fat_list)
        if (s >= root->sector_count) return kCfbBadFile;

    std::vector<uint8_t> bytes(fat_list.size() << root->sector_shift);
    if (int rc = read_sectors(root, fat_list, bytes.data()); rc != kCfbOk) return rc;
    // Entries beyond the file's sectors can never be reached; they are not kept.
    size_t entries = std::min<size_t>(bytes.size() / 4, root->sector_count);
    root->fat.resize(entries);
    for (size_t i = 0; i < entries; ++i) root->fat[i] = L::get32(&bytes[i * 4]);
    return kCfbOk;
}

int read_directory(CompoundRoot *root, const uint8_t *h) {
    std::vector<uint32_t> chain;
    uint32_t first = L::get32(h + L::header::kFirstDirectorySector);
    if (int rc = walk_chain(root->fat, root->sector_count, first, 0, chain); rc != kCfbOk) return rc;
    if (chain.empty()) return kCfbBadFile;
    size_t per_sector = root->sector_size / L::kDirEntrySize;
    root->dir.resize(chain.size() * per_sector);
    // Read in slices, so that a directory as large as the file is never held twice.
    constexpr size_t kSlice = 64;
    std::vector<uint8_t> bytes(std::min(chain.size(), kSlice) << root->sector_shift);
    std::vector<uint32_t> slice;
    for (size_t i = 0; i < root->dir.size(); ++i) {
        size_t in_slice = i % (kSlice * per_sector);
        if (in_slice == 0) {
            size_t first_sector = i / per_sector;
            slice.assign(chain.begin() + static_cast<std::ptrdiff_t>(first_sector),
                         chain.begin() + static_cast<std::ptrdiff_t>(std::min(chain.size(), first_sector + kSlice)));
            if (int rc = read_sectors(root, slice, bytes.data()); rc != kCfbOk) return rc;
        }
        const uint8_t *p = &bytes[in_slice * L::kDirEntrySize];
        CfbDirEntry &e = root->dir[i];
        e.type = p[L::dirent::kType];
        e.left = L::get32(p + L::dirent::kLeftSibling);
        e.right = L::get32(p + L::dirent::kRightSibling);
        e.child = L::get32(p + L::dirent::kChild);
        e.start = L::get32(p + L::dirent::kStartSector);
        e.size = root->version3 ? L::get32(p + L::dirent::kSize) : L::get64(p + L::dirent::kSize);
        uint16_t name_bytes = L::get16(p + L::dirent::kNameLength);
        // Names are checked only for entries the tree reaches; unused slots may hold anything.
        e.name_units = name_bytes >= 2 && name_bytes % 2 == 0 && name_bytes <= 64 ? name_bytes / 2 - 1
                       : name_bytes == 0                                          ? 0
                                                                                  : 0xFFFFFFFF;
        for (uint32_t u = 0; u < 32; ++u) e.name[u] = L::get16(p + 2 * u);
        if (e.name_units <= L::kMaxNameUnits)
            for (uint32_t u = e.name_units; u < 32; ++u) e.name[u] = 0;
    }
    return kCfbOk;
}

// Walks the sibling tree of every storage from the root down, in order, without recursion.
// Every link must name an entry of the directory that is a storage or a stream and that no other
// link reached before; a sibling tree that leads back into itself is thus refused.
int build_tree(CompoundRoot *root) {
    std::vector<CfbDirEntry> &dir = root->dir;
    if (dir[0].type != L::kTypeRoot) return kCfbBadFile;
    if (dir[0].name_units > L::kMaxNameUnits) return kCfbBadFile;
    dir[0].in_tree = true;
    std::vector<uint32_t> storages{0};
    std::vector<uint32_t> path;
    for (size_t s = 0; s < storages.size(); ++s) {
        uint32_t storage = storages[s];
        path.clear();
        uint32_t node = dir[storage].child;
        auto take = [&](uint32_t index) -> int {
            if (index == L::kNoStream) return kCfbOk;
            if (index >= dir.size()) return kCfbBadFile;
            CfbDirEntry &e = dir[index];
            if (e.in_tree) return kCfbBadFile;
            if (e.type != L::kTypeStorage && e.type != L::kTypeStream) return kCfbBadFile;
            if (e.name_units > L::kMaxNameUnits) return kCfbBadFile;
            e.in_tree = true;
            return kCfbOk;
        };
        if (int rc = take(node); rc != kCfbOk) return rc;
        // In-order walk: left subtree, the node, right subtree.
        while (node != L::kNoStream || !path.empty()) {
            while (node != L::kNoStream) {
                path.push_back(node);
                node = dir[node].left;
                if (int rc = take(node); rc != kCfbOk) return rc;
            }
            uint32_t top = path.back();
            path.pop_back();
            dir[storage].children.push_back(top);
            if (dir[top].type == L::kTypeStorage) storages.push_back(top);
            node = dir[top].right;
            if (int rc = take(node); rc != kCfbOk) return rc;
        }
    }
    return kCfbOk;
}

}  // namespace

int cfb_read_structure(CompoundRoot *root) {
    CompoundSource *s = root->source;
    if (s->seek(s, 0, SEEK_END) != kCfbOk) return kCfbIoError;
    int64_t size = s->tell(s);
    if (size < 0) return kCfbIoError;
    root->file_size = static_cast<uint64_t>(size);
    root->source_pos = -1;
    uint8_t header[L::kHeaderSize];
    if (int rc = read_header(root, header); rc != kCfbOk) return rc;
    if (int rc = read_fat(root, header); rc != kCfbOk) return rc;
    if (int rc = read_directory(root, header); rc != kCfbOk) return rc;
    return build_tree(root);
}

int cfb_build_stream_extents(CompoundRoot *root, CompoundStream *stream) {
    const CfbDirEntry &e = root->dir[stream->index];
    stream->size = e.size;
    stream->pos = 0;
    stream->cursor = 0;
    if (e.size < root->mini_cutoff) return mini_extents(root, e.start, e.size, stream->extents);
    return sector_extents(root, e.start, e.size, stream->extents);
}

int cfb_read_stream_bytes(CompoundStream *stream, uint8_t *data, uint32_t *count) {
    uint32_t asked = *count;
    *count = 0;
    if (asked == 0) return kCfbOk;
    if (stream->pos >= stream->size) return kCfbEndOfStream;
    uint64_t left = std::min<uint64_t>(asked, stream->size - stream->pos);
    const std::vector<CfbExtent> &ext = stream->extents;
    // Sequential reads continue in the extent the last read ended in.
    size_t i = stream->cursor < ext.size() ? stream->cursor : 0;
    if (stream->pos < ext[i].stream_pos || stream->pos >= ext[i].stream_pos + ext[i].length) {
        auto it = std::upper_bound(ext.begin(), ext.end(), stream->pos,
                                   [](uint64_t p, const CfbExtent &x) { return p < x.stream_pos; });
        i = static_cast<size_t>(it - ext.begin()) - 1;
    }
    uint32_t done = 0;
    while (left > 0) {
        const CfbExtent &x = ext[i];
        uint64_t within = stream->pos - x.stream_pos;
        if (within >= x.length) break;  // the extents end before the size: never loop without reading
        uint64_t piece = std::min(left, x.length - within);
        if (int rc = cfb_source_read_at(stream->root, x.file_offset + within, data + done, piece); rc != kCfbOk) {
            *count = done;
            return rc;
        }
        done += static_cast<uint32_t>(piece);
        stream->pos += piece;
        left -= piece;
        if (stream->pos == x.stream_pos + x.length && i + 1 < ext.size()) ++i;
    }
    stream->cursor = i;
    *count = done;
    return done == asked ? kCfbOk : kCfbEndOfStream;
}

}  // namespace kr
