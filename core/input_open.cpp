// Opening the input: the path and format id are recorded, the input encoder and the general
// arena made ready, the input opened the way its format needs (a file object, the worksheet
// reader, a database driver or the module itself) and, for containers, the members listed.
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/input.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/name_template.h"
#include "formats/registry.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"

namespace kr {

namespace {

constexpr int32_t kInputBufferSize = 32767;
constexpr int32_t kInputKindDatabase = 1;
constexpr int32_t kInputKindWorksheet = 2;

FileObject *default_opener(Environment *env, const char *path, const char *mode, int32_t buffer_size) {
    return fobj_open(env, path, mode, buffer_size);
}

InputFileOpener g_opener = default_opener;

void put_message(Environment *env, const std::string &text) { set_message(env, text.c_str()); }

template <class... Args>
void put_formatted(Environment *env, FormatFor<Args...> format, Args... args) {
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer, format, args...);
    t.message = t.message_buffer;
}

void reset_error_state(Environment *env) {
    TransferState &t = env->transfer;
    t.message = kNoMessageAvailable;
    t.driver_message[0] = '\0';
    t.message_buffer[0] = '\0';
    t.last_module_error = 0;
}

// A module left a message of its own when the message is no longer the one opening installed.
bool module_left_message(const Environment *env) {
    const char *m = current_message(env);
    return *m != '\0' && std::strcmp(m, kNoMessageAvailable) != 0;
}

void report_long_path(Environment *env, size_t length) {
    put_formatted(env,
                  "Error:\tThe input path is too long (%zu bytes), please shorten it to %d bytes or use v.8.3 "
                  "short path instead.",
                  length, kPathMax - 1);
}

// The answer to a file that could not be opened: -2 when it exists (it is held by another
// program), -1 when it does not.
int not_found(Environment *env, const char *path) {
    if (access_utf8(path, F_OK) == 0) {
        put_formatted(env, "Can't open: %s - It is being used by another application.", path);
        return KR_ERR_BUSY;
    }
    put_formatted(env, "The file: %s does not exist.", path);
    return KR_ERR_GENERAL;
}

int open_file_object(Environment *env, const char *path, int32_t buffer_size) {
    TransferState &t = env->transfer;
    fobj_close(t.input_file);
    t.input_file = g_opener(env, path, "rb", buffer_size);
    return t.input_file != nullptr ? 0 : not_found(env, path);
}

int open_worksheet(Environment *env, const FormatOps &ops, const char *path) {
    TransferState &t = env->transfer;
    // The probe: the existence test, unless the caller switched it off (KR_SetOption code 21).
    if (t.worksheet_check_text == nullptr) {
        FileObject *probe = g_opener(env, path, "rb", 0);
        if (probe == nullptr) return not_found(env, path);
        fobj_close(probe);
    }
    t.input_kind |= kInputKindWorksheet;
    int r = ops.reader.open != nullptr ? ops.reader.open(env) : -1;
    if (r == 0) {
        t.input_is_worksheet = 1;
        return 0;
    }
    if (t.message_buffer[0] == '\0') put_formatted(env, "Error Reading Worksheet File: %s", path);
    return KR_ERR_GENERAL;
}

int open_database(Environment *env, const FormatOps &ops) {
    TransferState &t = env->transfer;
    t.input_kind |= kInputKindDatabase;
    t.driver_message[0] = '\0';
    int r = ops.reader.open != nullptr ? ops.reader.open(env) : -1;
    if (r == 0) return 0;
    if (t.driver_message[0] != '\0') t.message = t.driver_message;
    else set_message(env, "Error opening database file");
    return KR_ERR_GENERAL;
}

// Step 9: the input by format id.
int open_by_format(Environment *env, const FormatOps &ops, const char *path) {
    if (ops.has(kFormatWorksheet)) return open_worksheet(env, ops, path);
    if (ops.has(kFormatDatabase)) return open_database(env, ops);
    if (ops.has(kFormatNoInputFile)) {
        fobj_close(env->transfer.input_file);
        env->transfer.input_file = nullptr;
        int r = ops.reader.open != nullptr ? ops.reader.open(env) : -1;
        return r == 0 ? 0 : not_found(env, path);
    }
    if (ops.has(kFormatOwnEncoding)) enc_close_input(env);
    return open_file_object(env, path, ops.has(kFormatUnbufferedInput) ? 0 : kInputBufferSize);
}

// The container's message texts hold a %s (path), a %d (code) and maybe a second %s (the
// module's message), in that order; they are filled here so that no text from a file is ever
// read as a format.
std::string fill_pre_open_text(const char *text, const char *path, int code, const std::string &module_message) {
    std::string out;
    int texts = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += texts++ == 0 ? path : module_message;
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(code);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Step 11: containers open their directory and list their members.
int pre_open(Environment *env, const ReaderOps &r, const char *path) {
    if (r.pre_open == nullptr) return 0;
    int code = r.pre_open(env);
    bool failed = code != 0;
    if (!failed && r.pre_open_count != nullptr && r.pre_open_count(env) < 1) failed = true;
    if (!failed) return 0;

    std::string module_message = module_left_message(env) ? current_message(env) : std::string{};
    switch (r.pre_open_report) {
        case PreOpenReport::plain:
            break;
        case PreOpenReport::keep_module:
            if (module_message.empty()) put_message(env, fill_pre_open_text(r.pre_open_text, path, code, {}));
            break;
        case PreOpenReport::append_module:
            if (!module_message.empty())
                put_message(env, fill_pre_open_text(r.pre_open_text_with_module, path, code, module_message));
            else
                put_message(env, fill_pre_open_text(r.pre_open_text, path, code, {}));
            break;
    }
    return KR_ERR_GENERAL;
}

int open_input(Environment *env, int handle, int format_id, const char *path_argument) {
    TransferState &t = env->transfer;
    const char *path = path_argument != nullptr ? path_argument : "";

    reset_error_state(env);
    // A new input starts from a clean environment: whatever the last transfer left is closed
    // as closing the files does (the writer finishes, the reader frees its state).
    if (t.variables != nullptr || t.input_open) {
        KR_CloseFiles(handle);
        reset_error_state(env);
    }

    size_t length = std::strlen(path);
    if (length >= static_cast<size_t>(kPathMax)) {
        report_long_path(env, length);
        return KR_ERR_PATH_TOO_LONG;
    }

    if (mem_general_arena_create(env) != 0) {
        set_message(env, "Error:\tThe memory for the input file could not be allocated.");
        return KR_ERR_GENERAL;
    }
    t.arenas_in_use = 1;

    const FormatOps &ops = format_ops(format_id);
    char expanded[kPathMax];
    if (ops.has(kFormatPathTemplate)) {
        std::string result;
        expand_name_template(t.input_path, t.output_path, path, result);
        if (result.size() >= static_cast<size_t>(kPathMax)) {
            report_long_path(env, result.size());
            return KR_ERR_PATH_TOO_LONG;
        }
        std::memcpy(expanded, result.c_str(), result.size() + 1);
    } else {
        std::memcpy(expanded, path, length + 1);
    }

    copy_text_bounded(t.input_path, expanded, sizeof t.input_path);
    t.input_format_id = format_id;
    // The kind marks describe this input alone: an earlier open that failed (and so was never
    // closed) must not leave a worksheet's or database's mark on it.
    t.input_kind = 0;
    t.input_is_worksheet = 0;

    return guarded(env, KR_ERR_GENERAL, [&]() -> int {
        if (enc_open_input(env, ENC_FROM_ENTRY) != 0) {
            put_formatted(env,
                          "Error:\tThe input encoder  was not open, the error code  %d\nThe input file can not be "
                          "processed, please check the log for details.",
                          KR_ERR_ENCODER);
            return KR_ERR_ENCODER;
        }
        int r = open_by_format(env, ops, t.input_path);
        if (r != 0) return r;
        t.records_written = 0;
        t.input_case_count = 0;
        t.input_case_count_stated = 0;
        t.percent_per_case = 0;
        t.input_open = 1;
        return pre_open(env, ops.reader, t.input_path);
    });
}

}  // namespace

void input_file_opener_for_testing(InputFileOpener opener) { g_opener = opener != nullptr ? opener : default_opener; }

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_OpenInputFile(int handle, int format_id, const char *path) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, KR_ERR_GENERAL, [&] { return open_input(env, handle, format_id, path); });
}

extern "C" KR_API int KR_GetNCases(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const TransferState &t = env->transfer;
    return t.input_open && (t.input_case_count != 0 || t.input_case_count_stated != 0) ? t.input_case_count
                                                                                        : KR_ERR_GENERAL;
}
