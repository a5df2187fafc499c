// Compound-stream file objects over the structured-storage layer.
//
// Reads are served from a window of the object's own (the inline fobj_read and fobj_getc copy
// from it), so record readers that take a few bytes at a time do not reach the compound file on
// every call. Writes go straight to the created stream, which gathers them into whole sectors.
#include "platform/compound_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "formats/packages/com_init.h"
#include "platform/compound_file.h"
#include "platform/file_object.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// Requests shorter than this refill the window first; a remaining request of this many bytes or
// more goes straight to the caller's buffer. Each object carries its own window, so the value also
// sets the size of the room behind every compound object.
constexpr int32_t kWindow = 8192;
// The three limits count UTF-16 units without the closing zero, so a character above U+FFFF uses
// up two of them.
constexpr size_t kStreamNameUnits = 255;  // fobj_open_compound_stream, fobj_reopen_stream
constexpr size_t kPathStorageUnits = 135;  // fobj_open_compound_ex
constexpr size_t kPathStreamUnits = 127;

// A compound file shared by the objects opened from it; closed with the last of them.
struct CompoundHold {
    // Closed when users falls to zero, and before image is freed, because the root may still read
    // from that block.
    CompoundRoot *root;
    void *image;  // an in-memory image the file was read from (malloc block), or null
    // Starts at 0 and is raised by make_object, not by whoever creates the hold. A hold still at 0
    // therefore has no object, and the function that made it must clean it up.
    int32_t users;
};

// The compound part of an object, in the room behind it.
struct CompoundObject {
    CompoundHold *hold;
    // False when the handle is borrowed from a parent object; release then leaves it for its owner
    // to close.
    bool owns_storage;  // the storage handle was opened for this object
    unsigned char window[kWindow];
};

// Null once release has run, which is how the entry points tell a closed object from a live one.
CompoundObject *object_of(FileObject *f) { return static_cast<CompoundObject *>(f->compound_extra); }
CompoundStream *stream_of(FileObject *f) { return static_cast<CompoundStream *>(f->stream); }
CompoundStorage *storage_of(FileObject *f) { return static_cast<CompoundStorage *>(f->storage); }

// UTF-8 to zero-terminated UTF-16; false for invalid UTF-8 or more than max_units units.
bool to_utf16(const char *text, size_t max_units, std::u16string &out) {
    out.clear();
    if (text == nullptr) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        uint32_t c = *p;
        // The lead byte gives the number of continuation bytes, or -1 for a byte that cannot start
        // a character. For E2 82 AC extra is 2 and the lead contributes 2; the loop below then
        // makes 0x82 and finally 0x20AC.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) return false;
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        for (int i = 1; i <= extra; ++i) {
            // The closing zero fails this test too, so a character cut off by the end of the text
            // is refused before anything past the zero is read.
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // The least value that needs each length. C0 80 decodes to 0 with one continuation byte,
        // below 0x80, and is refused; otherwise one name could be spelled in several ways and a
        // zero could slip into the middle of it.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        p += extra + 1;
        if (c >= 0x10000) {
            // Above U+FFFF a character becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        // Tested after each character, so a long text stops the loop at most two units past the
        // limit.
        if (out.size() > max_units) return false;
    }
    return true;
}

// UTF-16 to UTF-8 into destination: whole characters within size - 1 bytes, then a zero.
void to_utf8(const char16_t *name, uint32_t units, char *destination, size_t size) {
    size_t used = 0;
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t c = name[i];
        // A pair is joined only when its second half lies within units; a high surrogate in the
        // last place counts as lone. 0xD83D 0xDE00 gives 0x1F600 again, and the extra step of i
        // skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        char buf[4];
        size_t n;
        if (c < 0x80) {
            buf[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (c >> 6));
            buf[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (c >> 12));
            buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (c >> 18));
            buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        // The 1 keeps room for the closing zero. With size 4 a three-byte character still fits (0
        // + 3 + 1), and a following one does not. Stopping here, rather than trying shorter
        // characters further on, keeps the result a true prefix of the name.
        if (used + n + 1 > size) break;
        std::memcpy(destination + used, buf, n);
        used += n;
    }
    destination[used] = 0;
}

