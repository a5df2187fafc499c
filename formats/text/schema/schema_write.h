// The outputs that write text data beside a text that describes it: the library's own schema
// language (formats 46, 53 and 55), an Mplus input program with comma-separated data (64), and
// BayesiaLab's CSV with its three side files of labels (77).
//
// Every setting these writers change (the user-miss option, date patterns, the delimited
// writer's settings) holds for one transfer: the open remembers it and closing the files puts
// it back.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Modes of sch_write_schema: the records follow the statement DATA in the schema file (-1), go
// to a data file of their own (1), or are not written (0).
constexpr int kSchemaInlineData = -1;
constexpr int kSchemaNoData = 0;
constexpr int kSchemaDataFile = 1;

// Writes the schema of the selected variables into the output file and prepares the file the
// records go to: 0, or -1 without an output file. Failures to open the data file are fatal.
int32_t sch_write_schema(Environment *env, int mode);

// The rows of formats 46, 53 and 55: open (the layout, the schema and the data file; -6 when the
// caller refuses to replace the data file), close (the settings go back).
int32_t sch_open_output(Environment *env);
int32_t sch_close_output(Environment *env);

// Mplus (64): the program, then the comma-separated data file as output file (or none with
// open_data 0, when the records are discarded). 0, or -6 when the caller refuses to replace the
// data file.
int32_t mplus_open_output(Environment *env, int open_data);
// One record as a line of comma-separated numbers, "." for a missing value: 0, or -1 when the
// output file reports an error.
int32_t mplus_write_record(Environment *env);
// Row routines of format 64.
int32_t mplus_open_output_row(Environment *env);
int32_t mplus_close_output(Environment *env);

// BayesiaLab (77): the delimited writer's settings for the transfer, then the side files
// NodeComments.txt, ClassNames.txt and StateNames.txt beside the output. 0.
int32_t bayes_open_output(Environment *env);
// The names line of an empty dataset, then the settings go back.
int32_t bayes_close_output(Environment *env);

}  // namespace kr
