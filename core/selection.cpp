/*
 * Turns text that names variables into changes of their selection marks or types. A list is split
 * into tokens; walk_token resolves each one to a group, a range, a pattern or a single name and
 * hands the variables it finds to a callback, which sets the mark or requests the type. The counts
 * go back to the list functions, which leave a summary or an error in the environment's message. A
 * list may instead point to a file of names, which is read in full before a variable changes.
 * KR_SetVarSelectName has a smaller range parser of its own that also takes positions.
 */
#include "core/selection.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/type_change.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// The first name token may also end at "=" ("keep = a b", "=a b" for a type list).
constexpr const char *kFirstSeparators = " ,=";
constexpr const char *kSeparators = " ,";

constexpr size_t kListEchoLimit = 512;
constexpr size_t kPathEchoLimit = 260;
// A name file larger than this is not a list of names; it is refused like one that cannot be held.
constexpr size_t kVarNameFileMax = size_t{64} << 20;
constexpr int32_t kVarNameFileBlock = 65536;

// Folds ASCII letters only. Bytes from 0x80 on pass unchanged, so other letters in UTF-8 names are
// compared with their case, whatever the locale.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

bool equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Bytes of the UTF-8 character that starts at p (1 for a stray byte), never past the end.
size_t char_bytes(const char *p) {
    int n = utf8_seq_len(p);
    if (n < 1) return 1;
    for (int i = 1; i < n; ++i)
        if (p[i] == '\0') return static_cast<size_t>(i);
    return static_cast<size_t>(n);
}

// Upper case, and every run of "*" and "?" written as its "?" characters followed by one "*"
// when the run held a "*": matching then needs to remember one star only.
std::string normalise_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '*' && pattern[i] != '?') {
            out += static_cast<char>(fold(static_cast<unsigned char>(pattern[i++])));
            continue;
        }
        bool star = false;
        for (; i < pattern.size() && (pattern[i] == '*' || pattern[i] == '?'); ++i) {
            if (pattern[i] == '*') star = true;
            else out += '?';
        }
        if (star) out += '*';
    }
    return out;
}

