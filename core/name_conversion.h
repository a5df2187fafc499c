// Output names: every output format has rules for variable names (which characters may start,
// continue and end a name, how many bytes of the output encoding it may take, its case, and that
// no two names are equal). The converters here make the dictionary's names obey one rule set,
// keep them unique through a table of the names already given out, and tell the caller through
// the message callback what they changed.
//
// Character classes (and the suffix alphabet) are read from left to right: a character followed by
// "-" and one more character is the inclusive range between the two, every other character stands
// for itself (a "-" at the end is literal). Only one-byte characters are tested against a class;
// characters of two to four bytes are always accepted. The first character of a class is its
// substitute: it is put in front of a name that starts wrongly and replaces a wrong character.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Encoder;
struct Environment;
struct Variable;

// ---- The name table -------------------------------------------------------------------------

// Results of the table operations.
enum NameHashResult : int {
    kNameHashEmptyBucket = 0,  // lookup and update: nothing in the key's bucket; insert: done
    kNameHashNoEntry = 1,      // the entry could not be allocated
    kNameHashNoKey = 2,        // the key copy could not be allocated
    kNameHashNotFound = 3,
    kNameHashFound = 4,
};

constexpr int kNameHashBuckets = 256;
constexpr size_t kNameKeyMax = 255;  // longer keys are stored but can never be found

struct NameHashEntry {
    NameHashEntry *next;
    char *key;           // owned copy, NUL-terminated
    size_t key_length;
    uint64_t value;
};

struct NameSuffixMemo;

// Chains of entries by bucket, newest first. Inserting a key twice makes two entries; the newer is
// found first. The converters keep, beside the entries, where each base name's suffix search
// goes on (made on first use, freed with the table).
struct NameHashTable {
    NameHashEntry *buckets[kNameHashBuckets];
    size_t count;                  // entries inserted
    NameSuffixMemo *suffix_memo;
};

int name_hash_create(NameHashTable **table);
void name_hash_free(NameHashTable *table);

// Owns a table for one job and frees it when the job ends, also when a fatal error passes through.
struct NameHashTableOwner {
    NameHashTable *table = nullptr;
    NameHashTableOwner() = default;
    NameHashTableOwner(const NameHashTableOwner &) = delete;
    NameHashTableOwner &operator=(const NameHashTableOwner &) = delete;
    ~NameHashTableOwner() { name_hash_free(table); }
};
// The bucket of length bytes of key: even positions added as they are, odd ones shifted left by
// 8, the sum times 40499, shifted right by 8, low 8 bits. The _ci form lower-cases ASCII first.
int name_hash_bucket(const char *key, size_t length);
int name_hash_bucket_ci(const char *key, size_t length);
// 1 when the keys have the same length and the same bytes without regard to ASCII case.
int name_hash_compare(const char *a, size_t a_length, const char *b, size_t b_length);
// With case_sensitive 0 the key is lower-cased (UTF-8 case mapping) before it is hashed and
// stored. value may be null; it is cleared first.
int name_hash_lookup(NameHashTable *table, const char *key, size_t length, uint64_t *value, int case_sensitive);
int name_hash_lookup_ref(NameHashTable *table, const char *key, size_t length, uint64_t **ref, int case_sensitive);
int name_hash_insert(NameHashTable *table, const char *key, size_t length, uint64_t value, int case_sensitive);
int name_hash_update(NameHashTable *table, const char *key, size_t length, uint64_t value, int case_sensitive);
// Bucket from the ASCII-lower-cased key; the key is stored as given.
int name_hash_lookup_ci(NameHashTable *table, const char *key, size_t length, uint64_t *value);
int name_hash_insert_ci(NameHashTable *table, const char *key, size_t length, uint64_t value);

// ---- Rule sets ------------------------------------------------------------------------------

// Case modes of a rule set.
enum NameCaseRule : uint8_t {
    kNameCaseOption = 0,  // var-case-cs for case-sensitive outputs, else var-case-ci
    kNameCaseUpper = 1,
    kNameCaseLower = 2,
    kNameCaseKeep = 3,    // any other value: no change
};

