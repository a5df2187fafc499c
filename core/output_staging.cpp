// Staged outputs: temporary files beside the final names, renamed when the transfer closes well.
#include "core/output_staging.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/environment.h"
#include "core/messages.h"
#include "platform/file_system.h"

namespace kr {

namespace {

constexpr char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
constexpr size_t kNameMax = 255;  // bytes of one path component
constexpr int kAttempts = 100;

// Six letters or digits from the kernel's random source; a clock mix where it gives none.
void random_suffix(char *out) {
    unsigned char bytes[kSuffixLength] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        static unsigned counter = 0;
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20) ^
                       (uint64_t{++counter} << 40);
        for (unsigned char &b : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    for (size_t i = 0; i < kSuffixLength; ++i) out[i] = kSuffixAlphabet[bytes[i] % (sizeof kSuffixAlphabet - 1)];
    out[kSuffixLength] = '\0';
}

// The temporary name's stem: final_path with its base name shortened, where needed, so that the
// base name and the suffix fit one path component and the whole path the platform's path limit
// (never cutting a UTF-8 character).
std::string temporary_stem(const char *final_path) {
    std::string path = final_path;
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t added = (sizeof kPartialOutputTag - 1) + kSuffixLength;
    size_t room = kNameMax - added;
    const size_t path_room = static_cast<size_t>(kPathUnitsMax) - 1 - added;
    if (base + room > path_room) room = path_room > base ? path_room - base : 0;
    if (path.size() - base > room) {
        size_t cut = base + room;
        while (cut > base && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
        path.resize(cut);
    }
    return path + kPartialOutputTag;
}

// Creates a file of a new name beside final_path. O_EXCL and O_NOFOLLOW make the name ours: it
// never follows a link someone placed there. The permissions are those a new file would get, or
// those of the file it replaces.
bool create_temporary(const char *final_path, const struct stat *replaced, std::string *temp) {
    const std::string stem = temporary_stem(final_path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char suffix[kSuffixLength + 1];
        random_suffix(suffix);
        *temp = stem + suffix;
        const int fd = open_utf8(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (replaced != nullptr) (void)::fchmod(fd, replaced->st_mode & 07777);
        ::close(fd);
        return true;
    }
    errno = EEXIST;
    return false;
}

StagedOutput *find_staged(OutputStaging &s, const char *path) {
    for (StagedOutput &f : s.files)
        if (f.final_path == path) return &f;
    return nullptr;
}

void remove_all(OutputStaging &s) {
    for (const StagedOutput &f : s.files) ::unlink(f.temp_path.c_str());
    s.files.clear();
}

}  // namespace

void staging_begin(Environment *env) {
    OutputStaging &s = env->staging;
    std::lock_guard lock(s.mutex);
    remove_all(s);
    // An environment whose output was abandoned stages nothing again.
    s.active = true;
}

int staging_map_path(Environment *env, const char *path, const char *mode, std::string *out) {
    OutputStaging &s = env->staging;
    if (path == nullptr || mode == nullptr) return 0;
    const bool creates = mode[0] == 'w';
    const bool writes = creates || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
    if (!writes) return 0;
    std::lock_guard lock(s.mutex);
    if (!s.active) return 0;
    if (s.abandoned) {
        errno = ECANCELED;
        return -1;
    }
    if (const StagedOutput *f = find_staged(s, path)) {
        *out = f->temp_path;
        return 1;
    }
    if (!creates || std::strcmp(path, "stdout") == 0) return 0;
    struct stat st;
    const bool exists = ::lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return 0;
    if (!exists && errno != ENOENT) return 0;
    std::string temp;
    if (!create_temporary(path, exists ? &st : nullptr, &temp)) return -1;
    s.files.push_back({path, temp});
    *out = std::move(temp);
    return 1;
}

std::string staging_file_name(Environment *env, const char *final_path) {
    std::string mapped;
    const int r = staging_map_path(env, final_path, "wb", &mapped);
    if (r < 0) return {};
    return r > 0 ? mapped : std::string(final_path);
}

bool staging_holds(Environment *env, const char *path) {
    OutputStaging &s = env->staging;
    std::lock_guard lock(s.mutex);
    return path != nullptr && find_staged(s, path) != nullptr;
}

std::string staging_name_of(Environment *env, const char *path) {
    OutputStaging &s = env->staging;
    std::lock_guard lock(s.mutex);
    const StagedOutput *f = path != nullptr ? find_staged(s, path) : nullptr;
    return f != nullptr ? f->temp_path : std::string(path != nullptr ? path : "");
}

int staging_finish(Environment *env, const char *main_path) {
    OutputStaging &s = env->staging;
    std::unique_lock lock(s.mutex);
    s.active = false;
    if (s.abandoned) {
        remove_all(s);
        return -1;
    }
    // The output first: the files beside it describe it and follow it.
    std::vector<StagedOutput> order;
    order.reserve(s.files.size());
    for (const StagedOutput &f : s.files)
        if (f.final_path == main_path) order.push_back(f);
    for (const StagedOutput &f : s.files)
        if (f.final_path != main_path) order.push_back(f);
    int rc = 0;
    size_t done = 0;
    for (; done < order.size(); ++done) {
        if (std::rename(order[done].temp_path.c_str(), order[done].final_path.c_str()) != 0) {
            const int error = errno;
            lock.unlock();
            send_message(env, kMsgErrors, "Error:\tThe finished output file %s could not take the name %s (%s).",
                         order[done].temp_path.c_str(), order[done].final_path.c_str(), std::strerror(error));
            lock.lock();
            rc = -1;
            break;
        }
    }
    for (size_t i = done; i < order.size(); ++i) ::unlink(order[i].temp_path.c_str());
    s.files.clear();
    return rc;
}

void staging_discard(Environment *env, bool abandoned) {
    OutputStaging &s = env->staging;
    std::lock_guard lock(s.mutex);
    remove_all(s);
    if (abandoned) {
        s.abandoned = true;
    } else {
        s.active = false;
    }
}

}  // namespace kr
