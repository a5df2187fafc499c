// SPSS portable files: the character stream, base-30 numbers, the dictionary records and the
// cases.
#include "formats/spss_stata/por_read.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/value_labels.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/spss_stata/por_layout.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_layout.h"
#include "platform/file_object.h"

namespace kr {
namespace por {

namespace {

constexpr int kEof = -1;
// The label arrays come from the arena's recoverable tags, so that a failure gets its own text.
constexpr int32_t kAllocValueLabels = 4061;
// Significant base-30 digits kept of a number; further digits before the point only scale it.
constexpr int kDigitsKept = 24;
// An exponent beyond this is out of any double's range whatever the digits.
constexpr int64_t kExponentBound = 1000;
// Names are kept up to this many bytes (the format's own names have at most 8).
constexpr size_t kNameKept = 64;
// A string's missing values are kept to their first 8 bytes, as system files keep them.
constexpr size_t kStringMissingBytes = 8;

// Where the character machine stands: everything a second reading of the data must put back
// beside the file position.
struct StreamPlace {
    int32_t column = -1;    // column of the last character delivered in the current line
    bool fill = false;      // delivering the blanks that stand for the rest of a short line
    int32_t line = 1;       // lines begun
    int pending_byte = -1;  // a byte read after a CR that did not turn out to be LF
    int pending_char = -1;  // a character given back by the record reader
};

struct PorReaderState : ModuleState {
    FileObject *file = nullptr;
    int64_t file_length = -1;
    StreamPlace place;
    std::vector<Variable *> vars;
    size_t declared_count = 0;
    bool count_seen = false;
    std::unordered_map<std::string, Variable *> by_name;
    uint32_t label_set_counter = 0;
    int32_t records_read = 0;
    bool ended = false;  // the end mark was met, or the data failed
    std::string text;    // dictionary strings
    // The second reading of the data starts here.
    StreamPlace saved_place;
    int32_t saved_records = 0;
    bool saved_ended = false;
};

// ---- The character stream -----------------------------------------------------------------------

inline int raw_byte(PorReaderState &s) {
    if (s.place.pending_byte >= 0) {
        const int b = s.place.pending_byte;
        s.place.pending_byte = -1;
        return b;
    }
    FileObject *f = s.file;
    const int b = fobj_getc(f);
    // Memory buffers answer 255 at their end; the error bit tells it from a byte of 255.
    if (b < 0 || (b == 255 && (f->error_bits & kFileErrorGetc) != 0)) return kEof;
    return b;
}

// The next character of the stream: line ends removed, short lines filled with blanks up to 80.
// The column starts at -1, so the first line gives one blank more than it holds (the signature
// search passes over it).
int next_char(PorReaderState &s) {
    StreamPlace &p = s.place;
    if (p.pending_char >= 0) {
        const int c = p.pending_char;
        p.pending_char = -1;
        ++p.column;
        return c;
    }
    for (;;) {
        if (p.fill) {
            if (p.column < kLineWidth) {
                ++p.column;
                return ' ';
            }
            p.fill = false;
            p.column = 0;
            ++p.line;
            continue;
        }
        const int b = raw_byte(s);
        if (b == kEof) return kEof;
        if (b != '\n' && b != '\r') {
            ++p.column;
            return b;
        }
        if (b == '\r') {
            const int after = raw_byte(s);
            if (after != '\n' && after != kEof) p.pending_byte = after;
        }
        if (p.column < kLineWidth) {
            ++p.column;
            p.fill = true;
            return ' ';
        }
        // A full line: the next byte starts the next one (an empty line is all blanks).
        p.column = 0;
        ++p.line;
    }
}

inline void give_back(PorReaderState &s, int c) {
    if (c == kEof) return;
    s.place.pending_char = c;
    --s.place.column;
}

int next_nonblank(PorReaderState &s) {
    int c = next_char(s);
    while (c == ' ') c = next_char(s);
    return c;
}

// ---- Numbers --------------------------------------------------------------------------------

enum class Scan : uint8_t { value, missing, end, eof, bad };

// 30^0 to 30^13 are exact doubles, 30^0 to 30^16 exact long doubles; the table goes on (each
// entry rounded once more) for the digits of writers that state 50 of them.
constexpr int kExactDoublePowers = 13;
constexpr int kTablePowers = 64;

struct Powers {
    long double p[kTablePowers + 1];
};
constexpr Powers make_powers() {
    Powers t{};
    t.p[0] = 1;
    for (int e = 1; e <= kTablePowers; ++e) t.p[e] = t.p[e - 1] * 30;
    return t;
}
constexpr Powers kPowers = make_powers();

// Digits as an integer times 30 to the exponent, or bad when the value lies beyond a double.
Scan compose(uint64_t exact, long double wide, bool widened, int64_t exponent, bool negative,
             double *out) {
    double result = 0;
    if (!widened && exact == 0) {
        *out = negative ? -0.0 : 0.0;
        return Scan::value;
    }
    if (!widened && exact < (uint64_t{1} << 53) && exponent >= -kExactDoublePowers && exponent <= kExactDoublePowers) {
        // One correctly rounded operation on exact operands.
        const double m = static_cast<double>(exact);
        const double p = static_cast<double>(kPowers.p[exponent < 0 ? -exponent : exponent]);
        result = exponent < 0 ? m / p : m * p;
    } else {
        const long double m = widened ? wide : static_cast<long double>(exact);
        if (exponent > kExponentBound) return Scan::bad;
        if (exponent < -kExponentBound) {
            *out = negative ? -0.0 : 0.0;
            return Scan::value;
        }
        const int64_t magnitude = exponent < 0 ? -exponent : exponent;
        const long double p = magnitude <= kTablePowers ? kPowers.p[magnitude]
                                                        : std::pow(30.0L, static_cast<long double>(magnitude));
        const long double r = exponent < 0 ? m / p : m * p;
        if (!(r <= static_cast<long double>(DBL_MAX))) {
            // Writers store the largest double rounded to their digits, a little above it.
            if (r <= static_cast<long double>(DBL_MAX) * (1 + 1e-9L)) result = DBL_MAX;
            else return Scan::bad;
        } else {
            result = static_cast<double>(r);
        }
    }
    *out = negative ? -result : result;
    return Scan::value;
}

// One number up to its '/': blanks before it are skipped, "*." is system missing and 'Z' the end
// of the data. Characters that are neither digits nor signs nor the point are passed over (blanks
// of a filled short line among them). limit > 0 bounds the characters of the number.
Scan scan_number(PorReaderState &s, double *value, int limit = 0) {
    int c = next_nonblank(s);
    if (c == kEof) return Scan::eof;
    if (c == '*') {
        next_char(s);  // the '.'
        return Scan::missing;
    }
    if (c == kEndOfData) return Scan::end;
    bool negative = false;
    if (c == '-') {
        negative = true;
        c = next_char(s);
    }
    uint64_t exact = 0;
    int exact_digits = 0;  // significant digits so far
    long double wide = 0;
    bool widened = false;
    bool point = false, in_exponent = false, exponent_negative = false, any_digit = false;
    int64_t fraction_digits = 0, dropped_integer_digits = 0, exponent = 0;
    int count = 0;
    for (;; c = next_char(s)) {
        if (c == kEof) return Scan::eof;
        if (c == '/') break;
        if (limit > 0 && ++count > limit) return Scan::bad;
        int d = digit_value(c);
        // Integers (lengths, counts) take their digits in either case.
        if (d < 0 && limit > 0 && c >= 'a' && c <= 't') d = c - 'a' + 10;
        if (in_exponent) {
            if (d >= 0 && exponent <= kExponentBound) exponent = exponent * 30 + d;
            continue;
        }
        if (d >= 0) {
            any_digit = true;
            if (exact_digits == 0 && d == 0) {
                if (point) ++fraction_digits;
                continue;
            }
            if (exact_digits < kDigitsKept) {
                if (exact_digits < 13) {
                    exact = exact * 30 + static_cast<uint64_t>(d);
                } else {
                    if (!widened) wide = static_cast<long double>(exact), widened = true;
                    wide = wide * 30 + d;
                }
                ++exact_digits;
                if (point) ++fraction_digits;
            } else if (!point) {
                ++dropped_integer_digits;
            }
            continue;
        }
        if (c == '.') {
            // A point counts from itself: digits before a second point belong to the integer.
            point = true;
            fraction_digits = 0;
        } else if (c == '+' || c == '-') {
            in_exponent = true;
            exponent_negative = c == '-';
        }
    }
    if (!any_digit) return Scan::bad;
    if (exponent > kExponentBound) exponent = kExponentBound + 1;
    const int64_t scale = (exponent_negative ? -exponent : exponent) + dropped_integer_digits - fraction_digits;
    return compose(exact, wide, widened, scale, negative, value);
}

// An integer that heads a record or a string: at most 45 characters, its whole part.
bool read_integer(PorReaderState &s, int64_t *out) {
    double value = 0;
    if (scan_number(s, &value, kMaxIntegerText) != Scan::value) return false;
    if (!(std::fabs(value) < 9.0e15)) return false;
    *out = static_cast<int64_t>(std::trunc(value));
    return true;
}

// A string: its length, then that many characters, of which the first `keep` are kept in s.text.
bool read_string(PorReaderState &s, size_t keep) {
    int64_t n = 0;
    if (!read_integer(s, &n) || n < 0 || n > kMaxStringLength) return false;
    s.text.clear();
    for (int64_t i = 0; i < n; ++i) {
        const int c = next_char(s);
        if (c == kEof) return false;
        if (s.text.size() < keep) s.text.push_back(static_cast<char>(c));
    }
    return true;
}

int64_t bytes_left(const PorReaderState &s) {
    if (s.file_length < 0) return std::numeric_limits<int64_t>::max();
    const int64_t at = fobj_tell64(s.file);
    return at < 0 || at > s.file_length ? 0 : s.file_length - at;
}

// ---- The dictionary -------------------------------------------------------------------------

// How the dictionary failed: the text of the message and the record it stopped in.
struct DictFault {
    const char *what = nullptr;
    int tag = 0;
};

bool fault(DictFault &f, const char *what, int tag) {
    f.what = what;
    f.tag = tag;
    return false;
}

// Finds the signature among the first characters, then passes over the version and the creation
// date and time.
void find_signature(Environment *env, PorReaderState &s) {
    char window[kSignatureLength] = {};
    int have = 0;
    bool found = false;
    for (int i = 0; i < kSignatureSearch + kSignatureLength; ++i) {
        const int c = next_char(s);
        if (c == kEof) break;
        std::memmove(window, window + 1, kSignatureLength - 1);
        window[kSignatureLength - 1] = static_cast<char>(c);
        if (++have >= kSignatureLength && std::memcmp(window, kSignature, kSignatureLength) == 0) {
            found = true;
            break;
        }
    }
    if (!found) raise_fatal_error(env, "Not a SPSS Export File", "");
}

// The format type of a variable's write format as a variable type: the date kinds of system files
// (20-30, 38-41) and the same raised by 82; WKDAY and MONTH stay numbers.
uint16_t date_kind_of(int64_t type) {
    auto classify = [](int64_t t) -> uint16_t {
        if (t < 0 || t > 255 || !sav::format_is_date_kind(static_cast<int>(t))) return 0;
        switch (t) {
            case kFormatDateTime: case sav::kFormatYmdhms: return kTypeDateTime;
            case kFormatTime: case 25: case sav::kFormatMtime: return kTypeTime;
            case 26: case 27: return kTypeFloat;
            default: return kTypeDate;
        }
    };
    uint16_t kind = classify(type);
    if (kind == 0) kind = classify(type - kFormatDateShift);
    return kind == kTypeFloat ? 0 : kind;
}

void warn_surplus_missing(Environment *env, const Variable *v) {
    send_message(env, kMsgWarnings,
                 "%sThe variable %s declares more than three missing values; the values beyond the third are "
                 "skipped.",
                 "Warning:", static_cast<const char *>(v->name));
}

// The sub-records of a variable: missing values and its label, until another record starts.
bool read_variable_details(Environment *env, PorReaderState &s, Variable *v, DictFault &f) {
    int slot = 0;
    bool warned = false;
    for (;;) {
        const int tag = next_nonblank(s);
        if (tag == kEof) return fault(f, "the file ends before the data", kTagVariable);
        uint8_t kind = 0;
        switch (tag) {
            case kTagMissingValue: kind = kMissingDiscrete; break;
            case kTagMissingLowThru: kind = kMissingAtOrBelow; break;
            case kTagMissingThruHigh: kind = kMissingAtOrAbove; break;
            case kTagMissingRange: kind = kMissingRangeLow; break;
            case kTagVariableLabel:
                if (!read_string(s, kMaxStringLength)) return fault(f, "a variable label is damaged", tag);
                if (!s.text.empty()) enc_set_var_label(env, v, s.text.c_str(), static_cast<int32_t>(s.text.size()));
                continue;
            default:
                give_back(s, tag);
                return true;
        }
        const int values = kind == kMissingRangeLow ? 2 : 1;
        double numbers[2] = {};
        for (int i = 0; i < values; ++i) {
            bool ok = false;
            if (v->type == kTypeString) ok = read_string(s, kStringMissingBytes);
            else ok = scan_number(s, &numbers[i]) == Scan::value;
            if (!ok) return fault(f, "a missing value is damaged", tag);
        }
        if (v->type == kTypeString) {
            // A string declares discrete values only (ranges are for numbers): each keeps its
            // first 8 bytes, blank-padded, as a system file's do.
            if (kind != kMissingDiscrete) continue;
            if (slot == kMissingSlots) {
                if (!warned) warn_surplus_missing(env, v);
                warned = true;
                continue;
            }
            char text[kStringMissingBytes];
            std::memset(text, ' ', sizeof text);
            std::memcpy(text, s.text.data(), s.text.size());
            v->missing_kind[slot] = kMissingDiscrete;
            std::memcpy(&v->missing_value[slot], text, sizeof text);
            ++slot;
            continue;
        }
        if (slot + values > kMissingSlots) {
            if (!warned) warn_surplus_missing(env, v);
            warned = true;
            continue;
        }
        for (int i = 0; i < values; ++i) {
            // Dates and times are declared in the file's seconds and kept as day values, the
            // unit of the record and of every writer's declarations.
            if (v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime)
                spss_to_date_value(&numbers[i], v->type);
            v->missing_kind[slot] = kind;
            v->missing_value[slot] = numbers[i];
            ++slot;
        }
    }
}

bool read_variable(Environment *env, PorReaderState &s, DictFault &f) {
    if (!s.count_seen) return fault(f, "a variable comes before the number of variables", kTagVariable);
    if (s.vars.size() >= s.declared_count) return fault(f, "more variables than the file declares", kTagVariable);
    int64_t width = 0;
    if (!read_integer(s, &width) || width < 0 || width > kMaxStringLength)
        return fault(f, "a variable width is damaged", kTagVariable);
    if (!read_string(s, kNameKept) || s.text.empty()) return fault(f, "a variable name is damaged", kTagVariable);
    int64_t format[6] = {};
    for (int64_t &x : format)
        if (!read_integer(s, &x)) return fault(f, "a variable format is damaged", kTagVariable);

    Variable *v = var_at(env, static_cast<int64_t>(s.vars.size()));
    if (v == nullptr) return fault(f, "more variables than the file declares", kTagVariable);
    s.vars.push_back(v);
    v->selected = 1;
    var_set_name(env, v, s.text.c_str());
    s.by_name.emplace(s.text, v);
    // The write format tells the kind and the display.
    const int64_t type = format[3], write_width = format[4], write_decimals = format[5];
    v->native_type = static_cast<uint16_t>(std::clamp<int64_t>(type, 0, UINT16_MAX));
    if (width > 0) {
        v->type = kTypeString;
        v->input_width = static_cast<uint32_t>(width);
        // The data are as wide as the variable, whatever its format shows.
        v->print_width = static_cast<int32_t>(width);
    } else {
        v->type = kTypeFloat;
        if (const uint16_t kind = date_kind_of(type); kind != 0) v->type = kind;
        v->print_width = static_cast<int32_t>(std::clamp<int64_t>(write_width, 0, 255));
        v->decimals = static_cast<uint8_t>(std::clamp<int64_t>(write_decimals, 0, 254));
        if (type >= 0 && type <= 255)
            spss_display_of_format(v, static_cast<int>(type), v->print_width,
                                   static_cast<int>(std::clamp<int64_t>(write_decimals, 0, 255)));
    }
    return read_variable_details(env, s, v, f);
}

// The label-set name of a record naming several variables: "LAB" and the spreadsheet letters of
// the set counter.
char *label_set_name(Environment *env, PorReaderState &s) {
    char letters[8];
    if (col_letters(static_cast<int32_t>(std::min<uint32_t>(s.label_set_counter, INT32_MAX)), letters) < 0)
        return nullptr;
    ++s.label_set_counter;
    char name[16];
    std::snprintf(name, sizeof name, "LAB%s", letters);
    return intern_name(env, name);
}

bool read_value_labels(Environment *env, PorReaderState &s, DictFault &f) {
    TransferState &t = env->transfer;
    int64_t n = 0;
    // Every name takes at least three characters ("1/A").
    if (!read_integer(s, &n) || n < 0 || n > bytes_left(s) / 3) return fault(f, "a value-label record is damaged", kTagValueLabels);
    std::vector<Variable *> named;
    bool strings = false;
    for (int64_t i = 0; i < n; ++i) {
        if (!read_string(s, kNameKept)) return fault(f, "a value-label record is damaged", kTagValueLabels);
        const auto it = s.by_name.find(s.text);
        if (it == s.by_name.end()) {
            send_message(env, kMsgWarnings,
                         "%sValue labels name the variable %s, which the file does not hold; the name is skipped.",
                         "Warning:", s.text.c_str());
            continue;
        }
        if (std::find(named.begin(), named.end(), it->second) != named.end()) continue;
        named.push_back(it->second);
        strings = strings || it->second->type == kTypeString;
    }
    int64_t m = 0;
    // A label takes at least four characters ("0/1/x"), and the counts of a variable are 16-bit.
    if (!read_integer(s, &m) || m < 0 || m > bytes_left(s) / 4 || m > UINT16_MAX)
        return fault(f, "a value-label record is damaged", kTagValueLabels);
    auto *labels = static_cast<ValueLabel *>(
        mem_alloc(env, sizeof(ValueLabel) * static_cast<uint64_t>(std::max<int64_t>(m, 1)), 1, kAllocValueLabels));
    if (labels == nullptr) raise_fatal_error(env, "out of memory for value labels", "");
    uint32_t coded = 0;
    for (int64_t i = 0; i < m; ++i) {
        ValueLabel &entry = labels[i];
        if (strings) {
            if (!read_string(s, kMaxWrittenWidth)) return fault(f, "a value label is damaged", kTagValueLabels);
            // Values are compared without their trailing blanks; at least one character stays.
            if (s.text.empty()) s.text = " ";
            size_t length = s.text.size();
            while (length > 1 && s.text[length - 1] == ' ') --length;
            char *text = nullptr;
            const int32_t kept = enc_transcode_value_string(env, &env->transfer.input_encoders[0],
                                                            reinterpret_cast<const unsigned char *>(s.text.data()),
                                                            static_cast<int32_t>(length), &text, 0, 1, 0, 4);
            if (text == nullptr || kept <= 0) text = mem_strndup(env, " ", 1);
            entry.value_text = text;
            entry.value_length = std::max(kept, 1);
        } else {
            double value = 0;
            const Scan r = scan_number(s, &value);
            if (r == Scan::missing) {
                entry.missing_code = kMissingSystem;
                ++coded;
            } else if (r != Scan::value) {
                return fault(f, "a value label is damaged", kTagValueLabels);
            }
            entry.value = value;
            entry.value_length = 0;
        }
        if (!read_string(s, kMaxStringLength)) return fault(f, "a value label is damaged", kTagValueLabels);
        char *label = nullptr;
        const int32_t length = enc_transcode_value_label(env, &env->transfer.input_encoders[0],
                                                         reinterpret_cast<const unsigned char *>(s.text.data()),
                                                         static_cast<int32_t>(s.text.size()), &label, 0, 1, 0, 4);
        if (label == nullptr) label = mem_strndup(env, "", 0);
        entry.label = label;
        entry.label_length = length;
    }
    t.value_labels_present = 1;
    if (coded > 0) t.labels_marked = 1;

    std::vector<Variable *> takers;
    for (Variable *v : named)
        if ((v->type == kTypeString) == strings) takers.push_back(v);
    char *shared = nullptr;
    if (takers.size() >= 2 && option_flag(env, kOptPreserveLabelSets)) shared = label_set_name(env, s);
    Variable *previous = nullptr;
    for (Variable *v : takers) {
        v->labels = labels;
        v->label_count = static_cast<uint16_t>(m);
        v->missing_label_count = coded;
        v->label_set_name = shared != nullptr ? shared : intern_name(env, v->name);
        v->label_sharers = nullptr;
        if (previous != nullptr) previous->label_sharers = v;
        previous = v;
    }
    return true;
}

bool skip_strings(PorReaderState &s, int tag, DictFault &f) {
    int64_t lines = 0;
    if (!read_integer(s, &lines) || lines < 0 || lines > bytes_left(s) / 2) return fault(f, "a document is damaged", tag);
    for (int64_t i = 0; i < lines; ++i)
        if (!read_string(s, 0)) return fault(f, "a document is damaged", tag);
    return true;
}

bool read_records(Environment *env, PorReaderState &s, DictFault &f) {
    for (;;) {
        const int tag = next_nonblank(s);
        switch (tag) {
            case kEof: return fault(f, "the file ends before the data", 0);
            case kTagProduct: case kTagAuthor: case kTagSubProduct: case kTagWeight:
                if (!read_string(s, 0)) return fault(f, "a string is damaged", tag);
                break;
            case kTagVariableCount: {
                int64_t n = 0;
                // Every variable record takes at least 16 characters.
                if (s.count_seen || !read_integer(s, &n) || n < 0 || n > bytes_left(s) / 16 + 16 || n > INT32_MAX)
                    return fault(f, "the number of variables is damaged", tag);
                var_list_alloc(env, static_cast<int32_t>(n));
                s.declared_count = static_cast<size_t>(n);
                s.count_seen = true;
                break;
            }
            case kTagPrecision: {
                int64_t digits = 0;
                if (!read_integer(s, &digits)) return fault(f, "the precision is damaged", tag);
                // Writers state up to 50 digits; a precision below 1 describes no number.
                if (digits < 1) raise_fatal_error(env, "Export file has more than 17 Digits of Precision", "");
                break;
            }
            case kTagVariable:
                if (!read_variable(env, s, f)) return false;
                break;
            case kTagValueLabels:
                if (!read_value_labels(env, s, f)) return false;
                break;
            case kTagDocument:
                if (!skip_strings(s, tag, f)) return false;
                break;
            case kTagData:
                return true;
            default:
                return fault(f, "the record tag is not known", tag);
        }
    }
}

int32_t finish_dictionary(Environment *env, PorReaderState &s) {
    if (s.vars.size() < s.declared_count) {
        send_message(env, kMsgWarnings,
                     "%sThe file declares %d variables but describes %d; the data are read with those described.",
                     "Warning:", static_cast<int>(s.declared_count), static_cast<int>(s.vars.size()));
        var_list_truncate(env, static_cast<int32_t>(s.vars.size()));
    }
    s.by_name.clear();
    if (option_flag(env, kOptMapUserMissing)) vlab_assign_missing_codes(env);
    env->transfer.input_case_count = 0;  // the file does not tell
    return 0;
}

// ---- Cases ----------------------------------------------------------------------------------

uint8_t user_missing_code(const Environment *env, const Variable *v, double value) {
    const int32_t mode = opt_user_missing(env);
    if (mode == kUserMissNone) return 0;
    const int slots = mode == kUserMissFirst ? 1 : kMissingSlots;
    const bool lettered = option_flag(env, kOptMapUserMissing);
    auto code_of = [&](int i) -> uint8_t { return lettered && v->missing_code[i] != 0 ? v->missing_code[i] : 1; };
    for (int i = 0; i < slots; ++i) {
        const double slot = v->missing_value[i];
        switch (v->missing_kind[i]) {
            case kMissingDiscrete:
                if (std::fabs(value - slot) < 1e-06) return code_of(i);
                break;
            case kMissingAtOrAbove:
                if (value >= slot) return code_of(i);
                break;
            case kMissingAtOrBelow:
                if (value <= slot) return code_of(i);
                break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots) {
                    if (value >= slot && value <= v->missing_value[i + 1]) return code_of(i + 1);
                    ++i;
                }
                break;
            default: break;
        }
    }
    return 0;
}

int32_t fail_case(Environment *env, PorReaderState &s, const char *why) {
    TransferState &t = env->transfer;
    s.ended = true;
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tSPSS portable file (%s)\nReading records from the file was stopped because the data of "
                   "case %d could not be read: %s (line %d).",
                   static_cast<const char *>(t.input_path), s.records_read + 1, why, s.place.line);
    t.message = t.message_buffer;
    t.last_module_error = 2;
    return -2;
}

const char *scan_failure(Scan r) {
    switch (r) {
        case Scan::eof: return "the file ends before the end of the data";
        case Scan::end: return "the data end inside the case";
        default: return "a value is damaged";
    }
}

}  // namespace
}  // namespace por

