#include "formats/sas/sas_formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/dictionary.h"
#include "platform/dates.h"

namespace kr {

namespace {

// One row of a date-format table. The first character of the name is the kind digit: "0" date,
// "1" time, "2" datetime, so that the kind is the digit's code minus that of ')' (7, 8, 9). The
// format name proper follows it. A default width of 0: the format has none.
struct SasFormatTable {
    const char *name;
    uint32_t default_width;
};

// The formats SAS writes most, with SAS's own default widths. DTDATE prints the date of a
// datetime value, so it is a datetime format here.
constexpr SasFormatTable kPrimaryDateFormats[] = {
    {"0B8601DA", 10}, {"2B8601DN", 10}, {"2B8601DT", 19}, {"2B8601DZ", 26}, {"1B8601LZ", 14}, {"1B8601TM", 8},
    {"1B8601TZ", 14}, {"0DATE", 7}, {"2DATEAMPM", 19}, {"2DATETIME", 16}, {"0DAY", 2}, {"0DDMMYB", 8},
    {"0DDMMYY", 8}, {"0DDMMYYBC", 8}, {"0DDMMYYBD", 8}, {"0DDMMYYBN", 8}, {"0DDMMYYBP", 8}, {"0DDMMYYBS", 8},
    {"0DOWNAME", 9}, {"2DTDATE", 7}, {"2DTMONYY", 5}, {"2DTWKDAT", 29}, {"2DTYEAR", 4}, {"2DTYYQC", 4},
    {"0E8601DA", 10}, {"2E8601DN", 10}, {"2E8601DT", 19}, {"2E8601DZ", 26}, {"1E8601LZ", 14}, {"1E8601TM", 8},
    {"1E8601TZ", 14}, {"1HHMM", 5}, {"1HOUR", 2}, {"0IS8601DA", 10}, {"2IS8601DN", 10}, {"2IS8601DT", 19},
    {"2IS8601DZ", 26}, {"1IS8601LZ", 14}, {"1IS8601TM", 8}, {"1IS8601TZ", 14}, {"0JULDAY", 3}, {"0JULIAN", 5},
    {"2MDYAMPM", 19}, {"0MMDDYY", 8}, {"0MMDDYYB", 8}, {"0MMDDYYC", 8}, {"0MMDDYYD", 8}, {"0MMDDYYN", 8},
    {"0MMDDYYP", 8}, {"0MMDDYYS", 8}, {"1MMSS", 5}, {"0MMYYC", 7}, {"0MMYYD", 7}, {"0MMYYN", 7}, {"0MMYYP", 7},
    {"0MMYYS", 7}, {"0MONNAME", 9}, {"0MONTH", 2}, {"0MONYY", 5}, {"0QTR", 1}, {"0QTRR", 3}, {"1TIME", 8},
    {"1TIMEAMPM", 11}, {"1TOD", 8}, {"0WEEKDAT", 29}, {"0WEEKDATE", 29}, {"0WEEKDAY", 1}, {"0WORDDATE", 18},
    {"0WORDDATX", 18}, {"0YEAR", 4}, {"0YYMM", 7}, {"0YYMMC", 7}, {"0YYMMD", 7}, {"0YYMMDD", 8},
    {"0YYMMDDB", 8}, {"0YYMMDDC", 8}, {"0YYMMDDD", 8}, {"0YYMMDDN", 8}, {"0YYMMDDP", 8}, {"0YYMMDDS", 8},
    {"0YYMMN", 7}, {"0YYMMP", 7}, {"0YYMMS", 7}, {"0YYMON", 7}, {"0YYQ", 6}, {"0YYQC", 6}, {"0YYQD", 6},
    {"0YYQN", 6}, {"0YYQP", 6}, {"0YYQS", 6},
};
// Further date, time and datetime formats; a name in both tables takes the row above (DATETIME has
// the default width 16 there, 18 here). MMDDYYYY stands here twice.
constexpr SasFormatTable kSecondaryDateFormats[] = {
    {"0DATE", 7}, {"2DATEAMPM", 19}, {"0DATEJUL", 0}, {"2DATETIME", 18}, {"0DAY", 2}, {"0DDMMMYY", 8},
    {"0DDMMMYYYY", 0}, {"0DDMMYY", 8}, {"0DDMMYYB", 8}, {"0DDMMYYC", 8}, {"0DDMMYYD", 8}, {"0DDMMYYN", 8},
    {"0DDMMYYP", 8}, {"0DDMMYYS", 8}, {"0DHMS", 0}, {"0DOWNAME", 9}, {"2DTDATE", 0}, {"2DTMONYY", 5},
    {"2DTWKDATX", 29}, {"2DTYEAR", 4}, {"2DTYYQC", 4}, {"0EURDFDD", 10}, {"0EURDFDE", 7}, {"0EURDFDN", 1},
    {"2EURDFDT", 16}, {"0EURDFDWN", 13}, {"0EURDFMN", 9}, {"0EURDFMY", 5}, {"0EURDFWDX", 40}, {"0EURDFWKX", 38},
    {"1HHMM", 5}, {"0HMS", 0}, {"1HOUR", 2}, {"0JULDAY", 3}, {"0JULIAN", 5}, {"0MDY", 0}, {"0MINGUO", 8},
    {"1MINUTE", 0}, {"0MMDDYY", 8}, {"0MMDDYYB", 8}, {"0MMDDYYC", 8}, {"0MMDDYYD", 8}, {"0MMDDYYN", 8},
    {"0MMDDYYP", 8}, {"0MMDDYYS", 8}, {"0MMDDYYYY", 10}, {"0MMDDYYYY", 10}, {"1MMSS", 5}, {"0MMYY", 7},
    {"0MMYYC", 7}, {"0MMYYD", 7}, {"0MMYYN", 7}, {"0MMYYP", 7}, {"0MMYYS", 7}, {"0MONNAME", 9}, {"0MONTH", 2},
    {"0MONYY", 5}, {"0NENGO", 10}, {"0PDJULG", 0}, {"0PDJULI", 4}, {"0QTR", 0}, {"0QTRR", 3}, {"1SECOND", 0},
    {"0SYSDATE", 0}, {"1SYSTIME", 0}, {"1TIME", 8}, {"1TIMEAMPM", 11}, {"1TIMEPART", 0}, {"1TOD", 8},
    {"0WEEKDATE", 29}, {"0WEEKDATX", 29}, {"0WEEKDAY", 1}, {"0WORDDATE", 18}, {"0WORDDATX", 18}, {"0YEAR", 4},
    {"0YYMM", 7}, {"0YYMMC", 7}, {"0YYMMDD", 8}, {"0YYMMDDN", 8}, {"0YYMMN", 4}, {"0YYMMP", 4}, {"0YYMMS", 4},
    {"0YYMON", 4}, {"0YYQ", 6}, {"0YYQC", 6}, {"0YYQD", 6}, {"0YYQN", 6}, {"0YYQP", 6}, {"0YYQR", 6},
    {"0YYQRC", 8}, {"0YYQRD", 8}, {"0YYQRN", 8}, {"0YYQRP", 8}, {"0YYQRS", 8}, {"0YYQS", 6},
};

struct SasNumericFormat {
    const char *name;
    int32_t format_class;
};

// Numeric formats with the class handed back to callers (1 for the formats that show any number
// as it comes, 2 for those with a fixed layout).
constexpr SasNumericFormat kNumericFormats[] = {
    {"BEST", 1}, {"BESTD", 2}, {"BINARY", 1}, {"COMMA", 2}, {"COMMAX", 2}, {"D", 2}, {"DOLLAR", 2},
    {"DOLLARX", 2}, {"E", 1}, {"EURO", 2}, {"EUROX", 2}, {"FLOAT", 2}, {"FRACT", 1}, {"HEX", 1}, {"IB", 2},
    {"IBR", 2}, {"IEEE", 2}, {"NEGPAREN", 2}, {"NUMX", 2}, {"OCTAL", 1}, {"PD", 2}, {"PERCENT", 2},
    {"PERCENTN", 2}, {"PIB", 2}, {"PIBR", 2}, {"PK", 2}, {"PVALUE", 2}, {"RB", 2}, {"ROMAN", 2}, {"S370FF", 2},
    {"S370FIB", 2}, {"S370FIBU", 2}, {"S370FPD", 2}, {"S370FPDU", 2}, {"S370FPIB", 2}, {"S370FRB", 2},
    {"S370FZD", 2}, {"S370FZDL", 2}, {"S370FZDS", 2}, {"S370FZDT", 2}, {"S370FZDU", 2}, {"SSN", 1},
    {"VAXRB", 2}, {"VMSZN", 2}, {"WORDF", 1}, {"WORDS", 1}, {"Z", 2}, {"ZD", 2},
};

constexpr const char *kCharFormats[] = {"$CHAR", "$HEX", "$UPCASE"};

// Work buffer of the classifier: names of at most 63 bytes; no table name is longer than 10.
constexpr size_t kWorkNameMax = 63;
constexpr size_t kWidthDigitsMax = 7;

constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// strcmp of the two texts with both sides folded to lower case.
constexpr int compare_folded(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(fold(*a)), y = static_cast<unsigned char>(fold(*b));
        if (x != y || x == '\0') return x < y ? -1 : x > y ? 1 : 0;
    }
}

template <class Row, size_t N>
constexpr bool sorted_folded(const Row (&rows)[N], size_t skip) {
    for (size_t i = 1; i < N; ++i)
        if (compare_folded(rows[i - 1].name + skip, rows[i].name + skip) > 0) return false;
    return true;
}
static_assert(std::size(kPrimaryDateFormats) == 90 && sorted_folded(kPrimaryDateFormats, 1));
static_assert(std::size(kSecondaryDateFormats) == 95 && sorted_folded(kSecondaryDateFormats, 1));
static_assert(std::size(kNumericFormats) == 48 && sorted_folded(kNumericFormats, 0));

// Binary search over a lower bound and a count: probe the middle row; a smaller key halves the
// count, a greater one moves past the probe.
template <class Row, size_t N>
const Row *search(const Row (&rows)[N], const char *key, size_t skip) {
    size_t low = 0, count = N;
    while (count > 0) {
        const size_t half = count / 2;
        const Row &probe = rows[low + half];
        const int c = compare_folded(key, probe.name + skip);
        if (c == 0) return &probe;
        if (c < 0) {
            count = half;
        } else {
            low += half + 1;
            count -= half + 1;
        }
    }
    return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equal_folded(const char *a, const char *b) { return compare_folded(a, b) == 0; }

// The SAS formats whose display the writers of other formats can show: the name, the style, and
// the width from which the year has four digits (0: never, 1: always).
struct SasDisplayRow {
    const char *name;
    DisplayStyle style;
    uint16_t four_digit_year;
};

constexpr SasDisplayRow kDisplayRows[] = {
    {"", kDisplayFixed, 0}, {"F", kDisplayFixed, 0}, {"BEST", kDisplayBest, 0}, {"COMMA", kDisplayComma, 0},
    {"COMMAX", kDisplayDot, 0}, {"DOLLAR", kDisplayDollar, 0}, {"PERCENT", kDisplayPercent, 0},
    {"E", kDisplayScientific, 0}, {"Z", kDisplayZeros, 0},
    // 15JAN2020, 01/15/2020 (the N forms without separators: 01152020), 2020015, JAN2020, 2020Q1.
    {"DATE", kDisplayDateDayMonthName, 9}, {"MMDDYY", kDisplayDateMdy, 10}, {"MMDDYYB", kDisplayDateMdy, 10},
    {"MMDDYYC", kDisplayDateMdy, 10}, {"MMDDYYD", kDisplayDateMdy, 10}, {"MMDDYYN", kDisplayDateMdy, 8},
    {"MMDDYYP", kDisplayDateMdy, 10}, {"MMDDYYS", kDisplayDateMdy, 10}, {"DDMMYY", kDisplayDateDmy, 10},
    {"DDMMYYB", kDisplayDateDmy, 10}, {"DDMMYYC", kDisplayDateDmy, 10}, {"DDMMYYD", kDisplayDateDmy, 10},
    {"DDMMYYN", kDisplayDateDmy, 8}, {"DDMMYYP", kDisplayDateDmy, 10}, {"DDMMYYS", kDisplayDateDmy, 10},
    {"YYMMDD", kDisplayDateYmd, 10}, {"YYMMDDB", kDisplayDateYmd, 10}, {"YYMMDDC", kDisplayDateYmd, 10},
    {"YYMMDDD", kDisplayDateYmd, 10}, {"YYMMDDN", kDisplayDateYmd, 8}, {"YYMMDDP", kDisplayDateYmd, 10},
    {"YYMMDDS", kDisplayDateYmd, 10}, {"B8601DA", kDisplayDateYmd, 1}, {"E8601DA", kDisplayDateYmd, 1},
    {"IS8601DA", kDisplayDateYmd, 1}, {"JULIAN", kDisplayDateJulian, 7}, {"MONYY", kDisplayDateMonthYear, 7},
    {"YYMON", kDisplayDateMonthYear, 7}, {"YYQ", kDisplayDateQuarterYear, 6}, {"YYQC", kDisplayDateQuarterYear, 6},
    {"YYQD", kDisplayDateQuarterYear, 6}, {"YYQN", kDisplayDateQuarterYear, 5}, {"YYQP", kDisplayDateQuarterYear, 6},
    {"YYQS", kDisplayDateQuarterYear, 6},
    // 15JAN20:10:30:00 below 18 columns, 15JAN2020:10:30:00 from 18; the ISO forms 2020-01-15T10:30:00.
    {"DATETIME", kDisplayDateTime, 18}, {"B8601DT", kDisplayDateTimeIso, 1}, {"E8601DT", kDisplayDateTimeIso, 1},
    {"IS8601DT", kDisplayDateTimeIso, 1}, {"TIME", kDisplayTime, 0}, {"TOD", kDisplayTime, 0},
    {"HHMM", kDisplayTime, 0}, {"B8601TM", kDisplayTime, 0}, {"E8601TM", kDisplayTime, 0},
    {"IS8601TM", kDisplayTime, 0}, {"MMSS", kDisplayMinutesSeconds, 0},
};

// The date kind a display style belongs to (7, 8, 9), 0 for the number styles.
uint16_t kind_of_style(DisplayStyle style) {
    if (style >= kDisplayTime) return kTypeTime;
    if (style >= kDisplayDateTime) return kTypeDateTime;
    if (style >= kDisplayDateDayMonthName) return kTypeDate;
    return 0;
}

// The length of the name part of a format text: a trailing ".d" and a width after a letter are
// cut ("COMMA10.2" and "BEST12." name COMMA and BEST; "E8601DA" stays whole). The width and
// decimals found go to *width and *decimals (0 when none).
size_t split_format_text(const char *text, size_t length, uint32_t *width, uint32_t *decimals) {
    *width = *decimals = 0;
    size_t end = length, p = length;
    while (p > 0 && is_digit(text[p - 1])) --p;
    if (p > 0 && text[p - 1] == '.') {
        if (end - p > kWidthDigitsMax) return length;
        for (size_t i = p; i < end; ++i) *decimals = *decimals * 10 + static_cast<uint32_t>(text[i] - '0');
        end = p - 1;
    }
    size_t q = end;
    while (q > 0 && is_digit(text[q - 1])) --q;
    if (end - q > kWidthDigitsMax) {
        *width = *decimals = 0;
        return length;
    }
    for (size_t i = q; i < end; ++i) *width = *width * 10 + static_cast<uint32_t>(text[i] - '0');
    return q;
}

// The built-in SAS format nearest to the display another input's format named (an SPSS input's
// COMMA12.2, DATE11 or PCT6.1): the name, width and decimals within SAS's limits, or false where
// SAS has none (weekday and month names of numbers, weeks of a year). SPSS's PCT adds the sign to
// the value as it stands where SAS's PERCENT shows it times 100: F shows the same digits.
bool nearest_sas_format(const Variable *v, const char **name, uint32_t *width, uint32_t *decimals) {
    const unsigned type = v->type;
    const int style = v->display_style;
    const bool year4 = (v->display_flags & kDisplayFourDigitYear) != 0;
    const bool spss = (v->display_flags & kDisplaySpssForm) != 0;
    uint32_t w = v->display_width;
    uint32_t d = v->display_decimals == kDecimalsNone ? 0 : v->display_decimals;
    const char *n = nullptr;
    // The widths SAS takes: numbers up to 32 columns (decimals below the width), dates their fixed
    // widths, times and datetimes up to 20 and 40.
    uint32_t least = 1, most = 32;
    if (type >= kTypeByte && type <= kTypeDouble) {
        switch (style) {
            case kDisplayFixed: case kDisplayPercentSign: n = "F"; break;
            case kDisplayBest: n = "BEST", d = 0; break;
            case kDisplayComma: case kDisplayCustomCurrency: n = "COMMA"; break;
            case kDisplayDot: n = "COMMAX"; break;
            case kDisplayDollar: n = "DOLLAR", least = 2; break;
            case kDisplayPercent: n = "PERCENT", least = 4; break;
            case kDisplayScientific: n = "E", least = 7, d = 0; break;
            case kDisplayZeros: n = "Z"; break;
            default: return false;
        }
        w = std::clamp(w, least, most);
        d = std::min(d, w > 1 ? w - 1 : 0);
    } else if (type == kTypeDate) {
        d = 0;
        switch (style) {
            case kDisplayDateDayMonthName: n = "DATE", w = spss && year4 ? 11 : year4 ? 9 : 7; break;
            case kDisplayDateMdy: n = "MMDDYY", w = year4 ? 10 : 8; break;
            case kDisplayDateDmy: n = spss ? "DDMMYYP" : "DDMMYY", w = year4 ? 10 : 8; break;
            case kDisplayDateYmd: n = spss ? "YYMMDDS" : "YYMMDD", w = year4 ? 10 : 8; break;
            case kDisplayDateJulian: n = "JULIAN", w = year4 ? 7 : 5; break;
            case kDisplayDateMonthYear: n = "MONYY", w = year4 ? 7 : 5; break;
            case kDisplayDateQuarterYear: n = "YYQ", w = year4 ? 6 : 4; break;
            default: return false;
        }
    } else if (type == kTypeDateTime) {
        // An SPSS DATETIME's width was counted as SAS's that shows as much; SAS's own width for its
        // four-digit year is the SPSS one (DATETIME20 stays DATETIME20).
        if (style == kDisplayDateTime) n = "DATETIME", least = 7, most = 40, w += spss ? 4 : 0;
        else if (style == kDisplayDateTimeIso) n = "E8601DT", least = 16, most = 26;
        else return false;
        w = std::clamp(w, least, most);
        d = std::min(d, w > least ? w - least : 0);
    } else if (type == kTypeTime) {
        // SAS has no days beside the hours: DTIME's durations show as hours.
        if (style == kDisplayTime || style == kDisplayDaysTime) n = "TIME";
        else if (style == kDisplayMinutesSeconds) n = "MMSS";
        else return false;
        w = std::clamp(w, 2u, 20u);
        d = std::min(d, w > 2 ? w - 2 : 0);
    } else {
        return false;
    }
    *name = n;
    *width = w;
    *decimals = d;
    return true;
}

// The name part of a format text (see split_format_text) as a string in *name; false for a text
// longer than any format name.
bool name_of_format(const char *text, char (&name)[kWorkNameMax + 1], size_t *named, uint32_t *width,
                    uint32_t *decimals) {
    const size_t length = text == nullptr ? 0 : strnlen(text, kWorkNameMax + 1);
    if (length > kWorkNameMax) return false;
    *named = split_format_text(text, length, width, decimals);
    std::memcpy(name, text, *named);
    name[*named] = '\0';
    return true;
}

// The first n characters of from in upper case, cut to what out holds (size > 0).
void put_upper(char *out, size_t size, const char *from, size_t n) {
    n = std::min(n, size - 1);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(from[i])));
    out[n] = '\0';
}

}  // namespace

