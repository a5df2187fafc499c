#include "core/platform_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/messages.h"
#include "platform/byte_order.h"

namespace kr {

namespace {

bool machine_is_64bit() {
    if constexpr (sizeof(void *) == 8) return true;
    // A 32-bit build may still run on a 64-bit kernel.
    utsname u{};
    if (uname(&u) != 0) return false;
    return std::strstr(u.machine, "64") != nullptr || std::strcmp(u.machine, "s390x") == 0;
}

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_at(int fd, void *buffer, size_t n, off_t offset) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// The PE layout: "MZ" at 0, the 32-bit offset of the PE header at 60, there "PE\0\0" and the
// 16-bit machine field. Every offset is checked against the file's size before it is read.
constexpr uint32_t kPeOffsetField = 60;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kMachineX86 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;

struct MachineCheck {
    int result;
    unsigned machine = 0;
    int last_error = 0;
};

MachineCheck check_machine(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {201, 0, errno};
    MachineCheck r{0};
    struct stat st {};
    unsigned char head[64];
    unsigned char pe[6];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r = {202, 0, errno};
    } else if (st.st_size < 2) {
        r = {204};
    } else if (!read_at(fd, head, 2, 0)) {
        r = {203, 0, errno};
    } else if (head[0] != 'M' || head[1] != 'Z') {
        r = {204};
    } else if (st.st_size < static_cast<off_t>(kPeOffsetField + 4) || !read_at(fd, head, 64, 0)) {
        r = {205};
    } else {
        uint32_t offset = get_u32_le(head + kPeOffsetField);
        if (static_cast<uint64_t>(offset) + sizeof pe > static_cast<uint64_t>(st.st_size) ||
            !read_at(fd, pe, sizeof pe, static_cast<off_t>(offset))) {
            r = {205};
        } else if (get_u32_le(pe) != kPeSignature) {
            r = {206};
        } else {
            r.machine = get_u16_le(pe + 4);
            r.result = r.machine == kMachineX86 ? 0 : r.machine == kMachineX64 ? 1 : 207;
        }
    }
    close(fd);
    return r;
}

}  // namespace

int platform_os_bits(Environment *env) {
    int bits = machine_is_64bit() ? 1 : 0;
    send_diagnostic(env, "LIB: Type of OS: %d", bits);
    return bits;
}

int library_machine_type(Environment *env, const char *path) {
    if (path == nullptr) path = "";
    MachineCheck r = check_machine(path);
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
