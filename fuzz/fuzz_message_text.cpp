// Raise formatting and the registry lookups over arbitrary text: a message and an argument (as a
// module would pass text from a file) and a path or short name. The input is split at the first
// NUL byte: message before, argument after; the whole input also serves as the lookup text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/format_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string message = input.substr(0, split);
    std::string argument = split == std::string::npos ? std::string() : input.substr(split + 1);

    char out[kr::kMessageBufferSize];
    kr::format_raise_message(out, sizeof out, message.c_str(), split == std::string::npos ? nullptr : argument.c_str());
    if (std::strlen(out) >= sizeof out) __builtin_trap();

    for (int mode = 1; mode <= 2; ++mode) {
        int rc = kr::FindFormatRecord(message.c_str(), mode, static_cast<unsigned>(size * 2654435761u));
        if (rc >= kr::kFormatRecordCount || rc < -4) __builtin_trap();
    }
    kr::MatchExtensionPattern(message, argument);
    return 0;
}
