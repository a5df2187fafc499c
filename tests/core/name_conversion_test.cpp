/*
 * Exercises the name hash table, the suffix generator, the conversion of a dictionary's output
 * names and the rules chosen for each output format. NameTable gives each of its tests a fresh
 * table. The conversion tests add variables, set options or a format id, pass a NameRuleSet to
 * convert() and then read back the rewritten names, counters and collected messages. Names are
 * rewritten in place and in list order, so of two equal names the earlier one stays and the later
 * one gets a suffix.
 */
#include "core/name_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "platform/encoder.h"
#include "platform/utf8_case.h"
#include "support/dictionary_fixture.h"

namespace kr {
namespace {

// ---- The name table -----------------------------------------------------------------------------

struct NameTable : testing::Test {
    NameHashTable *table = nullptr;
    // A failed ASSERT in SetUp() makes googletest skip the test body, so no body runs with a table
    // that could not be created.
    void SetUp() override { ASSERT_EQ(name_hash_create(&table), 0); }
    void TearDown() override { name_hash_free(table); }
};

TEST_F(NameTable, BucketArithmetic) {
    // "ab": 'a' + ('b' << 8) = 0x6261; times 40499, shifted right by 8, low byte.
    const uint32_t sum = 'a' + ('b' << 8);
    // Worked through: 0x6261 is 25185, times 40499 is 1019967315, shifted right by 8 is 3984247,
    // and its low byte is 119. The mask keeps the index within 0 to 255.
    EXPECT_EQ(name_hash_bucket("ab", 2), static_cast<int>(((sum * 40499u) >> 8) & 0xFF));
    EXPECT_EQ(name_hash_bucket("", 0), 0);
    EXPECT_EQ(name_hash_bucket_ci("AB", 2), name_hash_bucket("ab", 2));
    // The explicit length bounds the bytes hashed: a key without a NUL is never read past.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(name_hash_bucket(unterminated, 2), name_hash_bucket("ab", 2));
}

TEST_F(NameTable, LookupResultsAndCaseFolding) {
    // Starts at 99 so that the check below proves a miss writes 0 into the output value rather
    // than leaving it alone.
    uint64_t value = 99;
    EXPECT_EQ(name_hash_lookup(table, "Age", 3, &value, 0), kNameHashEmptyBucket);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(name_hash_insert(table, "Age", 3, 7, 0), 0);
    EXPECT_EQ(name_hash_lookup(table, "AGE", 3, &value, 0), kNameHashFound);
    EXPECT_EQ(value, 7u);
    // The length counts bytes: "Ä" takes two in UTF-8, which makes 4 for three characters. Neither
    // spelling was inserted, so the two lookups are compared with each other and not with a fixed
    // result.
    EXPECT_EQ(name_hash_lookup(table, "ÄGE", 4, nullptr, 0), name_hash_lookup(table, "äge", 4, nullptr, 0));
    EXPECT_EQ(name_hash_update(table, "age", 3, 8, 0), kNameHashFound);
    uint64_t *ref = nullptr;
    // Gives a pointer to the stored value, so the 8 written by the update through "age" is visible
    // here under a third spelling of the same key.
    EXPECT_EQ(name_hash_lookup_ref(table, "aGe", 3, &ref, 0), kNameHashFound);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(*ref, 8u);
    // Only "not found" is checked, because a miss has more than one result code:
    // kNameHashEmptyBucket is just the one for a bucket that holds nothing.
    EXPECT_EQ(name_hash_update(table, "zzz", 3, 1, 0) == kNameHashFound, false);
    // A second insert makes a second entry, found first.
    ASSERT_EQ(name_hash_insert(table, "age", 3, 9, 0), 0);
    EXPECT_EQ(name_hash_lookup(table, "AGE", 3, &value, 0), kNameHashFound);
    EXPECT_EQ(value, 9u);
}

TEST_F(NameTable, CaseSensitiveTargetsKeepNamesThatDifferInCase) {
    // The last argument selects case-sensitive keys when it is 1. Insert and lookup have to agree
    // on it, since it also affects how the key is compared.
    ASSERT_EQ(name_hash_insert(table, "Age", 3, 1, 1), 0);
    EXPECT_EQ(name_hash_lookup(table, "Age", 3, nullptr, 1), kNameHashFound);
    EXPECT_NE(name_hash_lookup(table, "AGE", 3, nullptr, 1), kNameHashFound);
    EXPECT_NE(name_hash_lookup(table, "age", 3, nullptr, 1), kNameHashFound);
}

TEST_F(NameTable, CiFormsStoreTheKeyAsGiven) {
    ASSERT_EQ(name_hash_insert_ci(table, "Name", 4, 5), 0);
    uint64_t value = 0;
    EXPECT_EQ(name_hash_lookup_ci(table, "NAME", 4, &value), kNameHashFound);
    EXPECT_EQ(value, 5u);
    // The _ci bucket function folds the key before hashing, so "NAME" lands in the bucket of the
    // lower-case "name". That is why a lookup in another case can reach the entry at all.
    EXPECT_EQ(name_hash_bucket_ci("NAME", 4), name_hash_bucket("name", 4));
}

TEST_F(NameTable, KeysLongerThan255BytesAreNeverFound) {
    const std::string key(300, 'k');
    // The insert itself reports success for 300 bytes; only the lookup misses. A caller can't take
    // a 0 from the insert as proof that so long a key will later be recognised as a duplicate.
    ASSERT_EQ(name_hash_insert(table, key.data(), key.size(), 1, 1), 0);
    EXPECT_NE(name_hash_lookup(table, key.data(), key.size(), nullptr, 1), kNameHashFound);
}

TEST_F(NameTable, AllocationFailuresGiveTheirCodes) {
    // The argument is the number of allocations that still succeed before one fails. With 0 the
    // entry itself can't be allocated; with 1 the entry is made and the copy of its key fails,
    // which gives the other code.
    mem_inject_heap_failure(0);
    EXPECT_EQ(name_hash_insert(table, "a", 1, 1, 1), kNameHashNoEntry);
    mem_inject_heap_failure(1);
    EXPECT_EQ(name_hash_insert(table, "b", 1, 1, 1), kNameHashNoKey);
    mem_inject_heap_failure(0);
    NameHashTable *other = nullptr;
    EXPECT_EQ(name_hash_create(&other), 1);
    // Switches the injection off again, so that neither the lookup below nor a later test meets a
    // forced failure.
    mem_inject_heap_failure(-1);
    // An insert that failed halfway must not leave an entry that a lookup can find.
    EXPECT_EQ(name_hash_lookup(table, "a", 1, nullptr, 1) == kNameHashFound, false);
}

// ---- Suffixes -----------------------------------------------------------------------------------

TEST(NameSuffix, OrderOfTheSuffixes) {
    // Suffixes are ordered by length first. With ten digits, k from 0 to 9 gives one symbol, 10 to
    // 109 two and 110 onwards three, so 109 is 109 - 10 = 99 written as "99". With sixteen
    // symbols, 271 is 271 - 16 = 255, or "FF". A null alphabet means the digits, and a hyphen at
    // the end stands for itself.
    struct Case {
        const char *alphabet;
        uint64_t k;
        const char *suffix;
    } cases[] = {
        {"0-9", 0, "0"},     {"0-9", 9, "9"},       {"0-9", 10, "00"},    {"0-9", 109, "99"},
        {"0-9", 110, "000"}, {nullptr, 3, "3"},     {"0-9A-F", 15, "F"},  {"0-9A-F", 16, "00"},
        {"0-9A-F", 271, "FF"}, {"A-Z", 26, "AA"},   {"ab-", 2, "-"},
    };
    for (const Case &c : cases) {
        char out[16];
        ASSERT_EQ(make_name_suffix(c.alphabet, c.k, out, sizeof out), 0) << c.k;
        EXPECT_STREQ(out, c.suffix) << (c.alphabet ? c.alphabet : "null") << " " << c.k;
    }
}

TEST(NameSuffix, AlphabetsOfMoreThan64SymbolsMakeNoSuffix) {
    char out[16];
    // The range runs from 0x21 to 0x7E, hence 94 symbols, and the call returns 8. The next
    // alphabet has 10 + 26 + 26 + 2 = 64 symbols and is just within the limit.
    EXPECT_EQ(make_name_suffix("!-~", 0, out, sizeof out), 8);  // 94 symbols
    EXPECT_EQ(make_name_suffix("0-9A-Za-z_$", 0, out, sizeof out), 0);  // 64 symbols
}

// ---- Converting the output names ----------------------------------------------------------------

struct NameConversion : test::DictionaryFixture {
    void SetUp() override {
        // The base SetUp() has to run first, because the lines after it already write through env.
        DictionaryFixture::SetUp();
        set_option(kOptVarCaseInsensitive, kCasePreserveAlways);
        set_option(kOptVarCaseSensitive, kCasePreserveMixed);
        env->option_slots[kSlotEncErrors] = 1;
        env->option_slots[kSlotEncSubChar] = '_';
        env->option_slots[kSlotEncErrorLimit] = 100;
    }
    // Copies the current names in list order, so the result stays valid after the list is
    // truncated. Segments hang off their variable and are not included.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.emplace_back(v->name);
        return out;
    }
    // Rules in the common shape: letters and "_" first, then digits too.
    static NameRuleSet rule_set(uint8_t max) {
        NameRuleSet r;
        r.max_length = max;
        // The order of symbols within a class matters. The leading symbol is the one inserted or
        // substituted when a character doesn't fit, so here "A" goes in front of a name that
        // starts with a digit.
        r.first = "A-Za-z_";
        r.other = "_A-Za-z0-9";
        r.last = "A-Za-z0-9_";
        return r;
    }
    int convert(const NameRuleSet &rules, uint32_t *total = nullptr) { return convert_output_names(env, rules, total); }
    // Needs the whole message to match, including tabs and the "Info:" or "Warning:" prefix. Use
    // saw_containing() when only a part is fixed.
    bool saw(const std::string &text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    bool saw_containing(const std::string &part) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string &m) { return m.find(part) != std::string::npos; });
    }
};

