/*
 * Resolves encoding names, SAS ids and short names against three static tables, walked in one
 * fixed order so that the first match wins. The row finders answer an index or -1, and the
 * functions that classify a name or fetch its accepted spelling build on them. The spelling for
 * iconv and the numeric code page are worked out apart from the tables, from the alias list and
 * from the digits in the name. Names taken from a table point into its rows and are not the
 * caller's to free, while an alias is written into the caller's buffer.
 */
#include "platform/encoding_names.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/messages.h"
#include "platform/encoder.h"
#include "platform/library_binding.h"

namespace kr {

namespace {

// Reordering these entries changes which class bit and which SAS id a name found in two tables
// receives.
const EncodingNameTable *const kTables[] = {&kSingleByteEncodings, &kEastAsianEncodings, &kUnicodeEncodings};

bool same_name(const char *a, const char *b) { return ::strcasecmp(a, b) == 0; }

// glibc spells these accepted names differently; the library keeps reporting the table's name.
struct IconvAlias {
    const char *name;
    const char *glibc_name;
};
// The whole name before any "//" suffix has to match, ignoring case: "MS950" finds "ms950", while
// "ms9500" finds nothing.
constexpr IconvAlias kIconvAliases[] = {
    {"646", "ASCII"},
    {"CHINESE", "GB2312"},
    {"CSBIG5", "BIG5"},
    {"CSEUCTW", "EUC-TW"},
    {"CSISO58GB231280", "GB2312"},
    {"CSVISCII", "VISCII"},
    {"EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE", "EUC-JP"},
    {"GB_2312-80", "GB2312"},
    {"ISO-IR-58", "GB2312"},
    {"ISO_8859-13", "ISO-8859-13"},
    {"MACCENTRALEUROPE", "MAC-CENTRALEUROPE"},
    {"MACICELAND", "MAC-IS"},
    {"MACROMAN", "MACINTOSH"},
    {"MACUKRAINE", "MACUKRAINIAN"},
    {"TIS620.2533-1", "TIS-620"},
    {"VISCII1.1-1", "VISCII"},
    {"ms-950", "CP950"},
    {"ms950", "CP950"},
    {"windows-950", "CP950"},
};

}  // namespace

int enc_table_find_name(const char *name, const EncodingNameTable &table) {
    if (name == nullptr) return -1;
    for (int i = 0; i < table.count; ++i)
        if (same_name(table.rows[i].name, name)) return i;
    return -1;
}

int enc_table_find_id(int32_t id, const EncodingNameTable &table) {
    for (int i = 0; i < table.count; ++i)
        if (static_cast<int32_t>(table.rows[i].sas_id) == id) return i;
    return -1;
}

int enc_table_find_short(const char *short_name, const EncodingNameTable &table) {
    if (short_name == nullptr) return -1;
    for (int i = 0; i < table.count; ++i) {
        const char *s = table.rows[i].short_name;
        // Rows with an empty short name are passed over, so an empty argument cannot match them.
        if (s != nullptr && *s != '\0' && same_name(s, short_name)) return i;
    }
    return -1;
}

int enc_classify(Environment *env, const char *name, uint32_t *flags, int32_t *sas_id) {
    if (name != nullptr) {
        for (const EncodingNameTable *t : kTables) {
            int i = enc_table_find_name(name, *t);
            if (i < 0) continue;
            *flags |= t->class_bit;
            if (sas_id != nullptr) *sas_id = t->rows[i].sas_id;
            return 1;
        }
        // Tried only after the tables. The assignment drops whatever bits the caller had set,
        // where a table match adds to them: 0x4040 becomes 0x8 here, but 0x4041 for a single-byte
        // name.
        if (same_name(name, "CHAR")) {
            *flags = ENC_DEFAULT;
            if (sas_id != nullptr) *sas_id = 0;
            send_diagnostic(env, "%s<%s>", "LIB: ", "Requested encoding is set to default.");
            return 1;
        }
    }
    send_diagnostic(env, "%s<%s [%s] %s>", "LIB: ", "Requested encoding", name ? name : "", "is unknown.");
    return 0;
}

const char *enc_canonical_name(const char *name) {
    if (name == nullptr) return nullptr;
    if (same_name(name, "CHAR") || same_name(name, "system")) return enc_system_charset();
    // Answered before the tables are searched, so the result is lower case however a table spells
    // it.
    if (same_name(name, "utf-8")) return "utf-8";
    for (const EncodingNameTable *t : kTables) {
        int i = enc_table_find_name(name, *t);
        if (i >= 0) return t->rows[i].name;
    }
    return nullptr;
}

const char *enc_name_from_sas_code(int32_t id, int *found) {
    *found = 1;
    // The default and an unknown id both clear *found; the text tells them apart, "CHAR" against
    // an empty name.
    if (id == 0) {
        *found = 0;
        return "CHAR";
    }
    for (const EncodingNameTable *t : kTables) {
        int i = enc_table_find_id(id, *t);
        if (i >= 0) return t->rows[i].name;
    }
    *found = 0;
    return "";
}

const char *enc_name_from_sas_name(const char *short_name, int *found) {
    *found = 1;
    if (short_name == nullptr) {
        *found = 0;
        return "CHAR";
    }
    for (const EncodingNameTable *t : kTables) {
        int i = enc_table_find_short(short_name, *t);
        if (i >= 0) return t->rows[i].name;
    }
    *found = 0;
    return "";
}

const char *enc_iconv_alias(const char *name, char *out, int out_size) {
    if (name == nullptr) return name;
    const char *suffix = std::strstr(name, "//");
    // For "ms950//IGNORE" the base is 5 characters long, and the result becomes "CP950//IGNORE".
    size_t base = suffix != nullptr ? static_cast<size_t>(suffix - name) : std::strlen(name);
    for (const IconvAlias &a : kIconvAliases) {
        if (std::strlen(a.name) != base || ::strncasecmp(a.name, name, base) != 0) continue;
        int n = std::snprintf(out, static_cast<size_t>(out_size), "%s%s", a.glibc_name, suffix ? suffix : "");
        // An alias that did not fit in out is discarded whole, since a cut name could mean another
        // encoding; the caller then gets its own pointer back.
        return n > 0 && n < out_size ? out : name;
    }
    return name;
}

uint32_t enc_code_page_of(const char *name) {
    if (name == nullptr) return 0;
    const size_t length = std::strcspn(name, "/");
    if ((length == 5 && ::strncasecmp(name, "utf-8", 5) == 0) || (length == 4 && ::strncasecmp(name, "utf8", 4) == 0))
        return 65001;
    const char *digits = name;
    for (const char *prefix : {"cp", "windows-", "ibm", "dos-"}) {
        const size_t n = std::strlen(prefix);
        // Something must follow the prefix. A bare "cp" keeps digits at the start of the name and
        // fails at the letter "c".
        if (length > n && ::strncasecmp(name, prefix, n) == 0) {
            digits = name + n;
            break;
        }
    }
    const char *end = name + length;
    if (digits == end) return 0;
    uint32_t page = 0;
    for (const char *p = digits; p != end; ++p) {
        // The limit is tested before multiplying, so page never exceeds 1000009 and cannot wrap,
        // however many digits follow.
        if (*p < '0' || *p > '9' || page > 100000) return 0;
        page = page * 10 + static_cast<uint32_t>(*p - '0');
    }
    // "windows-1252" gives 1252 and "cp65001" gives 65001, but "cp28591" lies outside the range
    // and gives 0.
    return (page >= 437 && page <= 1361) || page == 65001 ? page : 0;
}

}  // namespace kr
