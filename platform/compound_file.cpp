// Roots, handles and sources of the structured-storage layer. The file format itself is read in
// compound_read.cpp and written in compound_write.cpp.
#include "platform/compound_file.h"

#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/compound_internal.h"
#include "platform/compound_layout.h"
#include "platform/file_system.h"

namespace kr {

// The texts are string literals, so the caller neither frees nor changes them. A code outside the
// list still yields a text, never null.
const char *cfb_code_text(int code) {
    switch (code) {
        case kCfbOk: return "no error";
        case kCfbEndOfStream: return "end of stream";
        case kCfbIoError: return "the file could not be read or written";
        case kCfbBadFile: return "not a compound file or a damaged one";
        case kCfbNotFound: return "no such storage or stream";
        case kCfbAccessDenied: return "not allowed on this root or stream";
        case kCfbInvalidName: return "invalid name";
        case kCfbInvalidArgument: return "invalid argument";
        case kCfbTooLarge: return "beyond the limits of the format";
        case kCfbNoMemory: return "out of memory";
        default: return "unknown code";
    }
}

// ---------------------------------------------------------------------------------------------
// Sources

namespace {

FILE *source_file(CompoundSource *s) { return static_cast<FILE *>(s->file); }

// A short count is sorted out through ferror: a device error gives kCfbIoError, anything else is
// the end of the file. With 10 bytes left and 16 asked for, done becomes 10 and the result is
// kCfbEndOfStream. A count of 0 succeeds without touching the file, even at its end.
int file_read(CompoundSource *s, void *data, size_t count, size_t *done) {
    size_t n = count == 0 ? 0 : fread(data, 1, count, source_file(s));
    if (done) *done = n;
    if (n == count) return kCfbOk;
    return ferror(source_file(s)) ? kCfbIoError : kCfbEndOfStream;
}

// Success only means that stdio took the bytes. Buffered data may still fail to reach the file
// later, which is why the result of file_close counts for a file being written.
int file_write(CompoundSource *s, const void *data, size_t count) {
    if (count == 0) return kCfbOk;
    return fwrite(data, 1, count, source_file(s)) == count ? kCfbOk : kCfbIoError;
}

// fclose flushes what is still buffered, so a full disk may show up only here. The pointer is
// cleared first, and a further call finds null and returns kCfbOk.
int file_close(CompoundSource *s) {
    FILE *f = source_file(s);
    s->file = nullptr;
    return f != nullptr && fclose(f) != 0 ? kCfbIoError : kCfbOk;
}

// The whence values are those of fseeko. Moving beyond the end is not an error here; a later read
// reports it.
int file_seek(CompoundSource *s, int64_t offset, int whence) {
    return fseeko(source_file(s), static_cast<off_t>(offset), whence) == 0 ? kCfbOk : kCfbIoError;
}

int64_t file_tell(CompoundSource *s) { return static_cast<int64_t>(ftello(source_file(s))); }

// A read-only view of bytes in memory.
struct MemoryView {
    // Borrowed, not copied: the bytes must stay valid until the source is closed, and memory_close
    // releases the view alone.
    const uint8_t *data;
    size_t size;
    // May lie beyond size after a seek; reads from there deliver nothing.
    size_t pos;
};

MemoryView *source_view(CompoundSource *s) { return static_cast<MemoryView *>(s->file); }

// Delivers what is left and advances by that much. With size 10, pos 8 and count 4, two bytes are
// copied, pos becomes 10 and the result is kCfbEndOfStream.
int memory_read(CompoundSource *s, void *data, size_t count, size_t *done) {
    MemoryView *v = source_view(s);
    // The comparison comes before the subtraction because both values are unsigned: with pos
    // beyond size the difference would wrap to a huge count.
    size_t n = v->pos < v->size ? std::min(count, v->size - v->pos) : 0;
    if (n > 0) std::memcpy(data, v->data + v->pos, n);
    v->pos += n;
    if (done) *done = n;
    return n == count ? kCfbOk : kCfbEndOfStream;
}

int memory_write(CompoundSource *, const void *, size_t) { return kCfbAccessDenied; }

int memory_close(CompoundSource *s) {
    delete source_view(s);
    s->file = nullptr;
    return kCfbOk;
}

// Whence 0 counts from the start, 1 from the current position and any other value from the end. A
// target before the start is refused and leaves pos as it was; one beyond the end is accepted, as
// with files.
int memory_seek(CompoundSource *s, int64_t offset, int whence) {
    MemoryView *v = source_view(s);
    int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(v->pos) : static_cast<int64_t>(v->size);
    // Only a positive offset can overflow, since base is not negative; the test is made by
    // subtraction so that it cannot overflow itself.
    if (offset > 0 && base > INT64_MAX - offset) return kCfbInvalidArgument;
    int64_t target = base + offset;
    if (target < 0) return kCfbInvalidArgument;
    v->pos = static_cast<size_t>(target);
    return kCfbOk;
}

int64_t memory_tell(CompoundSource *s) { return static_cast<int64_t>(source_view(s)->pos); }

// Needs two allocations, the view and the source around it; when the second fails, the first is
// given back. Null therefore means out of memory.
CompoundSource *open_memory_source(const void *data, size_t size) {
    auto *view = new (std::nothrow) MemoryView{static_cast<const uint8_t *>(data), size, 0};
    if (view == nullptr) return nullptr;
    auto *s = new (std::nothrow) CompoundSource;
    if (s == nullptr) {
        delete view;
        return nullptr;
    }
    // Without this flag neither kit_free_source nor finish_root would call memory_close, and the
    // view would leak.
    s->flags = kSourceOwnsFile;
    s->file = view;
    s->read = memory_read;
    s->write = memory_write;
    s->close = memory_close;
    s->seek = memory_seek;
    s->tell = memory_tell;
    return s;
}

}  // namespace

// Null stands for a missing argument, lack of memory or a failed open alike, and
// cfb_open_root_file turns each of them into kCfbIoError. The caller owns the source until it
// hands it to a root.
CompoundSource *kit_open_file_source(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    auto *s = new (std::nothrow) CompoundSource;
    if (s == nullptr) return nullptr;
    s->flags = kSourceOwnsFile;
    s->read = file_read;
    s->write = file_write;
    s->close = file_close;
    s->seek = file_seek;
    s->tell = file_tell;
    FILE *f = fopen_utf8(path, mode);
    if (f == nullptr) {
        // A plain delete is enough, as there is no open file to close yet.
        delete s;
        return nullptr;
    }
    s->file = f;
    return s;
}

// Drops the result of the close, so it suits error paths and sources that were only read.
// finish_root closes the source itself because it has to report a failed flush.
void kit_free_source(CompoundSource *source) {
    if (source == nullptr) return;
    // A source without the flag keeps its underlying file open for whoever owns it. The
    // CompoundSource object is deleted in both cases, so it must come from new.
    if ((source->flags & kSourceOwnsFile) != 0 && source->close != nullptr) source->close(source);
    delete source;
}

// ---------------------------------------------------------------------------------------------
// Source access

int cfb_source_read_at(CompoundRoot *root, uint64_t offset, void *data, size_t count) {
    CompoundSource *s = root->source;
    // Offsets are computed from sector numbers in the file; one that does not fit a signed 64-bit
    // seek is treated as damage to the file, not as an I/O error.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return kCfbBadFile;
    // source_pos remembers where the last transfer ended, which saves the seek for neighbouring
    // sectors: after 512 bytes read at 1024 it is 1536, and a read at 1536 goes straight on. The
    // value -1 means unknown and matches no offset.
    if (root->source_pos != static_cast<int64_t>(offset)) {
        // Marked unknown before the seek, so that after a failure the next call seeks again
        // instead of relying on a stale position.
        root->source_pos = -1;
        if (s->seek(s, static_cast<int64_t>(offset), SEEK_SET) != kCfbOk) return kCfbIoError;
    }
    size_t done = 0;
    int rc = s->read(s, data, count, &done);
    // After a short or failed read the real position is uncertain, hence unknown.
    root->source_pos = rc == kCfbOk ? static_cast<int64_t>(offset + count) : -1;
    if (rc == kCfbEndOfStream) return kCfbBadFile;  // the file ends inside a sector it names
    return rc == kCfbOk ? kCfbOk : kCfbIoError;
}

// Shares source_pos with cfb_source_read_at and must keep it in step in the same way: the end of
// the written bytes on success, -1 after any failure.
int cfb_source_write_at(CompoundRoot *root, uint64_t offset, const void *data, size_t count) {
    CompoundSource *s = root->source;
    if (root->source_pos != static_cast<int64_t>(offset)) {
        root->source_pos = -1;
        if (s->seek(s, static_cast<int64_t>(offset), SEEK_SET) != kCfbOk) return kCfbIoError;
    }
    int rc = s->write(s, data, count);
    root->source_pos = rc == kCfbOk ? static_cast<int64_t>(offset + count) : -1;
    return rc == kCfbOk ? kCfbOk : kCfbIoError;
}

// ---------------------------------------------------------------------------------------------
// Names

char16_t cfb_upper_unit(char16_t unit) {
    // ASCII is settled without a table lookup.
    if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
    // Half of a surrogate pair has no upper case of its own, so characters beyond the 16-bit range
    // are compared with their case.
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    utf8proc_int32_t upper = utf8proc_toupper(unit);
    // Only mappings that stay within one unit are used; the format compares unit by unit.
    return upper > 0 && upper < 0x10000 ? static_cast<char16_t>(upper) : unit;
}

// The order of the format's directory: the shorter name comes first whatever its letters, and only
// names of equal length are compared unit by unit in upper case. So "b" sorts before "aa", while
// "Ab" and "aB" are equal. A plain alphabetical comparison would not match the order of the stored
// directory tree.
int cfb_compare_names(const char16_t *a, uint32_t a_units, const char16_t *b, uint32_t b_units) {
    if (a_units != b_units) return a_units < b_units ? -1 : 1;
    for (uint32_t i = 0; i < a_units; ++i) {
        char16_t x = cfb_upper_unit(a[i]), y = cfb_upper_unit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Reads at most limit units, so the name needs no terminator within them; a result equal to limit
// means that none was found.
size_t cfb_name_length(const char16_t *name, size_t limit) {
    size_t n = 0;
    if (name == nullptr) return 0;
    while (n < limit && name[n] != 0) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Roots

namespace {

// Takes over the source in every case: on success it belongs to the root, on any failure it has
// been closed and freed here. Callers must not touch it afterwards.
int open_root(CompoundSource *source, CompoundRoot **out) {
    if (out == nullptr) {
        kit_free_source(source);
        return kCfbInvalidArgument;
    }
    *out = nullptr;
    // Lets callers pass on the result of an open without testing it first.
    if (source == nullptr) return kCfbIoError;
    auto *root = new (std::nothrow) CompoundRoot;
    if (root == nullptr) {
        kit_free_source(source);
        return kCfbNoMemory;
    }
    root->source = source;
    int rc;
    try {
        // Building the directory in memory can throw; the exception is turned into a code here so
        // that the cleanup below covers both kinds of failure.
        rc = cfb_read_structure(root);
    } catch (const std::bad_alloc &) {
        rc = kCfbNoMemory;
    }
    if (rc != kCfbOk) {
        kit_free_source(root->source);
        delete root;
        return rc;
    }
    *out = root;
    return kCfbOk;
}

// Owns the source as open_root does and, on failure, removes the temporary file too, after closing
// it. Nothing is read or checked here; the file gets its final form when the root is closed.
int create_root(CompoundSource *source, const char *path, const char *temp_path, CompoundRoot **out) {
    if (out == nullptr) {
        kit_free_source(source);
        if (source != nullptr && temp_path != nullptr) std::remove(temp_path);
        return kCfbInvalidArgument;
    }
    *out = nullptr;
    if (source == nullptr) return kCfbIoError;
    auto *root = new (std::nothrow) CompoundRoot;
    if (root == nullptr) {
        kit_free_source(source);
        if (temp_path != nullptr) std::remove(temp_path);
        return kCfbNoMemory;
    }
    root->source = source;
    // This flag splits the two kinds of root for their whole life: a writing root takes new
    // streams and refuses to open existing ones, a reading root the reverse.
    root->writing = true;
    try {
        // Copying the strings can run out of memory, so it happens before the root is handed out,
        // while everything can still be undone.
        if (path != nullptr) root->path = path;
        if (temp_path != nullptr) root->temp_path = temp_path;
    } catch (const std::bad_alloc &) {
        kit_free_source(source);
        if (temp_path != nullptr) std::remove(temp_path);
        delete root;
        return kCfbNoMemory;
    }
    *out = root;
    return kCfbOk;
}

// A new file beside path that no one else has: path plus a suffix of the process id and a count.
// O_EXCL makes the name ours; the permissions are those of a file fopen would create.
CompoundSource *create_temporary_beside(const char *path, std::string &temp_path) {
    // Goes up with every attempt and is kept between calls, so a process does not try the same
    // name over again and can have several files in progress for one path.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter++);
        // For path "out.dat" in process 4321 the first name is "out.dat.4321.0.tmp", and if that
        // is taken, "out.dat.4321.1.tmp". The name stays in the directory of path because rename
        // in finish_root cannot cross file systems.
        temp_path = std::string(path) + suffix;
        int fd = ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a name already taken is worth another attempt; a missing directory or a lack of
            // permission would fail with any suffix.
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // From here the FILE owns the descriptor: fclose releases both, while the failure branch
        // has to close the bare descriptor itself.
        FILE *f = fdopen(fd, "w+b");
        if (f == nullptr) {
            ::close(fd);
            std::remove(temp_path.c_str());
            return nullptr;
        }
        auto *s = new (std::nothrow) CompoundSource;
        if (s == nullptr) {
            fclose(f);
            std::remove(temp_path.c_str());
            return nullptr;
        }
        s->flags = kSourceOwnsFile;
        s->file = f;
        s->read = file_read;
        s->write = file_write;
        s->close = file_close;
        s->seek = file_seek;
        s->tell = file_tell;
        return s;
    }
    return nullptr;
}

// Finds the handle by address and destroys it by erasing its unique_ptr. Other handles stay valid,
// because the vector moves only the pointers and not the objects behind them.
template <class T>
bool release_handle(std::vector<std::unique_ptr<T>> &handles, T *handle) {
    auto it = std::find_if(handles.begin(), handles.end(),
                           [handle](const std::unique_ptr<T> &p) { return p.get() == handle; });
    if (it == handles.end()) return false;
    handles.erase(it);
    return true;
}

}  // namespace

// Mode must be 0, reading. The handle is nulled before anything can fail, so callers can test it
// as well as the code.
int cfb_open_root_file(const char *path, int mode, CompoundRoot **root) {
    if (root != nullptr) *root = nullptr;
    if (path == nullptr || mode != 0) return kCfbInvalidArgument;
    CompoundSource *source = kit_open_file_source(path, "rb");
    if (source == nullptr) return kCfbIoError;
    return open_root(source, root);
}

// The root reads from the caller's bytes without copying them, so they must outlive it.
int cfb_open_root_memory(const void *data, size_t size, int mode, CompoundRoot **root) {
    if (root != nullptr) *root = nullptr;
    if ((data == nullptr && size > 0) || mode != 0) return kCfbInvalidArgument;
    CompoundSource *source = open_memory_source(data, size);
    if (source == nullptr) return kCfbNoMemory;
    return open_root(source, root);
}

// The source is consumed even when the open fails; the caller must not free it again.
int cfb_open_root_source(CompoundSource *source, CompoundRoot **root) { return open_root(source, root); }

// Mode must be 1, writing. The file appears under its name only at a successful cfb_close_root,
// unless path names something other than a regular file.
int cfb_create_root_file(const char *path, int mode, CompoundRoot **root) {
    if (root != nullptr) *root = nullptr;
    if (path == nullptr || mode != 1) return kCfbInvalidArgument;
    if (!path_fits_platform(path)) return kCfbIoError;
    // A regular file (or none yet) is replaced only when the new one is complete; anything else
    // (a device, a link) is written through its own name.
    struct stat st;
    // lstat looks at a link itself and not at its target. A rename would replace the link with a
    // file, so links take the direct way. An error other than a missing file also counts as not
    // replaceable.
    bool replace = lstat(path, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    // This way truncates the target at once, and with no temporary path finish_root has nothing to
    // rename or remove.
    if (!replace) return create_root(kit_open_file_source(path, "w+b"), path, nullptr, root);
    std::string temp_path;
    CompoundSource *source = create_temporary_beside(path, temp_path);
    if (source == nullptr) return kCfbIoError;
    return create_root(source, path, temp_path.c_str(), root);
}

// Without paths the result simply stays in the source; finish_root closes it if it owns its file,
// but renames and removes nothing.
int cfb_create_root_source(CompoundSource *source, CompoundRoot **root) {
    return create_root(source, nullptr, nullptr, root);
}

namespace {

// Common end of every root: write if wanted, close the source, put the file in place or remove it,
// free the root. The caller's handle is nulled first, so a second call with it does nothing and
// returns kCfbOk.
int finish_root(CompoundRoot **handle, bool write) {
    if (handle == nullptr || *handle == nullptr) return kCfbOk;
    CompoundRoot *root = *handle;
    *handle = nullptr;
    int rc = kCfbOk;
    if (root->writing && !write) {
        // The code serves only to steer the steps below away from the rename; the last line
        // reports a discard as kCfbOk.
        rc = kCfbAccessDenied;  // removes the file below
    } else if (root->writing) {
        try {
            rc = cfb_write_file(root);
        } catch (const std::bad_alloc &) {
            rc = kCfbNoMemory;
        }
    }
    CompoundSource *source = root->source;
    root->source = nullptr;
    if (source != nullptr && (source->flags & kSourceOwnsFile) != 0 && source->close != nullptr) {
        int closed = source->close(source);
        // The first error wins. The result of the close matters only for a written file, where it
        // covers the final flush.
        if (rc == kCfbOk && root->writing) rc = closed;
    }
    delete source;
    // A file that could not be written whole is not left behind, and does not replace the file
    // that had its name.
    if (!root->temp_path.empty()) {
        // Must come after the close: renaming earlier could put a file in place whose last bytes
        // are still buffered or fail to be written.
        if (rc == kCfbOk && std::rename(root->temp_path.c_str(), root->path.c_str()) != 0) rc = kCfbIoError;
        if (rc != kCfbOk) std::remove(root->temp_path.c_str());
    }
    // The storage and stream handles live in the root's lists and die with it, even those never
    // closed.
    delete root;
    return write ? rc : kCfbOk;
}

}  // namespace

int cfb_close_root(CompoundRoot **root) { return finish_root(root, true); }
// For a root opened for reading this is the same as cfb_close_root.
int cfb_discard_root(CompoundRoot **root) { return finish_root(root, false); }

// ---------------------------------------------------------------------------------------------
// Storages

int cfb_root_storage(CompoundRoot *root, CompoundStorage **storage) {
    if (storage == nullptr) return kCfbInvalidArgument;
    *storage = nullptr;
    if (root == nullptr) return kCfbInvalidArgument;
    try {
        // Entry 0 is the root of the directory. The handle belongs to the root and lives until
        // cfb_close_storage or the end of the root; each call makes a new one.
        root->storages.push_back(std::make_unique<CompoundStorage>(CompoundStorage{root, 0}));
    } catch (const std::bad_alloc &) {
        return kCfbNoMemory;
    }
    *storage = root->storages.back().get();
    return kCfbOk;
}

namespace {

// The child of a storage read from a file with the given name, or kNoStream.
uint32_t find_child(const CompoundRoot *root, uint32_t storage, const char16_t *name, uint32_t units) {
    // The children are indexes into root->dir. Names match regardless of case, through
    // cfb_compare_names.
    for (uint32_t index : root->dir[storage].children) {
        const CfbDirEntry &e = root->dir[index];
        if (cfb_compare_names(e.name, e.name_units, name, units) == 0) return index;
    }
    return cfb_layout::kNoStream;
}

// Sets units only for a valid name, so callers may use it only after kCfbOk.
int checked_name(const char16_t *name, uint32_t *units) {
    if (name == nullptr) return kCfbInvalidName;
    // The limit is one unit above the longest valid name: an overlong name is recognised by that
    // extra unit, and nothing behind it is read.
    size_t n = cfb_name_length(name, cfb_layout::kMaxNameUnits + 1);
    if (n == 0 || n > cfb_layout::kMaxNameUnits) return kCfbInvalidName;
    *units = static_cast<uint32_t>(n);
    return kCfbOk;
}

}  // namespace

int cfb_open_storage(CompoundStorage *parent, const char16_t *name, CompoundStorage **storage) {
    if (storage == nullptr) return kCfbInvalidArgument;
    *storage = nullptr;
    if (parent == nullptr) return kCfbInvalidArgument;
    uint32_t units = 0;
    if (int rc = checked_name(name, &units); rc != kCfbOk) return rc;
    CompoundRoot *root = parent->root;
    if (root->writing) return kCfbNotFound;  // created roots hold streams only
    uint32_t index = find_child(root, parent->entry, name, units);
    if (index == cfb_layout::kNoStream) return kCfbNotFound;
    // A stream of that name does not count as a storage, and the caller cannot tell it from a
    // missing one.
    if (root->dir[index].type != cfb_layout::kTypeStorage) return kCfbNotFound;
    try {
        root->storages.push_back(std::make_unique<CompoundStorage>(CompoundStorage{root, index}));
    } catch (const std::bad_alloc &) {
        return kCfbNoMemory;
    }
    *storage = root->storages.back().get();
    return kCfbOk;
}

// Streams and inner storages opened through this handle stay usable, because they refer to the
// root and a directory index and not to the parent handle.
int cfb_close_storage(CompoundStorage *storage) {
    if (storage == nullptr) return kCfbInvalidArgument;
    return release_handle(storage->root->storages, storage) ? kCfbOk : kCfbInvalidArgument;
}

// An empty storage gives kCfbOk with a null list and a count of 0. Otherwise the caller releases
// the array with cfb_free_listing.
int cfb_list_storage(CompoundStorage *storage, CompoundEntry **entries, uint32_t *count) {
    if (entries == nullptr || count == nullptr) return kCfbInvalidArgument;
    *entries = nullptr;
    *count = 0;
    if (storage == nullptr) return kCfbInvalidArgument;
    CompoundRoot *root = storage->root;
    // A writing root has no tree, only the flat list of streams created so far.
    size_t n = root->writing ? root->created.size() : root->dir[storage->entry].children.size();
    if (n == 0) return kCfbOk;
    auto *list = new (std::nothrow) CompoundEntry[n];
    if (list == nullptr) return kCfbNoMemory;
    for (size_t i = 0; i < n; ++i) {
        CompoundEntry &out = list[i];
        std::memset(&out, 0, sizeof out);
        if (root->writing) {
            const CfbCreatedStream &c = root->created[i];
            std::memcpy(out.name, c.name, sizeof out.name);
            out.name_units = c.name_units;
            out.type = kCfbEntryStream;
            // For a stream still being written this is the size reached so far.
            out.size = c.size;
        } else {
            const CfbDirEntry &e = root->dir[root->dir[storage->entry].children[i]];
            std::memcpy(out.name, e.name, sizeof out.name);
            out.name_units = e.name_units;
            out.type = e.type == cfb_layout::kTypeStorage ? kCfbEntryStorage : kCfbEntryStream;
            // Storages have no content of their own, so their size is given as 0.
            out.size = e.type == cfb_layout::kTypeStream ? e.size : 0;
        }
    }
    *entries = list;
    *count = static_cast<uint32_t>(n);
    return kCfbOk;
}

void cfb_free_listing(CompoundEntry *entries, uint32_t) { delete[] entries; }

// ---------------------------------------------------------------------------------------------
// Streams

int cfb_open_stream(CompoundStorage *storage, const char16_t *name, CompoundStream **stream) {
    if (stream == nullptr) return kCfbInvalidArgument;
    *stream = nullptr;
    if (storage == nullptr) return kCfbInvalidArgument;
    uint32_t units = 0;
    if (int rc = checked_name(name, &units); rc != kCfbOk) return rc;
    CompoundRoot *root = storage->root;
    if (root->writing) return kCfbAccessDenied;  // created streams are written, not read
    uint32_t index = find_child(root, storage->entry, name, units);
    if (index == cfb_layout::kNoStream || root->dir[index].type != cfb_layout::kTypeStream)
        return kCfbNotFound;
    try {
        auto handle = std::make_unique<CompoundStream>(root, false, index);
        // The extents are built before the handle enters the root's list; a chain that cannot be
        // followed leaves nothing behind, since the unique_ptr frees the handle.
        if (int rc = cfb_build_stream_extents(root, handle.get()); rc != kCfbOk) return rc;
        root->streams.push_back(std::move(handle));
    } catch (const std::bad_alloc &) {
        return kCfbNoMemory;
    }
    *stream = root->streams.back().get();
    return kCfbOk;
}

int cfb_create_stream(CompoundStorage *storage, const char16_t *name, CompoundStream **stream) {
    if (stream == nullptr) return kCfbInvalidArgument;
    *stream = nullptr;
    if (storage == nullptr) return kCfbInvalidArgument;
    CompoundRoot *root = storage->root;
    if (!root->writing || storage->entry != 0) return kCfbAccessDenied;
    // An earlier write failure sticks to the root: no further stream is accepted, and the caller
    // gets the original code.
    if (root->write_code != kCfbOk) return root->write_code;
    uint32_t units = 0;
    if (int rc = checked_name(name, &units); rc != kCfbOk) return rc;
    // The format bars these four characters from names. Only new names are tested; files that are
    // read are not.
    for (uint32_t i = 0; i < units; ++i)
        if (name[i] == u'/' || name[i] == u'\\' || name[i] == u':' || name[i] == u'!') return kCfbInvalidName;
    // Names must differ by more than case: after "Data", a stream "DATA" is refused, as find_child
    // could not tell the two apart.
    for (const CfbCreatedStream &c : root->created)
        if (cfb_compare_names(c.name, c.name_units, name, units) == 0) return kCfbInvalidName;
    // Directory indexes are 32-bit; far below that the file would outgrow its sector numbers.
    if (root->created.size() >= (1u << 24)) return kCfbTooLarge;
    try {
        CfbCreatedStream created;
        std::memcpy(created.name, name, units * sizeof(char16_t));
        created.name_units = units;
        created.pending.reserve(cfb_layout::kMiniStreamCutoff);
        root->created.push_back(std::move(created));
        // The handle keeps an index and not a pointer, because the vector of created streams may
        // move its elements when it grows.
        auto index = static_cast<uint32_t>(root->created.size() - 1);
        root->streams.push_back(std::make_unique<CompoundStream>(root, true, index));
    } catch (const std::bad_alloc &) {
        return kCfbNoMemory;
    }
    *stream = root->streams.back().get();
    return kCfbOk;
}

int cfb_close_stream(CompoundStream *stream) {
    if (stream == nullptr) return kCfbInvalidArgument;
    CompoundRoot *root = stream->root;
    int rc = kCfbOk;
    // Has to run before the handle is released, which is still needed for its index. The stream's
    // entry stays in root->created until the root ends.
    if (stream->writing) rc = cfb_finish_stream(root, root->created[stream->index]);
    // The handle is gone even when finishing failed; the code returned then belongs to the
    // stream's data.
    if (!release_handle(root->streams, stream)) return kCfbInvalidArgument;
    return rc;
}

// On entry count holds the bytes wanted, on return those delivered. Refused calls set it to 0, so
// that a caller looking only at the count takes no stale buffer for data. Null data is accepted
// when nothing is asked for.
int cfb_stream_read(CompoundStream *stream, void *data, uint32_t *count) {
    if (count == nullptr) return kCfbInvalidArgument;
    if (stream == nullptr || (data == nullptr && *count > 0)) {
        *count = 0;
        return kCfbInvalidArgument;
    }
    if (stream->writing) {
        *count = 0;
        return kCfbAccessDenied;
    }
    return cfb_read_stream_bytes(stream, static_cast<uint8_t *>(data), count);
}

// Count works as in cfb_stream_read, here for the bytes taken over.
int cfb_stream_write(CompoundStream *stream, const void *data, uint32_t *count) {
    if (count == nullptr) return kCfbInvalidArgument;
    if (stream == nullptr || (data == nullptr && *count > 0)) {
        *count = 0;
        return kCfbInvalidArgument;
    }
    if (!stream->writing) {
        *count = 0;
        return kCfbAccessDenied;
    }
    return cfb_write_stream_bytes(stream, static_cast<const uint8_t *>(data), count);
}

// With size 100, offset -20 and whence 2 the new position is 80. A position beyond the end is
// accepted and not compared with the size; a refused seek leaves the position unchanged.
int cfb_stream_seek(CompoundStream *stream, int64_t offset, int whence) {
    if (stream == nullptr) return kCfbInvalidArgument;
    if (stream->writing) return kCfbAccessDenied;  // created streams are written in sequence
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(stream->pos); break;
        case 2: base = static_cast<int64_t>(stream->size); break;
        default: return kCfbInvalidArgument;
    }
    if (offset > 0 && base > INT64_MAX - offset) return kCfbInvalidArgument;
    int64_t target = base + offset;
    if (target < 0) return kCfbInvalidArgument;
    stream->pos = static_cast<uint64_t>(target);
    return kCfbOk;
}

// A created stream is written strictly in sequence, so the bytes written so far are its position.
int64_t cfb_stream_tell(CompoundStream *stream) {
    if (stream == nullptr) return -1;
    return static_cast<int64_t>(stream->writing ? stream->root->created[stream->index].size : stream->pos);
}

// A null stream gives 0, the same as an empty one.
uint64_t cfb_stream_size(const CompoundStream *stream) {
    if (stream == nullptr) return 0;
    return stream->writing ? stream->root->created[stream->index].size : stream->size;
}

}  // namespace kr
