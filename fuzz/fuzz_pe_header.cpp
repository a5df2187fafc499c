// The machine-type check of library files over arbitrary bytes in a memory buffer: every offset
// the header names must be checked against the length before it is read.
#include <cstddef>
#include <cstdint>

#include "core/platform_checks.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kr::FileObject *f = kr::fobj_open_memory(nullptr, data, static_cast<int64_t>(size), "fuzz");
    if (f == nullptr) return 0;
    unsigned machine = 0;
    int rc = kr::pe_machine_type(f, &machine);
    if (!(rc == 0 || rc == 1 || (rc >= 202 && rc <= 207))) __builtin_trap();
    kr::fobj_close(f);
    return 0;
}
