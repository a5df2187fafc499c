#include "core/name_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/utilities.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"
#include "platform/utf8_case.h"

namespace kr {

// ---- The name table -----------------------------------------------------------------------------

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_ignoring_ascii_case(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

uint32_t bucket_of(const char *key, size_t length, bool fold_ascii) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length && key[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(fold_ascii ? ascii_lower(key[i]) : key[i]);
        sum += (i & 1) ? static_cast<uint32_t>(byte) << 8 : byte;
    }
    return ((sum * 40499u) >> 8) & 0xFFu;
}

// The key as the table hashes and stores it: for case-insensitive targets a lower-cased copy.
struct TableKey {
    char folded[kNameKeyMax + 1];
    const char *text;
    size_t length;

    TableKey(const char *key, size_t n, bool case_sensitive) : text(key), length(n) {
        if (case_sensitive || key == nullptr) return;
        const size_t kept = n < kNameKeyMax ? n : kNameKeyMax;
        std::memcpy(folded, key, kept);
        folded[kept] = '\0';
        KR_Utf8ToLower(folded);
        text = folded;
        length = kept;
    }
};

// A lookup compares exactly for case-sensitive targets (so that two names differing in case stay
// two names whatever their buckets) and without ASCII case otherwise.
NameHashEntry *find_entry(NameHashTable *table, uint32_t bucket, const char *key, size_t length, bool exact,
                          int *result) {
    NameHashEntry *e = table->buckets[bucket];
    if (e == nullptr) {
        *result = kNameHashEmptyBucket;
        return nullptr;
    }
    *result = kNameHashNotFound;
    if (length > kNameKeyMax) return nullptr;
    for (; e != nullptr; e = e->next) {
        if (e->key_length != length) continue;
        if (exact ? std::memcmp(e->key, key, length) == 0 : same_ignoring_ascii_case(e->key, key, length)) {
            *result = kNameHashFound;
            return e;
        }
    }
    return nullptr;
}

int insert_entry(NameHashTable *table, uint32_t bucket, const char *key, size_t length, uint64_t value) {
    auto *entry = static_cast<NameHashEntry *>(mem_raw_alloc(sizeof(NameHashEntry), 1));
    if (entry == nullptr) return kNameHashNoEntry;
    entry->key = static_cast<char *>(mem_raw_alloc(length + 1, 0));
    if (entry->key == nullptr) {
        std::free(entry);
        return kNameHashNoKey;
    }
    if (length > 0) std::memcpy(entry->key, key, length);
    entry->key[length] = '\0';
    entry->key_length = length;
    entry->value = value;
    entry->next = table->buckets[bucket];
    table->buckets[bucket] = entry;
    ++table->count;
    return kNameHashEmptyBucket;
}

}  // namespace

int name_hash_create(NameHashTable **table) {
    *table = static_cast<NameHashTable *>(mem_raw_alloc(sizeof(NameHashTable), 1));
    return *table == nullptr ? 1 : 0;
}

// The first suffix counter not yet tried, by base name and the rules that made its candidates.
struct NameSuffixMemo {
    std::unordered_map<std::string, uint64_t> next;
};

void name_hash_free(NameHashTable *table) {
    if (table == nullptr) return;
    delete table->suffix_memo;
    for (NameHashEntry *&head : table->buckets) {
        for (NameHashEntry *e = head; e != nullptr;) {
            NameHashEntry *next = e->next;
            std::free(e->key);
            std::free(e);
            e = next;
        }
        head = nullptr;
    }
    std::free(table);
}

int name_hash_bucket(const char *key, size_t length) { return static_cast<int>(bucket_of(key, length, false)); }
int name_hash_bucket_ci(const char *key, size_t length) { return static_cast<int>(bucket_of(key, length, true)); }

int name_hash_compare(const char *a, size_t a_length, const char *b, size_t b_length) {
    return a_length == b_length && same_ignoring_ascii_case(a, b, a_length) ? 1 : 0;
}

int name_hash_lookup(NameHashTable *table, const char *key, size_t length, uint64_t *value, int case_sensitive) {
    uint64_t *ref = nullptr;
    if (value != nullptr) *value = 0;
    const int result = name_hash_lookup_ref(table, key, length, &ref, case_sensitive);
    if (result == kNameHashFound && value != nullptr) *value = *ref;
    return result;
}

int name_hash_lookup_ref(NameHashTable *table, const char *key, size_t length, uint64_t **ref, int case_sensitive) {
    *ref = nullptr;
    const TableKey k(key, length, case_sensitive != 0);
    int result = 0;
    NameHashEntry *e = find_entry(table, bucket_of(k.text, k.length, false), k.text, k.length, case_sensitive != 0,
                                  &result);
    if (e != nullptr) *ref = &e->value;
    return result;
}

int name_hash_insert(NameHashTable *table, const char *key, size_t length, uint64_t value, int case_sensitive) {
    const TableKey k(key, length, case_sensitive != 0);
    return insert_entry(table, bucket_of(k.text, k.length, false), k.text, k.length, value);
}

int name_hash_update(NameHashTable *table, const char *key, size_t length, uint64_t value, int case_sensitive) {
    uint64_t *ref = nullptr;
    const int result = name_hash_lookup_ref(table, key, length, &ref, case_sensitive);
    if (result == kNameHashFound) *ref = value;
    return result;
}

int name_hash_lookup_ci(NameHashTable *table, const char *key, size_t length, uint64_t *value) {
    if (value != nullptr) *value = 0;
    int result = 0;
    NameHashEntry *e = find_entry(table, bucket_of(key, length, true), key, length, false, &result);
    if (e != nullptr && value != nullptr) *value = e->value;
    return result;
}

int name_hash_insert_ci(NameHashTable *table, const char *key, size_t length, uint64_t value) {
    return insert_entry(table, bucket_of(key, length, true), key, length, value);
}

// ---- Rule sets ----------------------------------------------------------------------------------

