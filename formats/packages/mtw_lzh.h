// A streaming decoder for the static-Huffman LZ77 coding of the LZH family, as Minitab 14 to 18
// store their compressed object store with it.
//
// The data are blocks, each a 16-bit symbol count and three canonical Huffman tables given by
// their code lengths: a pre-code of 19 symbols (which codes the literal lengths), the literal and
// length alphabet and the position alphabet. Symbols 0-255 are bytes, 256 and up match lengths
// (symbol - 253, so 3 to 256), and Minitab's alphabet adds symbol 510 for the end of the data. A
// position code j stands for the offset 0 (j = 0) or 2^(j-1) plus j - 1 further bits; the match
// copies from offset + 1 bytes back. Bits are read most significant first. Minitab's coding
// differs from the LHA archiver's -lh5- method only in that end symbol, in having 15 position
// codes counted in 5 bits (-lh5- has 14 counted in 4) and in the window the caller chooses; the
// data carry no header, size or checksum.
//
// Use: lzh_init, set the callbacks and the context, lzh_decode, lzh_free. Decoded bytes leave
// through the output callback one whole window at a time, and the rest once after the loop;
// lzh_free's call with the final flag is where the caller completes its output.
#pragma once

#include <cstdint>

namespace kr {

// Receives decoded bytes; answers how many it took. A full window not taken whole stops
// decoding. final_flag is 1 only on lzh_free's last call (no data, length 0).
using LzhOutputFn = int32_t (*)(const unsigned char *data, int32_t length, void *context, int32_t final_flag);
// Fills the buffer with up to count compressed bytes; answers how many (0 or less: none).
using LzhInputFn = int32_t (*)(unsigned char *buffer, int32_t count, void *context);

// The coding's parameters. The defaults are Minitab's; lzh_init takes them with the caller's
// window. The LHA -lh5- method is {510, 14, 4, 13, false} with the original size as the limit.
struct LzhParameters {
    uint16_t literal_count = 511;   // alphabet of literals and lengths
    uint16_t position_count = 15;   // position codes
    uint8_t position_count_bits = 5;
    uint8_t window_bits = 14;       // 10..14
    bool end_symbol = true;         // the last literal symbol ends the data
    uint64_t output_limit = 0;      // stop after this many bytes (0: no limit)
};

constexpr int kLzhLiteralMax = 511;
constexpr int kLzhPreCodeCount = 19;
constexpr int kLzhTreeNodes = 2 * kLzhLiteralMax - 1;  // 1021 nodes serve all three tables
constexpr int kLzhInputBuffer = 512;

struct LzhDecoderState {
    uint16_t window_size = 0;
    uint16_t window_mask = 0;
    unsigned char *window = nullptr;   // window_size + 2 bytes
    uint16_t *literal_table = nullptr;  // 4096 entries: the top 12 bits of the bit buffer
    uint16_t *pt_table = nullptr;       // 256 entries: the top 8 bits (pre-code, then positions)
    uint16_t *left = nullptr;           // kLzhTreeNodes child links each
    uint16_t *right = nullptr;
    unsigned char literal_lengths[kLzhLiteralMax] = {};
    unsigned char pt_lengths[kLzhPreCodeCount] = {};
    unsigned char input[kLzhInputBuffer] = {};

    int32_t dry = 0;           // deliveries of nothing; 10 after a bad table
    uint32_t block_size = 0;   // symbols left in the current block
    uint32_t bit_buffer = 0;   // the next 16 bits, most significant first
    uint32_t sub_buffer = 0;   // the current byte, partly shifted into the bit buffer
    uint32_t bit_count = 0;    // bits of the sub-buffer not yet shifted in
    int32_t in_count = 0;      // bytes left in the input buffer
    const unsigned char *read_pos = nullptr;
    int32_t input_limit = 0;   // 0..511: bytes still to ask for; else ask 512 every time

    LzhParameters parameters;
    bool finished = false;     // the end symbol (or the output limit) was reached
    uint64_t produced = 0;     // bytes delivered in whole windows

    LzhOutputFn output = nullptr;
    LzhInputFn input_fn = nullptr;
    void *context = nullptr;
};

// Allocates the window (2^bits bytes for bits 10..14) and the tables. 0; -1 for bits out of
// range (the state cannot decode); -2 when memory runs out.
int32_t lzh_init(LzhDecoderState *s, int32_t input_limit, int32_t bits);
// The same with every parameter of the coding (the -lh5- method for tests of the decoder).
int32_t lzh_init_with(LzhDecoderState *s, int32_t input_limit, const LzhParameters &parameters);
// Decodes until the end symbol, a bad table, the input running dry or the output refusing a
// window. 0 when the data ended with their end symbol (or reached the output limit), -1 when
// decoding stopped for any other reason: what was delivered is then incomplete.
int32_t lzh_decode(LzhDecoderState *s);
// Calls the output with the final flag, then frees the window and the tables.
void lzh_free(LzhDecoderState *s);

}  // namespace kr
