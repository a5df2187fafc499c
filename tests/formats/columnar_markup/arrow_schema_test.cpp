// The Arrow schema message, checked on its bytes: one column of each type family, names padded
// to their strings, nullability always present, labels as custom metadata.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/columnar_markup/arrow_schema.h"

namespace kr::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads a little-endian word; the caller must make sure that at + 3 is inside the buffer. The top
// byte is cast before its shift because it would otherwise be promoted to a signed int, which a
// byte of 0x80 or more would overflow.
uint32_t u32_at(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(ArrowSchema, OneInt32ColumnWithAFourCharacterName) {
    std::vector<ArrowFieldObject> fields(1);
    ASSERT_TRUE(arrow_build_field(fields[0], "abcd", 4, false, ArrowColumnType::int32, nullptr, 0));
    // The table starts at byte 24, after 6 leading bytes and the 18-byte vtable, and its soffset
    // of 18 leads back to byte 6. Vtable entries count from the table: nullable is 23, so byte 47,
    // and the type offset is 28, so byte 52. The 12 stored there leads to the Int table at 64.
    const Bytes field = {
        0x18, 0, 0, 0, 0, 0,                                               // leading word 24, padding
        18, 0, 64, 0, 4, 0, 23, 0, 27, 0, 28, 0, 0, 0, 52, 0, 60, 0,       // vtable
        18, 0, 0, 0, 4, 0, 0, 0,                                           // soffset, name offset
        4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0,                        // name: 12 bytes
        0, 0, 0, 0,                                                        // nullable 0, present
        0, 0, 0, 2,                                                        // type union tag Int
        12, 0, 0, 0,                                                       // type offset
        8, 0, 12, 0, 8, 0, 7, 0, 8, 0, 0, 0, 0, 0, 0, 1, 32, 0, 0, 0,      // Int: 32 bits, signed
        4, 0, 0, 0, 0, 0, 0, 0,                                            // children: empty
        4, 0, 0, 0, 0, 0, 0, 0,                                            // custom_metadata: empty
    };
    EXPECT_EQ(fields[0].bytes, field);

    Bytes message;
    arrow_schema_message(fields, message);
    // The length 140 leaves out the 8 bytes of marker and length: 48 bytes of message and schema
    // plus the 92-byte field object. The object's leading word also serves as the field vector's
    // only element, so no separate offset is written.
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 140, 0, 0, 0,
                      16, 0, 0, 0, 0, 0, 10, 0, 12, 0, 6, 0, 5, 0, 8, 0,  // root, Message vtable
                      10, 0, 0, 0, 0, 1, 4, 0, 12, 0, 0, 0,               // Message table
                      8, 0, 8, 0, 0, 0, 4, 0, 8, 0, 0, 0, 4, 0, 0, 0,     // Schema vtable and table
                      1, 0, 0, 0};                                         // one field, then its object
    expected.insert(expected.end(), field.begin(), field.end());
    EXPECT_EQ(message, expected);
}

