/*
 * Turns a system file into the other byte order by walking a copy of it once, front to back. The
 * cursor returns each integer in its old order and reverses it in place, so reading the structure
 * and rewriting it are one step. The dictionary walk also collects which 8-byte units are numeric,
 * and the case pass needs that list to tell numbers from text. Plain and bytecode data are then
 * changed in place, while zlib data is inflated, changed and packed again with new offsets. A
 * short read throws and ends in an empty result.
 */
#include "support/sav_reverse.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kr::test {

namespace {

// Every numeric field must be passed exactly once: a second read would return the reversed value
// and put the old bytes back. Skipped bytes stay as they are, which is right for text.
struct Cursor {
    std::string &f;
    size_t at;
    void need(size_t n) const {
        if (at + n > f.size()) throw std::runtime_error("short");
    }
    int32_t i32() {
        need(4);
        int32_t v;
        std::memcpy(&v, f.data() + at, 4);
        std::reverse(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 4));
        at += 4;
        return v;
    }
    int64_t i64() {
        need(8);
        int64_t v;
        std::memcpy(&v, f.data() + at, 8);
        std::reverse(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 8));
        at += 8;
        return v;
    }
    // Serves doubles as well, since only the order of the eight bytes matters.
    void swap8() { i64(); }
    void skip(size_t n) {
        need(n);
        at += n;
    }
};

// Reverses the numeric units of a case stream (bytecode or plain) in place.
void reverse_cases(std::string &data, size_t at, size_t end, const std::vector<bool> &numeric, bool compressed) {
    // The unit counter runs through the variables' units and wraps at the end of each case, so
    // numeric must not be empty.
    size_t unit = 0;
    const size_t units = numeric.size();
    if (!compressed) {
        for (; at + 8 <= end; at += 8, unit = (unit + 1) % units)
            if (numeric[unit]) std::reverse(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 8));
        return;
    }
    while (at + 8 <= end) {
        const size_t codes = at;
        at += 8;
        for (size_t k = 0; k < 8; ++k) {
            const unsigned char c = static_cast<unsigned char>(data[codes + k]);
            // Padding takes no unit, so the counter must not move here.
            if (c == 0) continue;
            if (c == 252) return;
            // Only 253 has 8 bytes of its own behind the code block. Other codes stand for a whole
            // unit in one byte and need no reversal, but still advance the counter. With numeric
            // {true, false}, codes 101 and 253 leave the raw bytes alone, because they belong to
            // the text unit.
            if (c == 253) {
                if (at + 8 > end) return;
                if (numeric[unit]) std::reverse(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 8));
                at += 8;
            }
            unit = (unit + 1) % units;
        }
    }
}

}  // namespace