TEST_F(NameConversion, SasVersion5Names) {
    add(kTypeDouble, "1st_var").add(kTypeDouble, "my-var").add(kTypeDouble, "1").add(kTypeDouble, "and");
    EXPECT_EQ(sas_convert_names_v5(env), 0);
    // The upper-casing comes before the character checks, as the messages below already quote
    // [1ST_VAR] and [MY-VAR]. "and" is a reserved word, so it's replaced by a generated name
    // instead of being repaired.
    EXPECT_EQ(names(), (std::vector<std::string>{"A1ST_VAR", "MY_VAR", "A1", "VARIABL0"}));
    EXPECT_TRUE(saw("Info:\t Variable name [1ST_VAR] will be shifted right to insert the first valid character [A]."));
    EXPECT_TRUE(saw("Info:\t Variable name [MY-VAR] is being changed, the invalid character [-] will be replaced by [_]."));
    // The number after each name is its length in bytes, and the original is quoted as it was
    // read, before any change of case.
    EXPECT_TRUE(saw("Warning:The original name of var.[my-var][6] was changed to [MY_VAR][6]"));
    // Each variable keeps its name as read and counts the conversion.
    EXPECT_STREQ(at(0)->input_name, "1st_var");
    EXPECT_EQ(at(0)->name_conversions, 1u);
    EXPECT_EQ(at(0)->name_length, 8);
}

