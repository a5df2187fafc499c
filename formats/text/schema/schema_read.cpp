// The schema reader (see schema_read.h).
//
// Lines: an empty line is skipped; "//" starts a comment wherever it stands, quotes included (a
// line with only blanks before it is skipped whole); a line starting with a blank or a TAB
// continues the statement, any other line starts one, and a '+' or '-' in its first column is
// dropped. Tokens: separated by blank, TAB, CR, LF and FF; a token opened by '"' or '\'' runs to
// the same quote (no escape; apostrophes mark a string value for VALUE LABELS); one opened by
// '(', '[' or '{' runs to its closing bracket, keeping the opening one; blanks before the closing
// character are dropped. A line that starts a statement is preceded by the marker token "~~",
// and every statement ends at a token starting with '~' or at an empty token.
#include "formats/text/schema/schema_read.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/text/delimited.h"
#include "formats/text/line_reader.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "formats/text/text_parse.h"
#include "formats/text/text_settings.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/string_util.h"
#include "platform/text_input_stream.h"

namespace kr {

namespace {

constexpr int32_t kFixedId = 46;
constexpr int32_t kInlineId = 53;
constexpr int32_t kDelimitedId = 55;
constexpr int32_t kBomRefused = -798;
constexpr int32_t kLineWidth = 65534;
// The marker token is not counted: 254 tokens and the marker give a starting line the same 255
// entries that a continuation line may have.
constexpr int32_t kStatementTokens = 254;
constexpr int32_t kContinuationTokens = 255;
constexpr int32_t kSpecItems = 80;
constexpr int32_t kColumnMax = 64000;
constexpr int32_t kRangeMax = 64000;
constexpr size_t kVariablesMax = 1000000;
constexpr int32_t kRecordLength = 64000;
// Line numbers are kept from 0, so the highest is 65534, which fits the 16 bits of input_line.
constexpr int32_t kRecordLines = 65535;
constexpr size_t kDatePatternMax = 31;
constexpr size_t kStringValueMax = 32768;
constexpr size_t kShortValue = 16;
constexpr size_t kQuotedMax = 200;  // bytes of a token quoted into a message
// The largest count that the 16-bit label_count of a variable can hold.
constexpr size_t kLabelSetMax = 65535;
constexpr int32_t kDataBuffer = 8192;
constexpr int32_t kDelimitedStringWidth = 255;
constexpr char kMarker[] = "~~";

// The words that FORMAT takes as delimiters.
struct DelimiterWord {
    const char *word;
    char delimiter;
};
constexpr DelimiterWord kDelimiterWords[] = {{"commas", ','}, {"tabs", '\t'}, {"spaces", ' '}, {"semicolons", ';'}};

struct Token {
    std::string text;
    bool quoted = false;  // quoted with apostrophes
};

// One variable of the list with what only the schema says of it.
struct SchemaVar {
    Variable *variable;
    std::string tag;  // the value-label set it uses
};

// Lives in the transfer's input_state and outlasts the parsing: sch_skip_header_lines takes
// first_line from it, and sch_close_input the saved text settings.
struct SchemaState : ModuleState {
    // Tokens of the current line and the cursor.
    std::vector<Token> tokens;
    size_t cursor = 0;
    bool ended = false;
    int32_t line_number = 0;
    int64_t line_start = 0;  // where the line of the current tokens starts in the input file
    int64_t line_end = 0;    // ... and where it ends

    // Starts as fixed. FORMAT switches it to delimited, and a field number given with a variable
    // then turns it into the free layout, which sch_read_dict changes back when the fields are in
    // plain order.
    int32_t layout = kSchemaFixed;
    int32_t record_line = 0;
    int32_t lines_per_case = 1;
    int32_t record_length = 0;
    int32_t largest_record_length = 0;
    int32_t first_line = 0;
    std::string data_file;
    bool inline_data = false;
    bool no_opt = false;
    bool no_opt_told = false;

    // The previous single fixed variable (gap and overlap warnings): its name and end column.
    std::string previous_name;
    // Holds the column after the variable, counted from 1: columns 1-5 leave 6 here. 0 means that
    // there is no variable to compare the next one with.
    int64_t previous_end = 0;
    Variable *tail = nullptr;
    std::vector<SchemaVar> vars;

