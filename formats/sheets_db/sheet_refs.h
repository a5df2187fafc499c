// Spreadsheet column letters and the value-label lookups that writers of labels beside values
// share (the schema and program writers, the delimited writer's label columns).
#pragma once

#include "platform/dates.h"

#include <cstdint>
#include <string_view>

namespace kr {

struct Environment;
struct Variable;

// The spreadsheet letters of a 0-based column (0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA",
// 16383 "XFD") into out, which holds 4 bytes, terminated. The number of letters, or -1 with
// nothing written for a column below 0 or past ZZZ (18,277), or a null out.
int col_letters(int32_t column, char *out);
// The 0-based column of the letters (at most three, either case) at the start of text after
// blanks, or -1; *count (when given) receives the number of letters read.
int col_from_letters(const char *text, int *count);
// The same over the bytes of text.
int col_from_letters(std::string_view text, int *count);
// A reference such as B7: 0 with the 0-based column and row, or -1 when the text does not begin
// with letters followed by a row number of 1 to 1,048,576.
int parse_cell_ref(const char *text, int32_t *column, int32_t *row);
// The letters of column followed by row in decimal ("C12" for column 2, row 12) into out (16
// bytes); the empty text when the column has no letters.
void cell_ref_text(int32_t column, int32_t row, char *out);

// The longest label among the variable's ordinary value labels; 0 without labels.
int32_t vlab_longest_label(const Variable *v);
// The label of the first ordinary value label whose value equals value exactly; else the value's
// shortest text, written into buffer (kNumberTextSize bytes). *out points at the one or the other.
void vlab_label_for_number(const Variable *v, double value, const char **out, char *buffer);
// The label of the first ordinary value label whose value begins with the same character as text
// and equals it in the rest without regard to case; else text itself.
void vlab_label_for_string(const Variable *v, const char *text, const char **out);

// The date shift of the worksheet writers: for Lotus 1-2-3 and Quattro (output ids 0, 1, 11, 15),
// Excel 2 (7), Excel (48) and Excel 2007 (54) a value below 61 is lowered by 1, since their day
// numbers count a 29 February 1900 that the library's dates do not have; other outputs keep it.
// A DateValue before 1899-12-30 becomes the serial that spreadsheet readers count by floor: for
// Excel linearly from 1899-12-30 (1899-12-29 06:00 is -0.75), for Lotus and Quattro from
// 1899-12-31 as their days above 0 count (1899-12-29 06:00 is -1.75, 1899-12-30 is -1).
void wks_date_shift(const Environment *env, double *value);

// The digits of a second (0 to 3) with which the worksheet writers show the elapsed times of a
// time variable: its decimals, at most the milliseconds that the cells' formats can show.
int wks_duration_decimals(const Variable *v);

// The way back for the Excel and Lotus readers: a serial day number of the 1900 system as a
// DateValue (below 60 one day later, since serial 60 is the 29 February 1900 that never was;
// below 0 linear from 1899-12-30, as the spreadsheets write days before 1900).
inline double wks_serial_date_value(double serial) {
    if (serial < 0) return date_value_from_count(serial, 1.0, 0.0);
    return serial < 60 ? serial + 1 : serial;
}

// The same for a Lotus or Quattro serial: its days run on below 1 as above, one later than the
// Excel reading (-1 is 1899-12-30), the inverse of the Lotus writers' shift.
inline double wks_lotus_serial_date_value(double serial) {
    if (serial >= 60) return serial;
    const double linear = serial + 1;
    return linear < 0 ? date_value_from_count(linear, 1.0, 0.0) : linear;
}

// A serial of the 1904 system (day 0 is 1904-01-01) as the 1900 system's serial of the same
// instant, which wks_serial_date_value then reads.
inline double wks_serial_from_1904(double serial) {
    const double linear = serial + 1462.0;  // days from 1899-12-30
    return linear >= 1 && linear < 61 ? linear - 1 : linear;
}

// Attributes of the node an XML text reader (the XML library's reader, reached through the
// library binding) stands on.
// The attribute's value as the XML library's own copy (released with the binding's mem_free), or
// null when absent.
unsigned char *xml_attr_fetch(void *reader, const char *name);
// A copy in the general arena, or null when absent; the library's copy is released.
char *xml_attr_dup(Environment *env, void *reader, const char *name);
// At most 254 bytes of the value and a NUL into buffer (255 bytes; the cut ends on a whole UTF-8
// character); the empty text when absent. 0.
int xml_attr_copy(void *reader, const char *name, char *buffer);

}  // namespace kr