TEST_F(NameConversion, CheckSasNamesExport) {
    add(kTypeDouble, "a_long_name");
    EXPECT_EQ(KR_CheckSASNames(handle), 0);
    // The 11 bytes of "a_long_name" are cut to the 8 that this format allows.
    EXPECT_STREQ(at(0)->name, "A_LONG_N");
    EXPECT_EQ(KR_CheckSASNames(-5), KR_ERR_BAD_HANDLE);
}

TEST_F(NameConversion, NumberedSuffixesWithinTheMaximum) {
    for (int i = 0; i < 12; ++i) add(kTypeDouble, "ABCDEFGH");
    uint32_t total = 0;
    EXPECT_EQ(convert(rule_set(8), &total), 0);
    const auto n = names();
    EXPECT_EQ(n[0], "ABCDEFGH");
    EXPECT_EQ(n[1], "ABCDEFG0");
    EXPECT_EQ(n[2], "ABCDEFG1");
    EXPECT_EQ(n[10], "ABCDEFG9");
    // The twelfth copy needs suffix number 10, which is "00". The base gives up a second character
    // for it, so the name stays at 8 bytes.
    EXPECT_EQ(n[11], "ABCDEF00");
    // The total adds up the byte lengths of the converted names.
    EXPECT_EQ(total, 12u * 8);
}

TEST_F(NameConversion, SuffixesSkipEveryTakenCandidate) {
    for (const char *name : {"AB", "AB", "AB0", "AB", "ab1", "AB", "AB2x"}) add(kTypeDouble, name);
    env->transfer.output_format_id = 30;
    EXPECT_EQ(convert(rule_set(4)), 0);
    // Traced in order: the second AB becomes AB0, so the real AB0 has to become AB00. The next AB
    // finds AB0 taken and gets AB1, which in turn blocks "ab1", as case is ignored, and makes it
    // ab10. The last AB gets AB2, and AB2x is still free.
    EXPECT_EQ(names(), (std::vector<std::string>{"AB", "AB0", "AB00", "AB1", "ab10", "AB2", "AB2x"}));
}

TEST_F(NameConversion, CaseInsensitiveAndCaseSensitiveTargets) {
    add(kTypeDouble, "Age").add(kTypeDouble, "AGE");
    env->transfer.output_format_id = 30;  // Statistica: names ignore case
    EXPECT_EQ(convert(rule_set(32)), 0);
    // The two names clash because case is ignored, yet the second keeps its own capitals and only
    // gains the suffix.
    EXPECT_EQ(names(), (std::vector<std::string>{"Age", "AGE0"}));

    // Each refill of the list in these tests truncates it and clears last before the next add().
    var_list_truncate(env, 0);
    last = nullptr;
    add(kTypeDouble, "Age").add(kTypeDouble, "AGE");
    env->transfer.output_format_id = 14;  // Stata: names tell case apart
    // Replaces the kCasePreserveMixed of SetUp(), so that both names keep their case and only the
    // duplicate check decides the result.
    set_option(kOptVarCaseSensitive, kCasePreserveAlways);
    EXPECT_EQ(convert(rule_set(32)), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Age", "AGE"}));
}

TEST_F(NameConversion, ReservedWordsBecomeGeneratedNames) {
    add(kTypeDouble, "and").add(kTypeDouble, "With").add(kTypeDouble, "ALL").add(kTypeDouble, "add");
    NameRuleSet rules = rule_set(8);
    rules.case_mode = kNameCaseUpper;
    EXPECT_EQ(convert(rules), 0);
    // The generated name is "variabl0", put in the case of the rule set. At a maximum of 8 its
    // suffix overwrites the final digit: the second reserved word tries VARIABL0, finds it taken
    // and gets VARIABL1. "With" shows that reserved words match in any case.
    EXPECT_EQ(names(), (std::vector<std::string>{"VARIABL0", "VARIABL1", "ALL", "VARIABL2"}));
    // A maximum below 8 cuts the generated name.
    var_list_truncate(env, 0);
    last = nullptr;
    add(kTypeDouble, "or");
    EXPECT_EQ(convert(rule_set(5)), 0);
    // The first five bytes of "variabl0".
    EXPECT_EQ(names(), (std::vector<std::string>{"varia"}));
}

TEST_F(NameConversion, TrailingSubstitutesAreTrimmedToOne) {
    add(kTypeDouble, "a%%%").add(kTypeDouble, "b%").add(kTypeDouble, "x%y");
    EXPECT_EQ(convert(rule_set(32)), 0);
    // Each "%" is first replaced, giving "a___", and then the run at the end is shortened to a
    // single "_". A substitute inside the name, as in "x_y", stays.
    EXPECT_EQ(names(), (std::vector<std::string>{"a_", "b_", "x_y"}));
    EXPECT_TRUE(saw("Info:\t Variable name [a___] is being changed, the last substitution character [_] will be trimmed."));
    EXPECT_TRUE(saw("Info:\t Variable name [b%] is being changed, the last invalid character [%] will be replaced by [_]."));
}

TEST_F(NameConversion, UnderscoreBecomesTheSubstituteOfClassesThatHoldIt) {
    // "0A-Za-z0-9_" as the last class: "_" moves in front and replaces a wrong last character.
    add(kTypeDouble, "rate%");
    NameRuleSet rules = rule_set(32);
    rules.first = "vA-Za-z_";
    rules.other = "_A-Za-z0-9";
    rules.last = "0A-Za-z0-9_";
    EXPECT_EQ(convert(rules), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"rate_"}));
    // A class without "_" keeps its own first character as the substitute.
    var_list_truncate(env, 0);
    last = nullptr;
    add(kTypeDouble, "rate%");
    rules.last = "0A-Za-z";
    EXPECT_EQ(convert(rules), 0);
    // "%" is not allowed at the end and the class has no "_", so its leading symbol "0" takes the
    // place.
    EXPECT_EQ(names(), (std::vector<std::string>{"rate0"}));
}

