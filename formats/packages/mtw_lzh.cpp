// The LZH decoder: bit reader, canonical table builder, block tables and the window loop.
//
// Hostile data are bounded here: code lengths above 16, codes that do not fill their table, a
// one-code table naming a symbol past its alphabet, a count or a run of zero lengths past the
// alphabet and a tree that would need more nodes than the pool holds are all bad tables, which
// stop decoding before the next symbol. Every loop is driven by a count read from the data and
// moves forward; a tree walk takes at most 16 steps.
#include "formats/packages/mtw_lzh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kr {

namespace {

constexpr int kLiteralIndexBits = 12;
constexpr int kLiteralTableSize = 1 << kLiteralIndexBits;
constexpr int kPtIndexBits = 8;
constexpr int kPtTableSize = 1 << kPtIndexBits;
constexpr int kMaxCodeLength = 16;
constexpr int kDryLimit = 5;
constexpr int kDryBadTable = 10;
constexpr int kPreCodeCountBits = 5;
constexpr int kLiteralCountBits = 9;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;

// The next input byte; after the input ran dry, zero bits.
inline uint32_t next_byte(LzhDecoderState &s) {
    if (s.in_count <= 0) {
        const bool limited = s.input_limit >= 0 && s.input_limit < kLzhInputBuffer;
        const int32_t ask = limited ? s.input_limit : kLzhInputBuffer;
        int32_t got = s.input_fn != nullptr ? s.input_fn(s.input, ask, s.context) : 0;
        if (got > ask) got = ask;
        if (got <= 0) {
            s.in_count = 0;
            if (s.dry < kDryBadTable) ++s.dry;
            return 0;
        }
        if (limited) s.input_limit -= got;
        s.in_count = got;
        s.read_pos = s.input;
    }
    --s.in_count;
    return *s.read_pos++;
}

// Shifts n (at most 16) new bits into the 16-bit bit buffer.
inline void fill_bits(LzhDecoderState &s, uint32_t n) {
    uint32_t buffer = s.bit_buffer << n;
    while (n > s.bit_count) {
        n -= s.bit_count;
        buffer |= s.sub_buffer << n;
        s.sub_buffer = next_byte(s);
        s.bit_count = 8;
    }
    s.bit_count -= n;
    buffer |= s.sub_buffer >> s.bit_count;
    s.sub_buffer &= (1u << s.bit_count) - 1;
    s.bit_buffer = buffer & 0xFFFF;
}

inline uint32_t get_bits(LzhDecoderState &s, uint32_t n) {
    if (n == 0) return 0;
    const uint32_t value = s.bit_buffer >> (16 - n);
    fill_bits(s, n);
    return value;
}

void bad_table(LzhDecoderState &s) { s.dry = kDryBadTable; }

// The canonical decoding table of n symbols' code lengths: codes of one length in ascending
// symbol order, shorter codes first. Codes longer than the index width w continue in the tree.
bool make_table(LzhDecoderState &s, int n, const unsigned char *lengths, int w, uint16_t *table, int table_size) {
    uint16_t count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i) {
        if (lengths[i] > kMaxCodeLength) return false;
        ++count[lengths[i]];
    }
    // The weights of all codes sum to 2^16 exactly for a complete code, which 16-bit arithmetic
    // shows as a start of 0 past the last length.
    uint16_t start[kMaxCodeLength + 2];
    start[1] = 0;
    for (int i = 1; i <= kMaxCodeLength; ++i)
        start[i + 1] = static_cast<uint16_t>(start[i] + (count[i] << (kMaxCodeLength - i)));
    if (start[kMaxCodeLength + 1] != 0) return false;

