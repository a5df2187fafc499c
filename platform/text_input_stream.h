// The text input stream: logical lines of UTF-8 from a text file.
//
// A byte-order mark at the start names the file's encoding (UTF-8, UTF-16 and UTF-32 in either
// byte order); UTF-16 and UTF-32 are decoded here, other encodings are transcoded to UTF-8 through
// the encoder layer. Physical lines whose line ends fall inside quotes are joined into one logical
// line (the line end replaced by a substitute byte), NUL and end-of-file (26) bytes are dropped and
// trailing blanks trimmed. The quoted-newline options limit how many line ends a quoted field may
// hold.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kr {

struct Environment;
struct FileObject;

struct TextInputStream {
    const char *encoding = nullptr;  // the name given at opening or the detected one; not owned
    void *converter = nullptr;       // encoding to UTF-8; own, or borrowed when flags has bit 8
    FileObject *file = nullptr;      // the text file; the caller's
    Environment *env = nullptr;
    unsigned char *line = nullptr;       // the current logical line, NUL-terminated
    unsigned char *utf8_line = nullptr;  // the line transcoded to UTF-8
    uint32_t line_length = 0;
    uint32_t line_capacity = 0;
    uint32_t utf8_capacity = 0;
    unsigned char pending[8] = {};  // UTF-8 bytes of the code point last decoded from UTF-16/32
    uint32_t pending_count = 0;
    uint32_t pending_index = 0;
    uint32_t byte_order = 0;  // 1 big-endian, 2 little-endian
    uint32_t unit_size = 1;   // 1 byte-oriented, 2 UTF-16, 4 UTF-32
    uint32_t data_start = 0;  // offset of the first data byte; the rewind target
    uint32_t line_number = 0;
    uint32_t flags = 0;  // kStreamHasBom, kStreamBorrowedConverter
    uint32_t quote = 0;
    uint32_t in_quotes = 0;
    uint32_t statement_mode = 0;  // ';' ends a line and line ends never do
    uint32_t nl_policy = 0;       // quoted-nl: 0 process, 1 warn, 2 stop
    uint32_t nl_limit = 0;        // quoted-nl-limit
    uint32_t nl_substitute = 0;   // ascii-nl-subst: replaces a line end kept inside quotes; 0 keeps it
    uint32_t nl_check = 0;        // the limit is enforced only while set

    // Reader state of our own: one pushed-back byte of byte-oriented input (-1: none), and a
    // UTF-16 unit read after a high surrogate that did not pair with it.
    int32_t pushed_byte = -1;
    int32_t lookahead_unit = -1;
    // Set when the stream made its file object itself (the line-reader exports over a FILE *).
    uint32_t owns_file = 0;
    // Set when the line handed out last had bytes replaced by the substitute byte, so that its
    // reader can count the substitution for the kind of text the line holds.
    uint32_t line_substituted = 0;
};

constexpr uint32_t kStreamHasBom = 1;
constexpr uint32_t kStreamBorrowedConverter = 8;

// Detection codes.
constexpr int kBomEmptyFile = -444;

// A stream over file (which stays the caller's). encoding may be null (byte-oriented, no
// detection). Null when the file is too short, the mark is bad or no converter opens (reported).
TextInputStream *tstream_open(Environment *env, FileObject *file, const char *encoding, int flags);
// 1 with a line in *text / *length (valid until the next call), -1 at the end. Fatal errors for
// unmatched quotes, the quoted-newline stop policy and text that cannot be transcoded.
int tstream_read_line(TextInputStream *s, const char **text, uint32_t *length);
void tstream_rewind(TextInputStream *s);
void tstream_mark(TextInputStream *s);
void tstream_set_quote(TextInputStream *s, int quote);
void tstream_enable_nl_limit(TextInputStream *s, int on);
int tstream_attach_file(TextInputStream *s, FileObject *file);
// Frees the buffers and an own converter; with free_record 1 also the stream itself.
void tstream_close(TextInputStream *s, int free_record);
int tstream_detect_bom(Environment *env, TextInputStream *s, FileObject *file);
int tstream_detect_bom_memory(Environment *env, TextInputStream *s, const unsigned char *bytes, int32_t length);

}  // namespace kr
