// Output opening: the record layout, the target's limits, the output encoder, the overwrite
// question, the output file and the writer module's open routine.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/output_staging.h"
#include "core/name_conversion.h"
#include "core/name_template.h"
#include "core/optimize.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "core/transfer.h"
#include "formats/registry.h"
#include "formats/sheets_db/db_driver.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"

namespace kr {

namespace {

constexpr int32_t kOutputFileBuffer = 8192;

// Results of the output opening.
constexpr int kOpenNoFile = -7;
constexpr int kOpenWriterFailed = -4;
constexpr int kOpenDriverLoad = -5;
constexpr int kOpenCancelled = -6;
constexpr int kOpenRefused = -2;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the base name of path starts (after the last separator or drive colon).
size_t base_name_start(const char *path) {
    size_t start = 0;
    for (size_t i = 0; path[i] != '\0'; ++i)
        if (is_separator(path[i]) || (i == 1 && path[i] == ':')) start = i + 1;
    return start;
}

// The SAS styles that keep the case of file names (the Windows styles).
bool sas_style_keeps_case(const Environment *env) {
    int style = (env->transfer.output_kind >> 4) & 0xF;
    return style == 1 || style == 5;
}

// SAS requires lower-case dataset file names outside Windows: the base name and the extension
// are lower-cased. True when the path changed.
bool lower_case_sas_file_name(char *path) {
    bool changed = false;
    for (char *p = path + base_name_start(path); *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
            changed = true;
        }
    }
    return changed;
}

bool is_database_output(int id) {
    return (id >= 23 && id <= 28) || (id >= 42 && id <= 45) || id == 58;
}

// The message of a failed output file open, into the message buffer.
void report_output_open_failure(Environment *env, const char *path) {
    TransferState &t = env->transfer;
    if (std::strncmp(path, "//", 2) == 0) {
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tCannot open output file: %s\n\tYou are trying to save file on the network drive, "
                       "please save it on your local\n\tdrive instead, or check the access rights and available "
                       "space on the network\n\tdrive. Another possible reason - requested file has <READ ONLY> "
                       "attribute. \n\tProcessing will be stopped.",
                       path);
    } else {
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tCannot open output file: %s. \n\tPossible reason - requested file has <READ ONLY> "
                       "attribute. \n\tProcessing will be stopped.",
                       path);
    }
    t.message = t.message_buffer;
}

// The message of an output encoder that did not open; code is the export's result.
int report_encoder_failure(Environment *env, int encoder_code) {
    TransferState &t = env->transfer;
    const int code = -12 - encoder_code;
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tThe output encoder  was not open, the error code  %d\nThe output file can not be "
                   "processed, please check the log for details.",
                   code);
    t.message = t.message_buffer;
    return code;
}

bool file_exists(const char *path) { return access_utf8(path, F_OK) == 0; }

// The SAS catalog that carries the value labels of a SAS dataset output: beside the dataset,
// or where the write-sas-cat-name template says. 0 to go on (written, or not needed, or its
// failure accepted by write-sas-cat-failure, which *accepted_failure tells); -15 when the dataset
// must not be created.
int write_sas_catalog(Environment *env, bool *accepted_failure) {
    TransferState &t = env->transfer;
    char catalog[kPathMax] = {};
    const char *name = option_text(env, kOptWriteSasCatalogName);
    bool named = false;
    if (name != nullptr && name[0] != '\0') {
        copy_text_bounded(catalog, name, sizeof catalog);
        named = expand_name_template_env(env, catalog, sizeof catalog) >= 0;
    }
    if (!named) {
        copy_text_bounded(catalog, t.output_path, sizeof catalog);
        replace_path_extension(catalog, sizeof catalog, "sas7bcat");
        lower_case_sas_file_name(catalog);
    }
    if (!t.value_labels_present) {
        send_message(env, kMsgWarnings,
                     "Warning:You requested Korrapin to write SAS Catalog file (%s) but since the input file does not "
                     "contains any value labels the file was not written.",
                     static_cast<const char *>(catalog));
        return 0;
    }
    const SasLibraryServices &sas = sas_library_services();
    if (sas.mangle_format_names != nullptr) sas.mangle_format_names(env);
    t.message_buffer[0] = '\0';
    t.message = t.message_buffer;
    // Without the catalog writer the catalog cannot be written: that is a failure, never a
    // silent success.
    const bool written = sas.write_catalog != nullptr && sas.write_catalog(env, catalog) == 0;
    if (written) return 0;
    if (option_flag(env, kOptWriteSasCatalogFailure)) {
        send_message(env, kMsgWarnings,
                     "Warning:The output SAS dataset will not contain any value labels because writing SAS catalog "
                     "failed.");
        *accepted_failure = true;
        return 0;
    }
    if (t.message_buffer[0] == '\0')
        set_message(env, "Error:\tThe output SAS file will not be created since writing SAS catalog failed. Please "
                         "check the log for additional details.\n\tProcessing will be stopped.");
    return KR_ERR_SAS_CATALOG;
}

