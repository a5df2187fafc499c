// Caller-built dictionaries and records, and caller-defined fixed-column inputs.
//
// The caller's values go straight into the record buffer at the offsets the layout of
// KR_OpenOutFile gave: numbers as 8-byte doubles, strings NUL-terminated within their storage
// width. The missing state of a value is not in the buffer but in its variable's missing_now, so
// clearing a record clears both.
#include "core/user_dict.h"

#include <algorithm>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transfer.h"
#include "formats/registry.h"
#include "formats/text/text_parse.h"
#include "formats/text/text_settings.h"
#include "korrapin.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr size_t kUserNameMax = 254;  // bytes of a caller's name that are kept
constexpr int kOutputIdAny = -1;      // the output id is given later to KR_OpenOutFile
constexpr int32_t kAsciiWidthDefault = 255;
constexpr int32_t kFixedLineReserve = 256;

// Formats whose writers must know the number of cases before they open.
bool needs_case_count_in_advance(int id) { return id == 71 || id == 76; }

void store_name(Environment *env, Variable *v, const char *name) {
    if (name == nullptr) name = "";
    var_set_name(env, v, name, strnlen(name, kUserNameMax));
}

// The variable a setter may write: laid out in the current record. Null for a bad index, before
// the record exists (no KR_OpenOutFile yet) and for a variable the layout left out.
Variable *settable(Environment *env, int index) {
    TransferState &t = env->transfer;
    if (t.record_buffer == nullptr || index < 0) return nullptr;
    Variable *v = var_at(env, index);
    if (v == nullptr || v->storage_width == 0) return nullptr;
    if (static_cast<uint64_t>(v->offset) + v->storage_width > static_cast<uint64_t>(t.record_buffer_size))
        return nullptr;
    return v;
}

unsigned char *value_of(Environment *env, const Variable *v) { return env->transfer.record_buffer + v->offset; }

// A string value copied into its field: at most storage width - 1 bytes, always terminated.
void copy_string(Environment *env, Variable *v, const char *text) {
    unsigned char *field = value_of(env, v);
    const size_t n = strnlen(text, v->storage_width - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
    v->string_length = static_cast<uint32_t>(n);
}

void set_missing(Environment *env, Variable *v, uint16_t code) {
    v->missing_now = code;
    value_of(env, v)[0] = 0;
}

// The number width of a numeric value: a double, two with complex data.
size_t number_bytes(const Environment *env, const Variable *v) {
    const size_t n = env->transfer.complex_data ? 16 : 8;
    return std::min<size_t>(n, v->storage_width);
}

// A date, time or datetime read with the environment's text date settings and its input pattern
// for the type: 0 and the value, or non-zero when the text holds none.
int parse_date_value(Environment *env, uint16_t type, const char *text, double *value) {
    int32_t kind = type;
    return txt_parse_date_field(env, value, text, kDateTextNulTerminated, &kind);
}

// Every value of the record 0 and present.
void clear_record(Environment *env) {
    TransferState &t = env->transfer;
    if (t.record_buffer == nullptr) return;
    std::memset(t.record_buffer, 0, static_cast<size_t>(t.record_buffer_size));
    for (Variable *v = t.variables; v != nullptr; v = v->next) v->missing_now = 0;
}

bool ready_to_write(const Environment *env) {
    const TransferState &t = env->transfer;
    return t.output_open != 0 && t.variables != nullptr && t.dict_variable_count != 0 && t.record_buffer != nullptr;
}

int init_user_dict(Environment *env, int32_t n, int output_id, int cases) {
    TransferState &t = env->transfer;
    if (n < 0 || n > kUserDictMaxVariables) {
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tThe number of variables (%d) must lie between 0 and %d.", n, kUserDictMaxVariables);
        t.message = t.message_buffer;
        return KR_ERR_GENERAL;
    }
    return guarded(env, KR_ERR_GENERAL, [&] {
        t.transfer_mode = 2;
        if (mem_general_arena_create(env) != 0)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
        t.arenas_in_use = 1;
        var_list_alloc(env, n);
        t.records_written = 0;
        t.variable_count = n;
        t.dict_variable_count = n;
        if (output_id == kOutputIdAny) return 0;
        if (cases >= 1)
            t.cases_accepted = cases;
        else if (needs_case_count_in_advance(output_id))
            return -2;
        if (t.output_format_id == 0) t.output_format_id = output_id;
        return 0;
    });
}

// The end of a fixed-column definition: the line buffer and the reader's line width, and the
// fixed-column record reader in place. The buffer holds the widest line a column reaches, which
// may be more than the largest column start plus the usual reserve.
int end_ascii_definition(Environment *env) {
    TransferState &t = env->transfer;
    return guarded(env, KR_ERR_GENERAL, [&] {
        if (mem_general_arena_create(env) != 0)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
        const int64_t size = std::max<int64_t>(int64_t{t.fixed_max_column} + kFixedLineReserve, t.fixed_line_extent + 1);
        if (size > INT32_MAX)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
        t.fixed_line_buffer = static_cast<char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, 0));
        t.fixed_line_buffer_size = static_cast<int32_t>(size);
        txt_set_max_line_width(env, static_cast<int32_t>(size));
        t.fixed_max_column = 0;
        t.fixed_line_extent = 0;
        t.read_record = format_ops(19).reader.read_record;
        t.fixed_last_defined = nullptr;
        return 0;
    });
}

