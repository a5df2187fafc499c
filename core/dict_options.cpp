// KR_SetDictOption and KR_GetDatasetInfo: the option family's entries for what is not a single
// setting (message levels, catalog tolerance, imports, output label and case count) and the
// numbered questions about the open dataset and the environment.
#include <cstdio>
#include <strings.h>

#include <cstring>

#include "core/environment.h"
#include "core/errors.h"
#include "core/dictionary.h"
#include "core/memory.h"
#include "core/option_bridges.h"
#include "core/selection.h"
#include "formats/registry.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "core/option_slots.h"
#include "formats/matlab_r/rda_settings.h"
#include "formats/sas_library/cport_read.h"
#include "formats/sheets_db/db_driver.h"

using namespace kr;

namespace {

// Longest text an answer copies into a caller's buffer, its NUL included.
constexpr size_t kInfoTextSize = KR_INFO_TEXT_SIZE;

int32_t g_debug_level = 0;

bool is_r_output(int32_t id) { return id == 51 || id == 83 || id == 84; }
constexpr int32_t kCportInput = 49;
constexpr int32_t kRWorkspace = 51;

// The message-level letters and the category masks they give.
int set_message_level(Environment *env, const char *text) {
    if (std::strlen(text) != 1) return -6;
    uint32_t mask;
    switch (text[0]) {
        case ',': return -7;
        case 'd': mask = KR_CAT_DATA; break;
        case 'e': mask = KR_CAT_ERRORS; break;
        case 'n': mask = 0; break;
        case 'v': mask = 0x3FFFFFFFu; break;
        case 'w': mask = 0x0FFFFFFFu; break;
        default: return 0;
    }
    env->info_categories[2] = mask;
    env->info_categories[3] = 1;
    return 0;
}

// Only the text's first byte counts; a shorter text than a word must not be read past its end.
int32_t lowest_byte_is_one(const char *address) { return static_cast<unsigned char>(address[0]) == 1 ? 1 : 0; }

size_t copy_text(char *out, const char *text, bool terminate) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    size_t room = terminate ? kInfoTextSize - 1 : kInfoTextSize;
    if (n > room) n = room;
    if (n > 0) std::memcpy(out, text, n);
    if (terminate) out[n] = '\0';
    return n;
}

// Whether the first encoder slot of an area opens from the named encoding to UTF-8; the slot is
// closed again either way.
bool encoder_opens(Environment *env, bool input, const char *name) {
    int area = input ? kInputArea : kOutputArea;
    enc_close(env, area, 0);
    bool ok = false;
    guarded(env, -1, [&] {
        ok = enc_open_aux(env, area, 0, name, "UTF-8") == 0;
        return 0;
    });
    enc_close(env, area, 0);
    return ok;
}

uint32_t counter(const Environment *env, int i) { return env->transfer.encoding_error_counts[i]; }

// Counters in transcoder order: input names, labels, value labels, value values, format names,
// informat names, data, file label; output file label, names, labels, value labels, value
// values, records.
int counter_of_item(int item) {
    if (item >= 104 && item <= 110) return item - 104;
    if (item == 119) return 7;
    if (item == 120) return 8;
    if (item >= 112 && item <= 116) return item - 112 + 9;
    return -1;
}

}  // namespace

extern "C" KR_API int KR_SetDictOption(int handle, int code, int value, const char *text) {
    if (handle < 0 || handle >= g_environment_table.capacity) return KR_ERR_BAD_HANDLE;
    Environment *env = env_lookup(handle);
    if (env == nullptr) return -1;
    TransferState &t = env->transfer;
    switch (code) {
        case 1:
            if (text == nullptr) return -5;
            if (value == 1) return set_message_level(env, text);
            if (value == 2 || value == 3) {
                env->info_categories[value == 2 ? 1 : 0] = static_cast<uint32_t>(lowest_byte_is_one(text));
                env->info_categories[3] = 1;
                return 0;
            }
            return -5;
        case 4: {
            // The user-format import on its own, after the dictionary was read.
            const SasLibraryServices &sas = sas_library_services();
            if (sas.load_user_formats == nullptr) return -1;
            return guarded(env, -1, [&] { return sas.load_user_formats(env); });
        }
        case 5:
        case 6:
        case 7:
        case 8:
            // The catalogs of a CPORT library (count, select the first, name by number, select by name).
            if (t.input_format_id != kCportInput) return 0;
            return guarded(env, -1, [&] { return cport_catalog_option(env, code, value, const_cast<char *>(text)); });
        case 9: return is_r_output(t.output_format_id) ? rda_set_object_name(env, text) : 0;
        case 10:
            if (t.output_format_id == kRWorkspace) t.r_output_flag = 1;
            return 0;
        case 11:
            t.message = t.message_buffer;
            return type_request_list(env, text, value);
        case 12: release_transfer(env); return 0;
        case 15: {
            if (text == nullptr || *text == '\0') return 0;
            return guarded(env, -1, [&] {
                if (char *copy = mem_strdup(env, text)) t.file_label = copy;
                return 0;
            });
        }
        case 16: t.cases_accepted = value; return 0;
        case 17:
            if (t.output_file != nullptr) t.output_file->error_bits |= static_cast<uint32_t>(value);
            return 0;
        default: return -5;
    }
}

