#include "core/options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/dictionary_accessors.h"
#include "core/messages.h"
#include "core/option_bridges.h"
#include "core/option_slots.h"
#include "core/utilities.h"
#include "formats/sas/sas_formats.h"
#include "formats/spss_stata/dta_settings.h"

namespace kr {

int32_t g_option_drop_keep = 0;
int32_t g_option_where_statement = 0;
int32_t g_option_auto_optimize = 0;

namespace {

// The process-wide cursor of KR_OptionGetInfo.
int g_option_cursor = 0;

constexpr int kByNameBuffer = 500;
// The KR_SetOption codes of the input and output encoding names.
constexpr int kCodeInputEncoding = 25;
constexpr int kCodeOutputEncoding = 26;
constexpr int kByIndexBuffer = 512;
constexpr int kListItemMax = 32;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The decimal integer at the start of a text: leading blanks and a sign allowed, reading stops
// at the first non-digit; 0 when there is none. Saturates at the 32-bit range.
int32_t leading_number(const char *text) {
    if (text == nullptr) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<int32_t>(v);
}

// A 1-based row number text as a 0-based row; the lowest number stays the lowest row rather
// than wrapping round to the highest.
int32_t row_index_of(const char *text) {
    const int32_t row = leading_number(text);
    return row > INT32_MIN ? row - 1 : INT32_MIN;
}

int32_t first_char_code(const char *text) {
    return text == nullptr ? 0 : static_cast<unsigned char>(text[0]);
}

// Kind bits in the order every test takes them.
uint32_t kind_of(const OptionRecord &rec) {
    constexpr uint32_t order[] = {kOptKindBool,    kOptKindText,   kOptKindKeywordOrChar,
                                  kOptKindKeyword, kOptKindNumber, kOptKindChar};
    for (uint32_t k : order)
        if (rec.flags & k) return k;
    return 0;
}

// The value a record's default or value text gives, by kind; -2 for a refused text.
int parse_number(const OptionRecord &rec, uint32_t kind, const char *text, int32_t *out) {
    switch (kind) {
        case kOptKindBool: {
            int b = KR_ParseBool(text, nullptr);
            if (b < 0) return -2;
            *out = b;
            return 0;
        }
        case kOptKindText:
            *out = 0;
            return 0;
        case kOptKindKeywordOrChar: {
            int i = KR_ListIndex(rec.values, text);
            *out = i >= 0 ? i : first_char_code(text);
            return 0;
        }
        case kOptKindKeyword: {
            int i = KR_ListIndex(rec.values, text);
            if (i < 0) return -2;
            *out = i;
            return 0;
        }
        case kOptKindNumber:
            *out = leading_number(text);
            return 0;
        case kOptKindChar:
            *out = opt_equal_nocase(text, "none") ? 0 : first_char_code(text);
            return 0;
        default:
            return -3;
    }
}

void store_text_value(OptionRecord &rec, const char *text) {
    char *values = (rec.flags & kOptOwnedValues) ? const_cast<char *>(rec.values) : nullptr;
    replace_owned_string(&values, text, 1);
    rec.values = values;
    rec.flags |= kOptOwnedValues;
}

void copy_bounded(char *out, int size, const char *text) {
    if (size <= 0) return;
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
}

// Keyword-to-character maps of the delimiter and newline options.
int32_t input_delimiter_of(int32_t n) {
    constexpr int32_t map[] = {-1, ',', '\t', ' ', ';', '|'};
    return (n >= 0 && n <= 5) ? map[n] : n;
}
int32_t output_delimiter_of(int32_t n) {
    constexpr int32_t map[] = {',', '\t', ' ', ';', '|', 0, 0, ' ', '|'};
    return (n >= 0 && n <= 8) ? map[n] : n;
}
int32_t newline_substitute_of(int32_t n) {
    constexpr int32_t map[] = {' ', '|', ':', 0};
    return (n >= 0 && n <= 3) ? map[n] : 0;
}

// SAS output styles of the sas-outrep keywords, in keyword order.
constexpr int32_t kSasOutrepStyles[] = {0, 7, 9, 8, 3, 2, 3, 4, 4, 2, 6, 2, 3, 2, 3, 1, 5};

int32_t recs_to_optimize_of(const char *text) {
    if (text == nullptr || *text == '\0' || opt_equal_nocase(text, "none")) return 0;
    if (opt_equal_nocase(text, "all")) return kOptimizeAllRecords;
    if (text[0] == '0') return 0;
    return leading_number(text);
}

const char *none_as_empty(const char *text) {
    return (text != nullptr && opt_equal_nocase(text, "none")) ? "" : text;
}

// How each record reaches the environment: a numeric option code (>= 0), a rule of its own
// (kOwnRule) or nothing (kNotApplied).
constexpr int16_t kOwnRule = -1;
constexpr int16_t kNotApplied = -2;
constexpr int16_t kAppliedCode[kOptionCount] = {
    kOwnRule, kOwnRule, 16,  2,   3,   0,   1,   4,   kOwnRule, kOwnRule,             // 0-9
    kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, 19, kOwnRule,  // 10-19
    kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, kOwnRule, 20,  kOwnRule, kOwnRule, kOwnRule,  // 20-29
    6,   5,   kOwnRule, kOwnRule, 14,  69,  70,  kOwnRule, 72,  kOwnRule,             // 30-39
    74,  73,  75,  76,  68,  kOwnRule, 80,  11,  kOwnRule, kOwnRule,                  // 40-49
    kOwnRule, 83,  84,  kNotApplied, 86,  87,  kOwnRule, 89,  90,  91,                // 50-59
    92,  93,  94,  96,  97,  kOwnRule, 15,  100, 25,  26,                             // 60-69
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110,                                 // 70-79
    kOwnRule, 111, 112, 113, 114, 115, 116, 117, 118, 119,                            // 80-89
    120, 121, 122, 123, 124, 125, 126, 127, 128, 129,                                 // 90-99
    130, 131, 132, 133, 134, 135, 136, 137, 138, 139,                                 // 100-109
    140, 141, 142, 143, 145, 144, 146, 147, 148, 149,                                 // 110-119
    150, 151, 152, 153, 154, 155, 156, 157, 158, 159,                                 // 120-129
    160, 161, 162, 163, kOwnRule, kNotApplied, kNotApplied, 167, 168, 169,            // 130-139
    170, kOwnRule, 172, 99,  174, 175, 176, 177, 178, 179,                            // 140-149
    180, 181, 182, 183, 184, 185, 189,                                                // 150-156
};

// The rules of their own, by index.
void apply_own_rule(int handle, int index, int format_id, const char *text, int32_t number) {
    switch (index) {
        case 0: ApplyWriteOldVersion(handle, format_id, text); break;
        case 1: KR_PreserveCase(handle, number); break;
        case 8: {
            KR_SetDateFmt(handle, 1, 0, text);
            if (Environment *env = env_lookup(handle))
                env->date_read_yyyymmdd =
                    (text != nullptr && std::strlen(text) == 8 && opt_equal_nocase(text, "yyyymmdd")) ? 1 : 0;
            break;
        }
        case 9: KR_SetDateFmt(handle, 1, 1, text); break;
        case 10: KR_SetDateFmt(handle, 1, 2, text); break;
        case 11: KR_SetDateFmt(handle, 1, 3, text); break;
        case 12: KR_SetDateFmt(handle, 2, 0, text); break;
        case 13: KR_SetDateFmt(handle, 2, 1, text); break;
        case 14: KR_SetDateFmt(handle, 2, 2, text); break;
        case 15: KR_SetOption(handle, 17, input_delimiter_of(number), nullptr); break;
        case 16: KR_TxtReadVnames(handle, number == 0 ? -1 : number == 1 ? 1 : 0); break;
        case 17: KR_SetNaString(handle, 1, none_as_empty(text)); break;
        case 19: KR_TxtMaxCols(handle, number); break;
        case 20: KR_TxtMaxLineWidth(handle, number); break;
        case 21: KR_TxtLookMaxLines(handle, number); break;
        case 22: KR_TxtDecimalPoint(handle, number); break;
        case 23: KR_Txt000Punct(handle, number); break;
        case 24: KR_TxtCenturyCutoff(handle, number); break;
        case 25: KR_SetOption(handle, 18, output_delimiter_of(number), nullptr); break;
        case 27: KR_SetNaString(handle, 2, none_as_empty(text)); break;
        case 28: KR_TxtWriteVnames(handle, number); break;
        case 29: g_option_drop_keep = number + 1; break;
        case 32: {
            // Name-row modes: 0 autosense, 4 first row, 1 none, 2 the row given (1-based text).
            if (text == nullptr) break;
            if (opt_equal_nocase(text, "autosense")) KR_SetWksNameRow(handle, 0, 0);
            else if (opt_equal_nocase(text, "first-row")) KR_SetWksNameRow(handle, 4, 0);
            else if (opt_equal_nocase(text, "none")) KR_SetWksNameRow(handle, 1, 0);
            else KR_SetWksNameRow(handle, 2, row_index_of(text));
            break;
        }
        case 33:
            if (text != nullptr && !opt_equal_nocase(text, "autosense")) KR_SetWksRangeWithName(handle, text);
            break;
        case 37:
            if (text == nullptr || !opt_equal_nocase(text, "none")) KR_SetOption(handle, 71, 0, text);
            break;
        case 39: g_option_where_statement = number + 1; break;
        case 45: g_option_auto_optimize = number; break;
        case 48: {
            // The level keywords are single letters; the letter goes to the message level.
            char letter[2] = {"ewv"[number >= 0 && number <= 2 ? number : 0], '\0'};
            KR_SetDictOption(handle, 1, 1, letter);
            break;
        }
        case 49: KR_SetDictOption(handle, 1, 2, reinterpret_cast<const char *>(&number)); break;
        case 50: KR_SetDictOption(handle, 1, 3, reinterpret_cast<const char *>(&number)); break;
        case 56: {
            int32_t style = (number >= 0 && number < 17) ? kSasOutrepStyles[number] : 0;
            KR_SetSasStyle(handle, style | 0x100);
            break;
        }
        case 65: KR_SetOption(handle, 98, 0, none_as_empty(text)); break;
        case 80: KR_SetWksNoVnames(handle, number ? 0 : 1); break;
        case 134: KR_SetOption(handle, 164, recs_to_optimize_of(text), nullptr); break;
        case 141: KR_SetOption(handle, 171, newline_substitute_of(number), nullptr); break;
        default: break;
    }
}

}  // namespace

bool opt_equal_nocase(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a != '\0' && lower(*a) == lower(*b)) ++a, ++b;
    return lower(*a) == lower(*b);
}

