// A test environment whose message callback records every message, with the encoding options set
// as the option table's defaults would set them (substitute '_', error budget 100).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/encoder.h"

namespace kr::test {

struct CapturedMessage {
    int kind;
    std::string text;
    int category;
};

struct MessageEnv : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    std::vector<CapturedMessage> messages;

    // Static, so it can be stored as a plain function pointer; `user` carries the fixture's
    // address, which SetUp stores as an integer. The text is copied into a std::string, so an
    // entry doesn't depend on the caller's buffer, but `text` must not be null.
    static int record(int kind, const char *text, int category, int64_t user) {
        reinterpret_cast<MessageEnv *>(user)->messages.push_back({kind, text, category});
        return 0;
    }
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        // A failed assertion leaves SetUp here with `env` still null; googletest then skips the
        // test body but still runs TearDown with the negative handle.
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        env->info_function = record;
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
        env->option_slots[kSlotEncErrors] = 1;
        env->option_slots[kSlotEncSubChar] = '_';
        env->option_slots[kSlotEncErrorLimit] = 100;
    }
    void TearDown() override { KR_CloseEnvironment(handle); }

    bool saw(const std::string &text) const {
        for (const auto &m : messages)
            if (m.text == text) return true;
        return false;
    }
    // An empty `part` matches as soon as one message was recorded, whereas with no messages the
    // result is false.
    bool saw_containing(const std::string &part) const {
        for (const auto &m : messages)
            if (m.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all_messages() const {
        std::string s;
        for (const auto &m : messages) s += m.text + "\n";
        return s;
    }
};

}  // namespace kr::test
