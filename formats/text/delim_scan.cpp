// The dictionary step of delimited text: the first lines of the file (the look-ahead) decide the
// delimiter when asked, whether the first line holds names, and every column's name, type, width
// and decimals. A field the plain number grammar reads whole is a number; a field is a date, time
// or datetime only when it has a date's shape and the input pattern reads it. A column of numbers
// alone is numeric, of dates alone a date, time or datetime kind; numbers beside dates, or a value
// that fits neither, make the column a string for good.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/text/delim_common.h"
#include "formats/text/delimited.h"
#include "formats/text/text_parse.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/text_input_stream.h"

namespace kr {

namespace {

// Columns a scan accepts at most: a line of more fields is refused rather than turned into that
// many variables.
constexpr int32_t kScanColumnLimit = 100000;
// Fields of the two lines compared by the names-line detection.
constexpr int kNamesLineFields = 511;
// Characters of a field the classification looks at.
constexpr int kClassifyWindow = 32;
constexpr int kDetectDelimiterLines = 5;
// The widest plain form an exponent number's width and decimals are taken from: at most the
// digits a double holds exactly and a point.
constexpr int32_t kPlainExponentDigits = 16;

enum FieldMark : uint8_t { kMarkEmpty = 0, kMarkText = 1, kMarkNumber = 5 };

bool field_is_number(Environment *env, const char *field) {
    double infinity;
    if (txt_parse_infinity(field, &infinity) || txt_is_nan_text(field)) return true;
    int32_t missing = 0, decimals = 0, digits = 0, status = 0;
    txt_parse_number_ex(env, field, static_cast<int32_t>(std::strlen(field)), &missing, &decimals, &digits, &status,
                        false);
    return status == kNumberOk;
}

// Marks the first fields of the current line: empty, a number, or text; answers how many it
// marked, and with dated given whether a text has a date's or a time's shape. Delimiters are
// combined first when the scan combines them, so that both see the same fields.
int mark_fields(Environment *env, char *line, int32_t length, uint8_t *marks, bool *dated = nullptr) {
    if (option_number(env, kOptCombineDelimiters) != 0) length = txt_combine_delimiters(env, line, length);
    FieldWalker walker(env, line, length);
    char *field;
    int32_t quoted;
    int i = 0;
    for (; i < kNamesLineFields && walker.next(&field, &quoted); ++i) {
        marks[i] = field[0] == '\0' ? kMarkEmpty : field_is_number(env, field) ? kMarkNumber : kMarkText;
        if (dated != nullptr && marks[i] == kMarkText) {
            int32_t width = 0;
            uint32_t bits = 0;
            txt_classify_field(env, field, &width, &bits);
            if (bits & (kFieldDate | kFieldTime)) *dated = true;
        }
    }
    return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the whole field (blanks around it aside) is a number of the plain grammar: an optional
// sign, digits with at most one decimal point, an optional exponent ('e' or 'E', an optional
// sign, digits). Such a field is a number and never read as a date: a picture pattern would take
// "-5.05e-4" for 5 May 2004.
bool plain_number(const char *p, char point) {
    while (*p == ' ') ++p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p) ++digits;
    if (*p == point)
        for (++p; is_digit(*p); ++p) ++digits;
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) return false;
        while (is_digit(*p)) ++p;
    }
    while (*p == ' ') ++p;
    return *p == '\0';
}

// Eight digits and nothing else: a date when date-fmt-read is "yyyymmdd".
bool eight_digits(const char *p) {
    while (*p == ' ') ++p;
    int n = 0;
    for (; is_digit(*p); ++p) ++n;
    while (*p == ' ') ++p;
    return n == 8 && *p == '\0';
}

bool is_date_kind(uint16_t type) { return type == kTypeDate || type == kTypeTime || type == kTypeDateTime; }

// The kind of a column that held dates of kind `was` and now a date of kind `found`: a date and a
// datetime make a datetime (a date reads as a datetime at midnight; the other way the time would
// be lost), a time beside either is a string.
uint16_t merged_date_kind(uint16_t was, uint16_t found) {
    if (!is_date_kind(was) || was == found) return found;
    if (was == kTypeTime || found == kTypeTime) return kTypeString;
    return kTypeDateTime;
}

