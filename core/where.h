// The row filter: a condition written in a small language of its own (comparisons of variables
// and expressions with lists of values or other variables, and / or / not, arithmetic, built-in
// functions, dates, wildcards and random samples), compiled once into postfix code and evaluated
// on every record of a transfer.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Compiled code: at most kWhereCodeMax bytes, the last being the end opcode. Every 8-byte number
// constant starts at a multiple of 8 from the start of the code, so code copied to an 8-byte
// aligned place keeps its constants aligned. Made in the general arena and dies with it.
struct WhereCode {
    const unsigned char *code;
    int32_t length;
};

inline constexpr int32_t kWhereCodeBuffer = 1024;
inline constexpr int32_t kWhereCodeMax = kWhereCodeBuffer - 1;
inline constexpr int32_t kWhereCodeTag = 2040;

// The number the language uses for the system-missing value: the double with the bits
// 0x54C0000000000000 (about 1.7498e100).
double where_missing_value();
bool where_is_missing(double value);

// Compiles text (the condition, any leading WHERE already removed). With out non-null the code is
// made in the general arena and stored there. Every error is raised as a fatal error whose message
// reads "Error in Expression: <text>\n-> <reason>".
void where_compile(Environment *env, const char *text, WhereCode **out);

// Sets force_selected on every variable the code reads, so that the record layout holds them.
void where_mark_variables(const WhereCode *code);

// Runs code over a record buffer of record_size bytes: 1 accepts the record, 0 rejects it. Raises
// a fatal error when the machine's stack or value area overflows. Allocates nothing.
int where_eval(Environment *env, const WhereCode *code, const unsigned char *record, int32_t record_size);

// Evaluates the environment's compiled row filter (where_code) on the current record: true keeps
// the record (every record without a filter). May raise a fatal error.
bool where_evaluate(Environment *env);

}  // namespace kr
