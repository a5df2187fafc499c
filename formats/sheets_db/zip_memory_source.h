// minizip's file functions over bytes in memory, so that the zip-based workbook readers (xlsx,
// OpenDocument) open a package held in memory (tests and fuzzing) as they open a file.
#pragma once

#include <ioapi.h>

#include <cstdint>

namespace kr {

struct ZipMemorySource {
    const uint8_t *data = nullptr;
    uint64_t size = 0, position = 0;
};

// Read-only functions over the source; writes fail, seeks outside the bytes fail.
zlib_filefunc64_def zip_memory_functions(ZipMemorySource *source);

}  // namespace kr
