// Inner records of the structured-storage layer, shared by its reading and writing halves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/compound_file.h"

namespace kr {

// A piece of a stream that lies in one contiguous range of the file.
struct CfbExtent {
    uint64_t stream_pos;
    uint64_t file_offset;
    uint64_t length;
};

// A directory entry as read, with the children of a storage in tree order.
struct CfbDirEntry {
    char16_t name[32] = {};
    uint32_t name_units = 0;
    uint8_t type = 0;
    uint32_t left = 0;
    uint32_t right = 0;
    uint32_t child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
    bool in_tree = false;
    std::vector<uint32_t> children;
};

// A run of consecutive sectors of a written stream.
struct CfbRun {
    uint32_t first;
    uint32_t count;
};

// A stream created in a root opened for writing. Until its size reaches the mini-stream cutoff
// its bytes stay in pending (they go to the mini stream when it closes that small); from then on
// whole sectors go to the file as they fill and pending holds less than one sector.
struct CfbCreatedStream {
    char16_t name[32] = {};
    uint32_t name_units = 0;
    uint64_t size = 0;
    bool in_sectors = false;
    bool open = true;
    std::vector<uint8_t> pending;
    std::vector<CfbRun> runs;
};

struct CompoundStorage {
    CompoundRoot *root;
    uint32_t entry;  // directory index; 0 is the root storage
};

struct CompoundStream {
    CompoundStream(CompoundRoot *r, bool w, uint32_t i) : root(r), writing(w), index(i) {}
    CompoundRoot *root;
    bool writing;
    uint32_t index;  // reading: directory index; writing: index into created
    uint64_t pos = 0;
    uint64_t size = 0;
    std::vector<CfbExtent> extents;
    size_t cursor = 0;  // the extent the last read ended in
};

struct CompoundRoot {
    CompoundSource *source = nullptr;
    bool writing = false;
    int64_t source_pos = -1;  // where the source stands, -1 when unknown

    // Reading.
    uint32_t sector_shift = 9;
    uint32_t sector_size = 512;
    uint64_t file_size = 0;
    uint32_t sector_count = 0;  // sectors that begin inside the file
    uint32_t mini_cutoff = 0;
    uint32_t first_mini_fat = 0;
    bool version3 = true;
    std::vector<uint32_t> fat;
    std::vector<CfbDirEntry> dir;
    bool mini_loaded = false;
    int mini_code = kCfbOk;
    std::vector<uint32_t> mini_fat;
    std::vector<CfbExtent> mini_stream;  // the root entry's chain
    uint64_t mini_stream_bytes = 0;

    // Writing.
    // Created files are written under a temporary name beside the target and take the target's
    // name only once complete; a target that is not a regular file (a device) is written directly.
    std::string path;
    std::string temp_path;
    uint32_t next_sector = 0;
    int write_code = kCfbOk;  // the first failure, kept until close
    std::vector<CfbCreatedStream> created;

    std::vector<std::unique_ptr<CompoundStorage>> storages;
    std::vector<std::unique_ptr<CompoundStream>> streams;
};

// Reading half.
int cfb_read_structure(CompoundRoot *root);
int cfb_build_stream_extents(CompoundRoot *root, CompoundStream *stream);
int cfb_read_stream_bytes(CompoundStream *stream, uint8_t *data, uint32_t *count);

// Writing half.
int cfb_write_stream_bytes(CompoundStream *stream, const uint8_t *data, uint32_t *count);
int cfb_finish_stream(CompoundRoot *root, CfbCreatedStream &created);
int cfb_write_file(CompoundRoot *root);

// Source access shared by both halves.
int cfb_source_read_at(CompoundRoot *root, uint64_t offset, void *data, size_t count);
int cfb_source_write_at(CompoundRoot *root, uint64_t offset, const void *data, size_t count);

// Upper-casing of one UTF-16 unit as the format compares names; surrogates stay as they are.
char16_t cfb_upper_unit(char16_t unit);
// The format's order of names: shorter first, then by upper-cased units.
int cfb_compare_names(const char16_t *a, uint32_t a_units, const char16_t *b, uint32_t b_units);

}  // namespace kr
