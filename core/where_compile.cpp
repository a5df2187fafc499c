// The row-filter compiler: condition text to postfix code.
//
// The language has two levels. The condition level is a sequence of comparisons joined by and
// ("&", "&&"), or ("|", "||"), not ("!") and parentheses, compiled by operator precedence with not
// above or above and, so a & b | c groups as a & (b | c). A comparison is a left side (an
// arithmetic expression over variables, numbers, texts and function calls), a relation and a list
// of values separated by commas (or a variable); x = 1, 2 tests membership and x <> 1, 2 tests that
// x is none of the values. The expression level reads the left side: + - % left to right, * and /
// binding tighter, unary minus, parentheses, calls.
//
// The left side is copied up to the first condition-level token, so a comparison that begins with
// '(' is read as a group around a comparison: in (x + 1) * 2 > 5 the expression ends at the ')'
// that closes nothing of its own and "* 2" is not compiled.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/sampling.h"
#include "core/where.h"
#include "core/where_internal.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/date_parse.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr int kLeftSideMax = 254;      // characters of a comparison's left side
constexpr int kNumberValueMax = 45;    // characters of a number in a value list
constexpr int kTextValueMax = 126;     // bytes of a text in a value list
// A pattern's length byte carries bit 7, so a pattern of 125 or 126 bytes would read as the
// variable marker or the end of the list: patterns stop at 124.
constexpr int kPatternMax = 124;
constexpr int kTextConstantMax = 254;  // bytes of a text constant; its length byte counts the NUL
constexpr int kNameMax = 127;          // the name buffer holds 128 bytes with the NUL
constexpr int kKeywordMax = 20;
constexpr int kRightWordMax = 255;
constexpr int kDateTextMax = 78;       // characters of a date text the date rules look at

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_letter(c) || c == '_' || c == '@' || c == '^'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

const char *skip_space(const char *p) {
    while (where_is_space(*p)) ++p;
    return p;
}

bool equal_nocase(const char *a, size_t n, const char *word) {
    size_t m = std::strlen(word);
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i)
        if (where_lower(a[i]) != where_lower(word[i])) return false;
    return true;
}

// Tokens of the condition level.
enum Token {
    kTokNone,  // no token starts here
    kTokEnd,   // the NUL or a '}'
    kTokEqual,
    kTokNotEqual,
    kTokLess,
    kTokGreater,
    kTokLessEqual,
    kTokGreaterEqual,
    kTokAnd,
    kTokOr,
    kTokNot,
    kTokOpen,
    kTokClose,
    kTokComma,
    kTokIf,
    kTokThen,
    kTokElse,
};

bool is_relation(Token t) { return t >= kTokEqual && t <= kTokGreaterEqual; }
uint8_t relation_of(Token t) { return static_cast<uint8_t>(t - kTokEqual); }

// The word tokens: if followed by white space, then and else by a blank. A word inside a longer
// name (strengthen, elsewhere) is not one.
bool word_token(const char *p, const char *start, const char *word, bool any_space) {
    size_t n = std::strlen(word);
    if (p > start && is_name_char(p[-1])) return false;
    for (size_t i = 0; i < n; ++i)
        if (where_lower(p[i]) != word[i]) return false;
    return any_space ? where_is_space(p[n]) : p[n] == ' ';
}

// The token at p, and its length in *length.
Token token_at(const char *p, const char *start, int *length) {
    *length = 1;
    switch (*p) {
        case '\0':
        case '}': *length = 0; return kTokEnd;
        case '=':
            if (p[1] == '=') *length = 2;
            return kTokEqual;
        case '<':
            if (p[1] == '>') { *length = 2; return kTokNotEqual; }
            if (p[1] == '=') { *length = 2; return kTokLessEqual; }
            return kTokLess;
        case '>':
            if (p[1] == '=') { *length = 2; return kTokGreaterEqual; }
            return kTokGreater;
        case '!':
            if (p[1] == '=') { *length = 2; return kTokNotEqual; }
            return kTokNot;
        case '&':
            if (p[1] == '&') *length = 2;
            return kTokAnd;
        case '|':
            if (p[1] == '|') *length = 2;
            return kTokOr;
        case '(':
            // A '(' right after a letter opens a function's arguments.
            return p > start && is_letter(p[-1]) ? kTokNone : kTokOpen;
        case ')': return kTokClose;
        case ',': return kTokComma;
        default: break;
    }
    if (word_token(p, start, "if", true)) { *length = 2; return kTokIf; }
    if (word_token(p, start, "then", false)) { *length = 4; return kTokThen; }
    if (word_token(p, start, "else", false)) { *length = 4; return kTokElse; }
    return kTokNone;
}

