// Layout files: the small key=value text file, named like a text data file with the extension
// ".SCH", that describes the columns of the data beside it.
//
//   [sales]
//   Filetype=Fixed                      "Varying" for delimited data
//   Delimiter="  Separator=,  Names=in-file     delimited data only
//   Date-Format=%m/%d/%y  Time-Format=...  DateTime-Format=...
//                                       (or Date-Order=MDY, Date-Punctuation=/, Dec-Point=.)
//   CharSet=ascii
//   Field1=ID,Number,4,0,0              name, type word, width, decimals[, column of fixed data]
//
// The library writes one beside delimited and fixed text output when asked, and reads one to
// take fixed-column text as input. Keys are matched without case and most of them by prefix
// ("Sep", "Del", "Field..."), as the files that other programs write vary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/environment.h"

namespace kr {

// Opens the layout file of a data file: its path with the extension replaced by ".SCH". For
// reading, "x.sch" and any other spelling of the name's case are found too. base_out (when not
// null, base_size bytes) receives the data file's base name. Null when the file cannot be opened.
std::FILE *txt_open_schema_file(const char *data_path, const char *mode, char *base_out, size_t base_size);

// A character written as text in a layout file: "\t" TAB, "\b" a blank, another "\..." none (0),
// a leading digit the character of that decimal code ("44" is ','), empty a blank, anything else
// its first character.
char txt_parse_schema_char(const char *value);
// The text of a character: "\0", "\b", "\t", or the character itself. out holds 3 bytes.
void txt_schema_char_text(char c, char *out);
// The variable type of a type word: char 1, date 7, float 5, longint 4, number 3, time 8,
// timestamp 9 (any case); any other word 1.
uint16_t txt_schema_type(const char *word);

// Reads the layout file beside the data into the prepared variable list: 0, or -1 when the file
// is missing or holds no Field line. Fatal for a date order other than MDY, DMY and YMD.
int txt_read_schema(Environment *env, const char *data_path);
// The same over an open stream.
int layout_read(Environment *env, std::FILE *stream);

// Writes the layout file of output ids 18 and 19 beside output_path; for 19 the columns it
// writes become the output layout (positions, widths, record length). 0, or -1 when the file
// cannot be made. Nothing is written while the layout-file setting is off.
int txt_write_schema(Environment *env, const char *output_path, int output_id);
// The same onto an open stream, with the data file's base name.
int layout_write(Environment *env, std::FILE *stream, const char *base_name, int output_id);

}  // namespace kr
