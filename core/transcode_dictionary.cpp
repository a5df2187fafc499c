/*
 * Converts the texts of a transfer's dictionary and the strings in its record buffer, using the
 * first input encoder on the way in and the first output encoder on the way out. The input
 * dictionary is converted once it has been read; at output opening the labels are put in their
 * case, filtered and converted, and the field names are legalized or converted. After that the
 * record functions work on the strings of one record at a time. Labels and attribute texts move to
 * new allocations, while names and record strings are converted where they lie. The steps share
 * the error counters, the marks of look-alikes already reported and the optional list of record
 * strings, all kept in the transfer state.
 */
#include "core/transcode_dictionary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/value_labels.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"
#include "platform/utf8_case.h"

namespace kr {

namespace {

constexpr char kForcedUtf16Le[] = "UTF-16LE";

Encoder &input_encoder(Environment *env) { return env->transfer.input_encoders[0]; }
Encoder &output_encoder(Environment *env) { return env->transfer.output_encoders[0]; }
uint32_t *counter(Environment *env, EncCounter which) { return &env->transfer.encoding_error_counts[which]; }

bool suppress_char_conversion(const Environment *env) { return option_flag(env, kOptSuppressCharConversion); }

// What of a variable went out with look-alikes of characters the output encoding lacks ("e" for
// "\u0119"), by bit of the variable's byte in TransferState::look_alikes_reported: each is said
// once per variable and transfer.
enum LookAlikeItem : uint8_t { kLookAlikeTexts = 1, kLookAlikeName = 2, kLookAlikeLabel = 4, kLookAlikeValueLabels = 8 };

// The output encoding's name without the error-policy suffix ("//TRANSLIT").
void target_name(const Encoder &e, char (&to)[64]) {
    // The fallback is worded to fit the sentence of the warnings, which read "characters that ...
    // lacks". snprintf cuts a long name to 63 bytes.
    std::snprintf(to, sizeof to, "%s", e.to_name != nullptr ? e.to_name : "the output encoding");
    // "ISO-8859-2//TRANSLIT" becomes "ISO-8859-2".
    if (char *suffix = std::strstr(to, "//")) *suffix = '\0';
}

// Whether item of the variable numbered number (from 1) is yet to be reported, marking it so.
bool first_look_alike(Environment *env, int number, uint8_t item) {
    std::vector<uint8_t> &reported = env->transfer.look_alikes_reported;
    // Without a position in the variable list there is no byte to mark, so nothing is reported.
    if (number < 1) return false;
    const auto k = static_cast<size_t>(number - 1);
    // The marks grow on demand and new bytes start at 0. For variable 3 and an empty vector the
    // size becomes 3 and byte 2 is used; reporting its label (4) and later its value labels (8)
    // leaves that byte at 12.
    if (k >= reported.size()) reported.resize(k + 1, 0);
    if ((reported[k] & item) != 0) return false;
    reported[k] |= item;
    return true;
}

// A name, label or the value labels of a variable (name: as the user knows it) went out with
// look-alikes since the encoder's count stood at before.
void report_dictionary_look_alikes(Environment *env, const Encoder &e, uint32_t before, const char *name,
                                   int number, uint8_t item) {
    // The count is compared first, because first_look_alike also sets the mark: asking it for a
    // text without look-alikes would use up the one warning for that item.
    if (e.transliterated == before || !first_look_alike(env, number, item)) return;
    char to[64];
    target_name(e, to);
    const bool labels = item == kLookAlikeValueLabels;
    send_message(env, kMsgWarnings, "Warning:%s %s %s characters that %s lacks; %s written as look-alikes.",
                 item == kLookAlikeName ? "The name of the variable" : item == kLookAlikeLabel ? "The label of the variable"
                                                                                                : "Value labels of the variable",
                 name, labels ? "hold" : "holds", static_cast<const char *>(to), labels ? "they are" : "it is");
}

void lib_log(Environment *env, const char *text) { send_diagnostic(env, "%s<%s>", "LIB: ", text); }

// The length in bytes, 0 for a null text and held at INT32_MAX so that the cast cannot turn
// negative.
int32_t text_length(const char *text) {
    return text == nullptr ? 0 : static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX));
}

// A dictionary text converted into a new arena text. Labels and value texts come from readers
// without a promise of room behind them, so they are never converted where they lie: the result
// gets its own allocation, as long as it needs.
char *convert_into_new_text(Environment *env, Encoder &encoder, const char *text, int32_t length, int trim,
                            const char *prefix, EncCounter which, int32_t *new_length) {
    // The encoder allocates the result itself (allocate is 1) and writes its address here. The two
    // -1 arguments stand where the wrappers below pass a variable and a record number, as a
    // dictionary text belongs to no record.
    char *result = nullptr;
    int kind = kEncOk;
    const int32_t n = enc_transcode(env, &encoder, reinterpret_cast<const unsigned char *>(text), length, &result, 0,
                                    1, 0, trim, 1, 0, &kind, prefix, -1, -1, counter(env, which));
    // When the encoder delivered no buffer, an empty text takes its place so that the terminator
    // below has somewhere to go.
    if (result == nullptr) result = mem_strndup(env, "", 0);
    result[n] = '\0';
    *new_length = n;
    return result;
}

// A name converted in its own 256-byte field, cut at 255 bytes.
void convert_name_in_place(Environment *env, Encoder &encoder, Variable *v, const char *prefix, EncCounter which,
                           int number) {
    // A stored length of 0 means the name has to be measured, and strnlen keeps that within the
    // field.
    int32_t length = v->name_length > 0 ? v->name_length : static_cast<int32_t>(strnlen(v->name, kVarNameMax));
    int kind = kEncOk;
    const int32_t n = enc_transcode(env, &encoder, reinterpret_cast<const unsigned char *>(v->name), length, v->name, 0,
                                    0, kVarNameMax, 0, 1, 0, &kind, prefix, number, -1, counter(env, which));
    // The clamp keeps the terminator inside the field and the stored length in step with it,
    // whatever the encoder answered.
    const int32_t kept = std::clamp<int32_t>(n, 0, kVarNameMax);
    v->name[kept] = '\0';
    v->name_length = static_cast<uint16_t>(kept);
}

