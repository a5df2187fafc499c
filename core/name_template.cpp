/*
 * Expands a file-name template in one left-to-right walk: text is copied, keys are replaced by
 * parts of the input or output path, and the first bracketed numbering part is only remembered, as
 * a pattern and an offset into the text built so far. Separators are tidied after the walk. With a
 * numbering part, the file system is then asked for the plain name first and for numbered ones
 * after it. No state is kept between calls, and inserted path text is not scanned again for
 * placeholders.
 */
#include "core/name_template.h"

#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/file_system.h"

namespace kr {

namespace {

constexpr int kNumberingLast = 9999;
constexpr size_t kWorkingDirectoryMax = 255;

// Takes a plain char and ignores the locale, so bytes of UTF-8 sequences are never white space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// A path split by the rules of the platform the names were first written for: a leading "X:" is
// the drive, everything up to the last separator the directory, the file name's last dot starts
// the extension.
struct SplitPath {
    std::string directory;  // drive and directory, without the trailing separator
    std::string name;
    std::string extension;  // without its dot
    // Tells "/a.csv", whose directory is the empty text before its separator, from "a.csv", which
    // has none: only the latter gets the working directory.
    bool has_directory = false;
};

// "C:\data\a.b.csv" gives "C:\data", "a.b" and "csv"; "C:x.txt" gives "C:", "x" and "txt". A null
// path is split as an empty one.
SplitPath split_path(const char *path) {
    SplitPath s;
    std::string p = path != nullptr ? path : "";
    size_t drive = p.size() >= 2 && p[1] == ':' ? 2 : 0;
    size_t last = p.find_last_of("/\\");
    size_t name_start = drive;
    // A separator before the end of the drive, as in "/:x", does not count: the first two
    // characters are then taken as the drive.
    if (last != std::string::npos && last >= drive) {
        s.directory = p.substr(0, last);
        s.has_directory = true;
        name_start = last + 1;
    } else if (drive != 0) {
        s.directory = p.substr(0, drive);
        s.has_directory = true;
    }
    std::string file = p.substr(name_start);
    // Searched in the file name alone, so a dot in a directory name starts no extension.
    // ".profile" has an empty name and the extension "profile".
    size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        s.name = file;
    } else {
        s.name = file.substr(0, dot);
        s.extension = file.substr(dot + 1);
    }
    return s;
}

std::string working_directory() {
    char buffer[kWorkingDirectoryMax + 1] = {};
    // getcwd fails when the path and its terminator do not fit, so a directory of more than 255
    // characters gives an empty text, like any other failure.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

// The text of a placeholder starting after its "%" or "[": up to the closing character (which is
// consumed), white space, a double quote or the end. Returns the position after it.
size_t placeholder_text(const char *t, size_t i, char closing, std::string &text) {
    size_t j = i;
    while (t[j] != '\0' && t[j] != closing && !is_space(t[j]) && t[j] != '"') ++j;
    text.assign(t + i, j - i);
    // Only the closing character is skipped; white space or a quote stays for the caller to copy
    // as ordinary text.
    return t[j] == closing ? j + 1 : j;
}

// One integer conversion with bounded flags, width and precision; "%%" is a percent sign. The
// numbering pattern comes from option texts that callers set, so nothing else is accepted.
struct NumberingPattern {
    std::string before, after;
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: any given precision turns off zero
    // padding.
    int precision = -1;
    char conversion = 0;
};

// Adds to the fields of out without resetting them, so out must be freshly constructed; after
// false it may be partly filled. "_%03d" gives before "_", zero set, width 3 and conversion 'd'. A
// pattern without a conversion is refused.
bool parse_numbering_pattern(const std::string &pattern, NumberingPattern &out) {
    std::string *text = &out.before;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%') {
            *text += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *text += '%';
            ++i;
            continue;
        }
        if (out.conversion != 0) return false;  // a second conversion
        ++i;
        // Zeros here are flags, so a width starts at its first nonzero digit. The space flag
        // cannot come from a template, where white space ends the numbering part.
        for (; i < pattern.size(); ++i) {
            char f = pattern[i];
            if (f == '-') out.left = true;
            else if (f == '+') out.plus = true;
            else if (f == ' ') out.space = true;
            else if (f == '#') out.alternate = true;
            else if (f == '0') out.zero = true;
            else break;
        }
        // Widths and precisions of at most two digits; longer runs are refused before they are
        // added up.
        int digits = 0;
        for (; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i, ++digits) {
            // Refuses the third digit, which keeps width and precision within 99: "%100d" fails.
            if (digits == 2) return false;
            out.width = out.width * 10 + (pattern[i] - '0');
        }
        if (i < pattern.size() && pattern[i] == '.') {
            out.precision = 0;
            digits = 0;
            for (++i; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i, ++digits) {
                if (digits == 2) return false;
                out.precision = out.precision * 10 + (pattern[i] - '0');
            }
        }
        if (i >= pattern.size()) return false;
        c = pattern[i];
        if (c != 'd' && c != 'i' && c != 'u' && c != 'x' && c != 'X') return false;
        out.conversion = c;
        text = &out.after;
    }
    return out.conversion != 0;
}

