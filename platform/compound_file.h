// The library's structured-storage layer: OLE2 compound files read from a file or from memory,
// and created compound files written when their root is closed.
//
// A root is one compound file. Its storages and streams are handles that live until they are
// closed or until the root is closed, which closes whatever is still open under it. A root opened
// for reading never changes its file. A root created for writing takes streams in its root storage
// only; their bytes are written in sequence (seeks are refused), and the header, allocation
// tables and directory are written when the root is closed, which completes the file.
//
// Every routine answers kCfbOk (0) or a positive CfbCode. Files are checked as they are read:
// sector numbers beyond the file, chains that loop or end early, directory links out of range or
// in a cycle and over-long names are refused with kCfbBadFile, never followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

enum CfbCode : int {
    kCfbOk = 0,
    kCfbEndOfStream = 1,   // a read gave fewer bytes than asked (the count says how many)
    kCfbIoError = 2,       // the file could not be read or written
    kCfbBadFile = 3,       // not a compound file, or a damaged one
    kCfbNotFound = 4,      // no such storage or stream
    kCfbAccessDenied = 5,  // the operation does not fit how the root or stream was opened
    kCfbInvalidName = 6,   // empty, longer than 31 units, holding / \ : ! or already taken
    kCfbInvalidArgument = 7,
    kCfbTooLarge = 8,      // a stream or file beyond the format's limits
    kCfbNoMemory = 9,
};

// A short English text for a code, for messages and tests.
const char *cfb_code_text(int code);

// The I/O source a root reads or writes through: five callbacks over an opaque file. Every
// callback answers 0 on success; read and write move the whole count or fail, read also reports
// the bytes it moved. kit_open_file_source gives one over a UTF-8 path.
struct CompoundSource {
    uint32_t flags = 0;  // bit 0: the source owns its file and closes it
    void *file = nullptr;
    int (*read)(CompoundSource *, void *data, size_t count, size_t *done) = nullptr;
    int (*write)(CompoundSource *, const void *data, size_t count) = nullptr;
    int (*close)(CompoundSource *) = nullptr;
    int (*seek)(CompoundSource *, int64_t offset, int whence) = nullptr;
    int64_t (*tell)(CompoundSource *) = nullptr;
};
constexpr uint32_t kSourceOwnsFile = 1;

// A source over a file opened by UTF-8 path with the given stdio mode ("rb" to read an existing
// compound file, "w+b" to create one); null when the file cannot be opened.
CompoundSource *kit_open_file_source(const char *path, const char *mode);
// Closes the source's file (when it owns it) and frees the source; null is ignored.
void kit_free_source(CompoundSource *source);

struct CompoundRoot;
struct CompoundStorage;
struct CompoundStream;

// Kinds of listing entries, as the directory stores them.
constexpr int kCfbEntryStorage = 1;
constexpr int kCfbEntryStream = 2;

// One child of a storage. The name comes first: callers that only need names read the first
// field.
struct CompoundEntry {
    char16_t name[32];  // UTF-16, zero-terminated, at most 31 units
    uint32_t name_units;
    int type;           // kCfbEntryStorage or kCfbEntryStream
    uint64_t size;      // streams: bytes; storages: 0
};

// Opening roots. mode 0 reads an existing file; create_root_file takes mode 1.
int cfb_open_root_file(const char *path, int mode, CompoundRoot **root);
// Reads the image of size bytes at data, which must stay unchanged until the root is closed.
int cfb_open_root_memory(const void *data, size_t size, int mode, CompoundRoot **root);
// Reads through a source the root takes over (it is freed when the root closes, or at once when
// the open fails).
int cfb_open_root_source(CompoundSource *source, CompoundRoot **root);
int cfb_create_root_file(const char *path, int mode, CompoundRoot **root);
// Creates a compound file in a source the root takes over; the source must allow seeks.
int cfb_create_root_source(CompoundSource *source, CompoundRoot **root);
// Closes everything under the root and the root; a created root writes the whole file first and
// answers whether that worked. Sets *root to null; a null handle is ignored.
int cfb_close_root(CompoundRoot **root);
// Closes a root without writing anything: a created file is removed again. For roots opened for
// reading the same as cfb_close_root.
int cfb_discard_root(CompoundRoot **root);

int cfb_root_storage(CompoundRoot *root, CompoundStorage **storage);
// Names are compared as the format does: UTF-16 units upper-cased one by one.
int cfb_open_storage(CompoundStorage *parent, const char16_t *name, CompoundStorage **storage);
int cfb_close_storage(CompoundStorage *storage);

int cfb_open_stream(CompoundStorage *storage, const char16_t *name, CompoundStream **stream);
// Only in the root storage of a created root.
int cfb_create_stream(CompoundStorage *storage, const char16_t *name, CompoundStream **stream);
// A written stream is recorded (its last bytes kept for the file) and can no longer be written.
int cfb_close_stream(CompoundStream *stream);

// The children of a storage in directory order; free the listing with cfb_free_listing.
int cfb_list_storage(CompoundStorage *storage, CompoundEntry **entries, uint32_t *count);
void cfb_free_listing(CompoundEntry *entries, uint32_t count);

// *count holds the bytes asked and receives the bytes moved. A read that reaches the end of the
// stream answers kCfbEndOfStream with the bytes it found.
int cfb_stream_read(CompoundStream *stream, void *data, uint32_t *count);
int cfb_stream_write(CompoundStream *stream, const void *data, uint32_t *count);
// whence 0 start, 1 current, 2 end. Refused on created streams and for positions before the start.
int cfb_stream_seek(CompoundStream *stream, int64_t offset, int whence);
// The position, or -1 for a null stream.
int64_t cfb_stream_tell(CompoundStream *stream);
uint64_t cfb_stream_size(const CompoundStream *stream);

// Length of a zero-terminated UTF-16 name, stopping after limit units.
size_t cfb_name_length(const char16_t *name, size_t limit);

}  // namespace kr
