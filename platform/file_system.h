// File-system calls on UTF-8 paths, the temporary directory, compressed input and small byte
// copies.
//
// Paths inside the library are UTF-8. The platform the library was first written for limits a
// path to 260 UTF-16 units including the terminator, and callers rely on that limit (a longer path
// is refused before anything is created), so it is kept here: a path that needs 260 or more
// UTF-16 units is refused, and so is a mode text of 32 or more.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kr {

struct Environment;

constexpr int kPathUnitsMax = 260;  // UTF-16 units of a path, terminator included
constexpr int kModeUnitsMax = 32;

// True when path (UTF-8) fits the platform's limit of 259 UTF-16 units.
bool path_fits_platform(const char *path);

// Opens path with open(2) flags (O_CLOEXEC is added); -1 when the path does not fit or the open
// fails.
int open_utf8(const char *path, int flags, int permissions);
// As fopen; null when the path or mode does not fit or the open fails.
FILE *fopen_utf8(const char *path, const char *mode);
// As access(2): 0 when accessible, -1 when not or when the path does not fit.
int access_utf8(const char *path, int mode);
// 0 when removed, -1 when not.
int remove_utf8(const char *path);

// The temporary directory: $TMPDIR when set and present, else /tmp, with a trailing '/'. Copies
// it into buffer and answers its length, or -1 (null buffer, no room, or a directory that does
// not exist, which is also reported as an error message).
int get_system_temp_directory(Environment *env, char *buffer, int buffer_size);
// The directory of the tmp-file-usage option: the system one when the option is unset or begins
// with "system" (any case); otherwise the option's text, cut to buffer_size - 1 bytes. Answers
// the length, or -1.
int get_temp_directory(Environment *env, char *buffer, int buffer_size);

// Opens a gzip reader on path; 0 when the file cannot be opened. The handle owns its own
// descriptor: gzclose releases everything.
gzFile open_gz_file(const char *path, const char *mode);
// Opens path for decompressed reading (plain files read through unchanged). With out_size the
// file's length is stored; with header (header_length bytes) the first bytes are read into it
// (a shorter file gives 0) and *out_gzip is set to 1 when they begin 1F 8B (never cleared here).
// One information message tells how the file is buffered. The handle owns its own descriptor:
// gzclose releases everything. 0 on failure.
gzFile open_compressed_input(Environment *env, const char *path, const char *mode, int32_t buffer_size,
                             int64_t *out_size, unsigned char *header, int32_t header_length,
                             int32_t *out_gzip, void *unused);

// The name of the entry of directory (empty: the working directory) that equals name without
// regard to ASCII case, the first in byte order; empty when there is none. Readers find the files
// a dataset names beside it this way, as the systems that wrote them would.
std::string find_file_nocase(const std::string &directory, const std::string &name);

// strlcpy: copies at most size - 1 bytes, terminates when size > 0, answers strlen(source).
size_t copy_text_bounded(char *destination, const char *source, size_t size);
// A plain NUL-terminated copy; the destination must hold the source.
void copy_string(char *destination, const char *source);
// Copies up to and including the stop byte, at most n bytes; answers the bytes copied.
size_t memccpy_count(void *destination, const void *source, int stop, size_t n);

}  // namespace kr