// Makes the window empty without moving the stream, so unread bytes are forgotten. It is right
// only where the stream's own position is, or is about to become, the one the caller should see.
void drop_window(FileObject *f) {
    CompoundObject *o = object_of(f);
    f->read_pos = f->read_end = o->window;
}

// Where the object stands in its stream: the stream's position less the unread window.
int64_t logical_position(FileObject *f) {
    int64_t pos = cfb_stream_tell(stream_of(f));
    return pos < 0 ? -1 : pos - (f->read_end - f->read_pos);
}

// Takes what the window still holds, then fetches the rest in a single read of the stream. With 4
// bytes left, a request for 10 copies 4, refills the window and takes 6 more; a request for 10000
// copies 4 and reads 9996 directly.
int32_t stream_read(FileObject *f, void *destination, int32_t count) {
    if (count < 1) return 0;
    auto *out = static_cast<unsigned char *>(destination);
    CompoundObject *o = object_of(f);
    int32_t done = static_cast<int32_t>(std::min<ptrdiff_t>(f->read_end - f->read_pos, count));
    if (done > 0) {
        std::memcpy(out, f->read_pos, static_cast<size_t>(done));
        f->read_pos += done;
    }
    CompoundStream *s = stream_of(f);
    if (done < count && s != nullptr) {
        int32_t rest = count - done;
        if (rest >= kWindow) {
            uint32_t n = static_cast<uint32_t>(rest);
            // The result code is not needed: n comes back as the number of bytes delivered, and a
            // shortfall shows in the comparison of done with count below.
            cfb_stream_read(s, out + done, &n);
            done += static_cast<int32_t>(n);
        } else {
            uint32_t n = kWindow;
            cfb_stream_read(s, o->window, &n);
            f->read_pos = o->window;
            // After a short refill the window ends at the bytes really read; with n at 0 it is
            // empty and the next call asks the stream again.
            f->read_end = o->window + n;
            int32_t take = std::min<int32_t>(static_cast<int32_t>(n), rest);
            std::memcpy(out + done, f->read_pos, static_cast<size_t>(take));
            f->read_pos += take;
            done += take;
        }
    }
    // Any shortfall sets the bit, whether the stream ended, a read failed or no stream is open;
    // callers cannot tell these apart from it.
    if (done < count) f->error_bits |= kFileErrorRead;
    return done;
}

int32_t stream_getc(FileObject *f) {
    unsigned char byte;
    if (f->read_pos < f->read_end) return *f->read_pos++;
    // stream_read marks a shortfall as a read error. The saved bits are put back so that a failed
    // getc adds its own bit and not the read bit as well.
    uint32_t before = f->error_bits;
    if (stream_read(f, &byte, 1) == 1) return byte;
    f->error_bits = before | kFileErrorGetc;
    return -1;
}

// Returns a kCfb code, not 0 or -1 as such. A seek that the stream refuses leaves the window
// alone, so the caller still stands where it stood.
int32_t stream_seek(FileObject *f, int32_t offset, int whence) {
    CompoundStream *s = stream_of(f);
    if (s == nullptr) return kCfbInvalidArgument;
    if (whence == 1) {
        // Relative to where the caller stands, which the window puts behind the stream.
        int64_t target = logical_position(f) + offset;
        CompoundObject *o = object_of(f);
        int64_t window_start = cfb_stream_tell(s) - (f->read_end - o->window);
        if (target >= window_start && target <= cfb_stream_tell(s) && f->read_end != o->window) {
            f->read_pos = o->window + (target - window_start);
            return kCfbOk;
        }
        int rc = cfb_stream_seek(s, target, 0);
        if (rc == kCfbOk) drop_window(f);
        return rc;
    }
    int rc = cfb_stream_seek(s, offset, whence);
    // The window holds bytes from before the move, so it must go once the stream has moved; the
    // next read refills it from the new place.
    if (rc == kCfbOk) drop_window(f);
    return rc;
}

int32_t stream_tell(FileObject *f) {
    if (stream_of(f) == nullptr) return -1;
    int64_t pos = logical_position(f);
    // Positions are 64-bit inside but 32-bit in this interface; beyond INT32_MAX the answer is -1
    // rather than a wrapped number.
    return pos < 0 || pos > INT32_MAX ? -1 : static_cast<int32_t>(pos);
}

