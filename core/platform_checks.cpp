#include "core/platform_checks.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/messages.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

bool machine_is_64bit() {
    if constexpr (sizeof(void *) == 8) return true;
    // A 32-bit build may still run on a 64-bit kernel.
    utsname u{};
    if (uname(&u) != 0) return false;
    return std::strstr(u.machine, "64") != nullptr || std::strcmp(u.machine, "s390x") == 0;
}

// Reads exactly n bytes at offset; false on a failed seek or a short read.
bool read_at(FileObject *f, void *buffer, int32_t n, int64_t offset) {
    return fobj_seek64(f, offset, SEEK_SET) == offset && fobj_read(f, buffer, n) == n;
}

// The PE layout: "MZ" at 0, the 32-bit offset of the PE header at 60, there "PE\0\0" and the
// 16-bit machine field. Every offset is checked against the file's length before it is read.
constexpr uint32_t kPeOffsetField = 60;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kMachineX86 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;

struct MachineCheck {
    int result;
    unsigned machine = 0;
    int last_error = 0;
};

MachineCheck check_machine(Environment *env, const char *path) {
    errno = 0;
    FileObject *f = fobj_open(env, path, "rb", 0);
    if (f == nullptr) return {201, 0, errno};
    MachineCheck r{0};
    struct stat st {};
    int fd = fobj_descriptor(f);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        r = {202, 0, errno};
    } else {
        r.result = pe_machine_type(f, &r.machine);
    }
    fobj_close(f);
    return r;
}

}  // namespace

int platform_os_bits(Environment *env) {
    int bits = machine_is_64bit() ? 1 : 0;
    send_diagnostic(env, "LIB: Type of OS: %d", bits);
    return bits;
}

int pe_machine_type(FileObject *f, unsigned *machine) {
    *machine = 0;
    int64_t size = fobj_length64(f);
    if (size < 0) return 202;
    unsigned char head[64];
    unsigned char pe[6];
    if (size < 2) return 204;
    if (!read_at(f, head, 2, 0)) return 203;
    if (head[0] != 'M' || head[1] != 'Z') return 204;
    if (size < static_cast<int64_t>(sizeof head) || !read_at(f, head, sizeof head, 0)) return 205;
    uint32_t offset = get_u32_le(head + kPeOffsetField);
    if (static_cast<int64_t>(offset) + static_cast<int64_t>(sizeof pe) > size ||
        !read_at(f, pe, sizeof pe, offset))
        return 205;
    if (get_u32_le(pe) != kPeSignature) return 206;
    *machine = get_u16_le(pe + 4);
    return *machine == kMachineX86 ? 0 : *machine == kMachineX64 ? 1 : 207;
}

int library_machine_type(Environment *env, const char *path) {
    if (path == nullptr) path = "";
    MachineCheck r = check_machine(env, path);
    if (r.result == 207)
        send_diagnostic(env, "LIB: File %s couldn't be recognized, machine type: %uerror: %d", path, r.machine, 207);
    if (r.result <= 1)
        send_diagnostic(env, "%s%s%s%s%d", "LIB: ", "File( ", path, ") type: ", static_cast<int>(r.machine));
    else
        send_message(env, 15u, "Error:\tFile %s couldn't be open, error: %d, last error: 0x%X", path, r.result,
                     static_cast<unsigned>(r.last_error));
    return r.result;
}

}  // namespace kr
