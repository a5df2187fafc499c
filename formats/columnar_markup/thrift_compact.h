// A small encoder for the Thrift compact protocol, enough for Parquet page headers and footers:
// structures of i32, i64, string, list and nested-structure fields.
//
// The encoder writes into a caller's buffer at a running offset and never allocates. It knows the
// buffer's end: an operation that would pass it sets the error flag and writes nothing, and so
// does a value the protocol's zigzag form cannot carry (the most negative value of its width).
// Once the flag is set every later operation answers -1 without writing, so a caller checks once,
// after the whole structure.
//
// Compact protocol in brief: a field header is one byte, (id delta << 4) | type code, when the id
// is 1 to 15 above the previous field's id in the same structure, else the type code alone and the
// id as a zigzag varint. Integers are zigzag varints (7 bits a byte, least significant first).
// A string is its byte length as a varint and the bytes. A list header is (count << 4) | element
// code for up to 14 elements, else 0xF0 | code and the count as a varint. A structure ends with a
// stop byte 0, and each structure counts its field ids from 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

// Thrift type numbers (those of the Thrift IDL); the encoder maps them to compact codes.
enum ThriftType : uint8_t {
    kThriftStop = 0,
    kThriftBool = 2,
    kThriftByte = 3,
    kThriftDouble = 4,
    kThriftI16 = 6,
    kThriftI32 = 8,
    kThriftI64 = 10,
    kThriftString = 11,
    kThriftStruct = 12,
    kThriftMap = 13,
    kThriftSet = 14,
    kThriftList = 15,
};

// The compact code of a Thrift type; 0xFF for the numbers that have none (1, 5, 7, 9, above 15).
uint8_t thrift_compact_code(uint8_t thrift_type);

class ThriftCompactEncoder {
public:
    ThriftCompactEncoder(unsigned char *buffer, size_t size) : buffer_(buffer), size_(size) {}

    // Each operation answers the new offset, or -1 when the error flag is set.
    int64_t field_header(uint8_t thrift_type, int16_t id);
    int64_t i32_field(int16_t id, int32_t value);
    int64_t i64_field(int16_t id, int64_t value);
    int64_t string_field(int16_t id, const char *text, size_t length);
    int64_t string_field(int16_t id, const char *text);  // up to the terminator
    // A structure encoded separately (its bytes end with their own stop byte).
    int64_t struct_field(int16_t id, const unsigned char *bytes, size_t length);
    int64_t list_header(uint8_t element_type, uint32_t count);
    int64_t string_element(const char *text, size_t length);
    int64_t i32_element(int32_t value);
    int64_t stop();

    // Nested structures written in place: the field header (or nothing, for a list element), then
    // the structure's fields with their own id count, then end_struct, which writes the stop byte
    // and restores the outer count. The bytes equal those of struct_field over a separate encoding.
    int16_t begin_struct_field(int16_t id);
    int16_t begin_struct_element();
    int64_t end_struct(int16_t saved_last_id);

    int64_t offset() const { return error_ != 0 ? -1 : static_cast<int64_t>(offset_); }
    size_t size() const { return offset_; }  // bytes written so far
    int error() const { return error_; }
    int16_t last_id() const { return last_id_; }
    void reset(unsigned char *buffer, size_t size) {
        buffer_ = buffer, size_ = size, offset_ = 0, last_id_ = 0, error_ = 0;
    }

private:
    bool room(size_t n) {
        if (error_ != 0) return false;
        if (size_ - offset_ < n) {
            error_ = -1;
            return false;
        }
        return true;
    }
    void put_varint(uint64_t v);
    static size_t varint_size(uint64_t v);
    size_t header_size(int16_t id) const;
    int64_t fail() {
        error_ = -1;
        return -1;
    }

    unsigned char *buffer_;
    size_t size_;
    size_t offset_ = 0;
    int16_t last_id_ = 0;
    int error_ = 0;
};

}  // namespace kr
