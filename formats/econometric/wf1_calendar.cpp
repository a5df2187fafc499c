// EViews frequency vocabulary and calendar steps.
#include "formats/econometric/wf1_calendar.h"

#include <cmath>
#include <cstdio>

#include "formats/econometric/wf1_layout.h"
#include "platform/dates.h"

namespace kr::wf1 {

// Translates EViews frequency codes to units and multiples and back, steps from one period start
// to the next, and converts between file days, DayNumbers and DateValues. A row's position in this
// table is its code, so the rows must keep their order: row 10 is Annual, row 39 is Undated. The
// reader looks up a unit and multiple here or takes them from the file, then hands them to
// PeriodClock. File days start at 0 and DayNumbers at 1, so callers add 1 when going from the
// first to the second.
const Frequency kFrequencies[kCodeCount] = {
    {"20Year", 1, 20},    {"10Year", 1, 10},     {"9Year", 1, 9},       {"8Year", 1, 8},
    {"7Year", 1, 7},      {"6Year", 1, 6},       {"5Year", 1, 5},       {"4Year", 1, 4},
    {"3Year", 1, 3},      {"2Year", 1, 2},       {"Annual", 1, 1},      {"Semiannual", 2, 1},
    {"Quarterly", 3, 1},  {"Monthly", 4, 1},     {"Bimonthly", 5, 1},   {"Fortnight", 8, 1},
    {"Ten-day", 6, 1},    {"Weekly", 9, 1},      {"Daily5", 10, 1},     {"Daily", 11, 1},
    {"12Hour", 12, 12},   {"8Hour", 12, 8},      {"6Hour", 12, 6},      {"4Hour", 12, 4},
    {"3Hour", 12, 3},     {"2Hour", 12, 2},      {"Hour", 12, 1},       {"30Minute", 13, 30},
    {"20Minute", 13, 20}, {"15Minute", 13, 15},  {"10Minute", 13, 10},  {"5Minute", 13, 5},
    {"2Minute", 13, 2},   {"Minute", 13, 1},     {"30Second", 14, 30},  {"15Second", 14, 15},
    {"10Second", 14, 10}, {"5Second", 14, 5},    {"Second", 14, 1},     {"Undated", 17, 1},
};

Frequency wf1_unit_of_code(int32_t code) {
    if (code < 0 || code >= kCodeCount) return {"Undefined", 0, 1};
    return kFrequencies[code];
}

// The pairs in the table are distinct, so the first match is the only one: unit 1 with multiple 5
// gives code 6, while unit 1 with multiple 11 gives 150.
int32_t wf1_code_of_unit(int32_t unit, int32_t multiple) {
    for (int32_t c = 0; c < kCodeCount; ++c)
        if (kFrequencies[c].unit == unit && kFrequencies[c].multiple == multiple) return c;
    return kCodeUndefined;
}

int32_t wf1_code_of_old_code(int32_t old_code) {
    switch (old_code) {
        case 0: return 10;
        case 1: return 12;
        case 2: return 13;
        case 3: return 17;
        case 4: return 18;
        case 5: return 19;
        case 7: return 11;
        // Old code 6, the one written for undated files, also ends here.
        default: return kCodeUndated;
    }
}

const char *wf1_code_name(int32_t code) {
    return code >= 0 && code < kCodeCount ? kFrequencies[code].name : "Undefined";
}

const char *wf1_unit_message_name(int32_t unit, int32_t code) {
    switch (unit) {
        case 1: return wf1_code_name(code);
        case 2: return "\"Semi-annual\"";
        case 3: return "\"Quarterly\"";
        case 4: return "\"Monthly\"";
        case 5: return "\"Bimonthly\"";
        case 6: return "\"Ten-day (Trimonthly)\"";
        case 8: return "\"Fortnight\"";
        case 9: return "\"Weekly\"";
        case 10: return "\"Daily - 5 days week\"";
        case 11: return "\"Daily - 7 days week\"";
        case 17: return "\"Integer Date\"";
        default: return nullptr;
    }
}

bool wf1_split_day(double day, int32_t *whole, int32_t *milliseconds) {
    *whole = -1;
    *milliseconds = -1;
    // The limit is -1 rather than 0 because undated ranges store days just below 0; -0.99999
    // splits into whole day -1.
    if (!std::isfinite(day) || day < -1.0 || day >= 3652059.0) return false;
    const double f = std::floor(day);
    *whole = static_cast<int32_t>(f);
    *milliseconds = static_cast<int32_t>(std::floor((day - f) * 86400000.0 + 0.5));
    return true;
}

void wf1_format_day(int32_t day_number, char *out, int out_size) {
    DateParts parts;
    if (date_day_to_parts(day_number, &parts) != 0) {
        std::snprintf(out, static_cast<size_t>(out_size), "00/00/0000");
        return;
    }
    // DateParts counts months from 0, hence the added 1.
    std::snprintf(out, static_cast<size_t>(out_size), "%02d/%02d/%04d", parts.month + 1, parts.day, parts.year);
}

bool wf1_day_to_date_value(double file_day, double *value) {
    *value = 0;
    if (!std::isfinite(file_day) || file_day < 0 || file_day >= kFileDayLast + 1) return false;
    const double whole = std::floor(file_day);
    const double fraction = file_day - whole;
    // File day 693591.25 gives days -2 and fraction 0.25, so the value becomes -2.25, not the
    // plain difference of -1.75.
    const double days = whole - kFileDayOfEpoch;
    // Before the epoch the fraction still counts forward from that day's midnight and takes the
    // sign of the whole value.
    *value = days >= 0 ? days + fraction : days - fraction;
    return true;
}

double wf1_date_value_to_day(double value) {
    // The negated test also sends NaN through the plain addition, which leaves it NaN.
    if (!(value < 0)) return value + kFileDayOfEpoch;
    const double whole = std::trunc(value);
    return kFileDayOfEpoch + whole + (whole - value);
}

double PeriodClock::next(double p) {
    const auto day = static_cast<DayNumber>(p);
    auto plus = [](DayNumber d, int32_t years, int32_t months) {
        // A failed date calculation becomes 0, the same answer as for a unit without a step; the
        // record routine shows such a day as missing.
        const DayNumber r = date_add_to_day(d, years, months, 0, 0);
        return r < 0 ? 0.0 : static_cast<double>(r);
    };
    switch (unit) {
        case 1: return plus(day, multiple, 0);
        case 2: return plus(day, 0, 6);
        case 3: return plus(day, 0, 3);
        case 4: return plus(day, 0, 1);
        case 5: {
            const DayNumber first = date_month_start(day);
            if (first < 0) return 0;
            // Periods start on the 1st and the 16th, so the second half of a month lasts 13 to 16
            // days.
            if (day == first) return day + 15.0;
            if (day == first + 15) return plus(first, 0, 1);
            return first;
        }
        case 6: {
            const DayNumber first = date_month_start(day);
            if (first < 0) return 0;
            // Periods start on the 1st, 11th and 21st; the third takes the 8 to 11 days that
            // remain.
            if (day == first || day == first + 10) return day + 10.0;
            return plus(first, 0, 1);
        }
        case 8: return day + 14.0;
        case 9: return day + 7.0;
        case 10: {
            // Monday to Friday, whatever weekday the workfile starts on (a DayNumber's weekday is
            // the number mod 7, 0 = Sunday): Friday and Saturday step to Monday.
            const int32_t weekday = day % 7;
            return day + (weekday == 5 ? 3.0 : weekday == 6 ? 2.0 : 1.0);
        }
        case 11: return day + 1.0;
        default: return 0;
    }
}

}  // namespace kr::wf1
