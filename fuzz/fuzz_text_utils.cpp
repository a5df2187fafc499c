// The text utilities over arbitrary bytes: UTF-8 validation and cutting, trimming, the
// quote-aware tokenizer, the missing-code scan and the utf8proc mapping into a fixed buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/string_util.h"
#include "platform/zip_unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses a cut length and the delimiters; the rest is the text.
    const uint8_t control = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();  // up to the first NUL, as the routines see it

    const ptrdiff_t valid = kr::utf8_valid_length(text.c_str());
    if (valid != -1 && valid != static_cast<ptrdiff_t>(text.size())) std::abort();

    std::string cut = text;
    int was_cut = 0;
    const ptrdiff_t maximum = 1 + control % 64;
    const ptrdiff_t kept = kr::utf8_truncate_bytes(cut.data(), maximum, &was_cut);
    if (kept >= maximum || (kept >= 0 && kr::utf8_valid_length(cut.c_str()) != kept)) std::abort();

    std::string trimmed = text;
    if (kr::trim_blanks(trimmed.data()) > text.size()) std::abort();

    const char *delimiters = (control & 1) ? ", " : ";\t";
    kr::TokenizerState state;
    size_t tokens = 0;
    while (kr::next_token_quoted(text.c_str(), delimiters, &state) != nullptr)
        if (++tokens > text.size() + 1) std::abort();  // every token moves forward

    const int code = kr::special_missing_code(text.c_str());
    if (!(code == 1 || code == 29 || (code >= 2 && code <= 27))) std::abort();

    alignas(4) char mapped[1024];
    const ptrdiff_t n = kr::utf8_map_into(text.c_str(), 0, mapped, sizeof mapped,
                                          static_cast<utf8proc_option_t>(1037));
    if (n >= 0 && (static_cast<size_t>(n) >= sizeof mapped || mapped[n] != '\0')) std::abort();
    return 0;
}
