// A small LZH encoder for tests: greedy LZ77 over a hash of three bytes, then blocks of canonical
// Huffman codes written as the LZH family reads them (a 16-bit symbol count; the pre-code, the
// literal and the position tables by their code lengths; the symbols). It writes Minitab's coding
// (511 literal symbols with an end symbol, 15 position codes counted in 5 bits) and the LHA
// archiver's -lh5- method (510 symbols, no end symbol, 14 position codes counted in 4 bits), and
// wraps -lh5- data in a level-0 LHA archive for independent unpackers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace kr::test {

// The values depend on each other. Literals take symbols 0 to 255 and match lengths 3 to 256 take
// 256 to 509, so literal_count is at least 510, and an end symbol needs one more, 510.
// position_count - 1 must fit in position_count_bits, and block_symbols must be 1 to 65535 because
// each block states its size in 16 bits and encode() steps by it.
struct LzhEncodeOptions {
    int literal_count = 511;
    int position_count = 15;
    int position_count_bits = 5;
    int window_bits = 14;
    bool end_symbol = true;
    size_t block_symbols = 16384;  // symbols per block (the end symbol counts)
    bool matches = true;           // false: literals only
};

// With 510 symbols the last one, 509, is the match of length 256, which leaves no number for an
// end symbol. The stream does not mark its own end, so a reader needs the original size from
// elsewhere, such as the archive header.
inline LzhEncodeOptions lh5_options() {
    LzhEncodeOptions o;
    o.literal_count = 510;
    o.position_count = 14;
    o.position_count_bits = 4;
    o.window_bits = 13;
    o.end_symbol = false;
    return o;
}

