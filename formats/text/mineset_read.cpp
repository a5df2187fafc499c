// The Mineset reader. The schema is a list of statements, one per line; a token ends at a blank,
// a TAB or ';'. Keywords are matched case-sensitively by prefix, in a fixed order ("integer" is
// "int"), and the name after a type word ends at a blank, ';' or a backquote, so a name between
// backquotes comes without them. The data file is always the one beside the schema (the schema's
// "file" line is not followed), read by the delimited reader with TAB, or the schema's separator,
// between fields.
//
// Mineset data are not quoted: a double quote or an apostrophe is a character of its text. What
// would break a field or a line is escaped with a backslash instead, and a text field reads
// "\t" as a TAB, "\n" as a line end, "\\" as one backslash and "\?" as a question mark (a field
// "?" alone being a missing value); any other backslash stays as it stands.
//
// The reader changes environment settings the delimited reader takes its rules from: the
// delimiter, the quote, "?" as a missing text, the datetime pattern and the names line. All of
// them go back when the input closes, so that a later text input reads as it would have.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/text/delimited.h"
#include "formats/text/line_reader.h"
#include "formats/text/mineset.h"
#include "formats/text/text_settings.h"
#include "platform/date_names.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/text_input_stream.h"

namespace kr {

namespace {

constexpr int32_t kLineMax = 255;
constexpr int32_t kDefaultStringWidth = 255;
constexpr int32_t kNumberWidth = 12;
constexpr int32_t kDataBuffer = 8192;
constexpr char kDateTimePattern[] = "%Y-%m-%d[%c%2H%c%2M%c%2S[.%N]]";
constexpr int kDateTimeSlot = kInputPatternSlot + 2;

enum Keyword : int {
    kFile,
    kInput,
    kOptions,
    kInt,
    kFloat,
    kDouble,
    kDataString,
    kString,
    kFixedString,
    kDate,
    kEnum,
    kEnd,
};

constexpr std::string_view kKeywords[] = {"file",   "input",      "options", "int",         "float", "double",
                                          "dataString", "string", "fixedString", "date",  "enum",  "}"};

// The settings the reader changed, as they were before.
struct MinesetReaderState : ModuleState {
    bool saved = false;
    NaList na_strings{};
    bool had_pattern = false;
    std::string datetime_pattern;
    int32_t names_line = 0;
    uint8_t detect_names_line = 0;
    char quote = 0;
};

bool token_end(char c) { return c == ' ' || c == '\t' || c == ';'; }

// The next token of line from *at: its start and length (0 at the end of the line).
std::string_view next_token(std::string_view line, size_t *at, bool (*ends)(char)) {
    size_t i = *at;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && !ends(line[i])) ++i;
    *at = i;
    return line.substr(start, i - start);
}

[[noreturn]] void schema_fails(Environment *env, int32_t line_number, const char *what) {
    raise_fatal_errorf(env, "Error:\tThe Mineset schema %s, line %d: %s", env->transfer.input_path, line_number, what);
}

// The width of a fixedString token: the integer after '(' (255 without one), within 1 and the
// longest string the environment allows.
int32_t fixed_string_width(Environment *env, std::string_view token, int32_t line_number) {
    const size_t open = token.find('(');
    if (open == std::string_view::npos) return kDefaultStringWidth;
    const char *p = token.data() + open + 1;
    const char *end = token.data() + token.size();
    int64_t width = 0;
    const auto r = std::from_chars(p, end, width);
    const int64_t most = opt_max_string_length(env) > 0 ? opt_max_string_length(env) : 32767;
    if (r.ec != std::errc() || width < 1 || width > most) {
        char what[160];
        std::snprintf(what, sizeof what, "the width of %.*s lies outside 1 to %lld.",
                      static_cast<int>(std::min<size_t>(token.size(), 64)), token.data(),
                      static_cast<long long>(most));
        schema_fails(env, line_number, what);
    }
    return static_cast<int32_t>(width);
}

MinesetReaderState &state_of(Environment *env) {
    MinesetReaderState *s = state_as<MinesetReaderState>(env->transfer.input_state);
    return s != nullptr ? *s : make_state<MinesetReaderState>(env->transfer.input_state);
}

void save_settings(Environment *env) {
    MinesetReaderState &s = state_of(env);
    if (s.saved) return;
    std::memcpy(s.na_strings, env->na_strings, sizeof s.na_strings);
    const char *pattern = env->date_patterns[kDateTimeSlot];
    s.had_pattern = pattern != nullptr;
    s.datetime_pattern = pattern != nullptr ? pattern : "";
    s.names_line = env->text_options.names_line;
    s.detect_names_line = env->text_options.detect_names_line;
    s.quote = env->text_options.input_quote;
    txt_save_delimiter(env, 1);
    s.saved = true;
}

bool ends_name(char c) { return c == ' ' || c == '\t' || c == ';' || c == '`'; }
bool ends_separator(char c) { return c == ' ' || c == '\t' || c == '\''; }

}  // namespace

int mineset_keyword(const char *token, size_t length) {
    const std::string_view t(token, length);
    for (size_t i = 0; i < std::size(kKeywords); ++i)
        if (t.substr(0, kKeywords[i].size()) == kKeywords[i]) return static_cast<int>(i);
    return -1;
}

