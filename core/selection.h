// Choosing the variables that travel and the types they are read as.
//
// A keep/drop list or a type request list is a text of tokens separated by blanks and commas.
// A token is a variable name (compared without case), a wildcard pattern ("*" any run of
// characters, "?" one character), a range of two names joined by "-" or ":" (every variable
// from the first match of the first name up to and including the next variable of the second
// name; the first name may be a pattern), or one of the group keywords _NUMBERS, _DATES and
// _TIMES. When the first name token starts with "@", the rest of it names a file whose text
// takes the place of the rest of the list: "//" starts a comment that runs to the line end, and
// line ends and tabs separate names.
//
// Exports (korrapin.h): KR_SetVarSelect, KR_GetVarSelect, KR_SelectAllVars, KR_SelectAllVarsExt,
// KR_SetVarSelectName, KR_DoVarSelect; type requests arrive through KR_SetDictOption code 11.
#pragma once

#include <cstdint>
#include <string>

#include "core/environment.h"

namespace kr {

struct Variable;

// Modes of keep_drop_list: 0 the list starts with the keyword "keep" or "drop"; 1 drop; any
// other value keep.
constexpr int kSelectModeFromKeyword = 0;
constexpr int kSelectModeDrop = 1;
constexpr int kSelectModeKeep = 2;

// Runs a keep/drop list. With reset, every variable is first selected (drop) or deselected
// (keep). Answers the number of variables the tokens set, negated for a drop list, with the
// summary ("2 variables were kept") in the message buffer. Every error answers 0 and leaves its
// text in the message buffer instead of the summary.
int keep_drop_list(Environment *env, const char *list, int mode, int reset);

// Sets `selected` of the variables one token names to flag: the number set, 0 when the token
// names no variable, -1 for a group keyword whose group is empty.
int keep_drop_token(Environment *env, const char *token, int flag);

// Runs a type request list: every variable the tokens name is asked to take type_code. 0 with
// the summary ("3 variables were changed") in the message buffer, or -1 with the reason there;
// the variables before a failing token keep their new types.
int type_request_list(Environment *env, const char *list, int32_t type_code);

// Applies request_variable_type to each variable the token names, stopping at the first
// refusal: the number of variables that took the type, 0 when the token names no variable, -1
// for an empty group, -2 after a refusal (*count then holds how many had taken it).
int type_request_token(Environment *env, const char *token, int32_t type_code, int32_t *count);

// Gives one variable the requested type when the input allows it. The old type (or the type,
// when the variable has it already) on success; -1 when refused. Reports through the callback.
int request_variable_type(Environment *env, Variable *v, int32_t type_code);

// Reads a file of variable names into the text of a list: comments dropped, line ends and tabs
// made blanks, other control characters dropped. 0; -1 when the file cannot be opened; -2 when
// its text is too large to hold.
int read_var_name_file(Environment *env, const char *path, std::string &text);

// The text of a token as messages show it: cut to 128 bytes (at a character boundary, with
// "..." after it) and with every control character shown as "?".
std::string echo_text(const char *text, size_t limit = 128);

// Matches a wildcard pattern against a name without case: "*" any run of characters, "?" one
// character (a whole UTF-8 sequence).
bool wildcard_match(const char *pattern, const char *name);

}  // namespace kr
