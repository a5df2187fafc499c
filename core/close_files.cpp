// Closing the files of a transfer: the writer finishes its file, the reader frees its state, an
// incomplete output is deleted, and the transfer state is released so that the environment can
// open the next input.
#include <sys/stat.h>

#include <string>

#include "core/close.h"
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/output_staging.h"
#include "core/transfer.h"
#include "formats/registry.h"
#include "formats/sheets_db/db_driver.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"

namespace kr {

namespace {

// What closing answers when it deleted an incomplete output.
constexpr int kOutputDeleted = 17585;

// Outputs whose writers hold the data and write the whole file only now.
bool announces_writing(int id) { return id == 68 || id == 51 || id == 83 || id == 84 || id == 87; }

void send_current_message_as_error(Environment *env) {
    const char *text = env->transfer.message;
    if (text != nullptr && text[0] != '\0') send_message(env, 1u, "%s", text);
}

// Removes the output, but only a regular file: an output path may name a device ("/dev/full",
// "stdout") that must survive a failed transfer.
void remove_output_file(const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) remove_utf8(path);
}

// Files that follow a SAS dataset: the Proc Format program of its value labels and the dataset of
// its extended attributes, each when its option asks for it.
void write_sas_side_files(Environment *env) {
    TransferState &t = env->transfer;
    const SasLibraryServices &sas = sas_library_services();
    if (option_flag(env, kOptWriteSasFormats)) {
        char program[kPathMax] = {};
        if (sas.proc_format_path != nullptr) {
            sas.proc_format_path(env, program, sizeof program);
        } else {
            copy_text_bounded(program, t.output_path, sizeof program);
            replace_path_extension(program, sizeof program, "sas");
        }
        if (!t.value_labels_present) {
            send_message(env, kMsgWarnings,
                         "Warning:You requested Korrapin to write \"Proc Format Program\" file (%s) but since the "
                         "input file does not contains any value labels the file was not written.",
                         static_cast<const char *>(program));
        } else if (sas.write_proc_format_file != nullptr && sas.write_proc_format_file(env, program) == 0) {
            send_message(env, kMsgInfo, "Info:\t\"Proc Format Program\" file was written to %s.",
                         static_cast<const char *>(program));
        }
    }
    if (option_flag(env, kOptWriteSasAttr) && (t.dataset_attributes != nullptr || t.variable_attribute_count > 0) &&
        sas.write_extended_attributes != nullptr)
        sas.write_extended_attributes(env);
}

// The writer's part: its close routine, and the result closing answers because of it.
int close_writer(Environment *env) {
    TransferState &t = env->transfer;
    const WriterOps &writer = format_ops(t.output_format_id).writer;
    if (announces_writing(t.output_format_id) && t.output_file != nullptr)
        send_message(env, 2u, "Info:\tWriting data to the output file %s.", t.output_path);
    const int32_t rc = writer.close != nullptr ? writer.close(env) : 0;
    if (writer.has(kWriterSasSideFiles)) write_sas_side_files(env);
    if (!writer.has(kWriterCloseResultUsed)) return 0;
    // A writer that could not finish its file leaves it incomplete.
    if (rc != 0) mark_output_incomplete(env);
    return rc;
}

// The reader's part: its close routine frees what only it can free (extracted members, temporary
// files), so it runs whatever happened before, a module error included.
void close_reader(Environment *env) {
    TransferState &t = env->transfer;
    if (t.input_open || t.input_state != nullptr) close_input(env);
}

// Names converted more than once mean that two output steps fought over them.
void check_name_conversions(Environment *env) {
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->name_conversions > 1) raise_fatal_error(env, "Names were converted more than once.", "");
    if (env->transfer.names_not_utf8 > 0)
        send_diagnostic(env, "LIB: Info:\tSome tags have encoding, different than UTF-8.");
}

// An optimised transfer must read as many records as its optimisation pass did, when the pass
// was asked to read them all (recs-to-optimize -1); otherwise the output cannot be trusted.
bool optimised_count_differs(Environment *env) {
    const TransferState &t = env->transfer;
    if (option_flag(env, kOptDisableOptRecCount) || t.last_module_error != 0) return false;
    if (is_worksheet_format(t.input_format_id) || t.optimize_state == nullptr) return false;
    if (opt_recs_to_optimize(env) != -1 || t.records_optimized == t.records_read) return false;
    send_message(env, kMsgErrors,
                 "The number of records read from the input file during optimization (%d) did not compare to the "
                 "number of the input records (%d) obtained from the input file during data transfer. The output "
                 "file will be deleted.",
                 static_cast<int>(t.records_optimized), static_cast<int>(t.records_read));
    return true;
}

