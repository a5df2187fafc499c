// The Thrift compact encoder, checked on its bytes: field and list headers, zigzag varints,
// nested structures and the refusals (the most negative value, the buffer's end).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "formats/columnar_markup/thrift_compact.h"

namespace kr::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes into a vector, so that one comparison covers length and content and a failure
// prints both sides.
Bytes bytes_of(const unsigned char *b, size_t n) { return Bytes(b, b + n); }

TEST(ThriftCompactEncoder, FieldsListsAndValues) {
    struct Case {
        const char *what;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*encode)(ThriftCompactEncoder &);
        Bytes expected;
    };
    // A short field header holds the id's increase in the high four bits and the type in the low
    // four: id 1 after 0 with i32 (5) is 0x15. Otherwise the type stands alone and the id follows
    // as a zigzag varint, 20 as 0x28. Zigzag maps 3 to 6 and -1 to 1. Lists hold counts up to 14
    // in the header, so 15 needs the extra byte 0x0F.
    const Case cases[] = {
        {"i32 id 1 value 0 in a fresh structure", [](ThriftCompactEncoder &e) { e.i32_field(1, 0); }, {0x15, 0x00}},
        {"i32 value 3 and -1", [](ThriftCompactEncoder &e) { e.i32_field(1, 3), e.i32_field(2, -1); },
         {0x15, 0x06, 0x15, 0x01}},
        {"struct id 5 after id 3", [](ThriftCompactEncoder &e) { e.i32_field(3, 1), e.field_header(kThriftStruct, 5); },
         {0x35, 0x02, 0x2C}},
        {"id 20 after 0 takes the long header",
         [](ThriftCompactEncoder &e) { e.i32_field(20, 1); }, {0x05, 0x28, 0x02}},
        {"a delta of 0 takes the long header too",
         [](ThriftCompactEncoder &e) { e.i32_field(1, 1), e.i32_field(1, 1); }, {0x15, 0x02, 0x05, 0x02, 0x02}},
        {"i64 of 2^40", [](ThriftCompactEncoder &e) { e.i64_field(1, int64_t{1} << 40); },
         {0x16, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}},
        {"string field", [](ThriftCompactEncoder &e) { e.string_field(4, "root"); }, {0x48, 4, 'r', 'o', 'o', 't'}},
        {"list of 2 i32", [](ThriftCompactEncoder &e) { e.list_header(kThriftI32, 2), e.i32_element(0), e.i32_element(3); },
         {0x25, 0x00, 0x06}},
        {"list of 15 structures", [](ThriftCompactEncoder &e) { e.list_header(kThriftStruct, 15); }, {0xFC, 0x0F}},
        {"list of 14 strings", [](ThriftCompactEncoder &e) { e.list_header(kThriftString, 14); }, {0xE8}},
        {"nested structure restarts its ids",
         [](ThriftCompactEncoder &e) {
             e.i32_field(3, 0);
             // The returned id has to go back to end_struct. With 5 restored, field 6 is one step
             // on and takes 0x15; counted from the inner id 1 it would be 0x55.
             const int16_t outer = e.begin_struct_field(5);
             e.i32_field(1, 9);
             e.end_struct(outer);
             e.i32_field(6, 1);
             e.stop();
         },
         {0x35, 0x00, 0x2C, 0x15, 0x12, 0x00, 0x15, 0x02, 0x00}},
    };
    for (const Case &c : cases) {
        unsigned char buffer[32];
        // A new encoder for each case starts its field ids from 0 again, which the expected first
        // headers rely on.
        ThriftCompactEncoder e(buffer, sizeof buffer);
        c.encode(e);
        EXPECT_EQ(e.error(), 0) << c.what;
        EXPECT_EQ(bytes_of(buffer, e.size()), c.expected) << c.what;
    }
}

TEST(ThriftCompactEncoder, SeparateStructureEqualsNestedOne) {
    unsigned char inner[8], a[16], b[16];
    ThriftCompactEncoder s(inner, sizeof inner);
    // The explicit stop belongs to the bytes handed over below, because end_struct writes one for
    // the nested form.
    s.i32_field(1, 7), s.i32_field(2, 0), s.stop();
    ThriftCompactEncoder x(a, sizeof a);
    x.struct_field(5, inner, s.size());
    ThriftCompactEncoder y(b, sizeof b);
    const int16_t saved = y.begin_struct_field(5);
    y.i32_field(1, 7), y.i32_field(2, 0), y.end_struct(saved);
    EXPECT_EQ(bytes_of(a, x.size()), bytes_of(b, y.size()));
}

TEST(ThriftCompactEncoder, MostNegativeValueSetsTheFlagAndStopsEveryLaterWrite) {
    unsigned char buffer[16] = {};
    ThriftCompactEncoder e(buffer, sizeof buffer);
    e.i32_field(1, 5);
    // The refusal leaves no header behind: the size checked below is still the two bytes of the
    // first field.
    EXPECT_EQ(e.i32_field(2, std::numeric_limits<int32_t>::min()), -1);
    EXPECT_EQ(e.error(), -1);
    EXPECT_EQ(e.i32_field(3, 1), -1);
    EXPECT_EQ(e.stop(), -1);
    EXPECT_EQ(e.size(), 2u);  // only the first field
    EXPECT_EQ(e.offset(), -1);

    // The error belongs to the encoder and not to the buffer, so a second one over the same bytes
    // starts clean at size 0.
    ThriftCompactEncoder f(buffer, sizeof buffer);
    EXPECT_EQ(f.i64_field(1, std::numeric_limits<int64_t>::min()), -1);
    EXPECT_EQ(f.size(), 0u);
}

TEST(ThriftCompactEncoder, BufferEndSetsTheFlagAndWritesNothing) {
    // The filler 0xAA reveals a stray write: the third byte must keep it after the refused field.
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ThriftCompactEncoder e(buffer, 3);
    EXPECT_GE(e.i32_field(1, 0), 0);     // 2 bytes fit
    // Zigzag turns 300 into 600, which takes two varint bytes; with the header that makes three,
    // and one is left.
    EXPECT_EQ(e.i32_field(2, 300), -1);  // 3 more do not
    EXPECT_EQ(e.size(), 2u);
    EXPECT_EQ(buffer[2], 0xAA);
    // The stop byte would fit in the free third byte, but the flag set by the failed field refuses
    // it.
    EXPECT_EQ(e.stop(), -1);

    ThriftCompactEncoder g(buffer, 4);
    // Header, length and seven characters need nine bytes, so nothing is written, not even the
    // header that would fit.
    EXPECT_EQ(g.string_field(1, "toolong"), -1);
    EXPECT_EQ(g.size(), 0u);
    ThriftCompactEncoder h(buffer, 2);
    EXPECT_EQ(h.list_header(kThriftStruct, 200), -1);  // 0xFC and a 2-byte count
    EXPECT_EQ(h.size(), 0u);
}

}  // namespace
}  // namespace kr::test
