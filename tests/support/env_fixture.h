// A test fixture holding one open environment.
#pragma once

#include <gtest/gtest.h>

#include "core/environment.h"
#include "korrapin.h"

namespace kr {

struct EnvTest : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (handle >= 0) {
            EXPECT_EQ(KR_CloseEnvironment(handle), 0);
        }
    }
};

}  // namespace kr