// The pattern formatted with n (1..9999), as printf would.
std::string format_number(const NumberingPattern &p, int n) {
    char digits[16];
    int base = p.conversion == 'x' || p.conversion == 'X' ? 16 : 10;
    auto r = std::to_chars(digits, digits + sizeof digits, n, base);
    size_t digit_count = static_cast<size_t>(r.ptr - digits);
    if (p.conversion == 'X')
        for (char *c = digits; c != r.ptr; ++c) *c = *c >= 'a' && *c <= 'f' ? static_cast<char>(*c - 'a' + 'A') : *c;
    // Precision is a minimum digit count: "%.3d" with 7 needs two zeros.
    size_t zeros = p.precision >= 0 && digit_count < static_cast<size_t>(p.precision)
                       ? static_cast<size_t>(p.precision) - digit_count
                       : 0;
    const char *prefix = "";
    if (p.conversion == 'd' || p.conversion == 'i') prefix = p.plus ? "+" : p.space ? " " : "";
    else if (p.alternate && base == 16) prefix = p.conversion == 'x' ? "0x" : "0X";
    size_t length = std::strlen(prefix) + zeros + digit_count;
    size_t pad = static_cast<size_t>(p.width) > length ? static_cast<size_t>(p.width) - length : 0;

    std::string out = p.before;
    // Spaces go before the prefix but padding zeros after it: "%#06x" with 26 gives "0x001a", and
    // "%+5.3d" with 7 gives " +007".
    if (pad > 0 && !p.left && !(p.zero && p.precision < 0)) out.append(pad, ' ');
    out.append(prefix);
    if (pad > 0 && !p.left && p.zero && p.precision < 0) out.append(pad, '0');
    out.append(zeros, '0');
    out.append(digits, digit_count);
    if (pad > 0 && p.left) out.append(pad, ' ');
    out.append(p.after);
    return out;
}

// "//" becomes "/" (a leading "//" of a longer result stays), then "\" becomes "/" (leading "\\"
// of a longer result stays).
std::string tidy_separators(const std::string &in) {
    std::string out;
    out.reserve(in.size());
    // The length test makes a bare "//" collapse to "/", while "//srv//a" becomes "//srv/a".
    const size_t keep_slashes = in.size() > 2 && in[0] == '/' && in[1] == '/' ? 2 : 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (i >= keep_slashes && in[i] == '/' && out.size() > keep_slashes && out.back() == '/') continue;
        out.push_back(in[i]);
    }
    // Tested on out, since the first pass may have shortened the text.
    const size_t keep_backslashes = out.size() > 2 && out[0] == '\\' && out[1] == '\\' ? 2 : 0;
    for (size_t i = keep_backslashes; i < out.size(); ++i)
        if (out[i] == '\\') out[i] = '/';
    return out;
}

// Any failure of the check counts as a free name. Nothing is created, so the answer holds only for
// the moment of the call.
bool name_exists(const std::string &name) { return access_utf8(name.c_str(), F_OK) == 0; }

}  // namespace

// Neither path may point into out, which is emptied before they are read. A kind out of range
// leaves it empty.
void path_part(const char *input_path, const char *output_path, int which, std::string &out) {
    out.clear();
    if (which < kPartInputDirectory || which > kPartOutputExtension) return;
    SplitPath s = split_path(which <= kPartInputExtension ? input_path : output_path);
    // Input and output kinds run in the same order, so 1 and 4 both give 0, the directory.
    switch ((which - 1) % 3) {
        case 0:
            out = s.has_directory ? s.directory : working_directory();
            break;
        case 1: out = s.name; break;
        default: out = s.extension; break;
    }
}

