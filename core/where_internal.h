// The row filter's code format and function table, shared by the compiler and the machine.
//
// Code is postfix: operands push a value, operators pop theirs and push the result. Opcodes:
//   0            end of code
//   1  d8        push the number d (emitted when d then starts at a multiple of 8)
//   8  n pad d8  push the number d after n zero bytes that align it
//   2  L text    push a text constant: L bytes, the text and its NUL
//   4  var8      push the value of a numeric variable (a Variable pointer)
//   5  var8      push the value of a string variable
//   9  ptr8      push the double the pointer names (the record count, the sheet number)
//   10 ptr8      push the text whose pointer the operand names (the sheet name)
//   12-20        and, or, not, remainder, add, subtract, multiply, divide, negate
//   22 f         call row f of the function table
//   32+r ...     compare the popped text with a list (relation r: = <> < > <= >=)
//   64+r ...     compare the popped number with a list
// A text list holds entries of a length byte (bits 0-6 the bytes of the value with its NUL, bit 7
// set for a wildcard pattern) and the bytes, or the byte 254 and a Variable pointer, and ends with
// 255. A number list is the opcode, the count k of its values (0 when one variable entry follows),
// a pad count n and n zero bytes that align the first value, the k doubles (or 254 and a Variable
// pointer), and 255. The count makes the list walkable whatever bytes the doubles hold.
#pragma once

#include <cstdint>
#include <cstring>

namespace kr {

struct Environment;

enum WhereOpcode : uint8_t {
    kWhereEnd = 0,
    kWhereNumber = 1,
    kWhereText = 2,
    kWhereVariable = 4,
    kWhereStringVariable = 5,
    kWherePaddedNumber = 8,
    kWhereNumberAt = 9,
    kWhereTextAt = 10,
    kWhereAnd = 12,
    kWhereOr = 13,
    kWhereNot = 14,
    kWhereRemainder = 15,
    kWhereAdd = 16,
    kWhereSubtract = 17,
    kWhereMultiply = 18,
    kWhereDivide = 19,
    kWhereNegate = 20,
    kWhereCall = 22,
    kWhereCompareText = 32,
    kWhereCompareNumber = 64,
};

enum WhereRelation : uint8_t {
    kRelEqual = 0,
    kRelNotEqual = 1,
    kRelLess = 2,
    kRelGreater = 3,
    kRelLessEqual = 4,
    kRelGreaterEqual = 5,
};

inline constexpr uint8_t kWhereEntryVariable = 254;
inline constexpr uint8_t kWhereListEnd = 255;
inline constexpr uint8_t kWherePatternBit = 0x80;

// Value types of the language, and the argument codes of the function table.
inline constexpr uint8_t kWhereTypeNumber = 1;
inline constexpr uint8_t kWhereTypeText = 2;
inline constexpr uint8_t kWhereTypeOfVariable = 16;
inline constexpr uint8_t kWhereArgText = 1;
inline constexpr uint8_t kWhereArgNumber = 2;
inline constexpr uint8_t kWhereArgKeyword = 4;
inline constexpr uint8_t kWhereArgVariable = 8;

// Limits of the machine: operands on the stack, the area holding copies of computed values, and
// the area a function writes its result into (a text result holds at most 271 bytes).
inline constexpr int kWhereStackDepth = 16;
inline constexpr int kWhereValueArea = 520;
inline constexpr int kWhereResultArea = 272;
inline constexpr int kWhereMaxArguments = 5;

// A value as a function body sees it: the number, or the text (never null).
struct WhereValue {
    double number;
    const char *text;
};

struct WhereResult {
    double number;
    char text[kWhereResultArea];
};

using WhereBody = void (*)(const WhereValue *args, WhereResult *result);

struct WhereFunction {
    const char *name;
    uint8_t result_type;
    uint8_t arg_count;
    uint8_t arg_codes[4];
    const char *keywords;  // comma-separated, for keyword arguments
    WhereBody body;        // null: accepted by name, refused by the compiler
};

inline constexpr int kWhereFunctionCount = 40;
extern const WhereFunction kWhereFunctions[kWhereFunctionCount];

// Indexes of the rows the compiler treats specially.
inline constexpr int kWhereFnPrior = 4;
inline constexpr int kWhereFnRand = 16;
inline constexpr int kWhereFnFnumb = 29;
inline constexpr int kWhereFnSampRand = 37;
inline constexpr int kWhereFnSampFixed = 38;
inline constexpr int kWhereFnSampSyst = 39;

// Whether a fnumb format is safe to hand to the C library's formatting: literal text, "%%", and
// exactly one floating-point conversion (flags, width and precision of at most two digits each,
// an optional 'l', one of e E f F g G a A).
bool where_fnumb_format_ok(const char *format);

// Text comparison of the language: both sides lower-cased byte by byte (ASCII), compared as
// unsigned bytes: negative, 0 or positive.
int where_text_compare(const char *a, const char *b);
// Whether text matches an upper-cased pattern ('?' one character, '*' any run); the text is
// upper-cased as it is compared and must be matched whole.
bool where_wildcard_match(const char *text, const char *pattern);
// The number comparison: a missing left value is below everything but another missing value.
int where_compare_numbers(double a, double b);

// Character classes of the language: white space is the blank and the characters 9 to 13; case
// mapping is ASCII only, whatever the process locale.
inline bool where_is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline char where_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char where_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline double where_read_double(const unsigned char *p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}
template <class T>
inline T *where_read_pointer(const unsigned char *p) {
    T *ptr;
    std::memcpy(&ptr, p, sizeof ptr);
    return ptr;
}

}  // namespace kr
