// The LZH decoder alone over arbitrary bytes, with a small output ceiling: the first byte picks
// the window bits and the input limit, the rest is the compressed stream. Whatever the bytes, the
// decoder must stop (end symbol, bad table, dry input or the refused output), never crash, hang
// or read or write outside its tables and window.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/packages/mtw_lzh.h"

namespace {

constexpr uint64_t kCeiling = 1 << 20;

struct Feed {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint64_t total;
    uint8_t last;
};

int32_t input(unsigned char *buffer, int32_t count, void *context) {
    auto *f = static_cast<Feed *>(context);
    size_t n = f->size - f->at;
    if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
    if (n > 0) std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    return static_cast<int32_t>(n);
}

int32_t output(const unsigned char *data, int32_t length, void *context, int32_t final_flag) {
    auto *f = static_cast<Feed *>(context);
    if (final_flag || length <= 0) return 0;
    if (f->total + static_cast<uint64_t>(length) > kCeiling) return 0;
    f->total += static_cast<uint64_t>(length);
    f->last ^= data[length - 1];  // touch the delivered bytes
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    Feed feed{data + 1, size - 1, 0, 0, 0};
    kr::LzhParameters p;
    p.window_bits = static_cast<uint8_t>(10 + choice % 5);
    if (choice & 0x80) {
        // The archiver's method with an output limit.
        p.literal_count = 510;
        p.position_count = 14;
        p.position_count_bits = 4;
        p.end_symbol = false;
        p.output_limit = 1 + (size * 37) % 100000;
    }
    const int32_t limit = (choice & 0x40) ? static_cast<int32_t>(size % 600) : 32000;
    kr::LzhDecoderState s;
    if (kr::lzh_init_with(&s, limit, p) == 0) {
        s.input_fn = input;
        s.output = output;
        s.context = &feed;
        kr::lzh_decode(&s);
    }
    kr::lzh_free(&s);
    return 0;
}
