#include "platform/memfile.h"

#include <cstdlib>

namespace kr {

int memfile_store_init(uint16_t block_size, uint32_t capacity, int self_check, MemoryFileStore *store) {
    store->last_error = 0;
    store->self_check = self_check;
    if (block_size == 0 || capacity == 0) return store->last_error = 3;
    if (store->magic == kMemoryFileStoreMagic) return store->last_error = 1;
    store->files = static_cast<MemoryFile **>(std::calloc(capacity, sizeof(MemoryFile *)));
    if (store->files == nullptr) return store->last_error = 4;
    store->magic = kMemoryFileStoreMagic;
    store->block_size = block_size;
    store->capacity = capacity;
    return 0;
}

int memfile_store_shutdown(MemoryFileStore *store) {
    if (store->magic != kMemoryFileStoreMagic) return store->last_error = 2;
    std::free(store->files);
    *store = MemoryFileStore{};
    return 0;
}

}  // namespace kr