void sasfmt_set_display(Variable *variable, const char *text, uint16_t width, uint16_t decimals) {
    variable->display_style = kDisplayNone;
    variable->display_flags = 0;
    variable->flags &= ~kVarSasFormat;
    if (variable->type == kTypeString) return;
    uint32_t written_width = 0, written_decimals = 0;
    size_t named = 0;
    char name[kWorkNameMax + 1];
    if (!name_of_format(text, name, &named, &written_width, &written_decimals)) return;
    uint32_t w = width, d = decimals;
    if (w == 0) w = written_width, d = written_decimals;
    const unsigned type = variable->type;
    const bool number = type >= kTypeByte && type <= kTypeDouble;
    int32_t default_width = 0;
    char classified[kWorkNameMax + 1];
    std::memcpy(classified, name, named + 1);
    const int kind = number ? 0 : sasfmt_classify_date_format(classified, &default_width);
    if (number ? !(named == 0 ? w > 0 : sasfmt_numeric_format_class(name, nullptr) != 0 || equal_folded(name, "F"))
               : kind != static_cast<int>(type))
        return;
    if (w == 0 && !number) w = static_cast<uint32_t>(std::max(default_width, 0));
    if (w == 0 || w > UINT16_MAX) return;
    variable->flags |= kVarSasFormat;
    variable->display_width = static_cast<uint16_t>(w);
    variable->display_decimals = static_cast<uint8_t>(std::min<uint32_t>(d, 254));
    const char *looked_up = number ? name : classified;  // MMDDYYYY is looked up as MMDDYY
    for (const SasDisplayRow &row : kDisplayRows) {
        if (!equal_folded(looked_up, row.name) || kind_of_style(row.style) != (number ? 0 : type)) continue;
        variable->display_style = row.style;
        if (row.style == kDisplayBest) variable->display_decimals = kDecimalsNone;
        if (row.four_digit_year == 1 || (row.four_digit_year > 1 && w >= row.four_digit_year))
            variable->display_flags |= kDisplayFourDigitYear;
        return;
    }
}