struct NameRuleSet {
    uint8_t max_length = 0;          // bytes of the output encoding; 255 at most
    uint8_t case_mode = kNameCaseOption;
    const char *first = nullptr;     // characters allowed first
    const char *other = nullptr;     // characters allowed inside
    const char *last = nullptr;      // characters allowed last
    const char *alphabet = nullptr;  // symbols of the uniqueness suffix; "0-9" when null
    uint16_t split_length = 0;       // strings wider than this become segment variables
    int ascii_only = 0;              // names must be plain ASCII
};

// How an output's names are prepared at output opening.
enum OutputNameTreatment : int {
    kNamesUntouched = 0,  // the names are left as they are
    kNamesEncodeOnly = 1, // only the case rule and the output encoding
    kNamesLegalize = 2,   // the rule set's character rules, length and uniqueness
};

// Variants of an output's rule set.
enum OutputNameVariant : int {
    kNamesMain = 0,
    kNamesSpssShort = 1,  // the SPSS data file's 8-byte short names with their string segments
};

// The rule set an output format's opening passes to the converter. It reads the environment's
// settings that choose a variant: the old-version flag (8-byte upper-case names of the SAS and SPSS
// programs), the Stata release (8 bytes below 110) and output version (ASCII only below 14), and
// preseve-sas-names (SAS 7-9 datasets keep their names).
OutputNameTreatment name_rules_for_output(const Environment *env, int format_id, NameRuleSet *rules,
                                          int variant = kNamesMain);

// The SAS version-5 rules (transport version 5, SAS 6 datasets, KR_CheckSASNames).
NameRuleSet sas_v5_name_rules();
// The rules of SAS format names (Proc Format program, format catalogs).
NameRuleSet sas_format_name_rules();

// ---- Converters -----------------------------------------------------------------------------

// Results of the converters.
enum NameConversionResult : int {
    kNamesDone = 0,
    kNamesNoTable = 1,         // the name table or an entry could not be allocated
    kNamesNoKey = 2,           // a key copy could not be allocated
    kNamesDuplicateKept = 4,   // convert_format_name with keep_duplicates: the name is in the table
    kNamesNoAsciiEncoder = 29, // the ASCII encoder could not be opened
    kNamesCutToNothing = 39,   // a name was cut to 0 bytes (also left in last_module_error)
};

// Converts the output name of every selected variable. On success the sum of the new names' byte
// lengths goes to *total_length (may be null). Each variable keeps its name as read in input_name
// and counts the conversion in name_conversions (not with split_length set); with split_length,
// string variables wider than it get their segment variables.
int convert_output_names(Environment *env, const NameRuleSet &rules, uint32_t *total_length);
int convert_output_names(Environment *env, uint8_t max_length, uint8_t case_mode, uint32_t *total_length,
                         const char *first, const char *other, const char *last, const char *alphabet,
                         uint16_t split_length, int ascii_only);

// One name in place (name holds room for 255 bytes and a NUL), entered into the caller's table.
// encoder (may be null) is the output converter that measures and encodes it; new_length (may be
// null) receives its byte length. label starts the change warning ("The original name of var.[")
// and what names the items in the summary ("var. names").
int convert_one_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                     int keep_duplicates, Encoder *encoder, int *new_length, const char *label, const char *what);
// As convert_one_name, but with keep_duplicates a name already in the table gives 4 and stays.
int convert_format_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                        int keep_duplicates, Encoder *encoder, int *new_length, const char *label,
                        const char *what);
// As convert_one_name for value-label set names; *change_count (may be null) is 0 when nothing
// changed, else the number of characters inserted, replaced and trimmed plus one.
int convert_tag_name(Environment *env, char *name, const NameRuleSet &rules, NameHashTable *table,
                     int keep_duplicates, Encoder *encoder, int *new_length, const char *label, const char *what,
                     int *change_count);

// Applies the SAS version-5 rules to the output names of the selected variables (the transport
// version 5 and SAS 6 writers and KR_CheckSASNames); the converter's result.
int sas_convert_names_v5(Environment *env);

// The k-th uniqueness suffix over an alphabet (null: "0-9"): with b symbols, "0".."9", then
// "00".."99" and so on for "0-9". Writes it NUL-terminated into out (size bytes); 0, or 8 when the
// alphabet has more than 64 symbols (or none) or the suffix does not fit.
int make_name_suffix(const char *alphabet, uint64_t k, char *out, size_t size);

}  // namespace kr
