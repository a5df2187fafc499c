/*
 * Lays out a whole compound file in memory from a tree of storages and streams. The tree is
 * flattened into directory entries, the contents are cut into chained sectors, and the allocation
 * tables and the header come last because they need the final sector numbers. The resulting image
 * also keeps where its directory and tables lie, so that its accessors can find and change single
 * fields in the finished bytes.
 */
#include "support/compound_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kr::test {

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNone = 0xFFFFFFFF;

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Narrows names for the lookup paths; the directory itself keeps the UTF-16 names.
std::string ascii(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += static_cast<char>(c);
    return out;
}

uint32_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 0x20 : c; }

// The order of names in a compound file's directory: shorter names first, then by character
// without regard to ASCII case. "Zz" therefore sorts before "abc". Readers that search the tree
// rely on it.
bool name_less(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
    return false;
}

struct FlatEntry {
    std::u16string name;
    uint8_t type;
    uint32_t left = kNone, right = kNone, child = kNone;
    uint32_t start = kEnd;
    uint64_t size = 0;
    // Points into the caller's tree, which must outlive the build; null for the root.
    const CfbNode *node = nullptr;
    std::string path;
};

}  // namespace

// Repeatable test data. i * 7 alone would repeat every 256 bytes; adding i >> 8 makes neighbouring
// blocks differ, so misplaced sectors show up.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return v;
}

// With 512-byte sectors a FAT sector has 128 entries, so sector 130 is entry 2 of the second one.
uint32_t CfbImage::fat(uint32_t sector) const {
    uint32_t per = sector_size / 4;
    return get32(&bytes[sector_offset(fat_sectors[sector / per]) + 4 * (sector % per)]);
}
void CfbImage::set_fat(uint32_t sector, uint32_t value) {
    uint32_t per = sector_size / 4;
    put32(&bytes[sector_offset(fat_sectors[sector / per]) + 4 * (sector % per)], value);
}
// The pointer goes into bytes and is valid only until that vector is reallocated.
uint8_t *CfbImage::dir_entry(uint32_t index) {
    uint32_t per = sector_size / 128;
    return &bytes[sector_offset(dir_sectors[index / per]) + 128 * (index % per)];
}
void CfbImage::set_dir32(uint32_t index, size_t field, uint32_t value) { put32(dir_entry(index) + field, value); }
void CfbImage::set_dir16(uint32_t index, size_t field, uint16_t value) { put16(dir_entry(index) + field, value); }
void CfbImage::set_header32(size_t field, uint32_t value) { put32(&bytes[field], value); }