std::string sav_reverse_byte_order(const std::string &input) {
    if (input.size() < 176 || input.compare(0, 3, "$FL") != 0) return "";
    std::string f = input;
    const bool zlib = f[3] == '3';
    try {
        // Starts behind the 4-byte tag and the 60-byte product text, neither of which depends on
        // byte order.
        Cursor c{f, 64};
        const int32_t layout = c.i32();
        // A file already in the other order shows a different number here and is turned down.
        if (layout != 2 && layout != 3) return "";
        c.i32();
        const int32_t compression = c.i32();
        c.i32();
        c.i32();
        c.swap8();
        c.skip(84);  // date, time, file label, padding
        std::vector<bool> numeric;  // per unit
        std::vector<size_t> pending_values;  // value offsets of the last record 3
        for (;;) {
            const int32_t type = c.i32();
            if (type == 2) {
                const int32_t width = c.i32();
                const int32_t has_label = c.i32();
                const int32_t missing = c.i32();
                c.i32();
                c.i32();
                c.skip(8);
                if (has_label == 1) {
                    const int32_t length = c.i32();
                    // Rounds the label up to 4 bytes: length 5 skips 8.
                    c.skip(static_cast<size_t>((length + 3) / 4 * 4));
                }
                // The count is negative for ranges, hence the absolute value. Missing values of a
                // string are text and keep their bytes.
                for (int k = 0; k < std::abs(missing); ++k) {
                    if (width == 0) c.swap8();
                    else c.skip(8);
                }
                // Pushed for continuation records too, which keeps the list in step with the
                // 8-byte units of a case.
                numeric.push_back(width == 0);
            } else if (type == 3) {
                const int32_t n = c.i32();
                pending_values.clear();
                for (int32_t k = 0; k < n; ++k) {
                    // Whether these values are numbers is known only from the variables named in
                    // the record 4 that follows, so their offsets are kept until then.
                    pending_values.push_back(c.at);
                    c.skip(8);
                    c.need(1);
                    const size_t length = static_cast<unsigned char>(f[c.at]);
                    // Length byte and label are rounded up to 8 together: a label of 4 or 7 bytes
                    // skips 8, one of 8 bytes skips 16.
                    c.skip((1 + length + 7) / 8 * 8);
                }
            } else if (type == 4) {
                const int32_t m = c.i32();
                int32_t first = 0;
                for (int32_t k = 0; k < m; ++k) {
                    const int32_t index = c.i32();
                    if (k == 0) first = index;
                }
                // Indexes are 1-based positions among the units. The first variable decides for
                // the whole set.
                if (first >= 1 && static_cast<size_t>(first) <= numeric.size() && numeric[static_cast<size_t>(first - 1)])
                    for (size_t at : pending_values) std::reverse(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 8));
            } else if (type == 6) {
                const int32_t n = c.i32();
                c.skip(static_cast<size_t>(n) * 80);
            } else if (type == 7) {
                const int32_t subtype = c.i32();
                const int32_t size = c.i32();
                const int32_t count = c.i32();
                // Taken before the payload is walked, so that the cursor can land on the next
                // record whatever the subtype's branch consumed. Subtypes without a branch keep
                // their payload bytes.
                const size_t end = c.at + static_cast<size_t>(size) * static_cast<size_t>(count);
                if (subtype == 3 || subtype == 11) {
                    for (int32_t k = 0; k < count; ++k) c.i32();
                } else if (subtype == 4) {
                    for (int32_t k = 0; k < count; ++k) c.swap8();
                } else if (subtype == 21) {
                    while (c.at < end) {
                        const int32_t name = c.i32();
                        c.skip(static_cast<size_t>(name));
                        c.i32();
                        const int32_t labels = c.i32();
                        for (int32_t k = 0; k < labels; ++k) {
                            // The length is read and reversed first, then the skip starts behind
                            // it; the value comes first, its label second.
                            c.skip(static_cast<size_t>(c.i32()));
                            c.skip(static_cast<size_t>(c.i32()));
                        }
                    }
                } else if (subtype == 22) {
                    // PSPP's layout: a length before every value.
                    while (c.at < end) {
                        c.skip(static_cast<size_t>(c.i32()));
                        c.need(1);
                        const int values = static_cast<unsigned char>(f[c.at]);
                        c.skip(1);
                        for (int k = 0; k < values; ++k) c.skip(static_cast<size_t>(c.i32()));
                    }
                }
                c.at = end;
            } else if (type == 999) {
                c.i32();
                break;
            } else {
                return "";
            }
        }
        // Guards the wrap-around in reverse_cases, which divides by the number of units.
        if (numeric.empty()) return "";
        if (!zlib) {
            reverse_cases(f, c.at, f.size(), numeric, compression != 0);
            return f;
        }

        // zlib: inflate every block, reverse the stream, compress it again in blocks of the same
        // uncompressed sizes, and write header and trailer anew.
        const size_t zheader = c.at;
        int64_t v;
        std::memcpy(&v, f.data() + zheader + 8, 8);
        const size_t ztrailer = static_cast<size_t>(v);
        int32_t block_size, blocks;
        std::memcpy(&block_size, f.data() + ztrailer + 16, 4);
        std::memcpy(&blocks, f.data() + ztrailer + 20, 4);
        std::string stream;
        std::vector<int32_t> sizes;
        for (int32_t k = 0; k < blocks; ++k) {
            // The descriptors follow the trailer's 24 fixed bytes and take 24 bytes each.
            const size_t d = ztrailer + 24 + 24 * static_cast<size_t>(k);
            int64_t cofs;
            int32_t usize, csize;
            std::memcpy(&cofs, f.data() + d + 8, 8);
            std::memcpy(&usize, f.data() + d + 16, 4);
            std::memcpy(&csize, f.data() + d + 20, 4);
            std::string out(static_cast<size_t>(usize), '\0');
            uLongf got = static_cast<uLongf>(usize);
            if (uncompress(reinterpret_cast<Bytef *>(out.data()), &got,
                           reinterpret_cast<const Bytef *>(f.data() + cofs), static_cast<uLong>(csize)) != Z_OK)
                return "";
            stream += out;
            sizes.push_back(usize);
        }
        // Works on the joined stream, because a code block or a raw unit may cross the border
        // between two zlib blocks.
        reverse_cases(stream, 0, stream.size(), numeric, true);
        // This prefix already holds the reversed header and dictionary.
        std::string result = f.substr(0, zheader);
        auto put32 = [&](int32_t x) {
            char b[4];
            std::memcpy(b, &x, 4);
            std::reverse(b, b + 4);
            result.append(b, 4);
        };
        auto put64 = [&](int64_t x) {
            char b[8];
            std::memcpy(b, &x, 8);
            std::reverse(b, b + 8);
            result.append(b, 8);
        };
        std::vector<std::string> packed;
        size_t at = 0;
        for (int32_t usize : sizes) {
            uLongf room = compressBound(static_cast<uLong>(usize));
            std::string p(room, '\0');
            compress2(reinterpret_cast<Bytef *>(p.data()), &room, reinterpret_cast<const Bytef *>(stream.data() + at),
                      static_cast<uLong>(usize), 6);
            p.resize(room);
            packed.push_back(p);
            at += static_cast<size_t>(usize);
        }
        // Reversed bytes may pack to other sizes, so the offsets are computed anew. With the zlib
        // header at 1000 and packed blocks of 300 and 200 bytes, the trailer stands at 1524 and is
        // 24 + 48 = 72 bytes long.
        int64_t offset = static_cast<int64_t>(zheader) + 24;
        for (const auto &p : packed) offset += static_cast<int64_t>(p.size());
        put64(static_cast<int64_t>(zheader));
        put64(offset);
        put64(24 + 24 * static_cast<int64_t>(packed.size()));
        for (const auto &p : packed) result += p;
        put64(-100);
        put64(0);
        put32(block_size);
        put32(blocks);
        // Uncompressed offsets count from the zlib header's position, compressed ones from behind
        // its 24 bytes. In the same example the blocks have compressed offsets 1024 and 1324.
        int64_t uofs = static_cast<int64_t>(zheader), cofs = static_cast<int64_t>(zheader) + 24;
        for (size_t k = 0; k < packed.size(); ++k) {
            put64(uofs);
            put64(cofs);
            put32(sizes[k]);
            put32(static_cast<int32_t>(packed[k].size()));
            uofs += sizes[k];
            cofs += static_cast<int64_t>(packed[k].size());
        }
        return result;
    } catch (const std::runtime_error &) {
        return "";
    }
}

}  // namespace kr::test
