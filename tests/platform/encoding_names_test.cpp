/*
 * Checks the three encoding name tables and the lookups built on them, by name, by numeric id and
 * by short name, ignoring case where the tests vary it. The tables are constant, so most checks
 * are plain input and result pairs. The last part opens a real converter for each listed name in
 * both directions, which ties the tables to what the system's iconv can do.
 */
#include "platform/encoding_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/encoder.h"
#include "support/message_capture.h"

namespace kr {
namespace {

using test::MessageEnv;

TEST(EncodingNames, TablesHoldTheirRowsAndEndWithAnEmptyRow) {
    EXPECT_EQ(kSingleByteEncodings.count, 239);
    EXPECT_EQ(kEastAsianEncodings.count, 72);
    EXPECT_EQ(kUnicodeEncodings.count, 12);
    for (const EncodingNameTable *t : {&kSingleByteEncodings, &kEastAsianEncodings, &kUnicodeEncodings}) {
        // The row at index count must exist and be empty, so a loop may stop either at the count
        // or at a null name.
        EXPECT_EQ(t->rows[t->count].name, nullptr);
        EXPECT_EQ(t->rows[t->count].sas_id, -1);
    }
}

// Some names and ids occur more than once. The searches return a row index and must settle on the
// first match, because later rows can hold a different spelling.
TEST(EncodingNames, DuplicatesAreFoundAtTheirFirstRow) {
    EXPECT_EQ(enc_table_find_name("ISO-8859-1", kSingleByteEncodings), 12);
    EXPECT_EQ(enc_table_find_name("csKOI8R", kSingleByteEncodings), 189);
    EXPECT_EQ(enc_table_find_id(133, kEastAsianEncodings), 28);
    EXPECT_EQ(enc_table_find_short("zeuc", kEastAsianEncodings), 43);
    EXPECT_EQ(enc_table_find_short("", kEastAsianEncodings), -1);  // the HZ row's empty short name
    EXPECT_EQ(enc_table_find_name("no-such", kUnicodeEncodings), -1);
}

struct ClassifyCase {
    const char *name;
    uint32_t flags;
    int32_t id;
};

TEST_F(MessageEnv, ClassifyGivesTheTableClassAndSasId) {
    const ClassifyCase cases[] = {
        {"latin1", ENC_SINGLE_BYTE, 29}, {"LATIN1", ENC_SINGLE_BYTE, 29}, {"GBK", ENC_MULTIBYTE, 126},
        {"utf-16le", ENC_UNICODE, 20},   {"KOI8-R", ENC_SINGLE_BYTE, -1}, {"CHAR", ENC_DEFAULT, 0},
    };
    for (const auto &c : cases) {
        uint32_t flags = ENC_OUTPUT_AREA;
        int32_t id = 99;
        EXPECT_EQ(enc_classify(env, c.name, &flags, &id), 1) << c.name;
        // The flags are both input and output: a class is added to the area bit already there, but
        // the default name replaces everything, so ENC_OUTPUT_AREA is lost. An unknown name leaves
        // them as they were.
        uint32_t expected = c.flags == ENC_DEFAULT ? ENC_DEFAULT : (ENC_OUTPUT_AREA | c.flags);
        EXPECT_EQ(flags, expected) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    EXPECT_TRUE(saw("LIB: <Requested encoding is set to default.>"));
    uint32_t flags = 0;
    EXPECT_EQ(enc_classify(env, "klingon", &flags, nullptr), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(saw("LIB: <Requested encoding [klingon] is unknown.>"));
}

TEST(EncodingNames, CanonicalNamesKeepTheTableSpelling) {
    EXPECT_STREQ(enc_canonical_name("us-ascii"), "US-ASCII");
    EXPECT_STREQ(enc_canonical_name("latin1"), "LATIN1");
    EXPECT_STREQ(enc_canonical_name("WINDOWS-950"), "windows-950");
    EXPECT_STREQ(enc_canonical_name("UTF-8"), "utf-8");
    EXPECT_STREQ(enc_canonical_name("System"), enc_system_charset());
    EXPECT_EQ(enc_canonical_name("no-such-encoding"), nullptr);
    EXPECT_EQ(enc_canonical_name(nullptr), nullptr);
}

TEST(EncodingNames, SasIdsAndShortNames) {
    struct Case {
        int32_t id;
        const char *name;
        int found;
    };
    // found is 0 for both an unknown id and the default id 0, and only the name tells them apart:
    // empty for 999, "CHAR" for 0. Ids do not map back one to one either, since 20 gives UTF-8
    // although utf-16le is classified with 20 as well.
    for (const Case &c : {Case{62, "WINDOWS-1252", 1}, Case{999, "", 0}, Case{0, "CHAR", 0}, Case{20, "UTF-8", 1},
                          Case{133, "ISO-2022-JP", 1}, Case{125, "EUC-CN", 1}}) {
        int found = -1;
        EXPECT_STREQ(enc_name_from_sas_code(c.id, &found), c.name) << c.id;
        EXPECT_EQ(found, c.found) << c.id;
    }
    struct Short {
        const char *short_name;
        const char *name;
        int found;
    };
    // An empty short name counts as unknown, a null one as the default.
    for (const Short &c : {Short{"lat1", "ISO-8859-1", 1}, Short{"LAT1", "ISO-8859-1", 1},
                           Short{"wlt1", "WINDOWS-1252", 1}, Short{"zeuc", "EUC-CN", 1}, Short{"u16l", "UCS-2LE", 1},
                           Short{"u32l", "UTF-32LE", 1}, Short{"", "", 0}, Short{nullptr, "CHAR", 0}}) {
        int found = -1;
        EXPECT_STREQ(enc_name_from_sas_name(c.short_name, &found), c.name);
        EXPECT_EQ(found, c.found);
    }
}

// Every accepted name opens a converter to and from UTF-8 through glibc, with the alias map for the
// names glibc spells differently, except the encodings glibc has no converter for at all.
TEST(EncodingNames, EveryTableNameOpensOnThisSystemExceptTheUnsupported) {
    const std::set<std::string> unsupported = {"HZ",          "HZ-GB-2312", "ISO-2022-JP-1", "MACARABIC",
                                               "MACCROATIAN", "MACGREEK",   "MACHEBREW",     "MACROMANIAN",
                                               "MACTURKISH",  "VPS"};
    int opened = 0, total = 0;
    std::vector<std::string> failed, aliased;
    for (const EncodingNameTable *t : {&kSingleByteEncodings, &kEastAsianEncodings, &kUnicodeEncodings}) {
        for (int i = 0; i < t->count; ++i) {
            const char *name = t->rows[i].name;
            ++total;
            void *to = enc_iconv_open(name, "UTF-8");
            void *from = enc_iconv_open("UTF-8", name);
            // iconv reports failure as -1 cast to a pointer, so a test against null would take a
            // failed open for a success.
            bool ok = to != kConverterFailed && from != kConverterFailed;
            // Both results are closed without a check, so enc_iconv_close has to accept the
            // failure value.
            enc_iconv_close(to);
            enc_iconv_close(from);
            char alias[96];
            // This compares addresses, not text: without an alias the function returns the very
            // pointer it was given, otherwise the filled buffer.
            if (enc_iconv_alias(name, alias, sizeof alias) != name) aliased.push_back(name);
            if (ok) ++opened;
            else failed.push_back(name);
            // Works in both directions: a listed exception that starts to open is reported too.
            EXPECT_EQ(ok, unsupported.count(name) == 0) << name;
        }
    }
    // 239 + 72 + 12 rows make 323, and the 10 exceptions leave 313.
    EXPECT_EQ(total, 323);
    EXPECT_EQ(opened, 313);
    EXPECT_EQ(aliased.size(), 19u);
    std::string list;
    for (const auto &n : failed) list += n + " ";
    RecordProperty("unsupported", list);
}

TEST(EncodingNames, AliasesKeepASuffix) {
    char out[96];
    // The suffix is set aside for the lookup and put back after the alias.
    EXPECT_STREQ(enc_iconv_alias("macroman//IGNORE", out, sizeof out), "MACINTOSH//IGNORE");
    EXPECT_STREQ(enc_iconv_alias("LATIN1", out, sizeof out), "LATIN1");
}

}  // namespace
}  // namespace kr
