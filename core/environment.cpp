#include "core/environment.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/output_staging.h"
#include "core/platform_checks.h"
#include "core/transfer.h"
#include "formats/packages/com_init.h"
#include "formats/sheets_db/db_driver.h"
#include "formats/text/text_settings.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"
#include "platform/memfile.h"

namespace kr {

EnvironmentTable g_environment_table;
int32_t g_process_ole_state = 0;
char *g_option27_text = nullptr;

namespace {

constexpr int kTableGrowth = 255;
constexpr char kVersionText[] = "1.0.0.0";

void free_option_texts(Environment *env) {
    for (int i = 0; i < kOptionSlotCount; ++i) {
        if (env->option_slot_owned[i]) {
            std::free(reinterpret_cast<char *>(env->option_slots[i]));
            env->option_slots[i] = 0;
            env->option_slot_owned[i] = 0;
        }
    }
}

void copy_ole_state_to_environments() {
    EnvironmentTable &t = g_environment_table;
    if (t.environments == nullptr) return;
    for (int i = 0; i < t.capacity && t.environments[i] != nullptr; ++i)
        t.environments[i]->ole_state = g_process_ole_state;
}

// Replaces the slot array with one 255 slots larger; handles keep their indices.
bool grow_table() {
    EnvironmentTable &t = g_environment_table;
    t.growing = 1;
    auto **bigger = static_cast<Environment **>(std::calloc(t.capacity + kTableGrowth, sizeof(Environment *)));
    if (bigger == nullptr) {
        t.growing = 0;
        return false;
    }
    std::memcpy(bigger, t.environments, sizeof(Environment *) * t.capacity);
    std::free(t.environments);
    t.environments = bigger;
    t.capacity += kTableGrowth;
    t.growing = 0;
    return true;
}

// Steps 6 onward of opening, for a record already in its slot. Answers the handle or a code.
// Runs inside the open's recovery point, so a fatal error of any step answers -1.
int finish_open(Environment *env, int slot, int flags) {
    if (flags & KR_ENV_UNLOAD_XML_AT_CLOSE) env->unload_xml_at_close = 1;

    env->memory_files = new (std::nothrow) MemoryFileStore();
    env->fetch_record = FetchRecord;
    env->fetch_record_default = FetchRecord;
    if (env->memory_files == nullptr || memfile_store_init(4096, 32, 0, env->memory_files) != 0) return -3;

    if (slot == 0) {
        if (g_option27_text != nullptr) env->process_text = g_option27_text;
        if (enc_bind_iconv(env) != 0) return -4;
    }
    env->os_bits = platform_os_bits(env);
    env->ole_state = g_process_ole_state;
    txt_set_defaults(env);
    if (flags & KR_ENV_APPLY_OPTIONS) KR_ApplyOptionDefaults(slot, 0, 0);
    date_names_init(env);
    g_environment_table.live_count++;
    return slot;
}

// Steps 2 to 8 of closing: releases everything the record owns, the record itself excepted. The
// process text of slot 0 goes only when the environment really closes.
void release_environment(Environment *env, int handle, bool closing) {
    if (env->input_driver != nullptr) db_free_driver_block(env, env->input_driver, 1);
    if (env->output_driver != nullptr) db_free_driver_block(env, env->output_driver, 0);
    env->input_driver = env->output_driver = nullptr;
    txt_free_formats(env);
    free_option_texts(env);
    // Files of the transfer may live in the memory-file store: release them before it goes.
    release_transfer(env);
    if (env->memory_files != nullptr) memfile_store_shutdown(env->memory_files);
    if (closing && handle == 0 && g_option27_text != nullptr) {
        if (env->process_text != nullptr && env->process_text != g_option27_text)
            std::free(const_cast<char *>(env->process_text));
        std::free(g_option27_text);
        g_option27_text = nullptr;
    }
    env->process_text = nullptr;
    delete env->memory_files;
    env->memory_files = nullptr;
}

// Frees the record and its slot; the last environment takes the table with it.
void free_slot(Environment *env, int handle) {
    EnvironmentTable &t = g_environment_table;
    delete env;
    t.environments[handle] = nullptr;
    if (t.live_count <= 0) {
        t.live_count = 0;
        std::free(t.environments);
        t.environments = nullptr;
        t.capacity = 0;
    }
}

// A failed open gives its slot back: a record the caller never received a handle for must not
// stay in the table (it would count as a valid handle and outlive the last close).
void discard_failed_open(Environment *env, int slot) {
    release_environment(env, slot, false);
    free_slot(env, slot);
}

int open_environment(int flags) {
    EnvironmentTable &t = g_environment_table;
    for (;;) {
        if (t.growing) return KR_ERR_BUSY;
        if (t.environments == nullptr) {
            t.environments = static_cast<Environment **>(std::calloc(kTableGrowth, sizeof(Environment *)));
            if (t.environments == nullptr) return KR_ERR_GENERAL;
            t.capacity = kTableGrowth;
        }
        if (flags & KR_ENV_LOAD_OPTION_DEFAULTS) InitOptionTable();
        int slot = 0;
        while (slot < t.capacity && t.environments[slot] != nullptr) ++slot;
        if (slot == t.capacity) {
            if (!grow_table()) return KR_ERR_GENERAL;
            continue;  // the whole open starts again, option defaults included
        }
        auto *env = new (std::nothrow) Environment();
        if (env == nullptr) return KR_ERR_BUSY;
        t.environments[slot] = env;
        int rc = guarded(env, KR_ERR_GENERAL, [&] { return finish_open(env, slot, flags); });
        if (rc < 0) discard_failed_open(env, slot);
        return rc;
    }
}

}  // namespace

Environment::~Environment() { staging_discard(this); }

void release_transfer(Environment *env) {
    TransferState &t = env->transfer;
    // Whatever the closing steps left open goes now: file objects, converters and arenas, and
    // the temporary files of an output that was never finished.
    fobj_close(t.input_file);
    fobj_close(t.output_file);
    t.input_file = t.output_file = nullptr;
    staging_discard(env);
    enc_close_all(env);
    if (t.general_arena != nullptr || t.variable_arena != nullptr) mem_arenas_destroy(env);
    t = TransferState{};
}

Environment *env_lookup(int handle) {
    const EnvironmentTable &t = g_environment_table;
    if (t.environments == nullptr || handle < 0 || handle >= t.capacity) return nullptr;
    return t.environments[handle];
}

Environment *env_from_handle(int handle) { return g_environment_table.environments[handle]; }

int env_to_handle(const Environment *env) {
    const EnvironmentTable &t = g_environment_table;
    if (env == nullptr || t.environments == nullptr) return -1;
    for (int i = 0; i < t.capacity; ++i)
        if (t.environments[i] == env) return i;
    return -1;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_OpenEnvironmentEx(int flags) {
    try {
        return open_environment(flags);
    } catch (...) {
        return KR_ERR_GENERAL;
    }
}

extern "C" KR_API int KR_OpenEnvironment(void) {
    return KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
}

extern "C" KR_API int KR_CloseEnvironment(int handle) {
    EnvironmentTable &t = g_environment_table;
    if (t.growing) return KR_ERR_BUSY;
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_GENERAL;

    try {
        release_environment(env, handle, true);
    } catch (...) {
        // Releasing never reports failure: the record and its slot go whatever happened.
    }
    --t.live_count;
    bool last = t.live_count <= 0;
    free_slot(env, handle);
    if (last) option_table_free_values();
    return 0;
}

extern "C" KR_API const char *KR_GetDLLVersion(void) { return kVersionText; }

extern "C" KR_API void KR_SetWindowHandle(int handle, int64_t window_handle) {
    if (Environment *env = env_lookup(handle)) env->window_handle = window_handle;
}

extern "C" KR_API int KR_OLE_Init(int mode) {
    int32_t &s = g_process_ole_state;
    switch (mode) {
        case 1:
            if (s == 0) com_init_once(&s);
            if (s == 1) copy_ole_state_to_environments();
            break;
        case 2:
            if (s == 0) {
                s = 1;
                copy_ole_state_to_environments();
            }
            break;
        case -1:
        case -2:
            if (s != 0) {
                s = 0;
                copy_ole_state_to_environments();
            }
            break;
        case -3:
            s = 0;
            copy_ole_state_to_environments();
            break;
        default:
            break;
    }
    return s;
}

extern "C" KR_API int KR_OleNoInit(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    env->ole_state = 1;
    return 0;
}
