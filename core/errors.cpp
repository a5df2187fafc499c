#include "core/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korrapin.h"

namespace kr {

const char kNoMessageAvailable[] = "Error: No Message Available.";

namespace {

// The one conversion a raise message may carry: '%', optional flags, a width and a precision of
// at most three digits each, 'l' modifiers, then 's' or 'd'. Anything else is text.
struct Conversion {
    const char *start = nullptr;  // the '%'
    const char *end = nullptr;    // past the conversion character
    char spec[24] = {};           // the conversion rebuilt for snprintf ("%-12s", "%05lld")
    char kind = 0;
};

bool skip_digits(const char *&q) {
    const char *first = q;
    while (*q >= '0' && *q <= '9') ++q;
    return q - first <= 3;
}

bool find_conversion(const char *message, Conversion *c) {
    for (const char *p = std::strchr(message, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
        const char *q = p + 1;
        while (*q == '-' || *q == '+' || *q == ' ' || *q == '0' || *q == '#') ++q;
        if (q - p > 6 || !skip_digits(q)) continue;
        if (*q == '.') {
            ++q;
            if (!skip_digits(q)) continue;
        }
        const char *body_end = q;
        while (*q == 'l') ++q;
        if (*q != 's' && *q != 'd') continue;
        size_t n = static_cast<size_t>(body_end - p);
        std::memcpy(c->spec, p, n);
        std::memcpy(c->spec + n, *q == 's' ? "s" : "lld", *q == 's' ? 2 : 4);
        c->start = p;
        c->end = q + 1;
        c->kind = *q;
        return true;
    }
    return false;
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
        Conversion conv;
        bool has_conversion = argument != nullptr && find_conversion(message, &conv);
        if (argument == nullptr) {
            a.add(message);
        } else if (!has_conversion) {
            // A message without a place for its argument is a heading and a text: a heading
            // that ends in a blank leads into the argument, one that ends in a colon takes a
            // blank, and any other ends its line, so two texts never run together.
            a.add(message);
            const size_t length = std::strlen(message);
            const char last = length > 0 ? message[length - 1] : ' ';
            if (argument[0] != '\0' && last != ' ' && last != '\t' && last != '\n')
                a.add(last == ':' ? " " : "\n");
            a.add(argument);
        } else {
            a.add(message, static_cast<size_t>(conv.start - message));
            char field[kMessageBufferSize];
            int n = conv.kind == 's'
                        ? std::snprintf(field, sizeof field, conv.spec, argument)
                        : std::snprintf(field, sizeof field, conv.spec, std::strtoll(argument, nullptr, 10));
            if (n > 0) a.add(field, std::min(static_cast<size_t>(n), sizeof field - 1));
            a.add(conv.end);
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

namespace {

// The text of the calling thread's FatalTextScope.
thread_local std::string *t_fatal_text = nullptr;

}  // namespace

FatalTextScope::FatalTextScope(std::string *text) : saved_(t_fatal_text) { t_fatal_text = text; }

FatalTextScope::~FatalTextScope() { t_fatal_text = saved_; }

int kept_failure(std::string *text) {
    try {
        throw;
    } catch (const FatalError &e) {
        return e.resume_value;
    } catch (const std::bad_alloc &) {
        *text = kNoMemoryText;
    } catch (...) {
        *text = kInternalErrorText;
    }
    return 1;
}

void raise_fatal_error_code(Environment *env, const char *message, const char *argument, int resume_value) {
    if (t_fatal_text != nullptr) {
        char text[kMessageBufferSize];
        format_raise_message(text, sizeof text, message, argument);
        t_fatal_text->assign(text);
        throw FatalError{resume_value};
    }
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
    if (t_fatal_text != nullptr) {
        // Cut as the message buffer would cut it.
        t_fatal_text->assign(scratch, strnlen(scratch, kMessageBufferSize - 1));
        throw FatalError{1};
    }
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
