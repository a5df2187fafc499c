#include "formats/text/programs/syntax_tokenizer.h"

#include <cstring>

#include "platform/string_util.h"

namespace kr {

namespace {

bool is_quote(unsigned char c) { return c == '\'' || c == '"'; }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The bytes of the character at p (limit bytes available): a whole UTF-8 character, or 1 for a
// byte that does not begin one. *code receives what the membership test sees: the ASCII byte, the
// code point of a longer character, or the lone byte read as signed.
int step(const char *p, int32_t limit, int32_t *code) {
    const unsigned char lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int count = limit > 4 ? 4 : static_cast<int>(limit);
    const int32_t cp = utf8_decode_char(p, &count);
    const int announced = utf8_seq_len(p);
    if (cp < 0 || count < 2 || announced != count) {
        *code = static_cast<signed char>(lead);
        return 1;
    }
    *code = cp;
    return count;
}

bool in_set(int32_t c, const char *set, int32_t *resume) {
    int32_t member = 0;
    syntax_char_in_set(nullptr, c, set, &member, resume);
    return member != 0;
}

// Copies n bytes of source into destination (capacity bytes, at least 1), each doubled quote of
// either kind written once, stopping at a NUL or before a character that would not fit.
int32_t copy_collapsed(char *destination, int32_t capacity, const char *source, int32_t n) {
    int32_t out = 0;
    int32_t i = 0;
    while (i < n && source[i] != '\0') {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        if (is_quote(c) && i + 1 < n && static_cast<unsigned char>(source[i + 1]) == c) {
            if (out + 1 >= capacity) break;
            destination[out++] = static_cast<char>(c);
            i += 2;
            continue;
        }
        int32_t code = 0;
        const int bytes = step(source + i, n - i, &code);
        if (out + bytes >= capacity) break;
        std::memcpy(destination + out, source + i, static_cast<size_t>(bytes));
        out += bytes;
        i += bytes;
    }
    destination[out] = '\0';
    return out;
}

}  // namespace

int32_t syntax_char_in_set(Environment *, int32_t c, const char *set, int32_t *member, int32_t *resume) {
    if (member == nullptr) return kTokenNoMemberOut;
    *member = 0;
    if (c == 0) {
        *member = 1;
        return 0;
    }
    if (set == nullptr || set[0] == '\0') return 0;
    if (c < 32) {
        *member = 1;
        return 0;
    }
    if (c > 255) return 0;
    int32_t start = resume != nullptr ? *resume : 0;
    const int32_t size = static_cast<int32_t>(std::strlen(set));
    if (start < 0 || start > size) start = 0;
    for (int32_t i = start; i < size; ++i) {
        if (static_cast<unsigned char>(set[i]) == static_cast<uint32_t>(c)) {
            *member = 1;
            if (resume != nullptr) *resume = i;
            return 0;
        }
    }
    return 0;
}

int32_t syntax_copy_token(char *destination, const char *source, int32_t n) {
    if (n < 0) n = 0;
    return copy_collapsed(destination, n + 1, source, n);
}

int32_t syntax_next_token(Environment *, const char *text, int32_t length, const char *skip, const char *terminators,
                          char *token, int32_t capacity, int32_t *token_length, int32_t *next_position,
                          int32_t *prefix_out, int32_t *terminator_out, int32_t start_rule) {
    if (text == nullptr) text = "";
    // The scan ends at the length or at a NUL, whichever comes first.
    int32_t end = 0;
    if (length <= 0) {
        end = static_cast<int32_t>(::strnlen(text, INT32_MAX - 1));
    } else {
        const void *nul = std::memchr(text, 0, static_cast<size_t>(length));
        end = nul != nullptr ? static_cast<int32_t>(static_cast<const char *>(nul) - text) : length;
    }
    const int32_t whole = length <= 0 ? end : length;

    int32_t prefix = end == 0 ? 0 : kTokenNoChar;
    int32_t terminator = kTokenNoChar;
    int32_t next = 0;
    int32_t start = -1;      // first byte of the token
    int32_t stop = -1;       // the byte after its last one
    bool after_bang = false;
    bool quoted = false;

    int32_t pos = 0;
    // Before a token.
    while (pos <= end) {
        if (pos == end) break;
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) break;  // a character beyond ASCII never starts or precedes a token
        if (in_set(c, skip, nullptr)) {
            prefix = c;
            ++pos;
            continue;
        }
        if (c == '!') {
            after_bang = true;
            ++pos;
            continue;
        }
        if (is_quote(c)) {
            prefix = c;
            quoted = true;
            start = pos + 1;
            break;
        }
        const bool starts = start_rule == kTokenStartAny || (start_rule == kTokenStartLetter && is_letter(c)) ||
                            (start_rule == kTokenStartDigit && is_digit(c));
        if (starts) {
            start = pos;
            break;
        }
        if ((start_rule == kTokenStartLetter || start_rule == kTokenStartDigit) && prefix == kTokenNoChar) prefix = c;
        ++pos;
    }