// The first character of a legal name, for every output that legalizes names.
constexpr const char kNameFirstClass[] = "A-Za-z_";
constexpr const char kNameCounterAlphabet[] = "0-9";

// The name step of the writer's row: names encoded for the output, or made legal for it.
void prepare_names(Environment *env, const WriterOps &writer) {
    switch (writer.names) {
        case OutputNameStep::none:
            return;
        case OutputNameStep::encode:
            make_output_field_names(env, 0, kNameCaseOption, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                    kNamesModeEncode, 0);
            return;
        case OutputNameStep::legalize:
            make_output_field_names(env, writer.name_max_length, writer.name_option, nullptr, kNameFirstClass,
                                    writer.name_other, writer.name_last, kNameCounterAlphabet, 0, kNamesModeLegalize,
                                    writer.name_final_flag);
            return;
    }
}

// Steps from the record layout to the writer's open, inside the recovery point. Answers the
// export's code before the exit rule, or the encoder's code (already final) through *direct.
int open_output_guarded(Environment *env, int id, bool *direct) {
    TransferState &t = env->transfer;
    const char *path = t.output_path;

    if (t.record_buffer == nullptr) {
        if (mem_general_arena_create(env) != 0)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
        int32_t size = lay_out_record(env);
        t.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, -1));
    }
    if (check_output_limits(env) != 0) return kOpenRefused;

    if (int c = enc_open_output(env, ENC_FROM_ENTRY); c != 0) {
        *direct = true;
        return report_encoder_failure(env, c);
    }
    enc_prepare_output_labels(env);

    if (is_database_output(id)) {
        // Database outputs are written through the family's driver libraries: the driver
        // creates the table from the dictionary and writes each record as a row.
        if (db_open_output(env, id) != 0) return kOpenDriverLoad;
        t.write_record = db_write_record;
        t.records_read = 0.0;
        t.output_open = 1;
        return 0;
    }

    const WriterOps &writer = format_ops(id).writer;
    // Refused before any file exists: an id without a writer module (id 4 among them) would
    // otherwise create an empty file and leave the transfer a null write routine.
    if (!writer.writable || writer.write_record == nullptr)
        raise_fatal_error(env, "Invalid file format for writing", "");

    // From here every file the writer creates is written under a temporary name beside its own
    // until the files close well.
    staging_begin(env);

    bool catalog_failed = false;
    if (is_sas_dataset_output(id) && option_flag(env, kOptWriteSasCatalog)) {
        if (int rc = write_sas_catalog(env, &catalog_failed); rc != 0) return rc;
    }

    // An existing file is replaced only when the caller agrees, and only by the whole new one
    // when the files close. "stdout" is never asked about, except for SAS datasets, which cannot
    // go to a stream.
    if (file_exists(path) && (std::strcmp(path, "stdout") != 0 || is_sas_dataset_output(id))) {
        if (!ask_overwrite(env, path)) return kOpenCancelled;
    }

    if (writer.file_mode != nullptr) {
        // An output opened again without closing the files first gives up the earlier one.
        fobj_close(t.output_file);
        t.output_file = fobj_open(env, path, writer.file_mode, kOutputFileBuffer);
        if (t.output_file == nullptr) {
            report_output_open_failure(env, path);
            return kOpenNoFile;
        }
    }

    // Extended attributes of the dataset travel only where the caller asked for them (SAS 7-9
    // datasets decide for themselves).
    if (id != 38 && id != 62 && !option_flag(env, kOptWriteExtAttr) && t.dataset_attributes != nullptr) {
        send_message(env, kMsgInfo,
                     "Info:\tThe input dataset contains extended attributes but they will be excluded from the "
                     "transfer.");
        t.dataset_attributes = nullptr;
    }

    prepare_names(env, writer);
    if (writer.has(kWriterDropsFileObject)) {
        fobj_close(t.output_file);
        t.output_file = nullptr;
    }
    if (writer.open != nullptr) {
        // A catalog that could not be written defines no formats: while the dataset lays out its
        // columns it is written as without a catalog, so that it names no user format.
        struct CatalogOff {
            int64_t *slot;
            int64_t saved;
            ~CatalogOff() {
                if (slot != nullptr) *slot = saved;
            }
        } catalog_off{nullptr, 0};
        if (catalog_failed) {
            catalog_off.slot = &env->option_slots[option_slot_index(kOptWriteSasCatalog)];
            catalog_off.saved = *catalog_off.slot;
            *catalog_off.slot = 0;
        }
        int32_t rc = writer.open(env);
        if (rc != 0 && writer.has(kWriterOpenFailsLikeFile)) {
            report_output_open_failure(env, path);
            return kOpenNoFile;
        }
        // A writer that asked about a file of its own and was refused answers the refusal.
        if (rc == kOpenCancelled && writer.has(kWriterOpenResultUsed)) return kOpenCancelled;
        if (rc != 0 && writer.has(kWriterOpenResultUsed)) return kOpenWriterFailed;
    }
    if (writer.has(kWriterReopensEncoder)) {
        if (int c = enc_open_output(env, ENC_FROM_MODULE); c != 0) {
            *direct = true;
            return report_encoder_failure(env, c);
        }
    }
    t.write_record = writer.write_record;
    t.records_read = 0.0;
    t.output_open = 1;
    return 0;
}