void InitOptionTable() {
    for (OptionRecord &rec : g_option_table) {
        if ((rec.flags & kOptInitialised) && (rec.flags & kOptKeep)) continue;
        uint32_t kind = kind_of(rec);
        int32_t n = 0;
        if (kind == kOptKindText) {
            store_text_value(rec, rec.default_text);
        } else if (parse_number(rec, kind, rec.default_text, &n) == 0) {
            rec.number = n;
        }
        replace_owned_string(&rec.current_text, rec.default_text, 1);
        rec.flags |= kOptInitialised;
    }
}

void option_table_free_values() {
    for (OptionRecord &rec : g_option_table) {
        if (rec.flags & kOptKeep) continue;
        std::free(rec.current_text);
        rec.current_text = nullptr;
        if (rec.flags & kOptOwnedValues) {
            std::free(const_cast<char *>(rec.values));
            rec.values = nullptr;
        }
        rec.flags &= ~(kOptInitialised | kOptOwnedValues);
        rec.number = 0;
    }
}

int ParseOptionValue(const char *value, OptionRecord &rec, int32_t *number, char *buffer, int size, bool store) {
    uint32_t kind = kind_of(rec);
    int32_t n = 0;
    int rc = parse_number(rec, kind, value, &n);
    if (rc != 0) return rc;
    if (store) {
        rec.number = n;
        if (kind == kOptKindText) store_text_value(rec, value);
        replace_owned_string(&rec.current_text, value, 1);
        rec.flags |= kOptInitialised;
    } else {
        copy_bounded(buffer, size, value);
        *number = n;
    }
    return 0;
}

