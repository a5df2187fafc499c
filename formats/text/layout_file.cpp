// Layout files (see layout_file.h).
#include "formats/text/layout_file.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/dictionary.h"
#include "core/output.h"
#include "core/output_staging.h"
#include "core/utilities.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/text_settings.h"
#include "platform/date_names.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// The upper-case spelling is the one written and the first one tried for reading;
// txt_open_schema_file derives the other spellings from it.
constexpr char kLayoutExtension[] = ".SCH";
// A line of a layout file longer than this ends the reading, as a line longer than the text
// line width does.
constexpr int32_t kLayoutLineDefault = 4096;
// Widths beyond this are no field of a text line.
constexpr int64_t kLayoutWidthMax = 32767;
// layout_write tells two outputs apart by these ids: 18 adds the Delimiter, Separator and Names
// lines, 19 adds a column to every Field line and sets the output record up to match.
constexpr int kDelimitedOutput = 18;
constexpr int kFixedOutput = 19;

// Date, time and date-time, in the same order as the keys in layout_write and the indexes 0 to 2
// of set_input_pattern. One is written where the environment holds no pattern of its own.
constexpr const char *kDefaultPatterns[3] = {"%m/%d/%y", "%H:%M:%S", "%m/%d/%y %H:%M:%S"};

// The directory part (with its separator), the base name and the extension of a path; both
// separators count, as paths handed over from other systems use either.
struct PathParts {
    // Views into the path given to split_path, not copies: they hold only while that text lives.
    // The extension keeps its dot, so the three joined give the path again.
    std::string_view directory, base, extension;
};

// The dot is looked for after the last separator, so a dot in a directory name is no extension:
// "out.v1/sales" has none, while "out.v1/sales.2.csv" splits into "out.v1/", "sales.2" and ".csv".
PathParts split_path(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(name_start);
    const size_t dot = name.find_last_of('.');
    PathParts parts;
    parts.directory = path.substr(0, name_start);
    parts.base = dot == std::string_view::npos ? name : name.substr(0, dot);
    parts.extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return parts;
}

// The size test comes first because a view has no terminating zero: it keeps the comparison inside
// the text.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool equals_nocase(std::string_view text, std::string_view word) {
    return text.size() == word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal number of a Field line; false for anything else, which leaves the field as it was.
