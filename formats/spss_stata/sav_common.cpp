#include "formats/spss_stata/sav_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/dictionary.h"
#include "formats/spss_stata/sav_layout.h"

namespace kr {

namespace {

struct CodePageName {
    int32_t code;
    const char *name;
};

// Sorted by code page. Two entries differ from the names older files were read with: 1251 is
// Windows Cyrillic (ISO-8859-5 assigns Cyrillic to other bytes), and 20127 is plain US-ASCII
// (iconv knows no "US-ASCII / ASCII").
constexpr CodePageName kCodePages[] = {
    {37, "Cp037"}, {437, "Cp437"}, {500, "Cp500"}, {708, "Cp420"}, {709, "Cp420"}, {710, "Cp420"},
    {720, "Cp420"}, {737, "Cp737"}, {775, "Cp775"}, {850, "Cp850"}, {852, "Cp852"}, {855, "Cp855"},
    {857, "Cp857"}, {858, "Cp858"}, {860, "Cp860"}, {861, "Cp861"}, {862, "Cp862"}, {863, "Cp863"},
    {864, "Cp864"}, {865, "Cp865"}, {866, "Cp866"}, {869, "Cp869"}, {870, "Cp870"}, {874, "Cp874"},
    {875, "Cp875"}, {932, "Shift_JIS"}, {936, "windows-936"}, {949, "Cp949"}, {950, "Cp950"},
    {1026, "Cp1026"}, {1140, "Cp1140"}, {1141, "Cp1141"}, {1142, "Cp1142"}, {1143, "Cp1143"},
    {1144, "Cp1144"}, {1145, "Cp1145"}, {1146, "Cp1146"}, {1147, "Cp1147"}, {1148, "Cp1148"},
    {1149, "Cp1149"}, {1200, "UTF-16LE"}, {1201, "UTF-16BE"}, {1250, "windows-1250"},
    {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"}, {1254, "windows-1254"},
    {1255, "windows-1255"}, {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"},
    {10000, "MacRoman"}, {10004, "MacArabic"}, {10005, "MacHebrew"}, {10006, "MacGreek"},
    {10007, "MacCyrillic"}, {10010, "MacRomania"}, {10017, "MacUkraine"}, {10021, "MacThai"},
    {10029, "MacCentralEurope"}, {10079, "MacIceland"}, {10081, "MacTurkish"}, {10082, "MacCroatian"},
    {20000, "ISO-2022-CN-CNS"}, {20001, "Cp950"}, {20127, "US-ASCII"}, {20273, "Cp273"},
    {20277, "Cp277"}, {20278, "Cp278"}, {20280, "Cp280"}, {20284, "Cp284"}, {20285, "Cp285"},
    {20290, "Cp942"}, {20297, "Cp297"}, {20420, "Cp420"}, {20423, "Cp875"}, {20424, "Cp424"},
    {20833, "Cp970"}, {20838, "Cp874"}, {20866, "KOI8-R"}, {20871, "Cp871"}, {20880, "Cp855"},
    {20905, "Cp857"}, {20932, "EUC-JP"}, {20936, "EUC-CN"}, {21025, "Cp1025"}, {21866, "KOI8-R"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN-GB"}, {50229, "ISO-2022-CN-CNS"}, {50930, "Cp930"},
    {50931, "Cp942"}, {50933, "Cp933"}, {50935, "Cp935"}, {50936, "windows-936"}, {50937, "Cp937"},
    {50939, "Cp939"}, {51932, "EUC-JP"}, {51936, "EUC-CN"}, {51949, "EUC-KR"}, {51950, "EUC-TW"},
    {52936, "EUC-CN"}, {54936, "GB18030"}, {57002, "ISCII91"}, {57003, "ISCII91"}, {57004, "ISCII91"},
    {57005, "ISCII91"}, {57006, "ISCII91"}, {57007, "ISCII91"}, {57008, "ISCII91"}, {57009, "ISCII91"},
    {57010, "ISCII91"}, {57011, "ISCII91"}, {65001, "UTF-8"},
};

constexpr bool sorted_by_code() {
    for (size_t i = 1; i < std::size(kCodePages); ++i)
        if (kCodePages[i - 1].code >= kCodePages[i].code) return false;
    return true;
}
static_assert(sorted_by_code(), "the code-page table is searched by halving");

constexpr int kWidestFormat = 40;
constexpr int kMostDecimals = 16;

// A date format of a fixed layout: the narrower width for a two-digit year, the other for four.
bool date_format(const Variable *v, int type, int narrow, int *out_type, int *width, int *decimals) {
    *out_type = type;
    *width = (v->display_flags & kDisplayFourDigitYear) != 0 ? narrow + 2 : narrow;
    *decimals = 0;
    return true;
}

// A format with a time of day: the least width, the width that shows seconds, and the columns
// before the fraction of a second; decimals widen the format to hold them.
bool time_format(const Variable *v, int type, int least, int seconds_at, int before_fraction, bool with_seconds,
                 int *out_type, int *width, int *decimals) {
    const int d = v->display_decimals == kDecimalsNone ? 0 : std::min<int>(v->display_decimals, kMostDecimals);
    *out_type = type;
    *width = with_seconds ? seconds_at : least;
    if (d > 0) *width = std::min(before_fraction + 1 + d, kWidestFormat);
    *decimals = d > 0 ? std::min(d, *width - before_fraction - 1) : 0;
    return true;
}

}  // namespace

bool spss_format_of_display(const Variable *v, int *type, int *width, int *decimals) {
    using namespace sav;
    const unsigned kind = v->type;
    const int style = v->display_style;
    const bool number = kind >= kTypeByte && kind <= kTypeDouble;
    const int w = std::clamp<int>(v->display_width, 1, kWidestFormat);
    int d = v->display_decimals == kDecimalsNone ? -1 : std::min<int>(v->display_decimals, kMostDecimals);
    // The names of weekdays and months: SPSS's narrowest show two and three letters.
    if (number && (style == kDisplayWeekday || style == kDisplayMonthName)) {
        *type = style == kDisplayWeekday ? kFormatWkday : kFormatMonth;
        *width = std::max(w, style == kDisplayWeekday ? 2 : 3);
        *decimals = 0;
        return true;
    }
    if (number && style >= kDisplayFixed && style <= kDisplayCustomCurrency) {
        int t = kFormatNumber;
        int least_extra = 1;  // the columns a format needs beside its decimals: the point, a '$' or '%'
        switch (style) {
            case kDisplayBest: d = kind == kTypeFloat || kind == kTypeDouble ? 2 : 0; break;
            case kDisplayComma: t = kFormatComma; break;
            case kDisplayDot: t = kFormatDot; break;
            case kDisplayDollar: t = kFormatDollar, least_extra = 2; break;
            case kDisplayPercentSign: t = kFormatPct, least_extra = 2; break;
            // SPSS's PCT adds the sign to the value as it stands, where SAS shows the value times
            // 100: the number itself is shown, with the two more decimals the factor moves.
            case kDisplayPercent: d = std::min(std::max(d, 0) + 2, kMostDecimals); break;
            case kDisplayScientific:
                // SAS states no decimals for E: its mantissa takes what the width leaves beside the
                // sign, the point and a four-column exponent. SPSS's needs 7 columns beside them.
                t = kFormatScientific;
                if (d <= 0) d = std::max(w - 7, 0);
                *type = t;
                *width = std::max(w, 7);
                *decimals = std::min({d, *width - 7, kMostDecimals});
                return true;
            case kDisplayZeros:
                // Z (zoned) shows its decimals without a point, as an SPSS input had it. N pads with
                // zeros but has no decimals: other numbers with decimals keep F.
                if ((v->display_flags & kDisplaySpssForm) != 0) {
                    *type = kFormatZoned;
                    *width = w;
                    *decimals = std::min(std::max(d, 0), w);
                    return true;
                }
                if (d <= 0) t = kFormatLeadingZeros, d = 0;
                break;
            case kDisplayCustomCurrency:
                t = kFormatCca + std::min((v->display_flags >> kDisplayCurrencyShift) & 7, kFormatCce - kFormatCca);
                break;
            default: break;
        }
        if (d < 0) d = 0;
        *type = t;
        *width = d > 0 ? std::max(w, std::min(d + least_extra + 1, kWidestFormat)) : std::max(w, least_extra);
        *decimals = std::min(d, *width - least_extra);
        if (*decimals < 0) *decimals = 0;
        return true;
    }
    if (kind == kTypeDate) {
        switch (style) {
            case kDisplayDateDayMonthName: return date_format(v, kFormatDate, 9, type, width, decimals);
            case kDisplayDateMdy: return date_format(v, kFormatAdate, 8, type, width, decimals);
            case kDisplayDateDmy: return date_format(v, kFormatEdate, 8, type, width, decimals);
            case kDisplayDateYmd: return date_format(v, kFormatSdate, 8, type, width, decimals);
            case kDisplayDateJulian: return date_format(v, kFormatJdate, 5, type, width, decimals);
            case kDisplayDateMonthYear: return date_format(v, kFormatMoyr, 6, type, width, decimals);
            case kDisplayDateQuarterYear: return date_format(v, kFormatQyr, 6, type, width, decimals);
            case kDisplayDateWeekYear: return date_format(v, kFormatWkyr, 8, type, width, decimals);
            default: return false;
        }
    }
    // SAS shows seconds from 16 columns of DATETIME (19 of the ISO form, 8 of TIME); SPSS from 20
    // (19, 8). The fraction of a second follows the seconds and a point.
    if (kind == kTypeDateTime && style == kDisplayDateTime)
        return time_format(v, kFormatDateTime, 17, 20, 20, w >= 16, type, width, decimals);
    if (kind == kTypeDateTime && style == kDisplayDateTimeIso)
        return time_format(v, kFormatYmdhms, 16, 19, 19, w >= 19, type, width, decimals);
    if (kind == kTypeTime && style == kDisplayTime)
        return time_format(v, kFormatTime, 5, 8, 9, w >= 8, type, width, decimals);
    if (kind == kTypeTime && style == kDisplayMinutesSeconds)
        return time_format(v, kFormatMtime, 5, 5, 5, true, type, width, decimals);
    // Only SPSS inputs name this display, with SPSS's widths: "dd hh:mm" needs 8 columns, the
    // seconds 11, a fraction the point beside them.
    if (kind == kTypeTime && style == kDisplayDaysTime) {
        *type = kFormatDtime;
        *width = std::max(w, 8);
        *decimals = *width >= 13 ? std::min({std::max(d, 0), *width - 12, kMostDecimals}) : 0;
        return true;
    }
    return false;
}

void spss_display_of_format(Variable *v, int type, int width, int decimals) {
    using namespace sav;
    if (v->type == kTypeString || width <= 0) return;
    struct Row {
        int type;
        uint8_t style;
        int four_digit_year_from;  // the width from which the year shows four digits; 0: no year
        uint8_t flags;             // kDisplaySpssForm where SPSS's form differs from the style's
    };
    constexpr uint8_t kOwn = kDisplaySpssForm;
    // DATETIME's width counts as the SAS DATETIME that shows as much (seconds from 20 columns
    // against 16), the sense the display style gives widths; its year always has four digits.
    static constexpr Row kRows[] = {
        {kFormatComma, kDisplayComma, 0, 0},
        {kFormatDollar, kDisplayDollar, 0, 0},
        {kFormatZoned, kDisplayZeros, 0, kOwn},
        {kFormatLeadingZeros, kDisplayZeros, 0, 0},
        {kFormatScientific, kDisplayScientific, 0, 0},
        {kFormatDate, kDisplayDateDayMonthName, 11, kOwn},
        {kFormatTime, kDisplayTime, 0, 0},
        {kFormatDateTime, kDisplayDateTime, 1, kOwn},
        {kFormatAdate, kDisplayDateMdy, 10, 0},
        {kFormatJdate, kDisplayDateJulian, 7, 0},
        {kFormatDtime, kDisplayDaysTime, 0, 0},
        {kFormatWkday, kDisplayWeekday, 0, 0},
        {kFormatMonth, kDisplayMonthName, 0, 0},
        {kFormatMoyr, kDisplayDateMonthYear, 8, kOwn},
        {kFormatQyr, kDisplayDateQuarterYear, 8, kOwn},
        {kFormatWkyr, kDisplayDateWeekYear, 10, 0},
        {kFormatPct, kDisplayPercentSign, 0, 0},
        {kFormatDot, kDisplayDot, 0, 0},
        {kFormatEdate, kDisplayDateDmy, 10, kOwn},
        {kFormatSdate, kDisplayDateYmd, 10, kOwn},
        {kFormatMtime, kDisplayMinutesSeconds, 0, 0},
        {kFormatYmdhms, kDisplayDateTimeIso, 0, 0},
    };
    auto keep = [&](uint8_t style, int w, uint8_t flags) {
        v->display_style = style;
        v->display_width = static_cast<uint16_t>(std::clamp(w, 1, kWidestFormat));
        v->display_decimals = static_cast<uint8_t>(std::clamp(decimals, 0, kMostDecimals));
        v->display_flags = flags;
    };
    if (type >= kFormatCca && type <= kFormatCce) {
        keep(kDisplayCustomCurrency, width, static_cast<uint8_t>((type - kFormatCca) << kDisplayCurrencyShift));
        return;
    }
    for (const Row &r : kRows) {
        if (r.type != type) continue;
        const bool year4 = r.four_digit_year_from != 0 && width >= r.four_digit_year_from;
        keep(r.style, r.type == kFormatDateTime ? width - 4 : width,
             static_cast<uint8_t>(r.flags | (year4 ? kDisplayFourDigitYear : 0)));
        return;
    }
}

const char *SpssCharsetName(Environment *, int32_t code_page) {
    const auto *end = std::end(kCodePages);
    const auto *it = std::lower_bound(std::begin(kCodePages), end, code_page,
                                      [](const CodePageName &e, int32_t c) { return e.code < c; });
    return it != end && it->code == code_page ? it->name : "CHAR";
}

}  // namespace kr