bool sasfmt_input_format(const Variable *variable, char *name, size_t size, uint16_t *width, uint16_t *decimals) {
    if (size == 0 || variable->display_width == 0) return false;
    if ((variable->flags & kVarSasFormat) == 0) {
        const char *nearest = nullptr;
        uint32_t w = 0, d = 0;
        if (!nearest_sas_format(variable, &nearest, &w, &d)) return false;
        const size_t n = std::min(std::strlen(nearest), size - 1);
        std::memcpy(name, nearest, n);
        name[n] = '\0';
        *width = static_cast<uint16_t>(w);
        *decimals = static_cast<uint16_t>(d);
        return true;
    }
    uint32_t ignored_width = 0, ignored_decimals = 0;
    size_t named = 0;
    char copy[kWorkNameMax + 1];
    if (!name_of_format(variable->native_format, copy, &named, &ignored_width, &ignored_decimals)) return false;
    const unsigned type = variable->type;
    if (type >= kTypeByte && type <= kTypeDouble) {
        if (sasfmt_classify_date_format(copy, nullptr) != 0) return false;
    } else if (type < kTypeDate || type > kTypeDateTime) {
        return false;
    } else if (sasfmt_classify_date_format(copy, nullptr) != static_cast<int>(type)) {
        return false;
    }
    put_upper(name, size, copy, named);
    *width = variable->display_width;
    *decimals = variable->display_decimals == kDecimalsNone ? 0 : variable->display_decimals;
    return true;
}

