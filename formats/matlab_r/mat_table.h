// MATLAB tables, timetables and Statistics Toolbox datasets as datasets, and the helpers of the
// MAT dictionary that the table branch shares with the plain arrays and simple objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/matlab_r/mat_read.h"

namespace kr {

struct Variable;

namespace mat::dict {

// The storage kind that holds every value of a data type.
uint16_t kind_of(uint32_t type);
// A numeric data type (miINT8 .. miUINT64).
bool numeric_type(uint32_t type);
// Element p of a data type as a double; NaN (and an unknown type) is missing.
double number_at(const uint8_t *p, uint32_t type, int32_t swap, bool &missing);
// Days since 1899-12-30 from a linear day count.
double date_value(double days);
// Appends a selected variable with its column to the list and the dictionary.
Variable *add_variable(Environment *env, MatDictionary &d, Variable *&last, const std::string &name, uint16_t type,
                       int32_t width, MatColumn column);
// The slot width of a text: its length, at least 1, at most 32767.
int32_t text_width(const std::string &s);
// The text of row r of a character matrix; false when the row is missing.
bool char_row(Environment *env, MatlabInputState &s, MatDictionary &d, const MatColumn &c, const uint8_t *buffer,
              int64_t r, std::string &out);
// Measures a character matrix whose data tag is at `data`: 0, or 317, 1018, 1019, 1020.
int32_t char_matrix(Environment *env, MatlabInputState &s, const View &v, size_t data, size_t end, int32_t rows,
                    int32_t columns, MatColumn &c);
// The width of the longest row of a character matrix.
int32_t measure_chars(Environment *env, MatlabInputState &s, MatDictionary &d, const MatColumn &c,
                      const uint8_t *buffer);
// The n cells of a cell array whose first cell's tag is at `data`, each whole inside `end`.
int32_t read_cells(Environment *env, MatlabInputState &s, const View &v, size_t data, size_t end, int64_t n,
                   std::vector<MatCellRef> &out);

}  // namespace mat::dict

// The dictionary of a table, timetable or dataset object: 0 or a module code, the variables
// appended to the (empty) list and their columns to `d`.
int32_t mat_table_dictionary(Environment *env, MatlabInputState &s, MatDictionary &d, const McosPropertyRecord &r,
                             const mat::View &v);

}  // namespace kr
