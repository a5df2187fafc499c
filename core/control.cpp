// KR_Control: the small requests that the library family's own programs make of an environment.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/environment.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/output_staging.h"
#include "core/platform_checks.h"
#include "core/progress.h"
#include "platform/date_names.h"
#include "platform/encoder.h"

namespace kr {

namespace {

// Option codes from 64 address slot code - 48.
constexpr int kHighOptionCode = 64;
constexpr int kHighOptionShift = 48;
// The commands that fill a caller's buffer get no size with it; they write at most this much.
constexpr size_t kControlTextMax = 255;

constexpr char kTestLine[] = "we are testing !!! \n";

// The commands that need no environment.
int control_without_env(int command, int64_t argument) {
    switch (command) {
        case 3: {
            auto *buffer = reinterpret_cast<char *>(argument);
            if (buffer == nullptr) return -1;
            const char *name = enc_system_charset();
            size_t n = name != nullptr ? strnlen(name, kControlTextMax) : 0;
            if (n > 0) std::memcpy(buffer, name, n);
            buffer[n] = '\0';
            return 0;
        }
        case 5:
            option_table_free_values();
            return 0;
        case 8:
            return LookupDbParameter(reinterpret_cast<const char *>(argument));
        case 9:
            return std::fputs(kTestLine, stdout) < 0 ? -1 : static_cast<int>(sizeof kTestLine - 1);
        default:
            return -1;
    }
}

int32_t truncate_to_int32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int option_slot_value(Environment *env, int code, char *buffer) {
    int slot = code >= kHighOptionCode ? code - kHighOptionShift : code;
    if (slot < 0 || slot >= kOptionSlotCount) return -1;
    int64_t value = env->option_slots[slot];
    if (buffer != nullptr && env->option_slot_owned[slot] && value != 0) {
        const char *text = reinterpret_cast<const char *>(value);
        size_t n = strnlen(text, kControlTextMax);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(value);
}

int control_with_env(Environment *env, int command, int64_t argument, int size) {
    TransferState &t = env->transfer;
    switch (command) {
        case 1:
            return env->os_bits;
        case 2:
            return library_machine_type(env, reinterpret_cast<const char *>(argument));
        case 4:
            if (argument != 0) send_message(env, static_cast<uint32_t>(size), "%s", reinterpret_cast<const char *>(argument));
            return 0;
        case 6: {
            uint32_t before = t.message_categories;
            t.message_categories |= static_cast<uint32_t>(size);
            return static_cast<int>(before);
        }
        case 7: {
            uint32_t before = t.message_categories;
            t.message_categories &= ~static_cast<uint32_t>(size);
            return static_cast<int>(before);
        }
        case 10:
            t.progress.callback = reinterpret_cast<KR_ProgressCallback>(argument);
            t.progress.pending = 0;
            t.progress.total = 0;
            t.progress.flag = caller_kind(env) != 0 ? 1 : 0;
            t.progress.threshold = size;
            return 0;
        case 12:
            return truncate_to_int32(t.cases_accepted);
        case 13:
            return option_slot_value(env, size, reinterpret_cast<char *>(argument));
        case 14:
            std::memset(t.message_buffer, 0, sizeof t.message_buffer);
            t.message = nullptr;
            return 0;
        case 15: {
            // The names follow use-localized-dates again when it changed since they were made.
            const bool builtin = env->date_names.builtin_names != 0;
            if (builtin == date_use_localized_names(env)) date_names_init(env);
            return 0;
        }
        case 16:
            // While set, record strings' encoding errors are not reported and accepted cases are
            // not counted: the optimisation pre-pass reads the records a first time.
            t.input_encoders[0].flags ^= ENC_PREPASS;
            return 0;
        case 17:
            // The caller gives the output up (a signal stops the program): the files written under
            // temporary names go now, and nothing takes an output's name any more.
            staging_discard(env, true);
            return 0;
        default:
            return -1;
    }
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_Control(int handle, int command, int64_t argument, int size) {
    try {
        if (command == 3 || command == 5 || command == 8 || command == 9) return control_without_env(command, argument);
        Environment *env = env_lookup(handle);
        if (env == nullptr) return KR_ERR_BAD_HANDLE;
        return control_with_env(env, command, argument, size);
    } catch (...) {
        return KR_ERR_GENERAL;
    }
}
