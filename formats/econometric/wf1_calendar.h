// EViews frequencies and dates: the 40 frequency codes with their units and multiples, the step
// from one period to the next, and the conversion of the file's day numbers (0001-01-01 = 0).
#pragma once

#include <cstdint>

namespace kr::wf1 {

inline constexpr int32_t kCodeUndefined = 150;
inline constexpr int32_t kCodeUndated = 39;
inline constexpr int32_t kUnitUndated = 150;  // a workfile read without dates
inline constexpr int32_t kUnitInteger = 17;
inline constexpr int32_t kCodeCount = 40;

struct Frequency {
    const char *name;
    int16_t unit;
    int16_t multiple;
};
extern const Frequency kFrequencies[kCodeCount];

// Code to unit and multiple; any other code gives unit 0, multiple 1.
Frequency wf1_unit_of_code(int32_t code);
// Unit and multiple to code; 150 when the pair is not listed.
int32_t wf1_code_of_unit(int32_t unit, int32_t multiple);
// The header's old frequency code to a code ("Undated" for any code not listed).
int32_t wf1_code_of_old_code(int32_t old_code);
// The name of a code in messages; "Undefined" for 150 and codes not listed.
const char *wf1_code_name(int32_t code);
// The display name of a unit in messages (with its quotes), or the code's name for years;
// null for units that cannot be read.
const char *wf1_unit_message_name(int32_t unit, int32_t code);

// Splits a file day into whole day and milliseconds of the day; false (both -1) for NaN,
// infinities and days outside -1 <= d < 3652059.
bool wf1_split_day(double day, int32_t *whole, int32_t *milliseconds);
// A DayNumber (0001-01-01 = 1) as "mm/dd/yyyy" into out (at least 16 bytes).
void wf1_format_day(int32_t day_number, char *out, int out_size);

// The engine's DateValue of a file day, with the time of day kept for days before 1899-12-30;
// false for values that are not days (outside 0..3652058, NaN, infinities).
bool wf1_day_to_date_value(double file_day, double *value);
// The file day of a DateValue, the inverse of wf1_day_to_date_value: before 1899-12-30 the
// value's whole part is the day and its fraction, taken as positive, the time of that day
// (DateValue -2.25 is file day 693591.25).
double wf1_date_value_to_day(double value);

// Stepping through the periods of a dated workfile. Days are DayNumbers taken as whole days.
struct PeriodClock {
    int32_t unit = 0;
    int32_t multiple = 1;
    // The start of the period after the one starting at p; 0 for units without a step.
    double next(double p);
};

}  // namespace kr::wf1