CfbImage build_compound(const std::vector<CfbNode> &root_children, const CfbBuildOptions &options) {
    CfbImage img;
    const uint32_t ss = options.major == 4 ? 4096 : 512;
    img.sector_size = ss;

    // Flatten the tree: entry 0 the root, then every storage's children, each storage's children
    // linked as a balanced tree in name order.
    std::vector<FlatEntry> flat(1);
    flat[0].name = u"Root Entry";
    flat[0].type = 5;
    std::function<uint32_t(const std::vector<CfbNode> &, const std::string &)> add_children =
        [&](const std::vector<CfbNode> &kids, const std::string &prefix) -> uint32_t {
        // Indices and not pointers, because flat may move its entries as it grows.
        std::vector<uint32_t> idx;
        for (const CfbNode &k : kids) {
            FlatEntry e;
            e.name = k.name;
            e.type = k.storage ? 1 : 2;
            e.node = &k;
            e.path = prefix + ascii(k.name);
            e.size = k.storage ? 0 : k.data.size();
            flat.push_back(e);
            idx.push_back(static_cast<uint32_t>(flat.size() - 1));
            img.entry[e.path] = idx.back();
        }
        for (uint32_t i : idx)
            if (flat[i].node->storage) {
                // The call appends to flat, so its result is stored before flat[i] is accessed
                // again.
                uint32_t top = add_children(flat[i].node->children, flat[i].path + "/");
                flat[i].child = top;
            }
        std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) { return name_less(flat[a].name, flat[b].name); });
        std::function<uint32_t(size_t, size_t)> tree = [&](size_t lo, size_t hi) -> uint32_t {
            if (lo >= hi) return kNone;
            // The middle name becomes the parent of the two halves: of three names, the second is
            // on top.
            size_t mid = lo + (hi - lo) / 2;
            flat[idx[mid]].left = tree(lo, mid);
            flat[idx[mid]].right = tree(mid + 1, hi);
            return idx[mid];
        };
        return tree(0, idx.size());
    };
    flat[0].child = add_children(root_children, "");

    // Sector contents in order: mini stream, large streams, mini FAT, directory, FAT, DIFAT.
    std::vector<std::vector<uint8_t>> sectors;
    std::vector<uint32_t> fat;
    // Appends the data as consecutive sectors, the last one filled with zeros, and returns the
    // first sector's number. Empty data takes no sector and gives kEnd.
    auto add_chain = [&](const uint8_t *data, size_t n) -> uint32_t {
        if (n == 0) return kEnd;
        auto first = static_cast<uint32_t>(sectors.size());
        for (size_t off = 0; off < n; off += ss) {
            std::vector<uint8_t> s(ss, 0);
            std::memcpy(s.data(), data + off, std::min<size_t>(ss, n - off));
            sectors.push_back(std::move(s));
            // The sector is already added, so the size is the number of the next one; the last
            // link is replaced by kEnd below.
            fat.push_back(static_cast<uint32_t>(sectors.size()));
        }
        fat.back() = kEnd;
        return first;
    };

    std::vector<uint8_t> mini;
    std::vector<uint32_t> mini_fat;
    for (FlatEntry &e : flat) {
        // Streams under 4096 bytes go into the mini stream, in units of 64 bytes with their own
        // table. Empty ones keep kEnd as their start.
        if (e.type != 2 || e.size >= 4096 || e.size == 0) continue;
        e.start = static_cast<uint32_t>(mini.size() / 64);
        size_t k = (e.size + 63) / 64;
        for (size_t j = 0; j < k; ++j) mini_fat.push_back(j + 1 < k ? e.start + static_cast<uint32_t>(j) + 1 : kEnd);
        mini.insert(mini.end(), e.node->data.begin(), e.node->data.end());
        // The outer remainder makes the padding 0 when the size is already a multiple of 64; 100
        // bytes grow to 128.
        mini.resize(mini.size() + (64 - mini.size() % 64) % 64, 0);
    }
    // The root entry owns the mini stream. Its start and size must be set before the directory is
    // written below.
    flat[0].start = add_chain(mini.data(), mini.size());
    flat[0].size = mini.size();
    for (FlatEntry &e : flat) {
        if (e.type != 2 || e.size < 4096) continue;
        e.start = add_chain(e.node->data.data(), e.node->data.size());
        img.first_sector[e.path] = e.start;
    }
    if (!mini_fat.empty()) {
        std::vector<uint8_t> b(mini_fat.size() * 4);
        for (size_t i = 0; i < mini_fat.size(); ++i) put32(&b[4 * i], mini_fat[i]);
        img.mini_fat_first = add_chain(b.data(), b.size());
    }
    {
        std::vector<uint8_t> b(((flat.size() * 128 + ss - 1) / ss) * ss, 0);
        // Unused entries that fill up the last sector also need empty links, since 0 would point
        // to the root.
        for (size_t i = 0; i < b.size() / 128; ++i) {
            uint8_t *p = &b[128 * i];
            put32(p + 68, kNone);
            put32(p + 72, kNone);
            put32(p + 76, kNone);
        }
        for (size_t i = 0; i < flat.size(); ++i) {
            uint8_t *p = &b[128 * i];
            const FlatEntry &e = flat[i];
            for (size_t u = 0; u < e.name.size(); ++u) put16(p + 2 * u, e.name[u]);
            // The length is in bytes and includes the terminator: "Root Entry" gives 2 * 11 = 22.
            // The field has 64 bytes, so a name may have at most 31 units.
            put16(p + 64, static_cast<uint16_t>(2 * (e.name.size() + 1)));
            p[66] = e.type;
            p[67] = 1;
            put32(p + 68, e.left);
            put32(p + 72, e.right);
            put32(p + 76, e.child);
            put32(p + 116, e.start);
            put32(p + 120, static_cast<uint32_t>(e.size));
            put32(p + 124, static_cast<uint32_t>(e.size >> 32));
        }
        uint32_t first = add_chain(b.data(), b.size());
        for (uint32_t s = first; s != kEnd; s = fat[s]) img.dir_sectors.push_back(s);
    }
    const uint32_t per = ss / 4;
    uint32_t nfat = std::max<uint32_t>(options.min_fat_sectors, 1), ndifat = 0;
    // The FAT also describes its own sectors and those of the DIFAT, so adding one can make
    // another necessary; the loop repeats until the number is enough. With 512-byte sectors, 127
    // content sectors fit one FAT sector, while 128 need two.
    for (;;) {
        // The header lists 109 FAT sectors. A DIFAT sector lists per - 1 more, its last slot being
        // the link, so 110 FAT sectors need one and 237 need two.
        ndifat = nfat > 109 ? (nfat - 109 + per - 2) / (per - 1) : 0;
        uint32_t need = static_cast<uint32_t>((sectors.size() + nfat + ndifat + per - 1) / per);
        if (need <= nfat) break;
        nfat = need;
    }
    // These numbers are assigned in advance, so the FAT sectors and then the DIFAT sectors must be
    // appended next, in this order.
    auto base = static_cast<uint32_t>(sectors.size());
    for (uint32_t i = 0; i < nfat; ++i) img.fat_sectors.push_back(base + i);
    for (uint32_t i = 0; i < ndifat; ++i) img.difat_sectors.push_back(base + nfat + i);
    fat.resize(size_t{nfat} * per, kFree);
    // Table sectors belong to no chain and carry marks of their own; they must be set before the
    // FAT is written out.
    for (uint32_t s : img.fat_sectors) fat[s] = 0xFFFFFFFD;
    for (uint32_t s : img.difat_sectors) fat[s] = 0xFFFFFFFC;
    for (uint32_t i = 0; i < nfat; ++i) {
        std::vector<uint8_t> s(ss);
        for (uint32_t j = 0; j < per; ++j) put32(&s[4 * j], fat[size_t{i} * per + j]);
        sectors.push_back(std::move(s));
    }
    for (uint32_t i = 0; i < ndifat; ++i) {
        // Filled with FF so that slots without a FAT sector read as free.
        std::vector<uint8_t> s(ss, 0xFF);
        for (uint32_t j = 0; j < per - 1; ++j) {
            size_t k = 109 + size_t{i} * (per - 1) + j;
            if (k < nfat) put32(&s[4 * j], img.fat_sectors[k]);
        }
        put32(&s[4 * (per - 1)], i + 1 < ndifat ? img.difat_sectors[i + 1] : kEnd);
        sectors.push_back(std::move(s));
    }

    // The header takes a whole sector, so sector 0 starts at byte ss.
    img.bytes.assign(ss, 0);
    uint8_t *h = img.bytes.data();
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h, sig, 8);
    put16(h + 24, 0x3E);
    put16(h + 26, static_cast<uint16_t>(options.major));
    put16(h + 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 12 for 4096 and 9 for 512, with 6 for the 64-byte
    // mini sectors.
    put16(h + 30, options.major == 4 ? 12 : 9);
    put16(h + 32, 6);
    put32(h + 40, options.major == 4 ? static_cast<uint32_t>(img.dir_sectors.size()) : 0);
    put32(h + 44, nfat);
    put32(h + 48, img.dir_sectors.front());
    put32(h + 56, 4096);
    put32(h + 60, img.mini_fat_first);
    put32(h + 64, mini_fat.empty() ? 0 : static_cast<uint32_t>((mini_fat.size() * 4 + ss - 1) / ss));
    put32(h + 68, ndifat > 0 ? img.difat_sectors.front() : kEnd);
    put32(h + 72, ndifat);
    for (uint32_t i = 0; i < 109; ++i) put32(h + 76 + 4 * i, i < nfat ? img.fat_sectors[i] : kFree);
    for (const auto &s : sectors) img.bytes.insert(img.bytes.end(), s.begin(), s.end());
    return img;
}

}  // namespace kr::test
