// Rewrites a little-endian SPSS system file in the other byte order: every integer, double and
// format word of the header, the dictionary records, the case data (numbers only; text stays) and
// the zlib header and trailer, with the zlib blocks inflated, reversed and compressed again. The
// result is what a big-endian machine would have written; readers must read it identically.
#pragma once

#include <string>

namespace kr::test {

// The reversed file, or "" when the input is not a little-endian system file this helper knows.
std::string sav_reverse_byte_order(const std::string &file);

}  // namespace kr::test