void name_made_up(Environment *env, Variable *v, int32_t number) {
    char name[24];
    int n = std::snprintf(name, sizeof name, "Col%d", number);
    var_set_name(env, v, name, static_cast<size_t>(n));
    v->flags |= kVarNameMadeUp;
}

// The numeric kind by width for whole numbers: short, long, double, or a string when the digits
// are more than a double holds exactly.
constexpr int32_t kExactDigits = 15;

uint16_t kind_by_width(int32_t width) {
    if (width < 5) return kTypeInt;
    if (width <= 9) return kTypeLong;
    if (width <= kExactDigits) return kTypeDouble;
    return kTypeString;
}

void finish_variables(Environment *env) {
    const TextOptions &o = env->text_options;
    const int32_t minimum_string = option_number(env, 7);
    int32_t number = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        ++number;
        if (v->name_length == 0) name_made_up(env, v, number);
        // A column that held no value keeps the default type: the width rule is for numbers seen.
        const bool seen = v->type != kTypeUndefined;
        if (!seen) v->type = o.mode == kTypeString ? kTypeString : kTypeFloat;
        if (v->print_width == 0) v->print_width = 1;
        if (v->type == kTypeString && minimum_string > 0 && v->print_width < minimum_string)
            v->print_width = minimum_string;
        if (seen && v->type >= kTypeByte && v->type <= kTypeDouble && v->print_width != 0 && v->decimals == 0) {
            v->type = kind_by_width(v->print_width);
            // The width rule keeps long digit strings (account numbers) whole; texts made long by
            // an exponent, as R writes 1.23456789012346e-05 in 15 digits, are doubles.
            if (v->type == kTypeString && (v->flags & kVarTextInfinity) && !(v->flags & kVarTextWideWhole))
                v->type = kTypeDouble;
        }
        // Whole numbers beside an infinity: no integer type holds the infinity.
        if ((v->flags & kVarTextInfinity) && v->type >= kTypeByte && v->type <= kTypeLong) v->type = kTypeDouble;
    }
}

// R's write.table writes the row names as a first column without a name of its own, so its names
// line holds one field fewer than every record; R's read.table and pandas' read_csv then take the
// first column for the row names. The names move one column to the right, the row names' column
// keeping a made-up name (as R's write.csv, which heads it with "", gets). A record whose last
// field is always empty is a trailing delimiter instead, and keeps the names where they stand.
struct NamesLineFit {
    int32_t names_fields = 0;
    int64_t records = 0;
    int32_t fewest = 0, most = 0;
    bool last_always_empty = true;

    void record(int32_t fields, bool last_empty) {
        if (fields == 0) return;
        fewest = records == 0 ? fields : std::min(fewest, fields);
        most = std::max(most, fields);
        last_always_empty = last_always_empty && last_empty;
        ++records;
    }
    bool one_short() const {
        return names_fields > 0 && records > 0 && fewest == names_fields + 1 && most == fewest && !last_always_empty;
    }
};

void shift_names_right(Environment *env) {
    Variable *v = env->transfer.variables;
    if (v == nullptr) return;
    char carried[kVarNameMax + 1];
    size_t carried_length = 0;
    for (; v != nullptr; v = v->next) {
        char own[kVarNameMax + 1];
        const size_t own_length = v->name_length;
        std::memcpy(own, v->name, own_length);
        var_set_name(env, v, carried, carried_length);
        std::memcpy(carried, own, own_length);
        carried_length = own_length;
    }
}

}  // namespace

void txt_restore_scan_settings(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    if (!r.settings_saved) return;
    TextOptions &o = env->text_options;
    // Only what the scan itself set goes back; a caller's change made since then stays.
    if (o.input_delimiter == r.scan_input_delimiter) o.input_delimiter = r.saved_input_delimiter;
    if (o.names_line == r.scan_names_line) o.names_line = r.saved_names_line;
    if (o.first_row == r.scan_first_row) o.first_row = r.saved_first_row;
    r.settings_saved = false;
}

