// Builds zip archives in memory for tests (stored entries, no compression) and opens them with
// minizip's unzip interface over the memory, so that tests need no files.
#pragma once

#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

// build_zip turns the entries into one archive image, collecting the central directory in a second
// buffer while it writes the local headers and data. MemoryZip takes such an image over and opens
// it through callbacks that read from its own bytes and position. Tests then walk the entries with
// minizip calls on handle, and current() tells where they stand. The handle refers to the
// MemoryZip object itself, so it is usable only while that object lives.
struct ZipEntry {
    std::string name;
    std::string data;
};

// Zip numbers are little-endian, and bits above the low 16 are dropped: 0x4B50 is written as 50
// 4B, the letters PK.
inline void zip_put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void zip_put32(std::vector<uint8_t> &out, uint32_t v) {
    zip_put16(out, v & 0xFFFF);
    zip_put16(out, v >> 16);
}

// Local headers with their data, then the central directory and its end record.
inline std::vector<uint8_t> build_zip(const std::vector<ZipEntry> &entries) {
    std::vector<uint8_t> out, directory;
    for (const ZipEntry &e : entries) {
        // Taken before the header is appended, since the directory must point at the header's
        // first byte. A first entry with a 5-byte name and 10 bytes of data takes 30 + 5 + 10, so
        // the second starts at 45.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), static_cast<uInt>(e.data.size())));
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        const uint32_t name_size = static_cast<uint32_t>(e.name.size());
        zip_put32(out, 0x04034B50);
        for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) zip_put16(out, v);  // version, flags, stored, time, date
        zip_put32(out, crc);
        // Compressed and uncompressed size, equal because the data is stored as it is.
        zip_put32(out, size);
        zip_put32(out, size);
        zip_put16(out, name_size);
        zip_put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());

        // The directory repeats the checksum, sizes and name of the local header; the two must
        // agree, so change them together.
        zip_put32(directory, 0x02014B50);
        for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) zip_put16(directory, v);
        zip_put32(directory, crc);
        zip_put32(directory, size);
        zip_put32(directory, size);
        zip_put16(directory, name_size);
        for (uint32_t v : {0u, 0u, 0u, 0u}) zip_put16(directory, v);  // extra, comment, disk, internal
        zip_put32(directory, 0);                                        // external attributes
        zip_put32(directory, offset);
        directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    // Must be read after the last entry and before the directory is appended, or the end record
    // would point to the wrong place.
    const uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    zip_put32(out, 0x06054B50);
    zip_put16(out, 0);
    zip_put16(out, 0);
    // Entries on this disk and in total. The fields have 16 bits, so they can count up to 65535
    // entries.
    zip_put16(out, static_cast<uint32_t>(entries.size()));
    zip_put16(out, static_cast<uint32_t>(entries.size()));
    zip_put32(out, static_cast<uint32_t>(directory.size()));
    zip_put32(out, directory_offset);
    zip_put16(out, 0);
    return out;
}

// minizip's file functions over one memory image.
struct MemoryZip {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    // Stays null when minizip does not accept the image, so tests should check it before use.
    unzFile handle = nullptr;

    explicit MemoryZip(std::vector<uint8_t> image) : bytes(std::move(image)) {
        zlib_filefunc64_def functions{};
        // Returns the object as the stream; a null result would tell minizip that the open failed.
        functions.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
        functions.zread_file = [](voidpf opaque, voidpf, void *buf, uLong size) -> uLong {
            auto *self = static_cast<MemoryZip *>(opaque);
            // The position is clamped so that the subtraction cannot wrap. With 100 bytes and
            // position 96, a request for 16 copies 4 and returns 4.
            const uint64_t left = self->bytes.size() - std::min<uint64_t>(self->position, self->bytes.size());
            const uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
            std::memcpy(buf, self->bytes.data() + self->position, n);
            self->position += n;
            return n;
        };
        functions.zwrite_file = [](voidpf, voidpf, const void *, uLong) -> uLong { return 0; };
        functions.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T { return static_cast<MemoryZip *>(opaque)->position; };
        functions.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
            auto *self = static_cast<MemoryZip *>(opaque);
            uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                            : origin == ZLIB_FILEFUNC_SEEK_CUR ? self->position
                                                               : self->bytes.size();
            // A target past the end is refused and the position kept. The end itself is allowed,
            // because minizip seeks there to learn the size.
            if (base + offset > self->bytes.size()) return -1;
            self->position = base + offset;
            return 0;
        };
        functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
        functions.zerror_file = [](voidpf, voidpf) -> int { return 0; };
        // The callbacks find the image through this pointer, which is why copying is deleted
        // below: a copy's handle would still use the first object.
        functions.opaque = this;
        // The name is only a label, as the open callback ignores it. minizip copies the function
        // table, so the local may go out of scope.
        handle = unzOpen2_64("memory.zip", &functions);
    }
    ~MemoryZip() {
        // Runs before the members are destroyed, so the image still exists while minizip closes.
        if (handle != nullptr) unzClose(handle);
    }
    MemoryZip(const MemoryZip &) = delete;
    MemoryZip &operator=(const MemoryZip &) = delete;

    // The name of the current entry, or "" when there is none.
    std::string current() const {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return "";
        return std::string(name, info.size_filename);
    }
};

}  // namespace kr::test
