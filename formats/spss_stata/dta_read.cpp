// Stata datasets: the header and the dictionary of classic and tagged files, their value-label
// tables and characteristics.
#include "formats/spss_stata/dta_read.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/spss_stata/dta_read_internal.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {
namespace dta {

// Allocation tag of the value-label entries.
constexpr int32_t kAllocValueLabels = 1940;

// A negative file_length stands for an unknown length: the answer is then the largest int64_t, so
// the size checks built on it pass and a short read has to reveal the end. A failed tell, or a
// position beyond the end, gives 0, so that any request for at least one byte is refused.
int64_t bytes_left(const DtaReaderState &s) {
    if (s.file_length < 0) return std::numeric_limits<int64_t>::max();
    const int64_t at = fobj_tell64(s.file);
    if (at < 0 || at > s.file_length) return 0;
    return s.file_length - at;
}

namespace {

// Does not return, which is why the checks that call it go straight on to use the value they
// tested. The path is cut to 259 bytes in the message.
[[noreturn]] void cut_file(Environment *env, const char *where) {
    raise_fatal_errorf(env, "Error reading the Stata file [%.259s]: the file ends inside its %s.",
                       env->transfer.input_path, where);
}


// These loaders follow s.swap, so it has to be settled before the first count is decoded:
// dta_read_header takes it from the second byte of the file, read_tagged_header from the byte
// order element.
uint16_t u16(const DtaReaderState &s, const void *p) { return byte_order_detail::load<uint16_t>(p, s.swap); }
uint32_t u32(const DtaReaderState &s, const void *p) { return byte_order_detail::load<uint32_t>(p, s.swap); }
uint64_t u64(const DtaReaderState &s, const void *p) { return byte_order_detail::load<uint64_t>(p, s.swap); }
int32_t i32(const DtaReaderState &s, const void *p) { return static_cast<int32_t>(u32(s, p)); }

}  // namespace

// Tests the whole request against the rest of the file before the first byte is stored, so a
// damaged count fails without a partial fill. A request of 0 bytes touches neither the file nor
// the destination, which lets callers pass the data pointer of an empty vector.
void read_exact(Environment *env, DtaReaderState &s, void *destination, int64_t n) {
    if (n < 0 || n > bytes_left(s)) cut_file(env, "dictionary");
    auto *out = static_cast<unsigned char *>(destination);
    while (n > 0) {
        // fobj_read counts in 32 bits, so a longer request goes in steps of at most 1073741824
        // bytes.
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
        if (fobj_read(s.file, out, step) != step) cut_file(env, "dictionary");
        out += step;
        n -= step;
    }
}

// Up to 4096 bytes are read into a scratch buffer and dropped; a longer stretch is jumped with a
// seek. Either way the file ends exactly n bytes further on or the read stops with an error.
void skip_exact(Environment *env, DtaReaderState &s, int64_t n) {
    if (n < 0 || n > bytes_left(s)) cut_file(env, "dictionary");
    if (n == 0) return;
    if (n <= 4096) {
        unsigned char scratch[4096];
        read_exact(env, s, scratch, n);
        return;
    }
    // A seek may succeed beyond the end of a file, so it is the bytes_left test above that catches
    // a cut file here, as long as the file length is known.
    const int64_t at = fobj_tell64(s.file);
    if (at < 0 || fobj_seek64(s.file, at + n, SEEK_SET) != at + n) cut_file(env, "dictionary");
}

// A position equal to the file length is accepted, as the place just behind the last byte;
// whatever is read there then reports the end.
void seek_to(Environment *env, DtaReaderState &s, int64_t position) {
    if (position < 0 || (s.file_length >= 0 && position > s.file_length) ||
        fobj_seek64(s.file, position, SEEK_SET) != position)
        cut_file(env, "dictionary");
}

// Compares byte for byte, with no allowance for blanks or line breaks between elements. With the
// name "lbl" and end set, it reads 6 bytes and wants "</lbl>". The name may have at most 36
// characters, since brackets, slash and the closing NUL share the 40 bytes with it.
void expect_tag(Environment *env, DtaReaderState &s, const char *name, bool end) {
    char expected[40];
    const int n = std::snprintf(expected, sizeof expected, end ? "</%s>" : "<%s>", name);
    char got[40];
    if (n <= 0 || fobj_read(s.file, got, n) != n || std::memcmp(got, expected, static_cast<size_t>(n)) != 0)
        raise_fatal_error(env, "Marker: %s was not properly located", expected);
}

// Needs s.release, and has to run before read_modern_tables, which compares each labelled value
// with long_limit to tell missing codes from numbers. The integer limits change at one release and
// the double limit at another, so a file between the two mixes old and new limits.
void set_missing_limits(DtaReaderState &s) {
    const bool extended = s.release >= kReleaseExtendedMissing;
    s.byte_limit = extended ? kByteMissing : kByteMissingOld;
    s.int_limit = extended ? kIntMissing : kIntMissingOld;
    s.long_limit = extended ? kLongMissing : kLongMissingOld;
    // The limit is kept as a bit pattern and copied over unchanged, so no decimal conversion can
    // shift it by a last digit.
    s.double_limit = std::bit_cast<double>(s.release >= kReleaseModernLabels ? kDoubleMissingBits : kDoubleMissingOldBits);
}

namespace {

// ---- Fields ---------------------------------------------------------------------------------

// The text of a NUL-padded field.
std::string field_text(const void *field, size_t width) {
    const char *p = static_cast<const char *>(field);
    // A text that fills its field has no NUL behind it; strnlen then stops at the width instead of
    // running into the next field.
    return std::string(p, strnlen(p, width));
}

// Sets both sides of a column: store and width say how its bytes lie in a record, the variable's
// type what the values become. The two part ways later, when dta_parse_format turns a numeric
// column into a date but leaves store alone. It must therefore run before the formats are read.
void set_type(DtaVar &d, char store, uint32_t width) {
    d.store = store;
    d.width = width;
    Variable *v = d.variable;
    switch (store) {
        case kStoreByte: v->type = kTypeByte; break;
        case kStoreInt: v->type = kTypeInt; break;
        case kStoreLong: v->type = kTypeLong; break;
        case kStoreFloat: v->type = kTypeFloat; break;
        case kStoreDouble: v->type = kTypeDouble; break;
        default:
            v->type = kTypeString;
            v->input_width = width;
            v->print_width = store == kStoreStrL ? 0 : static_cast<int32_t>(width);
            break;
    }
    // Holds until dta_parse_format finds decimals in the display format.
    v->decimals = kDecimalsNone;
}

// The display of a %td format by its codes after "%td", as the writer makes them from SPSS and
// SAS date formats (the year as CCYY or YY): an SPSS output then shows the date as the input's
// program did (%td as DATE11, %tdNN/DD/CCYY as ADATE10). Other codes keep the default display.
void set_date_display(Variable *v, std::string_view codes) {
    struct Form {
        const char *head, *tail;  // the codes before and after the year
        uint8_t style, flags, width;  // the width of SPSS's format with a two-digit year
    };
    static constexpr Form kForms[] = {
        {"DD-Mon-", "", kDisplayDateDayMonthName, kDisplaySpssForm, 9},
        {"DDmon", "", kDisplayDateDayMonthName, 0, 9},
        {"NN/DD/", "", kDisplayDateMdy, 0, 8},
        {"DD.NN.", "", kDisplayDateDmy, kDisplaySpssForm, 8},
        {"DD/NN/", "", kDisplayDateDmy, 0, 8},
        {"", "/NN/DD", kDisplayDateYmd, kDisplaySpssForm, 8},
        {"", "-NN-DD", kDisplayDateYmd, 0, 8},
        {"", "JJJ", kDisplayDateJulian, 0, 5},
        {"Mon_", "", kDisplayDateMonthYear, kDisplaySpssForm, 6},
        {"Mon", "", kDisplayDateMonthYear, 0, 6},
        {"q_!Q_", "", kDisplayDateQuarterYear, kDisplaySpssForm, 6},
        {"", "!Qq", kDisplayDateQuarterYear, 0, 6},
    };
    auto keep = [&](uint8_t style, uint8_t flags, int width) {
        v->display_style = style;
        v->display_width = static_cast<uint16_t>(width);
        v->display_decimals = 0;
        v->display_flags = flags;
    };
    if (codes.empty()) return keep(kDisplayDateDayMonthName, kDisplayFourDigitYear, 11);  // 15jan2020
    // The codes must equal a form as a whole, so the order of the table does not matter. For
    // "NN/DD/CCYY" the head "NN/DD/" and the four-digit year match, and the width becomes 8 + 2 =
    // 10; "NN/DD/YY" gives 8. Codes that match nothing fall out of the loop and leave the variable
    // as it was.
    for (const Form &f : kForms) {
        for (const std::string_view year : {std::string_view("CCYY"), std::string_view("YY")}) {
            const std::string whole = std::string(f.head) + std::string(year) + f.tail;
            if (codes != whole) continue;
            const bool year4 = year.size() == 4;
            return keep(f.style, static_cast<uint8_t>(f.flags | (year4 ? kDisplayFourDigitYear : 0)),
                        f.width + (year4 ? 2 : 0));
        }
    }
}

// A display format: date units, print width and decimals of a numeric variable.
void dta_parse_format(Environment *env, DtaVar &d, const char *field, int width) {
    Variable *v = d.variable;
    const std::string text = field_text(field, static_cast<size_t>(width));
    // String columns leave here untouched, so their widths stay as set_type and add_record_width
    // made them. The test relies on the numeric types lying between kTypeByte and kTypeDouble, and
    // on the type having been set already.
    if (v->type < kTypeByte || v->type > kTypeDouble) return;
    // The width for a format that states none; digits found further down replace it.
    v->print_width = 8;
    size_t at = text.find('%');
    if (at == std::string::npos) return;
    ++at;
    // A left-aligned format ("%-td", "%-9.2f") shows the same values.
    if (at < text.size() && text[at] == '-') ++at;
    const char unit = at < text.size() ? text[at] : '\0';
    // The short date form without a "t": whatever follows the letter is ignored, and the default
    // date display stays.
    if (unit == 'd') {
        v->type = kTypeDate;
        d.unit = kUnitDays;
        return;
    }
    if (unit == 't') {
        const char letter = at + 1 < text.size() ? text[at + 1] : '\0';
        const char next = at + 2 < text.size() ? text[at + 2] : '\0';
        switch (letter) {
            case 'c':
            case 'C':
                d.unit = letter == 'c' ? kUnitMilliseconds : kUnitLeapMilliseconds;
                // Only the first code after the letter decides: %tcHH:MM:SS starts with an hour
                // and becomes a time, while %tc alone or %tcDDmonCCYY becomes a datetime.
                d.time_of_day = next == 'h' || next == 'H';
                v->type = d.time_of_day ? kTypeTime : kTypeDateTime;
                // The file named a datetime: it stays one when every value falls at midnight,
                // shown to the second with a four-digit year as %tc shows it.
                if (!d.time_of_day) {
                    v->display_style = kDisplayDateTime;
                    v->display_width = 18;
                    v->display_decimals = 0;
                    v->display_flags = kDisplayFourDigitYear;
                }
                return;
            case 'd':
                d.unit = kUnitDays;
                // For a bare "%td" the offset equals the length of the text, which substr accepts
                // and answers with an empty view; set_date_display takes that as the default form.
                set_date_display(v, std::string_view(text).substr(at + 2));
                break;
            case 'w': d.unit = kUnitWeeks; break;
            case 'm': d.unit = kUnitMonths; break;
            case 'q': d.unit = kUnitQuarters; break;
            case 'h': d.unit = kUnitHalfYears; break;
            case 'y': d.unit = kUnitYears; break;
            default: raise_fatal_error(env, "unrecognized time type: t%s", text.c_str() + at + 1);
        }
        v->type = kTypeDate;
        return;
    }
    // A format is at most 57 bytes, so its digits can outgrow an int: the width saturates.
    int32_t print_width = 0, digits = 0;
    while (at < text.size() && digits < width && text[at] >= '0' && text[at] <= '9') {
        // Capping at 99999999 before the multiplication bounds the result at 99999999 * 10 + 9 =
        // 999999999, which fits an int32_t however many digits follow.
        print_width = std::min(print_width, 99999999) * 10 + (text[at++] - '0');
        ++digits;
    }
    if (digits > 0) v->print_width = print_width;
    if (at >= text.size()) return;
    const bool decimal_comma = text[at] == ',';
    ++at;  // the point (or comma) before the decimals
    int32_t decimals = 0;
    digits = 0;
    // At most seven digits are taken, so the sum stays at or below 9999999; the cap to 254 further
    // down then makes it fit the byte that holds the decimals.
    while (at < text.size() && digits < 7 && text[at] >= '0' && text[at] <= '9') {
        decimals = decimals * 10 + (text[at++] - '0');
        ++digits;
    }
    // In a general format (%9.0g) the digits behind the point count significant digits, 0 meaning
    // as many as the value needs: a fractional number states no decimals then.
    const bool general = at < text.size() && text[at] == 'g';
    // Integer columns go on: %8.0g on a byte column states 0 decimals, while on a double it leaves
    // them unstated. The print width has been stored by now in both cases.
    if (general && (v->type == kTypeFloat || v->type == kTypeDouble)) return;
    if (digits > 0) v->decimals = static_cast<uint8_t>(std::min(decimals, 254));
    // A fixed format with a trailing "c" groups the thousands: %12.2fc shows 1,234,567.89 and
    // %12,2fc (a decimal comma) 1.234.567,89. SPSS's COMMA and DOT show the same.
    if (digits > 0 && at + 1 < text.size() && text[at] == 'f' && text[at + 1] == 'c') {
        v->display_style = decimal_comma ? kDisplayDot : kDisplayComma;
        // The print width may have up to nine digits by the rule above, so it is brought into 1 to
        // 255 here. For %12.2fc the variable gets width 12 and 2 decimals in the comma style.
        v->display_width = static_cast<uint16_t>(std::clamp(v->print_width, 1, 255));
        v->display_decimals = v->decimals;
        v->display_flags = 0;
    }
}

// A string column of width w. R's foreign writes a text column without any text (of a table
// without rows, say) as a string of width 0 ("str0"), which Stata's other readers read as
// empty texts: it takes no bytes of a record and is shown one character wide.
void set_string_type(DtaVar &d, uint32_t width) {
    set_type(d, kStoreString, width);
    // This width survives add_record_width, which widens string columns only when they take bytes
    // in the record.
    if (width == 0) d.variable->print_width = 1;
}

// Type codes of classic files.
void classic_type(Environment *env, DtaReaderState &s, DtaVar &d, unsigned char code) {
    // Older releases write a letter per numeric type and give strings as an offset from a base
    // code; later ones use numeric codes and the string width itself. The same byte can thus mean
    // different types, and the release has to be known first.
    if (s.release < kReleaseNumericTypes) {
        switch (code) {
            case kLetterByte: set_type(d, kStoreByte, 1); return;
            case kLetterInt: set_type(d, kStoreInt, 2); return;
            case kLetterLong: set_type(d, kStoreLong, 4); return;
            case kLetterFloat: set_type(d, kStoreFloat, 4); return;
            case kLetterDouble: set_type(d, kStoreDouble, 8); return;
            default:
                if (code >= kLetterStringBase) {
                    // The base code itself gives width 0 and the code five above it gives width 5.
                    set_string_type(d, code - kLetterStringBase);
                    return;
                }
        }
    } else {
        switch (code) {
            case kCodeByte: set_type(d, kStoreByte, 1); return;
            case kCodeInt: set_type(d, kStoreInt, 2); return;
            case kCodeLong: set_type(d, kStoreLong, 4); return;
            case kCodeFloat: set_type(d, kStoreFloat, 4); return;
            case kCodeDouble: set_type(d, kStoreDouble, 8); return;
            default:
                // Code 0 is let through as a string of width 0, whereas tagged_type refuses it.
                if (code <= kClassicStringMax) {
                    set_string_type(d, code);
                    return;
                }
        }
    }
    raise_fatal_error(env, "Error in rdsttype:", "Read char doesn't have type");
}

void tagged_type(Environment *env, DtaReaderState &s, DtaVar &d, uint16_t code) {
    switch (code) {
        case kTaggedByte: set_type(d, kStoreByte, 1); return;
        case kTaggedInt: set_type(d, kStoreInt, 2); return;
        case kTaggedLong: set_type(d, kStoreLong, 4); return;
        case kTaggedFloat: set_type(d, kStoreFloat, 4); return;
        case kTaggedDouble: set_type(d, kStoreDouble, 8); return;
        case kTaggedStrL:
            set_type(d, kStoreStrL, kStrLReferenceSize);
            // Numbers the strL columns 0, 1, 2 in file order. The running count also tells
            // read_tagged whether there are long strings to read at all.
            d.strl_column = s.strl_columns++;
            return;
        default:
            if (code >= 1 && code <= kTaggedStringMax) {
                set_type(d, kStoreString, code);
                return;
            }
    }
    raise_fatal_error(env, "Unrecognized variable type", nullptr);
}

// The variable list for K variables; K is bounded by what the file can hold (every variable
// takes at least its type, name, format, label name and label).
void make_variables(Environment *env, DtaReaderState &s, uint32_t k, int64_t per_variable) {
    // Dividing the bytes left avoids a product that could overflow: with 1000 bytes left and 200
    // per variable, a count of 6 is refused before anything is allocated for it. When the file
    // length is unknown, only the 32-bit limit below applies.
    if (s.file_length >= 0 && int64_t{k} > bytes_left(s) / per_variable) cut_file(env, "dictionary");
    if (k > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) cut_file(env, "dictionary");
    var_list_alloc(env, static_cast<int32_t>(k));
    s.vars.resize(k);
    Variable *v = env->transfer.variables;
    // Walks the vector and the linked list in step, so s.vars[i] and the i-th list node describe
    // the same column from here on. The other functions go by that pairing and never walk the list
    // again.
    for (DtaVar &d : s.vars) {
        d.variable = v;
        v->selected = 1;
        v = v->next;
    }
}

// Needs the column types and an opened input encoder. The length it sums up is what classic files
// use to find their value-label tables behind the data, so a wrong width of one column would
// misplace all of them.
void add_record_width(Environment *env, DtaReaderState &s) {
    s.record_length = 0;
    for (const DtaVar &d : s.vars) s.record_length += d.width;
    // A code-page character takes up to three bytes in UTF-8: the widths the file gives in its
    // code page are made to hold the converted texts.
    if (env->transfer.input_encoders[0].has_converter())
        for (const DtaVar &d : s.vars)
            if (d.variable->type == kTypeString && d.store != kStoreStrL && d.width > 0)
                d.variable->print_width = static_cast<int32_t>(std::min<uint64_t>(uint64_t{d.width} * 3, INT32_MAX));
    // With the length and the case count both at most 2147483647, their product stays below 2^62,
    // so the start of the tables behind the data can be worked out in an int64_t.
    if (s.record_length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) cut_file(env, "dictionary");
}

// All names are read in one go and then cut into fields of s.name_width bytes, which the header
// reading has set from the release.
void read_names(Environment *env, DtaReaderState &s) {
    const size_t width = static_cast<size_t>(s.name_width);
    std::vector<char> fields(width * s.vars.size());
    read_exact(env, s, fields.data(), static_cast<int64_t>(fields.size()));
    for (size_t i = 0; i < s.vars.size(); ++i) {
        const char *f = fields.data() + i * width;
        var_set_name(env, s.vars[i].variable, f, strnlen(f, width));
    }
}

// Has to follow the types: dta_parse_format skips strings, and for general formats it treats
// integer and fractional columns differently.
void read_formats(Environment *env, DtaReaderState &s) {
    const int width = format_field_width(s.release);
    std::vector<char> fields(static_cast<size_t>(width) * s.vars.size());
    read_exact(env, s, fields.data(), static_cast<int64_t>(fields.size()));
    for (size_t i = 0; i < s.vars.size(); ++i) dta_parse_format(env, s.vars[i], fields.data() + i * width, width);
}

// The fields stay as raw bytes in s.label_names, one slot of s.name_width bytes per variable in
// column order, because the tables they refer to come only after the data. attach_table matches
// against them later. When no variable names a table the buffer is emptied, which makes
// attach_table return at once.
void read_label_names(Environment *env, DtaReaderState &s) {
    s.label_names.assign(static_cast<size_t>(s.name_width) * s.vars.size(), '\0');
    read_exact(env, s, s.label_names.data(), static_cast<int64_t>(s.label_names.size()));
    // A field whose first byte is NUL names no table.
    s.any_label_name = false;
    for (size_t i = 0; i < s.vars.size(); ++i)
        if (s.label_names[i * static_cast<size_t>(s.name_width)] != '\0') s.any_label_name = true;
    if (s.any_label_name) env->transfer.value_labels_present = 1;
    else s.label_names.clear();
}

void read_variable_labels(Environment *env, DtaReaderState &s) {
    const size_t width = static_cast<size_t>(label_field_width(s.release));
    std::vector<char> fields(width * s.vars.size());
    read_exact(env, s, fields.data(), static_cast<int64_t>(fields.size()));
    for (size_t i = 0; i < s.vars.size(); ++i) {
        const char *f = fields.data() + i * width;
        const size_t n = strnlen(f, width);
        if (n == 0) continue;
        // The copy into a string supplies the closing NUL, which a label filling its whole field
        // lacks.
        enc_set_var_label(env, s.vars[i].variable, std::string(f, n).c_str(), static_cast<int32_t>(n));
        env->transfer.has_variable_labels = 1;
    }
}

// ---- Value labels ----------------------------------------------------------------------------

// Hangs one table on every variable that names it.
void attach_table(Environment *env, DtaReaderState &s, const std::string &name, ValueLabel *labels, uint32_t n,
                  uint32_t coded) {
    // Variables naming the same table all point at one ValueLabel array, so a change made through
    // one of them shows in the others, and the array must not be released once per variable. A
    // table nobody names is attached to nothing.
    if (s.label_names.empty() || name.empty()) return;
    const bool preserve = option_flag(env, kOptPreserveLabelSets);
    char *set_name = nullptr;
    Variable *previous = nullptr;
    const size_t width = static_cast<size_t>(s.name_width);
    for (size_t i = 0; i < s.vars.size(); ++i) {
        const char *f = s.label_names.data() + i * width;
        if (strnlen(f, width) != name.size() || std::memcmp(f, name.data(), name.size()) != 0) continue;
        Variable *v = s.vars[i].variable;
        // Stata labels numbers only: a table a string column names (ReadStat writes one for an
        // SPSS string's labels, of the value 0) labels none of its texts.
        if (v->type == kTypeString) continue;
        v->labels = labels;
        // The narrowing loses nothing: read_modern_tables refuses more than 65535 entries, and old
        // tables count theirs in 16 bits.
        v->label_count = static_cast<uint16_t>(n);
        v->missing_label_count = coded;
        if (coded != 0) env->transfer.labels_marked = 1;
        if (preserve) {
            // The set name is interned once, on the first match, and shared. label_sharers then
            // chains the users in file order: if columns a, c and f name the table, a points to c
            // and c to f. Without the option each variable gets its own name as set name and no
            // chain is made.
            if (set_name == nullptr) set_name = intern_name(env, name.c_str());
            v->label_set_name = set_name;
            if (previous != nullptr) previous->label_sharers = v;
            previous = v;
        } else {
            v->label_set_name = intern_name(env, v->name);
        }
    }
}

// A label text at an offset of the text area: up to its NUL or the area's end.
char *label_text(Environment *env, const char *area, int64_t area_size, int64_t offset, bool *outside) {
    *outside = offset < 0 || offset >= area_size;
    const char *text = *outside ? "" : area + offset;
    // The limit is the rest of the area, so a last text without a NUL is cut at the area's end
    // rather than read beyond it.
    const int32_t n = *outside ? 0 : static_cast<int32_t>(strnlen(text, static_cast<size_t>(area_size - offset)));
    // Stays null when the text is empty, outside the area or yields nothing on conversion; an
    // allocated empty string then takes its place, because both table readers call strlen on the
    // result.
    char *label = nullptr;
    if (n > 0)
        enc_transcode_value_label(env, &env->transfer.input_encoders[0], reinterpret_cast<const unsigned char *>(text),
                                  n, &label, 0, 1, 0, 4);
    if (label == nullptr) label = mem_strndup(env, "", 0);
    return label;
}

// The reader's sentence, then the file it concerns.
[[noreturn]] void labels_cut(Environment *env) {
    raise_fatal_errorf(env, "Read Error while reading value labels (file truncated?)\n [%.259s]",
                       env->transfer.input_path);
}

void read_modern_tables(Environment *env, DtaReaderState &s) {
    // Tagged files state the position in their map; in classic ones the tables follow directly
    // behind the last record. The map entry is capped at INT64_MAX so that a huge unsigned number
    // cannot turn into a negative position, and the length check below then refuses it.
    const int64_t start = s.tagged ? static_cast<int64_t>(std::min<uint64_t>(s.map[kMapValueLabels], INT64_MAX))
                                   : s.data_start + static_cast<int64_t>(s.record_length * s.cases);
    if (s.file_length >= 0 && start > s.file_length) labels_cut(env);
    if (fobj_seek64(s.file, start, SEEK_SET) != start) labels_cut(env);
    if (s.tagged) expect_tag(env, s, kTagValueLabels, false);
    const size_t name_size = static_cast<size_t>(s.name_width) + kLabelNamePadding;
    std::vector<char> name_field(name_size);
    std::vector<char> table;
    for (;;) {
        if (s.tagged) {
            char mark[5];
            // Five bytes are enough to tell "<lbl>" from the start of the closing tag. The rest of
            // that closing tag is left unread, which does no harm because read_value_label_tables
            // seeks back to the data afterwards.
            if (fobj_read(s.file, mark, 5) != 5) labels_cut(env);
            if (std::memcmp(mark, "</val", 5) == 0) break;
            if (std::memcmp(mark, "<lbl>", 5) != 0) raise_fatal_error(env, "Marker: %s was not properly located", "<lbl>");
        }
        unsigned char length_bytes[4];
        const int32_t got = fobj_read(s.file, length_bytes, 4);
        // Classic tables run to the end of the file.
        if (got == 0 && !s.tagged) break;
        if (got != 4) labels_cut(env);
        const int32_t length = i32(s, length_bytes);
        // The length covers the table but not the name field in between. It must hold at least the
        // two 4-byte counts at its start, and it is compared with the rest of the file before the
        // buffer is sized by it.
        if (length < 8 || int64_t{length} > bytes_left(s)) labels_cut(env);
        if (fobj_read(s.file, name_field.data(), static_cast<int32_t>(name_size)) != static_cast<int32_t>(name_size))
            labels_cut(env);
        table.resize(static_cast<size_t>(length));
        if (fobj_read(s.file, table.data(), length) != length) labels_cut(env);
        const int32_t n = i32(s, table.data());
        if (n < 0 || n >= kLabelEntriesLimit || n > UINT16_MAX)
            raise_fatal_error(env, "Invalid number of labels in a label set", nullptr);
        // The table holds the entry count, the size of the text area, n offsets, n values and then
        // the texts. For n = 2 the offsets lie at 8 and 12, the values at 16 and 20, and the texts
        // begin at 8 + 2 * 8 = 24.
        const int64_t area_start = 8 + int64_t{n} * 8;
        if (area_start > length) labels_cut(env);
        const int64_t stated = i32(s, table.data() + 4);
        // The stated size is trimmed to what the table really holds: with a length of 40, two
        // labels and a stated size of 100, the area is 40 - 24 = 16 bytes. A negative size becomes
        // 0, and every label then counts as outside.
        const int64_t area_size = std::clamp<int64_t>(stated, 0, length - area_start);
        const char *area = table.data() + area_start;

        // An empty table still gets room for one entry, so the allocation is never asked for 0
        // bytes.
        auto *labels = static_cast<ValueLabel *>(
            mem_alloc(env, sizeof(ValueLabel) * static_cast<uint64_t>(std::max(n, 1)), 1, kAllocValueLabels));
        uint32_t coded = 0;
        bool warned = false;
        const std::string name = field_text(name_field.data(), static_cast<size_t>(s.name_width));
        for (int32_t i = 0; i < n; ++i) {
            const int32_t offset = i32(s, table.data() + 8 + 4 * i);
            const int32_t value = i32(s, table.data() + 8 + 4 * int64_t{n} + 4 * i);
            ValueLabel &l = labels[i];
            if (value >= s.long_limit) {
                // Numbers the missing codes from 1: a value equal to long_limit gives 1 and the
                // next one 2. The sum is made in 64 bits, since value + 1 would overflow an
                // int32_t for the largest value. Such an entry gets a missing code in place of a
                // value.
                l.missing_code = static_cast<uint32_t>(int64_t{value} + 1 - s.long_limit);
                ++coded;
            } else {
                l.value = value;
            }
            bool outside = false;
            l.label = label_text(env, area, area_size, offset, &outside);
            l.label_length = static_cast<int32_t>(std::strlen(l.label));
            // One warning per table is enough; a damaged table could otherwise send a message for
            // each of its entries.
            if (outside && !warned) {
                warned = true;
                send_message(env, kMsgWarnings, "%s The value label set [%s] names a label outside its texts; it is read as empty.",
                             "Warning:", name.c_str());
            }
        }
        attach_table(env, s, name, labels, static_cast<uint32_t>(n), coded);
        if (s.tagged) expect_tag(env, s, kTagLabelTable, true);
    }
}

// Old tables have no text offsets: a 16-bit count, the name and one more byte are followed by all
// the 16-bit values and then by texts of fixed width. The tables run to the end of the file, so
// reading 0 bytes where a head should start is the normal end, while a partial head is an error.
void read_old_tables(Environment *env, DtaReaderState &s) {
    const int64_t start = s.data_start + static_cast<int64_t>(s.record_length * s.cases);
    if ((s.file_length >= 0 && start > s.file_length) || fobj_seek64(s.file, start, SEEK_SET) != start)
        labels_cut(env);
    for (;;) {
        unsigned char head[2 + kOldLabelNameSize + 1];
        const int32_t got = fobj_read(s.file, head, sizeof head);
        if (got == 0) break;
        if (got != static_cast<int32_t>(sizeof head)) labels_cut(env);
        const uint32_t n = u16(s, head);
        if (int64_t{n} * (2 + kOldLabelTextSize) > bytes_left(s)) labels_cut(env);
        std::vector<unsigned char> body(size_t{n} * (2 + kOldLabelTextSize));
        if (n > 0 && fobj_read(s.file, body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size()))
            labels_cut(env);
        auto *labels = static_cast<ValueLabel *>(
            mem_alloc(env, sizeof(ValueLabel) * std::max<uint64_t>(n, 1), 1, kAllocValueLabels));
        const char *texts = reinterpret_cast<const char *>(body.data() + 2 * size_t{n});
        for (uint32_t i = 0; i < n; ++i) {
            // The cast to a signed 16-bit number keeps negative values: the bytes for 65535 stand
            // for -1.
            labels[i].value = static_cast<int16_t>(u16(s, body.data() + 2 * i));
            bool outside = false;
            // Each text is its own area with offset 0, so the result can never lie outside, and
            // the flag is not looked at.
            labels[i].label = label_text(env, texts + i * kOldLabelTextSize, kOldLabelTextSize, 0, &outside);
            labels[i].label_length = static_cast<int32_t>(std::strlen(labels[i].label));
        }
        // Old tables carry 9-byte names whatever the name width of the release.
        const std::string name = field_text(head + 2, kOldLabelNameSize);
        attach_table(env, s, name, labels, n, 0);
    }
}

void read_value_label_tables(Environment *env, DtaReaderState &s) {
    if (s.release >= kReleaseModernLabels) read_modern_tables(env, s);
    else read_old_tables(env, s);
    // The names served only to match the tables, so their memory is given back before the records
    // are read.
    s.label_names.clear();
    s.label_names.shrink_to_fit();
    // The tables lie behind the data, so the file has to go back to the first record for whoever
    // reads the cases next.
    if (fobj_seek64(s.file, s.data_start, SEEK_SET) != s.data_start) cut_file(env, "dictionary");
    // Classic tables end with the file: that read's end-of-file marks belong to no record.
    s.file->error_bits &= ~(kFileErrorRead | kFileErrorGetc);
}

// ---- Classic files ---------------------------------------------------------------------------

// 1 when the file is tagged; otherwise the classic header has been read.
// Releases from 118 on hold UTF-8. Older ones hold the Windows code page Stata ran in and name
// none; they are read as Windows Latin-1, as pandas, readstata13 and haven read them, unless the
// caller named the input encoding. Strings are padded with zero bytes, so their blanks are data.
void open_text_encoder(Environment *env, int release) {
    // Has to run before labels are converted, and before add_record_width asks whether there is a
    // converter.
    TransferState &t = env->transfer;
    if (release >= kReleaseUtf8) t.file_input_encoding = mem_strdup(env, "utf-8");
    else if (t.input_encoding_name == nullptr) t.file_input_encoding = mem_strdup(env, "WINDOWS-1252");
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_BLANKS) != 0)
        raise_fatal_error(env, "The input encoder for the Stata file could not be opened", nullptr);
}

