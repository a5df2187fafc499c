// The Arrow schema a Parquet file carries in its footer under the key "ARROW:schema": an Arrow IPC
// Schema message (a FlatBuffer holding one Message table), built here by hand rather than by a
// FlatBuffers library.
//
// The stored bytes are the continuation marker 0xFFFFFFFF, the FlatBuffer's exact length (32-bit,
// little-endian, no padding to 8) and the FlatBuffer. Its layout, from the first byte:
//
//    0  root offset 16                     28  Schema vtable 8, 8, 0 (no endianness), 4 (fields)
//    4  2 bytes padding                    36  Schema table: soffset 8, fields offset 4
//    6  Message vtable 10, 12, 6, 5, 8     44  the fields vector: n, then n - 1 offsets
//   16  Message table: soffset 10, a       44+4n  the field objects, the last column's first
//       padding byte, header_type 1 (Schema), version 4 (V5), header offset 12
//
// Each field object opens with the word 24 (its distance to its own table), which is the n-th
// element of the fields vector for the first object placed and an unused word for the others;
// then 2 bytes padding, the 18-byte vtable and the table with name, nullable, the type union,
// children (always empty) and custom_metadata (one "Label" entry when the column has a label).
// Dates, times and datetimes are plain integers to Arrow; their meaning travels in the Parquet
// converted types only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

// The Arrow type of a column, by its Parquet physical type.
enum class ArrowColumnType : uint8_t {
    int32,    // INT32: bytes, integers, dates, times
    int64,    // INT64 and INT96: datetimes
    float32,  // FLOAT
    float64,  // DOUBLE
    utf8,     // BYTE_ARRAY
};

// The object sizes the vtable records are 16-bit; a label that would make its object larger is
// cut (at a character boundary) so that the object stays within this many bytes.
constexpr size_t kArrowFieldObjectMax = 32768;

// One field object, ready to be placed.
struct ArrowFieldObject {
    std::vector<unsigned char> bytes;
    size_t nullable_at = 0;  // the byte that holds the nullable flag
    void set_nullable(bool nullable) { bytes[nullable_at] = nullable ? 0x10 : 0; }
};

// Builds the field object of one column. The name is used whole; false when even the name alone
// does not fit kArrowFieldObjectMax.
bool arrow_build_field(ArrowFieldObject &field, const char *name, size_t name_length, bool nullable,
                       ArrowColumnType type, const char *label, size_t label_length);

// The whole message, marker and length included, over the field objects in column order.
void arrow_schema_message(const std::vector<ArrowFieldObject> &fields, std::vector<unsigned char> &out);

}  // namespace kr
