// Small routines shared by the parsers and writers.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

struct FileObject;

// Compares a keyword given in capitals with the start of text (after blanks and the characters
// 9-13), the text upper-cased, for at most n characters. Answers keyword character minus text
// character (as signed bytes) at the first difference, 0 when n characters agree or both end
// together.
int keyword_ncmp(const char *keyword, const char *text, int n);

// Writes a field of exactly `width` bytes: the first `length` bytes of text (its string length
// when length is 0; never more than the field holds) and zero bytes up to the width; with no text,
// width - length zero bytes. The zeros come from the caller's pad buffer, grown zero-filled when a
// wider field needs it and kept for later calls. 0; -2 no pad buffer; -1 the pad buffer cannot
// grow; -3 the text, -4 its padding, -5 the padding of a field without text was not written.
int write_padded_field(FileObject *f, const char *text, int32_t length, int32_t width,
                       std::vector<unsigned char> *pad);

}  // namespace kr
