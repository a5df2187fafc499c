// File-name templates: names of side files (format catalogs and programs, attribute datasets,
// transport inputs named after an output) built from the input and output paths.
//
// A template is text with two kinds of placeholders:
// - a key, "%" and one of ipath, iname, iext, opath, oname, oext (any case), normally closed by
//   another "%"; the key also ends at white space, a double quote or the end of the template;
// - a numbering part, "[" pattern "]", where the pattern formats one integer ("_%d"); the name
//   is numbered until no file of that name exists.
// A "%" or "[" followed by white space is an ordinary character. The "i" keys read the input
// path, the "o" keys the output path: ipath/opath the drive and directory (without the trailing
// separator; the working directory when the path has none), iname/oname the file name without
// its extension, iext/oext the extension without its dot. "/" and "\" both separate directories.
#pragma once

#include <cstddef>
#include <string>

#include "core/environment.h"

namespace kr {

// Which part path_part gives.
enum PathPartKind : int {
    kPartInputDirectory = 1,
    kPartInputName = 2,
    kPartInputExtension = 3,
    kPartOutputDirectory = 4,
    kPartOutputName = 5,
    kPartOutputExtension = 6,
};

// The expansion into a string of any length. Returns 1 when the last placeholder met was
// replaced (a known key or a numbering part), else 0 (also when there is none).
int expand_name_template(const char *input_path, const char *output_path, const char *name_template,
                         std::string &result);
// The same in place: the expansion replaces the template in buffer (buffer_size bytes). An
// expansion of kPathMax bytes or more, or one that does not fit the buffer, is refused: -1 and
// the buffer is left as it was.
int expand_name_template(const char *input_path, const char *output_path, char *buffer, size_t buffer_size);
// With the environment's input_path and output_path.
int expand_name_template_env(Environment *env, char *buffer, size_t buffer_size);

// The path part `which` (PathPartKind) of the input or output path into out.
void path_part(const char *input_path, const char *output_path, int which, std::string &out);
// 0 and the part for a known key (without its "%"s, any case), 1 for an unknown key.
int key_value(const char *input_path, const char *output_path, const std::string &key, std::string &out);
// The first free name: `expanded` with `pattern` formatted with 1, 2 ... 9999 inserted at
// `place`, tried after the name with nothing inserted. 0, or -1 when every name tried exists
// (out is then the last one tried) or the pattern is not one integer conversion (out is then
// the name with nothing inserted).
int unique_numbered_name(const std::string &expanded, size_t place, const std::string &pattern, std::string &out);

}  // namespace kr
