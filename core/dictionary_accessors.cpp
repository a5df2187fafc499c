/*
 * Most of these exports turn a handle into an environment, find a variable by 0-based index
 * through var_at and read one field of its record. An unknown handle gives KR_ERR_BAD_HANDLE from
 * the functions returning int and an empty text from those returning a pointer. Returned texts are
 * the record's own storage, so they last only as long as the variable arena, while the Copy
 * functions fill a caller's buffer. The missing-value texts run the other way: KR_SetNaString
 * stores them with the extended-missing flags, and na_list_match and the two flag tests answer
 * from what it stored.
 */
#include "core/dictionary_accessors.h"

#include <cstdlib>
#include <cstring>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sheets_db/worksheet_start.h"
#include "platform/string_util.h"

namespace kr {

namespace {

constexpr int kExtendedMissingSlot = 31;

// Folds ASCII letters only, whatever the locale: bytes of accented UTF-8 letters pass unchanged
// and so must match exactly.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

bool equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the first NUL of either text, so they are equal only if both end here:
    // "NA" against "NAN" compares NUL with 'N' and fails.
    return *a == *b;
}

// The input formats whose native display formats KR_GetNativeFormat reports: SAS transport,
// SYSTAT, SAS 5/6, SAS 7-9, schema-described text, SAS 7-9 (second id) and SAS transport 8.
bool keeps_native_format(int32_t id) {
    switch (id) {
        case 12: case 16: case 20: case 38: case 55: case 62: case 88: return true;
        default: return false;
    }
}

// Byte 0 is the input side's flag and byte 1 the output side's. The view makes sense only while
// the slot is not owned, since an owned slot holds a pointer whose bytes would read as flags.
unsigned char *extended_missing_bytes(Environment *env) {
    return reinterpret_cast<unsigned char *>(&env->option_slots[kExtendedMissingSlot]);
}

}  // namespace

// KR_FileHasVarLabels asks this first, so an id left out here reports no labels even when its
// variables carry some.
int format_has_var_labels(int32_t id) {
    switch (id) {
        // 39, 41 and 47: the programs beside fixed-column data, whose labels are written in the
        // data's encoding as the program declares it. 64 and 77: the Mplus program and the
        // BayesiaLab side files, read in the encoding of the data beside them.
        case 12: case 13: case 14: case 20: case 22: case 23: case 24: case 30: case 35: case 36:
        case 38: case 39: case 40: case 41: case 46: case 47: case 49: case 51: case 53: case 55:
        case 57: case 58: case 60: case 61: case 62: case 64: case 68: case 77: case 81: case 85:
        case 86: case 87: case 88: case 91: return 1;
        default: return 0;
    }
}

int na_list_add(NaList *list, const char *text) {
    if (list == nullptr || text == nullptr) return -1;
    // Zero-filled, so a cut text still ends in a NUL and all 12 bytes can be copied into an entry
    // at once.
    char cut[kNaTextMax + 1] = {};
    std::memcpy(cut, text, strnlen(text, kNaTextMax));
    for (auto &entry : *list) {
        // Entries are filled from the front without gaps, so the first empty one proves that the
        // text is not in the list yet. An empty text lands here too and leaves the entry empty,
        // which adds nothing.
        if (entry[0] == '\0') {
            std::memcpy(entry, cut, sizeof cut);
            return 0;
        }
        if (std::strcmp(entry, cut) == 0) return 0;
    }
    return 0;  // the list is full
}

int na_list_match(const NaList *list, const char *field) {
    if (list == nullptr || field == nullptr) return 0;
    for (const auto &entry : *list) {
        if (entry[0] == '\0') break;
        // The exact test of the first character comes before the caseless one: an entry "NA"
        // matches "NA" and "Na" but not "na".
        if (entry[0] == field[0] && equal_nocase(entry, field)) return 1;
    }
    return 0;
}

bool extended_missing_input(const Environment *env) {
    // Ownership is tested first because an owned slot holds the address of a text, and a nonzero
    // byte of it would pass for a set flag.
    return !env->option_slot_owned[kExtendedMissingSlot] &&
           reinterpret_cast<const unsigned char *>(&env->option_slots[kExtendedMissingSlot])[0] != 0;
}

bool extended_missing_output(const Environment *env) {
    return !env->option_slot_owned[kExtendedMissingSlot] &&
           reinterpret_cast<const unsigned char *>(&env->option_slots[kExtendedMissingSlot])[1] != 0;
}

void set_extended_missing(Environment *env, bool output_side, bool on) {
    // A slot holds a number or an owned text, never both: a text stored there gives way.
    if (env->option_slot_owned[kExtendedMissingSlot]) {
        std::free(reinterpret_cast<char *>(env->option_slots[kExtendedMissingSlot]));
        // The whole slot is cleared, not just one byte: the side not being set would otherwise
        // keep a byte of the freed pointer as its flag.
        env->option_slots[kExtendedMissingSlot] = 0;
        env->option_slot_owned[kExtendedMissingSlot] = 0;
    }
    extended_missing_bytes(env)[output_side ? 1 : 0] = on ? 1 : 0;
}

}  // namespace kr

using namespace kr;

namespace {

const char *name_or_empty(const Variable *v) { return v != nullptr ? v->name : ""; }

}  // namespace

extern "C" KR_API const char *KR_GetVarName(int handle, int index) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? name_or_empty(var_at(env, index)) : "";
}