// Ordinary and missing-value labels lie in one array with two counts, so the sum decides whether
// there is anything to do. Widening the first count makes the sum unsigned 32-bit arithmetic. A
// label_mark of 2 or more excludes the variable here even when it has entries.
bool has_value_labels(const Variable *v) {
    return static_cast<uint32_t>(v->label_count) + v->missing_label_count > 0 && v->labels != nullptr &&
           v->label_mark < 2;
}
uint32_t label_total(const Variable *v) { return static_cast<uint32_t>(v->label_count) + v->missing_label_count; }

// Walks the chain of variables that share v's value labels (each sharer links the next through its
// own label_sharers), bounded by the dictionary's size so that a looped chain still ends.
template <class F>
void for_each_sharer(Environment *env, Variable *v, F &&f) {
    // The walk ends at a null link, on coming back to v, or when the steps run out. The last case
    // covers a loop that does not pass through v: with 5 variables it stops after 6 calls, so f
    // must tolerate being called twice for the same sharer.
    int64_t steps = std::max<int64_t>(env->transfer.variable_count, 0) + 1;
    for (Variable *s = v->label_sharers; s != nullptr && s != v && steps-- > 0; s = s->label_sharers) f(s);
}

// Sharers show the same labels, so the width is raised for all of them together. It is only ever
// raised here, never lowered when a long label goes away.
void raise_widest_label(Environment *env, Variable *v, int32_t length) {
    if (length > v->widest_label) v->widest_label = length;
    for_each_sharer(env, v, [&](Variable *s) {
        if (length > s->widest_label) s->widest_label = length;
    });
}

// How one direction converts the texts of a value label.
struct LabelTexts {
    int trim;
    const char *value_prefix;
    EncCounter value_counter;
    const char *label_prefix;
    EncCounter label_counter;
};
// Input texts are converted with trim 1 and output texts with trim 0; apart from that the two
// directions differ only in message prefixes and counters.
constexpr LabelTexts kInputLabelTexts{1, "Error encoding input value value, ", kCountInputValueValues,
                                      "Error encoding input value label, ", kCountInputValueLabels};
constexpr LabelTexts kOutputLabelTexts{0, "Error encoding output value value, ", kCountOutputValueValues,
                                       "Error encoding output value label, ", kCountOutputValueLabels};

// The value text (of a string value) and then the label of one entry.
void convert_label_entry(Environment *env, Encoder &e, ValueLabel &entry, const LabelTexts &how) {
    int32_t n = 0;
    // Only string values carry a text; an entry with value_length 0 has a numeric value, which
    // needs no conversion.
    if (entry.value_length > 0) {
        entry.value_text = convert_into_new_text(env, e, entry.value_text, entry.value_length, how.trim,
                                                 how.value_prefix, how.value_counter, &n);
        entry.value_length = n;
    }
    if (entry.label != nullptr && entry.label_length > 0) {
        entry.label = convert_into_new_text(env, e, entry.label, entry.label_length, how.trim, how.label_prefix,
                                            how.label_counter, &n);
        entry.label_length = n;
    }
}

// Several variables may hold one label array; every dictionary step converts an array once.
struct SeenArrays {
    std::unordered_set<const ValueLabel *> seen;
    // Identity is the array's address, and insert reports whether it was new. The check matters
    // because a second conversion spoils a text: "é" turned from Latin-1 into the UTF-8 bytes C3
    // A9 would be read as two characters and come out as "Ã©".
    bool first_time(const ValueLabel *labels) { return seen.insert(labels).second; }
};

}  // namespace

// ---- Per-item wrappers --------------------------------------------------------------------------

namespace {

// One item's conversion: its own error-kind cell, its prefix and its counter.
int32_t transcode_item(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length, void *output,
                       int32_t output_offset, int allocate, int32_t max_output, int trim, int growth,
                       const char *prefix, EncCounter which, int variable_number = -1, int record_number = -1) {
    // The error kind stays in this local cell and is not passed on, so callers of the wrappers
    // learn the resulting length and find failures in the counter.
    int kind = kEncOk;
    return enc_transcode(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth, 0,
                         &kind, prefix, variable_number, record_number, counter(env, which));
}

}  // namespace

int32_t enc_transcode_var_label(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                int growth) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth,
                          "Error encoding input variable label, ", kCountInputVarLabels);
}

// Has no trim parameter: value labels, like the value strings below, always go through with trim
// 1, while the wrapper for variable labels leaves that to the caller.
int32_t enc_transcode_value_label(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int growth) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, 1, growth,
                          "Error encoding input value label, ", kCountInputValueLabels);
}

int32_t enc_transcode_value_string(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                   void *output, int32_t output_offset, int allocate, int32_t max_output,
                                   int growth) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, 1, growth,
                          "Error encoding input value value, ", kCountInputValueValues);
}

// Takes the variable and record numbers along so that they reach the encoder with the message
// prefix; the label wrappers leave both at -1.
int32_t enc_transcode_data(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                           void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                           int growth, int variable_number, int record_number) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth,
                          "Error encoding input data record, ", kCountInputRecords, variable_number, record_number);
}

int32_t enc_transcode_output_name(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                  int growth, int variable_number, int record_number) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth,
                          "Error encoding output variable name, ", kCountOutputNames, variable_number, record_number);
}

int32_t enc_transcode_format_name(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length,
                                  void *output, int32_t output_offset, int allocate, int32_t max_output, int trim,
                                  int growth) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth,
                          "Error encoding input format name, ", kCountInputFormatNames);
}

int32_t enc_transcode_informat_name(Environment *env, Encoder *encoder, const unsigned char *input,
                                    int32_t length, void *output, int32_t output_offset, int allocate,
                                    int32_t max_output, int trim, int growth) {
    return transcode_item(env, encoder, input, length, output, output_offset, allocate, max_output, trim, growth,
                          "Error encoding input informat name, ", kCountInputInformatNames);
}

// ---- Reader helpers -----------------------------------------------------------------------------

