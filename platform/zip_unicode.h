// Additions of our own to the zip and Unicode libraries: archive-entry searches over minizip's
// unzip interface, utf8proc mappings into caller buffers without allocation, and the file source
// through which the compound-file layer opens files by UTF-8 path.
#pragma once

#include <unzip.h>
#include <utf8proc.h>

#include <cstddef>
#include <string>

namespace kr {

// minizip's result codes that these searches answer with.
inline constexpr int kUnzOk = UNZ_OK;
inline constexpr int kUnzEndOfList = UNZ_END_OF_LIST_OF_FILE;  // -100
inline constexpr int kUnzParamError = UNZ_PARAMERROR;          // -102

// Makes the entry name current through minizip's locate call with the case flag (minizip's
// iCaseSensitivity); when it is not found, tries once more with the separators swapped: "\" to
// "/" when direction is 1, "/" to "\" otherwise. Any other first result is returned as it is.
int zip_locate_file_any_sep(unzFile zip, const char *name, int case_flag, int direction);

// Makes current the first entry whose name contains text (byte-exact) and returns 0. A null
// handle or text, or a text of 256 bytes or more, gives -102 and changes nothing; a handle with no
// current entry gives -100. When no entry matches, or reading an entry fails, the entry that was
// current is made current again and the failing code is returned (-100 at the end of the list).
// The third argument is not used.
int unz_locate_containing(unzFile zip, const char *text, int unused);

// The same search, starting at the first entry when from_next is 0 and at the entry after the
// current one otherwise; on success name (when not null) receives the entry's name.
int unz_find_containing(unzFile zip, const char *text, std::string *name, int from_next);

// Maps the UTF-8 text (length bytes, or NUL-terminated with length 0 and UTF8PROC_NULLTERM in
// options) with utf8proc's options into destination, which receives the NUL-terminated UTF-8
// result. The buffer also serves as utf8proc's work space for the code points: it must hold
// 4 bytes per code point of the mapping plus one (and up to 3 more when destination is not 4-byte
// aligned), else the result is -1 (UTF8PROC_ERROR_NOMEM).
// Returns the bytes of UTF-8 written, or a negative utf8proc code. Nothing is allocated.
ptrdiff_t utf8_map_into(const char *text, ptrdiff_t length, char *destination, size_t destination_size,
                        utf8proc_option_t options);
// The same with a custom code-point mapping applied before utf8proc's own (as
// utf8proc_map_custom).
ptrdiff_t utf8_map_custom_into(const char *text, ptrdiff_t length, char *destination, size_t destination_size,
                               utf8proc_option_t options, utf8proc_custom_func custom, void *custom_data);

// The compound-file layer's file source over a file opened by UTF-8 path with mode ("rb" to open
// an existing compound file, "w+b" to create one); null when the file cannot be opened. Defined
// by the compound-file layer.
struct KitFileSource;
KitFileSource *kit_open_file_source(const char *path, const char *mode);

}  // namespace kr