int32_t stream_write(FileObject *f, const void *source, int32_t count) {
    if (count < 1) return 0;
    uint32_t n = static_cast<uint32_t>(count);
    if (stream_of(f) == nullptr) n = 0;
    // The test of n comes first so that the write is never called with a null stream. A failed
    // write still returns the count left in n, so callers should look at the error bit too.
    if (n == 0 || cfb_stream_write(stream_of(f), source, &n) != kCfbOk) f->error_bits |= kFileErrorWrite;
    return static_cast<int32_t>(n);
}

int32_t stream_putc(int byte, FileObject *f) {
    auto b = static_cast<unsigned char>(byte);
    // Returns the byte as 0 to 255, so that writing 0xFF gives 255 and stays distinct from the -1
    // of a failure.
    return stream_write(f, &b, 1) == 1 ? b : -1;
}

// Closes what the object holds; the compound file goes with its last user. discard: a created
// file is not written (and is removed).
int32_t release(FileObject *f, bool close_storage, bool discard) {
    CompoundObject *o = object_of(f);
    if (o == nullptr) return 0;
    // Cleared first, so that a second release finds null, returns 0 and does not lower the user
    // count again.
    f->compound_extra = nullptr;
    int rc = kCfbOk;
    // The order matters: stream, then storage, then the root they belong to, and last the image
    // behind the root.
    if (f->stream != nullptr) rc = cfb_close_stream(stream_of(f));
    f->stream = nullptr;
    if (o->owns_storage && close_storage && f->storage != nullptr) cfb_close_storage(storage_of(f));
    f->storage = nullptr;
    f->read_pos = f->read_end = nullptr;
    CompoundHold *hold = o->hold;
    if (hold != nullptr && --hold->users == 0) {
        int closed = discard ? cfb_discard_root(&hold->root) : cfb_close_root(&hold->root);
        // The first error is the one kept: a good close of the root does not hide a stream that
        // failed to close.
        if (rc == kCfbOk) rc = closed;
        std::free(hold->image);
        delete hold;
    }
    f->root = nullptr;
    f->image_holder = nullptr;
    return rc == kCfbOk ? 0 : -1;
}

int32_t stream_close(FileObject *f) { return release(f, true, false); }

// The address of this table also serves as the type tag: the functions below compare ops with it
// before they treat an object's extra room as a CompoundObject.
const FileOps kCompoundOps = {
    stream_read, stream_seek, stream_tell, stream_getc, stream_putc, stream_write,
    nullptr, nullptr, nullptr, nullptr, stream_close,
};

// An object over a storage of a held compound file.
FileObject *make_object(CompoundHold *hold, CompoundStorage *storage, bool owns_storage, CompoundStream *stream,
                        int32_t mode, const char *name) {
    FileObject *f = fobj_alloc(kFileKindCompoundStream, &kCompoundOps, name, sizeof(CompoundObject));
    if (f == nullptr) return nullptr;
    auto *o = new (fobj_extra(f)) CompoundObject;
    o->hold = hold;
    o->owns_storage = owns_storage;
    f->compound_extra = o;
    f->root = hold->root;
    f->storage = storage;
    f->stream = stream;
    f->image_holder = hold->image;
    f->open_mode = static_cast<uint32_t>(mode);
    drop_window(f);
    ++hold->users;
    return f;
}

// Removes a plain output the copy could not complete; devices and the standard output stay.
void remove_incomplete(const char *path) {
    struct stat st;
    if (std::strcmp(path, "stdout") != 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode)) remove_utf8(path);
}

}  // namespace

