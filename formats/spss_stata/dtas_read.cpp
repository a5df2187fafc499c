// Stata framesets: a zip archive of tagged Stata datasets, one per frame, each named
// "<frame>~<four digits>.dta". The archive is read through the input's file object (plain file or
// memory buffer alike). A member's name never chooses a path: the chosen member is copied into a
// folder made for this input alone, under a name of the library's own, and read from there by the
// Stata reader; closing the input deletes both.
#include "formats/spss_stata/dtas_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unzip.h>

#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "formats/spss_stata/dta_read.h"
#include "formats/spss_stata/dta_read_internal.h"
#include "platform/file_object.h"
#include "platform/file_system.h"

namespace kr {
namespace dta {

namespace {

// Results of the listing.
constexpr int32_t kErrListPresent = 7;
constexpr int32_t kErrNotZip = 60;
constexpr int32_t kErrArchiveInfo = 61;
// Extraction.
constexpr int32_t kErrExtractRead = 51;
constexpr int32_t kErrExtractWrite = 52;
constexpr int32_t kErrExtractClose = 53;
constexpr int32_t kErrExtractOpen = 54;
constexpr int32_t kErrExtractInfo = 55;
constexpr int32_t kErrExtractLocate = 56;
constexpr int32_t kErrTempFile = 57;
constexpr int32_t kErrTempDirectory = 58;
constexpr int32_t kErrTempReopen = 59;

constexpr int kChunk = 16384;
constexpr int kEntryNameMax = 1024;
constexpr const char kMemberFile[] = "member.dta";

struct FramesetMember {
    std::string full_name;
    std::string display_name;
    unz64_file_pos position{};
    uint64_t size = 0;
};

struct FramesetState : DtaReaderState {
    FileObject *archive_file = nullptr;  // the input the core opened on the archive
    unzFile zip = nullptr;
    std::vector<FramesetMember> members;
    uint32_t current = 0;
    std::string folder;  // the private folder of the extraction, empty until made
    std::string member_path;

    ~FramesetState() override { release(); }

