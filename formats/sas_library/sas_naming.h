// Small naming routines of the SAS writers: side-file paths beside a SAS dataset, the library
// directory of SAS programs, SAS literals and the legal, unique SAS format name of each value-label
// set.
#pragma once

#include <cstddef>
#include <string>

namespace kr {

struct Environment;
struct Variable;

// The path's directory, then prefix (may be null) and the path's base name, then the new extension
// (".sas", ".sas7bcat", ".sas7bxat"; a dot is put before one that lacks it). The file name is
// lower-cased; the directory keeps its case, for the file system here tells case apart.
std::string sas_derive_output_path(const char *path, const char *extension, const char *prefix);

// The library directory of SAS programs for a path: "." with prog-omit-paths on, else the path's
// directory, or the current working directory when the path has none, ending with a separator.
// The path's extension with its dot goes to *extension (when not null).
std::string sas_library_directory(Environment *env, const char *path, std::string *extension);

// Doubles every double quote of text in place, for a SAS literal in double quotes. The text holds
// room for capacity bytes with its terminator; a quote whose doubling would not fit ends the text
// before it, and the result is then false.
bool sas_quote_string(char *text, size_t capacity);

// Copies text into out for a SAS literal in single quotes, each single quote doubled and control
// characters made blanks, and stops before the first character (or doubled quote) that would take
// it past limit bytes: a literal never ends inside a doubled quote or a UTF-8 character. out holds
// limit + 1 bytes. A null text leaves out untouched.
void sas_escape_label(const char *text, size_t limit, char *out);

// The bytes of the UTF-8 character at text[i] (length bytes in all); 1 for a byte that starts no
// valid character.
size_t utf8_item_length(const char *text, size_t length, size_t i);

// 1 when the last character of text is a decimal digit, else 0.
int ends_with_digit(const char *text);

// For a variable with a value-label set name: the set name becomes its user-format name when that
// is empty (at most 31 bytes); out receives the user-format name, with '$' before it for a string
// variable whose name lacks one, bounded by size. A variable without a set name leaves out as it is.
void sas_user_format_name(Environment *env, Variable *variable, char *out, size_t size);

// Gives every selected value-label set a legal, unique SAS format name (at most 32 bytes, upper case,
// "$A-Z" first, "_A-Z0-9" after) as its value-label set name, before a SAS catalog is written.
void sas_mangle_format_names(Environment *env);

}  // namespace kr
