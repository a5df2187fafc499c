// The tokenizer of the program readers: one token at a time from the text of a statement. A token
// is either a quoted string or a run of characters up to a terminator; the caller chooses the
// characters skipped before it, the characters that end it and which characters may start it.
//
// Character sets are NUL-terminated strings. The NUL character belongs to every set, and any
// character below 32 (a byte from 128 up that does not begin a whole UTF-8 character included)
// belongs to every non-empty set. Within one token the terminator test resumes its search in the
// set where the previous hit stood, so a run of terminators must follow the set's order: with " ="
// the text "a = b" ends after the '=' and the blank behind it is left for the next call.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Start rules: which character may begin an unquoted token.
constexpr int32_t kTokenStartAny = 4;
constexpr int32_t kTokenStartLetter = 1;  // others before it are passed over
constexpr int32_t kTokenStartDigit = 2;   // likewise
constexpr int32_t kTokenQuotedOnly = 8;   // 0 behaves the same

// The prefix or terminator character when there was none.
constexpr int32_t kTokenNoChar = 255;
// syntax_char_in_set without somewhere to put the answer.
constexpr int32_t kTokenNoMemberOut = 20202;

// One token of text (length bytes, or up to its NUL when length is 0; a NUL inside the text ends
// it). The token goes into token (capacity bytes, NUL-terminated, cut on a UTF-8 boundary when it
// does not fit; token may be null) with doubled quotes written once. Outputs:
//   token_length   bytes in the token, 0 when none was found;
//   next_position  the index just after the token's end (its closing quote, or the last
//                  terminator of the run behind it; length + 1 when the end of the text ended it
//                  or a quote was never closed, and after a '!' with no token behind it); 0 when
//                  nothing was found;
//   prefix         the opening quote of a quoted token, else the last skip character passed over
//                  (under the letter and digit rules the first other character passed over, while
//                  none is set); kTokenNoChar when none; 0 for an empty text;
//   terminator     the closing quote, or the last terminator of the run (0 when the end of the
//                  text ended the token itself; a run that reaches the end keeps its last
//                  terminator); kTokenNoChar when none, also for a quote never closed.
// Always 0.
int32_t syntax_next_token(Environment *env, const char *text, int32_t length, const char *skip,
                          const char *terminators, char *token, int32_t capacity, int32_t *token_length,
                          int32_t *next_position, int32_t *prefix, int32_t *terminator, int32_t start_rule);
// syntax_next_token, then trailing blanks are cut from a token of 2 bytes or more; a token of
// blanks alone becomes empty.
int32_t syntax_next_token_trimmed(Environment *env, const char *text, int32_t length, const char *skip,
                                  const char *terminators, char *token, int32_t capacity, int32_t *token_length,
                                  int32_t *next_position, int32_t *prefix, int32_t *terminator, int32_t start_rule);
// The membership test of character c (a byte read as signed, or a whole character's code point)
// in set, searching from *resume on (null: from the start) and leaving there the index of a hit.
// 0, or kTokenNoMemberOut when member is null.
int32_t syntax_char_in_set(Environment *env, int32_t c, const char *set, int32_t *member, int32_t *resume);
// Copies n bytes of source (stopping at a NUL), writing each doubled apostrophe and each doubled
// double quote once, and terminates the copy. destination holds n + 1 bytes. Returns the bytes
// written.
int32_t syntax_copy_token(char *destination, const char *source, int32_t n);

}  // namespace kr
