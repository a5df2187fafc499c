// The record reader of the inputs whose records are fixed-column text described by a dictionary
// built beforehand: the schema inputs with a fixed layout and the SAS and SPSS program readers.
// They fill the variable list (record line, column, width, implied decimals, date pattern,
// user-missing slots), set the lines per case and install sch_read_fixed_record.
//
// A record takes lines_per_case lines. Variables are read in list order and lines only forward;
// empty lines are passed over until the line of the last selected variable has been read, and
// count as lines of the record after it. Fields are cut from the line buffer, which the line
// reader blank-fills to the line width, so a field past the end of a short line reads blanks and
// a field past the line width reads what lies inside it.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

struct Variable;

// The schema language's two further user-missing kinds (beside those of core/dictionary.h).
constexpr uint8_t kMissingBelow = 5;  // every value < the slot's value
constexpr uint8_t kMissingAbove = 6;  // every value > the slot's value

// One record into the record buffer: 0, -1 at the end of the data, -3 (message set) when a line
// is longer than the line width. The end of the input inside a record is a fatal read error
// naming the record.
int32_t sch_read_fixed_record(Environment *env);
// A date, time or datetime field with the variable's date pattern into *destination: 0 with the
// value; otherwise *destination is 0 and the result is the missing code of the trimmed text
// (1, 2-27 for ".a"-".z", 29 for "._"). At most 255 characters of the field are read.
int32_t sch_convert_date_field(Environment *env, const Variable *v, double *destination, const char *field,
                               int32_t length);
// 1 when value is one of the variable's user-missing values under the user-miss setting (all,
// first, none), else 0.
int32_t sch_is_user_missing(Environment *env, const Variable *v, double value);
// The program readers' data file is read in the encoding the program named for it (or the
// caller's): the input encoder is opened from it for the record strings, whose widths are made
// to hold their UTF-8 form. The program's own texts are UTF-8 already and are not converted.
void sch_open_data_encoder(Environment *env);
// With *count > 0: exactly that many bytes into *buffer; -1 when the input failed or ended, else
// 0. With *count 0: the next text line (*buffer points at it, *count its length), with the line
// reader's result (1, or -1 at the end).
int32_t sch_read_bytes_or_line(Environment *env, char **buffer, int32_t *count);

}  // namespace kr
