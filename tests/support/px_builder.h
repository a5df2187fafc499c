// Builds Paradox tables (.db) byte by byte for the reader's tests: any field types (memo kinds
// and BCD included), blocks filled as the test asks, header fields the tests damage, and the
// field encodings as stand-alone helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

// Setter calls collect fields, blocks and header overrides, and build() lays them out as one
// string: a 2048-byte header, then each block at its full size. The setters return the builder, so
// calls chain, and nothing is laid out until build(), which changes no state and can be called
// again after more setters. Field order decides the order of descriptors and names in the header,
// and block order decides the block links. Records arrive as ready bytes, which a test can join
// from the static encoders in field order; build() does not check them against the field types.
class PxBuilder {
  public:
    struct Field {
        std::string name;
        uint8_t type;
        uint8_t size;
    };

    explicit PxBuilder(uint8_t version = 12, uint8_t block_kb = 1) : version_(version), block_kb_(block_kb) {}

    PxBuilder &field(const std::string &name, uint8_t type, uint8_t size) {
        fields_.push_back({name, type, size});
        return *this;
    }
    // One block holding these records (each the record's bytes; shorter ones are zero-padded).
    PxBuilder &block(const std::vector<std::string> &records) {
        blocks_.push_back(records);
        return *this;
    }
    PxBuilder &records(uint32_t n) { records_ = n; return *this; }
    PxBuilder &file_type(uint8_t n) { file_type_ = n; return *this; }
    PxBuilder &password() { password_ = true; return *this; }
    PxBuilder &code_page(uint16_t n) { code_page_ = n; return *this; }
    // Unlike records() and field_count(), which change only a header value, this also sets the
    // stride at which build() places the records in the blocks.
    PxBuilder &record_size(uint16_t n) { record_size_ = n; return *this; }
    PxBuilder &field_count(uint16_t n) { field_count_ = n; return *this; }

    uint32_t natural_record_size() const {
        uint32_t n = 0;
        // Two types have a fixed length whatever their size says: 0x17 takes 17 bytes, the length
        // bcd() returns, and 0x0D takes 10. A field of size 8 and one of type 0x17 make 25.
        for (const Field &f : fields_) n += f.type == 0x17 ? 17 : f.type == 0x0D ? 10 : f.size;
        return n;
    }

    std::string build() const {
        const uint32_t rs = record_size_.value_or(natural_record_size());
        std::string h(2048, '\0');
        size_t at = version_ >= 5 ? 0x78 : 0x58;
        for (const Field &f : fields_) {
            h[at++] = static_cast<char>(f.type);
            h[at++] = static_cast<char>(f.size);
        }
        // Four bytes for each field and four more stay zero. With version 12 and one field, the
        // type and size pair ends at 122, the table name goes to 130 and the field names start at
        // 391.
        at += 4 * fields_.size() + 4;
        const std::string table = "table.db";
        h.replace(at, table.size(), table);
        at += version_ >= 12 ? 261 : 79;
        for (const Field &f : fields_) {
            h.replace(at, f.name.size(), f.name);
            // The extra byte is the terminating zero, already present from the fill of h. All
            // names must end within the 2048 bytes, or the blocks move from their place.
            at += f.name.size() + 1;
        }
        put16(h, 0x00, rs);
        put16(h, 0x02, 2048);
        h[0x04] = static_cast<char>(file_type_);
        h[0x05] = static_cast<char>(block_kb_);
        uint32_t total = 0;
        for (const auto &b : blocks_) total += static_cast<uint32_t>(b.size());
        put32(h, 0x06, records_.value_or(total));
        put16(h, 0x21, field_count_.value_or(static_cast<uint16_t>(fields_.size())));
        if (password_) h[0x25] = 1;
        h[0x39] = static_cast<char>(version_);
        put16(h, 0x6A, code_page_);
        std::string out = h;
        const size_t block = size_t{block_kb_} * 1024;
        for (size_t i = 0; i < blocks_.size(); ++i) {
            std::string b(block, '\0');
            // Links count blocks from 1, so block i points forward to i + 2 and back to i, with 0
            // at both ends of the chain. The middle one of three blocks holds 3 and 1.
            put16(b, 0, i + 1 == blocks_.size() ? 0 : static_cast<uint32_t>(i + 2));
            put16(b, 2, static_cast<uint32_t>(i));
            // The offset of the last record, not a count: three records of 10 bytes give 20.
            // Signed arithmetic makes an empty block give -10, stored as 0xFFF6.
            put16(b, 4, static_cast<uint32_t>((static_cast<int32_t>(blocks_[i].size()) - 1) * static_cast<int32_t>(rs)));
            for (size_t r = 0; r < blocks_[i].size(); ++r) {
                std::string rec = blocks_[i][r];
                // Cuts a longer record too, so that the replace keeps the block's length. The
                // caller must keep 6 + count * rs within the block size.
                rec.resize(rs, '\0');
                b.replace(6 + r * rs, rs, rec);
            }
            out += b;
        }
        return out;
    }