namespace {

// The JMP name characters; the byte 0xB0 (a degree sign in JMP's own code page) never matches a
// UTF-8 name character.
#define KR_JMP_CHARS "A-Za-z0-9$@.#\xB0!$%&/()=?`*'_:;"
constexpr const char kJmpFirst[] = "v" KR_JMP_CHARS "><";
constexpr const char kJmpOther[] = "_" KR_JMP_CHARS "><";
constexpr const char kJmpLast[] = "0" KR_JMP_CHARS;
#undef KR_JMP_CHARS

NameRuleSet rule(uint8_t max, uint8_t case_mode, const char *first, const char *other, const char *last,
                 int ascii_only = 0, const char *alphabet = "0-9", uint16_t split = 0) {
    NameRuleSet r;
    r.max_length = max;
    r.case_mode = case_mode;
    r.first = first;
    r.other = other;
    r.last = last;
    r.alphabet = alphabet;
    r.split_length = split;
    r.ascii_only = ascii_only;
    return r;
}

}  // namespace

NameRuleSet sas_v5_name_rules() { return rule(8, kNameCaseUpper, "A-Z", "_0-9A-Z", "0-9_A-Z"); }
NameRuleSet sas_format_name_rules() { return rule(32, kNameCaseUpper, "$A-Z", "_A-Z0-9", "A-Z", 0, "A-Z"); }

