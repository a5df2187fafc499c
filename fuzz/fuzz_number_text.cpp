// Number text: any input must parse without reading past it, and every double must format into
// the fixed buffer and read back as the value its 15 digits denote, and its exact form back as the
// value itself; the short general form agrees with std::to_chars wherever it answers.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const double parsed = kr::parse_double_n(text, size);
    const std::string terminated(text, size);
    const double again = kr::parse_double(terminated.c_str());
    if (std::memchr(data, 0, size) == nullptr && std::bit_cast<uint64_t>(parsed) != std::bit_cast<uint64_t>(again))
        std::abort();

    double values[2] = {parsed, 0.0};
    if (size >= 8) std::memcpy(&values[1], data, 8);
    for (double value : values) {
        char buffer[kr::kNumberTextSize + 8];
        std::memset(buffer, 0x55, sizeof buffer);
        int decimals = -1;
        const int length = kr::format_double_digits(buffer, value, &decimals);
        if (length < 0 || static_cast<size_t>(length) + 1 > kr::kNumberTextSize) std::abort();
        if (buffer[length] != '\0' || decimals < 0 || decimals > length) std::abort();
        if (std::isfinite(value)) {
            // The text reads back as the value rounded to 15 digits.
            char reference[40];
            std::snprintf(reference, sizeof reference, "%.14e", value);
            if (kr::parse_double(buffer) != std::strtod(reference, nullptr)) std::abort();
            // The exact form fits its buffer, reads back with every bit, and is the 15-digit text
            // wherever that reads back.
            char exact[kr::kExactNumberTextSize + 8];
            std::memset(exact, 0x55, sizeof exact);
            const int n_exact = kr::format_double_exact(exact, value);
            if (n_exact < 0 || static_cast<size_t>(n_exact) + 1 > kr::kExactNumberTextSize || exact[n_exact] != '\0')
                std::abort();
            if (std::bit_cast<uint64_t>(kr::parse_double(exact)) != std::bit_cast<uint64_t>(value)) std::abort();
            if (std::bit_cast<uint64_t>(kr::parse_double(buffer)) == std::bit_cast<uint64_t>(value) &&
                std::strcmp(exact, buffer) != 0)
                std::abort();
            // The short general form, where it answers, is the general form of the library.
            for (int precision : {3, 10, 15}) {
                char short_form[kr::kNumberTextSize];
                const int n = kr::format_general_short(short_form, value, precision);
                if (n < 0) continue;
                char general[400];
                const std::to_chars_result r =
                    std::to_chars(general, general + sizeof general, value, std::chars_format::general, precision);
                if (std::string(short_form, static_cast<size_t>(n)) != std::string(general, r.ptr)) std::abort();
            }
        }
    }
    return 0;
}
