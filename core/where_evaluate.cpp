// The row-filter machine: runs compiled code over one record.
//
// A small stack machine with 16 operands. Constants and record values are read in place; only
// computed values (results of operators, comparisons and functions) are copies, and they share a
// value area of 520 bytes that is used as a stack, so an evaluation allocates nothing. A function
// writes its result into a result area of 272 bytes first.
#include <cstring>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/where.h"
#include "core/where_internal.h"
#include "platform/string_util.h"

namespace kr {

namespace {

int byte_of(char c) { return static_cast<unsigned char>(c); }

struct Operand {
    double number;
    const char *text;
    uint16_t copied;  // bytes this operand holds in the value area
};

class Machine {
public:
    Machine(Environment *env, const unsigned char *record, int32_t record_size)
        : env_(env), record_(record), record_size_(record_size < 0 ? 0 : static_cast<uint32_t>(record_size)) {}

    int run(const unsigned char *p);

private:
    Environment *env_;
    const unsigned char *record_;
    uint32_t record_size_;
    int count_ = 0;
    Operand stack_[kWhereStackDepth];
    size_t value_used_ = 0;
    alignas(8) char value_area_[kWhereValueArea];
    WhereResult result_;

    [[noreturn]] void overflow() { raise_fatal_error(env_, "Operand Stack overflow", nullptr); }

    void push(double number, const char *text, uint16_t copied) {
        if (count_ >= kWhereStackDepth) overflow();
        stack_[count_++] = Operand{number, text, copied};
    }
    void push_number(double number) { push(number, nullptr, 0); }
    void push_text(const char *text) { push(0, text, 0); }
    // A computed value: numbers take their 8 bytes of the value area, texts their bytes and NUL.
    void push_number_copy(double number) {
        if (value_used_ + sizeof(double) > sizeof value_area_) overflow();
        value_used_ += sizeof(double);
        push(number, nullptr, sizeof(double));
    }
    void push_text_copy(const char *text) {
        const size_t n = std::strlen(text) + 1;
        if (value_used_ + n > sizeof value_area_) overflow();
        char *copy = value_area_ + value_used_;
        std::memcpy(copy, text, n);
        value_used_ += n;
        push(0, copy, static_cast<uint16_t>(n));
    }
    // Popping a copy frees its room; its bytes stay readable until the next copy is pushed.
    Operand pop() {
        if (count_ == 0) crash_trap(env_);
        Operand o = stack_[--count_];
        value_used_ -= o.copied;
        return o;
    }

    // A variable's value in the record; one that is missing now, or that the record does not
    // hold (no record, or a variable laid out after the filter was set), reads as missing.
    double variable_number(const Variable *v) const {
        if (v->missing_now != 0 || record_ == nullptr || v->offset > record_size_ ||
            record_size_ - v->offset < sizeof(double))
            return where_missing_value();
        return where_read_double(record_ + v->offset);
    }
    const char *variable_text(const Variable *v) const {
        if (v->missing_now != 0 || record_ == nullptr || v->offset >= record_size_) return "";
        return reinterpret_cast<const char *>(record_ + v->offset);
    }

