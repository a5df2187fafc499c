// Outputs that exist under their names only when they are whole.
//
// From the output's open to the close of the files, every file a writer creates for the transfer
// (the output itself, catalogs, programs, schemas, layout and data files beside it) is written
// under a temporary name in the folder of its final name, so that renaming it is atomic. Closing
// renames the output first and then the files beside it; a failed or abandoned transfer removes the
// temporary files, and a previous file of the same name stays as it was. A path that is not a
// regular file (a device, a pipe, a link, "stdout") is written through its own name.
#pragma once

#include <string>

namespace kr {

struct Environment;

// The word in every temporary name, so that a leftover of a killed process tells what it is:
// "data.sav.korrapin-partial-Xk3v9Q".
inline constexpr char kPartialOutputTag[] = ".korrapin-partial-";

// Output files of the transfer are staged from now until staging_finish or staging_discard.
void staging_begin(Environment *env);

// The path to open for path with an fopen-style mode: the temporary file of a staged output
// (created now for a 'w' mode when staging is on and path is absent or a regular file), or path
// itself. Answers 1 when out holds the temporary path, 0 when path is used as it is, -1 when no
// temporary file could be made (errno tells why).
int staging_map_path(Environment *env, const char *path, const char *mode, std::string *out);

// For writers that create files through other libraries (zip, gzip, stdio): the name to create
// the output file named final_path under (staged as a 'w' open would be). Empty when no temporary
// file could be made.
std::string staging_file_name(Environment *env, const char *final_path);

// True when path is the final name of a staged file (the writer never wrote under it).
bool staging_holds(Environment *env, const char *path);

// The name the file of final name path is written under now: its temporary name when it is
// staged, else path.
std::string staging_name_of(Environment *env, const char *path);

// Renames the staged files to their final names: main_path (the output) first, then the others
// in the order they were created. 0, or -1 after an error message; staging ends either way.
int staging_finish(Environment *env, const char *main_path);

// Removes every staged temporary file; staging ends. After abandoned, every later staging
// request fails, so a transfer still running cannot create a file under a final name. Safe to
// call from another thread while the transfer runs.
void staging_discard(Environment *env, bool abandoned = false);

}  // namespace kr