// Mode 1 opens an existing file and stream; any other mode creates both. The hold is made with no
// users, and make_object brings it to 1, so closing this object also closes the file.
FileObject *fobj_open_compound_stream(const char *path, const char *stream_name, int32_t mode, int32_t *) {
    std::u16string name;
    if (path == nullptr || !to_utf16(stream_name, kStreamNameUnits, name)) return nullptr;
    CompoundRoot *root = nullptr;
    int rc = mode == 1 ? cfb_open_root_file(path, 0, &root) : cfb_create_root_file(path, 1, &root);
    if (rc != kCfbOk) return nullptr;
    CompoundStorage *storage = nullptr;
    CompoundStream *stream = nullptr;
    rc = cfb_root_storage(root, &storage);
    if (rc == kCfbOk)
        rc = mode == 1 ? cfb_open_stream(storage, name.c_str(), &stream) : cfb_create_stream(storage, name.c_str(), &stream);
    auto *hold = rc == kCfbOk ? new (std::nothrow) CompoundHold{root, nullptr, 0} : nullptr;
    FileObject *f = hold != nullptr ? make_object(hold, storage, true, stream, mode, path) : nullptr;
    if (f == nullptr) {
        // Nothing of a file that was to be created is left behind.
        cfb_discard_root(&root);
        delete hold;
    }
    return f;
}

// Switches the object to another stream of the same storage. The old stream is closed before the
// new name is even checked, so after -1 the object has no stream: reads and writes then set error
// bits until a later reopen succeeds.
int32_t fobj_reopen_stream(FileObject *f, const char *stream_name, int32_t mode) {
    if (f == nullptr || f->ops != &kCompoundOps || object_of(f) == nullptr) return -1;
    if (f->stream != nullptr) cfb_close_stream(stream_of(f));
    f->stream = nullptr;
    drop_window(f);
    std::u16string name;
    if (!to_utf16(stream_name, kStreamNameUnits, name) || f->storage == nullptr) return -1;
    CompoundStream *stream = nullptr;
    int rc = mode == 1 ? cfb_open_stream(storage_of(f), name.c_str(), &stream)
                       : cfb_create_stream(storage_of(f), name.c_str(), &stream);
    if (rc != kCfbOk) return -1;
    f->stream = stream;
    f->open_mode = static_cast<uint32_t>(mode);
    return 0;
}