// Gives 1 after reading a single byte of a tagged file, which read_tagged then reads again from
// the start. For a classic file it gives 0 with the file standing at the type list and the
// variables already made.
int dta_read_header(Environment *env, DtaReaderState &s) {
    TransferState &t = env->transfer;
    unsigned char head[10] = {};
    const int32_t got = fobj_read(s.file, head, 1);
    if (got == 1 && head[0] == kTaggedFirstByte) return 1;
    // Read as signed, a first byte of 128 or more becomes negative and ends in the "Not a Stata
    // file" error below.
    const int release = static_cast<signed char>(head[0]);
    s.release = release;
    int32_t k = 0;
    int64_t n = 0;
    int file_type = 0;
    // Collects failures over the reads that follow: once it is set, the || keeps later reads from
    // running, and a single error is raised after the data label. A file too short for a header is
    // therefore reported as ended before its release is judged.
    bool short_read = got != 1;
    // This release has no byte-order byte, so its fields sit one byte earlier, are little-endian
    // and give the number of cases in 16 bits: 7 bytes of header instead of 10.
    if (release == kReleaseNoByteOrder) {
        short_read = short_read || fobj_read(s.file, head + 1, 6) != 6;
        s.swap = 0;
        file_type = head[1];
        k = static_cast<int16_t>(get_u16_le(head + 3));
        n = static_cast<int16_t>(get_u16_le(head + 5));
    } else {
        short_read = short_read || fobj_read(s.file, head + 1, 9) != 9;
        s.swap = head[1] == kByteOrderLittle ? 0 : 1;
        file_type = head[2];
        k = static_cast<int16_t>(u16(s, head + 4));
        n = u32(s, head + 6);
    }
    const int label_size = release >= kReleaseModernLabels ? 81 : 32;
    char label[81] = {};
    short_read = short_read || fobj_read(s.file, label, label_size) != label_size;
    if (short_read) raise_fatal_error(env, "Error reading stata header", "End of file");
    const size_t label_length = strnlen(label, static_cast<size_t>(label_size));
    // Kept in the file's own bytes, as the encoder is opened only further down. An empty label
    // leaves file_label alone.
    if (label_length > 0) t.file_label = mem_strndup(env, label, label_length);
    if (release >= kReleaseTimestamp) {
        unsigned char stamp[kTimestampSize];
        if (fobj_read(s.file, stamp, kTimestampSize) != kTimestampSize)
            raise_fatal_error(env, "Error reading stata header", "End of file");
    }

    if (release < kReleaseFirst) raise_fatal_error(env, "Not a Stata file", nullptr);
    if (release > kReleaseLast) raise_fatal_error(env, "Your new version of Stata is not supported", nullptr);
    if (file_type != kFileTypeDataset) raise_fatal_error(env, "Cross Product Matrices are not supported", nullptr);
    set_missing_limits(s);
    // K and a 16-bit N are signed: a negative count is no count.
    if (k <= 0 || n < 0)
        raise_fatal_error(env, "The file has no variables or observations", nullptr);
    // Only the 32-bit count can get this far; the transfer state keeps the number of cases in an
    // int32_t.
    if (n > std::numeric_limits<int32_t>::max())
        raise_fatal_errorf(env, "The Stata file [%.259s] holds %lld observations; at most 2147483647 can be read.",
                           t.input_path, static_cast<long long>(n));
    s.cases = static_cast<uint32_t>(n);
    t.input_case_count = static_cast<int32_t>(n);
    t.input_case_count_stated = 1;
    open_text_encoder(env, release);
    s.name_width = name_field_width(release);
    // The least a variable needs: one type byte, two for its place in the sort list, the name, the
    // name of its label table, the format and the label. make_variables compares this with what
    // follows the header.
    const int64_t per_variable =
        1 + 2 + s.name_width * 2 + format_field_width(release) + label_field_width(release);
    make_variables(env, s, static_cast<uint32_t>(k), per_variable);
    return 0;
}