int define_ascii_var(Environment *env, int index, const char *name, int type_class, int width, int decimals,
                     int line, int column) {
    TransferState &t = env->transfer;
    if (column > t.fixed_max_column) t.fixed_max_column = column;
    if (index == -1) return end_ascii_definition(env);

    // The column is checked before it joins the list, so that a refused one leaves no
    // half-described variable behind.
    const uint16_t type = ascii_var_type_of_class(type_class);
    if (type == kTypeUndefined) return -1;
    const int32_t limit = opt_max_string_length(env) != 0 ? opt_max_string_length(env) : kAsciiWidthDefault;
    if (width > limit || width < 0 || line < 0 || column < 0 || line > UINT16_MAX) return -2;

    return guarded(env, KR_ERR_GENERAL, [&] {
        if (index == 0) {
            // A new definition replaces the previous one.
            var_list_truncate(env, 0);
            t.variable_count = 0;
            t.dict_variable_count = 0;
            t.fixed_last_defined = nullptr;
            t.fixed_line_extent = 0;
        }
        Variable *v = var_list_append(env, t.fixed_last_defined);
        store_name(env, v, name);
        v->type_class = static_cast<uint16_t>(type_class);
        v->type = type;
        v->input_width = static_cast<uint32_t>(width);
        v->print_width = width;
        if (decimals >= 0)
            v->decimals = static_cast<uint8_t>(std::min(decimals, 254));
        else
            v->implied_decimals = static_cast<uint16_t>(std::min(-static_cast<int64_t>(decimals), int64_t{UINT16_MAX}));
        v->input_position = static_cast<uint32_t>(column);
        v->input_line = static_cast<uint16_t>(line);
        v->selected = 1;
        t.fixed_last_defined = v;
        t.fixed_line_extent = std::max<int64_t>(t.fixed_line_extent, int64_t{column} + width);
        t.dictionary_read = 1;
        t.dict_variable_count += 1;
        return 0;
    });
}

}  // namespace

uint16_t user_var_type_of_class(int type_class) {
    switch (type_class) {
        case kClassNumeric: return kTypeDouble;
        case kClassString: return kTypeString;
        case kClassDate: return kTypeDate;
        case kClassTime: return kTypeTime;
        case kClassDateTime: return kTypeDateTime;
        default: return kTypeUndefined;
    }
}

uint16_t ascii_var_type_of_class(int type_class) {
    switch (type_class) {
        case kClassNumeric: return kTypeFloat;
        case kClassString: return kTypeString;
        case kClassDate: return kTypeDate;
        default: return kTypeUndefined;
    }
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_InitUserDictEx(int handle, int variable_count, int output_format_id, int case_count) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return init_user_dict(env, variable_count, output_format_id, case_count);
}

extern "C" KR_API int KR_InitUserDict(int handle, int variable_count) {
    return KR_InitUserDictEx(handle, variable_count, kOutputIdAny, 0);
}