// Has two uses. With nonzero flags it releases parent and returns null even on success, without
// touching out_code. With zero flags it opens source, a path or with a positive image_size a
// memory image, or, when source is null, goes on from the storage of parent.
FileObject *fobj_open_compound_ex(const void *source, int64_t image_size, FileObject *parent,
                                  const char *storage_name, const char *stream_name, int32_t mode,
                                  int32_t *com_flag, int32_t flags, int32_t *out_code) {
    if (flags != 0) {
        if (parent == nullptr || parent->ops != &kCompoundOps) return nullptr;
        // Whatever the flags, the object goes; its compound file stays while others use it.
        bool storage = (flags & (kCompoundReleaseStorage | kCompoundReleaseRoot)) != 0;
        release(parent, storage, false);
        fobj_free(parent);
        return nullptr;
    }
    int32_t code = 0;
    auto done = [&](FileObject *f) {
        if (out_code != nullptr) *out_code = code;
        return f;
    };
    // With a positive image_size the block is this call's to free: fail frees it until the hold
    // takes it over, so the caller must not free it after a failure either.
    void *image = image_size > 0 ? const_cast<void *>(source) : nullptr;
    auto fail = [&](int32_t c) {
        std::free(image);
        code = c;
        return done(nullptr);
    };
    std::u16string storage16, stream16;
    if (storage_name != nullptr && !to_utf16(storage_name, kPathStorageUnits, storage16)) return fail(-5);
    if (stream_name != nullptr && !to_utf16(stream_name, kPathStreamUnits, stream16)) return fail(-6);
    if (com_init_once(com_flag) != 0) return fail(-1);

    CompoundHold *hold = nullptr;
    CompoundStorage *storage = nullptr;
    bool owns_storage = false;
    std::string name;
    if (source != nullptr) {
        hold = new (std::nothrow) CompoundHold{nullptr, nullptr, 0};
        if (hold == nullptr) return fail(-2);
        if (image_size <= 0) {
            if (cfb_open_root_file(static_cast<const char *>(source), 0, &hold->root) != kCfbOk) {
                delete hold;
                return fail(-4);
            }
        } else if (cfb_open_root_memory(image, static_cast<size_t>(image_size), 0, &hold->root) != kCfbOk) {
            // The image is not yet in the hold, so deleting the hold leaves it alone and fail
            // frees it, once.
            delete hold;
            return fail(-8);
        }
        hold->image = image;
        image = nullptr;  // the hold frees it from now on
        if (cfb_root_storage(hold->root, &storage) != kCfbOk) {
            int32_t c = hold->image != nullptr ? -3 : -8;
            cfb_close_root(&hold->root);
            std::free(hold->image);
            delete hold;
            return fail(c);
        }
        owns_storage = true;
    } else if (parent != nullptr && parent->ops == &kCompoundOps && object_of(parent) != nullptr) {
        // The parent's hold is shared, not copied; make_object adds a user, so the file stays open
        // until both objects are gone.
        hold = object_of(parent)->hold;
        storage = storage_of(parent);
    } else {
        return fail(-1);
    }
    auto give_up = [&](int32_t c) {
        if (owns_storage) cfb_close_storage(storage);
        // Zero users means the hold was made by this call. A parent's hold has at least one user,
        // the parent, and must survive the failure.
        if (hold->users == 0) {
            cfb_close_root(&hold->root);
            std::free(hold->image);
            delete hold;
        }
        return fail(c);
    };
    if (!storage16.empty()) {
        CompoundStorage *child = nullptr;
        if (cfb_open_storage(storage, storage16.c_str(), &child) != kCfbOk) return give_up(-5);
        // A borrowed handle stays open for the parent. From here on the child is the owned handle,
        // and it is the one give_up or release closes.
        if (owns_storage) cfb_close_storage(storage);
        storage = child;
        owns_storage = true;
    }
    CompoundStream *stream = nullptr;
    // Without a stream name the object is made with no stream, ready for fobj_reopen_stream. The
    // stream is opened and not created whatever mode says; mode is just recorded in the object.
    if (!stream16.empty() && cfb_open_stream(storage, stream16.c_str(), &stream) != kCfbOk) return give_up(-6);
    if (image_size <= 0) {
        if (storage_name != nullptr && stream_name != nullptr) name = std::string(storage_name) + "/" + stream_name;
        else if (storage_name != nullptr) name = storage_name;
        else if (stream_name != nullptr) name = stream_name;
    }
    FileObject *f = make_object(hold, storage, owns_storage, stream, mode, name.c_str());
    if (f == nullptr) {
        // make_object took nothing over, so the stream is closed here, before give_up closes the
        // storage and perhaps the root.
        if (stream != nullptr) cfb_close_stream(stream);
        return give_up(-2);
    }
    return done(f);
}

namespace {

struct Listing {
    CompoundEntry *entries;
    uint32_t count;
};

}  // namespace

// Works across calls through holder. Operation 0 with an empty holder makes the listing and
// reports the count, ignoring index and destination; operation 0 after that copies the name at
// index; operation 1 frees the listing and clears holder. The names are a snapshot, so f is not
// used again after the first call.
int32_t fobj_list_storage(FileObject *f, void **holder, int32_t index, int32_t *count, char *destination,
                          int32_t destination_size, int32_t operation) {
    if (holder == nullptr) return -1;
    auto *listing = static_cast<Listing *>(*holder);
    if (operation == 1) {
        if (listing == nullptr) return -1;
        cfb_free_listing(listing->entries, listing->count);
        delete listing;
        *holder = nullptr;
        return 0;
    }
    if (operation != 0) return -1;
    if (listing == nullptr) {
        if (f == nullptr || f->ops != &kCompoundOps || f->storage == nullptr) return -5;
        auto *made = new (std::nothrow) Listing{nullptr, 0};
        if (made == nullptr) return -5;
        if (cfb_list_storage(storage_of(f), &made->entries, &made->count) != kCfbOk) {
            // The holder is still null here, so a failed listing can simply be tried again.
            delete made;
            return -5;
        }
        *holder = made;
        if (count != nullptr) *count = static_cast<int32_t>(made->count);
        return 0;
    }
    if (index < 0 || index > 32 || static_cast<uint32_t>(index) >= listing->count) return -1;
    // to_utf8 needs at least one byte for its closing zero.
    if (destination == nullptr || destination_size < 1) return -1;
    const CompoundEntry &e = listing->entries[index];
    to_utf8(e.name, e.name_units, destination, static_cast<size_t>(destination_size));
    return 0;
}