bool sasfmt_input_char_format(const Variable *variable, char *name, size_t size, uint16_t *width) {
    if (size == 0 || variable->type != kTypeString || variable->native_format[0] != '$') return false;
    const char *text = variable->native_format_full != nullptr ? variable->native_format_full : variable->native_format;
    // A reader may keep the width in the name ("$CHAR20", as ReadStat writes it) or beside it.
    uint32_t written_width = 0, ignored_decimals = 0;
    size_t named = 0;
    char copy[kWorkNameMax + 1];
    if (!name_of_format(text, copy, &named, &written_width, &ignored_decimals)) return false;
    if (sasfmt_is_char_format(copy, named) == 0) return false;
    uint32_t w = variable->column_format_info1 > 0 ? variable->column_format_info1 : written_width;
    if (w == 0) w = static_cast<uint32_t>(std::clamp(variable->print_width, 0, 32767));
    if (w == 0 || w > 32767) return false;
    put_upper(name, size, copy, named);
    *width = static_cast<uint16_t>(w);
    return true;
}

int sasfmt_classify_date_format(char *name, int32_t *width) {
    if (name == nullptr || name[0] == '\0') return 0;
    const size_t length = strnlen(name, kWorkNameMax + 1);
    if (length > kWorkNameMax) return 0;
    char work[kWorkNameMax + 1];
    std::memcpy(work, name, length + 1);

    // A period and the decimals after the width ("DATETIME22.3", "TIME12.") go first: the files
    // of some writers store the format so.
    size_t end = length;
    while (end > 0 && is_digit(work[end - 1])) --end;
    const bool decimals_given = end > 1 && end <= length && work[end - 1] == '.' && length - end <= kWidthDigitsMax;
    const size_t named = decimals_given ? end - 1 : length;
    work[named] = '\0';
    // A trailing run of digits after a non-digit is the width; a name of digits only has none.
    size_t cut = named;
    while (cut > 0 && is_digit(work[cut - 1])) --cut;
    bool width_given = false;
    int32_t written = 0;
    if (cut > 0 && cut < named) {
        if (named - cut > kWidthDigitsMax) return 0;
        for (size_t i = cut; i < named; ++i) written = written * 10 + (work[i] - '0');
        work[cut] = '\0';
        width_given = true;
    } else {
        cut = named;
    }
    const bool shortened = width_given || decimals_given;

    if (const SasFormatTable *row = search(kPrimaryDateFormats, work, 1)) {
        if (width != nullptr) *width = width_given ? written : static_cast<int32_t>(row->default_width);
        if (shortened) name[cut] = '\0';
        return row->name[0] - ')';
    }
    const SasFormatTable *row = search(kSecondaryDateFormats, work, 1);
    if (row == nullptr) return 0;
    int32_t found_width = width_given ? written : static_cast<int32_t>(row->default_width);
    if (std::strncmp(work, "MMDDYYYY", 8) == 0) {
        // The four-digit-year spelling of MMDDYY: always ten wide.
        found_width = 10;
        std::memcpy(name, "MMDDYY", 7);
    } else if (shortened) {
        name[cut] = '\0';
    }
    if (width != nullptr) *width = found_width;
    return row->name[0] - ')';
}