extern "C" KR_API int KR_AddUserVar(int handle, int index, const char *name, int type_class, int width,
                                    int decimals) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = index >= 0 ? var_at(env, index) : nullptr;
    if (v == nullptr) return -1;
    store_name(env, v, name);
    v->type_class = static_cast<uint16_t>(type_class);
    const uint16_t type = user_var_type_of_class(type_class);
    if (type == kTypeUndefined) return -1;
    v->type = type;
    // A negative width would wrap the unsigned widths; it counts as 0.
    const int32_t w = std::max(width, 0);
    v->input_width = static_cast<uint32_t>(w);
    v->print_width = w;
    v->output_width = static_cast<uint32_t>(w);
    if (type == kTypeString || decimals < 0)
        v->decimals = 0;
    else
        v->decimals = static_cast<uint8_t>(std::min(decimals, 254));
    v->selected = 1;
    return 0;
}

extern "C" KR_API void KR_SetVarData(int handle, int index, const void *value) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || value == nullptr) return;
    Variable *v = settable(env, index);
    if (v == nullptr) return;
    if (v->type == kTypeString)
        copy_string(env, v, static_cast<const char *>(value));
    else
        std::memcpy(value_of(env, v), value, number_bytes(env, v));
    v->missing_now = 0;
}

extern "C" KR_API void KR_SetVarString(int handle, int index, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    Variable *v = settable(env, index);
    if (v == nullptr || v->type != kTypeString) return;
    if (text == nullptr || text[0] == '\0') {
        set_missing(env, v, kMissingSystem);
        v->string_length = 0;
        return;
    }
    copy_string(env, v, text);
    v->missing_now = 0;
}

extern "C" KR_API void KR_SetVarDouble(int handle, int index, const double *value) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || value == nullptr) return;
    Variable *v = settable(env, index);
    // Eight bytes into a string field could pass its room; strings take texts only.
    if (v == nullptr || v->type == kTypeString) return;
    std::memcpy(value_of(env, v), value, sizeof(double));
    v->missing_now = 0;
}

extern "C" KR_API void KR_SetVarAnyFromStr(int handle, int index, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    Variable *v = settable(env, index);
    if (v == nullptr) return;
    if (text == nullptr) text = "";
    v->missing_now = 0;
    double d = 0;
    switch (v->type) {
        case kTypeString:
            copy_string(env, v, text);
            return;
        case kTypeByte: case kTypeInt: case kTypeLong: case kTypeFloat: case kTypeDouble:
            d = parse_double(text);
            std::memcpy(value_of(env, v), &d, sizeof d);
            return;
        case kTypeDate: case kTypeTime: case kTypeDateTime:
            if (parse_date_value(env, v->type, text, &d) != 0) {
                set_missing(env, v, kMissingSystem);
                return;
            }
            std::memcpy(value_of(env, v), &d, sizeof d);
            return;
        default:
            set_missing(env, v, kMissingSystem);
            return;
    }
}

extern "C" KR_API void KR_SetVarMissing(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    if (Variable *v = settable(env, index)) set_missing(env, v, kMissingSystem);
}

extern "C" KR_API void KR_SetVarMissingExt(int handle, int index, int missing_code) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    // Only the codes that name a missing value: writers turn them into letters.
    const bool known = (missing_code >= kMissingSystem && missing_code <= kMissingLetterZ) ||
                       missing_code == kMissingUnderscore;
    if (!known) return;
    if (Variable *v = settable(env, index)) set_missing(env, v, static_cast<uint16_t>(missing_code));
}

extern "C" KR_API int KR_WriteRecord(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    TransferState &t = env->transfer;
    if (t.records_written == 0 && !ready_to_write(env)) return -2;
    if (t.record_buffer == nullptr || t.output_open == 0) return -2;
    const int rc = guarded(env, KR_ERR_GENERAL, [&] { return WriteOneRecord(env); });
    if (rc < 0) mark_output_incomplete(env);
    if (caller_kind(env) == 0 && t.input_open == 0) clear_record(env);
    return rc;
}

extern "C" KR_API int KR_DefineAsciiVar(int handle, int index, const char *name, int type_class, int width,
                                        int decimals, int line, int column) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return define_ascii_var(env, index, name, type_class, width, decimals, line, column);
}