    // Field encodings.
    static std::string be(uint64_t v, int n) {
        std::string s(static_cast<size_t>(n), '\0');
        // Filled from the last byte back, so a small value gets leading zeros and bits beyond n
        // bytes are dropped: be(0x0102, 4) is 00 00 01 02.
        for (int i = n - 1; i >= 0; --i, v >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
        return s;
    }
    static std::string flipped(int64_t v, int n) {
        std::string s = be(static_cast<uint64_t>(v), n);
        // Inverting the sign bit makes byte order follow numeric order: in two bytes, -1 becomes
        // 7F FF and 1 becomes 80 01.
        s[0] = static_cast<char>(s[0] ^ 0x80);
        return s;
    }
    static std::string number(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        std::string s = be(bits, 8);
        // Complementing a negative number puts larger magnitudes first in byte order: 1.0 starts
        // BF F0, -1.0 starts 40 0F. Negative zero is not below 0, so it takes the other branch and
        // encodes like zero.
        if (d < 0) {
            for (char &c : s) c = static_cast<char>(~c);
        } else {
            s[0] = static_cast<char>(s[0] | 0x80);
        }
        return s;
    }
    static std::string timestamp(double ms) {
        uint64_t bits;
        std::memcpy(&bits, &ms, 8);
        std::string s = be(bits, 8);
        s[0] = static_cast<char>(s[0] | 0x80);
        return s;
    }
    // 32 digits (right-aligned) with `scale` decimals.
    static std::string bcd(const std::string &digits, int scale, bool negative) {
        // At most 32 digits may be passed, since the subtraction is unsigned.
        std::string all = std::string(32 - digits.size(), '0') + digits;
        std::string s(17, '\0');
        s[0] = static_cast<char>((negative ? 0 : 0x80) | scale);
        for (int i = 0; i < 32; ++i) {
            int d = all[static_cast<size_t>(i)] - '0';
            // Negative numbers store each digit as 15 - d, the padding zeros included. "1234" with
            // scale 2 gives 0x82 and ends in 12 34; negative, it gives 0x02 and ends in ED CB,
            // with FF before them.
            if (negative) d = 15 - d;
            s[static_cast<size_t>(1 + i / 2)] = static_cast<char>(s[static_cast<size_t>(1 + i / 2)] | (i % 2 == 0 ? d << 4 : d));
        }
        return s;
    }
    static std::string alpha(const std::string &text, size_t size) {
        std::string s = text;
        s.resize(size, '\0');
        return s;
    }

  private:
    static void put16(std::string &s, size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string &s, size_t at, uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    }

    uint8_t version_;
    uint8_t block_kb_;
    std::vector<Field> fields_;
    std::vector<std::vector<std::string>> blocks_;
    // Unset means that build() derives the value; an optional, unlike a reserved number, lets a
    // test write 0 as well.
    std::optional<uint32_t> records_;
    std::optional<uint16_t> record_size_;
    std::optional<uint16_t> field_count_;
    uint8_t file_type_ = 2;
    bool password_ = false;
    uint16_t code_page_ = 0;
};

}  // namespace kr::test