// The steps follow the layout of the file and cannot be reordered, since each one starts where the
// last stopped.
int32_t read_classic(Environment *env, DtaReaderState &s) {
    std::vector<unsigned char> types(s.vars.size());
    read_exact(env, s, types.data(), static_cast<int64_t>(types.size()));
    for (size_t i = 0; i < s.vars.size(); ++i) classic_type(env, s, s.vars[i], types[i]);
    add_record_width(env, s);
    read_names(env, s);
    // The sort list has one 2-byte entry per variable and one more to end it: 8 bytes for three
    // variables. The order it states is not kept.
    skip_exact(env, s, 2 * static_cast<int64_t>(s.vars.size()) + 2);
    read_formats(env, s);
    read_label_names(env, s);
    read_variable_labels(env, s);
    if (s.release >= kReleaseExpansion) {
        const int length_size = s.release >= kReleaseLongNames ? 4 : 2;
        // Each expansion field is a type byte, a length of 2 or 4 bytes by release, and that many
        // bytes of content, which are skipped. A field of type 0 ends the list, and its length is
        // ignored.
        for (;;) {
            unsigned char entry[5];
            read_exact(env, s, entry, 1 + length_size);
            const int64_t length = length_size == 4 ? int64_t{u32(s, entry + 1)} : int64_t{u16(s, entry + 1)};
            if (entry[0] == 0) break;
            skip_exact(env, s, length);
        }
    }
    // Must be noted before the tables are read: they are located from it, and the file returns to
    // it afterwards.
    s.data_start = fobj_tell64(s.file);
    // Without a label name the tables are passed over, and the file already stands at the first
    // record.
    if (s.any_label_name) read_value_label_tables(env, s);
    return 1;
}

