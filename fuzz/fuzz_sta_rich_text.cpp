// The Statistica 7+ rich-text parser over arbitrary text: it must end, never read outside the
// text, and never make its plain text longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/packages/sta_rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string plain;
    int32_t charset = 0, parts = 0;
    const bool rich = kr::sta_parse_rich_text(reinterpret_cast<const char *>(data), size, plain, &charset, &parts);
    if (plain.size() > size || (!rich && !plain.empty())) __builtin_trap();
    return 0;
}
