// Small routines many modules share: one text line from a stream, today's date, dates in the
// fixed text forms of older formats, character classes, and owned-string slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kr {

struct Environment;
struct Variable;

// Reads one line without its end into buffer, which must hold n + 2 bytes: a line of at most n
// characters is read whole. LF ends a line; so does CR, whose following LF is consumed; a Ctrl-Z
// (byte 26) is left in the stream and ends the line. 0 with the line and its length; -1 at the
// end of the stream with nothing read; -2 on a read error; -3 for a line longer than n (the
// buffer then holds its first n + 1 characters).
int read_text_line(char *buffer, int n, std::FILE *stream, int *length);

// Today's local date: month 0-11, day 1-31, year modulo 100.
void today_mdy(int *month, int *day, int *year);

// " 5/17/03" (month, day, two-digit year), or " 5/17/2003" when env is given and its
// four_digit_year is set; the empty text for a value that is no valid date. out holds size bytes
// (11 are always enough).
void date_to_mdy_text(const Environment *env, double value, char *out, size_t size);
// "20030517"; the empty text for a value that is no valid date. out holds at least 9 bytes.
void date_to_yyyymmdd(double value, char *out);
// Reads year (characters 1-4), month (5-6) and day (7-8) of text into a date value. 0, or -1
// when the text is shorter or names no valid date.
int yyyymmdd_to_date(const char *text, double *value);

// Writes a date, time or datetime value as text: with pattern, or when it is null with the
// environment's output pattern for the variable's type (date 7, time 8, datetime 9) and, when
// that is not set, the default of the kind. At most the variable's output width of characters
// (its print width when none), and never more than out_size - 1; out is always terminated.
// The length, or -1 for a value without a date (out then holds the empty text).
int date_value_to_text_fmt(Environment *env, const Variable *v, double value, char *out, size_t out_size,
                           const char *pattern);
// The same with the environment's pattern.
int date_value_to_text(Environment *env, const Variable *v, double value, char *out, size_t out_size);
// The text of value in the environment's output pattern for type (7, 8 or 9), whatever a
// variable's width, so that a writer can tell that its field cuts it. The length, or -1.
int date_value_to_whole_text(Environment *env, int type, double value, char *out, size_t out_size);
// True when the output pattern of the type (7, 8 or 9) is the library's own (none set, or the
// default, which ends in the seconds), so that a writer may add a value's fraction of a second.
bool date_output_pattern_is_builtin(const Environment *env, int type);
// The width a column of the type (7, 8 or 9) needs: the length plus 1 of 1998-12-31 11:55:55
// written with the environment's output pattern for the type.
int date_output_width(Environment *env, int type);
// The same for the time variable at position of the list, widened to hold the texts of the
// durations the pre-pass saw (a sign, hours past 99) when there was a pass.
int time_output_width(Environment *env, int32_t position);
// Whether value, of the time variable v, is a time of day (0 to 24 hours), the only kind of time
// that a field kind such as a database TIME holds. When it is not, the first such value of the
// variable is named in a warning (field_kind says what cannot hold it) and the caller writes it as
// missing.
bool output_time_of_day(Environment *env, Variable *v, double value, const char *field_kind);

// The 16-bit CRC-CCITT of the dictionary over the printable characters of each variable's name,
// one letter for its type ("xsBiLfD/:-" for types 0-9) and its label. 0.
int DictionaryChecksum(Environment *env, uint32_t *out);

// Puts c in front of text unless it begins with c; text holds 255 bytes and the result at most
// 254 characters.
void prefix_char_if_missing(char *text, char c);
// 1 when class lists ch: single characters and ranges "a-z" (bounds included, compared as signed
// bytes); else 0.
int char_in_class(int ch, const char *char_class);
// Replaces each of the first n characters that char_in_class refuses by '_' and cuts the text
// after n characters.
void replace_invalid_chars(char *text, int n, const char *char_class);
// Cuts text at n characters and removes its trailing blanks.
void trim_at_len(char *text, int n);
// Copies at most n - 1 characters and always ends destination at index n - 1.
void str_copy_bounded(char *destination, const char *source, size_t n);

// Stores a heap copy of text in *slot; the empty text (or a failed allocation) leaves it null.
// The old content of the slot is not freed.
void set_string_copy(char **slot, const char *text);
// Leaves *slot alone when it holds an equal text; otherwise frees the old text when owned is set
// and stores a copy (set_string_copy).
void replace_owned_string(char **slot, const char *text, int owned);
// A heap copy (free with std::free); null for null and for the empty text.
char *dup_string(const char *text);
// Stores the double as a 32-bit float.
void double_to_float(float *out, double value);

}  // namespace kr