    const int jut = kMaxCodeLength - w;
    uint32_t weight[kMaxCodeLength + 1];
    uint32_t next[kMaxCodeLength + 1];
    for (int i = 1; i <= w; ++i) {
        next[i] = start[i] >> jut;
        weight[i] = 1u << (w - i);
    }
    for (int i = w + 1; i <= kMaxCodeLength; ++i) {
        next[i] = start[i];
        weight[i] = 1u << (kMaxCodeLength - i);
    }
    // Every entry is written afresh, so that no node of an earlier table is ever reached.
    std::memset(table, 0, sizeof(uint16_t) * static_cast<size_t>(table_size));

    int avail = n;
    const uint32_t mask = 1u << (15 - w);
    for (int symbol = 0; symbol < n; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0) continue;
        const uint32_t end = next[length] + weight[length];
        if (length <= w) {
            if (end > static_cast<uint32_t>(table_size)) return false;
            for (uint32_t i = next[length]; i < end; ++i) table[i] = static_cast<uint16_t>(symbol);
        } else {
            uint32_t k = next[length] & 0xFFFF;
            uint16_t *p = &table[k >> jut];
            for (int i = length - w; i > 0; --i) {
                if (*p == 0) {
                    if (avail >= kLzhTreeNodes) return false;
                    s.left[avail] = s.right[avail] = 0;
                    *p = static_cast<uint16_t>(avail++);
                }
                p = (k & mask) != 0 ? &s.right[*p] : &s.left[*p];
                k = (k << 1) & 0xFFFF;
            }
            *p = static_cast<uint16_t>(symbol);
        }
        next[length] = length <= w ? end : (end & 0xFFFF);
    }
    return true;
}

// A symbol through a table and, for codes longer than its index, the tree; -1 for a walk that
// leaves the tree (only a damaged table can make one).
inline int walk(const LzhDecoderState &s, uint32_t j, uint32_t n, uint32_t mask) {
    for (int steps = 0; j >= n; ++steps) {
        if (steps >= kMaxCodeLength || j >= kLzhTreeNodes) return -1;
        j = (s.bit_buffer & mask) != 0 ? s.right[j] : s.left[j];
        mask >>= 1;
    }
    return static_cast<int>(j);
}

// The pre-code or position lengths: a count, then 3-bit lengths where 7 grows by each further
// 1-bit; after the special-th length, a 2-bit run of zero lengths.
bool read_pt_len(LzhDecoderState &s, int n, int nbit, int special) {
    const int k = static_cast<int>(get_bits(s, static_cast<uint32_t>(nbit)));
    if (k == 0) {
        const uint32_t c = get_bits(s, static_cast<uint32_t>(nbit));
        if (c >= static_cast<uint32_t>(n)) return false;
        std::fill(s.pt_lengths, s.pt_lengths + n, 0);
        std::fill(s.pt_table, s.pt_table + kPtTableSize, static_cast<uint16_t>(c));
        return true;
    }
    if (k > n) return false;
    int i = 0;
    while (i < k) {
        uint32_t c = s.bit_buffer >> 13;
        if (c == 7) {
            for (uint32_t bit = 1u << 12; (s.bit_buffer & bit) != 0 && bit != 0; bit >>= 1) ++c;
        }
        if (c > kMaxCodeLength) return false;
        fill_bits(s, c < 7 ? 3 : c - 3);
        s.pt_lengths[i++] = static_cast<unsigned char>(c);
        if (i == special) {
            const int zeros = static_cast<int>(get_bits(s, 2));
            if (i + zeros > n) return false;
            for (int z = 0; z < zeros; ++z) s.pt_lengths[i++] = 0;
        }
    }
    std::fill(s.pt_lengths + i, s.pt_lengths + n, 0);
    return make_table(s, n, s.pt_lengths, kPtIndexBits, s.pt_table, kPtTableSize);
}