int ApplyOptionToEnvironment(int handle, int index, int format_id, const char *text, int32_t number) {
    if (index < 0 || index >= kOptionCount) return -3;
    const OptionRecord &rec = g_option_table[index];
    if (text == nullptr) {
        number = rec.number;
        text = (rec.flags & kOptKindText) ? rec.values : nullptr;
    }
    int code = kAppliedCode[index];
    if (code == kNotApplied) return 0;
    if (code == kOwnRule) {
        apply_own_rule(handle, index, format_id, text, number);
    } else if (rec.flags & kOptKindText) {
        const int rc = KR_SetOption(handle, code, 0, text);
        // An encoding name that no table holds fails the setting (the setter has said why).
        if ((code == kCodeInputEncoding || code == kCodeOutputEncoding) && rc != 0) return -2;
    } else {
        KR_SetOption(handle, code, number, nullptr);
    }
    return 0;
}

void ApplyWriteOldVersion(int handle, int format_id, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    int32_t value;
    if (text != nullptr && (text[0] == 'y' || text[0] == 'Y')) {
        value = 1;
    } else if (text != nullptr && (text[0] == 'n' || text[0] == 'N')) {
        value = 0;
    } else if (text != nullptr && text[0] >= '0' && text[0] <= '9') {
        value = leading_number(text);
    } else {
        send_message(env, kMsgErrors, "invalid parameter to set old version: %s", text != nullptr ? text : "");
        return;
    }
    switch (format_id) {
        case 6: KR_SetOldVersion(handle, (value == 1 || value == 3) ? 1 : 0); break;
        case 9: KR_SetGauss96(handle, (value == 0 || value == 96) ? 1 : 0); break;
        case 14: dta_set_write_version(env, value); break;
        case 22: {
            int32_t version = value == 1 ? 11 : value == 0 ? 16 : (value >= 11 && value <= 24) ? value : 16;
            send_diagnostic(env, "%s The SPSS ver. %d compatible file is being written.", "LIB: ", version);
            KR_SetOption(handle, kOptOutputVersion, version, nullptr);
            break;
        }
        case 23: {
            int32_t access = (value == 1 || value == 97) ? 3 : (value == 0 || value == 2000) ? 4 : value == 2 ? 2 : -1;
            if (access > 0) KR_SetOption(handle, kOptAccessVersion, access, nullptr);
            break;
        }
        default: KR_SetOldVersion(handle, 0); break;
    }
}

