// What the fuzz targets share: the fuzzer's bytes read front to back, the whole of a file a
// target's writer made, and a private folder for one input's files.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kr::fuzz {

// The input read front to back. Past its end every byte reads as 0, so a target may ask for as
// many as it likes; its loops end on done() or on bounds of their own.
struct ByteReader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    size_t left() const { return size - std::min(at, size); }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The next two bytes as a little-endian number.
    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    // Up to n of the next bytes as they are (fewer where the input ends), a NUL byte as `nul`.
    std::string copy(size_t n, char nul) {
        std::string s(reinterpret_cast<const char *>(data + std::min(at, size)), std::min(n, left()));
        at += s.size();
        for (char &c : s)
            if (c == '\0') c = nul;
        return s;
    }
};

// The bytes of a file, empty when it cannot be read.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under /tmp for the files of one input, removed with all it holds when the object
// goes: on every return and on an exception passing through. One per input, so that no input
// sees the files an earlier one left. A folder that cannot be made stops the run (falling back
// to /tmp itself would have the removal take /tmp with it).
class ScratchFolder {
  public:
    explicit ScratchFolder(const char *prefix) : path_(std::string("/tmp/") + prefix + "-XXXXXX") {
        if (::mkdtemp(path_.data()) == nullptr) std::abort();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace kr::fuzz