TextInputStream *txt_open_reader(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    TextOptions &o = env->text_options;
    r.scan_reached_end = 0;
    if (t.input_file == nullptr) return nullptr;
    const char *encoding = t.input_encoders[0].from_name;
    if (encoding == nullptr) encoding = t.input_encoding_name;
    if (encoding == nullptr) encoding = enc_system_charset();
    r.stream.reset(tstream_open(env, t.input_file, encoding, 0));
    if (!r.stream) {
        if (fobj_length64(t.input_file) < 2) {
            char text[kMessageBufferSize];
            std::snprintf(text, sizeof text, "Error:\tThe input file %s  cannot be read, is the file empty?", t.input_path);
            set_message(env, text);
        } else {
            set_message(env, "Error:\tThe input file cannot be transferred because BOM (Byte Order Mark) detection failed.");
        }
        return nullptr;
    }
    // The stream delivers UTF-8 itself: names, labels and record strings need no transcoding.
    t.input_encoders[0].flags |= ENC_PASS_THROUGH | ENC_NO_CONVERTER | ENC_KEEP_RECORDS | ENC_KEEP_INPUT_NAMES;
    tstream_set_quote(r.stream.get(), static_cast<unsigned char>(o.input_quote));
    if (t.variables == nullptr) var_list_alloc(env, std::clamp(o.max_columns, 0, kScanColumnLimit));
    return r.stream.get();
}

void txt_classify_field(Environment *env, const char *field, int32_t *width, uint32_t *bits) {
    const char *p = field;
    while (*p == ' ') ++p;
    const int32_t w = static_cast<int32_t>(std::strlen(p));
    *width = w;
    *bits = 0;
    int digits = 0, letters = 0, blanks = 0, signs = 0, commas = 0, minus = 0, dots = 0, slashes = 0, colons = 0,
        others = 0;
    for (int i = 0; i < w && i < kClassifyWindow; ++i) {
        const char c = p[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) ++letters;
        if (c >= '0' && c <= '9') ++digits;
        else if (c == ' ') ++blanks;
        // The sign of an exponent is part of it: "1e+20", as the writer writes it, stays a number.
        else if (c == '+' && i > 0 && (p[i - 1] == 'e' || p[i - 1] == 'E')) continue;
        else if (c == '+' || c == 'E' || c == 'e') ++signs;
        else if (c == ',') ++commas;
        else if (c == '-') ++minus;
        else if (c == '.') ++dots;
        else if (c == '/') ++slashes;
        else if (c == ':') ++colons;
        else ++others;
    }
    // ".a" to ".z": a lettered missing value.
    if (w == 2 && p[0] == '.' && letters == 1) {
        *bits = kFieldNumeric;
        return;
    }
    if (w >= 4) {
        if (colons > 0 && digits >= 4 && others < 3) *bits |= kFieldTime;
        if (digits >= 3 && (slashes >= 2 || dots >= 2 || minus >= 2 || blanks >= 2)) *bits |= kFieldDate;
        else if (digits == 8 && w == 8 && env->date_read_yyyymmdd) *bits |= kFieldDate;
        else if (!(*bits & kFieldTime) && digits >= 5 && others > 2) {
            if (commas == 1) {
                *bits |= kFieldDate;
            } else {
                int32_t lead = 0;
                for (int i = 0; i < 3 && p[i] >= '0' && p[i] <= '9'; ++i) lead = lead * 10 + (p[i] - '0');
                if (lead >= 1 && lead <= 30) *bits |= kFieldDate;
            }
        }
    }
    if (others == 0 && slashes == 0 && colons == 0 && digits >= 1 && signs <= 1) {
        *bits |= kFieldNumeric;
        const char point = env->text_options.decimal_point;
        if ((dots > 0 && point == '.') || (commas > 0 && point == ',')) *bits |= kFieldDecimal;
    }
}

