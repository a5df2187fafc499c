// The transcoder: every conversion of text between the input file's encoding, UTF-8 and the output
// file's encoding runs an Encoder over the text and applies the environment's error policy:
//   - a substitute byte (option enc-sub-char) for what cannot be converted, while enc-errors is
//     "sub"; otherwise the first such error stops the conversion;
//   - a budget of such errors for the whole environment (enc-error-limit, lowered in place; a
//     negative budget never runs out);
//   - characters the target lacks are first looked up in a transliteration table of plain ASCII
//     replacements ("EUR" for the euro sign);
//   - reports that name the variable, the record and the kind of text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/encoder.h"

namespace kr {

struct Environment;

// Error kinds left in a conversion's error-kind cell.
enum EncErrorKind : int {
    kEncOk = 0,
    kEncSubstituted = 1,     // bytes were substituted and the budget still lasts
    kEncStopped = 2,         // an error while enc-errors is not "sub" (fatal when reported)
    kEncBudgetSpent = 3,     // the budget ran out (fatal when reported)
    kEncNoBuffers = 4,       // the work buffers could not be grown; nothing converted
    kEncTruncated = 5,       // the output room ran out; the text is cut
};

// The per-item error counters of the environment (encoding_error_counts), in this order.
enum EncCounter : int {
    kCountInputNames,
    kCountInputVarLabels,
    kCountInputValueLabels,
    kCountInputValueValues,
    kCountInputFormatNames,
    kCountInputInformatNames,
    kCountInputRecords,
    kCountInputFileLabel,
    kCountOutputFileLabel,
    kCountOutputNames,
    kCountOutputVarLabels,
    kCountOutputValueLabels,
    kCountOutputValueValues,
    kCountOutputRecords,
};

// Converts length bytes of input with encoder (null: a plain copy) and returns the converted
// length. output is one of:
//   - allocate set: a char ** cell receiving a new NUL-terminated text with output_offset free
//     bytes before the converted text, from the general arena (mem_alloc);
//   - encoder with ENC_FIXED_BUFFER: an unsigned char ** cell holding a buffer of max_output + 1;
//   - otherwise the destination bytes (no terminator is written), or the input itself for a
//     conversion in place. A destination holds at least max_output bytes when max_output > 0.
// keep leaves the result in encoder->work_out. error_prefix, variable and record numbers shape the
// report (numbers below 1 are left out); counter (may be null) is raised on every reported error.
// Kinds 2 and 3 end in a fatal error.
int32_t enc_transcode(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length, void *output,
                      int32_t output_offset, int allocate, int32_t max_output, int trim, int growth, int keep,
                      int *error_kind, const char *error_prefix, int variable_number, int record_number,
                      uint32_t *counter);

// One converter call over the counts; with reset the shift state is reset. -1 failure, else the
// number of irreversible conversions. A clean call is followed by a flush of the shift state.
int64_t enc_iconv(void *converter, const unsigned char **input, int32_t *in_left, unsigned char **output,
                  int32_t *out_left, bool reset);

// The fixed-buffer conversion: converts into *output_cell (room output_size + 1), writes a zero byte
// after the result and returns its length. Without a converter the bytes are copied (cut to the
// room). dump (may be null) receives the data dump when an error was met (kEncDumpSize bytes).
int32_t enc_convert_fixed(Environment *env, void *converter, const unsigned char *input, int32_t length,
                          unsigned char **output_cell, int32_t output_size, int *error_kind, char *dump);

// One piece of a name for the name converter. target: an Encoder when lenient, a bare converter
// otherwise, or null (then only whole UTF-8 characters are measured). See the source for results.
int64_t enc_convert_chunk(Environment *env, void *target, const unsigned char **input, unsigned char **output,
                          int32_t *in_count, int32_t *out_count, bool lenient);

// The length of string (length 0: up to its NUL) in the output encoding, for the optimisation
// pre-pass; -1 after a fatal encoding error. The encoded form is left in the output encoder's
// work_out and the string is cut (a zero byte) at the encoded length.
int32_t enc_encode_output_string(Environment *env, char *string, int32_t length, int record_number,
                                 int variable_number);
// 254 for dBASE and FoxPro outputs, 32767 for SAS transport 8, else 0 (no limit).
int32_t enc_max_string_width(int output_format_id);

// Reports one conversion error; kinds 2, 3 and above 5 raise the fatal error.
void enc_report_error(Environment *env, int kind, const char *message, const char *dump, int64_t first,
                      int64_t second);

constexpr int kEncDumpSize = 64 * 10 + 64;
// " 0xHH('c')" for each of the first 64 bytes; "[not available]" for count below 1. text must
// hold kEncDumpSize bytes.
const char *enc_hex_dump(const unsigned char *bytes, char *text, int32_t count);

// Grows the encoder's work buffers for input_length bytes; 0, -2 (input) or -3 (output).
int enc_grow_buffers(Environment *env, Encoder *encoder, int32_t input_length, int32_t max_output);

// The ASCII replacement of the UTF-8 character at *cursor, advancing over it; null with found 0
// for an invalid character or one without an entry.
const char *enc_translit_next(Environment *env, const unsigned char **cursor, int32_t *count, int *found,
                              int *replacement_length);

struct TranslitEntry {
    uint32_t code_point;
    uint8_t length;
    char replacement[8];  // up to seven bytes and a terminator
};
const TranslitEntry *translit_find(uint32_t code_point);
extern const TranslitEntry kTranslitTable[];
extern const int kTranslitCount;

// UTF-8 helpers. Valid characters are the shortest forms of U+0000-U+10FFFF without surrogates.
int32_t utf8_fit_bytes(const char *string, int32_t max_bytes);
int32_t utf8_char_count(const char *string);
int32_t utf8_next_char(const unsigned char *bytes, int32_t available, int *length);
int32_t utf8_truncate_chars(char *string, int32_t max_chars);
int utf8_encode_char(unsigned char *output, uint32_t code_point, int room);
// Appends the code point in UTF-8; U+FFFD stands for a surrogate or a value past U+10FFFF.
void utf8_append_char(std::string &out, uint32_t code_point);
// Replaces every byte that does not belong to a valid character by substitute (in place, so the
// length stays); answers the number replaced. A zero byte counts as a valid character.
int32_t utf8_replace_invalid(unsigned char *text, int32_t length, unsigned char substitute);
// The offset of the first byte of text that does not belong to a valid character, or length when
// all of it is valid (a zero byte counts as a valid character).
int32_t utf8_first_invalid(const unsigned char *text, int32_t length);
// Whether the encoder reads UTF-8 into UTF-8 without a converter, so that its text is checked
// rather than converted.
bool enc_checks_utf8(const Encoder &e);
// Length of the valid UTF-8 character at s (at most available bytes), or 0.
int utf8_valid_char_length(const unsigned char *s, int32_t available);
// Whether an output encoder writes UTF-8: it has no converter, or one to UTF-8.
bool enc_output_is_utf8(const Encoder &e);
// The length of text cut to at most max_bytes of its length bytes; in UTF-8 the cut goes before a
// character it would split.
int32_t utf8_cut_length(const char *text, int32_t length, int32_t max_bytes, bool utf8);

}  // namespace kr
