// Case-insensitive comparison of UTF-8 texts for looking names up.
#pragma once

#include <cstddef>

namespace kr {

// Compares the first a_length bytes of a with the first b_length bytes of b after NFKC
// normalisation with case folding ("ÉTÉ" equals "été", "ﬁ" equals "fi"): 0 when equal, else -1
// or 1, the shorter normalised text ordering first and texts of equal length by their bytes. A
// text that is not valid UTF-8 equals nothing (the answer is then -1).
int utf8_compare_normalised(const char *a, size_t a_length, const char *b, size_t b_length);
// The same for NUL-terminated texts.
int utf8_compare_normalised(const char *a, const char *b);

}  // namespace kr
