// Delimited text (format 18): the dictionary scan that infers names, types and widths from the
// first lines, the delimited and indexed record readers, and the delimited writer.
//
// The scan and the delimited record reader also serve the formats whose data are delimited text
// (Mineset, the library's schema formats, DDI data files); the indexed reader serves the schema
// format's free layout and DDI Codebook data; the writer also writes the delimited flavours of
// the schema format, DDI data and BayesiaLab output.
#pragma once

#include <cstdint>
#include <string>

#include "core/environment.h"

namespace kr {

struct TextInputStream;
struct Variable;

// ---- The dictionary scan ------------------------------------------------------------------------

// Bits of a field's classification.
enum FieldClassBits : uint32_t {
    kFieldTime = 1,
    kFieldDate = 2,
    kFieldNumeric = 4,
    kFieldDecimal = 8,
};

// Opens the text stream over the input file (the input quote as its quote, the input encoder's
// encoding), marks the input encoder as delivering UTF-8 already, and prepares the maximum number
// of columns as empty variables when there is no variable list yet. Null when the stream cannot
// be opened (an empty file, a failed byte-order-mark detection; the message is set).
TextInputStream *txt_open_reader(Environment *env);
// Infers the dictionary from the look-ahead lines and rewinds the stream: 0, or -1 when no line
// held a field (message set). Needs txt_open_reader first.
int txt_scan_delimited_dict(Environment *env);
// A field's width (its length after leading blanks) and FieldClassBits.
void txt_classify_field(Environment *env, const char *field, int32_t *width, uint32_t *bits);
// Folds one field into the variable's type, width and decimals.
void txt_infer_column(Environment *env, Variable *variable, int32_t field_number, const char *field, int32_t quoted);
// Collapses runs of the input delimiter in place (TABs become blanks first with spaces+tabs);
// answers the new length.
int32_t txt_combine_delimiters(Environment *env, char *line, int32_t length);
// Chooses the input delimiter from the first five lines; 0.
int txt_detect_delimiter(Environment *env);
// 1 when the first line holds names (text above a number in some column), else 0.
int txt_detect_names_line(Environment *env);
// Keeps the variables of the column range; 0, or -1 when the first column lies beyond them.
int txt_apply_column_range(Environment *env, int32_t fields_found);
// Puts back the text settings that the scan detected or changed (delimiter, names line, first
// row), so that they do not carry over to the next input. Closing a text input calls it.
void txt_restore_scan_settings(Environment *env);

// ---- Record readers -----------------------------------------------------------------------------

// One line of delimited text into the record buffer, fields matched to variables by position:
// 0 a record, -1 the end of the data.
int32_t txt_read_delimited_record(Environment *env);

// Where the field parser puts one record: the record buffer and the variables themselves (the
// serial reader: missing and lengths null), or a record image of a worker's batch, with missing
// codes and string lengths by variable number (0 the first in the list).
// A worker works on its own copy of the variable list and of the format id, so that it never
// reads a cache line the caller's thread writes for every record.
struct RecordTarget {
    Variable *variables = nullptr;    // the list to fill
    int32_t format_id = 0;            // the input's format id
    unsigned char *buffer = nullptr;  // the record's bytes, zeroed before (record_buffer_size)
    uint16_t *missing = nullptr;      // null: Variable::missing_now
    uint32_t *lengths = nullptr;      // null: Variable::string_length
};
// The fields of one line (split in place) into target, as the delimited reader takes them. True,
// or false when a worker's target met a text longer than its variable: that record's report
// belongs to the caller's thread, which parses the line again.
bool txt_parse_delimited_line(Environment *env, char *line, int32_t length, const RecordTarget &target);
// One line with every variable taking the field of its own index (Variable::input_position, 0 the
// first): 0 a record, -1 the end of the data.
int32_t txt_read_indexed_record(Environment *env);

// ---- Format 18, reader side -----------------------------------------------------------------

int32_t delim_read_dict(Environment *env);
int32_t delim_restore_position(Environment *env);
int32_t delim_close_input(Environment *env);

// ---- The delimited writer -------------------------------------------------------------------

// Kinds of the output date patterns.
enum OutputDateKind : int { kOutputDate = 1, kOutputTime = 2, kOutputDateTime = 3 };

// One record as a line of delimited text (the names line before the first): 0, or -1 when the
// output file reports an error.
int32_t txt_write_delimited_record(Environment *env);
// The names line, always ended by CR LF: 0, or 1 when the output file reports an error.
int txt_write_names_line(Environment *env);

// A record to format: its bytes and its missing codes by variable number (null:
// Variable::missing_now).
struct RecordView {
    const Variable *variables = nullptr;  // the list to write (a worker's own copy, see RecordTarget)
    int32_t format_id = 0;                // the output's format id
    const unsigned char *buffer = nullptr;
    const uint16_t *missing = nullptr;
};
// The fields of one record as the delimited writer writes them, appended to line (no line end).
// Reads the environment only, so worker threads may format records of their own at once. True
// when a date, time or datetime of the record had no text (a value past the years 1 to 9999) and
// was left empty: txt_report_unwritten_dates, on the caller's thread, then says so.
bool txt_format_delimited_fields(Environment *env, const RecordView &view, std::string &line);
// Warns once per variable and transfer about the dates of the record in view that had no text,
// naming the record (records_read of the record).
void txt_report_unwritten_dates(Environment *env, const RecordView &view, double record);
// Warns once per variable and transfer that a date, time or datetime of v (number: its position
// in the list, from 0) had no text, naming the record (records_read of the record) and what was
// written instead ("empty fields"). The other text writers say it through here too.
void txt_warn_unwritten_date(Environment *env, const Variable *v, int32_t number, double record,
                             const char *written_as);
// The length of the text the delimited writer gives a date, time or datetime value of v (0 when
// it has none), for writers that describe their data's widths; scratch holds the text (its room is
// kept from call to call).
uint32_t txt_date_text_length(Environment *env, const Variable *v, double value, std::string &scratch);
// The line end of data lines (CR LF, or LF under the line-end option unix).
const char *txt_delimited_line_end(const Environment *env);
// Whether the writer adds label columns behind the fields (the schema format's labels option).
bool txt_writes_labels_columns(Environment *env);
// The pattern dates, times and datetimes are written with (kind 1 date, 2 time, 3 datetime).
const char *txt_output_date_pattern(Environment *env, int kind);
// The ISO 8601 patterns (DDI outputs); null for a kind without one.
const char *txt_iso_date_pattern(Environment *env, int kind);

int32_t delim_open_output(Environment *env);
int32_t delim_close_output(Environment *env);

}  // namespace kr
