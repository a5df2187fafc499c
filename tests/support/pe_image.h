// Builds the first bytes of a Windows library (PE) file from a short description, and writes
// byte images into a private temporary directory for the routines that take a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kr::test {

struct PeImage {
    bool mz = true;              // "MZ" at offset 0
    uint32_t pe_offset = 0x80;   // the value at offset 60
    bool signature = true;       // "PE\0\0" at pe_offset
    uint16_t machine = 0x8664;   // the 16-bit field after the signature
    size_t size = 0x200;         // total bytes (the image is cut or padded to this)
};

inline std::string build_pe(const PeImage &d) {
    std::string bytes(std::max<size_t>(d.size, 0x200 + 64), '\0');
    if (d.mz) bytes[0] = 'M', bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[60 + i] = static_cast<char>(d.pe_offset >> (8 * i));
    if (uint64_t{d.pe_offset} + 6 <= bytes.size()) {
        if (d.signature) bytes.replace(d.pe_offset, 4, std::string("PE\0\0", 4));
        bytes[d.pe_offset + 4] = static_cast<char>(d.machine & 0xFF);
        bytes[d.pe_offset + 5] = static_cast<char>(d.machine >> 8);
    }
    bytes.resize(d.size);
    return bytes;
}

// A directory of its own below the temporary directory, removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrapin-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string &name, const std::string &bytes) const {
        std::filesystem::path p = path / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
};

}  // namespace kr::test
