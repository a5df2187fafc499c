#include "formats/columnar_markup/arrow_schema.h"

#include <cstring>

#include "platform/transcoder.h"

namespace kr {

namespace {

// Arrow's union tags of Type and its FloatingPoint precisions.
constexpr uint8_t kArrowTypeInt = 2;
constexpr uint8_t kArrowTypeFloatingPoint = 3;
constexpr uint8_t kArrowTypeUtf8 = 5;
constexpr uint16_t kPrecisionSingle = 1;
constexpr uint16_t kPrecisionDouble = 2;

// A FlatBuffer string: u32 length, the bytes, a zero byte, zero padding to a multiple of 4.
constexpr size_t string_size(size_t length) { return 4 + (length / 4 + 1) * 4; }

size_t type_object_size(ArrowColumnType type) {
    switch (type) {
        case ArrowColumnType::int32:
        case ArrowColumnType::int64: return 20;
        case ArrowColumnType::float32:
        case ArrowColumnType::float64: return 16;
        case ArrowColumnType::utf8: return 8;
    }
    return 8;
}

struct Writer {
    unsigned char *p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8);
        p += 2;
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
        p += 4;
    }
    void text(const char *s, size_t n) {
        u32(static_cast<uint32_t>(n));
        if (n > 0) std::memcpy(p, s, n);
        p += n;
        const size_t pad = string_size(n) - 4 - n;  // the terminator and the padding
        std::memset(p, 0, pad);
        p += pad;
    }
};

}  // namespace

bool arrow_build_field(ArrowFieldObject &field, const char *name, size_t name_length, bool nullable,
                       ArrowColumnType type, const char *label, size_t label_length) {
    const size_t s = string_size(name_length);
    const size_t l = type_object_size(type);
    const size_t fixed = 24 + 8 + s + 12 + l + 8;
    if (label == nullptr) label_length = 0;
    // custom_metadata: an empty vector, or the vector of one KeyValue with its strings.
    constexpr size_t kEmptyVector = 8;
    constexpr size_t kLabelEntry = 12 + 8 + 12 + 12;  // vector and element offset, vtable, table, "Label"
    if (fixed + kEmptyVector > kArrowFieldObjectMax) return false;
    if (label_length > 0 && fixed + kLabelEntry + string_size(label_length) > kArrowFieldObjectMax) {
        const size_t room = kArrowFieldObjectMax - fixed - kLabelEntry - 8;
        label_length = static_cast<size_t>(utf8_fit_bytes(label, static_cast<int32_t>(room)));
    }
    const size_t custom = label_length > 0 ? kLabelEntry + string_size(label_length) : kEmptyVector;
    const size_t total = fixed + custom;
    field.bytes.assign(total, 0);

    Writer w{field.bytes.data()};
    w.u32(24);  // distance to the table
    w.u16(0);
    // vtable: its size, the object's size behind the soffset, then the offsets of name, nullable,
    // type_type, type, dictionary (absent), children and custom_metadata.
    w.u16(18);
    w.u16(static_cast<uint16_t>(total - 28));
    w.u16(4);
    w.u16(static_cast<uint16_t>(s + 11));
    w.u16(static_cast<uint16_t>(s + 15));
    w.u16(static_cast<uint16_t>(s + 16));
    w.u16(0);
    w.u16(static_cast<uint16_t>(s + l + 20));
    w.u16(static_cast<uint16_t>(s + l + 28));
    // The table.
    w.u32(18);  // soffset back to the vtable
    w.u32(4);   // name offset
    w.text(name, name_length);
    field.nullable_at = static_cast<size_t>(w.p - field.bytes.data()) + 3;
    w.u32(nullable ? 0x10000000u : 0);
    uint8_t tag = kArrowTypeUtf8;
    if (type == ArrowColumnType::int32 || type == ArrowColumnType::int64) tag = kArrowTypeInt;
    if (type == ArrowColumnType::float32 || type == ArrowColumnType::float64) tag = kArrowTypeFloatingPoint;
    w.u8(0), w.u8(0), w.u8(0), w.u8(tag);
    w.u32(type == ArrowColumnType::utf8 ? 8 : 12);  // type offset
    switch (type) {
        case ArrowColumnType::int32:
        case ArrowColumnType::int64:
            w.u16(8), w.u16(12), w.u16(8), w.u16(7);  // vtable: bitWidth at 8, is_signed at 7
            w.u32(8);
            w.u8(0), w.u8(0), w.u8(0), w.u8(1);
            w.u32(type == ArrowColumnType::int32 ? 32 : 64);
            break;
        case ArrowColumnType::float32:
        case ArrowColumnType::float64:
            w.u16(0);
            w.u16(6), w.u16(8), w.u16(6);  // vtable: precision at 6
            w.u32(6);
            w.u16(0);
            w.u16(type == ArrowColumnType::float32 ? kPrecisionSingle : kPrecisionDouble);
            break;
        case ArrowColumnType::utf8:
            w.u16(4), w.u16(4);
            w.u32(4);
            break;
    }
    w.u32(4), w.u32(0);  // children: an empty vector
    if (label_length == 0) {
        w.u32(4), w.u32(0);
    } else {
        w.u32(4), w.u32(1), w.u32(12);
        w.u16(8), w.u16(12), w.u16(4), w.u16(8);  // KeyValue vtable: key at 4, value at 8
        w.u32(8);                                 // soffset
        w.u32(8);                                 // key offset
        w.u32(static_cast<uint32_t>(string_size(5) + 4));  // value offset
        w.text("Label", 5);
        w.text(label, label_length);
    }
    return true;
}

void arrow_schema_message(const std::vector<ArrowFieldObject> &fields, std::vector<unsigned char> &out) {
    const size_t n = fields.size();
    size_t objects = 0;
    for (const ArrowFieldObject &f : fields) objects += f.bytes.size();
    const size_t head = n > 0 ? 44 + 4 * n : 48;
    const size_t length = head + objects;
    out.assign(8 + length, 0);

    Writer w{out.data()};
    w.u32(0xFFFFFFFFu);
    w.u32(static_cast<uint32_t>(length));
    unsigned char *const base = w.p;
    w.u32(16);                                         // root: the Message table
    w.u16(0);
    w.u16(10), w.u16(12), w.u16(6), w.u16(5), w.u16(8);  // Message vtable
    w.u32(10);                                         // Message table
    w.u8(0), w.u8(1);                                  // padding, header_type Schema
    w.u16(4);                                          // version V5
    w.u32(12);                                         // header offset, to 36
    w.u16(8), w.u16(8), w.u16(0), w.u16(4);            // Schema vtable
    w.u32(8);                                          // Schema table
    w.u32(4);                                          // fields offset, to 44
    w.u32(static_cast<uint32_t>(n));
    if (n == 0) return;
    // The objects go in back to front, so that the first column's object ends the buffer; the
    // element of column k points from its own place to that object's table (24 bytes in).
    size_t at = head;
    std::vector<size_t> table(n);
    for (size_t k = n; k-- > 0;) {
        std::memcpy(base + at, fields[k].bytes.data(), fields[k].bytes.size());
        table[k] = at + 24;
        at += fields[k].bytes.size();
    }
    for (size_t k = 0; k + 1 < n; ++k) {
        const size_t place = 48 + 4 * k;
        Writer e{base + place};
        e.u32(static_cast<uint32_t>(table[k] - place));
    }
}

}  // namespace kr