// The first character gives the direction: '<' copies a stream out to a plain file, '>' copies a
// plain file into a stream. The fields after it are source, destination and an optional stream
// name. "<a.xls;;b.bin" gives two fields, a.xls and b.bin, and the stream defaults to Workbook.
int32_t fobj_stream_copy_option(const char *text, int32_t *ole_flag) {
    // Fields as a tokenizer splitting at ';' gives them: empty fields are skipped.
    std::string fields[3];
    int n = 0;
    if (text != nullptr && text[0] != 0) {
        const char *p = text + 1;
        // Stops after three fields; whatever follows the third is ignored.
        while (*p != 0 && n < 3) {
            while (*p == ';') ++p;
            if (*p == 0) break;
            const char *end = std::strchr(p, ';');
            if (end == nullptr) end = p + std::strlen(p);
            fields[n++].assign(p, end);
            p = end;
        }
    }
    auto say = [](const char *message) {
        std::fputs(message, stdout);
        std::fflush(stdout);
    };
    // A null or empty text also ends here with n at 0, so text[0] below is never read through a
    // null pointer.
    if (n < 2) {
        say("invalid parameters\n");
        return -1;
    }
    const std::string stream = n == 3 ? fields[2] : "Workbook";
    char message[1200];
    if (text[0] == '<') {
        const std::string &compound = fields[0], &plain = fields[1];
        // The source stream is opened before the output, so a missing one leaves the plain file
        // untouched.
        FileObject *in = fobj_open_compound_stream(compound.c_str(), stream.c_str(), 1, ole_flag);
        if (in == nullptr) {
            std::snprintf(message, sizeof message, "cannot open file %s, stream %s\n", compound.c_str(), stream.c_str());
            say(message);
            return -1;
        }
        FileObject *out = fobj_open(nullptr, plain.c_str(), "wb", 8192);
        if (out == nullptr) {
            std::snprintf(message, sizeof message, "cannot open file %s\n", plain.c_str());
            say(message);
            fobj_close(in);
            return -1;
        }
        int32_t rc = fobj_copy_all(in, out);
        // A copy is complete only when its last bytes reached the file.
        if (fobj_close(out) != 0) rc = -1;
        fobj_close(in);
        if (rc != 0) {
            remove_incomplete(plain.c_str());
            say("Error copying\n");
            return -1;
        }
        std::snprintf(message, sizeof message, "Stream %s successfuly copied from %s to %s\n", stream.c_str(),
                      compound.c_str(), plain.c_str());
        say(message);
        return 0;
    }
    if (text[0] == '>') {
        const std::string &plain = fields[0], &compound = fields[1];
        FileObject *out = fobj_open_compound_stream(compound.c_str(), stream.c_str(), 4, ole_flag);
        if (out == nullptr) {
            std::snprintf(message, sizeof message, "cannot open file %s, stream %s\n", compound.c_str(), stream.c_str());
            say(message);
            return -1;
        }
        FileObject *in = fobj_open(nullptr, plain.c_str(), "rb", 8192);
        if (in == nullptr) {
            std::snprintf(message, sizeof message, "cannot open file %s\n", plain.c_str());
            say(message);
            // Released directly because stream_close would finish the created file; discard drops
            // it, and fobj_free then frees just the object.
            release(out, true, true);
            fobj_free(out);
            return -1;
        }
        int32_t rc = fobj_copy_all(in, out);
        fobj_close(in);
        if (rc != 0) {
            // A partial stream is not written as if it were the whole file.
            release(out, true, true);
            fobj_free(out);
        } else if (fobj_close(out) != 0) {
            rc = -1;
        }
        if (rc != 0) {
            say("Error copying\n");
            return -1;
        }
        std::snprintf(message, sizeof message, "file %s successfully copied to stream %s in file %s\n", plain.c_str(),
                      stream.c_str(), compound.c_str());
        say(message);
        return 0;
    }
    say("directional sign required\n");
    return -1;
}

}  // namespace kr
