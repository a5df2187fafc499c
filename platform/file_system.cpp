#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string.h>

#include "core/environment.h"
#include "core/messages.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int kTmpFileUsageSlot = 189 - 48;  // option code 189, tmp-file-usage

// UTF-16 units the path needs: characters above U+FFFF take two; a byte that begins no valid
// sequence counts as one unit, as the replacement character it would become.
size_t utf16_units(const char *text, size_t limit) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t units = 0;
    while (*s != 0 && units < limit) {
        unsigned char c = *s;
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0;
        for (int i = 1; valid && i < length; ++i) valid = (s[i] & 0xC0) == 0x80;
        if (!valid) length = 1;
        units += (valid && length == 4) ? 2 : 1;
        s += length;
    }
    return units;
}

bool mode_fits(const char *mode) { return mode != nullptr && utf16_units(mode, kModeUnitsMax) < kModeUnitsMax; }

}  // namespace

bool path_fits_platform(const char *path) {
    return path != nullptr && utf16_units(path, kPathUnitsMax) < static_cast<size_t>(kPathUnitsMax);
}

int open_utf8(const char *path, int flags, int permissions) {
    if (!path_fits_platform(path)) return -1;
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FILE *fopen_utf8(const char *path, const char *mode) {
    if (!path_fits_platform(path) || !mode_fits(mode)) return nullptr;
    return std::fopen(path, mode);
}

int access_utf8(const char *path, int mode) {
    if (!path_fits_platform(path)) return -1;
    return ::access(path, mode) == 0 ? 0 : -1;
}

int remove_utf8(const char *path) {
    if (!path_fits_platform(path)) return -1;
    return std::remove(path) == 0 ? 0 : -1;
}

// ---- Temporary directory ----------------------------------------------------------------------------

int get_system_temp_directory(Environment *env, char *buffer, int buffer_size) {
    if (buffer == nullptr || buffer_size < 1) return -1;
    const char *dir = std::getenv("TMPDIR");
    struct stat st;
    if (dir == nullptr || dir[0] == '\0' || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) dir = "/tmp";
    size_t length = std::strlen(dir);
    bool slash = length > 0 && dir[length - 1] == '/';
    size_t total = length + (slash ? 0 : 1);
    if (total + 1 > static_cast<size_t>(buffer_size)) return -1;
    std::memcpy(buffer, dir, length);
    if (!slash) buffer[length] = '/';
    buffer[total] = '\0';
    if (access_utf8(buffer, F_OK) != 0) {
        send_message(env, kMsgErrors, "Error:\t The temporary directory %s is not accessible", buffer);
        return -1;
    }
    return static_cast<int>(total);
}

int get_temp_directory(Environment *env, char *buffer, int buffer_size) {
    if (buffer == nullptr || buffer_size < 1) return -1;
    const char *option = nullptr;
    if (env != nullptr && env->option_slot_owned[kTmpFileUsageSlot])
        option = reinterpret_cast<const char *>(env->option_slots[kTmpFileUsageSlot]);
    if (option == nullptr || strncasecmp(option, "system", 6) == 0) {
        int length = get_system_temp_directory(env, buffer, buffer_size);
        if (length > 0)
            send_message(env, kMsgInfo, "Info:\tSystem defined temporary directory \"%s\" will be used",
                         static_cast<const char *>(buffer));
        return length;
    }
    copy_text_bounded(buffer, option, static_cast<size_t>(buffer_size));
    send_message(env, kMsgInfo, "Info:\tUser defined temporary directory \"%s\" will be used",
                 static_cast<const char *>(buffer));
    return static_cast<int>(std::strlen(buffer));
}

// ---- Compressed input ------------------------------------------------------------------------------
//
// zlib reads the descriptor itself. It gets a duplicate, so that closing the gzip handle and
// closing the file the library opened never release one descriptor twice; the library's own
// handle is closed here, and the gzip handle owns everything that is left.

gzFile open_gz_file(const char *path, const char *mode) {
    FILE *file = fopen_utf8(path, mode);
    if (file == nullptr) return nullptr;
    int fd = ::dup(::fileno(file));
    std::fclose(file);
    if (fd < 0) return nullptr;
    gzFile gz = ::gzdopen(fd, mode);
    if (gz == nullptr) ::close(fd);
    return gz;
}

gzFile open_compressed_input(Environment *env, const char *path, const char *mode, int32_t buffer_size,
                             int64_t *out_size, unsigned char *header, int32_t header_length,
                             int32_t *out_gzip, void *) {
    FileObject *f = fobj_open(env, path, mode, buffer_size);
    if (f == nullptr) return nullptr;
    int64_t size = 0;
    if (out_size != nullptr) *out_size = size = fobj_length64(f);
    if (header != nullptr) {
        if (header_length < 0 || fobj_read_raw(f, header, header_length) < header_length) {
            fobj_close(f);
            return nullptr;
        }
        if (header_length >= 2 && header[0] == 0x1F && header[1] == 0x8B && out_gzip != nullptr) *out_gzip = 1;
    }
    int fd = -1;
    if (fobj_seek64(f, 0, SEEK_SET) == 0) fd = ::dup(fobj_descriptor(f));
    gzFile gz = fd >= 0 ? ::gzdopen(fd, mode) : nullptr;
    if (gz == nullptr && fd >= 0) ::close(fd);
    int32_t actual_buffer = f->plain.capacity;
    fobj_close(f);
    if (gz == nullptr) return nullptr;
    if (buffer_size >= 8192) ::gzbuffer(gz, static_cast<unsigned>(buffer_size));

    bool compressed = out_gzip != nullptr && *out_gzip == 1;
    const char *kind = compressed ? "Compressed file" : "File";
    const char *buffering = buffer_size > 0 ? "full buffering" : "default buffer";
    if (out_size != nullptr)
        send_message(env, kMsgInfo,
                     "Info:\t%s [%s] (%" PRId64 " bytes long) will be opened using %s, the buffer size: %d bytes", kind, path, size, buffering, actual_buffer);
    else
        send_message(env, kMsgInfo, "Info:\t%s [%s] will be opened using %s, the buffer size: %d bytes", kind, path, buffering, actual_buffer);
    return gz;
}

// ---- Byte copies ------------------------------------------------------------------------------------

size_t copy_text_bounded(char *destination, const char *source, size_t size) {
    size_t length = std::strlen(source);
    if (size > 0) {
        size_t n = length < size ? length : size - 1;
        std::memcpy(destination, source, n);
        destination[n] = '\0';
    }
    return length;
}

void copy_string(char *destination, const char *source) { std::memcpy(destination, source, std::strlen(source) + 1); }

size_t memccpy_count(void *destination, const void *source, int stop, size_t n) {
    void *end = ::memccpy(destination, source, stop, n);
    return end == nullptr ? n : static_cast<size_t>(static_cast<char *>(end) - static_cast<char *>(destination));
}

std::string find_file_nocase(const std::string &directory, const std::string &name) {
    DIR *d = opendir(directory.empty() ? "." : directory.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0))
            found = e->d_name;
    }
    closedir(d);
    return found;
}

}  // namespace kr
