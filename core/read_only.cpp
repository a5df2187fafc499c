// Read-only access: records read one at a time without a writer, and the getters that take each
// value out of the record buffer (they serve a transfer in progress and caller-built records as
// well: they read whatever the buffer holds).
#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/record_layout.h"
#include "core/utilities.h"
#include "core/value_labels.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// Room the date getters may fill (the documented caller buffer for dates and times).
constexpr size_t kDateTextRoom = 128;
// Display widths and precisions beyond these are nonsense from a file; they are cut so that a
// number's text stays within what a caller can expect.
constexpr int kPrintWidthMax = 255;
constexpr int kPrecisionMax = 16;

bool is_numeric_kind(unsigned type) { return type >= kTypeByte && type <= kTypeDouble; }

// The variable at index, and the address of its value in the record buffer (null without one).
struct ValueRef {
    Variable *variable = nullptr;
    unsigned char *value = nullptr;
};

// A variable whose place would not lie wholly inside the record buffer (one the layout left out)
// gets no address, so no getter can read past the record.
ValueRef value_at(Environment *env, int index) {
    ValueRef r;
    r.variable = var_at(env, index);
    const TransferState &t = env->transfer;
    if (r.variable == nullptr || t.record_buffer == nullptr) return r;
    const uint64_t end = uint64_t{r.variable->offset} + r.variable->storage_width;
    if (t.record_buffer_size > 0 && end <= static_cast<uint64_t>(t.record_buffer_size))
        r.value = t.record_buffer + r.variable->offset;
    return r;
}

double value_double(const unsigned char *value) {
    double d;
    std::memcpy(&d, value, sizeof d);
    return d;
}

// A string value: its text, bounded by the room the record gives it.
size_t string_value_length(const Variable *v, const unsigned char *value) {
    const void *end = std::memchr(value, '\0', v->storage_width);
    return end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - value) : v->storage_width;
}

int clamp_width(int32_t width) { return width < 0 ? 0 : width > kPrintWidthMax ? kPrintWidthMax : width; }

// A number as text for KR_CopyVarDataStr: fixed with the variable's width and decimals, or in
// general form (9 significant digits, left-justified) when asked or when a worksheet column's
// format gave no decimals.
int number_text(const Environment *env, const Variable *v, double d, char *out, size_t size) {
    const int width = clamp_width(v->print_width);
    int n;
    const bool worksheet_general = env->transfer.input_is_worksheet != 0 && (v->flags & kVarWksDecimals) == 0;
    if (env->transfer.use_general_format == 0 && !worksheet_general) {
        int decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
        if (decimals > kPrecisionMax) decimals = kPrecisionMax;
        n = std::snprintf(out, size, "%*.*f", width, decimals, d);
    } else {
        n = std::snprintf(out, size, "%-*.9g", width, d);
    }
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
    return n;
}

int init_read_only(Environment *env) {
    TransferState &t = env->transfer;
    t.transfer_mode = 1;
    return guarded(
        env,
        [&] {
            if (mem_general_arena_create(env) != 0)
                raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
            int32_t size = lay_out_record(env);
            t.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, -1));
            t.records_read = 0.0;
            return 0;
        },
        [&](int) {
            send_message(env, 15u, "%s Transfer will be canceled. %s", "Error:\t", current_message(env));
            t.record_buffer = nullptr;
            t.record_buffer_size = 0;
            return -1;
        });
}

bool ready_to_read(const Environment *env) {
    const TransferState &t = env->transfer;
    return t.input_open && t.dictionary_read && (t.output_open || t.transfer_mode == 1) &&
           t.dict_variable_count != 0;
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_InitReadOnlyEx(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return init_read_only(env);
}

extern "C" KR_API int KR_InitReadOnly(int handle) { return KR_InitReadOnlyEx(handle); }

extern "C" KR_API int KR_ReadRecord(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (env->transfer.records_written == 0 && !ready_to_read(env)) return -3;
    return guarded(env, -2, [&] { return env->fetch_record(env); });
}

extern "C" KR_API int KR_GetVarData(int handle, int index, void **value, int *type_class) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueRef r = value_at(env, index);
    if (r.variable == nullptr) return -1;
    if (value != nullptr) *value = r.value;
    if (type_class != nullptr) *type_class = r.variable->type_class;
    if (!r.variable->selected || r.value == nullptr) return -1;
    return r.variable->missing_now != 0 ? 1 : 0;
}

