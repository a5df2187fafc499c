// A test environment with arenas and a small language for building dictionaries:
//   add(kTypeString, "name", 10).add(kTypeDouble, "x")
// Every variable starts selected; messages sent to the callback are collected in `messages`.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "korrapin.h"

namespace kr::test {

struct DictionaryFixture : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    Variable *last = nullptr;
    std::vector<std::string> messages;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        ASSERT_EQ(mem_general_arena_create(env), 0);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
    }
    void TearDown() override {
        KR_CloseEnvironment(handle);
    }

    static int collect(int, const char *text, int, int64_t user_data) {
        reinterpret_cast<DictionaryFixture *>(user_data)->messages.emplace_back(text);
        return 0;
    }

    DictionaryFixture &add(uint16_t type, const char *name, int32_t print_width = 8) {
        last = var_list_append(env, last);
        last->type = type;
        last->type_class = var_type_class_of(type);
        last->print_width = print_width;
        last->selected = 1;
        var_set_name(env, last, name);
        return *this;
    }

    // Gives `v` labels for the values (numeric) with the texts, all ordinary.
    void set_labels(Variable *v, std::vector<std::pair<double, const char *>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second);
            v->labels[i].label_length = static_cast<int32_t>(std::strlen(labels[i].second));
        }
    }

    // Stores a number the way KR_SetOption does for a slot code.
    void set_option(int code, int32_t value) { ASSERT_EQ(KR_SetOption(handle, code, value, nullptr), 0); }

    Variable *at(int i) { return var_at(env, i); }
};

}  // namespace kr::test
