// File-name templates over arbitrary text: the template, the input path and the output path are
// three NUL-separated parts of the input. The expansion must stay bounded and the in-place form
// must never write past its buffer or leave a result of the path limit or more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/name_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string all(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3 && start <= all.size(); ++i) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        parts[i] = all.substr(start, end - start);
        start = end + 1;
    }
    // Numbering tries names in the file system; keep them inside a directory that does not
    // exist so that every first try is free.
    std::string input = "/nonexistent-korrapin-fuzz/" + parts[1];
    std::string output = "/nonexistent-korrapin-fuzz/" + parts[2];

    std::string result;
    int replaced = kr::expand_name_template(input.c_str(), output.c_str(), parts[0].c_str(), result);
    if (replaced != 0 && replaced != 1) std::abort();

    char buffer[300];
    std::memset(buffer, 0, sizeof buffer);
    std::strncpy(buffer, parts[0].c_str(), sizeof buffer - 1);
    const std::string before = buffer;
    int in_place = kr::expand_name_template(input.c_str(), output.c_str(), buffer, sizeof buffer);
    if (in_place == -1) {
        if (before != buffer) std::abort();
    } else if (std::strlen(buffer) >= static_cast<size_t>(kr::kPathMax)) {
        std::abort();
    }
    return 0;
}
