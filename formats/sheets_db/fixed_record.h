// The fixed-width record writer: places the values of one record in fixed columns and writes
// the record. It serves fixed-column text (the layout comes from fixed_set_widths, or from the
// layout file written beside the data), dBASE and FoxPro tables (no line end, dates as eight
// digits) and the data files of the program and schema outputs (fixed_write_record).
//
// The columns live in the variables (output_position, output_width, decimals) and the record in
// env->transfer.fixed_output. Before the first record every selected variable has its field,
// fields do not overlap and lie inside the record, and the record holds record_length + 4 bytes.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// The field width and decimals of a variable's type, as dBASE fields size them. width comes in
// as the print width and decimals as the variable's decimals; both are replaced.
void dbf_field_size(Environment *env, int type, int32_t *width, int32_t *decimals);

// Lays out the columns of fixed-column text output and sizes the record: 0.
int fixed_set_widths(Environment *env);
// Makes room for a record of record_length bytes (and the 4 spare bytes the writers keep).
void fixed_reserve_record(Environment *env);

// Builds the current record and writes it: with dbase_flag clear followed by CR LF. 0, or -1
// when the output file reports an error (the environment's message then names it).
int fixed_build_record(Environment *env, int dbase_flag);
// Write-record routine of the program-plus-data and schema outputs: missing values may carry
// their letters, numbers may keep the variable's decimals, and lines end as option line-end
// says. 0, or -1 on an output error.
int32_t fixed_write_record(Environment *env);

// Reads a numeric field of width characters (at most 255; no terminator needed): 0 with *value
// stored, or 1 when the field counts as missing (blank, a lone sign, asterisks: anything that
// reads as 0 without a '0' digit), *value untouched.
int dbf_parse_number(const char *text, int32_t width, double *value);

}  // namespace kr