    void remove_extraction() {
        if (!member_path.empty()) remove_utf8(member_path.c_str());
        member_path.clear();
        if (!folder.empty()) ::rmdir(folder.c_str());
        folder.clear();
    }
    void release() {
        remove_extraction();
        if (zip != nullptr) unzClose(zip);
        zip = nullptr;
        if (archive_file != nullptr) fobj_close(archive_file);
        archive_file = nullptr;
    }
};

FramesetState *frameset_of(Environment *env) {
    return dynamic_cast<FramesetState *>(env->transfer.input_state.get());
}

// minizip's file functions over the file object of the archive.
voidpf zip_open(voidpf opaque, const void *, int) { return opaque; }
uLong zip_read(voidpf, voidpf stream, void *buffer, uLong size) {
    const int32_t n = fobj_read(static_cast<FileObject *>(stream), buffer,
                                static_cast<int32_t>(std::min<uLong>(size, 1u << 30)));
    return n > 0 ? static_cast<uLong>(n) : 0;
}
uLong zip_write(voidpf, voidpf, const void *, uLong) { return 0; }
ZPOS64_T zip_tell(voidpf, voidpf stream) {
    const int64_t at = fobj_tell64(static_cast<FileObject *>(stream));
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
long zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *f = static_cast<FileObject *>(stream);
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
    return fobj_seek64(f, static_cast<int64_t>(offset), whence) < 0 ? -1 : 0;
}
int zip_close(voidpf, voidpf) { return 0; }
int zip_error(voidpf, voidpf) { return 0; }

bool ends_with(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The frame's name: the entry name less "~dddd.dta", or less ".dta" with a warning.
std::string display_name(Environment *env, const std::string &name) {
    const size_t stem = name.size() - 4;
    size_t digits = 0;
    while (digits < 4 && digits < stem && name[stem - 1 - digits] >= '0' && name[stem - 1 - digits] <= '9') ++digits;
    if (digits == 4 && stem > 4 && name[stem - 5] == '~') return name.substr(0, stem - 5);
    send_message(env, kMsgWarnings,
                 "%s The dataset name [%s] does not match Stata Frameset naming rules and will be used as is.",
                 "Warning:", name.c_str());
    return name.substr(0, stem);
}

int32_t list_members(Environment *env, FramesetState &s) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(s.zip, &global) != UNZ_OK) return kErrArchiveInfo;
    int rc = unzGoToFirstFile(s.zip);
    for (uint64_t i = 0; rc == UNZ_OK && i < global.number_entry; ++i, rc = unzGoToNextFile(s.zip)) {
        unz_file_info64 info;
        char name[kEntryNameMax];
        if (unzGetCurrentFileInfo64(s.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        if (info.size_filename >= sizeof name) continue;
        const std::string full(name, info.size_filename);
        if (!ends_with(full, kMemberSuffix) || full.size() == 4) continue;
        // A name with a folder or ".." could only ever name a path outside the extraction.
        if (full.find_first_of("/\\") != std::string::npos || full.find("..") != std::string::npos) {
            send_message(env, kMsgWarnings,
                         "%s The dataset name [%s] holds a folder or \"..\" and is left out of the frameset.",
                         "Warning:", full.c_str());
            continue;
        }
        FramesetMember m;
        m.full_name = full;
        m.display_name = display_name(env, full);
        m.size = info.uncompressed_size;
        if (unzGetFilePos64(s.zip, &m.position) != UNZ_OK) continue;
        s.members.push_back(std::move(m));
    }
    return 0;
}

// Copies the member into the private folder; 0 or the extraction's code.
int32_t extract(Environment *env, FramesetState &s, const FramesetMember &m) {
    TransferState &t = env->transfer;
    char directory[kPathMax];
    const int length = get_temp_directory(env, directory, sizeof directory);
    if (length <= 0) return kErrTempDirectory;
    std::string pattern = directory;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
    pattern += "korrapin-frames-XXXXXX";
    if (pattern.size() + 1 + sizeof kMemberFile >= static_cast<size_t>(kPathMax)) return kErrTempDirectory;
    if (::mkdtemp(pattern.data()) == nullptr) return kErrTempDirectory;
    s.folder = pattern;
    s.member_path = s.folder + "/" + kMemberFile;
    const int fd = open_utf8(s.member_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        s.member_path.clear();
        return kErrTempFile;
    }
    send_message(env, kMsgInfo, "%sThe dataset %s.dta will be unzipped into temporary file %s, please wait", "Info:\t",
                 m.display_name.c_str(), s.member_path.c_str());

    int32_t code = 0;
    uint64_t copied = 0;
    unz_file_info64 info;
    unz64_file_pos position = m.position;
    if (unzGoToFilePos64(s.zip, &position) != UNZ_OK) code = kErrExtractLocate;
    else if (unzGetCurrentFileInfo64(s.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) code = kErrExtractInfo;
    else if (unzOpenCurrentFile(s.zip) != UNZ_OK) code = kErrExtractOpen;
    if (code == 0) {
        std::vector<char> chunk(kChunk);
        while (copied < info.uncompressed_size) {
            const int step = static_cast<int>(std::min<uint64_t>(kChunk, info.uncompressed_size - copied));
            if (unzReadCurrentFile(s.zip, chunk.data(), static_cast<unsigned>(step)) != step) {
                code = kErrExtractRead;
                break;
            }
            if (::write(fd, chunk.data(), static_cast<size_t>(step)) != step) {
                code = kErrExtractWrite;
                break;
            }
            copied += static_cast<uint64_t>(step);
        }
        // The close checks the CRC of a member read whole.
        if (unzCloseCurrentFile(s.zip) != UNZ_OK && code == 0) code = kErrExtractClose;
    }
    if (::close(fd) != 0 && code == 0) code = kErrExtractWrite;
    if (code != 0) {
        send_message(env, kMsgErrors, "%sDecompression of the file failed at %ld bytes, error %d", "Error:\t",
                     static_cast<long>(copied), static_cast<int>(code));
        return code;
    }
    t.input_file = fobj_open(env, s.member_path.c_str(), "rb", 8192);
    if (t.input_file == nullptr) return kErrTempReopen;
    send_message(env, kMsgInfo, "%sStart reading uncompressed Stata dataset %s.dat", "Info:\t", m.display_name.c_str());
    return 0;
}

// A member read before is closed and deleted before the next one is extracted.
void close_member(Environment *env, FramesetState &s) {
    TransferState &t = env->transfer;
    if (t.input_file != nullptr && t.input_file != s.archive_file) fobj_close(t.input_file);
    t.input_file = nullptr;
    s.remove_extraction();
}

}  // namespace
}  // namespace dta

using dta::FramesetState;

int32_t dtas_open(Environment *env) {
    TransferState &t = env->transfer;
    if (dta::frameset_of(env) != nullptr) return dta::kErrListPresent;
    FramesetState &s = make_state<FramesetState>(t.input_state);
    // The archive is read through the input's own file object, which the list now holds.
    s.archive_file = t.input_file;
    t.input_file = nullptr;
    if (s.archive_file == nullptr) return dta::kErrNotZip;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = dta::zip_open;
    functions.zread_file = dta::zip_read;
    functions.zwrite_file = dta::zip_write;
    functions.ztell64_file = dta::zip_tell;
    functions.zseek64_file = dta::zip_seek;
    functions.zclose_file = dta::zip_close;
    functions.zerror_file = dta::zip_error;
    functions.opaque = s.archive_file;
    s.zip = unzOpen2_64(t.input_path, &functions);
    if (s.zip == nullptr) return dta::kErrNotZip;
    return dta::list_members(env, s);
}

int32_t dtas_member_count(Environment *env) {
    const FramesetState *s = dta::frameset_of(env);
    return s == nullptr ? -1 : static_cast<int32_t>(s->members.size());
}

int32_t dtas_read_members(Environment *env) { return dtas_member_count(env); }

int32_t dtas_get_member_name(Environment *env, int32_t index, char *buffer) {
    const FramesetState *s = dta::frameset_of(env);
    if (buffer == nullptr || s == nullptr) return -1;
    buffer[0] = '\0';
    if (index >= 0 && static_cast<size_t>(index) < s->members.size())
        copy_text_bounded(buffer, s->members[static_cast<size_t>(index)].display_name.c_str(), 129);
    return 0;
}

int32_t dtas_set_member(Environment *env, const char *name) {
    FramesetState *s = dta::frameset_of(env);
    if (name == nullptr || s == nullptr) return -1;
    for (size_t i = 0; i < s->members.size(); ++i)
        if (s->members[i].display_name == name) {
            s->current = static_cast<uint32_t>(i);
            break;
        }
    return 0;
}

int32_t dtas_set_first_member(Environment *env) {
    FramesetState *s = dta::frameset_of(env);
    if (s == nullptr) return -1;
    if (s->members.empty()) return -1;
    s->current = 0;
    return 0;
}

int32_t dtas_read_dict(Environment *env) {
    FramesetState *s = dta::frameset_of(env);
    if (s == nullptr) raise_fatal_error(env, "Error:\tThe Stata frameset is not open.", nullptr);
    if (s->members.empty() || s->current >= s->members.size())
        raise_fatal_error(env, "Error:\tThe Stata frameset holds no dataset.", nullptr);
    dta::close_member(env, *s);
    const dta::FramesetMember &m = s->members[s->current];
    const int32_t code = dta::extract(env, *s, m);
    if (code != 0)
        raise_fatal_errorf(env, "Error:\tThe dataset %.128s of the Stata frameset [%.259s] could not be extracted, the error code %d.",
                           m.display_name.c_str(), env->transfer.input_path, static_cast<int>(code));
    return dta::run_tagged(env, dta::begin_read(env, s));
}

int32_t dtas_restore_position(Environment *env) { return dta_restore_position(env); }

int32_t dtas_close(Environment *env) {
    if (FramesetState *s = dta::frameset_of(env)) {
        dta::close_member(env, *s);
        s->release();
    }
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
