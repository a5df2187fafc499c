/*
 * Checks which messages, diagnostics and traces reach an installed callback, and how the callback
 * for the overwrite question steers its answer. record_message appends each call to the shared
 * vector received, which SetUp empties before a test and some tests empty again between cases.
 * What gets through depends on the enable bits and on the third category word, both set by
 * install. Messages arrive as kind 1, traces as kind 2 and diagnostics as kind 4.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/env_fixture.h"

namespace kr {
namespace {

// One callback call. The text is copied, so a comparison does not depend on the sender's buffer
// outliving the call.
struct Received {
    int kind;
    std::string text;
    uint32_t category;
    int64_t user_data;
};
std::vector<Received> received;

int record_message(int kind, const char *text, int category, int64_t user_data) {
    received.push_back({kind, text, static_cast<uint32_t>(category), user_data});
    return 0;
}

struct MessagesTest : EnvTest {
    void SetUp() override {
        EnvTest::SetUp();
        received.clear();
    }
    // Returns void because ASSERT_EQ leaves the function with a bare return.
    void install(int enable, uint32_t mask) {
        // Only the third word acts as the filter mask; the others hold differing values that the
        // tests using install never look at.
        const uint32_t words[4] = {7, 8, mask, 9};
        ASSERT_EQ(KR_SetInfoCallback(handle, enable, words, 0, 42, record_message), 0);
    }
};

TEST_F(MessagesTest, CategoryFilteringAndKinds) {
    // Enable bit 0 lets messages through and bit 2 diagnostics, so 5 allows both and 4 diagnostics
    // only. A message must also match the mask: category 2 passes mask 15 because they share a
    // bit.
    struct Case {
        int enable;
        uint32_t mask;
        uint32_t category;  // 0: a diagnostic (kind 4)
        bool sent;
    } cases[] = {
        {1, 15, kMsgInfo, false},
        {1, 15, kMsgErrors, true},
        {1, 15, 2, true},  // single bits of the error group
        {1, 0xFFFFFFF, kMsgWarnings, true},
        {1, 0xFFFFFFF, kMsgData, false},
        {1, 0x3FFFFFFF, kMsgInfo, true},
        {0, 0x3FFFFFFF, kMsgInfo, false},  // messages not enabled
        {1, 0x3FFFFFFF, 0, false},         // diagnostics need enable bit 2
        {5, 0x3FFFFFFF, 0, true},
        {4, 0x3FFFFFFF, 0, true},
        {5, 0x3FFFFFFE, 0, false},         // and mask bit 0
        {4, 0x3FFFFFFF, kMsgErrors, false},
    };
    for (const Case &c : cases) {
        received.clear();
        install(c.enable, c.mask);
        if (c.category == 0)
            send_diagnostic(env, "LIB: %s", "diag");
        else
            send_message(env, c.category, "Error:\tmessage %d", 7);
        EXPECT_EQ(received.size(), c.sent ? 1u : 0u) << c.enable << " " << std::hex << c.mask << " " << c.category;
        if (c.sent && !received.empty()) {
            EXPECT_EQ(received[0].kind, c.category == 0 ? 4 : 1);
            // A diagnostic is reported with category 1, the same bit that the mask needs for it.
            EXPECT_EQ(received[0].category, c.category == 0 ? 1u : c.category);
            EXPECT_EQ(received[0].text, c.category == 0 ? "LIB: diag" : "Error:\tmessage 7");
            EXPECT_EQ(received[0].user_data, 42);
        }
    }
}

TEST_F(MessagesTest, TraceNeedsOnlyACallback) {
    // With no callback installed this has to be a harmless no-op.
    send_trace(env, "trace %s", "a");
    EXPECT_TRUE(received.empty());
    // Enable and mask are both zero, which would stop messages and diagnostics but does not stop a
    // trace.
    install(0, 0);
    send_trace(env, "trace %s", "b");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, 2);
    EXPECT_EQ(received[0].category, 0u);
    EXPECT_EQ(received[0].text, "trace b");
}

TEST_F(MessagesTest, TextFromAFileIsAnArgumentNeverAFormat) {
    install(1, 15);
    send_message(env, kMsgErrors, "Error:\t%s", "%n%s%s%x");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "Error:\t%n%s%s%x");
}

TEST_F(MessagesTest, LongMessagesAreCut) {
    install(1, 15);
    std::string label(10000, 'l');
    send_message(env, kMsgErrors, "Error:\t%s", label.c_str());
    ASSERT_EQ(received.size(), 1u);
    // 4095 characters and the terminator make 4096 bytes. The prefix takes 7 of them, so 4088
    // letters of the label remain.
    EXPECT_EQ(received[0].text.size(), 4095u);
}

TEST_F(MessagesTest, SetInfoCallbackResults) {
    const uint32_t words[4] = {1, 2, 15, 4};
    // The three bad handles get different answers: a negative one -99, one far too large -2, and
    // one with no open environment -1.
    EXPECT_EQ(KR_SetInfoCallback(-1, 1, words, 0, 0, record_message), -99);
    EXPECT_EQ(KR_SetInfoCallback(100000, 1, words, 0, 0, record_message), -2);
    EXPECT_EQ(KR_SetInfoCallback(handle + 1, 1, words, 0, 0, record_message), -1);

    EXPECT_EQ(KR_SetInfoCallback(handle, 1, words, 0, 5, record_message), 0);
    EXPECT_EQ(env->info_categories[0], 1u);
    EXPECT_EQ(env->info_categories[3], 4u);
    // No category words: -4 and no callback left installed.
    EXPECT_EQ(KR_SetInfoCallback(handle, 1, nullptr, 0, 5, record_message), -4);
    EXPECT_EQ(env->info_function, nullptr);
    send_message(env, kMsgErrors, "Error:\tgone");
    EXPECT_TRUE(received.empty());
    // No function: -3 and an earlier callback removed.
    EXPECT_EQ(KR_SetInfoCallback(handle, 1, words, 0, 5, record_message), 0);
    EXPECT_EQ(KR_SetInfoCallback(handle, 1, words, 0, 5, nullptr), -3);
    EXPECT_EQ(env->info_function, nullptr);
    // Refusing a null function also clears the enable word and the user data, which was 5 until
    // then.
    EXPECT_EQ(env->info_enable, 0u);
    EXPECT_EQ(env->info_user_data, 0);
}

// What general_callback returns next: 0 refuses the overwrite, and the nonzero value tried here,
// 3, allows it.
int answer;
int general_calls;
// Checks its own arguments on each call, so the test only has to look at the answer and the number
// of calls.
int general_callback(int kind, const char *text, int number, int64_t user_data) {
    ++general_calls;
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(text, "/tmp/out.sav");
    EXPECT_EQ(number, 0);
    EXPECT_EQ(user_data, 77);
    return answer;
}

TEST_F(MessagesTest, GeneralCallbackAnswersTheOverwriteQuestion) {
    EXPECT_TRUE(ask_overwrite(env, "/tmp/out.sav"));  // nobody to ask
    EXPECT_EQ(KR_SetCallbackFunc(-5, 1, 77, general_callback), -99);
    EXPECT_EQ(KR_SetCallbackFunc(handle, 1, 77, general_callback), 0);
    general_calls = 0;
    answer = 0;
    EXPECT_FALSE(ask_overwrite(env, "/tmp/out.sav"));
    answer = 3;
    EXPECT_TRUE(ask_overwrite(env, "/tmp/out.sav"));
    EXPECT_EQ(general_calls, 2);
    // A call without a function leaves the old one in place.
    EXPECT_EQ(KR_SetCallbackFunc(handle, 0, 1, nullptr), -1);
    // The refused call passed enable 0 and user data 1, and the earlier function and enable word
    // survive it.
    EXPECT_EQ(env->general_function, &general_callback);
    EXPECT_EQ(env->general_enable, 1u);
    // Bit 0 clear: the file is replaced without asking.
    EXPECT_EQ(KR_SetCallbackFunc(handle, 2, 77, general_callback), 0);
    EXPECT_TRUE(ask_overwrite(env, "/tmp/out.sav"));
    // Still 2, so the callback was not consulted for the last question.
    EXPECT_EQ(general_calls, 2);
}

TEST(FormatMessage, CutsAtTheBufferEnd) {
    char buffer[16];
    // Filling the buffer first means a missing terminator would show up as trailing x characters.
    std::memset(buffer, 'x', sizeof buffer);
    // 16 bytes leave room for 15 characters: 10 letters, the dash and four of the five digits.
    EXPECT_STREQ(format_message(buffer, sizeof buffer, "%s-%d", "abcdefghij", 12345), "abcdefghij-1234");
    EXPECT_STREQ(format_message(buffer, sizeof buffer, "plain"), "plain");
    EXPECT_STREQ(format_message(buffer, sizeof buffer, "100%% %c", 'x'), "100% x");
    // A one-byte buffer has room for the terminator alone.
    char tiny[1] = {'q'};
    EXPECT_STREQ(format_message(tiny, sizeof tiny, "%s", "abc"), "");
}

}  // namespace
}  // namespace kr