OutputNameTreatment name_rules_for_output(const Environment *env, int format_id, NameRuleSet *rules, int variant) {
    const TransferState &t = env->transfer;
    const bool old_version = t.old_version != 0;
    NameRuleSet r;
    switch (format_id) {
        case 12: case 20:
            r = sas_v5_name_rules();
            break;
        case 88:
            r = rule(32, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.");
            break;
        case 38: case 62:
            if (option_flag(env, kOptPreserveSasNames)) return kNamesUntouched;
            r = rule(32, kNameCaseOption, "vA-Za-z_", "_A-Za-z0-9", "0A-Za-z0-9_");
            break;
        case 40:
            r = rule(old_version ? 8 : 32, old_version ? kNameCaseUpper : kNameCaseOption, "vA-Za-z_", "_A-Za-z0-9",
                     "0A-Za-z0-9_");
            break;
        case 39:
            r = rule(old_version ? 8 : 32, old_version ? kNameCaseUpper : kNameCaseOption, "vA-Za-z",
                     "_A-Za-z0-9$@.#", "0A-Za-z0-9$@#");
            break;
        case 22:
            if (variant == kNamesSpssShort)
                r = rule(8, kNameCaseUpper, "vA-Za-z", "_A-Za-z0-9$@.#", "0A-Za-z0-9$@#", 0, "0-9A-F", 255);
            else
                r = rule(64, kNameCaseOption, "vA-Za-z", "_A-Za-z0-9$@.#", "_0A-Za-z0-9$@#");
            break;
        case 13:
            // The portable character set has no letters beyond ASCII: PSPP, foreign, haven and
            // ReadStat refuse a portable file whose names hold other bytes.
            r = rule(8, kNameCaseUpper, "A-Za-z$@", "_A-Za-z0-9$@.#", "A-Za-z0-9_$@.#", 1);
            break;
        case 14: {
            const bool short_names = t.stata_release != 0 && t.stata_release < 110;
            const int32_t version = option_number(env, kOptOutputVersion);
            r = rule(short_names ? 8 : 32, kNameCaseOption, "A-Za-z_", "_0-9A-Za-z", "0-9A-Za-z_",
                     version != 0 && version < 14);
            break;
        }
        case 41:
            r = rule(32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 1);
            break;
        case 46: case 53: case 55:
            r = rule(32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z");
            break;
        case 64:
            r = rule(8, kNameCaseUpper, "vA-Za-z", "_A-Za-z0-9", "0A-Za-z0-9");
            break;
        case 67: case 57: case 89:
            r = rule(64, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.");
            break;
        case 37:
            r = rule(8, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1);
            break;
        case 81:
            r = rule(32, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1);
            break;
        case 71:
            r = rule(24, kNameCaseUpper, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1);
            break;
        case 35:
            r = rule(31, kNameCaseOption, kJmpFirst, kJmpOther, kJmpLast);
            break;
        case 60:
            r = rule(255, kNameCaseOption, kJmpFirst, kJmpOther, kJmpLast);
            break;
        case 2: case 3: case 5: case 6: case 8:
            r = rule(10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z");
            break;
        case 32:
            r = rule(10, kNameCaseUpper, "A-Z", "0-9A-Z", "0-9A-Z");
            break;
        case 9:
            r = rule(8, kNameCaseOption, "A-Za-z", "_A-Za-z0-9", "A-Za-z0-9_");
            break;
        case 33:
            r = rule(8, kNameCaseUpper, "A-Za-z0-9", "_A-Za-z0-9", "A-Za-z0-9_");
            break;
        case 34:
            r = rule(255, kNameCaseOption, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z");
            break;
        case 30:
            r = rule(8, kNameCaseOption, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z");
            break;
        case 16:
            r = rule(8, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z");
            break;
        case 10:
            r = rule(11, kNameCaseOption, "0-9_A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z");
            break;
        // Outputs that take only the case rule and the output encoding.
        case 0: case 1: case 11: case 15: case 7: case 48: case 54: case 17: case 18: case 29: case 56:
        case 79: case 31: case 51: case 83: case 63: case 65: case 66: case 76: case 68: case 77: case 86:
            if (rules != nullptr) *rules = rule(255, kNameCaseOption, nullptr, nullptr, nullptr);
            return kNamesEncodeOnly;
        default:
            return kNamesUntouched;
    }
    if (rules != nullptr) *rules = r;
    return kNamesLegalize;
}

// ---- Suffixes -----------------------------------------------------------------------------------

namespace {

constexpr size_t kClassMax = 511;
constexpr int kAlphabetMax = 64;

// The symbols of an alphabet, ranges expanded; the count, or -1 for more than 64 (or none).
int expand_alphabet(const char *alphabet, char symbols[kAlphabetMax]) {
    int n = 0;
    const char *p = alphabet;
    for (size_t used = 0; *p != '\0' && used < kClassMax;) {
        if (p[1] == '-' && p[2] != '\0') {
            const auto low = static_cast<signed char>(p[0]);
            const auto high = static_cast<signed char>(p[2]);
            for (int c = low; c <= high; ++c) {
                if (c <= 0) continue;  // bytes above 0x7F would make names that are not UTF-8
                if (n == kAlphabetMax) return -1;
                symbols[n++] = static_cast<char>(c);
            }
            p += 3;
            used += 3;
        } else {
            if (static_cast<signed char>(*p) > 0) {
                if (n == kAlphabetMax) return -1;
                symbols[n++] = *p;
            }
            ++p;
            ++used;
        }
    }
    return n > 0 ? n : -1;
}

// The k-th string over b symbols, in the order by length and then by symbol; false when it has
// more symbols than size leaves room for.
bool suffix_of(const char *symbols, int b, uint64_t k, char *out, size_t size) {
    // Built from the end: the last symbol is k mod b, then while k > 0 the symbol (k - 1) mod b.
    char reversed[72];
    size_t n = 0;
    const auto base = static_cast<uint64_t>(b);
    reversed[n++] = symbols[k % base];
    k /= base;
    while (k > 0 && n < sizeof reversed) {
        reversed[n++] = symbols[(k - 1) % base];
        k = (k - 1) / base;
    }
    if (k > 0 || n + 1 > size) return false;  // longer than any name can hold
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\0';
    return true;
}

}  // namespace

int make_name_suffix(const char *alphabet, uint64_t k, char *out, size_t size) {
    char symbols[kAlphabetMax];
    const int b = expand_alphabet(alphabet != nullptr && alphabet[0] != '\0' ? alphabet : "0-9", symbols);
    if (b < 0 || size == 0) return 8;
    return suffix_of(symbols, b, k, out, size) ? 0 : 8;
}

// ---- The converter ------------------------------------------------------------------------------

namespace {

constexpr char kGeneratedName[] = "variabl0";
constexpr int kMapMax = 258;          // characters of a name, with room for the inserted first one
constexpr size_t kWorkSize = 272;     // bytes of a work name: 255, one inserted, a suffix and a NUL

// The converter's picture of one name: where each UTF-8 character lies and whether it replaced a
// character that the classes refused.
struct NameCharMap {
    uint32_t length[kMapMax];
    uint32_t offset[kMapMax];
    int32_t substituted[kMapMax];
    int32_t count;
};

struct WorkName {
    char text[kWorkSize];
    size_t length;

    void set(const char *s, size_t n) {
        if (n > kVarNameMax) n = kVarNameMax;
        std::memcpy(text, s, n);
        text[n] = '\0';
        length = n;
    }
    void cut(size_t n) {
        if (n < length) {
            length = n;
            text[n] = '\0';
        }
    }
};

// The rule texts of one run, cased like the names they test.
struct RuleTexts {
    char first[kClassMax + 2];
    char other[kClassMax + 2];
    char last[kClassMax + 2];
    char alphabet[kClassMax + 2];
    bool classes_given;
};

void copy_rule_text(char *to, const char *from) {
    const size_t n = from == nullptr ? 0 : strnlen(from, kClassMax);
    if (n > 0) std::memcpy(to, from, n);
    to[n] = '\0';
}

// The name-case mode of a rule's case mode, or -1 for no change.
int resolve_case_mode(const Environment *env, uint8_t case_mode) {
    switch (case_mode) {
        case kNameCaseOption:
            return format_is_case_sensitive(env->transfer.output_format_id) ? opt_var_case_cs(env)
                                                                            : opt_var_case_ci(env);
        case kNameCaseUpper: return kCaseUpper;
        case kNameCaseLower: return kCaseLower;
        default: return -1;
    }
}

// Classes are cased by the policy's rules without its messages. Only their ASCII letters can
// match a name's character, so only those are looked at and changed.
void case_rule_text(char *text, int mode) {
    int upper = 0, lower = 0, neutral = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') ++upper;
        else if (*p >= 'a' && *p <= 'z') ++lower;
        else ++neutral;
    }
    bool to_lower = false, to_upper = false;
    switch (mode) {
        case kCaseLower: to_lower = upper > 0; break;
        case kCaseUpper: to_upper = lower > 0; break;
        case kCasePreserveMixed: to_lower = upper > 0 && lower == 0 && neutral == 0; break;
        default: break;
    }
    for (char *p = text; *p != '\0'; ++p) {
        if (to_lower && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
        if (to_upper && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    }
}

// A class that holds "_" gets it as its first character, so that "_" becomes its substitute.
void underscore_first(char *text) {
    if (text[0] == '_' || std::strchr(text, '_') == nullptr) return;
    const size_t n = std::strlen(text);
    std::memmove(text + 1, text, n + 1);
    text[0] = '_';
}

void prepare_rule_texts(const Environment *env, const NameRuleSet &rules, RuleTexts *texts) {
    copy_rule_text(texts->first, rules.first);
    copy_rule_text(texts->other, rules.other);
    copy_rule_text(texts->last, rules.last);
    copy_rule_text(texts->alphabet, rules.alphabet);
    const int mode = resolve_case_mode(env, rules.case_mode);
    for (char *t : {texts->first, texts->other, texts->last, texts->alphabet}) case_rule_text(t, mode);
    underscore_first(texts->other);
    underscore_first(texts->last);
    texts->classes_given = texts->first[0] != '\0' && texts->other[0] != '\0' && texts->last[0] != '\0';
}

enum class Counting { bytes, characters };

// One conversion job: the rules, the encoder that measures the names and the run's counters.
struct Run {
    Environment *env;
    RuleTexts texts;
    int case_mode;  // resolved; -1 none
    size_t max_length;
    void *converter = nullptr;  // the output converter that measures names, or null
    bool ascii_only = false;
    bool case_sensitive = false;
    Counting counting = Counting::bytes;
    bool count_changes = false;  // tag names count every changed character
    int changes = 0;
    int substitutions = 0;
    const char *what = "var. names";

    Run(Environment *e, const NameRuleSet &rules, Encoder *encoder) : env(e) {
        prepare_rule_texts(e, rules, &texts);
        case_mode = resolve_case_mode(e, rules.case_mode);
        max_length = rules.max_length;
        ascii_only = rules.ascii_only != 0;
        if (encoder != nullptr && encoder->has_converter() && !ascii_only) converter = encoder->converter;
        case_sensitive = format_is_case_sensitive(e->transfer.output_format_id) != 0;
    }

    void apply_case(char *text, bool *changed) const {
        if (case_mode < 0) return;
        int altered = 0;
        apply_case_policy(env, text, case_mode, kCaseVariableName, &altered);
        if (altered) *changed = true;
    }

    // What the name takes of the maximum: bytes of the output encoding, or characters.
    size_t measure(const char *text, size_t length) const {
        if (counting == Counting::characters) {
            size_t chars = 0;
            for (size_t i = 0; i < length; ++i)
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
            return chars;
        }
        if (converter == nullptr || length == 0) return length;
        unsigned char out[(kWorkSize + 80) * 4 + 16];  // a name and a suffix in four bytes a character
        const auto *in = reinterpret_cast<const unsigned char *>(text);
        int32_t in_left = static_cast<int32_t>(length);
        unsigned char *at = out;
        int32_t out_left = static_cast<int32_t>(sizeof out);
        int32_t zero = 0;
        enc_iconv(converter, nullptr, &zero, nullptr, &zero, true);
        const int64_t rc = enc_iconv(converter, &in, &in_left, &at, &out_left, false);
        enc_iconv(converter, nullptr, &zero, nullptr, &zero, true);
        // The names measured here were checked to be encodable; should one not be, it counts at
        // its widest so that it is cut rather than let through.
        if (rc < 0 || in_left > 0) return length * 4;
        return sizeof out - static_cast<size_t>(out_left);
    }

    const char *encoding_name() const {
        if (ascii_only) return "ASCII";
        const char *name = env->transfer.output_encoders[0].to_name;
        return name != nullptr ? name : "UTF-8";
    }
};

// The number of bytes of the map's first n characters.
size_t bytes_of_chars(const NameCharMap &map, int n) {
    return n <= 0 ? 0 : map.offset[n - 1] + map.length[n - 1];
}

// Splits the work name into its characters; an invalid sequence ends the name there. Only
// well-formed characters count (no overlong forms, surrogates or stray continuation bytes), so
// that every name that leaves the converter is valid UTF-8.
void map_name(WorkName &w, NameCharMap &map) {
    std::memset(&map, 0, sizeof map);
    size_t i = 0;
    while (i < w.length && map.count < kMapMax - 1) {
        const int count = utf8_valid_char_length(reinterpret_cast<const unsigned char *>(w.text + i),
                                                 static_cast<int32_t>(w.length - i));
        if (count < 1) break;
        map.offset[map.count] = static_cast<uint32_t>(i);
        map.length[map.count] = static_cast<uint32_t>(count);
        ++map.count;
        i += static_cast<size_t>(count);
    }
    w.cut(i);
}

// Whole characters are taken off the end until the name fits the maximum.
void cut_to_fit(const Run &run, WorkName &w) {
    NameCharMap map;
    map_name(w, map);
    int n = map.count;
    while (n > 1 && run.measure(w.text, bytes_of_chars(map, n)) > run.max_length) --n;
    w.cut(bytes_of_chars(map, n));
}

// The encoding step: the longest start of the name that the output encoding holds within the
// maximum. Returns false for a name the encoding cannot hold at all.
bool encode_step(const Run &run, WorkName &w) {
    if (run.ascii_only) {
        for (size_t i = 0; i < w.length; ++i)
            if (static_cast<unsigned char>(w.text[i]) >= 0x80) return false;
        w.cut(run.max_length);
        return true;
    }
    if (run.converter == nullptr) {
        const auto limit = static_cast<int32_t>(w.length < run.max_length ? w.length : run.max_length);
        w.cut(static_cast<size_t>(utf8_fit_bytes(w.text, limit)));
        return true;
    }
    unsigned char out[(kWorkSize + 80) * 4 + 16];  // a name and a suffix in four bytes a character
    const auto *in = reinterpret_cast<const unsigned char *>(w.text);
    int32_t in_left = static_cast<int32_t>(w.length);
    unsigned char *at = out;
    int32_t out_left = static_cast<int32_t>(run.max_length);
    int32_t zero = 0;
    enc_iconv(run.converter, nullptr, &zero, nullptr, &zero, true);
    errno = 0;
    const int64_t rc = enc_iconv(run.converter, &in, &in_left, &at, &out_left, false);
    const int err = errno;
    enc_iconv(run.converter, nullptr, &zero, nullptr, &zero, true);
    if (rc >= 0 && in_left == 0) return true;
    // Out of room: the name is cut before the first character that does not fit.
    if (rc < 0 && err == E2BIG) {
        w.cut(w.length - static_cast<size_t>(in_left));
        return true;
    }
    return false;
}

constexpr const char *kReservedWords[] = {"AND", "BY", "EQ", "GE", "GT", "LE", "LT",
                                          "NE",  "NOT", "OR", "TO", "WITH", "ADD"};

bool is_reserved_word(const WorkName &w) {
    const char *p = w.text;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    for (const char *word : kReservedWords) {
        const size_t n = std::strlen(word);
        if (w.length != n) continue;
        size_t i = 0;
        while (i < n && p[i] != '\0' && (p[i] >= 'a' && p[i] <= 'z' ? p[i] - 32 : p[i]) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

bool single_byte_refused(const WorkName &w, const NameCharMap &map, int index, const char *char_class) {
    return map.length[index] == 1 && !char_in_class(w.text[map.offset[index]], char_class);
}

// A class's substitute is its first character; one that is not ASCII (and so could never match a
// name's character either) gives way to "_", so that no substitution breaks a name's UTF-8.
char substitute_of(const char *char_class) {
    return static_cast<signed char>(char_class[0]) > 0 ? char_class[0] : '_';
}

constexpr int kLegalReserved = 5;
constexpr int kLegalEmpty = 6;

// The character rules: the first character inserted when the name starts wrongly, wrong middle and
// last characters replaced, trailing substitutes trimmed to one.
int legalize_name(Run &run, WorkName &w) {
    NameCharMap map;
    map_name(w, map);
    if (w.length == 0) return kLegalEmpty;
    if (map.length[0] == 1 && is_reserved_word(w)) return kLegalReserved;
    if (!run.texts.classes_given) return 0;
    Environment *env = run.env;
    const char first_sub = substitute_of(run.texts.first);
    const char other_sub = substitute_of(run.texts.other);
    const char last_sub = substitute_of(run.texts.last);

    if (single_byte_refused(w, map, 0, run.texts.first)) {
        send_message(env, kMsgInfo, "Info:\t Variable name [%s] will be shifted right to insert the first valid character [%c].",
                     w.text, static_cast<int>(first_sub));
        std::memmove(w.text + 1, w.text, w.length + 1);
        w.text[0] = first_sub;
        ++w.length;
        for (int i = map.count; i > 0; --i) {
            map.length[i] = map.length[i - 1];
            map.offset[i] = map.offset[i - 1] + 1;
            map.substituted[i] = map.substituted[i - 1];
        }
        map.length[0] = 1;
        map.offset[0] = 0;
        map.substituted[0] = 0;
        ++map.count;
        ++run.changes;
    }
    for (int i = 1; i < map.count - 1; ++i) {
        if (!single_byte_refused(w, map, i, run.texts.other)) continue;
        char &c = w.text[map.offset[i]];
        send_message(env, kMsgInfo,
                     "Info:\t Variable name [%s] is being changed, the invalid character [%c] will be replaced by [%c].",
                     w.text, static_cast<int>(c), static_cast<int>(other_sub));
        c = other_sub;
        map.substituted[i] = 1;
        ++run.changes;
    }
    const int last = map.count - 1;
    if (single_byte_refused(w, map, last, run.texts.last)) {
        char &c = w.text[map.offset[last]];
        send_message(env, kMsgInfo,
                     "Info:\t Variable name [%s] is being changed, the last invalid character [%c] will be replaced by [%c].",
                     w.text, static_cast<int>(c), static_cast<int>(last_sub));
        c = last_sub;
        map.substituted[last] = 1;
        ++run.changes;
    }
    while (map.count > 2 && map.substituted[map.count - 1] && map.substituted[map.count - 2]) {
        send_message(env, kMsgInfo,
                     "Info:\t Variable name [%s] is being changed, the last substitution character [%c] will be trimmed.",
                     w.text, static_cast<int>(last_sub));
        --map.count;
        w.cut(map.offset[map.count]);
        ++run.changes;
    }
    return 0;
}

void generated_name(const Run &run, WorkName &w, bool *changed) {
    w.set(kGeneratedName, sizeof kGeneratedName - 1);
    run.apply_case(w.text, changed);
    if (run.counting == Counting::bytes) w.cut(run.max_length);
    else cut_to_fit(run, w);
}

void report_generated_names(const Run &run) {
    if (run.substitutions < 1) return;
    send_message(run.env, kMsgErrors,
                 "Error:\t Some (%d) of the %s were substituted by the automatically generated names, because an "
                 "incorrectly chosen output encoding (%s) does not allow keeping the original %s. If you would like to "
                 "preserve the %s you have to select the appropriate output encoding and repeat the transfer.",
                 run.substitutions, run.what, run.encoding_name(), run.what, run.what);
}

enum class Prepared { ok, cut_to_nothing };

// Case, encoding and character rules: the name's legal form within the maximum, before uniqueness.
Prepared prepare_candidate(Run &run, const char *name, const char *label, WorkName &w, bool *changed) {
    w.set(name, strnlen(name, kVarNameMax));
    run.apply_case(w.text, changed);
    const size_t cased_length = w.length;
    if (!encode_step(run, w)) {
        send_message(run.env, kMsgWarnings,
                     "Warning: %s %s][%d bytes] couldn't be preserved because of an incorrectly chosen output encoding "
                     "(%s). It was replaced by the automatically generated one.",
                     label, w.text, static_cast<int>(w.length), run.encoding_name());
        ++run.substitutions;
        generated_name(run, w, changed);
    }
    if (w.length == 0) return Prepared::cut_to_nothing;
    if (w.length != cased_length) *changed = true;
    const int legal = legalize_name(run, w);
    if (legal == kLegalReserved || legal == kLegalEmpty) {
        generated_name(run, w, changed);
        *changed = true;
    }
    run.apply_case(w.text, changed);
    // The first character's insertion may have passed the maximum; names are checked for
    // uniqueness in the form they are written.
    cut_to_fit(run, w);
    return w.length == 0 ? Prepared::cut_to_nothing : Prepared::ok;
}

int table_lookup(const Run &run, NameHashTable *table, const WorkName &w) {
    if (run.counting == Counting::characters) return name_hash_lookup_ci(table, w.text, w.length, nullptr);
    return name_hash_lookup(table, w.text, w.length, nullptr, run.case_sensitive);
}

int table_insert(const Run &run, NameHashTable *table, const WorkName &w, uint64_t value) {
    if (run.counting == Counting::characters) return name_hash_insert_ci(table, w.text, w.length, value);
    return name_hash_insert(table, w.text, w.length, value, run.case_sensitive);
}

// The symbols of a run's suffixes: the alphabet's ("0-9" when it cannot make suffixes), each
// once, and a letter once with its other case where the table ignores case. A repeated symbol
// would only make candidates already tried.
int suffix_symbols(const Run &run, char symbols[kAlphabetMax]) {
    char all[kAlphabetMax];
    int n = expand_alphabet(run.texts.alphabet[0] != '\0' ? run.texts.alphabet : "0-9", all);
    if (n < 0) n = expand_alphabet("0-9", all);
    const bool fold = run.counting == Counting::characters || !run.case_sensitive;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        bool seen = false;
        for (int j = 0; j < kept && !seen; ++j)
            seen = fold ? ascii_lower(symbols[j]) == ascii_lower(all[i]) : symbols[j] == all[i];
        if (!seen) symbols[kept++] = all[i];
    }
    return kept;
}

// The counter of the first suffix longer than length symbols; false past the counter's range.
bool first_counter_longer_than(int b, size_t length, uint64_t *k) {
    const auto base = static_cast<uint64_t>(b);
    uint64_t start = 0;  // the number of suffixes of at most n symbols
    for (size_t n = 0; n < length; ++n) {
        if (start > (UINT64_MAX - base) / base) return false;
        start = start * base + base;
    }
    *k = start;
    return true;
}

// Where the search for a base name goes on: every earlier candidate was found taken and stays
// taken, so starting there gives the same names without trying the same suffixes again for each
// name of a crowded base. Runs over one table with other rules keep counters of their own.
uint64_t &suffix_memo_entry(const Run &run, NameHashTable *table, const WorkName &base, const char *symbols, int b,
                            uint64_t &fallback) {
    if (table->suffix_memo == nullptr) table->suffix_memo = new (std::nothrow) NameSuffixMemo;
    if (table->suffix_memo == nullptr) return fallback;
    std::string key(base.text, base.length);
    key.push_back('\0');
    key.append(symbols, static_cast<size_t>(b));
    const uintptr_t rules[] = {run.max_length, static_cast<uintptr_t>(run.counting), run.case_sensitive,
                               reinterpret_cast<uintptr_t>(run.converter)};
    key.append(reinterpret_cast<const char *>(rules), sizeof rules);
    return table->suffix_memo->next[key];
}

// Gives the candidate the first suffix that makes it unique, cutting whole characters off its end
// so that it stays within the maximum. When no suffix within the maximum can, the name keeps no
// suffix, as with an alphabet that makes none. Returns true when the name was found in the table
// at first.
//
// The search is bounded by the table: the candidates of one suffix length are distinct, so among
// one more of them than the table holds names one is free. Only cutting can make a candidate of
// one length equal to one of another; a length that has been tried that often gives way to the
// next.
bool make_unique(Run &run, NameHashTable *table, WorkName &w, bool *changed) {
    if (table_lookup(run, table, w) != kNameHashFound) return false;
    const WorkName base = w;
    const bool changed_before = *changed;
    NameCharMap map;
    WorkName scratch = base;
    map_name(scratch, map);
    char symbols[kAlphabetMax];
    const int b = suffix_symbols(run, symbols);
    uint64_t unused = 0;
    uint64_t &next = suffix_memo_entry(run, table, base, symbols, b, unused);
    size_t class_length = 0;
    size_t tries = 0;
    for (uint64_t k = next;; ++k) {
        char suffix[80];
        if (!suffix_of(symbols, b, k, suffix, sizeof suffix)) break;
        const size_t suffix_length = std::strlen(suffix);
        if (run.measure(suffix, suffix_length) > run.max_length) break;  // no room left for any suffix
        if (suffix_length != class_length) {
            class_length = suffix_length;
            tries = 0;
        }
        if (++tries > table->count + 1) {
            uint64_t longer = 0;
            if (!first_counter_longer_than(b, suffix_length, &longer)) break;
            k = longer - 1;
            continue;
        }
        next = k + 1;
        int n = map.count;
        while (n > 0 && bytes_of_chars(map, n) + suffix_length >= kWorkSize) --n;
        WorkName candidate;
        for (;; --n) {
            const size_t keep = bytes_of_chars(map, n);
            std::memcpy(candidate.text, base.text, keep);
            std::memcpy(candidate.text + keep, suffix, suffix_length + 1);
            candidate.length = keep + suffix_length;
            if (n == 0 || run.measure(candidate.text, candidate.length) <= run.max_length) break;
        }
        if (table_lookup(run, table, candidate) != kNameHashFound) {
            w = candidate;
            *changed = true;
            return true;
        }
    }
    w = base;
    *changed = changed_before;
    return true;
}

// Writes the candidate into a variable's name field in the output encoding.
int32_t write_name(Run &run, char *field, const WorkName &w, Encoder *encoder, int number) {
    std::memset(field, 0, kVarNameMax + 1);
    const auto room = static_cast<int32_t>(run.max_length < kVarNameMax ? run.max_length : kVarNameMax);
    Encoder *through = run.converter != nullptr ? encoder : nullptr;
    int32_t n = enc_transcode_output_name(run.env, through, reinterpret_cast<const unsigned char *>(w.text),
                                          static_cast<int32_t>(w.length), field, 0, 0, room, 0, 1, number, -1);
    if (n < 0) n = 0;
    if (n > kVarNameMax) n = kVarNameMax;
    field[n] = '\0';
    return n;
}

// The segment variables of a string wider than the split length: widths of 255 and a last one of
// the remainder over 252 rounded up to a multiple of 4 (255 when there is none).
int make_segments(Run &run, Variable *v, const char *unconverted, NameHashTable *table, uint16_t split_length,
                  const NameRuleSet &rules) {
    const uint32_t width = v->output_width != 0 ? v->output_width : static_cast<uint32_t>(v->print_width > 0 ? v->print_width : 0);
    v->segments = nullptr;  // an earlier run's segments are replaced
    if (width <= split_length) return 0;
    Environment *env = run.env;
    send_message(env, kMsgWarnings, "Warning:%s%s%s", "Variable [", v->name, "] will be transformed into several new variables");
    uint32_t count = width / 252;
    if (width % 252 != 0) {
        v->segment_width = static_cast<uint32_t>(round_up_to_multiple(width - 252 * count, 4));
        ++count;
    } else {
        v->segment_width = 255;
    }
    NameRuleSet short_rules = rules;
    short_rules.max_length = 8;
    short_rules.case_mode = kNameCaseUpper;
    short_rules.split_length = 0;
    Variable **link = &v->segments;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto *segment = static_cast<Variable *>(mem_alloc(env, sizeof(Variable), 0, 0));
        std::memcpy(segment, v, sizeof(Variable));
        segment->next = nullptr;
        segment->segments = nullptr;
        segment->next_segment = nullptr;
        const uint32_t w = i + 1 == count ? v->segment_width : 255;
        segment->input_width = segment->storage_width = segment->output_width = w;
        segment->print_width = static_cast<int32_t>(w);
        segment->segment_data_length = offset > width ? 0 : std::min<uint32_t>(width - offset, split_length);
        segment->offset = v->offset + offset;
        if (i > 0) {
            std::memset(segment->name, 0, sizeof segment->name);
            std::memcpy(segment->name, unconverted, strnlen(unconverted, kVarNameMax));
            int length = 0;
            const int rc = convert_one_name(env, segment->name, short_rules, table, 0, &env->transfer.output_encoders[0],
                                            &length, "The original name of short var.[", "var. names");
            if (rc != 0) return rc;
            segment->name_length = static_cast<uint16_t>(length);
        }
        *link = segment;
        link = &segment->next_segment;
        offset += w;
    }
    return 0;
}

void warn_changed(Environment *env, const char *label, const char *before, int before_number, const char *after,
                  int after_length) {
    send_message(env, kMsgWarnings, "Warning:%s%s%s%d%s%s%s%d%s", label, before, "][", before_number,
                 "] was changed to [", after, "][", after_length, "]");
}

enum class OneNameKind { plain, format, tag };

int convert_one_name_as(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                        int keep_duplicates, Encoder *encoder, int *new_length, const char *label, const char *what,
                        int *change_count, OneNameKind kind) {
    if (change_count != nullptr) *change_count = 0;
    Run run(env, rules, encoder);
    // Tag names keep the rule set's ASCII rule (value-label set names of outputs whose names are
    // ASCII); the other names are measured in the output encoding.
    run.ascii_only = kind == OneNameKind::tag && rules.ascii_only != 0;
    run.converter = encoder != nullptr && encoder->has_converter() ? encoder->converter : nullptr;
    run.what = what != nullptr ? what : "";
    run.count_changes = kind == OneNameKind::tag;
    if (label == nullptr) label = "";
    if (name == nullptr || name[0] == '\0') return kNamesDone;

    char unconverted[kVarNameMax + 1] = {};
    std::memcpy(unconverted, name, std::min(strnlen(name, kVarNameMax), run.max_length));
    bool changed = false;
    WorkName w;
    if (prepare_candidate(run, name, label, w, &changed) == Prepared::cut_to_nothing) {
        switch (kind) {
            case OneNameKind::plain:
                send_message(env, kMsgErrors, "Error:\tSome data was truncated to 0 bytes, most likely due to wrong character encoding.");
                break;
            case OneNameKind::format:
                send_message(env, kMsgErrors, "Error:\tOne of format names was truncated to 0 bytes, most likely due to wrong character encoding.");
                break;
            case OneNameKind::tag:
                send_message(env, kMsgErrors, "Error:\tOne of tag names was truncated to 0 bytes, most likely due to wrong character encoding.");
                break;
        }
        env->transfer.last_module_error = kNamesCutToNothing;
        report_generated_names(run);
        return kNamesCutToNothing;
    }
    if (keep_duplicates && table_lookup(run, table, w) == kNameHashFound) {
        if (kind == OneNameKind::format) return kNamesDuplicateKept;
    } else {
        make_unique(run, table, w, &changed);
    }
    const int inserted = table_insert(run, table, w, reinterpret_cast<uint64_t>(name));
    if (inserted != 0) return inserted;
    const int32_t n = write_name(run, name, w, encoder, -1);
    if (new_length != nullptr) *new_length = n;
    const bool report = changed || (kind == OneNameKind::tag && run.changes > 0);
    if (report) warn_changed(env, label, unconverted, static_cast<int>(run.max_length), w.text, n);
    if (kind == OneNameKind::tag && change_count != nullptr && report) *change_count = run.changes + 1;
    report_generated_names(run);
    return kNamesDone;
}

}  // namespace

int convert_output_names(Environment *env, const NameRuleSet &rules, uint32_t *total_length) {
    TransferState &t = env->transfer;
    Run run(env, rules, &t.output_encoders[0]);
    NameHashTableOwner owner;
    if (name_hash_create(&owner.table) != 0) {
        report_generated_names(run);
        return kNamesNoTable;
    }
    NameHashTable *table = owner.table;
    int result = kNamesDone;
    uint32_t total = 0;
    int number = 0;
    for (Variable *v = t.variables; v != nullptr && result == kNamesDone; v = v->next) {
        if (!v->selected) continue;
        ++number;
        bool changed = false;
        v->name_length = static_cast<uint16_t>(strnlen(v->name, kVarNameMax));
        v->input_name = mem_strndup(env, v->name, v->name_length);
        v->input_name_length = v->name_length;
        char unconverted[kVarNameMax + 1] = {};
        std::memcpy(unconverted, v->name, v->name_length);

        WorkName w;
        if (prepare_candidate(run, v->name, "The original name of var.", w, &changed) == Prepared::cut_to_nothing) {
            send_message(env, kMsgErrors,
                         "Error:\tOne of variable names was truncated to 0 bytes, most likely due to wrong character encoding.");
            t.last_module_error = kNamesCutToNothing;
            result = kNamesCutToNothing;
            break;
        }
        make_unique(run, table, w, &changed);
        result = table_insert(run, table, w, reinterpret_cast<uint64_t>(v->name));
        if (result != kNamesDone) break;
        if (rules.split_length == 0) ++v->name_conversions;
        const int32_t n = write_name(run, v->name, w, &t.output_encoders[0], number);
        v->name_length = static_cast<uint16_t>(n);
        if (changed) warn_changed(env, "The original name of var.[", unconverted, static_cast<int>(std::strlen(unconverted)), w.text, n);
        if (rules.split_length != 0 && v->type == kTypeString) {
            NameRuleSet segment_rules = rules;
            segment_rules.first = run.texts.first;
            segment_rules.other = run.texts.other;
            segment_rules.last = run.texts.last;
            segment_rules.alphabet = run.texts.alphabet;
            result = make_segments(run, v, unconverted, table, rules.split_length, segment_rules);
        }
        total += static_cast<uint32_t>(w.length);
    }
    var_names_changed(env);
    if (result == kNamesDone && total_length != nullptr) *total_length = total;
    report_generated_names(run);
    return result;
}

int convert_output_names(Environment *env, uint8_t max_length, uint8_t case_mode, uint32_t *total_length,
                         const char *first, const char *other, const char *last, const char *alphabet,
                         uint16_t split_length, int ascii_only) {
    return convert_output_names(env, rule(max_length, case_mode, first, other, last, ascii_only, alphabet, split_length),
                                total_length);
}

int convert_one_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                     int keep_duplicates, Encoder *encoder, int *new_length, const char *label, const char *what) {
    return convert_one_name_as(env, name, rules, table, keep_duplicates, encoder, new_length, label, what, nullptr,
                               OneNameKind::plain);
}

int convert_format_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                        int keep_duplicates, Encoder *encoder, int *new_length, const char *label,
                        const char *what) {
    return convert_one_name_as(env, name, rules, table, keep_duplicates, encoder, new_length, label, what, nullptr,
                               OneNameKind::format);
}

int convert_tag_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                     int keep_duplicates, Encoder *encoder, int *new_length, const char *label, const char *what,
                     int *change_count) {
    return convert_one_name_as(env, name, rules, table, keep_duplicates, encoder, new_length, label, what,
                               change_count, OneNameKind::tag);
}

int sas_convert_names_v5(Environment *env) {
    const NameRuleSet r = sas_v5_name_rules();
    return make_output_field_names(env, r.max_length, r.case_mode, nullptr, r.first, r.other, r.last, r.alphabet, 0,
                                   kNamesModeLegalize, 0);
}

// ---- Names counted in characters (the database driver libraries) ---------------------------------

namespace {

int convert_names_in_characters(Environment *env, int max_chars, int case_mode, uint32_t *total_length,
                                const char *first, const char *other, const char *last, const char *alphabet) {
    TransferState &t = env->transfer;
    const uint8_t max = static_cast<uint8_t>(max_chars < 0 ? 0 : max_chars > 255 ? 255 : max_chars);
    Run run(env, rule(max, static_cast<uint8_t>(case_mode), first, other, last, 0, alphabet), nullptr);
    run.counting = Counting::characters;
    NameHashTableOwner owner;
    if (name_hash_create(&owner.table) != 0) return kNamesNoTable;
    NameHashTable *table = owner.table;
    int result = kNamesDone;
    uint32_t total = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        bool changed = false;
        v->name_length = static_cast<uint16_t>(strnlen(v->name, kVarNameMax));
        v->input_name = mem_strndup(env, v->name, v->name_length);
        v->input_name_length = v->name_length;
        char unconverted[kVarNameMax + 1] = {};
        std::memcpy(unconverted, v->name, v->name_length);

        WorkName w;
        w.set(v->name, v->name_length);
        run.apply_case(w.text, &changed);
        w.length = trim_trailing_blanks(w.text);
        NameCharMap map;
        map_name(w, map);
        const int kept_chars = map.count < static_cast<int>(max) ? map.count : max;
        w.cut(bytes_of_chars(map, kept_chars));
        if (w.length == 0) {
            send_message(env, kMsgErrors,
                         "Error:\tOne of variable names was truncated to 0 bytes, most likely due to wrong character encoding.");
            t.last_module_error = kNamesCutToNothing;
            result = kNamesCutToNothing;
            break;
        }
        if (w.length != v->name_length) changed = true;
        const int legal = legalize_name(run, w);
        if (legal == kLegalReserved || legal == kLegalEmpty) {
            generated_name(run, w, &changed);
            changed = true;
        }
        run.apply_case(w.text, &changed);
        cut_to_fit(run, w);
        make_unique(run, table, w, &changed);
        result = table_insert(run, table, w, reinterpret_cast<uint64_t>(v->name));
        if (result != kNamesDone) break;
        if (changed)
            send_message(env, kMsgWarnings, "Warning:%s%s%s%d%s%s%s%d%s%d%s%s", "The original name of var.[", unconverted,
                         "][", static_cast<int>(std::strlen(unconverted)), "] was changed to [", w.text, "][",
                         static_cast<int>(w.length), " bytes, ", kept_chars, " characters", "]");
        std::memset(v->name, 0, sizeof v->name);
        ++v->name_conversions;
        std::memcpy(v->name, w.text, w.length);
        v->name_length = static_cast<uint16_t>(w.length);
        total += static_cast<uint32_t>(w.length);
    }
    var_names_changed(env);
    if (result == kNamesDone && total_length != nullptr) *total_length = total;
    return result;
}

}  // namespace

}  // namespace kr

// ---- Exports ------------------------------------------------------------------------------------

extern "C" KR_API int KR_CheckSASNames(int handle) {
    kr::Environment *env = kr::env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return kr::guarded(env, -1, [&] { return kr::sas_convert_names_v5(env); });
}

extern "C" KR_API int KR_ConvertVarNames(void *environment, int max_chars, int case_mode, uint32_t *total_length,
                                         const char *first, const char *other, const char *last, const char *alphabet,
                                         int /*unused*/) {
    auto *env = static_cast<kr::Environment *>(environment);
    if (env == nullptr) return -1;
    return kr::guarded(env, -1, [&] {
        return kr::convert_names_in_characters(env, max_chars, case_mode, total_length, first, other, last, alphabet);
    });
}
