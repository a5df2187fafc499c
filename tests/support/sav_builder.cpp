/*
 * Turns the variables, value labels and cases of a SavBuilder into the bytes of a .sav file.
 * build() first splits the variables into segments of 8-byte units, and the dictionary and the
 * cases both walk that one list, which keeps their layouts in step. Bytes applies the byte order
 * to every number, and Compressor packs the case units into bytecode. For zlib, that bytecode is
 * cut into blocks and framed by a header and a trailer that hold absolute file offsets.
 */
#include "support/sav_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kr::test {

// Recognised by exact comparison when the cases are written, where it gets a bytecode of its own.
double sav_sysmis() { return -DBL_MAX; }

namespace {

struct Bytes {
    bool big = false;
    std::string out;
    void raw(const void *p, size_t n) { out.append(static_cast<const char *>(p), n); }
    // Takes at most 8 bytes. Reversing for big-endian output relies on a little-endian host.
    void word(const void *p, size_t n) {
        unsigned char b[8];
        std::memcpy(b, p, n);
        if (big) std::reverse(b, b + n);
        raw(b, n);
    }
    void i32(int32_t v) { word(&v, 4); }
    void i64(int64_t v) { word(&v, 8); }
    void f64(double v) { word(&v, 8); }
    // Always writes exactly n bytes, cutting or padding the text.
    void text(const std::string &s, size_t n, char pad = ' ') {
        std::string t = s.substr(0, n);
        t.resize(n, pad);
        out += t;
    }
};

struct Segment {
    int32_t width;   // of this segment's variable
    int32_t units;
    int var;         // the variable it belongs to
    int piece;       // which 255-byte piece of the value
    std::string name;
};

std::vector<Segment> segments_of(const SavBuilder &b) {
    std::vector<Segment> out;
    for (size_t i = 0; i < b.vars.size(); ++i) {
        const auto &v = b.vars[i];
        const int idx = static_cast<int>(i);
        if (v.width <= 255) {
            out.push_back({v.width, v.width == 0 ? 1 : (v.width + 7) / 8, idx, 0, v.name});
            continue;
        }
        // One segment per started 252 bytes of width. A width of 600 gives three: 255, 255 and 600
        // - 504 = 96, which take 32, 32 and 12 units.
        const int n = (v.width + 251) / 252;
        for (int k = 0; k < n; ++k) {
            int32_t w = 255;
            if (k == n - 1) {
                w = v.width - 252 * (n - 1);
                w = (w + 3) / 4 * 4;
                if (w > 255) w = 255;
            }
            // Later segments are named from the first five characters and their number, so
            // LONGNAME continues as LONGN1. Very long strings therefore need different first five
            // characters to keep these names distinct.
            std::string name = k == 0 ? v.name : v.name.substr(0, 5) + std::to_string(k);
            out.push_back({w, (w + 7) / 8, idx, k, name});
        }
    }
    return out;
}

// Packs one byte per part above the decimals: type 5, width 8 and 2 decimals give 0x050802. Width
// and decimals must each stay below 256 or they spill into the next part.
uint32_t format_word(int type, int width, int decimals) {
    return static_cast<uint32_t>(type) << 16 | static_cast<uint32_t>(width) << 8 | static_cast<uint32_t>(decimals);
}

// Bytecode of the cases.
struct Compressor {
    Bytes &data;
    unsigned char codes[8] = {};
    int n = 0;
    std::string pending;
    // Fills an incomplete group with zero codes. Without a final call the last codes and units
    // would be lost.
    void flush() {
        if (n == 0) return;
        std::fill(codes + n, codes + 8, 0);
        data.raw(codes, 8);
        data.out += pending;
        pending.clear();
        n = 0;
    }
    void code(unsigned char c, const std::string *unit = nullptr) {
        if (n == 8) flush();
        codes[n++] = c;
        if (unit != nullptr) pending += *unit;
    }
};

}  // namespace

SavBuilder::Var &SavBuilder::numeric(const std::string &name, int format_type, int width, int decimals) {
    Var v;
    v.name = name;
    v.format_type = format_type;
    v.format_width = width;
    v.format_decimals = decimals;
    vars.push_back(v);
    return vars.back();
}

SavBuilder::Var &SavBuilder::string(const std::string &name, int32_t width) {
    Var v;
    v.name = name;
    v.width = width;
    v.format_type = 1;
    // Capped because the format word has one byte for the width.
    v.format_width = std::min(width, 255);
    v.format_decimals = 0;
    vars.push_back(v);
    return vars.back();
}

std::string SavBuilder::i32(int32_t v) const {
    Bytes b;
    b.big = big_endian;
    b.i32(v);
    return b.out;
}

