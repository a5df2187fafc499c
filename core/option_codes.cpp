// KR_SetOption: the numeric entry to an environment's settings.
//
// Codes 0-15 and 64-227 store a number or an owned text into the option slots (code - 48 for
// the upper range); codes 16-26 and 229-233 act at once on other parts of the environment;
// codes 27 and 28 set process-wide texts and are taken before the handle is looked at.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_bridges.h"
#include "core/option_codes.h"
#include "core/option_slots.h"
#include "core/options.h"
#include "core/type_change.h"
#include "core/utilities.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/text/text_settings.h"
#include "platform/encoder.h"
#include "platform/library_binding.h"
#include "platform/encoding_names.h"

namespace kr {

int32_t g_sampling_seed = 0;

namespace {

// A caller's code-21 text is only tested for presence, never read; keeping the caller's pointer
// would leave it dangling once the caller frees it, so presence is kept as this marker.
constexpr char kWorksheetCheckMarker[] = "";

void replace_process_text(char **slot, const char *text) {
    if (text == nullptr) {
        std::free(*slot);
        *slot = nullptr;
        return;
    }
    replace_owned_string(slot, text, 1);
}

// Codes 25 and 26: the encoding name of one side, with the report the caller sees.
int set_encoding_name(Environment *env, int code, const char *text) {
    bool input = code == 25;
    char *&field = input ? env->transfer.input_encoding_name : env->transfer.output_encoding_name;
    const char *found = nullptr;
    int rc = guarded(env, -1, [&] {
        found = enc_canonical_name(text);
        return 0;
    });
    // The canonical spellings are the name tables' own texts, never owned by the environment.
    field = nullptr;
    if (rc != 0) return -1;
    // "system" (the default) names nothing: the field stays empty, so that a reader can tell a
    // caller's choice from the default and read a file in the code page its programs wrote; the
    // encoder opener takes the system code set for an empty field.
    const bool system = text != nullptr && (::strcasecmp(text, "system") == 0 || ::strcasecmp(text, "CHAR") == 0);
    if (found != nullptr) {
        if (!system) field = const_cast<char *>(found);
        send_message(env, kMsgInfo, "%s%s[%s]", "Info:\t",
                     input ? "User defined input encoding is set to:  " : "User defined output encoding is set to:  ",
                     found);
        return 0;
    }
    const char *given = text != nullptr ? text : "";
    if (input) {
        send_message(env, kMsgErrors, "%s%s%s\n%s%s%s", "Error:\t",
                     "Invalid paramater (input encoding name)  in 'set' command: ", given, "Default codepage (",
                     enc_system_charset(), ") will be used instead.");
    } else {
        send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:",
                     "Invalid paramater (output encoding name)  in 'set' command: ", given, "\nDefault codepage (",
                     enc_system_charset(), ") will be used instead.");
    }
    return -1;
}

int direct_code(Environment *env, int code, int32_t value, const char *text) {
    TextOptions &t = env->text_options;
    switch (code) {
        case 16: g_sampling_seed = value; return 0;
        case 17: txt_set_delimiter_dir(t, value, 1); return 0;
        case 18: txt_set_delimiter_dir(t, value, 0); return 0;
        case 19: txt_set_quote_char_dir(t, value, 1); return 0;
        case 20: txt_set_quote_char_dir(t, value, 0); return 0;
        case 21:
            env->transfer.worksheet_check_text = text != nullptr ? kWorksheetCheckMarker : nullptr;
            env->transfer.worksheet_check_value = value;
            return 0;
        case 22: t.mode = value == 2 ? 1 : 5; return 0;
        case 23: return wks_set_page_by_name(env, text);
        case 24: env->transfer.transfer_mode = value; return 0;
        case 25:
        case 26: return set_encoding_name(env, code, text);
        case 229: return bridge_stream_copy(env, text);
        case 230: return change_variable_type(env, text, value);
        case 231: {
            // The caller passes the address of a 32-bit number as the text.
            uint32_t sum = 0;
            if (text == nullptr || bridge_dictionary_checksum(env, &sum) != 0) return -1;
            std::memcpy(const_cast<char *>(text), &sum, sizeof sum);
            return 0;
        }
        case 232: {
            Variable *v = var_at(env, value);
            if (v == nullptr) return -1;
            return (v->flags & kVarTypeRequested) ? 1 : 0;
        }
        case 233: return 0;
        default: return -1;
    }
}

}  // namespace

int OptionSlots(Environment *env, int slot, int32_t value, const char *text) {
    if (slot < 0 || slot >= kOptionSlotCount) return -1;
    int64_t &cell = env->option_slots[slot];
    int32_t &owned = env->option_slot_owned[slot];
    if (text != nullptr) {
        char *current = owned ? reinterpret_cast<char *>(cell) : nullptr;
        replace_owned_string(&current, text, owned);
        cell = reinterpret_cast<int64_t>(current);
        owned = 1;
        return 0;
    }
    if (owned) {
        std::free(reinterpret_cast<char *>(cell));
        owned = 0;
    }
    if (slot == option_slot_index(kOptMaxStringLength) && value > kMaxStringLengthCap) value = kMaxStringLengthCap;
    cell = value;
    return 0;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_SetOption(int handle, int code, int value, const char *text) {
    if (code == 27) {
        // Environment 0 may hold the old text as its process text; it then keeps it and frees
        // it when it closes.
        Environment *first = env_lookup(0);
        if (first != nullptr && first->process_text == g_option27_text && g_option27_text != nullptr &&
            (text == nullptr || std::strcmp(text, g_option27_text) != 0)) {
            g_option27_text = nullptr;
        }
        replace_process_text(&g_option27_text, text);
        return 0;
    }
    if (code == 28) {
        // The file name the XML library is loaded under; null or empty restores the default.
        return xml_set_library_name(text != nullptr && *text != '\0' ? text : nullptr) ? 0 : -1;
    }
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    int slot = option_slot_index(code);
    if (slot >= 0) return OptionSlots(env, slot, value, text);
    if ((code >= 16 && code <= 26) || (code >= 229 && code <= 233)) return direct_code(env, code, value, text);
    return -1;
}
