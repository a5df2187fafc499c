// Builds dBASE and FoxPro tables byte by byte for the reader's tests: the dBASE III family
// (dBASE III with or without memo fields, FoxPro and Visual FoxPro types, Clipper's long text
// fields) and dBASE II. Header fields the tests damage can be overridden.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

class DbfBuilder {
  public:
    struct Field {
        std::string name;
        char letter;
        uint32_t length;  // C fields: up to 65535 (the high byte goes into the decimal count)
        uint8_t decimals = 0;
        uint8_t flags = 0;  // Visual FoxPro: 0x02 nullable
    };

    explicit DbfBuilder(unsigned char version = 0x03) : version_(version) {}

    DbfBuilder &field(const std::string &name, char letter, uint32_t length, uint8_t decimals = 0, uint8_t flags = 0) {
        fields_.push_back({name, letter, length, decimals, flags});
        return *this;
    }
    // One record: the field bytes in order, without the deletion flag.
    DbfBuilder &record(const std::string &bytes, bool deleted = false) {
        records_ += (deleted ? '*' : ' ') + bytes;
        ++count_;
        return *this;
    }
    DbfBuilder &raw(const std::string &bytes) { tail_ += bytes; return *this; }
    DbfBuilder &count(uint32_t n) { count_override_ = n; return *this; }
    DbfBuilder &header_length(uint32_t n) { header_length_override_ = n; return *this; }
    DbfBuilder &record_length(uint32_t n) { record_length_override_ = n; return *this; }
    // Bytes between the 0x0D and the records (Visual FoxPro keeps 263 for its database path).
    DbfBuilder &backlink(size_t n) { backlink_ = n; return *this; }
    DbfBuilder &no_terminator() { terminator_ = false; return *this; }
    DbfBuilder &end_marker() { end_marker_ = true; return *this; }

    uint32_t natural_record_length() const {
        uint32_t n = 1;
        for (const Field &f : fields_) n += f.length;
        return n;
    }

    std::string build() const {
        if ((version_ & 7) == 2) return build_v2();
        std::string h(32, '\0');
        h[0] = static_cast<char>(version_);
        h[1] = 124, h[2] = 1, h[3] = 2;
        put32(h, 4, count_override_.value_or(count_));
        const uint32_t natural = 32 + 32 * static_cast<uint32_t>(fields_.size()) + (terminator_ ? 1 : 0) +
                                 static_cast<uint32_t>(backlink_);
        put16(h, 8, header_length_override_.value_or(natural));
        put16(h, 10, record_length_override_.value_or(natural_record_length()));
        for (const Field &f : fields_) {
            std::string d(32, '\0');
            d.replace(0, std::min<size_t>(f.name.size(), 11), f.name.substr(0, 11));
            d[11] = f.letter;
            d[16] = static_cast<char>(f.length & 0xFF);
            d[17] = static_cast<char>(f.letter == 'C' ? f.length >> 8 : f.decimals);
            d[18] = static_cast<char>(f.flags);
            h += d;
        }
        if (terminator_) h += '\x0D';
        h += std::string(backlink_, '\0');
        return h + records_ + (end_marker_ ? "\x1A" : "") + tail_;
    }

  private:
    static void put16(std::string &s, size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    }
    static void put32(std::string &s, size_t at, uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    }
    std::string build_v2() const {
        std::string h(521, '\0');
        h[0] = 2;
        put16(h, 1, count_override_.value_or(count_));
        h[3] = 24, h[4] = 1, h[5] = 2;
        put16(h, 6, record_length_override_.value_or(natural_record_length()));
        size_t at = 8;
        for (const Field &f : fields_) {
            h.replace(at, std::min<size_t>(f.name.size(), 11), f.name.substr(0, 11));
            h[at + 11] = f.letter;
            h[at + 12] = static_cast<char>(f.length);
            h[at + 15] = static_cast<char>(f.decimals);
            at += 16;
        }
        if (terminator_) h[at] = '\x0D';
        return h + records_ + (end_marker_ ? "\x1A" : "") + tail_;
    }

    unsigned char version_;
    std::vector<Field> fields_;
    std::string records_, tail_;
    uint32_t count_ = 0;
    std::optional<uint32_t> count_override_, header_length_override_, record_length_override_;
    size_t backlink_ = 0;
    bool terminator_ = true;
    bool end_marker_ = false;
};

// The little-endian bytes of an unsigned 32-bit number, for I and T fields.
inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

}  // namespace kr::test
