// File objects: the one handle type through which every reader and writer reaches its bytes.
//
// An object names the kind of file behind it, keeps an error word and carries a table of
// operations. Kinds: plain files (opened by UTF-8 path, buffered by the object itself), streams
// inside OLE2 compound files (made by the compound-file layer, which supplies its own table),
// memory files of the environment's store, and read-only memory buffers owned by the caller.
//
// File objects never raise fatal errors. Failures show as error bits and short counts; the
// caller decides what is fatal.
//
// Use the fobj_read / fobj_getc / fobj_write / fobj_putc wrappers below rather than the slots:
// they serve reads and writes from the object's window inline (a few instructions per call) and
// fall back to the slot only when the window is exhausted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/progress.h"

namespace kr {

struct Environment;
struct MemoryFileStore;
struct FileObject;

// Kinds.
constexpr uint32_t kFileKindPlain = 1;
constexpr uint32_t kFileKindCompoundStream = 2;
constexpr uint32_t kFileKindMemoryFile = 4;
constexpr uint32_t kFileKindMemoryBuffer = 64;

// Error bits. Several may be set; the word only accumulates, except that a successful seek on a
// plain file or a memory buffer clears it (all bits but kFileIncompleteOutput) and a failed one
// leaves exactly kFileErrorSeek (plus kFileIncompleteOutput when it was set).
constexpr uint32_t kFileErrorRead = 1;    // a read returned fewer bytes than asked, or nothing was left
constexpr uint32_t kFileErrorGetc = 2;    // getc read no byte (end of file or error)
constexpr uint32_t kFileErrorPutc = 4;    // putc did not write its byte
constexpr uint32_t kFileErrorSeek = 8;    // the last seek failed
constexpr uint32_t kFileErrorWrite = 16;  // a write wrote fewer bytes than asked
constexpr uint32_t kFileErrorOpen = 32;   // opening failed (set by callers that keep the object)
// The output is incomplete: closing the files deletes it. Set by the per-format error sentence
// of an output error and by the transfer; no seek ever clears it.
constexpr uint32_t kFileIncompleteOutput = 64;

// The operations of one kind. Every result is 32-bit signed unless stated. A null slot means the
// kind lacks the operation; the wrappers then answer failure (and set the matching error bit)
// instead of calling through it.
struct FileOps {
    int32_t (*read)(FileObject *f, void *destination, int32_t count);  // bytes read
    int32_t (*seek)(FileObject *f, int32_t offset, int whence);        // 0, or non-zero on failure
    int32_t (*tell)(FileObject *f);                                     // position; -1 above 2 GiB
    int32_t (*getc)(FileObject *f);                                     // 0..255, or -1
    int32_t (*putc)(int byte, FileObject *f);                           // byte first, as putc
    int32_t (*write)(FileObject *f, const void *source, int32_t count);  // bytes written
    int64_t (*seek64)(FileObject *f, int64_t offset, int whence);       // new position, or -1
    int64_t (*tell64)(FileObject *f);                                   // position, or -1
    int64_t (*length64)(FileObject *f);                                 // length in bytes, or -1
    int32_t (*read_raw)(FileObject *f, void *destination, int32_t count);  // read, no error bits
    // Releases what the object holds (descriptor, stream, memory file); not the object itself.
    // Answers 0, or -1 when data could not be completed (a final flush or the file's close failed).
    int32_t (*close)(FileObject *f);
};

// Plain files keep state the compound-file layer never touches; it is grouped here.
struct PlainFileState {
    int fd = -1;
    FILE *stdio = nullptr;           // the standard streams and callers' streams only
    unsigned char *buffer = nullptr;  // buffer[0] is kept free for one pushed-back byte
    int32_t capacity = 0;            // bytes of buffer behind the push-back byte
    int64_t buffer_offset = 0;       // file offset of buffer[1], reading and writing alike
    uint32_t mode_flags = 0;         // internal: readable, writable, append, seekable
    uint32_t state = 0;              // internal: idle, reading or writing
};

struct FileObject {
    // The windows the inline wrappers serve from. read_pos..read_end holds bytes ready to be read
    // (plain files: the filled part of the buffer; memory files: the rest of the current block;
    // memory buffers: the rest of the caller's bytes); write_pos..write_end is room for bytes to be
    // written. At most one of the two is open. A kind without a window keeps them null; closing a
    // window (end = pos) sends every call to the slots, which keep the kind's own state exact.
    const unsigned char *read_pos = nullptr;
    const unsigned char *read_end = nullptr;
    // fobj_read serves inline only below read_limit: read_end, except for objects whose progress
    // block counts every read call, which keep it at the window's start.
    const unsigned char *read_limit = nullptr;
    unsigned char *write_pos = nullptr;
    unsigned char *write_end = nullptr;

