// File objects over streams of OLE2 compound files, and the routines on their storages.
//
// A compound-stream object reads one stream of a compound file opened for reading, or writes one
// stream of a compound file it created; the file is written when the object is closed. Objects
// opened by storage path share their compound file with the object they were opened from; the
// file stays open until the last object that uses it is released.
//
// Names and paths are UTF-8; names are converted to UTF-16 for the compound file, whose names
// hold at most 31 UTF-16 units.
#pragma once

#include <cstdint>

namespace kr {

struct FileObject;

// Mode 1 opens an existing file and its root-level stream for reading; any other mode creates
// the file and the stream. ole_flag (the environment's OLE state) is accepted and not consulted.
// Null on any failure, reported by nobody.
FileObject *fobj_open_compound_stream(const char *path, const char *stream_name, int32_t mode, int32_t *ole_flag);

// Closes the object's stream and opens (mode 1) or creates (other modes) another stream of the
// same storage. 0, or -1 with no stream on the object.
int32_t fobj_reopen_stream(FileObject *f, const char *stream_name, int32_t mode);

// Release flags of fobj_open_compound_ex.
constexpr int32_t kCompoundReleaseStream = 1;      // the stream, then the object
constexpr int32_t kCompoundReleaseStorage = 2;     // the stream and the storage the object opened
constexpr int32_t kCompoundReleaseRoot = 4;        // everything the object holds, the root included
constexpr int32_t kCompoundReleaseImage = 8;       // the object and its share of the image

// Opens by storage path (flags 0) or releases (flags non-zero) a compound object.
// Opening: source is a UTF-8 path (image_size 0 or below) or an in-memory image of image_size
// bytes in a block from malloc, which this routine takes over whatever happens (it is freed with
// the compound file, or at once when the open fails). Without a source, parent's compound file
// is used: its storage, or with storage_name that child of it. With stream_name that stream of
// the storage is opened for reading. *out_code (when given) receives 0, or -1 (COM), -2 (memory),
// -4 (file), -8 or -3 (image or root storage), -5 (child storage), -6 (stream); storage names
// of up to 135 and stream names of up to 127 UTF-16 units are taken.
// Releasing: flags name what to close (above); the object given as parent is freed and the
// result is null. A null object is ignored.
FileObject *fobj_open_compound_ex(const void *source, int64_t image_size, FileObject *parent,
                                  const char *storage_name, const char *stream_name, int32_t mode,
                                  int32_t *com_flag, int32_t flags, int32_t *out_code);

// Lists the children of the storage of a compound object. holder keeps the listing between
// calls (start with null).
// - operation 0 with an empty holder: lists into holder and *count; -5 when the compound file
//   refuses, else 0;
// - operation 0 with a listing: copies the name of entry index as UTF-8 into destination (whole
//   characters, at most destination_size - 1 bytes, then a terminating zero); -1 for an index
//   above 32 or outside the listing, else 0;
// - operation 1: frees the listing (-1 when the holder is empty), 0;
// - any other operation: -1.
int32_t fobj_list_storage(FileObject *f, void **holder, int32_t index, int32_t *count, char *destination,
                          int32_t destination_size, int32_t operation);

// The stream copy behind option code 229. text: a direction sign, then fields split at ';':
// "<compound;plain[;stream]" copies a stream out of a compound file into a plain file,
// ">plain;compound[;stream]" wraps a plain file into a new compound file; the stream defaults to
// "Workbook". Messages go to the standard output. 0, or -1.
int32_t fobj_stream_copy_option(const char *text, int32_t *ole_flag);

}  // namespace kr
