// The variable dictionary: one Variable record per column of the dataset, linked in dictionary
// order and hung in the environment. Readers build the list, writers and the accessor exports read
// it. Records come zero-filled from the environment's variable arena and die with it when the
// files are closed; nothing here frees a record on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "core/environment.h"

namespace kr {

// Type codes of Variable::type. Every numeric kind is an 8-byte double in the record buffer;
// the kinds 2-6 only tell writers what the values need.
enum VarType : uint16_t {
    kTypeUndefined = 0,
    kTypeString = 1,
    kTypeByte = 2,
    kTypeInt = 3,
    kTypeLong = 4,
    kTypeFloat = 5,  // numeric with decimals
    kTypeDouble = 6,
    kTypeDate = 7,
    kTypeTime = 8,
    kTypeDateTime = 9,
};
constexpr uint16_t kTypeLast = kTypeDateTime;

// Type classes reported to callers (Variable::type_class). kClassLabelled is never stored: it is
// what the extended type getter reports for a variable with value labels.
enum VarTypeClass : uint16_t {
    kClassNone = 0,
    kClassNumeric = 1,
    kClassString = 2,
    kClassDate = 4,
    kClassTime = 8,
    kClassDateTime = 16,
    kClassLabelled = 64,
};

// Kinds of the three user-missing slots (Variable::missing_kind).
enum MissingKind : uint8_t {
    kMissingUnused = 0,
    kMissingDiscrete = 1,    // one value
    kMissingAtOrAbove = 2,   // every value >= the slot's value
    kMissingAtOrBelow = 3,   // every value <= the slot's value
    kMissingRangeLow = 4,    // this slot the low bound, the next one the high bound
};
constexpr int kMissingSlots = 3;

// Missing codes, in Variable::missing_code, ValueLabel::missing_code and Variable::missing_now:
// 0 an ordinary value, 1 system missing ".", 2-27 the lettered values .A-.Z, 29 "._".
constexpr uint8_t kMissingNone = 0;
constexpr uint8_t kMissingSystem = 1;
constexpr uint8_t kMissingLetterA = 2;
constexpr uint8_t kMissingLetterZ = 27;
constexpr uint8_t kMissingUnderscore = 29;

// Variable::flags bits.
constexpr uint32_t kVarNameMadeUp = 1u << 0;
constexpr uint32_t kVarTypeRequested = 1u << 1;  // the storage type was set by KR_SetTType
constexpr uint32_t kVarDateAsString = 1u << 2;   // a date variable turned into a string
constexpr uint32_t kVarDurationWarned = 1u << 3;  // its durations an output cannot hold were named
// native_format is a built-in SAS display format; display_width and display_decimals its width and
// decimals (SAS outputs write it again).
constexpr uint32_t kVarSasFormat = 1u << 4;
// Worksheet inputs: what the cells of the column showed.
constexpr uint32_t kVarWksDecimals = 1u << 8;  // decimals given by the cells' number format
constexpr uint32_t kVarWksDate = 1u << 9;      // date cells
constexpr uint32_t kVarWksTime = 1u << 10;     // time cells
constexpr uint32_t kVarWksMixed = 1u << 11;    // the column mixes texts and numbers
// Delimited text inputs: the column held a value no integer type holds (Inf, 1e+20).
constexpr uint32_t kVarTextInfinity = 1u << 12;
// Delimited text inputs: a whole number written out in more characters than a double's exact digits.
constexpr uint32_t kVarTextWideWhole = 1u << 13;

// Variable::optimize_flags bits.
constexpr uint32_t kVarOptimized = 1u << 0;  // the pre-pass chose the storage type

// Variable::user_format_flags bits.
constexpr uint32_t kUserFormatName = 2;
constexpr uint32_t kUserFormatWidth = 4;
constexpr uint32_t kUserFormatDecimals = 8;

// How the input's own display format shows a number (Variable::display_style), in terms each
// writer maps to its own formats; kDisplayNone leaves the writer's default. display_width and
// display_decimals hold the width and decimals the input's format states (kDecimalsNone: none).
enum DisplayStyle : uint8_t {
    kDisplayNone = 0,
    kDisplayFixed = 1,       // digits with a fixed number of decimals (1234.50)
    kDisplayBest = 2,        // as many decimals as the width allows
    kDisplayComma = 3,       // grouped with commas, a decimal point (1,234.50)
    kDisplayDot = 4,         // grouped with periods, a decimal comma (1.234,50)
    kDisplayDollar = 5,      // a dollar sign and commas ($1,234.50)
    kDisplayPercent = 6,     // the value times 100 and a percent sign (0.25 as 25.0%)
    kDisplayScientific = 7,  // a mantissa and an exponent (1.23E+03)
    kDisplayZeros = 8,       // padded with leading zeros (001234)
    kDisplayPercentSign = 9,  // the value as it stands and a percent sign (25 as 25.0%)
    kDisplayWeekday = 10,     // a weekday number (1 Sunday) as its name (MONDAY, MO)
    kDisplayMonthName = 11,   // a month number as its name (JANUARY, JAN)
    kDisplayCustomCurrency = 12,  // one of SPSS's custom currencies CCA-CCE (kDisplayCurrencyShift)
    // Dates: year of two or four digits by kDisplayFourDigitYear.
    kDisplayDateDayMonthName = 16,  // 15JAN2020
    kDisplayDateMdy = 17,           // 01/15/2020
    kDisplayDateDmy = 18,           // 15/01/2020
    kDisplayDateYmd = 19,           // 2020-01-15
    kDisplayDateJulian = 20,        // 2020015
    kDisplayDateMonthYear = 21,     // JAN2020
    kDisplayDateQuarterYear = 22,   // 2020Q1
    kDisplayDateWeekYear = 23,      // 3 WK 2020
    kDisplayDateTime = 32,          // 15JAN2020:10:30:00, fractions of seconds by the decimals
    kDisplayDateTimeIso = 33,       // 2020-01-15T10:30:00
    kDisplayTime = 48,              // 10:30:00 (seconds when wide enough)
    kDisplayMinutesSeconds = 49,    // 30:00
    kDisplayDaysTime = 50,          // days and a time of day (1 03:46:40)
};
// Variable::display_flags bits.
constexpr uint8_t kDisplayFourDigitYear = 1;
// SPSS's own form of the style: dates with its separators (15-JAN-2020, 15.01.2020, 2020/01/15,
// JAN 2020, 1 Q 2020, 15-JAN-2020 10:30:00), zeros as the zoned Z in place of N.
constexpr uint8_t kDisplaySpssForm = 2;
// kDisplayCustomCurrency: which of CCA-CCE (0-4) in the bits from this one.
constexpr int kDisplayCurrencyShift = 4;

// The level of measurement of a variable's values (Variable::measure), as SPSS files state it;
// kMeasureNone where the input states none (the writer then gives its default).
enum MeasureLevel : uint8_t { kMeasureNone = 0, kMeasureNominal = 1, kMeasureOrdinal = 2, kMeasureScale = 3 };
// How a data view aligns the values (Variable::alignment); kAlignedNone where the input states none.
enum ValueAlignment : uint8_t { kAlignedNone = 0, kAlignedLeft = 1, kAlignedRight = 2, kAlignedCenter = 3 };

constexpr uint8_t kDecimalsNone = 255;
constexpr int kVarNameMax = 255;        // bytes of a name, the terminating NUL excluded
constexpr int kNativeFormatMax = 31;

// One value label. For numeric variables the value is a double; for string variables, and for
// the labels of missing codes set by the caller, it is a text (value_text, value_length bytes).
struct ValueLabel {
    union {
        double value;
        char *value_text;
    };
    int32_t value_length;  // 0 for a numeric value
    int32_t label_length;
    uint32_t missing_code;  // 0 ordinary, else the missing code the label names
    uint32_t module_slot;   // free for the writing module (an identifier per label); fills padding
    char *label;
};

// A reader's intermediate form of a label, kept in a list before the labels are copied into a
// variable's array.
constexpr uint32_t kLabelNodeReaderKind1 = 1;
constexpr uint32_t kLabelNodeNumeric = 4;
constexpr uint32_t kLabelNodeReaderOther = 16;
// An attribute whose name and text are still in the input's encoding: the dictionary step that
// brings labels into UTF-8 converts them too, and clears the flag.
constexpr uint32_t kLabelNodeInputText = 32;

struct LabelNode {
    LabelNode *next;
    char *label;
    int32_t label_length;
    double value;  // when kLabelNodeNumeric is set
    char *value_text;
    uint32_t value_length;
    uint32_t flags;
};

// One column of the dataset. Created zero-filled, so every field starts at 0 or null.
struct Variable {
    Variable *next;
    uint16_t type;            // VarType; codes above 9 are refused by the record layout
    uint16_t selected;        // 1 when the variable takes part in the transfer
    uint16_t force_selected;  // the layout selects the variable whatever `selected` says
    uint16_t missing_now;     // missing code of the value in the current record
    uint32_t input_width;
    uint16_t input_line;      // fixed-column text: the line of a multi-line record
    uint32_t input_position;  // where the field lies in the input record, in the reader's unit
    uint32_t offset;          // byte offset of the value in the record buffer
    uint32_t string_length;   // strings: bytes of the current value after transcoding
    uint32_t storage_width;   // bytes the value occupies in the record buffer
    uint32_t char_width;      // strings: characters kept in the record
    uint16_t type_class;      // VarTypeClass
    uint32_t output_width;    // strings: width in the output; 0 means the print width
    uint32_t output_position;  // fixed-width outputs: the field's first byte in the output record
    uint16_t native_type;     // the reader's own type code (the dBASE field letter...)
    int32_t print_width;      // display width; for strings the declared length in bytes
    uint16_t implied_decimals;
    uint8_t decimals;         // as the input's format states them, 0 included; kDecimalsNone: none stated
    uint8_t missing_code[kMissingSlots];
    uint8_t missing_kind[kMissingSlots];
    double missing_value[kMissingSlots];
    uint16_t label_count;          // ordinary labels once the coded ones are sorted behind them
    uint32_t missing_label_count;  // labels that carry a missing code
    uint16_t label_mark;           // 2 or more: value labels skipped by every encoding step
    ValueLabel *labels;            // label_count + missing_label_count entries
    char *label_set_name;
    Variable *label_sharers;       // variables that use this variable's value labels
    uint32_t label_length;
    char *label;                   // the variable label, null when none
    void *module_data[3];          // private to the reading or writing module
    uint32_t flags;
    uint16_t column_format_info1;
    uint16_t column_format_info2;
    char *native_format_full;
    uint16_t user_format_kind;
    uint16_t user_format_width;
    uint16_t user_format_decimals;
    char *user_format_name;
    char native_format[kNativeFormatMax + 1];
    uint32_t user_format_flags;
    uint8_t display_style;     // DisplayStyle
    uint8_t display_flags;     // kDisplayFourDigitYear, kDisplaySpssForm, the custom currency
    uint8_t display_decimals;  // kDecimalsNone when the format states none
    uint16_t display_width;
    uint8_t measure;           // MeasureLevel
    uint8_t alignment;         // ValueAlignment
    uint16_t display_columns;  // the column width a data view gives it; 0 when the input states none
    uint16_t name_length;
    char name[kVarNameMax + 1];  // the name the output uses
    uint16_t input_name_length;  // 0 when the input name was not kept
    char *input_name;            // the name as read, kept when it differs from `name`
    uint32_t name_conversions;
    LabelNode *extended_attributes;  // in reading order (core/attributes.h)
    int32_t widest_label;
    uint32_t widest_value;
    // What the optimisation pre-pass found (see core/optimize.h).
    uint32_t optimize_flags;      // kVarOptimized
    uint8_t output_decimals;      // numeric outputs: the most decimals of any value
    int32_t integer_digits;       // the most digits before the decimal point of any value
    uint64_t string_byte_total;   // Feather and legacy Minitab outputs: encoded string bytes
    int32_t column_width;  // worksheet outputs: the column width the caller set, 0 none
    char *cell_notes[2];   // worksheet outputs: notes of the heading cells (general arena)
    // Strings wider than an output's split length (SPSS data files: 255) are written as several
    // segment variables: copies of the variable in the general arena, chained through
    // next_segment from `segments`, each with its share of the record and its own name.
    uint32_t segment_width;        // the last segment's width (a multiple of 4, or 255)
    uint32_t segment_data_length;  // in a segment: the value bytes it carries
    Variable *segments;
    Variable *next_segment;
    char *date_pattern;    // text input: the variable's own date pattern (layout and schema files)
};

static_assert(std::is_trivially_copyable_v<Variable> && std::is_standard_layout_v<Variable>,
              "Variable records are made by zero-filling arena memory");

// Name of a type code in messages: "undefined", "String", "Byte" ... "Date/Time"; "" past 9.
const char *var_type_name(unsigned type);
// Type class derived from a type code (types 2-6 numeric, 1 string, 7 date, 8 time, 9 date and
// time, 0 and unknown codes 0).
uint16_t var_type_class_of(unsigned type);
inline bool var_is_string(const Variable *v) { return v->type == kTypeString; }

// Text of a missing code: "" for 0 and 28 and codes above 29, "." for 1, ".A"-".Z" for 2-27
// (".a"-".z" when lower is set), "._" for 29. The text is static.
const char *missing_code_text(unsigned code, bool lower = false);

// --- The list -------------------------------------------------------------------------------
// A new zero-filled record from the variable arena (created when missing); not linked.
Variable *variable_new(Environment *env);
// A fresh list of n zero-filled records; variable_count becomes n. Returns 0.
int var_list_alloc(Environment *env, int32_t n);
// Cuts the list after its first n records (n = 0 empties it).
void var_list_truncate(Environment *env, int32_t n);
// Links a new record behind `last`, or makes it the head when there is no list or no `last`.
Variable *var_list_append(Environment *env, Variable *last);
// Removes a record from the list (it stays in the arena).
void var_list_unlink(Environment *env, Variable *variable);
// Forgets the by-index cache and the name index; for code that replaces the list head itself.
void var_list_changed(Environment *env);
// The records in the list, counted along it.
int32_t var_list_length(const Environment *env);

// The record at the 0-based index: 0 and *out, or -1 past the end (a negative index is past
// the end). A loop over the indexes 0..n-1 walks the list once.
int GetVarByIndex(Environment *env, uint32_t index, Variable **out);
inline Variable *var_at(Environment *env, int64_t index) {
    Variable *v = nullptr;
    if (index < 0 || index > UINT32_MAX) return nullptr;
    return GetVarByIndex(env, static_cast<uint32_t>(index), &v) == 0 ? v : nullptr;
}

// The first variable whose name equals `name` without regard to ASCII case, with its index in
// *index_out when given; null when none. Backed by an index built on first use and rebuilt
// after the list or a name changed: names written other than through var_set_name must be
// followed by var_names_changed.
Variable *var_find_by_name(Environment *env, const char *name, int32_t *index_out = nullptr);
// Sets name and name_length (cut at 255 bytes) and keeps the name index right.
void var_set_name(Environment *env, Variable *v, const char *name, size_t length);
void var_set_name(Environment *env, Variable *v, const char *name);
void var_names_changed(Environment *env);

// The numeric type code (2-6) that fits the print width and decimals; a "negative" decimals byte
// (128-255, 255 meaning none) is set to 0 on the way.
uint16_t numeric_kind_for_width(Variable *v);

// --- Label nodes ------------------------------------------------------------------------------
// A zero-filled node (allocation tag 987), stored through `link` when given; ++*counter.
// 0, or -1 when out of memory.
int label_node_new(Environment *env, LabelNode **link, LabelNode **out, int32_t *counter);
// As label_node_new, appended at the end of the list that *head starts.
int label_node_append(Environment *env, LabelNode **head, LabelNode **out, int32_t *counter);
// Fills a node: with value_text a copy of it; without, the number and its shortest text.
// kind 1 gives flag 1, any other flag 16. Returns 0.
int label_node_set(Environment *env, LabelNode *node, double value, const char *value_text,
                   const char *label, int kind);

// The name index behind var_find_by_name (held by the environment's transfer group).
struct VarNameIndex {
    struct Entry {
        Variable *variable;
        int32_t index;
    };
    std::unordered_map<std::string, Entry> by_name;
    uint64_t generation = 0;
};

}  // namespace kr
