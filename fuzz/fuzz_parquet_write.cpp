// The Parquet writer over random dictionaries, names, labels, options and records, written into a
// memory file on one thread. Whatever it is given, the writer must refuse with a module error or
// write a file whose two magics stand and whose footer decodes, to its last byte, as Thrift
// compact structures.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/parquet_write_input.h"
#include "korrapin.h"
#include "tests/support/thrift_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int handle = [] {
        const int h = KR_OpenEnvironmentEx(0);
        KR_SetWorkerCount(h, 1);  // the pages on this thread only, whatever the machine
        return h;
    }();
    const fuzz_parquet::Written w = fuzz_parquet::write(handle, data, size);
    const std::vector<unsigned char> &bytes = w.bytes;
    const size_t length = bytes.size();
    if (length == 0) return 0;
    if (length < 12 || std::memcmp(bytes.data(), "PAR1", 4) != 0 ||
        std::memcmp(bytes.data() + length - 4, "PAR1", 4) != 0)
        __builtin_trap();
    const unsigned char *tail = bytes.data() + length - 8;
    const uint32_t footer = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24;
    if (footer > static_cast<uint64_t>(length) - 12) __builtin_trap();
    kr::test::ThriftDecoder d(tail - footer, footer);
    d.read_struct();
    if (!d.ok() || d.consumed() != footer) __builtin_trap();
    return 0;
}