// ---- Tagged files ----------------------------------------------------------------------------

// Text up to the next "<" (which stays unread). The budget counts every byte read, the "<"
// included; a budget of 0 means that a length byte comes first and the budget is that length + 1.
std::string dta_read_tag_text(Environment *env, DtaReaderState &s, int budget) {
    if (budget == 0) {
        const int c = fobj_getc(s.file);
        if (c < 0) raise_fatal_error(env, "missing tag in Stata file", nullptr);
        // A stated length of 17 gives a budget of 18: seventeen characters and the "<" behind
        // them. A length of 0 leaves 1, enough for the "<" alone, and the result is an empty text.
        budget = c + 1;
    }
    std::string out;
    for (;;) {
        if (budget-- <= 0) raise_fatal_error(env, "missing tag in Stata file", nullptr);
        const int c = fobj_getc(s.file);
        if (c < 0) raise_fatal_error(env, "missing tag in Stata file", nullptr);
        if (c == '<') {
            // Steps back over the "<" so that the expect_tag call that follows finds its tag
            // complete.
            const int64_t at = fobj_tell64(s.file);
            if (at <= 0 || fobj_seek64(s.file, at - 1, SEEK_SET) != at - 1) cut_file(env, "dictionary");
            return out;
        }
        out.push_back(static_cast<char>(c));
    }
}

