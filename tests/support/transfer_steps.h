// What the tests that compare a transfer on one thread with the same transfer on several need
// alike: every message and progress report as a line of text (reports made on another thread
// than the caller's say so), and a transfer opened in steps as the command opens one with a
// filter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "korrapin.h"

namespace kr::test {

// The progress callback takes no user data: its reports go to the run that listens last.
inline std::vector<std::string> *g_progress_to = nullptr;
inline std::thread::id g_progress_caller;
inline void (*g_after_progress)() = nullptr;  // called after each report (a test's own step)

inline int record_message_line(int kind, const char *text, int category, int64_t user) {
    reinterpret_cast<std::vector<std::string> *>(user)->push_back(std::to_string(kind) + "/" +
                                                                  std::to_string(category) + "/" + text);
    return 0;
}

inline void record_progress_line(int64_t total) {
    const bool caller = std::this_thread::get_id() == g_progress_caller;
    if (g_progress_to != nullptr)
        g_progress_to->push_back("progress " + std::to_string(total) + (caller ? "" : " elsewhere"));
    if (g_after_progress != nullptr) g_after_progress();
}

// Every message of handle h, and with a threshold its progress reports (as the command installs
// them on a terminal), into lines.
inline void listen(int h, std::vector<std::string> *lines, int progress_threshold = 0) {
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(lines), record_message_line);
    g_progress_to = lines;
    g_progress_caller = std::this_thread::get_id();
    if (progress_threshold > 0) {
        KR_SetOption(h, 9, 1, nullptr);
        KR_Control(h, 10, reinterpret_cast<int64_t>(&record_progress_line), progress_threshold);
        KR_SetOption(h, 9, 0, nullptr);
    }
}

struct TransferSteps {
    int input_format = 18;
    std::string input;
    int output_format = 18;
    std::string output;
    const char *where = nullptr;  // a row filter
    int skip = 0;
    int maximum = 0;
    // The writer's pre-pass before the output opens, as the command runs it: 0 none, else
    // KR_OptimizeDo called with this many records at a time until it reads fewer (-1: one call
    // for all of them).
    int prepass_chunk = 0;
    const char *left_out = nullptr;  // a variable not selected
};

// Opens the input, reads its dictionary, selects every variable (but one when asked), sets the filter, skip count and
// maximum, runs the pre-pass when asked and opens the output. False when the input or its dictionary failed.
inline bool open_steps(int h, const TransferSteps &s) {
    if (KR_OpenInputFile(h, s.input_format, s.input.c_str()) < 0 || KR_ReadDict(h) < 0) return false;
    KR_SelectAllVars(h);
    if (s.left_out != nullptr) {
        EXPECT_GE(KR_SetVarSelectName(h, s.left_out, 0), 0) << KR_GetErrorMsg(h);
    }
    if (s.where != nullptr) {
        EXPECT_EQ(KR_ParseWhere(h, s.where, 1), 0) << KR_GetErrorMsg(h);
    }
    if (s.skip != 0) KR_SetOption(h, 65, s.skip, nullptr);
    if (s.maximum != 0) KR_SetOption(h, 66, s.maximum, nullptr);
    if (s.prepass_chunk != 0) {
        EXPECT_EQ(KR_OptimizeInitEx(h, s.output_format, KR_OutputOptimizeFlags(s.output_format)), 0);
        const int chunk = s.prepass_chunk > 0 ? s.prepass_chunk : 0;
        // A pass that fails (a spent encoding budget) shows in what the transfer after it does.
        int n;
        do n = KR_OptimizeDo(h, chunk);
        while (chunk > 0 && n == chunk);
        KR_OptimizeClose(h);
    }
    EXPECT_EQ(KR_OpenOutFile(h, s.output_format, s.output.c_str()), 0) << KR_GetErrorMsg(h);
    return true;
}

}  // namespace kr::test