int open_output(Environment *env, int id, const char *path) {
    TransferState &t = env->transfer;
    t.last_module_error = 0;
    t.message_buffer[0] = '\0';
    t.message = t.message_buffer;

    // Every result but the path check, the case-count check and the encoder's leaves here: a
    // module error recorded during the open turns the result into -1.
    auto leave = [env](int rc) {
        TransferState &s = env->transfer;
        if (rc != 0) mark_output_incomplete(env);
        if (s.last_module_error == 0) {
            s.last_module_error = rc;
            return rc;
        }
        return -1;
    };

    const size_t length = path != nullptr ? std::strlen(path) : 0;
    if (length >= static_cast<size_t>(kPathMax)) {
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tThe output path is too long (%zu bytes), please shorten it to %d bytes or use v.8.3 "
                       "short path instead.",
                       length, kPathMax);
        return KR_ERR_PATH_TOO_LONG;
    }
    if (id == 21) return leave(kOpenRefused);
    if (t.variables == nullptr) return leave(KR_ERR_GENERAL);

    // A finished pre-pass that counted no case has given the count: the writer decides what an
    // empty output is.
    const bool counted = t.optimize_state != nullptr && t.optimize_state->finished != 0;
    if (format_ops(id).has(kFormatNeedsCaseCount) && t.cases_accepted == 0.0 && !counted) {
        if (caller_kind(env) != 0)
            set_message(env, "The output file format requires input data optimization");
        else
            set_message(env, "You must set the number of output cases when writing this kind of file - Either "
                             "optimize or use KR_InitUserDictEx()");
        return KR_ERR_CASE_COUNT;
    }

    char target[kPathMax] = {};
    copy_text_bounded(target, path != nullptr ? path : "", sizeof target);
    if ((id == 38 || id == 62 || id == 75) && !sas_style_keeps_case(env) && lower_case_sas_file_name(target)) {
        send_message(env, kMsgWarnings,
                     "Warning: The filename of the output SAS dataset will be changed to lowercase due to SAS "
                     "requirements (Usage Note 8592)");
    }
    if (const auto rename = format_ops(id).writer.output_name) rename(target, sizeof target);
    if (id == 77) replace_path_extension(target, sizeof target, "csv");

    std::memcpy(t.output_path, target, sizeof t.output_path);
    t.output_format_id = id;
    if (option_flag(env, kOptNumericNames)) number_output_names(env);

    bool direct = false;
    int rc = guarded(
        env, [&] { return open_output_guarded(env, id, &direct); }, [](int) { return KR_ERR_RECOVERY; });
    if (direct) return rc;
    return leave(rc);
}

}  // namespace

