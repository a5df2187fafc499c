/*
 * Lets minizip read a package straight from memory, with the source itself serving as both the
 * opaque pointer and the stream handle. Reads, tells and seeks share its one position, which
 * opening does not rewind, so a source serves one open archive at a time and must outlive the
 * functions.
 */
#include "formats/sheets_db/zip_memory_source.h"

#include <algorithm>
#include <cstring>

namespace kr {

zlib_filefunc64_def zip_memory_functions(ZipMemorySource *source) {
    zlib_filefunc64_def f{};
    f.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
    f.zread_file = [](voidpf opaque, voidpf, void *buf, uLong size) -> uLong {
        auto *s = static_cast<ZipMemorySource *>(opaque);
        const uint64_t left = s->size - std::min(s->position, s->size);
        const uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
        if (n > 0) std::memcpy(buf, s->data + s->position, n);
        s->position += n;
        return n;
    };
    f.zwrite_file = [](voidpf, voidpf, const void *, uLong) -> uLong { return 0; };
    f.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T { return static_cast<ZipMemorySource *>(opaque)->position; };
    f.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        auto *s = static_cast<ZipMemorySource *>(opaque);
        const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                              : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position
                                                                 : s->size;
        // Tested by subtraction because base + offset could wrap. With size 100 and position 40, a
        // relative seek of 60 lands on the end and 61 fails.
        if (offset > s->size || base > s->size - offset) return -1;
        s->position = base + offset;
        return 0;
    };
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf) -> int { return 0; };
    f.opaque = source;
    return f;
}

}  // namespace kr