    // Text settings FORMAT delimited changed, given back at close.
    bool settings_saved = false;
    char saved_delimiter = 0;
    uint8_t saved_detect_delimiter = 0;
    int32_t saved_names_line = 0;
    uint8_t saved_detect_names = 0;
};

// Creates the state at the first call and returns the same object afterwards. The functions that
// may run without a parsed schema use state_as instead and handle null.
SchemaState &state_of(Environment *env) {
    SchemaState *s = state_as<SchemaState>(env->transfer.input_state);
    return s != nullptr ? *s : make_state<SchemaState>(env->transfer.input_state);
}

// The lengths must agree first, so "fix" does not match "fixed", and strncasecmp stays inside a
// view that has no terminating NUL.
bool iequals(std::string_view a, const char *b) {
    const size_t n = std::strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Looks at the first character alone, so a quoted label that begins with '~' ends its statement as
// the marker does. Tokens that pass this test are not empty, which lets the callers read their
// first character without a further check.
bool is_end(const std::string &token) { return token.empty() || token[0] == '~'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A token for a message: cut to kQuotedMax bytes, at a character boundary.
std::string quoted(std::string_view token) {
    if (token.size() <= kQuotedMax) return std::string(token);
    // If byte 200 is a UTF-8 continuation byte, the cut moves back to the start of its character.
    // A three-byte character at 199 to 201 is dropped whole, and 199 bytes remain.
    size_t n = kQuotedMax;
    while (n > 0 && (static_cast<unsigned char>(token[n]) & 0xC0) == 0x80) --n;
    return std::string(token.substr(0, n));
}

// "Schema Error at line %d - " and the message (with its %s or %d argument), then the error exit.
[[noreturn]] void schema_error(Environment *env, const char *message, std::string_view argument = {}) {
    char composed[528];
    const std::string arg = quoted(argument);
    format_raise_message(composed, sizeof composed, message, arg.empty() ? nullptr : arg.c_str());
    char text[600];
    format_message(text, sizeof text, "Schema Error at line %d - %s", state_of(env).line_number, composed);
    // The text goes through "%s" because it can hold words of the schema, and a percent sign in
    // them must not be read as a format.
    raise_fatal_error(env, "%s", text);
}

// For errors that concern the data file or a value rather than a place in the schema: the message
// carries no line number. The argument is shortened as in schema_error.
[[noreturn]] void raise_with(Environment *env, const char *message, std::string_view argument) {
    const std::string arg = quoted(argument);
    raise_fatal_error(env, message, arg.c_str());
}

// ---- Lines and tokens -----------------------------------------------------------------------

void split_line(Environment *env, SchemaState &s, const char *line, int32_t length) {
    std::string_view text(line, static_cast<size_t>(length));
    const size_t comment = text.find("//");
    if (comment != std::string_view::npos) {
        // A comment line adds no token, not even the marker, so a statement goes on across it.
        if (text.find_first_not_of(' ') >= comment) return;  // a comment line
        text = text.substr(0, comment);
    }
    if (text.empty()) return;
    const bool starts = text[0] != ' ' && text[0] != '\t';
    // The marker is what ends the statement before: the readers stop at it, push it back, and
    // parse_schema passes over it. A line that starts with a blank adds its tokens without one and
    // so stays in the running statement.
    if (starts) {
        s.tokens.push_back({kMarker, false});
        if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    }
    const int32_t limit = starts ? kStatementTokens : kContinuationTokens;
    int32_t count = 0;
    size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        if (i >= text.size()) break;
        // Tested after the separators have been skipped, so the warning appears only when there is
        // a further token. A starting line with exactly 254 tokens passes silently.
        if (count == limit) {
            send_message(env, kMsgWarnings, "%s The tokens after the first %d on line %d of the schema are ignored.",
                         "Warning:", limit, s.line_number);
            break;
        }
        const char c = text[i];
        Token token;
        char close = 0;
        if (c == '"' || c == '\'')
            close = c;
        else if (c == '(')
            close = ')';
        else if (c == '[')
            close = ']';
        else if (c == '{')
            close = '}';
        if (close != 0) {
            // The opening bracket is kept because specification tells a format, missing values and
            // a label apart by it: "(F8.2)" becomes "(F8.2", while a quoted "Age" becomes Age.
            const bool keep_open = c != '"' && c != '\'';
            const size_t start = keep_open ? i : i + 1;
            // The first closing character ends the token, so brackets do not nest. Without one the
            // token takes the rest of the line, since it cannot continue on the next.
            size_t end = text.find(close, i + 1);
            const size_t stop = end == std::string_view::npos ? text.size() : end;
            // Trims blanks before the closing character, but not past the opening bracket: "( )"
            // becomes "(" and still counts as a format item.
            size_t last = stop;
            while (last > start + (keep_open ? 1 : 0) && text[last - 1] == ' ') --last;
            token.text.assign(text.substr(start, last - start));
            token.quoted = c == '\'';
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            // A bare token ends at a separator and nowhere else. A bracket directly after a name
            // therefore belongs to the name: "age (F3)" gives two tokens, "age(F3)" one.
            const size_t start = i;
            while (i < text.size() && !separator(text[i])) ++i;
            token.text.assign(text.substr(start, i - start));
        }
        s.tokens.push_back(std::move(token));
        ++count;
    }
}

// Makes a token available at the cursor, reading lines as needed: false at the end of the input.
bool fill(Environment *env, SchemaState &s) {
    // A loop, because empty lines and comment lines yield no token. New lines are read only after
    // the tokens of the current one are used up.
    while (s.cursor >= s.tokens.size()) {
        if (s.ended) return false;
        char *line = nullptr;
        int32_t length = 0;
        // Both ends of the line are noted: encoding_statement returns to the start to read a line
        // again, and parse_schema goes to the end to find the data after DATA.
        s.line_start = fobj_tell64(env->transfer.input_file);
        if (txt_read_line(env, &line, &length) != 1) {
            s.ended = true;
            return false;
        }
        ++s.line_number;
        s.line_end = fobj_tell64(env->transfer.input_file);
        // This ends the life of the tokens that next_token and peek_token returned by reference. A
        // caller that needs a token after asking for another one has to copy it.
        s.tokens.clear();
        s.cursor = 0;
        split_line(env, s, line, length);
    }
    return true;
}

// Stands for the end of the input. Its empty text makes is_end true, and since it is static a
// reference to it stays valid.
const Token kNoToken{};

const Token &next_token(Environment *env, SchemaState &s) {
    if (!fill(env, s)) return kNoToken;
    return s.tokens[s.cursor++];
}
const Token &peek_token(Environment *env, SchemaState &s) {
    if (!fill(env, s)) return kNoToken;
    return s.tokens[s.cursor];
}
// Goes back over the token just returned. This works because fill runs before a token is taken,
// not after, so the token is still in the list and the cursor is at least 1.
void push_back(SchemaState &s) {
    if (s.cursor > 0) --s.cursor;
}

// A token whose first character is a tag character: the rest of it, or false.
bool strip_tag(const Environment *env, const std::string &token, std::string *rest, bool backslash_only = false) {
    // The backslash itself opens a tag whatever the encoding: "\sexlab" gives "sexlab".
    if (!token.empty() && token[0] == '\\') {
        *rest = token.substr(1);
        return true;
    }
    if (backslash_only) return false;
    // Where the text state names another character for the backslash, that character opens a tag
    // as well. Callers that pass backslash_only do not accept it.
    const int32_t cp = env->transfer.text_io.backslash_code_point;
    if (cp <= 0 || cp == '\\' || token.empty()) return false;
    // On entry n is the number of bytes that may be looked at, afterwards the length of the
    // decoded character, which is then cut off the token.
    int n = static_cast<int>(std::min<size_t>(token.size(), 4));
    if (utf8_decode_char(token.c_str(), &n) != cp || n <= 0) return false;
    *rest = token.substr(static_cast<size_t>(n));
    return true;
}

// Reads the number at the start of the text: "12ab" gives 12, and text without a number gives 0,
// which the callers' range checks have to deal with. Values outside 32 bits are clamped.
int32_t integer_of(const std::string &token) {
    const long value = std::strtol(token.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void skip_statement(Environment *env, SchemaState &s) {
    for (;;) {
        const Token &t = next_token(env, s);
        if (is_end(t.text)) {
            // A marker goes back so that the statement loop sees it. The end of the input does
            // not: it left the cursor where it was, and stepping back would return the last token
            // a second time.
            if (!t.text.empty()) push_back(s);
            return;
        }
    }
}

// ---- FORMAT, ENCODING, FILE, NO-OPT -----------------------------------------------------------

void format_statement(Environment *env, SchemaState &s) {
    // Copied, not held by reference, because reading the delimiter can replace the token list.
    const Token word = next_token(env, s);
    if (iequals(word.text, "fixed")) {
        s.layout = kSchemaFixed;
    } else if (iequals(word.text, "delimited") || iequals(word.text, "free")) {
        const Token d = next_token(env, s);
        if (is_end(d.text))
            raise_fatal_error(env, "Expecting delmiter specification after \"delimited\" keyword", nullptr);
        char delimiter = 0;
        for (const DelimiterWord &w : kDelimiterWords)
            if (iequals(d.text, w.word)) delimiter = w.delimiter;
        std::string rest;
        // Any single byte may be named by writing it as a tag: "\|" gives '|'. Longer tags leave
        // the delimiter at 0 and end in the error below.
        if (delimiter == 0 && strip_tag(env, d.text, &rest) && rest.size() == 1) delimiter = rest[0];
        if (delimiter == 0) schema_error(env, "Do not recognize delimiter '%s;", d.text);
        s.layout = kSchemaDelimited;
        env->transfer.input_format_id = kDelimitedId;
        TextOptions &o = env->text_options;
        // Saved once, so a second FORMAT statement does not store the settings of the first as the
        // caller's.
        if (!s.settings_saved) {
            s.settings_saved = true;
            s.saved_delimiter = o.input_delimiter;
            s.saved_detect_delimiter = o.detect_delimiter;
            s.saved_names_line = o.names_line;
            s.saved_detect_names = o.detect_names_line;
        }
        txt_save_delimiter(env, 1);
        txt_set_delimiter_dir(o, static_cast<unsigned char>(delimiter), 1);
        txt_set_read_vnames(env, 0);
    } else {
        schema_error(env, "Expecting format type 'fixed' or 'delimited'");
    }
    skip_statement(env, s);
}

void encoding_statement(Environment *env, SchemaState &s) {
    TransferState &t = env->transfer;
    // The line of the keyword itself. If the statement ends on the same line, nothing has been
    // read ahead and nothing needs to be read again.
    const int32_t statement_line = s.line_number;
    bool changed = false;
    for (;;) {
        const Token &name = next_token(env, s);
        if (is_end(name.text)) {
            if (!name.text.empty()) push_back(s);
            // The line that ended the statement was read in the old encoding: it is read again.
            if (changed && s.line_number > statement_line && !s.ended &&
                fobj_seek64(t.input_file, s.line_start, SEEK_SET) >= 0) {
                s.tokens.clear();
                s.cursor = 0;
                --s.line_number;
            }
            return;
        }
        // The line reader already converts from this encoding, so closing it and reading the next
        // line again would gain nothing.
        const Encoder &aux = t.input_encoders[1];
        if (aux.has_converter() && aux.from_name != nullptr && strcasecmp(aux.from_name, name.text.c_str()) == 0)
            continue;
        t.file_input_encoding = mem_strdup(env, name.text.c_str());
        changed = true;
        // Dropping the converter and its ready flag together lets the line reader set up a new one
        // from the name just stored.
        enc_close(env, kInputArea, 1);
        t.text_io.line_encoder_ready = false;
    }
}

void file_statement(Environment *env, SchemaState &s) {
    for (;;) {
        const Token &t = next_token(env, s);
        if (is_end(t.text)) {
            if (!t.text.empty()) push_back(s);
            return;
        }
        // Only a token with a dot is taken for a file name, and the last one wins. Without one
        // data_file stays as it was, and if that is empty resolve_data_file derives the name from
        // the schema's.
        if (t.text.find('.') != std::string::npos) s.data_file = t.text;
    }
}

// ---- DATA LIST ----------------------------------------------------------------------------------

struct FormatItem {
    bool given = false;
    uint16_t type = kTypeFloat;
    int32_t width = 0;  // 0: none
    int32_t decimals = 0;
    std::string pattern;
};

// Takes a format item with its opening bracket. Date and time pictures are recognised first; what
// remains is read as letter, width and decimals, so "(F8.2" gives a float of width 8 with 2
// decimals.
void parse_format(Environment *env, const std::string &item, FormatItem *f) {
    const std::string text = item.substr(1);
    f->given = true;
    f->type = kTypeFloat;
    auto has = [&](const char *set) { return text.find_first_of(set) != std::string::npos; };
    if (!text.empty()) {
        bool date = false, time = false;
        if (text.find('%') == std::string::npos) {
            const char c = text[0];
            // A width after 'A' or a leading 'F' rules out a picture: "A10" is a string format.
            // "YYYY-MM-DD" is a date by its Y, "HH:MM" a time by its H, and a text with both is a
            // datetime.
            const bool picture = (c != 'A' && c != 'a' && c != 'F' && c != 'f') ||
                                 ((c == 'A' || c == 'a') && (text.size() < 2 || !is_digit(text[1])));
            if (picture) {
                time = has("HShs");
                date = has("Yy");
            }
        } else {
            // With percent codes other letters decide, because 'M' stands for minutes here:
            // "%H:%M" is a time, "%d.%m.%Y" a date by its 'm'.
            date = has("mbBAa");
            time = has("H");
        }
        if (date || time) {
            f->type = date && time ? kTypeDateTime : date ? kTypeDate : kTypeTime;
            // Longer patterns are cut to 31 bytes. A picture returns before the width is parsed,
            // so date variables take their width from the columns.
            f->pattern = text.substr(0, kDatePatternMax);
            return;
        }
    }
    size_t i = 0;
    while (i < text.size() && (is_letter(text[i]) || text[i] == '$')) ++i;
    const std::string word = text.substr(0, i);
    size_t digits = i;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    // The digit count is tested before the value, so a long run of digits is refused without being
    // converted.
    if (digits - i > 5 || (digits > i && integer_of(text.substr(i, digits - i)) > kColumnMax))
        schema_error(env, "The format width must lie in the range 1-64000: %s", item);
    f->width = digits > i ? integer_of(text.substr(i, digits - i)) : 0;
    if (digits < text.size() && text[digits] == '.') {
        size_t end = digits + 1;
        while (end < text.size() && is_digit(text[end])) ++end;
        const std::string places = text.substr(digits + 1, end - digits - 1);
        // Two digits at most and a value up to 10. "F8." has no digits after the dot and gives 0
        // decimals.
        if (places.size() > 2 || integer_of(places) > 10)
            schema_error(env, "Implied decimal points must be in the range 1-10");
        f->decimals = integer_of(places);
    }
    // Words such as "COMMA8" get here. Width and decimals have been stored above, so the variable
    // is still read with width 8, as a float.
    if (word.size() != 1 || word[0] == '$') {
        send_message(
            env, kMsgWarnings,
            "%s The format (%s) is neither a date pattern nor a type letter; the variable is read as a number.",
            "Warning:", quoted(text).c_str());
        return;
    }
    switch (word[0]) {
        case 'A':
        case 'a':
        case 'S':
        case 's': f->type = kTypeString; break;
        case 'B':
        case 'b': f->type = kTypeByte; break;
        case 'I':
        case 'i': f->type = kTypeInt; break;
        case 'L':
        case 'l': f->type = kTypeLong; break;
        case 'D':
        case 'd': f->type = kTypeDouble; break;
        default: f->type = kTypeFloat; break;
    }
}

struct MissingItem {
    uint8_t kind = 0;
    double value = 0;
};

// "[v,>=a,<=b,<c,>d]": at most three items; a blank ends the list.
int parse_missing(Environment *env, const std::string &item, MissingItem out[kMissingSlots]) {
    const std::string text = item.substr(1);
    int count = 0;
    size_t i = 0;
    // Stops after as many items as a variable has slots; text behind the last slot is not looked
    // at.
    while (i < text.size() && text[i] != ' ' && count < kMissingSlots) {
        uint8_t kind = kMissingDiscrete;
        // The two-character signs are tested first. Otherwise "<=5" would be taken as '<' followed
        // by "=5", which is not a number.
        if (text.compare(i, 2, ">=") == 0)
            kind = kMissingAtOrAbove, i += 2;
        else if (text.compare(i, 2, "<=") == 0)
            kind = kMissingAtOrBelow, i += 2;
        else if (text[i] == '<')
            kind = kMissingBelow, ++i;
        else if (text[i] == '>')
            kind = kMissingAbove, ++i;
        // Collects the characters a number may contain, in any order, and leaves the judgement to
        // strtod: "1-2" is collected whole, strtod stops at the '-', and the item is an error.
        const size_t start = i;
        while (i < text.size() && std::strchr("0123456789-.eE+", text[i]) != nullptr && text[i] != '\0') ++i;
        const std::string number = text.substr(start, i - start);
        char *end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        if (number.empty() || end == nullptr || *end != '\0') schema_error(env, "Error in Missing Values: %s", item);
        out[count++] = {kind, value};
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] != ' ') schema_error(env, "Error in Missing Values: %s", item);
        break;
    }
    // The first ">=" directly followed by "<=" with a value not below it is a closed range.
    for (int k = 0; k + 1 < count; ++k) {
        // In ">=5,<=9" the first slot becomes the low end of a range, and the second keeps its
        // kind and serves as the high end in sch_is_user_missing. ">=9,<=5" stays two separate
        // conditions.
        if (out[k].kind == kMissingAtOrAbove) {
            if (out[k + 1].kind == kMissingAtOrBelow && out[k + 1].value >= out[k].value)
                out[k].kind = kMissingRangeLow;
            break;
        }
    }
    return count;
}

// First and last column (1-based) of a columns item.
void parse_columns(Environment *env, const std::string &item, int64_t *first, int64_t *last) {
    const size_t dash = item.find('-');
    auto number = [&](const std::string &digits) -> int64_t {
        // At most six digits, so the conversion cannot overflow; the real limit is checked at the
        // end. An empty side, as in "5-", is refused here too.
        if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), is_digit))
            schema_error(env, "Invalid column specification: %s", item);
        return std::strtol(digits.c_str(), nullptr, 10);
    };
    if (dash == std::string::npos) {
        // A field number or a column: the digits at its start.
        size_t n = 0;
        while (n < item.size() && is_digit(item[n])) ++n;
        *first = *last = number(item.substr(0, n));
    } else {
        *first = number(item.substr(0, dash));
        *last = number(item.substr(dash + 1));
    }
    // Columns count from 1, and both ends must lie within 64000. "7-7" is a valid field of one
    // column, "9-5" is not.
    if (*first < 1 || *first > kColumnMax || *last < *first || *last > kColumnMax)
        schema_error(env, "Invalid column specification: %s", item);
}