int enc_set_var_label(Environment *env, Variable *variable, const char *text, int32_t length) {
    // An empty text counts as no label and leaves the label the variable already has. The answer
    // is 0 in that case too, so it does not tell whether a label was set.
    if (variable == nullptr || text == nullptr || text[0] == '\0') return 0;
    // A length of 0 or less asks for the text to be measured, so it has to end in a zero byte;
    // with a positive length the caller's figure is used.
    if (length <= 0) length = text_length(text);
    char *label = nullptr;
    // Room for four bytes per character, so that later steps may convert the label again.
    const int32_t n = enc_transcode_var_label(env, &input_encoder(env), reinterpret_cast<const unsigned char *>(text),
                                              length, &label, 0, 1, 0, 0, 4);
    if (label == nullptr) label = mem_strndup(env, "", 0);
    label[n] = '\0';
    variable->label = label;
    // The length is that of the converted text in bytes, not the one passed in.
    variable->label_length = static_cast<uint32_t>(n);
    return 0;
}

char *intern_name(Environment *env, const char *name) {
    // A negative count from utf8_char_count marks a name that is not valid UTF-8; it is counted
    // for the transfer and the name is still copied unchanged.
    if (utf8_char_count(name) < 0) ++env->transfer.names_not_utf8;
    return name == nullptr ? nullptr : mem_strdup(env, name);
}

// With all set to 0 only the selected variables are examined. An empty list answers 1, as no name
// speaks against it.
int all_names_ascii(Environment *env, int all) {
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!all && !v->selected) continue;
        if (!is_ascii_string(v->name)) return 0;
    }
    return 1;
}

// ---- After the dictionary routine ---------------------------------------------------------------

int enc_convert_input_dictionary(Environment *env) {
    enc_convert_input_file_label(env);
    // Must come before the names are converted: enc_reencode_input_names reads this flag and
    // leaves the names alone when they are all ASCII. Deselected variables count as well, since
    // that step converts every name.
    env->transfer.input_names_ascii = all_names_ascii(env, 1);
    enc_reencode_input_names(env);
    enc_reencode_value_labels(env);
    enc_reencode_var_labels(env);
    enc_reencode_attributes(env);
    // Only this last step's result reaches the caller; the results of the steps before it are
    // ignored.
    return enc_mangle_tag_names(env);
}

int enc_convert_input_file_label(Environment *env) {
    Encoder &e = input_encoder(env);
    if (suppress_char_conversion(env)) return 0;
    // An encoder that checks UTF-8 always goes on. Any other needs a converter and neither of the
    // two flags, so a label already marked as UTF-8 is not converted a second time.
    if (!enc_checks_utf8(e) &&
        (!e.has_converter() || (e.flags & (ENC_NO_CONVERTER | ENC_LABEL_IS_UTF8))))
        return 0;
    lib_log(env, "Input file label will be converted.");
    TransferState &t = env->transfer;
    if (t.file_label == nullptr || t.file_label[0] == '\0') return 0;
    int32_t n = 0;
    t.file_label = convert_into_new_text(env, e, t.file_label, text_length(t.file_label), 0,
                                         "Error encoding input file label, ", kCountInputFileLabel, &n);
    return 0;
}

int enc_reencode_input_names(Environment *env) {
    TransferState &t = env->transfer;
    if (suppress_char_conversion(env) || t.input_names_ascii || option_flag(env, kOptSkipEncodeVarNames)) return 0;
    Encoder &e = input_encoder(env);
    // Either a converter or UTF-8 checking is enough to go on, but ENC_KEEP_INPUT_NAMES overrules
    // both. The diagnostic records which of the two conditions stopped the step.
    if ((!e.has_converter() && !enc_checks_utf8(e)) || (e.flags & ENC_KEEP_INPUT_NAMES)) {
        send_diagnostic(env, "%s<%s::converter:%s, flag:0X%x>", "LIB: ", "The input field names will not be converted",
                        e.has_converter() ? "exists" : "null", e.flags & ENC_KEEP_INPUT_NAMES);
        return 0;
    }
    lib_log(env, "The input field names will be converted");
    int number = 0;
    // Every variable is converted, selected or not, so the number passed along is the variable's
    // position in the whole list.
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        convert_name_in_place(env, e, v, "Error encoding input variable name, ", kCountInputNames, ++number);
    // Called once after the loop, when all names have their new text, rather than after each name.
    var_names_changed(env);
    return 0;
}

int enc_reencode_value_labels(Environment *env) {
    // Sorting stands before the test on purpose of order: it takes place even when the labels need
    // no conversion and the function leaves early.
    vlab_sort_all(env);
    TransferState &t = env->transfer;
    Encoder &e = input_encoder(env);
    // Without ENC_DEFER_VALUE_LABELS the texts are left as the reader stored them; converting them
    // regardless could convert them twice.
    if (!t.value_labels_present || !e.has_converter() || suppress_char_conversion(env) ||
        !(e.flags & ENC_DEFER_VALUE_LABELS))
        return 0;
    lib_log(env, "input value names be reencoded.");
    SeenArrays arrays;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // The order of the tests matters: a variable without usable labels must not enter its
        // array in the set, or a later variable with the same array would be passed over.
        if (!has_value_labels(v) || !arrays.first_time(v->labels)) continue;
        for (uint32_t i = 0; i < label_total(v); ++i)
            convert_label_entry(env, e, v->labels[i], kInputLabelTexts);
    }
    lib_log(env, "input value names were reencoded.");
    return 0;
}

// Works on input labels with the input encoder, and only when ENC_DEFER_VAR_LABELS is set.
// Deselected variables are included, unlike in the output step.
int enc_reencode_var_labels(Environment *env) {
    Encoder &e = input_encoder(env);
    if (!e.has_converter() || suppress_char_conversion(env) || !(e.flags & ENC_DEFER_VAR_LABELS)) return 0;
    lib_log(env, "Output var labels will be converted.");
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->label == nullptr || v->label[0] == '\0') continue;
        // A stored length wins over the terminator; 0 means it was not recorded and the text is
        // measured.
        const int32_t length = v->label_length > 0 ? static_cast<int32_t>(v->label_length) : text_length(v->label);
        int32_t n = 0;
        v->label = convert_into_new_text(env, e, v->label, length, 0, "Error encoding input variable label, ",
                                         kCountInputVarLabels, &n);
        v->label_length = static_cast<uint32_t>(n);
    }
    return 0;
}