int key_value(const char *input_path, const char *output_path, const std::string &key, std::string &out) {
    // The order must match PathPartKind, because index + 1 is passed as the part: "opath" at 3
    // becomes 4.
    static const char *const kKeys[] = {"ipath", "iname", "iext", "opath", "oname", "oext"};
    for (int i = 0; i < 6; ++i) {
        if (equal_ignoring_ascii_case(key, kKeys[i])) {
            path_part(input_path, output_path, i + 1, out);
            return 0;
        }
    }
    out.clear();
    return 1;
}

// expanded and out must be different strings: out is overwritten at each try, while every
// candidate starts again from expanded.
int unique_numbered_name(const std::string &expanded, size_t place, const std::string &pattern, std::string &out) {
    // std::string::insert throws for a position past the end.
    if (place > expanded.size()) place = expanded.size();
    out = tidy_separators(expanded);
    if (!name_exists(out)) return 0;
    NumberingPattern p;
    // Parsed only once the plain name is taken, so a free plain name returns 0 whatever the
    // pattern.
    if (!parse_numbering_pattern(pattern, p)) return -1;
    for (int n = 1; n <= kNumberingLast; ++n) {
        std::string candidate = expanded;
        // Inserted before tidying because place counts characters of the untidied text. In
        // "d//a.csv" place 4 is before the dot, giving "d/a_1.csv" for "_%d"; in the tidied
        // "d/a.csv" it would fall after the dot.
        candidate.insert(place, format_number(p, n));
        out = tidy_separators(candidate);
        if (!name_exists(out)) return 0;
    }
    return -1;
}

int expand_name_template(const char *input_path, const char *output_path, const char *name_template,
                         std::string &result) {
    result.clear();
    if (name_template == nullptr) return 0;
    const char *t = name_template;
    int replaced = 0;
    bool numbered = false;
    size_t place = 0;
    std::string pattern, text, value;
    for (size_t i = 0; t[i] != '\0';) {
        char c = t[i];
        if ((c == '%' || c == '[') && t[i + 1] != '\0' && !is_space(t[i + 1])) {
            if (c == '%') {
                // A "[" does not end a key, so a key must be closed before a numbering part:
                // "%oname[_%d]" is read as the unknown key "oname[_".
                size_t next = placeholder_text(t, i + 1, '%', text);
                if (key_value(input_path, output_path, text, value) == 0) {
                    result += value;
                    replaced = 1;
                    i = next;
                } else {
                    // An unknown key: the "%" alone, and the text after it as it was.
                    result += '%';
                    replaced = 0;
                    // Moves past the "%" alone, so the text after it is scanned again and its
                    // closing "%" can open the next key: "%x%iname%" with the input "b.c" gives
                    // "%xb".
                    ++i;
                }
            } else {
                size_t next = placeholder_text(t, i + 1, ']', text);
                if (!numbered) {
                    numbered = true;
                    pattern = text;
                    // Text added later lies behind this offset, so it stays valid to the end of
                    // the walk.
                    place = result.size();
                } else {
                    // One numbering place only: later numbering parts stand as written.
                    result.append(t + i, next - i);
                }
                replaced = 1;
                i = next;
            }
            continue;
        }
        result += c;
        ++i;
    }
    if (numbered) {
        // A separate string, since unique_numbered_name reads result while it writes its output.
        std::string name;
        unique_numbered_name(result, place, pattern, name);
        result = name;
    } else {
        result = tidy_separators(result);
    }
    return replaced;
}

int expand_name_template(const char *input_path, const char *output_path, char *buffer, size_t buffer_size) {
    if (buffer == nullptr || buffer_size == 0) return -1;
    std::string result;
    // The template is read from buffer while the expansion grows in its own string, so buffer
    // changes only after the size checks.
    int replaced = expand_name_template(input_path, output_path, buffer, result);
    // Equality is refused too, to leave room for the terminator: a buffer of 10 bytes takes at
    // most 9 characters.
    if (result.size() >= static_cast<size_t>(kPathMax) || result.size() >= buffer_size) return -1;
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    return replaced;
}

// env must not be null; its paths may be, and then count as empty.
int expand_name_template_env(Environment *env, char *buffer, size_t buffer_size) {
    return expand_name_template(env->transfer.input_path, env->transfer.output_path, buffer, buffer_size);
}

}  // namespace kr
