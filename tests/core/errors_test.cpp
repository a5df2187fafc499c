/*
 * Checks how a fatal error travels from the raising code to the caller: the message is formatted
 * and stored in the environment, guarded turns the raise into a return code, and the text is read
 * back through the handle. It also covers length limits, the resume value, and exceptions that do
 * not come from the library.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korrapin.h"
#include "support/env_fixture.h"

namespace kr {
namespace {

struct EnvFixture : EnvTest {
    std::string raise(const char *message, const char *argument) {
        // The lambda promises an int but has no return, which works because raise_fatal_error
        // never comes back; guarded supplies the -7.
        int rc = guarded(env, -7, [&]() -> int { raise_fatal_error(env, message, argument); });
        EXPECT_EQ(rc, -7);
        return KR_GetErrorMsg(handle);
    }
};

struct RaiseCase {
    const char *message;
    const char *argument;
    const char *expected;
};

// The first usable conversion takes the argument, with its width and precision honoured: %5d with
// 42 gives three blanks and 42. Without one the argument is appended, directly after a trailing
// blank, after an added blank if the message ends in a colon, else on a new line. An empty
// argument adds nothing, not even the line break.
TEST_F(EnvFixture, RaiseFormatsByTheRules) {
    const RaiseCase cases[] = {
        {nullptr, nullptr, ""},
        {"Out of memory at position %s", "2040", "Out of memory at position 2040"},
        {"Value %d too big", "17", "Value 17 too big"},
        {"no conversion here: ", "abc", "no conversion here: abc"},
        {"plain text", nullptr, "plain text"},
        {"percent %% and %x stay", "arg", "percent %% and %x stay\narg"},
        // A heading and its text never run together: a line each, or a blank after a colon.
        {"Error writing data", "Disk Full?", "Error writing data\nDisk Full?"},
        {"Error in rdsttype:", "Read char doesn't have type", "Error in rdsttype: Read char doesn't have type"},
        {"Invalid file format for writing", "", "Invalid file format for writing"},
        {"Value %5d!", "42", "Value    42!"},
        {"[%-4s]", "ab", "[ab  ]"},
        {"[%.2s]", "abcdef", "[ab]"},
        {"code %ld", "-7", "code -7"},
        {"two %s and %s", "x", "two x and %s"},  // one conversion only; the rest is text
        {"wide %1000s ", "a", "wide %1000s a"},  // an unbounded width is no conversion
        {"%x then %s", "y", "%x then y"},
    };
    for (const RaiseCase &c : cases) EXPECT_EQ(raise(c.message, c.argument), c.expected) << c.message;
}

TEST_F(EnvFixture, FileTextIsNeverAFormat) {
    // A message taken from a file may hold conversions; with no argument it stays text.
    EXPECT_EQ(raise("bad %n%s%s header", nullptr), "bad %n%s%s header");
    // The argument is inserted once and not scanned again, so its own percent signs survive.
    EXPECT_EQ(raise("value %s here", "%n%s%s"), "value %n%s%s here");
}

TEST_F(EnvFixture, LongMessagesAreCutAt1023) {
    std::string long_text(2000, 'm');
    EXPECT_EQ(raise(long_text.c_str(), nullptr), long_text.substr(0, 1023));
    // The limit applies to the finished text: x plus 2000 letters is cut to 1023.
    EXPECT_EQ(raise("x%s", long_text.c_str()).size(), 1023u);
}

TEST_F(EnvFixture, ResumeValueReachesTheExport) {
    int rc = guarded(
        env, [&]() -> int { raise_fatal_error_code(env, "stop", nullptr, 3); },
        [](int resume) { return -100 - resume; });
    // The handler receives the 3 given at the raise, and its result, -100 - 3, becomes the return
    // value.
    EXPECT_EQ(rc, -103);
}

TEST_F(EnvFixture, CopyErrorMsgWritesExactly255Bytes) {
    std::string text(300, 'e');
    set_message(env, text.c_str());
    char buffer[300];
    // Filling the buffer first makes any write past the limit visible: 254 characters and the zero
    // use bytes 0 to 254, and byte 255 must stay x.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(KR_CopyErrorMsg(handle, buffer), 254);
    EXPECT_EQ(std::string(buffer), text.substr(0, 254));
    EXPECT_EQ(buffer[254], '\0');
    EXPECT_EQ(buffer[255], 'x');
}

TEST_F(EnvFixture, ForeignExceptionsBecomeTheExportsFailure) {
    // The exception must not leave guarded; it becomes the failure value, and a message is stored
    // for the caller.
    int rc = guarded(env, -1, []() -> int { throw std::bad_alloc(); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
              "Required could not be allocated, the transfer will be canceled.");
}

}  // namespace
}  // namespace kr
