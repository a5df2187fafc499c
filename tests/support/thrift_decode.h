// A small Thrift compact-protocol decoder for tests and fuzz targets: it walks any structure into a
// tree of values, with a depth limit and bounds checks, so that a writer's footer can be read back
// without trusting the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kr::test {

struct ThriftValue {
    uint8_t code = 0;  // compact type code: 1/2 bool, 3 byte, 4 i16, 5 i32, 6 i64, 7 double, 8 binary, 9 list, 10 set, 12 struct
    int64_t number = 0;
    std::string text;
    uint8_t element_code = 0;
    std::vector<ThriftValue> elements;
    std::map<int16_t, ThriftValue> fields;
    std::vector<int16_t> order;  // field ids as they came

    bool has(int16_t id) const { return fields.count(id) != 0; }
    // An absent id gives a shared empty value with code 0 instead of inserting one, so lookups can
    // be chained through structs that lack a field.
    const ThriftValue &operator[](int16_t id) const {
        static const ThriftValue none;
        auto it = fields.find(id);
        return it == fields.end() ? none : it->second;
    }
};

// Reads forward through a buffer it doesn't own, which must outlive the decoding; the returned
// values hold copies. Once false, ok_ never turns true again, so one ok() check after read_struct
// covers the whole walk.
class ThriftDecoder {
public:
    ThriftDecoder(const unsigned char *data, size_t size) : p_(data), begin_(data), end_(data + size) {}

    // One structure up to its stop byte; ok() is false after any malformed or truncated input.
    ThriftValue read_struct(int depth = 0) {
        ThriftValue s;
        s.code = 12;
        int16_t last = 0;
        while (ok_) {
            if (depth > 32) return fail(s);
            const int b = byte();
            // byte() returns 0 at the end of the data, the same as a stop byte, so ok_ has to be
            // tested first.
            if (!ok_) break;
            if (b == 0) return s;
            const uint8_t code = static_cast<uint8_t>(b & 0x0F);
            int16_t id;
            // The high four bits are a step from the previous id: headers 0x15 and then 0x26 give
            // field 1 of code 5 and field 3 of code 6. A zero step means the id follows as a
            // zigzag varint.
            if ((b >> 4) != 0) id = static_cast<int16_t>(last + (b >> 4));
            else id = static_cast<int16_t>(unzig(varint()));
            last = id;
            ThriftValue v = value(code, depth);
            s.order.push_back(id);
            // A repeated id keeps its last value here, while order lists it each time.
            s.fields[id] = std::move(v);
        }
        return s;
    }

    bool ok() const { return ok_; }
    size_t consumed() const { return static_cast<size_t>(p_ - begin_); }

private:
    ThriftValue fail(ThriftValue v) {
        ok_ = false;
        return v;
    }
    int byte() {
        if (p_ >= end_) {
            ok_ = false;
            return 0;
        }
        return *p_++;
    }
    // Takes seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. A tenth
    // byte with its top bit still set fails.
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64 && ok_; shift += 7) {
            const int b = byte();
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
        ok_ = false;
        return 0;
    }
    // Turns 0, 1, 2, 3 into 0, -1, 1, -2; for 3 that is 1 ^ -1.
    static int64_t unzig(uint64_t z) { return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1); }

    ThriftValue value(uint8_t code, int depth) {
        ThriftValue v;
        v.code = code;
        switch (code) {
            case 1: v.number = 1; break;
            case 2: v.number = 0; break;
            case 3: v.number = static_cast<int8_t>(byte()); break;
            case 4:
            case 5:
            case 6: v.number = unzig(varint()); break;
            case 7:
                // The bytes are stepped over and number stays 0, so a double's value isn't kept.
                for (int i = 0; i < 8; ++i) byte();
                break;
            case 8: {
                const uint64_t n = varint();
                // Compared with the bytes left before p_ moves, so p_ can't pass end_.
                if (!ok_ || n > static_cast<uint64_t>(end_ - p_)) return fail(v);
                v.text.assign(reinterpret_cast<const char *>(p_), static_cast<size_t>(n));
                p_ += n;
                break;
            }
            case 9:
            case 10: {
                const int h = byte();
                uint64_t n = static_cast<uint64_t>(h >> 4);
                // The high four bits hold counts up to 14; 15 means the count follows as a varint.
                if (n == 15) n = varint();
                v.element_code = static_cast<uint8_t>(h & 0x0F);
                if (!ok_ || n > static_cast<uint64_t>(end_ - p_) + 1) return fail(v);
                for (uint64_t i = 0; i < n && ok_; ++i) {
                    if (v.element_code == 12) v.elements.push_back(read_struct(depth + 1));
                    else v.elements.push_back(value(v.element_code, depth + 1));
                }
                break;
            }
            case 12: v = read_struct(depth + 1); break;
            default: return fail(v);
        }
        return v;
    }

    const unsigned char *p_;
    const unsigned char *begin_;
    const unsigned char *end_;
    bool ok_ = true;
};

}  // namespace kr::test