// The literal lengths, each a pre-code symbol: 0 one zero length, 1 and 2 runs of 3-18 and
// 20-531 zero lengths, 3 and up the length symbol - 2.
bool read_c_len(LzhDecoderState &s) {
    const int n = s.parameters.literal_count;
    const int k = static_cast<int>(get_bits(s, kLiteralCountBits));
    if (k == 0) {
        const uint32_t c = get_bits(s, kLiteralCountBits);
        if (c >= static_cast<uint32_t>(n)) return false;
        std::fill(s.literal_lengths, s.literal_lengths + n, 0);
        std::fill(s.literal_table, s.literal_table + kLiteralTableSize, static_cast<uint16_t>(c));
        return true;
    }
    if (k > n) return false;
    int i = 0;
    while (i < k) {
        const int c = walk(s, s.pt_table[s.bit_buffer >> 8], kLzhPreCodeCount, 1u << 7);
        if (c < 0) return false;
        fill_bits(s, s.pt_lengths[c]);
        if (c <= 2) {
            const int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(get_bits(s, 4)) + 3
                                                  : static_cast<int>(get_bits(s, kLiteralCountBits)) + 20;
            if (i + zeros > n) return false;
            std::fill(s.literal_lengths + i, s.literal_lengths + i + zeros, 0);
            i += zeros;
        } else {
            s.literal_lengths[i++] = static_cast<unsigned char>(c - 2);
        }
    }
    std::fill(s.literal_lengths + i, s.literal_lengths + n, 0);
    return make_table(s, n, s.literal_lengths, kLiteralIndexBits, s.literal_table, kLiteralTableSize);
}

bool read_block_tables(LzhDecoderState &s) {
    s.block_size = get_bits(s, 16);
    return read_pt_len(s, kLzhPreCodeCount, kPreCodeCountBits, 3) && read_c_len(s) &&
           read_pt_len(s, s.parameters.position_count, s.parameters.position_count_bits, -1);
}

// The next literal or length symbol; -1 after a bad table.
inline int decode_c(LzhDecoderState &s) {
    if (s.block_size == 0 && !read_block_tables(s)) return -1;
    s.block_size = (s.block_size - 1) & 0xFFFF;
    const int c = walk(s, s.literal_table[s.bit_buffer >> 4], s.parameters.literal_count, 1u << 3);
    if (c < 0) return -1;
    fill_bits(s, s.literal_lengths[c]);
    return c;
}

// The next match offset less one; -1 after a bad table.
inline int decode_p(LzhDecoderState &s) {
    const int j = walk(s, s.pt_table[s.bit_buffer >> 8], s.parameters.position_count, 1u << 7);
    if (j < 0) return -1;
    fill_bits(s, s.pt_lengths[j]);
    if (j == 0) return 0;
    return static_cast<int>((1u << (j - 1)) + get_bits(s, static_cast<uint32_t>(j - 1)));
}

}  // namespace

int32_t lzh_init_with(LzhDecoderState *s, int32_t input_limit, const LzhParameters &parameters) {
    s->input_limit = input_limit;
    s->parameters = parameters;
    const bool bits_ok = parameters.window_bits >= 10 && parameters.window_bits <= 14;
    const bool shape_ok = parameters.literal_count > 256 + 1 && parameters.literal_count <= kLzhLiteralMax &&
                          parameters.position_count >= 1 && parameters.position_count <= 17 &&
                          parameters.position_count_bits >= 1 && parameters.position_count_bits <= 8;
    s->window_size = static_cast<uint16_t>(bits_ok ? 1u << parameters.window_bits : 2);
    s->window_mask = static_cast<uint16_t>(s->window_size - 1);
    s->window = static_cast<unsigned char *>(std::calloc(size_t{s->window_size} + 2, 1));
    s->literal_table = static_cast<uint16_t *>(std::calloc(kLiteralTableSize, sizeof(uint16_t)));
    s->pt_table = static_cast<uint16_t *>(std::calloc(kPtTableSize, sizeof(uint16_t)));
    s->left = static_cast<uint16_t *>(std::calloc(kLzhTreeNodes, sizeof(uint16_t)));
    s->right = static_cast<uint16_t *>(std::calloc(kLzhTreeNodes, sizeof(uint16_t)));
    if (s->window == nullptr || s->literal_table == nullptr || s->pt_table == nullptr || s->left == nullptr ||
        s->right == nullptr)
        return -2;
    return bits_ok && shape_ok ? 0 : -1;
}

