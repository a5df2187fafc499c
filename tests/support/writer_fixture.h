// A test environment for writer tests: opened without option defaults, names and labels keeping
// their case, every message the library sends collected, and a scripted input to write from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"

namespace kr::test {

struct WriterFixture : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    ScriptedInput input;
    TempDir dir;
    std::vector<std::string> messages;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
        KR_SetOption(handle, kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(handle, kOptVarCaseSensitive, 2, nullptr);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }

    static int collect(int, const char *text, int, int64_t user_data) {
        reinterpret_cast<WriterFixture *>(user_data)->messages.emplace_back(text);
        return 0;
    }
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace kr::test
