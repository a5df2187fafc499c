// A test-side view of a written SPSS system file: the header fields, the dictionary records in
// order and the cases decoded from the bytecode, so that writer tests can state what a file holds
// without reading it through the library's own reader. Handles both byte orders (told by the
// layout code) and reports what it could not parse in `error`.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kr::test {

// Holds a written system file as parsed fields, filled in one forward pass by the constructor.
// parse() goes through the header, then the dictionary records up to type 999, then the data as
// bytecode blocks. The sequential reads go through take(), which moves a shared position and keeps
// the first truncation message. A short read yields zeros, so the dictionary loop tests error once
// per record instead of after every field. Test error before relying on the contents, since a
// failed parse leaves whatever was read up to then.
class SavFileView {
  public:
    struct VariableRecord {
        int32_t type = 0;
        int32_t has_label = 0;
        int32_t missing_count = 0;
        uint32_t print = 0;
        uint32_t write = 0;
        std::string name;   // 8 bytes, blanks kept
        std::string label;  // when has_label
        std::vector<double> missing;
    };
    struct ValueLabelSet {
        std::vector<std::pair<std::string, std::string>> labels;  // raw 8-byte value, label
        std::vector<int32_t> indexes;                             // record 4
    };
    struct Extension {
        int32_t subtype = 0;
        int32_t size = 0;
        int32_t count = 0;
        std::string data;
    };
    // One decoded unit of a case: a code 1-251 becomes its number, 253 the raw unit.
    struct Unit {
        int code = 0;
        std::string raw;  // 8 bytes for 253
        double number(bool swapped) const;
    };

    std::vector<unsigned char> bytes;
    std::string error;
    bool swapped = false;
    int32_t layout_code = 0, case_size = 0, compression = 0, weight = 0, case_count = 0;
    double bias = 0;
    std::string product, date_time, file_label;  // file_label: 64 bytes, blanks kept
    // One entry per type 2 record, so a string's continuation records count as entries too.
    std::vector<VariableRecord> variables;
    std::vector<ValueLabelSet> label_sets;
    std::vector<Extension> extensions;
    std::vector<int> codes;        // every code of the data, padding and end included
    std::vector<Unit> units;       // the units in order (codes 0 and 252 excluded)
    size_t data_offset = 0;

    SavFileView() = default;
    explicit SavFileView(std::vector<unsigned char> file) : bytes(std::move(file)) { parse(); }

    // Returns the first match in file order, or null when there is none. The pointer points into
    // extensions and lasts only as long as that vector is unchanged.
    const Extension *extension(int32_t subtype) const {
        for (const Extension &e : extensions)
            if (e.subtype == subtype) return &e;
        return nullptr;
    }
    // Does no range check: offset + 4 must not exceed bytes.size(). It leaves the parse position
    // alone.
    int32_t i32_at(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return static_cast<int32_t>(swapped ? __builtin_bswap32(v) : v);
    }
    // The i32 elements of an extension of element size 4.
    std::vector<int32_t> ints(const Extension &e) const {
        // A tail shorter than 4 bytes is dropped: 10 bytes of data give two integers.
        std::vector<int32_t> out;
        for (size_t i = 0; i + 4 <= e.data.size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, e.data.data() + i, 4);
            out.push_back(static_cast<int32_t>(swapped ? __builtin_bswap32(v) : v));
        }
        return out;
    }

  private:
    size_t at_ = 0;
    // When fewer than n bytes are left, the output is zeroed and the position jumps to the end, so
    // later non-empty reads fail too while error keeps the first offset.
    bool take(void *out, size_t n) {
        if (at_ + n > bytes.size()) {
            if (error.empty()) error = "truncated at " + std::to_string(at_);
            std::memset(out, 0, n);
            at_ = bytes.size();
            return false;
        }
        std::memcpy(out, bytes.data() + at_, n);
        at_ += n;
        return true;
    }
    int32_t i32() {
        uint32_t v = 0;
        take(&v, 4);
        return static_cast<int32_t>(swapped ? __builtin_bswap32(v) : v);
    }
    double f64() {
        uint64_t v = 0;
        take(&v, 8);
        if (swapped) v = __builtin_bswap64(v);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string text(size_t n) {
        std::string s(n, '\0');
        take(s.data(), n);
        return s;
    }
    void parse();
};

