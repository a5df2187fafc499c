// The two row decompressors of SAS 7-9 datasets over arbitrary bytes: the first two bytes give the
// row length (0-65535), the third chooses RLE or RDC, the rest is the compressed row. A result is 0
// or a code of the method; the row is written only inside its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/sas/sas7bdat_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const size_t row_length = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    std::vector<uint8_t> row(row_length);
    const uint8_t *source = data + 3;
    const size_t n = size - 3;
    const int32_t code = (data[2] & 1) != 0 ? kr::SasRdcDecompress(source, n, row.data(), row.size())
                                            : kr::SasRleDecompress(source, n, row.data(), row.size());
    const bool rdc = (data[2] & 1) != 0;
    if (code != 0 && (rdc ? (code < 55 || code > 61) : (code < 63 || code > 68))) std::abort();
    return 0;
}