void txt_infer_column(Environment *env, Variable *v, int32_t, const char *field, int32_t quoted) {
    int32_t width = 0;
    uint32_t bits = 0;
    txt_classify_field(env, field, &width, &bits);
    int32_t cap = opt_max_string_length(env);
    if (cap <= 0) cap = 255;
    width = std::min(width, cap);
    v->print_width = std::max(v->print_width, width);

    if (quoted && option_flag(env, kOptQuotesForceStrings)) v->type = kTypeString;
    if (field[0] == '\0' || v->type == kTypeString) return;
    // NaN, as numpy, Octave and MATLAB write a value that is not a number, is a missing value of
    // its column, which the reader then reads as missing; it says nothing of the column's type.
    if (txt_is_nan_text(field)) return;

    // Inf and -Inf, as pandas, R and DuckDB write an infinity, count as a number of the column.
    if (double infinity; !(bits & kFieldNumeric) && txt_parse_infinity(field, &infinity)) {
        if (is_date_kind(v->type)) {
            v->type = kTypeString;
            return;
        }
        if (v->type == kTypeUndefined) v->type = kTypeDouble;
        v->flags |= kVarTextInfinity;
        return;
    }
    if ((bits & (kFieldDate | kFieldTime)) && plain_number(field, env->text_options.decimal_point) &&
        !(env->date_read_yyyymmdd && eight_digits(field)))
        bits = kFieldNumeric;
    // A column of numbers and dates is a string: read as either kind, the other's values would
    // be lost.
    if (!(bits & (kFieldDate | kFieldTime))) {
        if (!(bits & kFieldNumeric) || is_date_kind(v->type)) {
            v->type = kTypeString;
            return;
        }
        int32_t missing = 0, decimals = 0, digits = 0, status = 0;
        txt_parse_number_ex(env, field, static_cast<int32_t>(std::strlen(field)), &missing, &decimals, &digits, &status,
                            false);
        if (status != kNumberOk) {
            v->type = kTypeString;
            return;
        }
        // A number in exponent form, as R writes 1e+05 and 1e-05, is as wide and has as many
        // decimals as its plain digits: its text's length would show 1e+06 as ***** and 1e-05 as .00.
        if (std::strpbrk(field, "eE") != nullptr) {
            const double value = txt_parse_number(env, field, static_cast<int32_t>(std::strlen(field)), &missing,
                                                  &decimals, &digits, &status);
            char plain[32];
            const auto r = std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
            const auto length = static_cast<int32_t>(r.ptr - plain);
            const char *point = r.ec == std::errc() ? static_cast<const char *>(std::memchr(plain, '.', length)) : nullptr;
            decimals = point != nullptr ? static_cast<int32_t>(r.ptr - point - 1) : 0;
            if (r.ec == std::errc() && length <= kPlainExponentDigits) {
                v->print_width = std::max(v->print_width, length);
            } else {
                decimals = 0;
                v->flags |= kVarTextInfinity;  // 1e+20 or 1e-30: a double, never an integer kind
            }
        }
        decimals = std::clamp(decimals, 0, 254);
        if (decimals > v->decimals) {
            v->type = kTypeFloat;
            v->decimals = static_cast<uint8_t>(decimals);
        } else if (v->decimals == 0) {
            v->type = kTypeLong;
        }
        v->print_width = std::max(v->print_width, digits);
        if (decimals == 0 && width > kExactDigits && std::strpbrk(field, "eE") == nullptr) v->flags |= kVarTextWideWhole;
        return;
    }
    const char *const *patterns = env->date_patterns + kInputPatternSlot;
    const bool date = bits & kFieldDate, time = bits & kFieldTime;
    const char *pattern = date && time ? patterns[2] : date ? patterns[0] : patterns[1];
    int32_t kind = kDateKindInfer;
    double value = 0;
    const bool numbers_seen = v->type != kTypeUndefined && !is_date_kind(v->type);
    if (!numbers_seen && txt_guess_date(env, &value, field, &kind, pattern) == 0)
        v->type = merged_date_kind(v->type, static_cast<uint16_t>(kind));
    // ISO 8601 datetimes (2024-03-01T10:30:00, 2024-03-01 10:30:00.250Z), as pandas, R, DuckDB
    // and JavaScript write them, whatever the date order of the patterns.
    else if (!numbers_seen && date && time && txt_parse_iso_datetime(field, &value))
        v->type = merged_date_kind(v->type, kTypeDateTime);
    else
        v->type = kTypeString;
}

int32_t txt_combine_delimiters(Environment *env, char *line, int32_t length) {
    const char d = env->text_options.input_delimiter;
    const bool tabs = option_number(env, kOptCombineDelimiters) == 2;
    int32_t out = 0;
    for (int32_t i = 0; i < length; ++i) {
        char c = line[i];
        if (tabs && c == '\t') c = ' ';
        if (c == d && out > 0 && line[out - 1] == d) continue;
        line[out++] = c;
    }
    std::memset(line + out, 0, static_cast<size_t>(length - out));
    line[out] = '\0';
    return out;
}

