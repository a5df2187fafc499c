// Messages to the caller. The library never writes to a console or a log of its own: everything
// goes through the message callback installed in the environment, filtered by category. A message
// is formatted only when it will be delivered, so every sender tests first (inline and cheap) and
// formats afterwards.
//
// Formats are checked when the program is compiled: a format must be a constant text (never text
// from a file or a caller, which travels only as an argument), its conversions must match the
// arguments one for one, and %n is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/environment.h"

namespace kr {

// Category groups: the third argument of the callback; a message is sent when its group and the
// caller's mask have a bit in common. A few messages use single bits of a group (1, 2, 15).
constexpr uint32_t kMsgErrors = 0xFu;          // prefix "Error:\t"
constexpr uint32_t kMsgWarnings = 0xFFFFFF0u;  // prefix "Warning:"
constexpr uint32_t kMsgInfo = 0x30000000u;     // prefix "Info:\t"
constexpr uint32_t kMsgData = 0xC0000000u;     // prefix "Data:\t"

// Message kinds: the callback's first argument.
constexpr int kMsgKindUser = 1;        // needs info_enable bit 0 and a category bit in the mask
constexpr int kMsgKindTrace = 2;       // writer trace lines; category 0, needs only a callback
constexpr int kMsgKindDiagnostic = 4;  // "LIB: " lines; category 1, needs info_enable bit 2 and mask bit 0

constexpr uint32_t kInfoEnableMessages = 1u;
constexpr uint32_t kInfoEnableDiagnostics = 4u;

inline uint32_t message_mask(const Environment *env) { return env->info_categories[2]; }

inline bool message_wanted(const Environment *env, uint32_t category) {
    return env->info_function != nullptr && (env->info_enable & kInfoEnableMessages) != 0 &&
           (message_mask(env) & category) != 0;
}
inline bool diagnostic_wanted(const Environment *env) {
    return env->info_function != nullptr && (env->info_enable & kInfoEnableDiagnostics) != 0 &&
           (message_mask(env) & 1u) != 0;
}
inline bool trace_wanted(const Environment *env) { return env->info_function != nullptr; }

namespace detail {

// What a printf argument is after the default promotions.
enum class ArgClass : char { integer, floating, text, pointer, other };
struct ArgKind {
    ArgClass cls;
    size_t size;  // bytes after promotion
};

template <class T>
consteval ArgKind arg_kind() {
    using U = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_enum_v<U>) {
        // Unscoped enumerations promote like their underlying type; scoped ones do not promote.
        using B = std::underlying_type_t<U>;
        if constexpr (!std::is_convertible_v<U, B>) return {ArgClass::other, 0};
        else return {ArgClass::integer, sizeof(B) < sizeof(int) ? sizeof(int) : sizeof(B)};
    } else if constexpr (std::is_integral_v<U>) {
        return {ArgClass::integer, sizeof(U) < sizeof(int) ? sizeof(int) : sizeof(U)};
    } else if constexpr (std::is_floating_point_v<U>) {
        return {std::is_same_v<U, long double> ? ArgClass::other : ArgClass::floating, sizeof(double)};
    } else if constexpr (std::is_same_v<U, char *> || std::is_same_v<U, const char *>) {
        return {ArgClass::text, sizeof(void *)};
    } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
        return {ArgClass::pointer, sizeof(void *)};
    } else {
        return {ArgClass::other, 0};
    }
}

// Throwing here stops the compilation at the offending format.
consteval void check_format(const char *f, const ArgKind *args, size_t count) {
    size_t next = 0;
    for (const char *p = f; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        size_t want = sizeof(int);
        bool length_given = true;
        if (p[0] == 'h' && p[1] == 'h') p += 2;
        else if (*p == 'h') ++p;
        else if (p[0] == 'l' && p[1] == 'l') { want = sizeof(long long); p += 2; }
        else if (*p == 'l') { want = sizeof(long); ++p; }
        else if (*p == 'z') { want = sizeof(size_t); ++p; }
        else if (*p == 'j') { want = sizeof(intmax_t); ++p; }
        else if (*p == 't') { want = sizeof(ptrdiff_t); ++p; }
        else length_given = false;
        if (next >= count) throw "message format: more conversions than arguments";
        const ArgKind a = args[next++];
        switch (*p) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
                if (a.cls != ArgClass::integer || a.size != want) throw "message format: integer conversion does not fit its argument";
                break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                if (a.cls != ArgClass::floating || length_given) throw "message format: floating conversion does not fit its argument";
                break;
            case 's':
                if (a.cls != ArgClass::text || length_given) throw "message format: %s needs a text";
                break;
            case 'p':
                if ((a.cls != ArgClass::pointer && a.cls != ArgClass::text) || length_given) throw "message format: %p needs a pointer";
                break;
            default:
                throw "message format: unsupported conversion";
        }
    }
    if (next != count) throw "message format: more arguments than conversions";
}

}  // namespace detail