int enc_reencode_attributes(Environment *env) {
    Encoder &e = input_encoder(env);
    const bool convert = e.has_converter() && !suppress_char_conversion(env);
    auto convert_list = [&](LabelNode *a) {
        for (; a != nullptr; a = a->next) {
            if ((a->flags & kLabelNodeInputText) == 0) continue;
            // The mark is cleared even when nothing is converted, and before the work is done, so
            // a second run over the same list finds no node left and cannot convert a text twice.
            a->flags &= ~kLabelNodeInputText;
            if (!convert) continue;
            int32_t n = 0;
            if (a->label != nullptr && a->label_length > 0) {
                a->label = convert_into_new_text(env, e, a->label, a->label_length, 0,
                                                 "Error encoding input attribute name, ", kCountInputVarLabels, &n);
                a->label_length = n;
            }
            // A numeric attribute keeps its value untouched; only its name was converted above.
            // Names and texts of attributes are both counted with the variable labels.
            if ((a->flags & kLabelNodeNumeric) == 0 && a->value_text != nullptr && a->value_length > 0) {
                a->value_text = convert_into_new_text(env, e, a->value_text, static_cast<int32_t>(a->value_length), 0,
                                                      "Error encoding input attribute text, ", kCountInputVarLabels, &n);
                a->value_length = static_cast<uint32_t>(n);
            }
        }
    };
    convert_list(env->transfer.dataset_attributes);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) convert_list(v->extended_attributes);
    return 0;
}

// Makes the label set names legal by one rule and distinct from each other. A single hash table
// serves the whole loop, so each name is held against those before it; it is created at the first
// labelled variable, and a dictionary without such names costs nothing. The first failure ends the
// loop and is returned.
int enc_mangle_tag_names(Environment *env) {
    NameHashTableOwner owner;
    int result = 0;
    for (Variable *v = env->transfer.variables; v != nullptr && result == 0; v = v->next) {
        if (v->label_count == 0 || v->label_set_name == nullptr) continue;
        if (owner.table == nullptr) {
            lib_log(env, "Tag names will be mangled.");
            if (name_hash_create(&owner.table) != 0) return kNamesNoTable;
        }
        // The zero-filled scratch supplies the terminator, as at most kVarNameMax bytes are copied
        // into a buffer one byte larger.
        char scratch[kVarNameMax + 1] = {};
        const size_t old_length = strnlen(v->label_set_name, kVarNameMax);
        std::memcpy(scratch, v->label_set_name, old_length);
        NameRuleSet rules;
        // The limit is the name's present length, so legalizing is asked to keep the name from
        // growing: a name of 8 bytes gets a limit of 8.
        rules.max_length = static_cast<uint8_t>(old_length);
        rules.case_mode = kNameCaseOption;
        rules.first = rules.other = rules.last = "vA-Za-z0-9_";
        rules.alphabet = "0-9";
        int new_length = 0;
        int changes = 0;
        result = convert_tag_name(env, scratch, rules, owner.table, 1, nullptr, &new_length, "The original name of tag name [",
                                  "tag names", &changes);
        // After a failure this jumps to the loop's own test, which then ends it; an unchanged name
        // keeps its existing storage.
        if (result != 0 || changes == 0) continue;
        // The old storage is known to hold only the old text and its terminator. A name that went
        // from 5 to 6 bytes therefore gets a new copy, while one of 5 bytes or fewer is written
        // over the old one, terminator included.
        if (static_cast<size_t>(new_length) > std::strlen(v->label_set_name))
            v->label_set_name = mem_strdup(env, scratch);
        else
            std::memcpy(v->label_set_name, scratch, static_cast<size_t>(new_length) + 1);
    }
    return result;
}

// ---- At output opening --------------------------------------------------------------------------

int enc_prepare_output_labels(Environment *env) {
    // The case rule is applied inside the first two steps ahead of any conversion; the file label
    // gets no case rule. The answer is 0 whatever the steps report.
    enc_encode_output_var_labels(env);
    enc_prepare_output_value_labels(env);
    enc_convert_output_file_label(env);
    return 0;
}

int enc_encode_output_var_labels(Environment *env) {
    TransferState &t = env->transfer;
    // The case pass runs over all labels first and does not depend on the encoder, so the early
    // return below still leaves the labels in the requested case. It has to precede conversion,
    // after which the bytes may belong to another encoding.
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label_length == 0 || v->label == nullptr) continue;
        int changed = 0;
        enc_apply_case_rule(env, v->label, kCaseVariableLabel, &changed);
        // Changing case can change the number of bytes: in UTF-8 "ı" takes two bytes and its
        // capital "I" one. The stored length has to follow the text.
        if (changed) v->label_length = static_cast<uint32_t>(text_length(v->label));
    }
    Encoder &e = output_encoder(env);
    if (suppress_char_conversion(env) || !format_has_var_labels(t.output_format_id) || !e.has_converter() ||
        (e.flags & ENC_KEEP_OUT_VAR_LABELS))
        return 0;
    lib_log(env, "Output variable labels be converted.");
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // Counted before the selection test, so that the number is the position in the full list,
        // which the look-alike marks are indexed by.
        ++number;
        if (!v->selected || v->label == nullptr || v->label[0] == '\0') continue;
        if (v->label_length == 0) v->label_length = static_cast<uint32_t>(text_length(v->label));
        int32_t n = 0;
        // The encoder only keeps a running total, so the difference across this one conversion
        // tells whether this label was affected.
        const uint32_t before = e.transliterated;
        v->label = convert_into_new_text(env, e, v->label, static_cast<int32_t>(v->label_length), 0,
                                         "Error encoding output variable label, ", kCountOutputVarLabels, &n);
        v->label_length = static_cast<uint32_t>(n);
        report_dictionary_look_alikes(env, e, before, v->name, number, kLookAlikeLabel);
    }
    return 0;
}