extern "C" KR_API int KR_GetDatasetInfo(int handle, int item, int *number, void *text) {
    if (handle < 0 || handle >= g_environment_table.capacity) return -2;
    Environment *env = env_lookup(handle);
    if (env == nullptr) return -1;
    if (item == -1) return 0;
    if (number == nullptr) return -1;
    TransferState &t = env->transfer;
    char *buffer = static_cast<char *>(text);
    switch (item) {
        case 0:
            if (t.declared_encoding_code == 0) return -9;
            *number = t.declared_encoding_code;
            return 0;
        case 1: {
            size_t n = strnlen(t.declared_encoding_text, sizeof t.declared_encoding_text);
            if (n == 0) return -9;
            if (*number < 0 || n >= static_cast<size_t>(*number)) return -10;
            char *out = text != nullptr ? *static_cast<char **>(text) : nullptr;
            if (out == nullptr) return -8;
            std::memcpy(out, t.declared_encoding_text, n);
            return 0;
        }
        case 2: {
            *number = 3;
            if (env->input_driver == nullptr || buffer == nullptr) return 0;
            for (const DbTable &tab : env->input_driver->tables)
                if (strcasecmp(tab.name.c_str(), buffer) == 0) {
                    *number = tab.type;
                    break;
                }
            return 0;
        }
        case 4: {  // the row compression of a SAS 7-9 input: 0 none, 1 RLE, 2 RDC
            const int32_t kind = input_compression_kind(env);
            if (kind < 0) return -8;
            *number = kind;
            return 0;
        }
        case 3: {  // the kind of an R input's selected object
            const int32_t kind = input_object_kind(env);
            if (kind < 0) return -8;
            *number = kind;
            return 0;
        }
        case 6:  // the class of a Matlab input's member
            if (buffer == nullptr) return -8;
            return input_object_class(env, *number, buffer);
        case 5: {  // the kind of a GenStat input's selected spreadsheet
            int32_t kind = 0;
            const int32_t r = input_sheet_kind(env, &kind);
            if (r == 0) *number = kind;
            return r;
        }
        case 100: {
            if (buffer == nullptr) return -8;
            const char *name = nullptr;
            if (*number == 1) {
                const Encoder *e = enc_slot(env, kInputArea, 0);
                name = t.file_input_encoding != nullptr ? t.file_input_encoding : e != nullptr ? e->from_name : nullptr;
            } else if (*number == 2) {
                const Encoder *e = enc_slot(env, kOutputArea, 0);
                name = t.forced_output_encoding != nullptr ? t.forced_output_encoding : e != nullptr ? e->to_name : nullptr;
            }
            if (name != nullptr) copy_text(buffer, name, true);
            return 0;
        }
        case 101:
        case 102: {
            const FileObject *f = item == 101 ? t.output_file : t.input_file;
            if (f != nullptr && f->error_bits != 0) *number = static_cast<int>(f->error_bits);
            return 0;
        }
        case 103: {
            uint32_t sum = counter(env, 7);
            for (int i = 0; i <= 6; ++i) sum += counter(env, i);
            *number = static_cast<int>(sum);
            return 0;
        }
        case 111: {
            uint32_t sum = counter(env, 8);
            for (int i = 9; i <= 13; ++i) sum += counter(env, i);
            *number = static_cast<int>(sum);
            return 0;
        }
        case 104: case 105: case 106: case 107: case 108: case 109: case 110:
        case 112: case 113: case 114: case 115: case 116: case 119: case 120:
            *number = static_cast<int>(counter(env, counter_of_item(item)));
            return 0;
        case 117: {
            if (env->input_driver == nullptr || buffer == nullptr || *number < 0) return 0;
            const std::vector<DbTable> &tables = env->input_driver->tables;
            if (static_cast<size_t>(*number) >= tables.size()) return 0;
            const std::string &name = tables[static_cast<size_t>(*number)].name;
            if (name.empty()) std::memset(buffer, 0, 8);
            else copy_text(buffer, name.c_str(), false);
            return 0;
        }
        case 118: {
            *number = 0;
            for (Variable *v = t.variables; v != nullptr; v = v->next)
                if (var_is_string(v)) *number = 1;
            return 0;
        }
        case 121: *number = option_number(env, kOptEncErrorLimit); return 0;
        case 122:
            if (buffer == nullptr) return -8;
            copy_text(buffer, enc_system_charset(), true);
            return 0;
        case 123:
        case 124:
            *number = 0;
            if (buffer != nullptr) *number = encoder_opens(env, item == 123, buffer) ? 1 : 0;
            return 0;
        case 125:
            *number = 0;
            if (env->process_text != nullptr && buffer != nullptr) {
                copy_text(buffer, env->process_text, true);
                *number = 1;
            }
            return 0;
        case 126:
        case 127: return db_dataset_info(env, item, number, text);  // the DBMS name and version
        case 128: {
            int code = *number;
            if (code >= 16 && code <= 63) return 0;
            if (code < 0 || code > 131) return -8;
            return option_number(env, code);
        }
        case 129: *number = env->os_bits; return 0;
        case 130: {
            if (t.variables == nullptr) return -8;
            Variable *v = var_at(env, *number);
            if (v == nullptr) return -11;
            int32_t width = v->column_width;
            if (buffer != nullptr) {
                unsigned char le[4] = {static_cast<unsigned char>(width), static_cast<unsigned char>(width >> 8),
                                       static_cast<unsigned char>(width >> 16), static_cast<unsigned char>(width >> 24)};
                std::memcpy(buffer, le, 4);
            }
            return 0;
        }
        case 132: g_debug_level = *number; return 0;
        case 133: *number = 0; return 0;
        case 134: *number = t.no_optimization; return 0;
        default: return -8;
    }
}
