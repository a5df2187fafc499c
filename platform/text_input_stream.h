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
#include <cstddef>
#include <cstdio>
#include <vector>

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
// Splitting the lines of a block of the file on other threads, for a stream that decodes
// nothing itself (bytes of one unit, no statement mode, no limit of quoted line ends). Whether a
// line end lies inside quotes depends only on how many quote bytes came before it, so a block
// that starts where a line starts can be cut after its last line end outside quotes and the two
// parts split apart. tstream_can_split says whether the stream allows it now (between lines);
// tstream_position is where its next line starts; tstream_split_settings copies what the
// splitting reads of the stream (the stream itself then stays the caller's thread's).
struct LineSplitSettings {
    int quote = -1;            // the quote byte, or -1
    uint32_t substitute = 0;   // the byte for a line end inside quotes; 0 keeps it
    bool marked_utf8 = false;  // a byte-order mark said UTF-8: valid UTF-8 passes unconverted
};
bool tstream_can_split(const TextInputStream *s);
int64_t tstream_position(TextInputStream *s);
LineSplitSettings tstream_split_settings(TextInputStream *s);
// The length of the longest start of bytes[0, size) that ends with a whole line (its line end
// outside quotes, a CR decided by the byte after it); 0 when there is none.
size_t tstream_line_cut(const LineSplitSettings &s, const unsigned char *bytes, size_t size);
// The lines of a block cut so, as tstream_read_line makes them: each is stored in text (room of
// size + 1 bytes: a line stores at most one byte for each byte it takes, and never its line end,
// whose room its NUL takes; only a last line without a line end needs one more) with a NUL after
// it and named to line(context, offset in text, length, convert); convert says the line must
// still pass tstream_convert_line (its text is not known to be valid UTF-8). Answers the bytes
// stored.
size_t tstream_split_lines(const LineSplitSettings &s, const unsigned char *bytes, size_t size, char *text,
                           void (*line)(void *context, uint32_t offset, uint32_t length, bool convert), void *context);
// A line the split left to convert, converted as tstream_read_line would have (messages, the
// encoding-error budget, line_substituted, fatal errors): 1 with *text / *length.
int tstream_convert_line(TextInputStream *s, const unsigned char *bytes, uint32_t length, const char **text,
                         uint32_t *length_out);
// The stream goes on reading at offset, after line_number lines (the blocks split elsewhere).
void tstream_resume_at(TextInputStream *s, int64_t offset, uint32_t line_number);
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