int txt_detect_delimiter(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    TextOptions &o = env->text_options;
    tstream_rewind(r.stream.get());
    int64_t commas = 0, tabs = 0, semicolons = 0, bars = 0;
    // Per candidate, the count outside quotes that every line so far had (-1 once two differed).
    static constexpr char kCandidates[] = ",\t;|";
    int32_t steady[4] = {0, 0, 0, 0};
    int lines = 0;
    char *line;
    int32_t length;
    for (int i = 0; i < kDetectDelimiterLines && delim_next_line(env, &line, &length) > 0; ++i) {
        int32_t here[4] = {0, 0, 0, 0};
        bool quoted = false;
        for (int32_t k = 0; k < length; ++k) {
            switch (line[k]) {
                case ',': ++commas; break;
                case '\t': ++tabs; break;
                case ';': ++semicolons; break;
                case '|': ++bars; break;
                default: break;
            }
            if (o.input_quote != '\0' && line[k] == o.input_quote) quoted = !quoted;
            for (int c = 0; c < 4 && !quoted; ++c) here[c] += line[k] == kCandidates[c];
        }
        if (length == 0) continue;
        for (int c = 0; c < 4; ++c) steady[c] = lines == 0 ? here[c] : steady[c] == here[c] ? steady[c] : -1;
        ++lines;
    }
    tstream_rewind(r.stream.get());
    char chosen = ' ';
    if (o.decimal_point != ',' && commas > tabs && commas > semicolons && commas > bars) chosen = ',';
    else if (tabs > semicolons) chosen = '\t';
    else if (semicolons >= 3) chosen = ';';
    else if (bars >= 3) chosen = '|';
    // The counts alone take the decimal commas of a semicolon-separated file ("x";"y" over
    // 1,5;2,5) for its delimiter and split every number. When the choice is not on every line
    // the same number of times (outside quotes) and another candidate is, that one separates the
    // fields.
    const auto at = [&](char c) { return static_cast<int>(std::strchr(kCandidates, c) - kCandidates); };
    if (lines >= 2 && chosen != ' ' && steady[at(chosen)] <= 0) {
        for (int c = 0; c < 4; ++c) {
            if (steady[c] > 0 && !(kCandidates[c] == ',' && o.decimal_point == ',')) {
                chosen = kCandidates[c];
                break;
            }
        }
    }
    o.input_delimiter = chosen;
    return 0;
}

int txt_detect_names_line(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    TextOptions &o = env->text_options;
    tstream_rewind(r.stream.get());
    uint8_t first[kNamesLineFields] = {}, second[kNamesLineFields] = {};
    char *line;
    int32_t length;
    bool found = false;
    if (delim_next_line(env, &line, &length) > 0) {
        bool dated = false;
        const int count = mark_fields(env, line, length, first, &dated);
        bool have_second = true;
        if (option_flag(env, kOptAsciiVarLabels2ndRow)) have_second = delim_next_line(env, &line, &length) > 0;
        // Blank lines say nothing about the names; the next line with fields does.
        bool second_line = false;
        while (have_second && (second_line = delim_next_line(env, &line, &length) > 0) && length == 0) {
        }
        if (have_second && second_line) {
            mark_fields(env, line, length, second);
            for (int i = 0; i < kNamesLineFields && !found; ++i) found = first[i] == kMarkText && second[i] == kMarkNumber;
        } else if (have_second) {
            // The file holds one line: the names of a dataset without records, as this writer,
            // pandas, R and DuckDB write one, when its fields are texts that are neither numbers
            // nor dates. A single field stays a value: one text alone says too little.
            found = count > 1 && !dated && std::all_of(first, first + count, [](uint8_t m) { return m == kMarkText; });
        }
    }
    tstream_rewind(r.stream.get());
    o.names_line = found ? (o.first_row > 0 ? o.first_row : 1) : 0;
    return found ? 1 : 0;
}

int txt_apply_column_range(Environment *env, int32_t fields_found) {
    TransferState &t = env->transfer;
    const TextOptions &o = env->text_options;
    int32_t last = fields_found;
    if (o.last_column > 0 && o.last_column < last) last = o.last_column;
    const int32_t first = o.first_column > 0 ? o.first_column : 1;
    if (first > last) {
        // The range keeps no column of the file: a failure, not an empty dictionary.
        char text[kMessageBufferSize];
        std::snprintf(text, sizeof text,
                      "Error:\tThe first column %d of the column range lies beyond the %d fields found in the input "
                      "file.",
                      first, fields_found);
        set_message(env, text);
        return -1;
    }
    var_list_truncate(env, last);
    Variable *head = var_at(env, first - 1);
    t.variables = head;
    t.variable_count = last - first + 1;
    var_list_changed(env);
    return 0;
}

