#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korrapin.h"

namespace kr {

const char kNoMessageAvailable[] = "Error: No Message Available.";

namespace {

// Finds the one conversion a raise message may carry: '%', optional flags, width and 'l'
// modifiers, then 's' or 'd'. Returns its start and sets *end past it, or null.
const char *find_conversion(const char *message, const char **end, char *kind) {
    for (const char *p = std::strchr(message, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
        const char *q = p + 1;
        while (*q == '-' || *q == '+' || *q == ' ' || *q == '0' || *q == '#') ++q;
        while (*q >= '0' && *q <= '9') ++q;
        while (*q == 'l') ++q;
        if (*q == 's' || *q == 'd') {
            *end = q + 1;
            *kind = *q;
            return p;
        }
    }
    return nullptr;
}

struct Appender {
    char *out;
    size_t room;  // bytes available for text, the terminator excluded
    size_t used = 0;
    void add(const char *text, size_t n) {
        size_t take = n < room - used ? n : room - used;
        std::memcpy(out + used, text, take);
        used += take;
    }
    void add(const char *text) { add(text, std::strlen(text)); }
};

}  // namespace

void format_raise_message(char *out, size_t out_size, const char *message, const char *argument) {
    if (out_size == 0) return;
    Appender a{out, out_size - 1};
    if (message != nullptr) {
        const char *end = nullptr;
        char kind = 0;
        const char *conv = argument != nullptr ? find_conversion(message, &end, &kind) : nullptr;
        if (argument == nullptr) {
            a.add(message);
        } else if (std::strchr(message, '%') == nullptr || conv == nullptr) {
            a.add(message);
            a.add(argument);
        } else {
            a.add(message, static_cast<size_t>(conv - message));
            if (kind == 's') {
                a.add(argument);
            } else {
                char number[32];
                int n = std::snprintf(number, sizeof number, "%lld", std::strtoll(argument, nullptr, 10));
                a.add(number, static_cast<size_t>(n));
            }
            a.add(end);
        }
    }
    out[a.used] = '\0';
}

void set_message(Environment *env, const char *text) {
    TransferState &t = env->transfer;
    std::memset(t.message_buffer, 0, sizeof t.message_buffer);
    if (text != nullptr) {
        size_t n = std::strlen(text);
        if (n > sizeof t.message_buffer - 1) n = sizeof t.message_buffer - 1;
        std::memcpy(t.message_buffer, text, n);
    }
    t.message = t.message_buffer;
}

const char *current_message(const Environment *env) {
    return env->transfer.message != nullptr ? env->transfer.message : "";
}

void raise_fatal_error_code(Environment *env, const char *message, const char *argument, int resume_value) {
    TransferState &t = env->transfer;
    format_raise_message(t.message_buffer, sizeof t.message_buffer, message, argument);
    t.message = t.message_buffer;
    throw FatalError{resume_value};
}

void raise_fatal_error(Environment *env, const char *message, const char *argument) {
    raise_fatal_error_code(env, message, argument, 1);
}

void raise_fatal_error_alias(Environment *env, const char *message, const char *argument) {
    raise_fatal_error_code(env, message, argument, 1);
}

void raise_fatal_errorf(Environment *env, const char *format, ...) {
    char scratch[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    set_message(env, scratch);
    throw FatalError{1};
}

void crash_trap(Environment *env) {
    raise_fatal_error(env, "Internal error: inconsistent state, the transfer will be canceled.", nullptr);
}

}  // namespace kr

using namespace kr;

extern "C" KR_API const char *KR_GetErrorMsg(int handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? current_message(env) : "";
}

extern "C" KR_API int KR_CopyErrorMsg(int handle, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (buffer == nullptr) return KR_ERR_GENERAL;
    const char *text = current_message(env);
    size_t n = std::strlen(text);
    if (n > 254) n = 254;
    std::memset(buffer, 0, 255);
    std::memcpy(buffer, text, n);
    return static_cast<int>(n);
}