int32_t lzh_init(LzhDecoderState *s, int32_t input_limit, int32_t bits) {
    LzhParameters p;
    p.window_bits = static_cast<uint8_t>(bits >= 0 && bits <= 255 ? bits : 0);
    return lzh_init_with(s, input_limit, p);
}

int32_t lzh_decode(LzhDecoderState *s) {
    if (s->window == nullptr || s->literal_table == nullptr || s->pt_table == nullptr || s->left == nullptr ||
        s->right == nullptr || s->window_size < 1024)
        return -1;
    LzhDecoderState &d = *s;
    const uint32_t size = d.window_size;
    const uint32_t mask = d.window_mask;
    const int end_symbol = d.parameters.end_symbol ? d.parameters.literal_count - 1 : -1;
    const uint64_t limit = d.parameters.output_limit;
    unsigned char *window = d.window;
    d.bit_buffer = d.sub_buffer = d.bit_count = 0;
    d.dry = 0;
    d.block_size = 0;
    d.finished = false;
    d.produced = 0;
    fill_bits(d, 16);

    // A full window goes out whole; false when the output does not take it all.
    auto flush = [&]() {
        const int32_t taken = d.output != nullptr ? d.output(window, static_cast<int32_t>(size), d.context, 0) : 0;
        if (taken != static_cast<int32_t>(size)) return false;
        d.produced += size;
        return true;
    };

    uint32_t out = 0;
    for (;;) {
        if (d.dry >= kDryLimit) break;
        if (limit != 0 && d.produced + out >= limit) {
            d.finished = true;
            break;
        }
        const int c = decode_c(d);
        if (c < 0) {
            bad_table(d);
            break;
        }
        if (c <= 255) {
            window[out++] = static_cast<unsigned char>(c);
            if (out == size) {
                if (!flush()) return -1;
                out = 0;
            }
            continue;
        }
        if (c == end_symbol) {
            d.finished = true;
            break;
        }
        const int p = decode_p(d);
        if (p < 0) {
            bad_table(d);
            break;
        }
        const uint32_t length = static_cast<uint32_t>(c) - (256 - kMinMatch);
        uint32_t from = (out - static_cast<uint32_t>(p) - 1) & mask;
        if (from + kMaxMatch + 1 < size && out + kMaxMatch + 1 < size) {
            // Both ends far from the window's end: no wrap and no full window on the way. The copy
            // goes byte by byte, so that a source overlapping its own output repeats a pattern.
            unsigned char *dst = window + out;
            const unsigned char *src = window + from;
            for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
            out += length;
            continue;
        }
        for (uint32_t i = 0; i < length; ++i) {
            window[out++] = window[from];
            from = (from + 1) & mask;
            if (out == size) {
                if (!flush()) return -1;
                out = 0;
            }
        }
    }
    if (out != 0 && d.output != nullptr) {
        uint32_t rest = out;
        if (limit != 0 && d.produced + rest > limit) rest = static_cast<uint32_t>(limit - d.produced);
        if (rest != 0) d.output(window, static_cast<int32_t>(rest), d.context, 0);
    }
    return d.finished ? 0 : -1;
}

void lzh_free(LzhDecoderState *s) {
    if (s->output != nullptr) s->output(nullptr, 0, s->context, 1);
    std::free(s->window);
    std::free(s->literal_table);
    std::free(s->pt_table);
    std::free(s->left);
    std::free(s->right);
    s->window = nullptr;
    s->literal_table = s->pt_table = s->left = s->right = nullptr;
}

}  // namespace kr