namespace {

// Lists the output formats whose user missing values survive; every other id answers false, so a
// new format has its labelled missing values announced as replaced until it is added.
bool output_keeps_user_missing(int id) {
    switch (id) {
        case 13: case 22: case 38: case 39: case 40: case 41: case 46: case 47: case 53: case 55: case 62: case 66:
        case 76:
            return true;
        default:
            return false;
    }
}

// Separate from the list above, since the two abilities do not go together: 14 appears only here,
// 13 only there and 41 in both.
bool output_keeps_date_labels(int id) {
    switch (id) {
        case 14: case 41: case 46: case 47: case 53: case 55: return true;
        default: return false;
    }
}

void warn_labels_excluded(Environment *env, const Variable *v, uint32_t removed) {
    if (removed == 1)
        send_message(env, kMsgWarnings, "Warning:%s [%s] %s", "One of the value labels assigned to the variable", v->name,
                     "was excluded from the transfer.");
    else
        send_message(env, kMsgWarnings, "Warning:%u %s [%s] %s", removed, "value labels assigned to the variable",
                     v->name, "were excluded from the transfer.");
}

// Drops the entries the output cannot hold from one variable's labels; returns how many entries
// were kept and adds the removed ones to *removed.
uint32_t filter_value_labels(Environment *env, Variable *v, bool keeps_missing, bool keeps_dates, bool transcode_later,
                             uint32_t *removed) {
    // Both tests are ranges over the type codes, so they depend on the order in which those codes
    // are defined.
    const bool numeric = v->type >= kTypeByte && v->type <= kTypeDouble;
    const bool dated = v->type >= kTypeDate && v->type <= kTypeDateTime;
    uint32_t total = label_total(v);
    // Once set, this stays set for the rest of the variable, and it decides which of the two
    // counts gives way when an entry is removed.
    bool met_missing = false;
    uint32_t i = 0;
    while (i < total) {
        ValueLabel &entry = v->labels[i];
        const char *label = entry.label != nullptr ? entry.label : "";
        bool remove = false;
        // Only a warning: the entry itself stays in the array unless its label is empty. Entries
        // with a value text are left out because their numeric value is not what identifies them.
        if (numeric && !keeps_missing && entry.value_length == 0 && var_is_user_missing(v, entry.value)) {
            met_missing = true;
            send_message(env, kMsgWarnings, "Warning:%s [%s] %s [%g] %s [%s] %s", "Value label", label,
                         "for user defined  missing value ", entry.value, " assigned to variable", v->name,
                         "will be replaced by system missing value because the output file format does not support "
                         "user defined missing values.");
        }
        // Applies to every entry of the variable, so a date variable loses all its labels, with
        // one message for each.
        if (dated && !keeps_dates) {
            met_missing = true;
            send_message(env, kMsgWarnings, "Warning:%s [%s] %s [%s] %s", "Value label", label,
                         " assigned to variable", v->name,
                         "will be ignored because the output file format does not support value labels for "
                         "DATE/TIME/DATETIME variables.");
            remove = true;
        } else if (label[0] == '\0' || entry.label_length <= 0) {
            remove = true;
        }
        if (remove) {
            // Which count loses the entry: the ordinary one until a coded entry was met.
            if (!met_missing) {
                // The counts are unsigned, hence the tests for zero before each decrement. When
                // the preferred count is used up the other one gives way, which keeps the sum
                // equal to the number of entries left.
                if (v->label_count > 0) --v->label_count;
                else if (v->missing_label_count > 0) --v->missing_label_count;
            } else if (v->missing_label_count > 0) {
                --v->missing_label_count;
            } else if (v->label_count > 0) {
                --v->label_count;
            }
            // The later entries move down over the removed one. With 5 entries and i at 1, three
            // move; i then stays as it is, because position 1 now holds an entry not yet examined.
            std::memmove(&v->labels[i], &v->labels[i + 1], sizeof(ValueLabel) * (total - i - 1));
            --total;
            ++*removed;
            continue;
        }
        int changed = 0;
        enc_apply_case_rule(env, entry.label, kCaseValueLabel, &changed);
        if (changed) entry.label_length = text_length(entry.label);
        // When conversion follows, the widths are taken from the converted labels instead, as the
        // lengths known here would be out of date.
        if (!transcode_later) raise_widest_label(env, v, entry.label_length);
        ++i;
    }
    return total;
}

}  // namespace

// Works in two passes over the selected variables. The first filters the arrays, applies the case
// rule and counts the labelled variables; the second converts what is left. Filtering first spares
// the encoder the entries that are dropped, and the case rule still sees the unconverted text.
int enc_prepare_output_value_labels(Environment *env) {
    if (!output_keeps_value_labels(env)) return 0;
    TransferState &t = env->transfer;
    t.labelled_variable_count = 0;
    const bool keeps_missing = output_keeps_user_missing(t.output_format_id);
    const bool keeps_dates = output_keeps_date_labels(t.output_format_id);
    Encoder &e = output_encoder(env);
    // Known before the filter starts, because it decides where the widest label is measured: in
    // the filter, or after conversion in the second pass.
    const bool transcode_later = e.has_converter() && !suppress_char_conversion(env) &&
                                 !(e.flags & ENC_KEEP_OUT_VALUE_LABELS);
    bool any_kept = false;
    SeenArrays arrays;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || !has_value_labels(v)) continue;
        // A second variable with the same array is only counted. Filtering again would repeat the
        // warnings and apply the case rule twice.
        if (!arrays.first_time(v->labels)) {
            // The array was already filtered for the variable that owns it.
            if (label_total(v) > 0) ++t.labelled_variable_count;
            continue;
        }
        uint32_t removed = 0;
        const uint32_t kept = filter_value_labels(env, v, keeps_missing, keeps_dates, transcode_later, &removed);
        if (removed > 0) {
            warn_labels_excluded(env, v, removed);
            // The sharers point at the array that has just shrunk. Without the new counts they
            // would still reach for entries behind its end: after 5 entries became 3, a sharer
            // would go on reading the fourth and fifth.
            for_each_sharer(env, v, [&](Variable *s) {
                s->label_count = v->label_count;
                s->missing_label_count = v->missing_label_count;
                warn_labels_excluded(env, s, removed);
            });
        }
        if (kept > 0) {
            any_kept = true;
            ++t.labelled_variable_count;
        }
    }
    if (t.value_labels_present && !any_kept) {
        send_message(env, kMsgWarnings, "Warning:%s", "All value labels in the file were were excluded from the transfer.");
        // Clearing the flag tells later steps that no labels remain, and makes the test below skip
        // the conversion.
        t.value_labels_present = 0;
    }
    if (!t.value_labels_present || !transcode_later) return 0;

    lib_log(env, "Output value names be converted.");
    // A fresh set is needed: the one from the first pass already holds every array and would let
    // none through.
    SeenArrays converted;
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected || !has_value_labels(v) || !converted.first_time(v->labels)) continue;
        // Taken once before all entries, so however many labels of this array are affected, they
        // lead to a single warning.
        const uint32_t before = e.transliterated;
        for (uint32_t i = 0; i < label_total(v); ++i) {
            ValueLabel &entry = v->labels[i];
            convert_label_entry(env, e, entry, kOutputLabelTexts);
            // Lengths are now those of the output encoding: a label of 4 Latin-1 bytes that
            // becomes 6 bytes in UTF-8 raises the width to 6, for the sharers as well.
            if (entry.label != nullptr && entry.label_length > 0) raise_widest_label(env, v, entry.label_length);
        }
        // Said of the variable that holds the labels; those sharing them show the same texts.
        report_dictionary_look_alikes(env, e, before, v->name, number, kLookAlikeValueLabels);
    }
    return 0;
}