// The names of "first TO last": the first name's prefix and the numbers from the first name's to
// the last name's, each with at least the first name's digit count.
std::vector<std::string> range_names(Environment *env, const std::string &first, const std::string &last) {
    // Gives the position where the trailing digits begin: 1 for "q01". A result equal to the
    // length means that the name has no number.
    auto digits_at_end = [](const std::string &name) {
        size_t n = name.size();
        while (n > 0 && is_digit(name[n - 1])) --n;
        return n;
    };
    const size_t a = digits_at_end(first), b = digits_at_end(last);
    const size_t width = first.size() - a;
    // Both names need a number of at most nine digits, which fits a 32-bit long. The prefix of the
    // last name is not compared with the first.
    if (width == 0 || last.size() == b || width > 9 || last.size() - b > 9)
        schema_error(env, "Invalid variable range: %s", first + " TO " + last);
    const long from = std::strtol(first.c_str() + a, nullptr, 10);
    const long to = std::strtol(last.c_str() + b, nullptr, 10);
    // The difference must stay below 64000, so a range yields at most 64000 names and at least
    // one.
    if (to < from || to - from >= kRangeMax) schema_error(env, "Invalid variable range: %s", first + " TO " + last);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(to - from + 1));
    const std::string prefix = first.substr(0, a);
    for (long k = from; k <= to; ++k) {
        std::string digits = std::to_string(k);
        // Pads to the digit count of the first name and lets longer numbers grow: "q08 TO q10"
        // gives q08, q09 and q10, while "x9 TO x11" gives x9, x10 and x11.
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        std::string name = prefix + digits;
        if (name.size() > kVarNameMax) name.resize(kVarNameMax);
        names.push_back(std::move(name));
    }
    return names;
}

