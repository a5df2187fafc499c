/*
 * Carries messages and progress reports to the caller's callbacks, or holds them back in a
 * per-thread capture. The scope classes swap thread-local pointers when they are made and restore
 * them when they end, so nested scopes must end in reverse order on the thread that made them.
 * While a capture is set, deliver_message and keep_progress append to it, and deliver_captured
 * later replays the entries in order. The exported functions install the callbacks for a handle.
 */
#include "core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kr {

namespace {

constexpr size_t kMessageTextSize = 4096;

// The capture of the calling thread (MessageCaptureScope).
thread_local MessageCapture *t_capture = nullptr;
// The callback a ProgressCaptureScope of the calling thread stands in for.
thread_local KR_ProgressCallback t_real_progress = nullptr;

void keep_progress(int64_t total) {
    // The progress pointer in the entry is what lets deliver_captured tell a progress report from
    // a message.
    if (t_capture != nullptr) t_capture->push_back({0, 0, {}, t_real_progress, total});
    else if (t_real_progress != nullptr) t_real_progress(total);
}

size_t format_into(char *buffer, size_t size, const char *format, va_list ap) {
    if (buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size < 8 ? size : 8);
    int n = std::vsnprintf(buffer, size, format, ap);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would need, so a cut text reports what was
    // stored: 20 characters into 16 bytes give 15.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace

size_t format_message_raw(char *buffer, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    size_t n = format_into(buffer, size, format, ap);
    va_end(ap);
    return n;
}

void deliver_message(Environment *env, int kind, uint32_t category, const char *format, ...) {
    char text[kMessageTextSize];
    va_list ap;
    va_start(ap, format);
    format_into(text, sizeof text, format, ap);
    va_end(ap);
    if (t_capture != nullptr) {
        t_capture->push_back({kind, category, text});
        return;
    }
    // The callback is not tested here because the senders have already done so through
    // message_wanted and its siblings.
    env->info_function(kind, text, static_cast<int>(category), env->info_user_data);
}

MessageCaptureScope::MessageCaptureScope(MessageCapture *capture) : saved_(t_capture) { t_capture = capture; }

MessageCaptureScope::~MessageCaptureScope() { t_capture = saved_; }

ProgressCaptureScope::ProgressCaptureScope(ProgressBlock *block)
    : block_(block != nullptr && block->callback != nullptr ? block : nullptr), saved_real_(t_real_progress) {
    if (block_ == nullptr) return;
    real_ = block_->callback;
    t_real_progress = real_;
    block_->callback = keep_progress;
}

ProgressCaptureScope::~ProgressCaptureScope() {
    if (block_ == nullptr) return;
    block_->callback = real_;
    t_real_progress = saved_real_;
}

void deliver_captured(Environment *env, const CapturedMessage *first, const CapturedMessage *last) {
    // Under a capture of its own (a writer formatting behind) the thread keeps them there, in
    // their place after what it kept before.
    if (t_capture != nullptr) {
        t_capture->insert(t_capture->end(), first, last);
        return;
    }
    for (; first != last; ++first) {
        if (first->progress != nullptr) first->progress(first->progress_total);
        else if (env->info_function != nullptr)
            env->info_function(first->kind, first->text.c_str(), static_cast<int>(first->category), env->info_user_data);
    }
}

bool ask_overwrite(Environment *env, const char *path) {
    if (env->general_function == nullptr || (env->general_enable & 1u) == 0) return true;
    return env->general_function(1, path != nullptr ? path : "", 0, env->general_user_data) != 0;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_SetInfoCallback(int handle, int enable, const uint32_t *categories, int unused,
                                         int64_t user_data, KR_InfoCallback callback) {
    (void)unused;
    const EnvironmentTable &t = g_environment_table;
    if (handle < 0) return KR_ERR_BAD_HANDLE;
    if (handle >= t.capacity || t.environments == nullptr) return -2;
    Environment *env = t.environments[handle];
    if (env == nullptr) return -1;

    // Cleared before the callback and categories are checked, so a call with either of them null
    // switches messages off even though it returns an error code.
    env->info_user_data = 0;
    env->info_enable = 0;
    env->info_function = nullptr;
    if (callback == nullptr) return -3;
    env->info_function = callback;
    if (categories == nullptr) {
        env->info_function = nullptr;
        return -4;
    }
    // The whole array is copied, so the caller must supply as many entries as info_categories
    // holds.
    std::memcpy(env->info_categories, categories, sizeof env->info_categories);
    env->info_enable = static_cast<uint32_t>(enable);
    env->info_user_data = user_data;
    return 0;
}

extern "C" KR_API int KR_SetCallbackFunc(int handle, int enable, int64_t user_data, KR_GeneralCallback callback) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // Unlike KR_SetInfoCallback, a null callback leaves the installed one in place. Clearing bit 0
    // of enable stops the question, and ask_overwrite then answers true.
    if (callback == nullptr) return -1;
    env->general_function = callback;
    env->general_user_data = user_data;
    env->general_enable = static_cast<uint32_t>(enable);
    return 0;
}