    const unsigned char *compare_text_block(const unsigned char *p, uint8_t relation);
    const unsigned char *compare_number_block(const unsigned char *p, uint8_t relation);
    const unsigned char *call(const unsigned char *p);
};

bool passes(uint8_t relation, int c) {
    switch (relation) {
        case kRelEqual: return c == 0;
        case kRelNotEqual: return c != 0;
        case kRelLess: return c < 0;
        case kRelGreater: return c > 0;
        case kRelLessEqual: return c <= 0;
        default: return c >= 0;
    }
}

// Equal passes when some entry matches; every other relation needs all entries to pass, so
// x = 1, 2 tests membership and x <> 1, 2 that x is none of them.
const unsigned char *Machine::compare_text_block(const unsigned char *p, uint8_t relation) {
    const Operand left = pop();
    const char *a = left.text;
    while (where_is_space(*a)) ++a;
    bool any = false, all = true;
    while (*p != kWhereListEnd) {
        int c;
        if (*p == kWhereEntryVariable) {
            c = where_text_compare(a, variable_text(where_read_pointer<const Variable>(p + 1)));
            p += 9;
        } else {
            const char *entry = reinterpret_cast<const char *>(p + 1);
            c = (*p & kWherePatternBit) != 0 ? (where_wildcard_match(a, entry) ? 0 : 1) : where_text_compare(a, entry);
            p += 1 + (*p & 0x7F);
        }
        const bool ok = passes(relation, c);
        any = any || ok;
        all = all && ok;
        if (relation == kRelEqual && ok) {
            while (*p != kWhereListEnd) p += *p == kWhereEntryVariable ? 9 : 1 + (*p & 0x7F);
            break;
        }
    }
    push_number_copy(relation == kRelEqual ? any : all);
    return p + 1;
}

const unsigned char *Machine::compare_number_block(const unsigned char *p, uint8_t relation) {
    const double a = pop().number;
    const uint8_t count = p[0];
    p += 2 + p[1];
    bool any = false, all = true;
    if (count == 0) {
        // One variable on the right side.
        const bool ok = passes(relation, where_compare_numbers(a, variable_number(where_read_pointer<const Variable>(p + 1))));
        any = all = ok;
        p += 9;
    } else {
        for (uint8_t i = 0; i < count; ++i) {
            const bool ok = passes(relation, where_compare_numbers(a, where_read_double(p + 8 * i)));
            any = any || ok;
            all = all && ok;
            if (relation == kRelEqual && ok) break;
        }
        p += 8 * count;
    }
    push_number_copy(relation == kRelEqual ? any : all);
    return p + 1;
}

const unsigned char *Machine::call(const unsigned char *p) {
    const WhereFunction &f = kWhereFunctions[*p];
    WhereValue args[kWhereMaxArguments];
    for (int i = f.arg_count - 1; i >= 0; --i) {
        const Operand o = pop();
        args[i] = WhereValue{o.number, o.text != nullptr ? o.text : ""};
    }
    result_.number = 0;
    result_.text[0] = '\0';
    f.body(args, &result_);
    // The arguments' copies were popped above, so the result may take their room.
    if (f.result_type == kWhereTypeText) push_text_copy(result_.text);
    else push_number_copy(result_.number);
    return p + 1;
}

int Machine::run(const unsigned char *p) {
    for (;;) {
        const uint8_t op = *p++;
        if (op >= kWhereCompareNumber) {
            p = compare_number_block(p, static_cast<uint8_t>(op & 0x1F));
            continue;
        }
        if (op >= kWhereCompareText) {
            p = compare_text_block(p, static_cast<uint8_t>(op & 0x1F));
            continue;
        }
        switch (op) {
            case kWhereEnd: return count_ > 0 && pop().number != 0 ? 1 : 0;
            case kWhereNumber:
                push_number(where_read_double(p));
                p += 8;
                break;
            case kWherePaddedNumber:
                p += 1 + *p;
                push_number(where_read_double(p));
                p += 8;
                break;
            case kWhereText:
                push_text(reinterpret_cast<const char *>(p + 1));
                p += 1 + *p;
                break;
            case kWhereVariable:
                push_number(variable_number(where_read_pointer<const Variable>(p)));
                p += 8;
                break;
            case kWhereStringVariable:
                push_text(variable_text(where_read_pointer<const Variable>(p)));
                p += 8;
                break;
            case kWhereNumberAt:
                push_number(*where_read_pointer<const double>(p));
                p += 8;
                break;
            case kWhereTextAt: {
                const char *text = *where_read_pointer<char *const>(p);
                push_text(text != nullptr ? text : "");
                p += 8;
                break;
            }
            case kWhereNot: push_number_copy(pop().number == 0 ? 1 : 0); break;
            case kWhereNegate: push_number_copy(-pop().number); break;
            case kWhereCall: p = call(p); break;
            default: {
                const double b = pop().number;
                const double a = pop().number;
                double r = 0;
                switch (op) {
                    case kWhereAnd: r = a != 0 && b != 0; break;
                    case kWhereOr: r = a != 0 || b != 0; break;
                    case kWhereAdd: r = a + b; break;
                    case kWhereSubtract: r = a - b; break;
                    case kWhereMultiply: r = a * b; break;
                    case kWhereDivide: r = b == 0 ? 0 : a / b; break;
                    case kWhereRemainder: {
                        // Both sides truncated to 32 bits; by 0 or by -1 the remainder is 0 (the
                        // latter would trap for the smallest integer).
                        const int32_t x = trunc_to_i32(a), y = trunc_to_i32(b);
                        r = y == 0 || y == -1 ? 0 : x % y;
                        break;
                    }
                    default: crash_trap(env_);
                }
                push_number_copy(r);
                break;
            }
        }
    }
}

}  // namespace

int where_text_compare(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const int c = byte_of(where_lower(*a)) - byte_of(where_lower(*b));
        if (c != 0 || *a == '\0') return c;
    }
}

// '*' matches any run, '?' one character. The last '*' is remembered and, on a mismatch, made to
// take one more character: linear in practice and never exponential.
bool where_wildcard_match(const char *text, const char *pattern) {
    const char *t = text, *p = pattern;
    const char *star = nullptr, *resume = nullptr;
    while (*t != '\0') {
        if (*p == '*') {
            star = ++p;
            resume = t;
        } else if (*p == '?' || (*p != '\0' && *p == where_upper(*t))) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            p = star;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

int where_compare_numbers(double a, double b) {
    if (where_is_missing(a)) return where_is_missing(b) ? 0 : -1;
    if (b > a) return -1;
    if (a == b) return 0;
    return 1;
}

int where_eval(Environment *env, const WhereCode *code, const unsigned char *record, int32_t record_size) {
    Machine machine(env, record, record_size);
    return machine.run(code->code);
}

bool where_evaluate(Environment *env) {
    const TransferState &t = env->transfer;
    if (t.where_code == nullptr) return true;
    return where_eval(env, t.where_code, t.record_buffer, t.record_buffer_size) != 0;
}

}  // namespace kr
