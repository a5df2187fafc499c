// Mineset files (format 34): a schema file declaring the fields ("input { ... }" with one line per
// field, a type word and the name in backquotes) and, beside it with the extension ".data", the
// records as TAB-separated text with "?" for a missing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/environment.h"

namespace kr {

// ---- Reading ------------------------------------------------------------------------------------

// The index of the first keyword the token begins with ("file", "input", "options", "int",
// "float", "double", "dataString", "string", "fixedString", "date", "enum", "}"), or -1.
int mineset_keyword(const char *token, size_t length);
// Reads the schema from the input file into variables: the number of fields. Stops with an error
// for arrays, enumerations, bad fixedString widths and lines over 255 bytes.
int32_t mineset_read_schema(Environment *env);
// The input path with its extension replaced by ".data".
std::string mineset_data_path(const Environment *env);
// Prepares the delimited reader over the data file, which is the input file: "?" as a missing
// text, the datetime pattern, no names line. 0, or -1 (message set).
int32_t mineset_begin_data(Environment *env);
// The schema, then the data file beside it opened as the input and the delimited reader over it:
// the number of fields, or -1 (message set).
int32_t mineset_read_dict(Environment *env);
// Decodes in place the escapes of a text field: "\t" TAB, "\n" LF, "\\" and "\?" the character
// after the backslash; other bytes, and a backslash before anything else, stay.
void mineset_unescape(char *text);
// Gives back the text settings the reader changed ("?" as a missing text, the datetime pattern,
// the names line, the delimiter, the quote) and closes the text stream.
int32_t mineset_close_input(Environment *env);

// ---- Writing ------------------------------------------------------------------------------------

// ".schema" added to an output path (a buffer of size bytes) that has no extension; a path with
// one is used unchanged.
void mineset_output_name(char *path, size_t size);
// The output path with its extension replaced by ".data".
std::string mineset_output_data_path(const Environment *env);
// Writes the schema into the core's output file, then makes the data file the output: 0.
int32_t mineset_open_output(Environment *env);
// One record as a TAB-separated line ended by CR LF: 0, or -1 when the output file reports an
// error.
int32_t mineset_write_record(Environment *env);
// Gives back the output date patterns the writer set: 0.
int32_t mineset_close_output(Environment *env);

}  // namespace kr
