// The deflate of zip entries beside the records: a text of several blocks (the input repeated),
// handed over in pieces of sizes the input picks, must give on the deflater's own thread the
// bytes it gives on the caller's, and those of one zlib call over the whole text with the same
// parameters; size and checksum must be the text's. Two entries go through one deflater, as
// the sheet and the shared strings do.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/sheets_db/zip_entry_deflate.h"

namespace {

bool collect(void *context, const unsigned char *bytes, size_t length) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

std::string one_call(const std::string &text) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

void check(kr::ZipEntryDeflater &d, const std::string &text, const uint8_t *data, size_t size,
           const std::string &expected) {
    std::string out;
    if (!d.begin(collect, &out)) std::abort();
    for (size_t at = 0, i = 0; at < text.size(); ++i) {
        const size_t piece = 1 + (size_t{data[i % size]} * 1031 + i * 7) % 70000;
        const size_t n = piece < text.size() - at ? piece : text.size() - at;
        if (!d.append(text.data() + at, n)) std::abort();
        at += n;
    }
    if (!d.finish()) std::abort();
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size())));
    if (out != expected || d.size() != text.size() || d.crc() != crc) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Up to about 1.4 MB: five blocks and a part, so that the blocks in flight wrap around.
    std::string text;
    const size_t target = 1 + (size_t{data[0]} * 2749) % 1400000;
    while (text.size() < target) text.append(reinterpret_cast<const char *>(data), size);
    text.resize(target);
    const std::string second(reinterpret_cast<const char *>(data), size);
    const std::string expected = one_call(text), expected_second = one_call(second);
    for (bool threaded : {false, true}) {
        kr::ZipEntryDeflater d(threaded);
        check(d, text, data, size, expected);
        check(d, second, data, size, expected_second);
    }
    return 0;
}