// The size must be 2, 4 or 8, the width of the number in the file; any other would be decoded as 8
// bytes.
uint64_t read_tagged_number(Environment *env, DtaReaderState &s, const char *tag, int size) {
    expect_tag(env, s, tag, false);
    unsigned char b[8];
    read_exact(env, s, b, size);
    expect_tag(env, s, tag, true);
    return size == 2 ? u16(s, b) : size == 4 ? u32(s, b) : u64(s, b);
}

// Release and byte order come first because everything behind them depends on both: the widths of
// the counts, the decoding of numbers and the sizes of the fields.
void read_tagged_header(Environment *env, DtaReaderState &s) {
    TransferState &t = env->transfer;
    expect_tag(env, s, kTagFile, false);
    expect_tag(env, s, kTagHeader, false);

    expect_tag(env, s, kTagRelease, false);
    const std::string release_text = dta_read_tag_text(env, s, kReleaseTextBudget);
    // Text that is not a number gives 0, which the lower bound below refuses.
    const int release = std::atoi(release_text.c_str());
    if (release > kReleaseLast)
        raise_fatal_error(env,
                          "Your Stata file is newer than those supported by this version of Korrapin.  You may wish "
                          "to consider upgrading.",
                          nullptr);
    if (release < kReleaseTagged || release > kReleaseLast)
        raise_fatal_error(env, "Stata file format error reading release number", nullptr);
    s.release = release;
    expect_tag(env, s, kTagRelease, true);

    expect_tag(env, s, kTagByteOrder, false);
    const std::string order = dta_read_tag_text(env, s, kReleaseTextBudget);
    if (order == kByteOrderMsf) s.byte_order_code = kByteOrderCodeMsf;
    else if (order == kByteOrderLsf) s.byte_order_code = kByteOrderCodeLsf;
    else raise_fatal_error(env, "Invalid byteorder: %s", order.c_str());
    s.swap = s.byte_order_code == kByteOrderCodeLsf ? 0 : 1;
    expect_tag(env, s, kTagByteOrder, true);

    // The counts grew with the releases: K takes 2 or 4 bytes and N 4 or 8, so the release decides
    // how many bytes stand between the tags.
    const uint64_t k = read_tagged_number(env, s, kTagK, release >= kReleaseBigK ? 4 : 2);
    if (k < 1) raise_fatal_error(env, "The file has no variables", nullptr);
    const uint64_t n = read_tagged_number(env, s, kTagN, release >= kReleaseUtf8 ? 8 : 4);
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        raise_fatal_errorf(env, "The Stata file [%.259s] holds %llu observations; at most 2147483647 can be read.",
                           t.input_path, static_cast<unsigned long long>(n));
    s.cases = static_cast<uint32_t>(n);
    t.input_case_count = static_cast<int32_t>(n);
    t.input_case_count_stated = 1;

    // The data label: its length, then the text.
    expect_tag(env, s, kTagLabel, false);
    unsigned char length_bytes[2];
    const int length_size = release >= kReleaseUtf8 ? 2 : 1;
    read_exact(env, s, length_bytes, length_size);
    const uint32_t label_length = length_size == 2 ? u16(s, length_bytes) : length_bytes[0];
    // Checked before the string is allocated and read. The text is taken by its length and not by
    // searching for "<", so a label may contain that character.
    if (label_length >= static_cast<uint32_t>(kLabelTextBudget)) raise_fatal_error(env, "missing tag in Stata file", nullptr);
    std::string label(label_length, '\0');
    read_exact(env, s, label.data(), label_length);
    label.resize(strnlen(label.c_str(), label.size()));
    if (!label.empty()) t.file_label = mem_strndup(env, label.data(), label.size());
    expect_tag(env, s, kTagLabel, true);

    expect_tag(env, s, kTagTimestamp, false);
    // The timestamp is read only to get past it.
    dta_read_tag_text(env, s, 0);
    expect_tag(env, s, kTagTimestamp, true);
    expect_tag(env, s, kTagHeader, true);

    open_text_encoder(env, release);
    s.name_width = name_field_width(release);
    expect_tag(env, s, kTagMap, false);
    unsigned char map[kMapEntries * 8];
    read_exact(env, s, map, sizeof map);
    // The entries are file positions in the file's byte order. read_modern_tables takes the start
    // of the value labels from here.
    for (int i = 0; i < kMapEntries; ++i) s.map[i] = u64(s, map + 8 * i);
    expect_tag(env, s, kTagMap, true);

    // As for classic files, but with two bytes for the type. Later releases use a wider sort list,
    // so this is a lower bound and never refuses a whole file.
    const int64_t per_variable = 2 + 2 + s.name_width * 2 + format_field_width(release) + label_field_width(release);
    if (k > UINT32_MAX) cut_file(env, "dictionary");
    make_variables(env, s, static_cast<uint32_t>(k), per_variable);
}