// The dictionary gets its own copy from the environment's memory, because the text of a token goes
// away when fill reads the next line.
char *arena_text(Environment *env, const std::string &text) { return mem_strndup(env, text.data(), text.size()); }

// An empty label changes nothing, so a label set earlier is kept; a later one that is not empty
// replaces it.
void set_label(Environment *env, Variable *v, const std::string &label) {
    if (label.empty()) return;
    v->label = arena_text(env, label);
    v->label_length = static_cast<uint32_t>(label.size());
    env->transfer.has_variable_labels = 1;
}

// after_name: columns, a bracket item or a second name may follow. expect_columns: the names are
// complete after TO or a second name, and columns are due. complete: the next plain word belongs
// to another variable.
enum class SpecState { after_name, expect_columns, complete };

// Gathers the items after a name and creates the variables afterwards, since TO, the columns and
// the format together decide names and widths. A plain word in state complete goes back and
// becomes the first name of the next call.
void specification(Environment *env, SchemaState &s, const std::string &first_name) {
    TransferState &t = env->transfer;
    if (first_name.size() > kVarNameMax) schema_error(env, "Variable name [%s] is too long", first_name);
    const bool fixed = s.layout == kSchemaFixed;
    std::vector<std::string> names{first_name};
    std::string range_last;
    bool range = false;
    // Delimited data need no columns, so a variable counts as complete from its name on, and each
    // further plain word starts a new one.
    SpecState state = fixed ? SpecState::after_name : SpecState::complete;
    std::string columns, label, tag, previous = first_name;
    FormatItem format;
    MissingItem missing[kMissingSlots];
    int missing_count = 0;
    // Limits one specification to 79 tokens after the name. TO and LRECL advance the counter once
    // more for the token they consume with them.
    for (int items = 1; items < kSpecItems; ++items) {
        const Token token = next_token(env, s);
        if (is_end(token.text)) {
            if (!token.text.empty()) push_back(s);
            break;
        }
        const std::string &x = token.text;
        const bool is_columns = is_digit(x[0]);
        if (state == SpecState::expect_columns && !is_columns && !iequals(x, "LRECL"))
            schema_error(
                env,
                "expecting column specification - read: %s.\nIn case of variable list it should include only 2 "
                "variables.",
                previous);
        std::string rest;
        if (iequals(x, "TO")) {
            const Token last = next_token(env, s);
            if (is_end(last.text)) schema_error(env, "Invalid variable range: %s", first_name + " TO");
            range = true;
            range_last = last.text;
            if (fixed) state = SpecState::expect_columns;
            ++items;
        } else if (iequals(x, "LRECL")) {
            // Ends the names; its number counts as the columns.
            const Token n = next_token(env, s);
            if (is_end(n.text)) {
                if (!n.text.empty()) push_back(s);
                break;
            }
            columns = n.text;
            state = SpecState::complete;
            ++items;
        } else if (is_columns) {
            columns = x;
            state = SpecState::complete;
        } else if (x[0] == '(') {
            parse_format(env, x, &format);
        } else if (x[0] == '[') {
            // Parsed into a fresh array and copied whole, so that a second list replaces the first
            // instead of mixing with its slots.
            MissingItem parsed[kMissingSlots];
            const int n = parse_missing(env, x, parsed);
            std::copy(parsed, parsed + kMissingSlots, missing);
            missing_count = n;
        } else if (x[0] == '{') {
            label = x.substr(1);
        } else if (strip_tag(env, x, &rest)) {
            tag = rest;
        } else {
            if (state == SpecState::complete) {
                push_back(s);
                break;
            }
            if (x.size() > kVarNameMax) schema_error(env, "Variable name [%s] is too long", x);
            // The second name of a list without TO. A third one meets state expect_columns and is
            // refused.
            names.push_back(x);
            state = SpecState::expect_columns;
        }
        previous = x;
    }
    if (range) names = range_names(env, first_name, range_last);
    if (s.vars.size() + names.size() > kVariablesMax)
        schema_error(env, "The schema defines more than 1000000 variables: %s", names.back());

    int64_t first = 0, last = 0;
    if (!columns.empty()) parse_columns(env, columns, &first, &last);
    const int64_t count = static_cast<int64_t>(names.size());
    int64_t width = 0;
    if (fixed) {
        // The columns are shared out equally: "a b 1-10" gives both names 5. The division drops a
        // remainder, so 1-10 for three names gives 3 each and leaves column 10 unread. Without
        // columns a single name gets 1, and a list gets 0 and ends in the error below.
        width = (last - first + 1) / count;
        if (width <= 0 && !(count == 1 && format.width > 0))
            schema_error(env, "The width of the variable [%s] is  not defined.", names.front());
    } else {
        // A string field without a width would get a record slot too small for any text; it is
        // given the common string width instead.
        width = format.width > 0 || format.type != kTypeString ? format.width : kDelimitedStringWidth;
    }
    // A field number was given, so fields may be out of order or left out. sch_read_dict decides
    // once all variables are known.
    if (!fixed && !columns.empty()) s.layout = kSchemaFree;
    const bool single = count == 1;
    // From here on columns count from 0, as read_field expects them in input_position: column 5 of
    // the schema becomes 4.
    int64_t column = first > 0 ? first - 1 : 0;
    int64_t field = column;  // delimited layouts: one field per name from the given one on
    for (const std::string &name : names) {
        Variable *v = var_list_append(env, s.tail);
        s.tail = v;
        var_set_name(env, v, name.c_str(), name.size());
        v->type = format.type;
        if (format.type >= kTypeDate && format.type <= kTypeDateTime) v->date_pattern = arena_text(env, format.pattern);
        int64_t w = width;
        // Only a single variable is compared with its predecessor and may take its width from the
        // format. The names of a list lie side by side by construction.
        if (fixed && single) {
            const int64_t start = first > 0 ? first : 1;
            if (s.previous_end > 0) {
                if (start > s.previous_end + 1)
                    send_message(env, kMsgWarnings, "%s There is a gap between variables  [%s] and [%s].",
                                 "Warning:", s.previous_name.c_str(), v->name);
                else if (start < s.previous_end)
                    send_message(env, kMsgWarnings, "%s Variables  [%s] and [%s] overlap.",
                                 "Warning:", s.previous_name.c_str(), v->name);
            }
            // Two columns outrank the format, and the format outranks a single column: "age 5-7
            // (F4)" keeps width 3 with a warning, "age 5 (F3)" gets width 3 from the format.
            if (format.width == 0) {
                send_message(env, kMsgInfo, "%s Width [%d] of variable [%s] is defined by the column offset.",
                             "Info:\t", static_cast<int>(w), v->name);
            } else if (last > first) {
                if (format.width != w)
                    send_message(
                        env, kMsgWarnings,
                        "%s The format width [%d] for variable [%s] does not match the column offsets  [%d-%d], "
                        "width[%d]   and will be ignored.",
                        "Warning:", format.width, v->name, static_cast<int>(first), static_cast<int>(last),
                        static_cast<int>(w));
            } else {
                w = format.width;
                send_message(env, kMsgInfo, "%s Width of variable [%s] is defined by the format with [%d].", "Info:\t",
                             v->name, format.width);
            }
            s.previous_name = v->name;
            // Uses the width as finally decided: "age 5 (F3)" gives 8, so a next variable starting
            // at column 7 is reported as an overlap.
            s.previous_end = start + w;
        } else if (fixed) {
            // A list interrupts the comparison; the next single variable has no predecessor and
            // gets neither warning.
            s.previous_name.clear();
            s.previous_end = 0;
            send_message(env, kMsgInfo, "%s Width [%d] of variable [%s] is defined by the column offset.", "Info:\t",
                         static_cast<int>(w), v->name);
        }
        v->print_width = static_cast<int32_t>(w);
        v->input_width = static_cast<uint32_t>(w);
        v->decimals = static_cast<uint8_t>(format.decimals);
        v->implied_decimals = static_cast<uint16_t>(format.decimals);
        v->input_line = static_cast<uint16_t>(s.record_line);
        v->input_position = static_cast<uint32_t>(fixed ? column : field);
        set_label(env, v, label);
        for (int k = 0; k < missing_count; ++k) {
            v->missing_kind[k] = missing[k].kind;
            v->missing_value[k] = missing[k].value;
        }
        // Records the tag with the variable, because the value labels usually follow later and
        // complete_set finds its variables by it.
        s.vars.push_back({v, tag});
        if (fixed) {
            // A width taken from the format can pass the column limit: column 64000 with width
            // 64000 reaches 127999. The line width is raised to match, and the record reader sizes
            // its buffer by it.
            const int64_t reach = column + w;
            if (reach > env->text_options.line_width) env->text_options.line_width = static_cast<int32_t>(reach);
            column += w;
        }
        ++field;
    }
    s.lines_per_case = std::max(s.lines_per_case, s.record_line + 1);
    t.variable_count = static_cast<int32_t>(s.vars.size());
}

