// The SAS program input (x.sas beside its fixed-column x.dat).
//
//   FILENAME datafile 'x.dat' LRECL=40 ENCODING='latin1' ;
//   LIBNAME library '.' ;
//   PROC FORMAT LIBRARY = library ;
//      VALUE sexf 1 = 'Male' 2 = 'Female' ;
//      VALUE $regf 'N' = 'North' ;
//   DATA library.x ;
//   INFILE datafile ;
//   INPUT id 1-3 region $ 4 @6 d DATE11. t TIME8. x 8.2 ;
//   LABEL id = 'Identifier' x = 'Income' + ' (net)' ;
//   IF x = 99 OR x >= 990 THEN x = . ;
//   FORMAT sex sexf. region $regf. ;
//   RUN ;
//
// The statement scanner spools every occurrence of the statements this reader knows; FILENAME is
// parsed the moment its semicolon is read, so that its ENCODING= decodes the rest of the program.
// The others are parsed after the scan in the order INPUT, LIBNAME, IF, PROC FORMAT, FORMAT,
// LABEL, VALUE. Each dictionary statement is parsed occurrence by occurrence: a failed occurrence
// is logged and the next one is parsed, and the statement's result is that of its last occurrence.
//
// Columns follow SAS: "a 5-10" reads columns 5 to 10 and leaves the pointer behind them; an item
// with an informat ("x 8.2", "s $10.", "d DATE11.") reads at the pointer; "@n" moves the pointer
// to column n and "+n" on by n. Only column and formatted input is read: list input is refused.
#include "formats/text/programs/sas_read.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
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
// The limit applies twice: to the variables one INPUT statement creates and to the length of a
// name list in FORMAT, LABEL or IF.
constexpr int64_t kVariablesMax = 1'000'000;
// The bound also holds for the sum of quoted pieces joined by "+", so many short pieces cannot
// build a longer text than one literal may hold.
constexpr size_t kTokenMax = 163835;       // an unquoted word or a quoted text
// The same limit is applied to the libref of LIBNAME.
constexpr size_t kFilenameArgMax = 256;    // a FILENAME argument
constexpr size_t kLabelMax = 32766;        // a variable or value label
constexpr size_t kLabelValueMax = 32768;
// Bytes kept of a string value in a VALUE statement while kOptFullWidthLabelValues is off.
constexpr size_t kShortLabelValue = 16;
// A string missing value is stored in the eight bytes of a double slot, so a longer one has no
// room.
constexpr size_t kStringMissingMax = 8;
constexpr size_t kLogNamesMax = 80;        // names listed in one log line
// The line buffer is set to at least this width even when LRECL and the columns of INPUT ask for
// less.
constexpr int32_t kMinLineWidth = 32767;

const char *const kInfo = "Info:\t";
const char *const kWarning = "Warning:";
const char *const kError = "Error:\t";

// Codes of a failed statement.
enum : int32_t {
    // These values travel in ParseError or go straight to dictionary_failed, which reports them as
    // the module's error code. The range 301 to 320 is tested as a block in parse_occurrences, so
    // a new code for IF has to stay inside it and other statements outside it.
    kNoDataFile = 202,
    kFilenameToken = 204,
    kNoVariable = 206,
    kEmptyLabel = 211,
    kFormatTooShort = 213,
    kFormatNoVariable = 214,
    kFormatMissing = 215,
    kInformatWidth = 218,
    kFormatAlreadySet = 223,
    kListOnly = 274,
    kBadLrecl = 275,
    kIfNotSame = 301,
    kIfThenNotSame = 302,
    kIfThenValue = 303,
    kIfThenNoValue = 304,
    kIfThenNoVariable = 306,
    kIfNoWord = 308,
    kIfNotNumber = 310,
    kIfNoValue = 311,
    kIfNoVariable = 313,
    kIfOperator = 315,
    kIfWord = 316,
    kIfAndKind = 317,
    kIfTooMany = 318,
    kIfStringOperator = 319,
    kIfStringTooLong = 320,
    kValueNoLabel = 409,
    kValueChainedVariable = 414,
    kLibraryDiffers = 501,
    kNoSpecification = 601,
    kEndBelowStart = 604,
    kBadStart = 606,
    kNameTooLong = 607,
    kTokenTooLong = 608,
    kNoLibref = 701,
    kTooManyVariables = 115,
};

// Thrown by the lexer and the statement parsers and caught in parse_occurrences, which turns it
// into a return code. A parser called outside that function would let it escape.
struct ParseError {
    int32_t code;
};

// ---------------------------------------------------------------------------------------------
// Tokens of a statement's text: words (names, numbers, informats such as $CHAR10. or DATE11.),
// quoted texts with their doubled quotes collapsed, and the punctuation = ( ) + - @ < > <= >=.

enum class Tok : uint8_t { end, word, text, punct };

