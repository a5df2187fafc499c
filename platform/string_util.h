// Small text operations shared by the core, the encoding layer and the format modules. Texts are
// NUL-terminated byte strings, UTF-8 inside the library. Nothing here looks at the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kr {

struct Environment;

// ---- UTF-8 ----------------------------------------------------------------------------------

// Bytes that a lead byte announces: 1 below 0x80, 2-7 for 110xxxxx .. 11111110; -1 for a null
// pointer, a continuation byte (10xxxxxx) or 0xFF.
int utf8_seq_len(const char *lead);

// Decodes the sequence at p. count holds the bytes available on entry (at least 1) and the
// sequence's length (1-4) on return. Returns the code point, or -1 with count set to 0 when p or
// count is null, count is below 1, the sequence is cut short, a following byte is not 10xxxxxx
// or a four-byte lead is not 11110xxx. The decoder reads bit patterns: it does not reject
// overlong forms, surrogates or values above U+10FFFF (utf8_valid_length does), and it takes a
// 10xxxxxx lead as the start of a two-byte sequence (utf8_seq_len rejects such leads).
int32_t utf8_decode_char(const char *p, int *count);

// The text's length in bytes, or -1 when it is not well-formed UTF-8: a bad lead byte, a cut or
// broken sequence, an overlong form, a surrogate or a value above U+10FFFF. A null text gives 0.
ptrdiff_t utf8_valid_length(const char *text);

// Cuts text, between whole characters, so that it and its NUL fit in maximum bytes: a NUL goes
// before the first character whose end would reach maximum and *cut is set to 1 (0 when nothing
// was cut). Returns the bytes kept (below maximum), or -1 for text that is not well-formed UTF-8
// before the cut or for a maximum below 1 (the text is then unchanged).
ptrdiff_t utf8_truncate_bytes(char *text, ptrdiff_t maximum, int *cut);

// 1 when every byte is below 0x80 (also for an empty or null text), else 0.
int is_ascii_string(const char *text);

// ---- Blanks (the blank character only) ------------------------------------------------------

// 1 for the blank and the control characters 9-13 (tab, line feed, vertical tab, form feed,
// carriage return), whatever the locale; else 0.
inline int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes trailing blanks in place but never the first character, so a text of blanks keeps one
// blank. Returns the new length; null or empty gives 0.
size_t trim_trailing_blanks(char *text);
// Removes leading blanks (moving the rest left) and trailing blanks in place; a text of blanks
// becomes empty. Returns the new length; null gives 0.
size_t trim_blanks(char *text);

// ---- Check sums and encodings ---------------------------------------------------------------

// 1 for the codes 32 to 126.
int is_printable_ascii(int32_t c);

// Adds c to the CRC-16 (CCITT polynomial 0x1021, most significant bit first, no reflection, no
// final XOR) when c is printable ASCII; other characters leave it alone. The start value is the
// caller's ("123456789" gives 0x31C3 from 0 and 0x29B1 from 0xFFFF).
void crc16_add_printable(int32_t c, uint16_t *crc);

// The room base64_encode needs for count bytes, the NUL included.
inline size_t base64_encoded_size(size_t count) { return (count + 2) / 3 * 4 + 1; }
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) of count bytes into buffer,
// NUL-terminated. Returns the text length, 4 x ceil(count / 3), or -1 (buffer emptied when it has
// a byte) when buffer_size is below base64_encoded_size(count).
ptrdiff_t base64_encode(const void *bytes, size_t count, char *buffer, size_t buffer_size);

// ---- Search and replace ---------------------------------------------------------------------

// Replaces every occurrence of search by replacement, left to right and without overlap, into
// destination (destination_size bytes, the NUL included). Returns source, leaving *count alone,
// when search is empty or does not occur. Otherwise returns destination and sets *count to
// *count minus the source bytes that matches consumed plus the replacement bytes (the result's
// length when *count was the source's length). When the result does not fit, returns null and
// leaves *count alone. count may be null.
const char *replace_all(const char *source, char *destination, size_t destination_size, const char *search,
                        const char *replacement, size_t *count);

// First position where search occurs in text, comparing ASCII letters without case; null when
// absent, or when either text is null or search is empty.
const char *find_nocase(const char *text, const char *search);

// Copies the file name of path, without drive, directories ('/' or '\\') and extension, into
// buffer (size bytes, at least 1), cut to fit and always terminated. Returns buffer.
char *path_base_name(const char *path, char *buffer, size_t size);

// Fills a fixed-width field. A source shorter than width is copied, the field is filled with fill
// up to position width - 2, and position width - 1 receives a NUL when terminate is 1, else fill.
// A longer source gives its first width bytes and no terminator.
void copy_padded(const char *source, char *field, char fill, size_t width, int terminate);

// ---- Quote-aware tokens ---------------------------------------------------------------------

// The state of one walk over a text's tokens, owned by the caller.
struct TokenizerState {
    // A capacity of all ones marks a state that was never used (C callers fill it so); it is
    // cleared on first use.
    static constexpr uint32_t kUnused = 0xFFFFFFFFu;
    uint32_t capacity = 0;  // of the heap token buffer
    size_t position = 0;    // in the text
    size_t start = 0;       // of the current token
    int32_t at_end = 0;     // set once the end of the text was reached
    std::unique_ptr<char[]> heap;
    char inline_token[256] = {};

    TokenizerState() = default;
    TokenizerState(const TokenizerState &) = delete;
    TokenizerState &operator=(const TokenizerState &) = delete;
};

// The next token of text split at any byte of delimiters, or null at the end. A token that begins
// with a double quote runs to the next double quote, delimiters included, and is returned without
// its quotes; a double quote inside an unquoted token quotes from there on, and the token is
// returned whole as written. The pointer stays valid until the next call with the same state.
// A null or empty text or delimiter set frees the state's buffer, resets it and returns null:
// that also ends a walk early.
const char *next_token_quoted(const char *text, const char *delimiters, TokenizerState *state);

// ---- Rounding -------------------------------------------------------------------------------

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3). NaN gives 0; values beyond the 64-bit
// range give its nearest end.
int64_t round_to_i64(double value);
double round_half_away(double value);
// Truncates toward zero to 32 bits as the x86 conversion instruction does: NaN and values
// outside the 32-bit range give INT32_MIN (never the undefined behaviour of a plain cast).
inline int32_t trunc_to_i32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}
// value when it is a multiple of m, else the next multiple above it; m = 0 gives value.
uint64_t round_up_to_multiple(uint64_t value, uint64_t m);
// The next multiple of m strictly above value; m = 0 gives value.
uint64_t next_multiple_above(uint64_t value, uint64_t m);

// ---- Missing values and output formats ------------------------------------------------------

// The missing-value code that a text writes: 1 by default; a "." followed by "_" gives 29, a "."
// followed by a letter that ends the text gives 2 for "a" up to 27 for "z" (either case); the last
// "." that qualifies decides.
int special_missing_code(const char *text);

// 1 for the output formats whose systems tell upper from lower case in names (Stata, S-Plus,
// Matlab, Stata program, R, Matlab 7, Mplus, Matlab 2016).
int format_is_case_sensitive(int32_t format_id);

// 1 when the environment's output format carries value labels (the SAS datasets only when the
// write-sas-fmts or write-sas-cat option is set), else 0.
int output_keeps_value_labels(const Environment *env);

}  // namespace kr
