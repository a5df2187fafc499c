// The whole content of a file, for the tests that compare what a writer made or read a peer's
// output: its bytes as they are (no line-end translation), or nothing when the file cannot be read.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kr::test {

// The file's bytes as a string; the empty text when it cannot be opened.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same bytes as a vector; empty when the file cannot be opened.
inline std::vector<uint8_t> read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kr::test
