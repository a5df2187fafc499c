// The SPSS program input (x.sps beside its fixed-column x.dat).
//
//   FILE HANDLE DATA / NAME="x.dat" / ENCODING="UTF-8" / LRECL=29 .
//   DATA LIST FILE=DATA RECORDS=2 SKIP=1 /1 id 1-3 name 4-13 (A) x1 TO x3 14-19 /2 d (DATE11) .
//   VARIABLE LABELS id 'Identifier' name 'Full' + ' name' .
//   VALUE LABELS x1 TO x3 1 'low' 2 'high' / name 'a' 'Letter a' .
//   FORMATS x1 (F8.2) .
//   MISSING VALUES id (LO THRU 0, 999) name ('none') .
//
// The statement scanner spools every occurrence of the statements this reader knows; FILE HANDLE
// and DATA LIST are parsed the moment their period is read, so a DATA LIST sees only the handles
// defined above it. The other four statements are parsed after the scan, in the order VALUE
// LABELS, VARIABLE LABELS, FORMATS, MISSING VALUES. The program's text is read in the input
// encoding; the ENCODING of FILE HANDLE or DATA LIST is the data file's.
//
// Columns follow SPSS: "a 1-8" is one field, "x1 TO x3 1-15" three of width 5, "b (F2)" a field
// of the format's width behind the previous one, "1-6 (2)" a number with two implied decimals.
#include "formats/text/programs/sps_read.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/text/programs/statement_scanner.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "formats/text/text_io_state.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/memfile.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// Bounds on what a program may ask for.
constexpr int64_t kColumnMax = 1'000'000;  // the last column of a field
// Records are stored 0-based in the 16-bit input_line of a variable, so this limit keeps the
// highest line, 65534, inside that field.
constexpr int64_t kRecordsMax = 65535;     // lines of one case
constexpr int64_t kSkipMax = 1'000'000'000;
// Checked before a range is expanded, so "x1 TO x999999999" fails with a code instead of building
// a billion names.
constexpr int64_t kRangeMax = 100'000;     // variables of one TO range
constexpr int64_t kVariablesMax = 1'000'000;
// Counts bytes, as do the other text limits here; going past it raises error 302.
constexpr size_t kTokenMax = 163835;       // an unquoted word or a quoted text
constexpr size_t kLabelValueMax = 32768;
// Value texts of string variables are cut to this many bytes unless kOptFullWidthLabelValues is
// on.
constexpr size_t kShortLabelValue = 16;
// Equals the size of a double, because a missing text is stored in the bytes of a missing_value
// slot. Raising it would overrun the copy in parse_missing_values.
constexpr size_t kStringMissingMax = 8;

const char *const kInfo = "Info:\t";
const char *const kWarning = "Warning:";
const char *const kError = "Error:\t";

// ---------------------------------------------------------------------------------------------
// Tokens of a statement's text: words (names, numbers, keywords), quoted texts with their doubled
// quotes collapsed, and the punctuation / = ( ) , - +.

enum class Tok : uint8_t { end, word, text, punct };

// The default token has kind end, which is what the lexer hands out once the text is used up.
// Reading past the end is therefore harmless and gives the same token again.
struct Token {
    Tok kind = Tok::end;
    std::string text;
    char punct = 0;
    bool is(char c) const { return kind == Tok::punct && punct == c; }
    bool word_is(const char *w) const { return kind == Tok::word && strcasecmp(text.c_str(), w) == 0; }
};

// strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
// separately.
bool is_punct(char c) { return std::strchr("/=(),-+", c) != nullptr && c != '\0'; }
// Control characters, line breaks included, count as blanks, so a statement may run over several
// lines. The cast matters where char is signed: without it the bytes of a UTF-8 letter would be
// negative and pass for blanks.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Thrown by the parsers to give up a whole statement. It is caught in statement_done and in
// spsprog_read_dict, where the code becomes a return value or a reported error.
struct ParseError {
    int32_t code;
};

// A scanner with one token of lookahead. i_ is where the next unread token starts and after_ is
// where the peeked one ends; next() moves the first onto the second. The text is viewed, not
// copied, so it must outlive the lexer, while the tokens own their strings.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}
    Token next() {
        // A copy, not a reference: the token must survive the next peek(), which overwrites
        // current_.
        Token t = peek();
        i_ = after_;
        peeked_ = false;
        return t;
    }
    // The reference points into current_ and holds its token until a later peek() reads another
    // one. Code that needs the token after that has to copy it.
    const Token &peek() {
        if (!peeked_) {
            after_ = i_;
            current_ = read(after_);
            peeked_ = true;
        }
        return current_;
    }
    bool at_end() { return peek().kind == Tok::end; }
    // A text of quoted pieces joined by "+"; a single word is taken as it stands.
    bool joined_text(std::string *out) {
        // next() copies the token and leaves current_ alone, so this reference can still be asked
        // for its kind after the call below.
        const Token &first = peek();
        if (first.kind != Tok::text && first.kind != Tok::word) return false;
        *out = next().text;
        if (first.kind == Tok::word) return true;
        for (;;) {
            // Remembers the place before a "+". If no quoted text follows the sign, the position
            // goes back here and the peeked token is dropped, so the "+" is left for the caller to
            // deal with.
            size_t save = i_;
            if (!peek().is('+')) break;
            next();
            if (peek().kind != Tok::text) {
                i_ = save;
                peeked_ = false;
                break;
            }
            *out += next().text;
            // The limit that holds for one quoted piece holds for the joined text too, so many
            // short pieces cannot get around it.
            if (out->size() > kTokenMax) throw ParseError{302};
        }
        return true;
    }