TEST_F(NameConversion, MultibyteCharactersAreAlwaysAccepted) {
    add(kTypeDouble, "größe").add(kTypeDouble, "ÄRGER");
    EXPECT_EQ(convert(rule_set(32)), 0);
    // The classes list only ASCII symbols, but a multibyte character is not checked against them
    // and passes in the first, middle and last position.
    EXPECT_EQ(names(), (std::vector<std::string>{"größe", "ÄRGER"}));
}

TEST_F(NameConversion, CutsAtCharacterBoundariesWithoutAConverter) {
    add(kTypeDouble, "ääääää");  // 12 bytes
    EXPECT_EQ(convert(rule_set(7)), 0);
    // Each "ä" takes two bytes. Seven bytes would end in the middle of the fourth one, so the cut
    // falls back to three characters and six bytes.
    EXPECT_EQ(names(), (std::vector<std::string>{"äää"}));
}

TEST_F(NameConversion, FirstCharacterInsertionStaysWithinTheMaximumAndUnique) {
    // "1abcdefg" and "1abcdefh" grow to 9 bytes; cut to 8 they would be equal.
    add(kTypeDouble, "1abcdefg").add(kTypeDouble, "1abcdefh");
    NameRuleSet rules = rule_set(8);
    rules.first = "A-Za-z";
    EXPECT_EQ(convert(rules), 0);
    const auto n = names();
    EXPECT_EQ(n[0], "A1abcdef");
    // The second name grows to "A1abcdefh" and is cut to "A1abcdef", which is taken. The duplicate
    // check therefore has to come after the insertion and the cut, and the suffix then replaces
    // the last character.
    EXPECT_EQ(n[1], "A1abcde0");
}

TEST_F(NameConversion, TheOutputEncodingMeasuresAndEncodesTheNames) {
    std::string latin1 = "LATIN1";
    // The name is lent from a local string for the call that opens the encoder. The pointer is
    // cleared right after it, so env keeps no pointer into a string that dies with the test.
    env->transfer.output_encoding_name = latin1.data();
    ASSERT_EQ(enc_open_output(env, 0), 0);
    env->transfer.output_encoding_name = nullptr;
    ASSERT_TRUE(env->transfer.output_encoders[0].has_converter());
    add(kTypeDouble, "größe").add(kTypeDouble, "größer").add(kTypeDouble, "жук");
    uint32_t total = 0;
    EXPECT_EQ(convert(rule_set(5), &total), 0);
    // Five bytes of Latin-1 hold "größe" whole; the second name is cut and then numbered.
    EXPECT_STREQ(at(0)->name, "gr\xF6\xDF" "e");
    EXPECT_STREQ(at(1)->name, "gr\xF6\xDF" "0");
    EXPECT_STREQ(at(2)->name, "varia");
    // "größe" and "größ0" are 7 bytes each in UTF-8 though 5 in Latin-1. "жук" has no Latin-1
    // form, so it is replaced by the generated name cut to 5 bytes.
    EXPECT_EQ(total, 7u + 7 + 5);  // bytes of the UTF-8 forms
    EXPECT_TRUE(saw("Warning:The original name of var.[größer][8] was changed to [größ0][5]"));
    EXPECT_TRUE(saw_containing("Warning: The original name of var. жук][6 bytes] couldn't be preserved"));
    EXPECT_TRUE(saw_containing("incorrectly chosen output encoding (LATIN1)"));
}

// A spent error budget once failed every name written (and the failure leaked the name table);
// it fails at the next encoding error only, so clean names are still written.
TEST_F(NameConversion, ASpentBudgetStillWritesCleanNamesAndLeaksNothing) {
    std::string latin1 = "LATIN1";
    env->transfer.output_encoding_name = latin1.data();
    ASSERT_EQ(enc_open_output(env, 0), 0);
    env->transfer.output_encoding_name = nullptr;
    // With a limit of 0 the first encoding error would already be too many; "name" converts
    // without one.
    env->option_slots[kSlotEncErrorLimit] = 0;
    add(kTypeDouble, "name");
    EXPECT_EQ(guarded(env, -1, [&] { return convert(rule_set(8)); }), 0);
    EXPECT_STREQ(at(0)->name, "name");
}

