// Value labels and user-missing values of the dictionary's variables.
//
// While a reader builds a variable's labels, label_count counts every entry. Labels that name a
// missing code (system missing, .A-.Z, ._) are then moved behind the ordinary ones and counted in
// missing_label_count, so the array holds label_count ordinary labels followed by
// missing_label_count coded ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;
struct Variable;

// Values of the user-miss setting: which slots' labels become coded labels.
constexpr int32_t kUserMissAll = 0;
constexpr int32_t kUserMissFirst = 1;
constexpr int32_t kUserMissNone = 2;

// String label values keep their first 16 bytes unless the full-width setting (option code 95)
// is on; a value never keeps more than kLabelValueMax bytes.
constexpr size_t kLabelValueShort = 16;
constexpr size_t kLabelValueMax = 32768;

// Gives every user-missing slot of every variable a lettered missing code (.A = 2 ... .Z = 27):
// the initial of the slot value's label when map-miss-with-labs is set and no earlier slot has
// that code, else the first of .A, .B, .C still free. Under user-miss "all" (or "first", for the
// first slot) the label becomes a coded label. Readers of SPSS and OSIRIS files call it when
// map-user-miss is set.
void vlab_assign_missing_codes(Environment *env);

// Moves the coded labels of every numeric variable behind its ordinary ones (ordinary by value,
// coded by code, the order of equal entries kept) and lowers label_count by
// missing_label_count. Runs only when some label was coded, and once per coding.
void vlab_sort_all(Environment *env);

// For outputs that label integer values only: drops the labels of string variables, of values
// that are not 32-bit integers and of the codes "." and "._", each with its warning. 0, or -1
// when the work buffer cannot be allocated.
int vlab_keep_integer_labels(Environment *env);

// 1 when the value is one of the variable's user-missing values (discrete within 1e-6, an open
// range, or a closed range over two slots), else 0.
int var_is_user_missing(const Variable *v, double value);

// For outputs that declare user-missing values and so can keep them as values: the value behind
// v's missing code in the current record, when v's reader kept it there (input formats flagged
// kFormatKeepsUserMissing leave a user-missing value in its slot and NaN for the others). False
// for system missing, for other readers and under map-user-miss, which asks for the codes.
bool kept_user_missing_value(const Environment *env, const Variable *v, const void *slot, double *value);

// The label of the value at `value` (the variable's slot in the record buffer: a double, or a
// string of at most storage_width bytes). *found is 1 when a label was found; otherwise 0 and
// the result is "".
const char *LookupValueLabelForValue(Environment *env, const Variable *v, const void *value, int *found);

// The text of a label value as the value lookup compares it: its first 16 bytes (or, with the
// full-width setting, all of it up to kLabelValueMax) with trailing blanks cut, never below one
// byte. Returns the length.
size_t vlab_cut_value_text(const Environment *env, const char *text, size_t length);

}  // namespace kr