int txt_scan_delimited_dict(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    TextOptions &o = env->text_options;
    if (!r.stream) return -1;
    if (!r.settings_saved) {
        r.saved_input_delimiter = o.input_delimiter;
        r.saved_names_line = o.names_line;
        r.saved_first_row = o.first_row;
        r.settings_saved = true;
    }
    r.line_may_grow = 1;
    char *line;
    int32_t length;

    const int32_t skip_rows = option_number(env, kOptSkipRows);
    if (skip_rows > 0 && skip_rows < INT32_MAX) o.first_row = skip_rows + 1;
    r.first_row_given = o.first_row > 0 ? o.first_row : 1;
    if (o.first_row > 0) {
        for (int32_t i = 1; i < o.first_row && delim_next_line(env, &line, &length) > 0; ++i) {
        }
        tstream_mark(r.stream.get());
        o.first_row = 1;
    }

    const int32_t combine = option_number(env, kOptCombineDelimiters);
    if (combine == 2) o.input_delimiter = ' ';
    else if (o.detect_delimiter) txt_detect_delimiter(env);
    if (o.detect_names_line) txt_detect_names_line(env);

    const bool labels_row = option_flag(env, kOptAsciiVarLabels2ndRow);
    int64_t line_number = 0;
    int32_t fields_found = 0;
    NamesLineFit fit;
    for (;;) {
        if (o.lines_examined > 0 && line_number >= o.lines_examined) break;
        if (o.last_row > 0 && line_number + 1 + r.first_row_given - 1 > o.last_row) break;
        if (delim_next_line(env, &line, &length) < 0) {
            r.scan_reached_end = 1;
            break;
        }
        ++line_number;
        if (combine != 0) length = txt_combine_delimiters(env, line, length);

        FieldWalker walker(env, line, length);
        Variable *v = t.variables, *previous = nullptr;
        int32_t field_number = 0;
        char *field;
        int32_t quoted;
        bool last_empty = false;
        while (walker.next(&field, &quoted)) {
            ++field_number;
            last_empty = field[0] == '\0';
            if (na_list_match(&env->na_strings, field)) field[0] = '\0';
            if (v == nullptr) {
                if (previous == nullptr) raise_fatal_error(env, "Cannot grow dictionary dynamically", nullptr);
                if (field_number > kScanColumnLimit)
                    raise_fatal_errorf(env, "Line %lld of the input file holds more than %d fields.",
                                       static_cast<long long>(line_number), kScanColumnLimit);
                v = var_list_append(env, previous);
            }
            fields_found = std::max(fields_found, field_number);
            if (line_number == o.names_line) {
                if (field[0] != '\0') var_set_name(env, v, field, std::min<size_t>(std::strlen(field), kVarNameMax));
            } else if (labels_row && line_number == o.names_line + 1) {
                if (field[0] != '\0') {
                    v->label = mem_strdup(env, field);
                    v->label_length = static_cast<uint32_t>(std::strlen(field));
                    t.has_variable_labels = 1;
                }
            } else {
                txt_infer_column(env, v, field_number, field, quoted);
            }
            previous = v;
            v = v->next;
        }
        if (line_number == o.names_line) fit.names_fields = field_number;
        else if (!(labels_row && line_number == o.names_line + 1)) fit.record(field_number, last_empty);
    }
    r.scan_input_delimiter = o.input_delimiter;
    r.scan_names_line = o.names_line;
    r.scan_first_row = o.first_row;
    if (fields_found == 0) return -1;

    if (o.names_line > 0 && !labels_row && fit.one_short()) shift_names_right(env);
    finish_variables(env);
    if (o.first_column == 0 && o.last_column == 0) var_list_truncate(env, fields_found);
    else if (txt_apply_column_range(env, fields_found) != 0) return -1;

    r.scan_input_delimiter = o.input_delimiter;
    r.scan_names_line = o.names_line;
    r.scan_first_row = o.first_row;
    tstream_rewind(r.stream.get());
    r.reading_started = 0;
    return 0;
}

}  // namespace kr