TEST_F(NameConversion, AsciiOnlyReplacesAccentedNamesWithTheSummary) {
    add(kTypeDouble, "café").add(kTypeDouble, "plain").add(kTypeDouble, "über");
    NameRuleSet rules = rule_set(32);
    rules.ascii_only = 1;
    EXPECT_EQ(convert(rules), 0);
    // A name with an accented letter is replaced as a whole; the letter alone is not substituted.
    // With room for 32 bytes the second generated name keeps all of "variabl0" and appends its
    // suffix, hence "variabl00".
    EXPECT_EQ(names(), (std::vector<std::string>{"variabl0", "plain", "variabl00"}));
    EXPECT_TRUE(saw("Warning: The original name of var. café][5 bytes] couldn't be preserved because of an incorrectly "
                    "chosen output encoding (ASCII). It was replaced by the automatically generated one."));
    // The summary comes on top of the warning for each name and gives their number. Although it is
    // labelled as an error, the conversion still returns 0.
    EXPECT_TRUE(saw("Error:\t Some (2) of the var. names were substituted by the automatically generated names, because "
                    "an incorrectly chosen output encoding (ASCII) does not allow keeping the original var. names. If "
                    "you would like to preserve the var. names you have to select the appropriate output encoding and "
                    "repeat the transfer."));
}

TEST_F(NameConversion, OversizedAlphabetFallsBackToDigits) {
    add(kTypeDouble, "x").add(kTypeDouble, "x");
    NameRuleSet rules = rule_set(8);
    // These 94 symbols are more than make_name_suffix() accepts, so the conversion has to use
    // digits instead of failing.
    rules.alphabet = "!-~";
    EXPECT_EQ(convert(rules), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"x", "x0"}));
}

// The suffix search ends, and fast, whatever the alphabet and however crowded a base name is.
TEST_F(NameConversion, SuffixSearchEndsForEveryAlphabetAndCrowd) {
    // With one symbol there is just one suffix of each length, so at a maximum of 4 the names are
    // ABC, ABCv, ABvv, Avvv and vvvv, and a sixth copy has to stay ABC. At a maximum of 1 the ten
    // digits serve copies 2 to 11, and copies 12 and 13 stay "A".
    struct Case {
        const char *alphabet;
        uint8_t max;
        int copies;
        std::vector<std::string> expect_first;  // the first names, in order
        const char *expect_last;                 // the name of the last copy
    };
    // The cases hold pointers into this string, so it has to be declared before them and outlive
    // the loop.
    const std::string repeated(48, 'v');  // a symbol given 48 times is one symbol
    const Case cases[] = {
        {repeated.c_str(), 8, 6, {"ABC", "ABCv", "ABCvv", "ABCvvv", "ABCvvvv", "ABCvvvvv"}, "ABCvvvvv"},
        {"vV", 8, 3, {"ABC", "ABCv", "ABCvv"}, "ABCvv"},  // the table ignores case: V is v
        // No suffix within the maximum is left: the last copies keep no suffix.
        {"0-9", 1, 13, {"A", "0", "1"}, "A"},
        {repeated.c_str(), 4, 4, {"ABC", "ABCv", "ABvv", "Avvv"}, "Avvv"},
        {repeated.c_str(), 4, 6, {"ABC", "ABCv", "ABvv", "Avvv", "vvvv"}, "ABC"},
    };
    env->transfer.output_format_id = 30;  // names ignore case
    for (const Case &c : cases) {
        var_list_truncate(env, 0);
        last = nullptr;
        for (int i = 0; i < c.copies; ++i) add(kTypeDouble, "ABC");
        NameRuleSet rules = rule_set(c.max);
        rules.alphabet = c.alphabet;
        ASSERT_EQ(convert(rules), 0) << c.alphabet;
        const auto n = names();
        EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + static_cast<long>(c.expect_first.size())),
                  c.expect_first)
            << c.alphabet << " " << int(c.max);
        EXPECT_EQ(n.back(), c.expect_last) << c.alphabet << " " << int(c.max);
    }
}

// Thousands of names of one base, and the short names of their segments, take one lookup or so
// each rather than one for every name met before them.
TEST_F(NameConversion, CrowdedBasesStayNearLinear) {
    for (int i = 0; i < 3000; ++i) add(kTypeDouble, "SAMENAME");
    // At a split length of 255 a width of 2520 needs ten segments, each with a unique short name.
    for (int i = 0; i < 300; ++i) add(kTypeString, ("LONGNAME_" + std::to_string(i)).c_str(), 2520);
    NameRuleSet rules;
    ASSERT_EQ(name_rules_for_output(env, 22, &rules, kNamesSpssShort), kNamesLegalize);
    // The clock starts once the list is built, so only the conversion is timed. A steady clock is
    // used because changes to the system time can't distort it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(convert(rules), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::set<std::string> seen;
    size_t count = 0;
    // The first segment carries the same name as its variable. Walking the segments in place of
    // the variable, and not in addition to it, avoids a false duplicate in the set.
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        for (Variable *s = v->segments != nullptr ? v->segments : v; s != nullptr; s = s->next_segment, ++count)
            EXPECT_TRUE(seen.insert(s->name).second) << s->name;
    EXPECT_EQ(count, 3000u + 300u * 10u);
    // The alphabet here is hexadecimal, so 16 suffixes have one symbol and 256 have two. "00" is
    // suffix 16 and "000" is suffix 272, and both bases are crowded enough to reach theirs.
    EXPECT_TRUE(seen.count("SAMENA00") == 1 && seen.count("LONGN000") == 1);
}

