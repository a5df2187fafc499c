// SAS format names and SAS dates.
//
// SAS keeps two column types, number and character. Whether a number is a date, a time or a
// datetime is known only from the name of its display format ("DATE9.", "TIME8.", "DATETIME20.").
// Every SAS reader and writer classifies format names here and converts SAS day and second counts
// to and from the library's DateValue (days from 1899-12-30, the time of day as fraction; SAS day 0,
// 1960-01-01, is 21916).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;
struct Variable;

// Results of the two checking calls.
constexpr int kSasFormatUnknown = -293;  // the name is not a format of the kind asked
constexpr int kSasFormatNoKind = -292;   // it is, but without a width (dates) or a class

// SAS day 0 (1960-01-01) as a DateValue, and the seconds of a day.
constexpr double kSasDayOffset = 21916.0;
constexpr double kSecondsPerDay = 86400.0;

// The kind of a format name: 7 date, 8 time, 9 datetime, 0 none. Trailing digits are a width
// ("DATE9" is DATE with width 9): the width goes to *width (when not null), else the format's
// default width; a found name with a cut width is rewritten to the cut name ("DATE9" becomes
// "DATE"), and "MMDDYYYY" (exactly so, upper case) becomes "MMDDYY" with width 10. Lower-case names
// classify but keep their text unless a width was cut. Names of 64 bytes or more and width runs of
// more than 7 digits are no format (0); nothing is written then.
int sasfmt_classify_date_format(char *name, int32_t *width);

// A format name as a caller writes it, with an optional period after the width ("DATE9.",
// "mmddyy10."): classified like the stored form, the text left as it is.
int sasfmt_classify_written_format(const char *name, int32_t *width);

// 0 and the width in *width_out (when not null) for a date, time or datetime format with a width of
// at least 1; kSasFormatUnknown when the name is no such format, kSasFormatNoKind when it has no
// width (neither written nor defaulted). A period after the name or its width is allowed and cut.
// The name may be rewritten as by the classifier. env is not used.
int sasfmt_check_date_format(Environment *env, char *name, int32_t *width_out);

// 1 when the whole name (no width part, case-insensitive) is a numeric format, with its class
// (1 or 2) in *class_out when not null; 0 otherwise, also for an empty name.
int sasfmt_numeric_format_class(const char *name, int32_t *class_out);

// 0 and the class for a numeric format name; kSasFormatUnknown when the name is not in the table,
// kSasFormatNoKind when its class is below 1. env is not used.
int sasfmt_check_numeric_format(Environment *env, const char *name, int32_t *class_out);

// 1 when the whole name is "$CHAR", "$HEX" or "$UPCASE" (case-insensitive), else 0. length is not
// used.
int sasfmt_is_char_format(const char *name, size_t length);

// 2 when name is null or empty. Otherwise the variable's stored format name (native_format) is
// looked up by the variable's type: strings in the character formats, numeric kinds 2-6 in the
// numeric formats, every other type by the date classifier (which may rewrite the stored name);
// non-zero means built-in. width_out goes to the lookup.
int sasfmt_is_builtin_format(Environment *env, Variable *variable, const char *name, int32_t *width_out);

// The display style (core/dictionary.h) of a SAS reader's column: the format text as stored (a
// width and decimals written after the name count when the stored width is 0), the stored width and
// decimals, for the variable's type as the date classifier left it. Sets display_style (kDisplayNone
// for a format no writer maps), display_width, display_decimals and display_flags, and kVarSasFormat
// when the name is a built-in format of the variable's kind with a width.
void sasfmt_set_display(Variable *variable, const char *text, uint16_t width, uint16_t decimals);

// For SAS writers: the input's built-in SAS format of a variable read from SAS (kVarSasFormat) that
// still suits its type, or for another input's display (display_style) the nearest built-in SAS
// format: true with the name (upper case, at most size - 1 bytes), width and decimals.
bool sasfmt_input_format(const Variable *variable, char *name, size_t size, uint16_t *width, uint16_t *decimals);
// For SAS writers: the built-in character format ($CHAR20., $UPCASE.) a SAS reader found for a string
// variable: true with the name (upper case, '$' first, at most size - 1 bytes) and its width (the
// variable's print width when the format names none).
bool sasfmt_input_char_format(const Variable *variable, char *name, size_t size, uint16_t *width);

// A value as a SAS file stores it -> the library's form, by the variable's type and its source
// type (native_type, the kind the SAS file declares): dates add 21916 days, datetimes are seconds
// from 1960, times seconds from midnight wrapped into the day (-3600 is 23/24). Datetimes before
// 1899-12-30 get the DateValue form of such days (the time of day with the sign of the value).
double sas_date_to_internal(double value, const Variable *variable);
// The library's form -> the value a SAS file stores, by the variable's type alone.
double sas_date_from_internal(double value, const Variable *variable);

// Copies exactly n bytes of a fixed-width field into destination (room for n + 1 bytes), ends the
// text after them and cuts trailing blanks (the space character only); an all-blank field gives the
// empty text. NUL bytes inside the field are copied like any other byte.
void copy_field_trim(char *destination, const char *source, size_t n);

}  // namespace kr