// Characteristics become extended attributes of the dataset ("_dta") or of their variable.
void dta_read_characteristics(Environment *env, DtaReaderState &s) {
    TransferState &t = env->transfer;
    expect_tag(env, s, kTagCharacteristics, false);
    const int64_t width = s.name_width;
    for (;;) {
        char mark[4];
        read_exact(env, s, mark, 4);
        if (std::memcmp(mark, "</ch", 4) == 0) {
            // Both possible marks begin with four telling bytes; for the closing one the file goes
            // back over them so that the full tag can be checked.
            seek_to(env, s, fobj_tell64(s.file) - 4);
            expect_tag(env, s, kTagCharacteristics, true);
            return;
        }
        if (std::memcmp(mark, "<ch>", 4) != 0) raise_fatal_error(env, "Marker: %s was not properly located", "<ch>");
        unsigned char length_bytes[4];
        read_exact(env, s, length_bytes, 4);
        // The stated length includes the two name fields. With names of 33 bytes, a length of 70
        // leaves 70 - 66 = 4 bytes of text; a length under 66 gives a negative number and is
        // refused.
        const int64_t text_length = int64_t{u32(s, length_bytes)} - 2 * width;
        if (text_length < 0 || text_length > bytes_left(s)) cut_file(env, "characteristics");
        std::vector<char> names(static_cast<size_t>(2 * width));
        read_exact(env, s, names.data(), 2 * width);
        const std::string owner = field_text(names.data(), static_cast<size_t>(width));
        const std::string name = field_text(names.data() + width, static_cast<size_t>(width));
        const bool dataset = owner == "_dta";
        if (dataset)
            send_message(env, kMsgInfo, "%sReading Stata file characteristic [%s] as extended attribute", "Info:\t",
                         name.c_str());
        else if (!owner.empty() && !name.empty())
            send_message(env, kMsgInfo, "%sReading Stata characteristic [%s] for the variable [%s] as extended attribute",
                         "Info:\t", name.c_str(), owner.c_str());
        Variable *target = nullptr;
        if (!dataset) {
            for (const DtaVar &d : s.vars)
                if (owner == d.variable->name) {
                    target = d.variable;
                    break;
                }
        }
        // In Stata note0 holds the number of notes and not a note. It is skipped, as is a
        // characteristic whose owner is no variable of the file; the skip still has to cover the
        // exact text length, or the closing tag would not be found.
        if (name == "note0" || (!dataset && target == nullptr)) {
            skip_exact(env, s, text_length);
        } else {
            std::string text(static_cast<size_t>(text_length), '\0');
            read_exact(env, s, text.data(), text_length);
            text.resize(strnlen(text.c_str(), text.size()));
            // The name and text are in the file's encoding (Windows Latin-1 before release 118): the
            // dictionary step brings them into UTF-8 with the labels.
            LabelNode *node = nullptr;
            if (dataset) {
                node = attr_add_text(env, &t.dataset_attributes, name.c_str(), text.c_str(), 2);
            } else {
                // Counts variables, not attributes: it rises only while the variable has no list
                // yet.
                if (target->extended_attributes == nullptr) ++t.variable_attribute_count;
                node = attr_add_text(env, &target->extended_attributes, name.c_str(), text.c_str(), kAttrVariableKind);
            }
            if (node != nullptr) node->flags |= kLabelNodeInputText;
        }
        expect_tag(env, s, kTagCharacteristic, true);
    }
}

