// Transcoding of what a transfer carries. Text inside the library is UTF-8:
//   - after a dictionary is read, names, variable labels, value labels and the file label are
//     brought from the file's encoding into UTF-8 and value-label set names are made legal;
//   - when an output opens, names get the output's case rule and rules, labels and names are
//     encoded for the output, and value labels the output cannot hold are dropped with warnings;
//   - every record's strings are transcoded in place after each read and before each write, and a
//     write stops when a string no longer fits its output width.
// The thin per-item wrappers are what readers call while they read, each with its error prefix and
// its error counter.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

struct Encoder;
struct Environment;
struct Variable;

// ---- Per-item wrappers of enc_transcode -----------------------------------------------------
// Arguments as enc_transcode (platform/transcoder.h) without keep, error kind, prefix and counter.

int32_t enc_transcode_var_label(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                int growth);
int32_t enc_transcode_value_label(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int growth);
int32_t enc_transcode_value_string(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                   void *output, int32_t output_offset, int allocate, int32_t max_output,
                                   int growth);
int32_t enc_transcode_data(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                           void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                           int growth, int variable_number, int record_number);
int32_t enc_transcode_output_name(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                  int growth, int variable_number, int record_number);
int32_t enc_transcode_format_name(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                  int growth);
int32_t enc_transcode_informat_name(Environment *env, Encoder *encoder, const unsigned char *input,
                                    int32_t length, void *output, int32_t output_offset, int allocate,
                                    int32_t max_output, int trim, int growth);

// ---- Records --------------------------------------------------------------------------------

// The selected string variables in list order, with their 1-based list numbers (which the
// encoder's reports name).
struct RecordStringList {
    struct Entry {
        Variable *variable;
        int32_t number;
    };
    std::vector<Entry> entries;
    bool gathered = false;
    // The record (by TransferState::records_read) whose strings the fetch checked as UTF-8 and
    // left as they were: each one that is not missing has its text's length in
    // Variable::string_length, its terminator there. -1: none.
    double measured_record = -1;
};

// For the length of a loop over many records: the record's strings are gathered at the loop's
// first record and the per-record transcoding goes through them. A loop inside another keeps the
// outer one's list.
class RecordStringScope {
  public:
    explicit RecordStringScope(Environment *env);
    ~RecordStringScope();
    RecordStringScope(const RecordStringScope &) = delete;
    RecordStringScope &operator=(const RecordStringScope &) = delete;

  private:
    Environment *env_;
    RecordStringList list_;
    bool installed_ = false;
};

// ---- Reader helpers -------------------------------------------------------------------------

// Sets the variable label from text in the input encoding (length 0: measure it); a null or empty
// text does nothing. Returns 0.
int enc_set_var_label(Environment *env, Variable *variable, const char *text, int32_t length);
// A copy of name in the general arena; a name that is not valid UTF-8 (or null) is counted in
// names_not_utf8.
char *intern_name(Environment *env, const char *name);
// 1 when the name of every variable (all set) or of every selected one is plain ASCII, else 0.
int all_names_ascii(Environment *env, int all);

// ---- After the dictionary routine -----------------------------------------------------------

// The whole dictionary-time sequence, in order: the file label, input_names_ascii, the names, the
// value labels, the variable labels, the attributes a reader left in the input's encoding and the
// value-label set names. Returns 0, or the name table's failure code of the set names (the other
// conversions stay done).
int enc_convert_input_dictionary(Environment *env);

int enc_convert_input_file_label(Environment *env);
int enc_reencode_input_names(Environment *env);
int enc_reencode_value_labels(Environment *env);
int enc_reencode_var_labels(Environment *env);
// The names and texts of the dataset's and the variables' attributes marked kLabelNodeInputText.
int enc_reencode_attributes(Environment *env);
int enc_mangle_tag_names(Environment *env);

// ---- At output opening, after the output encoder is open ------------------------------------

// The label steps in order: variable labels, value labels, the file label. Returns 0.
int enc_prepare_output_labels(Environment *env);

int enc_encode_output_var_labels(Environment *env);
int enc_prepare_output_value_labels(Environment *env);
int enc_convert_output_file_label(Environment *env);

// Modes of make_output_field_names.
constexpr int kNamesModeLegalize = 0;
constexpr int kNamesModeEncode = 1;

// Output names. Encoding mode: the case rule and the output encoding only, 0. Legalizing mode:
// convert_output_names (core/name_conversion.h) with these settings and its result. The class texts
// may be null (empty) and are used up to 511 bytes.
int make_output_field_names(Environment *env, uint8_t max_length, uint8_t case_mode, uint32_t *total_length,
                            const char *first, const char *other, const char *last, const char *alphabet,
                            uint16_t split_length, int mode, int ascii_only);

// The output's case rule (var-case-cs for outputs with case-sensitive names, else var-case-ci)
// applied to a text of kind (CaseTextKind); *changed (may be null) tells whether it was altered.
int enc_apply_case_rule(Environment *env, char *text, int kind, int *changed);
// True for the schema text formats (46, 55), whose labels get blanks for line ends.
bool format_is_schema_text(int format_id);

// ---- Records --------------------------------------------------------------------------------

// After each accepted record: the selected strings into UTF-8, in place within each field's room.
int enc_transcode_input_record(Environment *env, int record_number);
// Before each write: the selected strings into the output encoding, in place. A string that ends
// up longer than its output width stops the transfer with a fatal error (resume value 1) and marks
// the output incomplete, unless recs-to-optimize is "all". Returns 0.
int enc_encode_output_record(Environment *env, int record_number);
// A record text of v (number: its 1-based position in the list) went out with look-alikes of
// characters the output encoding lacks: said once per variable and transfer, naming the record.
// The record path says it itself; the optimisation pass, which converts the texts first, calls it.
void enc_report_record_look_alikes(Environment *env, const Variable *v, int number);
// Whether those two change the strings of a record at all (else they leave every byte as it is).
bool enc_input_record_converts(Environment *env);
bool enc_output_record_converts(Environment *env);

// The bytes a string field of the record buffer can hold (its share of the record layout), at
// most what is left of the record buffer behind its offset.
uint32_t record_string_room(const Environment *env, const Variable *v);

}  // namespace kr