    if (start >= 0 && quoted) {
        const unsigned char q = static_cast<unsigned char>(text[start - 1]);
        pos = start;
        while (true) {
            if (pos >= end) {  // never closed: the token runs to the end of the text
                stop = end;
                next = whole + 1;
                break;
            }
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (is_quote(c)) {
                if (pos + 1 < end && static_cast<unsigned char>(text[pos + 1]) == c) {
                    pos += 2;
                    continue;
                }
                if (c == q || pos + 1 == end) {
                    stop = pos;
                    terminator = c;
                    next = pos + 1;
                    break;
                }
                ++pos;
                continue;
            }
            int32_t code = 0;
            pos += step(text + pos, end - pos, &code);
        }
    } else if (start >= 0) {
        int32_t resume = 0;
        pos = start;
        while (true) {
            if (pos >= end) {
                // The end of the text ends a token still running; a run of terminators before it
                // keeps its last terminator.
                if (stop < 0) {
                    stop = end;
                    terminator = 0;
                    next = whole + 1;
                }
                break;
            }
            int32_t code = 0;
            const int bytes = step(text + pos, end - pos, &code);
            if (in_set(code, terminators, &resume)) {
                if (stop < 0) stop = pos;
                terminator = static_cast<unsigned char>(text[pos]);
                next = pos + bytes;
            } else if (stop >= 0) {
                break;
            } else {
                resume = 0;
            }
            pos += bytes;
        }
    } else if (after_bang) {
        next = whole + 1;
    }

    int32_t written = 0;
    if (start >= 0 && stop > start) {
        if (token != nullptr && capacity > 0) written = copy_collapsed(token, capacity, text + start, stop - start);
        else written = 0;
        if (token == nullptr || capacity <= 0) {
            // Without room the length still tells what the token holds.
            for (int32_t i = start; i < stop; ++i) {
                const unsigned char c = static_cast<unsigned char>(text[i]);
                if (is_quote(c) && i + 1 < stop && static_cast<unsigned char>(text[i + 1]) == c) ++i;
                ++written;
            }
        }
    } else if (token != nullptr && capacity > 0) {
        token[0] = '\0';
    }
    if (token_length != nullptr) *token_length = written;
    if (next_position != nullptr) *next_position = next;
    if (prefix_out != nullptr) *prefix_out = prefix;
    if (terminator_out != nullptr) *terminator_out = terminator;
    return 0;
}

int32_t syntax_next_token_trimmed(Environment *env, const char *text, int32_t length, const char *skip,
                                  const char *terminators, char *token, int32_t capacity, int32_t *token_length,
                                  int32_t *next_position, int32_t *prefix, int32_t *terminator, int32_t start_rule) {
    int32_t n = 0;
    syntax_next_token(env, text, length, skip, terminators, token, capacity, &n, next_position, prefix, terminator,
                      start_rule);
    if (token != nullptr && capacity > 0) {
        int32_t cut = n;
        while (cut > 0 && token[cut - 1] == ' ') --cut;
        if (n >= 2 || cut == 0) {
            n = cut;
            token[n] = '\0';
        }
    }
    if (token_length != nullptr) *token_length = n;
    return 0;
}

}  // namespace kr
