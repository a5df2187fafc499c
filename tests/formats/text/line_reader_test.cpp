/*
 * Feeds byte strings to the text line reader, the fixed-length record reader and the byte order
 * mark check, and compares what comes back. The fixture's lines() calls txt_read_line until it
 * returns something other than 1 and gathers the lines in order. Calls that may stop with an error
 * run inside guarded, where a result of -99 marks the stop and env->transfer.message holds its
 * text. Tests that name an input encoding do so after input() and set the name back to null before
 * they end.
 */
#include "formats/text/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "korrapin.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

struct LineReader : test::TextEnv {
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        char *line;
        int32_t length;
        for (;;) {
            int rc = guarded(env, -99, [&] { return txt_read_line(env, &line, &length); });
            EXPECT_NE(rc, -99) << env->transfer.message;
            if (rc != 1) break;
            // The copy takes its size from the length, so a byte of any value inside the line
            // would show up in the comparison.
            out.emplace_back(line, static_cast<size_t>(length));
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(LineReader, LineEndsNulBytesAndBlanks) {
    static const char kFile[] = "cr\rlf\ncrlf\r\nlfcr\n\rnul\0byte  \n   \nlast";
    // The size is passed because the text holds a NUL that would cut a plain C string; the minus
    // one drops only the literal's own terminator.
    input(std::string(kFile, sizeof kFile - 1));
    // "\n\r" is two line ends, hence the empty line after "lfcr". The NUL is dropped, "byte  "
    // loses its trailing blanks, a line of three blanks keeps one, and "last" needs no line end.
    EXPECT_EQ(lines(), (Lines{"cr", "lf", "crlf", "lfcr", "", "nulbyte", " ", "last"}));
    input("");
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(LineReader, ALongLineGrowsTheBuffers) {
    EXPECT_EQ(env->text_options.line_width, 4096);
    input(std::string(100000, 'x') + "\nshort\n");
    Lines got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 100000u);
    EXPECT_EQ(got[1], "short");
    // The width ends at four times the 100000 bytes of the long line and does not shrink for the
    // short one.
    EXPECT_EQ(env->text_options.line_width, 400000);
}

TEST_F(LineReader, ALineWithoutEndIsRefusedBeforeItTakesAllMemory) {
    // 17 MiB without a line end: the reader has to give up rather than go on growing.
    input(std::string(17u << 20, 'x'));
    char *line;
    int32_t length;
    EXPECT_EQ(guarded(env, -99, [&] { return txt_read_line(env, &line, &length); }), -99);
    EXPECT_STREQ(env->transfer.message, "Out of memory for ASCII linebuffer - Check for unescaped quotes (1)");
}

TEST_F(LineReader, TheLineEncoderConvertsToUtf8) {
    input("caf\xE9\n");
    env->transfer.input_encoding_name = const_cast<char *>("ISO-8859-1");
    // 0xE9 is one byte in ISO-8859-1 and two, C3 A9, in UTF-8.
    EXPECT_EQ(lines(), Lines{"caf\xC3\xA9"});
    EXPECT_EQ(env->transfer.text_io.backslash_code_point, '\\');
    env->transfer.input_encoding_name = nullptr;
}

TEST_F(LineReader, UnknownEncodingsStopWithTheirMessage) {
    input("x\n");
    env->transfer.input_encoding_name = const_cast<char *>("NO-SUCH-CODESET");
    char *line;
    int32_t length;
    EXPECT_EQ(guarded(env, -99, [&] { return txt_read_line(env, &line, &length); }), -99);
    EXPECT_NE(std::string(env->transfer.message).find("in not supported by the current version of Korrapin"),
              std::string::npos);
    env->transfer.input_encoding_name = nullptr;
}

TEST_F(LineReader, Utf16InputStillReadsWithoutABackslashProbe) {
    // The byte 0x5C alone is no UTF-16 text: the probe finds nothing, and reading goes on.
    input(std::string("a\0b\0", 4));
    env->transfer.input_encoding_name = const_cast<char *>("UTF-16LE");
    char *line;
    int32_t length;
    int rc = guarded(env, -99, [&] { return txt_read_line(env, &line, &length); });
    EXPECT_EQ(rc, 1) << env->transfer.message;
    EXPECT_EQ(env->transfer.text_io.backslash_code_point, 0);
    env->transfer.input_encoding_name = nullptr;
}

TEST_F(LineReader, FixedLengthRecords) {
    // With the value 10, the first line of 15 letters comes back as a record of 10 and one of 5.
    KR_SetOption(handle, 12, 10, nullptr);
    input("ABCDEFGHIJKLMNO\nP\r\x1AQ");
    std::vector<char> buffer(static_cast<size_t>(env->text_options.line_width));
    int32_t length = 0;
    ASSERT_EQ(txt_read_record_bytes(env, buffer.data(), &length), 1);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), "ABCDEFGHIJ");
    ASSERT_EQ(txt_read_record_bytes(env, buffer.data(), &length), 1);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), "KLMNO");
    // The carriage return and the 0x1A byte are left out of the record, so four bytes give "PQ".
    ASSERT_EQ(txt_read_record_bytes(env, buffer.data(), &length), 1);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), "PQ");
    EXPECT_EQ(txt_read_record_bytes(env, buffer.data(), &length), -1);
}

TEST_F(LineReader, ByteOrderMarkCheck) {
    input("\xEF\xBB\xBFid\n1\n");
    EXPECT_EQ(txt_check_data_bom(env, nullptr), 0);
    // The check has consumed the mark: the first line is "id" without the three bytes in front.
    EXPECT_EQ(lines(), (Lines{"id", "1"}));
    input("");
    EXPECT_NE(txt_check_data_bom(env, nullptr), 0);
    bool reported = false;
    for (const std::string &m : messages)
        reported |= m.find("BOM (Byte Order Mark) detection failed, error code: ") != std::string::npos;
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace kr