TEST_F(NameConversion, UnselectedVariablesKeepTheirNames) {
    add(kTypeDouble, "bad name").add(kTypeDouble, "bad name");
    // An unselected variable is skipped entirely. Its name is neither repaired nor counted as
    // taken.
    at(0)->selected = 0;
    EXPECT_EQ(convert(rule_set(32)), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"bad name", "bad_name"}));
    EXPECT_EQ(at(0)->name_conversions, 0u);
}

TEST_F(NameConversion, SplitLengthMakesSegmentsOfLongStrings) {
    add(kTypeString, "longtext", 600).add(kTypeString, "exact", 504).add(kTypeString, "short", 255);
    // A nonzero start shows that segment offsets are counted from the offset of the variable and
    // not from zero.
    at(0)->offset = 16;
    NameRuleSet rules;
    ASSERT_EQ(name_rules_for_output(env, 22, &rules, kNamesSpssShort), kNamesLegalize);
    EXPECT_EQ(convert(rules), 0);
    Variable *v = at(0);
    EXPECT_STREQ(v->name, "LONGTEXT");
    EXPECT_EQ(v->name_conversions, 0u);  // short names with segments are not counted
    struct Expect {
        // The widths and the data lengths of the last segment differ: 600 is 2 x 252 + 96, but
        // also 2 x 255 + 90. The offsets advance by 255, in step with the data lengths.
        uint32_t width, offset, data;
    } expect[] = {{255, 16, 255}, {255, 16 + 255, 255}, {96, 16 + 510, 90}};
    int i = 0;
    std::vector<std::string> segment_names;
    for (Variable *s = v->segments; s != nullptr; s = s->next_segment, ++i) {
        // Stops the test before an unexpected fourth segment could index past the end of expect.
        ASSERT_LT(i, 3);
        EXPECT_EQ(s->print_width, static_cast<int32_t>(expect[i].width));
        EXPECT_EQ(s->output_width, expect[i].width);
        EXPECT_EQ(s->storage_width, expect[i].width);
        EXPECT_EQ(s->input_width, expect[i].width);
        EXPECT_EQ(s->offset, expect[i].offset);
        EXPECT_EQ(s->segment_data_length, expect[i].data);
        segment_names.emplace_back(s->name);
    }
    EXPECT_EQ(i, 3);
    // The first segment takes over the name of the variable, and the later ones get suffixes as if
    // they were duplicates of it.
    EXPECT_EQ(segment_names, (std::vector<std::string>{"LONGTEXT", "LONGTEX0", "LONGTEX1"}));
    EXPECT_TRUE(saw("Warning:Variable [LONGTEXT] will be transformed into several new variables"));
    int exact = 0;
    for (Variable *s = at(1)->segments; s != nullptr; s = s->next_segment) {
        EXPECT_EQ(s->print_width, 255);
        ++exact;
    }
    // 504 is exactly 2 x 252, so no remainder is left and the last segment also has the full width
    // of 255.
    EXPECT_EQ(exact, 2);
    // A width of 255 equals the split length and still fits in one piece, so no segments are made.
    EXPECT_EQ(at(2)->segments, nullptr);
}

TEST_F(NameConversion, EncodeOnlyModeAppliesTheCaseRule) {
    add(kTypeDouble, "AGE").add(kTypeDouble, "Name");
    set_option(kOptVarCaseInsensitive, kCaseLower);
    // In this mode the character classes may be null, since names are not checked against them;
    // only the case rule and the encoding apply.
    EXPECT_EQ(make_output_field_names(env, 255, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, kNamesModeEncode, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"age", "name"}));
}

TEST_F(NameConversion, OneNameWithTheCallersTable) {
    NameHashTable *table = nullptr;
    ASSERT_EQ(name_hash_create(&table), 0);
    const NameRuleSet rules = sas_format_name_rules();
    // The name is converted in place and may grow, so the buffer has the full kVarNameMax bytes
    // plus one for the NUL.
    char a[kVarNameMax + 1] = "sex";
    char b[kVarNameMax + 1] = "SEX";
    int length = 0;
    EXPECT_EQ(convert_one_name(env, a, rules, table, 0, nullptr, &length, "The original name of format [", "formats"), 0);
    EXPECT_STREQ(a, "SEX");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(convert_one_name(env, b, rules, table, 0, nullptr, &length, "The original name of format [", "formats"), 0);
    // The table belongs to the caller and lives across calls, which is how the second name
    // collides with the first.
    EXPECT_STREQ(b, "SEXA");  // the format-name alphabet is the letters
    EXPECT_TRUE(saw("Warning:The original name of format [SEX][32] was changed to [SEXA][4]"));
    char c[kVarNameMax + 1] = "sex";
    // Given 1 as its fifth argument, the call reports a name already in the table through its
    // return value and leaves the text as written, even its case.
    EXPECT_EQ(convert_format_name(env, c, rules, table, 1, nullptr, &length, "The original name of format [", "formats"),
              kNamesDuplicateKept);
    EXPECT_STREQ(c, "sex");
    char empty[kVarNameMax + 1] = "";
    // An empty name is accepted and returns 0.
    EXPECT_EQ(convert_one_name(env, empty, rules, table, 0, nullptr, &length, "x", "y"), 0);
    name_hash_free(table);
}