int sasfmt_classify_written_format(const char *name, int32_t *width) {
    if (name == nullptr) return 0;
    const size_t length = strnlen(name, kWorkNameMax + 1);
    if (length > kWorkNameMax) return 0;
    char copy[kWorkNameMax + 1];
    std::memcpy(copy, name, length + 1);
    if (length > 1 && copy[length - 1] == '.') copy[length - 1] = '\0';
    return sasfmt_classify_date_format(copy, width);
}

int sasfmt_check_date_format(Environment *, char *name, int32_t *width_out) {
    if (name == nullptr || name[0] == '\0') return kSasFormatUnknown;
    // SAS writes a format as its name, the width and a period ("DATE9."); the period is optional.
    const size_t length = std::strlen(name);
    const bool period = length > 1 && name[length - 1] == '.';
    if (period) name[length - 1] = '\0';
    int32_t width = 0;
    const int kind = sasfmt_classify_date_format(name, &width);
    if (kind == 0) {
        if (period) name[length - 1] = '.';
        return kSasFormatUnknown;
    }
    if (width < 1) return kSasFormatNoKind;
    if (width_out != nullptr) *width_out = width;
    return 0;
}

int sasfmt_numeric_format_class(const char *name, int32_t *class_out) {
    if (name == nullptr || name[0] == '\0') return 0;
    const SasNumericFormat *row = search(kNumericFormats, name, 0);
    if (row == nullptr) return 0;
    if (class_out != nullptr) *class_out = row->format_class;
    return 1;
}