bool is_pattern(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// Greedy match with one backtracking point (the last star), on a normalised pattern.
bool match_normalised(const char *p, const char *s) {
    // star points just behind the last star, resume at the place in the name where the rest was
    // last tried; a star first takes nothing. For "*AB" on "aab" the B fails at the second a,
    // resume moves to 1, and "AB" matches there. Earlier stars need no retry, because the last one
    // can absorb whatever they could have taken.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*s != '\0') {
        if (*p == '?') {
            ++p;
            s += char_bytes(s);
        } else if (*p == '*') {
            star = ++p;
            resume = s;
        } else if (*p != '\0' && *p == static_cast<char>(fold(static_cast<unsigned char>(*s)))) {
            ++p;
            ++s;
        } else if (star != nullptr) {
            p = star;
            // Moving by a whole character keeps the retry from starting inside a UTF-8 sequence,
            // where "?" would count wrongly.
            resume += char_bytes(resume);
            s = resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // The name is used up, so a literal or a "?" left in the pattern means failure. An empty name
    // matches just an empty pattern or a star.
    return *p == '\0';
}

enum class GroupKind { none, numbers, dates, times };

// Keywords need the leading underscore and ignore case. walk_token asks here first, so a keyword
// wins over a variable of the same name.
GroupKind group_of(const char *token) {
    if (token[0] != '_') return GroupKind::none;
    if (equal_nocase(token + 1, "NUMBERS")) return GroupKind::numbers;
    if (equal_nocase(token + 1, "DATES")) return GroupKind::dates;
    if (equal_nocase(token + 1, "TIMES")) return GroupKind::times;
    return GroupKind::none;
}

bool in_group(const Variable *v, GroupKind group) {
    switch (group) {
        case GroupKind::numbers: return v->type >= kTypeByte && v->type <= kTypeDouble;
        case GroupKind::dates: return v->type >= kTypeDate && v->type <= kTypeDateTime;
        case GroupKind::times: return v->type == kTypeTime;
        case GroupKind::none: break;
    }
    return false;
}

struct WalkResult {
    int64_t count = 0;         // variables the visit accepted
    bool stopped = false;      // the visit refused one and the walk ended there
    bool empty_group = false;  // a group keyword whose group has no variable
};

// Visits, in dictionary order, every variable a token names; visit answers false to stop.
template <class Visit>
WalkResult walk_token(Environment *env, const char *token, Visit &&visit) {
    // The forms are tried in a fixed order: group keyword, range, pattern, plain name. A token
    // that finds nothing leaves count at 0, and empty_group then tells an empty group from an
    // unknown name. A refused variable is not counted.
    WalkResult r;
    auto take = [&](Variable *v) {
        if (!visit(v)) {
            r.stopped = true;
            return false;
        }
        ++r.count;
        return true;
    };

    if (GroupKind group = group_of(token); group != GroupKind::none) {
        bool any = false;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
            if (!in_group(v, group)) continue;
            any = true;
            if (!take(v)) break;
        }
        r.empty_group = !any;
        return r;
    }

    const std::string_view text(token);
    // The first "-" or ":" makes the token a range, so a name that holds one cannot be given as a
    // plain token: "a-b-c" starts at a and looks for an end named "b-c".
    const size_t dash = text.find_first_of("-:");
    if (dash != std::string_view::npos) {
        const std::string first(text.substr(0, dash));
        const std::string last(text.substr(dash + 1));
        Variable *start = nullptr;
        // The start may be a pattern, whose first match in dictionary order opens the range; the
        // end is compared as plain text. With an empty start, as in "-b", start stays null and
        // nothing is visited.
        if (is_pattern(first)) {
            const std::string pattern = normalise_pattern(first);
            for (Variable *v = env->transfer.variables; v != nullptr && start == nullptr; v = v->next)
                if (match_normalised(pattern.c_str(), v->name)) start = v;
        } else if (!first.empty()) {
            start = var_find_by_name(env, first.c_str());
        }
        // The end may be the start itself ("a-a" names a alone); a missing end runs to the last
        // variable.
        for (Variable *v = start; v != nullptr; v = v->next)
            if (!take(v) || equal_nocase(v->name, last.c_str())) break;
        return r;
    }

    if (is_pattern(text)) {
        const std::string pattern = normalise_pattern(text);
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            if (match_normalised(pattern.c_str(), v->name) && !take(v)) break;
        return r;
    }

    if (Variable *v = var_find_by_name(env, token)) take(v);
    return r;
}

int32_t clamp_count(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

template <class... Args>
void put_message(Environment *env, FormatFor<Args...> format, Args... args) {
    // All messages share this one buffer, so each replaces the one before, and an argument must
    // not point into it.
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer, format, args...);
    t.message = t.message_buffer;
}

// "3 variables were kept", "1 variable was changed".
void put_summary(Environment *env, int64_t count, const char *done) {
    put_message(env, "%d variable%s %s", clamp_count(count), count == 1 ? " was" : "s were", done);
}

// The next token of a type list: split at every separator, quotes included.
bool next_plain_token(std::string_view text, size_t &position, const char *separators, std::string &token) {
    const size_t start = text.find_first_not_of(separators, position);
    if (start == std::string_view::npos) {
        position = text.size();
        return false;
    }
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    token.assign(text.substr(start, end - start));
    // position stays on the separator behind the token, not past it, because type_request_list
    // looks there for "=".
    position = end;
    return true;
}

// The file name after "@", without the quotes it may be written in.
std::string file_name_of(const char *token) {
    std::string_view name(token + 1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return std::string(name);
}

// Reads the "@" file of a list. true and its text; false after the error was put in place.
bool load_name_file(Environment *env, const char *token, std::string &text) {
    const std::string path = file_name_of(token);
    const int r = read_var_name_file(env, path.c_str(), text);
    // Thrown so that the handlers in keep_drop_list and type_request_list report it. A file over
    // the size limit takes the same way.
    if (r == -2) throw std::bad_alloc();
    if (r != 0) {
        put_message(env, "Cannot open variable name file: %s", echo_text(path.c_str(), kPathEchoLimit).c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string echo_text(const char *text, size_t limit) {
    std::string out;
    if (text == nullptr) return out;
    size_t i = 0;
    while (text[i] != '\0') {
        const size_t n = char_bytes(text + i);
        // limit counts bytes of the text, without the dots. A character that would cross it is
        // left out whole: with a limit of 4, "abcde" gives "abcd...".
        if (i + n > limit) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) out += '?';
        else out.append(text + i, n);
        i += n;
    }
    return out;
}

bool wildcard_match(const char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr) return false;
    return match_normalised(normalise_pattern(pattern).c_str(), name);
}

// Answers 0 with the names in text, -1 when there is no path or the file does not open, and -2
// when memory runs out or the text grows past kVarNameFileMax. After a failure text is empty.
int read_var_name_file(Environment *env, const char *path, std::string &text) {
    text.clear();
    if (path == nullptr || path[0] == '\0') return -1;
    FileObject *f = fobj_open(env, path, "rb", kVarNameFileBlock);
    if (f == nullptr) return -1;
    int result = 0;
    try {
        // Comments run from "//" to the line end; a lone "/" stays. Line ends and tabs separate
        // names; other control bytes go. Bytes from 0x80 on are kept: they make up UTF-8 names.
        bool in_comment = false, slash = false;
        // Both flags live outside the read loop, so a comment sign split between two blocks is
        // still recognised. A slash is held back until the next byte decides: in "a/b" the b
        // releases it, while a second slash starts a comment and drops both.
        auto accept = [&](unsigned char c) {
            if (c == '\n' || c == '\r') {
                if (slash) text += '/';
                in_comment = slash = false;
                text += ' ';
                return;
            }
            if (in_comment) return;
            if (c == '/') {
                if (slash) {
                    in_comment = true;
                    slash = false;
                } else {
                    slash = true;
                }
                return;
            }
            if (slash) {
                text += '/';
                slash = false;
            }
            if (c == '\t') text += ' ';
            else if (c >= 0x20 && c != 0x7F) text += static_cast<char>(c);
        };
        std::string block(static_cast<size_t>(kVarNameFileBlock), '\0');
        for (;;) {
            const int32_t n = fobj_read(f, block.data(), kVarNameFileBlock);
            if (n <= 0) break;
            for (int32_t i = 0; i < n; ++i) accept(static_cast<unsigned char>(block[static_cast<size_t>(i)]));
            // Measures the text kept, not the file: comments and dropped control bytes do not add
            // to it. The test runs once per block, so text can pass the limit by up to about a
            // block before it is refused.
            if (text.size() > kVarNameFileMax) {
                result = -2;
                break;
            }
            if (n < kVarNameFileBlock) break;
        }
        // A file may end on a lone slash, with no later byte to release it.
        if (slash && !in_comment) text += '/';
    } catch (const std::bad_alloc &) {
        result = -2;
    }
    fobj_close(f);
    if (result != 0) text.clear();
    return result;
}

// Answers the number of variables set, 0 when the token names none, and -1 when it is the keyword
// of a group the dictionary has no variable for.
int keep_drop_token(Environment *env, const char *token, int flag) {
    if (token == nullptr || token[0] == '\0') return 0;
    const uint16_t value = flag != 0 ? 1 : 0;
    WalkResult r = walk_token(env, token, [value](Variable *v) {
        v->selected = value;
        return true;
    });
    if (r.empty_group) return -1;
    return clamp_count(r.count);
}

// mode selects drop, a keyword at the head of the list, or, with other values, keep. The answer is
// the count, negative for drop. 0 stands both for a failure and for a list that named nothing, so
// the message has to tell them apart.
int keep_drop_list(Environment *env, const char *list, int mode, int reset) {
    try {
        const std::string text = list != nullptr ? list : "";
        TokenizerState list_tokens;
        bool drop = mode == kSelectModeDrop;
        if (mode == kSelectModeFromKeyword) {
            const char *keyword = next_token_quoted(text.c_str(), kFirstSeparators, &list_tokens);
            if (keyword == nullptr || (!equal_nocase(keyword, "drop") && !equal_nocase(keyword, "keep"))) {
                put_message(env, "Incorrect Syntax in Drop/Keep statement: %s",
                            echo_text(text.c_str(), kListEchoLimit).c_str());
                return 0;
            }
            drop = equal_nocase(keyword, "drop");
        }

        // The "@" file is read before anything changes, so a list whose file is missing leaves
        // the selection as it was.
        const char *source = text.c_str();
        TokenizerState file_tokens;
        TokenizerState *tokens = &list_tokens;
        std::string file_text;
        const char *token = next_token_quoted(source, kFirstSeparators, tokens);
        // The "=" that ends the first name token is used up by it, as a blank would be.
        if (token != nullptr && source[tokens->position] == '=') ++tokens->position;
        // The file replaces the list: tokens after the "@" name are not looked at. The test is
        // made once, so an "@" token later in the list or inside the file is taken as a variable
        // name.
        if (token != nullptr && token[0] == '@') {
            if (!load_name_file(env, token, file_text)) return 0;
            source = file_text.c_str();
            tokens = &file_tokens;
            token = next_token_quoted(source, kSeparators, tokens);
        }

        // The reset sets the opposite of what the tokens will set: all on before a drop, all off
        // before a keep. With it, a keep list without names leaves nothing selected.
        if (reset != 0)
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = drop ? 1 : 0;

        const bool go_on = option_flag(env, kOptDropKeepContinue);
        int64_t count = 0;
        for (; token != nullptr; token = next_token_quoted(source, kSeparators, tokens)) {
            // -1, a group without variables, enters neither branch: no count and no error. A
            // variable named by two tokens is counted twice, so "a a" reports 2.
            const int r = keep_drop_token(env, token, drop ? 0 : 1);
            if (r > 0) {
                count += r;
                if (message_wanted(env, kMsgInfo))
                    send_message(env, kMsgInfo, "%s %s %s %s", "Info:\t", "Variable:", echo_text(token).c_str(),
                                 drop ? "was dropped" : "was kept");
            } else if (r == 0) {
                // Ending the list here leaves the reset and the marks set by earlier tokens in
                // place.
                if (!go_on) {
                    put_message(env, "Bad variable: %s in Keep/Drop processing", echo_text(token).c_str());
                    return 0;
                }
                if (message_wanted(env, kMsgWarnings))
                    send_message(env, kMsgWarnings, "%s %s %s %s", "Warning:", "Bad variable:", echo_text(token).c_str(),
                                 "in Keep/Drop processing");
            }
        }
        put_summary(env, count, drop ? "dropped" : "kept");
        return drop ? -clamp_count(count) : clamp_count(count);
    } catch (const std::bad_alloc &) {
        set_message(env, "Out of Memory - Drop/Keep Processing");
        return 0;
    }
}

// Answers the requested type when the variable already has it, the former type after a change, and
// -1 when the change is not allowed. type_request_token takes 1 and above as accepted, so a
// variable that already had the type is counted too.
int request_variable_type(Environment *env, Variable *v, int32_t type_code) {
    const int old_type = v->type;
    if (old_type == type_code) {
        send_message(env, kMsgInfo, "%s The variable <%s> was skipped because it already has the requested type [%s].",
                     "Info:\t", v->name, var_type_name(static_cast<unsigned>(type_code)));
        return type_code;
    }
    if (!type_request_allowed(env, old_type, type_code)) {
        send_message(env, kMsgErrors,
                     "%s The requested data type [%s] could not be assigned to the variable <%s>, having type [%s].",
                     "Error:\t", var_type_name(static_cast<unsigned>(type_code)), v->name,
                     var_type_name(static_cast<unsigned>(old_type)));
        return -1;
    }
    var_apply_type(v, type_code);
    send_message(env, kMsgInfo,
                 "%s The requested data type [%s] has been assigned to the variable <%s>, previously having type [%s].",
                 "Info:\t", var_type_name(static_cast<unsigned>(type_code)), v->name,
                 var_type_name(static_cast<unsigned>(old_type)));
    return old_type;
}

// Answers -2 when a variable was refused, -1 for an empty group, 0 for an unknown name, else the
// count. *count is filled even with -2, since the variables before the refusal keep their new
// type.
int type_request_token(Environment *env, const char *token, int32_t type_code, int32_t *count) {
    if (count != nullptr) *count = 0;
    if (token == nullptr || token[0] == '\0') return 0;
    WalkResult r = walk_token(env, token, [&](Variable *v) { return request_variable_type(env, v, type_code) >= 1; });
    if (count != nullptr) *count = clamp_count(r.count);
    if (r.stopped) return -2;
    if (r.empty_group) return -1;
    return clamp_count(r.count);
}

int type_request_list(Environment *env, const char *list, int32_t type_code) {
    try {
        const std::string text = list != nullptr ? list : "";
        std::string_view source = text;
        std::string file_text, token;
        size_t position = 0;
        bool more = next_plain_token(source, position, kFirstSeparators, token);
        // Later tokens are split at blanks and commas alone, so an "=" left here would open the
        // next one: "a=b" would go on with "=b".
        if (more && position < source.size() && source[position] == '=') ++position;
        if (more && token[0] == '@') {
            if (!load_name_file(env, token.c_str(), file_text)) return -1;
            // source is only a view, so file_text is declared outside this block to outlive the
            // loop below.
            source = file_text;
            position = 0;
            more = next_plain_token(source, position, kSeparators, token);
        }
        int64_t total = 0;
        for (; more; more = next_plain_token(source, position, kSeparators, token)) {
            int32_t changed = 0;
            // No option lets this list go on: the first unknown name or refused type ends it, and
            // types changed before that stay changed. An empty group, -1, is passed over.
            const int r = type_request_token(env, token.c_str(), type_code, &changed);
            if (r > 0) {
                total += r;
            } else if (r == 0) {
                put_message(env, "Bad variable: %s in Quick Type Changer processing", echo_text(token.c_str()).c_str());
                return -1;
            } else if (r == -2) {
                if (changed < 2)
                    put_message(env, "Bad new variable type. Only 1 variable has been assigned the new type. Please see "
                                     "log for details.");
                else
                    put_message(env, "Bad new variable type. Only %d variables have been assigned the new type. Please "
                                     "see log for details.",
                                changed);
                return -1;
            }
        }
        put_summary(env, total, "changed");
        return 0;
    } catch (const std::bad_alloc &) {
        set_message(env, "Out of Memory - Drop/Keep Processing");
        return -1;
    }
}

}  // namespace kr

using namespace kr;

namespace {

// The end of a KR_SetVarSelectName range: a 1-based position (text that reads as a non-zero
// number) or a name.
struct SelectEnd {
    std::string text;
    int64_t position = 0;

    // Trims blanks, then takes the text as a position if all of it is a number: " 12 " gives 12,
    // while "12a", "0" and a number too large for 64 bits leave position at 0, which means a name.
    explicit SelectEnd(std::string_view t) {
        const size_t a = t.find_first_not_of(' ');
        const size_t b = t.find_last_not_of(' ');
        text = a == std::string_view::npos ? std::string() : std::string(t.substr(a, b - a + 1));
        int64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec == std::errc{} && r.ptr == text.data() + text.size()) position = n;
    }
    // Both readings are tried, so "3" finds the third variable or one named 3, whichever the walk
    // meets first.
    bool matches(const Variable *v, int64_t at) const {
        return (position != 0 && at == position) || equal_nocase(v->name, text.c_str());
    }
};

}  // namespace

extern "C" KR_API int KR_SetVarSelect(int handle, int index, int flag) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    // A variable of undefined type keeps its mark, and the call still answers 0.
    if (v->type != kTypeUndefined) v->selected = flag != 0 ? 1 : 0;
    return 0;
}

