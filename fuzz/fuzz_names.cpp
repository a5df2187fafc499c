// Output-name conversion over arbitrary names and rules. The first byte is the maximum length,
// the second the case mode, the third chooses the converter (bytes or characters) and whether
// segments are made; the rest is NUL-separated: the first, other and last character classes, the
// suffix alphabet, then one name per part. The converted names must be valid UTF-8, no longer
// than the maximum, never empty, and unique where the rules leave room for suffixes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "platform/string_util.h"

namespace {

std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

size_t characters(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t max = data[0];
    const uint8_t case_mode = data[1];
    const bool by_characters = (data[2] & 1) != 0;
    const uint16_t split = (data[2] & 2) != 0 ? 255 : 0;
    std::vector<std::string> parts;
    std::string rest(reinterpret_cast<const char *>(data + 3), size - 3);
    size_t start = 0;
    while (start <= rest.size() && parts.size() < 200) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos) end = rest.size();
        parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    while (parts.size() < 4) parts.emplace_back();

    const int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    if (env == nullptr || kr::mem_general_arena_create(env) != 0) std::abort();
    env->option_slots[kr::option_slot_index(kr::kOptVarCaseInsensitive)] = case_mode & 3;
    kr::Variable *last = nullptr;
    for (size_t i = 4; i < parts.size(); ++i) {
        last = kr::var_list_append(env, last);
        last->type = (i & 1) ? kr::kTypeString : kr::kTypeDouble;
        last->print_width = static_cast<int32_t>(i * 97 % 1200);
        last->selected = 1;
        kr::var_set_name(env, last, parts[i].data(), parts[i].size());
    }

    const char *classes[4];
    for (int i = 0; i < 4; ++i) classes[i] = parts[static_cast<size_t>(i)].empty() ? nullptr : parts[static_cast<size_t>(i)].c_str();
    int rc;
    uint32_t total = 0;
    if (by_characters) {
        rc = KR_ConvertVarNames(env, max, case_mode, &total, classes[0], classes[1], classes[2], classes[3], 0);
    } else {
        rc = kr::convert_output_names(env, max, case_mode, &total, classes[0], classes[1], classes[2], classes[3], split,
                                      (data[2] & 4) != 0);
    }

    if (rc == 0) {
        const bool unique_expected = max >= 4 && classes[3] == nullptr && parts.size() < 100;
        std::set<std::string> seen;
        for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
            const std::string name(v->name, v->name_length);
            if (name.size() != std::strlen(v->name)) std::abort();
            if (kr::utf8_valid_length(v->name) < 0) std::abort();
            if ((by_characters ? characters(name) : name.size()) > (max > 0 ? max : 1)) std::abort();
            if (unique_expected && max > 0 && !seen.insert(ascii_lower(name)).second) std::abort();
            // Segments after the first carry short names of their own, at most 8 bytes.
            for (kr::Variable *s = v->segments; s != nullptr; s = s->next_segment)
                if (s->print_width > 255 || (s != v->segments && std::strlen(s->name) > 8)) std::abort();
        }
    } else if (rc != 39) {
        std::abort();
    }
    KR_CloseEnvironment(handle);
    return 0;
}