extern "C" KR_API int KR_CopyVarDataStr(int handle, int index, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueRef r = value_at(env, index);
    if (r.variable == nullptr) return -1;
    if (buffer == nullptr) return 0;
    buffer[0] = '\0';
    const Variable *v = r.variable;
    if (!v->selected || r.value == nullptr || v->missing_now != 0) return 0;
    if (v->type == kTypeString) {
        const size_t n = string_value_length(v, r.value);
        std::memcpy(buffer, r.value, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    const double d = value_double(r.value);
    if (v->type >= kTypeDate) {
        const int n = date_value_to_text(env, v, d, buffer, kDateTextRoom);
        return n < 0 ? 0 : n;
    }
    // The widest text: the clamped width, or the digits of a 1e308 with 16 decimals.
    char text[kPrintWidthMax + 340];
    const int n = number_text(env, v, d, text, sizeof text);
    std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return n;
}

extern "C" KR_API int KR_CopyVarDataNumb(int handle, int index, double *out) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueRef r = value_at(env, index);
    // A variable left out of the record has no value there: its offset is no slot of the buffer.
    if (r.variable == nullptr || !r.variable->selected || !is_numeric_kind(r.variable->type) || r.value == nullptr)
        return -1;
    if (out != nullptr) *out = value_double(r.value);
    return r.variable->missing_now != 0 ? 1 : 0;
}

extern "C" KR_API int KR_GetVarDataExt(int handle, int index, void **value, const char **label, int *type_class) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (label != nullptr) *label = "";
    ValueRef r = value_at(env, index);
    if (r.variable == nullptr || !r.variable->selected || r.value == nullptr) return -1;
    const Variable *v = r.variable;
    if (v->missing_now != 0) return 1;
    if (value != nullptr) *value = r.value;
    int cls = v->type_class;
    if (v->label_count > 0) {
        int found = 0;
        const char *text = LookupValueLabelForValue(env, v, r.value, &found);
        if (found) {
            if (label != nullptr) *label = text;
            cls = kClassLabelled;
        }
    }
    if (type_class != nullptr) *type_class = cls;
    return 0;
}

extern "C" KR_API double KR_GetVarDataVB(int handle, int index, char *buffer, unsigned char *status) {
    constexpr double kNoNumber = -99.0;
    Environment *env = env_lookup(handle);
    if (env == nullptr || status == nullptr) return kNoNumber;
    ValueRef r = value_at(env, index);
    if (r.variable == nullptr) {
        status[0] = 2;
        return kNoNumber;
    }
    const Variable *v = r.variable;
    status[1] = static_cast<unsigned char>(v->type_class & 0xFF);
    status[3] = 0;
    if (!v->selected || r.value == nullptr) {
        status[0] = 2;
        return kNoNumber;
    }
    // A string is never reported missing: its (possibly empty) text is the value.
    if (v->missing_now != 0 && v->type != kTypeString) {
        status[0] = 1;
        return kNoNumber;
    }
    status[0] = 0;
    if (v->type == kTypeString) {
        const size_t n = string_value_length(v, r.value);
        if (buffer != nullptr) {
            std::memcpy(buffer, r.value, n);
            buffer[n] = '\0';
        }
        status[2] = static_cast<unsigned char>(n & 0xFF);
        return kNoNumber;
    }
    return value_double(r.value);
}

extern "C" KR_API int KR_GetVarAddress(int handle, int index, void **address) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueRef r = value_at(env, index);
    if (r.variable == nullptr) return -2;
    if (!r.variable->selected || r.value == nullptr) return -1;
    if (address != nullptr) *address = r.value;
    return 0;
}

extern "C" KR_API void KR_UseGFormat(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) env->transfer.use_general_format = flag;
}

extern "C" KR_API void KR_SplitPath(const char *path, char *out) {
    if (out == nullptr) return;
    out[0] = '\0';
    if (path == nullptr) return;
    // Drive and directory are everything up to the last separator, which is cut.
    size_t end = 0;
    bool found = false;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            end = i;
            found = true;
        } else if (i == 1 && path[i] == ':' && !found) {
            end = 2;
        }
    }
    if (!found) {
        // "C:name" keeps its drive; a bare name has neither.
        if (end == 2) {
            std::memcpy(out, path, 2);
            out[2] = '\0';
        }
        return;
    }
    std::memcpy(out, path, end);
    out[end] = '\0';
}