TEST(ArrowSchema, LabelsNullabilityAndTypes) {
    struct Case {
        ArrowColumnType type;
        uint8_t tag;
        size_t type_size;
    };
    // type_size covers the type's vtable and table together, 8 + 12 for int64; everything after
    // the type moves by it.
    const Case cases[] = {{ArrowColumnType::int64, 2, 20}, {ArrowColumnType::float32, 3, 16},
                          {ArrowColumnType::float64, 3, 16}, {ArrowColumnType::utf8, 5, 8}};
    for (const Case &c : cases) {
        ArrowFieldObject f;
        ASSERT_TRUE(arrow_build_field(f, "x", 1, true, c.type, "Größe", std::strlen("Größe")));
        const size_t s = 8;  // "x": length, byte, terminator, padding
        // After the 24 bytes come soffset and name offset (8), the name (s) and a four-byte slot
        // whose last byte is the flag, which gives 24 + s + 11. True is stored as 0x10.
        EXPECT_EQ(f.bytes[24 + s + 11], 0x10);
        EXPECT_EQ(f.nullable_at, 24 + s + 11);
        EXPECT_EQ(f.bytes[24 + s + 15], c.tag);
        // The 28 is made up of 8 bytes of soffset and name offset, 4 each for the nullable slot,
        // the type tag and the type offset, and 8 for the empty children.
        const size_t custom = 24 + s + c.type_size + 28;
        EXPECT_EQ(u32_at(f.bytes, custom + 4), 1u);                      // one KeyValue
        EXPECT_EQ(std::string(f.bytes.begin() + custom + 36, f.bytes.begin() + custom + 41), "Label");
        EXPECT_EQ(u32_at(f.bytes, custom + 44), 7u);                     // the label's bytes
        EXPECT_EQ(std::string(f.bytes.begin() + custom + 48, f.bytes.begin() + custom + 55), "Größe");
        EXPECT_EQ(f.bytes.size() % 4, 0u);
        // nullable_at lets the flag be changed in the finished bytes without building the field
        // again.
        f.set_nullable(false);
        EXPECT_EQ(f.bytes[f.nullable_at], 0);
    }
    // An empty label is no label.
    ArrowFieldObject a, b;
    ASSERT_TRUE(arrow_build_field(a, "x", 1, false, ArrowColumnType::utf8, "", 0));
    ASSERT_TRUE(arrow_build_field(b, "x", 1, false, ArrowColumnType::utf8, nullptr, 0));
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(ArrowSchema, FieldVectorPointsEachElementAtItsTable) {
    std::vector<ArrowFieldObject> fields(3);
    ASSERT_TRUE(arrow_build_field(fields[0], "first", 5, true, ArrowColumnType::utf8, "a label", 7));
    ASSERT_TRUE(arrow_build_field(fields[1], "b", 1, false, ArrowColumnType::float64, nullptr, 0));
    ASSERT_TRUE(arrow_build_field(fields[2], "c", 1, false, ArrowColumnType::int32, nullptr, 0));
    Bytes m;
    arrow_schema_message(fields, m);
    const size_t base = 8;
    // The element count sits at 44, so the three elements are at 48, 52 and 56.
    ASSERT_EQ(u32_at(m, base + 44), 3u);
    // The last column's object comes first; the first column's ends the buffer.
    const size_t last_object = 44 + 4 * 3;
    EXPECT_EQ(u32_at(m, base + last_object), 24u);
    const size_t first_object = m.size() - base - fields[0].bytes.size();
    // A vector offset counts from the element's own position, so 48 is added before comparing, and
    // 24 steps from the object's start to its table.
    EXPECT_EQ(48 + u32_at(m, base + 48), first_object + 24);
    const size_t middle_object = last_object + fields[2].bytes.size();
    EXPECT_EQ(52 + u32_at(m, base + 52), middle_object + 24);
    EXPECT_EQ(u32_at(m, 4), m.size() - 8);
}

TEST(ArrowSchema, OverlongLabelIsCutAtACharacter) {
    std::string label;
    // Each é takes two bytes in UTF-8, so the label is 40000 bytes long.
    for (int i = 0; i < 20000; ++i) label += "é";
    ArrowFieldObject f;
    ASSERT_TRUE(arrow_build_field(f, "x", 1, false, ArrowColumnType::utf8, label.data(), label.size()));
    EXPECT_LE(f.bytes.size(), kArrowFieldObjectMax);
    const size_t custom = 24 + 8 + 8 + 28;
    const uint32_t kept = u32_at(f.bytes, custom + 44);
    // An even length means that no character was split; the lower bound below shows that the label
    // was shortened and not dropped.
    EXPECT_EQ(kept % 2, 0u);
    EXPECT_GT(kept, 30000u);
}

}  // namespace
}  // namespace kr::test