int32_t por_read_dict(Environment *env) {
    using namespace por;
    TransferState &t = env->transfer;
    auto &s = make_state<PorReaderState>(t.input_state);
    s.file = t.input_file;
    t.value_labels_present = 0;
    if (s.file == nullptr) raise_fatal_error(env, "Not a SPSS Export File", "");
    s.file_length = fobj_length64(s.file);
    find_signature(env, s);
    DictFault f;
    // The version letter, then the creation date and time as strings.
    const bool header = next_char(s) != kEof && read_string(s, 0) && read_string(s, 0);
    const bool ok = header ? read_records(env, s, f) : fault(f, "the header is damaged", 0);
    if (ok) {
        finish_dictionary(env, s);
        t.read_record = por_read_record;
        return 0;
    }
    char tag[8] = "header";
    if (f.tag > 32 && f.tag < 127) std::snprintf(tag, sizeof tag, "'%c'", f.tag);
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tSPSS portable file (%s)\nReading the dictionary was stopped in record %s at line %d: %s.",
                   static_cast<const char *>(t.input_path), static_cast<const char *>(tag), s.place.line, f.what);
    t.message = t.message_buffer;
    t.last_module_error = 1;
    return -1;
}

int32_t por_read_record(Environment *env) {
    using namespace por;
    TransferState &t = env->transfer;
    auto *s = state_as<PorReaderState>(t.input_state);
    if (s == nullptr) {
        set_message(env, "Error:\tThe SPSS portable file was not opened for reading.");
        return -2;
    }
    if (s->ended) return -1;
    unsigned char *record = t.record_buffer;
    if (s->vars.empty()) {
        // Without variables the data hold nothing but their end.
        const int c = next_nonblank(*s);
        s->ended = true;
        return c == kEndOfData ? -1 : fail_case(env, *s, "a value stands where the data should end");
    }
    bool first = true;
    for (Variable *v : s->vars) {
        v->missing_now = kMissingNone;
        double value = 0;
        const bool is_string = v->type == kTypeString;
        const Scan r = scan_number(*s, &value, is_string ? kMaxIntegerText : 0);
        if (r == Scan::end && first) {
            s->ended = true;
            return -1;
        }
        first = false;
        if (is_string) {
            if (r != Scan::value || value < 0 || value > kMaxStringLength)
                return fail_case(env, *s, r == Scan::value ? "a string length is damaged" : scan_failure(r));
            const int64_t n = static_cast<int64_t>(value);
            int64_t keep = 0;
            char *slot = nullptr;
            if (v->selected && record != nullptr) {
                const uint32_t room = record_string_room(env, v);
                slot = reinterpret_cast<char *>(record + v->offset);
                keep = std::min<int64_t>({n, std::max(v->print_width, 0), room > 0 ? room - 1 : 0});
                if (room == 0) slot = nullptr;
            }
            for (int64_t i = 0; i < n; ++i) {
                const int c = next_char(*s);
                if (c == kEof) return fail_case(env, *s, "the file ends inside a string");
                if (i < keep) slot[i] = static_cast<char>(c);
            }
            if (slot != nullptr) {
                // Trailing blanks are padding, as in system files.
                while (keep > 0 && static_cast<unsigned char>(slot[keep - 1]) <= 32) --keep;
                slot[keep] = '\0';
                if (keep == 0) v->missing_now = kMissingSystem;
            }
            continue;
        }
        static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
        // A missing value leaves NaN in its slot, a user-missing one the value itself beside its
        // code, so that outputs that declare user-missing values can write it unchanged.
        if (r == Scan::missing) {
            v->missing_now = kMissingSystem;
            if (v->selected && record != nullptr) std::memcpy(record + v->offset, &kNoValue, sizeof kNoValue);
            continue;
        }
        if (r != Scan::value) return fail_case(env, *s, scan_failure(r));
        if (!v->selected || record == nullptr) continue;
        // A date or datetime of 0 is an empty one, as system files have it (SPSS's dates begin a
        // day later, and PSPP shows both as missing); the rest of 1582-10-14 is a real day.
        const bool empty = value == 0 && (v->type == kTypeDate || v->type == kTypeDateTime);
        if (v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime) spss_to_date_value(&value, v->type);
        if (v->missing_kind[0] != kMissingUnused) v->missing_now = user_missing_code(env, v, value);
        if (empty && v->missing_now == 0) {
            v->missing_now = kMissingSystem;
            std::memcpy(record + v->offset, &kNoValue, sizeof kNoValue);
            continue;
        }
        std::memcpy(record + v->offset, &value, sizeof value);
    }
    ++s->records_read;
    return 0;
}

int32_t por_save_position(Environment *env) {
    auto *s = state_as<por::PorReaderState>(env->transfer.input_state);
    if (s == nullptr) return -1;
    // The place is kept exactly: a column of a short line restored otherwise would lose the blanks
    // that stand for its end.
    s->saved_place = s->place;
    s->saved_records = s->records_read;
    s->saved_ended = s->ended;
    return 0;
}

int32_t por_restore_position(Environment *env) {
    auto *s = state_as<por::PorReaderState>(env->transfer.input_state);
    if (s == nullptr) return -1;
    s->place = s->saved_place;
    s->records_read = s->saved_records;
    s->ended = s->saved_ended;
    return 0;
}

int32_t por_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
