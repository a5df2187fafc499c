/*
 * Decides whether a text names a SAS date, time, datetime or numeric format by looking it up,
 * ignoring case, in constant tables. For a date name the trailing period and width digits are
 * split off first, then the first date table is searched and, on a miss, the second; the row
 * supplies the width when none was written. A numeric name is compared whole. No state is kept
 * between calls, but the date check may shorten the caller's text in place.
 */
#include "formats/sas/sasfmt_check.h"

#include <cstddef>
#include <cstring>

namespace kr {

namespace {

struct SasDateFormatRow {
    const char *name;
    int kind;               // 7 date, 8 time, 9 datetime
    int32_t default_width;  // 0: the format has no default width
};

// The date, time and datetime formats with their default widths. A name in the first table
// takes its kind and width from there even where the second one says otherwise (DTDATE is a
// time format of width 7 there; DATETIME has the width 16).
constexpr SasDateFormatRow kPrimaryDateFormats[] = {
    {"B8601DA", 7, 10}, {"DATE", 7, 7}, {"DAY", 7, 2}, {"DDMMYB", 7, 8}, {"DDMMYY", 7, 8},
    {"DDMMYYBC", 7, 8}, {"DDMMYYBD", 7, 8}, {"DDMMYYBN", 7, 8}, {"DDMMYYBP", 7, 8}, {"DDMMYYBS", 7, 8},
    {"DOWNAME", 7, 9}, {"E8601DA", 7, 10}, {"IS8601DA", 7, 10}, {"JULDAY", 7, 3}, {"JULIAN", 7, 5},
    {"MMDDYY", 7, 8}, {"MMDDYYB", 7, 8}, {"MMDDYYC", 7, 8}, {"MMDDYYD", 7, 8}, {"MMDDYYN", 7, 8},
    {"MMDDYYP", 7, 8}, {"MMDDYYS", 7, 8}, {"MMYYC", 7, 7}, {"MMYYD", 7, 7}, {"MMYYN", 7, 7},
    {"MMYYP", 7, 7}, {"MMYYS", 7, 7}, {"MONNAME", 7, 9}, {"MONTH", 7, 2}, {"MONYY", 7, 5},
    {"QTR", 7, 1}, {"QTRR", 7, 3}, {"WEEKDAT", 7, 29}, {"WEEKDATE", 7, 29}, {"WEEKDAY", 7, 1},
    {"WORDDATE", 7, 18}, {"WORDDATX", 7, 18}, {"YEAR", 7, 4}, {"YYMM", 7, 7}, {"YYMMC", 7, 7},
    {"YYMMD", 7, 7}, {"YYMMDD", 7, 8}, {"YYMMDDB", 7, 8}, {"YYMMDDC", 7, 8}, {"YYMMDDD", 7, 8},
    {"YYMMDDN", 7, 8}, {"YYMMDDP", 7, 8}, {"YYMMDDS", 7, 8}, {"YYMMN", 7, 7}, {"YYMMP", 7, 7},
    {"YYMMS", 7, 7}, {"YYMON", 7, 7}, {"YYQ", 7, 6}, {"YYQC", 7, 6}, {"YYQD", 7, 6},
    {"YYQN", 7, 6}, {"YYQP", 7, 6}, {"YYQS", 7, 6},
    {"B8601LZ", 8, 14}, {"B8601TM", 8, 8}, {"B8601TZ", 8, 14}, {"DTDATE", 8, 7}, {"E8601LZ", 8, 14},
    {"E8601TM", 8, 8}, {"E8601TZ", 8, 14}, {"HHMM", 8, 5}, {"HOUR", 8, 2}, {"IS8601LZ", 8, 14},
    {"IS8601TM", 8, 8}, {"IS8601TZ", 8, 14}, {"MMSS", 8, 5}, {"TIME", 8, 8}, {"TIMEAMPM", 8, 11},
    {"TOD", 8, 8},
    {"B8601DN", 9, 10}, {"B8601DT", 9, 19}, {"B8601DZ", 9, 26}, {"DATEAMPM", 9, 19}, {"DATETIME", 9, 16},
    {"DTMONYY", 9, 5}, {"DTWKDAT", 9, 29}, {"DTYEAR", 9, 4}, {"DTYYQC", 9, 4}, {"E8601DN", 9, 10},
    {"E8601DT", 9, 19}, {"E8601DZ", 9, 26}, {"IS8601DN", 9, 10}, {"IS8601DT", 9, 19}, {"IS8601DZ", 9, 26},
    {"MDYAMPM", 9, 19},
};

// Reached only by names the first table lacks, such as MMDDYYYY or MINGUO. A row of width 0 is
// usable only with a written width: "DATEJUL" alone gives kSasFormatNoKind, "DATEJUL7" gives 7.
// QTR has 0 here too, but its row in the first table answers with 1.
constexpr SasDateFormatRow kSecondaryDateFormats[] = {
    {"DATE", 7, 7}, {"DATEJUL", 7, 0}, {"DAY", 7, 2}, {"DDMMMYY", 7, 8}, {"DDMMMYYYY", 7, 0},
    {"DDMMYY", 7, 8}, {"DDMMYYB", 7, 8}, {"DDMMYYC", 7, 8}, {"DDMMYYD", 7, 8}, {"DDMMYYN", 7, 8},
    {"DDMMYYP", 7, 8}, {"DDMMYYS", 7, 8}, {"DHMS", 7, 0}, {"DOWNAME", 7, 9}, {"EURDFDD", 7, 10},
    {"EURDFDE", 7, 7}, {"EURDFDN", 7, 1}, {"EURDFDWN", 7, 13}, {"EURDFMN", 7, 9}, {"EURDFMY", 7, 5},
    {"EURDFWDX", 7, 40}, {"EURDFWKX", 7, 38}, {"HMS", 7, 0}, {"JULDAY", 7, 3}, {"JULIAN", 7, 5},
    {"MDY", 7, 0}, {"MINGUO", 7, 8}, {"MMDDYY", 7, 8}, {"MMDDYYB", 7, 8}, {"MMDDYYC", 7, 8},
    {"MMDDYYD", 7, 8}, {"MMDDYYN", 7, 8}, {"MMDDYYP", 7, 8}, {"MMDDYYS", 7, 8}, {"MMDDYYYY", 7, 10},
    {"MMYY", 7, 7}, {"MMYYC", 7, 7}, {"MMYYD", 7, 7}, {"MMYYN", 7, 7}, {"MMYYP", 7, 7},
    {"MMYYS", 7, 7}, {"MONNAME", 7, 9}, {"MONTH", 7, 2}, {"MONYY", 7, 5}, {"NENGO", 7, 10},
    {"PDJULG", 7, 0}, {"PDJULI", 7, 4}, {"QTR", 7, 0}, {"QTRR", 7, 3}, {"SYSDATE", 7, 0},
    {"WEEKDATE", 7, 29}, {"WEEKDATX", 7, 29}, {"WEEKDAY", 7, 1}, {"WORDDATE", 7, 18}, {"WORDDATX", 7, 18},
    {"YEAR", 7, 4}, {"YYMM", 7, 7}, {"YYMMC", 7, 7}, {"YYMMDD", 7, 8}, {"YYMMDDN", 7, 8},
    {"YYMMN", 7, 4}, {"YYMMP", 7, 4}, {"YYMMS", 7, 4}, {"YYMON", 7, 4}, {"YYQ", 7, 6},
    {"YYQC", 7, 6}, {"YYQD", 7, 6}, {"YYQN", 7, 6}, {"YYQP", 7, 6}, {"YYQR", 7, 6},
    {"YYQRC", 7, 8}, {"YYQRD", 7, 8}, {"YYQRN", 7, 8}, {"YYQRP", 7, 8}, {"YYQRS", 7, 8},
    {"YYQS", 7, 6},
    {"HHMM", 8, 5}, {"HOUR", 8, 2}, {"MINUTE", 8, 0}, {"MMSS", 8, 5}, {"SECOND", 8, 0},
    {"SYSTIME", 8, 0}, {"TIME", 8, 8}, {"TIMEAMPM", 8, 11}, {"TIMEPART", 8, 0}, {"TOD", 8, 8},
    {"DATEAMPM", 9, 19}, {"DATETIME", 9, 18}, {"DTDATE", 9, 0}, {"DTMONYY", 9, 5}, {"DTWKDATX", 9, 29},
    {"DTYEAR", 9, 4}, {"DTYYQC", 9, 4}, {"EURDFDT", 9, 16},
};

// format_class is 1 or 2 in the rows below and is handed to the caller as it stands.
struct SasNumericFormatRow {
    const char *name;
    int32_t format_class;
};

constexpr SasNumericFormatRow kNumericFormats[] = {
    {"BEST", 1}, {"BESTD", 2}, {"BINARY", 1}, {"COMMA", 2}, {"COMMAX", 2}, {"D", 2},
    {"DOLLAR", 2}, {"DOLLARX", 2}, {"E", 1}, {"EURO", 2}, {"EUROX", 2}, {"FLOAT", 2},
    {"FRACT", 1}, {"HEX", 1}, {"IB", 2}, {"IBR", 2}, {"IEEE", 2}, {"NEGPAREN", 2},
    {"NUMX", 2}, {"OCTAL", 1}, {"PD", 2}, {"PERCENT", 2}, {"PERCENTN", 2}, {"PIB", 2},
    {"PIBR", 2}, {"PK", 2}, {"PVALUE", 2}, {"RB", 2}, {"ROMAN", 2}, {"S370FF", 2},
    {"S370FIB", 2}, {"S370FIBU", 2}, {"S370FPD", 2}, {"S370FPDU", 2}, {"S370FPIB", 2}, {"S370FRB", 2},
    {"S370FZD", 2}, {"S370FZDL", 2}, {"S370FZDS", 2}, {"S370FZDT", 2}, {"S370FZDU", 2}, {"SSN", 1},
    {"VAXRB", 2}, {"VMSZN", 2}, {"WORDF", 1}, {"WORDS", 1}, {"Z", 2}, {"ZD", 2},
};

// a is a NUL-terminated table name; b is counted, because the caller's text may go on with a width
// or a period. Only ASCII letters are folded, so the locale has no influence.
bool equal_nocase(const char *a, const char *b, size_t b_length) {
    for (size_t i = 0; i < b_length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == '\0') return false;
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    // Rejects a b that is a mere beginning of a: "DATE" matches the first four letters of
    // "DATETIME", but a[4] is 'T'.
    return a[b_length] == '\0';
}

// The array size is deduced, so a table can grow without a change here. The pointer returned
// points into a constant table and stays valid.
template <size_t N>
const SasDateFormatRow *find_date_format(const SasDateFormatRow (&table)[N], const char *name, size_t length) {
    for (const SasDateFormatRow &row : table)
        if (equal_nocase(row.name, name, length)) return &row;
    return nullptr;
}

}  // namespace

int sasfmt_check_date_format(Environment *, char *name, int32_t *width_out) {
    if (name == nullptr || name[0] == '\0') return kSasFormatUnknown;
    // SAS writes a format as name, width and a period ("DATE9."); the period is optional here.
    size_t length = std::strlen(name);
    // A lone "." keeps its length of 1, so the name looked up is not empty.
    if (length > 1 && name[length - 1] == '.') --length;
    size_t digits = length;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    // A name of digits only has no width; more than 7 digits are no width either.
    int32_t width = 0;
    // Only digits at the end count: "B8601DA10." splits into "B8601DA" and 10. Seven digits give
    // at most 9999999, which fits int32_t; with eight or more the digits stay part of the name and
    // the lookup fails.
    bool width_given = digits > 0 && digits < length && length - digits <= 7;
    size_t name_length = width_given ? digits : length;
    if (width_given)
        for (size_t i = digits; i < length; ++i) width = width * 10 + (name[i] - '0');

    const SasDateFormatRow *row = find_date_format(kPrimaryDateFormats, name, name_length);
    if (row == nullptr) row = find_date_format(kSecondaryDateFormats, name, name_length);
    if (row == nullptr) return kSasFormatUnknown;
    if (!width_given) width = row->default_width;
    // MMDDYYYY is the four-digit-year spelling of MMDDYY: always 10 wide.
    if (std::strncmp(name, "MMDDYYYY", 8) == 0 && name_length == 8) {
        // Replaces a written width as well: "MMDDYYYY8." comes out as "MMDDYY" with 10. The lookup
        // must come before this cut, since the row found is the one for the eight-letter name.
        width = 10;
        name[6] = '\0';
    } else if (width_given || name_length != std::strlen(name)) {
        // Reached only after a row was found, so an unknown name is returned unchanged. It also
        // drops a period without a width: "DATE." becomes "DATE" with the default 7.
        name[name_length] = '\0';
    }
    // A written 0 ends here too: "DATE0" has by now been cut to "DATE", and *width_out is left as
    // it was.
    if (width < 1) return kSasFormatNoKind;
    if (width_out != nullptr) *width_out = width;
    return 0;
}

// Nothing is split off, so the caller must remove a width first: "COMMA" gives class 2, "COMMA10"
// is unknown. *class_out is written only on success.
int sasfmt_check_numeric_format(Environment *, const char *name, int32_t *class_out) {
    if (name == nullptr || name[0] == '\0') return kSasFormatUnknown;
    const size_t length = std::strlen(name);
    for (const SasNumericFormatRow &row : kNumericFormats) {
        if (!equal_nocase(row.name, name, length)) continue;
        if (row.format_class < 1) return kSasFormatNoKind;
        if (class_out != nullptr) *class_out = row.format_class;
        return 0;
    }
    return kSasFormatUnknown;
}

}  // namespace kr
