// Spreadsheet column letters and the value-label lookups that writers of labels beside values
// share (the schema and program writers, the delimited writer's label columns).
#pragma once

#include <cstdint>

namespace kr {

struct Variable;

// The spreadsheet letters of a 0-based column (0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA",
// 16383 "XFD") into out, which holds 4 bytes, terminated. The number of letters, or -1 with
// nothing written for a column below 0 or from 32768 on, or a null out.
int col_letters(int32_t column, char *out);

// The longest label among the variable's ordinary value labels; 0 without labels.
int32_t vlab_longest_label(const Variable *v);
// The label of the first ordinary value label whose value equals value exactly; else the value's
// shortest text, written into buffer (kNumberTextSize bytes). *out points at the one or the other.
void vlab_label_for_number(const Variable *v, double value, const char **out, char *buffer);
// The label of the first ordinary value label whose value begins with the same character as text
// and equals it in the rest without regard to case; else text itself.
void vlab_label_for_string(const Variable *v, const char *text, const char **out);

}  // namespace kr
