// Reading Minitab worksheets of versions 12 to 18: the choice of the stream (and with it the
// version) in a compound file, and the record stream of versions 12 and 13.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// Continues the dictionary of format 37 after the legacy header test. compound set: the input is
// a compound file, whose first worksheet stream becomes the input; clear: the input (positioned
// at its start) is the record stream itself. 0, or what the reader of versions 14 to 18 answers
// (-1 after its message); a damaged or foreign file is a fatal error.
int32_t mtw_open_compound_worksheet(Environment *env, int32_t compound);

}  // namespace kr
