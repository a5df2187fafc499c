/*
 * Checks how one routine writes text into fixed-width fields filled up with zeros, and which code
 * each kind of failure returns. The fixture gives each test a fresh in-memory output file; fields
 * are written to it back to back and then read back as one byte string. The failure cases write to
 * a read-only memory file instead.
 */
#include "core/shared_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_object.h"
#include "support/env_fixture.h"

namespace kr {
namespace {

struct PaddedFieldTest : EnvTest {
    FileObject *out = nullptr;
    void SetUp() override {
        EnvTest::SetUp();
        out = fobj_open_memory_file(env);
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override {
        fobj_close(out);
        EnvTest::TearDown();
    }
    // The write position is taken as the byte count, so call this straight after the last write;
    // it rewinds the file to read everything back.
    std::string written() {
        int64_t n = fobj_tell64(out);
        std::string bytes(static_cast<size_t>(n), '?');
        fobj_seek64(out, 0, SEEK_SET);
        EXPECT_EQ(fobj_read(out, bytes.data(), static_cast<int32_t>(n)), n);
        return bytes;
    }
};

TEST_F(PaddedFieldTest, FieldsHaveExactlyTheirWidth) {
    std::vector<unsigned char> pad;
    EXPECT_EQ(write_padded_field(out, "abc", 0, 8, &pad), 0);
    const unsigned char *first_pad = pad.data();
    EXPECT_EQ(write_padded_field(out, "xyzw", 2, 4, &pad), 0);   // the first 2 bytes only
    EXPECT_EQ(pad.data(), first_pad);                           // the pad buffer is reused
    EXPECT_EQ(write_padded_field(out, nullptr, 1, 3, &pad), 0);  // width - length zeros
    EXPECT_EQ(write_padded_field(out, "toolong", 0, 4, &pad), 0);  // cut to the field
    EXPECT_EQ(write_padded_field(out, "", 0, 2, &pad), 0);
    // The fields take 8 + 4 + 2 + 4 + 2 = 20 bytes. The length is passed because the literal holds
    // zeros, and a plain conversion would stop at the first.
    EXPECT_EQ(written(), std::string("abc\0\0\0\0\0xy\0\0\0\0tool\0\0", 20));
}

TEST_F(PaddedFieldTest, Failures) {
    EXPECT_EQ(write_padded_field(out, "abc", 0, 8, nullptr), -2);
    static const char bytes[] = "read only";
    FileObject *ro = fobj_open_memory(env, bytes, sizeof bytes, "fixture");
    ASSERT_NE(ro, nullptr);
    std::vector<unsigned char> pad;
    // The code tells which write failed: -3 the text itself, -4 the zeros after an empty text, -5
    // the zeros that stand for a null text.
    EXPECT_EQ(write_padded_field(ro, "abc", 0, 8, &pad), -3);
    EXPECT_EQ(write_padded_field(ro, "", 0, 8, &pad), -4);
    EXPECT_EQ(write_padded_field(ro, nullptr, 0, 8, &pad), -5);
    EXPECT_EQ(write_padded_field(ro, nullptr, 8, 8, &pad), 0);  // nothing to write
    fobj_close(ro);
}

}  // namespace
}  // namespace kr