bool parse_int(std::string_view s, int64_t *out) {
    // from_chars skips no leading blanks itself, so they go first; a leading plus sign is still
    // refused.
    s = trim_blanks(s);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    // The whole text must be used up. "12x" returns false although *out may already hold 12, so
    // callers look at the number only after true.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// One Field line into a variable: name, type word, width, decimals, column.
void apply_field(Environment *env, Variable *v, std::string_view value) {
    // At most five parts are taken; whatever follows a fifth comma is dropped. An empty or absent
    // part leaves the variable's prepared value alone, so "ID,,8" changes the name and the widths
    // but not the type.
    std::string_view parts[5];
    int count = 0;
    while (count < 5) {
        const size_t comma = value.find(',');
        parts[count++] = trim_blanks(value.substr(0, comma));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (count > 0 && !parts[0].empty())
        var_set_name(env, v, parts[0].data(), std::min<size_t>(parts[0].size(), kVarNameMax));
    // The type has to be set before the decimals below, which are taken for numeric types only. An
    // unknown word makes the variable a string, and its decimals are then ignored.
    if (count > 1 && !parts[1].empty()) v->type = txt_schema_type(std::string(parts[1]).c_str());
    int64_t n = 0;
    if (count > 2 && parse_int(parts[2], &n) && n >= 0 && n <= kLayoutWidthMax) {
        v->print_width = static_cast<int32_t>(n);
        v->input_width = static_cast<uint32_t>(n);
    }
    // Numbers written without a decimal point carry the field's decimals implied.
    if (count > 3 && v->type >= kTypeByte && v->type <= kTypeDouble && parse_int(parts[3], &n) && n >= 0 && n <= 254) {
        v->decimals = static_cast<uint8_t>(n);
        v->implied_decimals = static_cast<uint16_t>(n);
    }
    // Columns count from 0, as layout_write numbers them.
    if (count > 4 && parse_int(parts[4], &n) && n >= 0 && n <= INT32_MAX) v->input_position = static_cast<uint32_t>(n);
}

void set_input_pattern(Environment *env, int index, std::string_view value) {
    const std::string text(value);
    date_set_setting(env, kDateInputPattern, index, text.c_str(), static_cast<int>(text.size()));
}

// The line end is CR LF on every platform; the stream is opened in binary mode, so nothing
// translates it. A failed write is not reported here but stays in the stream's error state, which
// layout_write tests once at its end.
void put_line(std::FILE *stream, const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fwrite("\r\n", 1, 2, stream);
}

// The width and decimals a layout file gives a variable of the type.
void layout_width(const Variable *v, int32_t *width, int32_t *decimals) {
    *decimals = 0;
    // Types with a fixed width ignore the variable's own print width. The 19 of a date-time is the
    // date's 10, the time's 8 and one character between them. The default case takes the print
    // width, with a negative one counted as 0.
    switch (v->type) {
        case kTypeByte: *width = 4; return;
        case kTypeInt: *width = 6; return;
        case kTypeLong: *width = 11; return;
        case kTypeFloat:
        case kTypeDouble:
            *width = 20;
            *decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
            return;
        case kTypeDate: *width = 10; return;
        case kTypeTime: *width = 8; return;
        case kTypeDateTime: *width = 19; return;
        default: *width = std::max(v->print_width, 0); return;
    }
}

// All numeric types share the word "Float", so a byte or long variable written here comes back
// from txt_schema_type as kTypeFloat.
const char *type_word(int type) {
    switch (type) {
        case kTypeString: return "Char";
        case kTypeDate: return "Date";
        case kTypeTime: return "Time";
        case kTypeDateTime: return "Timestamp";
        default: return "Float";
    }
}

// The path a layout file is written at: the data file's, with the extension replaced.
std::string layout_path_beside(const char *data_path) {
    const PathParts parts = split_path(data_path);
    return std::string(parts.directory) + std::string(parts.base) + kLayoutExtension;
}

}  // namespace

std::FILE *txt_open_schema_file(const char *data_path, const char *mode, char *base_out, size_t base_size) {
    if (data_path == nullptr) return nullptr;
    const PathParts parts = split_path(data_path);
    // The base name is handed out before any file is opened, so the caller has it even when the
    // result is null. A longer name is cut to base_size - 1 bytes.
    if (base_out != nullptr && base_size > 0) {
        const size_t n = std::min(parts.base.size(), base_size - 1);
        std::memcpy(base_out, parts.base.data(), n);
        base_out[n] = '\0';
    }
    const std::string directory(parts.directory);
    const std::string name = std::string(parts.base) + kLayoutExtension;
    std::FILE *f = fopen_utf8(layout_path_beside(data_path).c_str(), mode);
    // Other spellings are tried for reading only. A write that fails returns null at once and
    // never lands on a neighbour whose name differs in case.
    if (f != nullptr || mode[0] != 'r') return f;
    std::string lower = name;
    // Lowers the extension alone and keeps the base name: "Sales.SCH" becomes "Sales.sch". Setting
    // bit 0x20 turns 'S' (0x53) into 's' (0x73) and leaves the dot (0x2E), which already has it.
    std::transform(lower.begin() + static_cast<ptrdiff_t>(parts.base.size()), lower.end(),
                   lower.begin() + static_cast<ptrdiff_t>(parts.base.size()), [](char c) { return c | 0x20; });
    if ((f = fopen_utf8((directory + lower).c_str(), mode)) != nullptr) return f;
    const std::string sibling = find_file_nocase(directory, name);
    return sibling.empty() ? nullptr : fopen_utf8((directory + sibling).c_str(), mode);
}

char txt_parse_schema_char(const char *value) {
    if (value == nullptr || value[0] == '\0') return ' ';
    // The text "\0" that txt_schema_char_text writes for no character ends in the last return here
    // and so reads back as 0.
    if (value[0] == '\\') {
        if (value[1] == 't') return '\t';
        if (value[1] == 'b') return ' ';
        return '\0';
    }
    // A digit always starts a code, so a digit cannot stand for itself: "7" is the character of
    // code 7. Reading stops at the first non-digit, and a number too large for an int leaves the
    // code at 0.
    if (value[0] >= '0' && value[0] <= '9') {
        int code = 0;
        std::from_chars(value, value + std::strlen(value), code);
        return static_cast<char>(code);
    }
    return value[0];
}

void txt_schema_char_text(char c, char *out) {
    switch (c) {
        case '\0': std::strcpy(out, "\\0"); return;
        case '\b': std::strcpy(out, "\\b"); return;
        // A tab has to be written as an escape: layout_read strips blanks and tabs before a value,
        // so a bare tab would arrive empty and be taken for a blank. A blank itself survives just
        // that way.
        case '\t': std::strcpy(out, "\\t"); return;
        default:
            out[0] = c;
            out[1] = '\0';
    }
}

uint16_t txt_schema_type(const char *word) {
    // Accepts more words than type_word writes, such as "number" and "longint". The match ignores
    // case but needs the whole word.
    static constexpr struct {
        const char *word;
        uint16_t type;
    } kWords[] = {{"char", kTypeString}, {"date", kTypeDate},  {"float", kTypeFloat},         {"longint", kTypeLong},
                  {"number", kTypeInt},  {"time", kTypeTime}, {"timestamp", kTypeDateTime}};
    for (const auto &w : kWords)
        if (strcasecmp(word, w.word) == 0) return w.type;
    return kTypeString;
}

int layout_read(Environment *env, std::FILE *stream) {
    TextOptions &o = env->text_options;
    const int32_t width = o.line_width > 0 ? o.line_width : kLayoutLineDefault;
    std::string buffer(static_cast<size_t>(width) + 2, '\0');
    Variable *previous = nullptr;
    int32_t filled = 0;
    int length = 0;
    while (read_text_line(buffer.data(), width, stream, &length) == 0) {
        std::string_view line(buffer.data(), static_cast<size_t>(std::max(length, 0)));
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The first '=' splits the line, so a value may hold further ones. Section headers, empty
        // lines and lines without '=' are passed over.
        const size_t eq = line.find('=');
        if (line.empty() || line.front() == '[' || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        const std::string value_text(value);

        // The number in the key is not read: if Field7 stands before Field2, it fills the earlier
        // variable.
        if (starts_with_nocase(key, "field")) {
            // The next variable of the prepared list, in list order; a file with more Field lines
            // than prepared variables gets more variables.
            Variable *v = previous != nullptr ? previous->next : env->transfer.variables;
            if (v == nullptr) {
                v = var_list_append(env, previous);
                env->transfer.variable_count += 1;
            }
            apply_field(env, v, value);
            previous = v;
            ++filled;
        } else if (starts_with_nocase(key, "del")) {
            // In these files "Delimiter" is the quote character and "Separator" is what stands
            // between fields, so the key named like input_delimiter does not set it.
            o.input_quote = txt_parse_schema_char(value_text.c_str());
        } else if (starts_with_nocase(key, "sep")) {
            o.input_delimiter = txt_parse_schema_char(value_text.c_str());
        } else if (starts_with_nocase(key, "date-o")) {
            // The prefix must reach past the dash, because Date-Order, Date-Punctuation and
            // Date-Format all begin with "date-".
            txt_set_date_order_by_name(env, value_text.c_str());
        } else if (starts_with_nocase(key, "date-p")) {
            o.date_separator = txt_parse_schema_char(value_text.c_str());
        } else if (starts_with_nocase(key, "dec")) {
            o.decimal_point = txt_parse_schema_char(value_text.c_str());
        } else if (equals_nocase(key, "date-format")) {
            set_input_pattern(env, 0, value);
        } else if (equals_nocase(key, "time-format")) {
            set_input_pattern(env, 1, value);
        } else if (equals_nocase(key, "datetime-format")) {
            set_input_pattern(env, 2, value);
        } else if (starts_with_nocase(key, "names")) {
            o.names_line = !value.empty() && (value.front() == 'i' || value.front() == 'I') ? 1 : 0;
        }
    }
    // Without a Field line the variable list is untouched, but settings taken from other lines,
    // such as the separator, stay changed.
    if (filled == 0) return -1;
    // Prepared variables beyond the last Field line go: five prepared and three lines leave three.
    var_list_truncate(env, filled);
    return 0;
}

int txt_read_schema(Environment *env, const char *data_path) {
    std::FILE *f = txt_open_schema_file(data_path, "rb", nullptr, 0);
    if (f == nullptr) return -1;
    int result;
    // layout_read can leave by an exception, so the stream is closed on that path too before the
    // exception goes on.
    try {
        result = layout_read(env, f);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return result;
}

int layout_write(Environment *env, std::FILE *stream, const char *base_name, int output_id) {
    TransferState &t = env->transfer;
    const TextOptions &o = env->text_options;
    char c[3];
    put_line(stream, "[" + std::string(base_name) + "]");
    put_line(stream, output_id == kFixedOutput ? "Filetype=Fixed" : "Filetype=Varying");
    if (output_id == kDelimitedOutput) {
        txt_schema_char_text(o.input_quote, c);
        put_line(stream, std::string("Delimiter=") + c);
        txt_schema_char_text(o.input_delimiter, c);
        put_line(stream, std::string("Separator=") + c);
        put_line(stream, o.write_names ? "Names=in-file" : "Names=not-in-file");
    }
    // The date settings take one of two forms, never both; Dec-Point is written only with the
    // second. layout_read understands either.
    if (!o.date_separator_set) {
        static constexpr const char *kKeys[3] = {"Date-Format=", "Time-Format=", "DateTime-Format="};
        for (int i = 0; i < 3; ++i) {
            const char *pattern = env->date_patterns[kInputPatternSlot + i];
            put_line(stream, std::string(kKeys[i]) + (pattern != nullptr ? pattern : kDefaultPatterns[i]));
        }
    } else {
        static constexpr const char *kOrders[4] = {"MDY", "MDY", "DMY", "YMD"};
        // Orders 0 and 1 both mean MDY, 2 is DMY and 3 YMD; a value above 3 falls back to MDY.
        put_line(stream, std::string("Date-Order=") + kOrders[o.date_order[0] <= 3 ? o.date_order[0] : 1]);
        put_line(stream, std::string("Date-Punctuation=") + (o.date_separator != 0 ? o.date_separator : '/'));
        put_line(stream, std::string("Dec-Point=") + (o.decimal_point != 0 ? o.decimal_point : '.'));
    }
    put_line(stream, "CharSet=ascii");

    // Summed in 64 bits so that many wide fields cannot wrap before the record length is capped
    // below. Widths 4, 10 and 20 give columns 0, 4 and 14 and a record of 34.
    uint64_t column = 0;
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // Unselected variables take neither a number nor a column, so the Field numbers stay
        // consecutive.
        if (!v->selected) continue;
        int32_t width = 0, decimals = 0;
        layout_width(v, &width, &decimals);
        v->output_width = static_cast<uint32_t>(width);
        // The 96 bytes beyond the longest name cover everything else on the line: key, type word,
        // width, decimals and a column of up to 20 digits come to fewer than 80.
        char line[kVarNameMax + 96];
        int n = std::snprintf(line, sizeof line, "Field%d=%.*s,%s,%d,%d", ++number, static_cast<int>(v->name_length),
                              v->name, type_word(v->type), width, decimals);
        if (output_id == kFixedOutput) {
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%llu",
                               static_cast<unsigned long long>(column));
            v->output_position = static_cast<uint32_t>(column);
            // Keeps the variable in step with the line just written: types other than float and
            // double were given 0 decimals there.
            v->decimals = v->type >= kTypeFloat && v->type <= kTypeDouble ? static_cast<uint8_t>(decimals) : 0;
            column += static_cast<uint64_t>(width);
        }
        put_line(stream, line);
    }
    if (output_id == kFixedOutput) {
        // The record of fixed output is the one this layout describes.
        t.fixed_output.record_length = static_cast<uint32_t>(std::min<uint64_t>(column, UINT32_MAX - 4));
        fixed_reserve_record(env);
    }
    t.text_io.reading_started = 0;
    return std::ferror(stream) ? -1 : 0;
}

int txt_write_schema(Environment *env, const char *output_path, int output_id) {
    // Tested before the path, so with the setting off even a null path counts as success.
    if (!env->text_options.write_schema) return 0;
    char base[kPathMax];
    if (output_path == nullptr) return -1;
    // The name is a view into output_path, while layout_write needs a terminated string, hence the
    // copy.
    const std::string_view name = split_path(output_path).base;
    const size_t n = std::min(name.size(), sizeof base - 1);
    std::memcpy(base, name.data(), n);
    base[n] = '\0';
    // The layout is written under its temporary name until the data beside it are whole.
    const std::string written = staging_file_name(env, layout_path_beside(output_path).c_str());
    std::FILE *f = written.empty() ? nullptr : fopen_utf8(written.c_str(), "wb");
    if (f == nullptr) return -1;
    // The layout describes the data beside it: a failed transfer that deletes the data deletes it too.
    register_side_file(env, layout_path_beside(output_path).c_str());
    int result = layout_write(env, f, base, output_id);
    // Closing writes out what is still buffered, so an error such as a full disk may show only
    // here; it turns an earlier 0 into -1.
    if (std::fclose(f) != 0) result = -1;
    return result;
}

}  // namespace kr
