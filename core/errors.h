// Fatal errors. A routine that cannot go on formats its message into the environment's message
// buffer and throws; the guard around every export catches it and returns that export's code.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "core/environment.h"

namespace kr {

// Thrown by the raise routines; carries the resume value (1 unless a routine chose another).
struct FatalError {
    int resume_value;
};

// The constant message an input opening installs before it starts; still in place after a
// failed step it means that no deeper routine left a message.
extern const char kNoMessageAvailable[];

// message and argument follow the raise rules: with no '%' in the message the argument text is
// appended; with one %s or %d conversion the argument is formatted by it (for %d the argument is
// read as a decimal number); any other '%' stands as text.
[[noreturn]] void raise_fatal_error(Environment *env, const char *message, const char *argument);
[[noreturn]] void raise_fatal_error_alias(Environment *env, const char *message, const char *argument);
[[noreturn]] void raise_fatal_error_code(Environment *env, const char *message, const char *argument,
                                         int resume_value);
// printf-style; only for formats written in this library, never for text from a file or caller.
[[noreturn]] void raise_fatal_errorf(Environment *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Stops on a broken internal invariant with an orderly fatal error.
[[noreturn]] void crash_trap(Environment *env);

// Formats a message by the raise rules into out (of out_size bytes, at least 1). Exposed for the
// callers that store a message without raising.
void format_raise_message(char *out, size_t out_size, const char *message, const char *argument);

// While one lives, the raise routines called on its thread leave their message in the scope's
// text instead of the environment's buffer (they still throw): a thread that reads ahead for the
// caller's thread keeps a failure until the record it belongs to is reached.
class FatalTextScope {
public:
    explicit FatalTextScope(std::string *text);
    ~FatalTextScope();
    FatalTextScope(const FatalTextScope &) = delete;
    FatalTextScope &operator=(const FatalTextScope &) = delete;

private:
    std::string *saved_;
};

// The texts the export guard sets for failures that were not raised: no memory, anything else.
inline constexpr const char *kNoMemoryText = "Required could not be allocated, the transfer will be canceled.";
inline constexpr const char *kInternalErrorText = "Error:\tinternal error, the transfer will be canceled.";

// Inside a catch block of a thread that keeps a failure for the caller's thread (under a
// FatalTextScope, which already holds a raised failure's text): the resume value, with *text set
// as the export's guard would set the message for a failure that was not raised.
int kept_failure(std::string *text);

// Points the environment's message at message_buffer holding text (cut to 1023 characters).
void set_message(Environment *env, const char *text);
const char *current_message(const Environment *env);

// Runs an export body with its recovery point. on_fatal receives the resume value and returns the
// export's code. Nothing escapes: other exceptions become the same failure with a message.
template <class Body, class OnFatal>
int guarded(Environment *env, Body &&body, OnFatal &&on_fatal) noexcept {
    try {
        return body();
    } catch (const FatalError &e) {
        return on_fatal(e.resume_value);
    } catch (const std::bad_alloc &) {
        set_message(env, kNoMemoryText);
        return on_fatal(1);
    } catch (...) {
        set_message(env, kInternalErrorText);
        return on_fatal(1);
    }
}

template <class Body>
int guarded(Environment *env, int fatal_code, Body &&body) noexcept {
    return guarded(env, static_cast<Body &&>(body), [fatal_code](int) { return fatal_code; });
}

}  // namespace kr
