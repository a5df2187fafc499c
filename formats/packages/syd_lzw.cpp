// The LZW decoder of compressed SYSTAT v.12-13 files. Decoding runs as a small state machine so
// that it can stop after any output byte (the output block is full) and resume with the rest of
// the current string in the next call.
#include <algorithm>

#include "formats/packages/syd_layout.h"
#include "platform/file_object.h"

namespace kr::syd {

LzwDecoder::LzwDecoder(int64_t coded_bytes)
    : table(kTableSize), stack(kStackSize), input(kInputBufferSize), coded_total(std::max<int64_t>(coded_bytes, 0)) {}

uint32_t lzw_block_size(int64_t decoded_length) {
    int64_t size = kMaxBlockSize;
    while (size > 0 && size > decoded_length) size /= 2;
    size *= 2;
    if (size < 64) size = 64;
    return static_cast<uint32_t>(size / 2);
}

int LzwDecoder::next_byte(FileObject *file) {
    if (input_index >= input_count) {
        const int64_t left = coded_total - coded_read;
        if (left <= 0 || file == nullptr) return -1;
        const auto want = static_cast<int32_t>(std::min<int64_t>(kInputBufferSize, left));
        const int32_t got = fobj_read(file, input.data(), want);
        if (got != want) return -1;
        coded_read += got;
        input_count = got;
        input_index = 0;
    }
    return input[static_cast<size_t>(input_index++)];
}

// Codes follow one another most significant bit first, without padding: the bits not yet taken
// wait in the low bits of the accumulator.
bool LzwDecoder::read_code(FileObject *file, uint32_t w, uint32_t &out) {
    while (pending_bits < w) {
        const int b = next_byte(file);
        if (b < 0) {
            status = LzwStatus::dry;
            return false;
        }
        pending = (pending << 8) | static_cast<uint32_t>(b);
        pending_bits += 8;
    }
    pending_bits -= w;
    out = static_cast<uint32_t>((pending >> pending_bits) & ((uint64_t{1} << w) - 1));
    pending &= (uint64_t{1} << pending_bits) - 1;
    return true;
}

// Puts the string of code k on the stack above its current depth, last byte lowest, so that
// popping gives the string in order. Every entry's prefix is a lower code, so the walk ends.
bool LzwDecoder::unwind(uint32_t k) {
    uint32_t d = depth;
    while (k > 255) {
        if (k >= kTableSize || d + 1 >= kStackSize) {
            status = LzwStatus::bad_code;
            return false;
        }
        stack[d++] = table[k].suffix;
        k = table[k].prefix;
    }
    stack[d++] = static_cast<unsigned char>(k);
    depth = d;
    return true;
}

uint32_t LzwDecoder::decode(FileObject *file, unsigned char *out, uint32_t n) {
    uint32_t c = 0;
    if (status != LzwStatus::ok || ended || n == 0) return 0;
    for (;;) {
        if (phase == 0) {
            // The first code after a reset is a plain byte (or the end).
            phase = 1;
            next_code = kFirstEntry;
            width = 9;
            uint32_t k = 0;
            for (;;) {
                if (!read_code(file, width, k)) return c;
                if (k == kCodeWiden) {
                    if (++width > kMaxCodeWidth) {
                        status = LzwStatus::too_wide;
                        return c;
                    }
                    continue;
                }
                if (k == kCodeReset) {
                    width = 9;
                    continue;
                }
                break;
            }
            if (k == kCodeEnd) {
                ended = true;
                return c;
            }
            if (k > 255) {
                status = LzwStatus::bad_code;
                return c;
            }
            previous = k;
            first_byte = k;
            out[c++] = static_cast<unsigned char>(k);
            phase = 2;
        }
        if (phase == 3) {
            // The current string goes out, last byte of the stack first; a full output stops
            // here and the next call goes on with the rest.
            const uint32_t take = std::min(depth, n - c);
            for (uint32_t i = 0; i < take; ++i) out[c + i] = stack[depth - 1 - i];
            c += take;
            depth -= take;
            if (depth > 0) return c;
            // Then the table learns the previous string followed by this string's first byte.
            if (next_code >= kTableSize) {
                status = LzwStatus::table_full;
                return c;
            }
            table[next_code] = Entry{previous, static_cast<unsigned char>(first_byte)};
            ++next_code;
            previous = code;
            phase = 2;
        }
        if (c == n) return c;
        uint32_t k = 0;
        if (!read_code(file, width, k)) return c;
        if (k == kCodeEnd) {
            ended = true;
            return c;
        }
        if (k == kCodeReset) {
            phase = 0;
            continue;
        }
        if (k == kCodeWiden) {
            if (++width > kMaxCodeWidth) {
                status = LzwStatus::too_wide;
                return c;
            }
            continue;
        }
        code = k;
        depth = 0;
        if (k < next_code) {
            if (!unwind(k)) return c;
        } else if (k == next_code) {
            // Not in the table yet: the previous string followed by its own first byte.
            stack[0] = static_cast<unsigned char>(first_byte);
            depth = 1;
            if (!unwind(previous)) return c;
        } else {
            status = LzwStatus::bad_code;
            return c;
        }
        first_byte = stack[depth - 1];
        phase = 3;
    }
}

}  // namespace kr::syd