int enc_convert_output_file_label(Environment *env) {
    Encoder &e = output_encoder(env);
    // Unlike the variable label step, this one does not ask for a converter; only the suppress
    // option and ENC_NO_CONVERTER hold it back.
    if (suppress_char_conversion(env) || (e.flags & ENC_NO_CONVERTER)) return 0;
    lib_log(env, "Output file label will be converted.");
    TransferState &t = env->transfer;
    if (t.file_label == nullptr || t.file_label[0] == '\0') return 0;
    int32_t n = 0;
    t.file_label = convert_into_new_text(env, e, t.file_label, text_length(t.file_label), 0,
                                         "Error encoding output file label, ", kCountOutputFileLabel, &n);
    return 0;
}

// In the legalizing mode the whole job goes to convert_output_names. In any other mode the names
// only get their case and encoding: the character rules and length limits are not applied, and
// *total_length is not written.
int make_output_field_names(Environment *env, uint8_t max_length, uint8_t case_mode, uint32_t *total_length,
                            const char *first, const char *other, const char *last, const char *alphabet,
                            uint16_t split_length, int mode, int ascii_only) {
    if (mode == kNamesModeLegalize)
        return convert_output_names(env, max_length, case_mode, total_length, first, other, last, alphabet,
                                    split_length, ascii_only);
    TransferState &t = env->transfer;
    Encoder &e = output_encoder(env);
    const bool encode = e.has_converter();
    if (encode) lib_log(env, "The output field names will be converted");
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected) continue;
        int changed = 0;
        enc_apply_case_rule(env, v->name, kCaseVariableName, &changed);
        // The stored length must be right before the conversion, because convert_name_in_place
        // trusts any length above 0.
        if (changed) v->name_length = static_cast<uint16_t>(strnlen(v->name, kVarNameMax));
        if (!encode) continue;
        // Keeps the name as it reads before conversion for the warning below; afterwards v->name
        // holds bytes of the output encoding.
        char name[kVarNameMax + 1];
        std::memcpy(name, v->name, sizeof name);
        const uint32_t before = e.transliterated;
        convert_name_in_place(env, e, v, "Error encoding output variable name, ", kCountOutputNames, number);
        report_dictionary_look_alikes(env, e, before, name, number, kLookAlikeName);
        ++v->name_conversions;
    }
    var_names_changed(env);
    return 0;
}

// The output format decides which of two user options supplies the case mode, one for
// case-sensitive formats and one for the others. kind tells the policy what sort of text it has,
// and *changed lets callers measure the text again.
int enc_apply_case_rule(Environment *env, char *text, int kind, int *changed) {
    const int mode = format_is_case_sensitive(env->transfer.output_format_id) ? opt_var_case_cs(env)
                                                                               : opt_var_case_ci(env);
    return apply_case_policy(env, text, mode, kind, changed);
}

bool format_is_schema_text(int format_id) { return format_id == 46 || format_id == 55; }

// ---- Records ------------------------------------------------------------------------------------

uint32_t record_string_room(const Environment *env, const Variable *v) {
    const TransferState &t = env->transfer;
    // An offset at or behind the end of the buffer gives no room. The size is checked first, so
    // the cast to unsigned cannot turn a negative size into a huge one.
    if (t.record_buffer == nullptr || t.record_buffer_size <= 0 || v->offset >= static_cast<uint32_t>(t.record_buffer_size))
        return 0;
    // The layout gives a string its print width plus one, rounded up to even, and then its storage.
    int64_t room = std::max<int64_t>(v->print_width, 0) + 1;
    // Adds 1 to an odd size only. A print width of 10 makes 11, rounded to 12, and a storage width
    // of 10 brings the room to 22; a print width of 9 makes 10 and stays there.
    room += room & 1;
    room += v->storage_width;
    // The buffer's end takes precedence over the layout: with a buffer of 100 bytes and an offset
    // of 90, the 22 bytes above shrink to 10.
    return static_cast<uint32_t>(std::min<int64_t>(room, t.record_buffer_size - static_cast<int64_t>(v->offset)));
}