// Codes other than 253 are turned into numbers with a fixed 100, not the header's bias: code 101
// is 1 and code 1 is -99. For 253 the raw bytes are taken as a double, so call this only for
// numeric units.
inline double SavFileView::Unit::number(bool is_swapped) const {
    if (code != 253) return code - 100.0;
    uint64_t v;
    std::memcpy(&v, raw.data(), 8);
    if (is_swapped) v = __builtin_bswap64(v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

inline void SavFileView::parse() {
    if (bytes.size() < 176) {
        error = "no header";
        return;
    }
    uint32_t code;
    std::memcpy(&code, bytes.data() + 64, 4);
    // The layout code is read in host order first. A 2 or 3 means the file matches the host;
    // anything else is taken as the other byte order. This must be settled before the first i32().
    swapped = code != 2 && code != 3;
    at_ = 4;
    product = text(60);
    layout_code = i32();
    case_size = i32();
    compression = i32();
    weight = i32();
    case_count = i32();
    bias = f64();
    date_time = text(17);
    file_label = text(64);
    text(3);
    for (;;) {
        const int32_t type = i32();
        // Catches truncation in this type word as well as anywhere in the record before it.
        if (!error.empty()) return;
        if (type == 2) {
            VariableRecord r;
            r.type = i32();
            r.has_label = i32();
            r.missing_count = i32();
            r.print = static_cast<uint32_t>(i32());
            r.write = static_cast<uint32_t>(i32());
            r.name = text(8);
            if (r.has_label) {
                const int32_t n = i32();
                r.label = text(static_cast<size_t>(n));
                // Labels are padded to a multiple of 4: a length of 5 skips 3 bytes, a length of 8
                // none.
                text(static_cast<size_t>((4 - n % 4) % 4));
            }
            if (r.missing_count < -3 || r.missing_count > 3) {
                error = "missing count";
                return;
            }
            // A negative count marks a range but its magnitude still tells how many doubles
            // follow: -3 reads three.
            for (int32_t i = 0; i < (r.missing_count < 0 ? -r.missing_count : r.missing_count); ++i)
                r.missing.push_back(f64());
            variables.push_back(r);
        } else if (type == 3) {
            ValueLabelSet set;
            const int32_t n = i32();
            for (int32_t i = 0; i < n && error.empty(); ++i) {
                std::string value = text(8);
                unsigned char length = 0;
                take(&length, 1);
                std::string label = text(length);
                // The length byte and the label together fill a multiple of 8: length 4 skips 3
                // bytes, length 7 none.
                text(static_cast<size_t>((8 - (length + 1) % 8) % 8));
                set.labels.emplace_back(value, label);
            }
            if (i32() != 4) {
                error = "record 3 without record 4";
                return;
            }
            const int32_t k = i32();
            for (int32_t i = 0; i < k && error.empty(); ++i) set.indexes.push_back(i32());
            label_sets.push_back(set);
        } else if (type == 7) {
            Extension e;
            e.subtype = i32();
            e.size = i32();
            e.count = i32();
            e.data = text(static_cast<size_t>(e.size) * static_cast<size_t>(e.count));
            extensions.push_back(e);
        } else if (type == 999) {
            i32();
            break;
        } else {
            error = "unknown record " + std::to_string(type);
            return;
        }
    }
    data_offset = at_;
    bool ended = false;
    // Eight codes come first, then the raw units of that block's 253 codes in the same order, so
    // text(8) below continues right after the block.
    while (!ended && at_ < bytes.size()) {
        unsigned char block[8];
        if (!take(block, 8)) return;
        for (unsigned char c : block) {
            codes.push_back(c);
            // Codes behind 252 in the same block are recorded as padding but no longer
            // interpreted.
            if (ended) continue;
            if (c == 0) continue;
            if (c == 252) {
                ended = true;
                continue;
            }
            Unit u;
            u.code = c;
            if (c == 253) u.raw = text(8);
            units.push_back(u);
        }
    }
    if (!ended) error = "no end code";
    // After the end code nothing but the rest of its own block may follow.
    if (at_ != bytes.size()) error = "bytes after the end code";
}

}  // namespace kr::test