int sasfmt_check_numeric_format(Environment *, const char *name, int32_t *class_out) {
    int32_t format_class = 0;
    if (sasfmt_numeric_format_class(name, &format_class) == 0) return kSasFormatUnknown;
    if (format_class < 1) return kSasFormatNoKind;
    if (class_out != nullptr) *class_out = format_class;
    return 0;
}

int sasfmt_is_char_format(const char *name, size_t) {
    if (name == nullptr || name[0] == '\0') return 0;
    for (const char *f : kCharFormats)
        if (equal_folded(name, f)) return 1;
    return 0;
}

int sasfmt_is_builtin_format(Environment *, Variable *variable, const char *name, int32_t *width_out) {
    if (name == nullptr || name[0] == '\0') return 2;
    char *stored = variable->native_format;
    if (variable->type == kTypeString) return sasfmt_is_char_format(stored, 0);
    if (variable->type >= kTypeByte && variable->type <= kTypeDouble) return sasfmt_numeric_format_class(stored, width_out);
    return sasfmt_classify_date_format(stored, width_out);
}

double sas_date_to_internal(double value, const Variable *variable) {
    const unsigned type = variable->type, source = variable->native_type;
    if (type == kTypeDate && source == kTypeDate) return value + kSasDayOffset;
    // SAS seconds count linearly from 1960-01-01; the DateValue splits into the day and its time.
    if (source == kTypeDateTime && type >= kTypeDate && type <= kTypeDateTime)
        return date_value_from_seconds(value, kSasDayOffset);
    // A SAS time is elapsed seconds: negative ones and those of a day or more stay whole.
    if (type == kTypeTime && source == kTypeTime) return duration_from_seconds(value);
    return value;
}

double sas_date_from_internal(double value, const Variable *variable) {
    switch (variable->type) {
        case kTypeDate: return value - kSasDayOffset;
        case kTypeDateTime: return date_value_to_seconds(value, kSasDayOffset);
        case kTypeTime: return duration_to_seconds(value);
        default: return value;
    }
}

void copy_field_trim(char *destination, const char *source, size_t n) {
    if (n > 0) std::memcpy(destination, source, n);
    while (n > 0 && destination[n - 1] == ' ') --n;
    destination[n] = '\0';
}

}  // namespace kr