// Each section is framed by its tags, so a wrong size in one shows at its closing tag. The order
// of the sections is fixed, and types, names and formats build on one another as in read_classic.
int32_t read_tagged(Environment *env, DtaReaderState &s) {
    s.tagged = true;
    s.records_read = 0;
    seek_to(env, s, 0);
    read_tagged_header(env, s);

    expect_tag(env, s, kTagTypes, false);
    std::vector<unsigned char> types(2 * s.vars.size());
    read_exact(env, s, types.data(), static_cast<int64_t>(types.size()));
    for (size_t i = 0; i < s.vars.size(); ++i) tagged_type(env, s, s.vars[i], u16(s, types.data() + 2 * i));
    add_record_width(env, s);
    expect_tag(env, s, kTagTypes, true);

    expect_tag(env, s, kTagNames, false);
    read_names(env, s);
    expect_tag(env, s, kTagNames, true);
    expect_tag(env, s, kTagSortList, false);
    // One entry per variable and a closing one, each of 2 or 4 bytes: three variables with 4-byte
    // entries make 16 bytes.
    skip_exact(env, s, (s.release >= kReleaseBigK ? 4 : 2) * (static_cast<int64_t>(s.vars.size()) + 1));
    expect_tag(env, s, kTagSortList, true);
    expect_tag(env, s, kTagFormats, false);
    read_formats(env, s);
    expect_tag(env, s, kTagFormats, true);
    expect_tag(env, s, kTagLabelNames, false);
    read_label_names(env, s);
    expect_tag(env, s, kTagLabelNames, true);
    expect_tag(env, s, kTagVariableLabels, false);
    read_variable_labels(env, s);
    expect_tag(env, s, kTagVariableLabels, true);
    dta_read_characteristics(env, s);

    expect_tag(env, s, kTagData, false);
    // The position right behind the opening data tag, where the first record begins.
    s.data_start = fobj_tell64(s.file);
    // Where this leaves the file does not matter, because the value labels are sought by an
    // absolute position.
    if (s.strl_columns > 0) read_strls(env, s);
    set_missing_limits(s);
    // The tables are read even when no variable names one, so that a damaged section is seen.
    const bool keep = s.any_label_name;
    if (!keep) s.label_names.clear();
    read_value_label_tables(env, s);
    return 0;
}

}  // namespace