namespace {

// Bytes of a source text that ends at its first zero unit of unit bytes, within limit bytes.
int32_t wide_text_length(const unsigned char *field, int32_t limit, int unit) {
    // Moves in whole units, because single zero bytes are ordinary in these texts: "A" in UTF-16LE
    // is 41 00, and stopping at its second byte would cut the character in half.
    for (int32_t i = 0; i + unit <= limit; i += unit) {
        bool zero = true;
        for (int k = 0; k < unit; ++k) zero = zero && field[i + k] == 0;
        if (zero) return i;
    }
    // With no zero unit found, an incomplete unit at the end is left out: a limit of 7 with 2-byte
    // units gives 6.
    return limit - limit % unit;
}

// One record string converted where it lies, within limit bytes; the encoder is marked as working
// on a record string for the call (which quietens the optimisation pre-pass's reports).
int32_t transcode_field(Environment *env, Encoder &e, unsigned char *field, int32_t length, int32_t limit, int trim,
                        const char *prefix, int number, int record_number, EncCounter which) {
    // The destructor clears the flag on every way out of the function, an exception included, so
    // the encoder is not left marked for texts of the dictionary.
    struct RecordStringMark {
        Encoder &e;
        explicit RecordStringMark(Encoder &encoder) : e(encoder) { e.flags |= ENC_RECORD_STRING; }
        ~RecordStringMark() { e.flags &= ~ENC_RECORD_STRING; }
    } mark(e);
    int kind = kEncOk;
    const int32_t n = enc_transcode(env, &e, field, length, field, 0, 0, limit, trim, 1, 0, &kind, prefix, number,
                                    record_number, counter(env, which));
    // Callers write their terminator at the returned position, so the value must lie between 0 and
    // limit.
    return std::clamp<int32_t>(n, 0, limit);
}

}  // namespace

bool enc_input_record_converts(Environment *env) {
    // ENC_NO_CONVERTER and ENC_KEEP_RECORDS hold the input back only when both are set, whereas on
    // output either of its two flags is enough. A transfer without string variables is ruled out
    // straight away.
    const Encoder &e = input_encoder(env);
    // UTF-8 strings are checked (not converted) unless the reader vouches for them.
    return !suppress_char_conversion(env) && env->transfer.string_count != 0 &&
           !((e.flags & ENC_NO_CONVERTER) && (e.flags & ENC_KEEP_RECORDS)) &&
           (e.has_converter() || enc_checks_utf8(e));
}

bool enc_output_record_converts(Environment *env) {
    const Encoder &e = output_encoder(env);
    return !suppress_char_conversion(env) && env->transfer.string_count != 0 &&
           !(e.flags & (ENC_NO_CONVERTER | ENC_KEEP_OUT_RECORDS)) && e.has_converter();
}

// Installs its own list for as long as the scope lives. When a list is already in place it does
// nothing, so a nested scope shares the outer one's list and leaves its removal to the outer
// scope.
RecordStringScope::RecordStringScope(Environment *env) : env_(env) {
    if (env->transfer.record_strings != nullptr) return;
    env->transfer.record_strings = &list_;
    installed_ = true;
}

RecordStringScope::~RecordStringScope() {
    // The pointer leads into this object and must not outlive it; comparing the address makes sure
    // that only its own list is taken away.
    if (installed_ && env_->transfer.record_strings == &list_) env_->transfer.record_strings = nullptr;
}

namespace {

// Calls each(variable, list number) for the selected string variables in list order.
template <class Each>
void for_each_record_string(Environment *env, Each &&each) {
    TransferState &t = env->transfer;
    // With a list installed, the variables are gathered on the first call and reused for each
    // record, which saves walking the deselected and numeric ones every time. A selection or type
    // changed after that goes unnoticed until the list is gathered anew.
    if (RecordStringList *list = t.record_strings) {
        if (!list->gathered) {
            list->entries.clear();
            int32_t number = 0;
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                // Counts every variable, so an entry's number is its position in the dictionary
                // and not in the list.
                ++number;
                if (v->selected && v->type == kTypeString) list->entries.push_back({v, number});
            }
            list->gathered = true;
        }
        for (const RecordStringList::Entry &entry : list->entries) each(entry.variable, entry.number);
        return;
    }
    int32_t number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (v->selected && v->type == kTypeString) each(v, number);
    }
}

}  // namespace

int enc_transcode_input_record(Environment *env, int record_number) {
    TransferState &t = env->transfer;
    Encoder &e = input_encoder(env);
    RecordStringList *list = t.record_strings;
    // Reset before the early return, so that a record which is not processed cannot keep the mark
    // of the one before it.
    if (list != nullptr) list->measured_record = -1;
    if (!enc_input_record_converts(env)) return 0;
    // A string that is only checked keeps its blanks, as it did before it was checked; so do the
    // strings of formats whose trailing blanks are data.
    const bool checks = enc_checks_utf8(e);
    // Checking alone leaves the text in place. The fixed-buffer flag and the UTF-16 and UTF-32
    // sources take the full conversion path instead, the latter two because their bytes are not
    // UTF-8 yet.
    const bool check_only = checks && !(e.flags & (ENC_FIXED_BUFFER | ENC_UTF16_SOURCE | ENC_UTF32_SOURCE));
    const int trim = checks || (e.flags & ENC_KEEP_BLANKS) ? 0 : 1;
    bool measured = check_only;
    for_each_record_string(env, [&](Variable *v, int number) {
        const uint32_t room = record_string_room(env, v);
        // One byte of text and its terminator are the least that can be handled. The string is
        // left alone, and the record no longer counts as measured.
        if (room < 2) {
            measured = false;
            return;
        }
        unsigned char *field = t.record_buffer + v->offset;
        // The field of a missing value is not text to convert. It does not affect measured, so
        // string_length means nothing for such a variable.
        if (v->missing_now != 0) return;
        const auto limit = static_cast<int32_t>(std::min<uint64_t>(room - 1, INT32_MAX));
        int32_t length;
        if (check_only) {
            // UTF-8 that is only checked and proves valid stays as it is, its length that of the
            // text up to its terminator (one pass finds both); only a string with a bad byte takes
            // the converter's path, which replaces or reports it.
            const int32_t valid = utf8_fit_bytes(reinterpret_cast<const char *>(field), limit);
            // The valid part has to reach either the limit or the terminator. "abc" stops at 3,
            // where a zero byte stands, and is accepted; "ab", a byte FF and "c" stop at 2 on a
            // nonzero byte and go on to the converter with length 2 + 2 = 4.
            if (valid == limit || field[valid] == 0) {
                v->string_length = static_cast<uint32_t>(valid);
                field[valid] = 0;
                return;
            }
            measured = false;
            length = valid + static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(field + valid),
                                                          static_cast<size_t>(limit - valid)));
        } else if (e.flags & ENC_UTF16_SOURCE) {
            // The source text fills at most input_width bytes, while limit is the whole room,
            // which includes space for the result to grow into.
            length = wide_text_length(field, std::min<int32_t>(static_cast<int32_t>(v->input_width), limit), 2);
        } else if (e.flags & ENC_UTF32_SOURCE) {
            length = wide_text_length(field, std::min<int32_t>(static_cast<int32_t>(v->input_width), limit), 4);
        } else {
            length = static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(field), static_cast<size_t>(limit)));
        }
        if (length == 0) return;
        // The converted text must stay inside the field's room, its terminator included.
        const int32_t n = transcode_field(env, e, field, length, limit, trim, "Error encoding input record, ", number,
                                          record_number, kCountInputRecords);
        v->string_length = static_cast<uint32_t>(n);
        field[n] = 0;
    });
    // Set only when every string that is present was measured without the converter, so a reader
    // of measured_record may take string_length as it stands for this record instead of measuring
    // again.
    if (measured && list != nullptr) list->measured_record = t.records_read;
    return 0;
}