// Precedences of the condition operators; '(' sits on the stack below everything.
constexpr int precedence(Token t) { return t == kTokNot ? 5 : t == kTokOr ? 4 : t == kTokAnd ? 3 : 0; }

class Compiler {
public:
    Compiler(Environment *env, const char *text) : env_(env), t_(env->transfer), text_(text) {
        t_.where_text = text;
        t_.where_cond_pos = text;
        t_.where_pos = nullptr;
        t_.where_code_length = 0;
        t_.where_emit = code_;
    }
    ~Compiler() {
        t_.where_text = nullptr;
        t_.where_cond_pos = nullptr;
        t_.where_pos = nullptr;
        t_.where_emit = nullptr;
    }

    void compile() {
        parse_conditions();
        emit(kWhereEnd);
    }
    const unsigned char *code() const { return code_; }
    int32_t length() const { return t_.where_code_length; }
    bool uses_sampling() const { return uses_sampling_; }

private:
    Environment *env_;
    TransferState &t_;
    const char *text_;
    alignas(8) unsigned char code_[kWhereCodeBuffer] = {};
    char left_[kLeftSideMax + 1] = {};
    bool uses_sampling_ = false;

    // ---- Errors -------------------------------------------------------------------------------

    [[noreturn]] void fail(const char *reason) {
        raise_fatal_errorf(env_, "Error in Expression: %s\n-> %s", text_, reason);
    }
    [[noreturn]] void fail_with(const char *format_prefix, const char *argument, size_t n) {
        char reason[512];
        std::snprintf(reason, sizeof reason, "%s%.*s", format_prefix, static_cast<int>(std::min<size_t>(n, 400)),
                      argument);
        fail(reason);
    }
    [[noreturn]] void fail_types(int a, int b) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "Type inconsistency %d %d", a, b);
        fail(reason);
    }

    // ---- Emitting ----------------------------------------------------------------------------

    void emit(uint8_t byte) {
        if (++t_.where_code_length >= kWhereCodeBuffer) fail("formula buffer overflow");
        *t_.where_emit++ = byte;
    }
    void emit_bytes(const void *bytes, size_t n) {
        const auto *p = static_cast<const uint8_t *>(bytes);
        for (size_t i = 0; i < n; ++i) emit(p[i]);
    }
    void emit_pointer(const void *pointer) { emit_bytes(&pointer, sizeof pointer); }
    int32_t position() const { return t_.where_code_length; }
    // Zero bytes that bring the position up to a multiple of 8 once `ahead` more bytes are written.
    static int padding_for(int32_t position, int ahead) { return (8 - (position + ahead) % 8) % 8; }

    void emit_number(double value) {
        if (padding_for(position(), 1) == 0) {
            emit(kWhereNumber);
        } else {
            const int pad = padding_for(position(), 2);
            emit(kWherePaddedNumber);
            emit(static_cast<uint8_t>(pad));
            for (int i = 0; i < pad; ++i) emit(0);
        }
        emit_bytes(&value, sizeof value);
    }

    // ---- Condition level ---------------------------------------------------------------------

    void emit_condition_operator(Token t) {
        emit(t == kTokAnd ? kWhereAnd : t == kTokOr ? kWhereOr : kWhereNot);
    }

    // Reads the token at the condition position and moves past it.
    Token next_condition_token() {
        const char *p = skip_space(t_.where_cond_pos);
        int n;
        Token t = token_at(p, text_, &n);
        t_.where_cond_pos = p + (t == kTokNone ? 0 : n);
        return t;
    }

    void parse_conditions() {
        std::vector<Token> operators;
        bool expect_operand = true;
        for (;;) {
            Token t;
            if (expect_operand) {
                const char *p = skip_space(t_.where_cond_pos);
                int n;
                t = token_at(p, text_, &n);
                if (t == kTokOpen || t == kTokNot) {
                    operators.push_back(t);
                    t_.where_cond_pos = p + n;
                    continue;
                }
                t_.where_cond_pos = p;
                t = parse_comparison();
                expect_operand = false;
            } else {
                t = next_condition_token();
            }

            if (t == kTokAnd || t == kTokOr) {
                while (!operators.empty() && operators.back() != kTokOpen &&
                       precedence(operators.back()) >= precedence(t)) {
                    emit_condition_operator(operators.back());
                    operators.pop_back();
                }
                operators.push_back(t);
                expect_operand = true;
            } else if (t == kTokClose) {
                // Closes the innermost open group; with none open the ')' is ignored.
                auto open = std::find(operators.rbegin(), operators.rend(), kTokOpen);
                if (open != operators.rend()) {
                    while (operators.back() != kTokOpen) {
                        emit_condition_operator(operators.back());
                        operators.pop_back();
                    }
                    operators.pop_back();
                }
            } else if (t == kTokEnd || t == kTokThen) {
                // then ends the condition: what follows it is not compiled.
                break;
            } else {
                // if and else belong to a computed-expression form that a filter cannot hold.
                fail("Syntax error");
            }
        }
        // Groups still open at the end are ignored.
        while (!operators.empty()) {
            if (operators.back() != kTokOpen) emit_condition_operator(operators.back());
            operators.pop_back();
        }
    }

    // One comparison at the condition position; answers the token that continues the condition,
    // already passed.
    Token parse_comparison() {
        const char *start = t_.where_cond_pos;
        const char *p = start;
        Token t;
        int n;
        for (;;) {
            // Quoted texts and names are passed whole: a relation inside them belongs to them.
            if (*p == '"' || *p == '\'') {
                const char *close = std::strchr(p + 1, *p);
                if (close != nullptr) {
                    p = close + 1;
                    continue;
                }
            }
            t = token_at(p, text_, &n);
            if (t != kTokNone && t != kTokComma && t != kTokClose && t != kTokOpen) break;
            ++p;
        }
        if (p - start > kLeftSideMax) fail("Expression too long");
        const size_t length = static_cast<size_t>(p - start);
        std::memcpy(left_, start, length);
        left_[length] = '\0';
        t_.where_cond_pos = p + n;

        t_.where_pos = left_;
        const int type = parse_expression();
        t_.where_pos = nullptr;

        if (!is_relation(t)) {
            // A left side alone is true when its value is not 0: a call or a parenthesised number.
            if (std::strchr(left_, '(') == nullptr || type != kWhereTypeNumber) fail("relational operator expected");
            return t;
        }
        const uint8_t relation = relation_of(t);
        if (Variable *v = right_hand_variable()) {
            if (var_is_string(v) != (type == kWhereTypeText)) fail("type mismatch in comparison expression");
            if (type == kWhereTypeText) {
                emit(static_cast<uint8_t>(kWhereCompareText + relation));
            } else {
                emit(static_cast<uint8_t>(kWhereCompareNumber + relation));
                emit(0);  // no values
                emit(0);  // no padding
            }
            emit(kWhereEntryVariable);
            emit_pointer(v);
            emit(kWhereListEnd);
            // What follows the name up to the next token is passed over.
            const char *q = t_.where_cond_pos;
            while (token_at(q, text_, &n) == kTokNone) ++q;
            t_.where_cond_pos = q;
            return next_condition_token();
        }
        return type == kWhereTypeText ? parse_text_list(relation) : parse_number_list(relation);
    }

    // The variable that the word after a relation names, or null when the word is a value. A word
    // beginning with a digit, a sign, a point or a quote is always a value, and so are NA and
    // _missing, which name the missing value here as they do on the left.
    Variable *right_hand_variable() {
        const char *p = skip_space(t_.where_cond_pos);
        const char *q = p;
        int n;
        while (*q != '\0' && !where_is_space(*q) && token_at(q, text_, &n) == kTokNone && q - p <= kRightWordMax) ++q;
        size_t length = static_cast<size_t>(q - p);
        if (length == 0 || length > kRightWordMax || !is_name_start(*p)) return nullptr;
        bool forced = false;
        if (*p == '^') {
            forced = true;
            ++p;
            --length;
        }
        if (!forced && ((length == 2 && std::memcmp(p, "NA", 2) == 0) || equal_nocase(p, length, "_missing")))
            return nullptr;
        if (length == 0 || length > kNameMax) return nullptr;
        char name[kNameMax + 1];
        std::memcpy(name, p, length);
        name[length] = '\0';
        Variable *v = var_find_by_name(env_, name);
        if (v == nullptr && forced) fail_with("Invalid variable name: ", name, length);
        if (v != nullptr) t_.where_cond_pos = q;
        return v;
    }

    // The text of a value up to the next token, trailing blanks removed: [*start, *end).
    void value_up_to_token(const char **start, const char **end) {
        const char *p = skip_space(t_.where_cond_pos);
        const char *q = p;
        int n;
        while (token_at(q, text_, &n) == kTokNone) ++q;
        t_.where_cond_pos = q;
        while (q > p && where_is_space(q[-1])) --q;
        *start = p;
        *end = q;
    }

    Token parse_number_list(uint8_t relation) {
        emit(static_cast<uint8_t>(kWhereCompareNumber + relation));
        const int32_t count_at = position();
        emit(0);  // the count, filled in below
        const int pad = padding_for(position(), 1);
        emit(static_cast<uint8_t>(pad));
        for (int i = 0; i < pad; ++i) emit(0);
        int count = 0;
        Token t;
        do {
            const double value = number_value();
            emit_bytes(&value, sizeof value);
            ++count;
            t = next_condition_token();
        } while (t == kTokComma);
        emit(kWhereListEnd);
        code_[count_at] = static_cast<uint8_t>(count);  // at most 127 doubles fit in the code
        return t;
    }

    double number_value() {
        const char *p = skip_space(t_.where_cond_pos);
        const char *end;
        if (*p == '[') {
            // A date or time in brackets runs to its closing bracket, so that it may hold commas
            // and blanks ([Jan 2, 2003 10:00]).
            end = std::strchr(p + 1, ']');
            if (end == nullptr) fail("Syntax error");
            t_.where_cond_pos = end + 1;
            int n;
            const char *after = skip_space(end + 1);
            if (token_at(after, text_, &n) == kTokNone) fail("Syntax error");
            const size_t inner = static_cast<size_t>(end - p - 1);
            if (inner + 2 > kNumberValueMax) fail("Number too long");
            double number = 0;
            if (!read_date(p + 1, inner, &number)) fail_with("Invalid date or time: ", p + 1, inner);
            return number;
        }
        value_up_to_token(&p, &end);
        const size_t length = static_cast<size_t>(end - p);
        if (length > kNumberValueMax) fail("Number too long");
        if (length == 0) fail("Syntax error");
        char value[kNumberValueMax + 1];
        std::memcpy(value, p, length);
        value[length] = '\0';

        if (std::strcmp(value, "NA") == 0 || equal_nocase(value, length, "_missing")) return where_missing_value();
        // Dates and times are written without brackets too (d = 1/2/2003, t > 12:30); the date
        // rules of text input read no plain number as one.
        double number = 0;
        if (read_date(value, length, &number)) return number;
        return parse_double(value);
    }

    // A date, time or datetime by the environment's date rules for text input.
    bool read_date(const char *text, size_t length, double *value) {
        char work[kDateTextMax + 1];
        length = std::min<size_t>(length, kDateTextMax);
        std::memcpy(work, text, length);
        work[length] = '\0';
        const char *pattern = env_->date_patterns[kInputPatternSlot + 3];
        DateParts parts{};
        if (date_parse(env_date_names(env_), pattern, work, &parts) != 0) return false;
        if ((parts.flags & (kDatePresent | kTimePresent)) == 0) return false;
        return date_parts_to_exact_value(parts, value) == 0;
    }

    Token parse_text_list(uint8_t relation) {
        emit(static_cast<uint8_t>(kWhereCompareText + relation));
        Token t;
        do {
            t = text_value();
        } while (t == kTokComma);
        emit(kWhereListEnd);
        return t;
    }

    // One text value, emitted as a list entry; answers the token after it.
    Token text_value() {
        const char *p = skip_space(t_.where_cond_pos);
        const char *end;
        Token t;
        if (*p == '"' || *p == '\'' || *p == '[') {
            const char close = *p == '[' ? ']' : *p;
            end = std::strchr(p + 1, close);
            if (end == nullptr) fail("Syntax error");
            t_.where_cond_pos = end + 1;
            ++p;
            t = next_condition_token();
            if (t == kTokNone) fail("Syntax error");
        } else {
            value_up_to_token(&p, &end);
            if (end == p) fail("Syntax error");
            t = next_condition_token();
        }
        while (end > p && where_is_space(end[-1])) --end;
        size_t length = static_cast<size_t>(end - p);
        if (length > kTextValueMax) fail("Text value too long");

        char value[kTextValueMax + 1];
        bool pattern = std::memchr(p, '*', length) != nullptr || std::memchr(p, '?', length) != nullptr;
        if (pattern) {
            length = normalise_pattern(p, length, value);
            if (length > kPatternMax) fail("Text value too long");
        } else {
            std::memcpy(value, p, length);
        }
        value[length] = '\0';
        emit(static_cast<uint8_t>((length + 1) | (pattern ? kWherePatternBit : 0)));
        emit_bytes(value, length + 1);
        return t;
    }

    // Upper-cases a pattern and writes each run of wildcards as its '?'s and then one '*' when the
    // run held one, so that "A*?*B" becomes "A?*B". Never longer than the source.
    static size_t normalise_pattern(const char *p, size_t length, char *out) {
        size_t o = 0;
        for (size_t i = 0; i < length;) {
            if (p[i] != '*' && p[i] != '?') {
                out[o++] = where_upper(p[i++]);
                continue;
            }
            bool star = false;
            for (; i < length && (p[i] == '*' || p[i] == '?'); ++i) {
                if (p[i] == '*') star = true;
                else out[o++] = '?';
            }
            if (star) out[o++] = '*';
        }
        return o;
    }

    // ---- Expression level (inside the copy of the left side) ----------------------------------

    const char *&pos() { return t_.where_pos; }
    void skip() { pos() = skip_space(pos()); }

    int parse_expression() {
        int type = parse_term();
        for (;;) {
            skip();
            const char c = *pos();
            if (c == '\0' || c == ')' || c == ',') return type;
            if (c != '+' && c != '-' && c != '%') fail("Unrecognized operator");
            ++pos();
            const int next = parse_term();
            if (type != next || type != kWhereTypeNumber) fail_types(type, next);
            emit(c == '+' ? kWhereAdd : c == '-' ? kWhereSubtract : kWhereRemainder);
        }
    }

    int parse_term() {
        skip();
        bool negate = false;
        if (*pos() == '-') {
            negate = true;
            ++pos();
        } else if (*pos() == '+') {
            ++pos();
        }
        const int type = parse_factor();
        for (;;) {
            skip();
            const char c = *pos();
            if (c != '*' && c != '/') break;
            ++pos();
            skip();
            bool negate_factor = false;
            if (*pos() == '-') {
                negate_factor = true;
                ++pos();
            }
            const int next = parse_factor();
            if (negate_factor) {
                if (next != kWhereTypeNumber) fail_types(next, kWhereTypeNumber);
                emit(kWhereNegate);
            }
            if (type != next || type != kWhereTypeNumber) fail_types(type, next);
            emit(c == '*' ? kWhereMultiply : kWhereDivide);
        }
        if (negate) {
            if (type != kWhereTypeNumber) fail_types(type, kWhereTypeNumber);
            emit(kWhereNegate);
        }
        return type;
    }

    int parse_factor() {
        skip();
        const char *p = pos();
        if (*p == '(') {
            ++pos();
            const int type = parse_expression();
            skip();
            if (*pos() != ')') fail("Mismatched Parentheses");
            ++pos();
            return type;
        }
        if (is_digit(*p) || (*p == '.' && is_digit(p[1]))) {
            const char *q = p;
            while (is_digit(*q)) ++q;
            if (*q == '.') {
                ++q;
                while (is_digit(*q)) ++q;
            }
            emit_number(parse_double_n(p, static_cast<size_t>(q - p)));
            pos() = q;
            return kWhereTypeNumber;
        }
        if (*p == '"') {
            const char *close = std::strchr(p + 1, '"');
            if (close == nullptr) fail("Syntax error");
            const size_t length = static_cast<size_t>(close - p - 1);
            if (length > kTextConstantMax) fail("Text constant too long");
            emit(kWhereText);
            emit(static_cast<uint8_t>(length + 1));
            emit_bytes(p + 1, length);
            emit(0);
            pos() = close + 1;
            return kWhereTypeText;
        }
        if (*p == '\'' || is_name_start(*p)) return parse_name();
        fail("Syntax error");
    }

    // Reads a name into where_name: a quoted one up to its closing quote, or letters, digits,
    // '_', '@' and '^'. *forced is set for a leading '^', which makes the rest a variable name.
    size_t read_name(bool *quoted, bool *forced) {
        const char *p = pos();
        const char *start;
        const char *end;
        *quoted = *p == '\'';
        *forced = false;
        if (*quoted) {
            start = p + 1;
            end = std::strchr(start, '\'');
            if (end == nullptr) fail("Syntax error");
            pos() = end + 1;
        } else {
            if (*p == '^') {
                *forced = true;
                ++p;
            }
            start = p;
            end = p;
            while (is_name_char(*end)) ++end;
            pos() = end;
        }
        const size_t length = static_cast<size_t>(end - start);
        if (length > kNameMax) fail_with("Invalid variable name: ", start, length);
        std::memcpy(t_.where_name, start, length);
        t_.where_name[length] = '\0';
        return length;
    }

    int parse_name() {
        bool quoted, forced;
        const size_t length = read_name(&quoted, &forced);
        const char *name = t_.where_name;
        if (!quoted && !forced && *pos() == '(') return parse_call();
        if (!quoted && !forced) {
            if ((name[0] == '_' || name[0] == '@') && length > 1) {
                const char *word = name + 1;
                const size_t n = length - 1;
                if (equal_nocase(word, n, "missing")) {
                    emit_number(where_missing_value());
                    return kWhereTypeNumber;
                }
                if (equal_nocase(word, n, "rownum")) {
                    emit(kWhereNumberAt);
                    emit_pointer(&t_.records_read);
                    return kWhereTypeNumber;
                }
                if (equal_nocase(word, n, "sheetnumb")) {
                    emit(kWhereNumberAt);
                    emit_pointer(&t_.sheet_number);
                    return kWhereTypeNumber;
                }
                if (equal_nocase(word, n, "sheetname")) {
                    emit(kWhereTextAt);
                    emit_pointer(&t_.sheet_name);
                    return kWhereTypeText;
                }
            }
            if (std::strcmp(name, "NA") == 0) {
                emit_number(where_missing_value());
                return kWhereTypeNumber;
            }
        }
        Variable *v = length == 0 ? nullptr : var_find_by_name(env_, name);
        if (v == nullptr) fail_with("Invalid variable name: ", name, length);
        emit(var_is_string(v) ? kWhereStringVariable : kWhereVariable);
        emit_pointer(v);
        return var_is_string(v) ? kWhereTypeText : kWhereTypeNumber;
    }

    int parse_call() {
        int index = -1;
        for (int i = 0; i < kWhereFunctionCount; ++i) {
            if (equal_nocase(t_.where_name, std::strlen(t_.where_name), kWhereFunctions[i].name)) {
                index = i;
                break;
            }
        }
        if (index < 0) fail("Invalid function name");
        const WhereFunction &row = kWhereFunctions[index];
        // prior has no meaning in a filter that sees one record at a time.
        if (row.body == nullptr) fail("Function prior is not available");
        if (index == kWhereFnRand || index >= kWhereFnSampRand) {
            sampling_reseed();
            uses_sampling_ = true;
        }

        ++pos();  // the '('
        skip();
        int count = 0;
        if (*pos() == ')') {
            ++pos();
        } else {
            for (;;) {
                if (count >= row.arg_count) fail("Invalid function argument");
                parse_argument(index, row.arg_codes[count], count);
                ++count;
                skip();
                if (*pos() == ',') {
                    ++pos();
                    continue;
                }
                if (*pos() != ')') fail("Mismatched Parentheses");
                ++pos();
                break;
            }
        }
        if (count < row.arg_count) fail("Wrong number of function arguments");
        emit(kWhereCall);
        emit(static_cast<uint8_t>(index));
        return row.result_type;
    }

    void parse_argument(int function, uint8_t code, int n) {
        skip();
        if (code == kWhereArgKeyword) {
            parse_keyword(kWhereFunctions[function].keywords);
            return;
        }
        const int32_t start = position();
        const int type = parse_expression();
        if ((code == kWhereArgText && type != kWhereTypeText) || (code == kWhereArgNumber && type != kWhereTypeNumber))
            fail("Invalid function argument");
        // A constant fnumb format is checked now; one from the data is checked per record.
        if (function == kWhereFnFnumb && n == 0 && code_[start] == kWhereText &&
            start + 2 + code_[start + 1] == position()) {
            const char *format = reinterpret_cast<const char *>(code_ + start + 2);
            if (!where_fnumb_format_ok(format))
                fail_with("Invalid Function Parameter: ", format, std::strlen(format));
        }
    }

    // A keyword argument, emitted as its position in the function's list.
    void parse_keyword(const char *list) {
        const char *p = pos();
        const char *q = p;
        while (*q != '\0' && *q != ',' && *q != ')' && !where_is_space(*q)) ++q;
        const size_t length = static_cast<size_t>(q - p);
        char word[kKeywordMax + 1];
        const size_t kept = std::min<size_t>(length, kKeywordMax);
        for (size_t i = 0; i < kept; ++i) word[i] = where_lower(p[i]);
        word[kept] = '\0';
        pos() = q;
        int index = 0;
        for (const char *item = list; length <= kKeywordMax && *item != '\0'; ++index) {
            const char *comma = std::strchr(item, ',');
            const size_t n = comma != nullptr ? static_cast<size_t>(comma - item) : std::strlen(item);
            if (n == kept && std::memcmp(item, word, n) == 0) {
                emit_number(index);
                return;
            }
            if (comma == nullptr) break;
            item = comma + 1;
        }
        fail_with("Invalid Function Parameter: ", word, kept);
    }
};