TEST_F(NameConversion, TagNamesCountTheirChanges) {
    NameHashTable *table = nullptr;
    ASSERT_EQ(name_hash_create(&table), 0);
    NameRuleSet rules;
    rules.max_length = 9;
    rules.first = rules.other = rules.last = "vA-Za-z0-9_";
    char name[kVarNameMax + 1] = "1 sex lab";
    // Starts at -1 to show that the call sets the count. The second call below sets it back to 0
    // and does not add to the earlier 3.
    int changes = -1;
    EXPECT_EQ(convert_tag_name(env, name, rules, table, 1, nullptr, nullptr, "The original name of tag name [",
                               "tag names", &changes),
              0);
    EXPECT_STREQ(name, "1_sex_lab");
    EXPECT_EQ(changes, 3);
    char again[kVarNameMax + 1] = "1_sex_lab";
    EXPECT_EQ(convert_tag_name(env, again, rules, table, 1, nullptr, nullptr, "t", "tag names", &changes), 0);
    EXPECT_STREQ(again, "1_sex_lab");  // kept as a duplicate: sets may share a name
    EXPECT_EQ(changes, 0);
    name_hash_free(table);
}

TEST_F(NameConversion, CharacterCountedExportForDrivers) {
    add(kTypeDouble, "ääääääääääääää  ").add(kTypeDouble, "plain   ").add(kTypeDouble, "plain");
    uint32_t total = 0;
    EXPECT_EQ(KR_ConvertVarNames(env, 10, 0, &total, "A-Za-z", "_A-Za-z0-9", "A-Za-z0-9_", nullptr, 0), 0);
    const auto n = names();
    EXPECT_EQ(n[0], "ää" "ää" "ää" "ää" "ää");  // ten characters, twenty bytes
    // Trailing blanks are dropped before the duplicate check, so "plain   " and "plain" are the
    // same name and the second one needs a suffix.
    EXPECT_EQ(n[1], "plain");
    EXPECT_EQ(n[2], "plain0");
    // The maximum is counted in characters here, but the total is still in bytes: 20 + 5 + 6 = 31.
    EXPECT_EQ(total, 20u + 5 + 6);
    EXPECT_TRUE(saw_containing("][20 bytes, 10 characters]"));
    EXPECT_EQ(KR_ConvertVarNames(nullptr, 10, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1);
}

// Found by fuzzing: a stray continuation byte read as the start of a character let invalid UTF-8
// through the character-counted converter.
TEST_F(NameConversion, StrayContinuationByteEndsTheName) {
    add(kTypeDouble, "\xC3\xA4\xC3\xA4\xBE\xA4tail");
    EXPECT_EQ(KR_ConvertVarNames(env, 10, 0, nullptr, "A-Za-z", "_A-Za-z0-9", "A-Za-z0-9_", nullptr, 0), 0);
    // The name ends at the first byte that can't start a character. The readable "tail" behind it
    // is dropped as well, since nothing after the bad byte is used.
    EXPECT_STREQ(at(0)->name, "\xC3\xA4\xC3\xA4");
    add(kTypeDouble, "ab\xE0\x80\xAF");  // an overlong form
    EXPECT_EQ(convert(rule_set(32)), 0);
    EXPECT_STREQ(at(1)->name, "ab");
}

// ---- The rule-set table -------------------------------------------------------------------------

struct RuleRow {
    int id;
    int max;
    uint8_t case_mode;
    const char *first, *other, *last;
    int ascii_only;
};

TEST_F(NameConversion, EveryRowOfTheRuleSetTable) {
    const RuleRow rows[] = {
        {12, 8, kNameCaseUpper, "A-Z", "_0-9A-Z", "0-9_A-Z", 0},
        {20, 8, kNameCaseUpper, "A-Z", "_0-9A-Z", "0-9_A-Z", 0},
        {88, 32, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.", 0},
        {38, 32, kNameCaseOption, "vA-Za-z_", "_A-Za-z0-9", "0A-Za-z0-9_", 0},
        {62, 32, kNameCaseOption, "vA-Za-z_", "_A-Za-z0-9", "0A-Za-z0-9_", 0},
        {40, 32, kNameCaseOption, "vA-Za-z_", "_A-Za-z0-9", "0A-Za-z0-9_", 0},
        {39, 32, kNameCaseOption, "vA-Za-z", "_A-Za-z0-9$@.#", "0A-Za-z0-9$@#", 0},
        {22, 64, kNameCaseOption, "vA-Za-z", "_A-Za-z0-9$@.#", "_0A-Za-z0-9$@#", 0},
        {13, 8, kNameCaseUpper, "A-Za-z$@", "_A-Za-z0-9$@.#", "A-Za-z0-9_$@.#", 1},
        {14, 32, kNameCaseOption, "A-Za-z_", "_0-9A-Za-z", "0-9A-Za-z_", 0},
        {41, 32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 1},
        {46, 32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 0},
        {53, 32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 0},
        {55, 32, kNameCaseOption, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 0},
        {64, 8, kNameCaseUpper, "vA-Za-z", "_A-Za-z0-9", "0A-Za-z0-9", 0},
        {67, 64, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.", 0},
        {57, 64, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.", 0},
        {89, 64, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_.", "A-Za-z0-9_.", 0},
        {37, 8, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1},
        {81, 32, kNameCaseOption, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1},
        {71, 24, kNameCaseUpper, "A-Za-z_", "A-Za-z0-9_$", "A-Za-z0-9_$", 1},
        {2, 10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {3, 10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {5, 10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {6, 10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {8, 10, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {32, 10, kNameCaseUpper, "A-Z", "0-9A-Z", "0-9A-Z", 0},
        {9, 8, kNameCaseOption, "A-Za-z", "_A-Za-z0-9", "A-Za-z0-9_", 0},
        {33, 8, kNameCaseUpper, "A-Za-z0-9", "_A-Za-z0-9", "A-Za-z0-9_", 0},
        {34, 255, kNameCaseOption, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {30, 8, kNameCaseOption, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {16, 8, kNameCaseUpper, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
        {10, 11, kNameCaseOption, "0-9_A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0},
    };
    for (const RuleRow &row : rows) {
        // A new rule set for each row, so a field that the call leaves unset can't pass with the
        // value of the row before.
        NameRuleSet r;
        ASSERT_EQ(name_rules_for_output(env, row.id, &r), kNamesLegalize) << row.id;
        EXPECT_EQ(r.max_length, row.max) << row.id;
        EXPECT_EQ(r.case_mode, row.case_mode) << row.id;
        // The classes are compared as text and not as sets, because their order decides which
        // symbol is inserted or substituted.
        EXPECT_STREQ(r.first, row.first) << row.id;
        EXPECT_STREQ(r.other, row.other) << row.id;
        EXPECT_STREQ(r.last, row.last) << row.id;
        EXPECT_STREQ(r.alphabet, "0-9") << row.id;
        EXPECT_EQ(r.split_length, 0) << row.id;
        EXPECT_EQ(r.ascii_only, row.ascii_only) << row.id;
    }
}

TEST_F(NameConversion, RuleSetVariants) {
    NameRuleSet r;
    // JMP: the degree byte and JMP's punctuation, with > and < where the Part lists them.
    ASSERT_EQ(name_rules_for_output(env, 35, &r), kNamesLegalize);
    EXPECT_EQ(r.max_length, 31);
    EXPECT_STREQ(r.first, "vA-Za-z0-9$@.#\xB0!$%&/()=?`*'_:;><");
    EXPECT_STREQ(r.other, "_A-Za-z0-9$@.#\xB0!$%&/()=?`*'_:;><");
    // The hex escape ends at "!", which is not a hex digit, so the literal needs no split here.
    // This class leaves out the ">" and "<" that end the other two.
    EXPECT_STREQ(r.last, "0A-Za-z0-9$@.#\xB0!$%&/()=?`*'_:;");
    ASSERT_EQ(name_rules_for_output(env, 60, &r), kNamesLegalize);
    EXPECT_EQ(r.max_length, 255);
    // SPSS short names.
    ASSERT_EQ(name_rules_for_output(env, 22, &r, kNamesSpssShort), kNamesLegalize);
    EXPECT_EQ(r.max_length, 8);
    EXPECT_EQ(r.case_mode, kNameCaseUpper);
    EXPECT_STREQ(r.last, "0A-Za-z0-9$@#");
    EXPECT_STREQ(r.alphabet, "0-9A-F");
    EXPECT_EQ(r.split_length, 255);
    // The old-version flag of the program outputs.
    env->transfer.old_version = 1;
    // Both formats have a maximum of 32 and take their case from the options in the table above;
    // the flag changes both values.
    for (int id : {39, 40}) {
        ASSERT_EQ(name_rules_for_output(env, id, &r), kNamesLegalize);
        EXPECT_EQ(r.max_length, 8) << id;
        EXPECT_EQ(r.case_mode, kNameCaseUpper) << id;
    }
    // The flag is cleared before the Stata checks, so that they depend only on the release and
    // version set next.
    env->transfer.old_version = 0;
    // Stata: 8 bytes below release 110, ASCII only below version 14.
    env->transfer.stata_release = 108;
    set_option(kOptOutputVersion, 13);
    ASSERT_EQ(name_rules_for_output(env, 14, &r), kNamesLegalize);
    EXPECT_EQ(r.max_length, 8);
    EXPECT_EQ(r.ascii_only, 1);
    // SAS 7-9 datasets keep their names under preseve-sas-names.
    set_option(kOptPreserveSasNames, 1);
    // The same id gives kNamesLegalize in the table above, so the option alone makes the
    // difference.
    EXPECT_EQ(name_rules_for_output(env, 38, &r), kNamesUntouched);
    // Case-and-encoding outputs, and the others.
    for (int id : {0, 1, 11, 15, 7, 48, 54, 17, 18, 29, 56, 79, 31, 51, 83, 63, 65, 66, 76, 68, 77, 86})
        EXPECT_EQ(name_rules_for_output(env, id, &r), kNamesEncodeOnly) << id;
    for (int id : {19, 23, 75, 90, 129}) EXPECT_EQ(name_rules_for_output(env, id, &r), kNamesUntouched) << id;
    const NameRuleSet f = sas_format_name_rules();
    EXPECT_EQ(f.max_length, 32);
    EXPECT_STREQ(f.first, "$A-Z");
    EXPECT_STREQ(f.other, "_A-Z0-9");
    // This class has no digits, which is why the suffix alphabet is the letters: a name such as
    // "SEXA" still ends in an allowed character.
    EXPECT_STREQ(f.last, "A-Z");
    EXPECT_STREQ(f.alphabet, "A-Z");
}

}  // namespace
}  // namespace kr