void data_list_statement(Environment *env, SchemaState &s) {
    for (;;) {
        const Token token = next_token(env, s);
        if (is_end(token.text)) {
            if (!token.text.empty()) push_back(s);
            return;
        }
        const std::string &x = token.text;
        // Tokens that begin with a dot are passed over, so a statement may be closed with a single
        // dot.
        if (x[0] == '.') continue;
        if (iequals(x, "LRECL")) {
            const Token n = next_token(env, s);
            const int32_t length = integer_of(n.text);
            // A missing or unreadable number arrives here as 0 and is refused along with the
            // values that are too large.
            if (length < 1 || length > kRecordLength) raise_with(env, "Invalid record length %s", n.text);
            s.record_length = length;
            s.largest_record_length = std::max(s.largest_record_length, length);
            continue;
        }
        if (x[0] == '/') {
            size_t i = 0;
            while (i < x.size() && x[i] == '/') ++i;
            // Each slash moves one line on. A number after the slashes replaces the result and
            // counts from 1: "/" leads from line index 0 to 1, "/3" to index 2 from anywhere.
            s.record_line += static_cast<int32_t>(i);
            size_t d = i;
            while (d < x.size() && is_digit(x[d])) ++d;
            if (d > i) {
                if (d - i > 5) schema_error(env, "Invalid record line: %s", x);
                s.record_line = integer_of(x.substr(i, d - i)) - 1;
            }
            // "/0" comes out as -1 and is refused here, as is a line that input_line could not
            // hold.
            if (s.record_line < 0 || s.record_line >= kRecordLines) schema_error(env, "Invalid record line: %s", x);
            while (d < x.size() && x[d] == ' ') ++d;
            // A name may follow in the same token: "/2age" sets the second line and starts the
            // variable age.
            if (d < x.size() && (is_letter(x[d]) || x[d] == '#')) specification(env, s, x.substr(d));
            continue;
        }
        specification(env, s, x);
    }
}

// ---- VARIABLE LABELS, VALUE LABELS, ATTRIBUTES -------------------------------------------------

Variable *find_var(Environment *env, const std::string &name) { return var_find_by_name(env, name.c_str()); }

