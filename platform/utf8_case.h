// Letter case of UTF-8 texts: case mapping character by character (utf8proc's simple mappings, so
// "straße" upper-cases to "STRAßE"), the case class of one character, the name-case policy that
// the output side applies to names and labels, and the case-insensitive comparison used to look
// names up.
#pragma once

#include <cstddef>

namespace kr {

struct Environment;

// ---- Case mapping ---------------------------------------------------------------------------

// Maps the character at p to lower case (lower = 1) or upper case (otherwise), in place, when its
// mapping has a UTF-8 form of the same byte length; a character whose mapping needs a different
// length (U+0130 "İ" to "i") stays as it is. Returns the character's byte length, or 0 for an
// invalid sequence (nothing changed). p must be NUL-terminated.
int utf8_char_change_case(char *p, int lower);
inline int utf8_to_lower_char(char *p) { return utf8_char_change_case(p, 1); }
inline int utf8_to_upper_char(char *p) { return utf8_char_change_case(p, 0); }

// The case class of the character at p: *upper is set for an upper-case letter (a character with a
// lower-case mapping), *lower for a lower-case one (a character with an upper-case mapping); for
// ASCII only "A"-"Z" and "a"-"z" count. Characters beyond the Basic Multilingual Plane are neither.
// Returns the byte length, or 0 for an invalid sequence. upper and lower may be null.
int utf8_char_case(const char *p, int *upper, int *lower);

// ---- The name-case policy -------------------------------------------------------------------

// Values of the options var-case-ci and var-case-cs.
enum NameCaseMode : int {
    kCaseLower = 0,
    kCasePreserveMixed = 1,  // texts of upper-case letters only are lower-cased
    kCasePreserveAlways = 2,
    kCaseUpper = 3,
};

// What apply_case_policy is given.
enum CaseTextKind : int {
    kCaseVariableName = 1,
    kCaseVariableLabel = -2,
    kCaseValueLabel = -3,
};

// Applies a name-case mode to a variable name or label in place (the text keeps its byte length).
// Labels written to the schema text formats (46, 55) get blanks for their line ends under every
// mode. A text with invalid UTF-8 is left as it is, with a warning. *changed (may be null) is set
// when the text was altered; the warnings about a changed variable name go out only when changed
// is null. Returns 0.
int apply_case_policy(Environment *env, char *text, int mode, int kind, int *changed);

// ---- Comparison -----------------------------------------------------------------------------

// Compares the first a_length bytes of a with the first b_length bytes of b after NFKC
// normalisation with case folding ("ÉTÉ" equals "été", "ﬁ" equals "fi"): 0 when equal, else -1
// or 1, the shorter normalised text ordering first and texts of equal length by their bytes. A
// text that is not valid UTF-8 equals nothing (the answer is then -1).
int utf8_compare_normalised(const char *a, size_t a_length, const char *b, size_t b_length);
// The same for NUL-terminated texts.
int utf8_compare_normalised(const char *a, const char *b);

}  // namespace kr