    const FileOps *ops = nullptr;
    uint32_t kind = 0;
    uint32_t error_bits = 0;
    uint32_t open_mode = 0;  // compound streams: 1 opened for reading, other values created
    uint32_t keep_open = 0;  // plain files: 1 for the standard streams, which are never closed
    ProgressBlock progress;  // plain inputs above 16 MiB or of unknown size; flag 0 = off
    const char *name = "";   // stored inline behind the object (never null)

    PlainFileState plain;

    // Compound streams: handles of the compound-file layer, opaque here.
    void *root = nullptr;
    void *storage = nullptr;
    void *stream = nullptr;
    void *image_holder = nullptr;
    void *compound_extra = nullptr;  // free for the compound-file layer

    // Memory files. Their window is a piece of one block; window_base is where it began, so that
    // the store learns how far it was used before any other operation.
    MemoryFileStore *memfile_store = nullptr;
    uint32_t memfile_handle = 0;
    const unsigned char *window_base = nullptr;

    // Memory buffers: the caller's bytes (not owned); the position is read_pos - buffer_data.
    const unsigned char *buffer_data = nullptr;
    int64_t buffer_size = 0;
};

// ---- Opening and closing ----------------------------------------------------------------------

// A plain file. mode is a C mode text ("rb", "wb", "w", "w+b", "wb+", "r+b", "ab"). The path
// "stdin" opened for reading and "stdout" opened otherwise use the standard streams, which are
// never closed. buffer_size is the size of the object's own buffer (0: unbuffered). env may be
// null; with an environment, an input above 16 MiB or of unknown size copies its progress block.
// Null when the path cannot be opened or memory runs out; nothing is reported.
FileObject *fobj_open(Environment *env, const char *path, const char *mode, int32_t buffer_size);
// A plain-file object over a stdio stream the caller keeps (never closed here, only flushed).
FileObject *fobj_wrap_stream(FILE *stream, const char *name);
// A memory file in the environment's store; null when the store refuses.
FileObject *fobj_open_memory_file(Environment *env);
// A read-only view of the caller's bytes (which must outlive the object). env is not used.
FileObject *fobj_open_memory(Environment *env, const void *data, int64_t size, const char *name);
// Closes and frees any kind; null is ignored. Answers 0, or -1 when buffered output could not be
// written or the file could not be closed (the write bit is then set before the object goes).
int32_t fobj_close(FileObject *f);
// Writes buffered output to the file now. 0, or -1 with kFileErrorWrite set.
int32_t fobj_flush(FileObject *f);

// For kinds made outside this file (the compound-file layer): one zero-filled block holding the
// object, its name (copied; null reads as "") and extra_bytes of room aligned to 16 bytes, found
// at fobj_extra(f). Null when memory runs out. fobj_close calls ops->close and then frees it;
// fobj_free frees without calling close.
FileObject *fobj_alloc(uint32_t kind, const FileOps *ops, const char *name, size_t extra_bytes);
void *fobj_extra(FileObject *f);
void fobj_free(FileObject *f);

// COM stand-ins: there is no COM here, so releasing it does nothing.
void ole_uninit();
// The substorage opener its one caller expects to fail: opens nothing, answers -1.
int32_t fobj_open_substorage_stub(const char16_t *storage_name, void *a, void *b, void *c, void *d);

// ---- Operations ---------------------------------------------------------------------------------

// Out-of-line halves of the wrappers; they call the slot (or fail when it is null).
int32_t fobj_read_slow(FileObject *f, void *destination, int32_t count);
int32_t fobj_getc_slow(FileObject *f);
int32_t fobj_write_slow(FileObject *f, const void *source, int32_t count);
int32_t fobj_putc_slow(int byte, FileObject *f);
void fobj_progress_add(FileObject *f, int32_t count);

// Reads up to count bytes; a short read sets kFileErrorRead (memory buffers: only when nothing
// was left). A count below 1 reads nothing and answers 0.
inline int32_t fobj_read(FileObject *f, void *destination, int32_t count) {
    if (count > 0 && f->read_limit - f->read_pos >= count) {
        std::memcpy(destination, f->read_pos, static_cast<size_t>(count));
        f->read_pos += count;
        return count;
    }
    return fobj_read_slow(f, destination, count);
}

// The next byte 0..255, or -1 with kFileErrorGetc at the end. Memory buffers answer 255 (not -1)
// at the end: test kFileErrorGetc to tell the end from a 0xFF byte.
inline int32_t fobj_getc(FileObject *f) {
    if (f->read_pos < f->read_end) return *f->read_pos++;
    return fobj_getc_slow(f);
}

// Writes count bytes; answers the number written. Once kFileErrorWrite is set, plain files write
// nothing more until a successful seek.
inline int32_t fobj_write(FileObject *f, const void *source, int32_t count) {
    if (count > 0 && f->write_end - f->write_pos >= count) {
        std::memcpy(f->write_pos, source, static_cast<size_t>(count));
        f->write_pos += count;
        return count;
    }
    return fobj_write_slow(f, source, count);
}

inline int32_t fobj_putc(int byte, FileObject *f) {
    if (f->write_pos < f->write_end) {
        *f->write_pos++ = static_cast<unsigned char>(byte);
        return byte & 0xFF;
    }
    return fobj_putc_slow(byte, f);
}

// The remaining slots, through their table; a missing slot answers failure.
int32_t fobj_seek(FileObject *f, int32_t offset, int whence);
int32_t fobj_tell(FileObject *f);
int64_t fobj_seek64(FileObject *f, int64_t offset, int whence);
int64_t fobj_tell64(FileObject *f);
int64_t fobj_length64(FileObject *f);
int32_t fobj_read_raw(FileObject *f, void *destination, int32_t count);

// The descriptor of a plain file (-1 for other kinds and the standard streams' own stdio).
int fobj_descriptor(const FileObject *f);

// Reading at an offset from another thread: bytes of a regular plain file (through its
// descriptor) or of a memory buffer, read without moving the object's position or touching its
// state, so that the object's owner may use it meanwhile. fobj_can_read_at says whether the kind
// allows it; fobj_read_at answers the bytes read (0 at the end), or -1 when reading failed.
bool fobj_can_read_at(const FileObject *f);
int64_t fobj_read_at(const FileObject *f, void *destination, int64_t count, int64_t offset);

// ---- Shared routines ----------------------------------------------------------------------------

// Pushes a byte back. Plain files store it (the next read yields it); other kinds step back one
// byte through their seek (the next read yields the byte at that position).
void fobj_ungetc(FileObject *f, int byte);
// Writes n line ends: LF alone when the line-end option is 2 ("unix"), else CR LF.
void fobj_put_newlines(FileObject *f, Environment *env, int n);
// Writes n bytes, reversed when swap is set and n is below 16 (16-byte values stay as they are).
int32_t fobj_write_swapped(FileObject *f, const void *data, int32_t n, int swap);
// Reads n bytes and, when swap is set, reverses the bytes in place (also after a short read).
int32_t fobj_read_swapped(FileObject *f, void *destination, int32_t n, int swap);
// Seeks source to 0 and copies all of it; -1 as soon as the destination's error word is set.
int32_t fobj_copy_all(FileObject *source, FileObject *destination);
// Copies n bytes from the current positions; -1 when a block is short or the destination fails.
int32_t fobj_copy_blocks(FileObject *source, FileObject *destination, int64_t n);
// Copies source (positioned at its end) whole: its size from tell, then from 0; rewinds it.
int32_t fobj_copy_whole(FileObject *source, FileObject *destination);

}  // namespace kr
