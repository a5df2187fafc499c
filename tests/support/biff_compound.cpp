/*
 * Puts the stream into a compound file as its single stream and returns the bytes.
 */
#include "tests/support/biff_compound.h"

#include "tests/support/compound_builder.h"

namespace kr::test {

std::vector<uint8_t> wrap_compound(const std::vector<uint8_t> &stream, const std::u16string &name) {
    return build_compound({cfb_stream(name, stream)}).bytes;
}

}  // namespace kr::test
