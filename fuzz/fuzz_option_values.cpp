// Option settings over arbitrary bytes: names and values by name and by index, stored and not,
// the keyword lists, and text codes of the numeric option export. Every setter must take any
// value text without reading or writing outside its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/options.h"
#include "korrapin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironment();
    if (size < 2 || handle < 0) return 0;
    // First byte: the option index and whether the value is stored; then "name\0value".
    const uint8_t control = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string name = rest.c_str();
    std::string value = name.size() < rest.size() ? std::string(rest.c_str() + name.size() + 1) : std::string();

    const int index = control % KR_OPTION_COUNT;
    int rc = KR_SetOptionDefineStr(handle, index, value.c_str());
    if (rc != 0 && rc != -2) std::abort();
    rc = KR_SetOptionStrStr(handle, name.c_str(), value.c_str(), (control & 0x80) ? KR_SETOPT_STORE : 0);
    if (rc > 0 || rc < -3) std::abort();
    // Code 229 copies between the files its text names: no value parser, and fuzzed names would
    // create files wherever the fuzzer runs (the compound-file target covers the streams).
    if (const int code = 64 + control % 180; code != 229) KR_SetOption(handle, code, 0, value.c_str());

    char item[33];
    const char *got = KR_ListItem(value.c_str(), control % 8, item);
    if (std::strlen(got) > 32) std::abort();
    if (KR_ListIndex(value.c_str(), name.c_str()) < -1) std::abort();

    // Keep the table's stored values from piling up across runs.
    if (control & 0x80) kr::InitOptionTable();
    return 0;
}