// Uses the given state again or makes a new one in input_state, and resets it either way, so
// nothing of an earlier read carries over. The reference stays valid only as long as input_state
// holds that state.
DtaReaderState &begin_read(Environment *env, DtaReaderState *existing) {
    TransferState &t = env->transfer;
    DtaReaderState &s = existing != nullptr ? *existing : make_state<DtaReaderState>(t.input_state);
    s.reset_reader();
    s.file = t.input_file;
    if (s.file == nullptr) raise_fatal_error(env, "Error reading stata header", "End of file");
    s.file_length = fobj_length64(s.file);
    return s;
}

// read_tagged is local to this file; this makes it callable from others. The state must have come
// through begin_read, which sets the file and its length.
int32_t run_tagged(Environment *env, DtaReaderState &s) { return read_tagged(env, s); }

}  // namespace dta

int32_t dta_read_dict(Environment *env) {
    dta::DtaReaderState &s = dta::begin_read(env, nullptr);
    dta::seek_to(env, s, 0);
    // The first byte decides between the two layouts, and the result of the chosen reader is
    // passed on: 0 for a tagged file, 1 for a classic one.
    if (dta::dta_read_header(env, s) == 1) return dta::read_tagged(env, s);
    return dta::read_classic(env, s);
}

// For a file already known to be tagged. It keeps the existing state object if there is one, and
// needs no seek of its own, since read_tagged starts by going to position 0.
int32_t dta_read_tagged_dict(Environment *env) {
    dta::DtaReaderState &s = dta::begin_read(env, dta::state_of(env));
    return dta::read_tagged(env, s);
}

int32_t dta_close_input(Environment *env) {
    // Gives up the reader's state; references obtained from begin_read must not be used after
    // this.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
