// RATS databases (format 63): the reader joins the series on a daily calendar behind the date
// variable "freq"; the writer turns a dated dataset into series of one frequency.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The directory: "freq" and one variable per supported series. 0, or -1 (message composed).
int32_t rats_read_dict(Environment *env);
// The next day on which a selected series has a value: 0, -1 at the end, -2 after an error.
int32_t rats_read_record(Environment *env);
// The next record is the first again: 0, or 11 without a dictionary.
int32_t rats_restore_position(Environment *env);
int32_t rats_close_input(Environment *env);

// Chooses the date reference and the series: 0, or -1 (message composed).
int32_t rats_open_output(Environment *env);
// Appends one value per series: 0, or -2 (message composed).
int32_t rats_write_record(Environment *env);
// Writes the whole file: 0; a failure is fatal and the output is deleted.
int32_t rats_close_output(Environment *env);

}  // namespace kr