namespace {

// Marks the output as incomplete and records the module error before raising the fatal error,
// since nothing after that call would run. The first message names the variable, record and both
// sizes; the second depends on whether optimization was switched off or covered only part of the
// records.
[[noreturn]] void stop_for_truncated_string(Environment *env, const Variable *v, uint32_t length, uint32_t width) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.last_module_error = -1;
    send_message(env, kMsgErrors, "Error:\tVariable[%s] record [%g] output string has been truncated from %u to %u bytes.",
                 v->name, t.records_read, length, width);
    raise_fatal_error_code(env,
                           opt_recs_to_optimize(env) == 0
                               ? "Transfer will be stopped because one or more output strings were truncated since "
                                 "optimization has been disabled."
                               : "Transfer will be stopped because one or more output strings were truncated as the "
                                 "result of partial optimization.",
                           nullptr, 1);
}

// A text of v (number: its 1-based position in the list) went out with look-alikes of characters
// the output encoding lacks ("e" for "\u0119"): said once per variable and transfer, as a cut is.
void report_look_alikes(Environment *env, const Encoder &e, const Variable *v, int number) {
    if (!first_look_alike(env, number, kLookAlikeTexts)) return;
    char to[64];
    target_name(e, to);
    send_message(env, kMsgWarnings,
                 "Warning:Texts of the variable %s hold characters that %s lacks; they are written as look-alikes "
                 "(the first in record %.0f).",
                 static_cast<const char *>(v->name), static_cast<const char *>(to), env->transfer.records_read);
}

}  // namespace

// Gives code outside this file the same warning with the same marks, so that a variable is
// reported once no matter which side met the look-alike first.
void enc_report_record_look_alikes(Environment *env, const Variable *v, int number) {
    report_look_alikes(env, env->transfer.output_encoders[0], v, number);
}

namespace {

// An output width of 0 means none was set, and the print width stands in, with a negative one
// taken as 0. With a print width of 5, "żółw" at 7 bytes in UTF-8 is too long and stops the
// transfer.
uint32_t output_width_of(const Variable *v) {
    return v->output_width != 0 ? v->output_width : static_cast<uint32_t>(std::max<int32_t>(v->print_width, 0));
}

}  // namespace

int enc_encode_output_record(Environment *env, int record_number) {
    TransferState &t = env->transfer;
    Encoder &e = output_encoder(env);
    const bool encode = enc_output_record_converts(env);
    const bool check_widths = opt_recs_to_optimize(env) != kOptimizeAllRecords;
    // Encoding and checking widths are separate duties, and either is reason enough to visit the
    // strings. Widths go unchecked only when all records were to be optimized.
    if (!encode && !check_widths) return 0;
    const bool utf16_target = (e.flags & ENC_UTF16_TARGET) != 0;
    const bool forced_utf16le = t.forced_output_encoding != nullptr &&
                                std::strcmp(t.forced_output_encoding, kForcedUtf16Le) == 0;
    const bool optimizing_text = t.optimize_state != nullptr && (t.output_format_id == 18 || t.output_format_id == 19);

    for_each_record_string(env, [&](Variable *v, int number) {
        const uint32_t room = record_string_room(env, v);
        // The least useful room is one byte of text and the two zero bytes reserved below.
        if (room < 3) return;
        unsigned char *field = t.record_buffer + v->offset;
        // Room for the text and two zero bytes (a UTF-16 terminator).
        const auto limit = static_cast<int32_t>(std::min<uint64_t>(room - 2, INT32_MAX));
        const auto length =
            static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(field), static_cast<size_t>(limit)));
        v->string_length = static_cast<uint32_t>(length);
        if (encode) {
            // For this forced encoding the missing state is derived from the text itself: an empty
            // string becomes missing, and any other becomes present, whatever the flag said
            // before.
            if (forced_utf16le) v->missing_now = length == 0 ? 1 : 0;
            if (length > 0 && v->missing_now == 0) {
                const uint32_t before = e.transliterated;
                const int32_t n = transcode_field(env, e, field, length, limit, 0, "Error encoding output record, ",
                                                  number, record_number, kCountOutputRecords);
                if (e.transliterated != before) [[unlikely]]
                    report_look_alikes(env, e, v, number);
                v->string_length = static_cast<uint32_t>(n);
                field[n] = 0;
                // Still inside the field: n is at most room - 2, so the second zero lands at room
                // - 1 or earlier.
                if (utf16_target) field[n + 1] = 0;
                // Raised with the converted length, since that is the size the text takes in the
                // output.
                if (optimizing_text && v->string_length > v->widest_value) v->widest_value = v->string_length;
            }
        }
        // A string that no longer fits its output width would be cut by the writer: stop instead,
        // whether or not a converter changed its length. UTF-16 targets count their widths in
        // characters and are left to their writers.
        if (check_widths && !utf16_target && v->missing_now == 0 && v->string_length > 0 &&
            v->string_length > output_width_of(v))
            stop_for_truncated_string(env, v, v->string_length, output_width_of(v));
    });
    return 0;
}

}  // namespace kr