// A format checked against the argument types; it converts only from a constant text.
template <class... Args>
struct MessageFormat {
    const char *text;
    consteval MessageFormat(const char *format) : text(format) {
        if constexpr (sizeof...(Args) == 0) {
            detail::check_format(format, nullptr, 0);
        } else {
            const detail::ArgKind kinds[] = {detail::arg_kind<Args>()...};
            detail::check_format(format, kinds, sizeof...(Args));
        }
    }
};

template <class... Args>
using FormatFor = MessageFormat<std::type_identity_t<Args>...>;

// Out of line: formats (cut at 4095 bytes) and calls the callback. Use the senders below.
void deliver_message(Environment *env, int kind, uint32_t category, const char *format, ...);
// The most messages a writer working behind the caller's thread keeps before it waits for its
// workers and delivers them: a caller that asks for data traces hears of every value read, and what
// is kept must not grow with the rows.
constexpr size_t kMostKeptMessages = 8192;
// While one lives, the messages its thread sends are kept in the capture instead of reaching the
// callback: a transfer that reads ahead of the record it hands out keeps what the reading said
// until that record is reached (formats/text/delim_parallel.h).
class MessageCaptureScope {
public:
    explicit MessageCaptureScope(MessageCapture *capture);
    ~MessageCaptureScope();
    MessageCaptureScope(const MessageCaptureScope &) = delete;
    MessageCaptureScope &operator=(const MessageCaptureScope &) = delete;

private:
    MessageCapture *saved_;
};
// While one lives, the progress reports of the block (null: none) that reach its thread are kept
// in that thread's MessageCaptureScope, in their place among the messages, and reach the block's
// callback when the capture is delivered; without a capture they go straight on.
class ProgressCaptureScope {
public:
    explicit ProgressCaptureScope(ProgressBlock *block);
    ~ProgressCaptureScope();
    ProgressCaptureScope(const ProgressCaptureScope &) = delete;
    ProgressCaptureScope &operator=(const ProgressCaptureScope &) = delete;

private:
    ProgressBlock *block_;
    KR_ProgressCallback real_ = nullptr;
    KR_ProgressCallback saved_real_ = nullptr;
};
// Hands kept-back messages (and progress reports) to the callbacks in their order; under a
// capture of the calling thread they are kept there instead.
void deliver_captured(Environment *env, const CapturedMessage *first, const CapturedMessage *last);
size_t format_message_raw(char *buffer, size_t size, const char *format, ...);

// A message for the user (kind 1) with its category; the prefix is part of the format
// ("Error:\t...", "Warning:...", "Info:\t...", "Data:\t...").
template <class... Args>
inline void send_message(Environment *env, uint32_t category, FormatFor<Args...> format, Args... args) {
    if (message_wanted(env, category)) deliver_message(env, kMsgKindUser, category, format.text, args...);
}

// A library diagnostic (kind 4, category 1); the format carries its "LIB: " prefix.
template <class... Args>
inline void send_diagnostic(Environment *env, FormatFor<Args...> format, Args... args) {
    if (diagnostic_wanted(env)) deliver_message(env, kMsgKindDiagnostic, 1u, format.text, args...);
}

// A writer trace line (kind 2, category 0).
template <class... Args>
inline void send_trace(Environment *env, FormatFor<Args...> format, Args... args) {
    if (trace_wanted(env)) deliver_message(env, kMsgKindTrace, 0u, format.text, args...);
}

// Formats into buffer (size bytes, the text cut at its end; the first 8 bytes are cleared first)
// and returns buffer.
template <class... Args>
inline char *format_message(char *buffer, size_t size, FormatFor<Args...> format, Args... args) {
    format_message_raw(buffer, size, format.text, args...);
    return buffer;
}

// Asks the general callback whether an existing output file may be replaced: true when there is
// no callback (or its bit 0 is clear) or when it answers anything but 0.
bool ask_overwrite(Environment *env, const char *path);

}  // namespace kr
