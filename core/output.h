// The output side of a transfer: opening the output for the selected variables, and the small
// services of output preparation that writers call when they open.
//
// Exports (korrapin.h): KR_OpenOutFile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/environment.h"

namespace kr {

// The most selected variables an output of the environment's output id may hold, or 0 when the
// format sets no limit.
int32_t output_variable_limit(const Environment *env);

// 0 when the output may be written, 1 when more variables are selected than its format allows
// (the limit message is then in the message buffer). Recounts laid_out_count as the number of
// selected variables.
int check_output_limits(Environment *env);

// Gives the selected variables the names V1, V2, ... in dictionary order; a variable without a
// label first takes its former name as label.
void number_output_names(Environment *env);

// Replaces the extension of path (a buffer of size bytes) with extension (given without its
// dot); a path without one gets it appended. The result is cut to fit. Both '/' and '\\'
// separate directories.
void replace_path_extension(char *path, size_t size, const char *extension);

// The name preparation writers call when they open: the selected variables' names made legal
// for the output (at most max_length bytes; first, other and last are the character classes of
// the first, inner and last characters; numbered "0-9" suffixes keep them unique), with case_mode
// as the case rule (0 the environment's name-case options, 1 upper case). Names of Stata outputs
// before release 14 and of the Stata program output are kept to ASCII. Answers the converter's
// result (0 done).
int make_output_names_for_writer(Environment *env, uint8_t max_length, const char *first, const char *other,
                                 const char *last, uint8_t case_mode);

// Records a file that the writer created beside its output (a layout file, a program, a schema):
// when closing deletes the output as incomplete, it deletes each recorded file too, so that a
// failed transfer leaves none of its files behind. Call it once the file exists.
void register_side_file(Environment *env, const char *path);

// True when the output id writes SAS datasets (the side files and the file-name case rule apply).
bool is_sas_dataset_output(int format_id);

}  // namespace kr