extern "C" KR_API int KR_GetVarSelect(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    return v != nullptr ? v->selected : -1;
}

extern "C" KR_API int KR_SelectAllVarsExt(int handle, int flag) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (env->transfer.variables == nullptr) return -1;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = flag != 0 ? 1 : 0;
    return 0;
}

extern "C" KR_API int KR_SelectAllVars(int handle) { return KR_SelectAllVarsExt(handle, 1); }

extern "C" KR_API int KR_SetVarSelectName(int handle, const char *specification, int flag) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (specification == nullptr) return -1;
    // Answers the 0-based index of the last variable set. For "2-3" on a, b, c the first loop
    // stops at b with at = 2, and the second sets b and c and answers 2.
    return guarded(env, -1, [&] {
        const std::string_view spec(specification);
        const size_t dash = spec.find_first_of("-:");
        // Without a separator dash is npos and substr takes the whole text. Group keywords and
        // wildcards are not expanded here; they are compared as names.
        const SelectEnd first(spec.substr(0, dash));
        const bool range = dash != std::string_view::npos;
        const SelectEnd last(range ? spec.substr(dash + 1) : std::string_view());
        const uint16_t value = flag != 0 ? 1 : 0;
        int64_t at = 1;
        Variable *v = env->transfer.variables;
        for (; v != nullptr && !first.matches(v, at); v = v->next) ++at;
        if (v == nullptr) return -1;
        for (; v != nullptr; v = v->next, ++at) {
            v->selected = value;
            if (!range || last.matches(v, at)) return clamp_count(at - 1);
        }
        // Reached when the end of a range is not found; the variables from its start to the last
        // one have been set by then.
        return -1;
    });
}

extern "C" KR_API int KR_DoVarSelect(int handle, const char *list, int mode, int reset) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    env->transfer.message = env->transfer.message_buffer;
    return guarded(env, 0, [&] { return keep_drop_list(env, list, mode, reset); });
}