// Packs bits into bytes with the most significant bit first: put(5, 3) writes 1, 0, 1. A width of
// 0 writes nothing, which block() relies on for symbols whose code length is 0.
class LzhBitWriter {
public:
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++bits_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    // Fills the last partial byte with zero bits, then moves the buffer out, so call it once and
    // last.
    std::vector<uint8_t> finish() {
        if (bits_ > 0) put(0, 8 - bits_);
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Code lengths of at most `limit` bits for the frequencies (0: the symbol does not occur).
inline std::vector<uint8_t> lzh_code_lengths(std::vector<uint32_t> freq, int limit) {
    const size_t n = freq.size();
    for (;;) {
        std::vector<uint8_t> lengths(n, 0);
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        std::vector<int> parent;
        for (size_t i = 0; i < n; ++i)
            if (freq[i] > 0) {
                // Ids in parent are given to occurring symbols first, in ascending order, so leaf
                // k is the k-th such symbol and leaf_symbol maps it back. Inner nodes get higher
                // ids. The id also breaks ties between equal weights, which keeps the result
                // repeatable.
                heap.push({freq[i], static_cast<int>(parent.size())});
                parent.push_back(-1);
            }
        std::vector<size_t> leaf_symbol;
        for (size_t i = 0; i < n; ++i)
            if (freq[i] > 0) leaf_symbol.push_back(i);
        const size_t leaves = leaf_symbol.size();
        // The lengths are all 0 here. block() counts the occurring symbols itself and, below two,
        // writes the symbol's number in place of a table.
        if (leaves < 2) return lengths;  // one or no symbol: a one-code table
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            const int node = static_cast<int>(parent.size());
            parent.push_back(-1);
            parent[static_cast<size_t>(a.second)] = node;
            parent[static_cast<size_t>(b.second)] = node;
            heap.push({a.first + b.first, node});
        }
        int longest = 0;
        for (size_t leaf = 0; leaf < leaves; ++leaf) {
            int depth = 0;
            // A code's length is the number of steps from its leaf up to the root, whose parent
            // stays -1.
            for (int p = parent[leaf]; p >= 0; p = parent[static_cast<size_t>(p)]) ++depth;
            lengths[leaf_symbol[leaf]] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= limit) return lengths;
        // Halving flattens the frequencies, which makes the tree shallower on the next pass.
        // Rounding up keeps an occurring symbol at 1 or more, so it cannot lose its code: 5, 3, 1
        // become 3, 2, 1. Once all are 1 the depth is about log2 of the symbol count, at most 9
        // for 511 symbols, so a limit of 16 is reached.
        for (auto &f : freq)
            if (f > 0) f = (f + 1) / 2;
    }
}

// Canonical codes: one length in ascending symbol order, shorter codes first.
inline std::vector<uint32_t> lzh_canonical_codes(const std::vector<uint8_t> &lengths) {
    uint32_t count[18] = {};
    for (uint8_t l : lengths) ++count[l];
    // Length 0 means no code, so those symbols must not shift the first code of length 1.
    count[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        // The first code of each length follows the last one of the length before, with a bit
        // appended. Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes
        // are 0, 10 and 11.
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] > 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// Turns the whole input into symbols first, then writes them in blocks, each with its own tables.
// Matches can reach back across block borders, since parse() knows nothing of blocks.
class LzhEncoder {
public:
    explicit LzhEncoder(LzhEncodeOptions o = {}) : o_(o) {}

    std::vector<uint8_t> encode(const std::vector<uint8_t> &data) {
        parse(data);
        // Added before the split, so the end symbol counts in the last block. If the data fill
        // their blocks exactly, it gets a block to itself. Empty data give one such block, or no
        // bytes at all without an end symbol.
        if (o_.end_symbol) symbols_.push_back({o_.literal_count - 1, 0});
        LzhBitWriter w;
        for (size_t at = 0; at < symbols_.size(); at += o_.block_symbols)
            block(w, at, std::min(symbols_.size(), at + o_.block_symbols));
        return w.finish();
    }

private:
    struct Symbol {
        int c;          // literal or length symbol
        // Stays 0 and unused for literals and the end symbol.
        uint32_t value;  // matches: offset - 1
    };
    LzhEncodeOptions o_;
    std::vector<Symbol> symbols_;

    void parse(const std::vector<uint8_t> &data) {
        symbols_.clear();
        const size_t window = size_t{1} << o_.window_bits;
        const size_t max_value = (size_t{1} << (o_.position_count - 1)) - 1;
        // Keeps the distance inside the window and its position code inside the table. With 14
        // window bits and 15 codes this is min(16383, 16384) = 16383; for -lh5- it is min(8191,
        // 8192) = 8191.
        const size_t max_distance = std::min(window - 1, max_value + 1);
        constexpr size_t kHash = 1 << 15;
        // head holds the newest position for each hash and prev links each position to the one
        // before it with the same hash; -1 ends a chain.
        std::vector<int64_t> head(kHash, -1), prev(data.size(), -1);
        auto hash = [&](size_t i) { return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHash - 1); };
        size_t i = 0;
        auto insert = [&](size_t k) {
            // The hash reads three bytes, so the last two positions are not entered.
            if (k + 2 >= data.size()) return;
            const size_t h = hash(k);
            prev[k] = head[h];
            head[h] = static_cast<int64_t>(k);
        };
        while (i < data.size()) {
            size_t best = 0, best_distance = 0;
            if (o_.matches && i + 2 < data.size()) {
                // Limits the candidates tried per position, which bounds the time on repetitive
                // data at the cost of some longer matches.
                int chain = 64;
                for (int64_t j = head[hash(i)]; j >= 0 && chain-- > 0; j = prev[static_cast<size_t>(j)]) {
                    const size_t distance = i - static_cast<size_t>(j);
                    // Chains run from newest to oldest, so every later candidate is farther away
                    // still.
                    if (distance > max_distance) break;
                    size_t n = 0;
                    while (n < 256 && i + n < data.size() && data[static_cast<size_t>(j) + n] == data[i + n]) ++n;
                    // The strict comparison keeps the nearest of equally long matches. A match may
                    // run into the bytes it produces: ten equal bytes become one literal and a
                    // match of length 9 at distance 1.
                    if (n > best) {
                        best = n;
                        best_distance = distance;
                    }
                }
            }
            // Different triples can share a hash, so a candidate may match fewer than three bytes;
            // those fall back to a literal.
            if (best >= 3) {
                // Length 3 becomes symbol 256 and length 256 becomes 509. Distance 1 is stored as
                // 0.
                symbols_.push_back({static_cast<int>(best + 253), static_cast<uint32_t>(best_distance - 1)});
                // Positions inside the match are entered too, so later matches can start there.
                for (size_t k = 0; k < best; ++k) insert(i + k);
                i += best;
            } else {
                symbols_.push_back({data[i], 0});
                insert(i);
                ++i;
            }
        }
    }

    // The number of significant bits in the value: 0 gives 0, 1 gives 1, 2 and 3 give 2, 16382
    // gives 14.
    static int position_code(uint32_t value) {
        int j = 0;
        while (value >> j) ++j;
        return j;
    }

    // A table's lengths as a pre-code or position table: a count, then the 3-bit-and-unary
    // lengths, with a 2-bit zero run after the special-th one.
    static void write_pt(LzhBitWriter &w, const std::vector<uint8_t> &lengths, int nbit, int special) {
        int k = static_cast<int>(lengths.size());
        while (k > 0 && lengths[static_cast<size_t>(k) - 1] == 0) --k;
        w.put(static_cast<uint32_t>(k), nbit);
        int i = 0;
        while (i < k) {
            const int c = lengths[static_cast<size_t>(i++)];
            if (c < 7) {
                w.put(static_cast<uint32_t>(c), 3);
            } else {
                // Lengths from 7 up are 111, a one bit for each step above 7, and a closing zero:
                // 9 is written 111110.
                w.put(7, 3);
                for (int m = 7; m < c; ++m) w.put(1, 1);
                w.put(0, 1);
            }
            // i is already past the entry just written, so special = 3 puts the run after entries
            // 0 to 2. The 2 bits are written even for a run of 0, because a reader expects them
            // there. A special of -1 never matches.
            if (i == special) {
                int z = 0;
                while (z < 3 && i < k && lengths[static_cast<size_t>(i)] == 0) {
                    ++z;
                    ++i;
                }
                w.put(static_cast<uint32_t>(z), 2);
            }
        }
    }

    // The literal lengths as pre-code symbols: 0 one zero, 1 3-18 zeros, 2 20 and more, c + 2.
    static std::vector<std::pair<int, uint32_t>> literal_length_symbols(const std::vector<uint8_t> &lengths) {
        int n = static_cast<int>(lengths.size());
        while (n > 0 && lengths[static_cast<size_t>(n) - 1] == 0) --n;
        std::vector<std::pair<int, uint32_t>> out;
        // The -1 marks an entry that is not a pre-code symbol; block() takes it apart and starts
        // its loops at 1.
        out.push_back({-1, static_cast<uint32_t>(n)});  // the count
        for (int i = 0; i < n;) {
            if (lengths[static_cast<size_t>(i)] != 0) {
                // Lengths 1 to 16 become symbols 3 to 18, which with the three zero symbols makes
                // the 19 of the pre-code.
                out.push_back({lengths[static_cast<size_t>(i)] + 2, 0});
                ++i;
                continue;
            }
            int run = 0;
            while (i + run < n && lengths[static_cast<size_t>(i + run)] == 0) ++run;
            i += run;
            if (run <= 2) {
                for (int r = 0; r < run; ++r) out.push_back({0, 0});
            } else if (run <= 18) {
                out.push_back({1, static_cast<uint32_t>(run - 3)});
            } else if (run == 19) {
                // Symbol 1 reaches 15 + 3 = 18 zeros and symbol 2 starts at 20, so 19 is written
                // as one zero and a run of 18.
                out.push_back({0, 0});
                out.push_back({1, 15});
            } else {
                out.push_back({2, static_cast<uint32_t>(run - 20)});
            }
        }
        return out;
    }

    // The order of the writes is the format: symbol count, pre-code, literal lengths, position
    // lengths, then the symbols. Frequencies cover this block alone.
    void block(LzhBitWriter &w, size_t from, size_t to) {
        std::vector<uint32_t> cf(static_cast<size_t>(o_.literal_count), 0), pf(static_cast<size_t>(o_.position_count), 0);
        for (size_t i = from; i < to; ++i) {
            ++cf[static_cast<size_t>(symbols_[i].c)];
            if (symbols_[i].c > 255 && !(o_.end_symbol && symbols_[i].c == o_.literal_count - 1))
                ++pf[static_cast<size_t>(position_code(symbols_[i].value))];
        }
        const auto c_len = lzh_code_lengths(cf, 16);
        const auto p_len = lzh_code_lengths(pf, 16);
        const auto c_code = lzh_canonical_codes(c_len);
        const auto p_code = lzh_canonical_codes(p_len);
        w.put(static_cast<uint32_t>(to - from), 16);

        const auto t_syms = literal_length_symbols(c_len);
        const bool c_one = std::count_if(cf.begin(), cf.end(), [](uint32_t f) { return f > 0; }) < 2;
        if (c_one) {
            // One literal symbol: empty pre-code and literal tables naming it.
            w.put(0, 5);
            w.put(0, 5);
            w.put(0, 9);
            w.put(static_cast<uint32_t>(std::max_element(cf.begin(), cf.end()) - cf.begin()), 9);
        } else {
            std::vector<uint32_t> tf(19, 0);
            // Only the symbols are counted here; the extra bits of runs are written raw.
            for (size_t i = 1; i < t_syms.size(); ++i) ++tf[static_cast<size_t>(t_syms[i].first)];
            auto t_len = lzh_code_lengths(tf, 16);
            const bool t_one = std::count_if(tf.begin(), tf.end(), [](uint32_t f) { return f > 0; }) < 2;
            if (t_one) {
                w.put(0, 5);
                // A count of 0 followed by the symbol's number. Its code length stays 0, so the
                // loop below writes only the extra bits of runs.
                w.put(static_cast<uint32_t>(std::max_element(tf.begin(), tf.end()) - tf.begin()), 5);
                t_len.assign(19, 0);
            } else {
                write_pt(w, t_len, 5, 3);
            }
            const auto t_code = lzh_canonical_codes(t_len);
            w.put(t_syms[0].second, 9);
            for (size_t i = 1; i < t_syms.size(); ++i) {
                const int c = t_syms[i].first;
                w.put(t_code[static_cast<size_t>(c)], t_len[static_cast<size_t>(c)]);
                if (c == 1) w.put(t_syms[i].second, 4);
                if (c == 2) w.put(t_syms[i].second, 9);
            }
        }
        const bool p_one = std::count_if(pf.begin(), pf.end(), [](uint32_t f) { return f > 0; }) < 2;
        if (p_one) {
            w.put(0, o_.position_count_bits);
            // Without matches all counts are 0 and max_element yields the first entry, so position
            // code 0 is named and not used.
            w.put(static_cast<uint32_t>(std::max_element(pf.begin(), pf.end()) - pf.begin()), o_.position_count_bits);
        } else {
            write_pt(w, p_len, o_.position_count_bits, -1);
        }
        for (size_t i = from; i < to; ++i) {
            const Symbol &s = symbols_[i];
            w.put(c_code[static_cast<size_t>(s.c)], c_len[static_cast<size_t>(s.c)]);
            if (s.c <= 255 || (o_.end_symbol && s.c == o_.literal_count - 1)) continue;
            const int j = position_code(s.value);
            w.put(p_code[static_cast<size_t>(j)], p_len[static_cast<size_t>(j)]);
            // The position code already implies the top bit, so only the bits below it follow:
            // value 5 has code 3 and then 5 - 4 = 1 in two bits, 01. Codes 0 and 1 stand for a
            // single value each and need none.
            if (j > 1) w.put(s.value - (1u << (j - 1)), j - 1);
        }
    }
};

inline std::vector<uint8_t> lzh_encode(const std::vector<uint8_t> &data, const LzhEncodeOptions &o = {}) {
    return LzhEncoder(o).encode(data);
}

// CRC-16 as LHA archives carry it (polynomial 0xA001, reflected, starting at 0).
inline uint16_t lha_crc16(const std::vector<uint8_t> &data) {
    // Empty data therefore give 0; the single byte 0x01 gives 0xC0C1.
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// A level-0 LHA archive of one member stored with the given method and packed bytes.
inline std::vector<uint8_t> lha_level0_archive(const std::string &name, const std::string &method,
                                               const std::vector<uint8_t> &original,
                                               const std::vector<uint8_t> &packed) {
    std::vector<uint8_t> h;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    h.push_back(0);  // header size, below
    h.push_back(0);  // checksum, below
    // The fields have no padding, so the method must be exactly five characters, such as -lh5-,
    // for those after it to fall in place.
    for (char c : method) h.push_back(static_cast<uint8_t>(c));
    put32(static_cast<uint32_t>(packed.size()));
    put32(static_cast<uint32_t>(original.size()));
    put32(0x5B9B6000);  // 2025-12-27 12:00, DOS form
    h.push_back(0x20);
    h.push_back(0);  // level 0
    h.push_back(static_cast<uint8_t>(name.size()));
    for (char c : name) h.push_back(static_cast<uint8_t>(c));
    // Taken over the unpacked data, so it checks an unpacker's output rather than the packed
    // bytes.
    const uint16_t crc = lha_crc16(original);
    h.push_back(static_cast<uint8_t>(crc));
    h.push_back(static_cast<uint8_t>(crc >> 8));
    // Set once the header is complete and before the packed data are appended. The first two bytes
    // are not counted: a five-character method and name give 29 bytes and a value of 27. One byte
    // holds it, so the name can have at most 233 characters.
    h[0] = static_cast<uint8_t>(h.size() - 2);
    uint32_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += h[i];
    // The low byte of the sum of everything after the first two bytes.
    h[1] = static_cast<uint8_t>(sum);
    h.insert(h.end(), packed.begin(), packed.end());
    h.push_back(0);  // end of the archive
    return h;
}

}  // namespace kr::test
