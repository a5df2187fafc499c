// Dictionary reading: the reader of the input format builds the variable list and names its
// read-record routine; then the dictionary is finished the same way for every format.
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/input.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/registry.h"
#include "formats/text/text_settings.h"
#include "platform/encoder.h"

namespace kr {

namespace {

const char kDictionaryFailed[] = "Error reading dictionary, transfer will be canceled.";
const char kEmptyText[] = "";

// Fixed text needs a layout file beside the data (or, for the family's front end, the columns the
// caller defined). The reader's dictionary step opens the line reader and reads the layout.
int read_fixed_text_layout(Environment *env, const ReaderOps &r) {
    if (caller_kind(env) == 1) return 0;
    int found = r.read_dict != nullptr ? r.read_dict(env) : 1;
    if (found == -1) return KR_ERR_GENERAL;  // no line reader
    if (found != 0) raise_fatal_error(env, "Schema (file layout) is required to read fixed format files", nullptr);
    return 0;
}

int read_database_dictionary(Environment *env, const ReaderOps &r) {
    TransferState &t = env->transfer;
    t.driver_message[0] = '\0';
    if (option_flag(env, kOptDbExecuteOnly)) return KR_ERR_GENERAL;
    int result = r.read_dict != nullptr ? r.read_dict(env) : KR_ERR_GENERAL;
    if (t.driver_message[0] != '\0') t.message = t.driver_message;
    return result;
}

bool install_wanted(RecordInstall rule, int result) {
    switch (rule) {
        case RecordInstall::always: return true;
        case RecordInstall::on_zero: return result == 0;
        case RecordInstall::on_positive: return result > 0;
        case RecordInstall::by_module: return false;
    }
    return false;
}

// Step 6: the dictionary routine of the input format, and its read-record routine.
int call_dictionary_routine(Environment *env, const FormatOps &ops) {
    TransferState &t = env->transfer;
    const ReaderOps &r = ops.reader;
    int result;
    if (ops.has(kFormatLayoutRequired)) {
        result = read_fixed_text_layout(env, r);
    } else if (ops.has(kFormatDatabase)) {
        result = read_database_dictionary(env, r);
    } else {
        // A format without a reader reads nothing; its dictionary cannot be read.
        if (r.read_dict == nullptr) return KR_ERR_GENERAL;
        if (ops.has(kFormatDictClosesEncoder)) enc_close_input(env);
        if (ops.has(kFormatNoNamesLine)) txt_set_read_vnames(env, 0);
        result = r.read_dict(env);
        if (result == 0 && ops.has(kFormatDictReopensEncoder) &&
            enc_open_input(env, ENC_DEFER_VAR_LABELS | ENC_DEFER_VALUE_LABELS | ENC_FROM_MODULE) != 0) {
            // Without the encoder no label can be read into UTF-8: a failure, not an empty result.
            set_message(env,
                        "Error:\tThe input encoder  was not open, the error code  -12\nThe input file can not be "
                        "processed, please check the log for details.");
            return KR_ERR_GENERAL;
        }
    }
    if (install_wanted(r.record_install, result)) t.read_record = r.read_record;
    return result;
}

// Step 7: SAS user formats and extended attributes. A failed dictionary stays failed: the
// attribute import only ever replaces a successful result.
int sas_block(Environment *env, const FormatOps &ops, int result) {
    if (!ops.has(kFormatSasUserFormats)) return result;  // never for the nested read (129)
    if (ops.has(kFormatSasBlockAnyResult) ? result < 0 : result != 0) return result;
    const SasLibraryServices &sas = sas_library_services();
    if (option_number(env, kOptReadSasFormats) == 1) {
        if (sas.load_user_formats == nullptr) {
            set_message(env, "Error:\tSAS user formats can not be read: the catalog reader is not available.");
            return KR_ERR_GENERAL;
        }
        if (sas.load_user_formats(env) < 0) return KR_ERR_GENERAL;
    }
    if (option_flag(env, kOptReadSasExtAttr)) {
        if (sas.read_extended_attributes == nullptr) {
            set_message(env,
                        "Error:\tSAS extended attributes can not be read: the attribute reader is not available.");
            return KR_ERR_GENERAL;
        }
        result = sas.read_extended_attributes(env);
    }
    return result;
}

int read_dictionary(Environment *env) {
    TransferState &t = env->transfer;
    const FormatOps &ops = format_ops(t.input_format_id);

    int result = call_dictionary_routine(env, ops);
    result = sas_block(env, ops, result);
    if (result < 0) return result;

    // The schema readers may have named another id for what they found.
    const FormatOps &final_ops = format_ops(t.input_format_id);

    // A negative count is a reader's fault; it counts as unknown.
    t.percent_per_case = t.input_case_count > 0 ? 100.0 / static_cast<uint32_t>(t.input_case_count) : 0.0;

    int32_t count = 0;
    const bool refine = final_ops.has(kFormatRefineNumericKinds);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++count;
        if (refine && v->type >= kTypeByte && v->type <= kTypeDouble) v->type = numeric_kind_for_width(v);
        v->type_class = var_type_class_of(v->type);
    }
    t.dict_variable_count = count;

    // Names and labels reach the library's UTF-8: the file label, the ASCII test of the names, the
    // names, the value labels (sorted with the labels of missing codes behind the ordinary ones),
    // the variable labels, then the attribute tags.
    enc_convert_input_dictionary(env);

    if (final_ops.has(kFormatPassThroughToggle)) t.input_encoders[0].flags ^= ENC_PASS_THROUGH;

    t.dictionary_read = 1;
    t.message = kEmptyText;
    return t.dict_variable_count;
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_ReadDict(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    TransferState &t = env->transfer;
    var_list_changed(env);
    if (!t.input_open) return KR_ERR_GENERAL;
    t.value_labels_present = 0;
    t.cases_accepted = 0;
    t.message = kDictionaryFailed;
    return guarded(env, KR_ERR_GENERAL, [&] { return read_dictionary(env); });
}
