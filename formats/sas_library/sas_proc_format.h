// The Proc Format program: SAS code that recreates a dataset's value labels as user-defined
// formats (a PROC FORMAT step) and attaches them to the variables (a PROC DATASETS step). It is
// written beside SAS dataset outputs when write-sas-fmts asks for it, and its PROC FORMAT part is
// embedded in the SAS program written beside fixed-column data.
//
//   libname library '/data/out/' ;
//
//   proc format library = library ;
//      value AGE
//         1 = 'Young'  
//         2 = 'Old' ;
//
//   proc datasets library = library ;
//   modify survey;
//      format       age AGE.;
//   quit;
//
// Labels and string values are single-quoted literals with their apostrophes doubled (SAS resolves
// no macro text inside single quotes) and control characters made blanks. Every value-label set
// gets a legal SAS format name, unique within the program, recorded on the variables as their
// user-format name for the statements that name it later.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;
struct ProgramText;

// Parts of the program sas_write_proc_format_text writes.
constexpr int kProcFormatStep = 1;     // PROC FORMAT with its value blocks
constexpr int kProcDatasetsStep = 2;   // PROC DATASETS assigning the formats
constexpr int kProcFormatNoLibname = 4;  // no LIBNAME statement before PROC FORMAT

// The path of the Proc Format program into path (size bytes): write-fmt-name with its templates
// expanded, or, without it (or when it does not expand), the output path with ".sas" and a
// lower-case file name.
void sas_proc_format_path(Environment *env, char *path, size_t size);

// Writes the Proc Format program to path: the header comment, then both steps. 0, or -1 when the
// caller's callback declined to replace an existing file (nothing is written or logged then). A
// file that cannot be written is fatal; the file is a side file of the output.
int32_t sas_write_proc_format_file(Environment *env, const char *path);

// The program text for flags (the constants above) into out.
void sas_write_proc_format_text(Environment *env, ProgramText &out, int flags);

}  // namespace kr