void variable_labels_statement(Environment *env, SchemaState &s) {
    // Labels are attached to existing variables by name, so the data list has to come before this
    // statement; it is not kept for later.
    if (env->transfer.variables == nullptr) schema_error(env, "Data list must preceed variable labels statement");
    for (;;) {
        const Token name = next_token(env, s);
        if (is_end(name.text)) {
            if (!name.text.empty()) push_back(s);
            return;
        }
        if (name.text[0] == '.') continue;
        Variable *v = find_var(env, name.text);
        if (v == nullptr) schema_error(env, "Problem in Variable Label - invalid variable name: %s", name.text);
        const Token label = next_token(env, s);
        if (is_end(label.text)) schema_error(env, "Problem in Variable Label - Missing label");
        // A label that begins with a dot leaves the variable's label as it is, though the name
        // before it must still exist.
        if (label.text[0] == '.') continue;
        set_label(env, v, label.text);
    }
}

// One value of a set while the statement is being read. It holds a string value, a number or a
// missing code, and gets its label from the token after it.
struct LabelEntry {
    bool is_string = false;
    std::string value_text;
    double value = 0;
    uint32_t missing_code = 0;
    bool has_label = false;
    std::string label;
};

// Turns the collected entries into one array and hands the same array to each variable that
// carries the tag. The variables have to exist already; a set whose tag no variable uses is
// attached to nothing.
void complete_set(Environment *env, SchemaState &s, const std::string &name, std::vector<LabelEntry> &entries) {
    TransferState &t = env->transfer;
    if (entries.empty()) return;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * entries.size(), 1, 0));
    bool any_string = false;
    uint32_t coded = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const LabelEntry &e = entries[k];
        ValueLabel &l = labels[k];
        if (e.is_string) {
            any_string = true;
            l.value_text = arena_text(env, e.value_text);
            l.value_length = static_cast<int32_t>(e.value_text.size());
        } else {
            l.value = e.value;
        }
        l.missing_code = e.missing_code;
        // Counts the entries that stand for a missing code, while label_count takes in all
        // entries, these included.
        if (e.missing_code != 0) ++coded;
        if (e.has_label) {
            l.label = arena_text(env, e.label);
            l.label_length = static_cast<int32_t>(e.label.size());
        }
    }
    char *interned = intern_name(env, name.c_str());
    Variable *previous = nullptr;
    for (const SchemaVar &sv : s.vars) {
        if (sv.tag != name) continue;
        Variable *v = sv.variable;
        // Checked for the set as a whole: one quoted value is enough to refuse a numeric variable.
        if (any_string && v->type != kTypeString)
            schema_error(env, "Attempt to apply string label to numeric variable: %s", v->name);
        v->label_count = static_cast<uint16_t>(entries.size());
        v->missing_label_count = coded;
        v->labels = labels;
        v->label_set_name = interned;
        // Links the variables of a set in list order: with three of them the first points to the
        // second and the second to the third.
        if (previous != nullptr) previous->label_sharers = v;
        previous = v;
    }
    if (coded > 0 && previous != nullptr) t.labels_marked = 1;
    // Leaves the vector ready for the next tag; otherwise that set would start with the values of
    // this one.
    entries.clear();
}

// Reads a tag, then values and labels in turn; expect_value says which of the two is due. A new
// tag or the end of the statement completes the set before it, so a last value without a label is
// kept too.
void value_labels_statement(Environment *env, SchemaState &s) {
    TransferState &t = env->transfer;
    if (t.variables == nullptr) schema_error(env, "Data list must preceed value labels statement");
    t.value_labels_present = 1;
    const bool long_values = option_flag(env, kOptFullWidthLabelValues);
    std::vector<LabelEntry> entries;
    std::string set_name;
    bool have_set = false;
    bool expect_value = true;
    for (;;) {
        const Token token = next_token(env, s);
        const std::string &x = token.text;
        if (is_end(x)) {
            if (!x.empty()) push_back(s);
            break;
        }
        std::string rest;
        if (strip_tag(env, x, &rest)) {
            if (have_set) complete_set(env, s, set_name, entries);
            set_name = rest.substr(0, std::min<size_t>(rest.size(), kVarNameMax));
            have_set = true;
            expect_value = true;
            continue;
        }
        if (!have_set) schema_error(env, "Expecting a label tag starting with \\");
        // A dot followed by a letter, such as ".a", is left to the number parser below, which
        // returns its missing code.
        const bool dot = x[0] == '.' && (x.size() < 2 || !is_letter(x[1]));
        if (dot && !token.quoted) {
            // A lone "." or "._" where a value is expected and followed by a label is that code.
            if (expect_value && (x == "." || x == "._")) {
                // Only looks ahead. If a tag or the end of the statement follows, the dot was no
                // value and is passed over, and the following token is still there for the next
                // round.
                const Token &after = peek_token(env, s);
                std::string tag_rest;
                if (!is_end(after.text) && !strip_tag(env, after.text, &tag_rest)) {
                    LabelEntry e;
                    e.missing_code = x == "." ? kMissingSystem : kMissingUnderscore;
                    entries.push_back(e);
                    expect_value = false;
                    continue;
                }
            }
            continue;
        }
        if (expect_value) {
            if (entries.size() >= kLabelSetMax)
                schema_error(env, "Too many values in a label set, the the necessary memory was not allocated");
            LabelEntry e;
            if (token.quoted) {
                e.is_string = true;
                std::string value = x.substr(0, std::min(x.size(), kStringValueMax));
                if (x.size() > kStringValueMax)
                    send_message(env, kMsgWarnings,
                                 "%s Length of the submitted value value will be limited to 32768 bytes", "Warning:");
                while (value.size() > 1 && value.back() == ' ') value.pop_back();
                // Unless the option asks for full values, 16 bytes are kept and no character is
                // split: with a two-byte character at 15 and 16 the value ends after 15 bytes.
                if (!long_values && value.size() > kShortValue) {
                    size_t n = kShortValue;
                    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
                    value.resize(n);
                }
                e.value_text = value;
            } else {
                // status goes in as a request, so that texts such as ".a" come back as missing
                // codes rather than as bad numbers.
                int32_t missing = 0, decimals = 0, digits = 0, status = kNumberWantMissingTokens;
                const double value = txt_parse_number(env, x.c_str(), static_cast<int32_t>(x.size()), &missing,
                                                      &decimals, &digits, &status);
                if (missing > 1)
                    e.missing_code = static_cast<uint32_t>(missing);
                else if (missing == 0)
                    e.value = value;
            }
            entries.push_back(std::move(e));
            expect_value = false;
        } else {
            // There is an entry to label whenever a label is due: expect_value turns false only
            // after one was added, and a new tag sets it back to true.
            entries.back().has_label = true;
            entries.back().label = x;
            expect_value = true;
        }
    }
    if (have_set) complete_set(env, s, set_name, entries);
}

