// Builds compound-file images for tests from a tree of storages and streams, independently of the
// library's own writer, and names the places tests damage to make hostile files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kr::test {

struct CfbNode {
    std::u16string name;
    bool storage = false;
    std::vector<uint8_t> data;      // streams
    std::vector<CfbNode> children;  // storages
};

inline CfbNode cfb_stream(std::u16string name, std::vector<uint8_t> data) {
    return CfbNode{std::move(name), false, std::move(data), {}};
}
inline CfbNode cfb_storage(std::u16string name, std::vector<CfbNode> children) {
    return CfbNode{std::move(name), true, {}, std::move(children)};
}

struct CfbBuildOptions {
    int major = 3;                // 3: 512-byte sectors, 4: 4096-byte sectors
    uint32_t min_fat_sectors = 0;  // more FAT sectors than needed, to reach the DIFAT
};

// The built file and where its parts lie.
struct CfbImage {
    std::vector<uint8_t> bytes;
    uint32_t sector_size = 512;
    std::vector<uint32_t> fat_sectors;
    std::vector<uint32_t> difat_sectors;
    std::vector<uint32_t> dir_sectors;
    uint32_t mini_fat_first = 0xFFFFFFFE;
    std::map<std::string, uint32_t> entry;  // "Storage/Stream" (UTF-8 of ASCII names) -> index
    std::map<std::string, uint32_t> first_sector;  // streams in sectors: their first sector

    uint64_t sector_offset(uint32_t sector) const { return (uint64_t{sector} + 1) * sector_size; }
    uint32_t fat(uint32_t sector) const;
    void set_fat(uint32_t sector, uint32_t value);
    uint8_t *dir_entry(uint32_t index);
    void set_dir32(uint32_t index, size_t field, uint32_t value);
    void set_dir16(uint32_t index, size_t field, uint16_t value);
    void set_header32(size_t field, uint32_t value);
};

CfbImage build_compound(const std::vector<CfbNode> &root_children, const CfbBuildOptions &options = {});

// Bytes 0, 1, 2 ... cut to 8 bits, n of them; different seeds give different contents.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed = 0);

}  // namespace kr::test
