#include "core/option_bridges.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

#include "core/dictionary.h"
#include "core/options.h"

namespace kr {

namespace {
int32_t g_sampling_seed = 0;
}  // namespace

bool bridge_message_wanted(const Environment *env, int kind, uint32_t category) {
    if (env->info_function == nullptr) return false;
    if (kind == 4) return (env->info_enable & 4u) != 0 && (env->info_categories[2] & 1u) != 0;
    return (env->info_enable & 1u) != 0 && (env->info_categories[2] & category) != 0;
}

void bridge_send_message(Environment *env, int kind, uint32_t category, const char *text) {
    if (!bridge_message_wanted(env, kind, category)) return;
    env->info_function(kind, text, static_cast<int>(kind == 4 ? 1u : category), env->info_user_data);
}

int bridge_set_date_pattern(int handle, int kind, int index, const char *text) {
    return KR_SetDateFmt(handle, kind, index, text);
}

// The missing-value texts of text files are kept by the dictionary accessors.
int bridge_set_na_string(int handle, int side, const char *text) { return KR_SetNaString(handle, side, text); }

const char *bridge_system_charset() {
    const char *name = nl_langinfo(CODESET);
    return (name != nullptr && *name != '\0') ? name : "ANSI_X3.4-1968";
}

// Until the encoding-name tables answer, only the names every system has are known.
const char *bridge_canonical_encoding(Environment *, const char *name) {
    if (name == nullptr) return nullptr;
    if (opt_equal_nocase(name, "system") || opt_equal_nocase(name, "CHAR")) return bridge_system_charset();
    if (opt_equal_nocase(name, "utf-8")) return "utf-8";
    return nullptr;
}

void bridge_set_sampling_seed(int32_t seed) { g_sampling_seed = seed; }

int bridge_stream_copy(Environment *, const char *) { return -1; }

int bridge_change_variable_type(Environment *, const char *, int32_t) { return -1; }

int bridge_dictionary_checksum(Environment *, uint32_t *) { return -1; }

int bridge_variable_type_requested(Environment *, int32_t) { return -1; }

// The dictionary is not reachable from the settings exports yet: no index names a variable.
int bridge_variable_to_string(Environment *, int32_t, int32_t) { return -1; }
int bridge_set_column_width(Environment *, int32_t, int32_t) { return -1; }
int bridge_column_width(Environment *, int32_t, int32_t *) { return -1; }
int bridge_set_cell_note(Environment *, int32_t, const char *, int32_t) { return -1; }
int bridge_storage_type(Environment *, int32_t) { return -1; }
int bridge_request_storage_type(Environment *, int32_t, int32_t) { return -1; }
int bridge_has_string_variable(Environment *env) {
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (var_is_string(v)) return 1;
    return 0;
}
bool bridge_encoding_opens(Environment *, bool, const char *name) {
    const char *from = bridge_canonical_encoding(nullptr, name);
    iconv_t cd = iconv_open("UTF-8", from != nullptr ? from : name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

char *bridge_arena_copy(Environment *, const char *) { return nullptr; }

}  // namespace kr
