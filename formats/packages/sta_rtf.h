// Statistica 7+ rich text and character sets.
//
// A text of a Statistica 7+ file is plain, or rich text when it begins with "!~\FT":
//
//   head     "!~\FT", an optional unsigned version, ",", then F1 "," and F2 "," (each an unsigned
//            number or nothing, which counts as 0), then F2 entries with no separator:
//              "*"            an empty entry
//              d0             a digit 0-3 and "0"
//              d1,            a digit 0-3, "1" and ","
//              d1 m, pairs    a digit 0-3, "1", a count m (at most 32) and ",", then m pairs of
//                             signed numbers each followed by ","; once m was above 0, every
//                             entry left in the list is one more such pair
//            A head that does not parse makes the whole text plain.
//   body     the rest. Every line break (CR, LF, CR LF, VT) becomes one blank. When the version
//            or F1 is not 0 the body has escapes: a doubled backslash is dropped, and a backslash
//            opening a run of control words is removed with the run. The words are a backslash, a
//            letter and its parameters:
//              a          none
//              b          "*", or two fields (a number and "," or "," alone) and a non-empty font
//                         name ended by "\,"
//              c d e      "*", ",", or a number and ","; the number is the character set of the
//                         text that follows
//              f g h      "*", "0" or "1";   i  "*", "0", "1" or "2"
//              j k        "*", "a", ",", or a number and ","
//              z          "\," then a number n and ",", then n bytes skipped (up to the text's end)
//            A run whose parameters do not match is not a run: its backslash is dropped and the
//            text resumes at the first character the parse could not match (just after the
//            backslash when no control letter follows it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/packages/sta_layout.h"

namespace kr {

// Parses raw (length bytes) as rich text. True when it is rich text: its plain text is appended
// to out (which never grows by more than length bytes), *charset is the number of the last
// character-set word (-1 when none) and *parts counts the runs of control words that changed the
// set of the text: 1 or less for a text of one set. False, with out untouched, for plain text.
bool sta_parse_rich_text(const char *raw, size_t length, std::string &out, int32_t *charset, int32_t *parts);

// The encoding of a Windows character-set number by the format's table (and its row), or null
// when the table has none.
const char *sta_charset_encoding(int32_t charset, const sta::Charset **row = nullptr);

// The character-set number of an encoding name (ignoring case and a "//..." suffix): the table's
// first row of that encoding, or 1 (the default set) when the table has none.
int32_t sta_charset_of_encoding(const char *encoding);

}  // namespace kr
