#include "formats/sas/sas7bdat_decompress.h"

#include <cstring>

namespace kr {

// Run-length compression. A command byte c with its low four bits n, and the byte after it:
//   0x00-0x3F  copy ((c & 0x3F) * 256 + next) + 64 bytes that follow the two command bytes
//   0x40-0x4F  (n * 256 + next) + 18 copies of the byte after next
//   0x50-0x7F  (n * 256 + next) + 17 bytes 0x40, blanks or zeros
//   0x80-0xBF  copy (c & 0x3F) + 1 bytes that follow the command byte
//   0xC0-0xCF  n + 3 copies of next
//   0xD0-0xFF  n + 2 bytes 0x40, blanks or zeros
// (Another reader takes 0x20-0x3F as a one-byte "copy n + 96" command; no file SAS made has been
// seen to settle it, and this reading stays.)
int32_t SasRleDecompress(const uint8_t *source, size_t source_length, uint8_t *row, size_t row_length) {
    if (row_length > 0) std::memset(row, 0, row_length);
    size_t in = 0, out = 0;
    while (in < source_length) {
        const uint8_t c = source[in];
        const size_t n = c & 0x0F;
        size_t count = 0;
        int32_t code = 0;
        // What the command writes: a copy of input bytes (from), or count times one byte (fill).
        const uint8_t *from = nullptr;
        uint8_t fill = 0;
        size_t used = 1;
        if (c < 0x40) {
            code = kRleLongCopy;
            if (in + 2 > source_length) return code;
            count = (size_t{c & 0x3Fu} << 8) + source[in + 1] + 64;
            used = 2;
            from = source + in + 2;
            if (count > source_length - in - 2) return code;
            used += count;
        } else if (c < 0x50) {
            code = kRleLongFill;
            if (in + 3 > source_length) return code;
            count = (n << 8) + source[in + 1] + 18;
            fill = source[in + 2];
            used = 3;
        } else if (c < 0x80) {
            code = kRleLongFill;
            if (in + 2 > source_length) return code;
            count = (n << 8) + source[in + 1] + 17;
            fill = c < 0x60 ? 0x40 : c < 0x70 ? 0x20 : 0x00;
            used = 2;
        } else if (c < 0xC0) {
            code = kRleCopy;
            count = size_t{c & 0x3Fu} + 1;
            from = source + in + 1;
            if (count > source_length - in - 1) return code;
            used = 1 + count;
        } else if (c < 0xD0) {
            code = kRleFillByte;
            if (in + 2 > source_length) return code;
            count = n + 3;
            fill = source[in + 1];
            used = 2;
        } else {
            code = c < 0xE0 ? kRleFill40 : kRleFillBlanksOrZeros;
            count = n + 2;
            fill = c < 0xE0 ? 0x40 : c < 0xF0 ? 0x20 : 0x00;
        }
        if (count > row_length - out) return code;
        if (from != nullptr) std::memcpy(row + out, from, count);
        else std::memset(row + out, fill, count);
        out += count;
        in += used;
    }
    return 0;
}

// Ross Data Compression: a 16-bit control word (high byte first) governs the next 16 items, bit 15
// first. A 0 bit is a literal byte; a 1 bit a command byte c (k its high, n its low four bits):
//   k 0      short fill: n + 3 copies of the next byte
//   k 1      long fill: n + 16 * next + 19 copies of the byte after it
//   k 2      long pattern: offset n + 3 + 16 * next, count (the byte after it) + 16
//   k 3-15   short pattern: offset n + 3 + 16 * next, count k
// A pattern copies from offset bytes back, byte by byte, so that an overlap repeats itself.
int32_t SasRdcDecompress(const uint8_t *source, size_t source_length, uint8_t *row, size_t row_length) {
    if (row_length > 0) std::memset(row, 0, row_length);
    size_t in = 0, out = 0;
    uint32_t control = 0;
    int bits = 0;
    while (in < source_length) {
        if (bits == 0) {
            if (in + 2 > source_length) return 0;
            control = (uint32_t{source[in]} << 8) | source[in + 1];
            in += 2;
            bits = 16;
            if (in >= source_length) return 0;
        }
        const bool command = (control & 0x8000u) != 0;
        control <<= 1;
        --bits;
        if (!command) {
            if (out >= row_length) return 0;  // a literal past the row ends the row
            row[out++] = source[in++];
            continue;
        }
        const uint8_t c = source[in];
        const size_t k = c >> 4, n = c & 0x0F;
        if (k == 0) {
            if (in + 2 > source_length) return kRdcShortFill;
            const size_t count = n + 3;
            if (count > row_length - out) return kRdcShortFill;
            std::memset(row + out, source[in + 1], count);
            out += count;
            in += 2;
        } else if (k == 1) {
            if (in + 3 > source_length) return kRdcLongFill;
            const size_t count = n + 16 * size_t{source[in + 1]} + 19;
            if (count > row_length - out) return kRdcLongFill;
            std::memset(row + out, source[in + 2], count);
            out += count;
            in += 3;
        } else {
            const int32_t code = k == 2 ? kRdcLongPattern : kRdcShortPattern;
            const size_t operands = k == 2 ? 3 : 2;
            if (in + operands > source_length) return code;
            const size_t offset = n + 3 + 16 * size_t{source[in + 1]};
            const size_t count = k == 2 ? size_t{source[in + 2]} + 16 : k;
            if (offset > out || count > row_length - out) return code;
            for (size_t i = 0; i < count; ++i, ++out) row[out] = row[out - offset];
            in += operands;
        }
    }
    return 0;
}

}  // namespace kr