bool is_sas_dataset_output(int format_id) {
    return format_id == 20 || format_id == 38 || format_id == 62 || format_id == 75;
}

int32_t output_variable_limit(const Environment *env) {
    switch (env->transfer.output_format_id) {
        case 0: case 1: case 7: case 8: case 10: case 11: case 15: case 23: case 48: case 82:
            return 255;
        case 5:
            return 32;
        case 6:
            return env->transfer.old_version ? 128 : 255;
        case 12:
            return 9999;
        case 14:
            // Stata/SE and MP take as many variables as the file can describe.
            return option_flag(env, kOptWriteStataSe) || env->transfer.stata_se_layout ? 0 : 2047;
        case 33:
            return 900;
        case 65:
            return 1024;
        default:
            return 0;
    }
}

int check_output_limits(Environment *env) {
    TransferState &t = env->transfer;
    int32_t selected = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) ++selected;
    t.laid_out_count = selected;
    const int32_t limit = output_variable_limit(env);
    if (limit == 0 || selected <= limit) return 0;
    if (t.output_format_id == 14)
        set_message(env, "Standard (Intercooled) Stata has limit of 2047 variables, you should select Stata/SE.");
    else
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Too many variables for output file type\n -- The limit is %d variables.", limit);
    t.message = t.message_buffer;
    return 1;
}

void number_output_names(Environment *env) {
    int counter = 1;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (v->label == nullptr) {
            v->label = mem_strdup(env, v->name);
            v->label_length = v->name_length;
        }
        char name[24];
        int n = std::snprintf(name, sizeof name, "V%d", counter++);
        var_set_name(env, v, name, static_cast<size_t>(n));
    }
}

int make_output_names_for_writer(Environment *env, uint8_t max_length, const char *first, const char *other,
                                 const char *last, uint8_t case_mode) {
    const int id = env->transfer.output_format_id;
    // Stata before release 14, the Stata program output and Mplus take ASCII names only.
    const int ascii_only = (id == 14 && option_number(env, kOptOutputVersion) < 14) || id == 41 || id == 64 ? 1 : 0;
    return make_output_field_names(env, max_length, case_mode, nullptr, first, other, last, kNameCounterAlphabet, 0,
                                   kNamesModeLegalize, ascii_only);
}

void replace_path_extension(char *path, size_t size, const char *extension) {
    if (path == nullptr || size == 0) return;
    const size_t base = base_name_start(path);
    size_t end = std::strlen(path);
    // The extension is the part after the last dot of the base name (a leading dot names a file,
    // not an extension).
    for (size_t i = end; i > base + 1; --i) {
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    }
    std::snprintf(path + end, size > end ? size - end : 0, ".%s", extension);
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_OpenOutFile(int handle, int format_id, const char *path) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return open_output(env, format_id, path);
}