void mark(const unsigned char *p) {
    if (auto *v = where_read_pointer<Variable>(p)) v->force_selected = 1;
}

}  // namespace

double where_missing_value() {
    constexpr uint64_t bits = 0x54C0000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool where_is_missing(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0x54C0000000000000ull;
}

void where_compile(Environment *env, const char *text, WhereCode **out) {
    Compiler compiler(env, text);
    compiler.compile();
    if (out == nullptr) return;
    const int32_t length = compiler.length();
    // One block: the header and then the code, which starts 8-byte aligned.
    auto *block = static_cast<unsigned char *>(mem_alloc(env, sizeof(WhereCode) + static_cast<uint64_t>(length), 0,
                                                         kWhereCodeTag));
    auto *code = reinterpret_cast<WhereCode *>(block);
    unsigned char *bytes = block + sizeof(WhereCode);
    std::memcpy(bytes, compiler.code(), static_cast<size_t>(length));
    code->code = bytes;
    code->length = length;
    *out = code;
    // The flag describes the filter that is installed, for the second pass of the optimiser.
    env->transfer.filter_uses_sampling = compiler.uses_sampling() ? 1 : 0;
}

void where_mark_variables(const WhereCode *code) {
    if (code == nullptr) return;
    const unsigned char *p = code->code;
    for (;;) {
        const uint8_t op = *p;
        if (op == kWhereEnd) return;
        if (op >= kWhereCompareNumber) {
            const uint8_t count = p[1];
            p += 3 + p[2];
            if (count == 0) {
                mark(p + 1);
                p += 9;
            } else {
                p += 8 * count;
            }
            ++p;  // the end of the list
            continue;
        }
        if (op >= kWhereCompareText) {
            ++p;
            while (*p != kWhereListEnd) {
                if (*p == kWhereEntryVariable) {
                    mark(p + 1);
                    p += 9;
                } else {
                    p += 1 + (*p & 0x7F);
                }
            }
            ++p;
            continue;
        }
        switch (op) {
            case kWhereNumber: p += 9; break;
            case kWherePaddedNumber: p += 2 + p[1] + 8; break;
            case kWhereText: p += 2 + p[1]; break;
            case kWhereVariable:
            case kWhereStringVariable:
                mark(p + 1);
                p += 9;
                break;
            case kWhereNumberAt:
            case kWhereTextAt: p += 9; break;
            case kWhereCall: p += 2; break;
            default: p += 1; break;
        }
    }
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_ParseWhere(int handle, const char *text, int keep) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const char *p = skip_space(text != nullptr ? text : "");
    // A leading WHERE, in any case, is passed over; "whereabouts = 1" names a variable.
    if (equal_nocase(p, std::min<size_t>(std::strlen(p), 5), "where") && !is_name_char(p[5])) p = skip_space(p + 5);
    if (*p == '\0') {
        if (keep != 0) {
            env->transfer.where_code = nullptr;
            env->transfer.filter_uses_sampling = 0;
        }
        return 0;
    }
    return guarded(env, -1, [&] {
        if (keep == 0) {
            where_compile(env, p, nullptr);
            return 0;
        }
        if (mem_general_arena_create(env) != 0) raise_fatal_error(env, "Out of memory at position %s", "2040");
        WhereCode *code = nullptr;
        where_compile(env, p, &code);
        env->transfer.where_code = code;
        where_mark_variables(code);
        return 0;
    });
}
