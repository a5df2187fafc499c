// Reading the dictionary from outside, and the missing-value texts of text files: the texts that
// count as missing in text input and the text written for a missing number in text output.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// 1 for the input formats whose files carry variable labels.
int format_has_var_labels(int32_t format_id);

// The missing-value texts of text input: up to kNaStringCount entries of at most 11 characters,
// in order; an empty entry ends the list.
using NaList = char[kNaStringCount][12];
constexpr int kNaTextMax = 11;
constexpr int kOutputNaTextMax = 31;  // longer output texts are cut

// Adds text unless it is already there, cut to 11 characters, into the first empty entry; a full
// list takes nothing. -1 for a null list or text, else 0.
int na_list_add(NaList *list, const char *text);
// 1 when field equals an entry: the first characters exactly, the whole texts without case.
int na_list_match(const NaList *list, const char *field);

// The extended-missing flags of KR_SetNaString: with them text readers and writers use the
// lettered missing codes. They live in the first two bytes of option slot 31.
bool extended_missing_input(const Environment *env);
bool extended_missing_output(const Environment *env);
void set_extended_missing(Environment *env, bool output_side, bool on);

}  // namespace kr