// A tag chooses where attributes go, "\FILE" to the dataset and "\age" to the variable age. The
// pairs of name and value that follow are added there until the next tag.
void attributes_statement(Environment *env, SchemaState &s) {
    TransferState &t = env->transfer;
    if (t.variables == nullptr) schema_error(env, "Data list must preceed the Attribute statement");
    LabelNode **target = nullptr;
    Variable *variable = nullptr;
    for (;;) {
        const Token token = next_token(env, s);
        const std::string &x = token.text;
        if (is_end(x)) {
            if (!x.empty()) push_back(s);
            return;
        }
        std::string rest;
        // Accepts the backslash alone, not the substitute character that the other statements
        // take.
        if (strip_tag(env, x, &rest, true)) {
            if (iequals(rest, "FILE")) {
                target = &t.dataset_attributes;
                variable = nullptr;
            } else {
                variable = find_var(env, rest);
                if (variable == nullptr) schema_error(env, "Problem in Attributes - invalid name: %s", rest);
                target = &variable->extended_attributes;
                ++t.variable_attribute_count;
            }
            // Looks without consuming, so the attribute name is still there for the next round
            // while a tag with nothing after it is reported.
            const Token &after = peek_token(env, s);
            if (is_end(after.text)) schema_error(env, "Problem in Attribute - Missing Attribute Name");
            continue;
        }
        if (x[0] == '.') continue;
        const Token value = next_token(env, s);
        if (is_end(value.text)) schema_error(env, "Problem in Attribute - Missing Attribute Value ");
        // The value has been consumed by now, so a pair before the first tag, or one whose value
        // begins with a dot, is dropped as a whole and the pairing stays in step.
        if (value.text[0] == '.' || target == nullptr) continue;
        attr_add_text(env, target, x.c_str(), value.text.c_str(),
                      variable == nullptr ? kAttrDatasetKind : kAttrVariableKind);
        if (variable == nullptr)
            send_message(env, kMsgInfo, "%sReading KR Schema attribute [%s] as extended attribute", "Info:\t",
                         quoted(x).c_str());
        else
            send_message(env, kMsgInfo, "%sReading KR Schema attribute [%s] for variable [%s] as extended attribute",
                         "Info:\t", quoted(x).c_str(), variable->name);
    }
}

// ---- The statement loop -------------------------------------------------------------------------

int32_t parse_schema(Environment *env, SchemaState &s) {
    // Runs through the statements until the input ends or the data begin after DATA. Errors leave
    // through the fatal error exit, so the return value is 0 in both cases.
    TransferState &t = env->transfer;
    s.previous_name.clear();
    s.previous_end = 0;
    for (;;) {
        const Token word = next_token(env, s);
        if (word.text.empty()) return 0;
        // Consumes the marker that the previous statement pushed back, or the one before the first
        // statement.
        if (word.text[0] == '~') continue;
        const std::string &w = word.text;
        // Takes the second word only if it matches; otherwise it stays for the statement itself.
        // "FILE x.dat" thus reaches file_statement with the name unread.
        auto followed_by = [&](const char *second) {
            if (!iequals(peek_token(env, s).text, second)) return false;
            next_token(env, s);
            return true;
        };
        if (iequals(w, "ATTRIBUTES")) {
            attributes_statement(env, s);
        } else if (iequals(w, "DATA")) {
            // Taken before followed_by, whose peek may read the next line and move line_end past
            // the first record.
            const int64_t data_start = s.line_end;
            if (followed_by("LIST")) {
                data_list_statement(env, s);
            } else {
                // The records start on the line after DATA, however far the peek read.
                s.inline_data = true;
                if (fobj_seek64(t.input_file, data_start, SEEK_SET) < 0)
                    raise_fatal_error(env, "Error:\tThe data after the statement DATA cannot be reached.", nullptr);
                return 0;
            }
        } else if (iequals(w, "VARIABLES")) {
            data_list_statement(env, s);
        } else if (iequals(w, "ENCODING")) {
            encoding_statement(env, s);
        } else if (iequals(w, "FILE")) {
            if (followed_by("LABEL")) {
                const Token label = next_token(env, s);
                if (!is_end(label.text))
                    t.file_label = arena_text(env, label.text);
                else if (!label.text.empty())
                    push_back(s);
                send_message(env, kMsgInfo, "%sThe schema keyword \"FILE LABEL\" has been found and will be processed.",
                             "Info:\t");
            } else {
                file_statement(env, s);
            }
        } else if (iequals(w, "FORMAT")) {
            format_statement(env, s);
        } else if (iequals(w, "FIRST") && followed_by("LINE")) {
            const Token n = next_token(env, s);
            if (is_end(n.text)) {
                if (!n.text.empty()) push_back(s);
            } else {
                // Counts from 1 and is applied by sch_skip_header_lines once the record reader has
                // been chosen.
                s.first_line = integer_of(n.text);
            }
        } else if (iequals(w, "NO-OPT")) {
            s.no_opt = true;
            t.no_optimization = 1;
            if (!s.no_opt_told) {
                s.no_opt_told = true;
                send_message(env, kMsgInfo,
                             "%sThe schema keyword \"NO-OPT\" has been found, optimization will be turned off.",
                             "Info:\t");
            }
            skip_statement(env, s);
        } else if (iequals(w, "VALUE") && followed_by("LABELS")) {
            value_labels_statement(env, s);
        } else if (iequals(w, "VARIABLE") && followed_by("LABELS")) {
            variable_labels_statement(env, s);
        } else {
            char text[600];
            format_message(text, sizeof text, "Parse Error at line %d - Cannot understand word: %s", s.line_number,
                           quoted(w).c_str());
            raise_fatal_error(env, "%s", text);
        }
    }
}

// ---- The data file ------------------------------------------------------------------------------

std::string directory_of(const std::string &path) {
    // Accepts both kinds of slash and keeps the last one in the result, so a file name can be
    // appended directly. A bare name gives an empty directory.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file of that name in the directory, matched without regard to case (an exact match
// first); empty when there is none.
std::string find_in_directory(const std::string &directory, const std::string &name) {
    if (name.empty()) return {};
    // "./" serves for the lookup alone; the result carries the directory as the caller gave it.
    const std::string dir = directory.empty() ? "./" : directory;
    if (access_utf8((dir + name).c_str(), 0) == 0) return directory + name;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    // Of several matches the smallest in byte order is taken, so the choice does not depend on the
    // order of the directory: "DATA.DAT" wins over "Data.dat".
    while (dirent *e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0))
            found = e->d_name;
    closedir(d);
    return found.empty() ? std::string() : directory + found;
}

std::string resolve_data_file(Environment *env, const SchemaState &s) {
    const std::string schema = env->transfer.input_path;
    const std::string directory = directory_of(schema);
    std::string path;
    if (!s.data_file.empty()) {
        // Only the last part of the written path counts, and it is looked for beside the schema:
        // "C:\old\x.dat" is found as x.dat there. If that fails, the path is returned as written,
        // and sch_read_dict tries to open it.
        std::string written = s.data_file;
        std::replace(written.begin(), written.end(), '\\', '/');
        const size_t slash = written.find_last_of('/');
        path = find_in_directory(directory, slash == std::string::npos ? written : written.substr(slash + 1));
        if (path.empty()) {
            send_message(env, kMsgErrors,
                         "%s The data file [%s] defined by the user was not found in the input directory [%s].",
                         "Error:\t", quoted(s.data_file).c_str(), directory.c_str());
            return written;
        }
    } else {
        const size_t name_start = directory.size();
        const size_t dot = schema.find_last_of('.');
        // A dot inside the directory part is not an extension: "/my.dir/survey" leads to
        // "/my.dir/survey.dat", and "/data/x.txt" to "/data/x.dat".
        const std::string base = dot == std::string::npos || dot < name_start ? schema : schema.substr(0, dot);
        path = find_in_directory(directory, base.substr(name_start) + ".dat");
        if (path.empty()) {
            send_message(env, kMsgErrors, "%s The data file [%s] assumed by default was not found.", "Error:\t",
                         (base + ".dat").c_str());
            return {};
        }
    }
    send_message(env, kMsgInfo, "%s The file [%s] will be used for reading data.", "Info:\t", path.c_str());
    return path;
}

