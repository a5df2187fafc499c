// Date patterns and texts: input is "pattern NUL text" (or a text alone for the default pattern).
// Parsing must end inside the text, never overflow, and whatever it accepts must format back
// through the same pattern into a bounded buffer; what a guess takes the pattern reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/date_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string pattern = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string text = split == std::string::npos ? input : input.substr(split + 1);
    const char *p = split == std::string::npos ? nullptr : pattern.c_str();

    // The built-in names compare in ASCII; a block with other lengths takes the normalised path.
    kr::DateNames localized = kr::date_builtin_names();
    localized.month_names[2] = "M\xC3\xA4rz";
    localized.month_name_lengths[2] = 5;
    localized.month_abbrev_lengths[4] = 200;  // a length byte beyond its text
    localized.english_lengths = 0;
    const kr::DateNames *blocks[] = {&kr::date_builtin_names(), &localized};
    for (const kr::DateNames *names : blocks) {
        // What a guess takes the pattern reads alike: a column typed by a guess reads its values.
        kr::DateParts guessed, read;
        if (kr::date_guess(names, p, text.c_str(), &guessed) == 0) {
            if (kr::date_parse(names, p, text.c_str(), &read) != 0 || guessed.flags != read.flags ||
                guessed.year != read.year || guessed.month != read.month || guessed.day != read.day ||
                guessed.hour != read.hour || guessed.minute != read.minute || guessed.second != read.second ||
                guessed.millisecond != read.millisecond)
                std::abort();
        }
        kr::DateParts parts;
        if (kr::date_parse(names, p, text.c_str(), &parts) != 0) continue;
        if (parts.flags == 0) std::abort();
        double value = 0;
        if (kr::date_parts_to_value(parts, &value) != 0) continue;
        char out[24];
        std::memset(out, 0x55, sizeof out);
        const int n = kr::date_format(&value, p, names, kr::kDateKindDateTime, out, 16);
        if (n > 16 || out[16] != 0x55) std::abort();
    }
    // The input as a pattern of the formatter.
    kr::DateParts now;
    kr::date_now_parts(&now);
    char out[40];
    std::memset(out, 0x55, sizeof out);
    const int n = kr::date_format_parts(out, 32, input.c_str(), &kr::date_builtin_names(), &now);
    if (n < 0 || n > 32 || out[32] != 0x55) std::abort();
    return 0;
}
