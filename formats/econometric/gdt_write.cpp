// gretl data files written: a plain cross-section document in UTF-8, streamed as the records
// arrive. The root, variables and observations lines carry eight-digit counts that are written
// as zeros first and rewritten in place at close, so the document never has to be held.
#include "formats/econometric/gdt_write.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/gdt_layout.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/date_format.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {
namespace {

using namespace gdt;

// Turns the selected variables and the records of a transfer into gretl XML through the three
// entry points at the end, called in the order open, write once per record, close. Open picks the
// row label, writes the head with zero counts, remembers the byte position of each counted line
// and installs the record writer in the transfer. Each record becomes one obs element, with string
// values replaced by codes that accumulate in the context. Close appends the string tables, then
// goes back to the remembered positions to put in the real counts. The context in the transfer's
// output state carries all of this between the calls.
constexpr int32_t kErrLabelVariable = 104;
// Covers the closing variables tag and the first observations line as well.
constexpr int32_t kErrVariablesLine = 105;
// Also returned for a null output file and for a failed XML declaration or description, not just
// for the root line.
constexpr int32_t kErrRootLine = 106;
// Stands for two cases: the record limit is reached, or an obs element could not be written.
constexpr int32_t kErrTooManyRecords = 107;
constexpr int32_t kErrSlotInUse = 305;
constexpr int32_t kErrNumericLabel = 306;
constexpr int32_t kErrNoContext = 412;
constexpr int32_t kErrCloseNoContext = 413;

// gretl refuses these as series names: its commands and the words of its language.
constexpr const char *kReservedWords[] = {
    "add",      "adf",      "anova",    "append",   "ar",       "ar1",      "arch",     "arima",    "bds",
    "biprobit", "bkw",      "break",    "boxplot",  "chow",     "clear",    "coeffsum", "coint",    "johansen",
    "continue", "corr",     "corrgm",   "cusum",    "data",     "dataset",  "delete",   "diff",     "difftest",
    "discrete", "dpanel",   "dummify",  "duration", "elif",     "else",     "end",      "endif",    "endloop",
    "eqnprint", "equation", "estimate", "eval",     "fcast",    "flush",    "foreign",  "fractint", "freq",
    "function", "garch",    "genr",     "gmm",      "gnuplot",  "graphpg",  "heckit",   "help",     "hfplot",
    "hsk",      "hurst",    "if",       "include",  "info",     "intreg",   "join",     "kpss",     "labels",
    "lad",      "lags",     "ldiff",    "leverage", "levinlin", "logistic", "logit",    "logs",     "loop",
    "mahal",    "makepkg",  "markers",  "meantest", "midasreg", "mle",      "modeltab", "modprint", "modtest",
    "mpi",      "mpols",    "negbin",   "nls",      "normtest", "nulldata", "ols",      "omit",     "open",
    "orthdev",  "outfile",  "panel",    "panplot",  "panspec",  "pca",      "pergm",    "plot",     "poisson",
    "print",    "printf",   "probit",   "pvalue",   "quantreg", "qlrtest",  "qqplot",   "quit",     "rename",
    "reset",    "restrict", "rmplot",   "run",      "runs",     "scatters", "sdiff",    "set",      "setinfo",
    "setobs",   "setopt",   "setmiss",  "shell",    "smpl",     "spearman", "sprintf",  "square",   "sscanf",
    "stdize",   "store",    "summary",  "system",   "tabprint", "textplot", "tobit",    "tsls",     "var",
    "varlist",  "vartest",  "vecm",     "vif",      "wls",      "xcorrgm",  "xtab",     "catch",    "pkg",
    "NA",       "obs",      "scalar",   "series",   "matrix",   "list",     "string",   "strings",  "bundle",
    "bundles",  "matrices", "lists",    "array",    "arrays",   "void",     "null",     "for",
};

// These kinds may serve as the row label, as strings may. When they are ordinary variables they
// take the numeric path and go out as the plain number in the record.
bool is_date_kind(uint16_t type) { return type == kTypeDate || type == kTypeTime || type == kTypeDateTime; }

// A string-valued series: gretl stores each observation as the 1-based code of its text and the
// texts, in code order, in the string tables after the observations, so the codes are given as
// the texts first appear and the tables written at close.
struct StringSeries {
    // Holds the result of legal_name, so the owner attribute in the string tables matches the name
    // in the variables list.
    std::string name;  // the series' name in the file
    std::unordered_map<std::string, int32_t> codes;
    // Pointers to unordered_map keys stay valid when the map rehashes, so each text is stored
    // once. Erasing from codes would leave dangling entries here.
    std::vector<const std::string *> texts;  // code - 1 -> text (keys of codes)
};

// Lives from open to close. The Variable pointers refer to the transfer's variable list, which
// must therefore outlive this context.
struct GretlWriterContext : ModuleState {
    FileObject *file = nullptr;
    std::string dataset_name;
    // Byte offsets of the three lines that close rewrites, each taken just before its line is
    // first written.
    int64_t root_at = -1, variables_at = -1, observations_at = -1;
    int64_t variables_listed = 0;
    // Counts the obs elements written in full, so it is also the number that ends up in endobs and
    // in the observations count.
    int64_t records = 0;
    // Null when no row label is used. The chosen variable goes into the label attribute and is
    // left out of written.
    Variable *row_label = nullptr;
    std::vector<Variable *> written;  // in list order
    // Parallel to written: both must grow together, since write_record uses one index for the two.
    std::vector<int32_t> series_of;   // per written variable: its StringSeries, -1 for numbers
    std::vector<StringSeries> strings;
    std::string line;                 // one obs element, reused
    std::string key;                  // a string value being looked up, reused
    // Limits the warning about dropped control characters to one per context, however many texts
    // contain them.
    bool warned_control = false;
};

// The number of bytes of the UTF-8 character that starts with byte b.
size_t char_bytes(unsigned char b) {
    // A stray continuation byte (0x80 to 0xBF) counts as one byte, so the caller still advances on
    // malformed text. For example, 0xC3 gives 2 and 0xE2 gives 3.
    if (b < 0xC0) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

// At most `chars` whole characters of text.
std::string_view cut_chars(std::string_view text, size_t chars) {
    size_t at = 0;
    for (size_t n = 0; at < text.size() && n < chars; ++n) at += char_bytes(static_cast<unsigned char>(text[at]));
    // The last step can jump past the end when the text stops in the middle of a character, so the
    // position is clamped to the size.
    return text.substr(0, std::min(at, text.size()));
}

// At most `bytes` bytes of text, ending on a character boundary.
std::string_view cut_bytes(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[at] is the first byte left out. If it is a continuation byte, the cut falls inside a
    // character and moves back to that character's start: "abcé" is 5 bytes, and cutting it to 4
    // gives "abc".
    size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

// Appends text escaped for an attribute value or element text. Characters XML 1.0 forbids are
// dropped (once warned); white space other than the blank is kept as a character reference, so
// that attribute normalisation leaves it in place.
void append_escaped(GretlWriterContext &c, Environment *env, std::string &out, std::string_view text,
                    size_t chars = kTextChars) {
    // The limit counts characters before escaping, so the output can be longer than it: one '&'
    // uses up one character but adds five bytes.
    for (const char ch : cut_chars(text, chars)) {
        switch (ch) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // The cast matters where char is signed: bytes of multi-byte characters would be
                // negative there, and would be dropped as control characters.
                if (static_cast<unsigned char>(ch) < 0x20) {
                    if (!c.warned_control) {
                        c.warned_control = true;
                        send_message(env, kMsgWarnings,
                                     "%sControl characters were dropped from a text, since gretl files cannot hold them",
                                     "Warning:");
                    }
                    break;
                }
                out += ch;
        }
    }
}

// A short write counts as a failure, so true means that the whole text was accepted.
bool put(GretlWriterContext &c, std::string_view text) {
    return fobj_write(c.file, text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
}

// Pads to eight digits, so 42 becomes 00000042. Eight is a minimum width: a longer number is not
// cut, and would make a rewritten line longer than the one it replaces.
std::string count_text(int64_t n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(n));
    return digits;
}

// Written at open with 0 and again at close with the real count. The two must have the same byte
// length or the second would spoil what follows, so everything but the count has to come from
// values that stay fixed, such as dataset_name.
std::string root_line(const GretlWriterContext &c, Environment *env, int64_t records) {
    std::string line = "<gretldata version=\"1.2\" name=\"";
    // The context is const here, while append_escaped needs one whose warning flag it may set.
    GretlWriterContext scratch;
    append_escaped(scratch, env, line, c.dataset_name);
    return line + "\" frequency=\"1\" startobs=\"1\" endobs=\"" + count_text(records) + "\" type=\"cross-section\">\n";
}

std::string variables_line(int64_t n) { return "<variables count=\"" + count_text(n) + "\">\n"; }

// "true" and "false" differ in length, so row_label must not change between the first writing and
// the rewrite at close.
std::string observations_line(const GretlWriterContext &c, int64_t n) {
    return "<observations count=\"" + count_text(n) + "\" labels=\"" + (c.row_label != nullptr ? "true" : "false") +
           "\">\n";
}

// A name gretl accepts: a letter, then letters, digits or '_', at most 31 bytes, no reserved word,
// unique among the names written.
std::string legal_name(std::string_view name, std::set<std::string> &taken) {
    std::string out;
    // Works on bytes, so a two-byte UTF-8 letter turns into two underscores.
    for (const char ch : name) {
        const bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        out += alnum ? ch : '_';
    }
    // The prefix goes in before the length cut, so a prefixed name still fits the limit. "2010
    // sales" becomes "v2010_sales" and an empty name becomes "v".
    if (out.empty() || !((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'))) out.insert(0, "v");
    if (out.size() > kNameBytes) out.resize(kNameBytes);
    const auto reserved = [](const std::string &n) {
        return std::any_of(std::begin(kReservedWords), std::end(kReservedWords),
                           [&](const char *w) { return n == w; });
    };
    if (!reserved(out) && taken.count(out) == 0) {
        taken.insert(out);
        return out;
    }
    // Numbers are tried until a name is free. "a b" and "a-b" both reduce to "a_b", so the second
    // becomes "a_b_1"; the reserved word "ar" becomes "ar_1".
    for (int k = 1;; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        // The base is shortened to make room for the suffix, which keeps the candidate within
        // kNameBytes. The shortened form can collide too, so each candidate is checked again.
        std::string candidate = out.substr(0, kNameBytes - suffix.size()) + suffix;
        if (!reserved(candidate) && taken.count(candidate) == 0) {
            taken.insert(candidate);
            return candidate;
        }
    }
}

// The file name without directory and extension.
std::string dataset_name_of(const char *path) {
    std::string_view p(path);
    if (const size_t slash = p.find_last_of("/\\"); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    // Only the last extension goes: "out/a.b.gdt" gives "a.b". A dot in first place is kept, so
    // ".gdt" stays whole instead of becoming empty.
    if (const size_t dot = p.rfind('.'); dot != std::string_view::npos && dot > 0) p = p.substr(0, dot);
    return std::string(p);
}

// Mode 1 asks for no labels, mode 2 for a variable by name, and other modes take the first
// selected string or date variable. Finding none is an error in mode 2 alone; otherwise the file
// is written without labels.
int32_t choose_row_label(Environment *env, GretlWriterContext &c) {
    TransferState &t = env->transfer;
    const int32_t mode = option_number(env, kOptGretlRowLabelVar);
    if (mode == 1) {
        send_message(env, kMsgInfo, "%sRow labels will not be present in the output gretl file", "Info:\t");
        return 0;
    }
    std::string wanted;
    if (mode == 2) {
        const char *text = option_text(env, kOptGretlRowLabelVarName);
        wanted = text != nullptr ? text : "";
        while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
        if (wanted.empty()) {
            send_message(env, kMsgErrors,
                         "%sThe name of the variable that will be used as row labels is not defined", "Error:\t");
            return kErrLabelVariable;
        }
    }
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // Applies to mode 2 as well, so naming a numeric or unselected variable ends in the "not
        // found" error.
        if (!v->selected || !(v->type == kTypeString || is_date_kind(v->type))) continue;
        // The comparison is exact and case-sensitive, against the variable's own name and not the
        // legalised one.
        if (mode == 2 && wanted != v->name) continue;
        c.row_label = v;
        send_message(env, kMsgInfo, "%sThe variable [%s] will be used as row labels", "Info:\t",
                     static_cast<const char *>(v->name));
        return 0;
    }
    if (mode == 2) {
        send_message(env, kMsgErrors, "%sThe user defined variable name [%s] was not found in the input gretl file",
                     "Error:\t", wanted.c_str());
        return kErrLabelVariable;
    }
    return 0;
}

// A non-zero caller kind gets a generated line with data set name, time and library version.
// Otherwise the file label is used, and without one there is no description element.
std::string description(Environment *env, GretlWriterContext &c) {
    TransferState &t = env->transfer;
    std::string text;
    if (caller_kind(env) != 0) {
        // Month names in the C locale, whatever the process's locale.
        char when[128] = {};
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        localtime_r(&now, &parts);
        // If the locale cannot be created, the time is left empty and the rest of the line is
        // still written.
        if (locale_t c_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0))) {
            strftime_l(when, sizeof when, "%d-%B-%Y %H:%M:%S", &parts, c_locale);
            freelocale(c_locale);
        }
        std::string line = "Dataset " + c.dataset_name + " written " + when + " by Korrapin Ver." + KR_GetDLLVersion();
        append_escaped(c, env, text, line);
    } else if (t.file_label != nullptr && t.file_label[0] != '\0') {
        append_escaped(c, env, text, t.file_label);
    } else {
        return "";
    }
    return "<description>" + text + "</description>\n";
}

int32_t open_output(Environment *env) {
    TransferState &t = env->transfer;
    // Checked before a context is made, so one that is already open is neither replaced nor
    // altered.
    if (t.output_state != nullptr) return kErrSlotInUse;
    auto &c = make_state<GretlWriterContext>(t.output_state);
    c.file = t.output_file;
    if (c.file == nullptr) return kErrRootLine;
    // Runs before the first write because the labels attribute, the variables list and the record
    // layout all depend on the choice. An error here leaves this function with nothing written.
    if (const int32_t code = choose_row_label(env, c); code != 0) return code;
    c.dataset_name = dataset_name_of(t.output_path);

    if (!put(c, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE gretldata SYSTEM \"gretldata.dtd\">\n"))
        return kErrRootLine;
    c.root_at = fobj_tell64(c.file);
    // The XML declaration is already out, so a valid position must be above zero.
    if (c.root_at < 1 || !put(c, root_line(c, env, 0))) return kErrRootLine;
    if (!put(c, description(env, c))) return kErrRootLine;
    c.variables_at = fobj_tell64(c.file);
    if (c.variables_at <= 0 || !put(c, variables_line(0))) return kErrVariablesLine;

    // Shared by the whole loop, so a name given to an earlier variable is avoided by the later
    // ones.
    std::set<std::string> taken;
    std::string element;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v == c.row_label) continue;
        const std::string name = legal_name(v->name, taken);
        if (name != v->name)
            send_message(env, kMsgInfo, "%sThe variable [%s] is written as [%s], a name gretl accepts", "Info:\t",
                         static_cast<const char *>(v->name), name.c_str());
        element = "<variable name=\"" + name + "\"";
        if (v->label != nullptr && v->label[0] != '\0') {
            element += "\nlabel=\"";
            append_escaped(c, env, element, v->label);
            element += "\"";
        }
        // Starts as a number; the string branch below replaces the -1 with the index of the
        // StringSeries it is about to add.
        c.series_of.push_back(-1);
        if (v->type == kTypeString) {
            element += "\n discrete=\"true\"";
            c.series_of.back() = static_cast<int32_t>(c.strings.size());
            c.strings.emplace_back().name = name;
        }
        element += "/>\n";
        if (!put(c, element)) return kErrVariablesLine;
        c.written.push_back(v);
        ++c.variables_listed;
    }
    if (!put(c, "</variables>\n")) return kErrVariablesLine;
    c.observations_at = fobj_tell64(c.file);
    if (c.observations_at <= 0 || !put(c, observations_line(c, 0))) return kErrVariablesLine;
    return 0;
}

void append_row_label(Environment *env, GretlWriterContext &c, const unsigned char *record) {
    Variable *v = c.row_label;
    std::string_view label;
    char date[101];
    bool missing = v->missing_now != kMissingNone;
    if (!missing && v->type == kTypeString) {
        const char *text = reinterpret_cast<const char *>(record + v->offset);
        // The search for the terminator is bounded by the field's room, since a value may fill it
        // completely.
        label = std::string_view(text, strnlen(text, record_string_room(env, v)));
        // The limit is in bytes, so a label with multi-byte characters holds fewer of them. Blanks
        // left at the end by the cut are removed, and if nothing remains the label counts as
        // missing.
        if (label.size() > kMarkerBytes) {
            label = cut_bytes(label, kMarkerBytes);
            while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
            send_message(env, kMsgWarnings, "%sRow label [%d] was truncated to 15 characters", "Warning:",
                         static_cast<int>(std::min<int64_t>(c.records + 1, INT32_MAX)));
        }
        missing = label.empty();
    } else if (!missing) {
        double value = 0;
        std::memcpy(&value, record + v->offset, sizeof value);
        const int n = date_format(&value, txt_output_date_pattern(env, v->type - 6), nullptr,
                                  v->type == kTypeTime ? kDateKindDuration : v->type - kTypeDate, date,
                                  sizeof date);
        // Keeps the view inside the buffer even if the returned length is larger than it. The view
        // points into date, which must stay in scope until the label is appended.
        if (n > 0) label = std::string_view(date, std::min<size_t>(static_cast<size_t>(n), sizeof date - 1));
        missing = n <= 0;
    }
    // Missing values, empty strings and dates that yield no text all end here, with a warning for
    // each such record.
    if (missing) {
        c.line += " label=\"NA\">";
        send_message(env, kMsgWarnings,
                     "%sgretl does not allow missing row labels, the new  row label \"NA\" was generated for the row "
                     "label. If you selected for row labels a date variables than make sure than the dates were "
                     "properly recognized",
                     "Warning:");
        return;
    }
    c.line += " label=\"";
    append_escaped(c, env, c.line, label);
    c.line += "\">";
}

int32_t write_record(Environment *env, GretlWriterContext &c) {
    const unsigned char *record = env->transfer.record_buffer;
    // Tested before anything is written, so a refused record leaves no partial element. The
    // highest count reached is kCountLimit - 1.
    if (c.records + 1 >= kCountLimit) {
        send_message(env, kMsgErrors, "%sgretl files written here hold at most %d observations", "Error:\t",
                     static_cast<int>(kCountLimit - 1));
        return kErrTooManyRecords;
    }
    // Reusing the string keeps its capacity from record to record. A finished line looks like <obs
    // label="A">1 2.5 NA</obs>, or starts with "<obs> " when there is no row label.
    c.line.assign("<obs");
    if (c.row_label != nullptr) {
        if (!(c.row_label->type == kTypeString || is_date_kind(c.row_label->type))) return kErrNumericLabel;
        append_row_label(env, c, record);
    } else {
        c.line += "> ";
    }
    char number[kExactNumberTextSize];
    for (size_t i = 0; i < c.written.size(); ++i) {
        const Variable *v = c.written[i];
        if (const int32_t k = c.series_of[i]; k >= 0) {
            const char *text = reinterpret_cast<const char *>(record + v->offset);
            std::string_view value(text, strnlen(text, record_string_room(env, v)));
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            if (v->missing_now != kMissingNone || value.empty()) {
                c.line += "NA";
            } else {
                StringSeries &series = c.strings[static_cast<size_t>(k)];
                // A text seen before costs a lookup; a new one is kept once for the tables.
                c.key.assign(value);
                // The next code is the number of texts so far plus one. With "red", "blue", "red"
                // the codes are 1, 2, 1: the third lookup finds the existing entry and adds
                // nothing.
                auto [at, added] = series.codes.try_emplace(c.key, static_cast<int32_t>(series.texts.size() + 1));
                if (added) series.texts.push_back(&at->first);
                const auto r = std::to_chars(number, number + sizeof number, at->second);
                c.line.append(number, static_cast<size_t>(r.ptr - number));
            }
            if (i + 1 < c.written.size()) c.line += ' ';
            continue;
        }
        double value = 0;
        // Copied because the offset in the record need not be aligned for a double.
        std::memcpy(&value, record + v->offset, sizeof value);
        // Infinities and NaN go out as NA, like missing values.
        if (v->missing_now != kMissingNone || !std::isfinite(value)) {
            c.line += "NA";
        } else {
            // The 15-digit text where it reads back as the value, else the 16 or 17 digits that
            // do: 15 digits of the largest doubles read as more than any double, and gretl then
            // refuses the whole file.
            c.line.append(number, static_cast<size_t>(format_double_exact(number, value)));
        }
        if (i + 1 < c.written.size()) c.line += ' ';
    }
    c.line += "</obs>\n";
    if (!put(c, c.line)) return kErrTooManyRecords;
    // Reached after a successful write, so a failed record does not enter the counts.
    ++c.records;
    return 0;
}

// The string tables of the series that met a text (one that met none stays a series of NA).
bool put_string_tables(Environment *env, GretlWriterContext &c) {
    // Counts the series that have texts, to match the loop below, which skips the others; the
    // count attribute must equal the number of valstrings elements written.
    const auto tables = std::count_if(c.strings.begin(), c.strings.end(), [](const StringSeries &s) { return !s.texts.empty(); });
    if (tables == 0) return true;
    std::string out = "<string-tables count=\"" + std::to_string(tables) + "\">\n";
    for (const StringSeries &series : c.strings) {
        if (series.texts.empty()) continue;
        out += "<valstrings owner=\"" + series.name + "\" count=\"" + std::to_string(series.texts.size()) + "\">";
        bool quoted = false;
        // The order of texts is what gives the codes their meaning: the first text written belongs
        // to code 1, the second to code 2.
        for (const std::string *text : series.texts) {
            out += '"';
            // gretl ends a text at its next double quote, escaped or not: one inside is written
            // as an apostrophe.
            if (text->find('"') == std::string::npos) {
                // Passing the byte size as the character limit switches off the usual cut, since a
                // text never has more characters than bytes.
                append_escaped(c, env, out, *text, text->size());
            } else {
                std::string kept = *text;
                // Replaced before escaping, so the new apostrophe is escaped in turn: 6" pipe is
                // written as 6&apos; pipe.
                std::replace(kept.begin(), kept.end(), '"', '\'');
                append_escaped(c, env, out, kept, kept.size());
                quoted = true;
            }
            out += "\" ";
        }
        if (quoted)
            send_message(env, kMsgWarnings,
                         "%sThe variable %s has texts with double quotes, which gretl cannot hold; they are written as "
                         "apostrophes.",
                         "Warning:", series.name.c_str());
        out += "</valstrings>\n";
        // Written out series by series to keep the buffer small; the first piece also carries the
        // opening string-tables tag.
        if (!put(c, out)) return false;
        out.clear();
    }
    return put(c, "</string-tables>\n");
}

int32_t close_output(Environment *env, GretlWriterContext &c) {
    // The tail must come first, while the file position is still at the end of the observations.
    // The seeks below then move into text already written.
    if (!put(c, "</observations>\n") || !put_string_tables(env, c) || !put(c, "</gretldata>\n")) return 101;
    // Each rewrite covers its earlier line byte for byte, with just the digits changed. The
    // differing return codes tell which part failed.
    if (fobj_seek64(c.file, c.root_at, SEEK_SET) < 0 || !put(c, root_line(c, env, c.records))) return 103;
    if (fobj_seek64(c.file, c.variables_at, SEEK_SET) < 0 || !put(c, variables_line(c.variables_listed))) return 102;
    if (fobj_seek64(c.file, c.observations_at, SEEK_SET) < 0 || !put(c, observations_line(c, c.records))) return 101;
    // Moves back to the end, so the position is not left inside the head, then flushes so that a
    // late write error is still noticed here.
    if (fobj_seek64(c.file, 0, SEEK_END) < 0 || fobj_flush(c.file) != 0) return 101;
    return 0;
}

}  // namespace