int32_t mineset_read_schema(Environment *env) {
    save_settings(env);
    env->text_options.input_delimiter = '\t';

    std::vector<unsigned char> buffer;
    Variable *last = nullptr;
    int32_t fields = 0;
    int32_t line_number = 0;
    int32_t length = 0;
    while (txt_read_raw_line(env, buffer, &length) == 1) {
        ++line_number;
        if (length > kLineMax) schema_fails(env, line_number, "the line is longer than 255 bytes.");
        const std::string_view line(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(length));
        if (line.find(']') != std::string_view::npos) raise_fatal_error(env, "Arrays not supported", nullptr);
        size_t at = 0;
        const std::string_view word = next_token(line, &at, token_end);
        if (word.empty()) continue;
        const int keyword = mineset_keyword(word.data(), word.size());
        if (keyword == kEnd) break;
        if (keyword == kEnum) {
            const std::string text(word);
            raise_fatal_errorf(env, "Feature not supported: %s", text.c_str());
        }
        if (keyword == kOptions) {
            if (next_token(line, &at, token_end) != "separator") continue;
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\'')) ++at;
            const std::string_view sep = next_token(line, &at, ends_separator);
            if (sep == "\\t") env->text_options.input_delimiter = '\t';
            else if (!sep.empty()) env->text_options.input_delimiter = sep[0];
            continue;
        }
        if (keyword < kInt || keyword > kDate) continue;

        uint16_t type;
        int32_t width = kNumberWidth;
        switch (keyword) {
            case kInt: type = kTypeLong; break;
            case kFloat: type = kTypeFloat; break;
            case kDouble: type = kTypeDouble; break;
            case kDate: type = kTypeDateTime; break;
            case kFixedString:
                type = kTypeString;
                width = fixed_string_width(env, word, line_number);
                break;
            default:
                type = kTypeString;
                width = kDefaultStringWidth;
                break;
        }
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '`')) ++at;
        const std::string_view name = next_token(line, &at, ends_name);
        if (name.empty()) continue;  // a type without a name declares nothing
        Variable *v = var_list_append(env, last);
        last = v;
        var_set_name(env, v, name.data(), name.size());
        v->type = type;
        v->print_width = width;
        v->input_width = static_cast<uint32_t>(width);
        v->decimals = type == kTypeString ? 0 : kDecimalsNone;
        ++fields;
    }
    return fields;
}

std::string mineset_data_path(const Environment *env) {
    std::string path = env->transfer.input_path;
    const size_t slash = path.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > base) path.resize(dot);
    return path + ".data";
}

int32_t mineset_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    const int32_t fields = mineset_read_schema(env);
    if (fields < 1) {
        set_message(env, "Error:\tThe Mineset schema declares no field.");
        return -1;
    }
    // The data file lies beside the schema; its name may differ from the schema's in case.
    std::string path = mineset_data_path(env);
    if (access_utf8(path.c_str(), 0) != 0) {
        const size_t slash = path.find_last_of("/\\");
        const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string found = find_file_nocase(directory, path.substr(slash == std::string::npos ? 0 : slash + 1));
        if (!found.empty()) path = directory + found;
    }
    fobj_close(t.input_file);
    t.input_file = fobj_open(env, path.c_str(), "rb", kDataBuffer);
    if (t.input_file == nullptr) raise_fatal_errorf(env, "Cannot open data file: %s", path.c_str());
    std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());
    return mineset_begin_data(env) == 0 ? fields : -1;
}

int32_t mineset_begin_data(Environment *env) {
    na_list_add(&env->na_strings, "?");
    date_set_setting(env, kDateInputPattern, kDateTimeSlot - kInputPatternSlot, kDateTimePattern,
                     static_cast<int>(sizeof kDateTimePattern - 1));
    env->text_options.names_line = 0;
    env->text_options.detect_names_line = 0;
    env->text_options.input_quote = 0;
    return txt_open_reader(env) != nullptr ? 0 : -1;
}

void mineset_unescape(char *text) {
    char *out = text;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\\') {
            const char next = p[1];
            const char decoded = next == 't' ? '\t' : next == 'n' ? '\n' : next == '\\' || next == '?' ? next : '\0';
            if (decoded != '\0') {
                *out++ = decoded;
                ++p;
                continue;
            }
        }
        *out++ = *p;
    }
    *out = '\0';
}

int32_t mineset_close_input(Environment *env) {
    TransferState &t = env->transfer;
    t.text_io.stream.reset();
    if (MinesetReaderState *s = state_as<MinesetReaderState>(t.input_state); s != nullptr && s->saved) {
        std::memcpy(env->na_strings, s->na_strings, sizeof s->na_strings);
        date_set_setting(env, kDateInputPattern, kDateTimeSlot - kInputPatternSlot,
                         s->had_pattern ? s->datetime_pattern.c_str() : nullptr,
                         static_cast<int>(s->datetime_pattern.size()));
        env->text_options.names_line = s->names_line;
        env->text_options.detect_names_line = s->detect_names_line;
        env->text_options.input_quote = s->quote;
        txt_restore_delimiter(env, 1);
        s->saved = false;
    }
    return 0;
}

}  // namespace kr
