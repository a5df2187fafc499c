/*
 * Turns typed values into Thrift compact bytes appended to one buffer. Operations work out their
 * exact size, ask room() for it, and only then let put_varint or memcpy advance offset_, as
 * neither checks the end itself. Field operations go through field_header, which encodes the id
 * against last_id_, while element operations leave last_id_ alone. Nested structures borrow
 * last_id_: the begin calls hand its outer value to the caller, who must give it back to
 * end_struct.
 */
#include "formats/columnar_markup/thrift_compact.h"

#include <cstring>
#include <limits>

namespace kr {

uint8_t thrift_compact_code(uint8_t thrift_type) {
    switch (thrift_type) {
        case kThriftStop: return 0;
        case kThriftBool: return 1;
        case kThriftByte: return 3;
        case kThriftDouble: return 7;
        case kThriftI16: return 4;
        case kThriftI32: return 5;
        case kThriftI64: return 6;
        case kThriftString: return 8;
        case kThriftStruct: return 12;
        case kThriftMap: return 11;
        case kThriftSet: return 10;
        case kThriftList: return 9;
        default: return 0xFF;
    }
}

namespace {

// The right shift smears the sign over the word, so small magnitudes of either sign stay small: 0,
// -1, 1, -2 become 0, 1, 2, 3. The left shift happens in int here, and the outer cast drops the
// 17th bit.
constexpr uint16_t zigzag16(int16_t v) {
    return static_cast<uint16_t>((static_cast<uint16_t>(v) << 1) ^ static_cast<uint16_t>(v >> 15));
}
constexpr uint32_t zigzag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
constexpr uint64_t zigzag64(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

}  // namespace

// Must agree with put_varint byte for byte, since room is reserved from this count: 127 takes 1
// byte, 128 takes 2.
size_t ThriftCompactEncoder::varint_size(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) v >>= 7, ++n;
    return n;
}

// Unchecked, so room for varint_size(v) must be granted first. 300 is written as 0xAC 0x02.
void ThriftCompactEncoder::put_varint(uint64_t v) {
    while (v >= 0x80) {
        buffer_[offset_++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    buffer_[offset_++] = static_cast<unsigned char>(v);
}

// Depends on last_id_, so it holds only until field_header moves it on.
size_t ThriftCompactEncoder::header_size(int16_t id) const {
    const int delta = static_cast<int>(id) - last_id_;
    return delta >= 1 && delta <= 15 ? 1 : 1 + varint_size(zigzag16(id));
}

int64_t ThriftCompactEncoder::field_header(uint8_t thrift_type, int16_t id) {
    const uint8_t code = thrift_compact_code(thrift_type);
    if (error_ != 0 || code == 0xFF || id == std::numeric_limits<int16_t>::min()) return fail();
    const int delta = static_cast<int>(id) - last_id_;
    // An i32 field 3 after field 1 is the single byte 0x25. Field 20 after field 1 (delta 19)
    // becomes 0x05 0x28; repeated or descending ids take this long form too.
    if (delta >= 1 && delta <= 15) {
        if (!room(1)) return -1;
        buffer_[offset_++] = static_cast<unsigned char>((delta << 4) | code);
    } else {
        const uint16_t z = zigzag16(id);
        if (!room(1 + varint_size(z))) return -1;
        buffer_[offset_++] = code;
        put_varint(z);
    }
    last_id_ = id;
    return offset();
}

int64_t ThriftCompactEncoder::i32_field(int16_t id, int32_t value) {
    if (value == std::numeric_limits<int32_t>::min()) return fail();
    const uint32_t z = zigzag32(value);
    // Room for the whole field first, so that a field is written whole or not at all.
    if (!room(header_size(id) + varint_size(z))) return -1;
    if (field_header(kThriftI32, id) < 0) return -1;
    if (!room(varint_size(z))) return -1;
    put_varint(z);
    return offset();
}

int64_t ThriftCompactEncoder::i64_field(int16_t id, int64_t value) {
    if (value == std::numeric_limits<int64_t>::min()) return fail();
    const uint64_t z = zigzag64(value);
    if (!room(header_size(id) + varint_size(z))) return -1;
    if (field_header(kThriftI64, id) < 0) return -1;
    if (!room(varint_size(z))) return -1;
    put_varint(z);
    return offset();
}

int64_t ThriftCompactEncoder::string_field(int16_t id, const char *text, size_t length) {
    if (length > std::numeric_limits<int32_t>::max()) return fail();
    if (!room(header_size(id) + varint_size(length) + length)) return -1;
    if (field_header(kThriftString, id) < 0) return -1;
    return string_element(text, length);
}

// A null text is written as an empty string, so the field is still present.
int64_t ThriftCompactEncoder::string_field(int16_t id, const char *text) {
    return string_field(id, text, text != nullptr ? std::strlen(text) : 0);
}

int64_t ThriftCompactEncoder::struct_field(int16_t id, const unsigned char *bytes, size_t length) {
    if (!room(header_size(id) + length)) return -1;
    if (field_header(kThriftStruct, id) < 0) return -1;
    if (!room(length)) return -1;
    if (length > 0) std::memcpy(buffer_ + offset_, bytes, length);
    offset_ += length;
    return offset();
}

int64_t ThriftCompactEncoder::list_header(uint8_t element_type, uint32_t count) {
    const uint8_t code = thrift_compact_code(element_type);
    if (error_ != 0 || code == 0xFF) return fail();
    // The high nibble 15 marks the long form, so a count of 15 already needs it: 15 i32 elements
    // give 0xF5 0x0F. The caller must then write exactly count elements; nothing here tallies
    // them.
    if (count <= 14) {
        if (!room(1)) return -1;
        buffer_[offset_++] = static_cast<unsigned char>((count << 4) | code);
    } else {
        if (!room(1 + varint_size(count))) return -1;
        buffer_[offset_++] = static_cast<unsigned char>(0xF0 | code);
        put_varint(count);
    }
    return offset();
}

int64_t ThriftCompactEncoder::string_element(const char *text, size_t length) {
    if (length > std::numeric_limits<int32_t>::max()) return fail();
    if (!room(varint_size(length) + length)) return -1;
    put_varint(length);
    if (length > 0) std::memcpy(buffer_ + offset_, text, length);
    offset_ += length;
    return offset();
}

int64_t ThriftCompactEncoder::i32_element(int32_t value) {
    if (value == std::numeric_limits<int32_t>::min()) return fail();
    const uint32_t z = zigzag32(value);
    if (!room(varint_size(z))) return -1;
    put_varint(z);
    return offset();
}

int64_t ThriftCompactEncoder::stop() {
    if (!room(1)) return -1;
    buffer_[offset_++] = 0;
    return offset();
}

// The saved value is taken after the header, so it is normally this field's own id:
// begin_struct_field(5) returns 5, and outer field 6 later has delta 1. A failed header shows only
// in the error flag.
int16_t ThriftCompactEncoder::begin_struct_field(int16_t id) {
    field_header(kThriftStruct, id);
    const int16_t saved = last_id_;
    last_id_ = 0;
    return saved;
}

int16_t ThriftCompactEncoder::begin_struct_element() {
    const int16_t saved = last_id_;
    last_id_ = 0;
    return saved;
}

// Nested structures must be closed innermost first, each with the value its own begin call
// returned, or later outer deltas are wrong.
int64_t ThriftCompactEncoder::end_struct(int16_t saved_last_id) {
    stop();
    last_id_ = saved_last_id;
    return offset();
}

}  // namespace kr