int LookupDbParameter(const char *name) {
    if (name == nullptr) return -1;
    char first = lower(name[0]);
    if (first < 'a' || first > 'u') return -1;
    struct Keyword {
        const char *text;
        int index;
    };
    static constexpr Keyword kKeywords[] = {
        {"server", 0},  {"user", 1},     {"password", 2},  {"datasource", 3}, {"database", 3},
        {"constr", 4},  {"connstr", 4},  {"table", 5},     {"sheet", 5},      {"sql", 6},
        {"access-ds", 7}, {"encoding", 8}, {"char-mode", 9}, {"exec-sql", 10},
    };
    for (const Keyword &k : kKeywords)
        if (k.text[0] == first && opt_equal_nocase(name, k.text)) return k.index;
    return -1;
}

int CheckSasFormatOption(const char *format_name, int option_index, char *buffer) {
    int expected = option_index == kIdxSasDateFmt ? 7 : option_index == kIdxSasTimeFmt ? 8 : 9;
    int kind = format_name != nullptr ? sasfmt_classify_written_format(format_name, nullptr) : 0;
    if (kind != 0 && kind == expected) return 0;
    if (buffer != nullptr) {
        const char *word = expected == 7 ? "date" : expected == 8 ? "time" : "datetime";
        std::snprintf(buffer, kSasCheckMessageSize, "Error: \"%.200s\" is not a valid SAS %s format",
                      format_name != nullptr ? format_name : "", word);
    }
    return -1;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_ParseBool(const char *text, char *message) {
    if (message != nullptr) message[0] = '\0';
    if (text != nullptr) {
        if (text[0] == 'y' || text[0] == 'Y' || opt_equal_nocase(text, "yes") || opt_equal_nocase(text, "true"))
            return 1;
        if (text[0] == 'n' || text[0] == 'N' || opt_equal_nocase(text, "no") || opt_equal_nocase(text, "false"))
            return 0;
    }
    if (message != nullptr)
        std::snprintf(message, kSasCheckMessageSize, "Invalid option parameter: %.250s", text ? text : "");
    return -1;
}

extern "C" KR_API const char *KR_ListItem(const char *list, int n, char *buffer) {
    static const char kEmpty[] = "";
    if (list == nullptr || n < 0 || buffer == nullptr) return kEmpty;
    const char *p = list;
    for (int item = 0;; ++item) {
        while (*p == ',') ++p;
        if (*p == '\0') return kEmpty;
        const char *start = p;
        while (*p != '\0' && *p != ',') ++p;
        if (item == n) {
            size_t len = static_cast<size_t>(p - start);
            if (len > kListItemMax) len = kListItemMax;
            std::memcpy(buffer, start, len);
            buffer[len] = '\0';
            return buffer;
        }
    }
}

extern "C" KR_API int KR_ListIndex(const char *list, const char *name) {
    if (list == nullptr || name == nullptr) return -1;
    char item[kListItemMax + 1];
    for (int i = 0;; ++i) {
        const char *t = KR_ListItem(list, i, item);
        if (*t == '\0') return -1;
        if (opt_equal_nocase(t, name)) return i;
    }
}

extern "C" KR_API void KR_ReplaceString(char **field, const char *text, int free_old) {
    if (field != nullptr) replace_owned_string(field, text, free_old != 0 ? 1 : 0);
}

extern "C" KR_API const KR_OptionRecord *KR_OptionGetRecord(int index) {
    if (index < 0 || index >= kOptionCount) return nullptr;
    return &g_option_table[index];
}

extern "C" KR_API int KR_OptionGetInfo(const char **name, const char **description, const char **default_text,
                                       int group) {
    if (group == KR_OPTGROUP_RESTART) {
        g_option_cursor = 0;
        return -1;
    }
    while (g_option_cursor < kOptionCount) {
        const OptionRecord &rec = g_option_table[g_option_cursor++];
        if (rec.flags & kOptHidden) continue;
        if (group != KR_OPTGROUP_ANY && rec.group != group) continue;
        if (name != nullptr) *name = rec.name;
        if (description != nullptr) *description = rec.description;
        if (default_text != nullptr) *default_text = rec.default_text;
        return 0;
    }
    return -1;
}

extern "C" KR_API int KR_SetOptionStrStr(int handle, const char *name, const char *value, int flags) {
    if (name == nullptr || value == nullptr) return -3;
    int db = LookupDbParameter(name);
    if (db >= 0) {
        KR_DBSetParm(handle, (flags & KR_SETOPT_DB_OUTPUT) ? 2 : 1, db, value);
        return 0;
    }
    int index = -1;
    if (opt_equal_nocase(name, "write-ver") || opt_equal_nocase(name, "write-version")) {
        index = kIdxWriteOldVer;
    } else if (opt_equal_nocase(name, "drop-keep")) {
        index = kIdxDropKeep;
    } else {
        for (int i = 0; i < kOptionCount; ++i) {
            const char *n = g_option_table[i].name;
            if (lower(n[0]) == lower(name[0]) && opt_equal_nocase(n, name)) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) return -1;
    bool store = (flags & KR_SETOPT_STORE) != 0;
    char text[kByNameBuffer];
    int32_t number = 0;
    OptionRecord &rec = g_option_table[index];
    // A setting the environment refuses leaves the stored value as it was.
    std::string previous = rec.current_text != nullptr ? rec.current_text : "";
    const bool had_previous = rec.current_text != nullptr;
    int rc = ParseOptionValue(value, rec, &number, text, sizeof text, store);
    if (rc != 0) return rc;
    if (store) rc = ApplyOptionToEnvironment(handle, index, 0, nullptr, 0);
    else rc = ApplyOptionToEnvironment(handle, index, 0, text, number);
    if (rc != 0 && store && had_previous) {
        char scratch[kByNameBuffer];
        int32_t unused = 0;
        ParseOptionValue(previous.c_str(), rec, &unused, scratch, sizeof scratch, true);
        ApplyOptionToEnvironment(handle, index, 0, nullptr, 0);
    }
    return rc;
}

extern "C" KR_API int KR_SetOptionDefineStr(int handle, int index, const char *value) {
    if (value == nullptr || index < 0 || index >= kOptionCount) return -3;
    char text[kByIndexBuffer];
    int32_t number = 0;
    int rc = ParseOptionValue(value, g_option_table[index], &number, text, sizeof text, false);
    if (rc != 0) return rc;
    ApplyOptionToEnvironment(handle, index, 0, text, number);
    return 0;
}

extern "C" KR_API int KR_ApplyOptionDefaults(int handle, int format_id, int output_only) {
    for (int i = 0; i < kOptionCount; ++i) {
        if (output_only && !(g_option_table[i].flags & kOptOutput)) continue;
        ApplyOptionToEnvironment(handle, i, format_id, nullptr, 0);
    }
    return 0;
}

extern "C" KR_API void KR_SetOutputOptions(int handle, int format_id, int legacy_flags) {
    KR_ApplyOptionDefaults(handle, format_id, 1);
    if (format_id == 35 || format_id == 60) KR_SetOldVersion(handle, (legacy_flags & 0x1) ? 0 : 1);
    switch (format_id) {
        case 20: KR_SetSasStyle(handle, legacy_flags); break;
        case 17:
        case 22: KR_SetOutBtOrd(handle, (legacy_flags & 0x400) ? 1 : 2); break;
        case 9: {
            KR_SetGauss96(handle, (legacy_flags & 0x400) ? 1 : 0);
            // write-old-ver set to anything but its default decides after the row's flag.
            const OptionRecord &rec = g_option_table[0];
            if (rec.values != nullptr && !opt_equal_nocase(rec.values, rec.default_text))
                ApplyWriteOldVersion(handle, 9, rec.values);
            break;
        }
        case 18: KR_TxtWritePrecision(handle, 15); break;
        case 19: KR_TxtWriteSchema(handle, 1); break;
        case 14: {
            // The Stata version that write-old-ver gave stays (the release of the file follows it);
            // the legacy bit adds the SE layout.
            Environment *env = env_lookup(handle);
            const int32_t version = env != nullptr ? option_number(env, kOptOutputVersion) & 0xFF : 0;
            KR_SetOption(handle, kOptOutputVersion, version | ((legacy_flags & 0x400) ? 256 : 0), nullptr);
            break;
        }
        default: break;
    }
    if (format_id == 47) {
        KR_SetOption(handle, kOptProgOmitPaths, 1, nullptr);
        if (legacy_flags & 0x800) KR_SetOption(handle, kOptExtraPrograms, 7, nullptr);
    }
}