// A UTF-16 or UTF-32 byte-order mark at the start of the schema: its encoding's name, or null.
const char *wide_bom(FileObject *f) {
    unsigned char b[4] = {};
    const int32_t n = fobj_read(f, b, 4);
    // Goes back to the start in any case, since the caller reads on from there when no wide mark
    // was found.
    fobj_seek64(f, 0, SEEK_SET);
    // The four-byte marks come first because the UTF-32LE mark begins with the two bytes of the
    // UTF-16LE one.
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return "UTF-32LE";
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return "UTF-32BE";
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return "UTF-16LE";
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return "UTF-16BE";
    return nullptr;
}

}  // namespace

// Reads the whole schema, settles the layout and leaves input_file at the data, either in the
// separate data file or behind the DATA line. It does not choose the record reader;
// sch_read_input_dict does that from *layout.
int32_t sch_read_dict(Environment *env, int32_t *layout) {
    TransferState &t = env->transfer;
    SchemaState &s = state_of(env);
    s.tokens.clear();
    s.cursor = 0;
    s.line_number = 0;
    s.ended = false;
    if (t.input_file == nullptr) return -1;
    if (t.input_format_id != kInlineId) {
        if (const char *encoding = wide_bom(t.input_file)) {
            send_message(
                env, kMsgErrors,
                "%s Korrapin cannot read the Schema file because it uses %s encoding. Please save the Schema file "
                "in UTF-8 or a multibyte encoding and repeat the transfer.",
                "Error:\t", encoding);
            char text[300];
            format_message(text, sizeof text,
                           "Error:\tKorrapin cannot read the Schema file because it uses %s encoding.", encoding);
            set_message(env, text);
            return kBomRefused;
        }
        txt_check_data_bom(env, nullptr);  // passes a UTF-8 mark
    } else {
        // Schema and data in one file are not probed; a UTF-8 mark before the schema is passed.
        unsigned char mark[3] = {};
        // After a UTF-8 mark the file stays at byte 3, where the schema starts; with anything
        // else, or fewer than three bytes, it returns to 0.
        if (fobj_read(t.input_file, mark, 3) != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF)
            fobj_seek64(t.input_file, 0, SEEK_SET);
    }
    // Set before parsing, because specification may only raise it.
    env->text_options.line_width = kLineWidth;
    if (parse_schema(env, s) != 0) return -1;
    if (t.variables == nullptr) schema_error(env, "The schema defines no variable");

    if (s.layout == kSchemaFree) {
        bool in_order = true;
        uint32_t k = 0;
        // Fields 1, 2, 3 are stored as 0, 1, 2 and match the counter, so the sequential reader
        // will do. Fields 1 and 3 give 0 and 2, and the layout stays free.
        for (const SchemaVar &sv : s.vars) in_order = in_order && sv.variable->input_position == k++;
        if (in_order) s.layout = kSchemaDelimited;
    }
    if (!s.inline_data) {
        // Must come before input_path is overwritten below, since the schema's own path gives the
        // directory and the default name.
        const std::string path = resolve_data_file(env, s);
        fobj_close(t.input_file);
        // Cleared right after the close, so that the field does not keep pointing at the closed
        // file while the next one is opened.
        t.input_file = nullptr;
        t.input_file = path.empty() ? nullptr : fobj_open(env, path.c_str(), "rb", kDataBuffer);
        if (t.input_file == nullptr) raise_with(env, "Cannot open data file: %s", path);
        copy_text_bounded(t.input_path, path.c_str(), sizeof t.input_path);
    }
    if (t.file_input_encoding != nullptr) {
        // The data are in the encoding ENCODING named: the input encoder converts the records,
        // while the dictionary, read through the line reader, is UTF-8 already.
        char *name = t.file_input_encoding;
        Encoder &e = t.input_encoders[0];
        if (enc_open_input(env, e.requested_flags | ENC_FROM_MODULE) != 0)
            raise_fatal_errorf(env, "Error:\tThe input encoder for the encoding %s could not be opened.", name);
        // Set again from the saved pointer, so the field holds the named encoding whatever opening
        // the encoder did to it.
        t.file_input_encoding = name;
        e.flags |= ENC_PASS_THROUGH;
    }
    // At least 1 here, so sch_read_fixed_record takes this count and does not derive one from the
    // variables.
    t.text_io.lines_per_case = s.lines_per_case;
    *layout = s.layout;
    return 0;
}

int32_t sch_skip_header_lines(Environment *env) {
    const SchemaState *s = state_as<SchemaState>(env->transfer.input_state);
    int32_t result = 0;
    if (s == nullptr || env->transfer.read_record == nullptr) return 0;
    for (int32_t k = 1; k < s->first_line; ++k) {
        result = env->transfer.read_record(env);
        if (result != 0) break;
    }
    return result;
}

int32_t sch_read_input_dict(Environment *env) {
    TransferState &t = env->transfer;
    int32_t layout = kSchemaFixed;
    const int32_t rc = sch_read_dict(env, &layout);
    if (rc != 0) return rc;
    if (layout == kSchemaFixed) {
        t.input_format_id = kFixedId;
        t.read_record = sch_read_fixed_record;
    } else {
        t.input_format_id = kDelimitedId;
        if (layout == kSchemaDelimited) {
            // The delimited reader works on a text stream that has to be opened first; the other
            // two readers are installed without one.
            if (txt_open_reader(env) == nullptr) return -1;
            t.read_record = txt_read_delimited_record;
        } else {
            t.read_record = txt_read_indexed_record;
        }
    }
    const int32_t skipped = sch_skip_header_lines(env);
    // A result of -1 means that the data ended among the skipped records. That is not an error of
    // the dictionary, so 0 is returned; lower codes, such as -3 for a line that is too long, are
    // passed on.
    return skipped < -1 ? skipped : 0;
}

int32_t sch_restore_position(Environment *env) {
    TransferState &t = env->transfer;
    // The fixed and the indexed reader go back to the saved file position directly, without
    // skipping again the records before FIRST LINE.
    if (t.read_record != txt_read_delimited_record)
        return t.input_file != nullptr && fobj_seek64(t.input_file, t.saved_position, SEEK_SET) >= 0 ? 0 : -1;
    // The text stream reads ahead: it starts again and passes the records before FIRST LINE.
    if (!t.text_io.stream) return -1;
    tstream_rewind(t.text_io.stream.get());
    t.text_io.reading_started = 0;
    return sch_skip_header_lines(env) < 0 ? -1 : 0;
}

int32_t sch_close_input(Environment *env) {
    TransferState &t = env->transfer;
    // Uses state_as, so closing does not create a state where no schema was read. Clearing
    // settings_saved keeps a second close from writing the old settings over newer ones.
    if (SchemaState *s = state_as<SchemaState>(t.input_state); s != nullptr && s->settings_saved) {
        TextOptions &o = env->text_options;
        o.input_delimiter = s->saved_delimiter;
        o.detect_delimiter = s->saved_detect_delimiter;
        o.names_line = s->saved_names_line;
        o.detect_names_line = s->saved_detect_names;
        s->settings_saved = false;
    }
    t.text_io.stream.reset();
    return 0;
}

}  // namespace kr
