// Month and day names, their abbreviations and the AM/PM texts of an environment, and the ten
// date patterns that readers and writers pick up for dates, times and datetimes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The names the date formatter writes and the date parser recognises. A null entry is absent:
// the formatter writes nothing for it and the parser never matches it. The length bytes of
// month names, month abbreviations and AM/PM texts are the number of characters that picture
// patterns compare; 0 takes the entry out of picture matching.
struct DateNames {
    const char *month_names[12] = {};
    uint8_t month_name_lengths[12] = {};
    const char *month_abbrevs[12] = {};
    uint8_t month_abbrev_lengths[12] = {};
    const char *day_names[7] = {};    // Sunday first
    const char *day_abbrevs[7] = {};  // Sunday first
    const char *am_pm[2] = {};        // AM, PM
    uint8_t am_pm_lengths[2] = {};
    // A two-digit year at or above the cutoff lies in the 1900s, below it in the 2000s.
    int32_t two_digit_year_cutoff = 20;
    // 1 where the entry's text was allocated by the block and must be freed.
    uint8_t month_name_owned[12] = {};
    uint8_t month_abbrev_owned[12] = {};
    uint8_t day_name_owned[7] = {};
    uint8_t day_abbrev_owned[7] = {};
    uint8_t am_pm_owned[2] = {};
    // 1 while the built-in English names are in use, 0 after locale names were loaded.
    uint32_t builtin_names = 1;
    // 1 when every month name, month abbreviation and AM/PM length equals the built-in English
    // one; picture patterns then compare names in ASCII.
    uint32_t english_lengths = 1;
    // The bytes a month name, month abbreviation or AM/PM text that picture patterns compare can
    // start with, in either ASCII case (bit b of the array for byte b), once name_starts_ready is
    // set (date_names_index). With English lengths a picture compares a name's first byte in
    // ASCII, so a text starting with any other byte (a digit, a separator) is no name; a set
    // bit too many only costs the full comparison. Filled in wherever the entries change.
    uint32_t name_starts[8] = {};
    uint32_t name_starts_ready = 0;
};

// Kinds of date_set_setting.
enum DateSettingKind : int {
    kDateInputPattern = 1,    // indexes 0-3: patterns readers use to recognise dates in text
    kDateOutputPattern = 2,   // 0 dates, 1 times, 2 datetimes
    kDateCellPattern = 3,     // dates written into worksheet cells as text: 0 times, 1 dates, 2 datetimes
    kDateDayName = 4,         // 0-6, Sunday first
    kDateDayAbbrev = 5,
    kDateMonthName = 6,       // 0-11
    kDateMonthAbbrev = 7,
    kDateAmPm = 8,            // 0 AM, 1 PM
};

// Slot of a pattern in Environment::date_patterns.
inline constexpr int kInputPatternSlot = 0;   // four slots
inline constexpr int kOutputPatternSlot = 4;  // three slots
inline constexpr int kCellPatternSlot = 7;    // three slots

// Fills in name_starts from the current entries and sets name_starts_ready.
void date_names_index(DateNames &names);

// The built-in English names (not owned), with their lengths.
const DateNames &date_builtin_names();

// (Re)initialises the environment's date names from the built-in English names, or from the
// process locale while the option use-localized-dates is on; 0.
int date_names_init(Environment *env);
// Frees the owned name texts and leaves every entry absent.
void date_free_names(Environment *env);
// Stores a pattern or a name (see DateSettingKind) as an owned copy; an empty or null text
// leaves the entry absent. For month names, month abbreviations and AM/PM texts length is
// stored as the entry's picture length. 0, or -1 for a bad kind or index (nothing changes).
int date_set_setting(Environment *env, int kind, int index, const char *text, int length);
// date_set_setting for a name given in UTF-16 (at most 32 units, ending at its terminator),
// converted to UTF-8 within 32 bytes; a name that does not fit is stored empty.
int date_set_setting_wide(Environment *env, int kind, int index, const uint16_t *name, int length);
// 1 when the lengths of the environment's month names, month abbreviations and AM/PM texts are
// those of the built-in English names, else 0.
int date_names_are_default(const Environment *env);
// Loads month and day names, their abbreviations, the AM/PM texts and the short-date order of
// the process locale (as the environment variables LC_ALL, LC_TIME and LANG name it).
void date_load_locale_names(Environment *env);
// The environment's names as the formatter and parser use them: the two-digit-year cutoff is
// brought up to date from the text settings first.
const DateNames *env_date_names(Environment *env);
// Whether the option use-localized-dates is on for the environment.
bool date_use_localized_names(const Environment *env);

}  // namespace kr