private:
    // Reads one token from position i and moves i behind it. It touches no member, which lets
    // peek() run it on after_ while i_ stays put.
    Token read(size_t &i) const {
        Token t;
        while (i < s_.size() && is_blank(s_[i])) ++i;
        if (i >= s_.size()) return t;
        const char c = s_[i];
        if (c == '\'' || c == '"') {
            t.kind = Tok::text;
            ++i;
            // The quote that opened the text is the one that closes it; the other kind is ordinary
            // content. A doubled quote stands for one: 'it''s' gives it's. A text with no closing
            // quote runs to the end of the statement.
            while (i < s_.size()) {
                if (s_[i] == c) {
                    if (i + 1 < s_.size() && s_[i + 1] == c) {
                        t.text.push_back(c);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(s_[i++]);
                if (t.text.size() > kTokenMax) throw ParseError{302};
            }
            return t;
        }
        if (is_punct(c)) {
            t.kind = Tok::punct;
            t.punct = c;
            // The character is kept as text as well, since the code that collects a format between
            // parentheses joins the text of whatever tokens it meets.
            t.text.assign(1, c);
            ++i;
            return t;
        }
        // A word ends at a blank, a quote or punctuation. The period is none of these, so "F8.2"
        // and "x.dat" are single words, while "1-8" comes out as three tokens and "-5" as two.
        t.kind = Tok::word;
        const size_t start = i;
        while (i < s_.size() && !is_blank(s_[i]) && !is_punct(s_[i]) && s_[i] != '\'' && s_[i] != '"') ++i;
        if (i - start > kTokenMax) throw ParseError{302};
        t.text.assign(s_.substr(start, i - start));
        return t;
    }

    std::string_view s_;
    size_t i_ = 0, after_ = 0;
    bool peeked_ = false;
    Token current_;
};

// The whole text has to be an integer: "12" passes, "12a" and "+12" do not, and a value beyond 64
// bits is refused by from_chars. After a failure *out may hold the leading digits, so callers must
// not rely on its old value.
bool parse_int(const std::string &text, int64_t *out) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

bool parse_number(const std::string &text, double *out) {
    if (text.empty()) return false;
    const char *begin = text.data(), *end = text.data() + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*begin == '+') ++begin;
    auto r = std::from_chars(begin, end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

// Tells a column or value from a name by its start alone: "12", ".5" and "1abc" are numeric, "x1"
// is not. Name lists stop here, so "x1 TO x3 1 'low'" ends its list before the 1. Signs need no
// test, being tokens of their own.
bool looks_numeric(const std::string &text) {
    if (text.empty()) return false;
    const char c = text[0];
    if (c >= '0' && c <= '9') return true;
    return (c == '.') && text.size() > 1 && text[1] >= '0' && text[1] <= '9';
}

// ---------------------------------------------------------------------------------------------
// The SPSS format names the reader accepts.

struct FormatName {
    const char *name;
    // kTypeUndefined marks a name that is recognized but brings no type of its own; a DATA LIST
    // field with such a format is typed as a number.
    uint16_t type;
    // Null for formats that are not dates or times. A non-null pattern is duplicated for each
    // variable that takes it, so the table's literals are not shared out.
    const char *pattern;
};

constexpr FormatName kFormatNames[] = {
    {"DATE", kTypeDate, "%d[%c]%m[%c][,]%y[%$c]"},
    {"DATETIME", kTypeDateTime, "%d%c%m%c%y %H:%M[:%S[.%N]]"},
    {"ADATE", kTypeDate, "%m[%c]%d[%c][,]%y[%$c]"},
    {"EDATE", kTypeDate, "%d[%c]%m[%c]%y[%$c]"},
    {"JDATE", kTypeDate, "%4y%2m%2d"},
    {"SDATE", kTypeDate, "%y[%c]%m[%c][,]%d[%$c]"},
    {"MTIME", kTypeTime, "%H:%M[:%S[.%N]]"},
    {"TIME", kTypeTime, "%H:%M[:%S[.%N]]"},
    {"YMDHMS", kTypeDateTime, "%Y%c%m%c%d%c%H:%M[:%S[.%N]]"},
    {"DTIME", kTypeUndefined, nullptr},
    {"QYR", kTypeUndefined, nullptr},
    {"MOYR", kTypeUndefined, nullptr},
    {"MONTH", kTypeUndefined, nullptr},
    {"WKYR", kTypeUndefined, nullptr},
    {"WKDAY", kTypeUndefined, nullptr},
    {"F", kTypeDouble, nullptr},
    {"A", kTypeString, nullptr},
};

// Matches without regard to case. The lengths are compared first because strncasecmp looks at no
// more than the given number of characters; without that test "DATE" could match "DATETIME". An
// empty name finds nothing.
const FormatName *find_format_name(std::string_view name) {
    for (const FormatName &f : kFormatNames)
        if (name.size() == std::strlen(f.name) && strncasecmp(name.data(), f.name, name.size()) == 0) return &f;
    return nullptr;
}

// A format such as "F8.2", "A10", "DATE11" or "A": its name, width (0 none) and decimals (-1 none).
struct FormatSpec {
    std::string name;
    int64_t width = 0;
    int64_t decimals = -1;
};

// Splits at the first digit and then at the period: "F8.2" gives F, 8 and 2, "DATE11" gives DATE
// and 11, and "A" keeps width 0 and decimals -1. A text starting with a digit gives an empty name
// and still succeeds, leaving it to the name lookup to find no format.
bool split_format(const std::string &text, FormatSpec *spec) {
    size_t i = 0;
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
    spec->name = text.substr(0, i);
    if (i == text.size()) return !spec->name.empty();
    const size_t dot = text.find('.', i);
    const std::string width = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // A width that is written must be at least 1, which leaves 0 free to mean that none was given.
    if (!parse_int(width, &spec->width) || spec->width < 1 || spec->width > kColumnMax) return false;
    if (dot != std::string::npos) {
        // A period must be followed by a number from 0 to 16, so "F8." is refused.
        if (!parse_int(text.substr(dot + 1), &spec->decimals) || spec->decimals < 0 || spec->decimals > 16) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

struct Handle {
    std::string name;
    std::string path;
};

// Everything one program input needs from reading the dictionary to closing, held in the
// transfer's input_state. The parsers fill it, spsprog_read_dict turns it into the settings of the
// record reader, and spsprog_read_record goes on using skip and record_counter.
struct SpsReaderState : ModuleState {
    SpssProgramStatementTable table;
    MemoryFileStore store{};
    // Set once memfile_store_init has succeeded, so the destructor does not shut down a store that
    // was never set up.
    bool store_ready = false;
    // Buffer for the statement being parsed, filled anew for each occurrence. The parsers get a
    // view into it, so they must copy what they keep.
    std::vector<char> statement;
    uint32_t parsed[2] = {0, 0};  // FILE HANDLE and DATA LIST occurrences parsed so far
    std::vector<Handle> handles;
    int64_t record_length = 0;    // LRECL of the handle the DATA LIST reads, 0 none
    std::string data_encoding;
    std::string data_path;        // as the program names it
    // Set when the variables of a DATA LIST have been read; a later DATA LIST is then skipped with
    // a warning.
    bool have_data_list = false;
    // Lines of one case. Starts from RECORDS and is raised if a variable lies on a later line.
    int64_t records = 0;
    int64_t skip = 0;
    // Zero means that no record has been asked for since the start or the last restore, and so
    // that the SKIP lines are still ahead.
    uint32_t record_counter = 0;
    uint32_t label_group = 0;     // VALUE LABELS groups assigned, across occurrences
    ~SpsReaderState() override {
        if (store_ready) {
            // The spooled statements live in the store, so they are released before the store
            // itself is shut down.
            reset_program_statements(table.data(), static_cast<int32_t>(table.size()), &store);
            memfile_store_shutdown(&store);
        }
    }
};

// Walks the whole list and answers null for an empty dictionary. Callers that append many
// variables keep the result and move it along instead of calling this each time.
Variable *last_variable(Environment *env) {
    Variable *v = env->transfer.variables;
    while (v != nullptr && v->next != nullptr) v = v->next;
    return v;
}

// ---------------------------------------------------------------------------------------------
// FILE HANDLE

void parse_file_handle(Environment *env, SpsReaderState &s, std::string_view text) {
    Lexer lex(text);
    // The scanner takes every line beginning with FILE; only FILE HANDLE is ours.
    if (!lex.peek().word_is("HANDLE")) return;
    lex.next();
    Handle h;
    if (lex.peek().kind != Tok::word) throw ParseError{303};
    h.name = lex.next().text;
    int64_t lrecl = 0;
    std::string encoding;
    while (!lex.at_end()) {
        Token key = lex.next();
        // Slashes between subcommands are optional separators, and several in a row do no harm.
        if (key.is('/')) continue;
        if (key.kind != Tok::word) throw ParseError{209};
        std::string k = key.text;
        for (char &c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lex.peek().is('=')) lex.next();
        // One number serves twice: it says which subcommand this is and is the error raised if its
        // value is missing. 209 stands for an unknown keyword. MODE and RECFORM are accepted and
        // their values read, but nothing is done with them.
        const int32_t code = k == "NAME" ? 304 : k == "MODE" ? 305 : k == "RECFORM" ? 306 : k == "LRECL" ? 307
                                                                             : k == "ENCODING"             ? 308
                                                                                                           : 209;
        if (code == 209) throw ParseError{209};
        Token value = lex.next();
        if (value.kind != Tok::word && value.kind != Tok::text) throw ParseError{code};
        if (code == 304) h.path = value.text;
        if (code == 307) {
            // An empty quoted value, a malformed or too large number, and zero have separate
            // codes: 280, 307 and 285. The empty text must be caught first, since parse_int would
            // refuse it as well and give 307.
            if (value.text.empty()) throw ParseError{280};
            if (!parse_int(value.text, &lrecl) || lrecl < 0 || lrecl > kColumnMax) throw ParseError{307};
            if (lrecl == 0) throw ParseError{285};
        }
        if (code == 308) {
            encoding = value.text;
            send_message(env, kMsgInfo, "%sEncoding name [%s] was obtained from [FILE HANDLE] statement.", kInfo,
                         encoding.c_str());
        }
    }
    // NAME is the one subcommand a handle cannot do without, as it supplies the path that DATA
    // LIST looks up.
    if (h.path.empty()) throw ParseError{304};
    if (lrecl > 0) s.record_length = lrecl;
    if (!encoding.empty()) s.data_encoding = encoding;
    // Handle names are compared without case, and defining one again replaces the old entry. Names
    // therefore stay unique in the list and the lookup in parse_data_list finds the latest
    // definition.
    for (Handle &old : s.handles)
        if (strcasecmp(old.name.c_str(), h.name.c_str()) == 0) {
            old = h;
            return;
        }
    s.handles.push_back(h);
}

// ---------------------------------------------------------------------------------------------
// DATA LIST

struct Placement {
    int64_t column = 0;  // 0-based
    int64_t width = 0;
};

// Names before a column or format specification: single names and stem TO stem ranges.
void read_names(Lexer &lex, std::vector<std::string> *names) {
    // Stops at the first token that is not a name, such as a column, a parenthesis or a slash.
    // With no name there at all the list stays as it was, and the caller reports it.
    while (lex.peek().kind == Tok::word && !looks_numeric(lex.peek().text)) {
        std::string first = lex.next().text;
        if (first.size() > static_cast<size_t>(kVarNameMax)) throw ParseError{325};
        if (!lex.peek().word_is("TO")) {
            names->push_back(first);
            continue;
        }
        lex.next();
        if (lex.peek().kind != Tok::word) throw ParseError{339};
        const std::string second = lex.next().text;
        // Finds where the trailing digits of a name begin: 1 for "x12", and the full length for a
        // name that does not end in a digit.
        auto digits = [](const std::string &n) {
            size_t i = n.size();
            while (i > 0 && n[i - 1] >= '0' && n[i - 1] <= '9') --i;
            return i;
        };
        const size_t d1 = digits(first), d2 = digits(second);
        if (d1 == first.size()) throw ParseError{338};
        if (d2 == second.size()) throw ParseError{340};
        const std::string stem = first.substr(0, d1);
        // Both ends must share the stem, compared without case. The generated names take the
        // spelling of the first: "Q1 TO q3" gives Q1, Q2, Q3.
        if (strcasecmp(stem.c_str(), second.substr(0, d2).c_str()) != 0) throw ParseError{339};
        int64_t a = 0, b = 0;
        const std::string na = first.substr(d1), nb = second.substr(d2);
        // Nine digits at most keeps the arithmetic far from overflow.
        if (na.size() > 9 || nb.size() > 9 || !parse_int(na, &a) || !parse_int(nb, &b)) throw ParseError{338};
        // Both ends count, so "x1 TO x3" is three names and "x3 TO x3" is one. A descending range
        // is an error.
        if (b < a || b - a + 1 > kRangeMax) throw ParseError{288};
        // The numbers keep the first name's width: x01 TO x03 gives x01, x02, x03.
        const int pad = static_cast<int>(na.size());
        for (int64_t n = a; n <= b; ++n) {
            std::string num = std::to_string(n);
            // Numbers are padded but not cut: "x08 TO x10" gives x08, x09, x10, and "x9 TO x11"
            // gives x9, x10, x11.
            if (static_cast<int>(num.size()) < pad) num.insert(0, static_cast<size_t>(pad) - num.size(), '0');
            names->push_back(stem + num);
        }
    }
}

// Works in three stages: the subcommands before the first slash, the record groups that append
// variables to the dictionary, and the choice of the data file. The file comes last, so an error
// in the layout is reported ahead of one in the file name.
void parse_data_list(Environment *env, SpsReaderState &s, std::string_view text) {
    if (s.have_data_list) {
        send_message(env, kMsgWarnings, "%sA second DATA LIST statement was ignored.", kWarning);
        return;
    }
    Lexer lex(text);
    std::string file;
    bool file_quoted = false, have_file = false;
    // Subcommands up to the first "/".
    while (!lex.at_end() && !lex.peek().is('/')) {
        Token t = lex.next();
        std::string k = t.text;
        for (char &c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Reads the value of a subcommand with or without an equals sign, so "RECORDS=2" and
        // "RECORDS 2" are the same. The argument is the error to raise if neither a word nor a
        // quoted text follows.
        auto value = [&](int32_t code) {
            if (lex.peek().is('=')) lex.next();
            Token v = lex.next();
            if (v.kind != Tok::word && v.kind != Tok::text) throw ParseError{code};
            return v;
        };
        if (t.kind == Tok::word && k == "FILE") {
            Token v = value(313);
            file = v.text;
            // Whether the name was quoted decides at the end if it is taken as a path or looked up
            // as a handle, so it must be kept along with the text.
            file_quoted = v.kind == Tok::text;
            have_file = true;
        } else if (t.kind == Tok::word && k == "ENCODING") {
            s.data_encoding = value(314).text;
            send_message(env, kMsgInfo, "%sEncoding name [%s] was obtained from [DATA LIST] statement.", kInfo,
                         s.data_encoding.c_str());
        } else if (t.kind == Tok::word && k == "FIXED") {
        } else if (t.kind == Tok::word && (k == "FREE" || k == "LIST")) {
            send_message(env, kMsgErrors,
                         "%sThe current version of SPSS Program reading engine supports only reading fixed format data.",
                         kError);
            throw ParseError{343};
        } else if (t.kind == Tok::word && k == "RECORDS") {
            int64_t n = 0;
            if (!parse_int(value(318).text, &n) || n < 0 || n > kRecordsMax) throw ParseError{318};
            // Zero lines per case is told apart from a malformed number by its own code.
            if (n == 0) throw ParseError{283};
            s.records = n;
        } else if (t.kind == Tok::word && k == "SKIP") {
            int64_t n = 0;
            if (!parse_int(value(319).text, &n) || n < 0 || n > kSkipMax) throw ParseError{319};
            if (n < 1)
                send_message(env, kMsgWarnings,
                             "%sSubcommand \"Skip\" used in the DATA LIST statement could not be applied because it is 0",
                             kWarning);
            s.skip = n;
        } else if (t.kind == Tok::word && k == "TABLE") {
        } else if (t.kind == Tok::word && k == "NOTABLE") {
            send_message(env, kMsgWarnings,
                         "%sSubcommand NOTABLE will be ignored since it is not supported by the current version of KR.",
                         kWarning);
        } else {
            send_message(env, kMsgErrors, "%sDATA LIST statement could not be parser because it contains unrecognized token: \"%s\"",
                         kError, t.text.c_str());
            // Anything not known here fails the statement, a misplaced number or punctuation mark
            // included, so a misspelt subcommand cannot go unnoticed.
            throw ParseError{213};
        }
    }

    // Record groups: "/" or "/n", then the variables of that line.
    Variable *last = last_variable(env);
    // The line of the case being described, counted from 0.
    int64_t record = 0;
    int64_t created = 0;
    bool first_group = true;
    while (lex.peek().is('/')) {
        lex.next();
        if (lex.peek().kind == Tok::word && parse_int(lex.peek().text, &record)) {
            lex.next();
            if (record < 1 || record > kRecordsMax) throw ParseError{322};
            record -= 1;
        } else if (!first_group) {
            record += 1;
        }
        first_group = false;
        // Repeated plain slashes raise the number without passing the check above, so the limit is
        // tested again here.
        if (record >= kRecordsMax) throw ParseError{322};
        // The 0-based column just behind the last field of this line, where a field given by
        // format alone begins. Each group starts over at column 0.
        int64_t running = 0;
        while (!lex.at_end() && !lex.peek().is('/')) {
            std::vector<std::string> names;
            read_names(lex, &names);
            if (names.empty()) throw ParseError{325};
            const int64_t count = static_cast<int64_t>(names.size());
            created += count;
            // Counts over all groups of the statement and is tested before any storage for the new
            // fields is set up.
            if (created > kVariablesMax) throw ParseError{115};
            std::vector<Placement> places(static_cast<size_t>(count));
            bool placed = false;
            uint16_t type = kTypeUndefined;
            const FormatName *format = nullptr;
            int64_t implied = 0;
            // Columns: "start" or "start-end".
            if (lex.peek().kind == Tok::word && looks_numeric(lex.peek().text)) {
                int64_t start = 0, end = 0;
                if (!parse_int(lex.next().text, &start)) throw ParseError{326};
                if (start < 1 || start > kColumnMax) throw ParseError{281};
                // A single column, as in "sex 9", is a field of width 1.
                end = start;
                if (lex.peek().is('-')) {
                    lex.next();
                    if (lex.peek().kind != Tok::word || !parse_int(lex.next().text, &end)) throw ParseError{327};
                    if (end < 1 || end > kColumnMax) throw ParseError{282};
                    if (end < start) throw ParseError{282};
                }
                const int64_t span = end - start + 1;
                // The columns are shared equally among the names, so they must divide without
                // remainder: "x1 TO x3 1-15" gives width 5 at offsets 0, 5 and 10, while 1-16 is
                // refused.
                if (span % count != 0) throw ParseError{282};
                const int64_t width = span / count;
                for (int64_t i = 0; i < count; ++i) places[static_cast<size_t>(i)] = {start - 1 + i * width, width};
                placed = true;
                // Columns without a format mean a number. A format in parentheses may still change
                // this below.
                type = kTypeDouble;
            }
            // "(A)", "(DATE)", "(2)" after columns; "(F8.2)", "(A10)" without.
            FormatSpec spec;
            if (lex.peek().is('(')) {
                lex.next();
                std::string body;
                while (!lex.at_end() && !lex.peek().is(')')) {
                    Token t = lex.next();
                    // A slash opens the next record group, so meeting one here shows that the
                    // parenthesis was not closed.
                    if (t.is('/')) throw ParseError{362};
                    body += t.text;
                    if (body.size() > 256) throw ParseError{365};
                }
                if (!lex.peek().is(')')) throw ParseError{362};
                lex.next();
                if (body.empty()) throw ParseError{364};
                // A leading digit is read as implied decimals when columns were given. Without
                // columns "(8)" is taken as a format with an empty name: it gets a width, finds no
                // type, and ends with error 342.
                if (placed && (body[0] >= '0' && body[0] <= '9')) {
                    if (!parse_int(body, &implied) || implied < 0 || implied > 16) throw ParseError{363};
                } else {
                    if (!split_format(body, &spec)) throw ParseError{363};
                    format = find_format_name(spec.name);
                    if (format == nullptr) {
                        send_message(env, kMsgWarnings,
                                     "%sFormat [%s] assigned to the variable [%s] was not recognized and will be ignored.",
                                     kWarning, body.c_str(), names.back().c_str());
                    } else {
                        send_message(env, kMsgInfo, "%sFormat [%s] assigned to the variable [%s] has been recognized.",
                                     kInfo, body.c_str(), names.back().c_str());
                        // A recognized format without a type of its own leaves the field as it
                        // was: a number if columns were given, otherwise still undecided until the
                        // test below.
                        if (format->type != kTypeUndefined) type = format->type;
                    }
                    if (!placed) {
                        // Here the format is the sole source of the width, so "b (F2)" works and a
                        // plain "b (A)" does not.
                        if (spec.width < 1) throw ParseError{290};
                        for (int64_t i = 0; i < count; ++i)
                            places[static_cast<size_t>(i)] = {running + i * spec.width, spec.width};
                        placed = true;
                        if (type == kTypeUndefined && format != nullptr) type = kTypeDouble;
                    }
                }
            }
            if (!placed) throw ParseError{341};
            // Reached by a field that has no columns and whose format was not recognized. With
            // columns the same format costs a warning and the field is read as a number.
            if (type == kTypeUndefined) throw ParseError{342};
            for (int64_t i = 0; i < count; ++i) {
                const Placement &p = places[static_cast<size_t>(i)];
                if (p.column + p.width > kColumnMax) throw ParseError{281};
                // With LRECL=29 a field in columns 25-30 ends at 30 and is refused. The code is
                // 277 for a single name and 276 when the columns belong to several.
                if (s.record_length > 0 && p.column + p.width > s.record_length) throw ParseError{count > 1 ? 276 : 277};
                // Appending behind the remembered tail spares a walk through the list for each
                // variable and keeps the dictionary in the order written, on which the TO ranges
                // of the later statements depend.
                Variable *v = var_list_append(env, last);
                last = v;
                const std::string &name = names[static_cast<size_t>(i)];
                var_set_name(env, v, name.c_str(), name.size());
                v->input_line = static_cast<uint16_t>(record);
                v->input_position = static_cast<uint32_t>(p.column);
                v->input_width = static_cast<uint32_t>(p.width);
                v->print_width = static_cast<int32_t>(p.width);
                v->type = type;
                v->decimals = 0;
                if (type == kTypeDouble) {
                    // Decimals come from a format such as "(F8.2)" if it has them, otherwise from
                    // the "(2)" form, otherwise they are 0. Both sources are limited to 16, so the
                    // narrowing casts lose nothing.
                    const int64_t d = spec.decimals >= 0 ? spec.decimals : implied;
                    v->implied_decimals = static_cast<uint16_t>(d);
                    v->decimals = static_cast<uint8_t>(d);
                }
                if (format != nullptr && format->pattern != nullptr) v->date_pattern = mem_strdup(env, format->pattern);
                // Follows fields placed by columns as well: in "a 1-8 b (F2)" the second field
                // starts at offset 8 and takes columns 9 and 10.
                running = p.column + p.width;
            }
        }
    }
    if (!lex.at_end()) throw ParseError{213};
    s.have_data_list = true;
    if (last_variable(env) != nullptr) {
        int64_t highest = 0;
        for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            highest = std::max<int64_t>(highest, v->input_line);
        // RECORDS may be absent or smaller than the lines in use. With RECORDS=2 and a variable on
        // "/3" the highest line is 2 and a case becomes 3 lines; a larger RECORDS stands, so
        // unused lines at the end of a case are still counted.
        s.records = std::max<int64_t>(s.records, highest + 1);
    }

    // The data file: a quoted FILE is a path; a bare one names a handle defined above, or, when
    // the program defines none, is the path itself.
    if (!have_file) {
        // Without FILE there is nothing to read. The code tells whether handles were defined but
        // not referred to, 347, or there were none, 346.
        throw ParseError{s.handles.empty() ? 346 : 347};
    }
    if (file_quoted) {
        s.data_path = file;
        return;
    }
    if (s.handles.empty()) {
        s.data_path = file;
        return;
    }
    for (const Handle &h : s.handles)
        if (strcasecmp(h.name.c_str(), file.c_str()) == 0) {
            s.data_path = h.path;
            return;
        }
    // Once a handle exists, a bare name has to be one of them and is no longer tried as a path.
    throw ParseError{348};
}

// ---------------------------------------------------------------------------------------------
// Variable lists of the dictionary statements.

std::vector<Variable *> expand_var_list(Environment *env, Lexer &lex, bool single) {
    std::vector<Variable *> out;
    std::string text;
    // A list ends at the first token that is not a name: a quoted text, punctuation or something
    // numeric. The caller then finds its values or parenthesis as the next token.
    while (lex.peek().kind == Tok::word && !looks_numeric(lex.peek().text)) {
        Token item = lex.next();
        if (item.word_is("ALL")) {
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.push_back(v);
        } else if (item.word_is("TO") && !out.empty()) {
            if (lex.peek().kind != Tok::word) throw ParseError{203};
            const std::string end = lex.next().text;
            Variable *v = out.back()->next;
            for (; v != nullptr; v = v->next) {
                out.push_back(v);
                if (strcasecmp(v->name, end.c_str()) == 0) break;
            }
            if (v == nullptr) {
                send_message(env, kMsgErrors,
                             "%sVariable [%s] mentioned in the var. list could not be found in the dictionary defined in "
                             "\"DATA LIST\" statement.",
                             kError, end.c_str());
                throw ParseError{203};
            }
        } else {
            Variable *v = var_find_by_name(env, item.text.c_str());
            if (v == nullptr) {
                // A name the lookup does not find is tried once more against the whole dictionary
                // without regard to case; the first match in dictionary order is taken.
                for (Variable *w = env->transfer.variables; w != nullptr; w = w->next)
                    if (strcasecmp(w->name, item.text.c_str()) == 0) {
                        v = w;
                        break;
                    }
            }
            if (v == nullptr) {
                send_message(env, kMsgWarnings,
                             "%sVariable [%s] mentioned in the var. list could not be found in the dictionary defined in "
                             "\"DATA LIST/ INPUT\" statement.",
                             kWarning, item.text.c_str());
                throw ParseError{205};
            }
            out.push_back(v);
        }
        // VARIABLE LABELS pairs one name with one text, so its caller asks for a single item at a
        // time.
        if (single) break;
    }
    if (out.size() > 1) {
        // Every variable of a list is of the first one's kind: all strings or all numbers.
        const bool string = var_is_string(out[0]);
        for (Variable *v : out)
            if (var_is_string(v) != string) {
                send_message(env, kMsgWarnings,
                             "%sVariable [%s] will be excluded from the var. list because it's type is different from "
                             "the type of first variable [%s] in the var. list",
                             kWarning, v->name, out[0]->name);
                throw ParseError{202};
            }
    }
    return out;
}

// Builds the list for a message. The length is tested after a name is added, so the names can run
// somewhat past 80 characters before the rest is dropped.
std::string names_text(const std::vector<Variable *> &vars) {
    std::string names;
    for (const Variable *v : vars) {
        if (!names.empty()) names += ",";
        names += v->name;
        if (names.size() > 80) {
            names += " - List has been truncated";
            break;
        }
    }
    return names;
}

// "A", "B", ... "Z", "AA" for 0, 1, ... 25, 26.
std::string column_letters(uint32_t n) {
    std::string out;
    uint64_t k = static_cast<uint64_t>(n) + 1;
    while (k > 0) {
        out.insert(out.begin(), static_cast<char>('A' + (k - 1) % 26));
        k = (k - 1) / 26;
    }
    return out;
}

// A value of a numeric list: a number, with a sign in front taken as its own token.
bool read_number(Lexer &lex, double *value, std::string *text) {
    bool negative = false;
    if (lex.peek().is('-')) {
        lex.next();
        negative = true;
    }
    // If this fails, the word stays unread, so the caller can try it as LO, HI or a special
    // missing code.
    if (lex.peek().kind != Tok::word) return false;
    *text = lex.peek().text;
    if (!parse_number(*text, value)) return false;
    lex.next();
    if (negative) {
        *value = -*value;
        // The sign goes back into the text so that messages show the value as it was written.
        text->insert(0, "-");
    }
    return true;
}

// Each group is a variable list followed by pairs of value and label, up to a slash or the end.
// The pairs are gathered first and attached to all variables of the list at the end; a later group
// for the same variable replaces its labels.
void parse_value_labels(Environment *env, SpsReaderState &s, std::string_view text) {
    Lexer lex(text);
    const bool long_values = option_flag(env, kOptFullWidthLabelValues);
    const bool sets = option_flag(env, kOptPreserveLabelSets);
    while (!lex.at_end()) {
        if (lex.peek().is('/')) {
            lex.next();
            continue;
        }
        std::vector<Variable *> vars = expand_var_list(env, lex, false);
        if (vars.empty()) throw ParseError{217};
        const bool string = var_is_string(vars[0]);
        std::vector<ValueLabel> entries;
        bool first = true;
        while (!lex.at_end() && !lex.peek().is('/')) {
            ValueLabel e{};
            std::string value_text;
            if (string) {
                Token t = lex.next();
                if (t.kind != Tok::text && t.kind != Tok::word) throw ParseError{217};
                value_text = t.text;
                if (value_text.size() > kLabelValueMax) {
                    send_message(env, kMsgWarnings, "%sLength of the submitted value value will be limited to 32768 bytes",
                                 kWarning);
                    value_text.resize(kLabelValueMax);
                }
                while (value_text.size() > 1 && value_text.back() == ' ') value_text.pop_back();
                // The cut counts bytes: a value of 20 bytes keeps its first 16 unless the full
                // width option is on.
                if (!long_values && value_text.size() > kShortLabelValue) value_text.resize(kShortLabelValue);
                e.value_text = mem_strndup(env, value_text.data(), value_text.size());
                e.value_length = static_cast<int32_t>(value_text.size());
            } else {
                double x = 0;
                if (!read_number(lex, &x, &value_text)) {
                    Token t = lex.next();
                    const int code = t.kind == Tok::word ? special_missing_code(t.text.c_str()) : 0;
                    // A word that is not a number may still name a special missing value. Codes up
                    // to 1 are refused, which covers the 0 set here for a token that is not a
                    // word.
                    if (code <= 1) throw ParseError{217};
                    e.missing_code = static_cast<uint32_t>(code);
                    value_text = t.text;
                } else {
                    e.value = x;
                }
            }
            std::string label;
            // Tested for a quoted text first, because joined_text would also take a bare word, and
            // an unquoted label is an error here.
            if (lex.peek().kind != Tok::text || !lex.joined_text(&label)) throw ParseError{217};
            e.label = mem_strndup(env, label.data(), label.size());
            e.label_length = static_cast<int32_t>(label.size());
            if (first) send_message(env, kMsgInfo, "%sValue label  set:", kInfo);
            first = false;
            send_message(env, kMsgInfo, "%s\t\t\t\t[%s]   [%s]", kInfo, value_text.c_str(), label.c_str());
            entries.push_back(e);
            // label_count has 16 bits, so 65535 pairs is the most a group can hold.
            if (entries.size() > 65535) throw ParseError{218};
        }
        // One element more than needed, so the size is not zero when a list is followed by no
        // values at all.
        auto *array = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * (entries.size() + 1), 1, 0));
        std::copy(entries.begin(), entries.end(), array);
        // A set is kept as shared when the option asks for it and at least two variables use it.
        // Otherwise the set is named after the variable itself.
        const bool shared = sets && vars.size() >= 2;
        const std::string set_name = "VLAB" + column_letters(s.label_group);
        Variable *previous = nullptr;
        for (Variable *v : vars) {
            // All variables of the list point at the same array, so a change made through one
            // shows in the others and the array must not be freed once per variable.
            v->labels = array;
            v->label_count = static_cast<uint16_t>(entries.size());
            v->missing_label_count = 0;
            v->label_set_name = mem_strdup(env, shared ? set_name.c_str() : v->name);
            v->label_sharers = nullptr;
            // Chains the variables of a shared set in list order, each to the one after it. The
            // last keeps the null set just above, which ends the chain.
            if (shared && previous != nullptr) previous->label_sharers = v;
            previous = v;
        }
        env->transfer.value_labels_present = 1;
        send_message(env, kMsgInfo, "%s%s%s]", kInfo,
                     vars.size() == 1 ? "has been assigned to variable [" : "has been assigned to variables [",
                     names_text(vars).c_str());
        // Advances for groups that are not shared too, so the VLAB names can have gaps: if the
        // first group has one variable, a shared second group is VLABB. As the counter lives in
        // the state, names do not repeat across statements.
        s.label_group += 1;
    }
}

// Reads pairs of one name and one text until the statement ends, with slashes allowed between
// them. A name given twice ends up with its last label.
void parse_variable_labels(Environment *env, std::string_view text, bool short_keyword) {
    Lexer lex(text);
    // "VAR LABELS" reaches here with the "S" of its keyword in front.
    if (short_keyword && lex.peek().word_is("S")) lex.next();
    while (!lex.at_end()) {
        if (lex.peek().is('/')) {
            lex.next();
            continue;
        }
        std::vector<Variable *> vars = expand_var_list(env, lex, true);
        if (vars.empty()) throw ParseError{217};
        std::string label;
        // Pieces joined by "+" become one label, so 'Full' + ' name' gives "Full name". The check
        // for a quoted text keeps a forgotten label from swallowing the next variable name.
        if (lex.peek().kind != Tok::text || !lex.joined_text(&label)) throw ParseError{217};
        Variable *v = vars[0];
        v->label = mem_strndup(env, label.data(), label.size());
        v->label_length = static_cast<uint32_t>(label.size());
        send_message(env, kMsgInfo, "%s\tVariable label \"%s\" has been assigned to variable [%s]", kInfo,
                     label.c_str(), v->name);
    }
}

// Changes how variables are shown, while their position and width in the record stay as DATA LIST
// set them. Each list is followed by one format in parentheses.
void parse_formats(Environment *env, std::string_view text) {
    Lexer lex(text);
    while (!lex.at_end()) {
        if (lex.peek().is('/')) {
            lex.next();
            continue;
        }
        std::vector<Variable *> vars = expand_var_list(env, lex, false);
        if (vars.empty()) throw ParseError{217};
        if (!lex.peek().is('(')) throw ParseError{217};
        lex.next();
        std::string body;
        while (!lex.at_end() && !lex.peek().is(')')) {
            body += lex.next().text;
            if (body.size() > 256) throw ParseError{369};
        }
        if (!lex.peek().is(')')) throw ParseError{366};
        lex.next();
        if (body.empty()) throw ParseError{368};
        FormatSpec spec;
        if (!split_format(body, &spec)) throw ParseError{367};
        const FormatName *f = find_format_name(spec.name);
        if (f == nullptr) {
            send_message(env, kMsgWarnings,
                         "%sFormat [%s] assigned to the variable [%s] was not recognized and will be ignored.", kWarning,
                         body.c_str(), vars[0]->name);
            // An unknown format costs its own list a warning and nothing else; reading goes on
            // with the next list.
            continue;
        }
        // Passes over a variable whose kind does not fit the format, and a string with a string
        // format, whose print width stays that of its field.
        for (Variable *v : vars) {
            // A display format does not move a field or change what its bytes are read as.
            if (var_is_string(v) != (f->type == kTypeString)) continue;
            if (f->type == kTypeString) continue;
            if (f->type != kTypeUndefined && f->type != kTypeDouble) {
                // A plain number keeps its type even under DATE11 and takes just the width. A
                // variable that DATA LIST already made a date or time takes the type and pattern
                // of the new format.
                if (v->type != kTypeDouble || v->date_pattern != nullptr) {
                    v->type = f->type;
                    v->date_pattern = mem_strdup(env, f->pattern);
                }
            }
            // Parts the format leaves out do not overwrite what is there: "F8" sets the width to 8
            // and keeps the decimals.
            if (spec.width > 0) v->print_width = static_cast<int32_t>(spec.width);
            if (spec.decimals >= 0) v->decimals = static_cast<uint8_t>(spec.decimals);
        }
        send_message(env, kMsgInfo, "%s\t\tDisplay Format %s%s%s]", kInfo, body.c_str(),
                     vars.size() == 1 ? " has been assigned to variable [" : " has been assigned to variables [",
                     names_text(vars).c_str());
    }
}

// One value of a MISSING VALUES list: a number, LO/LOWEST, HI/HIGHEST, or a quoted text.
struct MissingItem {
    // low and high are open ends and carry no value, so they make sense just as one side of a
    // THRU.
    enum Kind { number, low, high, text } kind = number;
    double value = 0;
    std::string text_value;
};

MissingItem read_missing_item(Environment *env, Lexer &lex, bool string) {
    MissingItem item;
    if (string) {
        if (lex.peek().kind != Tok::text) throw ParseError{349};
        item.kind = MissingItem::text;
        item.text_value = lex.next().text;
        if (item.text_value.size() > kStringMissingMax) {
            send_message(env, kMsgWarnings, "%sMissing value  [%s] was not recognized and will be ignored.", kWarning,
                         item.text_value.c_str());
            throw ParseError{349};
        }
        return item;
    }
    std::string text;
    if (read_number(lex, &item.value, &text)) return item;
    const Token &t = lex.peek();
    // One letter decides: any word starting with L is the open low end, and below any word
    // starting with H the open high end. That covers LO, LOWEST, HI and HIGHEST.
    if (t.kind == Tok::word && (t.text[0] == 'L' || t.text[0] == 'l')) {
        lex.next();
        item.kind = MissingItem::low;
        return item;
    }
    if (t.kind == Tok::word && (t.text[0] == 'H' || t.text[0] == 'h')) {
        lex.next();
        item.kind = MissingItem::high;
        return item;
    }
    send_message(env, kMsgWarnings, "%sMissing value  [%s] was not recognized and will be ignored.", kWarning,
                 t.text.c_str());
    throw ParseError{349};
}

// Each list is followed by its values in parentheses. They are gathered into fixed slots and then
// copied to the variables of the list, so an error in the parenthesis leaves all of them
// untouched.
void parse_missing_values(Environment *env, std::string_view text) {
    Lexer lex(text);
    while (!lex.at_end()) {
        if (lex.peek().is('/')) {
            lex.next();
            continue;
        }
        std::vector<Variable *> vars = expand_var_list(env, lex, false);
        if (vars.empty()) throw ParseError{217};
        if (!lex.peek().is('(')) throw ParseError{217};
        lex.next();
        // Empty parentheses leave the missing values as they were and go on with the next list.
        if (lex.peek().is(')')) {
            lex.next();
            send_message(env, kMsgWarnings,
                         "%sCurrent version of KR does not support clearing missing values for one or more variables.",
                         kWarning);
            continue;
        }
        const bool string = var_is_string(vars[0]);
        uint8_t kinds[kMissingSlots] = {};
        double values[kMissingSlots] = {};
        int slot = 0;
        bool have_range = false;
        std::string shown;
        while (!lex.at_end() && !lex.peek().is(')')) {
            if (lex.peek().is(',')) {
                lex.next();
                continue;
            }
            const MissingItem a = read_missing_item(env, lex, string);
            // HI can close a range but not open one, so it is refused before a THRU is even looked
            // for.
            if (a.kind == MissingItem::high) throw ParseError{352};
            double first = a.value;
            if (a.kind == MissingItem::text) {
                char bytes[sizeof(double)];
                // A missing text travels in the eight bytes of a double, padded with blanks:
                // 'none' becomes "none" and four blanks. Such a value is to be compared as bytes
                // and means nothing as a number.
                std::memset(bytes, ' ', sizeof bytes);
                std::memcpy(bytes, a.text_value.data(), a.text_value.size());
                std::memcpy(&first, bytes, sizeof bytes);
            }
            if (lex.peek().word_is("THRU")) {
                lex.next();
                if (string) throw ParseError{356};
                const MissingItem b = read_missing_item(env, lex, false);
                // One range per list is allowed; single values may stand beside it as long as
                // slots are left.
                if (have_range) throw ParseError{361};
                if (a.kind == MissingItem::low && b.kind == MissingItem::number) {
                    if (slot >= kMissingSlots) throw ParseError{361};
                    // "(LO THRU 0, 999)" is traced as one slot of kind kMissingAtOrBelow with
                    // value 0 and then one of kind kMissingDiscrete with 999.
                    kinds[slot] = kMissingAtOrBelow;
                    values[slot++] = b.value;
                } else if (a.kind == MissingItem::number && b.kind == MissingItem::high) {
                    if (slot >= kMissingSlots) throw ParseError{361};
                    kinds[slot] = kMissingAtOrAbove;
                    values[slot++] = a.value;
                } else if (a.kind == MissingItem::number && b.kind == MissingItem::number) {
                    // A range with two numbers takes two neighbouring slots, both marked
                    // kMissingRangeLow, with the ends in the order written. Both must fit, hence
                    // the test for slot + 2.
                    if (slot + 2 > kMissingSlots) throw ParseError{361};
                    kinds[slot] = kinds[slot + 1] = kMissingRangeLow;
                    values[slot] = a.value;
                    values[slot + 1] = b.value;
                    slot += 2;
                } else {
                    // What is left are ranges such as LO THRU HI, or a second end that is LO.
                    throw ParseError{353};
                }
                have_range = true;
            } else {
                if (a.kind == MissingItem::low) throw ParseError{351};
                if (slot >= kMissingSlots) throw ParseError{361};
                kinds[slot] = kMissingDiscrete;
                values[slot++] = first;
            }
        }
        if (!lex.peek().is(')')) throw ParseError{361};
        lex.next();
        for (Variable *v : vars) {
            if (var_is_string(v) != string) continue;
            // All slots are written, the unused ones with zeros, so a new list replaces the
            // earlier one completely and no old value stays behind.
            for (int i = 0; i < kMissingSlots; ++i) {
                v->missing_kind[i] = kinds[i];
                v->missing_value[i] = values[i];
                v->missing_code[i] = 0;
            }
        }
        send_message(env, kMsgInfo, "%s\tMissing Values%s%s]", kInfo,
                     vars.size() == 1 ? " has been assigned to variable [" : " has been assigned to variables [",
                     names_text(vars).c_str());
    }
}

// ---------------------------------------------------------------------------------------------

const char *const kKeywords[] = {"FILE HANDLE", "DATA LIST", "", "FORMATS", "VALUE LABELS",
                                 "VARIABLE LABELS", "VARIABLE LABELS", "MISSING VALUES"};

// Parses occurrences from `from` (1-based) up to the statement's count with parse; answers the
// count reached.
template <class Parse>
uint32_t parse_occurrences(Environment *env, SpsReaderState &s, uint32_t statement, uint32_t from, Parse parse) {
    // A reference into the statement table, so the loop sees the count the scanner has reached at
    // the time of the call. This lets statement_done pick up just what was added since its last
    // call.
    ProgramStatementRecord &row = s.table[statement];
    uint32_t n = from;
    for (; n <= row.occurrence_count; ++n) {
        int32_t length = 0;
        const int32_t rc = FetchProgramStatement(env, s.statement, static_cast<int32_t>(statement), s.table.data(),
                                                 static_cast<int32_t>(n), &length, &s.store);
        // An occurrence that cannot be found is passed over and still counted as done; any other
        // failure stops the parsing.
        if (rc == kNoSuchOccurrence) continue;
        if (rc != 0) throw ParseError{rc};
        const StatementOccurrence &o = row.occurrences[n - 1];
        send_message(env, kMsgInfo, "%sStart parsing \"%s\" statement [%d], length - %d bytes, lines %d-%d", kInfo,
                     kKeywords[statement], static_cast<int>(n), static_cast<int>(o.raw_length),
                     static_cast<int>(o.first_line), static_cast<int>(o.last_line));
        // The view covers the shared statement buffer and is good until the next fetch, so parse
        // must finish with it before returning.
        parse(std::string_view(s.statement.data(), static_cast<size_t>(length)));
    }
    // This is one past the last occurrence handled: with two occurrences and from = 1 it is 3,
    // which is why callers that keep a count subtract 1. With nothing new it answers from itself,
    // and the stored count stays the same.
    return n;
}

int32_t statement_done(Environment *env, void *state, int32_t index) {
    auto &s = *static_cast<SpsReaderState *>(state);
    // These two constants also index parsed, which has two entries, so they must stay 0 and 1.
    // Other statements wait until the scan is over, when the variables they name exist.
    if (index != kSpssFile && index != kSpssDataList) return 0;
    try {
        const auto i = static_cast<uint32_t>(index);
        s.parsed[i] = parse_occurrences(env, s, i, s.parsed[i] + 1, [&](std::string_view text) {
                          if (index == kSpssFile) parse_file_handle(env, s, text);
                          else parse_data_list(env, s, text);
                      }) - 1;
    } catch (const ParseError &e) {
        // Errors are turned into a return value here, so no ParseError has to pass through the
        // scanner that made the call.
        return e.code;
    }
    return 0;
}

// The data file the program names: "\" read as "/", a relative path against the program's
// folder first and then the current folder, and a name of another case when the exact one is
// missing.
bool regular_file(const std::string &path) {
    // stat follows links, so a link to a regular file is accepted, while folders, devices and
    // empty paths are not.
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for a file whose last path part differs in case alone; the folder part must be spelt
// exactly. An empty answer means no match, including a folder that cannot be opened.
std::string sibling_nocase(const std::string &path) {
    const size_t slash = path.rfind('/');
    // For a file in the root folder the slash itself is kept as the folder, since cutting it off
    // would leave an empty name.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return {};
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return {};
    std::string best;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
        const std::string candidate = slash == std::string::npos ? std::string(e->d_name) : path.substr(0, slash + 1) + e->d_name;
        // Folder entries come in no fixed order, so of several matches the smallest by byte order
        // is taken. X.DAT wins over x.DAT on every run.
        if (regular_file(candidate) && (best.empty() || candidate < best)) best = candidate;
    }
    closedir(d);
    return best;
}

// For "data\x.dat" in the program /p/a.sps the candidates are /p/data/x.dat and then data/x.dat.
// All are tried with their exact names before any is tried in another case, so an exact match in
// the current folder beats a near match beside the program.
std::string resolve_data_path(const char *program, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> candidates;
    if (!name.empty() && name[0] != '/') {
        const std::string p(program);
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos) candidates.push_back(p.substr(0, slash + 1) + name);
    }
    candidates.push_back(name);
    for (const std::string &c : candidates)
        if (regular_file(c)) return c;
    for (const std::string &c : candidates) {
        std::string found = sibling_nocase(c);
        if (!found.empty()) return found;
    }
    // Nothing was found, so the preferred path is returned for the caller's message. The list has
    // at least one entry, as the name itself is added in every case.
    return candidates.front();
}

// Reports the code and answers the -2 that callers pass straight on as their own result.
int32_t dictionary_failed(Environment *env, int32_t code) {
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -2;
}

}  // namespace

int32_t spsprog_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    // The state is stored in the transfer, so it outlives this call and is at hand for the record
    // calls until spsprog_close drops it.
    SpsReaderState &s = make_state<SpsReaderState>(t.input_state);
    if (memfile_store_init(kStatementStoreBlock, kSpssStatementFiles, 0, &s.store) != 0) return dictionary_failed(env, 233);
    s.store_ready = true;

    // Programs are UTF-8 unless the caller names another encoding, as PSPP reads them.
    const bool utf8_program = t.file_input_encoding == nullptr && (t.input_encoding_name == nullptr || t.input_encoding_name[0] == '\0');
    // A default for the program text alone. The flag remembers that it was set here, so it can be
    // taken back before the data file is read.
    if (utf8_program) t.file_input_encoding = mem_strdup(env, "UTF-8");
    int32_t rc = ProgramStatementScanner(env, &s, s.table.data(), static_cast<int32_t>(s.table.size()), '.',
                                         statement_done, 1, &s.store);
    if (rc != 0) return dictionary_failed(env, rc);
    try {
        // Statements ended by an empty line instead of a period were not parsed as they ended.
        s.parsed[0] = parse_occurrences(env, s, kSpssFile, s.parsed[0] + 1,
                                        [&](std::string_view text) { parse_file_handle(env, s, text); }) - 1;
        s.parsed[1] = parse_occurrences(env, s, kSpssDataList, s.parsed[1] + 1,
                                        [&](std::string_view text) { parse_data_list(env, s, text); }) - 1;
        // The statements below look up variables by name, so without any from DATA LIST there is
        // no point in going on.
        if (t.variables == nullptr) return dictionary_failed(env, 272);
        parse_occurrences(env, s, kSpssValueLabels, 1, [&](std::string_view text) { parse_value_labels(env, s, text); });
        parse_occurrences(env, s, kSpssVariableLabels, 1,
                          [&](std::string_view text) { parse_variable_labels(env, text, false); });
        parse_occurrences(env, s, kSpssVarLabel, 1, [&](std::string_view text) { parse_variable_labels(env, text, true); });
        parse_occurrences(env, s, kSpssFormats, 1, [&](std::string_view text) { parse_formats(env, text); });
        parse_occurrences(env, s, kSpssMissingValues, 1, [&](std::string_view text) { parse_missing_values(env, text); });
    } catch (const ParseError &e) {
        return dictionary_failed(env, e.code);
    }

    // The data file replaces the program as the input.
    const std::string path = resolve_data_path(t.input_path, s.data_path);
    if (t.input_file != nullptr) fobj_close(t.input_file);
    // Cleared together with the open flag, so that the error returns below do not leave a closed
    // file behind as the input.
    t.input_file = nullptr;
    t.input_open = 0;
    if (!regular_file(path) || access_utf8(path.c_str(), 4) != 0) {
        send_message(env, kMsgErrors,
                     "%sData file [%s] could not be opened, please check if the file exists and  accessible.", kError,
                     path.c_str());
        return dictionary_failed(env, 271);
    }
    t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
    if (t.input_file == nullptr) {
        send_message(env, kMsgErrors,
                     "%sData file [%s] could not be opened, please check if the file is present on the disk and has "
                     "correct access rights.",
                     kError, path.c_str());
        return dictionary_failed(env, 271);
    }
    t.input_open = 1;
    // The line reader starts again on the data file, in the data file's encoding.
    enc_close(env, kInputArea, 1);
    // The encoder was just closed, so the flag must fall with it; left set, it would claim an
    // encoder that is gone.
    t.text_io.line_encoder_ready = false;
    // Takes back the UTF-8 default meant for the program. An encoding named by the caller stays in
    // force for the data, unless the program names one itself.
    if (utf8_program) t.file_input_encoding = nullptr;
    if (!s.data_encoding.empty()) t.file_input_encoding = mem_strdup(env, s.data_encoding.c_str());
    sch_open_data_encoder(env);

    // The end of the rightmost field on any line of the case, from which the line width is
    // derived.
    int64_t highest = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        highest = std::max<int64_t>(highest, static_cast<int64_t>(v->input_position) + v->input_width);
    // The widest of three wishes: the fields plus 256, the LRECL, and the caller's own setting.
    // With fields up to column 29, LRECL=29 and a caller's setting of 100, the width is 285. The
    // upper limit does not cut off fields, since parse_data_list keeps their ends within
    // kColumnMax.
    const int64_t width = std::max<int64_t>({highest + 256, s.record_length, env->text_options.line_width});
    env->text_options.line_width = static_cast<int32_t>(std::min<int64_t>(width, kColumnMax + 256));
    t.text_io.lines_per_case = static_cast<int32_t>(s.records);
    s.record_counter = 0;
    return 0;
}

