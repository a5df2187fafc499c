// Texts longer than their variable's width. The record readers keep the variable's width and cut
// what is longer, as every fixed-width output would; the cut is reported once per variable and
// transfer, at the first record it happens in, so that a width inferred from the first lines of a
// file never loses data in silence. The record path itself formats nothing.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

struct Variable;

// How the width of a cut variable came about, for the advice of the warning.
enum class WidthSource { declared, inferred };

// Reports that a text of v (the variable at 0-based position number in the variable list) was
// cut, unless this transfer reported v already.
void txt_report_cut_text(Environment *env, const Variable *v, int32_t number, WidthSource source);

}  // namespace kr