// The 1-based position, in units, of a variable's first segment, or -1 if there is none. After a
// number and a 20-byte string of 3 units, the next variable is at 5. The value label records use
// these positions.
int32_t SavBuilder::units_of(int index) const {
    int32_t units = 0;
    for (const auto &s : segments_of(*this)) {
        if (s.var == index && s.piece == 0) return units + 1;
        units += s.units;
    }
    return -1;
}

std::string SavBuilder::build() const {
    Bytes b;
    b.big = big_endian;
    const auto segments = segments_of(*this);
    int32_t case_units = 0;
    for (const auto &s : segments) case_units += s.units;

    // Header.
    b.raw(compression == kZlib ? "$FL3" : "$FL2", 4);
    b.text(product, 60);
    b.i32(2);
    b.i32(case_units);
    b.i32(compression);
    b.i32(0);
    // -2 stands for the real number of cases; any other value is written as it is.
    b.i32(case_count == -2 ? static_cast<int32_t>(cases.size()) : case_count);
    // The bias of the bytecode, the same 100 that is added to small integers when the cases are
    // packed.
    b.f64(100.0);
    b.text("26 Dec 26", 9);
    b.text("04:00:00", 8);
    b.text(file_label, 64);
    b.text("", 3);

    // Variables.
    for (const auto &s : segments) {
        const Var &v = vars[static_cast<size_t>(s.var)];
        const bool first = s.piece == 0;
        b.i32(2);
        b.i32(s.width);
        b.i32(first && !v.label.empty() ? 1 : 0);
        // Must agree with the entries of `missing`, which are all written below whatever this
        // count says.
        b.i32(first ? v.missing_count : 0);
        const uint32_t fmt = s.width == 0 ? format_word(v.format_type, v.format_width, v.format_decimals)
                                          : format_word(1, std::min(s.width, 255), 0);
        b.i32(static_cast<int32_t>(fmt));
        b.i32(static_cast<int32_t>(fmt));
        b.text(s.name, 8);
        if (first && !v.label.empty()) {
            b.i32(static_cast<int32_t>(v.label.size()));
            // Padded to a multiple of 4, while the length before it is that of the bare label.
            b.text(v.label, (v.label.size() + 3) / 4 * 4);
        }
        if (first) {
            for (const auto &m : v.missing) {
                if (m.is_text()) b.text(std::get<std::string>(m.v), 8);
                else b.f64(std::get<double>(m.v));
            }
        }
        // Each further unit of a string gets a placeholder record of width -1, so that the
        // variable records add up to case_units.
        for (int k = 1; k < s.units; ++k) {
            b.i32(2);
            b.i32(-1);
            b.i32(0);
            b.i32(0);
            b.i32(0x011d01);
            b.i32(0x011d01);
            b.text("", 8);
        }
    }

    // Value labels.
    for (const auto &set : label_sets) {
        b.i32(3);
        b.i32(static_cast<int32_t>(set.labels.size()));
        for (const auto &[value, label] : set.labels) {
            if (value.is_text()) b.text(std::get<std::string>(value.v), 8);
            else b.f64(std::get<double>(value.v));
            const size_t n = std::min<size_t>(label.size(), 255);
            b.out += static_cast<char>(n);
            b.out += label.substr(0, n);
            // The length byte, the label and the blanks together fill whole units: 5 letters need
            // 2 blanks, 7 need none.
            const size_t pad = (8 - (1 + n) % 8) % 8;
            b.out.append(pad, ' ');
        }
        b.i32(4);
        b.i32(static_cast<int32_t>(set.variables.size()));
        for (int v : set.variables) b.i32(units_of(v));
    }

    if (!documents.empty()) {
        b.i32(6);
        b.i32(static_cast<int32_t>(documents.size()));
        for (const auto &d : documents) b.text(d, 80);
    }

    // Size and count are written as given and not checked against the length of the bytes.
    auto extension = [&](int32_t subtype, int32_t size, int32_t count, const std::string &bytes) {
        b.i32(7);
        b.i32(subtype);
        b.i32(size);
        b.i32(count);
        b.out += bytes;
    };
    if (version_major > 0) {
        Bytes m;
        m.big = big_endian;
        for (int32_t x : {version_major, 0, 0, -1, 1, 1, big_endian ? 1 : 2, code_page}) m.i32(x);
        extension(3, 4, 8, m.out);
    }
    for (const auto &e : early_extensions) extension(e.subtype, e.size, e.count, e.bytes);
    std::string long_names, very_long;
    for (const auto &v : vars) {
        if (!v.long_name.empty()) long_names += (long_names.empty() ? "" : "\t") + v.name + "=" + v.long_name;
        if (v.width > 255) {
            char w[16];
            std::snprintf(w, sizeof w, "%05d", v.width);
            // The zero byte is added as a one-character string, since a literal would end at it. A
            // variable BIG of width 600 gives "BIG=00600", a zero byte and a tab.
            very_long += v.name + "=" + w + std::string(1, '\0') + "\t";
        }
    }
    if (write_long_names && !long_names.empty())
        extension(13, 1, static_cast<int32_t>(long_names.size()), long_names);
    if (!very_long_text.empty()) very_long = very_long_text;
    if (!very_long.empty()) extension(14, 1, static_cast<int32_t>(very_long.size()), very_long);
    if (!encoding.empty()) extension(20, 1, static_cast<int32_t>(encoding.size()), encoding);
    for (const auto &e : extensions) extension(e.subtype, e.size, e.count, e.bytes);
    b.i32(999);
    b.i32(0);

    // Cases.
    Bytes data;
    data.big = big_endian;
    Compressor z{data, {}, 0, {}};
    for (const auto &row : cases) {
        for (const auto &s : segments) {
            const SavValue &value = row.at(static_cast<size_t>(s.var));
            if (s.width == 0) {
                const double d = std::get<double>(value.v);
                if (compression == kNone) {
                    data.f64(d);
                } else if (d == sav_sysmis()) {
                    z.code(255);
                } else if (d == std::floor(d) && d >= -99 && d <= 151 && !(d == 0 && std::signbit(d))) {
                    // -99 to 151 map to codes 1 to 251, clear of the padding code 0 and of the
                    // special codes from 252 up. Negative zero is stored raw, as it would lose its
                    // sign here.
                    z.code(static_cast<unsigned char>(d + 100));
                } else {
                    Bytes u;
                    u.big = big_endian;
                    u.f64(d);
                    z.code(253, &u.out);
                }
                continue;
            }
            const std::string &text = std::get<std::string>(value.v);
            std::string piece = s.piece * 255 < static_cast<int>(text.size()) ? text.substr(static_cast<size_t>(s.piece) * 255, 255) : "";
            // A full piece of 255 bytes fills 32 units, so its 256th byte is a blank that does not
            // belong to the value.
            piece.resize(static_cast<size_t>(s.units) * 8, ' ');
            for (int u = 0; u < s.units; ++u) {
                std::string unit = piece.substr(static_cast<size_t>(u) * 8, 8);
                if (compression == kNone) data.out += unit;
                else if (unit == std::string(8, ' ')) z.code(254);
                else z.code(253, &unit);
            }
        }
    }
    if (compression != kNone) {
        if (end_code) z.code(252);
        z.flush();
    }

    if (compression != kZlib) return b.out + data.out;

    // zlib: the header, the blocks, the trailer.
    const int64_t zheader = static_cast<int64_t>(b.out.size());
    std::vector<std::string> blocks;
    std::vector<int32_t> sizes;
    // zlib_block_size must be positive, or the loop would not advance.
    for (size_t at = 0; at < data.out.size(); at += static_cast<size_t>(zlib_block_size)) {
        const std::string part = data.out.substr(at, static_cast<size_t>(zlib_block_size));
        uLongf room = compressBound(static_cast<uLong>(part.size()));
        std::string packed(room, '\0');
        compress2(reinterpret_cast<Bytef *>(packed.data()), &room, reinterpret_cast<const Bytef *>(part.data()),
                  static_cast<uLong>(part.size()), 6);
        // compress2 has replaced the upper bound in `room` with the real packed length.
        packed.resize(room);
        blocks.push_back(packed);
        sizes.push_back(static_cast<int32_t>(part.size()));
    }
    // The 24 bytes are the three 64-bit numbers of the zlib header, written just below.
    int64_t offset = zheader + 24;
    for (const auto &blk : blocks) offset += static_cast<int64_t>(blk.size());
    const int64_t ztrailer = offset;
    const int64_t trailer_length = 24 + 24 * static_cast<int64_t>(blocks.size());
    b.i64(zheader);
    b.i64(ztrailer);
    b.i64(trailer_length);
    for (const auto &blk : blocks) b.out += blk;
    b.i64(-100);
    b.i64(0);
    b.i32(zlib_block_size);
    b.i32(static_cast<int32_t>(blocks.size()));
    // The uncompressed offsets count as if the bytecode directly followed the dictionary; the
    // others are real file positions. With zheader 1000 and a first block of 4096 bytes packed
    // into 300, the second entry holds 5096 and 1324.
    int64_t uofs = zheader, cofs = zheader + 24;
    for (size_t i = 0; i < blocks.size(); ++i) {
        b.i64(uofs);
        b.i64(cofs);
        b.i32(sizes[i]);
        b.i32(static_cast<int32_t>(blocks[i].size()));
        uofs += sizes[i];
        cofs += static_cast<int64_t>(blocks[i].size());
    }
    return b.out;
}

}  // namespace kr::test