// A default token is the end token with empty text, which is what the lexer returns again and
// again once the statement is used up.
struct Token {
    Tok kind = Tok::end;
    std::string text;
    // Kind and text must both match, so a quoted '=' is not mistaken for the sign.
    bool is(const char *p) const { return kind == Tok::punct && text == p; }
    // Keywords match in either case, and a quoted text such as 'LRECL' does not count as one.
    bool word_is(const char *w) const { return kind == Tok::word && strcasecmp(text.c_str(), w) == 0; }
};

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative and passing as
// blanks. Tabs, line ends and NUL do count as blanks.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// strchr also finds the terminating NUL of its list, hence the separate test for it.
bool is_punct(char c) { return c != '\0' && std::strchr("=()+-@<>,/;", c) != nullptr; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A lexer with one token of lookahead over text it does not own: the statement buffer must stay
// unchanged while the lexer is in use. Copying the object copies its position, which gives a cheap
// way to look further ahead.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}
    // Takes the token peek has read, or reads it now, then moves the position behind it. Dropping
    // the flag is what makes the following peek read on.
    Token next() {
        Token t = peek();
        i_ = after_;
        peeked_ = false;
        return t;
    }
    // The returned reference points at the cached token, which the first peek after a next
    // overwrites. Callers that need the text longer copy it.
    const Token &peek() {
        if (!peeked_) {
            // Reading advances after_ and leaves i_ in front of the token, so the token can still
            // be given back by clearing peeked_.
            after_ = i_;
            current_ = read(after_);
            peeked_ = true;
        }
        return current_;
    }
    bool at_end() { return peek().kind == Tok::end; }
    // A text of quoted pieces joined by "+" ('a' + 'b'); a single word is taken as it stands.
    bool joined_text(std::string *out) {
        // The text 'Income' + ' (net)' gives "Income (net)". Returning false consumes nothing, so
        // the caller can still report or read the offending token.
        const Token &first = peek();
        if (first.kind != Tok::text && first.kind != Tok::word) return false;
        const bool quoted = first.kind == Tok::text;
        *out = next().text;
        // An unquoted word is complete in itself; a "+" behind it stays unread.
        if (!quoted) return true;
        for (;;) {
            // A "+" that no quoted piece follows does not belong to the text. The position is kept
            // so that the sign can be put back: after 'a' + 5 the result is "a" and the next token
            // is "+".
            const size_t save = i_;
            if (!peek().is("+")) break;
            next();
            if (peek().kind != Tok::text) {
                i_ = save;
                // The cached token lies behind the restored position and has to be dropped with
                // it.
                peeked_ = false;
                break;
            }
            *out += next().text;
            // Each piece has passed the limit by itself; this tests the sum.
            if (out->size() > kTokenMax) throw ParseError{kTokenTooLong};
        }
        return true;
    }

private:
    // Works on a position passed by reference and changes no member, so peek decides where the
    // advance is recorded. Blanks in front of a token are skipped; at the end of the text the
    // default end token comes back.
    Token read(size_t &i) const {
        Token t;
        while (i < s_.size() && is_blank(s_[i])) ++i;
        if (i >= s_.size()) return t;
        const char c = s_[i];
        if (c == '\'' || c == '"') {
            t.kind = Tok::text;
            // Either quote sign opens a text and the same sign closes it; the other one is an
            // ordinary character inside. A text whose closing quote is absent runs to the end of
            // the statement.
            ++i;
            while (i < s_.size()) {
                if (s_[i] == c) {
                    // A doubled quote stands for one: 'It''s' gives It's. It must be looked for
                    // before the closing quote is accepted, or the text would end after "It".
                    if (i + 1 < s_.size() && s_[i + 1] == c) {
                        t.text.push_back(c);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(s_[i++]);
                if (t.text.size() > kTokenMax) throw ParseError{kTokenTooLong};
            }
            return t;
        }
        if (is_punct(c)) {
            t.kind = Tok::punct;
            t.text.assign(1, c);
            ++i;
            // "<=" and ">=" become one token when the two signs touch; with a blank between them
            // they are two tokens.
            if ((c == '<' || c == '>') && i < s_.size() && s_[i] == '=') t.text.push_back(s_[i++]);
            return t;
        }
        t.kind = Tok::word;
        const size_t start = i;
        // A word runs to a blank, a quote or a punctuation sign. The point is none of these, so
        // "$CHAR10." and "8.2" are single words, while "5-10" splits into "5", "-" and "10".
        while (i < s_.size() && !is_blank(s_[i]) && s_[i] != '\'' && s_[i] != '"') {
            // The sign of an exponent belongs to its number: 1e-5.
            if (is_punct(s_[i])) {
                // For "1e-5" the sign at offset 2 has "e" before it, a digit before that, a digit
                // at the start of the word and a digit behind it, so the word goes on. For "1-3"
                // the character before the sign is no "e", so the word ends at "1" and the range
                // can be read.
                const bool exponent = (s_[i] == '-' || s_[i] == '+') && i - start >= 2 &&
                                      (s_[i - 1] == 'e' || s_[i - 1] == 'E') && is_digit(s_[i - 2]) &&
                                      is_digit(s_[start]) && i + 1 < s_.size() && is_digit(s_[i + 1]);
                if (!exponent) break;
            }
            ++i;
        }
        if (i - start > kTokenMax) throw ParseError{kTokenTooLong};
        t.text.assign(s_.substr(start, i - start));
        return t;
    }

    std::string_view s_;
    // i_ is where the next token starts being looked for; after_ is the end of the cached token
    // and has a meaning only while peeked_ is set.
    size_t i_ = 0, after_ = 0;
    bool peeked_ = false;
    Token current_;
};

// Succeeds only if the whole text is a number that fits: "12a", "8.2" and an overflowing run of
// digits all fail. parse_input relies on this to tell a column from an informat.
bool parse_int(const std::string &text, int64_t *out) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

// The same whole-text rule for floating point. from_chars takes no leading plus, so one is stepped
// over first, and it ignores the locale, so the decimal sign is a point everywhere.
bool parse_number(const std::string &text, double *out) {
    if (text.empty()) return false;
    const char *begin = text.data(), *end = text.data() + text.size();
    if (*begin == '+') ++begin;
    auto r = std::from_chars(begin, end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

// Judges by the first character or two only: "5", "8.2" and ".5" pass, "." and ".A" do not.
// parse_if asks this before parse_number, because from_chars also reads words such as "inf" and
// "nan" as numbers.
bool looks_numeric(const std::string &text) {
    if (text.empty()) return false;
    if (is_digit(text[0])) return true;
    return text[0] == '.' && text.size() > 1 && is_digit(text[1]);
}

// Used for the keys of format_users and for comparing format names. The cast is needed because
// toupper is undefined for negative values other than EOF.
std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---------------------------------------------------------------------------------------------
// The informats the reader knows (the SPSS program reader's format names, those of any width),
// with the width a name without digits gets.

struct Informat {
    const char *name;
    // kTypeUndefined leaves the variable's type as parse_input set it.
    uint16_t type;  // kTypeUndefined: read as a number, with a warning
    // The date pattern copied into the variable, null for numbers and strings.
    const char *pattern;
    // The width taken when the program writes the name without digits; 0 means there is no
    // default.
    int32_t default_width;
};

// Names are compared whole, so the order of the rows does not matter and DATE cannot catch
// DATETIME. Giving a name a row here also stops parse_format from treating it as a user format.
constexpr Informat kInformats[] = {
    {"DATE", kTypeDate, "%d[%c]%m[%c][,]%y[%$c]", 11},
    {"DATETIME", kTypeDateTime, "%d%c%m%c%y %H:%M[:%S[.%N]]", 0},
    {"ADATE", kTypeDate, "%m[%c]%d[%c][,]%y[%$c]", 0},
    {"EDATE", kTypeDate, "%d[%c]%m[%c]%y[%$c]", 0},
    {"JDATE", kTypeDate, "%4y%2m%2d", 0},
    {"SDATE", kTypeDate, "%y[%c]%m[%c][,]%d[%$c]", 0},
    {"MTIME", kTypeTime, "%H:%M[:%S[.%N]]", 0},
    {"TIME", kTypeTime, "%H:%M[:%S[.%N]]", 8},
    {"YMDHMS", kTypeDateTime, "%Y%c%m%c%d%c%H:%M[:%S[.%N]]", 0},
    {"DTIME", kTypeUndefined, nullptr, 0},
    {"QYR", kTypeUndefined, nullptr, 0},
    {"MOYR", kTypeUndefined, nullptr, 0},
    {"MONTH", kTypeUndefined, nullptr, 0},
    {"WKYR", kTypeUndefined, nullptr, 0},
    {"WKDAY", kTypeUndefined, nullptr, 0},
    {"F", kTypeDouble, nullptr, 0},
    {"A", kTypeString, nullptr, 0},
};

// The lengths are compared first because name is a view without a terminator. A null result leaves
// the caller to decide between a user format and one of SAS's own.
const Informat *find_informat(std::string_view name) {
    for (const Informat &f : kInformats)
        if (name.size() == std::strlen(f.name) && strncasecmp(name.data(), f.name, name.size()) == 0) return &f;
    return nullptr;
}

// A format or informat as written, without its final point: "DATE11", "8.2", "$CHAR10", "F8",
// "sexf". The name is the part before the first digit.
struct FormatSpec {
    // A leading "$" stays in the name, and the name is empty for plain numbers such as "8.2".
    std::string name;
    int64_t width = 0;     // 0 none
    int64_t decimals = -1;  // -1 none
};

// "DATE11" gives the name DATE and width 11, "8.2" an empty name with width 8 and 2 decimals, and
// "sexf" a name alone. A width must lie from 1 to 1,000,000 and decimals from 0 to 16, otherwise
// the statement fails with kInformatWidth.
FormatSpec split_format(const std::string &body) {
    FormatSpec spec;
    size_t i = 0;
    while (i < body.size() && !is_digit(body[i])) ++i;
    spec.name = body.substr(0, i);
    // No digit means no width: the defaults 0 and -1 tell the caller that nothing was written.
    if (i == body.size()) return spec;
    const size_t dot = body.find('.', i);
    const std::string width = body.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (!parse_int(width, &spec.width) || spec.width < 1 || spec.width > kColumnMax) throw ParseError{kInformatWidth};
    // A point with nothing behind it is accepted and leaves the decimals unset.
    if (dot != std::string::npos && dot + 1 < body.size()) {
        if (!parse_int(body.substr(dot + 1), &spec.decimals) || spec.decimals < 0 || spec.decimals > 16)
            throw ParseError{kInformatWidth};
    }
    return spec;
}

// SAS names some encodings in its own way, which the converter does not know: the Windows code
// pages (wlatin1 is Windows Latin-1, the usual session encoding of SAS on Windows), the DOS code
// pages (pcoem850) and Thai. Other names (latin1, latin9, utf-8, shift-jis...) are the
// converter's own.
std::string converter_name(const std::string &sas_name) {
    // Compared without regard to case. A name that is in neither this table nor the pcoem family
    // goes to the converter as written.
    static constexpr struct {
        const char *sas, *converter;
    } kNames[] = {
        {"wlatin1", "WINDOWS-1252"}, {"wlatin2", "WINDOWS-1250"},  {"wcyrillic", "WINDOWS-1251"},
        {"wgreek", "WINDOWS-1253"},  {"wturkish", "WINDOWS-1254"}, {"whebrew", "WINDOWS-1255"},
        {"warabic", "WINDOWS-1256"}, {"wbaltic", "WINDOWS-1257"},  {"wvietnamese", "WINDOWS-1258"},
        {"thai", "ISO-8859-11"},
    };
    for (const auto &n : kNames)
        if (strcasecmp(sas_name.c_str(), n.sas) == 0) return n.converter;
    // "pcoem850" becomes "CP850". The length test requires at least one digit, since all_of is
    // true for an empty rest.
    if (sas_name.size() > 5 && strncasecmp(sas_name.c_str(), "pcoem", 5) == 0 &&
        std::all_of(sas_name.begin() + 5, sas_name.end(), [](char c) { return is_digit(c); }))
        return "CP" + sas_name.substr(5);
    return sas_name;
}

// ---------------------------------------------------------------------------------------------

struct SasReaderState : ModuleState {
    // One row per statement the reader knows, indexed by constants such as kSasInput, with its
    // occurrences and their line numbers.
    SasProgramStatementTable table;
    MemoryFileStore store{};
    // Set once the store has been initialised, so that the destructor does not shut down a store
    // that never opened.
    bool store_ready = false;
    // The text of the occurrence being parsed. The lexers hold views into it, so it must not
    // change until the parser returns.
    std::vector<char> statement;
    // How many FILENAME occurrences have been parsed; statement_done goes on with the one after.
    uint32_t filenames_parsed = 0;
    std::string fileref;
    std::string data_path;  // as the program names it
    // The name as the program spells it. Whether it is empty also decides if the data file keeps
    // the program's encoding.
    std::string encoding;
    // Serves only as a lower bound for the line width; columns are not checked against it.
    int64_t record_length = 0;  // LRECL, 0 none
    std::string libref;
    bool library_matched = false;
    uint32_t record_counter = 0;
    // The variables formatted with each user format (by its name in upper case, "$" kept), in
    // the order the FORMAT statements name them.
    std::map<std::string, std::vector<Variable *>> format_users;
    // The spooled statements are released before the store that they are reset with is shut down.
    // The destructor body runs while the members still exist, so the table is usable here.
    ~SasReaderState() override {
        if (store_ready) {
            reset_program_statements(table.data(), static_cast<int32_t>(table.size()), &store);
            memfile_store_shutdown(&store);
        }
    }
};

// Null for an empty list. The walk is linear, so parse_input does it once and then tracks the end
// itself.
Variable *last_variable(Environment *env) {
    Variable *v = env->transfer.variables;
    while (v != nullptr && v->next != nullptr) v = v->next;
    return v;
}

// SAS names ignore case, so "ID" finds "id". When a name occurs twice in the list, the first
// variable is returned.
Variable *find_variable(Environment *env, const std::string &name) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (strcasecmp(v->name, name.c_str()) == 0) return v;
    return nullptr;
}

std::string names_text(const std::vector<Variable *> &vars) {
    std::string names;
    for (const Variable *v : vars) {
        if (!names.empty()) names += ",";
        names += v->name;
        // The length is tested after a name is added, so the text can pass 80 bytes by that name
        // before the note ends it.
        if (names.size() > kLogNamesMax) {
            names += " - List has been truncated";
            break;
        }
    }
    return names;
}

// A log text cut to what a message holds.
std::string cut(std::string text) {
    if (text.size() > kLabelMax) text.resize(kLabelMax);
    return text;
}

// The longest run of names that are variables of the first one's class (all strings, or all
// numbers, dates and times).
std::vector<Variable *> variable_list(Environment *env, Lexer &lex) {
    // Each word is looked at before it is taken, so the word that ends the list stays for the
    // caller: in "sex sexf." the list is sex and the format word comes next. An empty result means
    // that the first token was no known variable.
    std::vector<Variable *> out;
    while (lex.peek().kind == Tok::word) {
        Variable *v = find_variable(env, lex.peek().text);
        if (v == nullptr) break;
        // A string behind numbers, or the reverse, ends the list, so a caller may judge the whole
        // list by its first element.
        if (!out.empty() && var_is_string(v) != var_is_string(out[0])) break;
        if (out.size() >= kVariablesMax) throw ParseError{kTooManyVariables};
        lex.next();
        out.push_back(v);
    }
    return out;
}

// FORMATS and LABELS reach the parsers with the "S" of their keyword in front, glued to what
// follows the keyword: "LABELS x = 'a'" and "LABEL s = 'a'" both begin with "s". The "S" is the
// keyword's when no variable has that name, or, in LABEL, when no "=" follows it.
void skip_plural(Environment *env, Lexer &lex, bool label) {
    if (!lex.peek().word_is("S")) return;
    if (find_variable(env, "S") != nullptr) {
        // In FORMATS no "=" could settle the question, so an existing variable s is taken as
        // meant.
        if (!label) return;
        // The copy looks one token further than peek can, and lex itself does not move.
        Lexer probe = lex;
        probe.next();
        if (probe.peek().is("=")) return;
    }
    lex.next();
}

// ---------------------------------------------------------------------------------------------
// FILENAME

void parse_filename(Environment *env, SasReaderState &s, std::string_view text) {
    // Arguments are counted without punctuation. In "datafile 'x.dat' LRECL=40" the first word is
    // the fileref, the quoted text is the path, and LRECL consumes its own "=" and number. With
    // several FILENAME statements, a later path, encoding or length replaces the earlier one.
    Lexer lex(text);
    uint32_t argument = 0;
    while (!lex.at_end()) {
        Token t = lex.next();
        // Applies to whatever token comes first in a turn; the value of ENCODING is tested on its
        // own below.
        if (t.text.size() > kFilenameArgMax) throw ParseError{kFilenameToken};
        if (t.kind == Tok::punct) continue;
        if (argument++ == 0) {
            s.fileref = t.text;
            continue;
        }
        // A quoted text behind the fileref is taken as the data file.
        if (t.kind == Tok::text) {
            s.data_path = t.text;
        } else if (t.word_is("ENCODING")) {
            if (lex.peek().is("=")) lex.next();
            Token value = lex.next();
            if ((value.kind != Tok::text && value.kind != Tok::word) || value.text.empty() ||
                value.text.size() > kFilenameArgMax)
                throw ParseError{201};
            s.encoding = value.text;
            TransferState &tr = env->transfer;
            // The scan is still running at this point. The encoder opened under the former name is
            // closed and the ready flag cleared, so that the program lines after this statement
            // are decoded under the new name. The same name later serves the data file.
            tr.file_input_encoding = mem_strdup(env, converter_name(s.encoding).c_str());
            enc_close(env, kInputArea, 1);
            tr.text_io.line_encoder_ready = false;
            send_message(env, kMsgInfo, "%sEncoding name [%s] was obtained from [FILENAME] statement.", kInfo,
                         s.encoding.c_str());
        } else if (t.word_is("LRECL")) {
            if (lex.peek().is("=")) lex.next();
            int64_t n = 0;
            // Zero, a negative number, a word or a length above 1,000,000 fails the statement.
            if (!parse_int(lex.next().text, &n) || n <= 0 || n > kColumnMax) throw ParseError{kBadLrecl};
            s.record_length = n;
        } else {
            send_message(env, kMsgInfo, "%sFound unsupported argument [%s] - it will be ignored", kInfo,
                         t.text.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// INPUT

// A formatted item's informat at the pointer: type, widths, decimals and date pattern.
void apply_informat(Environment *env, Variable *v, const std::string &body, int64_t *pointer) {
    // Reads the field at the pointer and moves the pointer behind it: at pointer 0, "DATE11" gives
    // position 0 and width 11 and leaves the pointer at 11, which is column 12. parse_format calls
    // this too, with a pointer of its own.
    const FormatSpec spec = split_format(body);
    std::string name = spec.name;
    const bool dollar = !name.empty() && name[0] == '$';
    if (dollar) name.erase(0, 1);
    // A "$" name is a string whatever follows the sign, so it is not looked up: "$CHAR10" and
    // "$10" both give a string of width 10.
    const Informat *f = dollar ? nullptr : find_informat(name);
    int64_t width = spec.width;
    if (dollar) v->type = kTypeString;
    // A name outside the table, or none as in "8.2", keeps the type the variable already has and
    // takes just the width and decimals.
    if (f != nullptr) {
        if (f->type == kTypeUndefined) {
            send_message(env, kMsgWarnings, "%sInformat [%s] of variable [%s] has no type of its own; it is read as a number.",
                         kWarning, f->name, v->name);
        } else {
            v->type = f->type;
        }
        if (f->pattern != nullptr) v->date_pattern = mem_strdup(env, f->pattern);
        // "TIME." gets width 8 and "DATE." width 11; informats with a default of 0 go on without a
        // width.
        if (width == 0 && f->default_width > 0) {
            width = f->default_width;
            send_message(env, kMsgInfo, "%s%s[%s]%s%d%s", kInfo, "Format width of variable ", v->name,
                         " is not defined therefore will use default value [", static_cast<int>(width), "]");
        }
    }
    // The variable is kept with width 0, and the pointer stays where it is. A later FORMAT
    // statement with a width can still define the field, because parse_format tests for this zero.
    if (width == 0)
        send_message(env, kMsgWarnings, "%sThe width of variable [%s] is not defined; the variable reads no data.",
                     kWarning, v->name);
    // Tested before the casts below, so that position and width fit their 32-bit fields.
    if (*pointer + width > kColumnMax) throw ParseError{kInformatWidth};
    v->input_position = static_cast<uint32_t>(*pointer);
    v->input_width = static_cast<uint32_t>(width);
    v->print_width = static_cast<int32_t>(width);
    // Decimals of -1 mean that none were written, and the present value stays. Strings have no
    // decimals.
    if (!var_is_string(v) && spec.decimals >= 0) v->decimals = static_cast<uint8_t>(spec.decimals);
    *pointer += width;
}

// Reads one number from 1 to 1,000,000. The caller passes the error code, so a bad end column is
// reported differently from a bad start.
int64_t read_column(Lexer &lex, int32_t code) {
    int64_t n = 0;
    const Token t = lex.next();
    if (t.kind != Tok::word || !parse_int(t.text, &n) || n < 1 || n > kColumnMax) throw ParseError{code};
    return n;
}

// Creates the variables in the order of the statement. Each turn handles a pointer control or one
// item: a name, an optional "$", then columns or an informat.
void parse_input(Environment *env, std::string_view text) {
    Lexer lex(text);
    // New variables go behind the present end of the list; carrying last along saves a walk for
    // each one.
    Variable *last = last_variable(env);
    int64_t pointer = 0;  // 0-based
    int64_t created = 0;
    while (!lex.at_end()) {
        // Pointer controls: @n to column n, +n on by n.
        if (lex.peek().is("@")) {
            lex.next();
            // Columns count from 1 and the pointer from 0, so "@6" sets it to 5.
            pointer = read_column(lex, kBadStart) - 1;
            continue;
        }
        if (lex.peek().is("+")) {
            lex.next();
            // The lexer has split "+2" into a sign and a number. The sum is tested at once, so
            // repeated moves cannot carry the pointer beyond the last column.
            pointer += read_column(lex, kBadStart);
            if (pointer > kColumnMax) throw ParseError{kBadStart};
            continue;
        }
        Token name = lex.next();
        // A number where a name belongs is refused here, which catches leftovers such as a second
        // column number behind a finished item.
        if (name.kind != Tok::word || looks_numeric(name.text)) throw ParseError{603};
        bool string = false;
        // "region$" means the same as "region $". The length test keeps a lone "$" from becoming
        // an empty name.
        if (name.text.size() > 1 && name.text.back() == '$') {
            name.text.pop_back();
            string = true;
        }
        if (name.text.size() > static_cast<size_t>(kVarNameMax)) throw ParseError{kNameTooLong};
        // Only a "$" standing alone is taken here. "$10." stays for the informat branch, which
        // makes the variable a string itself.
        if (lex.peek().kind == Tok::word && lex.peek().text == "$") {
            lex.next();
            string = true;
        }
        const Token &spec = lex.peek();
        int64_t column = 0;
        // "5" parses as a whole number and so means columns. "8.2" does not, but it holds a point
        // and so means an informat. The range "5-10" arrives here as its first number alone.
        const bool columns = spec.kind == Tok::word && parse_int(spec.text, &column);
        const bool formatted = spec.kind == Tok::word && spec.text.find('.') != std::string::npos;
        if (!columns && !formatted) {
            // "INPUT a b $ c ;" reads delimited fields, which this reader does not do.
            if (spec.kind == Tok::end || spec.kind == Tok::word) {
                send_message(env, kMsgErrors,
                             "%sVariable [%s] of the INPUT statement has neither columns nor an informat: list input "
                             "is not supported.",
                             kError, name.text.c_str());
                throw ParseError{kListOnly};
            }
            throw ParseError{kNoSpecification};
        }
        // Counted before the variable is created, so the limit stops the list from growing.
        if (++created > kVariablesMax) throw ParseError{kTooManyVariables};
        Variable *v = var_list_append(env, last);
        last = v;
        var_set_name(env, v, name.text.c_str(), name.text.size());
        // A number unless "$" said otherwise; an informat below may still change it to a string,
        // date or time.
        v->type = string ? kTypeString : kTypeDouble;
        v->decimals = 0;
        if (columns) {
            // "a 5-10" gives position 4, width 6 and pointer 10. "region $ 4" has no end column,
            // so it gives position 3, width 1 and pointer 4.
            const int64_t start = read_column(lex, kBadStart);
            int64_t end = start;
            if (lex.peek().is("-")) {
                lex.next();
                end = read_column(lex, kEndBelowStart);
                if (end < start) throw ParseError{kEndBelowStart};
            }
            const int64_t width = end - start + 1;
            v->input_position = static_cast<uint32_t>(start - 1);
            v->input_width = static_cast<uint32_t>(width);
            v->print_width = static_cast<int32_t>(width);
            // The last column counted from 1 is the next column counted from 0, so an informat
            // that follows starts right behind the field.
            pointer = end;
            // "x 1-8 .2" gives the field two decimals.
            if (lex.peek().kind == Tok::word && lex.peek().text.size() > 1 && lex.peek().text[0] == '.' &&
                !var_is_string(v)) {
                int64_t d = 0;
                // Anything above 16 is left unread; the next turn then meets a number where a name
                // belongs and refuses the statement.
                if (parse_int(lex.peek().text.substr(1), &d) && d <= 16) {
                    lex.next();
                    v->decimals = static_cast<uint8_t>(d);
                }
            }
        } else {
            // The final point only marks the word as an informat: "DATE11." goes on as "DATE11",
            // while "8.2" is unchanged.
            std::string body = lex.next().text;
            if (!body.empty() && body.back() == '.') body.pop_back();
            apply_informat(env, v, body, &pointer);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// LIBNAME and PROC FORMAT

void parse_libname(std::string_view text, SasReaderState &s) {
    // The first token is the libref; the path behind it is not read.
    Lexer lex(text);
    const Token t = lex.next();
    if (t.kind == Tok::end || t.text.empty()) throw ParseError{kNoLibref};
    if (t.text.size() > kFilenameArgMax) throw ParseError{702};
    s.libref = t.text;
}

void parse_proc_format(std::string_view text, SasReaderState &s) {
    // Options in front of LIBRARY are passed over, and a PROC FORMAT without LIBRARY is accepted
    // as it is.
    Lexer lex(text);
    while (!lex.at_end()) {
        const Token t = lex.next();
        if (t.kind != Tok::word || strncasecmp(t.text.c_str(), "library", 7) != 0) continue;
        if (lex.peek().is("=")) lex.next();
        const Token value = lex.next();
        if (value.text.empty()) continue;
        // Only as many characters as the libref has are compared, so "library.fmts" matches the
        // libref "library". This needs the LIBNAME statement to have been parsed before.
        if (strncasecmp(value.text.c_str(), s.libref.c_str(), s.libref.size()) != 0) throw ParseError{kLibraryDiffers};
        s.library_matched = true;
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// IF v = a OR v >= b AND v <= c THEN v = . ;

void set_string_missing(Variable *v, int slot, const std::string &text) {
    // The text is padded with blanks to eight bytes and copied into the slot as raw bytes: "N" is
    // stored as N and seven blanks. For strings the slot must therefore be read as characters, not
    // as a number.
    char bytes[sizeof(double)];
    std::memset(bytes, ' ', sizeof bytes);
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
    std::memcpy(&v->missing_value[slot], bytes, sizeof bytes);
}

// Fills the variable's missing slots from left to right. "x = 99 OR x >= 990 THEN x = ." puts the
// single value 99 into slot 0 and "990 and above" into slot 1. The loop is left through THEN or
// through an error.
void parse_if(Environment *env, std::string_view text, uint32_t occurrence) {
    Lexer lex(text);
    std::string shown = "[";
    Variable *var = nullptr;
    // The slot being filled, and at the same time the number of tests completed.
    int k = 0;
    // Set between the AND of a range and the word that follows its second test.
    bool in_range = false;
    auto not_same = [&](int32_t code) {
        send_message(env, kMsgErrors, "%s%s%d%s", kError, "All var.names in \"IF\" statement [",
                     static_cast<int>(occurrence), "] must be the same");
        throw ParseError{code};
    };
    while (!lex.at_end()) {
        // Tested at the start of a turn, so three completed tests followed by another OR or AND
        // fail before a fourth slot would be touched.
        if (k > 2) throw ParseError{kIfTooMany};
        if (k > 0) shown += ",";
        std::vector<Variable *> list = variable_list(env, lex);
        if (list.empty()) throw ParseError{kIfNoVariable};
        // Names have already been resolved to variables, so comparing pointers accepts "X" and "x"
        // as the same one.
        if (var != nullptr && list[0] != var) not_same(kIfNotSame);
        var = list[0];
        const Token op = lex.next();
        // "<" and ">" alone, and any other token, give 0 and are refused.
        uint8_t kind = op.is("<=") ? kMissingAtOrBelow : op.is(">=") ? kMissingAtOrAbove : op.is("=") ? kMissingDiscrete : 0;
        if (kind == 0) throw ParseError{kIfOperator};
        // Strings can hold only single missing values, so ranges and open ends fail here.
        if (var_is_string(var) && kind != kMissingDiscrete) throw ParseError{kIfStringOperator};
        var->missing_kind[k] = kind;
        var->missing_code[k] = 0;
        Token value = lex.next();
        std::string value_shown;
        if (var_is_string(var)) {
            if (value.kind != Tok::text && value.kind != Tok::word) throw ParseError{kIfNoValue};
            // Trailing blanks do not count towards the eight bytes, but one character is always
            // left, so a blank value stays a blank.
            std::string v = value.text;
            while (v.size() > 1 && v.back() == ' ') v.pop_back();
            if (v.size() > kStringMissingMax) {
                send_message(env, kMsgWarnings, "%s%s[%s]%s", kWarning,
                             "User defined missing value assigned to string variable ", var->name,
                             " is too long and the complete \"IF\" statement will be ignored");
                // Takes back the kind set above, so that the slot does not count as a missing
                // value without its text.
                var->missing_kind[k] = 0;
                throw ParseError{kIfStringTooLong};
            }
            set_string_missing(var, k, v);
            value_shown = v;
        } else {
            bool negative = false;
            // The lexer delivers the sign as its own token: "-9" arrives as "-" and "9".
            if (value.is("-")) {
                negative = true;
                value = lex.next();
            }
            if (value.kind == Tok::end || value.text.empty()) throw ParseError{kIfNoValue};
            double x = 0;
            // A quoted value fails here for a numeric variable, and so does a word such as "inf".
            if (value.kind != Tok::word || !looks_numeric(value.text) || !parse_number(value.text, &x)) {
                var->missing_kind[k] = 0;
                throw ParseError{kIfNotNumber};
            }
            var->missing_value[k] = negative ? -x : x;
            char number[32];
            std::snprintf(number, sizeof number, "%.15g", var->missing_value[k]);
            value_shown = number;
        }
        shown += op.text + value_shown;
        const Token word = lex.next();
        if (word.kind != Tok::word) throw ParseError{kIfNoWord};
        if (word.word_is("AND")) {
            if (kind != kMissingAtOrAbove && kind != kMissingAtOrBelow) throw ParseError{kIfAndKind};
            // A range takes two of the three slots. For "x >= 1 AND x <= 5 THEN", slot 0 changes
            // from "at or above" to kMissingRangeLow with the value 1, and the next turn reads the
            // 5 into slot 1.
            var->missing_kind[k] = kMissingRangeLow;
            in_range = true;
            ++k;
        } else if (word.word_is("OR") || word.word_is("THEN")) {
            // The second slot of a range gets the same kind as the first, replacing the "at or
            // below" its own test gave it. Without this it would read as a separate open-ended
            // test.
            if (in_range) var->missing_kind[k] = kMissingRangeLow;
            in_range = false;
            ++k;
            if (word.word_is("OR")) continue;
            std::vector<Variable *> target = variable_list(env, lex);
            if (target.empty()) throw ParseError{kIfThenNoVariable};
            if (target[0] != var) not_same(kIfThenNotSame);
            if (!lex.peek().is("=")) throw ParseError{kIfThenNoVariable};
            lex.next();
            const Token result = lex.next();
            if (result.kind == Tok::end || (result.kind == Tok::word && result.text.empty())) throw ParseError{kIfThenNoValue};
            // One character is enough for the two results known below, so a lettered missing value
            // such as .A is refused.
            if (result.text.size() > 1) throw ParseError{kIfThenValue};
            // A number is set to "." and a string to a blank or an empty text; the message is
            // written for these.
            if ((!var_is_string(var) && result.text == ".") || (var_is_string(var) && (result.text == " " || result.text.empty()))) {
                shown += "]";
                send_message(env, kMsgInfo, "%s%s%s%s [%s]", kInfo, "User defined missing values ", cut(shown).c_str(),
                             " were assigned to variable", var->name);
            }
            return;
        } else {
            throw ParseError{kIfWord};
        }
    }
    // The statement ended before its THEN.
    throw ParseError{kIfNoWord};
}

// ---------------------------------------------------------------------------------------------
// FORMAT a b fmta. d DATE11. s $sexf. ;

void parse_format(Environment *env, SasReaderState &s, std::string_view text) {
    // Each turn reads a run of variables and the one format word behind it, so "sex sexf. region
    // $regf." takes two turns.
    Lexer lex(text);
    skip_plural(env, lex, false);
    while (!lex.at_end()) {
        std::vector<Variable *> vars = variable_list(env, lex);
        if (vars.empty()) throw ParseError{kFormatNoVariable};
        const Token f = lex.next();
        if (f.kind != Tok::word) throw ParseError{kFormatMissing};
        std::string body = f.text;
        // The shortest usable word has two characters, such as "8.".
        if (body.size() <= 1) throw ParseError{kFormatTooShort};
        if (body.back() == '.') body.pop_back();
        const FormatSpec spec = split_format(body);
        const Informat *known = spec.name.empty() || spec.name[0] == '$' ? nullptr : find_informat(spec.name);
        // What is in neither the informat table nor these SAS names counts as a user format, to be
        // matched with a VALUE statement. A plain width such as "8.2" has an empty name and is a
        // display format.
        const bool user = !spec.name.empty() && known == nullptr && !(spec.name == "$" || upper(spec.name) == "$CHAR" ||
                                                                      upper(spec.name) == "BEST" || upper(spec.name) == "COMMA");
        bool taken = false;
        if (user) {
            // Keyed in upper case with the "$" kept, the same form in which parse_value looks the
            // name up. VALUE must therefore be parsed after FORMAT.
            std::vector<Variable *> &users = s.format_users[upper(spec.name)];
            for (Variable *v : vars) {
                // A variable listed twice would break the chain of label sharers that parse_value
                // builds from this list.
                if (std::find(users.begin(), users.end(), v) != users.end()) continue;
                users.push_back(v);
            }
            taken = true;
        } else if (known != nullptr) {
            Variable *first = vars[0];
            // A field that INPUT has already measured keeps its informat, because another width or
            // type would change how its columns are read. Width 0 means that INPUT gave none, and
            // the format may supply it.
            if (first->input_width != 0) {
                send_message(env, kMsgWarnings, "%s%s[%s]%s", kWarning, "The format of variable ", first->name,
                             " has been already assigned and will not be redefined, since it may lead to incorrect "
                             "data transfer");
            } else {
                // A local pointer that starts at the field's own position: the field gets its
                // width and the other fields stay where they are.
                int64_t pointer = first->input_position;
                apply_informat(env, first, body, &pointer);
                taken = true;
            }
            // The remaining variables take over the display width and decimals of the first; their
            // positions, input widths and types are not touched.
            for (size_t i = 1; i < vars.size(); ++i) {
                vars[i]->print_width = first->print_width;
                vars[i]->decimals = first->decimals;
            }
        } else {
            // A display format of SAS's own (8.2, BEST12., COMMA10.2, $CHAR10.): its width and
            // decimals are shown, the data are read as INPUT says.
            for (Variable *v : vars) {
                // Width 0 and decimals -1 mean that the format named none, and then the present
                // value stays.
                if (spec.width > 0) v->print_width = static_cast<int32_t>(spec.width);
                if (spec.decimals >= 0 && !var_is_string(v)) v->decimals = static_cast<uint8_t>(spec.decimals);
            }
            taken = true;
        }
        if (taken)
            send_message(env, kMsgInfo, "%s\t%s", kInfo,
                         cut("\tFormat " + f.text +
                             (vars.size() == 1 ? " has been assigned to variable [" : " has been assigned to variables [") +
                             names_text(vars) + "]")
                             .c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// LABEL x = 'Age' + ' in years' y z = "Both" ;

void parse_label(Environment *env, std::string_view text) {
    // Each turn reads variables, an optional "=" and a text, so several names in front of one text
    // all get that label.
    Lexer lex(text);
    skip_plural(env, lex, true);
    while (!lex.at_end()) {
        std::vector<Variable *> vars = variable_list(env, lex);
        // A word that is no variable ends the statement without an error, and the labels given so
        // far remain.
        if (vars.empty()) return;
        if (lex.peek().is("=")) lex.next();
        std::string label;
        if (!lex.joined_text(&label) || label.empty()) throw ParseError{kEmptyLabel};
        if (label.size() > kLabelMax) {
            send_message(env, kMsgWarnings, "%sThe label of variable [%s] was cut to %d bytes.", kWarning,
                         vars[0]->name, static_cast<int>(kLabelMax));
            label.resize(kLabelMax);
        }
        for (Variable *v : vars) {
            // Each variable gets a copy of its own, so one label can be changed without the
            // others.
            v->label = mem_strndup(env, label.data(), label.size());
            v->label_length = static_cast<uint32_t>(label.size());
        }
        send_message(env, kMsgInfo, "%s\t%s", kInfo,
                     cut("\tVariable label \"" + label + "\"" +
                         (vars.size() == 1 ? " has been assigned to variable [" : " has been assigned to variables [") +
                         names_text(vars) + "]")
                         .c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// VALUE [$]name [(options)] value = 'label' ... ;

void parse_value(Environment *env, SasReaderState &s, std::string_view text) {
    // Reads one set of labels, finds the variables it belongs to and gives them one shared array.
    // An unused or excluded set is still read to its end, so its syntax is checked and its labels
    // are logged.
    Lexer lex(text);
    const bool long_values = option_flag(env, kOptFullWidthLabelValues);
    // The loop over the pairs below runs to the end of the statement, so this one makes a single
    // turn per set.
    while (!lex.at_end()) {
        const Token name = lex.next();
        if (name.kind != Tok::word || name.text.empty()) return;
        const bool string_set = name.text[0] == '$';
        const std::string bare = string_set ? name.text.substr(1) : name.text;
        Variable *direct = string_set ? nullptr : find_variable(env, bare);
        // A "$" set may also belong to a variable of the same name without the "$", provided that
        // the variable is a string.
        if (direct == nullptr && string_set) {
            direct = find_variable(env, bare);
            if (direct != nullptr && !var_is_string(direct)) direct = nullptr;
        }
        std::vector<Variable *> users;
        // The variables a FORMAT statement names come first. A variable that merely has the name
        // of the set is used when no FORMAT mentions it: "VALUE sex 1 = 'Male'" then labels the
        // variable sex.
        auto it = s.format_users.find(upper(name.text));
        if (it != s.format_users.end()) {
            users = it->second;
            direct = nullptr;
        } else if (direct != nullptr) {
            users.push_back(direct);
        }
        // The set is not skipped at once, because its pairs still have to be read.
        bool drop = users.empty();
        if (drop)
            send_message(env, kMsgWarnings,
                         "%sValue label set [%s] is defined in the input file but not used in FORMAT statement.",
                         kWarning, name.text.c_str());
        const std::string set_name = direct != nullptr ? std::string(direct->name) : name.text;
        if (lex.peek().is("(")) {
            lex.next();
            std::string options;
            while (!lex.at_end() && !lex.peek().is(")")) {
                if (!options.empty()) options += " ";
                options += lex.next().text;
                if (options.size() > kLabelMax) throw ParseError{407};
            }
            if (lex.peek().is(")")) lex.next();
            send_message(env, kMsgWarnings, "%s%s\"%s\"%s\"%s\"%s", kWarning, "Option(s) ", options.c_str(),
                         " assigned to FORMAT ", set_name.c_str(), " will be ignored.");
            std::string lower = options;
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A multilabel format may give one value several labels, which an array with one label
            // per value cannot hold.
            if (lower.find("multilabel") != std::string::npos) {
                send_message(env, kMsgWarnings, "%s\"%s\"%s%s", kWarning, "Option \"multilabel\" assigned to FORMAT ",
                             set_name.c_str(),
                             " will be ignored, the value label set will be excluded from transfer.");
                drop = true;
            }
        }
        // The values are read in the class of the first user. Without users the "$" of the name
        // decides.
        const bool string = !users.empty() ? var_is_string(users[0]) : string_set;
        std::vector<ValueLabel> entries;
        uint32_t coded = 0;
        // Pairs up to the end of the statement.
        while (!lex.at_end()) {
            // Braces zero the entry, so missing_code stays 0 for ordinary labels; the count and
            // the ordering below depend on that.
            ValueLabel e{};
            Token value = lex.next();
            std::string value_text = value.text;
            // Neither flag ends the pair early: its "=" and label must be consumed before the next
            // pair can be read.
            bool range = false, usable = true;
            if (value.kind == Tok::text) {
                // Quoted values are never ranges.
            } else {
                bool negative = false;
                if (value.is("-")) {
                    negative = true;
                    value = lex.next();
                    value_text = "-" + value.text;
                }
                if (value.kind != Tok::word) throw ParseError{408};
                // "18-25" arrives as three tokens. The upper end is kept just for the message,
                // since a range has no single value to label.
                if (lex.peek().is("-")) {
                    // low-high: both ends are read and the pair is skipped.
                    lex.next();
                    const Token high = lex.next();
                    value_text += "-" + high.text;
                    range = true;
                }
                if (!range && negative && value.text[0] == '.') usable = false;
                if (!range && !string) {
                    double x = 0;
                    // A word that is no number, such as ".A", is tried as a special missing value.
                    // Its code goes into missing_code and value stays 0; a word without a code
                    // makes the pair unusable.
                    if (parse_number(value.text, &x)) {
                        e.value = negative ? -x : x;
                    } else {
                        const int code = special_missing_code(value.text.c_str());
                        if (code >= 1 && !negative) {
                            e.missing_code = static_cast<uint32_t>(code);
                        } else {
                            usable = false;
                        }
                    }
                }
            }
            // A list such as "1,2 = 'Low'" stops here, at its comma, and fails the statement.
            if (!lex.peek().is("=")) throw ParseError{408};
            lex.next();
            std::string label;
            if (!lex.joined_text(&label)) throw ParseError{kValueNoLabel};
            if (label.size() > kLabelMax) {
                send_message(env, kMsgWarnings, "%sA value label of FORMAT [%s] was cut to %d bytes.", kWarning,
                             set_name.c_str(), static_cast<int>(kLabelMax));
                label.resize(kLabelMax);
            }
            // A pair with an empty label is dropped without a message.
            if (label.empty()) continue;
            // Tested after the label has been read, so the lexer already stands at the next pair.
            if (range || !usable) {
                send_message(env, kMsgWarnings, "%s%s '%s' = \"%s\"%s\"%s\"%s", kWarning, "Value label ",
                             cut(value_text).c_str(), label.c_str(), " assigned to FORMAT ", set_name.c_str(),
                             " will be ignored, because Korrapin only supports conventional one-to-one value labels.");
                continue;
            }
            if (string) {
                if (value_text.size() >= kLabelValueMax) {
                    send_message(env, kMsgWarnings, "%sLength of the submitted value value will be limited to 32768 bytes",
                                 kWarning);
                    value_text.resize(kLabelValueMax);
                }
                while (value_text.size() > 1 && value_text.back() == ' ') value_text.pop_back();
                // Trailing blanks were removed first, so they do not use up any of the 16 bytes.
                if (!long_values && value_text.size() > kShortLabelValue) value_text.resize(kShortLabelValue);
                e.value_text = mem_strndup(env, value_text.data(), value_text.size());
                e.value_length = static_cast<int32_t>(value_text.size());
            }
            e.label = mem_strndup(env, label.data(), label.size());
            e.label_length = static_cast<int32_t>(label.size());
            if (entries.empty()) send_message(env, kMsgInfo, "%sValue label  set [%s]:", kInfo, set_name.c_str());
            send_message(env, kMsgInfo, "%s\t\t\t\t[%s]   [%s]", kInfo, cut(value_text).c_str(), label.c_str());
            entries.push_back(e);
            if (e.missing_code != 0) ++coded;
            // label_count has 16 bits, so 65535 is the most that it can hold.
            if (entries.size() > 65535) throw ParseError{402};
        }
        if (drop || entries.empty()) continue;
        // A variable found by its own name takes one set; a second VALUE of that name is logged as
        // an error and ignored.
        if (direct != nullptr && direct->labels != nullptr) {
            send_message(env, kMsgErrors, "%s%s\"%s\"%s\"%s\"%s", kError, "Trying to assign second set of value labels ",
                         set_name.c_str(), " to the same variable ", direct->name,
                         ". Please check if your input file contains duplicate VALUE LABELS names");
            continue;
        }
        // Ordinary labels first, the coded ones behind them.
        std::stable_partition(entries.begin(), entries.end(), [](const ValueLabel &e) { return e.missing_code == 0; });
        // One array serves the whole set: every variable linked below points at it, so a change
        // made through one of them shows in all.
        auto *array = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * (entries.size() + 1), 1, 0));
        std::copy(entries.begin(), entries.end(), array);
        Variable *previous = nullptr;
        // The "$" is dropped from the stored name. The test is needed because set_name is the
        // variable's own name, without the sign, when no FORMAT was involved.
        const std::string stored_name = string_set ? set_name.substr(set_name[0] == '$' ? 1 : 0) : set_name;
        for (Variable *v : users) {
            // FORMAT may have given the set to both strings and numbers; those of another class
            // than the first user get no labels.
            if (var_is_string(v) != string) continue;
            v->labels = array;
            // The array holds the ordinary labels and then the coded ones. With 1 = 'Male', .A =
            // 'Refused' and 2 = 'Female' the order is 1, 2, .A, label_count is 2 and
            // missing_label_count is 1.
            v->label_count = static_cast<uint16_t>(entries.size() - coded);
            v->missing_label_count = coded;
            v->label_set_name = mem_strdup(env, stored_name.c_str());
            v->label_sharers = nullptr;
            // The variables of a set form a chain in the order of the FORMAT statements: the first
            // points to the second, and the last keeps null.
            if (previous != nullptr) previous->label_sharers = v;
            previous = v;
        }
        env->transfer.value_labels_present = 1;
        send_message(env, kMsgInfo, "%s%s%s]", kInfo,
                     users.size() == 1 ? "has been assigned to variable [" : "has been assigned to variables [",
                     names_text(users).c_str());
    }
}

// ---------------------------------------------------------------------------------------------

const char *const kKeywords[] = {"FILENAME", "INPUT", "LIBNAME", "PROC FORMAT", "VALUE",
                                 "VARIABLE LABELS", "FORMATS", "IF", "RUN"};

// Parses occurrences from `from` (1-based) up to the statement's count (only the first when
// `first_only`). A failed occurrence is logged and the next one parsed; the result is that of
// the last occurrence. *reached: the count reached.
template <class Parse>
int32_t parse_occurrences(Environment *env, SasReaderState &s, uint32_t statement, uint32_t from, bool first_only,
                          Parse parse, uint32_t *reached = nullptr) {
    // Fetches each occurrence into the shared buffer, runs the parser on it and turns a ParseError
    // into the result.
    ProgramStatementRecord &row = s.table[statement];
    int32_t result = 0;
    uint32_t n = from;
    for (; n <= row.occurrence_count && !(first_only && n > 1); ++n) {
        int32_t length = 0;
        const int32_t rc = FetchProgramStatement(env, s.statement, static_cast<int32_t>(statement), s.table.data(),
                                                 static_cast<int32_t>(n), &length, &s.store);
        // Running out of occurrences is a normal end and keeps the last result; other fetch errors
        // are returned at once and leave *reached alone.
        if (rc == kNoSuchOccurrence) break;
        if (rc != 0) return rc;
        const StatementOccurrence &o = row.occurrences[n - 1];
        send_message(env, kMsgInfo, "%sStart parsing \"%s\" statement [%d], length - %d bytes, lines %d-%d", kInfo,
                     kKeywords[statement], static_cast<int>(n), static_cast<int>(o.raw_length),
                     static_cast<int>(o.first_line), static_cast<int>(o.last_line));
        // Forgets the failure of an earlier occurrence, so a later one that parses makes the
        // statement succeed.
        result = 0;
        try {
            // The view points into s.statement, which the next fetch overwrites; parsers must copy
            // what they keep.
            parse(std::string_view(s.statement.data(), static_cast<size_t>(length)), n);
        } catch (const ParseError &e) {
            result = e.code;
            // Codes of the IF parser itself get this explanation; a token that is too long has a
            // code outside the range.
            if (statement == kSasIf && e.code >= 301 && e.code <= 320)
                send_message(env, kMsgErrors, "%s%s%d%s", kError, "\"IF\" statement [", static_cast<int>(n),
                             "] could not be parsed since currently Korrapin supports only one type of IF statement used "
                             "to define up to 3 missing values.");
        }
    }
    // The loop leaves n one past the last occurrence parsed.
    if (reached != nullptr) *reached = n - 1;
    return result;
}

// The scanner calls this when a statement has ended. FILENAME is handled here, and the others wait
// until the scan is over because they depend on one another.
int32_t statement_done(Environment *env, void *state, int32_t index) {
    auto &s = *static_cast<SasReaderState *>(state);
    if (index != kSasFilename) return 0;
    // Only the statement that has just ended: each FILENAME is parsed once.
    return parse_occurrences(
        env, s, kSasFilename, s.filenames_parsed + 1, false,
        [&](std::string_view text, uint32_t) { parse_filename(env, s, text); }, &s.filenames_parsed);
}

// The data file the program names: "\" read as "/", a relative path against the program's
// folder first and then the current folder, and a name of another case when the exact one is
// missing.
bool regular_file(const std::string &path) {
    // stat follows symbolic links, so a link to a file passes, while a folder or a device does
    // not.
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks through the folder for a name that differs only in case. The folder part itself has to
// match exactly.
std::string sibling_nocase(const std::string &path) {
    const size_t slash = path.rfind('/');
    // For a file in the root folder the slash is kept, as the cut would otherwise leave an empty
    // folder name.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return {};
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return {};
    std::string best;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
        const std::string candidate =
            slash == std::string::npos ? std::string(e->d_name) : path.substr(0, slash + 1) + e->d_name;
        // readdir returns names in no fixed order. Taking the smallest in byte order makes the
        // choice repeatable: of "X.dat" and "x.DAT" it is "X.dat".
        if (regular_file(candidate) && (best.empty() || candidate < best)) best = candidate;
    }
    closedir(d);
    return best;
}

// For the program /data/p.sas and the name x.dat the candidates are /data/x.dat and then x.dat. An
// absolute name is tried alone.
std::string resolve_data_path(const char *program, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> candidates;
    if (!name.empty() && name[0] != '/' && program != nullptr) {
        const std::string p(program);
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos) candidates.push_back(p.substr(0, slash + 1) + name);
    }
    candidates.push_back(name);
    for (const std::string &c : candidates)
        if (regular_file(c)) return c;
    // Runs after every candidate has failed under its exact name, so an exact match in the current
    // folder wins over a match in another case beside the program.
    for (const std::string &c : candidates) {
        std::string found = sibling_nocase(c);
        if (!found.empty()) return found;
    }
    // With nothing found, the preferred path is returned so that the caller's message can show it.
    // The list is never empty, since the name itself is added in all cases.
    return candidates.front();
}

// The detailed code goes into the error report; callers get the same -2 for all failures.
int32_t dictionary_failed(Environment *env, int32_t code) {
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    return -2;
}

}  // namespace

// Scans the program, builds the dictionary from its statements and then puts the data file in the
// program's place as the input. After a success sasprog_read_record can read from the first
// record.
int32_t sasprog_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    SasReaderState &s = make_state<SasReaderState>(t.input_state);
    if (memfile_store_init(kStatementStoreBlock, kSasStatementFiles, 0, &s.store) != 0) return dictionary_failed(env, 231);
    s.store_ready = true;

    // Programs are UTF-8 unless the caller or a FILENAME ENCODING= names another encoding.
    const bool utf8_program =
        t.file_input_encoding == nullptr && (t.input_encoding_name == nullptr || t.input_encoding_name[0] == '\0');
    // The default is put into the field that a FILENAME ENCODING= writes to, so the program can
    // replace it during the scan.
    if (utf8_program) t.file_input_encoding = mem_strdup(env, "UTF-8");
    int32_t rc = ProgramStatementScanner(env, &s, s.table.data(), static_cast<int32_t>(s.table.size()), ';',
                                         statement_done, 0, &s.store);
    if (rc != 0) return dictionary_failed(env, rc);

    // INPUT goes first because it creates the variables that the other statements look up by name.
    // Only its first occurrence is read.
    rc = parse_occurrences(env, s, kSasInput, 1, true, [&](std::string_view text, uint32_t) { parse_input(env, text); });
    if (rc != 0) return dictionary_failed(env, rc);
    // An INPUT statement that is absent or empty gives no error of its own and is caught here.
    if (t.variables == nullptr) return dictionary_failed(env, kNoVariable);
    rc = parse_occurrences(env, s, kSasLibname, 1, true, [&](std::string_view text, uint32_t) { parse_libname(text, s); });
    // A failed statement skips the ones after it, and its code is the one reported.
    if (rc == 0)
        rc = parse_occurrences(env, s, kSasIf, 1, false,
                               [&](std::string_view text, uint32_t n) { parse_if(env, text, n); });
    if (rc == 0)
        rc = parse_occurrences(env, s, kSasProcFormat, 1, false,
                               [&](std::string_view text, uint32_t) { parse_proc_format(text, s); });
    // Must run before VALUE, which takes its variables from the lists collected here.
    if (rc == 0)
        rc = parse_occurrences(env, s, kSasFormat, 1, false,
                               [&](std::string_view text, uint32_t) { parse_format(env, s, text); });
    if (rc == 0)
        rc = parse_occurrences(env, s, kSasLabel, 1, false, [&](std::string_view text, uint32_t) { parse_label(env, text); });
    if (rc == 0)
        rc = parse_occurrences(env, s, kSasValue, 1, false,
                               [&](std::string_view text, uint32_t) { parse_value(env, s, text); });
    if (rc != 0) return dictionary_failed(env, rc);

    // The data file replaces the program as the input.
    if (t.input_file != nullptr) fobj_close(t.input_file);
    // Cleared at once, so the error returns below do not leave a pointer to a closed file.
    t.input_file = nullptr;
    t.input_open = 0;
    if (s.data_path.empty()) {
        send_message(env, kMsgErrors, "%sThe program names no data file in a FILENAME statement.", kError);
        return dictionary_failed(env, kNoDataFile);
    }
    const std::string path = resolve_data_path(t.input_path, s.data_path);
    if (!regular_file(path) || access_utf8(path.c_str(), 4) != 0) {
        send_message(env, kMsgErrors,
                     "%sData file [%s] could not be opened, please check if the file exists and  accessible.", kError,
                     path.c_str());
        return dictionary_failed(env, kNoDataFile);
    }
    t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
    if (t.input_file == nullptr) {
        send_message(env, kMsgErrors,
                     "%sData file [%s] could not be opened, please check if the file is present on the disk and has "
                     "correct access rights.",
                     kError, path.c_str());
        return dictionary_failed(env, kNoDataFile);
    }
    t.input_open = 1;
    // The line reader starts again on the data file, in the program's encoding.
    enc_close(env, kInputArea, 1);
    t.text_io.line_encoder_ready = false;
    // The UTF-8 default was meant for the program text. Without an ENCODING= it is withdrawn
    // before the data encoder is opened; an encoding that was named stays in force for the data.
    if (utf8_program && s.encoding.empty()) t.file_input_encoding = nullptr;
    sch_open_data_encoder(env);

    int64_t highest = 0;
    // The end of the field furthest to the right: position 4 and width 6 reach to 10. Fields may
    // overlap or come out of order, so the last variable is not enough.
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        highest = std::max<int64_t>(highest, static_cast<int64_t>(v->input_position) + v->input_width);
    // The widest demand wins: the fields, LRECL, the caller's own setting or the floor. With
    // LRECL=40 and fields up to column 32 the result is 32767.
    const int64_t width = std::max<int64_t>({highest, s.record_length, env->text_options.line_width, kMinLineWidth});
    // The limit is applied in 64 bits, before the value is narrowed to 32.
    env->text_options.line_width = static_cast<int32_t>(std::min<int64_t>(width, kColumnMax + 256));
    t.text_io.lines_per_case = 1;
    s.record_counter = 0;
    return 0;
}

// The positions, widths and types that the dictionary pass stored in the variables drive the
// shared fixed-column reader; nothing of the program is parsed again.
int32_t sasprog_read_record(Environment *env) {
    SasReaderState *s = state_as<SasReaderState>(env->transfer.input_state);
    if (s == nullptr) return 201;
    s->record_counter += 1;
    return sch_read_fixed_record(env);
}

// Resets the count alone; the file position is not moved here.
int32_t sasprog_restore_position(Environment *env) {
    SasReaderState *s = state_as<SasReaderState>(env->transfer.input_state);
    if (s == nullptr) return 118;
    s->record_counter = 0;
    return 0;
}

// Dropping the state releases the spooled statements and their store. The data file in
// t.input_file is not closed here, and a second call finds no state and returns 118.
int32_t sasprog_close(Environment *env) {
    TransferState &t = env->transfer;
    if (state_as<SasReaderState>(t.input_state) == nullptr) return 118;
    t.input_state.reset();
    return 0;
}

}  // namespace kr