int close_files(Environment *env) {
    TransferState &t = env->transfer;
    int r = 0;
    guarded(
        env,
        [&] {
            if (t.output_kind & 1) {
                // A database table: the driver commits what was written, or rolls it back after
                // a failure. No file of the output's name is touched.
                if (t.last_module_error != 0) send_current_message_as_error(env);
                r = db_close_output(env, t.last_module_error != 0 || t.output_incomplete != 0);
                t.output_incomplete = 0;
            } else if (t.last_module_error != 0) {
                // A module failed earlier: its file is not finished, only freed.
                send_current_message_as_error(env);
            } else if (t.output_open && t.transfer_mode != 1) {
                r = close_writer(env);
            }
            return 0;
        },
        [&](int) {
            // A writer that stopped while finishing its file leaves it incomplete.
            send_current_message_as_error(env);
            mark_output_incomplete(env);
            return 0;
        });
    close_reader(env);
    guarded(
        env,
        [&] {
            check_name_conversions(env);
            return 0;
        },
        [&](int) {
            send_current_message_as_error(env);
            return 0;
        });

    bool delete_output = false;
    if (t.output_file != nullptr) {
        if ((t.output_file->error_bits & kFileIncompleteOutput) != 0) {
            send_diagnostic(env, "LIB: Incomplete output file was deleted from the disk.");
            delete_output = true;
        }
        // The last buffered bytes are written now; an output that cannot be completed goes.
        const bool failed = fobj_close(t.output_file) != 0;
        t.output_file = nullptr;
        if (failed && !delete_output) {
            format_message(t.message_buffer, sizeof t.message_buffer,
                           "An error occurred while writing the output file\n [%s]\nNormally it happens due to an "
                           "I/O error or lack of available hard drive space.",
                           t.output_path);
            t.message = t.message_buffer;
            send_current_message_as_error(env);
            delete_output = true;
        }
    }
    if (t.output_incomplete && !delete_output) {
        send_diagnostic(env, "LIB: Incomplete output file was deleted from the disk.");
        delete_output = true;
    }
    if (optimised_count_differs(env)) delete_output = true;
    // The programs that describe the data follow only complete data; they rewrite the output
    // path, so a failed output is deleted by the path it was opened with.
    const std::string opened_path = t.output_path;
    if (!delete_output && t.output_open && t.transfer_mode != 1 && t.last_module_error == 0) {
        guarded(
            env,
            [&] { return write_extra_program_files(env); },
            [&](int) {
                send_current_message_as_error(env);
                delete_output = true;
                return 0;
            });
        if (t.output_file != nullptr) {
            // A program the failure left open.
            fobj_close(t.output_file);
            t.output_file = nullptr;
        }
    }
    if (delete_output) {
        send_message(env, kMsgWarnings, "Warning:The incomplete output file will be deleted.");
        // Staged files were never under their final names: a previous file of the name stays.
        if (!staging_holds(env, opened_path.c_str())) remove_output_file(opened_path.c_str());
        for (const std::string &side : t.side_files)
            if (!staging_holds(env, side.c_str())) remove_output_file(side.c_str());
        staging_discard(env);
        r = kOutputDeleted;
    } else if (!t.output_open || t.transfer_mode == 1 || t.last_module_error != 0) {
        // An output that never opened, or was not finished: what it created goes.
        staging_discard(env);
    } else if (staging_finish(env, opened_path.c_str()) != 0) {
        // A whole output that could not take its name is no output.
        r = kOutputDeleted;
    }
    t.output_open = 0;
    t.input_open = 0;

    if (env->unload_xml_at_close == 1 && caller_kind(env) == 0) xml_unload_library(env);
    // The cause of a failure stays readable after the close (the one-call transfer reports only
    // -1 and leaves the reason to KR_GetErrorMsg).
    char kept[kMessageBufferSize];
    copy_text_bounded(kept, current_message(env), sizeof kept);
    ResetEnvironmentState(env, 0);
    set_message(env, kept);
    return r;
}

}  // namespace

void register_side_file(Environment *env, const char *path) {
    if (path != nullptr && path[0] != '\0') env->transfer.side_files.emplace_back(path);
}

bool is_worksheet_format(int format_id) {
    switch (format_id) {
        case 0: case 7: case 11: case 18: case 48: case 54: case 65: case 82:
            return true;
        default:
            return false;
    }
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_CloseFiles(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return close_files(env);
}
