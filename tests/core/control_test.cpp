/*
 * Drives KR_Control command by command and checks the return value, the state behind the handle
 * and the messages sent to a callback. The argument travels as a 64-bit integer that may hold a
 * pointer, and the size parameter changes its meaning with the command: a message category, a set
 * of bits or a progress threshold. The callbacks are plain functions without a context argument,
 * so they write into file-level vectors that have to be emptied before use. Some commands need no
 * environment and are called with handle -1. The last test covers keyword_ncmp on its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "core/platform_checks.h"
#include "core/progress.h"
#include "core/shared_routines.h"
#include "platform/encoder.h"
#include "support/env_fixture.h"
#include "support/pe_image.h"

namespace kr {
namespace {

std::vector<std::string> texts;
// Copies the text, so the later checks do not depend on how long the sender keeps it.
int collect(int, const char *text, int, int64_t) {
    texts.push_back(text);
    return 0;
}

struct ControlTest : EnvTest {
    // texts outlives a single test, so without the clear() the size checks would count messages of
    // earlier tests.
    void SetUp() override {
        EnvTest::SetUp();
        texts.clear();
    }
    // The category mask goes into the third word and the others stay zero. A failing ASSERT in
    // here ends only this helper, not the test that called it.
    void listen(int enable, uint32_t mask) {
        const uint32_t words[4] = {0, 0, mask, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, enable, words, 0, 0, collect), 0);
    }
    int control(int command, const void *argument = nullptr, int size = 0) {
        return KR_Control(handle, command, reinterpret_cast<int64_t>(argument), size);
    }
};

// -1 means an unknown command in a good environment, -99 a missing environment. 11 is a gap
// between the known commands 10 and 12.
TEST_F(ControlTest, UnknownCommandsAndHandles) {
    EXPECT_EQ(control(0), -1);
    EXPECT_EQ(control(11), -1);
    EXPECT_EQ(control(99), -1);
    EXPECT_EQ(KR_Control(-1, 1, 0, 0), -99);
    EXPECT_EQ(KR_Control(500, 14, 0, 0), -99);
    EXPECT_EQ(KR_Control(-1, 5, 0, 0), 0);  // command 5 needs no environment
}

TEST_F(ControlTest, OperatingSystemBitness) {
    EXPECT_EQ(control(1), sizeof(void *) == 8 ? 1 : 0);
    // Listening starts after the first query, so only the platform_os_bits call is heard and
    // exactly one message arrives.
    listen(5, 1);
    EXPECT_EQ(platform_os_bits(env), 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "LIB: Type of OS: 1");
}

TEST_F(ControlTest, MachineTypeOfALibraryFile) {
    test::ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The results separate the stages of the check: 204 without the two MZ bytes, 205 when a field
    // lies past the end, 206 for a wrong signature, 207 for an unsupported machine. With 0x200
    // bytes, an offset of 0x1FA leaves exactly six, four for the signature and two for the machine
    // type, and passes. At 0x1FC the signature fits but the machine type does not. A file of 40
    // bytes ends before the offset field at 0x3C.
    struct Case {
        const char *name;
        test::PeImage image;
        int expected;
    } cases[] = {
        {"x64.dll", {}, 1},
        {"x86.dll", {.machine = 0x14C}, 0},
        {"arm.dll", {.machine = 0xAA64}, 207},
        {"nosig.dll", {.signature = false}, 206},
        {"text.dll", {.mz = false}, 204},
        {"one_byte.dll", {.size = 1}, 204},
        {"short_header.dll", {.size = 40}, 205},
        {"far_offset.dll", {.pe_offset = 0xFFFFFFF0u}, 205},
        {"cut_machine.dll", {.pe_offset = 0x1FC, .size = 0x200}, 205},
        {"edge.dll", {.pe_offset = 0x1FA, .size = 0x200}, 1},
    };
    for (const Case &c : cases) {
        std::string path = dir.write(c.name, test::build_pe(c.image));
        EXPECT_EQ(control(2, path.c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(control(2, (dir.path / "missing.dll").c_str()), 201);
    EXPECT_EQ(control(2, dir.path.c_str()), 201);  // a directory is not a file to open
    EXPECT_EQ(control(2, "/dev/null"), 202);       // nor is a device
}

TEST_F(ControlTest, MachineTypeMessages) {
    test::ScratchDir dir;
    std::string x64 = dir.write("a.dll", test::build_pe({}));
    std::string arm = dir.write("b.dll", test::build_pe({.machine = 0x1C4}));
    std::string txt = dir.write("c.txt", "just text");
    listen(5, 15);
    control(2, x64.c_str());
    control(2, arm.c_str());
    control(2, txt.c_str());
    // Three files give four messages, because an unsupported machine is reported twice, once with
    // its type and once as a failure. The types are printed in decimal: 34404 is 0x8664 and 452 is
    // 0x1C4.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "LIB: File( " + x64 + ") type: 34404");
    EXPECT_EQ(texts[1], "LIB: File " + arm + " couldn't be recognized, machine type: 452error: 207");
    EXPECT_EQ(texts[2], "Error:\tFile " + arm + " couldn't be open, error: 207, last error: 0x0");
    EXPECT_EQ(texts[3], "Error:\tFile " + txt + " couldn't be open, error: 204, last error: 0x0");
}

// The text must pass through unformatted, so %s and %n arrive as typed. The size is the category:
// 2 lies within the mask 15, while 0x10000000 does not and is dropped, still with result 0.
TEST_F(ControlTest, SendsATextWithTheGivenCategory) {
    listen(1, 15);
    EXPECT_EQ(control(4, "Error:\tfrom the caller %s%n", 2), 0);
    EXPECT_EQ(control(4, "Info:\tnot wanted", 0x10000000), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Error:\tfrom the caller %s%n");
}

// Command 6 adds bits and command 7 removes them, and both return the set as it was before the
// call. Here 0x11 plus 0x100 gives 0x111, and removing 0x1 leaves 0x110.
TEST_F(ControlTest, CategoryBits) {
    EXPECT_EQ(control(6, nullptr, 4), 0);
    EXPECT_EQ(control(7, nullptr, 4), 4);
    EXPECT_EQ(env->transfer.message_categories, 0u);
    EXPECT_EQ(control(6, nullptr, 0x11), 0);
    EXPECT_EQ(control(6, nullptr, 0x100), 0x11);
    EXPECT_EQ(control(7, nullptr, 0x1), 0x111);
    EXPECT_EQ(env->transfer.message_categories, 0x110u);
}

std::vector<int64_t> totals;
void progress_seen(int64_t total) { totals.push_back(total); }

// The callback fires once the pending amount exceeds the threshold; it receives the running total,
// and pending starts again from zero. 600 + 600 = 1200 is above 1000 and reports 1200. The next
// 600 + 400 + 1 = 1001 reports 2201, not 1001.
TEST_F(ControlTest, ProgressBlock) {
    totals.clear();
    caller_kind(env) = 3;
    EXPECT_EQ(KR_Control(handle, 10, reinterpret_cast<int64_t>(&progress_seen), 1000), 0);
    ProgressBlock &p = env->transfer.progress;
    EXPECT_EQ(p.threshold, 1000);
    EXPECT_EQ(p.flag, 1);
    progress_add(&p, 600);
    progress_add(&p, 600);
    EXPECT_EQ(totals, std::vector<int64_t>{1200});
    EXPECT_EQ(p.pending, 0u);
    progress_add(&p, 600);
    EXPECT_EQ(totals.size(), 1u);
    progress_add(&p, 400);  // 1000 does not exceed 1000
    EXPECT_EQ(totals.size(), 1u);
    progress_add(&p, 1);
    EXPECT_EQ(totals, (std::vector<int64_t>{1200, 2201}));
}

TEST(ProgressAdd, WithoutCallbackOnlyCounts) {
    ProgressBlock p;
    p.threshold = -1;
    progress_add(&p, 0);
    EXPECT_EQ(p.pending, 0u);
    progress_add(&p, 10);
    EXPECT_EQ(p.total, 10u);
}

// The count of cases is a double returned as an int: the fraction is cut off, and a value too
// large for an int gives INT32_MIN.
TEST_F(ControlTest, AcceptedCasesAndOptionSlots) {
    env->transfer.cases_accepted = 1234.9;
    EXPECT_EQ(control(12), 1234);
    env->transfer.cases_accepted = 1e12;
    EXPECT_EQ(control(12), INT32_MIN);

    env->option_slots[22] = 17;
    EXPECT_EQ(control(13, nullptr, 70), 17);  // codes from 64 address slot code - 48
    EXPECT_EQ(control(13, nullptr, 22), 17);
    EXPECT_EQ(control(13, nullptr, 228), -1);
    EXPECT_EQ(control(13, nullptr, -3), -1);

    // The slot holds a pointer to a text and is marked as owned. The copy stops at 255 characters
    // plus the terminator in buffer[255], so buffer[256] must keep its 'x'.
    std::string long_text(400, 't');
    char *owned = strdup(long_text.c_str());
    env->option_slots[40] = reinterpret_cast<int64_t>(owned);
    env->option_slot_owned[40] = 1;
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    control(13, buffer, 40);
    EXPECT_EQ(std::string(buffer), long_text.substr(0, 255));
    EXPECT_EQ(buffer[256], 'x');
}

// The message pointer and its buffer are both emptied, and the export then answers an empty text
// rather than null.
TEST_F(ControlTest, EmptiesTheMessage) {
    set_message(env, "something failed");
    EXPECT_EQ(control(14), 0);
    EXPECT_EQ(env->transfer.message, nullptr);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "");
    EXPECT_EQ(env->transfer.message_buffer[0], '\0');
}

TEST_F(ControlTest, SystemCharsetAndPrepassToggle) {
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(KR_Control(-1, 3, reinterpret_cast<int64_t>(buffer), 0), 0);  // no environment needed
    EXPECT_STREQ(buffer, enc_system_charset());
    EXPECT_GT(std::strlen(buffer), 0u);
    EXPECT_EQ(KR_Control(-1, 3, 0, 0), -1);

    // Command 16 flips only ENC_PREPASS; the other flag is set first to show that it survives both
    // calls.
    uint32_t &flags = env->transfer.input_encoders[0].flags;
    flags = ENC_FROM_ENTRY;
    EXPECT_EQ(control(16), 0);
    EXPECT_EQ(flags, ENC_FROM_ENTRY | ENC_PREPASS);
    EXPECT_EQ(control(16), 0);
    EXPECT_EQ(flags, ENC_FROM_ENTRY);
}

// 0 is a valid answer here, so a caller has to test for a negative result and not for zero.
TEST(Control, DatabaseParameterKeywords) {
    EXPECT_EQ(KR_Control(-1, 8, reinterpret_cast<int64_t>("server"), 0), 0);
    EXPECT_EQ(KR_Control(-1, 8, reinterpret_cast<int64_t>("exec-sql"), 0), 10);
    EXPECT_EQ(KR_Control(-1, 8, reinterpret_cast<int64_t>("no-such-keyword"), 0), -1);
    EXPECT_EQ(KR_Control(-1, 8, 0, 0), -1);
}

TEST(Control, TestLineGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    int n = KR_Control(-1, 9, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "we are testing !!! \n");
    // The result is the number of characters written, the line break included.
    EXPECT_EQ(n, 20);
}

// Returns the keyword character minus the upper-cased text character at the first difference, and
// n counts from after the skipped blanks. "datum" differs from DATA at the fourth place, giving
// 'A' - 'U' = -20. Bytes above 127 count as negative: 0xC3 is -61, so the result is 75 + 61 = 136.
TEST(KeywordCompare, SkipsBlanksAndUpperCasesTheText) {
    struct Case {
        const char *keyword;
        const char *text;
        int n;
        int expected;
    } cases[] = {
        {"DATA", "  data;", 4, 0},
        {"DATA", "  data;", 5, 0 - ';'},
        {"DATA", "\t\n\v\f\rData", 9, 0},  // both end together
        {"DATA", "DAT", 4, 'A' - 0},
        {"DATA", "datum", 4, 'A' - 'U'},
        {"DATA", "x", 0, 0},
        {"KEEP", "\xC3\xA9", 1, 'K' - static_cast<signed char>('\xC3')},
    };
    for (const Case &c : cases) EXPECT_EQ(keyword_ncmp(c.keyword, c.text, c.n), c.expected) << c.text << " " << c.n;
}

}  // namespace
}  // namespace kr
