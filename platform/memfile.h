// Per-environment memory files: files held as chains of blocks.
#pragma once

#include <cstdint>

namespace kr {

struct MemoryFile;

struct MemoryFileStore {
    uint32_t magic = 0;
    uint16_t block_size = 0;
    uint32_t capacity = 0;
    int32_t self_check = 0;
    int32_t last_error = 0;
    MemoryFile **files = nullptr;
};

constexpr uint32_t kMemoryFileStoreMagic = 0xA5148469u;

// Both answer the code they leave in last_error (0 success).
int memfile_store_init(uint16_t block_size, uint32_t capacity, int self_check, MemoryFileStore *store);
int memfile_store_shutdown(MemoryFileStore *store);

}  // namespace kr