int32_t gdt_open_output(Environment *env) {
    const int32_t code = open_output(env);
    if (code == 0) {
        // Installed after the head is complete, so a failed open does not change the transfer's
        // record writer.
        env->transfer.write_record = gdt_write_record;
        return 0;
    }
    // After a failure the half-built context is dropped. When the slot was in use the state
    // belongs to the earlier open and has to be kept.
    if (code != kErrSlotInUse) env->transfer.output_state.reset();
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    return -1;
}

// Returns 0, or -2 after reporting the error. The context survives a failure, so close can still
// be called to release it.
int32_t gdt_write_record(Environment *env) {
    auto *c = state_as<GretlWriterContext>(env->transfer.output_state);
    const int32_t code = c == nullptr ? kErrNoContext : write_record(env, *c);
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    return -2;
}

int32_t gdt_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<GretlWriterContext>(t.output_state);
    const int32_t code = c == nullptr ? kErrCloseNoContext : close_output(env, *c);
    if (code != 0) {
        // Marks the file as incomplete while keeping error bits that are already set. This also
        // happens when close finds no context.
        if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
        send_message(env, kMsgErrors, "%sWriting the output file failed, error code: %d", "Error:\t",
                     static_cast<int>(code));
    }
    // Released on success and failure alike, which frees the slot for another open. The return
    // value is the error code itself, not -1 as in open.
    t.output_state.reset();
    return code;
}

}  // namespace kr
