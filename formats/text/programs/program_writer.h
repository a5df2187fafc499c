// The program-plus-data outputs: a fixed-column text data file written together with a program
// in another package's command language that reads it (SPSS syntax, a Stata do-file with its
// infile dictionary). What they share lives here: the fixed-column layout, the date patterns of
// the data file, the line packer, the header comment, the derived file names, path and value
// text, line ends, the user header file, and the opening of the extra files.
//
// The program is built in memory as UTF-8 text and written in one piece; only the data file is
// in the output encoding. The records go through the fixed-width record writer at the columns
// the layout step gave the variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace kr {

struct FileObject;
struct Variable;

// Program text under construction, with the line end of the output (CR LF, or LF alone with
// line-end unix or on the standard output).
struct ProgramText {
    std::string text;
    const char *line_end = "\r\n";

    void end_lines(int n) {
        for (int i = 0; i < n; ++i) text += line_end;
    }
    ProgramText &operator<<(std::string_view s) {
        text += s;
        return *this;
    }
};

// Packs items into lines: each item left-aligned in item_width columns (longer items are not
// cut), a line flushed before an item that would pass its end and after items_per_line items.
// A line width outside 80..255 means 255.
class ProgramLinePacker {
public:
    ProgramLinePacker(ProgramText &out, int items_per_line, int item_width, int line_width, int indent);
    void add(std::string_view item);
    void flush();
    // Flushes a line holding items.
    void finish();

private:
    ProgramText &out_;
    std::string line_;
    int items_per_line_;
    int item_width_;
    int line_width_;
    int indent_;
    int count_ = 0;
};

// The first step of every program output: with prog-preserve-widths each variable takes its
// print width (16 when 0) and decimals as output width and decimals.
void prog_keep_input_widths(Environment *env);
// Output positions in dictionary order for the selected variables: dates take 11 columns,
// datetimes 20, times 8; a number without a measured width takes the dBASE field size, a string
// its print width. Sets the record length and reserves the record. Answers whether a selected
// variable has user-missing values.
bool prog_fixed_layout(Environment *env);
// Dates "%0d-%0m-%Y", times "%0H:%0M:%0S", datetimes "%0d-%b-%Y %0H:%0M:%0S" in the data file.
void prog_set_output_date_formats(Environment *env);

// Sets user-miss to none, so that the data file holds user-missing values as they are.
void prog_user_missing_none(Environment *env);

// The data file (base + ".dat") and target (base + target_extension, with its dot) beside the
// output path.
void prog_output_names(const char *output_path, std::string *data_name, std::string *target_name,
                       const char *target_extension);
// The file a program saves (target_name from prog_output_names) kept apart from the input: when it
// names the very file being read ("in.sav" read, "in.sps" written), running the program would
// replace the input, so the target becomes base + "_1" + extension with a warning.
void prog_keep_target_off_input(Environment *env, std::string *target_name);
// The data file (data_name from prog_output_names) likewise: "x.dat" read (a schema's or a
// program's data), "x.sps" written would replace the data being read; it becomes "x_1.dat", with
// a warning when warn is set (the open asks first, the program's writing says it).
void prog_keep_data_off_input(Environment *env, std::string *data_name, bool warn);
// The text a program writes for a path: "./" + the file name with prog-omit-paths, else the path.
// The writers quote it themselves.
std::string prog_path_text(Environment *env, const std::string &path);
// A user-missing slot's value: the trimmed text of a string variable between two quote
// characters (quote doubled inside), or "%.15g".
std::string prog_value_text(double value, const Variable *v, char quote);
// "%.15g" without the locale.
std::string prog_number_text(double value);
// Control characters (line ends included) become blanks.
std::string prog_clean_text(std::string_view text);

// The line end for the program being written to path.
const char *prog_line_end(Environment *env, const char *path);
// The generated-by line (only for a caller kind) and the ENCODING comment.
void prog_write_header_comment(Environment *env, ProgramText &out, const char *kind);
// The output encoding's name, "UTF-8" without one.
std::string prog_output_encoding(Environment *env);
// Copies "<dir of code-header-path>/<ext>.krh" into the program and sets code-omit-header; fatal
// when the file cannot be read. Nothing without code-header-path.
void CopyUserHeaderFile(Environment *env, ProgramText &out, const char *extension);

// Whether a file beside the output may be created: it does not exist, or the caller agrees to
// replace it. Asked before anything is written, so that a refusal leaves no file behind.
bool prog_may_replace(Environment *env, const std::string &path);
// Writes a whole file beside the output (the dictionary), registered as a side file so that a
// failed transfer removes it; fatal when it cannot be written.
void prog_write_side_file(Environment *env, const std::string &path, const std::string &text);
// Writes the program into the file the core opened on the output path and closes it; with
// open_data the data file (registered as a side file) becomes the output file object, else
// there is none and records are discarded. 0; the failures are fatal.
int prog_finish_program(Environment *env, const ProgramText &out, const std::string &data_name, int open_data);

// Renames output names equal to a reserved word (case_sensitive false: without ASCII case)
// by appending "_" and, when that is taken, a number, within max_length bytes.
void prog_rename_reserved(Environment *env, const char *const *words, size_t count, bool case_sensitive,
                          size_t max_length);

// Write-record routine of the program outputs: stops the transfer, naming variable, record and
// width, when a number does not fit its field (a blank field would silently lose it).
int32_t prog_write_record(Environment *env);
// Close routine: puts back the user-miss setting and date patterns the open changed.
int32_t prog_close_output(Environment *env);
// Remembers the settings the open changes (called first by each program writer).
void prog_save_settings(Environment *env);

// The programs, written into the file the core opened on the output path; with open_data the
// data file then becomes the output file object. 0, -1 without a program file.
int32_t spsprog_write_program(Environment *env, int open_data);
int32_t dtaprog_write_program(Environment *env, int open_data);

// Open routines of the two outputs.
int32_t spsprog_open_output(Environment *env);
int32_t dtaprog_open_output(Environment *env);

// ---- The SAS program and the extra programs ---------------------------------------------------

// The SAS output: x.sas, a DATA step that reads the fixed-column x.dat beside it. The layout gives
// dates 11 columns, datetimes 20 and times 8 (-1 when the record cannot be reserved); the program
// is written into the file the core opened on the output path, and with open_data the data file
// then becomes the output file object (else records are discarded).
int32_t sasprog_layout(Environment *env);
// Dates "%0d-%3-%Y" (15-Mar-2024), times "%0H:%0M:%0S", datetimes "%0d-%3-%Y %0H:%0M:%0S".
void sasprog_set_output_date_formats(Environment *env);
int32_t sasprog_write_program(Environment *env, int open_data);
int32_t sasprog_open_output(Environment *env);
// Fixed-column text with all three programs: the data file is the output; its SAS, SPSS and Stata
// programs are written when the files close.
int32_t fixall_open_output(Environment *env);

// Whether every program file the extra-program step would write beside this output may be
// created (asked before the transfer, so that a refusal leaves no file behind).
bool prog_may_replace_extra_programs(Environment *env);
// At close, once the data file is complete: the programs of fixed-all output (id 47) and of the
// extra-program mask (option code 13, cleared here), beside fixed-column data of the program
// outputs only. 0; a program that cannot be written is fatal.
int32_t prog_write_extra_files(Environment *env);
// The data file an extra program names, in place of "<base>.dat" (set by the extra-program step).
void prog_set_extra_data_name(Environment *env, const std::string &name);
void prog_use_extra_data_name(Environment *env, std::string *data_name);

}  // namespace kr
