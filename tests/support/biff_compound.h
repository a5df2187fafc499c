// BIFF streams wrapped into compound files for the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::test {

// The stream wrapped into a compound file as the stream named `name`.
std::vector<uint8_t> wrap_compound(const std::vector<uint8_t> &stream, const std::u16string &name = u"Workbook");

}  // namespace kr::test