int32_t spsprog_read_record(Environment *env) {
    SpsReaderState *s = state_as<SpsReaderState>(env->transfer.input_state);
    if (s == nullptr) return 201;
    // The header lines are passed on the first read, not when the dictionary is read, so that
    // reading again after a restore passes them too. The limit on SKIP is below the range of
    // int32_t, so the cast is exact.
    if (s->record_counter == 0 && s->skip > 0) {
        if (skip_data_lines(env, static_cast<int32_t>(s->skip)) != 0) {
            report_module_error(env, kModuleErrorInput, kSkipLinesEnded, kModuleErrorData, 0);
            // Counts the failed attempt as well, so that a further call does not try to skip the
            // lines again.
            s->record_counter += 1;
            return -2;
        }
    }
    s->record_counter += 1;
    return sch_read_fixed_record(env);
}

int32_t spsprog_restore_position(Environment *env) {
    SpsReaderState *s = state_as<SpsReaderState>(env->transfer.input_state);
    if (s == nullptr) return 201;
    // Does not move the file. Setting the counter to zero makes the next read pass the SKIP lines
    // again, which is right when the data file is back at its start.
    s->record_counter = 0;
    return 0;
}

int32_t spsprog_close(Environment *env) {
    TransferState &t = env->transfer;
    if (state_as<SpsReaderState>(t.input_state) == nullptr) return 201;
    // Destroys the state, whose destructor frees the spooled statements and the store. The data
    // file in input_file is not closed here.
    t.input_state.reset();
    return 0;
}

}  // namespace kr