extern "C" KR_API const char *KR_GetInputVarName(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return "";
    const Variable *v = var_at(env, index);
    if (v == nullptr) return "";
    return v->input_name_length != 0 && v->input_name != nullptr ? v->input_name : v->name;
}

// The buffer needs room for 256 bytes, the longest name and its NUL. A missing variable gives an
// empty text and 0, the same answer as an empty name.
extern "C" KR_API int KR_CopyVarName(int handle, int index, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (buffer == nullptr) return 0;
    const Variable *v = var_at(env, index);
    const size_t n = v != nullptr ? strnlen(v->name, kVarNameMax) : 0;
    if (n > 0) std::memcpy(buffer, v->name, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Nothing limits the copy, so the buffer must hold the whole label and its NUL; label lengths have
// no maximum here.
extern "C" KR_API int KR_CopyVarLabel(int handle, int index, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (buffer == nullptr) return 0;
    const Variable *v = var_at(env, index);
    const size_t n = v != nullptr && v->label != nullptr ? std::strlen(v->label) : 0;
    if (n > 0) std::memcpy(buffer, v->label, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

extern "C" KR_API const char *KR_GetVarLabel(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return "";
    const Variable *v = var_at(env, index);
    return v != nullptr && v->label != nullptr ? v->label : "";
}

extern "C" KR_API int KR_SetVarLabel(int handle, int index, const char *label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, -1, [&] {
        Variable *v = var_at(env, index);
        if (v == nullptr) return -1;
        // A null or empty text succeeds without touching the record, so an existing label cannot
        // be removed this way.
        if (label == nullptr || label[0] == '\0') return 0;
        const size_t n = std::strlen(label);
        v->label = mem_strndup(env, label, n);
        v->label_length = static_cast<uint32_t>(n);
        return 0;
    });
}

extern "C" KR_API int KR_VarNameMadeUp(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    return v != nullptr && (v->flags & kVarNameMadeUp) ? 1 : 0;
}

extern "C" KR_API int KR_GetVarType(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    return v != nullptr ? v->type_class : -1;
}

extern "C" KR_API int KR_GetVarTypeExt(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    // label_count leaves out the labels of missing codes once those are sorted behind the ordinary
    // ones, so a variable with only such labels reports its plain type class.
    return v->label_count != 0 && v->labels != nullptr ? int{kClassLabelled} : int{v->type_class};
}

extern "C" KR_API int KR_GetVarPrintWidth(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    return v != nullptr ? v->print_width : -1;
}

extern "C" KR_API int KR_GetVarNDec(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    // Without the test, 255 would be cast to -1, the answer for a missing variable.
    return v->decimals == kDecimalsNone ? 0 : static_cast<int8_t>(v->decimals);
}

extern "C" KR_API int KR_GetVarMissing(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -2;
    // A missing code is 0 or more, so the negative answers stay distinct: -1 for a variable not
    // selected, -2 for none at this index.
    return v->selected ? v->missing_now : -1;
}

extern "C" KR_API int KR_GetNativeFormat(int handle, int index, const char **format) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (format != nullptr) *format = nullptr;
    Variable *v = var_at(env, index);
    if (format == nullptr || v == nullptr) return -1;
    if (!keeps_native_format(env->transfer.input_format_id)) return -2;
    // Trailing blanks are cut in place, the first character always stays.
    char *text = v->native_format;
    // Ends the text inside its 32-byte field before the trim has to look for that end.
    text[kNativeFormatMax] = '\0';
    const size_t n = trim_trailing_blanks(text);
    // Because trimming keeps the first character, an all-blank format comes back as a single
    // blank. It counts as no format: *format stays null and the result is still 0.
    if (n > 0 && !(n == 1 && text[0] == ' ')) *format = text;
    return 0;
}

extern "C" KR_API int KR_FileHasVarLabels(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (!format_has_var_labels(env->transfer.input_format_id)) return 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->label != nullptr && v->label[0] != '\0') return 1;
    return 0;
}

extern "C" KR_API int KR_GetWksStartRow(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return wks_get_start_row(env);
}

extern "C" KR_API int KR_GetWksStartPage(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return wks_get_start_page(env);
}

// Side 2 is the output and every other value the input. The word "extended", in any case, sets
// that side's flag; any other text clears it.
extern "C" KR_API int KR_SetNaString(int handle, int side, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (text == nullptr) return -1;
    const bool output = side == 2;
    const bool extended = equal_nocase(text, "extended");
    set_extended_missing(env, output, extended);
    // After "extended" the output text becomes empty, while the input list keeps what it had
    // because the loop below finds no pieces.
    if (extended) text = "";
    if (output) {
        const size_t n = strnlen(text, kOutputNaTextMax);
        std::memcpy(env->output_na_text, text, n);
        env->output_na_text[n] = '\0';
        return 0;
    }
    // The input list only grows: every piece between commas is one more missing-value text.
    NaList *list = &env->na_strings;
    // "NA,,-9" adds "NA" and "-9", as the empty piece changes nothing. Blanks are kept, so "NA,
    // -9" stores " -9" with its leading blank.
    for (const char *p = text; *p != '\0';) {
        const char *comma = std::strchr(p, ',');
        const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        char piece[kNaTextMax + 1] = {};
        std::memcpy(piece, p, n < kNaTextMax ? n : kNaTextMax);
        na_list_add(list, piece);
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return 0;
}
