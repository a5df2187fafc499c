// Small routines shared by the parsers and writers.
#pragma once

namespace kr {

// Compares a keyword given in capitals with the start of text (after blanks and the characters
// 9-13), the text upper-cased, for at most n characters. Answers keyword character minus text
// character (as signed bytes) at the first difference, 0 when n characters agree or both end
// together.
int keyword_ncmp(const char *keyword, const char *text, int n);

}  // namespace kr
